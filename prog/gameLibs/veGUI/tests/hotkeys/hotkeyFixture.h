/*
 * Swaps the global input class drivers for fakes while a test runs, so that hot-key registration
 * reads names and counts the test has set. SetUp saves the previous drivers and assertion handler,
 * then installs its own; a test calls registerAll or the single register functions and reads the
 * outcome through code and table. Failed checks gather in a static list that SetUp empties.
 * TearDown puts the saved globals back, so a derived fixture has to call both base methods.
 */
#pragma once
// A scene over keyboard, mouse and joystick class drivers whose devices give names the test chooses, and an
// assertion handler that keeps the source, function and condition of every failed check.
#include "../sceneFixture.h"
#include <veGUI/accessKey.h>
#include <veGUI/cssEntry.h>
#include <coreUtil/fastNameMap.h>
#include <humanInput/hiGlobals.h>
#include <kernel/vestaAssert.h>
#include <vestaTest/inputDoubles.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vegui_test
{
struct NamedKeyboard : vesta_test::FakeKeyboard
{
  std::map<int, std::string> names;
  int keyCount = 256;
  int getKeyCount() const override { return keyCount; }
  const char *getKeyName(int k) const override
  {
    // A key missing from the map gives null, while key 40 of the fixture gives an empty string, so
    // registration meets both kinds of nameless key.
    auto it = names.find(k);
    return it == names.end() ? nullptr : it->second.c_str();
  }
};

struct NamedPointing : vesta_test::FakePointing
{
  std::vector<const char *> names;
  int getBtnCount() const override { return (int)names.size(); }
  const char *getBtnName(int i) const override { return i >= 0 && i < (int)names.size() ? names[i] : nullptr; }
};

struct Pad : vesta_test::FakeJoystick
{
  int buttons = 32;
  const char *id = "pad";
  int getButtonCount() const override { return buttons; }
  const char *getDeviceID() const override { return id; }
};

struct PadDrv : vesta_test::FakeJoystickDrv<Pad>
{
  using vesta_test::FakeJoystickDrv<Pad>::FakeJoystickDrv;
  HumanInput::IGenJoystick *def = nullptr;
  HumanInput::IGenJoystick *getDefaultJoystick() override { return def; }
};

struct Assertions
{
  struct Rec
  {
    std::string file, func, cond;
  };
  static inline std::mutex m;
  static inline std::vector<Rec> got;
  static bool handler(bool, const char *file, int, const char *func, const char *cond, const char *, const VestaSafeArg *, int)
  {
    std::lock_guard<std::mutex> l(m);
    // A std::string may not be built from null, so a missing text is kept as an empty one.
    got.push_back({file ? file : "", func ? func : "", cond ? cond : ""});
    return false;
  }
};

// Keys 30 "A", 48 "B", 16 "Q", 12 "Minus Sign", 21 a name of 255 characters, 28 "Enter" (a special name
// wins), 239 "Past"; one mouse with "LMB", "RMB", "MMB".
struct HotkeyFixture : SceneFixture
{
  vesta_test::FakeKeyboardDrv<NamedKeyboard> kbd{1};
  vesta_test::FakePointingDrv<NamedPointing> pnt{1};
  PadDrv joy{1};
  HumanInput::IGenKeyboardClassDrv *prevKbd = nullptr;
  HumanInput::IGenPointingClassDrv *prevPnt = nullptr;
  HumanInput::IGenJoystickClassDrv *prevJoy = nullptr;
  vgs_assertion_handler_t prevAssert = nullptr;
  std::string longName = std::string(255, 'Y');

  void SetUp() override
  {
    SceneFixture::SetUp();
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &Assertions::handler;
    Assertions::got.clear();
    prevKbd = global_cls_drv_kbd, prevPnt = global_cls_drv_pnt, prevJoy = global_cls_drv_joy;
    NamedKeyboard &k = kbd.devs[0];
    k.names = {{30, "A"}, {48, "B"}, {16, "Q"}, {12, "Minus Sign"}, {21, longName}, {28, "Enter"}, {239, "Past"}, {40, ""}};
    pnt.devs[0].names = {"LMB", "RMB", "MMB"};
    joy.def = joy.getDevice(0);
    global_cls_drv_kbd = &kbd, global_cls_drv_pnt = &pnt, global_cls_drv_joy = &joy;
  }
  void TearDown() override
  {
    // Devices and hot keys are dropped while the fake drivers are still installed. The saved
    // pointers go back before the fixture's members are destroyed, which keeps the globals from
    // pointing at dead drivers.
    clear_devices();
    reset_hotkeys();
    SceneFixture::TearDown();
    AccessKey::resetState();
    global_cls_drv_kbd = prevKbd, global_cls_drv_pnt = prevPnt, global_cls_drv_joy = prevJoy;
    vgs_assertion_handler = prevAssert;
  }
  void registerAll()
  {
    register_device_keyboard();
    register_device_mouse();
    register_device_joystick(true, nullptr);
  }
  // -2 means that no map exists yet, which a test can tell from the -1 of a name the map lacks.
  static int64_t code(const char *name) { return AccessKey::devKeyMap ? AccessKey::devKeyMap->getStrId(name) : -2; }

  using Combo = std::vector<int>;
  static std::vector<Combo> table(const Tab<AccessKey> &t)
  {
    std::vector<Combo> r;
    // Copies every slot, so unused ones show up as -1 in the expected tables.
    for (const AccessKey &k : t) r.push_back(Combo(k.codes, k.codes + AccessKey::MAX_CODES));
    return r;
  }
};
} // namespace vegui_test
