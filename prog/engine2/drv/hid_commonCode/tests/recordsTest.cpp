// The input records: their layout, their values at program start, the button set and the scratch results.
#include <humanInput/hiJoystick.h>

#include <gtest/gtest.h>
#include <stddef.h>
#include <vector>

using namespace HumanInput;

// Field order and sizes the drivers and the GUI rely on.
static_assert(sizeof(ButtonBits) == 32);
// The first 32 bytes come before the modifiers, which leaves exactly 4 bytes from there to the
// end.
static_assert(sizeof(KeyboardRawState) == 36 && offsetof(KeyboardRawState, modifierBits) == 32);
static_assert(offsetof(PointingRawState, buttons) == 0 && offsetof(PointingRawState, x) == 4 &&
              offsetof(PointingRawState, y) == 8 && offsetof(PointingRawState, deltaX) == 12 &&
              offsetof(PointingRawState, deltaY) == 16 && offsetof(PointingRawState, wheelDelta) == 20 &&
              offsetof(PointingRawState, touches) == 24);
static_assert(sizeof(PointingRawState::Touch) == 44 && offsetof(PointingRawState::Touch, serial) == 36);
// The touch array ends at 24 + 32 * 44 = 1432, where the mask starts, and its 4 bytes bring the
// record to 1436. Its 32 bits match the 32 touches.
static_assert(offsetof(PointingRawState, activeTouchMask) == 24 + 32 * 44 && sizeof(PointingRawState) == 24 + 32 * 44 + 4);
// The 512 bytes after offset 130 hold 256 two-byte times and end at 642; two bytes of padding
// round the size up to 644, a multiple of 4.
static_assert(offsetof(JoystickRawState, x) == 0 && offsetof(JoystickRawState, rz) == 20 &&
              offsetof(JoystickRawState, slider) == 24 && offsetof(JoystickRawState, buttons) == 32 &&
              offsetof(JoystickRawState, buttonsLast) == 64 && offsetof(JoystickRawState, povValues) == 96 &&
              offsetof(JoystickRawState, povValuesLast) == 112 && offsetof(JoystickRawState, autoRepeat) == 128 &&
              offsetof(JoystickRawState, holdTimeMs) == 130 && sizeof(JoystickRawState) == 130 + 512 + 2);
static_assert(sizeof(JoystickRawState::holdTimeMs[0]) == 2 && JoystickRawState::MAX_POV_HATS == 4);

// These are globals shared by the whole test program, so the expected values hold only while no
// test that ran earlier has left them changed.
TEST(InputRecords, ProgramStartValues)
{
  EXPECT_FALSE(stg_pnt.hasDevice);
  EXPECT_FALSE(stg_pnt.isEnabled);
  EXPECT_FALSE(stg_pnt.noRelativeWrap);
  EXPECT_FALSE(stg_pnt.touchScreen);
  EXPECT_TRUE(stg_pnt.joyEmulatesMouseButton);
  EXPECT_EQ(stg_pnt.dragThreshold, 8);
  EXPECT_FALSE(stg_kbd.hasDevice);
  EXPECT_FALSE(stg_kbd.isEnabled);
  EXPECT_TRUE(stg_kbd.reserved);
  EXPECT_FALSE(stg_joy.devicesPresent);
  EXPECT_FALSE(stg_joy.enabled);
  EXPECT_EQ(stg_joy.repeatPeriodMs, 200);
  EXPECT_EQ(stg_joy.repeatDelayMs, 500);
  EXPECT_FALSE(stg_joy.sortDevicesById);
  EXPECT_FALSE(stg_joy.disableVirtualButtons);

  // before any joystick was polled: hats centred, nothing pressed
  for (int i = 0; i < JoystickRawState::MAX_POV_HATS; i++)
  {
    EXPECT_EQ(raw_state_joy.povValues[i], -1);
    EXPECT_EQ(raw_state_joy.povValuesLast[i], -1);
  }
  EXPECT_EQ(raw_state_joy.buttons, ButtonBits::ZERO);
  EXPECT_EQ(raw_state_joy.buttonsLast, ButtonBits::ZERO);
  EXPECT_EQ(raw_state_joy.x, 0);
  EXPECT_FALSE(raw_state_joy.autoRepeat);
  EXPECT_EQ(raw_state_pnt.buttons, 0u);
  EXPECT_EQ(raw_state_pnt.activeTouchMask, 0u);
  EXPECT_EQ(raw_state_kbd.modifierBits, 0u);

  EXPECT_EQ(global_cls_drv_pnt, nullptr);
  EXPECT_EQ(global_cls_drv_kbd, nullptr);
  EXPECT_EQ(global_cls_drv_joy, nullptr);
}

// Each kind of field is made dirty first, so that a field the reset skipped would show up.
TEST(InputRecords, ResetCentresTheHats)
{
  JoystickRawState s;
  s.x = 5;
  s.buttons.set(3);
  // Zero is a real direction, so a reset that merely zero-filled the record would leave the hat
  // pushed up.
  s.povValues[0] = 0; // up
  s.povValuesLast[2] = 9000;
  s.holdTimeMs[3] = 77;
  s.autoRepeat = true;
  s.reset();
  for (int i = 0; i < JoystickRawState::MAX_POV_HATS; i++)
    EXPECT_TRUE(s.povValues[i] == -1 && s.povValuesLast[i] == -1) << i;
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.buttons, ButtonBits::ZERO);
  EXPECT_EQ(s.holdTimeMs[3], 0);
  EXPECT_FALSE(s.autoRepeat);
}

TEST(InputRecords, HoldTimeWrapsInSixteenBits)
{
  JoystickRawState s;
  s.holdTimeMs[0] = 32767;
  // The sum is computed as int, giving 32768, and the cast back to 16 bits turns it into -32768.
  // Code that reads hold times must expect a negative value after 32767.
  s.holdTimeMs[0] = int16_t(s.holdTimeMs[0] + 1);
  EXPECT_EQ(s.holdTimeMs[0], -32768);
}

namespace
{
// Starts from an empty set, so the order of the list and repeated numbers make no difference.
ButtonBits bits(std::initializer_list<unsigned> on)
{
  ButtonBits b;
  for (unsigned i : on)
    b.set(i);
  return b;
}
// Keeps the order in which the set's iterator yields the buttons, so callers can check order as
// well as content.
std::vector<int> visit(const ButtonBits &b)
{
  std::vector<int> r;
  for (int i : b)
    r.push_back(i);
  return r;
}
} // namespace

TEST(ButtonBitsTest, BitsAndWords)
{
  struct Row
  {
    unsigned button, word;
    // The word is button / 32 and the bit is button % 32: button 200 lands in word 200 / 32 = 6 at
    // bit 200 - 192 = 8. The rows also cover both sides of the boundary between words 0 and 1.
    uint32_t mask;
  } rows[] = {{0, 0, 1u}, {17, 0, 0x20000u}, {31, 0, 0x80000000u}, {32, 1, 1u}, {200, 6, 1u << 8}, {255, 7, 0x80000000u}};
  for (const Row &r : rows)
  {
    ButtonBits b = bits({r.button});
    for (unsigned w = 0; w < 8; w++)
      EXPECT_EQ(b.bits[w], w == r.word ? r.mask : 0u) << r.button;
    EXPECT_TRUE(b.get(r.button));
    // Flipping the lowest bit picks a neighbour in the same word, such as 30 for 31 or 254 for
    // 255, so the index stays in range.
    EXPECT_FALSE(b.get(r.button ^ 1));
  }
  // out of range: never set, never read as set
  ButtonBits b;
  // 256 is the first index past 8 * 32 bits. Comparing the whole set with ZERO also catches an
  // index that wrapped round to button 0.
  b.set(256);
  EXPECT_EQ(b, ButtonBits::ZERO);
  EXPECT_FALSE(bits({255}).get(256));
}

// The rows include an empty set, neighbours across word boundaries (31 and 32, 63 and 64) and
// buttons set out of order, which must still come out ascending.
TEST(ButtonBitsTest, IterationAscends)
{
  struct Row
  {
    std::vector<unsigned> on;
    std::vector<int> seen;
  } rows[] = {
    {{}, {}},
    {{0}, {0}},
    {{31, 32}, {31, 32}},
    {{255, 0, 100, 63, 64}, {0, 63, 64, 100, 255}},
    {{5, 6, 7, 40, 41, 250}, {5, 6, 7, 40, 41, 250}},
  };
  for (const Row &r : rows)
  {
    ButtonBits b;
    for (unsigned i : r.on)
      b.set(i);
    EXPECT_EQ(visit(b), r.seen);
  }
}

TEST(ButtonBitsTest, EqualityAndAndNot)
{
  EXPECT_EQ(bits({1, 70}), bits({70, 1}));
  EXPECT_NE(bits({1, 70}), bits({1}));
  ButtonBits r;
  // Keeps what is in the first set and not in the second: 2 and 255 drop out, and 3, present only
  // in the second, has no effect.
  r.andNot(bits({1, 2, 40, 255}), bits({2, 255, 3}));
  EXPECT_EQ(r, bits({1, 40}));
  r.reset();
  EXPECT_EQ(r, ButtonBits::ZERO);
}

// Button 2 is down in both states, so it is neither pressed nor released. Buttons 1 and 33 are
// new, and 3 is gone.
TEST(ButtonBitsTest, PressedAndReleasedShareTheScratch)
{
  JoystickRawState s;
  s.buttons = bits({1, 2, 33});
  s.buttonsLast = bits({2, 3});
  // This is a reference into a static scratch slot, not a copy. Code that needs the result beyond
  // the next such call has to copy it.
  const ButtonBits &pressed = s.getNewButtonsClicked();
  EXPECT_EQ(pressed, bits({1, 33}));
  const ButtonBits &released = s.getButtonsReleased();
  EXPECT_EQ(released, bits({3}));
  EXPECT_EQ(&pressed, &JoystickRawState::btmp[0]);
  EXPECT_EQ(&released, &JoystickRawState::btmp[1]);
  // a later call overwrites what an earlier one answered
  JoystickRawState t;
  t.buttons = bits({9});
  t.getNewButtonsClicked();
  // The reference was taken from s, yet it now shows the result computed for t, because the slot
  // is shared by all joystick states.
  EXPECT_EQ(pressed, bits({9}));
}
