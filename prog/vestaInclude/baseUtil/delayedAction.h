#pragma once

// Work queued from any thread for the main thread, which runs it in passes from its frame loop.
// A queued action belongs to the queue: it is deleted right after performAction (or when the queue goes away).
class DelayedAction
{
public:
  // Checked with the queue locked; false keeps the action queued for a later pass.
  virtual bool precondition() { return true; }
  virtual ~DelayedAction() {}
  virtual void performAction() = 0;
};

typedef void (*delayed_callback)(void *arg);

// Direct entries may run in the pass that is already going on; buffered ones join the queue when the pass ends.
void add_delayed_action(DelayedAction *action, const char *name = nullptr, const char *unused = nullptr);
void add_delayed_action_buffered(DelayedAction *action, const char *name = nullptr, const char *unused = nullptr);
void add_delayed_callback(delayed_callback cb, void *arg, const char *name = nullptr, const char *unused = nullptr);
void add_delayed_callback_buffered(delayed_callback cb, void *arg, const char *name = nullptr, const char *unused = nullptr);
// Takes the first direct entry with that action out (not deleted: it goes back to the caller).
void remove_delayed_action(DelayedAction *action);

// One pass, on the main thread; it stops early once the quota (microseconds, 4 s at start) is used up.
void perform_delayed_actions();
void set_delayed_action_max_quota(int quota_usec);

// Runs the action on the main thread. On the main thread: at once, or (wait_on_main) after every entry
// queued before it. On another thread: queues it and polls, sleeping sleep_ms between polls, until the
// main thread has run it. Returns false when the action was dropped because the main thread ran no pass
// for delayed_actions_internal::main_thread_stall_limit_ms while it was waiting.
bool execute_delayed_action_on_main_thread(DelayedAction *action, bool wait_on_main = false, int sleep_ms = 1);

// Regular actions, called by the idle cycle every time.
void register_regular_action_to_idle_cycle(void (*cb)(void *user_data), void *user_data);
void unregister_regular_action_to_idle_cycle(void (*cb)(void *user_data), void *user_data);
void perform_regular_actions_for_idle_cycle();

namespace delayed_actions_internal
{
// How long a waiting worker lets the main thread go without a pass before it gives up (ms).
extern volatile int main_thread_stall_limit_ms;
} // namespace delayed_actions_internal
