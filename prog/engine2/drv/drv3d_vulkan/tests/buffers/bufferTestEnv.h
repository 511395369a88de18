/*
 * Lets tests run the real generic buffer code and check both the requests it makes and the bytes
 * that result. Buffer calls reach ExecutingContext, which appends a line of text to a log and
 * queues each copy as a function; submit() plays the queue into one command buffer, waits, and
 * then destroys the buffers given up meanwhile. BufferDevice installs that context before the
 * device starts and empties it before the device goes. A variant runs the same fixture over split
 * memory.
 */
#pragma once
// Generic buffers on the software driver, with a device context that logs every call and carries the
// transfers out on the GPU when the buffer code waits (or the test submits), in the order recorded.
#include "api_state.h"
#include "buffer.h"
#include "state.h"
#include "lavapipeDevice.h"
#include "temp_buffer.h"

#include <functional>
#include <string>
#include <vector>

namespace buf_test
{
using namespace drv3d_vulkan;

// Image transfers have empty bodies here, so only buffer copies reach the GPU. Anything a queued
// copy refers to must live until submit(), which is why buffers are collected in doomed instead of
// being destroyed on the spot.
struct ExecutingContext final : DeviceContextServices
{
  vk_test::LavapipeDevice &fx;
  std::vector<std::string> calls;
  std::vector<std::function<void(VkCommandBuffer)>> pending;
  std::vector<Buffer *> doomed;
  TempBufferManager temp;
  uint32_t frame = 1;
  explicit ExecutingContext(vk_test::LavapipeDevice &f) : fx(f) {}
  ~ExecutingContext() override { submit(); }

  // Turns an offset within the current discard block into one within the VkBuffer: a buffer at 512
  // whose current block starts 256 in puts offset 16 at 784.
  static VkDeviceSize at(Buffer *b, uint32_t ofs) { return b->bufOffset + b->getCurrentDiscardOffset() + ofs; }
  std::vector<std::string> take()
  {
    // The swap leaves the log empty, so each call returns only what was logged since the last one.
    std::vector<std::string> r;
    r.swap(calls);
    return r;
  }
  void copy(Buffer *src, Buffer *dst, uint32_t so, uint32_t dof, uint32_t size)
  {
    // Offsets and handles are fixed now, not at submission, so a discard in between does not
    // redirect a copy already recorded.
    const VkBufferCopy region = {at(src, so), at(dst, dof), size};
    const VkBuffer s = src->getHandle(), d = dst->getHandle();
    pending.push_back([this, region, s, d](VkCommandBuffer cb) { fx.dev.device.vkCmdCopyBuffer(cb, s, d, 1, &region); });
  }
  // Runs what was recorded, each step made visible to the next one and, at the end, to the host.
  void submit()
  {
    if (!pending.empty())
      fx.submitAndWait([this](VkCommandBuffer cb) {
        for (auto &op : pending)
        {
          op(cb);
          // Without this barrier a copy could read bytes that an earlier copy in the same command
          // buffer is still writing. The host bit covers reads through mapped memory after the
          // wait.
          VkMemoryBarrier mb = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
          mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
          mb.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
          fx.dev.device.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
        }
      });
    pending.clear();
    // Runs even when nothing was pending. The wait above has ended the GPU's use of these buffers.
    for (Buffer *b : doomed)
      fx.destroy(b);
    doomed.clear();
  }

  void destroyBuffer(Buffer *buf) override
  {
    calls.push_back("destroyBuffer");
    doomed.push_back(buf);
  }
  void destroyImage(Image *img) override { fx.destroy(img); }
  void copyBufferToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *, bool) override {}
  void uploadBuffer(Buffer *src, Buffer *dst, VkDeviceSize so, VkDeviceSize dof, VkDeviceSize size) override
  {
    calls.push_back("uploadBuffer " + std::to_string(so) + " " + std::to_string(dof) + " " + std::to_string(size));
    copy(src, dst, (uint32_t)so, (uint32_t)dof, (uint32_t)size);
  }
  // Stays at 1 unless a test changes it; discardBuffer() passes the same number to onDiscard().
  uint32_t currentFrameIndex() const override { return frame; }
  void copyImageToHostCopyBuffer(Image *, Buffer *, uint32_t, const VkBufferImageCopy *) override {}
  void copyHostCopyToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *) override {}
  void wait() override
  {
    calls.push_back("wait");
    submit();
  }
  void copyBuffer(Buffer *src, Buffer *dst, uint32_t so, uint32_t dof, uint32_t size) override
  {
    calls.push_back("copyBuffer " + std::to_string(so) + " " + std::to_string(dof) + " " + std::to_string(size));
    copy(src, dst, so, dof, size);
  }
  void donwloadBuffer(Buffer *src, Buffer *dst, uint32_t so, uint32_t dof, uint32_t size) override
  {
    calls.push_back("donwloadBuffer " + std::to_string(so) + " " + std::to_string(dof) + " " + std::to_string(size));
    copy(src, dst, so, dof, size);
  }
  // Only logged: the barrier in submit() already makes copied data visible to the host.
  void flushBufferToHost(Buffer *, uint32_t start, uint32_t stop) override
  {
    calls.push_back("flushBufferToHost " + std::to_string(start) + " " + std::to_string(stop));
  }
  Buffer *discardBuffer(Buffer *buf, DeviceMemoryClass cls, FormatStore fmt) override
  {
    calls.push_back("discardBuffer");
    // The ring moves on in place if it can. Otherwise a buffer with three more blocks replaces it,
    // 2 becoming 5, and the caller has to continue with the returned pointer.
    if (buf->onDiscard(frame))
      return buf;
    Buffer *fresh = fx.dev.createBuffer(buf->desc.blockSize, cls, buf->desc.discardCount + 3, false, false);
    // A buffer that had views needs one on its replacement as well.
    if (!buf->views.empty())
      fx.dev.addBufferView(fresh, fmt);
    doomed.push_back(buf);
    return fresh;
  }
  // Every request gets its own buffer at offset 0, without the sharing and rounding of
  // TempBufferManager. The manager member only counts holders, and the buffer lasts until the next
  // submit() whether or not it is released. A request for 0 bytes still creates a 1-byte buffer
  // but reports size 0.
  bool alloc(uint32_t size, TempBufferHolder &out)
  {
    Buffer *b = fx.dev.createBuffer(size ? size : 1, DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, true);
    doomed.push_back(b);
    temp.heldCount++;
    out.allocation = BufferSubAllocation{b, 0, size};
    out.manager = &temp;
    return true;
  }
  TempBufferHolder *allocTempBuffer(uint32_t type, uint32_t size) override
  {
    calls.push_back("allocTempBuffer " + std::to_string(type) + " " + std::to_string(size));
    // The caller owns the holder and both releases and deletes it.
    TempBufferHolder *h = new TempBufferHolder;
    alloc(size, *h);
    return h;
  }
  bool copyToTempBuffer(uint32_t type, uint32_t size, const void *src, TempBufferHolder &out) override
  {
    calls.push_back("copyToTempBuffer " + std::to_string(type) + " " + std::to_string(size));
    alloc(size, out);
    memcpy(out.getPtr(), src, size);
    out.getBuffer()->markNonCoherentRange(0, size, true);
    return true;
  }
};

// A device with the executing context; the driver's front state starts and ends without bindings.
struct BufferDevice : vk_test::LavapipeDevice
{
  ExecutingContext exec{*this};
  std::vector<GenericBufferInterface *> made;

  void SetUp() override
  {
    // Set before the base SetUp(), so that the services are there from the start of the device.
    contextServices = &exec;
    api_state.state.clearBindings();
    LavapipeDevice::SetUp();
  }
  void TearDown() override
  {
    // Deleting the buffers can queue more of them for destruction, so submit() follows, while the
    // device still exists to destroy them.
    for (GenericBufferInterface *b : made)
      delete b;
    made.clear();
    exec.submit();
    api_state.state.clearBindings();
    LavapipeDevice::TearDown();
  }
  GenericBufferInterface *make(uint32_t elem, uint32_t count, uint32_t flags, const char *name = "test buf",
    FormatStore fmt = FormatStore())
  {
    made.push_back(new GenericBufferInterface(elem, count, flags, fmt, name));
    return made.back();
  }
  void drop(GenericBufferInterface *b)
  {
    // Removed from the list first, or TearDown() would delete it again. The buffer must have come
    // from make().
    made.erase(std::find(made.begin(), made.end(), b));
    delete b;
  }
  static std::vector<uint8_t> pattern(size_t n, uint8_t seed)
  {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = (uint8_t)(seed + i * 7);
    return v;
  }
  // The bytes of [ofs, ofs + n) read back through a read lock (a download and a wait when needed).
  std::vector<uint8_t> readBack(GenericBufferInterface *b, uint32_t ofs, uint32_t n)
  {
    void *p = nullptr;
    std::vector<uint8_t> r;
    // An empty result stands for a lock that failed or gave no pointer.
    if (!b->lock(ofs, n, &p, VBLOCK_READONLY) || !p)
      return r;
    r.assign((const uint8_t *)p, (const uint8_t *)p + n);
    b->unlock();
    return r;
  }
};

// The same over the shim's split memory: device-local memory the host cannot map.
struct SplitMemoryBufferDevice : BufferDevice
{
  std::unique_ptr<vesta_gpu_test::ShimLayer> shim;
  void SetUp() override
  {
    vesta_gpu_test::ShimLayer::Options o;
    o.splitMemory = true;
    shim = std::make_unique<vesta_gpu_test::ShimLayer>(VESTA_VK_TEST_SHIM_DIR, VESTA_VK_TEST_SHIM_LIB, o);
    BufferDevice::SetUp();
    // After a skip or a fatal failure there may be no device to ask, and the check would only add
    // a misleading second failure.
    if (!HasFatalFailure() && !IsSkipped())
    {
      ASSERT_TRUE(shim->fail(nullptr, 0, 0, 0)) << "the shim layer was not loaded";
    }
  }
  void TearDown() override
  {
    // The device goes down while the shim is still present.
    BufferDevice::TearDown();
    shim.reset();
  }
};
} // namespace buf_test
