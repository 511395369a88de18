// Steam's controller record turned into the pad's buttons and axes, with the stick directions and
// centred clicks as virtual buttons.
#include "steamControllerState.h"

#include <humanInput/hiJoystick.h>
#include <steam/steamapi.h>

namespace steamapi
{
// Button order of the Steam gamepad driver.
enum
{
  BTN_L3 = 6,
  BTN_R3 = 7,
  BTN_LS_RIGHT = 18,
  BTN_LS_LEFT,
  BTN_LS_UP,
  BTN_LS_DOWN,
  BTN_RS_RIGHT,
  BTN_RS_LEFT,
  BTN_RS_UP,
  BTN_RS_DOWN,
  BTN_L3_CENTERED,
  BTN_R3_CENTERED,
  BTN_COUNT
};

// Eighteen values are listed, so indexes 18 to 27 are zero and the mask loop cannot set them; the
// direction and centred-click steps do that. The position is the button index: 0x80 stands at
// index 12, so mask 0x80 sets button 12.
const uint32_t keyMap[BTN_COUNT] = {0x100, 0x800, 0x400, 0x200, 0x1000, 0x4000, 0x20000, 0x40000, 0x8, 0x4, 0x8000, 0x10000,
  0x80, 0x20, 0x40, 0x10, 0x2, 0x1};

static constexpr uint32_t LEFT_PAD_TOUCHED = 0x80000, RIGHT_PAD_TOUCHED = 0x100000;
static constexpr uint32_t LEFT_TRIGGER = 0x2, RIGHT_TRIGGER = 0x1;
// The odd half keeps whole values off the limit: 16384 is a direction and 16383 is not, and the
// same holds on the negative side.
static constexpr float LS_THRESHOLD = 16383.5f; // half the stick's range

// A click of a pad with no direction held is its centred click; once reported so, the held click stays
// centred.
static void centred_click(HumanInput::JoystickRawState &st, int click, int centred, bool direction)
{
  if (!st.buttons.get(click))
    return;
  // buttonsLast still holds the set from two updates ago here, because updateState replaces it
  // after the read. A plain click found there keeps the click plain once the direction is let go.
  if ((!direction && !st.buttonsLast.get(click)) || st.buttonsLast.get(centred))
  {
    st.buttons.bits[click / 32] &= ~(1u << (click % 32));
    st.buttons.set(centred);
  }
}

bool get_controller_state(unsigned controller, HumanInput::JoystickRawState *state, unsigned *packet)
{
  SteamControllerRecord rec = {};
  const bool ok = read_controller(controller, &rec);
  // A null state or an already read packet ends here with the state untouched. The result is true
  // for both old and new data, so a caller tells them apart by its packet number.
  if (!ok || !state || (packet && *packet == rec.packetNum))
    return ok;
  if (packet)
    *packet = rec.packetNum;

  HumanInput::JoystickRawState &st = *state;
  const uint32_t m = uint32_t(rec.buttons);
  const bool virt = !HumanInput::stg_joy.disableVirtualButtons;
  // Just the current set is cleared; centred_click still needs the old buttonsLast.
  st.buttons.reset();
  for (int i = 0; i < BTN_COUNT; i++)
    if (keyMap[i] & m)
      st.buttons.set(i);

  bool leftDir = false, rightDir = false;
  if (m & LEFT_PAD_TOUCHED)
  {
    st.x = rec.leftPadX;
    st.y = rec.leftPadY;
    if (virt)
    {
      const struct
      {
        bool on;
        int btn;
      } dirs[] = {{st.x > LS_THRESHOLD, BTN_LS_RIGHT}, {st.x < -LS_THRESHOLD, BTN_LS_LEFT}, {st.y > LS_THRESHOLD, BTN_LS_UP},
        {st.y < -LS_THRESHOLD, BTN_LS_DOWN}};
      for (auto &d : dirs)
        if (d.on)
          st.buttons.set(d.btn), leftDir = true;
    }
  }
  else
    st.x = st.y = 0;
  if (m & RIGHT_PAD_TOUCHED)
  {
    st.rx = rec.rightPadX;
    st.ry = rec.rightPadY;
    if (virt)
    {
      const struct
      {
        bool on;
        int btn;
      } dirs[] = {{st.rx > 0, BTN_RS_RIGHT}, {st.rx < 0, BTN_RS_LEFT}, {st.ry > 0, BTN_RS_UP}, {st.ry < 0, BTN_RS_DOWN}};
      for (auto &d : dirs)
        if (d.on)
          st.buttons.set(d.btn), rightDir = true;
    }
  }
  else
    st.rx = st.ry = 0;
  st.slider[0] = (m & LEFT_TRIGGER) ? 128 : 0;
  st.slider[1] = (m & RIGHT_TRIGGER) ? 128 : 0;
  if (virt)
  {
    // This has to follow both pad blocks, which find out whether a direction is held.
    centred_click(st, BTN_L3, BTN_L3_CENTERED, leftDir);
    centred_click(st, BTN_R3, BTN_R3_CENTERED, rightDir);
  }
  return true;
}
} // namespace steamapi
