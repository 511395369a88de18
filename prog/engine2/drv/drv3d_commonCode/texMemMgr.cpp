// Texture streaming control: stub textures, the memory quota, the low-quality limits and the mip bias
// groups read from the "texStreaming" settings, per-frame usage tracking and the replaceable hooks.
#include <drv3d/texMemMgr.h>

#include <baseUtil/delayedAction.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dCommon.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/genmip.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <lib3d/dezoFormat.h>
#include <math/color.h>
#include <memory/vestaMem.h>
#include <sdstdlib/sdstdrex.h>

#include "bc7Decode.h"

#include <algorithm>
#include <stdint.h>
#include <stdio.h>

namespace drv3d_vulkan
{
namespace tql
{
// Do-nothing defaults for six of the hooks below, so they can be called without a null test. The
// other two, load_tex_on_usage and on_frame_finished, start as null and are tested before each
// call here.
void skip_on_tex_created(BaseTex *) {}
void skip_on_tex_released(BaseTex *) {}
void skip_on_buf_changed(bool, int) {}
void skip_unload_tex_to_reserve(int, bool) {}
void skip_unload_tex_to_reserve_sys_mem(int, bool) {}
void skip_unload_on_drv_shutdown() {}

// Three biases per group, in the order HQ, MQ, LQ. The first triple holds the defaults, and each
// biasGroup block appends one more.
std::vector<int> mip_bias_gr;
// Entry i belongs to triple i + 1 of mip_bias_gr. An entry is null where the pattern did not
// compile, which keeps the two tables in step.
std::vector<SDRex *> mip_bias_gr_re;
int mem_quota_kb = 0;
uint32_t lq_tex_max_size = 1048576;
bool lq_not_more_than_split_bq = true, lq_not_more_than_split_bq_difftex = true;
bool streaming_enabled = false;

void (*load_tex_on_usage)(const int *, int) = nullptr;
void (*on_frame_finished)() = nullptr;
void (*on_tex_created)(BaseTex *) = &skip_on_tex_created;
void (*on_tex_released)(BaseTex *) = &skip_on_tex_released;
void (*on_buf_changed)(bool, int) = &skip_on_buf_changed;
void (*unload_tex_to_reserve)(int, bool) = &skip_unload_tex_to_reserve;
void (*unload_tex_to_reserve_sys_mem)(int, bool) = &skip_unload_tex_to_reserve_sys_mem;
void (*unload_on_drv_shutdown)() = &skip_unload_on_drv_shutdown;
} // namespace tql

namespace
{
using dezo::Header;

constexpr int STUB_RECORD_SIZE = 64;
constexpr int STUB_IMAGE_SIZE = 4 * STUB_RECORD_SIZE;
// Byte offsets of the records within StubImage; they also serve as the record's identity in the
// calls below.
constexpr int TEX_REC = 0, CUBE_REC = 64, VOL_REC = 128, ARR_REC = 192;
constexpr int STUB_CFLG = 0x600010, STUB_CFLG_GAMMA1 = 0x10;
// Bounds how far one block can grow texStub: the highest slot is 1024 + 3 = 1027.
constexpr int MAX_STUB_IDX = 1024;

// The patterns' allocations come from one context that lives while any pattern does.
SDAllocContextT *rex_ctx = nullptr;

// Four DEZo records of 64 bytes each: 2D, cube, volume and array, one 1x1 A8R8G8B8 image each.
struct StubImage
{
  // The alignment is for hdr(), which views these bytes as a Header in place.
  alignas(4) uint8_t bytes[STUB_IMAGE_SIZE] = {};

  StubImage()
  {
    init(TEX_REC, 0x11, 0, 4);
    // Six faces of one 4-byte pixel each make 24 bytes; the other records hold a single pixel.
    init(CUBE_REC, 0x11 | Header::FLG_CUBE, 0, 24);
    init(VOL_REC, 0x11 | Header::FLG_VOLUME, 1, 4);
    init(ARR_REC, 0x11 | Header::FLG_ARRAY, 1, 4);
  }
  Header &hdr(int rec) { return *reinterpret_cast<Header *>(bytes + rec); }
  void init(int rec, uint32_t flags, uint16_t depth, uint32_t mem_sz)
  {
    Header &h = hdr(rec);
    h.label = 0x6F5A4544; // 'DEZo'
    h.d3dFormat = 21;     // A8R8G8B8
    h.flags = flags;
    h.w = h.h = 1;
    h.levels = 1;
    h.depth = depth;
    h.bitsPerPixel = 32;
    h.memSz = mem_sz;
  }
  // Writes the color behind the record's header, lowest byte first, once per cube face or once for
  // the other types. A header and 24 bytes of faces must fit in the 64 bytes of a record, or the
  // cube would spill into the volume's header.
  void setColor(int rec, E3DCOLOR c)
  {
    const int n = rec == CUBE_REC ? 6 : 1;
    const uint32_t u = c.u;
    for (int i = 0; i < n; ++i)
    {
      uint8_t *p = bytes + rec + sizeof(Header) + i * 4;
      p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16), p[3] = uint8_t(u >> 24);
    }
  }
  void setLinear(int rec, bool linear)
  {
    Header &h = hdr(rec);
    h.flags = linear ? (h.flags | Header::FLG_LINEAR_SPACE) : (h.flags & ~uint32_t(Header::FLG_LINEAR_SPACE));
  }
};

// The match is exact and case sensitive; -1 tells the caller that the type is unknown.
int record_of_type(const char *type)
{
  static const struct
  {
    const char *name;
    int rec;
  } types[] = {{"tex", TEX_REC}, {"cube", CUBE_REC}, {"vol", VOL_REC}, {"arr", ARR_REC}};
  for (const auto &t : types)
    if (strcmp(t.name, type) == 0)
      return t.rec;
  return -1;
}

// Three of the types are created straight from their record. An array is allocated from its header
// first, then its slice is loaded separately; if that load fails, the error is logged and the
// texture is still returned.
BaseTexture *create_stub(StubImage &img, int rec, int cflg, const char *name)
{
  if (rec != ARR_REC)
  {
    InPlaceMemLoadCB crd(img.bytes + rec, STUB_RECORD_SIZE);
    return d3d::create_dezo_tex(crd, cflg, 0, 1, name);
  }
  BaseTexture *t = d3d::alloc_dezo_tex(img.hdr(ARR_REC), cflg, 0, 1, name, nullptr, -1);
  if (t && t->restype() == RES3D_ARRTEX)
  {
    // The array's one slice is the 2D record's image behind the array record's pixels.
    Header slice = img.hdr(TEX_REC);
    // setLinear() changed only the array record, so the linear flag has to be carried over to the
    // 2D header that describes the slice.
    slice.flags = (slice.flags & ~uint32_t(Header::FLG_LINEAR_SPACE)) | (img.hdr(ARR_REC).flags & Header::FLG_LINEAR_SPACE);
    // The slice header is passed on its own, so the stream starts at the pixels.
    InPlaceMemLoadCB crd(img.bytes + ARR_REC + sizeof(Header), STUB_RECORD_SIZE - (int)sizeof(Header));
    if (!t->loadDEZoToSlice(0, slice, crd, 0))
      logerr("initTexStubs: %s: slice 0 not loaded", name);
  }
  return t;
}

// Gaps in texStub are filled with the texture of slot 0, so one texture can stand in several
// slots. Only its first occurrence is destroyed: if slots 0 and 5 hold the same pointer, the
// search for slot 5 stops at 0 and slot 5 is passed over. The swap empties the shared table before
// the first destroy().
void destroy_stubs()
{
  std::vector<BaseTexture *> stubs;
  stubs.swap(TexQualityAndUsageControl::texStub);
  for (size_t i = 0; i < stubs.size(); ++i)
    if (stubs[i] && std::find(stubs.begin(), stubs.begin() + i, stubs[i]) == stubs.begin() + i)
      stubs[i]->destroy();
}

// The patterns go before the context, since their memory came from it.
void free_bias_groups()
{
  tql::mip_bias_gr.clear();
  for (SDRex *re : tql::mip_bias_gr_re)
    if (re)
      sdstd_rex_free(re);
  tql::mip_bias_gr_re.clear();
  if (rex_ctx)
    sd_vm_destroy_alloc_context(&rex_ctx);
}

// arg: a block of the count followed by the ids.
void load_requested(void *arg)
{
  int *block = (int *)arg;
  // The hook is tested again because it may have been reset since the callback was queued. The
  // block belongs to this callback and is freed in either case.
  if (tql::load_tex_on_usage)
    tql::load_tex_on_usage(block + 1, block[0]);
  tmpmem->free(block);
}

void call_frame_finished(void *)
{
  if (tql::on_frame_finished)
    tql::on_frame_finished();
}
} // namespace

void TexQualityAndUsageControl::initTexStubs()
{
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *ts = settings ? settings->getBlockByName(settings->getNameId("texStreaming")) : nullptr;
  // Without settings or a "texStreaming" block the empty block is used, so each value takes its
  // default and streaming counts as enabled.
  initTexStubs(ts ? *ts : DataBlock::emptyBlock, d3d::get_dedicated_gpu_memory_size_kb());
}

// Builds the tables in a fixed order: default stubs, stubTex blocks, memory quota, then bias
// groups. With "enableStreaming" off it leaves the stub and bias tables empty, while the quota and
// the low-quality limits keep their earlier values.
void TexQualityAndUsageControl::initTexStubs(const DataBlock &blk, unsigned gpu_mem_kb)
{
  // A second start begins from empty tables.
  destroy_stubs();
  free_bias_groups();
  if (!blk.getBool("enableStreaming", true))
    return;

  StubImage img;
  // Slots 0 to 3 are the defaults for 2D, cube, volume and array, in that order; the stubTex
  // blocks come after them.
  texStub.assign(4, nullptr);
  img.setColor(TEX_REC, blk.getE3dcolor("defStubTexColor", E3DCOLOR(0x808080)));
  img.setColor(CUBE_REC, blk.getE3dcolor("defStubCubeTexColor", E3DCOLOR(0x808080)));
  img.setColor(VOL_REC, blk.getE3dcolor("defStubVolTexColor", E3DCOLOR(0x808080)));
  img.setColor(ARR_REC, blk.getE3dcolor("defStubArrTexColor", E3DCOLOR(0x808080)));
  texStub[0] = create_stub(img, TEX_REC, STUB_CFLG, "texStub:tex");
  texStub[1] = create_stub(img, CUBE_REC, STUB_CFLG, "texStub:cube");
  texStub[2] = create_stub(img, VOL_REC, STUB_CFLG, "texStub:vol");
  texStub[3] = create_stub(img, ARR_REC, STUB_CFLG, "texStub:arr");

  const int stubTexNid = blk.getNameId("stubTex");
  for (int b = 0; b < blk.blockCount(); ++b)
  {
    const DataBlock &sb = *blk.getBlock(b);
    // A negative id means the name does not occur, and then no block is taken.
    if (stubTexNid < 0 || sb.getBlockNameId() != stubTexNid)
      continue;
    // A bad block is reported and passed over; the rest of the settings still apply.
    const int idx = sb.getInt("idx", 0);
    if (idx < 1 || idx > MAX_STUB_IDX)
    {
      logerr("bad idx:i=%d in block #%d of texStreaming", idx, b);
      continue;
    }
    const char *type = sb.getStr("type", "tex");
    const int rec = record_of_type(type);
    if (rec < 0)
    {
      logerr("bad type:i=%s in block #%d of texStreaming", type, b);
      continue;
    }
    // Skips the four defaults: idx 1 goes to slot 4, idx 2 to slot 5.
    const size_t slot = (size_t)idx + 3;
    if (texStub.size() <= slot)
      texStub.resize(slot + 1, nullptr);
    // The first block to fill a slot keeps it; "alias" only silences the report and the block is
    // still skipped. A slot whose creation failed is still null, so a later block may take it.
    if (texStub[slot])
    {
      if (!sb.getBool("alias", false))
        logerr("stubTex tag=%s tries to use already used idx=%d, skipped", sb.getStr("tag", ""), idx + 1);
      continue;
    }
    const bool gamma1 = sb.getBool("gamma1", false);
    img.setColor(rec, sb.getE3dcolor("color", E3DCOLOR(0)));
    img.setLinear(rec, gamma1);
    char name[64];
    snprintf(name, sizeof(name), "texStub%d:%s", idx + 1, type);
    texStub[slot] = create_stub(img, rec, gamma1 ? STUB_CFLG_GAMMA1 : STUB_CFLG, name);
    // All blocks share one image, so the flag must not stay set for the next stub made from this
    // record. The color needs no reset, as each block writes its own.
    img.setLinear(rec, false);
  }

  // Empty slots at the end are dropped, but never the four defaults. Gaps inside then share the 2D
  // default: with idx 1 and 3 defined, slots 4 and 6 are their own and slot 5 repeats slot 0.
  while (texStub.size() > 4 && !texStub.back())
    texStub.pop_back();
  for (size_t i = 0; i < texStub.size(); ++i)
    if (!texStub[i])
    {
      texStub[i] = texStub[0];
      if (i > 3)
        logerr("texStub %d is not defined, inited with default", (int)i - 4);
    }

  // 64-bit sums: the per-mille product of a large GPU would wrap in 32 bits.
  const int forceGpuMB = blk.getInt("forceGpuMemMB", 0);
  // A positive "forceGpuMemMB" replaces the measured size. With 4194304 KB and default settings
  // the relative reserve is 50 * 4194304 / 1000 = 209715 KB, more than the fixed 65536, so the
  // quota is 3984589 KB. With 524288 KB the relative reserve is only 26214, the fixed one wins and
  // 458752 KB remain.
  const int64_t gpuMemKB = forceGpuMB > 0 ? int64_t(forceGpuMB) * 1024 : int64_t(gpu_mem_kb);
  const int64_t fixedReserveKB = int64_t(blk.getInt("memReserveKB", 65536)) + blk.getInt("driverReserveKB", 0);
  const int64_t relReserveKB = int64_t(blk.getInt("memReservePromille", 50)) * gpuMemKB / 1000;
  // A GPU size of 0 gives no quota of its own, and a reserve larger than the memory is cut to 0
  // below.
  int64_t quota = gpuMemKB ? gpuMemKB - std::max(relReserveKB, fixedReserveKB) : 0;
  if (quota < 0)
    quota = 0;
  // The minimum is applied even when the quota is 0. The maximum comes second, so it wins if the
  // two contradict each other.
  quota = std::max<int64_t>(quota, blk.getInt("minMemQuotaKB", 0));
  quota = std::min<int64_t>(quota, blk.getInt("maxMemQuotaKB", 16777216));
  // A nonzero forced quota overrides both limits; only the cut to the int range still applies.
  if (const int forced = blk.getInt("forceMemQuotaKB", 0))
    quota = forced;
  tql::mem_quota_kb = (int)std::min<int64_t>(quota, INT32_MAX);

  tql::lq_tex_max_size = (uint32_t)blk.getInt("lqTexMaxSizeKB", 1024) * 1024u;
  // The fallback is the current value, so a restart whose settings lack the key keeps what the
  // previous start set. The same holds for the next line.
  tql::lq_not_more_than_split_bq = blk.getBool("lqIsSplitBQ", tql::lq_not_more_than_split_bq);
  tql::lq_not_more_than_split_bq_difftex = blk.getBool("lqIsSplitBQforDiffTex", tql::lq_not_more_than_split_bq_difftex);
  debug("initTexStubs: texStub.count=%d (+%d implicit), mem quota=%dK, lqTexMaxSize=%dK,  GPUmem=%dK, reserve max(%dK, %dK)",
    (int)texStub.size() - 4, 4, tql::mem_quota_kb, (int)(tql::lq_tex_max_size / 1024), (int)std::min<int64_t>(gpuMemKB, INT32_MAX),
    (int)std::min<int64_t>(relReserveKB, INT32_MAX), (int)std::min<int64_t>(fixedReserveKB, INT32_MAX));

  const int hq = blk.getInt("lqMipBiasHQ", 0), mq = blk.getInt("lqMipBiasMQ", 0), lq = blk.getInt("lqMipBiasLQ", 0);
  tql::mip_bias_gr = {hq, mq, lq};
  debug("lqMipBias=[%d, %d, %d] %s %s", hq, mq, lq, tql::lq_not_more_than_split_bq ? "(anytex: LQ <= split.BQ)" : "",
    tql::lq_not_more_than_split_bq_difftex ? "(diffTex: LQ <= split.BQ)" : "");

  const int biasGroupNid = blk.getNameId("biasGroup");
  for (int b = 0; b < blk.blockCount(); ++b)
  {
    const DataBlock &gb = *blk.getBlock(b);
    if (biasGroupNid < 0 || gb.getBlockNameId() != biasGroupNid)
      continue;
    // A group inherits each bias it does not name: with defaults 0, 1, 2 and only lqMipBiasLQ=4 in
    // the block, the group is 0, 1, 4.
    const int ghq = gb.getInt("lqMipBiasHQ", hq), gmq = gb.getInt("lqMipBiasMQ", mq), glq = gb.getInt("lqMipBiasLQ", lq);
    tql::mip_bias_gr.insert(tql::mip_bias_gr.end(), {ghq, gmq, glq});
    const char *re = gb.getStr("pack_re", "");
    if (!rex_ctx)
      sd_vm_init_alloc_context(&rex_ctx);
    const SDChar *err = nullptr;
    SDRex *compiled = sdstd_rex_compile(rex_ctx, re, &err);
    if (compiled)
      sdstd_rex_setignorecase(compiled, SDTrue);
    else
      logerr("invalid regexp %s in biasGroup[%d]", re, (int)tql::mip_bias_gr_re.size() + 1);
    // A failed pattern is stored as null too. Leaving it out would shift the later patterns onto
    // the wrong triples.
    tql::mip_bias_gr_re.push_back(compiled);
    debug("biasGroup(%s) [%d, %d, %d]", re, ghq, gmq, glq);
  }
}

// Drops the load requests still waiting in the list. Blocks already handed to a delayed callback
// are not touched, as each is a separate copy.
void TexQualityAndUsageControl::termTexStubs()
{
  destroy_stubs();
  free_bias_groups();
  WinAutoLock lock(reqLDLock);
  reqLD.clear();
}

// Keeps one entry per id, in the order of the first requests, until onFrameFinished() collects the
// list.
void TexQualityAndUsageControl::requestLoad(int id)
{
  WinAutoLock lock(reqLDLock);
  if (std::find(reqLD.begin(), reqLD.end(), id) != reqLD.end())
    return;
  reqLD.push_back(id);
}

// Marks the texture as used in this frame and may ask for it to be loaded. Repeated uses in the
// same frame end at the first test, and a texture marked as loading keeps its mark.
void TexQualityAndUsageControl::updateFrameUsed(uint32_t frame)
{
  uint32_t seen = lastFrameUsed.load(std::memory_order_relaxed);
  if (seen == frame || seen == LFU_IS_LOADING)
    return;
  // If two threads both read frame 6 and want to store 7, one exchange succeeds and the other
  // thread leaves here, so the work below is not done twice.
  if (!lastFrameUsed.compare_exchange_strong(seen, frame))
    return;
  const int id = getTexId();
  if (id < -1)
    VES_FATAL("Broken texture (tid=%d)", id);
  // The id must be above 0 for a request; -1 is accepted by the check above but is never queued.
  if (stubIdx >= 0 && curQL == -1 && id > 0 && tql::load_tex_on_usage)
    requestLoad(id);
}

void TexQualityAndUsageControl::onFrameFinished()
{
  // While the hook is null the requests are left in the list.
  if (tql::load_tex_on_usage)
  {
    int *block = nullptr;
    {
      WinAutoLock lock(reqLDLock);
      if (!reqLD.empty())
      {
        // The count goes in front of the ids: requests 5 and 9 make {2, 5, 9}. The copy lets the
        // hook run later without the lock, and load_requested() frees it.
        block = (int *)tmpmem->alloc(sizeof(int) * (reqLD.size() + 1));
        block[0] = (int)reqLD.size();
        memcpy(block + 1, reqLD.data(), reqLD.size() * sizeof(int));
        reqLD.clear();
      }
    }
    if (block)
      add_delayed_callback(&load_requested, block, "tql::load_tex_on_usage");
  }
  if (tql::on_frame_finished)
    add_delayed_callback(&call_frame_finished, nullptr, "tql::on_frame_finished");
}

// Group numbers start at 1, the defaults; the first matching pattern i gives i + 2. A match on the
// second biasGroup block returns 3, the triple at indices 6 to 8 of mip_bias_gr.
int tql::get_mip_bias_group_for_pack(const char *pack_name)
{
  if (!pack_name)
    return 1;
  for (size_t i = 0; i < mip_bias_gr_re.size(); ++i)
  {
    const SDChar *b = nullptr, *e = nullptr;
    if (mip_bias_gr_re[i] && sdstd_rex_search(mip_bias_gr_re[i], pack_name, &b, &e))
      return (int)i + 2;
  }
  return 1;
}

void convert_bc7_to_dxt5(unsigned char *data, int width, int height, int levels)
{
  if (!data || width <= 0 || height <= 0 || levels <= 0)
    return;
  // Both formats take 16 bytes a block, so each level is converted where it lies.
  for (int level = 0; level < levels; ++level)
  {
    const int w = std::max(width >> level, 1), h = std::max(height >> level, 1);
    // Rounds up to whole blocks: a 10x6 level has 3x2 blocks or 96 bytes, and the next one, 5x3,
    // has 2x1 or 32 bytes.
    const int bw = (w + 3) / 4, bh = (h + 3) / 4;
    uint32_t *pixels = (uint32_t *)tmpmem->alloc((size_t)w * h * 4);
    // The whole level is decoded before the encoder writes, because the output overwrites the
    // source blocks.
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx)
      {
        uint32_t block[16];
        decode_bc7_block(data + ((size_t)by * bw + bx) * 16, (unsigned char *)block); // a failed block is zero
        // Blocks on the right and bottom edges can reach past the level; those texels are dropped,
        // as the pixel buffer is exactly w by h.
        for (int y = 0; y < 4 && by * 4 + y < h; ++y)
          for (int x = 0; x < 4 && bx * 4 + x < w; ++x)
          {
            // R, G, B, A bytes to the B, G, R, A the encoder reads.
            const uint32_t v = block[y * 4 + x];
            // Swaps the lowest and third bytes and keeps the other two: 0x80332211 becomes
            // 0x80112233.
            pixels[(size_t)(by * 4 + y) * w + bx * 4 + x] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
          }
      }
    // The pitch is that of whole blocks, so rows of a width that is not a multiple of 4 do not overlap.
    ManualDXT(2, (const unsigned char *)pixels, w, h, bw * 16, data, 0);
    tmpmem->free(pixels);
    // Levels are packed one after another, so the next begins right behind this level's blocks.
    data += (size_t)bw * bh * 16;
  }
}
} // namespace drv3d_vulkan
