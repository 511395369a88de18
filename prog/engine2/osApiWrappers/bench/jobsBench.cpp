#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/event.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace
{
struct PingJob : cpujobs::IJob
{
  os_event_t *done;
  void doJob() override { os_event_set(done); }
};

struct CountJob : cpujobs::IJob
{
  std::atomic<int> *counter;
  void doJob() override { counter->fetch_add(1, std::memory_order_relaxed); }
};

struct JobSystem
{
  int id;
  JobSystem()
  {
    cpujobs::init(2);
    id = cpujobs::create_virtual_job_manager(64 << 10, 0, "bench", 0);
  }
  ~JobSystem() { cpujobs::term(false, 2000); }
};
} // namespace

// One small job queued and waited for: the worker's wake-up plus the hand-back.
static void BM_JobRoundTrip(benchmark::State &state)
{
  JobSystem js;
  os_event_t done;
  os_event_create(&done, "bench_done");
  PingJob job;
  job.done = &done;
  for (auto _ : state)
  {
    cpujobs::add_job(js.id, &job, false, false);
    os_event_wait(&done, OS_WAIT_INFINITE);
    while (cpujobs::is_job_running(js.id, &job))
      ;
  }
  os_event_destroy(&done);
}
BENCHMARK(BM_JobRoundTrip);

// Batches of small jobs queued back to back, released by the collecting thread.
static void BM_JobThroughput(benchmark::State &state)
{
  JobSystem js;
  const int batch = (int)state.range(0);
  std::atomic<int> counter{0};
  std::vector<CountJob> jobs(batch);
  for (CountJob &j : jobs)
    j.counter = &counter;
  for (auto _ : state)
  {
    counter = 0;
    for (CountJob &j : jobs)
      cpujobs::add_job(js.id, &j);
    while (counter.load(std::memory_order_relaxed) < batch || cpujobs::is_job_manager_busy(js.id))
      ;
    cpujobs::release_done_jobs();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_JobThroughput)->Arg(64)->Arg(1024);

namespace
{
struct GateJob : cpujobs::IJob
{
  std::atomic<bool> *open;
  std::atomic<bool> started{false};
  void doJob() override
  {
    started = true;
    while (!open->load())
      ;
  }
};
struct NopJob : cpujobs::IJob
{
  void doJob() override {}
};
} // namespace

// Adding jobs behind a worker held on its first job, so that the queue grows to the given length:
// the cost of one add must not grow with the jobs already queued.
static void BM_AddJobToLongQueue(benchmark::State &state)
{
  JobSystem js;
  const int n = (int)state.range(0);
  std::vector<NopJob> jobs(n);
  std::atomic<bool> open{false};
  GateJob gate;
  gate.open = &open;
  for (auto _ : state)
  {
    state.PauseTiming();
    open = false;
    gate.started = false;
    cpujobs::add_job(js.id, &gate);
    while (!gate.started)
      ;
    state.ResumeTiming();
    for (NopJob &j : jobs)
      cpujobs::add_job(js.id, &j);
    state.PauseTiming();
    open = true;
    while (cpujobs::is_job_manager_busy(js.id))
      ;
    cpujobs::release_done_jobs();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddJobToLongQueue)->Arg(256)->Arg(16384);

// The peer: pushing as many jobs onto a plain queue behind a mutex.
static void BM_MutexQueuePush(benchmark::State &state)
{
  const int n = (int)state.range(0);
  std::vector<NopJob> jobs(n);
  std::mutex m;
  std::deque<cpujobs::IJob *> q;
  for (auto _ : state)
  {
    for (NopJob &j : jobs)
    {
      std::lock_guard<std::mutex> g(m);
      q.push_back(&j);
    }
    state.PauseTiming();
    q.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MutexQueuePush)->Arg(256)->Arg(16384);

BENCHMARK_MAIN();
