// Keys, the joystick, the wheel over the bars and drag-scrolling, through the scene where it can carry them.
#include "scrollFixture.h"
#include <veGUI/accessKey.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiPointing.h>
#include <humanInput/hiJoystick.h>
#include <vestaTest/inputDoubles.h>

namespace
{
using namespace scroll_test;

// Key names resolve only with a keyboard known; the special names need no names of the device's own.
struct Kbd : vesta_test::FakeKeyboard
{
  int getKeyCount() const override { return 256; }
  const char *getKeyName(int) const override { return nullptr; }
};

// Swaps a fake keyboard driver into the global pointer for each test and puts the previous one
// back afterwards. The driver is a member, so it outlives every use made between SetUp and
// TearDown.
struct ScrollInput : ScrollFixture
{
  vesta_test::FakeKeyboardDrv<Kbd> kbd{1};
  HumanInput::IGenKeyboardClassDrv *prevKbd = nullptr;
  bool prevStick = false;
  void SetUp() override
  {
    ScrollFixture::SetUp();
    // The old driver and the stick flag are globals shared with other tests, so both are saved
    // before anything changes them.
    prevKbd = global_cls_drv_kbd;
    global_cls_drv_kbd = &kbd;
    register_device_keyboard();
    prevStick = ObjScene::useRightStickForScroll;
  }
  void TearDown() override
  {
    ObjScene::useRightStickForScroll = prevStick;
    // Runs while the fake driver is still the global one; the old pointer comes back after it, and
    // the scene goes last.
    clear_devices();
    global_cls_drv_kbd = prevKbd;
    ScrollFixture::TearDown();
  }
  enum
  {
    KEY_PAGE_DOWN = 209,
    KEY_END = 207,
  };
  // One frame runs between press and release, then three more, so a step repeated by a key that
  // stays down would show in the value.
  void key(int k)
  {
    h->scene->onKbdEvent(IEV_KBD_DOWN, k, 0, 0);
    h->frame();
    h->scene->onKbdEvent(IEV_KBD_UP, k, 0, 0);
    settle();
  }
  Object *bx() { return h->byId("box"); }
};

const char *BAR_SCENE = "root{ bar{ id:t=\"bar\" behaviour:t=\"scrollbar\" flow:t=\"v-flow\" position:t=\"absolute\" "
                        "pos:t=\"10, 10\" size:t=\"20, 140\" max:t=\"100\" } }";

// The extra text lands among the box's own properties, ahead of the child. The 100 x 300 item
// overflows the 200 x 200 box by height alone, so the vertical bar shows and the horizontal one
// stays hidden.
std::string box_scene(const char *extra)
{
  return std::string("root{ panel{ position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"240, 240\" sb{ id:t=\"box\" "
                     "behaviour:t=\"ScrollBox\" position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"200, 200\" "
                     "flow:t=\"vertical\" overflow:t=\"auto\" ") +
         extra + " item{ size:t=\"100, 300\" } } } }";
}

TEST_F(ScrollInput, PageDownOnTheFocusedBar)
{
  load(BAR_SCENE);
  Object *b = h->byId("bar");
  // The key events name no target, so the bar needs the focus first.
  h->scene->selectTrg(b, true, true);
  key(KEY_PAGE_DOWN);
  EXPECT_EQ(value(b), 7) << "one step on the press, none on the release";
  key(KEY_END);
  EXPECT_EQ(value(b), 100);
}

TEST_F(ScrollInput, ResentShortcutsOnlyWhenTheBoxAsksForIt)
{
  load(box_scene("").c_str());
  Object *o = bx(), *v = box().vertBar(o);
  // The bar's property holds a shortcut group, not a single shortcut, so one member is taken from
  // it to stand for the pressed key.
  const int pgdn = h->scene->getOneShortcutInGroup((int)v->stProps.getProp(bar().shortcutDownId, -1));
  ASSERT_GE(pgdn, 0);
  EXPECT_EQ(box().processShortcut(o, pgdn, true), 0) << "no \"scrollBox-resendShortcut\"";
  EXPECT_EQ(value(v), 0);
  // Written straight into the final properties, so no style pass is needed before the next call.
  o->finalProps.setProp(box().resendShortcutId, "yes");
  EXPECT_EQ(box().processShortcut(o, pgdn, true), 10);
  EXPECT_EQ(value(v), 7);
  EXPECT_EQ(box().processShortcut(o, pgdn, false), 2);
  EXPECT_EQ(value(v), 7);
}

TEST_F(ScrollInput, AccessKeysBecomeTheBarsShortcuts)
{
  load(box_scene("accesskeyMoveDown:t=\"PageDown\" scrollBox-resendShortcut:t=\"yes\"").c_str());
  Object *o = bx(), *v = box().vertBar(o);
  const int ak = h->scene->getOneAccesskeyInGroup((int)o->stProps.getProp(box().accessDownId, -1));
  ASSERT_GE(ak, 0);
  // The last argument means "up" here, while in processShortcut it means "down": false is the
  // press that steps from 0 to 7.
  EXPECT_EQ(box().processAccessKeys(o, ak, false), 10);
  EXPECT_EQ(value(v), 7);
  EXPECT_EQ(box().processAccessKeys(o, ak, true), 2) << "the key going up is the shortcut's release";
  EXPECT_EQ(value(v), 7);
  EXPECT_EQ(box().processAccessKeys(o, -1, false), 0);
}

TEST_F(ScrollInput, RightStickButtonsOnlyWithTheSceneFlag)
{
  load(box_scene("").c_str());
  Object *o = bx(), *v = box().vertBar(o);
  HumanInput::ButtonBits none0{};
  HumanInput::ButtonBits *none = &none0;
  ObjScene::useRightStickForScroll = false;
  EXPECT_EQ(box().joystickEvent(o, nullptr, 25, false, *none), 0);
  ObjScene::useRightStickForScroll = true;
  // Button 25 steps down and 24 steps back up, so the value goes 0, 7, 0.
  EXPECT_EQ(box().joystickEvent(o, nullptr, 25, false, *none), 10);
  EXPECT_EQ(value(v), 7);
  EXPECT_EQ(box().joystickEvent(o, nullptr, 24, false, *none), 10);
  EXPECT_EQ(value(v), 0);
  EXPECT_EQ(box().joystickEvent(o, nullptr, 22, false, *none), 0) << "the horizontal bar is hidden";
  EXPECT_EQ(box().joystickEvent(o, nullptr, 7, false, *none), 0);
  EXPECT_EQ(bar().joystickEvent(v, nullptr, 25, false, *none), 10);
  EXPECT_EQ(value(v), 7);
}

TEST_F(ScrollInput, WheelOverTheBarGoesToThatBar)
{
  load(box_scene("").c_str());
  Object *o = bx(), *v = box().vertBar(o);
  IRenderElem *ve = v->rendElem;
  EXPECT_EQ(box().mouseWheel(o, (short)(ve->x + 5), (short)(ve->y + 100), false, 0), 10);
  EXPECT_EQ(value(v), 7);
  // The point (50, 50) lies inside the box but off its bar; true turns the wheel up, which takes
  // the 7 back to 0.
  EXPECT_EQ(box().mouseWheel(o, 50, 50, true, 0), 10) << "elsewhere the vertical bar takes it";
  EXPECT_EQ(value(v), 0);
}

TEST_F(ScrollInput, PressOnABarThroughTheInsideRouteIsOnlyClaimed)
{
  load(box_scene("").c_str());
  Object *o = bx(), *v = box().vertBar(o);
  IRenderElem *ve = v->rendElem;
  // Five pixels above the bar's lower edge, which is on its down button.
  const short x = (short)(ve->x + 5), y = (short)(ve->y + ve->height - 5);
  EXPECT_EQ(box().mouseLBtn(o, x, y, false, 1 | 0x20000000), 10);
  EXPECT_EQ(bar().repeatCount, 0) << "the bar did not get it";
  EXPECT_EQ(box().mouseLBtn(o, x, y, false, 1), 10);
  EXPECT_EQ(bar().repeatCount, 1);
  // The value is read after the release, by which time the press and release together have made
  // one step of 7.
  EXPECT_EQ(box().mouseLBtn(o, x, y, true, 0), 10);
  EXPECT_EQ(value(v), 7);
  EXPECT_EQ(box().mouseLBtn(o, 50, 50, false, 1), 0) << "not on a bar";
}

// Touch mode: the box drags its content once the pointer has moved past the drag threshold.
TEST_F(ScrollInput, DragScrollStartsPastTheThreshold)
{
  const bool prevTouch = HumanInput::stg_pnt.touchScreen;
  HumanInput::stg_pnt.touchScreen = true;
  // The second SetUp is paired with the TearDown that the test framework runs itself, so the calls
  // stay balanced.
  ScrollInput::TearDown();
  ScrollInput::SetUp(); // the mask is chosen when the behaviour registers
  EXPECT_EQ(box().getEventMask(), 0x6193013Bu);
  load(box_scene("").c_str());
  Object *o = bx();
  // Half of the 100 pixel range, leaving room to drag both ways.
  set_scroll_pos_y(o, 50);
  settle();
  EXPECT_EQ(box().mouseExtBtn(o, 100, 100, 0x100000, false, 0), 10);
  EXPECT_EQ(box().getEventMask() & 0x34u, 0x34u);
  h->scene->takeMouseCapture();
  h->scene->mouseCaptureObj = nullptr; // as if the capture had not been granted yet
  EXPECT_EQ(box().mouseMove(o, 100, 94, 0), 0) << "6 pixels: below the threshold";
  EXPECT_EQ(get_scroll_pos_y(o), 50);
  // The pointer is 10 pixels above the press at y 100, so the position grows from 50 to 60.
  EXPECT_EQ(box().mouseMove(o, 100, 90, 0), 10);
  EXPECT_EQ(get_scroll_pos_y(o), 60);
  EXPECT_EQ(h->scene->mouseCaptureReq, o);
  h->scene->takeMouseCapture();
  // From 90 back to 97 is 7 pixels down, which takes 60 to 53.
  EXPECT_EQ(box().mouseMove(o, 100, 97, 0), 10) << "captured: every move scrolls";
  EXPECT_EQ(get_scroll_pos_y(o), 53);
  EXPECT_EQ(box().mouseExtBtn(o, 100, 97, 0x100000, true, 0), 0);
  EXPECT_EQ(h->scene->mouseCaptureReq, nullptr);
  EXPECT_EQ(box().getEventMask() & 0x34u, 0u);
  EXPECT_EQ(box().mouseMove(o, 100, 50, 0), 0) << "no drag-scroll after the release";
  HumanInput::stg_pnt.touchScreen = prevTouch;
}
} // namespace
