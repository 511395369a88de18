// The scripted scene host: binding of handlers by property, calls with up to three arguments, the queues,
// loading and closing, update control and the forwarding operations.
#include "sgsEnv.h"

#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>

namespace sgs_test
{
namespace
{
const char TWO[] = R"(
box{ id:t="a" on_click:t="f2" }
box{ id:t="b" on_click:t="f1" _on_click:t="f0" }
)";

TEST_F(SgsFixture, FreshHostHasNoGroupsAndSoundIds)
{
  // Built directly in C++ with no scene loaded. The handler groups come with a load, so an event
  // has to be turned down before any group is indexed.
  ScriptedGuiScene h(64);
  EXPECT_EQ(h.handlerGroups.size(), 0);
  EXPECT_FALSE(h.onGuiEvent(EVENT_CLICK, nullptr, nullptr, INITIALIZER_INPUT));
  // Slots 28 and 29 hold the bare prefix with no event name after it, so they share one property
  // id.
  EXPECT_EQ(h.sndPropIds[28], get_prop_name_id("snd_"));
  EXPECT_EQ(h.sndPropIds[29], get_prop_name_id("snd_"));
  EXPECT_EQ(h.sndPropIds[0], get_prop_name_id("snd_click"));
  // The characters are packed from the lowest byte up, which gives 0x4E435356 and reads "VSCN" in
  // little-endian memory.
  EXPECT_EQ(h.magic, uint32_t('V') | uint32_t('S') << 8 | uint32_t('C') << 16 | uint32_t('N') << 24);
  EXPECT_EQ(h.calcString("2", nullptr), 0) << "no scene";
  EXPECT_FALSE(h.isAsyncJobDone(5));
}

// The number of arguments passed follows the declaration of the handler: the object first, then
// the initializer as an integer, then the link text, which is empty for a plain click.
TEST_F(SgsFixture, HandlersTakeTheirDeclaredArguments)
{
  struct Case
  {
    const char *fn;
    int init;
    const char *want;
  } cases[] = {
    {"f0", 1, "f0"},
    {"f1", 1, "f1:obj:x"},
    {"f2", 1, "f2:obj:x,1"},
    {"f2", 2, "f2:obj:x,2"},
    {"f3", 3, "f3:obj:x,3,''"},
  };
  for (const Case &c : cases)
  {
    ASSERT_TRUE(load(std::string("box{ id:t=\"x\" on_click:t=\"") + c.fn + "\" }")) << c.fn;
    clearLog();
    // The VM stack height is taken before the event and compared after it. A value left behind by
    // each call would pile up without any other sign.
    SDInteger t = top();
    EXPECT_TRUE(fire(EVENT_CLICK, "x", (vegui::InitializerType)c.init)) << c.fn;
    EXPECT_EQ(top(), t);
    EXPECT_EQ(log(), c.want);
  }
  ASSERT_TRUE(load("box{ id:t=\"x\" on_click:t=\"f4\" }"));
  clearLog();
  SDInteger t = top();
  // The event counts as handled although f4 is not run: the handler was bound at load, and its
  // parameter count is rejected only when it is called.
  EXPECT_TRUE(fire(EVENT_CLICK, "x"));
  EXPECT_EQ(top(), t) << "the stack is left as it was";
  EXPECT_EQ(log(), "");
  EXPECT_EQ(hook_texts, Lines{"Callback function must have not more than 3 parameters. callHandlerFunc(f4, )"});
}

TEST_F(SgsFixture, NamesResolveInTheTableOrTheRootTable)
{
  // A leading "::" starts the search in the root table and follows the dots from there. Without it
  // the name has to resolve in the handler table, where "dot.key" is found and "Hud.onClick" is
  // not.
  ASSERT_TRUE(load(R"(
box{ id:t="a" on_click:t="::Hud.onClick" }
box{ id:t="b" on_click:t="Hud.onClick" }
box{ id:t="c" on_click:t="dot.key" }
box{ id:t="d" on_click:t="::L" }
box{ id:t="e" on_click:t="::Nope.f" }
)"));
  // Missing names are reported while loading and in document order, so nothing needs to be clicked
  // to see them.
  EXPECT_EQ(hook_texts, (Lines{"Missing function 'Hud.onClick'", "Missing function '::Nope.f'"}));
  EXPECT_TRUE(fire(EVENT_CLICK, "a"));
  EXPECT_FALSE(fire(EVENT_CLICK, "b")) << "nothing was bound";
  EXPECT_TRUE(fire(EVENT_CLICK, "c"));
  EXPECT_EQ(log(), "hud:hud:obj:a|dotkey");
}

TEST_F(SgsFixture, NullHandlerTableBindsNothing)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" on_click:t=\"::L\" }", "null"));
  EXPECT_EQ(host()->handlerCount(), 0);
  // The groups are created by the load even when no handler is bound, so their number says that a
  // scene was loaded and not that anything is attached.
  EXPECT_EQ(host()->handlerGroups.size(), 30);
  EXPECT_FALSE(fire(EVENT_CLICK, "a"));
}

// A property with a leading underscore binds a handler that waits for the next act. If the same
// object has both forms for one event, the plain one is used and the other is left out.
TEST_F(SgsFixture, ImmediateWinsAndDelayedRunsNextAct)
{
  ASSERT_TRUE(load(R"(
box{ id:t="b" on_click:t="f1" _on_click:t="f0" }
box{ id:t="c" _on_change_value:t="f3" }
)"));
  // Three properties give two records, because the two on "b" count as one.
  EXPECT_EQ(host()->handlerCount(), 2);
  EXPECT_TRUE(fire(EVENT_CLICK, "b"));
  EXPECT_TRUE(fire(EVENT_CHANGE_VALUE, "c"));
  EXPECT_EQ(log(), "f1:obj:b");
  host()->act(0.01f);
  // The delayed f3 gets null, 0 and an empty string: object, initializer and text of the event are
  // not kept for it. f0 is missing from the log because "b" was bound to f1.
  EXPECT_EQ(log(), "f1:obj:b|f3:null,0,''");
}

TEST_F(SgsFixture, LinkTextAndDroppedEvents)
{
  ASSERT_TRUE(load(R"(
box{ id:t="l" on_link_click:t="f3" on_link_rclick:t="f3" on_click:t="f3" on_r_click:t="f0" on_dbl_click:t="f0" }
)"));
  char link[] = "http://x";
  char zero[] = "";
  EXPECT_TRUE(fire(EVENT_LINK_CLICK, "l", INITIALIZER_INPUT, link));
  EXPECT_TRUE(fire(EVENT_LINK_RCLICK, "l", INITIALIZER_INPUT, link));
  EXPECT_TRUE(fire(EVENT_CLICK, "l", INITIALIZER_INPUT, link));
  // Text reaches the handler for the two link events. The plain click was given the same pointer,
  // but its third argument stays empty.
  EXPECT_EQ(log(), "f3:obj:l,1,'http://x'|f3:obj:l,1,'http://x'|f3:obj:l,1,''");
  clearLog();
  // A right click whose data is an empty string is dropped without a call, while one with text
  // goes through.
  EXPECT_FALSE(fire(EVENT_R_CLICK, "l", INITIALIZER_INPUT, zero));
  EXPECT_TRUE(fire(EVENT_R_CLICK, "l", INITIALIZER_INPUT, link));
  EXPECT_TRUE(fire(EVENT_DBL_CLICK, "l"));
  // Disabling the object stops the double click that worked one line earlier, so the log holds two
  // f0 entries and not three.
  set_enable(byId("l"), false);
  EXPECT_FALSE(fire(EVENT_DBL_CLICK, "l"));
  EXPECT_EQ(log(), "f0|f0");
}

TEST_F(SgsFixture, SoundsOnlyForInput)
{
  RecordingSound snd;
  host()->setSoundPlayer(&snd);
  ASSERT_TRUE(load("box{ id:t=\"s\" snd_click:t=\"tick\" snd_hover:t=\"\" }"));
  // Sound and handler are independent: the name in snd_click is played even though the event
  // itself returns false.
  EXPECT_FALSE(fire(EVENT_CLICK, "s")) << "played, but no handler";
  fire(EVENT_CLICK, "s", INITIALIZER_INTERNAL_EVENT);
  fire(EVENT_HOVER, "s");
  // One sound out of three events: the internal event plays nothing, and the hover has an empty
  // sound name.
  EXPECT_EQ(snd.played, Lines{"tick"});
  EXPECT_EQ(run("S.playSound(\"boom\"); S.playSound(\"\")"), "ok");
  EXPECT_EQ(snd.played, (Lines{"tick", "boom"}));
  // The player is a local of this test and the host outlives it, so it must be detached before the
  // function returns.
  host()->setSoundPlayer(nullptr);
}

TEST_F(SgsFixture, Queues)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  // a delayed action that queues another: the second runs one frame later
  ASSERT_EQ(run("S.performDelayed(this, function() { L(\"d1\"); S.performDelayed(this, function() { L(\"d2\") }) })"), "ok");
  // The queue has to be taken as it stands when the frame starts. Running actions added meanwhile
  // would log "d1|d2" here, and an action that queues itself again would never let the frame end.
  host()->act(0.01f);
  EXPECT_EQ(log(), "d1");
  host()->act(0.01f);
  EXPECT_EQ(log(), "d1|d2");
  clearLog();
  // a flush asked before a new suspended action no longer applies
  ASSERT_EQ(run("S.flushSuspendedActions(); S.performSuspended(this, function() { L(\"s1\") })"), "ok");
  // The new suspended action cancelled the flush requested before it, so this act leaves it
  // waiting for a new request.
  host()->act(0.01f);
  EXPECT_EQ(log(), "");
  ASSERT_EQ(run("S.flushSuspendedActions()"), "ok");
  host()->act(0.01f);
  EXPECT_EQ(log(), "s1");
  host()->act(0.01f);
  EXPECT_EQ(log(), "s1") << "run once";
  // bad arguments queue nothing
  clearLog();
  ASSERT_EQ(run("S.performSuspended(null, function() {}); S.performDelayed(this, 5)"), "ok");
  // Both calls return normally and name the types they got. The first has a bad object, the second
  // a bad function, so both arguments are checked.
  EXPECT_EQ(hook_texts,
    (Lines{"performSuspended: invalid obj (type = " + std::to_string((int)OT_NULL) + ") or func (type = " +
             std::to_string((int)OT_CLOSURE) + ") for performSuspended",
      "performDelayed: invalid obj (type = " + std::to_string((int)OT_TABLE) + ") or func (type = " +
        std::to_string((int)OT_INTEGER) + ")"}));
  EXPECT_TRUE(host()->delayedActions.empty());
  EXPECT_TRUE(host()->suspendedActions.empty());
  // clearDelayed drops the queue; closeScene too but keeps the suspended ones
  ASSERT_EQ(run("S.performDelayed(this, function() { L(\"x\") }); S.clearDelayed()"), "ok");
  ASSERT_EQ(run("S.performDelayed(this, function() { L(\"x\") }); S.performSuspended(this, function() { L(\"kept\") }); S.closeScene()"), "ok");
  EXPECT_EQ(host()->handlerGroups.size(), 0);
  EXPECT_EQ(host()->scene, nullptr);
  // The scene is already closed, yet the suspended action can still be flushed and is run by the
  // next act.
  ASSERT_EQ(run("S.flushSuspendedActions()"), "ok");
  host()->act(0.01f);
  EXPECT_EQ(log(), "kept");
}

TEST_F(SgsFixture, DestroyedFromADelayedAction)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  // Taken before the script drops its reference, since host() would have nothing to return
  // afterwards.
  ScriptedGuiScene *h = host();
  // The first action clears the slot that holds the host, so the host goes away in the middle of
  // its own act.
  ASSERT_EQ(run("S.performDelayed(this, function() { L(\"first\"); ::S = null }); S.performDelayed(this, function() { L(\"second\") })"), "ok");
  ASSERT_EQ(run("S.performSuspended(this, function() { L(\"suspended\") }); S.flushSuspendedActions()"), "ok");
  h->act(0.01f); // ASan: nothing of the host is read afterwards
  // Neither the second delayed action nor the flushed suspended one runs, because the queues went
  // with the host.
  EXPECT_EQ(log(), "first");
}

TEST_F(SgsFixture, DeletedHostIsFatalOnCheckedOperations)
{
  auto *h = new ScriptedGuiScene(64);
  // Marks a live host as dead without freeing it, so the check can be exercised on memory that is
  // still valid.
  h->magic = ScriptedGuiScene::DEAD_MAGIC;
  h->closeScene();
  h->flushSuspendedActions();
  // The request was not recorded: a checked operation stops after raising the fatal error. The two
  // calls give two fatal entries.
  EXPECT_FALSE(h->suspendedFlushRequested);
  ASSERT_EQ(CheckCapture::fatals.size(), 2u);
  EXPECT_EQ(CheckCapture::fatals[0], "SdoradivError: attempt to use deleted gui scene!");
  // The mark is put back before the delete, so the destructor runs on a host that counts as alive.
  h->magic = ScriptedGuiScene::MAGIC;
  delete h;
}

TEST_F(SgsFixture, CalcStringRoundsHalfUp)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  struct Case
  {
    const char *expr;
    // Halves go up towards plus infinity: 2.5 gives 3 and -2.5 gives -2. Rounding away from zero
    // would give -3 for the second one.
    int want;
  } cases[] = {{"2.5", 3}, {"-2.5", -2}, {"2.49", 2}, {"7", 7}};
  for (const Case &c : cases)
    EXPECT_EQ(eval(std::string("S.calcString(\"") + c.expr + "\", null)"), std::to_string(c.want)) << c.expr;
}

TEST_F(SgsFixture, SimulatedClickGivesPressThenRelease)
{
  MouseRec rec;
  // Set before the load on purpose: the host keeps the callback and hands it to the scene it
  // creates.
  host()->setInputCallback(&rec);
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  EXPECT_EQ(host()->scene->inputCallback, &rec);
  ASSERT_EQ(run("S.simulateMouseClick(10, 20, 1)"), "ok");
  // The press and the release reach the callback within this one act, in that order and with the
  // same button and position.
  host()->act(0.01f);
  EXPECT_EQ(rec.seen, (Lines{"1,1,10,20,2", "2,1,10,20,0"}));
  // The recorder is a local variable, so the host must let go of it before the test ends.
  host()->setInputCallback(nullptr);
}

TEST_F(SgsFixture, AsyncJobDone)
{
  EXPECT_EQ(eval("S.isAsyncJobDone(5)"), "false");
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  // A job counts as done once the last finished id has reached it: with 4 job 5 is still open,
  // with 5 it is done.
  host()->scene->lastDetachedJobId = 4;
  EXPECT_EQ(eval("S.isAsyncJobDone(5)"), "false");
  host()->scene->lastDetachedJobId = 5;
  EXPECT_EQ(eval("S.isAsyncJobDone(5)"), "true");
}

TEST_F(SgsFixture, RecalcOnNextFrameKeepsTheLastObject)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" } box{ id:t=\"b\" }"));
  Object *a = byId("a"), *b = byId("b");
  // There is one slot for the request, so the second call replaces the first and "a" is forgotten.
  ASSERT_EQ(run("S.recalcOnNextFrame(S.a); S.recalcOnNextFrame(S.b)"), "ok");
  // Loading leaves objects marked as changed, so the bits are cleared to make sure that a set bit
  // can come only from the request.
  a->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  b->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  host()->act(0.01f);
  EXPECT_FALSE(b->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED) << "not in the same frame";
  // The request waits for a different frame number and not for another act. No real frames run
  // here, so the counter is moved by hand.
  vesta_frame_no++;
  host()->act(0.01f);
  EXPECT_TRUE(b->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_FALSE(a->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  // The value -1 means that no request is pending, so the recalculation happens once.
  EXPECT_EQ(host()->recalcFrameNo, -1);
}

TEST_F(SgsFixture, UpdatesDisabledAcrossALoad)
{
  // There is no scene yet, so the host has to remember the setting and apply it to the scene
  // created by the next load.
  ASSERT_EQ(run("S.setUpdatesEnabled(false, true)"), "ok");
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  EXPECT_FALSE(host()->scene->updatesEnabled);
  EXPECT_TRUE(host()->scene->isChanged) << "changes stay pending";
  // Switching updates back on with true as the second argument also works off the pending changes,
  // which clears isChanged.
  ASSERT_EQ(run("S.setUpdatesEnabled(true, true)"), "ok");
  EXPECT_TRUE(host()->scene->updatesEnabled);
  EXPECT_FALSE(host()->scene->isChanged);
}

TEST_F(SgsFixture, LoadFailures)
{
  ASSERT_EQ(run("S.loadSceneFromText(\"box{\", 4, H)"), "ok");
  ASSERT_EQ(run("S.loadScene(\"/nonexistent/x.blk\", H)"), "ok");
  // Failed loads are reported through the hook while the script calls succeed. The markup error
  // has a general text, the missing file is named.
  EXPECT_EQ(hook_texts, (Lines{"Error loading scene", "Failed to load GUI markup from '/nonexistent/x.blk'"}));
  std::string p = file("scene.blk", "box{ id:t=\"f\" on_click:t=\"f1\" }");
  ASSERT_EQ(run("S.loadScene(\"" + p + "\", H)"), "ok");
  EXPECT_TRUE(fire(EVENT_CLICK, "f"));
  EXPECT_EQ(log(), "f1:obj:f");
  // from a script block
  std::string g = file("g.blk", "box{ id:t=\"g\" on_click:t=\"f0\" }");
  // The block is filled by the script and handed over as an object, and its handlers are bound
  // just as for a file.
  ASSERT_EQ(run("local b = DataBlock(); b.load(\"" + g + "\"); S.loadSceneFromDataBlock(b, H)"), "ok");
  EXPECT_TRUE(fire(EVENT_CLICK, "g"));
  // An argument of the wrong type raises a script exception that the script can catch, in contrast
  // to the failed loads above. The wrapping function is needed because eval takes an expression.
  EXPECT_EQ(eval("(function() { try { S.loadSceneFromDataBlock(5, H) } catch (e) { return e } })()"),
    "GetInstance: Invalid argument type");
}
} // namespace
} // namespace sgs_test
