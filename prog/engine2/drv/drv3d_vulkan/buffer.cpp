// Generic buffer objects: creation, the lock and unlock protocol, updates, copies and destruction.
#include "buffer.h"
#include "api_state.h"
#include "device.h"
#include "device_resource.h"
#include "state.h"
#include "temp_buffer.h"
#include <drv3d/timestampDriver.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
constexpr uint32_t LOCK_READ = VBLOCK_READONLY;
constexpr uint32_t LOCK_WRITE = VBLOCK_WRITEONLY;
// Row of VK_FORMAT_R32_UINT, the element format of raw buffers.
constexpr uint32_t RAW_BUFFER_FORMAT_ROW = 29;
// Counter of the draw statistics that counts buffer locks.
constexpr int DRAW_STAT_BUFFER_LOCKS = 2;

// A failed check with its condition text and message; the caller goes on when the handler returns.
template <class... A>
void check_failed(const char *file, int line, const char *func, const char *cond, const char *fmt, const A &...a)
{
  // The debugger break is taken when the handler returns true; otherwise execution continues after
  // the failed check.
  if (vesta_assert_failed(false, file, line, func, cond, fmt, a...))
    VES_DEBUG_BREAK();
}
// The condition text is passed separately from the expression, so the reported wording can differ
// from the code. The message arguments are evaluated only when the check fails.
#define BUF_CHECK(expr, cond, ...)                                        \
  do                                                                      \
  {                                                                       \
    if (__builtin_expect(!(expr), 0))                                     \
      check_failed(__FILE__, __LINE__, __func__, cond, __VA_ARGS__);      \
  } while (0)

DeviceContextServices &context() { return *get_device().context; }

// The bind bits must equal vertex or index exactly. A buffer bound as both, or as one of them plus
// another use within the mask, gets no host copy.
bool is_host_copied(uint32_t flags)
{
  const uint32_t bind = flags & SBCF_BIND_MASK;
  return (flags & SBCF_READABLE) && (bind == SBCF_BIND_VERTEX || bind == SBCF_BIND_INDEX);
}

const char *debug_name_of(const Buffer *b) { return b ? b->getDebugName() : "<null>"; }
// The offset is relative to the discard block in use, so the pointer must be taken after any
// discard in the same lock.
uint8_t *mapped_at_current_block(const Buffer *b, uint32_t offset) { return b->getMappedOffset(b->getCurrentDiscardOffset() + offset); }
} // namespace

// The order of the tests matters: a buffer that is neither dynamic nor CPU-writable stays device
// resident even with the CPU read flag, and CPU read wins over the constant-buffer case.
DeviceMemoryClass generic_buffer_memory_class(uint32_t f)
{
  if (!(f & (SBCF_DYNAMIC | SBCF_CPU_ACCESS_WRITE)))
    return DeviceMemoryClass::DEVICE_RESIDENT_BUFFER;
  if (f & SBCF_CPU_ACCESS_READ)
    return DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER;
  if (f & SBCF_BIND_CONSTANT)
    return DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER;
  return DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER;
}

// Number of blocks a buffer can cycle through on discard: 5 for dynamic constant buffers, 2 for
// other dynamic ones. Without the dynamic flag it is 2 only if, among bits 14 to 23, exactly bits
// 14 and 15 are set; 0x1C000 therefore gives 1.
uint32_t generic_buffer_discard_count(uint32_t f)
{
  if (f & SBCF_DYNAMIC)
    return (f & SBCF_BIND_CONSTANT) ? 5 : 2;
  return ((f & 0xFFC000) == 0xC000) ? 2 : 1;
}

DeviceMemoryClass generic_buffer_staging_class(uint32_t f)
{
  if ((f & SBCF_CPU_ACCESS_READ) && (f & SBCF_CPU_ACCESS_WRITE))
    return DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER;
  if (f & SBCF_CPU_ACCESS_READ)
    return DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER;
  return DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER;
}

GenericBufferInterface::GenericBufferInterface(uint32_t struct_size, uint32_t element_count, uint32_t cflags, FormatStore fmt,
  const char *buf_name) :
  bufSize(struct_size * element_count), flags(cflags), name(buf_name ? buf_name : ""), structSize((uint16_t)struct_size), format(fmt)
{
  Device &dev = get_device();
  const bool hostCopied = is_host_copied(cflags);
  // Vulkan has no empty buffers: an empty one still gets a byte.
  buffer = dev.createBuffer(bufSize ? bufSize : 1, generic_buffer_memory_class(cflags), generic_buffer_discard_count(cflags), false, false);
  // Dynamic buffers whose memory the CPU cannot map get a full-size staging buffer that lives as
  // long as they do. Its block count follows the same 5 or 2 split as the main buffer, since lock
  // discards both together. Host-copied buffers do without and create staging when needed.
  if (!buffer->hasMappedMemory() && isDynamic() && !hostCopied)
    staging = dev.createBuffer(bufSize ? bufSize : 1, generic_buffer_staging_class(cflags), (cflags & SBCF_BIND_CONSTANT) ? 5 : 2, false, false);

  if (cflags & SBCF_MISC_RAW)
  {
    BUF_CHECK(struct_size == 1 || struct_size == 4, "struct_size == 1 || struct_size == 4", nullptr);
    format = FormatStore();
    format.setIndex(RAW_BUFFER_FORMAT_ROW);
    structSize = 4;
  }
  // Above 16 bytes an element should fill whole 16-byte rows, from 5 to 16 whole 4-byte words.
  else if ((cflags & SBCF_MISC_STRUCTURED) && ((struct_size > 16 && struct_size % 16) || (struct_size > 4 && struct_size <= 16 && struct_size % 4)))
    logerr("The structure size of %u of buffer %s has a hardware unfriendly size and probably results in degraded performance. "
           "For some platforms it might requires the shader compiler to restructure the structure type to avoid layout violations "
           "and on other platforms it results in wasted memory as the memory manager has to insert extra padding to align the "
           "buffer properly.",
      struct_size, name.str());

  // This has to come after the raw branch, which replaces the format the view is made with.
  if (format.asByte() & 0x7F)
    dev.addBufferView(buffer, format);
  // From here on the presence of localBuffer, not the readable flag, selects the host-copy paths
  // in lock and unlock.
  if (hostCopied)
    localBuffer = (uint8_t *)memalloc_default(bufSize ? bufSize : 1);
  nameBuffer();
  if (staging)
    staging->setStagingDebugName(buffer);
}

GenericBufferInterface::~GenericBufferInterface()
{
  // Users of the buffer are notified while its backing buffers still exist; those are handed to
  // the context for destruction afterwards.
  notify_delete(this);
  if (staging)
    context().destroyBuffer(staging);
  if (buffer)
    context().destroyBuffer(buffer);
  releaseTempUpload();
  if (localBuffer)
    memfree_anywhere(localBuffer);
}

void GenericBufferInterface::destroy() { free_buffer(this); }

// Changes the flag word only. A host copy allocated by the constructor stays in use until
// destruction.
int GenericBufferInterface::discardReadableFlag()
{
  flags &= ~(uint32_t)SBCF_READABLE;
  return (int)flags;
}

const char *GenericBufferInterface::getStatName() const { return buffer ? buffer->getDebugName() : "<null>"; }

void GenericBufferInterface::nameBuffer() { get_device().setBufName(buffer, name.str()); }

// Clearing the pointer makes repeated calls harmless, and it also tells unlock which path the lock
// took.
void GenericBufferInterface::releaseTempUpload()
{
  if (!tempUpload)
    return;
  tempUpload->release();
  delete tempUpload;
  tempUpload = nullptr;
}

// Staging is kept across locks only for dynamic buffers without a host copy. For the others it is
// sized to the locked range and dropped by unlock. For example, a read-back request for 64 bytes
// followed by a lock of 256 replaces the 64-byte buffer, and the cleared pendingReadback makes the
// lock download again.
void GenericBufferInterface::ensureStaging(uint32_t len, bool read, bool write)
{
  const bool perLock = !isDynamic() || localBuffer;
  // A per-lock staging buffer left by an earlier read-back request covers that request's range only; a
  // larger lock would reach past its end, so it is replaced and the pending request is dropped.
  if (staging && perLock && staging->desc.blockSize < len)
  {
    context().destroyBuffer(staging);
    staging = nullptr;
    pendingReadback = 0;
  }
  if (staging)
    return;
  DeviceMemoryClass cls = DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER;
  if (read && write)
    cls = DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER;
  else if (read)
    cls = DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER;
  staging = get_device().createBuffer(len, cls, 1, false, perLock);
  staging->setStagingDebugName(buffer);
}

// Common exit of most lock paths. On success the lock stays held and unlock must follow. On
// failure the flags and the counter are rolled back here, so the caller must not unlock. A
// read-back request also ends as a failure by design: it returns 0 although the transfer was
// issued. Paths that collect a read-back clear pendingReadback before coming here, as otherwise
// the lock would be refused.
int GenericBufferInterface::endLock(bool success)
{
  if (success && pendingReadback)
  {
    // Callers test the result; one that does not would lose its write, so the refusal is reported.
    if (!refusedLockReported)
    {
      logwarn("vulkan: lock of buffer %p(%s) refused: a read-back requested earlier was not collected", (const void *)this,
        name.str());
      refusedLockReported = true;
    }
    success = false;
  }
  if (!success)
  {
    lastLockFlags = 0;
    lockCounter.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
  }
  Stat3D::g_draw_stat.val[DRAW_STAT_BUFFER_LOCKS]++;
  return 1;
}

// Hands out one of four kinds of memory: the host copy, a temporary upload buffer, the buffer's
// own mapping, or staging. unlock repeats the choice from the members left behind. Where a read
// needs GPU data, a null ptr only requests the transfer and returns 0; a later lock with a pointer
// collects it without waiting, so the caller has to allow the GPU time to finish in between.
int GenericBufferInterface::lock(uint32_t ofs_bytes, uint32_t size_bytes, void **ptr, int lock_flags)
{
  // The counter goes from 0 to 1 for a proper lock. A second lock before the unlock, from this or
  // another thread, sees 2.
  if (lockCounter.fetch_add(1, std::memory_order_acq_rel) + 1 > 1)
    VES_FATAL("vulkan: buffer lock race check [%s]: nested lock", debug_name_of(buffer));

  BUF_CHECK(lastLockFlags == 0, "lastLockFlags == 0", "it seems lock was called on %p(%s) without unlocking the last lock", (const void *)this,
    name.str());
  BUF_CHECK(ofs_bytes < bufSize, "ofs_bytes < bufSize", "locking of %p(%s) was out of range, buffer size is %u but offset was %u",
    (const void *)this, name.str(), bufSize, ofs_bytes);
  BUF_CHECK(ofs_bytes + size_bytes <= bufSize, "ofs_bytes + size_bytes <= bufSize",
    "locking of %p(%s) was out of range, buffer size is %u but locking range end was %u", (const void *)this, name.str(), bufSize,
    ofs_bytes + size_bytes);
  BUF_CHECK((lock_flags != 0) || (nullptr != localBuffer), "(flags != 0) || (nullptr != localBuffer)",
    "buffer %p(%s) was locked without any locking flags", (const void *)this, name.str());

  lastLockFlags = (uint8_t)lock_flags;
  lockOffset = ofs_bytes;
  // A size of zero means up to the end of the buffer: with 1024 bytes and offset 256, lockEnd is
  // 1024 and len is 768.
  lockEnd = size_bytes ? ofs_bytes + size_bytes : bufSize;
  const uint32_t len = lockEnd - lockOffset;
  DeviceContextServices &ctx = context();
  const bool hostCopied = localBuffer != nullptr;

  // A write-only lock of a staging buffer is treated as a discard even when the caller did not ask
  // for one.
  const bool writeOnly = (lastLockFlags & LOCK_WRITE) && !(lastLockFlags & LOCK_READ);
  if ((lastLockFlags & VBLOCK_DISCARD) || (writeOnly && isStagingBuffer()))
  {
    // The result replaces the member, so a Buffer pointer or mapped address taken before this line
    // must not be used after it. Users are notified once the new buffer is in place, and the name
    // is applied again at the end.
    buffer = ctx.discardBuffer(buffer, generic_buffer_memory_class(flags), format);
    notify_discard(this, flags & SBCF_BIND_VERTEX, flags & SBCF_BIND_CONSTANT, flags & SBCF_BIND_SHADER_RES, flags & SBCF_BIND_UNORDERED);
    if (!buffer->hasMappedMemory() && isDynamic() && !hostCopied && staging)
      staging = ctx.discardBuffer(staging, generic_buffer_staging_class(flags), FormatStore());
    nameBuffer();
  }

  // A lock with neither direction counts as a write, for example VBLOCK_DISCARD alone. Without the
  // added bit unlock would skip its upload. It also makes the flags non-zero for a host-copied
  // buffer locked with 0, which unlock's check relies on.
  if (!(lastLockFlags & (LOCK_READ | LOCK_WRITE)))
  {
    BUF_CHECK(((VBLOCK_DISCARD | VBLOCK_NOOVERWRITE) & lastLockFlags) || localBuffer,
      "((VBLOCK_DISCARD | VBLOCK_NOOVERWRITE) & lastLockFlags) || localBuffer", nullptr);
    lastLockFlags |= LOCK_WRITE;
  }
  const bool read = lastLockFlags & LOCK_READ, write = lastLockFlags & LOCK_WRITE;
  const bool readsUnordered = read && (flags & SBCF_BIND_UNORDERED);

  // The host copy serves the lock without touching the GPU; unlock transfers what was written.
  // Only reads of buffers that shaders can write need the refresh further down.
  if (localBuffer && !readsUnordered)
  {
    if (ptr)
      *ptr = localBuffer + lockOffset;
    return endLock(true);
  }

  if (!localBuffer)
  {
    // Once the buffer has been unlocked or updated before, a plain write goes to temporary memory
    // and is copied over in unlock, so the current contents are not overwritten in place. The old
    // bytes are not loaded into that memory, yet unlock copies the full range, so the caller must
    // fill all of it.
    const bool plainWrite = write && !(lastLockFlags & (LOCK_READ | VBLOCK_DISCARD | VBLOCK_NOOVERWRITE));
    if (plainWrite && !isStagingBuffer() && completedUpdates != 0)
    {
      releaseTempUpload();
      tempUpload = ctx.allocTempBuffer(TempBufferManager::TYPE_USER_BUFFER_STAGING, len);
      if (!tempUpload)
        return endLock(false);
      if (ptr)
        *ptr = tempUpload->getPtr();
      // The earlier read-back request stays pending, but this lock writes elsewhere and always succeeds.
      Stat3D::g_draw_stat.val[DRAW_STAT_BUFFER_LOCKS]++;
      return 1;
    }

    if (buffer->hasMappedMemory())
    {
      if (readsUnordered)
      {
        // The request half of a read: the flush is issued, the pending mark is set and 0 is
        // returned, leaving the buffer unlocked.
        if (!ptr)
        {
          ctx.flushBufferToHost(buffer, lockOffset, lockEnd);
          pendingReadback = 1;
          return endLock(false);
        }
        // With no earlier request the flush is issued now and the call blocks until the context
        // has finished.
        if (!pendingReadback)
        {
          ctx.flushBufferToHost(buffer, lockOffset, lockEnd);
          ctx.wait();
        }
        pendingReadback = 0;
        // The range is marked with false before the CPU uses it; unlock marks it with true after
        // the CPU has written.
        buffer->markNonCoherentRange(lockOffset, len, false);
        *ptr = mapped_at_current_block(buffer, lockOffset);
        return endLock(true);
      }
      if (ptr)
      {
        buffer->markNonCoherentRange(lockOffset, len, false);
        *ptr = mapped_at_current_block(buffer, lockOffset);
      }
      return endLock(true);
    }

    ensureStaging(len, read, write);
    // A write-only lock skips the download, so staging does not hold the buffer's contents. unlock
    // uploads the whole range, which means the caller must write every byte of it.
    if (read)
    {
      if (!ptr)
      {
        ctx.donwloadBuffer(buffer, staging, lockOffset, stagingOffset(), len);
        pendingReadback = 1;
        return endLock(false);
      }
      if (!pendingReadback)
      {
        ctx.donwloadBuffer(buffer, staging, lockOffset, stagingOffset(), len);
        ctx.wait();
      }
      pendingReadback = 0;
    }
    if (ptr)
    {
      staging->markNonCoherentRange(stagingOffset(), len, false);
      *ptr = mapped_at_current_block(staging, stagingOffset());
    }
    return endLock(true);
  }

  // The host copy of a buffer that shaders write is refreshed from the GPU.
  if (buffer->hasMappedMemory())
  {
    buffer->markNonCoherentRange(lockOffset, len, false);
    memcpy(localBuffer + lockOffset, mapped_at_current_block(buffer, lockOffset), len);
  }
  else
  {
    // Without a mapping the GPU data travels through staging into the host copy, and the caller
    // receives the host copy. The request and collect protocol is the same as for buffers without
    // one.
    ensureStaging(len, read, write);
    if (!ptr)
    {
      ctx.donwloadBuffer(buffer, staging, lockOffset, stagingOffset(), len);
      pendingReadback = 1;
      return endLock(false);
    }
    if (!pendingReadback)
    {
      ctx.donwloadBuffer(buffer, staging, lockOffset, stagingOffset(), len);
      ctx.wait();
    }
    pendingReadback = 0;
    staging->markNonCoherentRange(stagingOffset(), len, false);
    memcpy(localBuffer + lockOffset, mapped_at_current_block(staging, stagingOffset()), len);
  }
  if (ptr)
    *ptr = localBuffer + lockOffset;
  return endLock(true);
}

// Sends written data to the GPU by the path that matches the lock, then frees per-lock staging and
// resets the state. The flags and the counter are cleared last, since the range and path decisions
// above depend on the lock still being described by the members.
int GenericBufferInterface::unlock()
{
  BUF_CHECK(lastLockFlags != 0, "lastLockFlags != 0", nullptr);
  const uint32_t len = lockEnd - lockOffset;
  DeviceContextServices &ctx = context();
  if (lastLockFlags & LOCK_WRITE)
  {
    if (tempUpload)
    {
      // The range is marked before the copy is recorded, and the temporary buffer is released
      // after it, because the copy still takes its buffer and offset from tempUpload.
      tempUpload->getBuffer()->markNonCoherentRange((uint32_t)tempUpload->getOffset(), len, true);
      ctx.copyBuffer(tempUpload->getBuffer(), buffer, (uint32_t)tempUpload->getOffset(), lockOffset, len);
      releaseTempUpload();
      // For CPU-readable buffers the copied range is flushed back towards the host, since the GPU
      // copy changed it without the CPU mapping being written.
      if (flags & SBCF_CPU_ACCESS_READ)
      {
        if (staging)
          ctx.flushBufferToHost(staging, lockOffset, lockEnd);
        else if (buffer->hasMappedMemory())
          ctx.flushBufferToHost(buffer, lockOffset, lockEnd);
      }
    }
    else if (!localBuffer)
    {
      if (staging)
      {
        staging->markNonCoherentRange(stagingOffset(), len, true);
        ctx.uploadBuffer(staging, buffer, stagingOffset(), lockOffset, len);
      }
      else
        // Writes through the mapping reach the GPU only once flushed on memory that is not coherent.
        buffer->markNonCoherentRange(lockOffset, len, true);
    }
    else
    {
      // Same test as in lock, minus the write bit that is already known to be set. A plain write
      // avoids the mapping even when there is one and goes through a separate source buffer;
      // discard, no-overwrite and read-write locks write to the mapping directly.
      const bool plainWrite = !(lastLockFlags & (LOCK_READ | VBLOCK_DISCARD | VBLOCK_NOOVERWRITE)) && !isStagingBuffer();
      if (buffer->hasMappedMemory() && !plainWrite)
      {
        memcpy(mapped_at_current_block(buffer, lockOffset), localBuffer + lockOffset, len);
        buffer->markNonCoherentRange(lockOffset, len, true);
      }
      else
      {
        // Staging left by a refreshing read is reused. Otherwise a buffer of just the locked
        // length is created and destroyed again below, after its transfer has been recorded.
        Buffer *src = staging;
        if (!src)
        {
          src = get_device().createBuffer(len, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, true);
          src->setStagingDebugName(buffer);
        }
        memcpy(mapped_at_current_block(src, stagingOffset()), localBuffer + lockOffset, len);
        src->markNonCoherentRange(stagingOffset(), len, true);
        // The first fill of a buffer takes the upload path even for a plain write; later plain
        // writes are issued as copies.
        if (plainWrite && completedUpdates != 0)
          ctx.copyBuffer(src, buffer, stagingOffset(), lockOffset, len);
        else
          ctx.uploadBuffer(src, buffer, stagingOffset(), lockOffset, len);
        if (src != staging)
          ctx.destroyBuffer(src);
      }
    }
  }

  // Dynamic buffers without a host copy keep the staging made by the constructor. Any other
  // staging covers just this lock's range and must not survive into the next one.
  if ((!isDynamic() || localBuffer) && staging)
  {
    ctx.destroyBuffer(staging);
    staging = nullptr;
  }
  // Read-only locks count too, so after any first unlock a plain write takes the temporary-buffer
  // path.
  completedUpdates++;
  lastLockFlags = 0;
  if (lockCounter.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0)
    VES_FATAL("vulkan: buffer lock race check [%s]: too much unlocks", debug_name_of(buffer));
  return 1;
}

// Plain updates of an unmapped buffer without a host copy, once it has been updated before, are
// copied through a temporary buffer directly. Everything else goes through lock, memcpy and
// unlock. The direct path holds the lock counter to catch a concurrent lock but does not look at
// pendingReadback, so an uncollected read-back does not stop it.
bool GenericBufferInterface::updateData(uint32_t ofs_bytes, uint32_t size_bytes, const void *src, uint32_t lock_flags)
{
  if (!(lock_flags & (VBLOCK_DISCARD | VBLOCK_NOOVERWRITE)) && !buffer->hasMappedMemory() && !localBuffer && completedUpdates != 0)
  {
    if (lockCounter.fetch_add(1, std::memory_order_acq_rel) + 1 > 1)
      VES_FATAL("vulkan: buffer lock race check [%s]: mixed lock/update", debug_name_of(buffer));
    completedUpdates++;
    DeviceContextServices &ctx = context();
    TempBufferHolder holder;
    const bool copied = ctx.copyToTempBuffer(TempBufferManager::TYPE_USER_BUFFER_STAGING, size_bytes, src, holder);
    if (copied)
      ctx.copyBuffer(holder.getBuffer(), buffer, (uint32_t)holder.getOffset(), ofs_bytes, size_bytes);
    if (lockCounter.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0)
      VES_FATAL("vulkan: buffer lock race check [%s]: fully unlocked at update", debug_name_of(buffer));
    // Released after the copy was issued, because copyBuffer reads the holder's buffer and offset.
    holder.release();
    return copied;
  }
  void *dst = nullptr;
  // A refused lock has already rolled back its own state, so returning without unlock is correct.
  // The write bit is added, so callers need not pass it.
  if (!lock(ofs_bytes, size_bytes, &dst, (int)(lock_flags | LOCK_WRITE)))
    return false;
  if (dst && size_bytes)
    memcpy(dst, src, size_bytes);
  unlock();
  return true;
}

// Copies the full size of this buffer, so the destination must be at least as large; no range is
// checked here. The destination must also be a GenericBufferInterface, as the cast is unchecked.
bool GenericBufferInterface::copyTo(Sbuffer *dest)
{
  context().copyBuffer(buffer, static_cast<GenericBufferInterface *>(dest)->buffer, 0, 0, bufSize);
  return true;
}

bool GenericBufferInterface::copyTo(Sbuffer *dest, uint32_t dst_ofs_bytes, uint32_t src_ofs_bytes, uint32_t size_bytes)
{
  // The method takes the destination offset first, while the context takes the source offset
  // first, so the two are swapped here.
  context().copyBuffer(buffer, static_cast<GenericBufferInterface *>(dest)->buffer, src_ofs_bytes, dst_ofs_bytes, size_bytes);
  return true;
}

// The pool is shared, so returning an object to it happens under the pool's lock. The pointer must
// not be used after this call.
void free_buffer(GenericBufferInterface *buf)
{
  OSSpinlockScopedLock lock(api_state.bufferPoolLock);
  api_state.bufferPool.free(buf);
}
} // namespace drv3d_vulkan
