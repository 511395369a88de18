#pragma once
// Scenes with the real scroll bar and scroll box behaviours on the scene harness; trees and properties are
// read back through the object API.
#include "../support/sceneHarness.h"
#include "bhvScroll.h"
#include <veGUI/stdBehaviours.h>
#include <veGUI/guiUtils.h>
#include <veGUI/sceneEventNames.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>

namespace scroll_test
{
using namespace vegui;
using namespace vegui_test;

// The bars of a box get their behaviour from the style, as in a real sheet.
inline const char *BAR_STYLE = "ScrollBar { behaviour: scrollbar; }\n";

struct ScrollFixture : testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  std::unique_ptr<SceneHarness> h;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
    // The harness starts the property-name table afresh, so the behaviours take their ids after it.
    h = std::make_unique<SceneHarness>();
    register_std_behaviour_scroll_bar();
    register_std_behaviour_scroll_box();
    h->scene->dblClickTime = 0; // separate clicks, however close
  }
  void TearDown() override
  {
    h.reset();
    reset_test_registries();
    hooks.restore();
  }

  void load(const char *blk, const char *css = nullptr)
  {
    std::string style = std::string(BAR_STYLE) + (css ? css : "");
    ASSERT_TRUE(h->load(blk, style.c_str()));
    settle();
  }
  void settle(int frames = 3)
  {
    for (int i = 0; i < frames; i++)
      h->frame();
  }

  static ScrollBarBhv &bar() { return scroll_bar_bhv(); }
  static ScrollBoxBhv &box() { return scroll_box_bhv(); }
  static int value(Object *o) { return (int)o->stProps.getProp(PROPID_VALUE, -12345); }
  static bool enabled(Object *o) { return !(o->stProps.stFlags & OBJFLAG_DISABLED); }
  static const char *raw(Object *o, int pid) { return o->props.getProp(pid); }
  static std::string rawStr(Object *o, int pid)
  {
    const char *s = o->props.getProp(pid);
    return s ? s : "<none>";
  }
  static int finalInt(Object *o, int pid) { return o->finalProps.getPropInt(pid, -12345); }

  // The change_value events the host was told of.
  std::vector<UserEventRec> changes() const
  {
    std::vector<UserEventRec> r;
    for (const UserEventRec &e : h->events)
      if (e.ev == EVENT_CHANGE_VALUE)
        r.push_back(e);
    return r;
  }
  size_t countMsg(const std::string &text) const
  {
    size_t n = 0;
    for (const MessageRec &m : h->messages)
      n += m.text == text;
    return n;
  }
  static void click(SceneHarness &hh, int x, int y, bool up)
  {
    hh.scene->onMouseEvent(up ? IEV_MOUSE_UP : IEV_MOUSE_DOWN, 0, (short)x, (short)y, up ? 0 : 1);
  }
};
} // namespace scroll_test
