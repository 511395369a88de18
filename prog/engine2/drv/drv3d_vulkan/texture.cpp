// The driver texture object: sampler state, information queries, view descriptions, naming, quality
// levels, least-recently-used marks, swapping, re-creation and destruction.
#include "texture.h"
#include "api_state.h"
#include "device_context.h"
#include "state.h"

#include <drv3d/vestaFrameNo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <math/color.h>
#include <memory/vestaMem.h>
#include <algorithm>
#include <stdlib.h>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
using AddressModes = BitFieldArray<uint64_t, sampler_bits::ADDRESS, 3, 3>;

bool is_depth_stencil_code(uint32_t code) { return code == 36 || code == 39; }

// The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined, and the
// result never drops below 1: an extent of 5 gives 2 at level 1 and 1 from level 2 on.
uint32_t level_extent(uint32_t v, uint32_t level) { return std::max(v >> std::min(level, 31u), 1u); }
} // namespace

BaseTex *allocate_texture(int res_type, uint32_t flags)
{
  // The return expression is evaluated before the lock's destructor runs, so the pool changes only
  // under the lock that free_texture takes too.
  OSSpinlockScopedLock lock(api_state.texturePoolLock);
  return api_state.texturePool.allocate(res_type, flags);
}

// Ends the object's life, so destroy and destroyObject call this last and touch no member
// afterwards.
void free_texture(BaseTex *tex)
{
  OSSpinlockScopedLock lock(api_state.texturePoolLock);
  api_state.texturePool.free(tex);
}

BaseTex::BaseTex(int res_type, uint32_t flags) : resType(res_type), cflg(flags)
{
  // Address bits left at zero mean VK_SAMPLER_ADDRESS_MODE_REPEAT, so a new texture repeats on all
  // three axes; a cubemap switches the first two to clamping below.
  samplerState = (1ull << sampler_bits::MIP_LINEAR) | (1ull << sampler_bits::FILTER_LINEAR);
  if (resType == RES3D_CUBETEX)
  {
    AddressModes::set(samplerState, 0, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    AddressModes::set(samplerState, 1, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  }
  // Creation counts as a use: markLFU called in the same frame finds its own frame number here and
  // returns before any load request.
  tql.lastFrameUsed.store(__atomic_load_n(&vesta_frame_no, __ATOMIC_RELAXED), std::memory_order_relaxed);
}

BaseTex::~BaseTex()
{
  // asyncState is a member of this object, so an operation that still has to report into it must
  // finish before the memory goes away.
  if (asyncState.state.load() != ASYNC_COMPLETION_IDLE)
    if (DeviceContext *ctx = api_state.device.getContext())
      ctx->waitFor(asyncState);
  releaseLQsrd();
  if (rld)
    rld->destroySelf();
  rld = nullptr;
  free(thumbCopy);
  free(sysMemCopy);
}

// Sampler state.

void BaseTex::setSamplerBits(uint32_t shift, uint32_t bits, uint64_t value)
{
  // The mask also cuts off value bits beyond the field, so an oversized value cannot spill into
  // its neighbours: 3 bits at shift 4 give the mask 0x70.
  const uint64_t mask = ((1ull << bits) - 1) << shift;
  samplerState = (samplerState & ~mask) | ((value << shift) & mask);
  samplerChanged();
}

bool BaseTex::texaddr(int mode)
{
  // Modes count from 1, one above the Vulkan enum: mode 3 is stored as 2,
  // VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE. The same offset applies in the per-axis setters.
  for (uint32_t i = 0; i < 3; ++i)
    AddressModes::set(samplerState, i, (uint64_t)(mode - 1));
  samplerChanged();
  return true;
}

bool BaseTex::texaddru(int mode)
{
  AddressModes::set(samplerState, 0, (uint64_t)(mode - 1));
  samplerChanged();
  return true;
}

bool BaseTex::texaddrv(int mode)
{
  AddressModes::set(samplerState, 1, (uint64_t)(mode - 1));
  samplerChanged();
  return true;
}

bool BaseTex::texaddrw(int mode)
{
  // The third axis can be set on its own for volumes only; other types keep their state and report
  // false.
  if (resType != RES3D_VOLTEX)
    return false;
  AddressModes::set(samplerState, 2, (uint64_t)(mode - 1));
  samplerChanged();
  return true;
}

// Selects between the integer and float border colours in texbordercolor. The code comes from
// getFormat, so an existing image's format wins over the one derived from the flags.
bool BaseTex::isIntegerFormat() const
{
  const uint32_t code = getFormat().index;
  switch (code)
  {
    case 14:
    case 24:
    case 25:
    case 29:
    case 33:
    case 34:
    case 35: return true;
    default: return code > 40;
  }
}

// Vulkan's core border colours are three fixed ones, so the request is reduced to them: zero alpha
// gives transparent black whatever the colour, 0x80000000 gives opaque black, and 0xFF202020
// already gives opaque white.
bool BaseTex::texbordercolor(E3DCOLOR color)
{
  const bool integer = isIntegerFormat();
  VkBorderColor c;
  if (color.a() == 0)
    c = integer ? VK_BORDER_COLOR_INT_TRANSPARENT_BLACK : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  else if ((color.u & 0xFFFFFF) == 0)
    c = integer ? VK_BORDER_COLOR_INT_OPAQUE_BLACK : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  else
    c = integer ? VK_BORDER_COLOR_INT_OPAQUE_WHITE : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  setSamplerBits(sampler_bits::BORDER, 3, (uint64_t)c);
  return true;
}

bool BaseTex::texfilter(int mode)
{
  // The bit of value 4 is ignored, so modes 1 and 5 both select nearest filtering and the others
  // linear.
  setSamplerBits(sampler_bits::FILTER_LINEAR, 1, (mode & ~4) == 1 ? 0 : 1);
  return true;
}

bool BaseTex::texmipmap(int mode)
{
  setSamplerBits(sampler_bits::MIP_LINEAR, 1, (mode == 1 || mode == 2) ? 0 : 1);
  return true;
}

bool BaseTex::texlod(float mipmaplod)
{
  // The float's bit pattern is kept as it is in the low 32 bits of the state, so a bias of 1.0 is
  // stored as 0x3F800000; memcpy reads it without breaking the aliasing rules.
  uint32_t bits;
  memcpy(&bits, &mipmaplod, sizeof(bits));
  setSamplerBits(0, 32, bits);
  return true;
}

bool BaseTex::texmiplevel(int min_level, int max_level)
{
  // A negative maximum means the last level, so (-1, -1) on a nine-level texture restores the
  // range 0 to 8. Limits beyond the real image are accepted here and cut in getViewInfo.
  minMipLevel = (uint8_t)std::max(min_level, 0);
  maxMipLevel = (uint8_t)(max_level >= 0 ? max_level : mipLevels - 1);
  samplerChanged();
  return true;
}

bool BaseTex::setAnisotropy(int level)
{
  // Stores the base-2 logarithm rounded down: 8 and 12 both give 3, 16 gives 4. Levels outside 1
  // to 16 store 0 like level 1, and the range check keeps 0 away from __builtin_clz, which is
  // undefined for it.
  uint32_t stored = 0;
  if (level >= 1 && level <= 16)
    stored = std::min<uint32_t>(31 - __builtin_clz((uint32_t)level), 4);
  setSamplerBits(sampler_bits::ANISO, 3, stored);
  return true;
}

// A request on a format without one of the two accepted codes is dropped silently; otherwise the
// flag reaches the shader through getViewInfo.
void BaseTex::setReadStencil(bool on) { readStencil = on && is_depth_stencil_code(getFormat().index); }

// Queries.

FormatStore BaseTex::getFormat() const { return tex.image ? tex.image->getFormat() : format; }

// For cube arrays depth counts whole cubes, so a depth of 2 gives 12 layers.
uint32_t BaseTex::getArrayCount() const
{
  if (resType == RES3D_CUBETEX)
    return 6;
  if (resType == RES3D_ARRTEX)
    return depth * (cubeArray ? 6 : 1);
  return 1;
}

int BaseTex::ressize() const { return ressizeFor(getFormat(), width, height, depth, mipLevels); }

int BaseTex::ressizeFor(const FormatStore &fmt, uint32_t width_, uint32_t height_, uint32_t depth_, uint32_t levels) const
{
  if (!levels)
    return 0;
  uint32_t bw = 1, bh = 1;
  const uint64_t bytes = fmt.getBytesPerPixelBlock(&bw, &bh);
  uint64_t total = 0;
  for (uint32_t i = 0; i < levels; ++i)
  {
    // Only a volume loses depth from level to level; faces and layers are the same at each level
    // and are multiplied in after the loop.
    const uint64_t d = resType == RES3D_VOLTEX ? level_extent(depth_, i) : 1;
    // Rounds up to whole blocks: 5 texels in 4-texel blocks take (5 + 3) / 4 = 2 blocks, and a
    // 1-texel level still takes a full one.
    const uint64_t w = (level_extent(width_, i) + bw - 1) / bw, h = (level_extent(height_, i) + bh - 1) / bh;
    total += bytes * d * w * h;
  }
  if (resType == RES3D_CUBETEX)
    total *= 6;
  else if (resType == RES3D_ARRTEX)
    total *= (uint64_t)depth_ * (cubeArray ? 6 : 1);
  // The sum is kept in 64 bits and capped, so a huge texture reports the largest int instead of a
  // negative size.
  return (int)std::min<uint64_t>(total, 0x7FFFFFFF);
}

bool BaseTex::getinfo(TextureInfo &info, int level) const
{
  // A level out of range is answered with the nearest valid one. The inner maximum keeps the upper
  // bound at 0 when there are no levels, since std::clamp needs its bounds in order.
  level = std::clamp(level, 0, std::max(mipLevels - 1, 0));
  info.w = (uint16_t)level_extent(width, level);
  info.h = (uint16_t)level_extent(height, level);
  info.cflg = cflg;
  return true;
}

bool BaseTex::getinfo(CubeTextureInfo &info, int level) const
{
  level = std::clamp(level, 0, std::max(mipLevels - 1, 0));
  info.size = (uint16_t)level_extent(width, level);
  info.cflg = cflg;
  return true;
}

bool BaseTex::getinfo(VolTextureInfo &info, int level) const
{
  level = std::clamp(level, 0, std::max(mipLevels - 1, 0));
  info.w = level_extent(width, level);
  info.h = level_extent(height, level);
  if (resType == RES3D_VOLTEX)
    info.d = level_extent(depth, level);
  else if (resType == RES3D_CUBETEX)
    info.d = 6;
  else if (resType == RES3D_ARRTEX)
    info.d = depth * (cubeArray ? 6 : 1);
  else
    info.d = 1;
  info.cflg = cflg;
  return true;
}

int BaseTex::getQualityLevelDataSzKB(int q) const
{
  // Sizes are rounded up to 4 KB steps: 5000 bytes make 2 steps and report 8.
  if (!isStreamed())
    return (int)(((uint64_t)ressize() + 4095) / 4096 * 4);
  VES_ASSERT(q >= -2 && q <= 1);
  if (q == -1)
    return 0;
  if (q == -2)
    return (int)tql.qlDataSzKB[2];
  if (q == 0 || q == 1)
    return (int)tql.qlDataSzKB[q];
  return 0;
}

// True while the texture shows the very image of its assigned stub, so the answer changes with
// tex.image. Naming, view building and releasing ask this first because that image is shared.
bool BaseTex::isStub() const
{
  if (tql.stubIdx < 0)
    return false;
  BaseTex *stub = static_cast<BaseTex *>(TexQualityAndUsageControl::stubAt(tql.stubIdx));
  return stub && stub->tex.image == tex.image;
}

// Views.

ImageViewState BaseTex::getViewInfo() const
{
  ImageViewState v;
  FormatStore f = getFormat();
  // The sRGB view needs both the texture's own flag and the global switch; otherwise the same
  // texels are read without conversion.
  if (!((cflg & TEXCF_SRGBREAD) && api_state.srgbOn))
    f.isSrgb = 0;
  v.setFormat(f);
  v.setCubemap(resType == RES3D_CUBETEX || (resType == RES3D_ARRTEX && cubeArray));
  v.setArray(resType == RES3D_ARRTEX);
  if (isStub())
  {
    // The mip limits describe the texture's own chain, not the stub's image, so they are not
    // applied to it.
    v.setMipBase(0);
    v.setMipCount(1);
  }
  else
  {
    const int real = (int)tex.realMipLevels;
    // Fits the requested range to the levels the image really has. With limits 2 to 5 and 4 real
    // levels, base is 2 and count 4; since 2 + 4 exceeds 4, count becomes 2.
    const int base = std::min<int>(minMipLevel, std::max(real - 1, 0));
    int count = (int)maxMipLevel - (int)minMipLevel + 1;
    if (count <= 0 || base + count > real)
      count = real - base;
    v.setMipBase((uint32_t)base);
    v.setMipCount((uint32_t)std::max(count, 1));
  }
  v.setArrayBase(0);
  v.setArrayCount(getArrayCount());
  v.setSampleStencil(readStencil);
  v.setRenderTarget(false);
  return v;
}

ImageViewState BaseTex::getViewInfoRenderTarget(uint32_t level, uint32_t layer) const
{
  ImageViewState v;
  FormatStore f = getFormat();
  if (!((cflg & TEXCF_SRGBWRITE) && api_state.srgbOn))
    f.isSrgb = 0;
  v.setFormat(f);
  v.setMipBase(std::min(level, 15u));
  v.setMipCount(1);
  v.setRenderTarget(true);
  if (layer < 1023)
  {
    // The whole layer index, so that every layer of a large array is reachable.
    v.setArrayBase(layer);
    v.setArrayCount(1);
    return v;
  }
  // A layer of 1023 or more asks for all layers at once. A volume's slices shrink with the level,
  // so a depth of 16 gives 4 at level 2.
  v.setArray(true);
  v.setArrayBase(0);
  uint32_t count = 1;
  if (resType == RES3D_VOLTEX)
    count = level_extent(depth, level);
  else if (resType == RES3D_ARRTEX)
    count = depth;
  else if (resType == RES3D_CUBETEX)
    count = 6;
  v.setArrayCount(count);
  return v;
}

ImageViewState BaseTex::getViewInfoUAV(uint32_t level, uint32_t layer, bool as_uint) const
{
  ImageViewState v;
  v.setMipBase(std::min(level, 15u));
  v.setMipCount(1);
  if (resType == RES3D_TEX)
  {
    VES_ASSERTF(layer == 0, "UAV view for layer/face %u requested, but texture was 2d and has no layers/faces", layer);
    v.setArrayBase(0);
    v.setArrayCount(1);
  }
  else if (resType == RES3D_VOLTEX)
  {
    VES_ASSERTF(layer == 0, "UAV view for layer/face %u requested, but texture was 3d and has no layers/faces", layer);
    v.setArrayBase(0);
    v.setArrayCount(1);
  }
  else if (resType == RES3D_CUBETEX)
  {
    VES_ASSERTF(layer < 6, "UAV view for layer/face %u requested, but texture was cubemap and has only 6 faces", layer);
    layer = std::min(layer, 5u);
    v.setCubemap(true);
    v.setArrayBase(layer);
    v.setArrayCount(6 - layer);
  }
  else
  {
    const uint32_t n = getArrayCount();
    VES_ASSERTF(layer < n, "UAV view for layer/face %u requested, but texture has only %u layers", layer, n);
    // Keeps the index in range where the assert does not stop execution; the test on n avoids 0 -
    // 1 wrapping round. The view then runs from this layer to the last: layer 2 of 8 gives 6
    // layers.
    layer = std::min(layer, n ? n - 1 : 0);
    v.setArray(true);
    v.setCubemap(cubeArray);
    v.setArrayBase(layer);
    v.setArrayCount(n - layer);
  }
  if (as_uint)
  {
    // The texels are reinterpreted, not converted, so the format must have the same 4-byte size.
    // The image must also allow views in another format, which allocateImage arranges for
    // TEXCF_UNORDERED.
    VES_ASSERT(getFormat().getBytesPerPixelBlock() == 4);
    FormatStore f;
    f.setIndex(TEXFMT_R32UI >> 24);
    v.setFormat(f);
  }
  else
  {
    FormatStore f = getFormat();
    // Storage access generally is not supported for sRGB formats, so the view uses the linear
    // variant.
    f.isSrgb = 0;
    v.setFormat(f);
  }
  return v;
}

// Object management.

void BaseTex::setShape(int w, int h, int d, int levels)
{
  // This format serves only until an image exists; from then on getFormat returns the image's own.
  format.setFromFlagTexFlags(cflg);
  if (!api_state.srgbOn)
    format.isSrgb = 0;
  mipLevels = (uint8_t)std::max(levels, 0);
  minMipLevel = 0;
  maxMipLevel = (uint8_t)std::max(levels - 1, 0);
  width = (uint16_t)w;
  height = (uint16_t)h;
  depth = (uint16_t)d;
}

void BaseTex::setParams(int w, int h, int d, int levels, const char *stat_name)
{
  VES_ASSERT(levels > 0);
  setShape(w, h, d, levels);
  // Passing the current name's own buffer back is allowed and skips the copy onto itself; null
  // becomes an empty name.
  if (stat_name != name.c_str())
    name.setStr(stat_name ? stat_name : "");
  updateTexName();
}

void BaseTex::updateTexName()
{
  // Naming a stub's image would rename it for every texture that shares it. Before an image exists
  // this does nothing, so allocateImage calls it again.
  if (isStub() || !api_state.device.isInitialized())
    return;
  if (tex.image)
    api_state.device.setTexName(tex.image, getTexName());
  if (tex.renderTarget3DEmul)
  {
    String n(0, "%s_3d_emulation_helper", getTexName());
    api_state.device.setTexName(tex.renderTarget3DEmul, n.c_str());
  }
}

bool BaseTex::setReloadCallback(IReloadData *cb)
{
  // The texture owns the callback: a replaced one is destroyed, setting the same one again keeps
  // it, and null just drops the old one.
  if (rld && rld != cb)
    rld->destroySelf();
  rld = cb;
  return true;
}

bool BaseTex::generateMips()
{
  // With a single level or no image there is nothing to generate, and that still counts as
  // success.
  if (mipLevels > 1 && tex.image)
    if (DeviceContext *ctx = api_state.device.getContext())
      ctx->generateMipmaps(tex.image);
  return true;
}

void BaseTex::markLFU()
{
  const uint32_t frame = __atomic_load_n(&vesta_frame_no, __ATOMIC_RELAXED);
  uint32_t seen = tql.lastFrameUsed.load(std::memory_order_relaxed);
  // The loading mark must not be overwritten by a frame number, because setReqQualityLevel relies
  // on it to leave a texture being loaded alone.
  if (seen == LFU_IS_LOADING || seen == frame)
    return;
  // When several threads use the texture in one frame, the exchange lets one through and the
  // others return, so a load is not requested once per thread.
  if (!tql.lastFrameUsed.compare_exchange_strong(seen, frame))
    return;
  const int id = tql.getTexId();
  if (id < -1)
    VES_FATAL("Broken texture (tid=%d)", id);
  // Only a streamed texture with nothing loaded yet, shown by a current level of -1, asks for its
  // data on first use.
  if (isStreamed() && tql.curQL == -1 && id > 0 && tql::load_tex_on_usage)
    TexQualityAndUsageControl::requestLoad(id);
}

void BaseTex::releaseLQsrd()
{
  if (!lqSRD)
    return;
  // The blocks and the array holding them come from different allocators, and each must go back to
  // its own.
  for (uint32_t i = 0; i < lqSRDCount; ++i)
    if (lqSRD[i].ptr)
      tmpmem->free(lqSRD[i].ptr);
  midmem->free(lqSRD);
  lqSRD = nullptr;
  lqSRDCount = 0;
}

void BaseTex::D3DTextures::release(AsyncCompletionState &async_state)
{
  DeviceContext *ctx = api_state.device.getContext();
  if (stagingBuffer && ctx)
    ctx->destroyBuffer(stagingBuffer);
  stagingBuffer = nullptr;
  // Pending work may still use the images, so the wait comes before their destruction; the state
  // then returns to idle so that later calls do not wait again.
  if (async_state.state.load() != ASYNC_COMPLETION_IDLE && ctx)
    ctx->waitFor(async_state);
  async_state.state.store(ASYNC_COMPLETION_IDLE);
  for (Image **img : {&image, &renderTarget3DEmul})
  {
    if (*img && ctx)
      ctx->destroyImage(*img);
    *img = nullptr;
  }
}

void BaseTex::releaseTex()
{
  // The pointer is dropped before the general release runs, which would otherwise destroy an image
  // that other textures still show.
  if (isStub())
  {
    // The stub keeps its image.
    tex.image = nullptr;
  }
  else if (tex.image)
    tql::on_tex_released(this);
  tex.release(asyncState);
}

void BaseTex::destroyObject()
{
  releaseTex();
  remove_tex_from_states(this);
  // The first call left the pointers null, so this one has work only if something assigned an
  // image in between.
  releaseTex();
  free_texture(this);
}

void BaseTex::destroy()
{
  releaseTex();
  // Releasing the images leaves memSize untouched, so the size can still be logged here.
  if (!wasUsed)
    debug("texture %p, of size %dx%dx%d total=%dbytes, name=%s was destroyed but was never used in rendering", this, width, height,
      depth, tex.memSize, getTexName());
  remove_tex_from_states(this);
  releaseTex();
  free_texture(this);
}

// Success overwrites tex.image without destroying the previous image, so callers release first. On
// failure the texture's image is left as it was.
bool BaseTex::allocateImage(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, bool cube, uint32_t layers)
{
  if (!api_state.device.isInitialized())
    return false;
  ImageInfo ii;
  ii.type = resType == RES3D_VOLTEX ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  ii.width = std::max(w, 1u);
  ii.height = std::max(h, 1u);
  ii.depth = resType == RES3D_VOLTEX ? std::max(d, 1u) : 1;
  ii.mips = (uint8_t)std::max(levels, 1u);
  // Cube faces are layers to Vulkan: an array of 3 cubes asks for 18, a plain cubemap for 6, a
  // volume for 1.
  ii.arrays = (uint16_t)(resType == RES3D_VOLTEX ? 1 : std::max(layers, 1u) * (cube ? 6 : 1));
  ii.format.setFromFlagTexFlags(cflg);
  ii.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  // View building switches sRGB on and off per view, and Vulkan allows a view in a different
  // format only on a mutable image.
  if (ii.format.isSrgbCapableFormatType())
    ii.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  const uint32_t code = ii.format.index;
  if (cflg & TEXCF_RTARGET)
    ii.usage |= (code >= 36 && code <= 39) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (cflg & TEXCF_UNORDERED)
  {
    ii.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    ii.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  }
  Image *img = api_state.device.createImage(ii);
  if (!img)
    return false;
  {
    // Image, level count and size change together under the lock that swapTexResObject also takes.
    // ressize comes after the assignment because it reads the format through the new image.
    WinAutoLock lock(api_state.device.resourceLock);
    tex.image = img;
    tex.realMipLevels = ii.mips;
    tex.memSize = (uint32_t)ressize();
  }
  stageRebindMask = 15;
  updateTexName();
  return true;
}

bool BaseTex::recreate()
{
  // Borrows the stub's image instead of creating one; isStub then recognises it by the shared
  // pointer, and the quality level of -1 lets markLFU request the real data.
  auto stubPath = [this]() {
    tql.curQL = -1;
    tql.qlDataSzKB[2] = 0;
    BaseTex *stub = static_cast<BaseTex *>(TexQualityAndUsageControl::stubAt(tql.stubIdx));
    tex.image = stub ? stub->tex.image : nullptr;
    return true;
  };
  if (resType == RES3D_ARRTEX)
    return allocateImage(width, height, 1, mipLevels, cubeArray, depth);
  if (resType != RES3D_TEX && resType != RES3D_CUBETEX && resType != RES3D_VOLTEX)
    return false;
  const bool cube = resType == RES3D_CUBETEX;
  // Render targets and dynamic textures get their full size at once and never pass through a
  // thumbnail or stub.
  if (cflg & (TEXCF_RTARGET | TEXCF_DYNAMIC))
    return allocateImage(width, height, depth, mipLevels, cube, 1);
  if (thumbWidth >= 0)
  {
    delayedCreate = createdBeforeLoad;
    if (isStreamed() && tql.reqQL < -1)
      return stubPath();
    // A thumbnail does not count as loaded quality, so the level stays at -1 and a later use can
    // still trigger the load.
    tql.curQL = -1;
    tql.qlDataSzKB[2] = 0;
    if (!allocateImage(thumbWidth, thumbHeight, 1, 1, cube, 1))
      return false;
    if (DeviceContext *ctx = api_state.device.getContext())
    {
      const uint32_t faces = cube ? 6 : 1;
      Buffer *staging = api_state.device.createBuffer(thumbCopySize * faces, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER,
        1, false, false);
      if (staging)
      {
        // There is a single thumbnail, so a cubemap gets six copies of it one after another, and
        // each face reads its own.
        for (uint32_t f = 0; f < faces; ++f)
          memcpy(staging->getMappedOffset(staging->getCurrentDiscardOffset() + f * thumbCopySize), thumbCopy, thumbCopySize);
        staging->markNonCoherentRange(staging->getCurrentDiscardOffset(), thumbCopySize * faces, true);
        VkBufferImageCopy regions[6] = {};
        for (uint32_t f = 0; f < faces; ++f)
        {
          regions[f].bufferOffset = staging->getCurrentDiscardOffset() + f * thumbCopySize;
          // Zero means tightly packed rows, so the thumbnail data must have no padding between
          // them.
          regions[f].bufferRowLength = 0;
          regions[f].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, f, 1};
          regions[f].imageExtent = {(uint32_t)thumbWidth, (uint32_t)thumbHeight, 1};
        }
        ctx->copyBufferToImage(staging, tex.image, faces, regions, false);
        ctx->destroyBuffer(staging);
      }
    }
    return true;
  }
  if (createdBeforeLoad)
  {
    // The real contents come later, so a texture that is not streamed makes do with a 4x4
    // single-level image, which is also one full block in 4x4 block-compressed formats.
    delayedCreate = true;
    if (isStreamed())
      return stubPath();
    return allocateImage(4, 4, 1, 1, cube, 1);
  }
  return allocateImage(width, height, depth, mipLevels, cube, 1);
}

void BaseTex::swapTexResObject(BaseTexture *other_base)
{
  VES_ASSERT_RETURN(other_base);
  BaseTex *other = static_cast<BaseTex *>(other_base);
  WinAutoLock lock(api_state.device.resourceLock);
  std::swap(tex, other->tex);
  // The shape is copied one way only: the other texture keeps its old size while holding this
  // one's former image, so it is fit only for being destroyed.
  width = other->width;
  height = other->height;
  mipLevels = other->mipLevels;
  maxMipLevel = other->maxMipLevel;
  minMipLevel = other->minMipLevel;
  const int8_t ql = tql.curQL;
  tql.curQL = other->tql.curQL;
  other->tql.curQL = ql;
  std::swap(tql.qlDataSzKB[2], other->tql.qlDataSzKB[2]);
  // Keeps destroy from logging the discarded texture as never used.
  other->wasUsed = true;
  stageRebindMask = 15;
}

void BaseTex::setReqQualityLevel(int q)
{
  if (q < 0)
  {
    // A texture that is loading must keep its image, and one that is not streamed could not get
    // its data back, so both ignore the request to unload.
    if (!isStreamed() || tql.lastFrameUsed.load() == LFU_IS_LOADING)
      return;
    releaseLQsrd();
    releaseTex();
    tql.qlDataSzKB[2] = 0;
    tql.reqQL = tql.curQL = -1;
    recreate();
    return;
  }
  tql.reqQL = (int8_t)q;
  // Raising the quality only records the wish here; the code below handles lowering it, by copying
  // levels the texture already holds.
  if (q >= tql.curQL || !isStreamed())
    return;
  const TexQualityAndUsageControl::QlDesc &d = tql.qlDesc[std::min(q, 1)];
  BaseTex *tmp = allocate_texture(RES3D_TEX, cflg);
  tmp->tql = tql;
  tmp->tql.reqQL = tmp->tql.curQL = (int8_t)q;
  tmp->setParams(std::max<int>(d.w, 1), std::max<int>(d.h, 1), std::max<int>(d.d, 1), std::max<int>(d.l, 1), "tmpResCopy");
  tmp->delayedCreate = tmp->createdBeforeLoad = true;
  if (!tmp->allocateImage(tmp->width, tmp->height, 1, tmp->mipLevels, false, 1))
  {
    // Failure leaves this texture on its old image; marking the temporary as used only silences
    // the message in destroy.
    tmp->wasUsed = true;
    tmp->destroy();
    return;
  }
  for (int i = 0; i < tmp->mipLevels; ++i)
  {
    // The smaller chain is the tail of the larger one. Going from 10 levels to 8, level 0 comes
    // from source level 2, so a width of 1024 becomes 256.
    const int src = mipLevels - tmp->mipLevels + i;
    tmp->updateSubRegion(this, src, 0, 0, 0, (int)level_extent(width, src), (int)level_extent(height, src), 1, i, 0, 0, 0);
  }
  swapTexResObject(tmp);
  // After the swap the temporary holds the old image, so destroying it frees the larger one.
  tmp->destroy();
}

void BaseTex::discardTexAndSysmemCopy()
{
  // Only a streamed texture gives up its image; any other keeps it and loses just the system
  // memory copy.
  if (isStreamed())
  {
    releaseLQsrd();
    releaseTex();
    tql.qlDataSzKB[2] = 0;
    tql.reqQL = tql.curQL = -1;
    recreate();
  }
  free(sysMemCopy);
  // The destructor frees this pointer too, so it must not keep the old address.
  sysMemCopy = nullptr;
  sysMemCopySize = 0;
}

} // namespace drv3d_vulkan
