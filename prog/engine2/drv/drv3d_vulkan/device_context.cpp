#include "device_context.h"
#include "device_context/execution_context.h"
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>

namespace drv3d_vulkan
{
// --- Command stream

CommandStream::~CommandStream()
{
  releaseOwned();
  if (bytes)
    memfree_anywhere(bytes);
}

void CommandStream::grow(uint64_t n)
{
  if (used + n < cap)
    return;
  const uint64_t newCap = std::max(2 * cap, cap + n);
  uint8_t *fresh = (uint8_t *)memalloc_default(newCap);
  // Records are plain bytes: moving an entry is copying it.
  if (used)
    memcpy(fresh, bytes, used);
  if (bytes)
    memfree_anywhere(bytes);
  bytes = fresh;
  cap = newCap;
}

void CommandStream::releaseOwned()
{
  if (!handedOver && ownsObjects)
    forEach([](uint8_t kind, const uint8_t *rec) { release_command_owned(kind, rec); });
}

void CommandStream::clear()
{
  releaseOwned();
  used = 0;
  handedOver = false;
  ownsObjects = false;
}

void CommandStream::takeFrom(CommandStream &src)
{
  clear();
  if (bytes != src.bytes && bytes)
    memfree_anywhere(bytes);
  bytes = src.bytes;
  cap = src.cap;
  used = src.used;
  handedOver = src.handedOver;
  ownsObjects = src.ownsObjects;
  src.bytes = nullptr;
  src.cap = src.used = 0;
  src.handedOver = false;
  src.ownsObjects = false;
}

// --- Render work

#define RENDER_WORK_LISTS(X)                                                                                     \
  X(bufferUploads) X(bufferUploadCopies) X(bufferDownloads) X(bufferDownloadCopies) X(bufferToHostFlushes) X(timestampResets) \
  X(imageUploads) X(imageUploadCopies) X(imageDownloads) X(imageDownloadCopies) X(imageUploadStates) X(charStore) X(imageCopies) \
  X(buffersToDestroy) X(imagesToDestroy) X(imagesToEvict) X(asyncCompletionStatesToDelete) X(geometries)                    \
  X(bottomAccelerationStructuresToDelete) X(topAccelerationStructuresToDelete) X(shaderModuleUses) X(shaderModulesToRemove)

RenderWork &RenderWork::operator=(RenderWork &&src)
{
  if (this == &src)
    return *this;
  id = src.id;
  // Each list is emptied and exchanged, so the source ends up empty holding this work's old storage.
#define SWAP_LIST_(l) \
  l.clear();          \
  l.swap(src.l);
  RENDER_WORK_LISTS(SWAP_LIST_)
#undef SWAP_LIST_
  commandStream.takeFrom(src.commandStream);
  return *this;
}

void RenderWork::postFlush()
{
#define CLEAR_LIST_(l) l.clear();
  RENDER_WORK_LISTS(CLEAR_LIST_)
#undef CLEAR_LIST_
  commandStream.clear();
}

// --- Deferred destruction until frame slots take it over: nothing recorded reaches the GPU before the
// execution context exists, so what a work released dies once the work has run.
namespace
{
class ImmediateWorkReleaser final : public RenderWorkReleaser
{
public:
  explicit ImmediateWorkReleaser(Device &dev) : dev(dev) {}
  void destroyResourcesOf(RenderWork &work) override
  {
    if (!work.buffersToDestroy.empty() || !work.imagesToDestroy.empty())
    {
      WinAutoLock lock(dev.resourceLock);
      for (Buffer *b : work.buffersToDestroy)
      {
        ResourceAlgorithm<Buffer>(*b).freeVulkanResource();
        dev.resPool<Buffer>().free(b);
      }
      for (Image *img : work.imagesToDestroy)
      {
        ResourceAlgorithm<Image>(*img).freeVulkanResource();
        dev.resPool<Image>().free(img);
      }
    }
    for (AsyncCompletionState *s : work.asyncCompletionStatesToDelete)
      delete s;
    work.buffersToDestroy.clear();
    work.imagesToDestroy.clear();
    work.imagesToEvict.clear();
    work.asyncCompletionStatesToDelete.clear();
    work.bottomAccelerationStructuresToDelete.clear();
    work.topAccelerationStructuresToDelete.clear();
    work.shaderModulesToRemove.clear();
  }

private:
  Device &dev;
};
} // namespace

// --- Device context

namespace
{
// A full memory barrier on every running thread of the process. Registered once per process (a forked
// child registers again); false when the kernel does not offer it.
bool process_wide_barrier()
{
  static std::atomic<int> registeredPid{0};
  const int pid = (int)getpid();
  if (registeredPid.load(std::memory_order_acquire) != pid)
  {
    const long supported = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) ||
        syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0)
      return false;
    registeredPid.store(pid, std::memory_order_release);
  }
  return syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}
} // namespace

void FrontGuard::wakeRevoker() { biasActive.notify_all(); }

void FrontGuard::leaveRevoked()
{
  biasActive.store(0, std::memory_order_release);
  wakeRevoker();
}

void FrontGuard::lockWord(const void *self)
{
  uint32_t expected = 0;
  if (!word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    lockSlow();
  const void *owner = biasOwner.load(std::memory_order_relaxed);
  if (owner && owner != self)
    revokeBias(true);
  noteHolder(self);
}

void FrontGuard::unlockWord()
{
  if (word.exchange(0, std::memory_order_release) == 2)
    word.notify_one();
}

bool FrontGuard::try_lock()
{
  const void *self = thread_token();
  // The biased thread already inside does not get in a second time, as it would not through the lock
  // word; entering again would let its inner unlock open the guard under the outer holder.
  if (biasOwner.load(std::memory_order_relaxed) == self && biasActive.load(std::memory_order_relaxed))
    return false;
  if (enterBiased())
    return true;
  uint32_t expected = 0;
  if (!word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    return false;
  const void *owner = biasOwner.load(std::memory_order_relaxed);
  if (owner && owner != self && !revokeBias(false))
  {
    unlockWord();
    return false;
  }
  noteHolder(self);
  return true;
}

bool FrontGuard::revokeBias(bool wait)
{
  revoking.store(1, std::memory_order_relaxed);
  // The bias is given only where the barrier works, and a forked child registers again; should the call
  // still fail, there is no other way to see the biased thread's entry.
  if (!process_wide_barrier())
    VES_FATAL("front guard: the process-wide memory barrier failed");
  while (biasActive.load(std::memory_order_acquire))
  {
    if (!wait)
    {
      revoking.store(0, std::memory_order_release);
      return false;
    }
    biasActive.wait(1, std::memory_order_acquire);
  }
  biasOwner.store(nullptr, std::memory_order_relaxed);
  revoking.store(0, std::memory_order_release);
  runHolder = nullptr;
  runLength = 0;
  return true;
}

void FrontGuard::noteHolder(const void *self)
{
  if (runHolder != self)
  {
    runHolder = self;
    runLength = 1;
    return;
  }
  if (++runLength != BIAS_AFTER || biasOwner.load(std::memory_order_relaxed))
    return;
  // Registering costs once; a process where it fails never biases.
  static const bool barrierWorks = process_wide_barrier();
  if (barrierWorks)
    biasOwner.store(self, std::memory_order_relaxed);
}

void FrontGuard::lockSlow()
{
  for (int i = 0; i < 100; ++i)
  {
    uint32_t expected = 0;
    if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  while (word.exchange(2, std::memory_order_acquire) != 0)
    word.wait(2, std::memory_order_relaxed);
}

DeviceContext::DeviceContext(Device &dev) :
  device(dev), defaultReleaser(std::make_unique<ImmediateWorkReleaser>(dev)), releaser(defaultReleaser.get())
{
  assignNextId();
  if (!device.context)
    device.context = this;
}

DeviceContext::~DeviceContext()
{
  if (worker)
    shutdownWorker();
  if (device.context == this)
    device.context = nullptr;
  // Whatever is still queued or current never ran: release it like any other finished work.
  for (TempBufferManager &m : tempBuffers)
    m.takeAll(current.buffersToDestroy);
  destroyResourcesOf(current);
  destroyResourcesOf(back.replaying);
  destroyResourcesOf(pendingQueue.slot);
  destroyResourcesOf(freeQueue.slot);
  shutdownFrameStates();
}

void DeviceContext::setReplayTarget(ReplayTarget *t)
{
  explicitTarget = t != nullptr;
  setTarget(t ? t : exec ? static_cast<ReplayTarget *>(exec->context.get()) : &defaultTarget);
}
void DeviceContext::setWorkReleaser(RenderWorkReleaser *r)
{
  explicitReleaser = r != nullptr;
  releaser = r ? r : exec ? static_cast<RenderWorkReleaser *>(&exec->releaser) : defaultReleaser.get();
}

void DeviceContext::assignNextId()
{
  current.id = nextWorkItemId++;
  immediateTarget = nullptr;
  frameIndex.store(current.id, std::memory_order_release);
  takeQueuedHostCopies();
}

ReplayTarget *DeviceContext::beginImmediateWork()
{
  target->beginWork(current);
  immediateTarget = target;
  return target;
}

void DeviceContext::replayStream(RenderWork &work)
{
  // The work's uploads take effect before its first command: seals hold from there on.
  prepareImageUploads(work, 0);
  immediateTarget = nullptr;
  target->beginWork(work);
  replay_commands(work.commandStream.data(), work.commandStream.size(), *target);
  // The owned objects of the records now belong to the executor.
  work.commandStream.markHandedOver();
}

void DeviceContext::replayCommands(RenderWork &work)
{
  pipelineCompileTimeUs = 0;
  replayStream(work);
}

void DeviceContext::destroyResourcesOf(RenderWork &work)
{
  releaser.load(std::memory_order_acquire)->destroyResourcesOf(work);
}

void DeviceContext::frontFlush()
{
  switch (executionMode)
  {
    case EXECUTION_MODE_IMMEDIATE:
      destroyResourcesOf(current);
      current.postFlush();
      assignNextId();
      break;
    case EXECUTION_MODE_DEFERRED:
      replayCommands(current);
      destroyResourcesOf(current);
      if (!commandMarkers())
        current.postFlush();
      else
      {
        RenderWork kept;
        kept = std::move(current);
        ringPush(kept, [this](RenderWork &oldest) { current = std::move(oldest); });
      }
      assignNextId();
      break;
    case EXECUTION_MODE_THREADED:
    {
      boundedWait(pendingQueue, pushSignal, [this] { return !pendingQueue.full(); }, false);
      pendingQueue.slot = std::move(current);
      pendingQueue.count++;
      pendingQueue.lock.unlock();
      os_event_set(&popSignal);
      newWorkItem();
      break;
    }
    default: break;
  }
}

void DeviceContext::flushFromFront()
{
  waitForItemPushSpace();
  std::lock_guard<FrontGuard> guard(frontGuard);
  frontFlush();
}

bool DeviceContext::hasPassed(const RenderWork &work, const void *cmd) const
{
  const std::vector<CommandDebugInfo> &list = back.debugState.commandDebugList;
  if (list.empty())
    return true;
  const CommandDebugInfo *best = nullptr;
  for (const CommandDebugInfo &e : list)
  {
    if (e.workItem != work.id || (uintptr_t)e.command < (uintptr_t)cmd)
      continue;
    if (e.command == cmd)
    {
      best = &e;
      break;
    }
    if (!best || (uintptr_t)e.command < (uintptr_t)best->command)
      best = &e;
  }
  if (best)
  {
    debug("0x%p -> %u", cmd, best->checkpointId);
    return best->passed;
  }
  debug("can't find debug data for work item %u and cmd %p", work.id, cmd);
  return true;
}

void DeviceContext::markAsPassedIfLessOrEquel(uint32_t checkpoint_id)
{
  for (CommandDebugInfo &e : back.debugState.commandDebugList)
    if (e.checkpointId <= checkpoint_id)
      e.passed = true;
}

// --- Services the device's resources call

// Releases and discards: device_context/deferred_destruction.cpp.

void DeviceContext::addShaderModule(uint32_t id, std::unique_ptr<ShaderModuleBlob> blob)
{
  // The command owns the blob from here on; its executor frees it after registering.
  recordCommand(CmdAddShaderModule{blob.release(), id});
}

void DeviceContext::removeShaderModule(uint32_t id)
{
  // No command: the module stays usable by every command of this work until it has been replayed.
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.shaderModulesToRemove.push_back(id);
}

void DeviceContext::addComputeProgram(ProgramID program, const ComputePipelineSpecializationInfo &spec, std::unique_ptr<ShaderModuleBlob> blob,
  const ShaderModuleHeader &header)
{
  recordCommand(CmdAddComputeProgram{program, blob.release(), header, spec});
}

void DeviceContext::attachComputeProgramDebugInfo(ProgramID program, std::unique_ptr<ShaderDebugInfo> info)
{
  recordCommand(CmdAttachComputeProgramDebugInfo{program, info.release()});
}

void DeviceContext::addGraphicsProgram(ProgramID program, const ShaderModuleUse &vs, const ShaderModuleUse &fs, const ShaderModuleUse *gs)
{
  std::lock_guard<FrontGuard> guard(frontGuard);
  const GraphicsProgramUseIndices idx = append_graphics_program_uses(current.shaderModuleUses, vs, fs, gs);
  appendCommand(CmdAddGraphicsProgram{program, idx.vs, idx.fs, idx.gs});
}

void DeviceContext::addRaytraceProgram(ProgramID program, uint32_t max_recursion, uint32_t shader_count, std::unique_ptr<ShaderModuleUse[]> shaders,
  uint32_t group_count, std::unique_ptr<RaytraceShaderGroup[]> groups)
{
  recordCommand(CmdAddRaytraceProgram{program, shaders.release(), groups.release(), shader_count, group_count, max_recursion});
}

void DeviceContext::removeProgram(ProgramID program) { recordCommand(CmdRemoveProgram{program}); }

void DeviceContext::addRenderState(shaders::DriverRenderStateId id, const shaders::RenderState &data) { recordCommand(CmdAddRenderState{id, data}); }
} // namespace drv3d_vulkan
