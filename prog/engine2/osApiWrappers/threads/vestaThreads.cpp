#include <osApiWrappers/vestaThreads.h>
#include <osApiWrappers/event.h>
#include <osApiWrappers/spinlock.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaTime.h>
#include <kernel/vestaProcess.h>

#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/prctl.h>

void (*vgs_on_thread_enter_cb)(const char *name) = nullptr;
void (*vgs_on_thread_exit_cb)() = nullptr;

// The list checks name the operation that found the list inconsistent.
#define THREADS_LIST_VERIFY(expr, func)                                                                      \
  do                                                                                                         \
  {                                                                                                          \
    if (!(expr) && vesta_assert_failed(true, __FILE__, __LINE__, func, "remove_thread_from_list(this)", nullptr)) \
      VES_DEBUG_BREAK();                                                                                     \
  } while (0)

VeThread *VeThread::threads_list_head = nullptr;
VeThread *VeThread::threads_list_tail = nullptr;

// Created by a static initialiser, destroyed at exit; threads may be listed from any static constructor after it.
static OSSpinlock threads_sl __attribute__((init_priority(102)));

static inline pthread_t as_pthread(uintptr_t id) { return (pthread_t)id; }

VeThread::VeThread(const char *thread_name, uint64_t stack_size, int thread_priority) :
  stackSize(stack_size * 2), priority(thread_priority)
{
  if (!thread_name)
    thread_name = "VeThread";
  strncpy(name, thread_name, MAX_NAME_LEN);
  name[MAX_NAME_LEN] = '\0';
}

VeThread::~VeThread()
{
  if (getThreadState() != NOT_STARTED)
  {
    __atomic_store_n(&terminating, 1, __ATOMIC_RELAXED);
    THREADS_LIST_VERIFY(remove_thread_from_list(this), "terminate");
    __atomic_store_n(&threadState, NOT_STARTED, __ATOMIC_RELEASE);
  }
  // The memory must outlive the body: a body still inside execute() (for instance after a terminate
  // that timed out) is asked to stop and waited for instead of being left to run on freed memory.
  if (joinPending || isThreadRunning())
  {
    __atomic_store_n(&terminating, 1, __ATOMIC_RELAXED);
    waitBodyExit();
    // A body that stopped itself was detached: wait until it no longer touches this object.
    if (!pthread_equal(as_pthread(id), pthread_self()))
      while (isThreadRunning())
        sleep_msec(1);
  }
}

bool VeThread::isThreadRunning() const { return __atomic_load_n(&bodyActive, __ATOMIC_ACQUIRE) != 0; }

bool VeThread::reapFinishedBody()
{
  if (__atomic_load_n(&bodyActive, __ATOMIC_ACQUIRE))
    return false;
  waitBodyExit();
  return true;
}

void VeThread::waitBodyExit()
{
  if (!joinPending)
    return;
  if (pthread_equal(as_pthread(id), pthread_self()))
  {
    // Stopped from inside its own body: it cannot wait for itself, so it lets the OS reap it.
    int err = pthread_detach(as_pthread(id));
    if (err)
      debug("thread_detach(%s) failed with %d", name, err);
    joinPending = false;
    return;
  }
  int err = pthread_join(as_pthread(id), nullptr);
  if (err)
    debug("thread_join(%s) failed with %d", name, err);
  joinPending = false;
  __atomic_store_n(&bodyActive, 0, __ATOMIC_RELEASE);
}

void VeThread::push_thread_to_list(VeThread *t)
{
  OSSpinlockScopedLock lock(threads_sl);
  if (!threads_list_tail)
  {
    VES_ASSERT(!threads_list_head);
    threads_list_head = threads_list_tail = t;
  }
  else
  {
    threads_list_tail->next = t;
    threads_list_tail = t;
  }
  t->next = nullptr;
}

bool VeThread::remove_thread_from_list(VeThread *t)
{
  OSSpinlockScopedLock lock(threads_sl);
  VeThread *prev = nullptr;
  for (VeThread *c = threads_list_head; c; prev = c, c = c->next)
    if (c == t)
    {
      if (prev)
        prev->next = c->next;
      else
        threads_list_head = c->next;
      if (threads_list_tail == c)
        threads_list_tail = prev;
      c->next = nullptr;
      return true;
    }
  return false;
}

bool VeThread::start()
{
  int expected = NOT_STARTED;
  if (!__atomic_compare_exchange_n(&threadState, &expected, RUNNING, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return false;

  // A body left running by an earlier terminate that timed out still owns this object.
  if (!reapFinishedBody())
  {
    __atomic_store_n(&threadState, NOT_STARTED, __ATOMIC_RELEASE);
    return false;
  }

  push_thread_to_list(this);
  __atomic_store_n(&terminating, 0, __ATOMIC_RELAXED);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  uint64_t stk = stackSize < MIN_STACK_SIZE ? MIN_STACK_SIZE : stackSize;
  pthread_attr_setstacksize(&attr, (size_t)stk);
  __atomic_store_n(&bodyActive, 1, __ATOMIC_RELEASE);
  pthread_t th;
  int err = pthread_create(&th, &attr, &VeThread::threadEntry, this);
  pthread_attr_destroy(&attr);
  if (err)
  {
    __atomic_store_n(&bodyActive, 0, __ATOMIC_RELEASE);
    remove_thread_from_list(this);
    __atomic_store_n(&threadState, NOT_STARTED, __ATOMIC_RELEASE);
    return false;
  }
  id = (uintptr_t)th;
  joinPending = true;
  return true;
}

void *VeThread::threadEntry(void *p)
{
  VeThread *t = (VeThread *)p;
  t->doThread();
  // Last touch of the object: from here on its owner may free it.
  __atomic_store_n(&t->bodyActive, 0, __ATOMIC_RELEASE);
  return nullptr;
}

void VeThread::applyThreadPriority()
{
  if (priority <= 0)
  {
    priority = 0;
    return;
  }
  priority = 1;
  int policy = 0;
  sched_param param;
  pthread_t self = pthread_self();
  if (pthread_getschedparam(self, &policy, &param) != 0)
  {
    logerr("failed to set thread sched params <%s>", name);
    return;
  }
  param.sched_priority += 1;
  if (pthread_setschedparam(self, policy, &param) != 0)
    logwarn("failed to set thread sched params (%d:%d) <%s>", policy, param.sched_priority, name);
}

void VeThread::applyThreadName()
{
  debug_set_thread_name(name);
  prctl(PR_SET_NAME, name, 0, 0, 0);
}

// The body is entered through this member pointer, the one hook between the runner and the thread
// classes: the runner knows the interface alone, never a class above it that fills it in.
static void (VeThread::*const thread_body)() = &VeThread::execute;

void VeThread::doThread()
{
  applyThreadPriority();
  applyThreadName();
  update_float_exceptions();
  if (vgs_on_thread_enter_cb)
    vgs_on_thread_enter_cb(name);

  (this->*thread_body)();

  if (vgs_on_thread_exit_cb)
    vgs_on_thread_exit_cb();
  afterThreadExecution();
}

void VeThread::afterThreadExecution()
{
  debug_set_thread_name(nullptr);
  OSSpinlockScopedLock lock(threads_sl);
  for (VeThread *c = threads_list_head; c; c = c->next)
    if (c == this)
    {
      int expected = RUNNING;
      __atomic_compare_exchange_n(&threadState, &expected, ZOMBIE, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      break;
    }
}

void VeThread::terminate(bool wait, int timeout_ms, _os_event_t *wake_event)
{
  if (getThreadState() == NOT_STARTED)
    return;

  bool joined = false;
  if (wait && timeout_ms < 0)
  {
    __atomic_store_n(&terminating, 1, __ATOMIC_RELAXED);
    if (wake_event)
      os_event_set(wake_event);
    waitBodyExit();
    joined = true;
  }
  else
  {
    // The OS thread is not detached: it stays joinable so that a later start() or the destructor can
    // wait for a body that outlives the time-out instead of letting it run on freed memory.
    __atomic_store_n(&terminating, 1, __ATOMIC_RELAXED);
    if (wake_event)
      os_event_set(wake_event);
    if (wait && timeout_ms > 0)
    {
      int t0 = get_time_msec();
      while (getThreadState() == RUNNING && get_time_msec() < t0 + timeout_ms)
        sleep_msec(0);
    }
    reapFinishedBody();
  }

  THREADS_LIST_VERIFY(remove_thread_from_list(this), "terminate");
  if (joined)
    VES_ASSERT(threadState == ZOMBIE);
  __atomic_store_n(&threadState, NOT_STARTED, __ATOMIC_RELEASE);
}

void VeThread::terminate_all(bool wait, int timeout_ms)
{
  if (wait)
  {
    {
      OSSpinlockScopedLock lock(threads_sl);
      for (VeThread *c = threads_list_head; c; c = c->next)
        __atomic_store_n(&c->terminating, 1, __ATOMIC_RELAXED);
    }
    int t0 = get_time_msec();
    for (;;)
    {
      bool anyRunning = false;
      {
        OSSpinlockScopedLock lock(threads_sl);
        for (VeThread *c = threads_list_head; c && !anyRunning; c = c->next)
          anyRunning = c->getThreadState() == RUNNING;
      }
      if (!anyRunning || get_time_msec() >= t0 + timeout_ms)
        break;
      sleep_msec(10);
    }
  }

  for (;;)
  {
    VeThread *t;
    {
      OSSpinlockScopedLock lock(threads_sl);
      t = threads_list_head;
    }
    if (!t)
      break;
    // Never joined here; the object's own destructor waits for a body that still runs.
    __atomic_store_n(&t->terminating, 1, __ATOMIC_RELAXED);
    THREADS_LIST_VERIFY(remove_thread_from_list(t), "terminate");
    __atomic_store_n(&t->threadState, NOT_STARTED, __ATOMIC_RELEASE);
  }
}
