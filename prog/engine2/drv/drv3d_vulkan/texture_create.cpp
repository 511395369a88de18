// Texture creation (2D, cube, volume, arrays, streamed DEZo allocations), CPU locks through staging
// buffers, GPU copies between textures and the small texture entry points of the driver interface.
#include "texture_create.h"
#include "api_state.h"
#include "device_context.h"
#include "state.h"
#include "texture.h"

#include <drv3d/d3dTextures.h>
#include <drv3d/timestampDriver.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <lib3d/dezoFormat.h>
#include <memory/vestaMem.h>
#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace drv3d_vulkan
{
namespace
{
// Stored in lockFlags when lockimg is called with a null data pointer on a GPU-written texture:
// the copy into the staging buffer is recorded but not waited for. The next lockimg with a pointer
// then uses those bytes, and unlockimg leaves the mark in place until that happens.
constexpr uint32_t LOCK_ASYNC_READBACK = 0x40000000;

// Size of one side at a mip level. The shift is capped at 31 because shifting a 32-bit value by 32
// or more is undefined, and the result is at least 1: a 256x4 image at level 4 is 16x1, not 16x0.
uint32_t tc_extent(uint32_t v, uint32_t level) { return std::max(v >> std::min(level, 31u), 1u); }
// The argument is a format index as tc_fmt_index returns it, not the raw flag bits. tc_aspect
// splits the same range, so the two must change together.
bool tc_is_depth(uint32_t code) { return code >= 36 && code <= 40; }
// Vulkan copy regions and clears must name the aspects the format really has. Index 37 and 38 have
// depth alone, the other depth indices also have stencil, and the rest count as colour.
VkImageAspectFlags tc_aspect(uint32_t code)
{
  if (code == 37 || code == 38)
    return VK_IMAGE_ASPECT_DEPTH_BIT;
  if (code == 36 || code == 39 || code == 40)
    return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  return VK_IMAGE_ASPECT_COLOR_BIT;
}
uint32_t tc_fmt_index(uint32_t flg) { return (flg & TEXFMT_MASK) >> TEXFMT_SHIFT; }

// An index past the table is held at the last row, so the format lookups that follow stay within
// it.
FormatStore tc_format(uint32_t index)
{
  FormatStore f;
  f.setIndex(std::min<uint32_t>(index, FormatStore::RowCount - 1));
  return f;
}

// Reads a device limit and takes the fallback when the entry is zero or negative, so clamping
// against it still has a usable bound.
int tc_desc(int pos, int fallback)
{
  const int v = api_state.driverDesc.at(pos);
  return v > 0 ? v : fallback;
}

// Null until the device is initialized. Callers test the result before they record work.
DeviceContext *tc_ctx() { return api_state.device.isInitialized() ? api_state.device.getContext() : nullptr; }

// Makes a host-visible buffer for uploads and readbacks. Sizes are computed in 64 bits but
// createBuffer takes 32, so zero and anything above 0xFFFFFFFF give null instead of a truncated
// buffer.
Buffer *tc_staging(uint64_t size, bool short_lived)
{
  if (!size || size > 0xFFFFFFFFull || !api_state.device.isInitialized())
    return nullptr;
  Buffer *b = api_state.device.createBuffer((uint32_t)size, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER, 1, false,
    short_lived);
  // Callers read and write through the mapped pointer, so a buffer without one is of no use and
  // goes back to the context.
  if (b && !b->hasMappedMemory())
  {
    if (DeviceContext *ctx = tc_ctx())
      ctx->destroyBuffer(b);
    return nullptr;
  }
  return b;
}

// The offset Vulkan needs counts from the start of the underlying buffer, so it includes
// bufOffset. The CPU side passes getMappedOffset only the discard offset plus ofs; mixing up the
// two addresses other bytes.
VkDeviceSize tc_buf_ofs(Buffer *b, uint64_t ofs) { return b->bufOffset + b->getCurrentDiscardOffset() + ofs; }

// Copy regions for every level of the given layers, at tight consecutive offsets (layers outermost).
std::vector<VkBufferImageCopy> tc_regions(Buffer *buf, uint32_t fmt, VkImageAspectFlags aspect, uint32_t w, uint32_t h, uint32_t d,
  uint32_t levels, uint32_t first_layer, uint32_t layers, uint64_t base = 0)
{
  // The order and offsets must match those tc_upload writes and texture_level_layout reports. For
  // an 8x8 texture of 4 bytes per texel with 2 levels and 2 layers, the levels take 256 and 64
  // bytes, so the regions start at 0, 256, 320 and 576.
  std::vector<VkBufferImageCopy> r;
  uint64_t ofs = base;
  for (uint32_t l = 0; l < layers; ++l)
    for (uint32_t m = 0; m < levels; ++m)
    {
      const LevelLayout lay = texture_level_layout(fmt, w, h, d, m);
      // The zeroed bufferRowLength and bufferImageHeight tell Vulkan that rows and slices are
      // tightly packed, which is how texture_level_layout computes its pitches.
      VkBufferImageCopy c = {};
      c.bufferOffset = tc_buf_ofs(buf, ofs);
      c.imageSubresource = {aspect, m, first_layer + l, 1};
      // The extent is in texels, not rounded up to whole blocks. Vulkan accepts a partial block
      // where the region reaches the edge of the level.
      c.imageExtent = {tc_extent(w, m), tc_extent(h, m), lay.slices};
      r.push_back(c);
      ofs += lay.size;
    }
  return r;
}

// Copies one level's stored rows into the image's pitch; rows and blocks the source lacks are zero.
void tc_repitch(uint8_t *dst, const LevelLayout &lay, const BaseTex::ImageMem &src)
{
  // A zero pitch in the source description means tightly packed rows or slices, so callers may
  // fill in just the pointer and the size.
  const uint32_t srcPitch = src.rowPitch ? src.rowPitch : lay.rowPitch;
  const uint64_t srcSlice = src.slicePitch ? src.slicePitch : (uint64_t)srcPitch * lay.rows;
  const uint8_t *s = (const uint8_t *)src.ptr;
  // With equal pitches and enough source bytes the whole level is one block copy. A short source
  // must take the slower path, which stays within memSize.
  if (srcPitch == lay.rowPitch && srcSlice == (uint64_t)lay.rowPitch * lay.rows && src.memSize >= lay.size)
  {
    memcpy(dst, s, lay.size);
    return;
  }
  // Clearing first gives rows, row ends and slices the source does not reach a defined value.
  memset(dst, 0, lay.size);
  const uint32_t rowBytes = std::min(srcPitch, lay.rowPitch);
  for (uint32_t z = 0; z < lay.slices; ++z)
    for (uint32_t y = 0; y < lay.rows; ++y)
    {
      const uint64_t from = z * srcSlice + (uint64_t)y * srcPitch;
      // Stops at the end of the source. A 4x4 level with a 16-byte pitch and only 40 source bytes
      // gets rows 0 and 1 whole, 8 bytes of row 2, and a zero row 3.
      if (from >= src.memSize)
        break;
      const uint64_t n = std::min<uint64_t>(rowBytes, src.memSize - from);
      memcpy(dst + (uint64_t)z * lay.rowPitch * lay.rows + (uint64_t)y * lay.rowPitch, s + from, n);
    }
}

// Uploads initial data through a short-lived buffer (or the given staging one) into all levels of the layers.
bool tc_upload(Image *img, Buffer *staging, uint32_t fmt, uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t layers,
  const BaseTex::ImageMem *initial)
{
  DeviceContext *ctx = tc_ctx();
  if (!ctx)
    return false;
  // The buffer holds the full chain of levels for each layer, one layer after another. A staging
  // buffer passed in must be at least this large.
  const uint64_t total = texture_levels_size(fmt, w, h, d, 0, levels) * layers;
  Buffer *buf = staging ? staging : tc_staging(total, true);
  if (!buf)
    return false;
  uint64_t ofs = 0;
  for (uint32_t l = 0; l < layers; ++l)
    for (uint32_t m = 0; m < levels; ++m)
    {
      const LevelLayout lay = texture_level_layout(fmt, w, h, d, m);
      // Levels are innermost in the array of initial data: with 3 levels, level 1 of layer 2 is
      // entry 1 + 3 * 2 = 7.
      const BaseTex::ImageMem &src = initial[m + levels * l];
      // An entry without a pointer uploads zeros, since the copy regions cover the level anyway
      // and would otherwise carry stale buffer bytes into the image.
      if (src.ptr)
        tc_repitch(buf->getMappedOffset(buf->getCurrentDiscardOffset() + ofs), lay, src);
      else
        memset(buf->getMappedOffset(buf->getCurrentDiscardOffset() + ofs), 0, lay.size);
      ofs += lay.size;
    }
  // The flag is true after CPU writes, before the GPU reads the range, and false before the CPU
  // reads what the GPU wrote. On memory that is not host coherent, leaving this out lets the copy
  // see old data.
  buf->markNonCoherentRange(0, (uint32_t)total, true);
  const std::vector<VkBufferImageCopy> r = tc_regions(buf, fmt, tc_aspect(fmt), w, h, d, levels, 0, layers);
  ctx->copyBufferToImage(buf, img, (uint32_t)r.size(), r.data(), false);
  // A temporary buffer is handed back once the copy is recorded; the texture's own staging buffer
  // stays with the texture for later locks.
  if (buf != staging)
    ctx->destroyBuffer(buf);
  return true;
}

// Gives a new render target defined contents, as a fresh Vulkan image has none. Vulkan has
// separate clear commands for colour and depth-stencil images, hence the split by aspect. Depth is
// cleared to 0, not 1, and stencil to 0.
void tc_clear(Image *img, uint32_t fmt, uint32_t levels, uint32_t layers)
{
  DeviceContext *ctx = tc_ctx();
  if (!ctx || !img)
    return;
  const VkImageAspectFlags aspect = tc_aspect(fmt);
  const VkImageSubresourceRange range = {aspect, 0, levels, 0, layers};
  if (aspect == VK_IMAGE_ASPECT_COLOR_BIT)
    ctx->clearColorImage(img, range, VkClearColorValue{});
  else
    ctx->clearDepthStencilImage(img, range, VkClearDepthStencilValue{0.f, 0});
}

// Whether the driver renders into 3D images directly.
bool tc_render_to_3d() { return api_state.device.isInitialized() && api_state.device.canRenderTo3D(); }

// Writes the header at the front of a system memory copy. The level data follows directly behind
// it, and unlockimg and unlockbox read this header back to find where a level lies.
void tc_write_sys_header(uint8_t *dst, uint32_t flg, uint32_t w, uint32_t h, uint32_t d, uint32_t levels, bool volume, uint32_t mem_sz)
{
  dezo::Header hdr = {};
  hdr.label = dezo::LABEL;
  hdr.d3dFormat = texfmt_to_d3dformat(flg & TEXFMT_MASK);
  // The header records linear data, the inverse of the texture flags, so either sRGB flag leaves
  // this bit unset.
  hdr.flags = (flg & (TEXCF_SRGBREAD | TEXCF_SRGBWRITE)) ? 0u : (uint32_t)dezo::Header::FLG_LINEAR_SPACE;
  if (volume)
    hdr.flags |= dezo::Header::FLG_VOLUME;
  hdr.w = (uint16_t)w;
  hdr.h = (uint16_t)h;
  hdr.depth = volume ? (uint16_t)d : 0;
  hdr.levels = (uint8_t)levels;
  const FormatStore f = tc_format(tc_fmt_index(flg));
  // Plain formats store their texel size in bits, so 4 bytes become 32. Block formats store 0
  // here.
  hdr.bitsPerPixel = f.isBlockFormat() ? 0 : (uint16_t)(8 * f.getBytesPerPixelBlock());
  const uint32_t code = tc_fmt_index(flg);
  hdr.blockShift = code == 11 ? 3 : (code == 12 || code == 13) ? 4 : 0;
  hdr.memSz = mem_sz;
  // Built in a local and copied as bytes, so dst needs no particular alignment.
  memcpy(dst, &hdr, sizeof(hdr));
}

// The image must not be null. It may hold more levels than the texture, but fewer or another base
// size means the offsets computed from the texture's own fields do not describe it. Depth and
// layer count are not compared.
bool tc_image_matches(const BaseTex &t)
{
  const VkExtent3D e = t.tex.image->getBaseExtent();
  return e.width == t.width && e.height == t.height && t.tex.image->getMipLevels() >= t.mipLevels;
}

BaseTex *tc_new(int type, uint32_t flg) { return allocate_texture(type, flg); }
// A failed creation gives its pool object back.
BaseTexture *tc_fail(BaseTex *t)
{
  // Returns null in either case, so a creation function can end with it directly.
  if (t)
  {
    t->setUsed();
    t->destroyObject();
  }
  return nullptr;
}
} // namespace

// Layout of one level in a tightly packed staging buffer. With 4x4 blocks of 8 bytes, a 10x10
// image has (10 + 3) / 4 = 3 blocks per row, so rowPitch is 24, rows is 3 and size is 72; at level
// 2 the 2x2 remainder still takes one whole block of 8 bytes.
LevelLayout texture_level_layout(uint32_t fmt, uint32_t w, uint32_t h, uint32_t d, uint32_t level)
{
  const FormatStore f = tc_format(fmt);
  uint32_t bw = 1, bh = 1;
  const uint32_t bytes = f.getBytesPerPixelBlock(&bw, &bh);
  LevelLayout r;
  // Keeps the divisions below defined if the format reports a zero block side.
  r.blockW = std::max(bw, 1u);
  r.blockH = std::max(bh, 1u);
  r.rowPitch = bytes * ((tc_extent(w, level) + r.blockW - 1) / r.blockW);
  r.rows = (tc_extent(h, level) + r.blockH - 1) / r.blockH;
  r.slices = tc_extent(d, level);
  r.size = (uint64_t)r.rowPitch * r.rows * r.slices;
  // Counted from the start of one layer, as the sum of the larger levels. Callers with several
  // layers add the layer's own start.
  r.offset = level ? texture_levels_size(fmt, w, h, d, 0, level) : 0;
  return r;
}

// Bytes of count levels of a single layer, starting at level first, all slices of a volume
// included. Levels of 4x4, 2x2 and 1x1 at 4 bytes per texel give 64 + 16 + 4 = 84; a count of 0
// gives 0.
uint64_t texture_levels_size(uint32_t fmt, uint32_t w, uint32_t h, uint32_t d, uint32_t first, uint32_t count)
{
  const FormatStore f = tc_format(fmt);
  uint32_t bw = 1, bh = 1;
  // Held in 64 bits so that the whole product below is computed in 64 bits and large volumes do
  // not wrap.
  const uint64_t bytes = f.getBytesPerPixelBlock(&bw, &bh);
  bw = std::max(bw, 1u);
  bh = std::max(bh, 1u);
  uint64_t total = 0;
  for (uint32_t m = first; m < first + count; ++m)
    total += bytes * tc_extent(d, m) * ((tc_extent(w, m) + bw - 1) / bw) * ((tc_extent(h, m) + bh - 1) / bh);
  return total;
}

void fixup_tex_params(int w, int h, uint32_t &flg, int &levels)
{
  const bool rt = (flg & TEXCF_RTARGET) != 0;
  if (!rt)
  {
    if ((flg & TEXCF_SRGBWRITE) && api_state.srgbOn && (flg & TEXFMT_MASK) != TEXFMT_A8R8G8B8 && !(flg & TEXCF_SRGBREAD))
    {
      debug("Vulkan: Adding TEXCF_SRGBREAD to texture flags, because chosen format needs it");
      flg |= TEXCF_SRGBREAD;
    }
    if ((flg & TEXFMT_MASK) == TEXFMT_R5G6B5)
    {
      debug("Vulkan: Render target format was RGB565, retargeting to ARGB8888");
      flg = (flg & ~TEXFMT_MASK) | TEXFMT_A8R8G8B8;
    }
  }
  // A level count given by the caller is kept; only 0 asks for one to be worked out.
  if (levels)
    return;
  // Halving stops as soon as either side reaches the limit, so the smaller side decides. A 256x64
  // texture gets 7 levels, down to 4x1, while a render target of that size stops at 16x4 with 5.
  // Sizes below 1 count as 1 and give one level.
  const uint32_t limit = rt ? 4 : 1;
  uint32_t cw = (uint32_t)std::max(w, 1), ch = (uint32_t)std::max(h, 1);
  levels = 1;
  while (cw > limit && ch > limit)
  {
    cw >>= 1;
    ch >>= 1;
    ++levels;
  }
  debug("Vulkan: Auto compute for texture mip levels yielded %d", levels);
}

// Turns the format code of a DEZo header into texture format bits. Numeric codes are tried first,
// then four-character codes, then values that already are format bits.
uint32_t dezo_d3dformat_to_texfmt(uint32_t code)
{
  // Packs the characters with the first one in the lowest byte, the order of a FOURCC read from a
  // little-endian file.
  auto cc = [](const char *s) { return (uint32_t)s[0] | ((uint32_t)s[1] << 8) | ((uint32_t)s[2] << 16) | ((uint32_t)s[3] << 24); };
  switch (code)
  {
    // Several codes share one format here, so a conversion and its reverse need not give back the
    // code they began with.
    case 21:
    case 22: return TEXFMT_A8R8G8B8;
    case 23: return TEXFMT_R5G6B5;
    case 25: return TEXFMT_A1R5G5B5;
    case 26:
    case 30: return TEXFMT_A4R4G4B4;
    case 28: return TEXFMT_A8;
    case 31: return TEXFMT_A2B10G10R10;
    case 32: return TEXFMT_A8B8G8R8;
    case 34: return TEXFMT_G16R16;
    case 35: return TEXFMT_A2R10G10B10;
    case 36: return TEXFMT_A16B16G16R16;
    case 50: return TEXFMT_L8;
    case 51: return TEXFMT_A8L8;
    case 64: return TEXFMT_V16U16;
    case 81: return TEXFMT_L16;
    case 111: return TEXFMT_R16F;
    case 112: return TEXFMT_G16R16F;
    case 113: return TEXFMT_A16B16G16R16F;
    case 114: return TEXFMT_R32F;
    case 115: return TEXFMT_G32R32F;
    case 116: return TEXFMT_A32B32G32R32F;
    default: break;
  }
  const struct
  {
    const char *fourcc;
    uint32_t fmt;
  } fourccs[] = {{"DXT1", TEXFMT_DXT1}, {"DXT3", TEXFMT_DXT3}, {"DXT5", TEXFMT_DXT5}, {"ATI1", TEXFMT_ATI1N},
    {"ATI2", TEXFMT_ATI2N}, {"BC6H", TEXFMT_BC6H}, {"BC7 ", TEXFMT_BC7}, {"PC2X", TEXFMT_PVRTC2X}, {"PC2A", TEXFMT_PVRTC2A},
    {"PC4X", TEXFMT_PVRTC4X}, {"PC4A", TEXFMT_PVRTC4A}, {"AST4", TEXFMT_ASTC4}, {"AST8", TEXFMT_ASTC8}, {"ASTC", TEXFMT_ASTC12}};
  for (const auto &f : fourccs)
    if (code == cc(f.fourcc))
      return f.fmt;
  // These codes are returned unchanged. They lie in the top byte, the part alloc_dezo_tex masks
  // out of the caller's flags before it adds this result.
  for (uint32_t w : {0x0E000000u, 0x17000000u, 0x18000000u, 0x19000000u, 0x1A000000u, 0x1B000000u, 0x1D000000u, 0x1E000000u,
         0x1F000000u, 0x20000000u})
    if (code == w)
      return w;
  // An unknown code asserts and yields 0, which adds no format bits to the caller's flags.
  VES_ASSERTF(0, "can't convert d3d format");
  return 0;
}
} // namespace drv3d_vulkan

using namespace drv3d_vulkan;

// Takes full flags or bare format bits, since the mask drops everything else.
uint32_t texfmt_to_d3dformat(uint32_t fmt)
{
  // Indexed by the format index; a zero entry means the format has no code and leads to the
  // fallback below.
  static const uint32_t table[49] = {21, 0, 31, 36, 113, 116, 34, 112, 115, 111, 114, 0x31545844, 0x33545844, 0x35545844, 0, 64, 81,
    28, 50, 25, 26, 23, 51, 0, 0, 0, 0x31495441, 0x32495441, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t i = (fmt & TEXFMT_MASK) >> TEXFMT_SHIFT;
  if (i < 49 && table[i])
    return table[i];
  // The fallback code is one dezo_d3dformat_to_texfmt maps to TEXFMT_A8R8G8B8, so a header written
  // with it still reads back as a known format.
  VES_ASSERTF(0, "can't convert tex format: %d", (int)fmt);
  return 21;
}

// Image creation.

void BaseTex::destroyStaging()
{
  if (tex.stagingBuffer)
    if (DeviceContext *ctx = tc_ctx())
      ctx->destroyBuffer(tex.stagingBuffer);
  // Cleared even when there is no context, so nothing keeps using the pointer and useStaging can
  // make a new buffer.
  tex.stagingBuffer = nullptr;
}

// An existing buffer is returned without comparing sizes, so calls for one texture must agree on
// levels and layers until destroyStaging.
bool BaseTex::useStaging(uint32_t levels, uint32_t layers, bool short_lived)
{
  if (tex.stagingBuffer)
    return true;
  const FormatStore f = getFormat();
  // Depth counts only for volumes. An array texture keeps its layer count in the same field, and
  // that count already arrives through layers; using both would multiply it twice.
  tex.stagingBuffer =
    tc_staging(texture_levels_size(f.index, width, height, resType == RES3D_VOLTEX ? depth : 1, 0, levels) * layers, short_lived);
  if (tex.stagingBuffer && tex.image)
  {
    String n(0, "%s staging", getTexName());
    api_state.device.setBufName(tex.stagingBuffer, n.c_str());
  }
  return tex.stagingBuffer != nullptr;
}

// Creates the image for 2D, cube and array textures. Nothing is installed in the texture until the
// image exists; a failure returns false and drops any staging buffer made on the way. Levels and
// layers of 0 are taken as 1.
bool BaseTex::createTex2D(uint32_t w, uint32_t h, uint32_t levels, bool cube, const ImageMem *initial, uint32_t layers,
  bool temporary)
{
  const uint32_t code = tc_fmt_index(cflg);
  const bool depthFmt = tc_is_depth(code);
  const bool rt = (cflg & TEXCF_RTARGET) != 0;
  VES_ASSERT(!((cflg & TEXCF_MULTISAMPLED) && initial != nullptr));
  VES_ASSERT(!((cflg & TEXCF_LOADONCE) && (cflg & (TEXCF_DYNAMIC | TEXCF_RTARGET))));
  if (depthFmt)
    VES_ASSERT(!(depthFmt && (cflg & TEXCF_READABLE)));
  if (!api_state.device.isInitialized())
    return false;
  tex.realMipLevels = levels;
  // The request is dropped with a warning and creation goes on with a single-sampled image. The
  // flags are cleared in cflg itself, so later reads of it agree with the image.
  if (cflg & (TEXCF_MULTISAMPLED | TEXCF_MULTISAMPLED_TARGET))
  {
    logwarn("Requested multisampled texture, but Vulkan backend has no support");
    cflg &= ~(TEXCF_MULTISAMPLED | TEXCF_MULTISAMPLED_TARGET);
  }
  ImageInfo ii;
  ii.type = VK_IMAGE_TYPE_2D;
  ii.width = std::max(w, 1u);
  ii.height = std::max(h, 1u);
  ii.depth = 1;
  ii.mips = (uint8_t)std::max(levels, 1u);
  // For cubes, layers counts whole cubes and each takes six array layers: 4 cubes make 24.
  ii.arrays = (uint16_t)(std::max(layers, 1u) * (cube ? 6 : 1));
  ii.format.setFromFlagTexFlags(cflg);
  ii.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  // Vulkan allows a view in another format only on an image created with this flag. It covers
  // views that switch between sRGB and linear, and unordered access views in a different format.
  if (ii.format.isSrgbCapableFormatType() || (cflg & TEXCF_UNORDERED))
    ii.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  // Both transfer directions are needed for every texture: locks and update copy in and out, and
  // clears count as transfer writes.
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (rt)
    ii.usage |= depthFmt ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (cflg & TEXCF_UNORDERED)
    ii.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  ii.memFlags = (tql.stubIdx >= 0 && !rt && !depthFmt && !(cflg & TEXCF_UNORDERED)) ? 0 : 1;
  const uint32_t totalLayers = ii.arrays;
  // This buffer is made before the image, which is why the failure path below has to destroy it.
  // At this point it gets its format from the texture and no debug name.
  if (cflg & TEXCF_PERSISTENT_STAGING)
  {
    VES_ASSERT(!rt && !depthFmt);
    useStaging(ii.mips, totalLayers, false);
  }
  // Room is made before the image is created. The size is rounded up to whole 4096-byte pages and
  // given in KB: 5000 bytes become 2 pages, so 8. A texture without a current quality level
  // reserves nothing.
  if (!temporary && tql.curQL >= 0)
    tql::unload_tex_to_reserve((int)(((uint64_t)ressize() + 4095) / 4096 * 4), false);
  Image *img = api_state.device.createImage(ii);
  if (!img)
  {
    destroyStaging();
    return false;
  }
  // Made after the image, so useStaging can take the image's format and name the buffer.
  if ((cflg & TEXCF_READABLE) && !(cflg & TEXCF_PERSISTENT_STAGING))
    useStaging(ii.mips, totalLayers, false);
  {
    // The image and its level count change under one lock, so a thread that holds it never sees a
    // new image with the old count.
    WinAutoLock lock(api_state.device.resourceLock);
    tex.image = img;
    tex.realMipLevels = ii.mips;
  }
  // Data goes only into a resident image. Without data a render target is cleared, while other
  // textures keep undefined contents until something is written to them.
  if (initial && img->isResident())
  {
    // The kept staging buffer is reused only when it has the level layout of the upload.
    Buffer *reuse = tex.stagingBuffer;
    tc_upload(img, reuse, ii.format.index, ii.width, ii.height, 1, ii.mips, totalLayers, initial);
  }
  else if (!initial && rt)
    tc_clear(img, ii.format.index, ii.mips, totalLayers);
  tex.memSize = (uint32_t)ressize();
  // The image behind the texture has changed, so it is marked for rebinding the same way
  // samplerChanged does it.
  stageRebindMask = 15;
  updateTexName();
  // Entry 2 holds the size of the quality now loaded. Entries exist for low (0) and high (1), so a
  // current level of 2 or 3 takes entry 1, and no current level gives 0.
  tql.qlDataSzKB[2] = tql.curQL >= 0 ? tql.qlDataSzKB[std::min<int>(tql.curQL, 1)] : 0;
  // Called once the image, size and quality entries are in place.
  tql::on_tex_created(this);
  return true;
}

// Creates a volume image and, where the device cannot render into 3D images, a second 2D array
// image to render into. Both must exist before either is installed, so a failure leaves the
// texture's image pointers as they were.
bool BaseTex::createTex3D(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, const ImageMem *initial, bool take_shape)
{
  VES_ASSERT((cflg & TEXCF_MULTISAMPLED) == 0);
  VES_ASSERT(!((cflg & TEXCF_LOADONCE) && (cflg & TEXCF_DYNAMIC)));
  if (!api_state.device.isInitialized())
    return false;
  tex.realMipLevels = levels;
  if (tql.curQL >= 0)
  {
    int bytes = ressize();
    // The fields still describe the old shape here, since setShape runs only when the image is
    // installed. The size to reserve must therefore come from the arguments.
    if (take_shape)
    {
      FormatStore fmt;
      fmt.setFromFlagTexFlags(cflg);
      bytes = ressizeFor(fmt, w, h, d, levels);
    }
    tql::unload_tex_to_reserve((int)(((uint64_t)bytes + 4095) / 4096 * 4), false);
  }
  const bool rt = (cflg & TEXCF_RTARGET) != 0;
  const uint32_t code = tc_fmt_index(cflg);
  const bool depthFmt = tc_is_depth(code);
  ImageInfo ii;
  ii.type = VK_IMAGE_TYPE_3D;
  ii.width = std::max(w, 1u);
  ii.height = std::max(h, 1u);
  ii.depth = std::max(d, 1u);
  ii.mips = (uint8_t)std::max(levels, 1u);
  ii.arrays = 1;
  ii.format.setFromFlagTexFlags(cflg);
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (cflg & TEXCF_UNORDERED)
    ii.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (ii.format.isSrgbCapableFormatType() || (cflg & TEXCF_UNORDERED))
    ii.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  const bool direct = rt && tc_render_to_3d();
  if (direct)
  {
    ii.usage |= depthFmt ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Vulkan needs this flag on a 3D image before its slices can be used through 2D views as
    // attachments.
    ii.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
  }
  ii.memFlags = 1;
  Image *img = api_state.device.createImage(ii);
  if (!img)
    return false;
  Image *emul = nullptr;
  if (rt && !direct)
  {
    ImageInfo ei = ii;
    ei.type = VK_IMAGE_TYPE_2D;
    ei.depth = 1;
    ei.arrays = (uint16_t)ii.depth;
    ei.flags &= ~VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
    ei.usage |= depthFmt ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    emul = api_state.device.createImage(ei);
    // The volume image is not yet stored in the texture, so it has to be destroyed here or nothing
    // would refer to it any more.
    if (!emul)
    {
      debug("Vulkan: can not create array texture to emulate render to vol texture, releasing vol texture");
      if (DeviceContext *ctx = tc_ctx())
        ctx->destroyImage(img);
      return false;
    }
  }
  {
    WinAutoLock lock(api_state.device.resourceLock);
    tex.image = img;
    tex.renderTarget3DEmul = emul;
    tex.realMipLevels = ii.mips;
    // Recording reads the shape with the image, so both change under the same lock.
    if (take_shape)
      setShape((int)w, (int)h, (int)d, (int)levels);
  }
  // Initial data goes into the volume image itself through a temporary buffer, never into the
  // emulation image.
  if (initial)
    tc_upload(img, nullptr, ii.format.index, ii.width, ii.height, ii.depth, ii.mips, 1, initial);
  else if (rt)
    tc_clear(emul ? emul : img, ii.format.index, ii.mips, 1);
  tex.memSize = (uint32_t)ressize();
  stageRebindMask = 15;
  updateTexName();
  tql.qlDataSzKB[2] = tql.curQL >= 0 ? tql.qlDataSzKB[std::min<int>(tql.curQL, 1)] : 0;
  tql::on_tex_created(this);
  return true;
}

// Creation entry points.

BaseTexture *d3d::create_tex(TexImage32 *img, int w, int h, int flg, int levels, const char *name)
{
  uint32_t cflg = (uint32_t)flg;
  if ((cflg & TEXCF_RTARGET) && (cflg & TEXCF_DYNAMIC))
  {
    logerr("create_tex: can not create dynamic render target");
    return nullptr;
  }
  // The image's own size replaces the arguments.
  if (img)
  {
    w = img->w;
    h = img->h;
  }
  // Remembered before clamping, so the check below can tell whether the device limits changed the
  // size. If they did, the pixels no longer fit and the texture is created without them.
  const int imgW = w, imgH = h;
  w = std::clamp(w, tc_desc(7, 1), tc_desc(9, 16384));
  h = std::clamp(h, tc_desc(8, 1), tc_desc(10, 16384));
  fixup_tex_params(w, h, cflg, levels);
  if (img && (w != imgW || h != imgH))
  {
    logerr("create_tex: image size differs from texture size (%dx%d != %dx%d)", imgW, imgH, w, h);
    img = nullptr;
  }
  const FormatStore f = tc_format(tc_fmt_index(cflg));
  BaseTex::ImageMem init;
  BaseTex *t = nullptr;
  // The source pixels are 32 bits each, so they can be copied in only when the texture format is
  // uncompressed and also has 4 bytes per texel.
  if (img && !f.isBlockFormat() && f.getBytesPerPixelBlock() == 4)
  {
    t = tc_new(RES3D_TEX, cflg);
    // A texture filled from an image gets a single level whatever the caller asked for, as the
    // image supplies data for level 0 alone.
    t->setParams(w, h, 1, 1, name);
    const uint32_t bytes = (uint32_t)w * (uint32_t)h * 4;
    // The copy is one block, the header followed by the pixels, and its size includes both.
    if (cflg & TEXCF_SYSTEXCOPY)
    {
      t->thumbCopySize = bytes + (uint32_t)sizeof(dezo::Header);
      t->thumbCopy = (uint8_t *)malloc(t->thumbCopySize);
      tc_write_sys_header(t->thumbCopy, TEXFMT_A8R8G8B8 | (cflg & (TEXCF_SRGBREAD | TEXCF_SRGBWRITE)), (uint32_t)w, (uint32_t)h, 1, 1,
        false, bytes);
      memcpy(t->thumbCopy + sizeof(dezo::Header), img->pixels(), bytes);
      t->thumbWidth = t->thumbHeight = -1;
    }
    init.ptr = const_cast<uint32_t *>(img->pixels());
    init.rowPitch = (uint32_t)w * 4;
    init.memSize = bytes;
  }
  else
  {
    // The pixels could not be used, yet the texture keeps the one-level shape an image implies.
    // Its contents are left for the caller to write.
    if (img)
      levels = 1;
    img = nullptr;
    t = tc_new(RES3D_TEX, cflg);
    t->setParams(w, h, 1, levels, name);
    // A copy with no data yet starts zeroed and is kept only for load-once textures; unlockimg
    // fills it later. For the others the flag is removed from the texture, so that no unlock looks
    // for a copy.
    if ((cflg & TEXCF_SYSTEXCOPY) && (cflg & TEXCF_LOADONCE))
    {
      const uint32_t bytes = (uint32_t)t->ressize();
      t->thumbCopySize = bytes + (uint32_t)sizeof(dezo::Header);
      t->thumbCopy = (uint8_t *)calloc(1, t->thumbCopySize);
      tc_write_sys_header(t->thumbCopy, cflg, (uint32_t)w, (uint32_t)h, 1, (uint32_t)levels, false, bytes);
      t->thumbWidth = t->thumbHeight = -1;
    }
    else if (cflg & TEXCF_SYSTEXCOPY)
      t->cflg &= ~TEXCF_SYSTEXCOPY;
  }
  // Uses the texture's own level count, because the two branches above may have set different
  // ones.
  if (!t->createTex2D((uint32_t)w, (uint32_t)h, t->mipLevels, false, img ? &init : nullptr, 1, false))
    return tc_fail(t);
  t->tex.memSize = (uint32_t)t->ressize();
  return t;
}

BaseTexture *d3d::create_cubetex(int size, int flg, int levels, const char *name)
{
  uint32_t cflg = (uint32_t)flg;
  if ((cflg & TEXCF_RTARGET) && (cflg & TEXCF_DYNAMIC))
  {
    logerr("create_cubtex: can not create dynamic render target");
    return nullptr;
  }
  size = std::clamp(size, tc_desc(11, 1), tc_desc(12, 16384));
  // Rounds the side up to a power of two after clamping: 100 becomes 128, and 128 stays.
  uint32_t p = 1;
  while (p < (uint32_t)size)
    p <<= 1;
  size = (int)p;
  fixup_tex_params(size, size, cflg, levels);
  BaseTex *t = tc_new(RES3D_CUBETEX, cflg);
  t->setParams(size, size, 1, levels, name);
  // One layer with the cube flag set gives the six faces.
  if (!t->createTex2D((uint32_t)size, (uint32_t)size, (uint32_t)levels, true, nullptr, 1, false))
    return tc_fail(t);
  t->tex.memSize = (uint32_t)t->ressize();
  return t;
}

BaseTexture *d3d::create_voltex(int w, int h, int d, int flg, int levels, const char *name)
{
  uint32_t cflg = (uint32_t)flg;
  if ((cflg & TEXCF_RTARGET) && (cflg & TEXCF_DYNAMIC))
  {
    logerr("create_voltex: can not create dynamic render target");
    return nullptr;
  }
  // An automatic level count comes from width and height alone; depth has no say in it.
  fixup_tex_params(w, h, cflg, levels);
  BaseTex *t = tc_new(RES3D_VOLTEX, cflg);
  t->setParams(w, h, d, levels, name);
  // The copy starts zeroed and is sized for all levels and slices. unlockbox replaces one level at
  // a time.
  if (cflg & TEXCF_SYSTEXCOPY)
  {
    const uint32_t bytes = (uint32_t)t->ressize();
    t->thumbCopySize = bytes + (uint32_t)sizeof(dezo::Header);
    t->thumbCopy = (uint8_t *)calloc(1, t->thumbCopySize);
    tc_write_sys_header(t->thumbCopy, cflg, (uint32_t)w, (uint32_t)h, (uint32_t)d, (uint32_t)levels, true, bytes);
    t->thumbWidth = t->thumbHeight = -1;
  }
  if (!t->createTex3D((uint32_t)w, (uint32_t)h, (uint32_t)d, (uint32_t)levels, nullptr))
    return tc_fail(t);
  t->tex.memSize = (uint32_t)t->ressize();
  return t;
}

// The layer count is stored in the depth field, which is why other code reads depth as slices only
// after checking for RES3D_VOLTEX.
BaseTexture *d3d::create_array_tex(int w, int h, int layers, int flg, int levels, const char *name)
{
  uint32_t cflg = (uint32_t)flg;
  fixup_tex_params(w, h, cflg, levels);
  BaseTex *t = tc_new(RES3D_ARRTEX, cflg);
  t->setParams(w, h, layers, levels, name);
  if (!t->createTex2D((uint32_t)w, (uint32_t)h, (uint32_t)levels, false, nullptr, (uint32_t)std::max(layers, 1), false))
    return tc_fail(t);
  return t;
}

BaseTexture *d3d::create_cube_array_tex(int side, int cubes, int flg, int levels, const char *name)
{
  uint32_t cflg = (uint32_t)flg;
  fixup_tex_params(side, side, cflg, levels);
  BaseTex *t = tc_new(RES3D_ARRTEX, cflg);
  // Plain arrays and cube arrays share RES3D_ARRTEX, and this field is what tells them apart.
  t->cubeArray = true;
  t->setParams(side, side, cubes, levels, name);
  // Passes the number of cubes, not faces, since createTex2D multiplies by six itself.
  if (!t->createTex2D((uint32_t)side, (uint32_t)side, (uint32_t)levels, true, nullptr, (uint32_t)std::max(cubes, 1), false))
    return tc_fail(t);
  return t;
}

// None of the alias functions creates anything, so callers get null for every request.
BaseTexture *d3d::alias_tex(BaseTexture *, TexImage32 *, int, int, int, int, const char *) { return nullptr; }
BaseTexture *d3d::alias_cubetex(BaseTexture *, int, int, int, const char *) { return nullptr; }
BaseTexture *d3d::alias_voltex(BaseTexture *, int, int, int, int, int, const char *) { return nullptr; }
BaseTexture *d3d::alias_array_tex(BaseTexture *, int, int, int, int, int, const char *) { return nullptr; }
BaseTexture *d3d::alias_cube_array_tex(BaseTexture *, int, int, int, int, const char *) { return nullptr; }

// The streamed allocation.

namespace drv3d_vulkan
{
namespace
{
// Shape of one level of a DEZo texture. d is the slice count of a volume, the layer count of an
// array and 1 otherwise.
struct TcShape
{
  uint32_t w, h, d;
};
// Slices shrink with the level while array layers do not: at level 2 a 64x64x16 volume is 16x16x4,
// but an array of 16 layers still has 16.
TcShape tc_shape_at(const dezo::Header &hdr, int type, int level)
{
  TcShape s = {tc_extent(hdr.w, level), tc_extent(hdr.h, level), 1};
  if (type == RES3D_VOLTEX)
    s.d = tc_extent(hdr.depth, level);
  else if (type == RES3D_ARRTEX)
    s.d = std::max<uint32_t>(hdr.depth, 1);
  return s;
}
// Bytes left when loading starts at level from. The sizes in the header are for one face or layer,
// so the sum is multiplied by 6 for cubes and by the layer count for arrays.
uint64_t tc_bytes_from(const dezo::Header &hdr, int type, int from)
{
  uint64_t total = 0;
  for (int i = from; i < hdr.levels; ++i)
    total += (uint64_t)(uint32_t)hdr.getSurfaceSz(i) * (uint64_t)hdr.levelSlices(i);
  if (type == RES3D_CUBETEX)
    total *= 6;
  else if (type == RES3D_ARRTEX)
    total *= std::max<uint32_t>(hdr.depth, 1);
  return total;
}
// Moves a skip to a level the driver's size limits accept.
int tc_fit_skip(const dezo::Header &hdr, int type, int skip)
{
  // Keeps the skip on an existing level, so at least one level is left to load.
  const int last = std::max(hdr.levels - 1, 0);
  skip = std::clamp(skip, 0, last);
  int minW, minH, maxW, maxH;
  if (type == RES3D_CUBETEX)
    minW = minH = std::max(4, tc_desc(11, 1)), maxW = maxH = tc_desc(12, 16384);
  else if (type == RES3D_VOLTEX)
    minW = minH = std::max(4, tc_desc(13, 1)), maxW = maxH = tc_desc(14, 2048);
  else
    minW = std::max(4, tc_desc(7, 1)), minH = std::max(4, tc_desc(8, 1)), maxW = tc_desc(9, 16384), maxH = tc_desc(10, 16384);
  // For a volume the shortest of the three sides decides, depth included. For the other types
  // either side can make the level too small.
  auto small = [&](int l) {
    const TcShape s = tc_shape_at(hdr, type, l);
    if (type == RES3D_VOLTEX)
      return (int)std::min({s.w, s.h, s.d}) < minW;
    return (int)s.w < minW || (int)s.h < minH;
  };
  auto large = [&](int l) {
    const TcShape s = tc_shape_at(hdr, type, l);
    if (type == RES3D_VOLTEX)
      return (int)std::max({s.w, s.h, s.d}) > maxW;
    return (int)s.w > maxW || (int)s.h > maxH;
  };
  // Steps back to larger levels first, then forward past those over the maximum, so the maximum
  // wins if the two conflict. With a minimum of 4, a 64x16 texture asked to skip 4 levels (4x1)
  // steps back over 8x2 to 16x4 and skips 2.
  while (skip > 0 && small(skip))
    --skip;
  while (skip < last && large(skip))
    ++skip;
  return skip;
}
} // namespace
} // namespace drv3d_vulkan

// Sets up a streamed texture from its header: it works out which levels the low and high quality
// versions start at and records their shapes and sizes. No image is created here; delayedCreate
// marks that, and a texture given a stub shows the stub's image meanwhile.
BaseTexture *d3d::alloc_dezo_tex(const dezo::Header &hdr, int flg, int q, int, const char *name, BaseTexture *base_tex, int stub_idx)
{
  using dezo::Header;
  // Comes first because all the level arithmetic below relies on the header's sizes and counts.
  if (const char *why = dezo::validate_header(hdr))
  {
    logerr("alloc_dezo_tex(%s): bad DEZo header: %s", name ? name : "", why);
    return nullptr;
  }
  // The caller's format bits are dropped in favour of the header's; only the low 24 bits of the
  // flags are kept.
  uint32_t cflg = ((uint32_t)flg & 0x00FFFFFFu) | dezo_d3dformat_to_texfmt(hdr.d3dFormat);
  VES_ASSERT((cflg & TEXCF_RTARGET) == 0);
  if (!(hdr.flags & Header::FLG_LINEAR_SPACE) && api_state.srgbOn)
    cflg |= TEXCF_SRGBREAD;
  const int type = (hdr.flags & Header::FLG_CUBE)     ? RES3D_CUBETEX
                   : (hdr.flags & Header::FLG_VOLUME) ? RES3D_VOLTEX
                   : (hdr.flags & Header::FLG_ARRAY)  ? RES3D_ARRTEX
                                                      : RES3D_TEX;
  const int L = hdr.levels;
  // Levels left out at the requested quality. Values of q other than 1, 2 and 3 skip nothing.
  int hq = q == 1 ? hdr.mqSkip : q == 2 ? hdr.lqSkip : q == 3 ? hdr.uqSkip : 0;
  if (!(hdr.flags & Header::FLG_SPLIT_HQ_PART))
    hq = std::min(hq, L - 1);
  int lq = hq;
  if (q <= 2)
  {
    // The bias table has three entries per group, one for each of q 0 to 2, and groups count from
    // 1. Group 2 with q 1 reads entry (2 - 1) * 3 + 1 = 4. Group 0, or one beyond the table, adds
    // no bias.
    const int group = hdr.uqSkip;
    if (group > 0 && (size_t)group * 3 <= tql::mip_bias_gr.size())
      lq += tql::mip_bias_gr[(group - 1) * 3 + std::max(q, 0)];
  }
  const bool diffTex = (hdr.flags & (Header::FLG_NEED_PAIRED_BASETEX | Header::FLG_KEEP_SYSMEM_COPY)) != 0;
  // Raises the low quality skip to the header's lqSkip, for all textures or just for those that
  // depend on a base texture or a system copy, depending on the two settings.
  if (tql::lq_not_more_than_split_bq && lq < (int)hdr.lqSkip)
    lq = hdr.lqSkip;
  else if (!tql::lq_not_more_than_split_bq && tql::lq_not_more_than_split_bq_difftex && diffTex && lq < (int)hdr.lqSkip)
    lq = hdr.lqSkip;
  lq = std::min(lq, L - 1);
  // For q below 2 the size limit is at least 8 MiB, even when the configured one is lower.
  const uint64_t limit = q < 2 ? std::max<uint64_t>(tql::lq_tex_max_size, 8388608) : tql::lq_tex_max_size;
  // Takes the first level from which the rest of the chain fits the limit, or the last level when
  // none does. The start is held at 0 because a bias could make lq negative.
  int lqFit = L - 1;
  for (int i = std::max(lq, 0); i < L; ++i)
    if (tc_bytes_from(hdr, type, i) <= limit)
    {
      lqFit = i;
      break;
    }
  lq = tc_fit_skip(hdr, type, lqFit);
  hq = tc_fit_skip(hdr, type, hq);

  BaseTex *t = tc_new(type, cflg);
  const TcShape lqs = tc_shape_at(hdr, type, lq), hqs = tc_shape_at(hdr, type, hq);
  // Each description holds the shape and the number of levels left after the skip: 10 levels with
  // a skip of 2 leave 8. Entry 0 is the low quality, entry 1 the high one.
  t->tql.qlDesc[0] = {(uint16_t)lqs.w, (uint16_t)lqs.h, (uint16_t)lqs.d, (uint16_t)(L - lq)};
  t->tql.lqSkipLevels = (uint8_t)lq;
  t->tql.qlDesc[1] = {(uint16_t)hqs.w, (uint16_t)hqs.h, (uint16_t)hqs.d, (uint16_t)(L - hq)};
  // Sizes are kept in KB, rounded up to whole 4096-byte pages as in the quota calls of image
  // creation.
  t->tql.qlDataSzKB[0] = (uint32_t)((tc_bytes_from(hdr, type, lq) + 4095) / 4096 * 4);
  t->tql.qlDataSzKB[1] = (uint32_t)((tc_bytes_from(hdr, type, hq) + 4095) / 4096 * 4);
  // The texture reports the high quality shape from the start, although nothing is loaded yet.
  t->setParams((int)hqs.w, (int)hqs.h, (int)hqs.d, L - hq, name);
  t->delayedCreate = t->createdBeforeLoad = true;
  t->baseTexRef = base_tex;

  const std::vector<BaseTexture *> &stubs = TexQualityAndUsageControl::texStub;
  int chosen = -1;
  if (stub_idx >= 0 && !stubs.empty())
  {
    // A stub of its own is tried at stub_idx + 3 and used only if its type matches. Otherwise the
    // general stub for the type is taken, found at the index equal to the type. A positive index
    // past the end of the list selects no stub at all.
    if (stub_idx > 0 && (size_t)stub_idx + 3 < stubs.size() && stubs[stub_idx + 3] && stubs[stub_idx + 3]->restype() == type)
      chosen = stub_idx + 3;
    else if (stub_idx == 0 || (size_t)stub_idx + 3 < stubs.size())
      chosen = type;
  }
  if (chosen >= 0)
  {
    // A current quality of -1 means nothing of the texture itself is loaded, so its loaded size is
    // 0. The image pointer below is the stub's own, shared and not copied; its size need not match
    // the texture's, which tc_image_matches checks for locks.
    t->tql.stubIdx = (int8_t)chosen;
    t->tql.curQL = -1;
    t->tql.qlDataSzKB[2] = 0;
    if (BaseTex *stub = static_cast<BaseTex *>(TexQualityAndUsageControl::stubAt(chosen)))
      t->tex.image = stub->tex.image;
  }
  return t;
}

// Paired base textures, copies, statistics.

BaseTexture *d3d::get_paired_basetex(BaseTexture *tex) { return tex ? static_cast<BaseTex *>(tex)->baseTexRef : nullptr; }

void d3d::update_paired_basetex(BaseTexture *tex, BaseTexture *base)
{
  BaseTex *t = static_cast<BaseTex *>(tex);
  // Only a texture created with a base can be given another one.
  if (!t || !t->baseTexRef)
    return;
  // Without a new base the field gets a non-null mark, so the check above still lets a later call
  // set a real base. The mark is not a texture and must not be dereferenced.
  t->baseTexRef = base ? base : reinterpret_cast<BaseTexture *>(uintptr_t(0x33));
}

const void *d3d::get_tex_sysmem_copy_data(BaseTexture *tex, int &size)
{
  BaseTex *t = static_cast<BaseTex *>(tex);
  // A null texture gives size 0 and a null pointer.
  size = t ? (int)t->sysMemCopySize : 0;
  return t ? t->sysMemCopy : nullptr;
}

bool d3d::set_tex_usage_hint(int, int, int, const char *, unsigned int)
{
  debug("n/a");
  return true;
}

void d3d::get_texture_statistics(uint32_t *num_textures, uint32_t *total_mem, String *out_dump)
{
  if (num_textures)
    *num_textures = 0;
  if (total_mem)
    *total_mem = 0;
  if (!api_state.device.isInitialized())
    return;
  WinAutoLock lock(api_state.device.resourceLock);
  api_state.device.printStats(out_dump != nullptr, true);
}

void d3d::downgrade_textures() {}

// Locks.

bool BaseTex::lockimg(void **data, int &stride_bytes, int level, unsigned flags)
{
  if (resType != RES3D_TEX)
    return false;
  if (level < 0 || level >= std::max<int>(mipLevels, 1))
    return false;
  // Dynamic textures keep their staging buffer between locks, so a request to release it is
  // ignored for them here and in unlockimg.
  const bool shortLived = (flags & TEXLOCK_RELEASE_STAGING) && !(cflg & TEXCF_DYNAMIC);
  // A write-only lock can create the missing image, as it needs no earlier contents. A lock that
  // also reads does not.
  if (!tex.image && (flags & TEXLOCK_READWRITE) == TEXLOCK_WRITE)
  {
    if (!createTex2D(width, height, mipLevels, false, nullptr, 1, false))
    {
      logerr("failed to auto-create tex.tex2D on lockImg");
      return false;
    }
    delayedCreate = false;
  }
  stride_bytes = 0;
  DeviceContext *ctx = tc_ctx();
  const FormatStore fmt = getFormat();
  // An image of another shape (a stub's, or only the base levels of a split load) has no level layout of
  // this texture to lock.
  if (tex.image && !tc_image_matches(*this))
    return false;
  const bool gpuWritten = (cflg & (TEXCF_RTARGET | TEXCF_UNORDERED)) != 0;
  // Copies all levels, not just the locked one, because the staging buffer holds the whole chain
  // and unlockimg may upload all of it.
  auto copyOut = [&](AsyncCompletionState *sync) {
    const std::vector<VkBufferImageCopy> r =
      tc_regions(tex.stagingBuffer, fmt.index, tc_aspect(fmt.index), width, height, 1, mipLevels, 0, 1);
    ctx->copyImageToBuffer(tex.image, tex.stagingBuffer, (uint32_t)r.size(), r.data(), sync);
  };
  if (gpuWritten)
  {
    wasUsed = true;
    // Depth contents can be copied through the staging buffer but are not handed out as a pointer.
    if (tc_is_depth(fmt.index) && !(flags & TEXLOCK_COPY_STAGING))
    {
      logerr("can't lock depth format");
      return false;
    }
    if (!tex.image || !ctx || !useStaging(mipLevels, 1, false))
      return false;
    // Brings the image into the staging buffer and waits, without returning a pointer. The
    // matching unlockimg recognises this exact flag value and copies the buffer back to the image.
    if (flags & TEXLOCK_COPY_STAGING)
    {
      copyOut(nullptr);
      ctx->wait();
      lockFlags = TEXLOCK_COPY_STAGING;
      return true;
    }
    // A null pointer asks for an asynchronous readback: the copy is recorded and the call returns.
    // An earlier copy is waited for first, because both would report through the same asyncState.
    if (!data)
    {
      if (asyncState.state.load() == ASYNC_COMPLETION_PENDING)
        ctx->waitFor(asyncState);
      copyOut(&asyncState);
      lockFlags = LOCK_ASYNC_READBACK;
      return true;
    }
    // When a readback was requested earlier its bytes are used, and only its completion is still
    // awaited below. Otherwise the copy is made now and the call blocks.
    if (lockFlags != LOCK_ASYNC_READBACK)
    {
      copyOut(nullptr);
      ctx->wait();
    }
  }
  else
  {
    lockFlags = flags;
    // Without a pointer, only a call with no read or write flag succeeds. The stored flags then
    // decide what unlockimg does.
    if (!data)
    {
      if (flags & TEXLOCK_READWRITE)
      {
        logerr("nullptr in lockimg");
        return false;
      }
      return true;
    }
    *data = nullptr;
  }
  if (!(flags & TEXLOCK_READWRITE))
    return true;
  // Must be read before useStaging, which makes the buffer and hides whether it was new.
  const bool fresh = !tex.stagingBuffer;
  if (!useStaging(mipLevels, 1, shortLived))
    return false;
  const LevelLayout lay = texture_level_layout(fmt.index, width, height, 1, (uint32_t)level);
  // A fresh staging buffer holds nothing yet: reads take the image's bytes first.
  if (!gpuWritten && (flags & TEXLOCK_READ) && tex.image && ctx && (fresh || !(cflg & (TEXCF_READABLE | TEXCF_DYNAMIC))))
  {
    copyOut(nullptr);
    ctx->wait();
  }
  if (asyncState.state.load() == ASYNC_COMPLETION_PENDING)
  {
    // Lets a caller poll for a readback. lockFlags still holds the readback mark, so the next call
    // does not copy again.
    if (flags & TEXLOCK_NOBLOCK)
      return false;
    if (ctx)
      ctx->waitFor(asyncState);
  }
  asyncState.state.store(ASYNC_COMPLETION_IDLE);
  // The pointer leads to the requested level inside the whole-chain buffer, so writing past that
  // level overwrites the next one.
  lockedPtr = tex.stagingBuffer->getMappedOffset(tex.stagingBuffer->getCurrentDiscardOffset() + lay.offset);
  lockMsr.rowPitch = lay.rowPitch;
  lockMsr.slicePitch = lay.rowPitch * lay.rows;
  tex.stagingBuffer->markNonCoherentRange((uint32_t)lay.offset, lockMsr.slicePitch, false);
  *data = lockedPtr;
  stride_bytes = (int)lay.rowPitch;
  lockedLevel = (uint8_t)level;
  Stat3D::g_draw_stat.val[3]++;
  // Replaces the readback mark; once this lock is released, a later lock copies fresh contents.
  lockFlags = flags;
  return true;
}

bool BaseTex::lockimg(void **data, int &stride_bytes, int face, int level, unsigned flags)
{
  if (resType != RES3D_CUBETEX)
    return false;
  VES_ASSERTF(!(cflg & TEXCF_SYSTEXCOPY), "cube texture with system copy not implemented yet");
  VES_ASSERTF(!(flags & TEXLOCK_DISCARD), "Discard for cube texture is not implemented yet");
  if ((flags & TEXLOCK_WRITE) && (cflg & TEXCF_RTARGET))
    VES_ASSERTF(0, "you can not write to a render target");
  if (!(flags & TEXLOCK_READWRITE))
    return false;
  // All checks come before lockFlags and the locked level and face are stored, so a refused call
  // does not disturb them.
  if (face < 0 || face > 5 || level < 0 || level >= mipLevels || !tex.image || !tc_image_matches(*this))
    return false;
  DeviceContext *ctx = tc_ctx();
  if (!ctx)
    return false;
  lockFlags = flags;
  lockedLevel = (uint8_t)level;
  lockedLayer = (uint8_t)face;
  const FormatStore fmt = getFormat();
  const LevelLayout lay = texture_level_layout(fmt.index, width, height, 1, (uint32_t)level);
  if (tex.stagingBuffer)
  {
    // A kept whole-texture buffer has another layout; mapping nothing is no lock.
    lockFlags = 0;
    return false;
  }
  // Holds just the one level of one face, at offset 0. unlockimg rebuilds the same region from
  // lockedLevel and lockedLayer and then destroys the buffer.
  tex.stagingBuffer = tc_staging(lay.size, true);
  if (!tex.stagingBuffer)
  {
    lockFlags = 0;
    return false;
  }
  VkBufferImageCopy r = {};
  r.bufferOffset = tc_buf_ofs(tex.stagingBuffer, 0);
  r.imageSubresource = {tc_aspect(fmt.index), (uint32_t)level, (uint32_t)face, 1};
  r.imageExtent = {tc_extent(width, level), tc_extent(height, level), 1};
  if (flags & TEXLOCK_READ)
  {
    if (!data)
    {
      ctx->copyImageToBuffer(tex.image, tex.stagingBuffer, 1, &r, &asyncState);
      return true;
    }
    logwarn("Vulkan: blocking texture readback issued");
    ctx->copyImageToBuffer(tex.image, tex.stagingBuffer, 1, &r, nullptr);
    ctx->wait();
  }
  if (data)
  {
    // The CPU must not read the buffer while an asynchronous copy may still be writing to it.
    if (asyncState.state.load() == ASYNC_COMPLETION_PENDING)
      ctx->waitFor(asyncState);
    asyncState.state.store(ASYNC_COMPLETION_IDLE);
    tex.stagingBuffer->markNonCoherentRange(0, (uint32_t)lay.size, false);
    *data = tex.stagingBuffer->getMappedOffset(tex.stagingBuffer->getCurrentDiscardOffset());
    stride_bytes = (int)lay.rowPitch;
  }
  Stat3D::g_draw_stat.val[3]++;
  return true;
}

// Ends a lock on a 2D or cube texture. Cubes upload the single locked level and drop the buffer;
// 2D textures update the system copy, upload the whole chain and usually keep the buffer.
bool BaseTex::unlockimg()
{
  DeviceContext *ctx = tc_ctx();
  const FormatStore fmt = getFormat();
  if (resType == RES3D_CUBETEX)
  {
    if (!tex.stagingBuffer)
    {
      lockFlags = 0;
      return true;
    }
    if ((lockFlags & TEXLOCK_WRITE) && ctx && tex.image)
    {
      const LevelLayout lay = texture_level_layout(fmt.index, width, height, 1, lockedLevel);
      tex.stagingBuffer->markNonCoherentRange(0, (uint32_t)lay.size, true);
      VkBufferImageCopy r = {};
      r.bufferOffset = tc_buf_ofs(tex.stagingBuffer, 0);
      r.imageSubresource = {tc_aspect(fmt.index), lockedLevel, lockedLayer, 1};
      r.imageExtent = {tc_extent(width, lockedLevel), tc_extent(height, lockedLevel), 1};
      ctx->copyBufferToImage(tex.stagingBuffer, tex.image, 1, &r, false);
    }
    // A pending copy may still write into the staging buffer, so it must finish before the buffer
    // is destroyed.
    if (asyncState.state.load() == ASYNC_COMPLETION_PENDING && ctx)
      ctx->waitFor(asyncState);
    asyncState.state.store(ASYNC_COMPLETION_IDLE);
    destroyStaging();
    lockFlags = 0;
    return true;
  }
  if (resType != RES3D_TEX)
    return false;
  const bool gpuWritten = (cflg & (TEXCF_RTARGET | TEXCF_UNORDERED)) != 0;
  // Uploads every level, which is why lockimg fills a fresh buffer from the image before a read
  // lock.
  auto uploadAll = [&]() {
    const uint64_t total = texture_levels_size(fmt.index, width, height, 1, 0, mipLevels);
    tex.stagingBuffer->markNonCoherentRange(0, (uint32_t)total, true);
    const std::vector<VkBufferImageCopy> r =
      tc_regions(tex.stagingBuffer, fmt.index, tc_aspect(fmt.index), width, height, 1, mipLevels, 0, 1);
    ctx->copyBufferToImage(tex.stagingBuffer, tex.image, (uint32_t)r.size(), r.data(), false);
  };
  if (lockFlags == TEXLOCK_COPY_STAGING)
  {
    if (tex.stagingBuffer && tex.image && ctx)
      uploadAll();
    return true;
  }
  // The readback has not been consumed, so its buffer and mark stay for the next lockimg.
  if (gpuWritten && lockFlags == LOCK_ASYNC_READBACK)
    return true;
  // The system copy is updated from the mapped staging memory, so this must run before the buffer
  // can be released below.
  if ((cflg & TEXCF_SYSTEXCOPY) && thumbCopy && lockedPtr && thumbCopySize >= sizeof(dezo::Header))
  {
    dezo::Header hdr;
    memcpy(&hdr, thumbCopy, sizeof(hdr));
    if (!hdr.compressionType() && lockedLevel < hdr.levels)
    {
      // Levels lie one after another behind the header, so the larger ones are summed to find the
      // locked one.
      uint64_t ofs = sizeof(dezo::Header);
      for (int l = 0; l < lockedLevel; ++l)
        ofs += (uint64_t)(uint32_t)hdr.getSurfacePitch(l) * (uint32_t)hdr.getSurfaceScanlines(l);
      const uint32_t rpitch = (uint32_t)hdr.getSurfacePitch(lockedLevel), rows = (uint32_t)hdr.getSurfaceScanlines(lockedLevel);
      // The end is the smaller of the allocated size and the size the header states, so neither
      // alone can lead the copy out of the block.
      const uint64_t end = std::min<uint64_t>(thumbCopySize, sizeof(dezo::Header) + (uint64_t)hdr.memSz);
      // Rows are copied at the copy's own pitch, so it may not exceed the locked pitch, and the
      // whole level has to fit before the end. Otherwise the copy is left as it was and an error
      // is logged.
      if (rpitch > lockMsr.rowPitch || ofs + (uint64_t)rpitch * rows > end)
        logerr("%dx%d: tex.pitch=%d copy.pitch=%d, lev=%d: system copy out of bounds, not updated", width, height, lockMsr.rowPitch,
          rpitch, lockedLevel);
      else
        for (uint32_t y = 0; y < rows; ++y)
          memcpy(thumbCopy + ofs + (uint64_t)y * rpitch, (const uint8_t *)lockedPtr + (uint64_t)y * lockMsr.rowPitch, rpitch);
    }
  }
  // Even a read lock sends the chain back unless TEXLOCK_NO_UPLOAD is given. GPU-written textures
  // are left out, so reading a render target does not overwrite it.
  if (!gpuWritten && tex.stagingBuffer && tex.image && ctx &&
      (lockFlags & (TEXLOCK_READ | TEXLOCK_WRITE | TEXLOCK_UPLOAD)) && !(lockFlags & TEXLOCK_NO_UPLOAD))
    uploadAll();
  if ((lockFlags & TEXLOCK_RELEASE_STAGING) && !(cflg & TEXCF_DYNAMIC))
    destroyStaging();
  lockedPtr = nullptr;
  lockFlags = 0;
  return true;
}

// Maps one level of a volume, all its slices, through a temporary buffer. Every successful call
// needs an unlockbox, which uploads and frees that buffer.
bool BaseTex::lockbox(void **data, int &row_pitch, int &slice_pitch, int level, unsigned flags)
{
  if (resType != RES3D_VOLTEX)
  {
    logwarn("Vulkan: called lockbox on a non volume texture");
    return false;
  }
  VES_ASSERTF(!(flags & TEXLOCK_DISCARD), "Discard for volume texture is not implemented yet");
  if (!data)
  {
    VES_ASSERTF(0, "for lockbox you need to provide a output pointer");
    logwarn("Vulkan: lockbox called with no effective action (either no read/write flag or null pointer passed)");
    return false;
  }
  if (!(flags & TEXLOCK_READWRITE))
  {
    logwarn("Vulkan: lockbox called with no effective action (either no read/write flag or null pointer passed)");
    return false;
  }
  if ((flags & TEXLOCK_WRITE) && (cflg & TEXCF_RTARGET))
    VES_ASSERTF(0, "you can not write to a render target");
  DeviceContext *ctx = tc_ctx();
  // An existing staging buffer means a lock is still open, and a second one is refused.
  if (level < 0 || level >= mipLevels || !tex.image || !ctx || tex.stagingBuffer || !tc_image_matches(*this))
    return false;
  const FormatStore fmt = getFormat();
  const LevelLayout lay = texture_level_layout(fmt.index, width, height, depth, (uint32_t)level);
  tex.stagingBuffer = tc_staging(lay.size, true);
  if (!tex.stagingBuffer)
    return false;
  lockFlags = flags;
  lockedLevel = (uint8_t)level;
  *data = tex.stagingBuffer->getMappedOffset(tex.stagingBuffer->getCurrentDiscardOffset());
  // Without the read flag the buffer is not filled from the image. unlockbox uploads the entire
  // level, so a write-only caller has to write all of it.
  if (flags & TEXLOCK_READ)
  {
    logwarn("Vulkan: blocking texture readback issued");
    VkBufferImageCopy r = {};
    r.bufferOffset = tc_buf_ofs(tex.stagingBuffer, 0);
    r.imageSubresource = {tc_aspect(fmt.index), (uint32_t)level, 0, 1};
    r.imageExtent = {tc_extent(width, level), tc_extent(height, level), lay.slices};
    ctx->copyImageToBuffer(tex.image, tex.stagingBuffer, 1, &r, nullptr);
    ctx->wait();
    tex.stagingBuffer->markNonCoherentRange(0, (uint32_t)lay.size, false);
  }
  row_pitch = (int)lay.rowPitch;
  slice_pitch = (int)(lay.rowPitch * lay.rows);
  lockMsr.rowPitch = lay.rowPitch;
  lockMsr.slicePitch = lay.rowPitch * lay.rows;
  // Remembered only when there is a system copy to update; unlockbox uses it as the sign to do so.
  if ((cflg & TEXCF_SYSTEXCOPY) && thumbCopy)
    lockedPtr = *data;
  Stat3D::g_draw_stat.val[3]++;
  return true;
}

bool BaseTex::unlockbox()
{
  if (resType != RES3D_VOLTEX)
    return false;
  // lockFlags is nonzero for the whole of a lock, since lockbox demands a read or write flag.
  if (!lockFlags || !tex.stagingBuffer)
  {
    VES_ASSERTF(0, "Unlock without any lock before?");
    return false;
  }
  DeviceContext *ctx = tc_ctx();
  const FormatStore fmt = getFormat();
  if ((cflg & TEXCF_SYSTEXCOPY) && thumbCopy && lockedPtr && thumbCopySize >= sizeof(dezo::Header))
  {
    dezo::Header hdr;
    memcpy(&hdr, thumbCopy, sizeof(hdr));
    if (hdr.compressionType() || lockedLevel >= hdr.levels)
      logerr("volume system copy is packed or lacks level %d: not updated", lockedLevel);
    else
    {
      // Unlike in unlockimg, each larger level counts with its slices. For a 16x16x4 copy at 4
      // bytes per texel, level 0 takes 64 * 16 * 4 = 4096 bytes and level 1 takes 32 * 8 * 2 =
      // 512, so level 2 starts 4608 bytes behind the header.
      uint64_t ofs = sizeof(dezo::Header);
      for (int l = 0; l < lockedLevel; ++l)
        ofs += (uint64_t)(uint32_t)hdr.getSurfacePitch(l) * (uint32_t)hdr.getSurfaceScanlines(l) * tc_extent(hdr.depth, l);
      const uint32_t rpitch = (uint32_t)hdr.getSurfacePitch(lockedLevel), rows = (uint32_t)hdr.getSurfaceScanlines(lockedLevel);
      const uint32_t slices = tc_extent(hdr.depth, lockedLevel);
      const uint64_t end = std::min<uint64_t>(thumbCopySize, sizeof(dezo::Header) + (uint64_t)hdr.memSz);
      // Row pitch and slice size are checked against the locked memory and the whole level against
      // the end of the copy, all before the first byte is written.
      if (rpitch > lockMsr.rowPitch || (uint64_t)rpitch * rows > lockMsr.slicePitch || ofs + (uint64_t)rpitch * rows * slices > end)
        logerr("%dx%dx%d: tex.pitch=%d,%d copy.pitch=%d,%d, lev=%d: system copy out of bounds, not updated", width, height, depth,
          lockMsr.rowPitch, lockMsr.slicePitch, rpitch, rpitch * rows, lockedLevel);
      else
        for (uint32_t z = 0; z < slices; ++z)
          for (uint32_t y = 0; y < rows; ++y)
            memcpy(thumbCopy + ofs + ((uint64_t)z * rows + y) * rpitch,
              (const uint8_t *)lockedPtr + (uint64_t)z * lockMsr.slicePitch + (uint64_t)y * lockMsr.rowPitch, rpitch);
    }
  }
  lockedPtr = nullptr;
  lockMsr.rowPitch = lockMsr.slicePitch = 0;
  // Only a write lock changes the image. The region covers the level from offset 0, just as
  // lockbox laid it out.
  if ((lockFlags & TEXLOCK_WRITE) && ctx && tex.image)
  {
    const LevelLayout lay = texture_level_layout(fmt.index, width, height, depth, lockedLevel);
    tex.stagingBuffer->markNonCoherentRange(0, (uint32_t)lay.size, true);
    VkBufferImageCopy r = {};
    r.bufferOffset = tc_buf_ofs(tex.stagingBuffer, 0);
    r.imageSubresource = {tc_aspect(fmt.index), lockedLevel, 0, 1};
    r.imageExtent = {tc_extent(width, lockedLevel), tc_extent(height, lockedLevel), lay.slices};
    ctx->copyBufferToImage(tex.stagingBuffer, tex.image, 1, &r, false);
  }
  destroyStaging();
  lockFlags = 0;
  return true;
}

// GPU copies.

namespace drv3d_vulkan
{
namespace
{
// A texture in the stub state shows an image shared with others, so a copy would read or overwrite
// the stub instead of the texture's own contents.
bool tc_stub_refused(BaseTex *dst, BaseTex *src)
{
  if (dst->isStub())
  {
    logerr("updateSubRegion() called for tex=<%s> in stub state: tql.curQL=%d, tql.reqQL=%d, tql.stubIdx=%d", dst->getTexName(),
      dst->tql.curQL, dst->tql.reqQL, dst->tql.stubIdx);
    return true;
  }
  if (src->isStub())
  {
    logerr("updateSubRegion() called with src tex=<%s> in stub state: tql.curQL=%d, tql.reqQL=%d, tql.stubIdx=%d",
      src->getTexName(), src->tql.curQL, src->tql.reqQL, src->tql.stubIdx);
    return true;
  }
  return false;
}
} // namespace
} // namespace drv3d_vulkan

// Copies all levels and layers from a texture of the same type and shape; nothing is scaled or
// converted. Returns false, with nothing recorded, when the two differ.
bool BaseTex::update(BaseTexture *src_base)
{
  BaseTex *src = static_cast<BaseTex *>(src_base);
  if (!src || tc_stub_refused(this, src))
    return false;
  if (resType > RES3D_VOLTEX || !tex.image || !src->tex.image)
    return false;
  DeviceContext *ctx = tc_ctx();
  if (!ctx)
    return false;
  const FormatStore sf = src->getFormat(), df = getFormat();
  // A Vulkan image copy moves raw blocks, so the formats may differ but must have equal block
  // bytes. Comparing the real level counts ensures that each level in the loop below exists in
  // both images.
  if (src->resType != resType || src->width != width || src->height != height || src->getArrayCount() != getArrayCount() ||
      (resType == RES3D_VOLTEX && src->depth != depth) || src->tex.realMipLevels != tex.realMipLevels ||
      sf.getBytesPerPixelBlock() != df.getBytesPerPixelBlock() || sf.isBlockFormat() != df.isBlockFormat())
  {
    logerr("update(): <%s> %dx%dx%d/%d and <%s> %dx%dx%d/%d differ in shape", src->getTexName(), src->width, src->height, src->depth,
      src->tex.realMipLevels, getTexName(), width, height, depth, tex.realMipLevels);
    return false;
  }
  std::vector<VkImageCopy> regions;
  // One region per level, with all array layers or faces in it.
  for (uint32_t m = 0; m < tex.realMipLevels; ++m)
  {
    VkImageCopy c = {};
    c.srcSubresource = {tc_aspect(sf.index), m, 0, getArrayCount()};
    c.dstSubresource = {tc_aspect(df.index), m, 0, getArrayCount()};
    c.extent = {tc_extent(width, m), tc_extent(height, m), resType == RES3D_VOLTEX ? tc_extent(depth, m) : 1};
    regions.push_back(c);
  }
  ctx->copyImage(src->tex.image, tex.image, regions.data(), (uint32_t)regions.size(), 0, 0, tex.realMipLevels);
  src->wasUsed = true;
  return true;
}

// Copies a box between one subresource of each texture. Offsets and sizes are in texels, and the
// box size is that of the source.
bool BaseTex::updateSubRegion(BaseTexture *src_base, int src_subres, int sx, int sy, int sz, int sw, int sh, int sd, int dst_subres,
  int dx, int dy, int dz)
{
  BaseTex *src = static_cast<BaseTex *>(src_base);
  if (!src || tc_stub_refused(this, src))
    return false;
  // Negative values are refused here, before the casts to unsigned below would turn them into huge
  // ones.
  if (resType >= 4 || !tex.image || !src->tex.image || src_subres < 0 || dst_subres < 0 || sw <= 0 || sh <= 0 || sd <= 0 ||
      sx < 0 || sy < 0 || sz < 0 || dx < 0 || dy < 0 || dz < 0)
    return false;
  DeviceContext *ctx = tc_ctx();
  if (!ctx)
    return false;
  const uint32_t sLevels = std::max<uint32_t>(src->mipLevels, 1), dLevels = std::max<uint32_t>(mipLevels, 1);
  // A subresource index counts levels first: with 5 levels, index 12 is level 12 % 5 = 2 of layer
  // 12 / 5 = 2.
  const uint32_t sLevel = (uint32_t)src_subres % sLevels, sLayer = (uint32_t)src_subres / sLevels;
  const uint32_t dLevel = (uint32_t)dst_subres % dLevels, dLayer = (uint32_t)dst_subres / dLevels;
  // The image may have fewer levels than the texture states, so the level is checked against the
  // real count.
  if (sLevel >= src->tex.realMipLevels || dLevel >= tex.realMipLevels || sLayer >= src->getArrayCount() || dLayer >= getArrayCount())
    return false;
  const FormatStore sf = src->getFormat(), df = getFormat();
  uint32_t sbw = 1, sbh = 1, dbw = 1, dbh = 1;
  sf.getBytesPerPixelBlock(&sbw, &sbh);
  df.getBytesPerPixelBlock(&dbw, &dbh);
  const uint32_t sW = tc_extent(src->width, sLevel), sH = tc_extent(src->height, sLevel);
  // For an array the depth field is the layer count, and the layer is already chosen by the
  // subresource index, so depth is 1 for all but volumes.
  const uint32_t sD = src->resType == RES3D_VOLTEX ? tc_extent(src->depth, sLevel) : 1;
  const uint32_t dW = tc_extent(width, dLevel), dH = tc_extent(height, dLevel), dD = resType == RES3D_VOLTEX ? tc_extent(depth, dLevel) : 1;
  // The extent counts source texels: each texel of a plain source fills a whole block of a compressed
  // destination, and each block of a compressed source lands in one texel of a plain destination.
  uint64_t dstW = (uint64_t)sw, dstH = (uint64_t)sh;
  if (!sf.isBlockFormat() && df.isBlockFormat())
    dstW *= dbw, dstH *= dbh;
  else if (sf.isBlockFormat() && !df.isBlockFormat())
    dstW = (dstW + sbw - 1) / sbw, dstH = (dstH + sbh - 1) / sbh;
  // Sums are taken in 64 bits, so a large offset plus a size cannot wrap and pass the check.
  if ((uint64_t)sx + sw > sW || (uint64_t)sy + sh > sH || (uint64_t)sz + sd > sD || (uint64_t)dx + dstW > dW ||
      (uint64_t)dy + dstH > dH || (uint64_t)dz + sd > dD)
  {
    logerr("updateSubRegion(): region out of bounds (%s level %u -> %s level %u)", src->getTexName(), sLevel, getTexName(), dLevel);
    return false;
  }
  VkImageCopy c = {};
  c.srcSubresource = {tc_aspect(sf.index), sLevel, sLayer, 1};
  c.dstSubresource = {tc_aspect(df.index), dLevel, dLayer, 1};
  c.srcOffset = {sx, sy, sz};
  c.dstOffset = {dx, dy, dz};
  c.extent = {(uint32_t)sw, (uint32_t)sh, (uint32_t)sd};
  ctx->copyImage(src->tex.image, tex.image, &c, 1, sLevel, dLevel, 1);
  src->wasUsed = true;
  return true;
}

// Creates an empty image of the given shape with this texture's flags. Despite the name, no
// contents are copied here.
BaseTexture *BaseTex::makeTmpTexResCopy(int w, int h, int d, int l, bool)
{
  if (resType != RES3D_TEX && resType != RES3D_ARRTEX)
    return nullptr;
  BaseTex *t = tc_new(RES3D_TEX, cflg);
  // Takes over the streaming record, then sets current and requested quality to the same level, so
  // the size bookkeeping in createTex2D counts the new image as loaded at the requested quality.
  t->tql = tql;
  const int q = tql.reqQL;
  t->tql.reqQL = t->tql.curQL = (int8_t)q;
  t->setParams(w, h, d, l, "tmpResCopy");
  t->delayedCreate = t->createdBeforeLoad = true;
  // Marked as temporary, so no quota is reserved for it.
  if (!t->createTex2D((uint32_t)w, (uint32_t)h, (uint32_t)l, false, nullptr, 1, true))
    return tc_fail(t);
  return t;
}
