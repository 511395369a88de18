// DEZo data into driver textures: the stand-alone and in-memory entry points, the stored-chain loaders
// for 2D, cube, volume and array slices, split high/base-quality parts, the 16-bit widening, the
// thumbnail, the one-level system copy and the mip-generation scratch memory.
#include "texture_dezo.h"
#include "api_state.h"
#include "device_context.h"
#include "texture.h"
#include "texture_create.h"

#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <ioSys/genIo.h>
#include <ioSys/lzmaIo.h>
#include <ioSys/memIo.h>
#include <ioSys/oodleIo.h>
#include <ioSys/zlibIo.h>
#include <ioSys/zstdIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <lib3d/dezoFormat.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/critSec.h>
#include <algorithm>
#include <chrono>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <thread>

using dezo::Header;

namespace drv3d_vulkan
{
namespace
{
// The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined. The result
// never drops below one: 256 at level 3 gives 32, 5 at level 4 gives 1.
uint32_t dz_extent(uint32_t v, int level) { return std::max(v >> std::min(level, 31), 1u); }
// Next multiple of 16: 16 stays 16, 17 becomes 32.
uint32_t dz_round16(uint32_t v) { return (v + 15u) & ~15u; }

// Reads exactly size bytes; false on a shortfall (decoders may throw on broken data).
bool dz_read(IGenLoad &crd, void *ptr, int size)
{
  // tryRead may deliver less than asked, so the rest is requested until the count is full. Zero or
  // a negative result ends the loop, and the bytes already stored stay in ptr.
  int rd = 0;
  while (rd < size)
  {
    const int n = crd.tryRead((char *)ptr + rd, size - rd);
    if (n <= 0)
      break;
    rd += n;
  }
  return rd == size;
}

void dz_skip(IGenLoad &crd, int64_t size)
{
  while (size > 0)
  {
    // seekrel gets an int here, so a 64-bit distance is walked in steps of at most 1 GiB. A size
    // of zero or less moves nothing.
    const int step = (int)std::min<int64_t>(size, 0x40000000);
    crd.seekrel(step);
    size -= step;
  }
}

// Sizes the header promises that no reader can honour.
const char *dz_size_problem(const Header &hdr)
{
  // The result is a short reason for the caller's log line, or null when the header can be used.
  if (const char *why = dezo::validate_header(hdr))
    return why;
  if (hdr.compressionType() == Header::FLG_COMPR_ZSTD || hdr.compressionType() == Header::FLG_COMPR_LZMA ||
      hdr.compressionType() == Header::FLG_COMPR_OODLE || hdr.compressionType() == Header::FLG_COMPR_ZLIB)
  {
    // DezoUnifiedLoad hands the packed size to the decoders as an int, so anything above
    // 0x7FFFFFFF is refused here.
    if (hdr.packedSz == 0 || hdr.packedSz > 0x7FFFFFFFu)
      return "packed stream without a packed size";
  }
  if (hdr.memSz > 0x7FFFFFFFu)
    return "memSz too large";
  // A generated chain stores level 0 alone, times its slices; other files store the full chain.
  // The cast to uint32_t comes before the widening, so a large surface is not sign-extended and
  // the product is formed in 64 bits.
  const uint64_t need = hdr.isGenMip() ? (uint64_t)(uint32_t)hdr.getSurfaceSz(0) * hdr.levelSlices(0) : dezo::stored_chain_size(hdr);
  // Paired-base differences and arrays are exempt from this comparison; their memSz is not
  // measured against the level sizes.
  if (!(hdr.flags & Header::FLG_NEED_PAIRED_BASETEX) && need > hdr.memSz && !(hdr.flags & Header::FLG_ARRAY))
    return "memSz smaller than the levels it describes";
  return nullptr;
}

// Whether the stream (when it knows its size) holds the data the header promises behind the position.
// A stream that cannot tell is not refused here; what is read from it is allocated as it arrives
// (dz_read_stored_copy), never for a size word alone.
bool dz_fits_stream(const Header &hdr, IGenLoad &crd)
{
  // A negative size stands for a stream that does not know its length.
  const int64_t total = crd.getTargetDataSize();
  if (total < 0)
    return true;
  // The bytes in the stream are the packed ones when there are any, otherwise memSz. The position
  // must already be behind the header, as it is in both callers. A position past the end makes
  // rest negative and is refused too.
  const uint64_t need = hdr.packedSz ? hdr.packedSz : hdr.memSz;
  const int64_t rest = total - crd.tell();
  if (rest >= 0 && need <= (uint64_t)rest)
    return true;
  logerr("DEZo data of %u bytes runs past the end of %s (%lld bytes left)", (unsigned)need,
    crd.getTargetName() ? crd.getTargetName() : "", (long long)rest);
  return false;
}

// The header and the n stored bytes behind it, in one malloc block; null on a short read. From a stream
// that cannot tell its size the block grows with the bytes really read.
uint8_t *dz_read_stored_copy(IGenLoad &crd, const Header &hdr, uint32_t n)
{
  constexpr uint32_t FIRST_STEP = 64u << 10;
  // A known stream size gets the whole block at once. Otherwise the block starts at 64 KiB at most
  // and doubles: 200 KiB of data is read with capacities of 64, 128 and 200 KiB, so a false size
  // word fails on a short read before a huge allocation.
  uint32_t cap = crd.getTargetDataSize() >= 0 ? n : std::min(n, FIRST_STEP);
  uint8_t *p = (uint8_t *)malloc((size_t)cap + sizeof(Header));
  if (!p)
    return nullptr;
  memcpy(p, &hdr, sizeof(hdr));
  uint32_t got = 0;
  // At the top of each pass got bytes are filled and cap bytes are allocated behind the header.
  // With n of zero the first pass reads nothing and returns the block with just the header.
  for (;;)
  {
    if (!dz_read(crd, p + sizeof(Header) + got, (int)(cap - got)))
    {
      free(p);
      return nullptr;
    }
    got = cap;
    if (got == n)
      return p;
    // The doubling is done in 64 bits so that it cannot wrap, and the cap at n makes the last pass
    // end with got equal to n.
    cap = (uint32_t)std::min<uint64_t>(n, (uint64_t)cap * 2);
    uint8_t *grown = (uint8_t *)realloc(p, (size_t)cap + sizeof(Header));
    // A failed realloc leaves the old block allocated, so it has to be freed here.
    if (!grown)
    {
      free(p);
      return nullptr;
    }
    p = grown;
  }
}

// The one decoder a DEZo entry is read through, held in place.
class DezoUnifiedLoad
{
public:
  // src is only referenced and must outlive this object. A header without one of the four packings
  // leaves decoder null, and stream() then returns src itself.
  DezoUnifiedLoad(IGenLoad &src, const Header &hdr) : source(&src)
  {
    const int packed = (int)std::min<uint32_t>(hdr.packedSz, 0x7FFFFFFF);
    switch (hdr.compressionType())
    {
      // Broken packed data is a load error of this texture, not the end of the program.
      case Header::FLG_COMPR_ZLIB: decoder = new (storage) ZlibLoadCB(src, packed, false, false); break;
      case Header::FLG_COMPR_LZMA: decoder = new (storage) BufferedLzmaLoadCB(src, packed, false); break;
      case Header::FLG_COMPR_ZSTD: decoder = new (storage) ZstdLoadCB(src, packed, false); break;
      case Header::FLG_COMPR_OODLE: decoder = new (storage) OodleLoadCB(src, packed, (int)hdr.memSz); break;
      default: break;
    }
  }
  ~DezoUnifiedLoad()
  {
    if (!decoder)
      return;
    // An exception leaving a destructor would end the program, above all while another one is
    // already unwinding, so errors from finishing the packed stream are dropped.
    try
    {
      decoder->ceaseReading();
    }
    catch (...)
    {
    }
    // The decoder was made with placement new in storage, so its destructor is called by hand and
    // no memory is freed.
    decoder->~IGenLoad();
  }
  // A copy would carry a decoder pointer into the other object's storage and destroy that decoder
  // a second time.
  DezoUnifiedLoad(const DezoUnifiedLoad &) = delete;
  DezoUnifiedLoad &operator=(const DezoUnifiedLoad &) = delete;
  IGenLoad &stream() { return decoder ? *decoder : *source; }

private:
  // One decoder is made per object at most, so room for the largest of the four is enough.
  static constexpr size_t STORAGE = std::max({sizeof(ZlibLoadCB), sizeof(BufferedLzmaLoadCB), sizeof(ZstdLoadCB), sizeof(OodleLoadCB)});
  IGenLoad *source;
  IGenLoad *decoder = nullptr;
  alignas(16) unsigned char storage[STORAGE];
};

// Level buffers of one load, freed on every way out unless handed over.
struct DezoLevels
{
  // The entries array belongs to the caller; only the tmpmem buffers behind ptr are freed. With a
  // count of zero the guard does nothing, which the 2D loader uses for levels that outlive the
  // call.
  BaseTex::ImageMem *entries;
  uint32_t count;
  bool owned = true;
  DezoLevels(BaseTex::ImageMem *e, uint32_t n) : entries(e), count(n) {}
  ~DezoLevels()
  {
    if (owned)
      freeAll();
  }
  void freeAll()
  {
    for (uint32_t i = 0; i < count; ++i)
      if (entries[i].ptr)
      {
        tmpmem->free(entries[i].ptr);
        // Clearing the pointer keeps a second pass over the same entries from freeing the buffer
        // again.
        entries[i].ptr = nullptr;
      }
  }
};

// The 16-bit formats become B, G, R, A bytes with their bits replicated (white stays 255).
bool dz_needs_widening(uint32_t d3d_format) { return d3d_format == 23 || d3d_format == 25 || d3d_format == 26 || d3d_format == 30; }

// Reads one level with all its slices into out. An empty out.ptr gets a new tmpmem buffer, while
// an existing one is reused, so the caller must have made sure that it is large enough. On failure
// the buffer stays in out and is freed by whoever owns the entries.
bool dz_read_level(BaseTex &t, const Header &hdr, IGenLoad &crd, int level, uint32_t slices, BaseTex::ImageMem &out, bool thumb,
  bool last, const char *src_name)
{
  const uint64_t surface = (uint32_t)hdr.getSurfaceSz(level);
  const uint64_t size = surface * slices;
  // The bound keeps the size within the int that dz_read takes, and the rounding up to 16 cannot
  // push it past that range.
  if (size > 0x7FFFFFF0ull)
  {
    logerr("inconsistent input tex data, mip=%d %dx%d mip_data_sz=%d", level, dz_extent(hdr.w, level), dz_extent(hdr.h, level), -1);
    return false;
  }
  if (!out.ptr)
    out.ptr = tmpmem->tryAlloc(dz_round16((uint32_t)size));
  if (!out.ptr)
  {
    logerr("unable to allocate texture %s", src_name);
    return false;
  }
  out.rowPitch = (uint32_t)hdr.getSurfacePitch(level);
  // A volume level sets the slice pitch even when it has a single slice; dz_widen derives its
  // slice count from this field.
  out.slicePitch = slices > 1 || (hdr.flags & Header::FLG_VOLUME) ? (uint32_t)surface : 0;
  out.memSize = (uint32_t)size;
  if (!dz_read(crd, out.ptr, (int)size))
  {
    logerr("inconsistent input tex data, mip=%d %dx%d mip_data_sz=%d", level, dz_extent(hdr.w, level), dz_extent(hdr.h, level),
      (int)size);
    return false;
  }
  // 16-bit levels are offered once widened: the thumbnail holds what the image holds.
  if (thumb && !dz_needs_widening(hdr.d3dFormat))
    t.processThumbOnMipDone(out.ptr, out.rowPitch, 0, (uint32_t)hdr.getSurfaceScanlines(level), last, hdr.w, hdr.h, (uint32_t)level);
  return true;
}

// Writes four bytes in the order B, G, R, A. Replicating the top bits into the low ones stretches
// a channel over the full range: five bits of 31 give 248 | 7 = 255, and 16 gives 128 | 4 = 132.
void dz_widen_pixel(uint32_t d3d_format, uint16_t p, uint8_t *o)
{
  auto x5 = [](uint32_t v) { return (uint8_t)((v << 3) | (v >> 2)); };
  auto x6 = [](uint32_t v) { return (uint8_t)((v << 2) | (v >> 4)); };
  switch (d3d_format)
  {
    // Five, six and five bits without alpha: 0xF800 has red 31 and nothing else, so the bytes are
    // 0, 0, 255, 255.
    case 23: o[0] = x5(p & 31), o[1] = x6((p >> 5) & 63), o[2] = x5((p >> 11) & 31), o[3] = 255; break;
    // The top bit is the whole alpha channel, so alpha is either 0 or 255.
    case 25: o[0] = x5(p & 31), o[1] = x5((p >> 5) & 31), o[2] = x5((p >> 10) & 31), o[3] = (p & 0x8000) ? 255 : 0; break;
    default: // 26 A4R4G4B4, 30 X4R4G4B4 (its unused nibble kept as alpha)
      // Multiplying a nibble by 17 repeats it in both halves of the byte: 0xA becomes 0xAA, 15
      // becomes 255.
      o[0] = (uint8_t)((p & 15) * 17), o[1] = (uint8_t)(((p >> 4) & 15) * 17), o[2] = (uint8_t)(((p >> 8) & 15) * 17),
      o[3] = (uint8_t)(((p >> 12) & 15) * 17);
      break;
  }
}

// A widened copy of one level (rows of the level's height, twice the source pitch); null when out of memory.
BaseTex::ImageMem dz_widen(uint32_t d3d_format, const BaseTex::ImageMem &src, uint32_t rows)
{
  BaseTex::ImageMem r;
  const uint32_t pitch = src.rowPitch * 2;
  // The slice count comes back from the level's sizes. A 4x4 level with two slices has a row pitch
  // of 8, a slice pitch of 32 and memSize 64, which gives two slices, a new pitch of 16 and 128
  // bytes.
  const uint64_t slices = src.slicePitch ? std::max<uint64_t>(src.memSize / src.slicePitch, 1) : 1;
  const uint64_t size = (uint64_t)pitch * rows * slices;
  r.ptr = tmpmem->tryAlloc(dz_round16((uint32_t)size));
  if (!r.ptr)
    return r;
  r.rowPitch = pitch;
  r.slicePitch = src.slicePitch ? pitch * rows : 0;
  r.memSize = (uint32_t)size;
  const uint8_t *s = (const uint8_t *)src.ptr;
  uint8_t *d = (uint8_t *)r.ptr;
  // Counting against both buffers keeps the loop inside the smaller one when rows and memSize
  // disagree.
  const uint64_t pixels = std::min<uint64_t>(size / 4, src.memSize / 2);
  // Each pixel is put together from two bytes, low byte first, so neither the alignment of the
  // source nor the byte order of the host matters.
  for (uint64_t i = 0; i < pixels; ++i)
    dz_widen_pixel(d3d_format, (uint16_t)(s[i * 2] | (s[i * 2 + 1] << 8)), d + i * 4);
  return r;
}

// Swaps in freshly created images; the old ones go unless they are the stub's.
void dz_release_images(BaseTex &t, BaseTex::D3DTextures &old)
{
  // The stub's image is shared, so a texture that was showing it drops the pointer before the
  // release below. The tql hook is called just for an image that was the texture's own. The
  // callers hold the resource lock around this.
  BaseTex *stub = static_cast<BaseTex *>(TexQualityAndUsageControl::stubAt(t.tql.stubIdx));
  if (stub && old.image == stub->tex.image)
    old.image = nullptr;
  else if (old.image)
    tql::on_tex_released(&t);
  AsyncCompletionState idle;
  old.release(idle);
}

// Turns a missing stream name into an empty string, so that the result can go straight into a %s.
const char *dz_name(IGenLoad &crd)
{
  const char *n = crd.getTargetName();
  return n ? n : "";
}

// The loading hold on lastFrameUsed, released on every way out.
class DezoLoadHold
{
public:
  explicit DezoLoadHold(BaseTex &tex) : t(tex)
  {
    const auto start = std::chrono::steady_clock::now();
    for (int tries = 0;; ++tries)
    {
      // The mark replaces whatever frame number is there, and only one thread can win the
      // exchange. If the value changes between the load and the exchange, the exchange fails and
      // the next try starts from a fresh value.
      uint32_t seen = t.tql.lastFrameUsed.load();
      if (seen != LFU_IS_LOADING && t.tql.lastFrameUsed.compare_exchange_strong(seen, LFU_IS_LOADING))
      {
        held = true;
        break;
      }
      // A bounded wait: a hold that is never released would otherwise stop this thread for good.
      if (tries >= 10000)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int us = (int)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // The object exists even when the hold was refused, so the user must test held before touching
    // the texture.
    if (!held)
      logerr("BtHoldLFU: texture %s is held by another load for %d usec, load refused", t.getTexName(), us);
    else if (us > 2000)
      logwarn("BtHoldLFU spent %d usec in waiting for pending tex loading finished", us);
  }
  ~DezoLoadHold()
  {
    if (!held)
      return;
    // The value from before the load is not restored; the texture gets the current frame number
    // instead. The exchange expects the loading mark to be still in place, which shows up any
    // writer that ignored the hold.
    uint32_t expected = LFU_IS_LOADING;
    if (!t.tql.lastFrameUsed.compare_exchange_strong(expected, __atomic_load_n(&vesta_frame_no, __ATOMIC_RELAXED)))
      VES_ASSERTF(0, "texture %s: loading hold lost", t.getTexName());
  }
  DezoLoadHold(const DezoLoadHold &) = delete;
  DezoLoadHold &operator=(const DezoLoadHold &) = delete;
  bool held = false;

private:
  BaseTex &t;
};

void dz_set_address_modes(BaseTex &t, const Header &hdr, bool with_v)
{
  // The lowest four bits of the flags hold the U mode and the next four the V mode: 0x31 gives U 1
  // and V 3. Zero falls back to 1 and values above 8 are cut to 8.
  const uint32_t u = hdr.flags & 0xF, v = (hdr.flags >> 4) & 0xF;
  VES_ASSERT(u <= 8 && v <= 8);
  t.texaddru((int)std::clamp(u ? u : 1u, 1u, 8u));
  if (with_v)
    t.texaddrv((int)std::clamp(v ? v : 1u, 1u, 8u));
}
} // namespace

// Thumbnail.

void BaseTex::processThumbOnMipDone(const void *data, uint32_t row_bytes, uint32_t src_pitch, uint32_t rows, bool last,
  uint32_t full_w, uint32_t full_h, uint32_t level)
{
  // A thumbWidth of zero or more means that a thumbnail was already taken, so the first level that
  // qualifies wins. With TEXCF_SYSTEXCOPY thumbCopy holds the stored file data, which a thumbnail
  // would overwrite.
  if ((cflg & TEXCF_SYSTEXCOPY) || thumbWidth >= 0)
    return;
  const uint64_t size = (uint64_t)row_bytes * rows;
  const uint32_t w = dz_extent(full_w, (int)level), h = dz_extent(full_h, (int)level);
  // A level qualifies at 1025 to 4096 bytes, as the last one offered up to 128 KiB, or at the
  // texture's own size up to 4096 bytes. For a 256x256 DXT1 chain the levels take 32768, 8192 and
  // 2048 bytes, so the 64x64 level is kept.
  const bool keep = (size >= 1025 && size <= 4096) || (last && size <= 131072) || (w == width && h == height && size <= 4096);
  if (!keep || !size)
    return;
  // A buffer of the right size is reused. If the allocation fails, the size goes to zero and
  // thumbWidth stays negative, so a later level can still become the thumbnail.
  if (thumbCopySize != size)
  {
    free(thumbCopy);
    thumbCopy = (uint8_t *)malloc(size);
    thumbCopySize = thumbCopy ? (uint32_t)size : 0;
    if (!thumbCopy)
      return;
  }
  // A src_pitch of zero means tightly packed rows. Any other pitch that differs from row_bytes is
  // copied row by row, which drops the padding.
  if (src_pitch && src_pitch != row_bytes)
    for (uint32_t y = 0; y < rows; ++y)
      memcpy(thumbCopy + (uint64_t)y * row_bytes, (const uint8_t *)data + (uint64_t)y * src_pitch, row_bytes);
  else
    memcpy(thumbCopy, data, size);
  // Setting the width marks the thumbnail as taken, so it follows the copy and is not reached when
  // the allocation failed.
  thumbWidth = (int16_t)w;
  thumbHeight = (int16_t)h;
  thumbPitch = (int32_t)row_bytes;
}

void BaseTex::processThumbOnMipDone(const void *data, uint32_t row_pitch, uint32_t rows, bool last, uint32_t full_w, uint32_t full_h,
  uint32_t level)
{
  processThumbOnMipDone(data, row_pitch, 0, rows, last, full_w, full_h, level);
}

// System-memory copy of level 0.

bool store_tex_sysmem_copy(uint8_t *&copy, uint32_t &copy_size, const Header &hdr, const void *level0, void *texture, const char *name)
{
  const uint32_t sz0 = (uint32_t)hdr.getSurfaceSz(0);
  // The request is in KB, rounded up to whole 4 KB pages with 32 bytes added to the level: 4064
  // bytes ask for 4, 4096 bytes ask for 8. It comes before the realloc so that memory can be given
  // back first.
  tql::unload_tex_to_reserve_sys_mem((sz0 + 4127) / 4096 * 4, false);
  // The result goes into a separate pointer because a failed realloc leaves the old block valid;
  // copy and copy_size then still describe the earlier copy.
  uint8_t *p = (uint8_t *)realloc(copy, (size_t)sz0 + sizeof(Header));
  if (!p)
    return false;
  copy = p;
  copy_size = sz0 + (uint32_t)sizeof(Header);
  // A plain one-level DEZo of the bytes as they are: no packing, no chain to generate, no base to pair with.
  Header stored = hdr;
  stored.levels = 1;
  stored.flags &= ~(Header::FLG_REVERSED_MIPS | Header::FLG_COMPR_MASK | Header::FLG_GENMIP_BOX | Header::FLG_GENMIP_KAISER |
                    Header::FLG_NEED_PAIRED_BASETEX);
  stored.memSz = sz0;
  stored.packedSz = 0;
  // Header first, level data directly behind it: dz_generated_chain reads a paired base back in
  // exactly this layout.
  memcpy(copy, &stored, sizeof(stored));
  memcpy(copy + sizeof(Header), level0, sz0);
  debug("%p(%s) %dx%d stored DEZo (%d bytes) in sysmem", texture, name ? name : "", hdr.w, hdr.h, (int)copy_size);
  return true;
}

// Loaders.

namespace
{
constexpr uint32_t DZ_DXT1 = 0x31545844, DZ_DXT5 = 0x35545844;

// Plain function for the generator's hook table. The texture passed in has to be a BaseTex, since
// the cast does not check it.
void dz_genmip_thumb(BaseTexture *tex, const void *data, uint32_t row_bytes, uint32_t src_pitch, uint32_t rows, bool last, uint32_t w0,
  uint32_t h0, uint32_t level)
{
  static_cast<BaseTex *>(tex)->processThumbOnMipDone(data, row_bytes, src_pitch, rows, last, w0, h0, level);
}

void dz_genmip_sysmem_copy(BaseTexture *tex, const Header &hdr, const void *level0)
{
  // The pointer and size members are passed by reference, so a block moved by realloc is recorded
  // in the texture at once.
  BaseTex *t = static_cast<BaseTex *>(tex);
  store_tex_sysmem_copy(t->sysMemCopy, t->sysMemCopySize, hdr, level0, t, t->getTexName());
}

// A generated chain into t (a temporary 2D texture of L levels): level 0 from the stream, or rebuilt from the
// paired base's system copy, and every further level made by the mip chain generator.
bool dz_generated_chain(BaseTex &t, const Header &hdr, IGenLoad &crd, BaseTex::ImageMem *out, int L, int a, int q)
{
  // The generator puts its levels into the texture itself, so a caller passes no level buffers for
  // a generated chain.
  VES_ASSERTF(out == nullptr, "idata == nullptr");
  const unsigned char *baseData = nullptr;
  uint32_t baseFormat = 0;
  uint64_t baseSize = 0;
  // For a difference the base is checked step by step before its bytes are used: reference, system
  // copy, format, size. Each failed step logs and refuses the load.
  if (hdr.flags & Header::FLG_NEED_PAIRED_BASETEX)
  {
    if (hdr.d3dFormat != DZ_DXT1 && hdr.d3dFormat != DZ_DXT5)
    {
      VES_ASSERTF(0, "hdr.d3dFormat == D3DFMT_DXT1 || hdr.d3dFormat == D3DFMT_DXT5");
      logerr("%s: a paired-base difference must be DXT1 or DXT5", t.getTexName());
      return false;
    }
    BaseTex *base = static_cast<BaseTex *>(t.baseTexRef);
    // 0x33 marks an invalid base reference. It is no address that can be read, so it is treated
    // like null before the first access through base.
    if (!base || (uintptr_t)base == 0x33)
    {
      VES_ASSERTF(0, "!d3d::is_paired_basetex_ref_invalid(this): (%s).baseTexRef=%p", t.getTexName(), base);
      logerr("%s: a paired-base difference loaded without its base texture", t.getTexName());
      return false;
    }
    debug("%p(%s) needs %p(%s) (%p,%d)", &t, t.getTexName(), base, base->getTexName(),
      base->sysMemCopy ? base->sysMemCopy + sizeof(Header) : nullptr, (int)base->sysMemCopySize);
    Header baseHdr;
    // The size test comes before the copy of the header, which would otherwise read past a short
    // block.
    if (!base->sysMemCopy || base->sysMemCopySize < sizeof(Header))
    {
      VES_ASSERTF(0, "base_hdr: %s needs %s", t.getTexName(), base->getTexName());
      logerr("%s needs %s, which keeps no level 0 in system memory", t.getTexName(), base->getTexName());
      return false;
    }
    memcpy(&baseHdr, base->sysMemCopy, sizeof(baseHdr));
    if (baseHdr.d3dFormat != DZ_DXT1 && baseHdr.d3dFormat != DZ_DXT5)
    {
      VES_ASSERTF(0, "base_hdr->d3dFormat == D3DFMT_DXT1 || base_hdr->d3dFormat == D3DFMT_DXT5");
      logerr("%s needs %s, which is not DXT1 or DXT5", t.getTexName(), base->getTexName());
      return false;
    }
    // One equal side is enough: a 512x256 base passes for a 512x512 texture, a 256x256 one does
    // not.
    if (baseHdr.w != hdr.w && baseHdr.h != hdr.h)
    {
      VES_ASSERTF(0, "base_hdr->w == hdr.w || base_hdr->h == hdr.h");
      logerr("%s needs %s of another size (%dx%d, not %dx%d)", t.getTexName(), base->getTexName(), baseHdr.w, baseHdr.h, hdr.w, hdr.h);
      return false;
    }
    // From here on the base is just its level 0; the header in front is taken off both the pointer
    // and the size.
    baseData = base->sysMemCopy + sizeof(Header);
    baseSize = base->sysMemCopySize - sizeof(Header);
    baseFormat = baseHdr.d3dFormat;
  }
  GenMipHooks hooks;
  hooks.thumb = &dz_genmip_thumb;
  hooks.sysmemCopy = &dz_genmip_sysmem_copy;
  return generate_mip_chain(&t, baseData, baseFormat, baseSize, hdr, crd, a, L, q, hooks);
}
} // namespace

// Reads L levels of one face, starting at the file's level a, into out, where out[0] is level a.
// Generated chains take another way and need out to be null.
bool BaseTex::loadTexData2D(const Header &hdr, IGenLoad &crd, ImageMem *out, int L, int a, int q)
{
  if (hdr.isGenMip())
    return dz_generated_chain(*this, hdr, crd, out, L, a, q);
  if (hdr.flags & Header::FLG_NEED_PAIRED_BASETEX)
  {
    VES_ASSERT(L == 1);
    BaseTex *base = static_cast<BaseTex *>(baseTexRef);
    // The reference is tested before the log line asks it for a name, as it may be null or the
    // invalid mark.
    const bool valid = base && (uintptr_t)base != 0x33;
    logerr("%p(%s) needs %p(%s) %p - unsupported", this, getTexName(), base, valid ? base->getTexName() : "",
      valid ? base->sysMemCopy : nullptr);
    return false;
  }
  const bool reversed = (hdr.flags & Header::FLG_REVERSED_MIPS) != 0;
  const int H = hdr.levels;
  // The levels lie one behind the other, so unwanted ones in front must be skipped and the loop
  // can stop after the last wanted one. With 5 levels, a = 1 and L = 3, a forward file skips 0,
  // reads 1, 2, 3 and stops at 4; a reversed file skips 4, reads 3, 2, 1 and stops at 0.
  for (int i = 0; i < H; ++i)
  {
    const int lev = reversed ? H - 1 - i : i;
    const int rel = lev - a;
    const int64_t size = (uint32_t)hdr.getSurfaceSz(lev);
    if (!reversed && rel < 0)
    {
      dz_skip(crd, size);
      continue;
    }
    if (!reversed && rel >= L)
      break;
    if (reversed && rel < 0)
      break;
    if (reversed && rel >= L)
    {
      dz_skip(crd, size);
      continue;
    }
    // Last means last in reading order: the smallest wanted level in a forward file, the largest
    // in a reversed one.
    const bool last = reversed ? rel == 0 : rel == L - 1;
    if (!dz_read_level(*this, hdr, crd, lev, 1, out[rel], true, last, dz_name(crd)))
      return false;
  }
  return true;
}

namespace
{
// A generated chain is built into a temporary texture of the wanted size, whose images (with its thumbnail
// and system copy) then replace this texture's.
bool loadGeneratedFaces2D(BaseTex &t, const Header &hdr, IGenLoad &crd, int F, int L, int a, int b, int q)
{
  if (F != 1)
  {
    VES_ASSERTF(0, "faces == 1");
    return false;
  }
  t.releaseLQsrd();
  const int heldKB = t.getQualityLevelDataSzKB(-2);
  // A texture that already holds data at quality 1 keeps it when the file would bring only lower
  // levels (b > 0), and the load counts as done.
  if (heldKB != 0 && t.tql.curQL == 1 && b > 0)
  {
    logwarn("skip reading LQ for %s: curQL=%d texSz=%dK (dezo %dx%d)", t.getTexName(), (int)t.tql.curQL, heldKB, hdr.w, hdr.h);
    return true;
  }
  BaseTex *tmp = allocate_texture(RES3D_TEX, t.cflg);
  if (!tmp)
    return false;
  tmp->tql = t.tql;
  // The generator looks up the paired base through the texture it fills, so the temporary needs
  // the same reference.
  tmp->baseTexRef = t.baseTexRef;
  // The temporary has the size of this texture's level b: a width of 1024 with b = 1 makes it 512
  // wide.
  const uint32_t w = dz_extent(t.width, b), h = dz_extent(t.height, b);
  tmp->setParams((int)w, (int)h, 1, L, t.getTexName());
  tmp->delayedCreate = true;
  // The temporary is destroyed on success too. By then its images have moved out, and it takes
  // along whatever was swapped into it.
  struct TmpGuard
  {
    BaseTex *p;
    ~TmpGuard()
    {
      p->setUsed();
      p->destroyObject();
    }
  } guard{tmp};
  if (!tmp->createTex2D(w, h, (uint32_t)L, false, nullptr, 1, false))
  {
    logerr("can't create allocated tex2d %s", dz_name(crd));
    return false;
  }
  const bool ok = tmp->loadTexData2D(hdr, crd, nullptr, L, a, q);
  if (!ok)
    return false;
  {
    // The old images are released and the new ones put in under a single lock, so other holders of
    // the lock do not see the state in between.
    WinAutoLock lock(api_state.device.resourceLock);
    BaseTex::D3DTextures old = t.tex;
    dz_release_images(t, old);
    t.tex = tmp->tex;
    // Without emptying it, the guard would destroy the images that now belong to t.
    tmp->tex = BaseTex::D3DTextures{};
    // A texture with TEXCF_SYSTEXCOPY keeps its stored data in thumbCopy; the temporary then took no thumbnail.
    if (tmp->thumbWidth >= 0)
    {
      std::swap(t.thumbCopy, tmp->thumbCopy);
      std::swap(t.thumbCopySize, tmp->thumbCopySize);
      t.thumbPitch = tmp->thumbPitch;
      t.thumbWidth = tmp->thumbWidth;
      t.thumbHeight = tmp->thumbHeight;
    }
    // A system copy that t already has is kept, and the temporary's goes away with the temporary.
    if (!t.sysMemCopy)
    {
      std::swap(t.sysMemCopy, tmp->sysMemCopy);
      std::swap(t.sysMemCopySize, tmp->sysMemCopySize);
    }
  }
  t.updateTexName();
  t.stageRebindMask = 15;
  // With b > 0 the top levels are still missing, so the texture stays open for a later load that
  // brings them.
  if (b == 0)
    t.delayedCreate = false;
  return true;
}
} // namespace

// Loads F faces of L levels from the file's level a; b is the texture level they start at. A
// texture of 10 levels can come in two parts: a base file of 7 levels (b = 3) stays buffered in
// lqSRD, and a later part with 3 levels (b = 0) is put in front of it to make all 10.
bool BaseTex::loadDezoFaces2D(const Header &hdr, IGenLoad &crd, int F, int L, int a, int b, int q)
{
  cflg = (cflg & ~TEXFMT_MASK) | dezo_d3dformat_to_texfmt(hdr.d3dFormat);
  if (hdr.isGenMip())
    return loadGeneratedFaces2D(*this, hdr, crd, F, L, a, b, q);
  if (!delayedCreate)
    logwarn("immutable texture %s will be reloaded", getTexName());
  // These bounds, with the check on kept levels further down, keep F * total within the fixed
  // arrays of six faces.
  if (L < 1 || L > dezo::MAX_LEVELS || (F != 1 && F != 6))
    return false;
  ImageMem local[6 * dezo::MAX_LEVELS] = {};
  ImageMem *arr = local;
  uint32_t total = (uint32_t)L;
  uint32_t kept = 0;
  if (b > 0)
  {
    if (lqSRD)
    {
      logwarn("%s: dup load of LQ part, curQL=%d reqQL=%d", getTexName(), tql.curQL, tql.reqQL);
      releaseLQsrd();
    }
    lqSRD = (ImageMem *)midmem->tryAlloc(sizeof(ImageMem) * F * L);
    if (!lqSRD)
      return false;
    // Zeroed entries let releaseLQsrd clean up correctly after a read that failed halfway.
    memset((void *)lqSRD, 0, sizeof(ImageMem) * F * L);
    lqSRDCount = (uint32_t)(F * L);
    lqSRDLevels = (uint32_t)L;
    arr = lqSRD;
  }
  else if (lqSRD && lqSRDLevels)
  {
    kept = lqSRDLevels;
    // Base levels that do not match the face count or would make the chain too long are dropped,
    // and the load goes on with its own L levels.
    if (kept + (uint32_t)L > (uint32_t)dezo::MAX_LEVELS || lqSRDCount != kept * F)
    {
      logerr("%s: kept base levels (%u) do not fit behind %d levels", getTexName(), kept, L);
      releaseLQsrd();
      kept = 0;
    }
    else
      total = (uint32_t)L + kept;
  }
  // Buffers of a b > 0 load stay in lqSRD; the local ones go on every way out.
  DezoLevels guard(arr, b > 0 ? 0 : F * total);

  if (F == 6)
  {
    const bool reversed = (hdr.flags & Header::FLG_REVERSED_MIPS) != 0;
    const int H = hdr.levels;
    // A reversed cube is stored level by level, smallest first, with six faces per level. A
    // forward cube is stored face by face, each with its whole chain. Both fill arr[f * total +
    // rel], and only face 0 is offered as thumbnail.
    if (reversed)
    {
      for (int lev = H - 1; lev >= 0; --lev)
      {
        const int rel = lev - a;
        if (rel < 0)
          break;
        if (rel >= L)
        {
          dz_skip(crd, (int64_t)6 * (uint32_t)hdr.getSurfaceSz(lev));
          continue;
        }
        for (int f = 0; f < 6; ++f)
          if (!dz_read_level(*this, hdr, crd, lev, 1, arr[f * total + rel], f == 0, rel == 0, dz_name(crd)))
            return false;
      }
    }
    else
    {
      bool stop = false;
      for (int f = 0; f < 6 && !stop; ++f)
        for (int lev = 0; lev < H; ++lev)
        {
          const int rel = lev - a;
          // In the first five faces the small levels beyond the range must be skipped to reach the
          // next face. Behind the last face nothing more is needed, so reading ends.
          if (rel >= L && f == 5)
          {
            stop = true;
            break;
          }
          if (rel < 0 || rel >= L)
          {
            dz_skip(crd, (uint32_t)hdr.getSurfaceSz(lev));
            continue;
          }
          if (!dz_read_level(*this, hdr, crd, lev, 1, arr[f * total + rel], f == 0, rel == L - 1, dz_name(crd)))
            return false;
        }
    }
  }
  else if (!loadTexData2D(hdr, crd, arr, L, a, q))
    return false;

  // The kept levels move behind the new ones of each face: with L = 3 and 7 kept, face 1 starts at
  // lqSRD[7] and goes to arr[13]. Clearing the old pointer passes the buffer to the guard above;
  // otherwise releaseLQsrd would free it before the upload.
  if (kept)
  {
    for (int f = 0; f < F; ++f)
      for (uint32_t i = 0; i < kept; ++i)
      {
        arr[f * total + L + i] = lqSRD[f * kept + i];
        lqSRD[f * kept + i].ptr = nullptr;
      }
    releaseLQsrd();
  }

  // The 16-bit formats are widened for the 32-bit image.
  ImageMem widened[6 * dezo::MAX_LEVELS] = {};
  DezoLevels widenedGuard(widened, 0);
  const ImageMem *initial = arr;
  if (dz_needs_widening(hdr.d3dFormat))
  {
    // The guard has to cover the entries before the first allocation, so that running out of
    // memory halfway frees the levels already widened.
    widenedGuard.count = F * total;
    for (int f = 0; f < F; ++f)
      for (uint32_t i = 0; i < total; ++i)
      {
        const ImageMem &src = arr[f * total + i];
        if (!src.ptr)
          continue;
        // The file's height also fits the kept base levels, since they continue the same chain
        // below the new ones.
        const uint32_t rows = dz_extent(hdr.h, a + (int)i);
        widened[f * total + i] = dz_widen(hdr.d3dFormat, src, rows);
        if (!widened[f * total + i].ptr)
        {
          logerr("unable to allocate texture %s", dz_name(crd));
          return false;
        }
        if (f == 0)
          processThumbOnMipDone(widened[i].ptr, widened[i].rowPitch, 0, rows, i + 1 == total, hdr.w, hdr.h, (uint32_t)(a + (int)i));
      }
    initial = widened;
  }

  D3DTextures old = tex;
  // The old images stay in old until the new one exists; a failed creation puts them back and the
  // texture goes on as before.
  tex = D3DTextures{};
  // The image starts at the file's level a, not at the texture's full size. After a base part with
  // b = 3, a texture 1024 wide has an image 128 wide.
  const bool ok = createTex2D(dz_extent(hdr.w, a), dz_extent(hdr.h, a), total, F == 6, initial, F == 6 ? 1 : (uint32_t)F, false);
  if (ok)
  {
    WinAutoLock lock(api_state.device.resourceLock);
    dz_release_images(*this, old);
  }
  else
  {
    logerr("can't create allocated tex2d %s", dz_name(crd));
    tex = old;
  }
  // A base part (b > 0) leaves the flag alone, so the part with the top levels can still follow.
  if (b == 0)
    delayedCreate = !ok;
  return ok;
}

bool BaseTex::loadDezoInternal2D(const Header &hdr, IGenLoad &crd, int L, unsigned s, int q)
{
  VES_ASSERT(resType != RES3D_VOLTEX);
  dz_set_address_modes(*this, hdr, resType == RES3D_TEX);
  const int T = mipLevels, H = hdr.levels;
  int a, b, count;
  // T is the texture's level count, H the file's. T = 8, H = 10, s = 2 starts at file level 2;
  // with s = 3 only 7 levels would be left, so the start moves back to H - T = 2. T = 10, H = 7
  // loads all 7 as texture levels 3 to 9.
  if (T + (int)s <= H)
    a = (int)s, b = 0, count = L;
  else if (hdr.flags & Header::FLG_SPLIT_HQ_PART)
  {
    // A split file that ends before the wanted level has nothing to add, which is not an error.
    if ((int)s >= H)
      return true;
    a = (int)s, b = 0, count = H - (int)s;
  }
  else if (H > T)
    a = H - T, b = 0, count = T;
  else
    a = 0, b = T - H, count = H;
  // Never more levels than the texture has from its first loaded level on.
  count = std::min(count, T - b);
  if (count < 1)
    return true;
  // The file's level a must have exactly the size of the texture's level b, or the buffers would
  // not fit the image. This is checked before a decoder is set up.
  if (dz_extent(width, b) != dz_extent(hdr.w, a) || dz_extent(height, b) != dz_extent(hdr.h, a))
  {
    logerr("non-matching DEZo size, src=%s", dz_name(crd));
    return false;
  }
  DezoUnifiedLoad z(crd, hdr);
  return loadDezoFaces2D(hdr, z.stream(), resType == RES3D_CUBETEX ? 6 : 1, count, a, b, q);
}

bool BaseTex::loadDezoFaces3D(const Header &hdr, IGenLoad &crd, int L)
{
  cflg = (cflg & ~TEXFMT_MASK) | dezo_d3dformat_to_texfmt(hdr.d3dFormat);
  VES_ASSERT(delayedCreate);
  if (hdr.isGenMip())
  {
    logerr("%s: generated mip chains are not loaded by this driver yet", dz_name(crd));
    return false;
  }
  // The upper limit is also the size of the levels array. Zero levels is a success that changes
  // nothing.
  L = std::clamp(L, 0, std::min<int>(hdr.levels, dezo::MAX_LEVELS));
  if (L < 1)
    return true;
  ImageMem levels[dezo::MAX_LEVELS] = {};
  DezoLevels guard(levels, dezo::MAX_LEVELS);
  const bool reversed = (hdr.flags & Header::FLG_REVERSED_MIPS) != 0;
  const int H = hdr.levels;
  for (int i = 0; i < H; ++i)
  {
    const int lev = reversed ? H - 1 - i : i;
    // Depth halves with the level like the other sides: 8 slices become 2 at level 2. All slices
    // of a level are read as one block.
    const uint32_t slices = dz_extent(hdr.depth, lev);
    if (lev >= L)
    {
      // In a forward file nothing wanted follows an unneeded level. In a reversed one the small
      // levels come first and have to be skipped.
      if (!reversed)
        break;
      dz_skip(crd, (int64_t)slices * (uint32_t)hdr.getSurfaceSz(lev));
      continue;
    }
    const bool last = reversed ? lev == 0 : lev == L - 1;
    if (!dz_read_level(*this, hdr, crd, lev, slices, levels[lev], true, last, dz_name(crd)))
    {
      delayedCreate = false;
      return false;
    }
  }
  D3DTextures old = tex;
  tex = D3DTextures{};
  // A volume made before the load takes the file's shape: locks and views follow the image it gets. The
  // shape goes in with the new image, under the resource lock; a failed creation leaves it as it was.
  const bool reshape = width != hdr.w || height != hdr.h || depth != hdr.depth || mipLevels != L;
  const bool ok = createTex3D(hdr.w, hdr.h, hdr.depth, (uint32_t)L, levels, reshape);
  if (ok)
  {
    WinAutoLock lock(api_state.device.resourceLock);
    dz_release_images(*this, old);
  }
  else
  {
    logerr("can't create allocated tex3d %s", dz_name(crd));
    // Putting the old images back takes the lock as well, since others may look at tex under it.
    WinAutoLock lock(api_state.device.resourceLock);
    tex = old;
  }
  delayedCreate = false;
  // A volume that got no image is a failed load.
  return ok;
}

bool BaseTex::loadDezoInternal3D(const Header &hdr, IGenLoad &crd, int L, unsigned, int)
{
  VES_ASSERT(resType == RES3D_VOLTEX);
  dz_set_address_modes(*this, hdr, true);
  DezoUnifiedLoad z(crd, hdr);
  return loadDezoFaces3D(hdr, z.stream(), L);
}

bool BaseTex::loadDezo(IGenLoad &crd, int L, int s)
{
  if (resType > RES3D_VOLTEX)
    return false;
  Header hdr;
  // Label, size fields and stream length are checked in this order, before any header value
  // decides how much is read or allocated.
  if (!dz_read(crd, &hdr, sizeof(hdr)) || hdr.label != dezo::LABEL)
  {
    logerr("invalid DEZo format, src=%s", dz_name(crd));
    return false;
  }
  if (const char *why = dz_size_problem(hdr))
  {
    logerr("invalid DEZo header (%s), src=%s", why, dz_name(crd));
    return false;
  }
  if (!dz_fits_stream(hdr, crd))
    return false;
  if (resType == RES3D_TEX && (hdr.flags & (Header::FLG_CUBE | Header::FLG_VOLUME)))
  {
    logerr("not DEZo plain tex, src=%s", dz_name(crd));
    return false;
  }
  if (resType == RES3D_CUBETEX && !(hdr.flags & Header::FLG_CUBE))
  {
    logerr("not DEZo cube tex");
    return false;
  }
  if (resType == RES3D_VOLTEX)
  {
    if (!(hdr.flags & Header::FLG_VOLUME))
    {
      debug("DEZo is not voltex");
      return false;
    }
    // No level count means all of the file's levels, as for 2D loads.
    return loadDezoInternal3D(hdr, crd, L > 0 ? L : hdr.levels, (unsigned)std::max(s, 0), 0);
  }
  const int H = hdr.levels;
  s = std::max(s, 0);
  if (hdr.flags & Header::FLG_SPLIT_HQ_PART)
  {
    if (L <= 0)
      L = H - s;
    s = std::min(s, H - 1);
  }
  else if (s < H)
    L = L <= 0 ? H - s : std::min(L, H - s);
  else
  {
    s = H - 1;
    L = 1;
  }
  return loadDezoInternal2D(hdr, crd, L, (unsigned)s, 0);
}

// Each call fills one layer. The levels gather in lqSRD, with mipLevels entries per layer, and an
// image is made once every layer has the small end of its chain; until then a call succeeds
// without creating anything.
bool BaseTex::loadDEZoToSlice(int slice, const Header &hdr, IGenLoad &crd, int q)
{
  if (resType != RES3D_ARRTEX)
    return false;
  if (dz_size_problem(hdr) || slice < 0 || (uint32_t)slice >= getArrayCount() || hdr.isGenMip())
  {
    logerr("loadDEZoToSlice(%s, %d): unusable DEZo header", getTexName(), slice);
    return false;
  }
  // Quality 1, 2 and 3 each have their own number of top levels to skip; other values skip none.
  const int k = q == 1 ? hdr.mqSkip : q == 2 ? hdr.lqSkip : q == 3 ? hdr.uqSkip : 0;
  const int T = mipLevels, H = hdr.levels;
  const bool split = (hdr.flags & Header::FLG_SPLIT_HQ_PART) != 0;
  int u = k < H ? H - k : 1;
  if (split)
    u = T ? T : H - k;
  else if (T > 0 && T < u)
    u = T;
  int v = (split || k < H) ? k : H - 1;
  int r = H;
  // Moves on to the first file level that fits the layer, dropping one available level per step. A
  // 1024x1024 file with 11 levels for a 256x256 layer ends at v = 2 with 9 levels left.
  while (v < H && (dz_extent(hdr.w, v) > width || dz_extent(hdr.h, v) > height ||
                    ((hdr.flags & Header::FLG_VOLUME) && dz_extent(hdr.depth, v) > 1)))
    ++v, --r;
  const int count = std::min(u, r);
  if (count < 1)
    return true;
  int a, b, n;
  if (T + v <= H)
    a = v, b = 0, n = count;
  else if (split)
  {
    if (v >= H)
      return true;
    a = v, b = 0, n = H - v;
  }
  else
  {
    // E is the number of levels the file lacks when read from v on. T = 9, H = 10, v = 3 gives E =
    // 2, so reading starts two levels earlier, at 1, and gets all 9. T = 9, H = 7, v = 0 also
    // gives E = 2, and the 7 levels go to texture levels 2 to 8.
    const int E = T + v - H;
    if (E < v)
      a = v - E, b = 0;
    else
      a = 0, b = E - v;
    n = T + v - std::max(E, v);
  }
  // This bound keeps the slot index below inside the layer's own entries.
  n = std::min(n, T - b);
  if (n < 1 || T > dezo::MAX_LEVELS)
    return true;
  if (dz_extent(width, b) != dz_extent(hdr.w, a) || dz_extent(height, b) != dz_extent(hdr.h, a))
  {
    logerr("non-matching DEZo size, src=%s", dz_name(crd));
    return false;
  }
  DezoUnifiedLoad z(crd, hdr);
  IGenLoad &in = z.stream();
  cflg = (cflg & ~TEXFMT_MASK) | dezo_d3dformat_to_texfmt(hdr.d3dFormat);
  const uint32_t layers = getArrayCount();
  // The first slice to arrive makes the table for all layers. Null pointers mark what has not been
  // loaded yet.
  if (!lqSRD)
  {
    lqSRD = (ImageMem *)midmem->tryAlloc(sizeof(ImageMem) * mipLevels * layers);
    if (!lqSRD)
      return false;
    memset((void *)lqSRD, 0, sizeof(ImageMem) * mipLevels * layers);
    lqSRDCount = mipLevels * layers;
    lqSRDLevels = mipLevels;
  }
  VES_ASSERTF(lqSRDCount == mipLevels * getArrayCount(), "lqSRD.count() == mipLevels * getArrayCount()");
  const bool reversed = (hdr.flags & Header::FLG_REVERSED_MIPS) != 0;
  for (int i = 0; i < H; ++i)
  {
    const int lev = reversed ? H - 1 - i : i;
    const int rel = lev - a;
    const int64_t size = (uint32_t)hdr.getSurfaceSz(lev);
    if ((!reversed && rel < 0) || (reversed && rel >= n))
    {
      dz_skip(in, size);
      continue;
    }
    if ((!reversed && rel >= n) || (reversed && rel < 0))
      break;
    // With 9 levels per layer, slice 2, b = 2 and rel = 0 land in entry 20.
    ImageMem &e = lqSRD[mipLevels * slice + b + rel];
    // An existing buffer is reused only when the level fits it.
    if (e.ptr && e.memSize < size)
    {
      tmpmem->free(e.ptr);
      e.ptr = nullptr;
    }
    if (!dz_read_level(*this, hdr, in, lev, 1, e, true, reversed ? rel == 0 : rel == n - 1, dz_name(crd)))
      return false;
  }
  // The lowest level from which every level down to the smallest is present in every layer.
  int I = mipLevels;
  for (int lev = mipLevels - 1; lev >= 0; --lev)
  {
    bool all = true;
    for (uint32_t l = 0; l < layers && all; ++l)
      all = lqSRD[mipLevels * l + lev].ptr != nullptr;
    if (!all)
      break;
    I = lev;
  }
  if (I == mipLevels)
    return true;
  // An incomplete chain gets an image just once, while creation is still delayed. After that the
  // texture waits for the full chain.
  if (I > 0 && !delayedCreate)
    return true;
  const uint32_t levelsMade = mipLevels - I;
  ImageMem init[6 * dezo::MAX_LEVELS * 4] = {};
  ImageMem *initial = init;
  std::unique_ptr<ImageMem[]> big;
  // The stack array has room for 24 chains of MAX_LEVELS; larger arrays go to the heap.
  if (levelsMade * layers > sizeof(init) / sizeof(init[0]))
  {
    big.reset(new ImageMem[levelsMade * layers]);
    initial = big.get();
  }
  // The table is packed together without the missing top levels. Only pointers are copied, and
  // lqSRD goes on owning the buffers.
  for (uint32_t l = 0; l < layers; ++l)
    for (uint32_t m = 0; m < levelsMade; ++m)
      initial[m + levelsMade * l] = lqSRD[mipLevels * l + I + m];
  D3DTextures old = tex;
  tex = D3DTextures{};
  const bool ok = createTex2D(dz_extent(width, I), dz_extent(height, I), levelsMade, cubeArray, initial,
    cubeArray ? depth : layers, false);
  if (ok)
  {
    WinAutoLock lock(api_state.device.resourceLock);
    dz_release_images(*this, old);
    tql.curQL = I == 0 ? 1 : 0;
  }
  else
  {
    logerr("can't create allocated tex3d %s", dz_name(crd));
    tex = old;
  }
  // After a partial image the buffers must stay, because the full image is later built from them
  // again.
  if (ok && I == 0)
    releaseLQsrd();
  delayedCreate = false;
  // An image that could not be made is a failed load.
  return ok;
}
} // namespace drv3d_vulkan

using namespace drv3d_vulkan;

// Entry points.

bool d3d::load_dezo_tex_contents(BaseTexture *tex_base, const Header &hdr, IGenLoad &crd, int q)
{
  if (q < 0)
    return true;
  BaseTex *t = static_cast<BaseTex *>(tex_base);
  if (!t)
    return false;
  // A texture with a stub and no requested quality is not loaded: the data is left unread and the
  // call succeeds.
  if (t->tql.stubIdx >= 0 && t->tql.reqQL < 0)
  {
    t->tql.qlDataSzKB[2] = 0;
    t->tql.curQL = -1;
    return true;
  }
  if (const char *why = dz_size_problem(hdr))
  {
    logerr("invalid DEZo header (%s), src=%s", why, dz_name(crd));
    return false;
  }
  // The hold is taken before shape, quality and levels are touched, and every return below gives
  // it back.
  DezoLoadHold hold(*t);
  if (!hold.held)
    return false;
  // On a change of quality the texture first takes the shape listed for the new one, unless that
  // entry has a zero size or level count. Base levels buffered for the previous quality go.
  if (t->tql.reqQL != t->tql.curQL && t->tql.reqQL >= 0)
  {
    const TexQualityAndUsageControl::QlDesc &d = t->tql.qlDesc[std::min<int>(t->tql.reqQL, 1)];
    if (d.w && d.h && d.l)
      t->setParams(d.w, d.h, std::max<int>(d.d, 1), d.l, t->name.c_str());
    t->tql.curQL = t->tql.reqQL;
    t->releaseLQsrd();
  }
  int n = 0;
  const bool vol = (hdr.flags & Header::FLG_VOLUME) != 0;
  // Finds the first file level that is no larger than the texture, stopping at the smallest. A
  // 2048 file with 12 levels for a 512 texture gives n = 2, with 10 levels left, further limited
  // by the texture's own count.
  while (n < hdr.levels - 1 && ((uint32_t)t->width < dz_extent(hdr.w, n) || (uint32_t)t->height < dz_extent(hdr.h, n) ||
                                 (vol && (uint32_t)t->depth < dz_extent(hdr.depth, n))))
    ++n;
  const int count = std::min<int>(hdr.levels - n, t->mipLevels);
  if (count < 1)
    return true;
  if (t->resType == RES3D_TEX || t->resType == RES3D_CUBETEX)
    return t->loadDezoInternal2D(hdr, crd, count, (unsigned)n, q);
  if (t->resType == RES3D_VOLTEX)
    return t->loadDezoInternal3D(hdr, crd, count, (unsigned)n, 0);
  return false;
}

BaseTexture *d3d::create_dezo_tex(IGenLoad &crd, int flg, int q, int levels, const char *name, BaseTexture *base_tex)
{
  Header hdr;
  if (!dz_read(crd, &hdr, sizeof(hdr)) || hdr.label != dezo::LABEL)
  {
    debug("invalid DEZo format");
    return nullptr;
  }
  // The header is checked before the allocation, which is based on it.
  if (const char *why = dz_size_problem(hdr))
  {
    logerr("invalid DEZo header (%s), src=%s", why, dz_name(crd));
    return nullptr;
  }
  if (!dz_fits_stream(hdr, crd))
    return nullptr;
  BaseTex *t = static_cast<BaseTex *>(d3d::alloc_dezo_tex(hdr, flg, q, levels, name, base_tex, -1));
  if (!t)
    return nullptr;
  auto drop = [t]() {
    t->setUsed();
    t->destroyObject();
  };
  try
  {
    if (t->cflg & TEXCF_SYSTEXCOPY)
    {
      // The data is kept as stored, so a packed file counts with its packed size.
      const uint32_t n = hdr.packedSz ? hdr.packedSz : hdr.memSz;
      t->thumbQualityId = (int8_t)q;
      t->thumbWidth = t->thumbHeight = -1;
      free(t->thumbCopy);
      t->thumbCopy = dz_read_stored_copy(crd, hdr, n);
      t->thumbCopySize = t->thumbCopy ? n + (uint32_t)sizeof(Header) : 0;
      if (!t->thumbCopy)
      {
        logerr("inconsistent input tex data, data_sz=%d", (int)n);
        drop();
        return nullptr;
      }
      // The load reads from the kept copy because the stream has already been consumed. The buffer
      // must not move meanwhile; processThumbOnMipDone leaves it alone for textures with this
      // flag.
      InPlaceMemLoadCB mem(t->thumbCopy + sizeof(Header), (int)n);
      if (!d3d::load_dezo_tex_contents(t, hdr, mem, q))
      {
        drop();
        return nullptr;
      }
      return t;
    }
    if (!d3d::load_dezo_tex_contents(t, hdr, crd, q))
    {
      drop();
      return nullptr;
    }
  }
  catch (...)
  {
    // The texture is not handed out; the stream's error goes on to the caller.
    drop();
    throw;
  }
  return t;
}

BaseTexture *d3d::create_dds_tex(void *data, int size, int flg, int levels, int q, const char *name)
{
  if (!data)
  {
    logerr("nullptr in create_dds_tex");
    return nullptr;
  }
  // The signature tests read four bytes, so shorter data is turned away first.
  if (size <= 4)
    return nullptr;
  if (memcmp(data, "DDS ", 4) == 0)
  {
    logerr("DDS textures unsupported");
    return nullptr;
  }
  if (memcmp(data, "DEZo", 4) != 0)
    return nullptr;
  // The reader works on the caller's buffer, which must stay in place until the call returns. It
  // starts at the label, since create_dezo_tex reads the header itself.
  InPlaceMemLoadCB mem(data, size);
  return d3d::create_dezo_tex(mem, flg, q, levels, name, nullptr);
}
