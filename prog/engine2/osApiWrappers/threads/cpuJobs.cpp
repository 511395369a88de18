/*
 * Runs queued jobs on worker threads, with one slot per core plus a fixed number of virtual
 * managers, each having its own queue. add_job links a job into a slot and sets its event; the
 * worker runs the head without a lock and then moves it to doneJobs if it needs a release.
 * release_done_jobs later calls releaseJob on the collecting thread, and it alone frees the slot
 * of an ended worker, so slots can't be reused until it is called. Where both locks are held, the
 * system lock is taken before the slot's queue lock.
 */
#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/event.h>
#include <osApiWrappers/vestaThreads.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace cpujobs
{
// The sign carries meaning: above zero a worker is active, and many checks test just that. Zero
// must stay the free state because init gets the slots from calloc.
enum
{
  STATE_FREE = 0,
  STATE_RUNNING = 1,
  STATE_STOP_AFTER_QUEUE = 2,
  STATE_STOP_NOW = 3,
  STATE_ENDED = -1,
};

static constexpr int MIN_WORKER_STACK = 256 << 10;

// Links jobs through their own next field and allocates nothing, so a job can be in only one list
// at a time. Head and tail are both null when empty. Locking is up to the caller.
struct JobList
{
  IJob *head = nullptr, *tail = nullptr;

  // The head is also read without a lock (is_job_manager_busy).
  void setHead(IJob *j) { __atomic_store_n(&head, j, __ATOMIC_RELEASE); }

  // Each job names the list that holds it: the check costs nothing however long the queue is.
  bool isInQueue(const IJob *j) const { return j->inList == this; }
  void append(IJob *j)
  {
    j->next = nullptr;
    j->inList = this;
    if (tail)
      tail->next = j;
    else
      setHead(j);
    tail = j;
  }
  // Appends a whole chain (linked through next, ending in null), keeping its order.
  void appendChain(IJob *first)
  {
    if (!first)
      return;
    IJob *last = first;
    first->inList = this;
    while (last->next)
    {
      last = last->next;
      last->inList = this;
    }
    if (tail)
      tail->next = first;
    else
      setHead(first);
    tail = last;
  }
  // Detaches the whole chain but leaves its next links intact, so the caller can walk it without a
  // lock. An empty list gives null, which appendChain and release_chain both accept.
  IJob *takeAll()
  {
    IJob *h = head;
    for (IJob *j = h; j; j = j->next)
      j->inList = nullptr;
    setHead(nullptr);
    tail = nullptr;
    return h;
  }
};

// Lives in zeroed memory and no constructor runs. create_manager sets up the event and the lock,
// and release_done_jobs destroys them once the worker has ended. jobCrit guards both lists.
struct JobMgrCtx
{
  JobList job;
  JobList doneJobs;
  volatile int state;
  // Twice the requested size, before the minimum is applied.
  int stackSize;
  os_event_t wakeEvent;
  uintptr_t threadId;
  VesCritSecStorage jobCrit;
  char name[16];

  int getState() const { return __atomic_load_n(&state, __ATOMIC_ACQUIRE); }
  void setState(int s) { __atomic_store_n(&state, s, __ATOMIC_RELEASE); }
  bool addJob(IJob *j, bool prepend, bool need_release);
};

struct CpuJobsData
{
  int coreCount;
  int ctxCount;
  JobMgrCtx *ctx;
  VesCritSecStorage lock;

  bool isInited() const { return ctx != nullptr; }
};

static CpuJobsData cpujobs_data;
// Collects the jobs of ended workers so that their slots can be freed before the jobs are
// released. Guarded by the system lock.
static JobList globDoneJobs;

struct SysLock
{
  SysLock() { enter_critical_section(&cpujobs_data.lock, "cpujobs"); }
  ~SysLock() { leave_critical_section(&cpujobs_data.lock); }
};
struct QueueLock
{
  explicit QueueLock(JobMgrCtx &c) : cc(&c.jobCrit) { enter_critical_section(cc, "jobcrit"); }
  ~QueueLock() { leave_critical_section(cc); }
  void *cc;
};

// Takes a chain already detached from its list. The next job is read first because the current one
// may be gone after releaseJob.
static void release_chain(IJob *j)
{
  while (j)
  {
    IJob *n = j->next;
    j->next = nullptr;
    j->releaseJob(); // may delete the job
    j = n;
  }
}

static void *job_mgr_worker(void *p)
{
  JobMgrCtx &c = *(JobMgrCtx *)p;
  __atomic_store_n(&c.threadId, (uintptr_t)pthread_self(), __ATOMIC_RELEASE);
  debug_set_thread_name(c.name);
  prctl(PR_SET_NAME, c.name, 0, 0, 0);
  update_float_exceptions();
  if (vgs_on_thread_enter_cb)
    vgs_on_thread_enter_cb(c.name);

  // The lock is held just for the read. The job stays valid afterwards because only the worker
  // removes the head.
  auto queueHead = [&c]() {
    QueueLock ql(c);
    return c.job.head;
  };
  // A stop after the queue holds the worker until the queue is empty; add_job refuses new jobs by
  // then, so the queue can only shrink.
  auto mustLeave = [&]() {
    int st = c.getState();
    return st == STATE_STOP_NOW || (st == STATE_STOP_AFTER_QUEUE && !queueHead());
  };

  for (;;)
  {
    os_event_wait(&c.wakeEvent, OS_WAIT_INFINITE);
    if (mustLeave())
      break;
    for (IJob *j = queueHead(); j; j = queueHead())
    {
      j->doJob(); // no lock held: adders and queries stay responsive
      {
        QueueLock ql(c);
        // next is read only now, under the lock, because a job may have been put directly behind
        // the head while it ran. Keeping the head linked during doJob is also what makes
        // is_job_running and is_job_manager_busy count the running job.
        c.job.setHead(j->next);
        if (!c.job.head)
          c.job.tail = nullptr;
        j->next = nullptr;
        j->inList = nullptr;
        if (j->needRelease)
          c.doneJobs.append(j);
      }
      // An immediate stop lets the current job finish but starts no other.
      if (c.getState() == STATE_STOP_NOW)
        break;
    }
    // Checked again before sleeping, so a stop requested during the last job takes effect without
    // another wake-up.
    if (mustLeave())
      break;
  }

  // Jobs that an immediate stop left in the queue never ran; hand them to the collecting thread so
  // that they are released instead of leaked.
  {
    QueueLock ql(c);
    c.doneJobs.appendChain(c.job.takeAll());
  }

  if (vgs_on_thread_exit_cb)
    vgs_on_thread_exit_cb();
  debug_set_thread_name(nullptr);
  c.setState(STATE_ENDED); // last touch: the slot may be reclaimed from now on
  return nullptr;
}

// Fills a free slot and starts its worker; called under the system lock. Returns the OS error code.
static int create_manager(int id, int stack_size, const char *name, int priority, bool is_virtual)
{
  JobMgrCtx &c = cpujobs_data.ctx[id];
  // At most 15 characters plus the ending null, which is what Linux accepts as a thread name.
  if (name)
  {
    strncpy(c.name, name, 15);
    c.name[15] = '\0';
  }
  else
    snprintf(c.name, 15, "JobMgr#%d", id);

  create_critical_section(&c.jobCrit, "jobcrit");
  c.job.setHead(nullptr);
  c.job.tail = nullptr;
  c.doneJobs.setHead(nullptr);
  c.doneJobs.tail = nullptr;
  c.stackSize = stack_size * 2;
  os_event_create(&c.wakeEvent, c.name);
  // Matches no thread until the real handle is stored, so is_in_job can't hit on a handle left by
  // the slot's previous worker.
  c.threadId = ~uintptr_t(0);
  c.setState(STATE_RUNNING);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the worker; its end is seen through STATE_ENDED instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A request of 100K doubles to 200K and is raised to 256K; 200K gives 400K.
  pthread_attr_setstacksize(&attr, size_t(c.stackSize < MIN_WORKER_STACK ? MIN_WORKER_STACK : c.stackSize));
  pthread_t th;
  int err = pthread_create(&th, &attr, &job_mgr_worker, &c);
  pthread_attr_destroy(&attr);
  if (err)
  {
    if (is_virtual)
      logerr("failed to create virtual jobmgr <%s>, stk=%d, err=%d", c.name, c.stackSize, err);
    else
      logerr("failed to create jobMgr %d <%s>, stk=%d", id, c.name, c.stackSize);
    // No worker: the slot must not look running, or jobs would be queued that never run.
    c.setState(STATE_FREE);
    os_event_destroy(&c.wakeEvent);
    destroy_critical_section(&c.jobCrit);
    return err;
  }

  // Only the sign of priority counts: any positive value raises the thread's current priority by
  // one. A failure is logged and the manager still runs. The handle stays valid here because
  // stopping the worker needs the system lock, which the caller holds.
  if (priority > 0)
  {
    int policy = 0;
    sched_param param;
    if (pthread_getschedparam(th, &policy, &param) != 0)
    {
      if (is_virtual)
        logerr("failed to set thread sched params for virtual jobMgr %d <%s>", id, c.name);
      else
        logerr("failed to set thread sched params for jobMgr %d <%s>", id, c.name);
    }
    else
    {
      param.sched_priority += 1;
      if (pthread_setschedparam(th, policy, &param) != 0)
      {
        if (is_virtual)
          logerr("failed to set thread sched params (%d:%d) for virtual jobMgr %d <%s>", policy, param.sched_priority, id,
            c.name);
        else
          logerr("failed to set thread sched params (%d:%d) for jobMgr %d <%s>", policy, param.sched_priority, id, c.name);
      }
    }
  }
  // The worker stores the same handle itself, so it doesn't matter which write comes first.
  __atomic_store_n(&c.threadId, (uintptr_t)th, __ATOMIC_RELEASE);
  return 0;
}

void init(int core_count)
{
  VES_ASSERT_RETURN(!cpujobs_data.isInited());
  memset(&cpujobs_data, 0, sizeof(cpujobs_data));
  cpujobs_data.coreCount = core_count > 0 ? core_count : (int)sysconf(_SC_NPROCESSORS_ONLN);
  if (cpujobs_data.coreCount <= 0)
    cpujobs_data.coreCount = 1;
  create_critical_section(&cpujobs_data.lock, "cpujobs");
  // Core managers come first and virtual ones follow: with 8 cores, ids 0 to 7 are cores and
  // virtual ids start at 8.
  cpujobs_data.ctxCount = cpujobs_data.coreCount + VIRTUAL_MGR_COUNT;
  cpujobs_data.ctx = (JobMgrCtx *)calloc(cpujobs_data.ctxCount, sizeof(JobMgrCtx));
}

bool is_inited() { return cpujobs_data.isInited(); }
int get_core_count() { return cpujobs_data.coreCount; }

static bool valid_id(int id) { return cpujobs_data.isInited() && id >= 0 && id < cpujobs_data.ctxCount; }

bool start_job_manager(int core_id, int stack_size, const char *name, int priority)
{
  if (!cpujobs_data.isInited() || core_id < 0 || core_id >= cpujobs_data.coreCount)
    return false;
  SysLock sl;
  JobMgrCtx &c = cpujobs_data.ctx[core_id];
  // For an active manager this only reports whether its stack is big enough; the name and priority
  // are ignored. An ended slot gives false until release_done_jobs has freed it.
  int st = c.getState();
  if (st != STATE_FREE)
    return st > 0 && c.stackSize >= stack_size * 2;
  return create_manager(core_id, stack_size, name, priority, false) == 0;
}

// Returns the id of the first free virtual slot, or -1 when none is free or its thread can't be
// created.
int create_virtual_job_manager(int stack_size, uint64_t /*affinity_mask*/, const char *name, int priority)
{
  if (!cpujobs_data.isInited())
    return -1;
  SysLock sl;
  for (int id = cpujobs_data.coreCount; id < cpujobs_data.ctxCount; id++)
    if (cpujobs_data.ctx[id].getState() == STATE_FREE)
      return create_manager(id, stack_size, name, priority, true) == 0 ? id : -1;
  return -1;
}

static bool stop_manager(int id, bool after_queue)
{
  SysLock sl;
  JobMgrCtx &c = cpujobs_data.ctx[id];
  int st = c.getState();
  if (st <= 0)
    return false;
  // A stop can only become stricter: stop after queue may turn into stop now, but never the
  // reverse.
  if (st == STATE_RUNNING)
    c.setState(after_queue ? STATE_STOP_AFTER_QUEUE : STATE_STOP_NOW);
  else if (st == STATE_STOP_AFTER_QUEUE && !after_queue)
    c.setState(STATE_STOP_NOW);
  // Set under the system lock, which keeps release_done_jobs from destroying the event meanwhile.
  os_event_set(&c.wakeEvent);
  return true;
}

bool stop_job_manager(int core_id, bool after_queue)
{
  if (!valid_id(core_id))
    return false;
  return stop_manager(core_id, after_queue);
}

void destroy_virtual_job_manager(int vmgr_id, bool after_queue)
{
  VES_ASSERT_RETURN(vmgr_id>=cpujobs_data.coreCount && vmgr_id<cpujobs_data.ctxCount);
  if (!cpujobs_data.isInited())
    return;
  stop_manager(vmgr_id, after_queue);
}

// Expects the system lock to be held and takes the queue lock itself. A job already in one of this
// slot's lists is refused.
bool JobMgrCtx::addJob(IJob *j, bool prepend, bool need_release)
{
  QueueLock ql(*this);
  VES_ASSERT_RETURN(!job.isInQueue(j), false);
  VES_ASSERT_RETURN(!doneJobs.isInQueue(j), false);
  j->needRelease = need_release ? 1 : 0;
  if (!prepend || !job.head)
    job.append(j);
  else
  {
    // The head may be running right now: the new job goes directly behind it.
    j->next = job.head->next;
    j->inList = &job;
    job.head->next = j;
    if (job.tail == job.head)
      job.tail = j;
  }
  return true;
}

bool add_job(int core_or_vmgr_id, IJob *job, bool prepend, bool need_release)
{
  VES_ASSERT_RETURN(job!=NULL, false);
  // Runs on the calling thread and touches no slot, so it also works before init.
  if (core_or_vmgr_id == COREID_IMMEDIATE)
  {
    job->doJob();
    job->releaseJob();
    return true;
  }
  VES_ASSERT_RETURN(cpujobs_data.isInited(), false);
  VES_ASSERT_RETURN(core_or_vmgr_id>=0 && core_or_vmgr_id<cpujobs_data.ctxCount, false);

  JobMgrCtx &c = cpujobs_data.ctx[core_or_vmgr_id];
  enter_critical_section(&cpujobs_data.lock, "cpujobs");
  if (c.getState() != STATE_RUNNING)
  {
    leave_critical_section(&cpujobs_data.lock);
    return false;
  }
  if (!need_release)
  {
    // A job that is not released may be queued again while its previous run is pending: wait for
    // that run to leave the queue first.
    leave_critical_section(&cpujobs_data.lock);
    for (;;)
    {
      // Both locks are dropped between polls so that the worker can unlink the job. The job counts
      // as pending while it runs, not just while it waits.
      bool pending;
      {
        SysLock sl;
        if (c.getState() <= 0)
          return false;
        QueueLock ql(c);
        pending = c.job.isInQueue(job);
      }
      if (!pending)
        break;
      sleep_msec(0);
    }
    enter_critical_section(&cpujobs_data.lock, "cpujobs");
    // The manager may have been asked to stop while no lock was held.
    if (c.getState() != STATE_RUNNING)
    {
      leave_critical_section(&cpujobs_data.lock);
      return false;
    }
  }
  bool added = c.addJob(job, prepend, need_release);
  // Set while the system lock still keeps the slot (and its event) from being reclaimed.
  if (added)
    os_event_set(&c.wakeEvent);
  leave_critical_section(&cpujobs_data.lock);
  return added;
}

// Moves the jobs behind the head that match to doneJobs, in queue order; the head may be running
// and is never touched.
template <class Pred>
static void cut_queue(int id, bool release, Pred matches)
{
  SysLock sl;
  JobMgrCtx &c = cpujobs_data.ctx[id];
  // A manager that is not running is left alone; its done jobs wait for release_done_jobs.
  if (c.getState() != STATE_RUNNING)
    return;
  {
    QueueLock ql(c);
    if (IJob *head = c.job.head)
    {
      // With A at the head followed by B, C and D, where B and D match, the queue becomes A, C and
      // doneJobs gains B, D. If all match, A stays alone and is the tail as well.
      IJob *kept = head;
      IJob *j = head->next;
      head->next = nullptr;
      while (j)
      {
        IJob *n = j->next;
        j->next = nullptr;
        if (matches(j))
          c.doneJobs.append(j);
        else
        {
          kept->next = j;
          kept = j;
        }
        j = n;
      }
      c.job.tail = kept;
    }
  }
  // This also releases jobs that finished earlier, since the whole done list is taken. The queue
  // lock is dropped first, so the worker isn't held up by releaseJob.
  if (release)
  {
    IJob *chain;
    {
      QueueLock ql(c);
      chain = c.doneJobs.takeAll();
    }
    release_chain(chain);
  }
}

void reset_job_queue(int core_or_vmgr_id, bool release_done_jobs)
{
  VES_ASSERT_RETURN(cpujobs_data.isInited());
  VES_ASSERT_RETURN(core_or_vmgr_id>=0 && core_or_vmgr_id<cpujobs_data.ctxCount);
  cut_queue(core_or_vmgr_id, release_done_jobs, [](IJob *) { return true; });
}

void remove_jobs_by_tag(int core_or_vmgr_id, unsigned tag, bool release_done_jobs)
{
  VES_ASSERT_RETURN(cpujobs_data.isInited());
  VES_ASSERT_RETURN(core_or_vmgr_id>=0 && core_or_vmgr_id<cpujobs_data.ctxCount);
  cut_queue(core_or_vmgr_id, release_done_jobs, [tag](IJob *j) { return j->getJobTag() == tag; });
}

// Stays true until the last job has returned from doJob, and also while a stopping manager works
// off its queue.
bool is_job_manager_busy(int id)
{
  if (!valid_id(id))
    return false;
  JobMgrCtx &c = cpujobs_data.ctx[id];
  return c.getState() > 0 && __atomic_load_n(&c.job.head, __ATOMIC_ACQUIRE) != nullptr;
}

static bool find_in(int id, IJob *job, bool done)
{
  if (!valid_id(id) || !job)
    return false;
  SysLock sl;
  JobMgrCtx &c = cpujobs_data.ctx[id];
  // A free slot has no live queue lock to enter.
  if (c.getState() == STATE_FREE)
    return false;
  QueueLock ql(c);
  return done ? c.doneJobs.isInQueue(job) : c.job.isInQueue(job);
}

bool is_job_running(int id, IJob *job) { return find_in(id, job, false); }
bool is_job_done(int id, IJob *job) { return find_in(id, job, true); }

bool is_in_job()
{
  if (!cpujobs_data.isInited())
    return false;
  uintptr_t self = (uintptr_t)pthread_self();
  for (int i = 0; i < cpujobs_data.ctxCount; i++)
  {
    JobMgrCtx &c = cpujobs_data.ctx[i];
    // The state check skips slots without an active worker, whose threadId may be stale.
    if (c.getState() >= STATE_RUNNING && __atomic_load_n(&c.threadId, __ATOMIC_ACQUIRE) == self)
      return true;
  }
  return false;
}

// Gives false for a free slot, so a manager that was stopped reads true only until its slot is
// reclaimed.
bool is_exit_requested(int id)
{
  if (!valid_id(id))
    return false;
  int st = cpujobs_data.ctx[id].getState();
  return st == STATE_STOP_AFTER_QUEUE || st == STATE_STOP_NOW || st == STATE_ENDED;
}

void release_done_jobs()
{
  if (!cpujobs_data.isInited())
    return;
  for (int i = 0; i < cpujobs_data.ctxCount; i++)
  {
    JobMgrCtx &c = cpujobs_data.ctx[i];
    int st = c.getState();
    // Managers in a stop state are passed over; their done jobs are picked up on a later call,
    // once the worker has ended.
    if (st == STATE_RUNNING)
    {
      IJob *chain;
      {
        QueueLock ql(c);
        chain = c.doneJobs.takeAll();
      }
      release_chain(chain);
    }
    else if (st == STATE_ENDED)
    {
      // The worker no longer touches the slot, so its lists need no queue lock. The state is set
      // to free last, when nothing of the old manager is left in the slot.
      SysLock sl;
      destroy_critical_section(&c.jobCrit);
      os_event_destroy(&c.wakeEvent);
      globDoneJobs.appendChain(c.doneJobs.takeAll());
      c.setState(STATE_FREE);
    }
  }
  // The chain is detached first, so releaseJob runs without the system lock.
  if (globDoneJobs.head)
  {
    IJob *chain;
    {
      SysLock sl;
      chain = globDoneJobs.takeAll();
    }
    release_chain(chain);
  }
}

static bool any_worker_active()
{
  for (int i = 0; i < cpujobs_data.ctxCount; i++)
    if (cpujobs_data.ctx[i].getState() > 0)
      return true;
  return false;
}

// With abort, workers stop after their current job; otherwise they empty their queues first. If
// workers are still active at the end, the shared data is kept and is_inited stays true.
void term(bool abort, int timeout_ms)
{
  if (!cpujobs_data.isInited())
    return;

  for (int i = 0; i < cpujobs_data.coreCount; i++)
    if (cpujobs_data.ctx[i].getState() == STATE_RUNNING)
      stop_job_manager(i, !abort);
  for (int i = cpujobs_data.coreCount; i < cpujobs_data.ctxCount; i++)
    if (cpujobs_data.ctx[i].getState() == STATE_RUNNING)
      destroy_virtual_job_manager(i, !abort);

  if (timeout_ms > 0)
  {
    for (;;)
    {
      sleep_msec(10);
      if (!any_worker_active())
        break;
      // Raised after the first 10 ms if a worker is still active, whether or not abort was given.
      abortJobsRequested = true;
      // Time is counted in steps of 10 ms, so a timeout of 25 allows three sleeps: 15, 5, then -5
      // left.
      timeout_ms -= 10;
      if (timeout_ms <= 0)
      {
        bool all_done = abort;
        VES_ASSERT(all_done);
        release_done_jobs();
        return;
      }
    }
  }

  // Has to come before the array is freed, because it moves the remaining jobs out of the slots
  // and destroys their events and locks.
  release_done_jobs();
  if (any_worker_active())
    return;
  destroy_critical_section(&cpujobs_data.lock);
  free(cpujobs_data.ctx);
  memset(&cpujobs_data, 0, sizeof(cpujobs_data));
}
} // namespace cpujobs
