// Generic buffer objects: creation rules, the lock paths, updates, copies, discards and release.
#include "bufferTestEnv.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

using namespace buf_test;
using vesta_test::CheckCapture;

namespace
{
// Matches a substring of any captured line, whatever its level; the level is the first member of
// the pair and is ignored here.
bool has_log(const std::string &part)
{
  for (auto &l : CheckCapture::logs)
    if (l.second.find(part) != std::string::npos)
      return true;
  return false;
}
// Adds one for each line that contains the text, so a line holding it twice still counts once.
int count_logs(const std::string &part)
{
  int n = 0;
  for (auto &l : CheckCapture::logs)
    n += l.second.find(part) != std::string::npos;
  return n;
}
} // namespace

// The three rules are functions of the flags alone, so no device fixture is needed.
TEST(GenericBufferRules, MemoryClassDiscardCountAndStagingClassFollowTheFlags)
{
  using C = DeviceMemoryClass;
  struct Row
  {
    uint32_t flags;
    // In these rows CPU read access leads to host-resident read-write memory, even for a constant
    // buffer. Without it, a constant buffer that is dynamic or CPU-written stays device resident
    // and host writable, while its vertex or shader-resource counterpart goes to host-resident
    // memory.
    C memory;
    // Number of blocks in the discard ring: 5 for a dynamic constant buffer, 2 for a dynamic
    // vertex buffer, 2 for a staging buffer (CPU read and write, no bind flag) and 1 for the
    // others listed.
    uint32_t discards;
    // Class of the separate buffer used for transfers. It follows the CPU access flags: read alone
    // gives host read-only, read with write gives read-write, and the remaining rows give
    // write-only.
    C staging;
  } rows[] = {
    {SBCF_BIND_VERTEX, C::DEVICE_RESIDENT_BUFFER, 1, C::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER},
    {SBCF_DYNAMIC | SBCF_BIND_CONSTANT, C::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER, 5, C::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER},
    {SBCF_DYNAMIC | SBCF_BIND_VERTEX, C::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 2, C::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER},
    {SBCF_DYNAMIC | SBCF_CPU_ACCESS_READ | SBCF_BIND_CONSTANT, C::HOST_RESIDENT_HOST_READ_WRITE_BUFFER, 5,
      C::HOST_RESIDENT_HOST_READ_ONLY_BUFFER},
    {SBCF_CPU_ACCESS_WRITE | SBCF_CPU_ACCESS_READ, C::HOST_RESIDENT_HOST_READ_WRITE_BUFFER, 2, C::HOST_RESIDENT_HOST_READ_WRITE_BUFFER},
    {SBCF_CPU_ACCESS_WRITE | SBCF_BIND_CONSTANT, C::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, C::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER},
    {SBCF_CPU_ACCESS_WRITE | SBCF_BIND_SHADER_RES, C::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, C::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER},
    // A CPU-read buffer with a bind flag is no staging buffer.
    {SBCF_CPU_ACCESS_WRITE | SBCF_CPU_ACCESS_READ | SBCF_BIND_SHADER_RES, C::HOST_RESIDENT_HOST_READ_WRITE_BUFFER, 1,
      C::HOST_RESIDENT_HOST_READ_WRITE_BUFFER},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.flags);
    EXPECT_EQ(generic_buffer_memory_class(r.flags), r.memory);
    EXPECT_EQ(generic_buffer_discard_count(r.flags), r.discards);
    EXPECT_EQ(generic_buffer_staging_class(r.flags), r.staging);
  }
}

TEST_F(BufferDevice, SizesAndElementCounts)
{
  struct Row
  {
    uint32_t elem, count;
    // The count is derived from the byte size. With an element size of 0 the size is 0 * 16 = 0
    // and the expected count is 0, not the 16 asked for, so the getter has to cope with a zero
    // divisor.
    int numElements;
  } rows[] = {{4, 16, 16}, {12, 10, 10}, {0, 16, 0}, {1, 100, 100}};
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.elem);
    GenericBufferInterface *b = make(r.elem, r.count, SBCF_BIND_SHADER_RES, "sized");
    EXPECT_EQ(b->ressize(), (int)(r.elem * r.count));
    EXPECT_EQ(b->getElementSize(), (int)r.elem);
    EXPECT_EQ(b->getNumElements(), r.numElements);
    EXPECT_EQ(b->restype(), RES3D_SBUF);
    EXPECT_FALSE(b->setReloadCallback(nullptr));
    drop(b);
  }
  // The remainder of a size that is not a whole number of elements is dropped.
  GenericBufferInterface *b = make(1, 100, SBCF_BIND_VERTEX, "bytes");
  EXPECT_EQ(b->getFlags(), (int)SBCF_BIND_VERTEX);
  EXPECT_STREQ(b->getStatName(), "bytes");
}

TEST_F(BufferDevice, RawAndStructuredRules)
{
  struct Row
  {
    uint32_t flags, elem;
    // Raw buffers report 4 whatever was asked: 1 becomes 4 silently, and 2 becomes 4 after the
    // failed check. Other buffers keep the requested size.
    int structSize;
    // Raw buffers get format index 29, the same index the typed view test sets on its r32 store;
    // the others keep index 0.
    uint32_t formatRow;
    // The log concerns structured buffers: sizes 20 and 6 are reported, while 3, 8, 12, 16, 32 and
    // 48 are not. A raw buffer has views because it has a format; a structured one is created
    // without them.
    bool failedCheck, unfriendlyLog, views;
  } rows[] = {
    {SBCF_MISC_RAW | SBCF_BIND_SHADER_RES, 4, 4, 29, false, false, true},
    {SBCF_MISC_RAW | SBCF_BIND_SHADER_RES, 1, 4, 29, false, false, true},
    {SBCF_MISC_RAW | SBCF_BIND_SHADER_RES, 2, 4, 29, true, false, true},
    {SBCF_MISC_STRUCTURED | SBCF_BIND_SHADER_RES, 12, 12, 0, false, false, false},
    {SBCF_MISC_STRUCTURED | SBCF_BIND_SHADER_RES, 20, 20, 0, false, true, false},
    {SBCF_MISC_STRUCTURED | SBCF_BIND_SHADER_RES, 6, 6, 0, false, true, false},
    {SBCF_MISC_STRUCTURED | SBCF_BIND_SHADER_RES, 3, 3, 0, false, false, false},
    {SBCF_MISC_STRUCTURED | SBCF_BIND_SHADER_RES, 8, 8, 0, false, false, false},
    {SBCF_MISC_STRUCTURED | SBCF_BIND_SHADER_RES, 48, 48, 0, false, false, false},
    {SBCF_MISC_STRUCTURED | SBCF_BIND_SHADER_RES, 16, 16, 0, false, false, false},
    {SBCF_MISC_STRUCTURED | SBCF_BIND_SHADER_RES, 32, 32, 0, false, false, false},
    // Only structured buffers are checked for their element size.
    {SBCF_BIND_SHADER_RES, 12, 12, 0, false, false, false},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(std::to_string(r.flags) + " " + std::to_string(r.elem));
    // A capture for each row, since records must not carry over: the row after the raw buffer of
    // element size 2 expects no failed check.
    vk_test::LogAndFatalCapture capture;
    // The raw row with element size 2 fails a check on purpose, so the assertion has to be
    // recorded and the creation has to go on.
    vgs_assertion_handler = &CheckCapture::onAssert;
    GenericBufferInterface *b = make(r.elem, 64, r.flags, "shaped");
    EXPECT_EQ(CheckCapture::hasAssert("struct_size == 1 || struct_size == 4"), r.failedCheck);
    // The message names the requested element size and the buffer, so the text is built from the
    // row.
    EXPECT_EQ(has_log("The structure size of " + std::to_string(r.elem) + " of buffer shaped has a hardware unfriendly size"),
      r.unfriendlyLog);
    EXPECT_EQ(b->getElementSize(), r.structSize);
    EXPECT_EQ(b->getFormat().index, r.formatRow);
    EXPECT_EQ(b->getBuffer()->views.empty(), !r.views);
    drop(b);
  }
}

TEST_F(BufferDevice, TypedViewsFollowTheFormat)
{
  // An empty FormatStore means an untyped buffer, which gets no views.
  EXPECT_TRUE(make(4, 16, SBCF_BIND_SHADER_RES, "plain", FormatStore())->getBuffer()->views.empty());
  FormatStore r32;
  r32.setIndex(29);
  GenericBufferInterface *typed = make(4, 16, SBCF_BIND_SHADER_RES | SBCF_DYNAMIC, "typed", r32);
  // One view for each discard block, because a typed view covers a fixed range and cannot follow
  // the ring to another block.
  EXPECT_EQ(typed->getBuffer()->views.size(), typed->getBuffer()->desc.discardCount);
  // A replacement made by a discard keeps typed views.
  for (int i = 0; i < 3; ++i)
  {
    ASSERT_EQ(typed->lock(0, 0, nullptr, VBLOCK_WRITEONLY | VBLOCK_DISCARD), 1);
    typed->unlock();
  }
  // Starting with 2 blocks, as the rule table gives for a dynamic vertex buffer, the first discard
  // takes block 1, the second finds none free and gets a ring of 2 + 3 = 5, and the third moves on
  // inside it.
  EXPECT_EQ(typed->getBuffer()->desc.discardCount, 5u);
  EXPECT_EQ(typed->getBuffer()->views.size(), 5u);
}

TEST_F(BufferDevice, DynamicConstantBufferAdvancesItsRingAndTellsTheFrontState)
{
  GenericBufferInterface *b = make(16, 4, SBCF_DYNAMIC | SBCF_CPU_ACCESS_WRITE | SBCF_BIND_CONSTANT, "cb");
  Buffer *first = b->getBuffer();
  EXPECT_EQ(first->desc.memoryClass, DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER);
  EXPECT_EQ(first->desc.discardCount, 5u);
  // Bound as constant buffer and (flags aside) as vertex stream 0: a discard re-marks the constant slot only.
  State &fs = api_state.state;
  // Written straight into the state instead of through the d3d:: setters, so that a buffer without
  // the vertex flag can stand in a vertex slot.
  fs.stageResources[STAGE_PS].bRegisterBuffers[2] = b;
  fs.vertexBuffers[0] = b;
  // The ring has 5 blocks and block 0 is current after creation, so four discards reach blocks 1
  // to 4 without a new Buffer object.
  for (uint32_t i = 1; i <= 4; ++i)
  {
    // Cleared in each round, otherwise the mark of the first discard would satisfy the later
    // checks.
    fs.stageResources[STAGE_PS].bRegisterDirty = 0;
    fs.dirty = 0;
    void *p = nullptr;
    ASSERT_EQ(b->lock(0, 0, &p, VBLOCK_WRITEONLY | VBLOCK_DISCARD), 1);
    EXPECT_EQ(b->getBuffer(), first);
    EXPECT_EQ(first->currentDiscardIndex, i);
    EXPECT_EQ(p, first->getMappedOffset(first->getCurrentDiscardOffset()));
    // The whole buffer of 16 * 4 = 64 bytes is written; a discard leaves the old contents
    // undefined.
    memset(p, (int)i, 64);
    EXPECT_EQ(b->unlock(), 1);
    EXPECT_EQ(fs.stageResources[STAGE_PS].bRegisterDirty, 1u << 2) << "discard " << i;
    EXPECT_FALSE(fs.isDirty(DirtyState::VERTEX_BUFFER_0)) << "not a vertex buffer";
    EXPECT_EQ(fs.stageResources[STAGE_PS].bRegisterBuffers[2], b) << "nothing is unbound";
  }
  // The state holds plain pointers to b, so the slots filled by hand are emptied before the test
  // goes on.
  fs.clearBindings();
  // Every block is taken within this frame: the fifth discard replaces the buffer by a larger ring.
  ASSERT_EQ(b->lock(0, 0, nullptr, VBLOCK_WRITEONLY | VBLOCK_DISCARD), 1);
  b->unlock();
  // The interface object stays the same while the Buffer behind it changes, so a Buffer pointer
  // kept across a discard can become stale. The ring grows from 5 to 8 blocks and the name is
  // carried over.
  EXPECT_NE(b->getBuffer(), first);
  EXPECT_EQ(b->getBuffer()->desc.discardCount, 8u);
  EXPECT_STREQ(b->getStatName(), "cb");
}

TEST_F(BufferDevice, ReadLockAtTheEndOfTheRingReadsTheCurrentBlock)
{
  // A dynamic buffer in host-visible memory is written and read through its mapping.
  GenericBufferInterface *b = make(1, 256, SBCF_DYNAMIC | SBCF_CPU_ACCESS_WRITE | SBCF_CPU_ACCESS_READ | SBCF_BIND_VERTEX, "dyn");
  ASSERT_TRUE(b->getBuffer()->hasMappedMemory());
  // The mapping serves both directions, so no staging buffer is created.
  EXPECT_EQ(b->getStaging(), nullptr);
  std::vector<uint8_t> data = pattern(256, 3);
  // The discard moves from block 0 to block 1, the last of a ring of 2. The reads below match only
  // if they add the offset of the current block.
  ASSERT_TRUE(b->updateData(0, 256, data.data(), VBLOCK_DISCARD));
  EXPECT_EQ(readBack(b, 0, 256), data);
  // Bytes 100 to 119: the lock offset is added on top of the block offset.
  EXPECT_EQ(readBack(b, 100, 20), std::vector<uint8_t>(data.begin() + 100, data.begin() + 120));
}

TEST_F(BufferDevice, LockOfSizeZeroReachesTheEndOfTheBuffer)
{
  GenericBufferInterface *b = make(1, 512, SBCF_READABLE | SBCF_BIND_VERTEX, "host copied");
  void *p = nullptr;
  // Size 0 stands for the rest of the buffer: 512 - 100 = 412 bytes.
  ASSERT_EQ(b->lock(100, 0, &p, VBLOCK_WRITEONLY), 1);
  EXPECT_EQ(p, b->getLocalBuffer() + 100);
  // Drops the calls recorded so far, so the next take() holds those of the unlock alone.
  exec.take();
  b->unlock();
  // The unlock uploads 412 bytes from offset 100: the lock ran to the end of the buffer.
  std::vector<std::string> calls = exec.take();
  ASSERT_FALSE(calls.empty());
  // The numbers are source offset, destination offset and size. The source starts at 0 because the
  // staging buffer holds just the locked range.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "uploadBuffer 0 100 412"), calls.end());
}

TEST_F(BufferDevice, ReadableVertexBufferKeepsAHostCopyAndUploadsTheLockedRange)
{
  GenericBufferInterface *b = make(1, 1024, SBCF_READABLE | SBCF_BIND_VERTEX, "readable vb");
  // The readable flag on a vertex buffer gives it a copy in host memory. Locks hand out pointers
  // into that copy, and the unlock brings the GPU buffer up to date.
  ASSERT_NE(b->getLocalBuffer(), nullptr);
  EXPECT_EQ(b->getStaging(), nullptr);
  std::vector<uint8_t> data = pattern(64, 9);
  void *p = nullptr;
  ASSERT_EQ(b->lock(128, 64, &p, VBLOCK_WRITEONLY), 1);
  EXPECT_EQ(p, b->getLocalBuffer() + 128);
  memcpy(p, data.data(), 64);
  exec.take();
  b->unlock();
  // A plain write of a host-copied buffer goes through a temporary staging buffer, uploaded at once.
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"uploadBuffer 0 128 64", "destroyBuffer"}));
  exec.submit();
  // The GPU buffer holds the range too.
  const Buffer *gpu = b->getBuffer();
  // In this fixture even a device-resident buffer is mapped, so the GPU side can be inspected
  // directly. In SplitMemoryBufferDevice it is not.
  ASSERT_TRUE(gpu->hasMappedMemory());
  EXPECT_EQ(0, memcmp(gpu->getMappedOffset(gpu->getCurrentDiscardOffset() + 128), data.data(), 64));
  // Reads come from the host copy: nothing is transferred.
  EXPECT_EQ(readBack(b, 128, 64), data);
  EXPECT_TRUE(exec.take().empty());
  // Losing the readable flag keeps the host copy.
  b->discardReadableFlag();
  // The flag disappears from getFlags() while the copy stays allocated, so the presence of the
  // host copy must not be derived from the flags.
  EXPECT_EQ(b->getFlags(), (int)SBCF_BIND_VERTEX);
  EXPECT_NE(b->getLocalBuffer(), nullptr);
}

TEST_F(BufferDevice, CopyToCopiesWholeBuffersAndRanges)
{
  const uint32_t n = 4096;
  GenericBufferInterface *src = make(4, n / 4, SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED, "src");
  GenericBufferInterface *dst = make(4, n / 4, SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED, "dst");
  std::vector<uint8_t> data = pattern(n, 1), more = pattern(256, 77);
  ASSERT_TRUE(src->updateData(0, n, data.data(), 0));
  ASSERT_TRUE(src->copyTo(dst));
  // Changes the source after the full copy. The first 256 bytes of dst must keep the old data,
  // which shows that the second copy touched only its range.
  ASSERT_TRUE(src->updateData(0, 256, more.data(), 0));
  // The arguments are destination offset, source offset and size: source bytes 0 to 255 land at
  // 1024 to 1279.
  ASSERT_TRUE(src->copyTo(dst, 1024, 0, 256));
  std::vector<uint8_t> expected = data;
  memcpy(expected.data() + 1024, more.data(), 256);
  EXPECT_EQ(readBack(dst, 0, n), expected);
}

// The flush at unlock of a directly mapped buffer depends on whether its memory counts as coherent.
TEST_F(BufferDevice, DirectlyMappedWritesAreFlushedOnNonCoherentMemory)
{
  // Static because the replacement below has to convert to a plain function pointer, and a lambda
  // with captures cannot.
  static int flushes;
  static PFN_vkFlushMappedMemoryRanges original;
  original = dev.device.vkFlushMappedMemoryRanges;
  dev.device.vkFlushMappedMemoryRanges = [](VkDevice d, uint32_t n, const VkMappedMemoryRange *r) {
    // Counts ranges rather than calls, so one call with two ranges would add 2.
    flushes += (int)n;
    return original(d, n, r);
  };
  struct Row
  {
    bool allowCoherentMemory;
    // Expected number of flushed ranges for one lock and unlock. Non-coherent memory needs the
    // flush for the device to see host writes; coherent memory needs none.
    int flushes;
  } rows[] = {{false, 1}, {true, 0}};
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.allowCoherentMemory);
    // Set before the buffer is created, so creation and unlock work under the same setting.
    dev.configFlags = r.allowCoherentMemory ? (1ull << Device::Config::ALLOW_COHERENT_MEMORY) : 0;
    GenericBufferInterface *b = make(1, 4096, SBCF_DYNAMIC | SBCF_BIND_VERTEX, "mapped");
    ASSERT_TRUE(b->getBuffer()->hasMappedMemory());
    flushes = 0;
    void *p = nullptr;
    // Writing without a discard stays in the current block and goes straight to the mapping, so
    // the flush at unlock is the only thing that differs between the rows.
    ASSERT_EQ(b->lock(256, 512, &p, VBLOCK_WRITEONLY | VBLOCK_NOOVERWRITE), 1);
    memset(p, 0x5A, 512);
    b->unlock();
    EXPECT_EQ(flushes, r.flushes);
    drop(b);
  }
  dev.device.vkFlushMappedMemoryRanges = original;
  dev.configFlags = 0;
}

TEST_F(BufferDevice, UnlockedReadBackIsRequestedThenCollectedWithoutWaiting)
{
  // A shader-writable buffer in host-visible memory: the read lock asks for a host flush.
  GenericBufferInterface *b = make(4, 64, SBCF_DYNAMIC | SBCF_CPU_ACCESS_READ | SBCF_BIND_UNORDERED, "rw");
  ASSERT_TRUE(b->getBuffer()->hasMappedMemory());
  exec.take();
  // A read lock without a pointer only places the request. It returns 0, so the buffer is not
  // locked and no unlock follows.
  EXPECT_EQ(b->lock(0, 64, nullptr, VBLOCK_READONLY), 0);
  EXPECT_TRUE(b->hasPendingReadback());
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"flushBufferToHost 0 64"}));
  void *p = nullptr;
  // The same range with a pointer collects the request: the lock succeeds, the pending state ends,
  // and an unlock is due.
  ASSERT_EQ(b->lock(0, 64, &p, VBLOCK_READONLY), 1);
  EXPECT_FALSE(b->hasPendingReadback());
  EXPECT_TRUE(exec.take().empty()); // collected: no second request and no wait
  b->unlock();
  // With nothing pending, a read lock with a pointer requests and waits.
  ASSERT_EQ(b->lock(0, 64, &p, VBLOCK_READONLY), 1);
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"flushBufferToHost 0 64", "wait"}));
  b->unlock();
}

TEST_F(BufferDevice, DestroyReturnsPoolObjectsAndIgnoresOthers)
{
  GenericBufferInterface *pooled;
  {
    // The pool is shared state, so allocation runs under its lock. The inner scope releases the
    // lock before the later calls on the pool.
    OSSpinlockScopedLock lock(api_state.bufferPoolLock);
    pooled = api_state.bufferPool.allocate(1, 64, SBCF_BIND_VERTEX, FormatStore(), "pooled");
  }
  // Taken after the allocation, so destroying the pooled buffer must give one less.
  const uint32_t live = api_state.bufferPool.liveCount();
  exec.take();
  api_state.state.vertexBuffers[2] = pooled;
  pooled->destroy();
  EXPECT_EQ(api_state.bufferPool.liveCount(), live - 1);
  EXPECT_EQ(api_state.state.vertexBuffers[2], nullptr) << "the destructor unbinds it";
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"destroyBuffer"}));

  // An object of no pool block is left alone.
  GenericBufferInterface *outside = make(1, 64, SBCF_BIND_VERTEX, "outside");
  // This buffer comes from make() and not from the pool. Its slot stays filled after free_buffer,
  // which shows that no destructor ran.
  api_state.state.vertexBuffers[3] = outside;
  free_buffer(outside);
  EXPECT_EQ(api_state.bufferPool.liveCount(), live - 1);
  EXPECT_EQ(api_state.state.vertexBuffers[3], outside) << "not destroyed";
  EXPECT_STREQ(outside->getStatName(), "outside");
}

TEST_F(BufferDevice, FailedChecksOfLockAndUnlock)
{
  vk_test::LogAndFatalCapture capture;
  // Both handlers record instead of stopping, so lock and unlock run on past each failed check.
  vgs_assertion_handler = &CheckCapture::onAssert;
  vgs_fatal_handler = &CheckCapture::onFatal;
  GenericBufferInterface *b = make(1, 128, SBCF_BIND_SHADER_RES, "checked");
  struct Row
  {
    uint32_t ofs, size;
    int flags;
    // Text of the expected condition. 127 + 2 = 129 exceeds the 128 bytes; offset 128 is already
    // the end, even with size 0. The last two rows use the same lock, because flags 0 on a buffer
    // without a host copy breaks two separate conditions.
    const char *cond;
  } rows[] = {
    {127, 2, VBLOCK_WRITEONLY | VBLOCK_NOOVERWRITE, "ofs_bytes + size_bytes <= bufSize"},
    {128, 0, VBLOCK_WRITEONLY | VBLOCK_NOOVERWRITE, "ofs_bytes < bufSize"},
    {0, 16, 0, "(flags != 0) || (nullptr != localBuffer)"},
    {0, 16, 0, "((VBLOCK_DISCARD | VBLOCK_NOOVERWRITE) & lastLockFlags) || localBuffer"},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.cond);
    CheckCapture::clear();
    // The lock goes on past the check; no pointer is asked, so nothing is written out of range.
    EXPECT_EQ(b->lock(r.ofs, r.size, nullptr, r.flags), 1);
    b->unlock();
    // Looked up after both calls, since a row passes whether its condition failed in the lock or
    // in the unlock.
    EXPECT_TRUE(CheckCapture::hasAssert(r.cond));
  }
  // A lock with flags 0 proceeds as a write lock: its unlock writes the range.
  CheckCapture::clear();
  exec.take();
  void *p = nullptr;
  ASSERT_EQ(b->lock(0, 16, &p, 0), 1);
  b->unlock();
  EXPECT_FALSE(exec.take().empty());

  // An unlock without a lock fails its check and then the race check.
  CheckCapture::clear();
  b->unlock();
  EXPECT_TRUE(CheckCapture::hasAssert("lastLockFlags != 0"));
  // Exactly one fatal error is expected, and its text carries the buffer name in brackets.
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_NE(CheckCapture::fatals[0].find("vulkan: buffer lock race check [checked]: too much unlocks"), std::string::npos);
}

// Paths of memory the host cannot reach.

TEST_F(SplitMemoryBufferDevice, StaticVertexBufferUploadsFirstThenCopiesInOrder)
{
  GenericBufferInterface *b = make(1, 2048, SBCF_BIND_VERTEX, "static vb");
  // The host has no mapping here, so writes need a transfer and the call log shows which kind was
  // chosen.
  ASSERT_FALSE(b->getBuffer()->hasMappedMemory());
  EXPECT_EQ(b->getBuffer()->desc.memoryClass, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER);
  EXPECT_EQ(b->getBuffer()->desc.discardCount, 1u);
  EXPECT_EQ(b->getStaging(), nullptr);
  std::vector<uint8_t> first = pattern(2048, 5), second = pattern(300, 200);

  exec.take();
  void *p = nullptr;
  ASSERT_EQ(b->lock(0, 2048, &p, VBLOCK_WRITEONLY), 1);
  // The first write gets a temporary staging buffer that exists from lock to unlock. Its block may
  // be larger than the request, hence the comparison with at least 2048.
  ASSERT_NE(b->getStaging(), nullptr);
  EXPECT_TRUE(b->getStaging()->desc.temporary);
  EXPECT_GE(b->getStaging()->desc.blockSize, 2048u);
  memcpy(p, first.data(), 2048);
  b->unlock();
  EXPECT_EQ(b->getStaging(), nullptr);
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"uploadBuffer 0 0 2048", "destroyBuffer"}));

  ASSERT_EQ(b->lock(1000, 300, &p, VBLOCK_WRITEONLY), 1);
  // Later writes use temporary upload memory instead of a staging buffer, and the unlock records a
  // copy in its place among the other commands.
  EXPECT_EQ(b->getStaging(), nullptr);
  EXPECT_TRUE(b->hasTempUpload());
  memcpy(p, second.data(), 300);
  b->unlock();
  EXPECT_FALSE(b->hasTempUpload());
  // The copy runs from source offset 0 to destination offset 1000 for 300 bytes, so bytes 1000 to
  // 1299 change and the rest keeps the first upload.
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"allocTempBuffer 3 300", "copyBuffer 0 1000 300"}));

  std::vector<uint8_t> expected = first;
  memcpy(expected.data() + 1000, second.data(), 300);
  EXPECT_EQ(readBack(b, 0, 2048), expected);
}

TEST_F(SplitMemoryBufferDevice, UpdateDataAfterTheFirstWriteGoesThroughTemporaryMemory)
{
  GenericBufferInterface *b = make(4, 256, SBCF_BIND_SHADER_RES, "updated");
  std::vector<uint8_t> first = pattern(1024, 11), second = pattern(128, 99);
  exec.take();
  ASSERT_TRUE(b->updateData(0, 1024, first.data(), 0));
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"uploadBuffer 0 0 1024", "destroyBuffer"}));
  ASSERT_TRUE(b->updateData(512, 128, second.data(), 0));
  // updateData already has the bytes and hands them over in one step, where a lock first has to
  // allocate temporary memory for the caller to fill.
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"copyToTempBuffer 3 128", "copyBuffer 0 512 128"}));
  EXPECT_EQ(b->getStaging(), nullptr);
  // No temporary memory may stay held once the update is done.
  EXPECT_EQ(exec.temp.heldCount.load(), 0);
  EXPECT_EQ(b->getCompletedUpdates(), 2u);
  std::vector<uint8_t> expected = first;
  memcpy(expected.data() + 512, second.data(), 128);
  EXPECT_EQ(readBack(b, 0, 1024), expected);
}

TEST_F(SplitMemoryBufferDevice, CopyThroughDeviceLocalMemoryRoundTrips)
{
  const uint32_t n = 8192;
  GenericBufferInterface *src = make(4, n / 4, SBCF_BIND_SHADER_RES, "src");
  GenericBufferInterface *dst = make(4, n / 4, SBCF_BIND_SHADER_RES, "dst");
  ASSERT_FALSE(src->getBuffer()->hasMappedMemory());
  std::vector<uint8_t> data = pattern(n, 42);
  void *p = nullptr;
  ASSERT_EQ(src->lock(0, n, &p, VBLOCK_WRITEONLY), 1);
  memcpy(p, data.data(), n);
  src->unlock();
  ASSERT_TRUE(src->copyTo(dst));
  EXPECT_EQ(readBack(dst, 0, n), data);
  // A range in the middle, bytes 4000 to 4095, to show that the source offset of the download is
  // respected.
  EXPECT_EQ(readBack(dst, 4000, 96), std::vector<uint8_t>(data.begin() + 4000, data.begin() + 4096));
}

TEST_F(SplitMemoryBufferDevice, PendingReadBackIsCollectedAndRefusedLocksAreReportedOnce)
{
  GenericBufferInterface *b = make(4, 64, SBCF_READABLE | SBCF_BIND_SHADER_RES, "read back");
  std::vector<uint8_t> data = pattern(256, 33);
  ASSERT_TRUE(b->updateData(0, 256, data.data(), 0));
  exec.take();
  // Here the readable flag does not spare the transfer: the read lock asks for a download of the
  // range and returns 0 without locking.
  EXPECT_EQ(b->lock(0, 256, nullptr, VBLOCK_READONLY), 0);
  EXPECT_TRUE(b->hasPendingReadback());
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"donwloadBuffer 0 0 256"}));

  // Locks that are no read-back collection are refused while the request is pending, reported once.
  {
    // Captures the log, because the refusal message is counted below. Two refused locks must give
    // one line.
    vk_test::LogAndFatalCapture capture;
    void *p = nullptr;
    EXPECT_EQ(b->lock(0, 16, &p, VBLOCK_WRITEONLY | VBLOCK_NOOVERWRITE), 0);
    EXPECT_EQ(b->lock(0, 16, &p, VBLOCK_WRITEONLY | VBLOCK_NOOVERWRITE), 0);
    EXPECT_EQ(count_logs("refused: a read-back requested earlier was not collected"), 1);
    // The buffer is not left locked.
    EXPECT_EQ(b->lock(0, 16, nullptr, VBLOCK_READONLY), 0);
  }
  exec.submit(); // the frame that carried the request has finished
  exec.take();
  void *p = nullptr;
  // Collects the 256 bytes requested first. The 16-byte request made in between neither replaced
  // that request nor started a download of its own.
  ASSERT_EQ(b->lock(0, 256, &p, VBLOCK_READONLY), 1);
  EXPECT_TRUE(exec.take().empty()); // no new download, no wait
  EXPECT_EQ(std::vector<uint8_t>((uint8_t *)p, (uint8_t *)p + 256), data);
  b->unlock();
}

TEST_F(SplitMemoryBufferDevice, LargerReadAfterASmallRequestGetsAStagingBufferOfItsSize)
{
  GenericBufferInterface *b = make(4, 1024, SBCF_BIND_SHADER_RES, "grown read");
  std::vector<uint8_t> data = pattern(4096, 17);
  ASSERT_TRUE(b->updateData(0, 4096, data.data(), 0));
  EXPECT_EQ(b->lock(0, 16, nullptr, VBLOCK_READONLY), 0);
  // The staging buffer outlives the lock that returned 0, because the requested data arrives in
  // it.
  ASSERT_NE(b->getStaging(), nullptr);
  // A precondition of the test: if the small request already had a staging buffer of 4096 bytes,
  // no replacement would be needed.
  ASSERT_LT(b->getStaging()->desc.blockSize, 4096u);
  exec.take();
  // The pending request covers 16 bytes only: the whole range is read anew, into a staging buffer that holds it.
  EXPECT_EQ(readBack(b, 0, 4096), data);
  // The small staging buffer goes first, then the full range is downloaded and waited for, and the
  // last destroy releases the larger staging buffer after the read.
  EXPECT_EQ(exec.take(), (std::vector<std::string>{"destroyBuffer", "donwloadBuffer 0 0 4096", "wait", "destroyBuffer"}));
}
