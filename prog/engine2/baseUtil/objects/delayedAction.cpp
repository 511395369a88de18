/*
 * Queues actions and callbacks under one lock, then runs them unlocked in passes of
 * perform_delayed_actions(). Direct entries can still run in the current pass, while buffered ones
 * join the list only as a pass ends. A synchronous call from another thread wraps its action,
 * queues it and waits on a flag that the wrapper sets. Idle-cycle callbacks sit in a separate list
 * under the same lock and stay registered after they run.
 */
#include <baseUtil/delayedAction.h>
#include <baseUtil/tab.h>
#include <baseUtil/watchdog.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/lockProfiler.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>

namespace delayed_actions_internal
{
volatile int main_thread_stall_limit_ms = 30000;
}

// Holds either an owned action or a callback with its argument; cbArg is not freed here. The name
// is kept as a pointer, so the string must outlive the record.
struct DelayedRecord
{
  DelayedAction *action;
  delayed_callback cb;
  void *cbArg;
  const char *name;

  DelayedRecord() = default;
  DelayedRecord(DelayedAction *a, delayed_callback c, void *arg, const char *n) : action(a), cb(c), cbArg(arg), name(n)
  {
    VES_ASSERT(a || c);
  }
};

struct RegularActionRecord
{
  void (*cb)(void *);
  void *userData;
};

struct DelayedActionsContext
{
  Tab<DelayedRecord> actions;
  Tab<DelayedRecord> actionsBuffered;
  WinCritSec cs;
  // In microseconds, so a pass gets 4 seconds by default.
  volatile int quotaUsec = 4000000;

  DelayedActionsContext() : actions(tmpmem), actionsBuffered(tmpmem), cs("delayed_actions") {}
  ~DelayedActionsContext()
  {
    for (DelayedRecord &r : actions)
      delete r.action;
    for (DelayedRecord &r : actionsBuffered)
      delete r.action;
    actions.clear_and_shrink();
    actionsBuffered.clear_and_shrink();
  }
};

static DelayedActionsContext ctx;
static Tab<RegularActionRecord> regular_actions(midmem);
// Milliseconds (get_time_msec) when the last pass began; a waiting worker watches it.
static volatile int last_pass_msec = 0;

static void add_record(Tab<DelayedRecord> &list, const DelayedRecord &r)
{
  WinAutoLock lock(ctx.cs);
  list.push_back(r);
}

void add_delayed_action(DelayedAction *action, const char *name, const char *)
{
  if (action)
    add_record(ctx.actions, DelayedRecord(action, nullptr, nullptr, name ? name : "DelayedAction"));
}
void add_delayed_action_buffered(DelayedAction *action, const char *name, const char *)
{
  if (action)
    add_record(ctx.actionsBuffered, DelayedRecord(action, nullptr, nullptr, name ? name : "DelayedAction"));
}
void add_delayed_callback(delayed_callback cb, void *arg, const char *name, const char *)
{
  if (cb)
    add_record(ctx.actions, DelayedRecord(nullptr, cb, arg, name ? name : "DelayedAction"));
}
void add_delayed_callback_buffered(delayed_callback cb, void *arg, const char *name, const char *)
{
  if (cb)
    add_record(ctx.actionsBuffered, DelayedRecord(nullptr, cb, arg, name ? name : "DelayedAction"));
}

// Searches the direct list only and does not delete the action. Since a pass takes entries under
// the same lock, an entry goes either to the pass or to this caller, and true means the caller now
// owns the action.
static bool remove_direct_entry(DelayedAction *action)
{
  WinAutoLock lock(ctx.cs);
  for (intptr_t i = 0; i < ctx.actions.size(); i++)
    if (ctx.actions[i].action == action)
    {
      ctx.actions.erase(i);
      return true;
    }
  return false;
}

void remove_delayed_action(DelayedAction *action)
{
  if (action)
    remove_direct_entry(action);
}

void set_delayed_action_max_quota(int quota_usec) { ctx.quotaUsec = quota_usec; }

void perform_delayed_actions()
{
  __atomic_store_n(&last_pass_msec, get_time_msec(), __ATOMIC_RELEASE);
  int64_t passStart = ref_time_ticks();
  int performed = 0;
  intptr_t pos = 0;
  for (;;)
  {
    DelayedRecord rec;
    bool taken = false;
    {
      WinAutoLock lock(ctx.cs);
      while (pos < ctx.actions.size())
      {
        DelayedAction *a = ctx.actions[pos].action;
        // An entry that is not ready keeps its place and is passed over for the rest of this pass.
        // The check runs with the lock held.
        if (a && !a->precondition()) // may add entries: re-read the list afterwards
        {
          pos++;
          continue;
        }
        rec = ctx.actions[pos];
        ctx.actions.erase(pos);
        taken = true;
        break;
      }
    }
    if (!taken)
      break;

    {
      // The lock is released by now, so other threads can queue work while the action runs. Direct
      // entries added meanwhile are still reached by this pass unless the quota ends it.
      ScopedLagTimer lagTimer(rec.name, 100);
      if (rec.action)
      {
        rec.action->performAction();
        delete rec.action;
      }
      else
        rec.cb(rec.cbArg);
    }

    performed++;
    int usec = (int)ref_time_delta_to_usec(ref_time_ticks() - passStart);
    int quota = ctx.quotaUsec;
    // Tested only after an action has run, so a pass with ready work makes progress even on a tiny
    // quota.
    if (usec > quota)
    {
      int left, buffered;
      {
        WinAutoLock lock(ctx.cs);
        left = (int)ctx.actions.size();
        buffered = (int)ctx.actionsBuffered.size();
      }
      logwarn("stop perform_delayed_actions() after %d actions performed for %d usec; quota is %d usec; actions left in "
              "list: %d normal and %d buffered",
        performed, usec, quota, left, buffered);
      // Under a debugger the pass goes on, so time spent at a breakpoint does not cut it short.
      if (!is_debugger_present())
        break;
    }
  }

  WinAutoLock lock(ctx.cs);
  if (!ctx.actionsBuffered.empty())
  {
    // Buffered entries go behind whatever was left over and wait for the next pass, even when the
    // quota ended this one.
    ctx.actions.append(ctx.actionsBuffered.size(), ctx.actionsBuffered.data());
    ctx.actionsBuffered.clear();
  }
}

namespace
{
class SyncDoWaitAction final : public DelayedAction
{
public:
  SyncDoWaitAction(volatile int *done_flag, DelayedAction *a) : done(done_flag), action(a) {}
  // Dropped without running (queue destroyed or the waiter gave up): the wrapped action goes with it.
  ~SyncDoWaitAction() override { delete action; }

  void performAction() override
  {
    if (action)
    {
      action->performAction();
      delete action;
      action = nullptr;
    }
    // Must come last: the waiter may return at once, and the flag lives on its stack. The wrapped
    // action is already deleted by then.
    __atomic_store_n(done, 1, __ATOMIC_RELEASE);
  }

private:
  volatile int *done;
  DelayedAction *action;
};
} // namespace

static const char *SYNC_LABEL = "sync_delayed";

bool execute_delayed_action_on_main_thread(DelayedAction *action, bool wait_on_main, int sleep_ms)
{
  if (is_main_thread())
  {
    if (!wait_on_main)
    {
      if (action)
      {
        action->performAction();
        delete action;
      }
      return true;
    }
    volatile int done = 0;
    add_delayed_action(new SyncDoWaitAction(&done, action), SYNC_LABEL);
    // One pass may end on its quota before it reaches the wrapper, hence the loop.
    while (!__atomic_load_n(&done, __ATOMIC_ACQUIRE))
      perform_delayed_actions();
    return true;
  }

  volatile int done = 0;
  SyncDoWaitAction *wrapper = new SyncDoWaitAction(&done, action);
  int64_t waitStart = ref_time_ticks();
  int startMsec = get_time_msec();
  add_delayed_action(wrapper, SYNC_LABEL);
  bool ran = true;
  while (!__atomic_load_n(&done, __ATOMIC_ACQUIRE))
  {
    sleep_msec(sleep_ms);
    // The main thread may have stopped running frames (shutdown, a hang): rather than waiting forever,
    // take the wrapper back while no pass holds it. One already taken by a pass is running and will finish.
    int now = get_time_msec();
    int lastPass = __atomic_load_n(&last_pass_msec, __ATOMIC_ACQUIRE);
    // Counts from the later of the last pass and this call. With a last pass at 1000 and a call at
    // 50000, a limit of 30000 is first exceeded at 80001, not at once.
    int since = now - (lastPass > startMsec ? lastPass : startMsec);
    // If the removal fails, a pass already holds the wrapper and will write to `done`, so this
    // stack frame must stay until it does.
    if (since > delayed_actions_internal::main_thread_stall_limit_ms && remove_direct_entry(wrapper))
    {
      logerr("execute_delayed_action_on_main_thread: no delayed-action pass for %d ms, action dropped", since);
      delete wrapper;
      ran = false;
      break;
    }
  }
  // Reading the pointer once into a local keeps the null test and the call on the same value.
  if (auto reg = vesta_profiler_reg_lock_time)
    reg(SYNC_LABEL, VES_LOCK_KIND_MAIN_THREAD_ACTION, (uint32_t)ref_time_delta_to_usec(ref_time_ticks() - waitStart));
  return ran;
}

void register_regular_action_to_idle_cycle(void (*cb)(void *), void *user_data)
{
  WinAutoLock lock(ctx.cs);
  for (const RegularActionRecord &r : regular_actions)
    if (r.cb == cb && r.userData == user_data)
      return;
  regular_actions.push_back(RegularActionRecord{cb, user_data});
}

void unregister_regular_action_to_idle_cycle(void (*cb)(void *), void *user_data)
{
  WinAutoLock lock(ctx.cs);
  for (intptr_t i = 0; i < regular_actions.size(); i++)
    if (regular_actions[i].cb == cb && regular_actions[i].userData == user_data)
    {
      regular_actions.erase(i);
      return;
    }
}

void perform_regular_actions_for_idle_cycle()
{
  Tab<RegularActionRecord> called(midmem);
  {
    WinAutoLock lock(ctx.cs);
    // Moving the list out lets the callbacks run without the lock. Entries registered meanwhile
    // land in the emptied list and are appended behind the old ones below, to be called from the
    // next cycle on.
    called = static_cast<Tab<RegularActionRecord> &&>(regular_actions);
  }
  for (const RegularActionRecord &r : called)
    if (r.cb)
      r.cb(r.userData);
  WinAutoLock lock(ctx.cs);
  if (!regular_actions.empty())
    called.append(regular_actions.size(), regular_actions.data());
  regular_actions = static_cast<Tab<RegularActionRecord> &&>(called);
}
