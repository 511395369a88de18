// Object events: notifications, events to ancestors and to the host in every "notify" mode, hot-key walks,
// modal disabling with its counters, command traces and the release of a captured mouse.
#include "support/recorders.h"
#include "veguiTestEnv.h"
#include <veGUI/stringHashTable.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vegui;
using namespace vegui_test;

namespace
{
using Lines = std::vector<std::string>;

// Events to the host go into the log shared with the behaviours, so tests can check their order
// relative to behaviour calls. Messages are kept in a separate list, so notification traces don't
// disturb those comparisons.
struct Host : ObjScene::IUserEventNotify, ObjScene::IErrorHandler
{
  CallLog *log;
  Lines messages;
  explicit Host(CallLog *l) : log(l) {}
  bool onGuiEvent(int ev, Object *o, void *data, InitializerType init) override
  {
    // The data pointer is logged only as present or null, because its address would differ between
    // runs.
    log->add("host.onGuiEvent(" + std::to_string(ev) + ", " + obj_name(o) + ", " + (data ? "data" : "null") + ", " +
             std::to_string((int)init) + ")");
    // This answer does not reach the caller of autoSendEvent: the cases below that end in the host
    // still expect false.
    return true;
  }
  void onUserDataDelete(Object *) override {}
  void onMessage(const char *text, ObjScene::MessageType t) override
  {
    messages.push_back(std::to_string((int)t) + ":" + text);
  }
};

// Builds the expected trace of one sendNotify in the form onMessage stores it, with message type 0
// in front. The pointers go through the same %p formatter, so object text need not be spelled out
// here, and b may be null when no target exists.
std::string fmt_notify(const void *a, const void *b)
{
  char buf[256];
  vesta_with_safe_args([&](const VestaSafeArg *args, int n) { VestaSafeArg::print_fmt(buf, sizeof(buf), "%p.sendNotify to %p", args, n); },
    a, b);
  return std::string("0:") + buf;
}

struct Events : testing::Test
{
  // The recorders below keep the address of log, so log has to be declared before them. The tree
  // hanging off scene.root is deleted by hand in TearDown, while log and the behaviours are still
  // alive.
  ObjScene scene{nullptr, 1 << 20};
  CallLog log;
  SliceLog slices{&log};
  Host host{&log};
  RecordingBehaviour p1{"p1", &log}, p2{"p2", &log}, own{"own", &log};
  // Unlike p1, p2 and own, this one carries the value-protocol flag, which a behaviour needs to be
  // sent the modal commands.
  RecordingBehaviour m{"m", &log, BHV_EV_VALUE_PROTOCOL};
  vgs_assertion_handler_t prevAssert = nullptr;

  void SetUp() override
  {
    init_prop_names();
    scene.sliceRecorder = &slices;
    scene.userEventNotify = &host;
    scene.errorHandler = &host;
    vesta_test::CheckCapture::clear();
    // The assertion handler is a global, so the old one is saved here and put back in TearDown;
    // otherwise later tests would keep recording into CheckCapture.
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
  }
  void TearDown() override
  {
    vgs_assertion_handler = prevAssert;
    scene.errorHandler = nullptr;
    scene.userEventNotify = nullptr;
    // Deleting objects can still call their behaviours, which write to log, so this must happen
    // before the fixture's members are destroyed.
    delete scene.root;
    scene.root = nullptr;
  }
  // Appends a new object to parent, or makes it the scene root when parent is null. A new root
  // deletes the whole previous tree, so pointers from earlier calls become invalid and a looping
  // test has to rebuild every object it uses.
  Object *make(Object *parent, const char *id, std::initializer_list<IBehaviour *> bhvs = {})
  {
    Object *o = new Object(scene, parent, -1, -1);
    if (parent)
      parent->children.push_back(o);
    else
    {
      delete scene.root;
      scene.root = o;
      log.lines.clear(); // the detach calls of the old tree
    }
    o->props.setProp(PROPID_ID, id);
    for (IBehaviour *b : bhvs)
      o->behaviours.push_back(b);
    // Behaviours were pushed straight into the list, so the combined mask has to be recomputed by
    // hand.
    o->updateBhvCommonMask();
    return o;
  }
  // Every object of the subtree with its counter, in tree order: "a:1 a1:0".
  static std::string counters(Object *o)
  {
    std::string s = obj_name(o) + ":" + std::to_string(o->modalCounter);
    for (Object *c : o->children)
      s += " " + counters(c);
    return s;
  }
};

TEST_F(Events, NotificationClimbsTheExtraLevelsAndStopsAfterTen)
{
  struct Case
  {
    // Extra levels to climb above the parent: 0 reaches mid, 1 reaches root, and 2 or 7 run past
    // the root. In that last case only the object's own behaviours are told, and the trace names a
    // null target.
    int levels;
    const char *target;
  } cases[] = {{0, "mid"}, {1, "root"}, {2, nullptr}, {7, nullptr}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.levels);
    log.lines.clear();
    host.messages.clear();
    Object *root = make(nullptr, "root", {&p1, &p2});
    Object *mid = make(root, "mid", {&p1, &p2});
    Object *o = make(mid, "o", {&own, &own});
    own.notifyAnswer = 10; // ignored for the own behaviours
    // An answer of 10 from p1 keeps p2 on the same target from being called, so p2 is absent from
    // every expected list in the loop.
    p1.notifyAnswer = 10;
    if (c.levels)
      o->stProps.setProp(PROPID_NOTIFY, c.levels);
    o->sendNotify(BHVNOTIFY_SCROLL_UPDATED, INITIALIZER_INPUT);
    Object *t = c.target ? (std::string(c.target) == "mid" ? mid : root) : nullptr;
    Lines expect = {"own.notify(o, 1, o, 1)", "own.notify(o, 1, o, 1)"};
    if (t)
      expect.push_back("p1.notify(" + obj_name(t) + ", 1, o, 1)");
    EXPECT_EQ(log.lines, expect);
    EXPECT_EQ(host.messages, Lines{fmt_notify(o, t)});
  }
  // Without a stop every listener of the target hears it, in attach order.
  log.lines.clear();
  // One below the stopping value, so p2 is now called after p1.
  p1.notifyAnswer = 9;
  Object *o = scene.root->children[0]->children[0];
  o->behaviours.clear();
  // The last case left 7 levels set on this object, which would overshoot the root. Without the
  // property the target is the direct parent again.
  o->stProps.delProp(PROPID_NOTIFY);
  o->sendNotify(BHVNOTIFY_STRING_VALUE_SET, INITIALIZER_INIT);
  EXPECT_EQ(log.lines, (Lines{"p1.notify(mid, 0, o, 3)", "p2.notify(mid, 0, o, 3)"}));
}

TEST_F(Events, NotificationFromTheRootGoesNowhere)
{
  Object *root = make(nullptr, "root", {&own});
  root->sendNotify(BHVNOTIFY_STRING_VALUE_SET, INITIALIZER_INPUT);
  EXPECT_EQ(log.lines, Lines{"own.notify(root, 0, root, 1)"});
  EXPECT_EQ(host.messages, Lines{fmt_notify(root, nullptr)});
}

// p1 does not stop p2 here: both are called each time, and the nonzero answer of the last one
// alone is enough to make the result true.
TEST_F(Events, SendEventAnswersWhetherAnyBehaviourHandledIt)
{
  Object *root = make(nullptr, "root", {&p1, &p2});
  Object *o = make(root, "o");
  EXPECT_FALSE(o->sendEvent(root, 5, INITIALIZER_INPUT, nullptr));
  p2.receiveAnswer = 1;
  EXPECT_TRUE(o->sendEvent(root, 6, INITIALIZER_INTERNAL_EVENT, nullptr));
  EXPECT_EQ(log.lines, (Lines{"p1.receive(root, 5, o, 1)", "p2.receive(root, 5, o, 1)", "p1.receive(root, 6, o, 2)",
                         "p2.receive(root, 6, o, 2)"}));
}

TEST_F(Events, AutomaticModesFromNotify)
{
  struct Case
  {
    // With no value, "#" or "all", the parent's behaviours hear the event first and then the host.
    // "!#" leaves out the host and "~" sends nothing. The sender's own behaviour is not called in
    // any of these modes.
    const char *notify;
    bool ret;
    Lines calls;
  } cases[] = {
    {nullptr, false, {"p1.receive(mid, 7, o, 1)", "p2.receive(mid, 7, o, 1)", "host.onGuiEvent(7, o, null, 1)"}},
    {"#", false, {"p1.receive(mid, 7, o, 1)", "p2.receive(mid, 7, o, 1)", "host.onGuiEvent(7, o, null, 1)"}},
    {"!#", false, {"p1.receive(mid, 7, o, 1)", "p2.receive(mid, 7, o, 1)"}},
    {"~", false, {}},
    {"all", false, {"p1.receive(mid, 7, o, 1)", "p2.receive(mid, 7, o, 1)", "host.onGuiEvent(7, o, null, 1)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.notify ? c.notify : "(absent)");
    log.lines.clear();
    Object *root = make(nullptr, "root", {&p1});
    Object *mid = make(root, "mid", {&p1, &p2});
    Object *o = make(mid, "o", {&own});
    if (c.notify)
      o->finalProps.setProp(PROPID_NOTIFY, c.notify);
    EXPECT_EQ(o->autoSendEvent(7, INITIALIZER_INPUT, nullptr, nullptr, nullptr, SEND_EVENT_AUTO, -1), c.ret);
    EXPECT_EQ(log.lines, c.calls);
  }
}

TEST_F(Events, ExplicitOptionsTargetsAndResults)
{
  int data = 0;
  struct Case
  {
    const char *what;
    // opt is a bit mask: 1 is the ancestor, 2 the host and 4 the sender's own behaviours, so 7
    // calls own, then p1 and p2, then the host. A userEv of -1 passes the event's own id (3) to
    // the host, while 0 is a real id and replaces it.
    int opt, levels, userEv;
    // fromRoot starts delivery at root itself instead of at the parent of o. senderRoot leaves the
    // target at mid but reports root as the sender. With two levels the target lies past the root,
    // and then even the host bit delivers nothing.
    bool fromRoot, senderRoot, consume;
    bool ret;
    Lines calls;
  } cases[] = {
    {"own only", 4, 0, -1, false, false, false, false, {"own.receive(o, 3, o, 2)"}},
    {"all three", 7, 0, -1, false, false, false, false,
      {"own.receive(o, 3, o, 2)", "p1.receive(mid, 3, o, 2)", "p2.receive(mid, 3, o, 2)", "host.onGuiEvent(3, o, data, 2)"}},
    {"user event id", 2, 0, 42, false, false, false, false, {"host.onGuiEvent(42, o, data, 2)"}},
    {"user event id 0", 2, 0, 0, false, false, false, false, {"host.onGuiEvent(0, o, data, 2)"}},
    {"consumed skips the host", 3, 0, -1, false, false, true, true, {"p1.receive(mid, 3, o, 2)"}},
    {"one level up", 1, 1, -1, false, false, false, false, {"p1.receive(root, 3, o, 2)"}},
    {"past the root", 3, 2, -1, false, false, false, false, {}},
    {"from the root", 1, 0, -1, true, false, false, false, {"p1.receive(root, 3, o, 2)"}},
    {"on behalf of the root", 1, 0, -1, false, true, false, false,
      {"p1.receive(mid, 3, root, 2)", "p2.receive(mid, 3, root, 2)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    Object *root = make(nullptr, "root", {&p1});
    Object *mid = make(root, "mid", {&p1, &p2});
    Object *o = make(mid, "o", {&own});
    if (c.levels)
      o->stProps.setProp(PROPID_NOTIFY, c.levels);
    // 6 is 2 + 4, so bit 2 is set: p2 and the host are skipped and the call returns true. 1 has no
    // bit 2, so delivery carries on and the result stays false.
    p1.receiveAnswer = c.consume ? 6 : 1; // bit 2 consumes
    EXPECT_EQ(o->autoSendEvent(3, INITIALIZER_INTERNAL_EVENT, &data, c.fromRoot ? root : nullptr,
                c.senderRoot ? root : nullptr, c.opt, c.userEv),
      c.ret);
    EXPECT_EQ(log.lines, c.calls);
  }
  p1.receiveAnswer = 0;
}

// A root has no parent to send to, and automatic mode then leaves out the host as well. Asking for
// the host explicitly does reach it, and a null host is skipped with a false result.
TEST_F(Events, RootObjectSendsNothingToTheHostInAutomaticMode)
{
  Object *root = make(nullptr, "root", {&own});
  EXPECT_FALSE(root->autoSendEvent(9, INITIALIZER_INPUT, nullptr, nullptr, nullptr, SEND_EVENT_AUTO, -1));
  EXPECT_EQ(log.lines, Lines{});
  EXPECT_FALSE(root->autoSendEvent(9, INITIALIZER_INPUT, nullptr, nullptr, nullptr, SEND_EVENT_TO_USER, -1));
  EXPECT_EQ(log.lines, Lines{"host.onGuiEvent(9, root, null, 1)"});
  scene.userEventNotify = nullptr;
  EXPECT_FALSE(root->autoSendEvent(9, INITIALIZER_INPUT, nullptr, nullptr, nullptr, SEND_EVENT_TO_USER, -1));
  EXPECT_EQ(log.lines.size(), 1u);
}

// The walk is depth first with the parent last, and behaviours on one object run in attach order.
// Starting from a covers only that subtree, so b and root are absent from the second list.
TEST_F(Events, HotKeyWalksVisitChildrenBeforeTheirParent)
{
  Object *root = make(nullptr, "root", {&p1, &p2});
  Object *a = make(root, "a", {&p1});
  make(a, "a1", {&p2});
  make(a, "a2", {&p1});
  make(root, "b", {&p2});
  root->clearDevices();
  EXPECT_EQ(log.lines, (Lines{"p2.clearHotKeys(a1)", "p1.clearHotKeys(a2)", "p1.clearHotKeys(a)", "p2.clearHotKeys(b)",
                         "p1.clearHotKeys(root)", "p2.clearHotKeys(root)"}));
  log.lines.clear();
  a->resetHotkeys();
  EXPECT_EQ(log.lines, (Lines{"p2.regHotKeys(a1)", "p1.regHotKeys(a2)", "p1.regHotKeys(a)"}));
}

// Builds root{a{a1{a11}, a2{a2x}}, b{b1}} with m on every object, so each counter change leaves a
// command in the log.
struct Modal : Events
{
  Object *root = nullptr, *a = nullptr, *a1 = nullptr, *a2 = nullptr, *a2x = nullptr, *b = nullptr, *b1 = nullptr;
  void SetUp() override
  {
    // The base set-up has to come first: make stores ids through the property names it
    // initialises.
    Events::SetUp();
    root = make(nullptr, "root", {&m});
    a = make(root, "a", {&m});
    a1 = make(a, "a1", {&m});
    a11 = make(a1, "a11", {&m});
    a2 = make(a, "a2", {&m});
    a2x = make(a2, "a2x", {&m});
    b = make(root, "b", {&m});
    b1 = make(b, "b1", {&m});
  }
  Object *a11 = nullptr;
  // Keeps only the modal commands and the scene calls, in order. In the command lines the last
  // number is 1 for disabling and 0 for enabling.
  Lines cmds() const
  {
    Lines r;
    for (auto &l : log.lines)
      if (l.find("cmd20") != std::string::npos || l.rfind("scene.", 0) == 0)
        r.push_back(l);
    return r;
  }
};

TEST_F(Modal, DoModalDisablesTheParentAloneAndTheSiblingsWithTheirSubtrees)
{
  a1->stProps.stFlags2 |= OBJFLAG2_MOUSE_OVER | OBJFLAG2_HOVERED;
  a->stProps.stFlags2 |= OBJFLAG2_HOVERED;
  // The focus sits inside a1's subtree, not on a1. It is dropped when the walk gets to a11, which
  // is why selectTrg appears between the lines for a1 and those for a11.
  scene.focusedObj = a11;
  a2->doModal();
  EXPECT_EQ(counters(root), "root:0 a:1 a1:1 a11:1 a2:0 a2x:0 b:0 b1:0");
  EXPECT_EQ(cmds(), (Lines{"m.cmd20(a, 1, 1)", "scene.hideTooltipForObj(a)", "m.cmd20(a1, 1, 1)",
                      "scene.hideTooltipForObj(a1)", "scene.selectTrg(null, 1, 1)", "m.cmd20(a11, 1, 1)",
                      "scene.hideTooltipForObj(a11)"}));
  EXPECT_EQ(a1->stProps.stFlags2 & (OBJFLAG2_MOUSE_OVER | OBJFLAG2_HOVERED), 0u);
  EXPECT_EQ(a->stProps.stFlags2, (uint32_t)OBJFLAG2_HOVERED); // the parent alone keeps its hover state
  EXPECT_EQ(scene.focusedObj, nullptr);

  log.lines.clear();
  // Undoes the same set in the same order, parent first and then the sibling subtree. Enabling
  // hides no tooltips.
  a2->delModal();
  EXPECT_EQ(counters(root), "root:0 a:0 a1:0 a11:0 a2:0 a2x:0 b:0 b1:0");
  EXPECT_EQ(cmds(), (Lines{"m.cmd20(a, 1, 0)", "m.cmd20(a1, 1, 0)", "m.cmd20(a11, 1, 0)"}));
}

TEST_F(Modal, NestedModalsCountAndReenableTheInnerOne)
{
  a->doModal(); // root and b's subtree go inert
  EXPECT_EQ(counters(root), "root:1 a:0 a1:0 a11:0 a2:0 a2x:0 b:1 b1:1");
  log.lines.clear();
  a2->doModal(); // a is taken over; a1's subtree goes inert
  EXPECT_EQ(counters(root), "root:1 a:1 a1:1 a11:1 a2:0 a2x:0 b:1 b1:1");
  // a1 was disabled by a2's modal: making it modal re-enables it and its subtree first.
  log.lines.clear();
  // a1 and a11 first drop from 1 to 0. Then the usual disabling runs: the parent a goes from 1 to
  // 2, and the sibling a2 with its child goes from 0 to 1.
  a1->doModal();
  EXPECT_EQ(counters(root), "root:1 a:2 a1:0 a11:0 a2:1 a2x:1 b:1 b1:1");
  EXPECT_EQ(cmds(), (Lines{"m.cmd20(a1, 1, 0)", "m.cmd20(a11, 1, 0)", "m.cmd20(a, 1, 1)", "scene.hideTooltipForObj(a)",
                      "m.cmd20(a2, 1, 1)", "scene.hideTooltipForObj(a2)", "m.cmd20(a2x, 1, 1)",
                      "scene.hideTooltipForObj(a2x)"}));
  // Takes back only what a1 added: a returns to 1 and a2's subtree to 0. a1 is not disabled again,
  // although a2's modal is still open.
  a1->delModal();
  EXPECT_EQ(counters(root), "root:1 a:1 a1:0 a11:0 a2:0 a2x:0 b:1 b1:1");
  log.lines.clear();
  a2->delModal(); // a1 is at 0 already: stays 0, still told
  EXPECT_EQ(counters(root), "root:1 a:0 a1:0 a11:0 a2:0 a2x:0 b:1 b1:1");
  EXPECT_EQ(cmds(), (Lines{"m.cmd20(a, 1, 0)", "m.cmd20(a1, 1, 0)", "m.cmd20(a11, 1, 0)"}));
  a->delModal();
  EXPECT_EQ(counters(root), "root:0 a:0 a1:0 a11:0 a2:0 a2x:0 b:0 b1:0");
}

// The count is worked off one step at a time, not reset, so a count of 3 sends three enabling
// commands to a2 and three to a2x, alternating.
TEST_F(Modal, FullyReenablesItselfWhateverItsCount)
{
  a2->incModalDisable();
  a2->incModalDisable();
  a2->incModalDisable();
  EXPECT_EQ(counters(a2), "a2:3 a2x:3");
  log.lines.clear();
  a2->doModal();
  EXPECT_EQ(counters(a2), "a2:0 a2x:0");
  Lines expect;
  for (int i = 0; i < 3; i++)
    expect.insert(expect.end(), {"m.cmd20(a2, 1, 0)", "m.cmd20(a2x, 1, 0)"});
  Lines got = cmds();
  // Only the first 3 * 2 commands belong to the re-enabling; the ones after them disable a and
  // a1's subtree. A shorter log would be padded with empty strings and fail the comparison.
  got.resize(6);
  EXPECT_EQ(got, expect);
}

TEST_F(Modal, DecrementAtZeroStaysZeroAndStillSends)
{
  a2->decModalDisable();
  EXPECT_EQ(counters(a2), "a2:0 a2x:0");
  EXPECT_EQ(cmds(), (Lines{"m.cmd20(a2, 1, 0)", "m.cmd20(a2x, 1, 0)"}));
}

// Disabling asks v2, then v1, and passes over plain, which lacks the flag. Once v2 answers true,
// the enabling command stops there and v1 does not see it.
TEST_F(Modal, CommandGoesOnlyToValueProtocolBehavioursLastFirstUntilAnswered)
{
  RecordingBehaviour v1{"v1", &log, BHV_EV_VALUE_PROTOCOL}, v2{"v2", &log, BHV_EV_VALUE_PROTOCOL}, plain{"plain", &log};
  Object *o = make(b1, "o", {&v1, &plain, &v2});
  o->incModalDisable();
  v2.modalCmdAnswer = true;
  o->decModalDisable();
  EXPECT_EQ(cmds(), (Lines{"v2.cmd20(o, 1, 1)", "v1.cmd20(o, 1, 1)", "scene.hideTooltipForObj(o)", "v2.cmd20(o, 1, 0)"}));
  // The recorders are locals and die before TearDown deletes the tree, so the object must not keep
  // pointers to them.
  o->behaviours.clear();
}

// cap lives under b, which a2's modal does not disable, yet its capture is still released. The
// button-up goes out at the last cursor position, last behaviour first, skipping the one without
// flag 0x1, and before the first disabling command.
TEST_F(Modal, CapturedMouseIsReleasedFirst)
{
  RecordingBehaviour btnA{"btnA", &log, 0x1}, none{"none", &log}, btnB{"btnB", &log, 0x1 | BHV_EV_VALUE_PROTOCOL};
  Object *cap = make(b, "cap", {&btnA, &none, &btnB});
  scene.mouseCaptureObj = cap;
  scene.lastCursorPos = IPoint2(-7, 300);
  a2->doModal();
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.since(0).front(), "btnB.mouseLBtn(cap, -7, 300, up, 0)");
  EXPECT_EQ(log.lines[1], "btnA.mouseLBtn(cap, -7, 300, up, 0)");
  EXPECT_EQ(log.lines[2], "m.cmd20(a, 1, 1)");
  cap->behaviours.clear();
}

TEST_F(Modal, SiblingRemovedDuringDelModalIsReported)
{
  a2->doModal();
  Object *extra = make(a, "extra", {&m});
  // extra joined after doModal and so was not counted; setting 1 by hand makes it look like a
  // sibling disabled by that call.
  extra->modalCounter = 1;
  // a1 answering the command removes the last sibling.
  RecordingBehaviour remover{"remover", &log, BHV_EV_VALUE_PROTOCOL};
  remover.onModalCmd = [&](Object *o, int) {
    // The size check lets the removal happen only once, while a1, a2 and extra are all present.
    if (o == a1 && a->children.size() == 3)
    {
      Object *last = a->children.back();
      // Unlinked before deletion, so the child list does not hold a dead pointer while the object
      // is being destroyed.
      a->children.pop_back();
      delete last;
    }
  };
  a1->behaviours.push_back(&remover);
  a1->updateBhvCommonMask();
  a2->delModal();
  // remover is a local too, so a1 has to drop it before the tree is torn down.
  a1->behaviours.clear();
  a1->updateBhvCommonMask();
  ASSERT_EQ(vesta_test::CheckCapture::asserts.size(), 1u);
  // a1 at index 0 shrinks the list from 3 to 2. Index 1 still passes, but at index 2 the check 2 >
  // 2 fails, giving exactly one report. The text is compared literally, so rewording the checked
  // condition breaks this test.
  EXPECT_EQ(vesta_test::CheckCapture::asserts[0].cond, "prnt->childrenCount() > i");
  EXPECT_EQ(counters(a), "a:0 a1:0 a11:0 a2:0 a2x:0");
}

TEST_F(Modal, RootHasNoParentToDisable)
{
  root->doModal();
  root->delModal();
  EXPECT_EQ(cmds(), Lines{});
  EXPECT_EQ(counters(root), "root:0 a:0 a1:0 a11:0 a2:0 a2x:0 b:0 b1:0");
}
} // namespace
