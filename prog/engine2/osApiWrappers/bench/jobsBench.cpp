#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/event.h>

#include <benchmark/benchmark.h>

#include <atomic>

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

BENCHMARK_MAIN();
