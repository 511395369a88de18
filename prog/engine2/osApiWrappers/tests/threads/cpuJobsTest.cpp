/*
 * Tests the cpujobs scheduler, where a manager's worker thread runs queued jobs in order and moves
 * finished ones to a done list, unless they were queued without release. release_done_jobs empties
 * that list on the calling thread. Test jobs write to a journal when they run and when they are
 * released, so order and thread can be checked afterwards. A gate holds the first job inside
 * doJob, which gives a test a known queue to change while the worker is busy. The fixture starts
 * with 8 cores, so virtual manager ids begin at 8.
 */
#include <osApiWrappers/cpuJobs.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaTime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <functional>
#include <memory>
#include <vector>

namespace
{
std::mutex g_mtx;
// Guarded by g_mtx, since a check can fail on a worker as well as on the test thread.
std::vector<std::string> g_asserts;
bool record_assert(bool, const char *, int, const char *func, const char *cond, const char *, const VestaSafeArg *, int)
{
  std::lock_guard<std::mutex> g(g_mtx);
  // Function and condition together, as "add_job:job!=NULL", tell apart equal conditions in
  // different functions.
  g_asserts.push_back(std::string(func) + ":" + cond);
  return false;
}

// Records the order in which jobs run and are released.
struct Journal
{
  std::mutex m;
  std::vector<std::string> ran, released;
  // Thread that made each release, at the same index as in released.
  std::vector<pthread_t> releaseThreads;
  void run(const std::string &n)
  {
    std::lock_guard<std::mutex> g(m);
    ran.push_back(n);
  }
  void rel(const std::string &n)
  {
    std::lock_guard<std::mutex> g(m);
    released.push_back(n);
    releaseThreads.push_back(pthread_self());
  }
  std::vector<std::string> getRan()
  {
    // Returns a copy made under the lock, so a test can poll while the worker is still adding
    // entries.
    std::lock_guard<std::mutex> g(m);
    return ran;
  }
  std::vector<std::string> getReleased()
  {
    std::lock_guard<std::mutex> g(m);
    return released;
  }
};

// Job that reports to a Journal. It holds a reference, so the journal has to live until the job
// has run and been released.
struct RecJob : cpujobs::IJob
{
  Journal &j;
  std::string name;
  unsigned tag;
  std::atomic<bool> *gate = nullptr; // when set, doJob blocks until it is true
  // Set on entry to doJob; a test waits for it to be sure that this job has left the waiting part
  // of the queue.
  std::atomic<bool> started{false};
  int sleepMs = 0;
  pthread_t ranOn{};
  RecJob(Journal &jj, std::string n, unsigned t = 0) : j(jj), name(std::move(n)), tag(t) {}
  // started is set before the gate is checked, so a test can see the job running and then rely on
  // it to hold the worker. The journal entry comes last, which means that a name in ran belongs to
  // a job that passed its gate and its sleep.
  void doJob() override
  {
    ranOn = pthread_self();
    started = true;
    if (gate)
      while (!*gate)
        sleep_msec(1);
    if (sleepMs)
      sleep_msec(sleepMs);
    j.run(name);
  }
  void releaseJob() override { j.rel(name); }
  unsigned getJobTag() override { return tag; }
};

// Polls about once per millisecond until f is true or ms tries are used up. It gives no sign of a
// timeout, so the caller has to check the condition or its effect afterwards.
void wait_until(const std::function<bool()> &f, int ms = 5000)
{
  for (int i = 0; i < ms && !f(); i++)
    sleep_msec(1);
}

// Looks for a thread of this process by its kernel name. The whole name has to match; the result
// is that name, or an empty string if no thread has it.
std::string comm_of_tasks_containing(const std::string &name)
{
  if (DIR *d = opendir("/proc/self/task"))
  {
    while (dirent *e = readdir(d))
    {
      // Skips "." and "..", which are not thread ids.
      if (e->d_name[0] == '.')
        continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string s;
      std::getline(f, s);
      if (s == name)
      {
        closedir(d);
        return s;
      }
    }
    closedir(d);
  }
  return "";
}
} // namespace

class CpuJobs : public ::testing::Test
{
protected:
  void SetUp() override
  {
    prevHandler = vgs_assertion_handler;
    vgs_assertion_handler = &record_assert;
    g_asserts.clear();
    // A fixed count makes the ids independent of the machine: 0 to 7 are cores, 8 and up are
    // virtual managers.
    cpujobs::init(8);
  }
  void TearDown() override
  {
    // Ends the workers while record_assert is still installed and while journal, gate and jobs are
    // still alive.
    cpujobs::term(true, 3000);
    vgs_assertion_handler = prevHandler;
    // This flag belongs to the process and term() can leave it set, so it is cleared for the next
    // test.
    cpujobs::abortJobsRequested = false;
  }
  // Jobs and gates outlive TearDown, which may still collect them.
  RecJob &mk(const char *n, unsigned tag = 0)
  {
    jobs.emplace_back(new RecJob(journal, n, tag));
    return *jobs.back();
  }
  vgs_assertion_handler_t prevHandler = nullptr;
  Journal journal;
  std::atomic<bool> gate{false};
  std::vector<std::unique_ptr<RecJob>> jobs;
};

TEST(CpuJobsInit, ZeroAndMinusOneUseTheOnlineProcessors)
{
  int online = (int)sysconf(_SC_NPROCESSORS_ONLN);
  for (int n : {0, -1})
  {
    cpujobs::init(n);
    EXPECT_TRUE(cpujobs::is_inited());
    EXPECT_EQ(cpujobs::get_core_count(), online);
    // Each round has to leave the scheduler down, or the next init would be a repeated one.
    cpujobs::term(false, 0);
    EXPECT_FALSE(cpujobs::is_inited());
  }
}

TEST_F(CpuJobs, VirtualIdsStartAboveTheCoresAndThe89thFails)
{
  std::vector<int> ids;
  for (int i = 0; i < cpujobs::VIRTUAL_MGR_COUNT; i++)
  {
    int id = cpujobs::create_virtual_job_manager(64 << 10, 0, nullptr, 0);
    // Slots are handed out from the lowest: 88 managers take the ids 8 to 95.
    ASSERT_EQ(id, 8 + i);
    ids.push_back(id);
  }
  EXPECT_EQ(cpujobs::create_virtual_job_manager(64 << 10, 0, "extra", 0), -1);
  EXPECT_EQ(ids.back(), 95); // ctxCount is 96 with 8 cores

  // A slot becomes free again only after its worker ended and the done jobs were released.
  cpujobs::destroy_virtual_job_manager(ids[3], true);
  // The stop request alone does not free the slot, which the failing create below confirms.
  wait_until([&] { return cpujobs::is_exit_requested(ids[3]); });
  sleep_msec(20);
  EXPECT_EQ(cpujobs::create_virtual_job_manager(64 << 10, 0, nullptr, 0), -1);
  // the worker may still be on its way out on a busy machine: release and retry until it has gone
  int again = -1;
  wait_until([&] {
    cpujobs::release_done_jobs();
    again = cpujobs::create_virtual_job_manager(64 << 10, 0, nullptr, 0);
    return again != -1;
  }, 20000);
  // The one free slot is the fourth, id 11, so a new manager can only get that one.
  EXPECT_EQ(again, ids[3]);
}

TEST_F(CpuJobs, WorkerStackIsTwiceTheRequestAndAtLeast256K)
{
  struct StackJob : cpujobs::IJob
  {
    // 0 means that the job has not run yet; the test waits for another value.
    std::atomic<size_t> sz{0};
    void doJob() override
    {
      pthread_attr_t a;
      // Reads the attributes of the running thread, so the size is the real one and not the
      // requested one.
      pthread_getattr_np(pthread_self(), &a);
      size_t s = 0;
      pthread_attr_getstacksize(&a, &s);
      pthread_attr_destroy(&a);
      sz = s;
    }
  };
  struct Case
  {
    int req;
    // 64K doubled is 128K and is raised to the 256K minimum; 256K doubled is 512K and stays as it
    // is.
    size_t expected;
  } cases[] = {{64 << 10, 256 << 10}, {256 << 10, 512 << 10}};
  for (const Case &c : cases)
  {
    int id = cpujobs::create_virtual_job_manager(c.req, 0, "stk", 0);
    ASSERT_GE(id, 0);
    StackJob j;
    ASSERT_TRUE(cpujobs::add_job(id, &j));
    wait_until([&] { return j.sz != 0; });
    EXPECT_GE(j.sz.load(), c.expected); // glibc may reuse a larger cached stack
    // j lives on this loop's stack, so it has to be in the done list and released before the round
    // ends. Its size is stored inside doJob, before the worker has finished with it.
    wait_until([&] { return cpujobs::is_job_done(id, &j); });
    cpujobs::release_done_jobs();
  }
}

TEST_F(CpuJobs, WorkerCarriesTheNameOrAGeneratedOne)
{
  // 16 characters, one more than Linux keeps for a thread name, so the final Z is lost.
  int a = cpujobs::create_virtual_job_manager(64 << 10, 0, "pictureLoaderXYZ", 0);
  int b = cpujobs::create_virtual_job_manager(64 << 10, 0, nullptr, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The generated name uses the manager's id: b is the second manager here, which makes it
  // "JobMgr#9".
  std::string gen = "JobMgr#" + std::to_string(b);
  wait_until([&] { return !comm_of_tasks_containing("pictureLoaderXY").empty() && !comm_of_tasks_containing(gen).empty(); });
  EXPECT_EQ(comm_of_tasks_containing("pictureLoaderXY"), "pictureLoaderXY");
  EXPECT_EQ(comm_of_tasks_containing(gen), gen);
}

TEST_F(CpuJobs, JobsRunInOrderAndPrependGoesBehindTheRunningHead)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "order", 0);
  ASSERT_GE(id, 0);
  RecJob &a = mk("A"), &b = mk("B"), &c = mk("C"), &d = mk("D");
  // Holds the worker in A, so that B, C and D are all in the queue before any of them can start.
  a.gate = &gate;
  ASSERT_TRUE(cpujobs::add_job(id, &a));
  ASSERT_TRUE(cpujobs::add_job(id, &b));
  ASSERT_TRUE(cpujobs::add_job(id, &c));
  wait_until([&] { return a.started.load(); });
  EXPECT_TRUE(cpujobs::is_job_manager_busy(id));
  EXPECT_TRUE(cpujobs::is_job_running(id, &a));
  // Prepending puts D in front of B, but not in front of A, which is already running.
  ASSERT_TRUE(cpujobs::add_job(id, &d, true));
  gate = true;
  wait_until([&] { return journal.getRan().size() == 4; });
  EXPECT_EQ(journal.getRan(), (std::vector<std::string>{"A", "D", "B", "C"}));
  // The journal is written inside doJob, a moment before the worker files the job as done, so four
  // entries do not yet mean that the manager is idle.
  wait_until([&] { return !cpujobs::is_job_manager_busy(id); });
  EXPECT_TRUE(cpujobs::is_job_done(id, &a));
  EXPECT_TRUE(journal.getReleased().empty()); // the worker never releases
  cpujobs::release_done_jobs();
  EXPECT_EQ(journal.getReleased(), (std::vector<std::string>{"A", "D", "B", "C"}));
  for (pthread_t t : journal.releaseThreads)
    EXPECT_TRUE(pthread_equal(t, pthread_self()));
  // The release took A out of the done list.
  EXPECT_FALSE(cpujobs::is_job_done(id, &a));
}

TEST_F(CpuJobs, PrependOnAnEmptyQueueRunsTheJob)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "prep", 0);
  RecJob &a = mk("A");
  ASSERT_TRUE(cpujobs::add_job(id, &a, true));
  // With no head to go behind, the prepended job becomes the head itself.
  wait_until([&] { return cpujobs::is_job_done(id, &a); });
  EXPECT_EQ(journal.getRan(), (std::vector<std::string>{"A"}));
  cpujobs::release_done_jobs();
}

TEST_F(CpuJobs, RemoveByTagNeverTouchesTheHead)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "tags", 0);
  const unsigned T = 0x54534554, U = 0x55555555;
  // A carries the tag too, but it is the running head and has to survive the removal.
  RecJob &a = mk("A", T), &b = mk("B", T), &c = mk("C", U), &e = mk("E", T);
  a.gate = &gate;
  cpujobs::add_job(id, &a);
  cpujobs::add_job(id, &b);
  cpujobs::add_job(id, &c);
  cpujobs::add_job(id, &e);
  wait_until([&] { return a.started.load(); });
  // With false the jobs that were cut out wait in the done list; none is released by this call.
  cpujobs::remove_jobs_by_tag(id, T, false);
  EXPECT_TRUE(cpujobs::is_job_done(id, &b));
  EXPECT_TRUE(cpujobs::is_job_done(id, &e));
  // C has not started: is_job_running is also true for a job still waiting in the queue.
  EXPECT_TRUE(cpujobs::is_job_running(id, &c));
  EXPECT_TRUE(journal.getReleased().empty());
  // The last job was cut out: the tail moved back to C, so a new job still joins the queue.
  RecJob &f = mk("F", U);
  ASSERT_TRUE(cpujobs::add_job(id, &f));
  gate = true;
  wait_until([&] { return !cpujobs::is_job_manager_busy(id); });
  EXPECT_EQ(journal.getRan(), (std::vector<std::string>{"A", "C", "F"}));
  cpujobs::release_done_jobs();
  // B and E come first because they entered the done list while A was still held at its gate.
  EXPECT_EQ(journal.getReleased(), (std::vector<std::string>{"B", "E", "A", "C", "F"}));
}

// Membership follows a job through every move: queued, cut out to the done list, released. A job
// in either list is refused however many others are queued; once released it may come again.
TEST_F(CpuJobs, MembershipFollowsTheJobThroughEveryMove)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "member", 0);
  const unsigned T = 7;
  RecJob &head = mk("H");
  head.gate = &gate;
  ASSERT_TRUE(cpujobs::add_job(id, &head));
  wait_until([&] { return head.started.load(); });
  std::vector<RecJob *> many;
  for (int i = 0; i < 2000; i++)
  {
    // One job in the middle, number 1000, gets the tag, so the removal below cuts out exactly that
    // one.
    many.push_back(&mk("m", i == 1000 ? T : 0));
    ASSERT_TRUE(cpujobs::add_job(id, many.back()));
  }
  RecJob &mid = *many[1000], &last = *many.back();
  // Both ways of adding refuse a queued job, from the middle as well as from the tail.
  EXPECT_FALSE(cpujobs::add_job(id, &mid));
  EXPECT_FALSE(cpujobs::add_job(id, &last, true));
  EXPECT_TRUE(cpujobs::is_job_running(id, &mid));
  cpujobs::remove_jobs_by_tag(id, T, false);
  EXPECT_FALSE(cpujobs::is_job_running(id, &mid));
  EXPECT_TRUE(cpujobs::is_job_done(id, &mid));
  EXPECT_FALSE(cpujobs::add_job(id, &mid)); // waits in the done list for its release
  // Two refusals came from the queue and one from the done list, in the order of the calls above.
  EXPECT_EQ(g_asserts, (std::vector<std::string>{"addJob:!job.isInQueue(j)", "addJob:!job.isInQueue(j)",
                         "addJob:!doneJobs.isInQueue(j)"}));
  cpujobs::release_done_jobs();
  EXPECT_FALSE(cpujobs::is_job_done(id, &mid));
  // After its release the job is in neither list, so it is accepted again and joins the end.
  EXPECT_TRUE(cpujobs::add_job(id, &mid));
  gate = true;
  wait_until([&] { return !cpujobs::is_job_manager_busy(id); });
  EXPECT_EQ(journal.getRan().size(), 2001u); // the head, 1999 left in the queue, mid once more
  EXPECT_EQ(journal.getRan().back(), "m");
  EXPECT_FALSE(cpujobs::is_job_running(id, &mid));
}

TEST_F(CpuJobs, ResetQueueKeepsTheHeadAndReleasesTheRest)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "reset", 0);
  RecJob &a = mk("A"), &b = mk("B"), &c = mk("C");
  a.gate = &gate;
  cpujobs::add_job(id, &a);
  cpujobs::add_job(id, &b);
  cpujobs::add_job(id, &c, false, false); // moved and released too, whatever its flag
  wait_until([&] { return a.started.load(); });
  cpujobs::reset_job_queue(id, true);
  // With true the release happens before the call returns. A is missing because it is still
  // running.
  EXPECT_EQ(journal.getReleased(), (std::vector<std::string>{"B", "C"}));
  // A job added after the reset still runs behind the head.
  RecJob &d = mk("D");
  cpujobs::add_job(id, &d);
  gate = true;
  wait_until([&] { return !cpujobs::is_job_manager_busy(id); });
  // B and C were released without having run.
  EXPECT_EQ(journal.getRan(), (std::vector<std::string>{"A", "D"}));
}

TEST_F(CpuJobs, JobWithoutReleaseIsDroppedAndMayBeQueuedAgain)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "norel", 0);
  RecJob &a = mk("A");
  a.gate = &gate;
  ASSERT_TRUE(cpujobs::add_job(id, &a, false, false));
  wait_until([&] { return a.started.load(); });
  std::atomic<bool> readded{false};
  // Called on a second thread because adding a job that is still pending without release blocks
  // until its run has ended. On this thread the gate could then never be opened.
  std::thread t([&] { readded = cpujobs::add_job(id, &a, false, false); });
  sleep_msec(30);
  EXPECT_FALSE(readded); // waits while the previous run is still pending
  gate = true;
  t.join();
  EXPECT_TRUE(readded);
  wait_until([&] { return journal.getRan().size() == 2; });
  wait_until([&] { return !cpujobs::is_job_manager_busy(id); });
  // Such a job skips the done list, so the release below finds nothing and releaseJob is not
  // called.
  EXPECT_FALSE(cpujobs::is_job_done(id, &a));
  cpujobs::release_done_jobs();
  EXPECT_TRUE(journal.getReleased().empty());
}

TEST_F(CpuJobs, ImmediateIdRunsAndReleasesOnTheCaller)
{
  RecJob &a = mk("A");
  EXPECT_TRUE(cpujobs::add_job(cpujobs::COREID_IMMEDIATE, &a));
  // No wait is needed: the job has run and been released by the time add_job returns.
  EXPECT_TRUE(pthread_equal(a.ranOn, pthread_self()));
  EXPECT_EQ(journal.getRan(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(journal.getReleased(), (std::vector<std::string>{"A"}));
}

TEST_F(CpuJobs, ImmediateStopFinishesTheRunningJobAndReleasesTheDroppedOnes)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "stopnow", 0);
  RecJob &a = mk("A"), &b = mk("B"), &c = mk("C");
  a.gate = &gate;
  cpujobs::add_job(id, &a);
  cpujobs::add_job(id, &b);
  cpujobs::add_job(id, &c);
  wait_until([&] { return a.started.load(); });
  // With false the queue is dropped; A is already running and is allowed to finish.
  cpujobs::destroy_virtual_job_manager(id, false);
  EXPECT_TRUE(cpujobs::is_exit_requested(id));
  RecJob &late = mk("late");
  EXPECT_FALSE(cpujobs::add_job(id, &late)); // never queued after a stop request
  gate = true;
  // B and C reach the done list without having run, once A has let the worker go on.
  wait_until([&] { return cpujobs::is_job_done(id, &c); });
  sleep_msec(20);
  EXPECT_EQ(journal.getRan(), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(cpujobs::is_exit_requested(id));
  // The slot stays taken until the done jobs are released.
  EXPECT_EQ(cpujobs::create_virtual_job_manager(64 << 10, 0, nullptr, 0), id + 1);
  // Reset and tag removal leave a manager that is not running alone, its done jobs included.
  cpujobs::reset_job_queue(id, true);
  cpujobs::remove_jobs_by_tag(id, 0, true);
  EXPECT_TRUE(journal.getReleased().empty());
  EXPECT_TRUE(cpujobs::is_job_done(id, &b));
  cpujobs::release_done_jobs();
  // A finished first and the dropped jobs followed in queue order. This release also frees the
  // slot, which clears the exit request and lets the next create return the same id.
  EXPECT_EQ(journal.getReleased(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(cpujobs::is_exit_requested(id));
  EXPECT_EQ(cpujobs::create_virtual_job_manager(64 << 10, 0, nullptr, 0), id);
}

TEST_F(CpuJobs, StopAfterQueueRunsEverything)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "drain", 0);
  RecJob &a = mk("A"), &b = mk("B");
  a.gate = &gate;
  cpujobs::add_job(id, &a);
  cpujobs::add_job(id, &b);
  wait_until([&] { return a.started.load(); });
  // With true the worker ends only after the queue is empty, so B still runs.
  EXPECT_TRUE(cpujobs::stop_job_manager(id, true));
  cpujobs::reset_job_queue(id, true); // the manager is stopping: its queue is no longer cut
  EXPECT_TRUE(cpujobs::is_job_running(id, &b));
  gate = true;
  wait_until([&] { return journal.getRan().size() == 2; });
  EXPECT_EQ(journal.getRan(), (std::vector<std::string>{"A", "B"}));
  // The new manager gets id 9, as 8 is still taken; 9 + 60 = 69 is a valid slot that was never
  // started, so there is nothing to stop.
  EXPECT_FALSE(cpujobs::stop_job_manager(cpujobs::create_virtual_job_manager(64 << 10, 0, nullptr, 0) + 60, true));
}

TEST_F(CpuJobs, IsInJobOnlyOnAWorker)
{
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "inside", 0);
  struct Probe : cpujobs::IJob
  {
    // -1 means not run yet, so the wait can tell that apart from a result of 0.
    std::atomic<int> inJob{-1};
    void doJob() override { inJob = cpujobs::is_in_job() ? 1 : 0; }
  } p;
  EXPECT_FALSE(cpujobs::is_in_job());
  cpujobs::add_job(id, &p);
  wait_until([&] { return p.inJob >= 0; });
  EXPECT_EQ(p.inJob.load(), 1);
  // p is a local of this test, so it has to be released before the body ends; term() in TearDown
  // would come too late.
  wait_until([&] { return cpujobs::is_job_done(id, &p); });
  cpujobs::release_done_jobs();
}

TEST_F(CpuJobs, CoreManagersStartOnceWithEnoughStack)
{
  EXPECT_TRUE(cpujobs::start_job_manager(0, 64 << 10, "core0", 0));
  // A second start with the same stack size finds the manager running and succeeds.
  EXPECT_TRUE(cpujobs::start_job_manager(0, 64 << 10, nullptr, 0));
  EXPECT_FALSE(cpujobs::start_job_manager(0, 128 << 10, nullptr, 0)); // running with a smaller stack
  RecJob &a = mk("A");
  EXPECT_TRUE(cpujobs::add_job(0, &a));
  wait_until([&] { return cpujobs::is_job_done(0, &a); });
  EXPECT_TRUE(cpujobs::stop_job_manager(0, true));
}

TEST_F(CpuJobs, BadCallsAreReportedAndRefused)
{
  RecJob &a = mk("A");
  EXPECT_FALSE(cpujobs::add_job(0, nullptr));
  // Valid ids end at 95 with 8 cores, so 96 is the first one out of range.
  EXPECT_FALSE(cpujobs::add_job(96, &a));
  EXPECT_FALSE(cpujobs::add_job(-1, &a));
  EXPECT_FALSE(cpujobs::add_job(8, &a)); // slot not running
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "dup", 0);
  a.gate = &gate;
  EXPECT_TRUE(cpujobs::add_job(id, &a));
  EXPECT_FALSE(cpujobs::add_job(id, &a)); // already queued
  gate = true;
  // Taken for the comparison, since g_asserts is written under the same lock.
  std::lock_guard<std::mutex> g(g_mtx);
  // Four entries for five refused calls: adding to slot 8, which was not running, returned false
  // without a failed check.
  EXPECT_EQ(g_asserts, (std::vector<std::string>{"add_job:job!=NULL",
                         "add_job:core_or_vmgr_id>=0 && core_or_vmgr_id<cpujobs_data.ctxCount",
                         "add_job:core_or_vmgr_id>=0 && core_or_vmgr_id<cpujobs_data.ctxCount", "addJob:!job.isInQueue(j)"}));
}

TEST_F(CpuJobs, MisuseOfInitDestroyAndDoneJobsIsReported)
{
  cpujobs::init(4); // already initialised: reported, nothing changes
  EXPECT_EQ(cpujobs::get_core_count(), 8);
  // 3 is below the first virtual id and 96 is above the last, so both calls fail the same range
  // check.
  cpujobs::destroy_virtual_job_manager(3, true); // a core id
  cpujobs::destroy_virtual_job_manager(96, true);
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "again", 0);
  RecJob &a = mk("A");
  ASSERT_TRUE(cpujobs::add_job(id, &a));
  wait_until([&] { return cpujobs::is_job_done(id, &a); });
  // The job has finished but is still in the done list, and that alone is enough to refuse it.
  EXPECT_FALSE(cpujobs::add_job(id, &a)); // still waits for its release
  cpujobs::release_done_jobs();
  EXPECT_TRUE(cpujobs::add_job(id, &a));
  wait_until([&] { return cpujobs::is_job_done(id, &a); });
  std::lock_guard<std::mutex> g(g_mtx);
  EXPECT_EQ(g_asserts, (std::vector<std::string>{"init:!cpujobs_data.isInited()",
                         "destroy_virtual_job_manager:vmgr_id>=cpujobs_data.coreCount && vmgr_id<cpujobs_data.ctxCount",
                         "destroy_virtual_job_manager:vmgr_id>=cpujobs_data.coreCount && vmgr_id<cpujobs_data.ctxCount",
                         "addJob:!doneJobs.isInQueue(j)"}));
}

TEST(CpuJobsTerm, FinishesQueuesAndTearsDown)
{
  cpujobs::init(2);
  Journal journal;
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "term", 0);
  RecJob a(journal, "A");
  // Long enough for term() to find the job queued or running, so it has to wait for it.
  a.sleepMs = 50;
  cpujobs::add_job(id, &a);
  auto t0 = std::chrono::steady_clock::now();
  cpujobs::term(false, 1000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Well under the 1000 ms limit: term() returns when the workers are done and does not sleep out
  // its timeout.
  EXPECT_LT(ms, 800);
  EXPECT_FALSE(cpujobs::is_inited());
  // term() released the finished job itself; a is a local, so it must not stay in a list after the
  // test.
  EXPECT_EQ(journal.getReleased(), (std::vector<std::string>{"A"}));
  cpujobs::abortJobsRequested = false;
}

TEST(CpuJobsTerm, ManagerThatNeverFinishesKeepsTheTable)
{
  // Static, so that the lambda below can use it without a capture.
  static std::vector<std::string> asserts;
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *, int) {
    asserts.push_back(cond);
    return false;
  };
  cpujobs::init(2);
  Journal journal;
  std::atomic<bool> gate{false};
  int id = cpujobs::create_virtual_job_manager(64 << 10, 0, "hang", 0);
  RecJob a(journal, "A");
  a.gate = &gate;
  cpujobs::add_job(id, &a);
  wait_until([&] { return a.started.load(); });
  auto t0 = std::chrono::steady_clock::now();
  // The gate is still closed, so the worker can't end and the 300 ms run out; the check below
  // allows 10 ms less.
  cpujobs::term(false, 300);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 290);
  // The worker still uses the table, so term() reports the failed check and leaves it in place.
  EXPECT_TRUE(cpujobs::is_inited());
  EXPECT_EQ(asserts, (std::vector<std::string>{"all_done"}));
  EXPECT_TRUE(cpujobs::abortJobsRequested);
  // Lets the worker finish, so that the second term() can tear everything down before a and gate
  // go out of scope.
  gate = true;
  wait_until([&] { return cpujobs::is_job_done(id, &a) || !cpujobs::is_job_manager_busy(id); });
  sleep_msec(20);
  cpujobs::term(false, 1000);
  EXPECT_FALSE(cpujobs::is_inited());
  // Restored after the second term(), so a failed check there would still have gone to the test's
  // handler.
  vgs_assertion_handler = prev;
  cpujobs::abortJobsRequested = false;
}
