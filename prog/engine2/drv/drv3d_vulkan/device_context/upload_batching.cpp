// Batched transfers: buffer and texture uploads, read-backs and host flushes collected beside a work's
// commands. Uploads run in the pre-frame command buffer, ahead of every command of their work; downloads
// and host flushes follow the work's last command. Each batch gets one barrier call per direction.
#include "upload_batching.h"
#include "execution_context.h"
#include <algorithm>
#include <tuple>

namespace drv3d_vulkan
{
namespace
{
// Marks an upload entry that has no range in imageUploadStates; the flush then asks the image for
// its state.
constexpr uint32_t NO_CAPTURE = UINT32_MAX;

// False if the image holds fewer state bytes than it has mips times layers. State reads and writes
// in the functions below are guarded by this test, and new ones need it too.
bool tracks_states(const Image *img)
{
  return img->subresourceStates.size() >= (size_t)img->getMipLevels() * img->getArrayLayers();
}

// The layers whose state bytes a region touches: a 3D image keeps one, and none lie past the image's.
ValueRange<uint32_t> tracked_layers(const Image *img, const VkImageSubresourceLayers &s)
{
  if (img->getType() == VK_IMAGE_TYPE_3D)
    return {0, 1};
  // The sum is taken in 64 bits, so a layerCount of UINT32_MAX does not wrap: base layer 4 in an
  // image of 6 layers gives 4 to 6. A base past the end gives an empty range, as the stop is
  // raised to the start.
  const uint64_t stop = std::min<uint64_t>((uint64_t)s.baseArrayLayer + s.layerCount, img->getArrayLayers());
  return {s.baseArrayLayer, (uint32_t)std::max<uint64_t>(stop, s.baseArrayLayer)};
}

// Whether the region writes every texel of its mip.
bool covers_mip(const Image *img, const VkBufferImageCopy &r)
{
  const VkExtent3D base = img->getBaseExtent();
  const uint32_t mip = r.imageSubresource.mipLevel;
  // Each halving stops at 1: a 10x5 base at mip 3 is 1x1, not 1x0. The mip must exist in the
  // image, which gather_subresources checks before it calls this.
  const uint32_t w = std::max(base.width >> mip, 1u), h = std::max(base.height >> mip, 1u);
  const uint32_t d = img->getType() == VK_IMAGE_TYPE_3D ? std::max(base.depth >> mip, 1u) : 1u;
  return r.imageOffset.x == 0 && r.imageOffset.y == 0 && r.imageOffset.z == 0 && r.imageExtent.width >= w && r.imageExtent.height >= h &&
         r.imageExtent.depth >= d;
}

// Lists every subresource the resident entries' regions touch once, in the order of first mention.
void gather_subresources(TransferBatchScratch &t, const std::vector<ImageCopyInfo> &entries, const std::vector<VkBufferImageCopy> &regions)
{
  std::vector<TransferSubresource> &subs = t.subresources;
  subs.clear();
  for (const ImageCopyInfo &e : entries)
  {
    if (!e.image || !e.image->isResident())
      continue;
    for (uint32_t k = 0; k < e.copyCount; ++k)
    {
      const VkBufferImageCopy &r = regions[e.copyIndex + k];
      const uint32_t mip = r.imageSubresource.mipLevel;
      if (mip >= e.image->getMipLevels())
        continue;
      // The aspects this region overwrites completely, or none if it leaves some texels alone. The
      // upload flush uses this to decide whether old content may be dropped.
      const VkImageAspectFlags whole = covers_mip(e.image, r) ? r.imageSubresource.aspectMask : 0;
      const ValueRange<uint32_t> layers = tracked_layers(e.image, r.imageSubresource);
      for (uint32_t layer = layers.start; layer < layers.stop; ++layer)
        subs.push_back(TransferSubresource{e.image, e.imageHandle, e.stateCapture, mip, layer, whole, (uint32_t)subs.size()});
    }
  }
  if (subs.size() < 2)
    return;
  // The order number comes last in the key, so among equal places the first mention sorts to the
  // front and is the one the merge below keeps, with its handle and state capture.
  auto place = [](const TransferSubresource &a) { return std::make_tuple((uintptr_t)a.image, a.mip, a.layer, a.order); };
  std::sort(subs.begin(), subs.end(), [&](const TransferSubresource &a, const TransferSubresource &b) { return place(a) < place(b); });
  size_t n = 0;
  for (size_t i = 0; i < subs.size(); ++i)
  {
    if (n && subs[n - 1].image == subs[i].image && subs[n - 1].mip == subs[i].mip && subs[n - 1].layer == subs[i].layer)
    {
      // Regions add up per aspect: one that fills the depth of a mip and another that fills its
      // stencil together cover both. Two halves of the same aspect do not add up, since each of
      // them counts as 0.
      subs[n - 1].wholeAspects |= subs[i].wholeAspects;
      continue;
    }
    subs[n++] = subs[i];
  }
  subs.resize(n);
  // Back from address order to order of mention, so the barrier sequence does not depend on where
  // the images lie in memory.
  std::sort(subs.begin(), subs.end(), [](const TransferSubresource &a, const TransferSubresource &b) { return a.order < b.order; });
}

// Compares only the image side. Buffer offsets and row lengths are left out because two copies
// from different places still write the same texels. Areas that merely overlap count as different.
bool same_image_area(const VkBufferImageCopy &a, const VkBufferImageCopy &b)
{
  return a.imageSubresource.aspectMask == b.imageSubresource.aspectMask && a.imageSubresource.mipLevel == b.imageSubresource.mipLevel &&
         a.imageSubresource.baseArrayLayer == b.imageSubresource.baseArrayLayer &&
         a.imageSubresource.layerCount == b.imageSubresource.layerCount && a.imageOffset.x == b.imageOffset.x &&
         a.imageOffset.y == b.imageOffset.y && a.imageOffset.z == b.imageOffset.z && a.imageExtent.width == b.imageExtent.width &&
         a.imageExtent.height == b.imageExtent.height && a.imageExtent.depth == b.imageExtent.depth;
}

void append_image_copies(std::vector<ImageCopyInfo> &entries, std::vector<VkBufferImageCopy> &list, Image *img, VkBuffer buffer,
  uint32_t region_count, const VkBufferImageCopy *regions, bool seal)
{
  // The entry stores the position its regions are about to take, so it has to be built before they
  // are appended. A null image keeps a null handle; for downloads the flush replaces both with the
  // swapchain's colour image.
  entries.push_back(ImageCopyInfo{img, img ? img->getHandle() : VK_NULL_HANDLE, buffer, (uint32_t)list.size(), region_count, seal});
  list.insert(list.end(), regions, regions + region_count);
}
} // namespace

// Tells whether the recorded passes use this subresource. If they do, callers take its state at
// the start of the frame, and otherwise its currently tracked state. Without passes nothing counts
// as referenced.
bool is_referenced_by(const PassExecution *passes, const Image *img, uint32_t mip, uint32_t layer)
{
  if (!passes)
    return false;
  for (const RegisteredImage &e : passes->registeredImages)
    if (e.image == img && e.contains(mip, layer))
      return true;
  return false;
}

// --- Recording side

void DeviceContext::uploadBuffer(Buffer *src, Buffer *dst, VkDeviceSize src_offset, VkDeviceSize dst_offset, VkDeviceSize size)
{
  // The offsets are made absolute now, with the discard position each buffer has at this call, so
  // a later discard does not redirect the copy.
  const VkBufferCopy region = {src->bufOffset + src->getCurrentDiscardOffset() + src_offset,
    dst->bufOffset + dst->getCurrentDiscardOffset() + dst_offset, size};
  const VkBuffer srcHandle = src->getHandle(), dstHandle = dst->getHandle();
  std::lock_guard<FrontGuard> guard(frontGuard);
  current.bufferUploads.push_back(BufferCopyInfo{srcHandle, dstHandle, (uint32_t)current.bufferUploadCopies.size(), 1});
  current.bufferUploadCopies.push_back(region);
}

void DeviceContext::copyBufferToImage(Buffer *src, Image *dst, uint32_t region_count, const VkBufferImageCopy *regions, bool sealed)
{
  // Regions arrive with absolute buffer offsets.
  const VkBuffer buffer = src->getHandle();
  std::lock_guard<FrontGuard> guard(frontGuard);
  append_image_copies(current.imageUploads, current.imageUploadCopies, dst, buffer, region_count, regions, sealed);
  // The state bytes belong to the executing side, which may be using the image right now; in the
  // immediate mode that side is this call.
  if (executionMode == EXECUTION_MODE_IMMEDIATE)
    prepareImageUploads(current, current.imageUploads.size() - 1);
}

void DeviceContext::copyHostCopyToImage(Buffer *copy, Image *img, uint32_t region_count, const VkBufferImageCopy *regions)
{
  // The caller holds the front guard.
  append_image_copies(current.imageUploads, current.imageUploadCopies, img, copy->getHandle(), region_count, regions, false);
  if (executionMode == EXECUTION_MODE_IMMEDIATE)
    prepareImageUploads(current, current.imageUploads.size() - 1);
  // The host copy goes once the work that reads it has run.
  current.buffersToDestroy.push_back(copy);
}

void DeviceContext::copyImageToHostCopyBuffer(Image *img, Buffer *copy, uint32_t region_count, const VkBufferImageCopy *regions)
{
  // A frame start's eviction copy waits for the recording side; any other caller holds the front guard.
  if (queueFrameStartHostCopy(img, copy, region_count, regions))
    return;
  append_image_copies(current.imageDownloads, current.imageDownloadCopies, img, copy->getHandle(), region_count, regions, false);
}

void DeviceContext::copyImageToBuffer(Image *src, Buffer *dst, uint32_t region_count, const VkBufferImageCopy *regions,
  AsyncCompletionState *sync)
{
  const VkBuffer buffer = dst->getHandle();
  std::lock_guard<FrontGuard> guard(frontGuard);
  append_image_copies(current.imageDownloads, current.imageDownloadCopies, src, buffer, region_count, regions, false);
  if (!sync)
    return;
  // Set to pending before the sync event is recorded, so the completion cannot be overwritten by
  // this store.
  sync->state.store(ASYNC_COMPLETION_PENDING);
  frameSyncList.push_back(sync);
  appendCommand(CmdAddSyncEvent{sync});
}

// --- Executing side: before the work's commands

void DeviceContext::prepareImageUploads(RenderWork &work, size_t first)
{
  // Handles the uploads from index first onwards: fixes the state each image is in before the
  // work's commands, seals images that ask for it and marks fresh subresources as sampled. It must
  // run before the flush, which reads these captures.
  const PassExecution *passes = exec ? exec->execution.passes.get() : nullptr;
  for (size_t i = first; i < work.imageUploads.size(); ++i)
  {
    ImageCopyInfo &e = work.imageUploads[i];
    Image *img = e.image;
    if (!img)
      continue;
    if (tracks_states(img) && e.stateCapture == NO_CAPTURE)
    {
      // The pre-frame buffer runs every upload of an image from the states the first one found.
      for (size_t j = i; j-- > 0 && e.stateCapture == NO_CAPTURE;)
        if (work.imageUploads[j].image == img)
          e.stateCapture = work.imageUploads[j].stateCapture;
      if (e.stateCapture == NO_CAPTURE)
      {
        // One byte per subresource, with the mips of a layer together: in an image of 3 mips,
        // layer 1, mip 2 lies 1 * 3 + 2 = 5 bytes into the range. The flush adds stateIndex to the
        // start of the range, so that function and these loops must use the same order.
        e.stateCapture = (uint32_t)work.imageUploadStates.size();
        for (uint32_t layer = 0; layer < img->getArrayLayers(); ++layer)
          for (uint32_t mip = 0; mip < img->getMipLevels(); ++mip)
            work.imageUploadStates.push_back(
              (uint8_t)(is_referenced_by(passes, img, mip, layer) ? img->getFrameStartState(mip, layer) : img->getState(mip, layer)));
      }
    }
    if (e.sealImage)
    {
      // Sealing comes after the capture, so the flush still knows the old state. From here on the
      // state of the image is no longer written.
      img->seal();
      continue;
    }
    if (!tracks_states(img) || img->isSealed())
      continue;
    // A never-used subresource leaves the pre-frame buffer sampled; the work's commands must find it so,
    // not transition it from undefined over the upload.
    for (uint32_t k = 0; k < e.copyCount; ++k)
    {
      const VkBufferImageCopy &r = work.imageUploadCopies[e.copyIndex + k];
      const uint32_t mip = r.imageSubresource.mipLevel;
      if (mip >= img->getMipLevels())
        continue;
      const ValueRange<uint32_t> layers = tracked_layers(img, r.imageSubresource);
      for (uint32_t layer = layers.start; layer < layers.stop; ++layer)
        if (img->getState(mip, layer) == IMAGE_STATE_INITIAL)
          img->setState(mip, layer, IMAGE_STATE_SHADER_READ);
    }
  }
}

// --- Batch passes

void DeviceContext::optimizeBufferCopies(std::vector<BufferCopyInfo> &entries, std::vector<VkBufferCopy> &regions)
{
  // Sorts the entries by source and destination and joins those with the same pair into one copy
  // command. The caller must use the entries' new copyIndex values, because the old regions stay
  // unused at the front of the list.
  if (entries.empty())
    return;
  auto key = [](const BufferCopyInfo &e) { return std::make_tuple((uint64_t)(uintptr_t)e.src, (uint64_t)(uintptr_t)e.dst, e.copyIndex); };
  std::sort(entries.begin(), entries.end(), [&](const BufferCopyInfo &a, const BufferCopyInfo &b) { return key(a) < key(b); });
  // Each entry's regions are copied behind the list in the new order, so merged runs stay consecutive.
  if (regions.capacity() < 2 * regions.size())
    regions.reserve(2 * regions.size());
  for (BufferCopyInfo &e : entries)
  {
    // Read before it is overwritten: the old position is the source of the regions and the current
    // end of the list is their new place.
    const uint32_t from = e.copyIndex;
    e.copyIndex = (uint32_t)regions.size();
    for (uint32_t k = 0; k < e.copyCount; ++k)
      regions.push_back(regions[from + k]);
  }
  // Going backwards lets counts pile up in the first entry of a run and keeps the erase from
  // shifting entries still to be visited. Counts 1, 2 and 1 for one pair become 1 and 3, then 4.
  // Adding counts is enough because the regions already lie one behind the other.
  for (size_t i = entries.size() - 1; i-- > 0;)
  {
    if (entries[i].src != entries[i + 1].src || entries[i].dst != entries[i + 1].dst)
      continue;
    entries[i].copyCount += entries[i + 1].copyCount;
    entries.erase(entries.begin() + i + 1);
  }
}

void DeviceContext::deduplicateImageToBufferCopies(std::vector<ImageCopyInfo> &entries, std::vector<VkBufferImageCopy> &regions)
{
  // Drops an earlier copy into an image area that a later entry writes again. No barrier separates
  // the copies of a batch, so two writes to one area would have no defined order; removing the
  // earlier one makes the later one win.
  for (size_t s = entries.size(); s-- > 1;)
  {
    const ImageCopyInfo &later = entries[s];
    for (size_t p = s; p-- > 0;)
    {
      ImageCopyInfo &earlier = entries[p];
      if (earlier.imageHandle != later.imageHandle)
        continue;
      for (uint32_t k = 0; k < later.copyCount; ++k)
      {
        const VkBufferImageCopy &area = regions[later.copyIndex + k];
        for (uint32_t m = 0; m < earlier.copyCount; ++m)
        {
          if (!same_image_area(regions[earlier.copyIndex + m], area))
            continue;
          // The last region fills the gap and the count shrinks: if the first of three regions
          // goes, the third takes its place and two remain. The shared list keeps its size, so the
          // copyIndex of other entries stays valid.
          regions[earlier.copyIndex + m] = regions[earlier.copyIndex + earlier.copyCount - 1];
          --earlier.copyCount;
          break;
        }
      }
    }
  }
  // Vulkan demands at least one region per copy command, so entries left with none have to go,
  // including any that were added without regions.
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const ImageCopyInfo &e) { return e.copyCount == 0; }), entries.end());
}

// --- Executing side: the flush steps

VkCommandBuffer DeviceContext::ExecutionContext::flushBufferUploads(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.bufferUploads.empty())
    return cmd;
  if (device.hasConfig(Device::Config::OPTIMIZE_BUFFER_UPLOADS))
    optimizeBufferCopies(w.bufferUploads, w.bufferUploadCopies);
  // The buffer is opened only when there is work, and it is returned so that the next step records
  // into the same one.
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  std::vector<VkBufferMemoryBarrier> &barriers = data.transfers.bufferBarriers;
  barriers.reserve(w.bufferUploadCopies.size());
  for (const BufferCopyInfo &e : w.bufferUploads)
  {
    vk().vkCmdCopyBuffer(cmd, e.src, e.dst, e.copyCount, w.bufferUploadCopies.data() + e.copyIndex);
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferCopy &r = w.bufferUploadCopies[e.copyIndex + i];
      // One barrier per written range. It makes the data visible to any read that follows, since
      // the kind of use is not known here.
      barriers.push_back(buffer_barrier(e.dst, r.dstOffset, r.size, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT));
    }
  }
  vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
    (uint32_t)barriers.size(), barriers.data(), 0, nullptr);
  // This scratch list is shared by the buffer and image flushes, and they append without clearing
  // first. Each user has to leave it empty.
  barriers.clear();
  return cmd;
}

VkCommandBuffer DeviceContext::ExecutionContext::flushImageUploads(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.imageUploads.empty())
    return cmd;
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  // Must come before the subresources are gathered, because it removes entries and changes region
  // counts.
  deduplicateImageToBufferCopies(w.imageUploads, w.imageUploadCopies);
  TransferBatchScratch &t = data.transfers;
  gather_subresources(t, w.imageUploads, w.imageUploadCopies);
  const PassExecution *passes = data.passes.get();
  t.imageBarriers.reserve(t.subresources.size());

  // Into the transfer layout from the state each subresource is in when this buffer starts, behind the
  // accesses of that state; the old content is dropped only where nothing of it survives the copies.
  VkPipelineStageFlags src = 0, dst = 0;
  for (const TransferSubresource &s : t.subresources)
  {
    const Image *img = s.image;
    ImageState from = IMAGE_STATE_INITIAL;
    // Without a capture the index becomes SIZE_MAX, which fails the bounds test below, so the
    // state is taken from the image instead. An untracked image stays at the initial state.
    const size_t captured = s.stateCapture == NO_CAPTURE ? SIZE_MAX : s.stateCapture + (size_t)img->stateIndex(s.mip, s.layer);
    // Only the low three bits of the stored byte are the state.
    if (captured < w.imageUploadStates.size())
      from = (ImageState)(w.imageUploadStates[captured] & 7);
    else if (tracks_states(img))
      from = is_referenced_by(passes, img, s.mip, s.layer) ? img->getFrameStartState(s.mip, s.layer) : img->getState(s.mip, s.layer);
    VkImageMemoryBarrier b =
      make_image_barrier(s.handle, img->getFormat(), from, IMAGE_STATE_TRANSFER_DESTINATION, s.mip, 1, s.layer, 1, src, dst);
    // Every aspect the barrier covers must be fully overwritten. If only the depth of a
    // depth-stencil image is uploaded, the stencil bit is missing from wholeAspects, so the old
    // layout is kept and the stencil content survives the transition.
    if ((s.wholeAspects & b.subresourceRange.aspectMask) == b.subresourceRange.aspectMask)
      b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    t.imageBarriers.push_back(b);
  }
  if (!t.imageBarriers.empty())
    vk().vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, (uint32_t)t.imageBarriers.size(), t.imageBarriers.data());
  t.imageBarriers.clear();

  for (const ImageCopyInfo &e : w.imageUploads)
    if (e.image && e.image->isResident())
      vk().vkCmdCopyBufferToImage(cmd, e.buffer, e.imageHandle, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, e.copyCount,
        w.imageUploadCopies.data() + e.copyIndex);

  // Out into the state the work's commands start from: the frame-start state of what they use, sampled
  // for the rest, which the tracker then records.
  src = dst = 0;
  for (const TransferSubresource &s : t.subresources)
  {
    Image *img = s.image;
    ImageState to = IMAGE_STATE_SHADER_READ;
    // A sealed image counts as unreferenced here, so it always ends up sampled, and its state is
    // not written below.
    const bool referenced = !img->isSealed() && is_referenced_by(passes, img, s.mip, s.layer);
    if (referenced && tracks_states(img))
      to = img->getFrameStartState(s.mip, s.layer);
    // The initial state stands for an undefined layout, which Vulkan does not allow as the target
    // of a transition.
    if (to == IMAGE_STATE_INITIAL)
      to = IMAGE_STATE_SHADER_READ;
    t.imageBarriers.push_back(
      make_image_barrier(s.handle, img->getFormat(), IMAGE_STATE_TRANSFER_DESTINATION, to, s.mip, 1, s.layer, 1, src, dst));
    // Only subresources the passes do not use get a new tracked state. For a used one the barrier
    // already leads to its frame-start state, and the tracker is left alone.
    if (!referenced && !img->isSealed() && tracks_states(img))
      img->setState(s.mip, s.layer, to);
  }
  if (!t.imageBarriers.empty())
    vk().vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, (uint32_t)t.imageBarriers.size(), t.imageBarriers.data());
  t.imageBarriers.clear();
  t.subresources.clear();
  // A later flush of the same work (the debug flush after each draw) comes after this work's commands so
  // far: it starts from the tracked states, not from those found before the work began.
  for (ImageCopyInfo &e : w.imageUploads)
    e.stateCapture = NO_CAPTURE;
  return cmd;
}

VkCommandBuffer DeviceContext::ExecutionContext::flushBufferDownloads(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.bufferDownloads.empty())
    return cmd;
  // The upload option governs downloads as well. The merge has to happen before the loops below,
  // which read the entries' positions and counts.
  if (device.hasConfig(Device::Config::OPTIMIZE_BUFFER_UPLOADS))
    optimizeBufferCopies(w.bufferDownloads, w.bufferDownloadCopies);
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  std::vector<VkBufferMemoryBarrier> &barriers = data.transfers.bufferBarriers;
  barriers.reserve(w.bufferDownloadCopies.size());
  for (const BufferCopyInfo &e : w.bufferDownloads)
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferCopy &r = w.bufferDownloadCopies[e.copyIndex + i];
      // Any earlier write to the source range has to be finished and visible before the copy reads
      // it, whichever stage made it.
      barriers.push_back(buffer_barrier(e.src, r.srcOffset, r.size, VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT));
    }
  vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
    (uint32_t)barriers.size(), barriers.data(), 0, nullptr);
  barriers.clear();
  for (const BufferCopyInfo &e : w.bufferDownloads)
  {
    vk().vkCmdCopyBuffer(cmd, e.src, e.dst, e.copyCount, w.bufferDownloadCopies.data() + e.copyIndex);
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferCopy &r = w.bufferDownloadCopies[e.copyIndex + i];
      // The second round of barriers covers the destination, so that the CPU can read the copied
      // bytes once the work has finished.
      barriers.push_back(buffer_barrier(e.dst, r.dstOffset, r.size, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT));
    }
  }
  vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, (uint32_t)barriers.size(),
    barriers.data(), 0, nullptr);
  barriers.clear();
  return cmd;
}

VkCommandBuffer DeviceContext::ExecutionContext::flushImageDownloads(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.imageDownloads.empty())
    return cmd;
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  for (ImageCopyInfo &e : w.imageDownloads)
    if (!e.image)
    {
      // A download recorded with a null image means the swapchain's colour image, which is looked
      // up only now, when the work runs. If there is none, the entry stays null and the steps
      // below pass over it.
      e.image = getSwapchainColorImage();
      e.imageHandle = e.image ? e.image->getHandle() : VK_NULL_HANDLE;
    }
  TransferBatchScratch &t = data.transfers;
  gather_subresources(t, w.imageDownloads, w.imageDownloadCopies);
  t.imageBarriers.reserve(t.subresources.size());
  VkPipelineStageFlags src = 0, dst = 0;
  // Adds exactly one barrier per subresource and skips none, because the restore loop at the end
  // pairs both lists by index.
  for (const TransferSubresource &s : t.subresources)
  {
    const ImageState from = tracks_states(s.image) ? s.image->getState(s.mip, s.layer) : IMAGE_STATE_INITIAL;
    t.imageBarriers.push_back(
      make_image_barrier(s.handle, s.image->getFormat(), from, IMAGE_STATE_TRANSFER_SOURCE, s.mip, 1, s.layer, 1, src, dst));
  }
  if (!t.imageBarriers.empty())
    vk().vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, (uint32_t)t.imageBarriers.size(), t.imageBarriers.data());

  std::vector<VkBufferMemoryBarrier> &bufferBarriers = t.bufferBarriers;
  bufferBarriers.reserve(w.imageDownloadCopies.size());
  for (const ImageCopyInfo &e : w.imageDownloads)
  {
    if (!e.image || !e.image->isResident())
      continue;
    vk().vkCmdCopyImageToBuffer(cmd, e.imageHandle, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, e.buffer, e.copyCount,
      w.imageDownloadCopies.data() + e.copyIndex);
    uint32_t bw = 1, bh = 1;
    const uint32_t bpb = e.image->getFormat().getBytesPerPixelBlock(&bw, &bh);
    for (uint32_t i = 0; i < e.copyCount; ++i)
    {
      const VkBufferImageCopy &r = w.imageDownloadCopies[e.copyIndex + i];
      // Extents are rounded up to whole blocks: with 4x4 blocks of 8 bytes, a 10x6 region has 3 *
      // 2 = 6 blocks, so 48 bytes per layer and depth slice. Zero extents count as 1.
      const VkDeviceSize size = (VkDeviceSize)bpb * r.imageSubresource.layerCount * std::max(r.imageExtent.depth, 1u) *
                                ((std::max(r.imageExtent.width, 1u) + bw - 1) / bw) * ((std::max(r.imageExtent.height, 1u) + bh - 1) / bh);
      bufferBarriers.push_back(buffer_barrier(e.buffer, r.bufferOffset, size, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT));
    }
  }
  if (!bufferBarriers.empty())
    vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr,
      (uint32_t)bufferBarriers.size(), bufferBarriers.data(), 0, nullptr);
  bufferBarriers.clear();

  // Every layout goes back to what it was, so the tracked states stay true. A subresource that had no
  // content cannot go back to undefined: it stays a transfer source, and the tracker says so.
  size_t kept = 0;
  // The list is rewritten in place. Barriers to be kept move to the front, and kept never gets
  // ahead of i, so no entry is overwritten before it has been read.
  for (size_t i = 0; i < t.imageBarriers.size(); ++i)
  {
    VkImageMemoryBarrier b = t.imageBarriers[i];
    if (b.oldLayout == VK_IMAGE_LAYOUT_UNDEFINED)
    {
      const TransferSubresource &s = t.subresources[i];
      if (tracks_states(s.image))
        s.image->setState(s.mip, s.layer, IMAGE_STATE_TRANSFER_SOURCE);
      continue;
    }
    b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.dstAccessMask = 0;
    // The remembered old layout becomes the target. This works because the first pass left its
    // barriers in the list instead of clearing them after use.
    b.newLayout = b.oldLayout;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    t.imageBarriers[kept++] = b;
  }
  t.imageBarriers.resize(kept);
  if (!t.imageBarriers.empty())
    vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr,
      (uint32_t)t.imageBarriers.size(), t.imageBarriers.data());
  t.imageBarriers.clear();
  t.subresources.clear();
  return cmd;
}

// Records no copy, only a barrier that makes GPU writes to the listed ranges visible to the CPU.
// Waiting on a fence alone does not do that in Vulkan. It has to follow the commands that write
// those ranges.
VkCommandBuffer DeviceContext::ExecutionContext::flushBufferToHostFlushes(VkCommandBuffer cmd)
{
  RenderWork &w = *currentWork;
  if (w.bufferToHostFlushes.empty())
    return cmd;
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  std::vector<VkBufferMemoryBarrier> &barriers = data.transfers.bufferBarriers;
  barriers.reserve(w.bufferToHostFlushes.size());
  for (const BufferFlushInfo &e : w.bufferToHostFlushes)
    barriers.push_back(buffer_barrier(e.buffer, e.offset, e.size, VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_HOST_READ_BIT));
  vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, (uint32_t)barriers.size(),
    barriers.data(), 0, nullptr);
  barriers.clear();
  return cmd;
}
} // namespace drv3d_vulkan
