#pragma once
// A loaded scene with the standard behaviours, pointer input through the scene's queue and one frame per
// input message.
#include "../support/sceneHarness.h"
#include "../support/queueInjector.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/renderElem.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

namespace vegui_test
{
struct StdScene : testing::Test
{
  std::unique_ptr<SceneHarness> h;
  vesta_test::CheckCaptureHooks hooks;
  int held = 0; // buttons down, as the button byte of the queue

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
  }
  void TearDown() override
  {
    if (h)
    {
      // The scene pass keeps the last button mask for all scenes.
      q().button(IEV_MOUSE_UP, 255, 255, 0, 0);
      h->frame();
    }
    h.reset();
    reset_test_registries();
    hooks.restore();
  }
  void load(const char *blk, const char *css = nullptr)
  {
    h.reset(new SceneHarness);
    // After the harness: it refills the property names, and the behaviours keep the ids of theirs.
    register_all_std_behaviours();
    ASSERT_TRUE(h->load(blk, css));
  }
  QueueInjector q() { return QueueInjector{h->scene.get()}; }

  // The pointer position that the host's cursor drawing leaves in the scene.
  void cursor(short x, short y) { h->scene->lastCursorPos = IPoint2(x, y); }
  void move(short x, short y)
  {
    cursor(x, y);
    q().move(x, y, held);
    h->frame();
  }
  void press(short x, short y, int btn = 0)
  {
    cursor(x, y);
    held |= 1 << btn;
    q().button(IEV_MOUSE_DOWN, x, y, btn, held);
    h->frame();
  }
  void release(short x, short y, int btn = 0)
  {
    cursor(x, y);
    held &= ~(1 << btn);
    q().button(IEV_MOUSE_UP, x, y, btn, held);
    h->frame();
  }

  Object *byId(const char *id) { return h->byId(id); }
  static const char *raw(Object *o, int prop) { return o->props.getProp(prop); }
  static std::string rawStr(Object *o, int prop)
  {
    const char *s = o->props.getProp(prop);
    return s ? s : "<none>";
  }
  static IPoint2 screen(Object *o) { return o->rendElem ? IPoint2(o->rendElem->x, o->rendElem->y) : IPoint2(-1, -1); }
  static IPoint2 elemSize(Object *o) { return o->rendElem ? IPoint2(o->rendElem->width, o->rendElem->height) : IPoint2(-1, -1); }
};
} // namespace vegui_test
