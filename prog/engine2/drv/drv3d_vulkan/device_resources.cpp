// The device's creation entry points for images, buffers and acceleration structures, image views and
// the dummy resources with their descriptor table.
#include "device.h"
#include "vulkan_check.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
// Builds the device's images, buffers and acceleration structures by filling a description, taking
// an object from the matching resource pool and having ResourceAlgorithm allocate its Vulkan
// resource, with the pool work done under resourceLock. Image views are made on demand and kept on
// the image, so a repeated request with an equal state returns the first handle. The dummy setup
// builds on these paths and ends by writing views and buffer ranges into dummyDescriptorTable. It
// calls createBuffer while already holding resourceLock, so that lock must allow re-entry by the
// same thread.
Image *Device::createImage(const ImageInfo &ii)
{
  uint8_t memFlags = 0;
  if (device.hasExtension<DedicatedAllocationNV>())
  {
    // This create info is only a probe for shouldUsePool and is never passed to Vulkan, so just
    // type, extent and usage are filled in.
    VkImageCreateInfo ici = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ici.imageType = ii.type;
    ici.extent = {ii.width, ii.height, ii.depth};
    ici.usage = ii.usage;
    if (shouldUsePool(ici))
      memFlags = 5;
  }
  // The caller's flags are merged by OR, so they can add bits to the pool decision above but
  // cannot clear any of it.
  memFlags |= ii.memFlags;
  WinAutoLock lock(resourceLock);
  ImageDescription desc;
  desc.createInfo.flags = ii.flags;
  desc.createInfo.imageType = ii.type;
  desc.createInfo.extent = {ii.width, ii.height, ii.depth};
  desc.createInfo.mipLevels = ii.mips;
  desc.createInfo.arrayLayers = ii.arrays;
  desc.createInfo.usage = ii.usage;
  desc.memFlags = memFlags;
  desc.format = ii.format;
  desc.initialState = IMAGE_STATE_INITIAL;
  Image *img = resPool<Image>().allocate(desc, true);
  ResourceAlgorithm<Image>(*img).allocVulkanResource();
  return img;
}

Buffer *Device::createBuffer(uint32_t size, DeviceMemoryClass cls, uint32_t discard_count, bool force_dedicated, bool temporary)
{
  VES_ASSERTF(discard_count > 0, "discard count has to be at least one");
  discard_count = std::max(discard_count, 1u);
  const uint32_t align = getMinimalBufferAlignment();
  // Rounds up to a multiple of the alignment, which need not be a power of two: 100 bytes with
  // alignment 64 become (100 + 63) / 64 * 64 = 128. An alignment of zero skips the division. The
  // result is the size of one discard block, not of all of them together.
  if (align)
    size = (size + align - 1) / align * align;
  WinAutoLock lock(resourceLock);
  BufferDescription desc;
  desc.blockSize = size;
  desc.memoryClass = cls;
  desc.discardCount = discard_count;
  desc.forceDedicated = force_dedicated;
  desc.temporary = temporary;
  Buffer *buf = resPool<Buffer>().allocate(desc, true);
  ResourceAlgorithm<Buffer>(*buf).allocVulkanResource();
  return buf;
}

// Puts a pool object around a VkImage the caller already has. The description is rebuilt from the
// texture flags as a 2D image with one mip and one layer, so the flags have to match how the image
// was really created.
Image *Device::wrapVKImage(VkImage image, uint32_t barrier, uint32_t width, uint32_t height, const char *name, uint32_t flags)
{
  FormatStore format;
  format.setFromFlagTexFlags(flags);
  // 0xF is transfer source, transfer destination, sampled and storage. Render targets add the
  // depth-stencil attachment bit (0x2F) for format rows 36 to 40 and the colour attachment bit
  // (0x1F) otherwise. A colour target without flag 2 then loses storage and ends as 0x17.
  VkImageUsageFlags usage = 0xF;
  if (flags & 1) // render target
    usage = (format.index >= 36 && format.index <= 40) ? 0x2F : 0x1F;
  // Storage is kept only when the texture asks for unordered access.
  if (!(flags & 2))
    usage &= ~VK_IMAGE_USAGE_STORAGE_BIT;
  ImageDescription desc;
  desc.createInfo.flags = 0;
  desc.createInfo.imageType = VK_IMAGE_TYPE_2D;
  desc.createInfo.extent = {width, height, 1};
  desc.createInfo.mipLevels = 1;
  desc.createInfo.arrayLayers = 1;
  desc.createInfo.usage = usage;
  desc.memFlags = 1;
  desc.format = format;
  // The render target state needs barrier to be exactly 1, while the shader-read test looks at a
  // single bit. A value of 17 therefore gives shader read, and 2 gives the initial state.
  desc.initialState = barrier == 1 ? IMAGE_STATE_RENDER_TARGET : ((barrier & 16) ? IMAGE_STATE_SHADER_READ : IMAGE_STATE_INITIAL);
  WinAutoLock lock(resourceLock);
  Image *img = resPool<Image>().allocate(desc, false);
  ResourceAlgorithm<Image>(*img).allocVulkanResource();
  // Set after allocVulkanResource, so the caller's handle is the last one stored in the object.
  img->setHandle((uint64_t)image);
  img->setDebugName(name);
  return img;
}

// Picks the aspect from the format row and the use of the view. Row 36 shows all the cases: depth
// plus stencil as a render target, stencil alone when stencil is sampled, and depth alone for
// ordinary sampling, because a sampled view of a depth-stencil image may name just one aspect.
static VkImageAspectFlags view_aspect(const ImageViewState &state, uint32_t row)
{
  const bool depthOnly = row == 37 || row == 38, depthStencil = row == 36 || row == 39;
  if (state.isRenderTarget())
    return depthOnly ? VK_IMAGE_ASPECT_DEPTH_BIT
                     : (depthStencil ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT);
  if (state.sampleStencil())
    return depthOnly ? 0 : (depthStencil ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT);
  return (depthOnly || depthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Returns the view for this state, creating it on first use. The handle belongs to the image's
// view list, so callers must not destroy it. A null handle means that the image is not resident or
// that creation failed.
VkImageView Device::getImageView(Image *img, ImageViewState state)
{
  if (!img->isResident())
    return VK_NULL_HANDLE;
  for (const Image::ViewInfo &v : img->views)
    if (v.state == state)
      return v.view;

  const ImageDescription &desc = img->getDesc();
  FormatStore format = state.getFormat();
  if (!checkFormatSupport(format.asVkFormat(), VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, desc.createInfo.usage,
        desc.createInfo.flags))
  {
    logerr("vulkan: unsupported view format %s, falling back for image original format %s", format.getNameString(),
      desc.format.getNameString());
    // Everything below reads this local format, so swizzle and aspect follow the fallback too. The
    // cache entry keeps the requested state, so asking again for the unsupported format finds the
    // fallback view without a second log line.
    format = desc.format;
  }
  VK_CHECK_COND((state.isRenderTarget() && !state.isCubemap()) || !state.isRenderTarget(),
    "(state.isRenderTarget == 1 && state.isCubemap == 0) || (state.isRenderTarget == 0)");
  // The mip range must end inside the image: base 2 with count 3 needs at least 5 mip levels.
  VK_CHECK_COND((state.getMipBase() + state.getMipCount()) <= desc.createInfo.mipLevels,
    "(state.getMipBase() + state.getMipCount()) <= img->getMipLevels()");

  VkImageViewCreateInfo ivci = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  ivci.image = img->getHandle();
  ivci.viewType = state.getViewType(desc.createInfo.imageType);
  ivci.format = format.asVkFormat();
  // Identity is the default, and the one-channel rows below override it. A luminance texel of 0.5
  // is sampled as (0.5, 0.5, 0.5, 1). As a render target that row keeps identity, which Vulkan
  // demands of attachment views.
  ivci.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
    VK_COMPONENT_SWIZZLE_IDENTITY};
  if (format.index == 17) // alpha stored in red
    ivci.components = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_R};
  else if (format.index == 18 && !state.isRenderTarget()) // luminance stored in red: sampled as grey
    ivci.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ONE};
  ivci.subresourceRange.aspectMask = view_aspect(state, format.index);
  ivci.subresourceRange.baseMipLevel = state.getMipBase();
  ivci.subresourceRange.levelCount = state.getMipCount();
  ivci.subresourceRange.baseArrayLayer = state.getArrayBase();
  ivci.subresourceRange.layerCount = state.getArrayCount();
  Image::ViewInfo viewInfo;
  viewInfo.state = state;
  VkResult r = vulkan_check_result(device.vkCreateImageView(device.device, &ivci, nullptr, &viewInfo.view),
    "device.vkCreateImageView(device.get(), &ivci, __null, ptr(viewInfo.view))", __FILE__, __LINE__);
  // Vulkan error codes are negative. Leaving before the push_back keeps a failed handle out of the
  // cache, so a later call tries again.
  if (r < 0)
  {
    debugCommandStream();
    VES_FATAL("device.vkCreateImageView(device.get(), &ivci, NULL, ptr(viewInfo.view)) failed");
    return VK_NULL_HANDLE;
  }
  img->views.push_back(viewInfo);
  return viewInfo.view;
}

// Tries a short list of format rows and keeps the first one the device accepts for this type,
// usage and flag set. The result must be null on entry: the failure test below looks at nothing
// else, so an old pointer would pass for success.
void Device::tryCreateDummyImage(const ImageDescription::TrimmedCreateInfo &ci, const char *name, Image *&result)
{
  for (uint32_t row : {0u, 28u, 3u})
  {
    FormatStore fmt;
    fmt.setIndex(row);
    VkImageCreateInfo ici = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ici.flags = ci.flags;
    ici.imageType = ci.imageType;
    ici.format = fmt.asVkFormat();
    ici.extent = ci.extent;
    ici.mipLevels = ci.mipLevels;
    ici.arrayLayers = ci.arrayLayers;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = ci.usage;
    ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!checkImageCreate(ici, fmt))
      continue;
    ImageDescription desc;
    desc.createInfo = ci;
    desc.memFlags = 5;
    desc.format = fmt;
    result = resPool<Image>().allocate(desc, true);
    ResourceAlgorithm<Image>(*result).allocVulkanResource();
    break;
  }
  if (!result)
  {
    VES_FATAL("Vulkan: can't create dummy %s texture", name);
    return;
  }
  setTexName(result, name);
}

void Device::setupDummyResources()
{
  // Made under the resource lock: the worker thread may already run.
  WinAutoLock lock(resourceLock);
  // Read by getSampler's bit layout, this state has bias 0, linear filtering and linear mips (bits
  // 32 and 33), repeat on all axes, no anisotropy, and border value 2, which is opaque black.
  dummySampler = getSampler(0x800300000000ull);
  ImageDescription::TrimmedCreateInfo ci;
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.extent = {1, 1, 1};
  ci.mipLevels = 1;
  // Twelve layers are two whole cubes, so one image can serve the 2D, array, cube (6 layers) and
  // cube array (12 layers) views. Cube views also need the cube-compatible flag and a square
  // extent.
  ci.arrayLayers = 12;
  ci.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  tryCreateDummyImage(ci, "dummy2D-1x1-with-12-array-slices-and-cube-flag", dummy2D);
  ci.usage = VK_IMAGE_USAGE_STORAGE_BIT;
  tryCreateDummyImage(ci, "dummy2DStorage-1x1-with-12-array-slices-and-cube-flag", dummy2DStorage);
  ci.imageType = VK_IMAGE_TYPE_3D;
  ci.arrayLayers = 1;
  ci.flags = 0;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  tryCreateDummyImage(ci, "dummy3D-1x1x1", dummy3D);
  ci.usage = VK_IMAGE_USAGE_STORAGE_BIT;
  tryCreateDummyImage(ci, "dummy3DStorage-1x1x1", dummy3DStorage);
  // A missing image ends the setup before the buffer is made and before any table entry is
  // written.
  if (!dummy2D || !dummy2DStorage || !dummy3D || !dummy3DStorage)
    return;

  FormatStore row5;
  row5.setIndex(5);
  uint32_t largest = 0;
  // The images may have settled on different format rows, so the largest texel size is looked up
  // instead of assumed.
  for (Image *img : {dummy2D, dummy2DStorage, dummy3D, dummy3DStorage})
    largest = std::max(largest, img->getFormat().getBytesPerPixelBlock());
  // One size serves the dummy buffer and the staging copy. The second term makes room for 12
  // tightly packed 1x1 layers: with 16-byte texels that is 192 bytes.
  const uint32_t size = std::max(row5.getBytesPerPixelBlock() * 8192, 12 * largest);
  dummyBuffer = createBuffer(size, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
  addBufferView(dummyBuffer, row5);
  setBufName(dummyBuffer, "dummyBuffer-1Mibyte");

  // Without a context there is nothing to record copies with, so the contents stay unwritten. The
  // storage images are left out because their usage has no transfer destination bit, which a copy
  // into them would need.
  if (context)
  {
    Buffer *staging = createBuffer(size, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    if (staging->hasMappedMemory())
    {
      memset(staging->getMappedOffset(0), 0, size);
      staging->markNonCoherentRange(0, size, true);
    }
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 12};
    region.imageExtent = {1, 1, 1};
    context->copyBufferToImage(staging, dummy2D, 1, &region, true);
    // A 3D image has exactly one array layer, so the count of 12 from the copy above must not be
    // reused here.
    region.imageSubresource.layerCount = 1;
    context->copyBufferToImage(staging, dummy3D, 1, &region, true);
    context->uploadBuffer(staging, dummyBuffer, 0, 0, size);
    context->destroyBuffer(staging);
  }

  auto view = [&](Image *img, bool array, bool cube, uint32_t count) {
    ImageViewState s;
    s.setFormat(img->getFormat());
    s.setMipBase(0);
    s.setMipCount(1);
    s.setArray(array);
    s.setCubemap(cube);
    s.setArrayCount(count);
    return getImageView(img, s);
  };
  const VkImageView v2d = view(dummy2D, false, false, 1), v2dArr = view(dummy2D, true, false, 12),
                    v3d = view(dummy3D, false, false, 1), vCube = view(dummy2D, false, true, 6),
                    vCubeArr = hasImageCubeArray() ? view(dummy2D, true, true, 12) : VK_NULL_HANDLE;
  const VkImageView s2d = view(dummy2DStorage, false, false, 1), s2dArr = view(dummy2DStorage, true, false, 12),
                    s3d = view(dummy3DStorage, false, false, 1), sCube = view(dummy2DStorage, false, true, 6),
                    sCubeArr = hasImageCubeArray() ? view(dummy2DStorage, true, true, 12) : VK_NULL_HANDLE;

  const VkDeviceSize blockOffset = dummyBuffer->bufOffset + dummyBuffer->getCurrentDiscardOffset();
  // A uniform buffer descriptor may not cover more than the device limit: a block of 131072 bytes
  // on a device that allows 65536 is bound with a range of 65536. Entry 19 below uses the whole
  // block instead.
  const VkDeviceSize uboRange =
    std::min<VkDeviceSize>(dummyBuffer->desc.blockSize, physicalDeviceInfo.properties.limits.maxUniformBufferRange);
  // addBufferView can refuse and leave the list empty, so it is checked before being indexed.
  // Views are stored one per discard block.
  const VkBufferView texel = dummyBuffer->views.empty() ? VK_NULL_HANDLE : dummyBuffer->views[dummyBuffer->currentDiscardIndex];
  DummyDescriptor *t = dummyDescriptorTable;
  // Fills two neighbouring entries with the same view: the first gets the plain sampler, the
  // second the one with depth compare enabled. That is why the calls below advance by two.
  auto sampled = [&](int at, VkImageView v) {
    t[at].image = {dummySampler->sampler[0], v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    t[at + 1].image = {dummySampler->sampler[1], v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  };
  t[0].buffer = {dummyBuffer->getHandle(), blockOffset, uboRange};
  sampled(1, v2d);
  sampled(3, v2dArr);
  sampled(5, v3d);
  sampled(7, vCube);
  sampled(9, vCubeArr);
  t[11].texelBuffer = texel;
  t[12].buffer = {dummyBuffer->getHandle(), blockOffset, uboRange};
  t[13].image.imageView = s2d;
  t[14].image.imageView = s2dArr;
  t[15].image.imageView = s3d;
  t[16].image.imageView = sCube;
  t[17].image.imageView = sCubeArr;
  // Storage images are accessed in the general layout. Their sampler field is left alone, since
  // Vulkan ignores it for this descriptor type.
  for (int i = 13; i <= 17; ++i)
    t[i].image.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  t[18].texelBuffer = texel;
  t[19].buffer = {dummyBuffer->getHandle(), blockOffset, dummyBuffer->desc.blockSize};
}

// The null geometry pointer sets this description apart from the one made by the overload below,
// and the count is then a number of instances.
RaytraceAccelerationStructure *Device::createRaytraceAccelerationStructure(uint32_t instance_count, uint32_t flags)
{
  WinAutoLock lock(resourceLock);
  RaytraceAccelerationStructure *as = resPool<RaytraceAccelerationStructure>().allocate(RaytraceASDescription{nullptr, instance_count, flags});
  ResourceAlgorithm<RaytraceAccelerationStructure>(*as).allocVulkanResource();
  return as;
}

RaytraceAccelerationStructure *Device::createRaytraceAccelerationStructure(const RaytraceGeometryDescription *geometry, uint32_t count,
  uint32_t flags)
{
  WinAutoLock lock(resourceLock);
  RaytraceAccelerationStructure *as = resPool<RaytraceAccelerationStructure>().allocate(RaytraceASDescription{geometry, count, flags});
  ResourceAlgorithm<RaytraceAccelerationStructure>(*as).allocVulkanResource();
  return as;
}

// Grows the shared scratch buffer when a build needs more than it holds, and never shrinks it.
// createBuffer takes resourceLock while rtBuildLock is held, so code needing both must take them
// in that order.
void Device::ensureRoomForRaytraceBuildScratchBuffer(VkDeviceSize size)
{
  WinAutoLock lock(rtBuildLock);
  // Rounds up to whole KiB, so 1 becomes 1024 and 1025 becomes 2048. Zero stays zero and creates
  // nothing when there is no buffer yet.
  size = (size + 1023) / 1024 * 1024;
  if (raytraceScratchBuffer)
  {
    if (raytraceScratchBuffer->desc.blockSize >= size)
      return;
    if (context)
      context->destroyBuffer(raytraceScratchBuffer);
    raytraceScratchBuffer = nullptr;
  }
  else if (!size)
    return;
  raytraceScratchBuffer = createBuffer((uint32_t)size, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, true, false);
  raytraceScratchBuffer->setDebugName("RT scratch buffer");
}
} // namespace drv3d_vulkan
