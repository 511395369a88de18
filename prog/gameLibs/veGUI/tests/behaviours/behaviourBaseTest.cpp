// What every behaviour shares: the change report, and the scene's answer to names it cannot resolve.
#include "../support/sceneHarness.h"
#include "../support/spyBehaviour.h"
#include <veGUI/bhvUtils.h>
#include <veGUI/factoryRendElem.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

namespace
{
using namespace vegui;
using namespace vegui_test;

// Writes chosen tags, types and texts into objects and compares what the change report sends to
// the scene's info messages; one further scene uses a style that names an element type nobody
// registered. The fixture clears the check capture and installs its hooks before it resets the
// registries, so whatever the reset or a load reports is captured. Each test keeps its harness as
// a local, so the scene is gone before the registries are reset again.
struct BehaviourBase : testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
  }
  void TearDown() override
  {
    reset_test_registries();
    hooks.restore();
  }
};

// The type is compared as a whole word without regard to case: "PassWord" hides the text,
// "passwords" does not. In the last row a null tag and text give empty brackets.
TEST_F(BehaviourBase, ChangeReportHidesPasswordText)
{
  struct Case
  {
    const char *tag, *type, *text, *line;
  } cases[] = {
    {"edit", nullptr, "hello", "isChanged: [edit][hello]"},
    {"edit", "text", "hello", "isChanged: [edit][hello]"},
    {"edit", "password", "hunter2", "isChanged: [edit][***]"},
    {"edit", "PassWord", "hunter2", "isChanged: [edit][***]"},
    {"edit", "passwords", "x", "isChanged: [edit][x]"},
    {nullptr, nullptr, nullptr, "isChanged: [][]"},
  };
  SceneHarness h;
  ASSERT_TRUE(h.load("box{ id:t=\"a\" }"));
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.line);
    Object *a = h.byId("a");
    // One object serves all rows, so each row writes all three properties, null included;
    // otherwise the type of the row before would still decide.
    a->props.setProp(PROPID_TAG, c.tag);
    a->props.setProp(PROPID_TYPE, c.type);
    a->props.setProp(PROPID_TEXT, c.text);
    h.messages.clear();
    report_changed(a);
    EXPECT_EQ(h.messages, (std::vector<MessageRec>{{ObjScene::MSG_INFO, c.line}}));
  }
}

TEST_F(BehaviourBase, ChangeReportOfAPressedPasswordFieldHidesItsText)
{
  SpyLog log;
  // Declared before the harness, so the spy and its log outlive the scene that uses them.
  SpyBehaviour b("b", &log, EV_MOUSE_L_BTN, {{"mouseLBtn", 1}});
  register_test_behaviour("b", &b);
  SceneHarness h;
  ASSERT_TRUE(h.load(R"(
box{ id:t="pw" tag:t="pwd" type:t="password" text:t="hunter2" position:t="absolute" pos:t="0, 0" size:t="50, 50" behaviour:t="b" }
)"));
  h.messages.clear();
  h.scene->onMouseEvent(IEV_MOUSE_DOWN, 0, 10, 10, 1);
  h.scene->onMouseEvent(IEV_MOUSE_UP, 0, 10, 10, 0);
  h.frame();
  std::vector<std::string> info = h.messageTexts(ObjScene::MSG_INFO);
  EXPECT_NE(std::find(info.begin(), info.end(), "isChanged: [pwd][***]"), info.end());
  // The text must not slip out through another info message of the same press either.
  for (const std::string &m : info)
    EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
}

TEST_F(BehaviourBase, UnknownElementTypeInAStyleIsReportedOnceAndDrawsAsRoot)
{
  SceneHarness h;
  ASSERT_TRUE(h.load(R"(
box{ id:t="a" class:t="typo" }
box{ id:t="b" class:t="typo" }
)",
    ".typo { re-type: boxx; }"));
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty()) << "a style typo must not end the program";
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "not exist element: 'boxx'"), 1);
  const int root = get_gui_rendelem_type(nullptr);
  for (const char *id : {"a", "b"})
  {
    Object *o = h.byId(id);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->rendElem, nullptr) << id;
    EXPECT_EQ(o->rendElem->typeId, root) << id;
  }
}
} // namespace
