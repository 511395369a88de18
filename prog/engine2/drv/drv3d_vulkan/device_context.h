#pragma once
// The device context: the recording front (front guard, current render work, hand-off queues, worker)
// and the back end that replays works. Render works carry recorded commands and their side lists;
// their storage circulates between front and back, so steady-state recording allocates nothing.
#include "command_set.h"
#include "device.h"
#include "device_context_services.h"
#include "pipeline_manager_services.h"
#include "replay_target.h"
#include "shaders/program_recorder.h"
#include "temp_buffer.h"
#include <drv3d/texMemMgr.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/event.h>
#include <osApiWrappers/vestaThreads.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace drv3d_vulkan
{
struct ThreadedFence;
struct ExecutionRecords;

// One batch of buffer-to-buffer copies between one source and one destination.
struct BufferCopyInfo
{
  VkBuffer src;
  VkBuffer dst;
  uint32_t copyIndex;
  uint32_t copyCount;
};
// One batch of copies between one image and one buffer.
struct ImageCopyInfo
{
  Image *image;
  VkImage imageHandle;
  VkBuffer buffer;
  uint32_t copyIndex;
  uint32_t copyCount;
  // The upload seals the image; the executing side applies it before it replays the work.
  bool sealImage = false;
  // Uploads only: the image's subresource states as the work's pre-frame buffer finds them, captured in
  // RenderWork::imageUploadStates before the work's first command ran (UINT32_MAX: not captured).
  uint32_t stateCapture = UINT32_MAX;
};
struct BufferFlushInfo
{
  VkBuffer buffer;
  uint32_t offset;
  uint32_t size;
};

struct RaytraceBottomAccelerationStructure;
struct RaytraceTopAccelerationStructure;

// The packed command stream: kind byte, record bytes, next kind byte... with no padding, so a record
// may start at any byte address; records are only ever read and written through memcpy.
class CommandStream
{
public:
  CommandStream() = default;
  CommandStream(const CommandStream &) = delete;
  CommandStream &operator=(const CommandStream &) = delete;
  ~CommandStream();

  uint64_t capacity() const { return cap; }
  uint64_t size() const { return used; }
  const uint8_t *data() const { return bytes; }
  bool empty() const { return used == 0; }

  // Makes sure n more bytes fit behind the current size; reaching the capacity exactly also grows.
  void grow(uint64_t n);
  template <class T>
  void append(const T &cmd)
  {
    constexpr uint64_t sz = record_size<T>();
    // In locals: the byte stores below may alias the members, which would be read again after each.
    const uint64_t at = used;
    if (at + 1 + sz >= cap) [[unlikely]]
      grow(1 + sz);
    uint8_t *dst = bytes + at;
    dst[0] = command_kind<T>;
    if constexpr (sz > 0)
      copy_record<sz>(dst + 1, reinterpret_cast<const uint8_t *>(&cmd));
    used = at + 1 + sz;
    if constexpr (command_owns_objects<T>)
      ownsObjects = true;
  }
  // Empties the stream and keeps its buffer. Owned objects of records that were never replayed are freed.
  void clear();
  // Takes the source's buffer and commands; the source is left without a buffer.
  void takeFrom(CommandStream &src);
  // Set once the whole stream has been replayed: its owned objects went to the executor.
  void markHandedOver() { handedOver = true; }
  bool isHandedOver() const { return handedOver; }

  template <class T>
  static constexpr uint64_t record_size()
  {
    return std::is_empty_v<T> ? 0 : sizeof(T);
  }

  // Calls f(kind, record address) for every entry in stream order.
  template <class F>
  void forEach(F &&f) const
  {
    for (uint64_t off = 0; off < used;)
    {
      const uint8_t kind = bytes[off];
      f(kind, bytes + off + 1);
      off += 1 + command_size(kind);
    }
  }

private:
  void releaseOwned();

  // A record is built field by field just before it is appended. One wide load over several of those
  // stores cannot take their values from the store buffer and waits until they reach the cache; loads
  // of 4 bytes, each kept apart in a register, can. Long records are rare and go through memcpy.
  template <uint64_t N>
  static void copy_record(uint8_t *dst, const uint8_t *src)
  {
    if constexpr (N > 64)
      memcpy(dst, src, N);
    else
    {
      uint64_t o = 0;
      for (; o + 4 <= N; o += 4)
      {
        uint32_t w;
        memcpy(&w, src + o, 4);
        asm("" : "+r"(w));
        memcpy(dst + o, &w, 4);
      }
      for (; o < N; ++o)
        dst[o] = src[o];
    }
  }

  uint64_t cap = 0;
  uint64_t used = 0;
  uint8_t *bytes = nullptr;
  bool handedOver = false;
  // Whether a record that owns objects was appended since the last clear.
  bool ownsObjects = false;
};

struct RenderWork
{
  uint32_t id = 0;
  std::vector<BufferCopyInfo> bufferUploads;
  std::vector<VkBufferCopy> bufferUploadCopies;
  std::vector<BufferCopyInfo> bufferDownloads;
  std::vector<VkBufferCopy> bufferDownloadCopies;
  std::vector<BufferFlushInfo> bufferToHostFlushes;
  std::vector<TimestampQueryRef> timestampResets;
  std::vector<ImageCopyInfo> imageUploads;
  std::vector<VkBufferImageCopy> imageUploadCopies;
  std::vector<ImageCopyInfo> imageDownloads;
  std::vector<VkBufferImageCopy> imageDownloadCopies;
  std::vector<uint8_t> imageUploadStates;
  std::vector<char> charStore;
  std::vector<VkImageCopy> imageCopies;
  std::vector<Buffer *> buffersToDestroy;
  std::vector<Image *> imagesToDestroy;
  std::vector<Image *> imagesToEvict;
  std::vector<AsyncCompletionState *> asyncCompletionStatesToDelete;
  std::vector<VkGeometryNV> geometries;
  std::vector<RaytraceBottomAccelerationStructure *> bottomAccelerationStructuresToDelete;
  std::vector<RaytraceTopAccelerationStructure *> topAccelerationStructuresToDelete;
  std::vector<ShaderModuleUse> shaderModuleUses;
  std::vector<uint32_t> shaderModulesToRemove;
  CommandStream commandStream;

  RenderWork() = default;
  RenderWork(const RenderWork &) = delete;
  RenderWork &operator=(const RenderWork &) = delete;
  // Exchanges list storage with the source (which ends up empty holding this work's old storage); the
  // command buffer travels with the commands.
  RenderWork &operator=(RenderWork &&src);
  // Empties the work for reuse; capacities and the stream buffer stay, the id is kept.
  void postFlush();
};

// Deferred destruction of what a work released; the frame slots fill it in. Runs on the executing
// side once the work has run.
class RenderWorkReleaser
{
public:
  virtual ~RenderWorkReleaser() = default;
  virtual void destroyResourcesOf(RenderWork &work) = 0;
};

// The front guard: non-recursive; a short spin, then the waiter sleeps on the lock word instead of
// burning a core while the holder waits for the worker.
//
// Recording is mostly one thread's, record after record, and the lock word's two read-modify-write
// operations per record cost more than the record. A thread that took the guard many times in a row
// is given the guard's bias: it enters and leaves with plain stores and loads, and no other thread may
// hold the guard then. Another thread takes the lock word and revokes the bias first: it announces the
// revocation, makes every thread of the process pass a full memory barrier (membarrier), and waits
// until the biased thread is outside. Without that system call no bias is given.
class FrontGuard
{
public:
  // The biased entry and exit are the straight path; the lock word's paths are out of line, so that
  // a recording loop that inlines both carries no more than the plain loads and stores.
  void lock()
  {
    if (!enterBiased()) [[unlikely]]
      lockWord(thread_token());
  }
  bool try_lock();
  void unlock()
  {
    if (biasActive.load(std::memory_order_relaxed) && biasOwner.load(std::memory_order_relaxed) == thread_token()) [[likely]]
      leaveBiased();
    else
      unlockWord();
  }
  // Entry through this thread's bias, if it has one (false: the guard is not held); leaveBiased()
  // then lets go of it, as unlock() would.
  bool enterBiased()
  {
    const void *self = thread_token();
    if (biasOwner.load(std::memory_order_relaxed) != self) [[unlikely]]
      return false;
    biasActive.store(1, std::memory_order_relaxed);
    // Only the compiler is held back here: the revoker's barrier orders this store against its
    // announcement. Hence a revoker either sees this thread inside, or this thread sees the revoker.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!revoking.load(std::memory_order_acquire) && biasOwner.load(std::memory_order_relaxed) == self) [[likely]]
      return true;
    leaveRevoked();
    return false;
  }
  void leaveBiased()
  {
    biasActive.store(0, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A revoker's announcement is seen here: its barrier ran after this thread entered.
    if (revoking.load(std::memory_order_relaxed)) [[unlikely]]
      wakeRevoker();
  }
  // The biased thread, if any (tests).
  const void *biasedThread() const { return biasOwner.load(std::memory_order_relaxed); }

  // Consecutive acquisitions of the lock word by one thread after which it is given the bias.
  static constexpr uint32_t BIAS_AFTER = 64;

private:
  // Unique among the live threads: the address of a thread-local object.
  static const void *thread_token()
  {
    static thread_local char token;
    return &token;
  }
  // A biased entry that met a revocation: out again, and the revoker woken.
  [[gnu::noinline, gnu::cold]] void leaveRevoked();
  [[gnu::noinline, gnu::cold]] void wakeRevoker();
  // Through the lock word: the bias of another thread is revoked, this thread's run counted.
  [[gnu::noinline]] void lockWord(const void *self);
  [[gnu::noinline]] void unlockWord();
  void lockSlow();
  // With the lock word held: takes the bias from another thread; false (bias kept) when waiting is not allowed
  // and that thread is inside.
  bool revokeBias(bool wait);
  // With the lock word held: counts this thread's run of acquisitions and gives it the bias after enough.
  void noteHolder(const void *self);

  // 0 free, 1 held, 2 held with sleepers
  std::atomic<uint32_t> word{0};
  // Written by the biased thread only: 1 while it is inside through its bias.
  std::atomic<uint32_t> biasActive{0};
  // Written with the lock word held.
  std::atomic<const void *> biasOwner{nullptr};
  std::atomic<uint32_t> revoking{0};
  const void *runHolder = nullptr;
  uint32_t runLength = 0;
};

struct CommandDebugInfo
{
  uint32_t checkpointId = 0;
  uint32_t workItem = 0;
  const void *command = nullptr;
  bool passed = false;
};

class DeviceContext final : public DeviceContextServices, public ProgramRecorder
{
public:
  enum : uint32_t
  {
    EXECUTION_MODE_IMMEDIATE = 0,
    EXECUTION_MODE_DEFERRED = 1,
    EXECUTION_MODE_THREADED = 2,
  };
  static constexpr uint32_t WORK_RING_SIZE = 6;
  static constexpr uint32_t BOUNDED_WAIT_SPINS = 4000;
  static constexpr uint32_t COMMAND_DEBUG_ENTRIES = 2048;

  class BaseContext;
  class ExecutionContext;

  // A first-in first-out queue of one work; every field is guarded by its lock. The count is also read
  // without the lock, by a waiter that spins before it takes the lock to look again.
  struct SharedFifoQueue
  {
    WinCritSec lock;
    RenderWork slot;
    uint64_t readPosition = 0;
    std::atomic<uint64_t> count{0};
    bool full() const { return count.load(std::memory_order_relaxed) == 1; }
  };

  class WorkerThread final : public VeThread
  {
  public:
    explicit WorkerThread(DeviceContext &ctx) : VeThread("Vulkan Woker", 4 << 20, 0), ctx(ctx) {}
    ~WorkerThread() override;
    void execute() override;

  private:
    DeviceContext &ctx;
  };

  struct ContextDebugState
  {
    uint32_t checkpointCounter = 0;
    std::vector<CommandDebugInfo> commandDebugList;
  };

  struct Backend
  {
    RenderWork replaying;
    std::array<RenderWork, WORK_RING_SIZE> ring;
    uint64_t ringStart = 0;
    uint64_t ringCount = 0;
    ContextDebugState debugState;
    uint64_t frameTimings[4] = {};
  };

  explicit DeviceContext(Device &dev);
  ~DeviceContext() override;
  Device &getDevice() { return device; }

  // Sets the execution mode from the device's flag word (bit 12 threaded, bit 11 deferred) and, for the
  // threaded mode, creates the hand-off events and starts the worker.
  void initExecutionMode(uint64_t config_flags);
  // Stops the worker (pending works are replayed and released first) and falls back to the immediate mode.
  void shutdownWorker();
  // For the exit after a fatal error: the worker finishes the work it is replaying, if any, and takes no
  // other; nothing pending is replayed. Takes no lock, and waits a bounded time for a worker that is not
  // the calling thread. The context must not be destroyed afterwards.
  void abandonWorker();
  uint32_t getExecutionMode() const { return executionMode; }
  void setWorkerAffinity(unsigned mask)
  {
    if (worker)
      worker->setAffinity(mask);
  }
  bool commandMarkers() const { return (device.configFlags >> Device::Config::COMMAND_MARKERS) & 1; }

  // The replay target and the deferred destruction; null restores the defaults.
  void setReplayTarget(ReplayTarget *target);
  void setWorkReleaser(RenderWorkReleaser *releaser);

  FrontGuard &getFrontGuard() { return frontGuard; }
  // Recording pattern: appends the command, or runs it at once in the immediate mode. The caller holds
  // the front guard (appendCommand) or not (recordCommand).
  template <class T>
  void appendCommand(const T &cmd)
  {
    // Set only in the immediate mode, once the target has learnt of the current work.
    if (ReplayTarget *t = immediateTarget) [[likely]]
    {
      t->beginCmd(&cmd);
      execute_command(cmd, *t);
      t->endCmd();
    }
    else if (executionMode == EXECUTION_MODE_IMMEDIATE)
    {
      t = beginImmediateWork();
      t->beginCmd(&cmd);
      execute_command(cmd, *t);
      t->endCmd();
    }
    else
      current.commandStream.append(cmd);
  }
  template <class T>
  void recordCommand(const T &cmd)
  {
    // Entered through the bias, the way out needs no second look at how it was entered.
    if (frontGuard.enterBiased()) [[likely]]
    {
      appendCommand(cmd);
      frontGuard.leaveBiased();
    }
    else
      recordCommandLocked(cmd);
  }
  template <class T>
  [[gnu::noinline]] void recordCommandLocked(const T &cmd)
  {
    std::lock_guard<FrontGuard> guard(frontGuard);
    appendCommand(cmd);
  }
  // The work being recorded; touch it only with the front guard held.
  RenderWork &currentWork() { return current; }

  void replayCommands(RenderWork &work);
  // Finishes the current work by execution mode; the caller holds the front guard.
  void frontFlush();
  // Flush as the front end's flush and present do it: wait for push space first, then under the guard.
  void flushFromFront();
  void destroyResourcesOf(RenderWork &work);

  // Hand-off (threaded mode).
  bool pushRecorded();
  void newWorkItem();
  void waitForItemPushSpace();
  bool grabPending();
  void freeReplaying();
  uint32_t getFramerateLimitingFactor();
  void setGpuBound(bool v) { gpuBound.store(v, std::memory_order_release); }

  // Progress lookups of the command dump.
  bool hasPassed(const RenderWork &work, const void *cmd) const;
  void markAsPassedIfLessOrEquel(uint32_t checkpoint_id);
  // The post-mortem pieces (device_context/command_stream_dump.cpp).
  void debugCommands(const RenderWork &work) const;
  void checkExectionCheckpoints();
  void reportAlliveObjects();
  static void debugFlushData(const RenderWork &work);
  // The work the executing side is replaying (or last replayed).
  const RenderWork &replayingWork() const;
  void advanceAndCheckTimingRecord() {}

  Backend &getBackend() { return back; }
  uint32_t getPipelineCompileTimeUs() const { return pipelineCompileTimeUs; }
  // Above this much compiling in one work item, draws with pipeline variants not compiled yet are skipped.
  void setPipelineCompileBudgetUs(uint32_t us) { pipelineCompileTimeBudgetUs = us; }
  // Held by the front state's flushes while they bind a stage's resources (recursive, taken after the
  // front state's resource lock).
  WinCritSec &getBindingLock() { return bindingLock; }

  // Recording interface: passes, fixed-function state, programs and resource bindings. Each call
  // freezes its arguments (buffer discard indices, caller data) and records one command.
  void beginPass(const ViewportState &viewport, uint32_t clear_mask, const E3DCOLOR *clear_colors8, float clear_depth,
    uint8_t clear_stencil);
  void endPass() override;
  void setFramebuffer(Image *const *images9, const ImageViewState *views9, bool read_only_depth, uint32_t swapchain_color_mask,
    bool use_swapchain_depth);
  void updateViewport(const ViewportState &viewport);
  void setScissorRect(const VkRect2D &rect);
  void setBlendConstant(E3DCOLOR color);
  void setDepthBoundsRange(float from, float to);
  void setPolygonLine(bool enable);
  void setStencilRefOverride(uint32_t ref);
  void setRenderState(shaders::DriverRenderStateId id);
  void setGraphicsPipeline(ProgramID program);
  void setComputePipeline(ProgramID program);
  void setRaytracePipeline(ProgramID program);
  void bindVertexDecl(InputLayoutID layout);
  void setIndexBuffer(Buffer *buffer, VkIndexType type);
  void bindVertexBuffer(uint32_t stream, Buffer *buffer, uint32_t offset);
  void bindVertexStride(uint32_t stream, uint32_t stride);
  void setSampledTexture(uint32_t stage, uint32_t unit, Image *image, ImageViewState view, SamplerInfo *sampler, bool as_const_ds);
  void setSwapchainColorAsSampledTexture(uint32_t stage, uint32_t unit, ImageViewState view, SamplerInfo *sampler, bool as_const_ds);
  void setSwapchainDepthStencilAsSampledTexture(uint32_t stage, uint32_t unit, ImageViewState view, SamplerInfo *sampler,
    bool as_const_ds);
  void setStorageTexture(uint32_t stage, uint32_t unit, Image *image, ImageViewState view);
  void setConstBuffer(uint32_t stage, uint32_t unit, Buffer *buffer, uint32_t size);
  void setStorageReadOnlyBuffer(uint32_t stage, uint32_t unit, Buffer *buffer, uint32_t size);
  void setStorageReadWriteBuffer(uint32_t stage, uint32_t unit, Buffer *buffer, uint32_t size);
  void setComputeConstRegisterBuffer(VkBuffer buffer, uint32_t offset, uint32_t size);
  void setFragmentConstRegisterBuffer(VkBuffer buffer, uint32_t offset, uint32_t size);
  void setVertexConstRegisterBuffer(VkBuffer buffer, uint32_t offset, uint32_t size);
  void setRaytraceAccelerationStructure(uint32_t stage, uint32_t unit, RaytraceAccelerationStructure *as);

  // Recording interface: draws, dispatches and ray tracing (device_context_draws.cpp). Indirect, instance
  // and table buffers are referenced by their discard block current at the call; nothing is checked here.
  void draw(VkPrimitiveTopology top, uint32_t start, uint32_t count, uint32_t first_instance, uint32_t instance_count);
  void drawIndexed(VkPrimitiveTopology top, uint32_t index_start, uint32_t count, int32_t vertex_base, uint32_t first_instance,
    uint32_t instance_count);
  void drawIndirect(VkPrimitiveTopology top, uint32_t count, Buffer *buffer, uint32_t offset, uint32_t stride);
  void drawIndexedIndirect(VkPrimitiveTopology top, uint32_t count, Buffer *buffer, uint32_t offset, uint32_t stride);
  // The counts are vertices and 16-bit indices of the filled temporary allocations, drawn from 0 as one instance.
  void drawUserData(VkPrimitiveTopology top, uint32_t count, uint32_t stride, BufferSubAllocation user_data);
  void drawIndexedUserData(VkPrimitiveTopology top, uint32_t count, uint32_t vertex_stride, BufferSubAllocation vertex_data,
    BufferSubAllocation index_data);
  void dispatch(uint32_t x, uint32_t y, uint32_t z);
  void dispatchIndirect(Buffer *buffer, uint32_t offset);
  void traceRays(Buffer *ray_gen_table, uint32_t ray_gen_offset, Buffer *miss_table, uint32_t miss_offset, uint32_t miss_stride,
    Buffer *hit_table, uint32_t hit_offset, uint32_t hit_stride, Buffer *callable_table, uint32_t callable_offset,
    uint32_t callable_stride, uint32_t width, uint32_t height, uint32_t depth);
  // The geometries are converted now (their buffers' current discard blocks frozen) into the work's
  // geometry list; the command names their run of it.
  void raytraceBuildBottomAccelerationStructure(RaytraceBottomAccelerationStructure *as, const RaytraceGeometryDescription *desc,
    uint32_t count, RaytraceBuildFlags flags, bool update, Buffer *scratch);
  void raytraceBuildTopAccelerationStructure(RaytraceTopAccelerationStructure *as, Buffer *instance_buffer, uint32_t instance_count,
    RaytraceBuildFlags flags, bool update, Buffer *scratch);
  // Into a host-mapped target directly; otherwise through staging space and a buffer copy recorded right behind.
  void copyRaytraceShaderGroupHandlesToMemory(ProgramID program, uint32_t first_group, uint32_t group_count, uint32_t size,
    Buffer *target, uint32_t offset);

  // DeviceContextServices
  void destroyBuffer(Buffer *buf) override;
  // The caller holds the front guard.
  void evictImage(Image *img);
  // The buffer to write into after a discarding lock: the same one at its next block, or a replacement.
  Buffer *discardBuffer(Buffer *src, DeviceMemoryClass memory_class, FormatStore view_format) override;
  void destroyImage(Image *img) override;
  void deleteRaytraceBottomAccelerationStructure(RaytraceBottomAccelerationStructure *as);
  void deleteRaytraceTopAccelerationStructure(RaytraceTopAccelerationStructure *as);
  // Every work up to this id has completed on the GPU (known from a signalled fence); discards take such
  // blocks again at once.
  uint32_t getCompletedWorkId() const { return completedWorkId.load(std::memory_order_acquire); }
  void noteWorkCompleted(uint32_t work_id);
  void copyBufferToImage(Buffer *src, Image *dst, uint32_t region_count, const VkBufferImageCopy *regions, bool sealed) override;
  void uploadBuffer(Buffer *src, Buffer *dst, VkDeviceSize src_offset, VkDeviceSize dst_offset, VkDeviceSize size) override;
  uint32_t currentFrameIndex() const override { return frameIndex.load(std::memory_order_acquire); }
  void copyImageToHostCopyBuffer(Image *img, Buffer *copy, uint32_t region_count, const VkBufferImageCopy *regions) override;

  // Registrations of modules, programs and render states travel as commands, so they reach the
  // executing side in order with the work that uses them.
  void addShaderModule(uint32_t id, std::unique_ptr<ShaderModuleBlob> blob) override;
  void removeShaderModule(uint32_t id) override;
  void addComputeProgram(ProgramID program, const ComputePipelineSpecializationInfo &spec, std::unique_ptr<ShaderModuleBlob> blob,
    const ShaderModuleHeader &header) override;
  void attachComputeProgramDebugInfo(ProgramID program, std::unique_ptr<ShaderDebugInfo> info) override;
  void addGraphicsProgram(ProgramID program, const ShaderModuleUse &vs, const ShaderModuleUse &fs, const ShaderModuleUse *gs) override;
  void addRaytraceProgram(ProgramID program, uint32_t max_recursion, uint32_t shader_count, std::unique_ptr<ShaderModuleUse[]> shaders,
    uint32_t group_count, std::unique_ptr<RaytraceShaderGroup[]> groups) override;
  void removeProgram(ProgramID program) override;
  void addRenderState(shaders::DriverRenderStateId id, const shaders::RenderState &data);
  void copyHostCopyToImage(Buffer *copy, Image *img, uint32_t region_count, const VkBufferImageCopy *regions) override;
  // Read-back after every command of the work; with a completion state, that state completes once the
  // frame that carried the copy has finished.
  void copyImageToBuffer(Image *src, Buffer *dst, uint32_t region_count, const VkBufferImageCopy *regions, AsyncCompletionState *sync);
  // Batch passes of the executing side (upload_batching.cpp): one entry per (source, destination) pair,
  // and image upload regions that a later upload overwrites dropped. The entry list must not be empty.
  static void optimizeBufferCopies(std::vector<BufferCopyInfo> &entries, std::vector<VkBufferCopy> &regions);
  static void deduplicateImageToBufferCopies(std::vector<ImageCopyInfo> &entries, std::vector<VkBufferImageCopy> &regions);

  // What generic buffers record (device_context_buffers.cpp).
  void copyBuffer(Buffer *src, Buffer *dst, uint32_t src_offset, uint32_t dst_offset, uint32_t size) override;
  void donwloadBuffer(Buffer *src, Buffer *dst, uint32_t src_offset, uint32_t dst_offset, uint32_t size) override;
  void flushBufferToHost(Buffer *buf, uint32_t start, uint32_t stop) override;
  TempBufferHolder *allocTempBuffer(uint32_t type, uint32_t size) override;
  bool copyToTempBuffer(uint32_t type, uint32_t size, const void *src, TempBufferHolder &out) override;
  TempBufferManager &getTempBufferManager(uint32_t type) { return tempBuffers[type]; }

  // Copies, clears and image operations (device_context_copies.cpp). Clear values are copied at the call.
  void clearBufferFloat(Buffer *buffer, const float *values4);
  void clearBufferInt(Buffer *buffer, const uint32_t *values4);
  void clearColorImage(Image *image, const VkImageSubresourceRange &area, const VkClearColorValue &value);
  void clearDepthStencilImage(Image *image, const VkImageSubresourceRange &area, const VkClearDepthStencilValue &value);
  // The regions go to the work's image copy list; the command names its run of it.
  void copyImage(Image *src, Image *dst, const VkImageCopy *regions, uint32_t region_count, uint32_t src_mip, uint32_t dst_mip,
    uint32_t mip_count);
  void blitImage(Image *src, Image *dst, const VkImageBlit &region);
  void generateMipmaps(Image *image);
  void resolveFramebufferImage(uint32_t color_index, Image *dst) override;
  void captureScreen(Buffer *buffer);
  // Frame end of the temporary buffers (the caller holds the front guard): each type's block size follows
  // the frame's use, and its buffers go to the current work's deferred destruction unless some of its
  // space is still held.
  void frameEndTempBuffers();
  // Block sizes and alignments of the four types, once the device limits are known.
  void initTempBuffersConfiguration() override;
  // The frame end of every type, one last time, and the frame's sync list emptied.
  void shutdownTempBuffers() override;

  // Synchronisation, queries, markers and present (recording side).
  void flushDraws(ThreadedFence *fence);
  void wait() override;
  void waitFor(AsyncCompletionState &sync);
  void addSyncEvent(AsyncCompletionState &sync);
  void beginSurvey(uint32_t name);
  void endSurvey(uint32_t name);
  void beginConditionalRender(uint32_t name);
  void endConditionalRender();
  void insertTimestampQuery(TimestampQuery *query);
  void pushEvent(const char *name);
  void popEvent();
  void writeDebugMessage(const char *msg, int64_t msg_length, int64_t severity);
  void placeAftermathMarker(const char *name);
  void present() override;
  void changeSwapchainMode(const SwapchainMode &new_mode) override;
  void shutdownSwapchain();
  void deleteAsyncCompletionStateOnFinish(AsyncCompletionState &sync);
  uint32_t getPresentCounter() const { return presentCounter.load(std::memory_order_acquire); }
  // The event queries recorded since the last present; touch only with the front guard held.
  const std::vector<AsyncCompletionState *> &getFrameSyncList() const { return frameSyncList; }

  // Frame slots and the execution side. Once the slots exist, works replay into the execution context and
  // their releases go to the current slot (unless a test target or releaser is set).
  void initFrameStates();
  void shutdownFrameStates();
  void makeReadyForFrame();
  DescriptorSetMode getDescriptorSetMode() const;
  void setPipelineManager(PipelineManagerServices *pm) { pipelines = pm; }
  ExecutionRecords *getExecutionRecords() { return exec.get(); }

private:
  bool allocTempSpace(uint32_t type, uint32_t size, TempBufferHolder &out);
  // Host copies of images evicted at a frame start: the executing side cannot take the front guard, so
  // they wait here until the recording side starts its next work (device_context/deferred_destruction.cpp).
  struct QueuedHostCopy
  {
    Image *image;
    Buffer *copy;
    std::vector<VkBufferImageCopy> regions;
  };
  bool queueFrameStartHostCopy(Image *img, Buffer *copy, uint32_t region_count, const VkBufferImageCopy *regions);
  // The caller holds the front guard.
  void takeQueuedHostCopies();

  friend class WorkerThread;

  void replayStream(RenderWork &work);
  // Executing side, before the commands that follow the uploads from `first` on run: captures the states
  // the pre-frame buffer will find, seals, and gives never-used uploaded subresources the upload's state.
  void prepareImageUploads(RenderWork &work, size_t first);
  // Ring push of a replayed work; the oldest work, when it drops out, is emptied and passed to pass_on.
  template <class F>
  void ringPush(RenderWork &work, F &&pass_on);
  void assignNextId();
  // The immediate mode: the target learns of the current work (once: again only after a flush, a change of
  // target or a replay).
  [[gnu::noinline]] ReplayTarget *beginImmediateWork();
  void setTarget(ReplayTarget *t)
  {
    target = t;
    immediateTarget = nullptr;
  }
  bool stopRequested() const { return stopping.load(std::memory_order_acquire); }
  // Bounded wait on a queue: spin, then wait on the event in 1 ms steps. Returns with the lock held and
  // true once cond holds; with stop_aware, returns false (lock released) when the worker is to stop.
  template <class C>
  bool boundedWait(SharedFifoQueue &q, os_event_t &ev, C &&cond, bool stop_aware);
  void workerStopPath();
  void workerLoop();

  Device &device;
  // What the recording side touches on every record sits apart from what the worker writes, by the
  // pair of lines a prefetcher fetches together.
  alignas(128) FrontGuard frontGuard;
  uint32_t executionMode = EXECUTION_MODE_IMMEDIATE;
  // The immediate mode's target once it has learnt of the current work; null again after a flush, a
  // change of target or a replay, and in the other modes.
  ReplayTarget *immediateTarget = nullptr;
  alignas(128) SharedFifoQueue freeQueue;
  alignas(128) SharedFifoQueue pendingQueue;
  std::unique_ptr<WorkerThread> worker;
  os_event_t pushSignal = {}, popSignal = {}, canPostToFreeQueue = {};
  bool eventsCreated = false;
  uint32_t nextWorkItemId = 1;
  std::atomic<uint32_t> frameIndex{0};
  alignas(128) RenderWork current;
  alignas(128) Backend back;
  std::atomic<bool> gpuBound{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> abandoned{false};
  uint32_t pipelineCompileTimeUs = 0;
  WinCritSec bindingLock{"vulkan bindings"};
  // Once a replay has spent more than this compiling variants, it compiles no more (never by default).
  uint32_t pipelineCompileTimeBudgetUs = 0xFFFFFFFF;
  std::array<TempBufferManager, TempBufferManager::TYPE_COUNT> tempBuffers;
  ReplayTarget defaultTarget;
  ReplayTarget *target = &defaultTarget;
  std::unique_ptr<RenderWorkReleaser> defaultReleaser;
  // Read by the worker for each work it frees: a test may swap it while the worker runs.
  std::atomic<RenderWorkReleaser *> releaser{nullptr};
  bool explicitTarget = false, explicitReleaser = false;
  std::unique_ptr<ExecutionRecords> exec;
  PipelineManagerServices *pipelines = nullptr;
  std::vector<AsyncCompletionState *> frameSyncList;
  std::atomic<uint32_t> presentCounter{0};
  uint32_t highestAllocationCount = 0;
  std::atomic<uint32_t> completedWorkId{0};
  std::mutex queuedHostCopyGuard;
  std::vector<QueuedHostCopy> queuedHostCopies;
  std::atomic<bool> hasQueuedHostCopies{false};
};

template <class C>
inline bool DeviceContext::boundedWait(SharedFifoQueue &q, os_event_t &ev, C &&cond, bool stop_aware)
{
  // The spin only reads: taking the lock on every turn would write its line over and over, under the
  // other side's feet.
  for (uint32_t i = 0; i < BOUNDED_WAIT_SPINS; ++i)
  {
    if (cond())
    {
      q.lock.lock();
      if (cond())
        return true;
      q.lock.unlock();
    }
    if (stop_aware && stopRequested())
      return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  for (;;)
  {
    q.lock.lock();
    if (cond())
      return true;
    q.lock.unlock();
    if (stop_aware && stopRequested())
      return false;
    os_event_wait(&ev, 1);
  }
}

template <class F>
inline void DeviceContext::ringPush(RenderWork &work, F &&pass_on)
{
  if (back.ringCount == WORK_RING_SIZE)
  {
    RenderWork &oldest = back.ring[back.ringStart];
    oldest.postFlush();
    pass_on(oldest);
    back.ringStart = (back.ringStart + 1) % WORK_RING_SIZE;
    back.ringCount--;
  }
  back.ring[(back.ringStart + back.ringCount) % WORK_RING_SIZE] = std::move(work);
  back.ringCount++;
}

// The replay of one command: the kind's executor on the target.
void replay_command(uint8_t kind, const uint8_t *record, ReplayTarget &target);
// The replay of a packed stream's commands in order, each between the target's beginCmd and endCmd.
void replay_commands(const uint8_t *bytes, uint64_t size, ReplayTarget &target);
} // namespace drv3d_vulkan
