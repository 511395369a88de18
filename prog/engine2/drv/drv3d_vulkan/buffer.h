#pragma once
// The engine's buffer objects on Vulkan: the current device buffer (replaced by discards), a staging
// buffer or temporary upload space for what the CPU cannot reach directly, and a host copy for readable
// vertex and index buffers. Every GPU transfer goes through the device context.
#include "device_memory.h"
#include "format_store.h"
#include <baseUtil/vestaString.h>
#include <drv3d/sbuffer.h>
#include <atomic>
#include <stdint.h>

namespace drv3d_vulkan
{
class Buffer;
struct TempBufferHolder;

class GenericBufferInterface final : public Sbuffer
{
public:
  GenericBufferInterface(uint32_t struct_size, uint32_t element_count, uint32_t flags, FormatStore format, const char *name);
  ~GenericBufferInterface() override;
  GenericBufferInterface(const GenericBufferInterface &) = delete;
  GenericBufferInterface &operator=(const GenericBufferInterface &) = delete;

  void destroy() override;
  int ressize() const override { return (int)bufSize; }
  int discardReadableFlag() override;
  int lock(uint32_t ofs_bytes, uint32_t size_bytes, void **ptr, int flags) override;
  int unlock() override;
  int getFlags() const override { return (int)flags; }
  int getElementSize() const override { return structSize; }
  int getNumElements() const override { return structSize ? (int)(bufSize / structSize) : 0; }
  bool copyTo(Sbuffer *dest) override;
  bool copyTo(Sbuffer *dest, uint32_t dst_ofs_bytes, uint32_t src_ofs_bytes, uint32_t size_bytes) override;
  bool updateData(uint32_t ofs_bytes, uint32_t size_bytes, const void *src, uint32_t lock_flags) override;

  // The current buffer's debug name, "" when it has none, "<null>" without a buffer.
  const char *getStatName() const;
  Buffer *getBuffer() const { return buffer; }
  Buffer *getStaging() const { return staging; }
  const uint8_t *getLocalBuffer() const { return localBuffer; }
  FormatStore getFormat() const { return format; }
  uint32_t getCompletedUpdates() const { return completedUpdates; }
  bool hasPendingReadback() const { return pendingReadback != 0; }
  bool hasTempUpload() const { return tempUpload != nullptr; }

private:
  bool isDynamic() const { return flags & SBCF_DYNAMIC; }
  bool isStagingBuffer() const { return (flags & 0xFFC000) == 0xC000; }
  // A lasting staging buffer covers the whole buffer; a per-lock one only the locked range.
  uint32_t stagingOffset() const { return (isDynamic() && !localBuffer) ? lockOffset : 0; }
  void ensureStaging(uint32_t len, bool read, bool write);
  void releaseTempUpload();
  void nameBuffer();
  int endLock(bool success);

  uint32_t bufSize = 0;
  uint32_t flags = 0;
  uint32_t lockOffset = 0;
  uint32_t lockEnd = 0;
  Buffer *buffer = nullptr;
  Buffer *staging = nullptr;
  String name;
  uint8_t *localBuffer = nullptr;
  uint16_t structSize = 0;
  FormatStore format;
  uint8_t lastLockFlags = 0;
  uint8_t pendingReadback = 0;
  uint32_t completedUpdates = 0;
  TempBufferHolder *tempUpload = nullptr;
  std::atomic<int32_t> lockCounter{0};
  // A refused lock (an uncollected read-back) is reported once per buffer.
  bool refusedLockReported = false;
};

// Returns an object of the driver state's buffer pool to it; objects of no pool block are ignored.
void free_buffer(GenericBufferInterface *buf);

// Memory class, discard count and staging class of buffers with the given creation flags.
DeviceMemoryClass generic_buffer_memory_class(uint32_t flags);
uint32_t generic_buffer_discard_count(uint32_t flags);
DeviceMemoryClass generic_buffer_staging_class(uint32_t flags);
} // namespace drv3d_vulkan
