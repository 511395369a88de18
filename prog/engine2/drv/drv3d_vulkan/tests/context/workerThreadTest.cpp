// The threaded mode: hand-off order, recycling through the free queue and the ring, the stop path, and
// the same executor calls in every mode. Waits are on events with a generous limit, never on sleeps.
#include "recordingTarget.h"

#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

using namespace drv3d_vulkan;
using ctx_test::RecordingTarget;
using namespace std::chrono_literals;

namespace
{
uint64_t mode_flags(uint32_t mode, bool markers = false)
{
  uint64_t f = markers ? (1ull << Device::Config::COMMAND_MARKERS) : 0;
  if (mode == DeviceContext::EXECUTION_MODE_THREADED)
    f |= 1ull << Device::Config::EXECUTE_THREADED;
  if (mode == DeviceContext::EXECUTION_MODE_DEFERRED)
    f |= 1ull << Device::Config::EXECUTE_DEFERRED;
  return f;
}

// A gate that a replayed draw with a given count stops at until the test opens it.
struct BlockingTarget final : RecordingTarget
{
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint32_t> entered; // draw counts that reached the gate
  std::vector<uint32_t> open;    // draw counts allowed through
  std::vector<std::string> log;  // events of both sides, in order

  void note(std::string s)
  {
    std::lock_guard<std::mutex> g(m);
    log.push_back(std::move(s));
  }
  void beginWork(RenderWork &w) override
  {
    if (!w.commandStream.empty())
      note("worker took work");
  }
  void draw(uint32_t c, uint32_t, uint32_t, uint32_t) override
  {
    std::unique_lock<std::mutex> g(m);
    entered.push_back(c);
    log.push_back("replay " + std::to_string(c));
    cv.notify_all();
    cv.wait(g, [&] { return std::find(open.begin(), open.end(), c) != open.end(); });
    log.push_back("done " + std::to_string(c));
  }
  bool waitEntered(uint32_t c)
  {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, 10s, [&] { return std::find(entered.begin(), entered.end(), c) != entered.end(); });
  }
  void release(uint32_t c)
  {
    std::lock_guard<std::mutex> g(m);
    open.push_back(c);
    cv.notify_all();
  }
};

struct Threaded
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;
  Threaded(ReplayTarget *t, bool markers = false, RenderWorkReleaser *r = nullptr)
  {
    dev.configFlags = mode_flags(DeviceContext::EXECUTION_MODE_THREADED, markers);
    ctx = std::make_unique<DeviceContext>(dev);
    ctx->setReplayTarget(t);
    ctx->setWorkReleaser(r);
    ctx->initExecutionMode(dev.configFlags);
  }
  ~Threaded()
  {
    ctx->shutdownWorker();
    ctx.reset();
  }
  void draw(uint32_t n) { ctx->recordCommand(CmdDraw{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, n, 0, 1}); }
  void flush() { ctx->flushFromFront(); }
};
} // namespace

TEST(WorkerThread, FlushWaitsUntilTheWorkerHasFreedAAndPoppedB)
{
  BlockingTarget t;
  Threaded c(&t);
  EXPECT_EQ(c.ctx->getExecutionMode(), 2u);
  c.draw(1); // A
  c.flush();
  ASSERT_TRUE(t.waitEntered(1));
  c.draw(2); // B: the pending queue is empty, so this push does not wait
  c.flush();
  t.note("B pushed");
  EXPECT_EQ(c.ctx->getFramerateLimitingFactor() & 1u, 1u); // a flush now would wait
  c.draw(3); // C
  auto flushC = std::async(std::launch::async, [&] {
    c.flush();
    t.note("C pushed");
  });
  EXPECT_EQ(flushC.wait_for(0s), std::future_status::timeout);
  t.release(1);
  // C gets in once A is freed and B is popped, while B is still being replayed.
  ASSERT_TRUE(t.waitEntered(2));
  ASSERT_EQ(flushC.wait_for(10s), std::future_status::ready);
  {
    std::lock_guard<std::mutex> g(t.m);
    auto at = [&](const char *s) { return std::find(t.log.begin(), t.log.end(), s) - t.log.begin(); };
    EXPECT_LT(at("done 1"), at("replay 2"));
    EXPECT_LT(at("B pushed"), at("C pushed"));
    EXPECT_EQ(std::find(t.log.begin(), t.log.end(), "done 2"), t.log.end()); // B not finished
  }
  t.release(2);
  t.release(3);
  ASSERT_TRUE(t.waitEntered(3));
}

TEST(WorkerThread, WorksCirculateThroughTheFreeQueue)
{
  BlockingTarget t;
  Threaded c(&t);
  c.draw(1); // A
  const uint8_t *aBuffer = c.ctx->currentWork().commandStream.data();
  const uint64_t aCapacity = c.ctx->currentWork().commandStream.capacity();
  c.flush();
  ASSERT_TRUE(t.waitEntered(1));
  c.draw(2); // B
  c.flush(); // the worker has returned nothing yet: the current work goes on without storage
  EXPECT_EQ(c.ctx->currentWork().commandStream.data(), nullptr);
  t.release(1);
  ASSERT_TRUE(t.waitEntered(2)); // A was emptied and queued as free before B was taken
  c.draw(3);
  c.flush();
  // The flush took A back: emptied, its buffer and capacity kept.
  EXPECT_EQ(c.ctx->currentWork().commandStream.data(), aBuffer);
  EXPECT_EQ(c.ctx->currentWork().commandStream.capacity(), aCapacity);
  EXPECT_TRUE(c.ctx->currentWork().commandStream.empty());
  t.release(2);
  t.release(3);
  c.ctx->shutdownWorker();
  std::lock_guard<std::mutex> g(t.m);
  EXPECT_EQ(t.entered, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(WorkerThread, FreeQueueGetsItsFirstWorkAtTheSeventhReplayWithMarkers)
{
  BlockingTarget t;
  for (uint32_t i = 1; i <= 9; ++i)
    if (i != 7)
      t.release(i);
  Threaded c(&t, true);
  std::vector<const uint8_t *> buffers;
  for (uint32_t i = 1; i <= 8; ++i)
  {
    c.draw(i);
    buffers.push_back(c.ctx->currentWork().commandStream.data());
    c.flush();
    if (i <= 7)
    {
      ASSERT_TRUE(t.waitEntered(i));
    }
  }
  // Six works sit in the ring while the seventh replays: nothing came back yet.
  EXPECT_EQ(std::find(buffers.begin() + 1, buffers.end(), buffers[0]), buffers.end());
  t.release(7);
  // Once the eighth is taken, the seventh has entered the full ring and pushed out the first, emptied.
  ASSERT_TRUE(t.waitEntered(8));
  c.draw(9);
  c.flush();
  EXPECT_EQ(c.ctx->currentWork().commandStream.data(), buffers[0]);
  EXPECT_TRUE(c.ctx->currentWork().commandStream.empty());
  c.ctx->shutdownWorker();
}

TEST(WorkerThread, ReplayedStreamsKeepTheirBytesInTheRing)
{
  // Once replayed, a stream's lines leave the worker's cache; the works kept in the ring are read again
  // (the command dump after a device fault), so their bytes must stay as recorded.
  BlockingTarget t;
  for (uint32_t i = 1; i <= 6; ++i)
    t.release(i);
  Threaded c(&t, true);
  constexpr uint32_t DRAWS = 50; // several lines of stream per work
  std::vector<std::vector<uint8_t>> recorded;
  for (uint32_t i = 1; i <= 7; ++i)
  {
    for (uint32_t d = 0; d < DRAWS; ++d)
      c.ctx->recordCommand(CmdDraw{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, d, i, 0, 1});
    const CommandStream &s = c.ctx->currentWork().commandStream;
    recorded.emplace_back(s.data(), s.data() + s.size());
    c.flush();
  }
  // The seventh waits at its first draw: the first six sit in the ring, replayed.
  ASSERT_TRUE(t.waitEntered(7));
  DeviceContext::Backend &b = c.ctx->getBackend();
  ASSERT_EQ(b.ringCount, 6u);
  for (uint32_t i = 0; i < 6; ++i)
  {
    const CommandStream &s = b.ring[(b.ringStart + i) % DeviceContext::WORK_RING_SIZE].commandStream;
    EXPECT_EQ(std::vector<uint8_t>(s.data(), s.data() + s.size()), recorded[i]) << "work " << i + 1;
  }
  t.release(7);
  c.ctx->shutdownWorker();
}

TEST(WorkerThread, StopWithWorksPendingDrainsQuickly)
{
  for (int round = 0; round < 1000; ++round)
  {
    RecordingTarget t;
    Threaded c(&t);
    c.draw(1);
    c.flush();
    c.draw(2);
    c.flush();
    c.draw(3);
    c.flush();
    const auto start = std::chrono::steady_clock::now();
    c.ctx->shutdownWorker();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_LT(took, 1s) << "round " << round;
    // Every flushed work was replayed before the thread ended.
    auto calls = t.take();
    ASSERT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string &s) { return s.rfind("draw", 0) == 0; }), 3)
      << "round " << round;
    EXPECT_EQ(c.ctx->getExecutionMode(), 0u);
    // After the stop everything runs at once.
    c.draw(4);
    ASSERT_EQ(t.take().back(), "draw 4 1 0 0");
  }
}

TEST(WorkerThread, StopWhileTheWorkerWaitsForFreeQueueSpace)
{
  for (int round = 0; round < 200; ++round)
  {
    BlockingTarget t;
    t.release(1);
    t.release(2);
    Threaded c(&t);
    // A returns to the free queue; B finds it full because the front never takes A back.
    c.draw(1);
    c.flush();
    ASSERT_TRUE(t.waitEntered(1)); // A left the pending queue
    c.draw(2);
    {
      std::lock_guard<FrontGuard> g(c.ctx->getFrontGuard());
      ASSERT_TRUE(c.ctx->pushRecorded());
    }
    ASSERT_TRUE(t.waitEntered(2));
    c.ctx->shutdownWorker();
    EXPECT_EQ(c.ctx->getExecutionMode(), 0u);
  }
}

TEST(WorkerThread, GpuBoundFlagOnlyReportedInThreadedMode)
{
  for (uint32_t mode : {0u, 1u})
  {
    Device dev;
    DeviceContext ctx(dev);
    ctx.initExecutionMode(mode_flags(mode));
    ctx.setGpuBound(true);
    EXPECT_EQ(ctx.getFramerateLimitingFactor(), 0u);
  }
  RecordingTarget t;
  Threaded c(&t);
  c.ctx->setGpuBound(true);
  EXPECT_EQ(c.ctx->getFramerateLimitingFactor() & ~1u, 4u | 2u);
  c.ctx->setGpuBound(false);
  EXPECT_EQ(c.ctx->getFramerateLimitingFactor() & 4u, 0u);
}

TEST(WorkerThread, FourRecordingThreadsReplayEverything)
{
  RecordingTarget t;
  Threaded c(&t);
  std::vector<std::thread> threads;
  for (uint32_t k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (uint32_t i = 0; i < 200; ++i)
      {
        c.ctx->recordCommand(CmdDispatch{k, i, 0});
        if (i % 16 == 0)
          c.flush();
      }
    });
  for (auto &th : threads)
    th.join();
  c.flush();
  c.ctx->shutdownWorker();
  auto calls = t.take();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string &s) { return s.rfind("dispatch", 0) == 0; }), 800);
}

// One scripted stream gives the same executor calls whichever side runs it.
TEST(WorkerThread, ModesGiveIdenticalExecutorCalls)
{
  auto script = [](DeviceContext &ctx, bool flush_between) {
    ctx.recordCommand(CmdSetGraphicsProgram{ProgramID(4)});
    ctx.recordCommand(CmdSetVertexStride{0, 20});
    ctx.recordCommand(CmdBeginPass{{0, 0, 64, 64, 0.f, 1.f}, 1, 1.f, 0, {}});
    for (uint32_t i = 0; i < 20; ++i)
    {
      ctx.recordCommand(CmdSetStencilRefOverride{i});
      ctx.recordCommand(CmdDrawIndexed{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, i, 6, 0, 0, 1});
      if (flush_between && i % 7 == 0)
        ctx.flushFromFront();
    }
    ctx.recordCommand(CmdEndPass{});
    ctx.recordCommand(CmdDispatch{8, 8, 1});
    ctx.recordCommand(CmdPresent{});
    ctx.flushFromFront();
  };
  std::vector<std::string> reference;
  for (uint32_t mode : {0u, 1u, 2u})
    for (bool between : {false, true})
    {
      RecordingTarget t;
      Device dev;
      dev.configFlags = mode_flags(mode);
      DeviceContext ctx(dev);
      ctx.setReplayTarget(&t);
      ctx.initExecutionMode(dev.configFlags);
      script(ctx, between);
      ctx.shutdownWorker();
      auto calls = t.take();
      if (reference.empty())
        reference = calls;
      EXPECT_EQ(calls, reference) << "mode " << mode << " between " << between;
    }
  EXPECT_GT(reference.size(), 60u);
}
