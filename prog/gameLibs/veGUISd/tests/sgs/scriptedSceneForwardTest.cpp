// Scene operations the host forwards: their answers without a scene, and their effect on a loaded one.
#include "sgsEnv.h"

namespace sgs_test
{
namespace
{
// The host is used without any load, so each operation has to answer by itself: -1 for a refused
// job, false, null or 0 for queries, and nothing at all for commands.
TEST_F(SgsFixture, WithoutASceneForwardingAnswersDefaults)
{
  // The file path is known only at run time, so the table of cases writes "@B" and the loop puts
  // the path in its place.
  std::string b = file("d.blk", "box{ id:t=\"d\" }\n");
  struct Case
  {
    const char *expr, *want;
  } cases[] = {
    {"S.loadSceneDetached(null, (function() { local x = DataBlock(); x.load(\"@B\"); return x })(), true)", "-1"},
    {"S.applyPendingChangesForDetached(null, true)", "-1"},
    {"S.isAsyncJobDone(0)", "false"},
    {"S.getConstantValue(\"c\")", "null"},
    {"S.addCssFromFile(\"/nonexistent.css\")", "false"},
    {"S.isInAct()", "false"},
    {"S.getRoot()", "null"},
    {"S.getSelectedObject()", "null"},
    {"S.hasModalObject()", "false"},
    {"S.calcString(\"5\", null)", "0"},
    {"S.someid", "null"},
  };
  for (const Case &c : cases)
  {
    std::string e = c.expr;
    if (size_t at = e.find("@B"); at != std::string::npos)
      e.replace(at, 2, b);
    EXPECT_EQ(eval(e), c.want) << c.expr;
  }
  // These commands have nothing to act on and must neither raise a script error nor write to the
  // error hook, which is checked after the loop.
  for (const char *call : {"S.setCursorSizeMul(2)", "S.showCursor(true)", "S.setPatternSizeMul(1)", "S.sleepKeyRepeat(true)",
         "S.simulateMouseClick(1, 2, 0)", "S.simulateMouseBtnDown(1, 2, 0)", "S.simulateMouseBtnUp(1, 2, 0)",
         "S.markObjectAttached(null)", "S.markObjectDetached(null)", "S.updateTooltip(null)", "S.blockSceneInput(\"c\")",
         "S.unblockSceneInput()", "S.deselectCurObj()", "S.updateMousePosition()", "S.setUpdatesEnabled(true, true)",
         "S.applyPendingChanges(true)", "S.recalcOnNextFrame(null)", "S.closeScene()", "S.clearDelayed()"})
    EXPECT_EQ(run(call), "ok") << call;
  // Unlike the commands above, this one does leave a trace: one error line in the log. The script
  // call still succeeds and the hook stays empty.
  EXPECT_EQ(run("S.initCursor(\"c.blk\", \"arrow\")"), "ok");
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "initCursor(c.blk, arrow) called with no loaded gui scene"), 1);
  EXPECT_TRUE(hook_texts.empty());
  // None of the calls may create a scene as a side effect.
  EXPECT_EQ(host()->scene, nullptr);
}

TEST_F(SgsFixture, ForwardingReachesTheScene)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  ObjScene *s = host()->scene;
  ASSERT_EQ(run("S.blockSceneInput(\"wait\")"), "ok");
  EXPECT_EQ(s->inputBlockCount, 1);
  ASSERT_EQ(run("S.unblockSceneInput()"), "ok");
  EXPECT_EQ(s->inputBlockCount, 0);
  // Cleared by hand first, so that the check after the call proves the call set it.
  s->needMouseUpdate = false;
  ASSERT_EQ(run("S.updateMousePosition()"), "ok");
  EXPECT_TRUE(s->needMouseUpdate);
  std::string css = file("c.css", "@const sz: 12;\nbox { color: #ff0000; }\n");
  EXPECT_EQ(eval("S.addCssFromFile(\"" + css + "\")"), "true");
  // The constant comes from the file added one line earlier, so its rules and constants are
  // available at once, without a reload.
  EXPECT_EQ(eval("S.getConstantValue(\"sz\")"), "12");

  // a detached load queued now finishes at the next act
  std::string d = file("d.blk", "box{ id:t=\"d\" }\n");
  // The block is local to this script, but the job id goes into a root slot because the eval calls
  // below are separate scripts.
  ASSERT_EQ(run("local x = DataBlock(); x.load(\"" + d + "\"); job <- S.loadSceneDetached(S.a, x, true)"), "ok");
  int job = std::stoi(eval("job"));
  // Real job ids are positive, which keeps them apart from the -1 that means no job was queued.
  EXPECT_GE(job, 1);
  EXPECT_EQ(eval("S.isAsyncJobDone(job)"), "false");
  // The job is still open before this act and finished after it, so a caller has to let at least
  // one frame pass.
  host()->act(0.01f);
  EXPECT_EQ(eval("S.isAsyncJobDone(job)"), "true");
  EXPECT_EQ(eval("S.applyPendingChangesForDetached(S.a, false)"), "-1") << "done at once";

  // closing logs the script's call stack
  CheckCapture::logs.clear();
  ASSERT_EQ(run("S.closeScene()"), "ok");
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "closeScene: "), 1);
  EXPECT_EQ(host()->scene, nullptr);
}
} // namespace
} // namespace sgs_test
