// The navigator's table of taps from scene-queue keys and from gamepad buttons through the composite
// joystick driver, the shortcut group ids and the registration.
#include "navTable.h"
#include "../support/gamepadRig.h"
#include "../support/queueInjector.h"
#include "bhvNavigator.h"
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/inputDoubles.h>
#include <humanInput/hiGlobals.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace vegui;
using namespace vegui_test;
using namespace vegui_test::navtable;

struct Navigator : testing::Test, NavTableRunner
{
  std::unique_ptr<NavHarness> harness;
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::FakeKeyboardDrv<> kbd{1};
  HumanInput::IGenKeyboardClassDrv *prevKbd = nullptr;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
    harness.reset(new NavHarness);
    h = harness.get();
    // After the harness: it starts the property-name table afresh.
    register_std_behaviour_navigator();
    navEvent = get_event_name_id("navEvent");
    ASSERT_GE(navEvent, 0);
    // The key names the shortcut strings use.
    prevKbd = global_cls_drv_kbd;
    global_cls_drv_kbd = &kbd;
    register_device_keyboard();
  }
  // After the devices: the shortcut strings are parsed when the behaviours attach.
  void loadGrid()
  {
    ASSERT_TRUE(h->load(grid_text));
    h->frame();
  }
  void TearDown() override
  {
    harness.reset();
    h = nullptr;
    clear_devices();
    global_cls_drv_kbd = prevKbd;
    reset_test_registries();
    hooks.restore();
  }

};

TEST_F(Navigator, KeyTable)
{
  loadGrid();
  QueueInjector q{h->scene.get()};
  run([&](Key k, bool down) { down ? q.keyDown(key_codes[k]) : q.keyUp(key_codes[k]); }, false);
}

TEST_F(Navigator, GamepadTable)
{
  GamepadRig pad(h->scene.get());
  loadGrid();
  // The pointer away from the objects, which the pad's buttons would be offered to first.
  QueueInjector{h->scene.get()}.move(250, 250);
  h->frame();
  run([&](Key k, bool down) { pad.button(pad_buttons[k], down); }, true);
}

TEST_F(Navigator, ShortcutGroupIdsAreKeptAndClearedOnDetach)
{
  loadGrid();
  Object *a0 = h->byId("a0");
  const int left = get_prop_name_id("shortcutLeft"), back = get_prop_name_id("shortcutBack");
  EXPECT_GE(a0->stProps.getProp(left, -1), 0);
  EXPECT_GE(a0->stProps.getProp(back, -1), 0);
  Object *p6 = h->byId("p6");
  EXPECT_EQ(p6->stProps.getProp(get_prop_name_id("shortcutDown"), -5), -1) << "a missing string registers as -1";
  EXPECT_GE(p6->stProps.findRow(get_prop_name_id("shortcutDown")), 0);
  a0->stProps.setProp(get_prop_name_id(":nav_last_obj"), 7);

  h->scene->resetBehaviours(a0);
  for (const char *n : {"shortcutLeft", "shortcutRight", "shortcutUp", "shortcutDown", "shortcutActivate", "shortcutBack"})
    EXPECT_LT(a0->stProps.findRow(get_prop_name_id(n)), 0) << n;
  EXPECT_EQ(a0->stProps.getProp(get_prop_name_id(":nav_last_obj"), -1), 7) << "the memory stays with the object";
}

TEST_F(Navigator, NamesIdsAndMask)
{
  loadGrid();
  IBehaviour *b = get_gui_behaviour(get_gui_behaviour_id("navigator"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getEventMask(), (uint32_t)EV_SHORTCUT);
  const char *const order[] = {"shortcutLeft", "navLeft", "shortcutRight", "navRight", "shortcutUp", "navUp", "shortcutDown",
    "navDown", "shortcutActivate", "navActivate", "shortcutBack", "navBack", ":nav_last_obj"};
  for (int i = 1; i < 13; i++)
    EXPECT_EQ(get_prop_name_id(order[i]), get_prop_name_id(order[0]) + i) << "registered pairwise, in table order: " << order[i];
}
} // namespace
