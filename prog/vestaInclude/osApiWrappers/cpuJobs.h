#pragma once

#include <stdint.h>

// Job managers: each is one worker thread with a FIFO queue of jobs and a list of finished jobs that
// wait for releaseJob on the collecting thread.
namespace cpujobs
{
class IJob
{
public:
  IJob *next = nullptr; // link of the pending queue and of the finished list
  int needRelease = 1;
  const void *inList = nullptr; // the job list that holds the job, null while in none (O(1) membership)

  virtual ~IJob() {}
  virtual void doJob() = 0;
  // Called once, on the thread that collects finished jobs, never on the worker.
  virtual void releaseJob() {}
  virtual unsigned getJobTag() { return 0; }
};

// Passed to add_job, runs the job at once on the calling thread.
static constexpr int COREID_IMMEDIATE = -777;
static constexpr int VIRTUAL_MGR_COUNT = 88;

// 0 or less means the number of online processors.
void init(int core_count = -1);
bool is_inited();
int get_core_count();
// Finishes the managers (after their queues unless abort) and frees the system once no worker runs.
void term(bool abort, int timeout_ms = 0);

bool start_job_manager(int core_id, int stack_size, const char *name = nullptr, int priority = 0);
bool stop_job_manager(int core_id, bool after_queue);

// Returns the new manager's id, or -1.
int create_virtual_job_manager(int stack_size, uint64_t affinity_mask, const char *name = nullptr, int priority = 0);
void destroy_virtual_job_manager(int vmgr_id, bool after_queue);

// False when the manager is not running. With prepend the job goes right behind the running head.
bool add_job(int core_or_vmgr_id, IJob *job, bool prepend = false, bool need_release = true);
void reset_job_queue(int core_or_vmgr_id, bool release_done_jobs = true);
void remove_jobs_by_tag(int core_or_vmgr_id, unsigned tag, bool release_done_jobs = true);

bool is_job_manager_busy(int core_or_vmgr_id);
bool is_job_running(int core_or_vmgr_id, IJob *job);
bool is_job_done(int core_or_vmgr_id, IJob *job);
bool is_in_job();
bool is_exit_requested(int core_or_vmgr_id);

// Calls releaseJob on every finished job and frees the slots of managers whose workers have ended.
void release_done_jobs();
} // namespace cpujobs
