// The GUI joystick input over test pads: virtual button mappings, held buttons, the checks of bad numbers,
// and state changes turned into button events with their kinds, the state filter and auto-repeat.
#include "hotkeyFixture.h"
#include "sceneInternal.h"
#include <veGUI/inputStandIn.h>
#include <baseUtil/genSlice.h>
#include <math/ipoint3.h>

#include <functional>

namespace vegui_test
{
namespace
{
using HumanInput::ButtonBits;

// The set bits come out in ascending order, so expected lists must be written in that order too.
std::vector<int> bits_of(const ButtonBits &b)
{
  std::vector<int> r;
  for (int i : b) r.push_back(i);
  return r;
}

// The standard real buttons of each virtual button.
const std::vector<int> std_real[28] = {{0, 20}, {1, 21}, {2, 19}, {3, 18}, {12}, {13}, {4},  {5},  {6, 26}, {7, 27},
                                       {8},     {9},     {14},    {15},    {16}, {17}, {18}, {19}, {20},    {21},
                                       {22},    {23},    {24},    {25},    {0},  {1},  {2},  {3}};

// Turns each joystick event into one line, such as "0 down 26 gui" for pad 0, button 26 and the
// GUI flag set. An event other than IEV_JOY_DOWN reads as "up".
struct JoyEvents : ObjScene::IInputCallback
{
  Lines got;
  void onMouseCallback(InputEvent, int, short, short, int) override {}
  void onKbdCallback(InputEvent, int, int, wchar_t) override {}
  void onJoystickCallback(HumanInput::IGenJoystick *, int joy, int ev, int btn, const ButtonBits &, bool gui) override
  {
    got.push_back(std::to_string(joy) + (ev == IEV_JOY_DOWN ? " down " : " up ") + std::to_string(btn) + (gui ? " gui" : ""));
  }
  Lines take()
  {
    Lines l;
    // The swap leaves the list empty, so the next check sees just the events that came after this
    // one.
    l.swap(got);
    return l;
  }
};

// Puts a driver with two pads in place of the base fixture's single one. The base TearDown
// restores the saved global driver, so the replacement needs no undoing here.
struct Joy : HotkeyFixture
{
  PadDrv pads{2};
  JoyEvents events;
  // A scene without a root hands its input straight to the callback.
  std::unique_ptr<ObjScene> bare;

  void SetUp() override
  {
    HotkeyFixture::SetUp();
    // Pad 0 is the default device; its events carry the GUI flag and those of pad 1 do not.
    pads.def = pads.getDevice(0);
    global_cls_drv_joy = &pads;
    bare.reset(new ObjScene(nullptr, 1 << 16));
    bare->inputCallback = &events;
  }
  void TearDown() override
  {
    bare.reset();
    // The auto-repeat delays and the state filter are set through free functions and belong to no
    // scene, so they would carry over into the next test if left in place.
    set_joystick_autorepeat(0, 0, 0);
    set_joystick_state_filter(nullptr);
    HotkeyFixture::TearDown();
  }
  Pad &pad(int i) { return pads.devs[i]; }
  void press(int p, std::initializer_list<int> btns)
  {
    // The list is the whole new set: a button held before and not named now counts as released.
    // Nothing is reported until the test calls onJoystickStateChanged.
    pad(p).state.buttons.reset();
    for (int b : btns) pad(p).state.buttons.set(b);
  }
};

const GenSlice<IPoint3> *three_entries(HumanInput::IGenJoystick *)
{
  // Array and slice are static because the caller gets a pointer that is used after this function
  // has returned.
  static IPoint3 e[3] = {IPoint3(-1, 40, -1), IPoint3(7, -1, 300), IPoint3(-5, -1, -1)};
  static GenSlice<IPoint3> s(e, 3);
  return &s;
}
const GenSlice<IPoint3> *no_slice(HumanInput::IGenJoystick *)
{
  return nullptr;
}
} // namespace

TEST_F(Joy, MappingsOfEachVirtualButton)
{
  // The name matters only when the standard flag is false: the first registration below maps both
  // pads alike, the second one tells them apart.
  pad(1).id = "ScriptableJoystick";
  register_device_joystick(true, nullptr);
  ASSERT_EQ(AccessKey::getJoystickCount(), 2);
  for (int v = 0; v < 28; v++)
  {
    EXPECT_EQ(bits_of(AccessKey::getJoyRealKeys(0, v)), std_real[v]) << v;
    EXPECT_EQ(bits_of(AccessKey::getJoyRealKeys(1, v)), std_real[v]) << "the standard flag maps every pad alike: " << v;
  }

  std::vector<int> scriptable[28];
  for (int v = 0; v < 28; v++) scriptable[v] = std_real[v];
  // The first real button of each list stays and the rest is replaced: virtual button 0 goes from
  // {0, 20} to {0, 123}. Virtual buttons not named here keep the standard list.
  scriptable[0] = {0, 123}, scriptable[1] = {1, 124}, scriptable[2] = {2, 125}, scriptable[3] = {3, 126};
  scriptable[4] = {12, 104, 105, 106, 107, 108, 109, 110, 111, 112}, scriptable[5] = {13, 122}, scriptable[12] = {14, 121};
  register_device_joystick(false, nullptr);
  ASSERT_EQ(AccessKey::getJoystickCount(), 2) << "registration starts from scratch";
  for (int v = 0; v < 28; v++)
  {
    EXPECT_TRUE(AccessKey::getJoyRealKeys(0, v) == ButtonBits::ZERO) << "other devices map nothing: " << v;
    EXPECT_EQ(bits_of(AccessKey::getJoyRealKeys(1, v)), scriptable[v]) << v;
  }

  register_device_joystick(true, &three_entries);
  std::vector<int> sliced[28];
  for (int v = 0; v < 28; v++) sliced[v] = std_real[v];
  sliced[0] = {0, 20, 40}; // entry 0 (-1, 40, -1): itself and 40
  sliced[1] = {7, 21};     // entry 1 (7, -1, 300): 7 instead of itself, 300 is no button
  sliced[2] = {2, 19};     // entry 2 (-5, -1, -1): itself
  // Entries are indexed by real button, so a change shows in each virtual button that holds it.
  // Real 0 is part of virtual 0 and of virtual 24, whose {0} becomes {0, 40}. Real buttons from 3
  // up have no entry and stand for themselves.
  sliced[24] = {0, 40}, sliced[25] = {7}, sliced[26] = {2};
  for (int v = 0; v < 28; v++) EXPECT_EQ(bits_of(AccessKey::getJoyRealKeys(1, v)), sliced[v]) << v;

  register_device_joystick(true, &no_slice);
  EXPECT_EQ(bits_of(AccessKey::getJoyRealKeys(0, 0)), std_real[0]) << "no slice: the standard mapping";
  // With no buttons the mapping comes out empty, but the pad still takes its place in the count,
  // so pad 1 keeps its number.
  pad(0).buttons = 0;
  register_device_joystick(true, nullptr);
  EXPECT_EQ(AccessKey::getJoystickCount(), 2) << "a buttonless pad keeps its record";
  EXPECT_TRUE(AccessKey::getJoyRealKeys(0, 0) == ButtonBits::ZERO);
  EXPECT_TRUE(Assertions::got.empty());
}

TEST_F(Joy, HeldButtonsAndBadNumbers)
{
  register_device_joystick(true, nullptr);
  // Virtual button 8 stands for real 6 and 26, and one of them held is enough.
  AccessKey::onJoyKeyDown(0, 26);
  EXPECT_EQ(bits_of(AccessKey::getKeys(0)), std::vector<int>{26});
  EXPECT_TRUE(AccessKey::isJoyVirtualKeyPressed(0, 8)) << "J:L.Thumb";
  EXPECT_FALSE(AccessKey::isJoyVirtualKeyPressed(0, 9));
  EXPECT_FALSE(AccessKey::isJoyVirtualKeyPressed(1, 8)) << "the other pad holds nothing";
  // Real 20 belongs to virtual 0 ({0, 20}) and 18 ({20}), but not to 24 ({0}).
  AccessKey::onJoyKeyDown(1, 20);
  EXPECT_TRUE(AccessKey::isJoyVirtualKeyPressed(1, 0)) << "J:D.Up answers to the left stick";
  EXPECT_TRUE(AccessKey::isJoyVirtualKeyPressed(1, 18));
  EXPECT_FALSE(AccessKey::isJoyVirtualKeyPressed(1, 24)) << "J:Dpad.Up does not";
  AccessKey::onJoyKeyUp(0, 26);
  EXPECT_FALSE(AccessKey::isJoyVirtualKeyPressed(0, 8));
  EXPECT_TRUE(Assertions::got.empty());

  // Numbers past the end answer empty without a check; negative ones and bad virtual buttons fail theirs.
  EXPECT_TRUE(AccessKey::getKeys(2) == ButtonBits::ZERO);
  EXPECT_TRUE(AccessKey::getKeys(-1) == ButtonBits::ZERO);
  EXPECT_TRUE(AccessKey::getJoyRealKeys(2, 0) == ButtonBits::ZERO);
  EXPECT_FALSE(AccessKey::isJoyVirtualKeyPressed(2, 0));
  EXPECT_TRUE(Assertions::got.empty());

  const char *SRC = "prog/gameLibs/veGUI/joystickDriver";
  struct Case
  {
    const char *name;
    std::function<bool()> call; // true when the safe result came back
    const char *func, *cond;
  };
  // The handler gets the text of the checked expression, so these strings must match the source of
  // the checks character for character, spaces included.
  const char *range = "(joy_n >= 0) && (joy_n < joystick.count())";
  const char *vb = "virtual_btn_id < vegui::AccessKey::JOY_VIRTUAL_BTN__COUNT";
  const Case cases[] = {
      {"real keys of pad -1", [] { return AccessKey::getJoyRealKeys(-1, 0) == ButtonBits::ZERO; }, "getJoyRealKeys",
       "joy_n >= 0"},
      {"real keys of button 28", [] { return AccessKey::getJoyRealKeys(0, 28) == ButtonBits::ZERO; }, "getJoyRealKeys", vb},
      {"pressed on pad -1", [] { return !AccessKey::isJoyVirtualKeyPressed(-1, 0); }, "isJoyVirtualKeyPressed", "joy_n >= 0"},
      {"pressed button 40", [] { return !AccessKey::isJoyVirtualKeyPressed(0, 40); }, "isJoyVirtualKeyPressed", vb},
      {"down on pad 2",
       []
       {
         AccessKey::onJoyKeyDown(2, 1);
         return AccessKey::getKeys(0) == ButtonBits::ZERO && AccessKey::getKeys(1) == ButtonBits::ZERO;
       },
       "onJoyKeyDown", range},
      {"up on pad -1",
       []
       {
         AccessKey::onJoyKeyUp(-1, 1);
         return true;
       },
       "onJoyKeyUp", range},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Assertions::got.clear();
    // Pad 1 still holds button 20 from above. The case "down on pad 2" wants both pads empty, so
    // it is released first; repeating the release in later rounds must raise no check, or the
    // count of one below would be off.
    AccessKey::onJoyKeyUp(1, 20);
    EXPECT_TRUE(c.call());
    ASSERT_EQ(Assertions::got.size(), 1u);
    EXPECT_EQ(Assertions::got[0].file, SRC);
    EXPECT_EQ(Assertions::got[0].func, c.func);
    EXPECT_EQ(Assertions::got[0].cond, c.cond);
  }
  Assertions::got.clear();
  // The list was emptied just before and must hold one record after the next call, which also
  // shows that -1 raised no check of its own.
  EXPECT_FALSE(AccessKey::isJoyVirtualKeyPressed(0, -1)) << "a negative virtual button is no button";

  // Index 5 does not follow the two existing records, and a pad may be added only at the index
  // equal to the current count.
  AccessKey::onJoystickAdd(pads.getDevice(0), 5, true, nullptr);
  ASSERT_EQ(Assertions::got.size(), 1u);
  EXPECT_EQ(Assertions::got[0].file, SRC);
  EXPECT_EQ(Assertions::got[0].cond, "joystick.count() == i");
  EXPECT_EQ(AccessKey::getJoystickCount(), 2) << "nothing added";
}

TEST_F(Joy, StateChangesBecomeEventsOfTheirKind)
{
  EXPECT_FALSE(bare->onJoystickStateChanged(pads.getDevice(0))) << "not registered yet";
  register_device_joystick(true, nullptr);
  // Given as 26, 3 on purpose: the events follow button numbers, not the order of the list.
  press(0, {26, 3});
  EXPECT_TRUE(bare->onJoystickStateChanged(pads.getDevice(0)));
  EXPECT_EQ(events.take(), (Lines{"0 down 3 gui", "0 down 26 gui"})) << "ascending, the default pad's kinds";
  press(1, {20});
  EXPECT_TRUE(bare->onJoystickStateChanged(pads.getDevice(1)));
  EXPECT_EQ(events.take(), (Lines{"1 down 20"})) << "another pad gives 8 and 9";

  pad(0).state.x = 1000, pad(0).state.povValues[0] = 9000;
  EXPECT_TRUE(bare->onJoystickStateChanged(pads.getDevice(0)));
  EXPECT_TRUE(events.take().empty()) << "axes and hats alone give nothing";
  // Compared with the last state {3, 26}, button 3 went up and 200 down; 26 is in both and stays
  // silent.
  press(0, {26, 200});
  EXPECT_TRUE(bare->onJoystickStateChanged(pads.getDevice(0)));
  EXPECT_EQ(events.take(), (Lines{"0 up 3 gui", "0 down 200 gui"}));

  // The filter rewrites a copy: the pad's own state is left as it is.
  set_joystick_state_filter([](HumanInput::JoystickRawState &st) { st.buttons.set(12); });
  EXPECT_TRUE(bare->onJoystickStateChanged(pads.getDevice(0)));
  EXPECT_EQ(events.take(), (Lines{"0 down 12 gui"}));
  EXPECT_FALSE(pad(0).state.buttons.get(12));

  // The pointer is taken before the list shrinks to one pad, since no index leads to the second
  // one afterwards.
  HumanInput::IGenJoystick *gone = pads.getDevice(1);
  pads.devs.resize(1);
  register_device_joystick(true, nullptr);
  EXPECT_FALSE(bare->onJoystickStateChanged(gone)) << "a pad dropped by the registration";
  EXPECT_FALSE(is_gui_joystick_registered(gone));
  EXPECT_TRUE(is_gui_joystick_registered(pads.getDevice(0)));
  EXPECT_TRUE(Assertions::got.empty());
}

TEST_F(Joy, AutoRepeatTimeline)
{
  register_device_joystick(true, nullptr);
  // The arguments are the start delay, the gap between repeats and a mask of repeating buttons,
  // here 12 and 31. A held button repeats once its hold time is more than 500, then each time it
  // is more than 100 past the last repeat: after 501, 601 is still too early and 602 fires.
  set_joystick_autorepeat(500, 100, 1u << 12 | 1u << 31);
  struct Step
  {
    // Each step sets button 12 and its hold time by hand, so the timeline depends on no real
    // clock. The steps build on each other and cannot be reordered.
    bool held;
    int16_t hold;
    Lines want;
  };
  const Step steps[] = {
      {true, 0, {"0 down 12 gui"}},
      {true, 300, {}},
      {true, 500, {}},                // not beyond the start delay
      {true, 501, {"0 down 12 gui"}}, // first repeat
      {true, 550, {}},
      {true, 601, {}}, // 100 after the last repeat is not beyond
      {true, 602, {"0 down 12 gui"}},
      {true, 1500, {"0 down 12 gui"}}, // one repeat per notification, however late
      {false, 0, {"0 up 12 gui"}},
      {true, 0, {"0 down 12 gui"}},
      {true, 520, {"0 down 12 gui"}},
      {true, 40, {}}, // held for less than the last repeat: pressed again, starts over
      {true, 400, {}},
      {true, 541, {"0 down 12 gui"}},
      {false, 0, {"0 up 12 gui"}},
  };
  int i = 0;
  for (const Step &s : steps)
  {
    SCOPED_TRACE("step " + std::to_string(i++));
    pad(0).state.buttons.reset();
    if (s.held) pad(0).state.buttons.set(12);
    pad(0).state.holdTimeMs[12] = s.hold;
    EXPECT_TRUE(bare->onJoystickStateChanged(pads.getDevice(0)));
    EXPECT_EQ(events.take(), s.want);
  }

  // New delays restart the hold count of held buttons; buttons above 31 never repeat.
  press(0, {12});
  pad(0).state.holdTimeMs[12] = 0;
  bare->onJoystickStateChanged(pads.getDevice(0));
  // This hold time triggers a repeat and leaves 900 as the last repeat time.
  pad(0).state.holdTimeMs[12] = 900;
  bare->onJoystickStateChanged(pads.getDevice(0));
  events.take();
  // Setting the delays clears that 900. Were it kept, 950 would be just 50 past the last repeat
  // and give no event.
  set_joystick_autorepeat(500, 100, 1u << 12);
  pad(0).state.holdTimeMs[12] = 950;
  bare->onJoystickStateChanged(pads.getDevice(0));
  EXPECT_EQ(events.take(), (Lines{"0 down 12 gui"})) << "950 after a cleared repeat time is past the start delay";
  press(0, {40});
  // The mask has 32 bits, so button 40 has no place in it. The first notification reports the
  // press, and the second one, with 5000 still on the clock, has to stay silent.
  pad(0).state.holdTimeMs[40] = 5000;
  bare->onJoystickStateChanged(pads.getDevice(0));
  EXPECT_EQ(events.take(), (Lines{"0 up 12 gui", "0 down 40 gui"}));
  bare->onJoystickStateChanged(pads.getDevice(0));
  EXPECT_TRUE(events.take().empty());
}

// Through the scene's queue and frame pass: held real buttons are the ones the scene took, and a hot-key
// string's virtual buttons match them.
TEST_F(Joy, ShortcutsOfVirtualButtonsMatchTheHeldRealButtons)
{
  registerAll();
  ASSERT_GE(scene->regShortcut("J:L.Thumb"), 0);
  ASSERT_GE(scene->regShortcut("J:LS"), 0);
  ASSERT_GE(scene->regShortcut("J:D.Up"), 0);
  ASSERT_GE(scene->regShortcut("J:Dpad.Up"), 0);
  // A joystick code is 768 plus the virtual button: 776 is button 8, 768 button 0 and 792 button
  // 24. The repeated combination adds no entry, so "J:D.Up" sits at position 1 and "J:Dpad.Up" at
  // 2.
  ASSERT_EQ(table(scene->shortcuts), (std::vector<Combo>{{776, -1, -1, -1}, {768, -1, -1, -1}, {792, -1, -1, -1}}))
      << "J:L.Thumb and J:LS are one combination";
  struct Case
  {
    int btn;
    std::vector<int> fires; // shortcut table positions that count for the press
  };
  // Real 0 is part of virtual 0 and virtual 24, so it fires two entries, while 20 is only in the
  // first of these. Real 12 belongs to virtual 4, which no shortcut here uses.
  const Case cases[] = {{26, {0}}, {6, {0}}, {20, {1}}, {0, {1, 2}}, {12, {}}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE("button " + std::to_string(c.btn));
    press(0, {c.btn});
    EXPECT_TRUE(scene->onJoystickStateChanged(pads.getDevice(0)));
    // The state change is queued by the scene, and the held buttons are read after the frame pass
    // has worked through the queue.
    scene->act(0.01f);
    EXPECT_EQ(bits_of(AccessKey::getKeys(0)), std::vector<int>{c.btn}) << "the frame pass holds what it took";
    std::vector<int> fires;
    for (int i = 0; i < (int)scene->shortcuts.size(); i++)
    {
      bool rel = false;
      // The event carries the real button number, while the table entry holds a virtual one; the
      // match goes through the pad's mapping.
      if (key_entry_counts(scene->shortcuts[i], KeyTableEvent{AccessKey::DEV_JOY, 0, false, 0, c.btn}, rel)) fires.push_back(i);
    }
    EXPECT_EQ(fires, c.fires);
    // The release needs a frame pass of its own, so that the next case starts with nothing held.
    press(0, {});
    scene->onJoystickStateChanged(pads.getDevice(0));
    scene->act(0.01f);
    EXPECT_TRUE(AccessKey::getKeys(0) == ButtonBits::ZERO);
  }
}
} // namespace vegui_test
