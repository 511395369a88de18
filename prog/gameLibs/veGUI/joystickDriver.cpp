// The GUI joystick input: "J:" virtual button names, each joystick's real buttons per virtual button and its
// held buttons, and a joystick's new state turned into button events for the scene's queue.
#include <veGUI/accessKey.h>
#include <veGUI/guiScene.h>
#include <coreUtil/fastNameMap.h>
#include <baseUtil/genSlice.h>
#include <baseUtil/tab.h>
#include <humanInput/hiGlobals.h>
#include <kernel/vestaAssert.h>
#include <math/ipoint3.h>
#include <memory/vestaMem.h>
#include <string.h>

namespace vegui
{
namespace
{
using HumanInput::ButtonBits;
using HumanInput::IGenJoystick;
using HumanInput::JoystickRawState;

const char *const SRC = "prog/gameLibs/veGUI/joystickDriver";
constexpr int VBTN = AccessKey::JOY_VIRTUAL_BTN__COUNT;

struct JoystickData
{
  // For each virtual button, the set of real buttons that trigger it; an empty set never fires.
  ButtonBits realKeys[VBTN];
  IGenJoystick *joy;
  // The button state last turned into events. Auto-repeat alters it on purpose to provoke another
  // event.
  ButtonBits lastButtons;
  // Held buttons as told by onJoyKeyDown and onJoyKeyUp, kept apart from lastButtons; getKeys and
  // isJoyVirtualKeyPressed read this set.
  ButtonBits keysDown;
  // Hold time of each button at its last automatic repeat, in milliseconds; 0 means it has not
  // repeated during this press.
  uint16_t repeatTime[ButtonBits::FULL_SZ];
};

struct JoyName
{
  const char *name;
  int vbtn;
};
// Each name before its alias.
const JoyName joy_names[] = {
    {"J:D.Up", 0},
    {"J:D.Down", 1},
    {"J:D.Left", 2},
    {"J:D.Right", 3},
    {"J:A", 4},
    {"J:B", 5},
    {"J:Start", 6},
    {"J:Back", 7},
    {"J:L.Thumb", 8},
    {"J:LS", 8},
    {"J:R.Thumb", 9},
    {"J:RS", 9},
    {"J:L.Shoulder", 10},
    {"J:LB", 10},
    {"J:R.Shoulder", 11},
    {"J:RB", 11},
    {"J:X", 12},
    {"J:Y", 13},
    {"J:L.Trigger", 14},
    {"J:LT", 14},
    {"J:R.Trigger", 15},
    {"J:RT", 15},
    {"J:L.Thumb.Right", 16},
    {"J:LS.Right", 16},
    {"J:L.Thumb.Left", 17},
    {"J:LS.Left", 17},
    {"J:L.Thumb.Up", 18},
    {"J:LS.Up", 18},
    {"J:L.Thumb.Down", 19},
    {"J:LS.Down", 19},
    {"J:R.Thumb.Right", 20},
    {"J:RS.Right", 20},
    {"J:R.Thumb.Left", 21},
    {"J:RS.Left", 21},
    {"J:R.Thumb.Up", 22},
    {"J:RS.Up", 22},
    {"J:R.Thumb.Down", 23},
    {"J:RS.Down", 23},
    {"J:Dpad.Up", 24},
    {"J:Dpad.Down", 25},
    {"J:Dpad.Left", 26},
    {"J:Dpad.Right", 27},
};
static_assert(sizeof(joy_names) / sizeof(joy_names[0]) == 42);

// Real buttons (X360 layout numbers) of each virtual button; -1 ends a row.
const int16_t std_map[VBTN][2] = {
    {0, 20},  {1, 21},  {2, 19},  {3, 18},  {12, -1}, {13, -1}, {4, -1},  {5, -1},  {6, 26},  {7, 27},
    {8, -1},  {9, -1},  {14, -1}, {15, -1}, {16, -1}, {17, -1}, {18, -1}, {19, -1}, {20, -1}, {21, -1},
    {22, -1}, {23, -1}, {24, -1}, {25, -1}, {0, -1},  {1, -1},  {2, -1},  {3, -1},
};

// Allocated on first use and never deleted, with tmpmem as the fallback while uimem is not set.
Tab<JoystickData> &joysticks()
{
  static Tab<JoystickData> *t = new Tab<JoystickData>(uimem ? uimem : tmpmem);
  return *t;
}

// One set of repeat settings and one filter serve all joysticks; the progress of each repeat is
// kept per joystick in repeatTime.
struct AutoRepeat
{
  ButtonBits mask;
  uint16_t startDelay = 0, repeatDelay = 0;
  joystick_state_filter_t filter = nullptr;
};
AutoRepeat autorepeat;

// Hands the condition back, so a caller can report a failure and still leave by its own early
// return.
bool check(bool ok, int line, const char *func, const char *cond)
{
  if (!ok && vesta_assert_failed(false, SRC, line, func, cond, nullptr)) VES_DEBUG_BREAK();
  return ok;
}

// Virtual buttons may share a real one: 0 and 24 both react to real button 0, but only virtual
// button 0 also reacts to 20.
void fill_std(JoystickData &d)
{
  for (int v = 0; v < VBTN; v++)
    for (int16_t k : std_map[v])
      if (k >= 0) d.realKeys[v].set(k);
}

// With 32-bit words, button 37 is bit 5 of word 1. The index is not checked here or in clr, so
// callers must keep it in range.
void flip(ButtonBits &b, int i)
{
  b.bits[i / ButtonBits::WORD_SZ] ^= 1u << (i % ButtonBits::WORD_SZ);
}
void clr(ButtonBits &b, int i)
{
  b.bits[i / ButtonBits::WORD_SZ] &= ~(1u << (i % ButtonBits::WORD_SZ));
}
void add_real(ButtonBits &b, int k)
{
  if (k >= 0 && k < ButtonBits::FULL_SZ) // larger numbers name no real button
    b.set(k);
}
} // namespace

void register_device_joystick(bool std_layout, AccessKey::joystick_mapping_cb_t cb)
{
  AccessKey::regJoystick(std_layout, cb);
}

// Rebuilds the whole joystick table from the driver, which also drops held buttons and repeat
// progress. Without a driver or a device the table stays as it was.
void AccessKey::regJoystick(bool std_layout, joystick_mapping_cb_t cb)
{
  HumanInput::IGenJoystickClassDrv *drv = global_cls_drv_joy;
  if (!drv) return;
  const int n = drv->getDeviceCount();
  if (n < 1) return;
  if (!devKeyMap) devKeyMap = new KeyMap(uimem ? uimem : tmpmem, true);
  // onJoystickAdd insists that each device number equals the current table size, so the table has
  // to be empty before device 0 is added.
  clearJoysticks();
  // An alias gets the same id as its full name: "J:L.Thumb" and "J:LS" both map to 0x308.
  for (const JoyName &j : joy_names) devKeyMap->addStrId(j.name, 0x300 + j.vbtn);
  for (int i = 0; i < n; i++) onJoystickAdd(drv->getDevice(i), i, std_layout, cb);
}

void AccessKey::clearJoysticks()
{
  joysticks().clear();
}

// Picks the button mapping in this order: the callback's table, the standard layout, then the
// scriptable device's own ranges. A record is added even for a null joystick or one without
// buttons, which keeps table indices equal to device numbers.
void AccessKey::onJoystickAdd(IGenJoystick *joy, int joy_n, bool std_layout, joystick_mapping_cb_t cb)
{
  Tab<JoystickData> &t = joysticks();
  if (!check(t.size() == joy_n, __LINE__, "onJoystickAdd", "joystick.count() == i")) return;
  JoystickData &d = t[t.append(1)];
  // Starts with all button sets empty and all times at 0; the paths below that return early depend
  // on it.
  memset((void *)&d, 0, sizeof(d));
  d.joy = joy;

  // A callback that returns null falls through to the layouts below.
  if (cb && joy)
    if (const GenSlice<IPoint3> *slice = cb(joy))
    {
      for (int v = 0; v < VBTN; v++)
        for (int16_t k : std_map[v])
        {
          if (k < 0) continue;
          if (slice->size() > k)
          {
            // The entry for standard button k replaces it with x, or keeps k if x is negative; y
            // and z add more buttons. For virtual button 0, standard buttons 0 and 20, an entry 0
            // of (5, -1, 30) gives 5 and 30, and a table of 16 entries leaves 20 unchanged.
            const IPoint3 &e = (*slice)[k];
            add_real(d.realKeys[v], e.x < 0 ? k : e.x);
            add_real(d.realKeys[v], e.y);
            add_real(d.realKeys[v], e.z);
          }
          else
            add_real(d.realKeys[v], k);
        }
      return;
    }
  if (!joy || joy->getButtonCount() < 1) return;
  if (std_layout)
  {
    fill_std(d);
    return;
  }
  const char *id = joy->getDeviceID();
  if (!id || strcmp(id, "ScriptableJoystick") != 0) return; // other devices' virtual buttons never fire
  fill_std(d);
  static const struct
  {
    // Both ends of the range are included.
    int v, first, last;
  } scriptable[] = {{0, 123, 123}, {1, 124, 124}, {2, 125, 125}, {3, 126, 126}, {4, 104, 112}, {5, 122, 122}, {12, 121, 121}};
  for (const auto &s : scriptable)
  {
    // The reset drops the second standard button, then the first is put back and the range added.
    // Virtual button 0 ends with 0 and 123, without 20; virtual button 4 ends with 12 and 104 to
    // 112.
    d.realKeys[s.v].reset();
    d.realKeys[s.v].set(std_map[s.v][0]);
    for (int k = s.first; k <= s.last; k++) d.realKeys[s.v].set(k);
  }
}

int AccessKey::getJoystickCount()
{
  return (int)joysticks().size();
}

// Returns the table index, or -1. A null argument can match a record added for a null device, so
// callers test for null themselves.
int AccessKey::findJoystick(const IGenJoystick *joy)
{
  const Tab<JoystickData> &t = joysticks();
  for (intptr_t i = t.size() - 1; i >= 0; i--)
    if (t[i].joy == joy) return (int)i;
  return -1;
}

void AccessKey::onJoyKeyDown(int joy_n, int btn)
{
  Tab<JoystickData> &t = joysticks();
  if (check((joy_n >= 0) && (joy_n < t.size()), __LINE__, "onJoyKeyDown", "(joy_n >= 0) && (joy_n < joystick.count())"))
    t[joy_n].keysDown.set((unsigned)btn);
}

void AccessKey::onJoyKeyUp(int joy_n, int btn)
{
  Tab<JoystickData> &t = joysticks();
  // clr writes straight into the word array, so the button number must be checked first.
  if (check((joy_n >= 0) && (joy_n < t.size()), __LINE__, "onJoyKeyUp", "(joy_n >= 0) && (joy_n < joystick.count())") &&
      btn >= 0 && btn < ButtonBits::FULL_SZ)
    clr(t[joy_n].keysDown, btn);
}

ButtonBits AccessKey::getKeys(int joy_n)
{
  const Tab<JoystickData> &t = joysticks();
  return joy_n >= 0 && joy_n < t.size() ? t[joy_n].keysDown : ButtonBits::ZERO;
}

ButtonBits AccessKey::getJoyRealKeys(int joy_n, int virtual_btn_id)
{
  const Tab<JoystickData> &t = joysticks();
  // An index past the table quietly gives an empty set, while a negative index or a too large
  // virtual button is reported as well.
  if (joy_n >= t.size()) return ButtonBits::ZERO;
  if (!check(joy_n >= 0, __LINE__, "getJoyRealKeys", "joy_n >= 0") ||
      !check(virtual_btn_id < vegui::AccessKey::JOY_VIRTUAL_BTN__COUNT, __LINE__, "getJoyRealKeys",
             "virtual_btn_id < vegui::AccessKey::JOY_VIRTUAL_BTN__COUNT") ||
      virtual_btn_id < 0)
    return ButtonBits::ZERO;
  return t[joy_n].realKeys[virtual_btn_id];
}

bool AccessKey::isJoyVirtualKeyPressed(int joy_n, int virtual_btn_id)
{
  const Tab<JoystickData> &t = joysticks();
  if (joy_n >= t.size()) return false;
  if (!check(joy_n >= 0, __LINE__, "isJoyVirtualKeyPressed", "joy_n >= 0") ||
      !check(virtual_btn_id < vegui::AccessKey::JOY_VIRTUAL_BTN__COUNT, __LINE__, "isJoyVirtualKeyPressed",
             "virtual_btn_id < vegui::AccessKey::JOY_VIRTUAL_BTN__COUNT") ||
      virtual_btn_id < 0)
    return false;
  const JoystickData &d = t[joy_n];
  // One shared bit is enough: any held real button of the set presses the virtual button.
  for (int w = 0; w < ButtonBits::FULL_SZ / ButtonBits::WORD_SZ; w++)
    if (d.realKeys[virtual_btn_id].bits[w] & d.keysDown.bits[w]) return true;
  return false;
}

void set_joystick_autorepeat(unsigned short start_delay, unsigned short repeat_delay, unsigned int button_mask)
{
  autorepeat.startDelay = start_delay;
  autorepeat.repeatDelay = repeat_delay;
  autorepeat.mask.reset();
  // The mask fills only the first word, so buttons beyond that word never repeat automatically.
  autorepeat.mask.bits[0] = button_mask;
  // Buttons already held start over with the start delay instead of continuing under the old
  // timing.
  for (JoystickData &d : joysticks()) memset(d.repeatTime, 0, sizeof(d.repeatTime));
}

void set_joystick_state_filter(joystick_state_filter_t filter)
{
  autorepeat.filter = filter;
}

// Returns false only for a joystick that is null or not in the table; an unchanged state still
// returns true.
bool ObjScene::onJoystickStateChanged(IGenJoystick *joy)
{
  const int n = AccessKey::findJoystick(joy);
  if (n < 0 || !joy) return false;
  JoystickData &d = joysticks()[n];
  JoystickRawState st = joy->getRawState();
  // Runs before any comparison, so repeats and events are based on the filtered state.
  if (autorepeat.filter) autorepeat.filter(st);

  for (int c : autorepeat.mask)
  {
    if (!st.buttons.get(c))
    {
      d.repeatTime[c] = 0;
      continue;
    }
    // With a start delay of 500 and a repeat delay of 100, a hold of 501 ms repeats and stores
    // 501; the next repeat needs a hold of at least 602 ms, as the difference must exceed 100.
    const uint16_t h = (uint16_t)st.holdTimeMs[c], r = d.repeatTime[c];
    if (h <= r)
      d.repeatTime[c] = 0; // pressed again since the last repeat
    else if (h - r > (r == 0 ? autorepeat.startDelay : autorepeat.repeatDelay))
    {
      // Flipping the remembered bit of a reported, still held button makes it look newly pressed,
      // so the comparison below sends another down event with no up event between.
      flip(d.lastButtons, c);
      d.repeatTime[c] = h;
    }
  }

  if (st.buttons == d.lastButtons) return true;
  HumanInput::IGenJoystickClassDrv *drv = global_cls_drv_joy;
  const bool gui = drv && drv->getDefaultJoystick() == joy;
  const InputEvent down = gui ? IEV_GUI_JOY_DOWN : IEV_JOY_DOWN, up = gui ? IEV_GUI_JOY_UP : IEV_JOY_UP;
  ButtonBits changed;
  for (int w = 0; w < ButtonBits::FULL_SZ / ButtonBits::WORD_SZ; w++)
    changed.bits[w] = st.buttons.bits[w] ^ d.lastButtons.bits[w];
  // Stored before the events go out, so a nested call made by a handler does not report the same
  // changes again. The record is not touched after this line.
  d.lastButtons = st.buttons;
  for (int b : changed) onJoystickBtnEvent(joy, st.buttons.get(b) ? down : up, b, n, st.buttons);
  return true;
}
} // namespace vegui
