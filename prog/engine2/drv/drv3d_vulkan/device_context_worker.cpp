// The worker thread and the hand-off of works between the recording side and the worker.
#include "device_context.h"
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace drv3d_vulkan
{
namespace
{
thread_local bool on_worker_thread = false;
// How long an abandoning exit waits for the worker to finish the work it is replaying.
constexpr int ABANDON_WAIT_MS = 1000;

#if defined(__x86_64__) || defined(__i386__)
bool has_clflushopt()
{
  unsigned a, b, c, d;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 23));
}
#endif

// The recording side soon writes the same buffer again, and each of its stores to a line that the
// worker's cache still holds waits until that copy is taken away; that wait, line after line, cost more
// than the recording itself. Once replayed, the stream's lines are given back to memory instead (the
// bytes stay as they are).
void release_stream_lines(const CommandStream &stream)
{
#if defined(__x86_64__) || defined(__i386__)
  constexpr uintptr_t LINE = 64;
  static const bool weaklyOrdered = has_clflushopt();
  const uintptr_t start = reinterpret_cast<uintptr_t>(stream.data());
  const uintptr_t end = start + stream.size();
  if (weaklyOrdered)
    for (uintptr_t p = start & ~(LINE - 1); p < end; p += LINE)
      asm volatile("clflushopt %0" ::"m"(*reinterpret_cast<const volatile char *>(p)));
  else
    for (uintptr_t p = start & ~(LINE - 1); p < end; p += LINE)
      asm volatile("clflush %0" ::"m"(*reinterpret_cast<const volatile char *>(p)));
#else
  (void)stream;
#endif
}
} // namespace

void DeviceContext::initExecutionMode(uint64_t config_flags)
{
  // Recording in another mode must not run commands at once.
  immediateTarget = nullptr;
  if ((config_flags >> Device::Config::EXECUTE_THREADED) & 1)
  {
    executionMode = EXECUTION_MODE_THREADED;
    os_event_create(&pushSignal, "VulkanMainPushSignal");
    os_event_create(&popSignal, "VulkanMainPopSignal");
    os_event_create(&canPostToFreeQueue, "VulkanCanPostToFreeQueue");
    eventsCreated = true;
    stopping.store(false, std::memory_order_release);
    worker = std::make_unique<WorkerThread>(*this);
    worker->start();
  }
  else
    executionMode = ((config_flags >> Device::Config::EXECUTE_DEFERRED) & 1) ? EXECUTION_MODE_DEFERRED : EXECUTION_MODE_IMMEDIATE;
}

void DeviceContext::shutdownWorker()
{
  if (executionMode != EXECUTION_MODE_THREADED)
    return;
  // No flush may start while the worker stops; the worker never takes the front guard.
  std::lock_guard<FrontGuard> guard(frontGuard);
  // The stop request comes first and every wait of the worker looks at it, so a work that the worker
  // still returns can never leave it blocked on a full free queue.
  stopping.store(true, std::memory_order_release);
  os_event_set(&popSignal);
  os_event_set(&canPostToFreeQueue);
  {
    WinAutoLock lock(freeQueue.lock);
    freeQueue.readPosition = freeQueue.count = 0;
  }
  if (worker)
    worker->terminate(true, -1);
  worker.reset();
  {
    WinAutoLock lock(freeQueue.lock);
    freeQueue.readPosition = freeQueue.count = 0;
  }
  executionMode = EXECUTION_MODE_IMMEDIATE;
  if (eventsCreated)
  {
    os_event_destroy(&pushSignal);
    os_event_destroy(&popSignal);
    os_event_destroy(&canPostToFreeQueue);
    eventsCreated = false;
  }
  stopping.store(false, std::memory_order_release);
}

bool DeviceContext::pushRecorded()
{
  pendingQueue.lock.lock();
  if (pendingQueue.full())
  {
    pendingQueue.lock.unlock();
    return false;
  }
  pendingQueue.slot = std::move(current);
  pendingQueue.count++;
  pendingQueue.lock.unlock();
  os_event_set(&popSignal);
  return true;
}

void DeviceContext::newWorkItem()
{
  freeQueue.lock.lock();
  if (freeQueue.count != 0)
  {
    current = std::move(freeQueue.slot);
    freeQueue.readPosition = 0;
    freeQueue.count--;
  }
  freeQueue.lock.unlock();
  os_event_set(&canPostToFreeQueue);
  assignNextId();
}

void DeviceContext::waitForItemPushSpace()
{
  if (executionMode != EXECUTION_MODE_THREADED)
    return;
  boundedWait(pendingQueue, pushSignal, [this] { return !pendingQueue.full(); }, false);
  pendingQueue.lock.unlock();
}

bool DeviceContext::grabPending()
{
  pendingQueue.lock.lock();
  if (pendingQueue.count == 0)
  {
    pendingQueue.lock.unlock();
    return false;
  }
  back.replaying = std::move(pendingQueue.slot);
  pendingQueue.count--;
  pendingQueue.readPosition = 0;
  pendingQueue.lock.unlock();
  os_event_set(&pushSignal);
  return true;
}

void DeviceContext::freeReplaying()
{
  destroyResourcesOf(back.replaying);
  auto pushFree = [this](RenderWork &work) {
    // A stop leaves the work where it is; the stop path empties it.
    if (!boundedWait(freeQueue, canPostToFreeQueue, [this] { return !freeQueue.full(); }, true))
      return;
    freeQueue.slot = std::move(work);
    freeQueue.count++;
    freeQueue.lock.unlock();
  };
  if (commandMarkers())
  {
    ringPush(back.replaying, pushFree);
    return;
  }
  back.replaying.postFlush();
  pushFree(back.replaying);
}

uint32_t DeviceContext::getFramerateLimitingFactor()
{
  if (executionMode != EXECUTION_MODE_THREADED)
    return 0;
  uint32_t first, second;
  {
    WinAutoLock lock(pendingQueue.lock);
    first = (uint32_t)pendingQueue.count;
  }
  {
    WinAutoLock lock(pendingQueue.lock);
    second = (uint32_t)pendingQueue.count;
  }
  return (first == 1 ? 1u : 0u) | (second == 0 ? 2u : 0u) | (gpuBound.load(std::memory_order_acquire) ? 4u : 0u);
}

void DeviceContext::workerLoop()
{
  for (;;)
  {
    if (stopRequested())
      break;
    back.frameTimings[2] = 0;
    if (!boundedWait(pendingQueue, popSignal, [this] { return pendingQueue.count != 0; }, true))
      break;
    back.replaying = std::move(pendingQueue.slot);
    pendingQueue.count--;
    pendingQueue.readPosition = 0;
    pendingQueue.lock.unlock();
    os_event_set(&pushSignal);

    replayCommands(back.replaying);
    release_stream_lines(back.replaying.commandStream);
    if (stopRequested())
      break;
    freeReplaying();
  }
  workerStopPath();
}

void DeviceContext::abandonWorker()
{
  if (executionMode != EXECUTION_MODE_THREADED || !worker)
    return;
  abandoned.store(true, std::memory_order_release);
  stopping.store(true, std::memory_order_release);
  os_event_set(&popSignal);
  os_event_set(&canPostToFreeQueue);
  os_event_set(&pushSignal);
  if (on_worker_thread)
    return;
  // The rest of the exit must not run under a replay that still uses the device; a worker stuck in a
  // wait on the device is left behind. The wait is for the thread's last touch of its object, after
  // it has let go of the thread list's lock, which the rest of the exit destroys.
  const int start = get_time_msec();
  while (worker->isThreadRunning() && get_time_msec() - start < ABANDON_WAIT_MS)
    sleep_msec(1);
  // A worker that has stopped is joined; one still stuck is only taken off the thread list.
  worker->terminate(false);
}

void DeviceContext::workerStopPath()
{
  if (abandoned.load(std::memory_order_acquire))
    return;
  while (back.ringCount)
  {
    back.ring[back.ringStart].postFlush();
    back.ringStart = (back.ringStart + 1) % WORK_RING_SIZE;
    back.ringCount--;
  }
  destroyResourcesOf(back.replaying);
  back.replaying.postFlush();
  // Works still pending are replayed and released; nothing goes to the free queue any more.
  pendingQueue.lock.lock();
  while (pendingQueue.count != 0)
  {
    back.replaying = std::move(pendingQueue.slot);
    pendingQueue.count--;
    pendingQueue.readPosition = 0;
    pendingQueue.lock.unlock();
    os_event_set(&pushSignal);
    replayCommands(back.replaying);
    destroyResourcesOf(back.replaying);
    back.replaying.postFlush();
    pendingQueue.lock.lock();
  }
  pendingQueue.lock.unlock();
}

void DeviceContext::WorkerThread::execute()
{
  on_worker_thread = true;
  ctx.workerLoop();
}

DeviceContext::WorkerThread::~WorkerThread() { terminate(true, -1); }
} // namespace drv3d_vulkan
