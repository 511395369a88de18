// Device key names, held keys, the hot-key string grammar and the hot-key groups over named test devices.
#include "hotkeyFixture.h"

#include <atomic>
#include <memory>
#include <string.h>
#include <thread>

namespace vegui_test
{
namespace
{
// Checks how the names of device keys become key codes, how held keys are remembered, and how a
// hot-key text becomes key combinations and a numbered group. The register calls fill
// AccessKey::devKeyMap from the test drivers. regShortcut and regAccesskey then look up each word
// of a text in that map, add new combinations to the scene's tables and return the group that
// holds their ids. The key map and the held keys are shared by the whole program, so the order of
// registering, clearing and resetting matters, and several tests are about just that.
constexpr int NONE = -1;
// A code is the device's base plus the key number: 0x100 for the keyboard, 0x200 for the mouse and
// 0x300 for the joystick. Keyboard key 30 is thus 0x11E, and joystick button 4 is 0x304. ENTER,
// 0x1F0, is number 240, one of the combined keys that stand for several real ones.
constexpr int ESC = 0x101, SPACE = 0x139, LCTRL = 0x11D, LSHIFT = 0x12A, LALT = 0x138, RCTRL = 0x19D, KEY_A = 0x11E,
              KEY_B = 0x130, ENTER = 0x1F0, LMB = 0x200, J_A = 0x304;
using Combo = HotkeyFixture::Combo;
// A combination has four slots; the unused ones must be NONE for the comparison with the scene's
// table to match.
Combo c1(int a)
{
  return {a, NONE, NONE, NONE};
}
Combo c2(int a, int b)
{
  return {a, b, NONE, NONE};
}

// The three empty fixtures only sort the tests into suites; the devices and helpers come from
// HotkeyFixture.
struct KeyMap : HotkeyFixture
{
};
struct Grammar : HotkeyFixture
{
};
struct Groups : HotkeyFixture
{
};
} // namespace

TEST_F(KeyMap, SpecialNamesFirstThenTheDriversNamesCompacted)
{
  register_device_keyboard();
  ASSERT_NE(AccessKey::devKeyMap, nullptr);
  // Two names may share a code, as Num2 and NumDown do, and case does not matter. "MinusSign" is
  // found but "Minus Sign" is not: spaces are removed when a name is registered, not when it is
  // looked up.
  const struct
  {
    const char *name;
    int64_t code;
  } cases[] = {
      {"Esc", ESC},       {"esc", ESC},   {"Num2", 0x150},      {"NumDown", 0x150},
      {"Enter", ENTER}, // the special combined key, not the driver's key 28
      {"Return", 0x11C},  {"Ins", 0x1F4}, {"Del", 0x1F5},       {"MediaSelect", 0x1ED},
      {"A", KEY_A},       {"b", KEY_B},   {"MinusSign", 0x10C}, // spaces after the first character removed
      {"Minus Sign", -1}, {"Past", -1},                         // real keys from 238 on have no names
      {"", -1},                                                 // an empty driver name is not a key
      {"Nonsense", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(code(c.name), c.code) << c.name;
  EXPECT_EQ(AccessKey::devKeyMap->size(), 94 + 5) << "the 94 special names, then A, B, Q, MinusSign and the long name";
}

TEST_F(KeyMap, RegisteringTwiceChangesNothingAndNoDeviceRegistersNoNames)
{
  register_device_keyboard();
  register_device_mouse();
  const int n = AccessKey::devKeyMap->size();
  // A copy of all names and codes, because the map itself is what the second registration may
  // alter.
  std::vector<std::pair<std::string, int64_t>> before;
  for (int i = 0; i < n; i++) before.push_back({(*AccessKey::devKeyMap)[i].name, (*AccessKey::devKeyMap)[i].id});
  kbd.devs[0].names[30] = "Other"; // a later name for a key already registered adds a name, never moves one
  // "A" now belongs to key 16 as far as the driver says, but the name is already in the map and
  // keeps its first code.
  kbd.devs[0].names[16] = "A";
  register_device_keyboard();
  register_device_mouse();
  EXPECT_EQ(code("A"), KEY_A);
  EXPECT_EQ(code("Other"), KEY_A);
  for (auto &b : before) EXPECT_EQ(code(b.first.c_str()), b.second) << b.first;

  clear_devices();
  EXPECT_EQ(AccessKey::devKeyMap, nullptr);
  // A driver without devices still creates the map, only empty. With no driver at all, further
  // down, not even the map appears.
  kbd.devs.clear();
  register_device_keyboard();
  ASSERT_NE(AccessKey::devKeyMap, nullptr) << "the map exists once a driver does";
  EXPECT_EQ(AccessKey::devKeyMap->size(), 0);
  global_cls_drv_kbd = nullptr;
  clear_devices();
  register_device_keyboard();
  EXPECT_EQ(AccessKey::devKeyMap, nullptr);
}

TEST_F(KeyMap, MouseNamesFromTheLastDeviceFirst)
{
  vesta_test::FakePointingDrv<NamedPointing> two{2};
  // "RMB" is button 1 on the first device and button 0 on the second. The second is registered
  // first and a known name is not moved, so the code is 0x200. The null name is skipped.
  two.devs[0].names = {"LMB", "RMB", "Wheel Up"};
  two.devs[1].names = {"RMB", nullptr};
  global_cls_drv_pnt = &two;
  register_device_mouse();
  EXPECT_EQ(code("M:RMB"), LMB) << "the higher device index gives its number";
  EXPECT_EQ(code("M:LMB"), LMB);
  EXPECT_EQ(code("m:wheelup"), 0x202);
  EXPECT_EQ(code("Esc"), -1) << "the mouse registers no keyboard names";
}

TEST_F(KeyMap, JoystickNamesNeedADriverWithADevice)
{
  global_cls_drv_joy = nullptr;
  register_device_joystick(true, nullptr);
  EXPECT_EQ(AccessKey::devKeyMap, nullptr);
  // A driver that reports no devices counts as no driver here, so no map is created, unlike with
  // the keyboard.
  PadDrv none{0};
  global_cls_drv_joy = &none;
  register_device_joystick(true, nullptr);
  EXPECT_EQ(AccessKey::devKeyMap, nullptr);
  global_cls_drv_joy = &joy;
  register_device_joystick(true, nullptr);
  ASSERT_NE(AccessKey::devKeyMap, nullptr);
  EXPECT_EQ(AccessKey::devKeyMap->size(), 42);
  // Several names can lead to one button: L.Thumb and LS are both 776, which is 0x300 plus 8.
  // Stick directions have codes of their own, as if they were buttons.
  const struct
  {
    const char *name;
    int64_t code;
  } cases[] = {{"J:D.Up", 768},         {"J:A", 772},       {"J:L.Thumb", 776},   {"J:LS", 776}, {"J:RB", 779}, {"J:LS.Up", 786},
               {"J:R.Thumb.Down", 791}, {"J:Dpad.Up", 792}, {"J:Dpad.Right", 795}};
  for (const auto &c : cases) EXPECT_EQ(code(c.name), c.code) << c.name;
}

TEST_F(KeyMap, RegisteringTheKeyboardClearsHeldKeysAndCharacters)
{
  // Key 30 is put down together with its character, so both kinds of state have something to lose.
  AccessKey::onKbdKeyDown(30, 0, L'a');
  AccessKey::setMouseState(1);
  register_device_keyboard();
  EXPECT_FALSE(AccessKey::isKbdKeyDown(30));
  EXPECT_EQ(AccessKey::getKeyChar(30), 0);
  EXPECT_TRUE(AccessKey::isMouseBtnDown(0)) << "mouse buttons are the mouse's";
}

TEST(HeldKeys, CombinedKeysAndPresses)
{
  // held is the answer of isKbdKeyDown for the combined key, press that of cmpKbdKeyInternal for a
  // single key event. They differ in one row: Return with a character counts as held Enter but not
  // as a press of it. The keypad keys stop counting in both ways once they type a character.
  struct Case
  {
    const char *name;
    int key;
    wchar_t ch;
    int combined;
    bool held, press;
  };
  const Case cases[] = {
      {"Insert is Ins", 210, 0, 244, true, true},
      {"keypad 0 without a digit is Ins", 82, 0, 244, true, true},
      {"keypad 0 typing a digit is not Ins", 82, L'0', 244, false, false},
      {"Return is Enter", 28, 0, 240, true, true},
      {"keypad Enter is Enter", 156, 0, 240, true, true},
      {"Return typing a character is held Enter, not its press", 28, L'\r', 240, true, false},
      {"keypad Enter typing a character is neither", 156, L'\r', 240, false, false},
      {"RCtrl is Ctrl", 157, 0, 241, true, true},
      {"Delete is Del", 211, 0, 245, true, true},
      {"keypad . typing is not Del", 83, L'.', 245, false, false},
      {"A is not Shift", 30, 0, 242, false, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The held state is global and this suite has no fixture to clean up, so each case starts with
    // a reset and the test ends with one.
    AccessKey::resetState();
    AccessKey::onKbdKeyDown(c.key, 0, c.ch);
    EXPECT_EQ(AccessKey::isKbdKeyDown(c.combined), c.held);
    EXPECT_EQ(AccessKey::cmpKbdKeyInternal(c.combined, c.key), c.press);
    EXPECT_TRUE(AccessKey::isKbdKeyDown(c.key));
    EXPECT_TRUE(AccessKey::cmpKbdKeyInternal(c.key, c.key));
    EXPECT_FALSE(AccessKey::cmpKbdKeyInternal(c.key, c.key + 1));
    AccessKey::onKbdKeyUp(c.key, 0);
    EXPECT_FALSE(AccessKey::isKbdKeyDown(c.combined));
    EXPECT_EQ(AccessKey::getKeyChar(c.key), c.ch) << "the character stays until cleared";
    AccessKey::onKbdClrSymbol(c.key);
    EXPECT_EQ(AccessKey::getKeyChar(c.key), 0);
  }
  AccessKey::resetState();
  // One bit per button: 0x5 sets bits 0 and 2. A button number beyond the mask, such as 40, reads
  // as not pressed.
  AccessKey::setMouseState(0x5);
  EXPECT_TRUE(AccessKey::isMouseBtnDown(0));
  EXPECT_FALSE(AccessKey::isMouseBtnDown(1));
  EXPECT_TRUE(AccessKey::isMouseBtnDown(2));
  EXPECT_FALSE(AccessKey::isMouseBtnDown(40));
  EXPECT_EQ(AccessKey::getMouseState(), 0x5);
  AccessKey::resetState();
}

TEST_F(Grammar, TextsBecomeCombinationsAndGroups)
{
  // table lists the combinations in the order they were added, and members holds the id of each
  // alternative, an index into that table. A group of -1 means that no alternative survived. A bad
  // word spoils its own alternative only, and an empty word, left by a double or trailing space,
  // counts as bad.
  struct Case
  {
    const char *name;
    std::string text;
    std::vector<Combo> table;
    int group;
    std::vector<int> members;
  };
  const std::string longWord(300, 'Y');
  const Case cases[] = {
      {"two alternatives", "LCtrl A | Esc", {c2(LCTRL, KEY_A), c1(ESC)}, 0, {0, 1}},
      {"names ignore case", "lctrl a", {c2(LCTRL, KEY_A)}, 0, {0}},
      {"a tab separates words", "LCtrl\tA", {c2(LCTRL, KEY_A)}, 0, {0}},
      {"a bar without spaces drops both words", "A|B", {}, -1, {}},
      {"an unknown word drops only its alternative", "Esc | Nonsense", {c1(ESC)}, 0, {0}},
      {"a double space is an empty word", "LCtrl  A", {}, -1, {}},
      {"a double space spoils one alternative", "LCtrl  A | Esc", {c1(ESC)}, 0, {0}},
      {"a trailing space is an empty word", "Esc ", {}, -1, {}},
      {"a bar at the end", "Esc |", {c1(ESC)}, 0, {0}},
      {"the same alternative twice", "Esc | Esc", {c1(ESC)}, 0, {0, 0}},
      {"four keys", "LCtrl LShift LAlt A", {{LCTRL, LSHIFT, LALT, KEY_A}}, 0, {0}},
      {"a fifth key spoils its alternative", "LCtrl LShift LAlt RCtrl A", {}, -1, {}},
      {"a fifth key spares the others", "LCtrl LShift LAlt RCtrl A | Esc", {c1(ESC)}, 0, {0}},
      {"a name of 255 characters", longName, {c1(0x115)}, 0, {0}},
      {"a word of 256 characters names no key", longName + "Y", {}, -1, {}},
      {"a word of 300 characters names no key", longWord, {}, -1, {}},
      {"a long word spares the others", "Esc | " + longWord + " | Space", {c1(ESC), c1(SPACE)}, 0, {0, 1}},
      {"a mouse button", "M:LMB", {c1(LMB)}, 0, {0}},
      {"a mouse button with a key", "LCtrl M:LMB", {c2(LCTRL, LMB)}, 0, {0}},
      {"a joystick button or a key", "J:A | Enter", {c1(J_A), c1(ENTER)}, 0, {0, 1}},
      {"an empty text", "", {}, -1, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Empties the tables and the groups, so ids and group numbers start from 0 again in every
    // case.
    reset_hotkeys();
    registerAll();
    // The text in a block of its exact size, so that reading past its end is caught.
    std::unique_ptr<char[]> text(new char[c.text.size() + 1]);
    memcpy(text.get(), c.text.c_str(), c.text.size() + 1);
    const int g = scene->regShortcut(text.get());
    EXPECT_EQ(g, c.group);
    EXPECT_EQ(table(scene->shortcuts), c.table);
    std::vector<int> members;
    for (int id = 0; id < 16; id++)
      if (scene->isShortcutInGroup(g, id)) members.push_back(id);
    std::vector<int> want = c.members;
    // "Esc | Esc" is listed as {0, 0}, while the membership scan meets each id once; equal
    // neighbours are dropped to match.
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(members, want);
    EXPECT_TRUE(msgs.got.empty());
    EXPECT_TRUE(Assertions::got.empty());
    if (g >= 0)
    {
      // The single shortcut taken for a group is its last member, so two alternatives with ids 0
      // and 1 give 1.
      EXPECT_EQ(scene->getOneShortcutInGroup(g), c.members.back());
    }
  }
}

TEST_F(Grammar, TheSameTextAgainGivesTheSameGroupAndNoNewCombination)
{
  registerAll();
  EXPECT_EQ(scene->regShortcut("LCtrl A | Esc"), 0);
  EXPECT_EQ(scene->regShortcut("LCtrl A | Esc"), 0);
  EXPECT_EQ(table(scene->shortcuts), (std::vector<Combo>{c2(LCTRL, KEY_A), c1(ESC)}));
  // The ids come out as 1 and 0 here and are sorted before the groups are compared, so the order
  // of alternatives makes no new group.
  EXPECT_EQ(scene->regShortcut("Esc | LCtrl A"), 0) << "ids sorted alike";
  EXPECT_EQ(scene->regShortcut("Esc"), 1);
  // Space is new and gets id 2, Esc keeps 1, so the group holds {1, 2}. Its last member is Space
  // although the text ends with Esc.
  EXPECT_EQ(scene->regShortcut("Space | Esc"), 2);
  EXPECT_EQ(table(scene->shortcuts), (std::vector<Combo>{c2(LCTRL, KEY_A), c1(ESC), c1(SPACE)}));
  EXPECT_EQ(scene->getOneShortcutInGroup(2), 2) << "the last member of the sorted ids";
  EXPECT_EQ(scene->regShortcut("Nonsense"), -1);
  EXPECT_EQ(scene->regShortcut(nullptr), -1);
  EXPECT_EQ(scene->shortcuts.size(), 3) << "a failed registration changes no table";
  // The two failed texts used up no group number.
  EXPECT_EQ(scene->regShortcut("A B"), 3) << "groups continue after the failures";

  EXPECT_EQ(scene->regAccesskey("Esc"), 0) << "access keys have their own groups";
  EXPECT_EQ(table(scene->accessKeys), (std::vector<Combo>{c1(ESC)}));
  EXPECT_TRUE(scene->isAccesskeyInGroup(0, 0));
  EXPECT_FALSE(scene->isAccesskeyInGroup(0, 1));
  EXPECT_EQ(scene->getOneAccesskeyInGroup(0), 0);
}

TEST_F(Grammar, SceneConstantsAreReplaced)
{
  registerAll();
  add_css_const(scene->cssConsts, "back", "Esc | Space");
  add_css_const(scene->cssConsts, "back2", "B");
  add_css_const(scene->cssConsts, "back", "Q"); // the first of a name wins
  // References are replaced before the text is split, so a constant can bring in whole
  // alternatives: "LCtrl @back2 | @back" becomes "LCtrl B | Esc | Space" and gives three
  // combinations.
  struct Case
  {
    const char *name, *text;
    std::vector<Combo> table;
    bool registered;
  };
  const Case cases[] = {
      {"a constant", "@back", {c1(ESC), c1(SPACE)}, true},
      {"the exact name", "@back2", {c1(KEY_B)}, true},
      {"text around references", "LCtrl @back2 | @back", {c2(LCTRL, KEY_B), c1(ESC), c1(SPACE)}, true},
      {"a missing constant beside a found one is dropped", "@missing@back2", {c1(KEY_B)}, true},
      {"a missing constant alone is parsed as written", "@missing", {}, false},
      {"a lone at sign", "@ | Esc", {c1(ESC)}, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The reset keeps the device names, so one registerAll before the loop is enough.
    reset_hotkeys();
    EXPECT_EQ(scene->regShortcut(c.text) >= 0, c.registered);
    EXPECT_EQ(table(scene->shortcuts), c.table);
  }
  EXPECT_TRUE(msgs.got.empty());
}

TEST_F(Grammar, WithoutDevicesRegistrationFailsWithAMessage)
{
  EXPECT_EQ(scene->regShortcut("Esc"), -1);
  EXPECT_EQ(scene->regAccesskey("@x Esc"), -1);
  // The message quotes the text as the caller wrote it, with "@x" still in place.
  EXPECT_EQ(msgs.got, (std::vector<std::pair<std::string, int>>{{"unrecognized hotkey: 'Esc'", ObjScene::MSG_ERROR},
                                                                {"unrecognized hotkey: '@x Esc'", ObjScene::MSG_ERROR}}));
  // The error handler is optional; without one the failure shows in the result alone.
  scene->errorHandler = nullptr;
  EXPECT_EQ(scene->regShortcut("Esc"), -1);
  EXPECT_TRUE(scene->shortcuts.empty());
  Tab<int> ids(tmpmem);
  // false means that there is no key map to look names up in. Once there is one, an unknown word
  // or an empty text gives true with no ids, so a caller has to check the ids as well.
  EXPECT_FALSE(AccessKey::parseShortcut(scene->shortcuts, ids, "Esc"));
  registerAll();
  EXPECT_TRUE(AccessKey::parseShortcut(scene->shortcuts, ids, "Nonsense"));
  EXPECT_TRUE(AccessKey::parseShortcut(scene->shortcuts, ids, ""));
  EXPECT_TRUE(ids.empty());
}

TEST_F(Groups, BadIdsFailTheirCheckAndGiveTheSafeResult)
{
  registerAll();
  ASSERT_EQ(scene->regShortcut("Esc"), 0);
  ASSERT_EQ(scene->regAccesskey("Esc"), 0);
  EXPECT_FALSE(scene->isShortcutInGroup(-1, 0));
  EXPECT_EQ(scene->getOneShortcutInGroup(-1), -1);
  EXPECT_TRUE(Assertions::got.empty()) << "group -1 is no group, not an error";
  // Only group 0 exists, so 1 is the first number past the end. -2 fails the check too: -1 is the
  // one negative number accepted as "no group".
  EXPECT_FALSE(scene->isShortcutInGroup(1, 0));
  EXPECT_EQ(scene->getOneShortcutInGroup(1), -1);
  EXPECT_FALSE(scene->isAccesskeyInGroup(-2, 0));
  EXPECT_EQ(scene->getOneAccesskeyInGroup(7), -1);
  const char *cond = "(group_id >= 0) && (group_id < groupLen.count())";
  ASSERT_EQ(Assertions::got.size(), 4u);
  // The order follows the four bad calls above: a membership query and a single-member query for
  // shortcuts, then the same pair for access keys.
  const char *funcs[] = {"belongs", "getOneHotkeyInGroup", "belongs", "getOneHotkeyInGroup"};
  for (int i = 0; i < 4; i++)
  {
    EXPECT_EQ(Assertions::got[i].cond, cond);
    EXPECT_EQ(Assertions::got[i].func, funcs[i]);
  }
}

TEST_F(Groups, ResetEmptiesGroupsAndTablesWhileClearingDevicesKeepsGroups)
{
  registerAll();
  ASSERT_EQ(scene->regShortcut("Esc"), 0);
  ASSERT_EQ(scene->regShortcut("Space"), 1);
  ASSERT_EQ(scene->regAccesskey("A"), 0);

  // Drops the key map and the combinations in both tables, while the groups keep their ids, which
  // then point into empty tables until keys are registered again.
  clear_devices();
  EXPECT_TRUE(scene->shortcuts.empty());
  EXPECT_TRUE(scene->accessKeys.empty());
  EXPECT_EQ(AccessKey::devKeyMap, nullptr);
  EXPECT_EQ(AccessKey::getJoystickCount(), 0);
  EXPECT_TRUE(scene->isShortcutInGroup(1, 1)) << "groups outlive the devices";
  EXPECT_TRUE(Assertions::got.empty());

  registerAll();
  // Called after the devices are back, which shows that the reset clears groups and combinations
  // but leaves the key names usable for the next registration.
  reset_hotkeys();
  EXPECT_FALSE(scene->isShortcutInGroup(0, 0));
  EXPECT_EQ(Assertions::got.size(), 1u) << "no group 0 after the reset";
  EXPECT_EQ(scene->regShortcut("Space"), 0) << "ids start again";
  EXPECT_EQ(table(scene->shortcuts), (std::vector<Combo>{c1(SPACE)}));
}

// Two threads register while a third queries groups; every answer must be one that some order of the
// registrations gives. Run the same program in a VESTA_TSAN build to check the locking.
TEST_F(Groups, RegistrationFromTwoThreadsWhileAThirdQueries)
{
  registerAll();
  // Registered before the threads start, so group 0 holds just Esc throughout, and the querying
  // thread has answers that no order of registration can change.
  ASSERT_EQ(scene->regShortcut("Esc"), 0);
  // "LCtrl A" is in both lists and the parts of one thread's alternatives occur in the other's, so
  // the threads compete to add the same combinations.
  const char *texts[2][3] = {{"LCtrl A", "B | Esc", "Q"}, {"Space", "A B", "LCtrl A | Q"}};
  constexpr int ROUNDS = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  auto reg = [&](int t)
  {
    for (int r = 0; r < ROUNDS; r++)
      for (const char *s : texts[t])
        if (scene->regShortcut(s) < 1) wrong++;
  };
  std::thread a(reg, 0), b(reg, 1);
  std::thread q(
      [&]
      {
        while (!stop)
        {
          if (!scene->isShortcutInGroup(0, 0) || scene->getOneShortcutInGroup(0) != 0) wrong++;
          if (scene->isShortcutInGroup(-1, 0)) wrong++;
        }
      });
  a.join();
  b.join();
  // Set only after both registering threads are done, so the queries run alongside the whole
  // registration.
  stop = true;
  q.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(scene->shortcuts.size(), 6) << "Esc, LCtrl A, B, Space, A B, Q";
  for (const char *const *t : texts)
    for (int i = 0; i < 3; i++)
    {
      // Registering again must find the existing groups. Six different texts after Esc make groups
      // 1 to 6 in some order, so a higher number would mean that a text was stored twice.
      const int g = scene->regShortcut(t[i]);
      EXPECT_GE(g, 1);
      EXPECT_LE(g, 6);
    }
  EXPECT_TRUE(Assertions::got.empty());
}
} // namespace vegui_test
