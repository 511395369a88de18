// Window-procedure components and the main window procedure's activation handling.
#include <vestaTest/inputDoubles.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using vesta_test::CheckCapture;

namespace
{
// Calls in the order they were made, as name:message, shared by all components of a test.
std::vector<std::string> trace;

// Records the call before anything else, so a nesting or throwing call still shows in the trace,
// and sets r only if it does not throw. Unless a test changes the answer, the message is passed
// on.
struct Component : IWndProcComponent
{
  std::string name;
  int answer = PROCEED_OTHER_COMPONENTS;
  intptr_t result = 0;
  bool nest = false, fail = false;
  int process(void *, unsigned msg, uintptr_t, intptr_t, intptr_t &r) override
  {
    trace.push_back(name + ":" + std::to_string(msg));
    if (nest)
    {
      intptr_t inner = 0;
      EXPECT_FALSE(perform_wnd_proc_components(nullptr, 99, 0, 0, inner)) << "a nested offer skips the components";
    }
    if (fail)
      throw std::runtime_error("component failed");
    r = result;
    return answer;
  }
};

struct WndProc : testing::Test
{
  void *saved = nullptr;
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    // The component table is global, so earlier registrations are set aside and the test starts
    // with an empty one.
    saved = detach_all_wnd_proc_components();
    trace.clear();
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    attach_all_wnd_proc_components(saved); // over whatever a test left
  }
};
} // namespace

TEST_F(WndProc, TableOrderFreeEntriesAndTheLimit)
{
  // The table holds 32 entries: c[32] is the one too many, and c[33] stays unregistered at first
  // for the removal that must do nothing.
  Component c[34];
  for (int i = 0; i < 34; i++)
    c[i].name = std::to_string(i);
  for (int i = 0; i < 33; i++)
    add_wnd_proc_component(&c[i]);
  intptr_t r = 0;
  perform_wnd_proc_components(nullptr, 1, 0, 0, r);
  ASSERT_EQ(trace.size(), 32u) << "the 33rd is dropped";
  EXPECT_EQ(trace.back(), "31:1");

  // Freed entries are taken again: entry 0 first, then the first free one.
  del_wnd_proc_component(&c[5]);
  del_wnd_proc_component(&c[0]);
  del_wnd_proc_component(&c[33]); // not registered: nothing changes
  add_wnd_proc_component(&c[32]);
  add_wnd_proc_component(&c[33]);
  add_wnd_proc_component(&c[1]); // already there: stays in its place
  trace.clear();
  perform_wnd_proc_components(nullptr, 1, 0, 0, r);
  ASSERT_EQ(trace.size(), 32u);
  // With the table full, a position in the trace equals a table entry: c[32] took entry 0, c[33]
  // took entry 5 and c[1] is still in entry 1.
  EXPECT_EQ(trace[0], "32:1");
  EXPECT_EQ(trace[1], "1:1");
  EXPECT_EQ(trace[5], "33:1");
}

// Answer 0 passes the message on, 1 ends the walk without consuming it, and 2 ends it and consumes
// it. With {0, 2, 1} two components are called and the third never sees the message.
TEST_F(WndProc, AnswersStopTheWalkOrConsumeTheMessage)
{
  struct Row
  {
    std::vector<int> answers;
    size_t called;
    bool consumed;
  } rows[] = {
    {{0, 0, 0}, 3, false},
    {{0, 1, 0}, 2, false},
    {{2, 0, 0}, 1, true},
    {{0, 2, 1}, 2, true},
    {{7, 0, 2}, 3, true}, // any other answer goes on
  };
  for (const Row &row : rows)
  {
    Component c[3];
    for (int i = 0; i < 3; i++)
    {
      c[i].name = std::to_string(i);
      c[i].answer = row.answers[i];
      c[i].result = 40 + i;
      add_wnd_proc_component(&c[i]);
    }
    trace.clear();
    intptr_t r = -1;
    EXPECT_EQ(perform_wnd_proc_components(nullptr, 9, 0, 0, r), row.consumed);
    EXPECT_EQ(trace.size(), row.called);
    // The window procedure returns a consumed message's result, and 0 for what it handles itself.
    trace.clear();
    // The last component called is the one that consumed: for {0, 2, 1} called is 2, so the result
    // is 40 + 2 - 1 = 41, set by component 1.
    EXPECT_EQ(workcycle_internal::main_window_proc(nullptr, 9, 0, 0), row.consumed ? 40 + intptr_t(row.called) - 1 : 0);
    // The components die with this iteration, so they leave the table before the next row fills
    // it.
    for (Component &x : c)
      del_wnd_proc_component(&x);
  }
}

// While a message is being offered, a nested offer returns false without calling any component,
// which keeps a from nesting into itself without end. The flag behind this has to be reset on an
// exception as well, or message 3 would reach nobody.
TEST_F(WndProc, NestedOffersBypassTheComponentsAndAThrowClearsTheFlag)
{
  Component a, b;
  a.name = "a";
  b.name = "b";
  a.nest = true;
  add_wnd_proc_component(&a);
  add_wnd_proc_component(&b);
  intptr_t r = 0;
  perform_wnd_proc_components(nullptr, 1, 0, 0, r);
  EXPECT_EQ(trace, (std::vector<std::string>{"a:1", "b:1"}));

  a.nest = false;
  a.fail = true;
  EXPECT_THROW(perform_wnd_proc_components(nullptr, 2, 0, 0, r), std::runtime_error);
  a.fail = false;
  trace.clear();
  perform_wnd_proc_components(nullptr, 3, 0, 0, r);
  EXPECT_EQ(trace, (std::vector<std::string>{"a:3", "b:3"})) << "offers work again after a throw";
  del_wnd_proc_component(&a);
  del_wnd_proc_component(&b);
}

// Detaching empties the table and returns a handle to its contents; attaching that handle brings
// the registrations back, and a null handle leaves them alone.
TEST_F(WndProc, DetachAndAttachTheWholeTable)
{
  Component a;
  a.name = "a";
  add_wnd_proc_component(&a);
  void *h = detach_all_wnd_proc_components();
  intptr_t r = 0;
  perform_wnd_proc_components(nullptr, 1, 0, 0, r);
  EXPECT_TRUE(trace.empty());
  attach_all_wnd_proc_components(h);
  attach_all_wnd_proc_components(nullptr); // nothing
  perform_wnd_proc_components(nullptr, 1, 0, 0, r);
  EXPECT_EQ(trace, std::vector<std::string>{"a:1"});
  del_wnd_proc_component(&a);
}

namespace
{
// A pointing driver with one device holding the left button, to see acquisition and the released button.
struct Pointing : vesta_test::FakePointing, vesta_test::RecordingPointingClient
{
  // The device is its own client, so the button release it reports is recorded in the same object.
  Pointing() { client = this; }
};
struct PointingDrv : vesta_test::FakePointingDrv<Pointing>
{
  int acquired = 0;
  void acquireDevices() override { acquired++; }
};
} // namespace

// Devices are acquired on each activation and buttons released on each deactivation, even if the
// state stays the same. The active flags move only when the window is no longer being set up, and
// a line is logged only when they change: active with wparam 0 gives inactive, one release and
// "activate-".
TEST_F(WndProc, ActivationAcquiresAndDeactivationReleases)
{
  PointingDrv drv;
  HumanInput::IGenPointingClassDrv *prev = global_cls_drv_pnt;
  global_cls_drv_pnt = &drv;
  struct Row
  {
    bool initing, activeBefore;
    uintptr_t wparam;
    bool activeAfter;
    int acquired, ups;
    const char *logged;
  } rows[] = {
    {false, false, 1, true, 1, 0, "activate"},
    {false, false, 2, true, 1, 0, "activate"},
    {false, true, 1, true, 1, 0, nullptr},
    {false, true, 0, false, 0, 1, "activate-"},
    {false, false, 0, false, 0, 1, nullptr},
    {true, false, 1, false, 1, 0, nullptr}, // while the window is set up only the devices follow
    {true, true, 0, true, 0, 1, nullptr},
  };
  for (const Row &r : rows)
  {
    workcycle_internal::window_initing = r.initing;
    workcycle_internal::application_active = vgs_app_active = r.activeBefore;
    drv.acquired = 0;
    drv.devs[0].calls.clear();
    // Pressed again for each row, since a deactivation in an earlier row releases it.
    drv.devs[0].state.buttons = 1;
    CheckCapture::clear();
    EXPECT_EQ(workcycle_internal::main_window_proc(nullptr, VWM_ACTIVATE, r.wparam, 0), 0);
    EXPECT_EQ(workcycle_internal::application_active, r.activeAfter) << r.initing << r.activeBefore << r.wparam;
    EXPECT_EQ(vgs_app_active, r.activeAfter);
    EXPECT_EQ(drv.acquired, r.acquired);
    EXPECT_EQ(drv.devs[0].only("up").size(), size_t(r.ups));
    int activateLines = 0;
    for (auto &l : CheckCapture::logs)
      activateLines += l.first == LOGLEVEL_DEBUG && (l.second == "activate" || l.second == "activate-");
    EXPECT_EQ(activateLines, r.logged ? 1 : 0);
    if (r.logged)
    {
      EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, r.logged), 1);
    }
  }
  // Other messages are the components' business only.
  drv.acquired = 0;
  EXPECT_EQ(workcycle_internal::main_window_proc(nullptr, VWM_KEYDOWN, 30, 'a'), 0);
  EXPECT_EQ(drv.acquired, 0);
  // drv is a local, so the global pointer has to be put back before the test returns.
  global_cls_drv_pnt = prev;
  workcycle_internal::window_initing = true;
  workcycle_internal::application_active = vgs_app_active = true;
}
