// Glyph generation: requests, the per-frame pass within its time budget, staging textures, the glyph
// atlases with their per-column skyline, and the resets.
#include "font.h"
#include "inscriptionsAtlas.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaFiles.h>
#include <shaders/shaderVars.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <string>

using namespace font_internal;

// Turns queued glyph requests into pixels in the shared atlases. reqCharGen collects sorted keys
// per font, and update_dyn_fonts runs updateGen over both font tables until the time budget is
// spent or the atlases are full. updateGen reserves a cell in a staging texture and a place in an
// atlas, draws the glyph into the locked staging texture and then issues the copies. When no atlas
// has room, reqCharGenReset makes the pass drop all placed glyphs and empty the atlases, so glyphs
// have to be requested anew.
bool (*vgs_gui_may_rasterize_glyphs_cb)() = nullptr;
// No callback counts as consent. A refusal holds back only faces whose ROM file data exceeds
// 0x100000 bytes; smaller ones are still opened during the pass.
bool (*vgs_gui_may_load_ttf_for_rasterization_cb)() = nullptr;

namespace StdGuiRender
{
// Grows by one with each atlas reset and wraps after 65535, so compare it for a change, not for
// order.
uint16_t dyn_font_atlas_reset_generation = 0;
}

namespace font_internal
{
std::vector<DynamicFontAtlas> dynFontTex;
int dynFontTexSize = 0;
// The first is raised by a new request and stays raised after a pass that ran out of time. The
// second is raised by updateGen when no atlas has room and lowered by update_dyn_fonts after it
// acts on it.
bool reqCharGenChanged = false, reqCharGenReset = false;
DynamicAtlasTexUpdater gen_sys_tex;

// A tenth of a second, shared by all fonts of a pass. It is tested between steps, so a single slow
// face load can still overrun it.
static constexpr int64_t PASS_BUDGET_USEC = 100000;
static bool over_budget(int64_t start) { return get_time_usec(start) > PASS_BUDGET_USEC; }

// --- staging packer: a skyline with the minimum-waste choice

void SkylinePacker::init(int w, int h)
{
  binW = w, binH = h;
  // One node over the full width at height 0 is the empty bin. The nodes stay sorted by x and
  // cover the width without gaps.
  sky.assign(1, Node{0, 0, w});
}

bool SkylinePacker::insert(int w, int h, int &ox, int &oy)
{
  // Waste is the area shut off below the rectangle. With nodes (x 0, y 4, w 4) and (x 4, y 0, w
  // 8), a 6 wide rectangle at x 0 rests on 4 and wastes 4 * 2 = 8; at x 4 it rests on 0 and wastes
  // nothing, so it goes there. Equal waste goes to the lower place.
  int bestWaste = INT32_MAX, bestY = INT32_MAX, bestIdx = -1, bestX = 0;
  for (size_t i = 0; i < sky.size(); i++)
  {
    const int x = sky[i].x;
    // Nodes are in order of x, so none of the later ones fits either.
    if (x + w > binW) break;
    int y = 0, widthLeft = w, waste = 0;
    size_t j = i;
    for (; widthLeft > 0; j++)
    {
      if (j >= sky.size()) break;
      y = std::max(y, sky[j].y);
      widthLeft -= sky[j].w;
    }
    if (widthLeft > 0 || y + h > binH) continue;
    widthLeft = w;
    for (size_t k = i; widthLeft > 0 && k < sky.size(); k++)
    {
      const int part = std::min(widthLeft, sky[k].w);
      waste += (y - sky[k].y) * part;
      widthLeft -= part;
    }
    if (waste < bestWaste || (waste == bestWaste && y < bestY))
      bestWaste = waste, bestY = y, bestIdx = int(i), bestX = x;
  }
  if (bestIdx < 0) return false;
  ox = bestX, oy = bestY;
  Node n{bestX, bestY + h, w};
  sky.insert(sky.begin() + bestIdx, n);
  // Cuts away what the new node covers. A new node from 4 to 10 over an old one at x 4, w 8 leaves
  // the old one at x 10, w 2; nodes used up entirely are removed and the next one is looked at.
  for (size_t i = bestIdx + 1; i < sky.size();)
  {
    const int prevEnd = sky[i - 1].x + sky[i - 1].w;
    if (sky[i].x >= prevEnd) break;
    const int shrink = prevEnd - sky[i].x;
    sky[i].x += shrink;
    sky[i].w -= shrink;
    if (sky[i].w <= 0) sky.erase(sky.begin() + i);
    else break;
  }
  // Neighbours of equal height become one node, which keeps the list short.
  for (size_t i = 0; i + 1 < sky.size();)
    if (sky[i].y == sky[i + 1].y)
    {
      sky[i].w += sky[i + 1].w;
      sky.erase(sky.begin() + i + 1);
    }
    else
      i++;
  return true;
}

// --- atlases

int skyline_place(int w, int h, int &out_x, int &out_y)
{
  // Atlases are tried in index order and the first with room wins, even if a later one has a lower
  // place.
  for (size_t ai = 0; ai < dynFontTex.size(); ai++)
  {
    DynamicFontAtlas &a = dynFontTex[ai];
    const int size = a.size;
    if (size <= 0 || (int)a.skyline.size() != size) continue;
    // The top of a candidate at x is the highest column of x .. x + w + 1 (within the atlas). The leftmost
    // lowest candidate always starts a run of equal columns (moving left inside a run never raises the
    // top), so only run starts are tried.
    int bestTop = INT32_MAX, bestX = -1;
    const uint16_t *sk = a.skyline.data();
    // Kept per thread so that its memory is reused from call to call.
    thread_local std::vector<int> runs;
    runs.clear();
    for (int c = 0; c < size; c++)
      if (c == 0 || sk[c] != sk[c - 1]) runs.push_back(c);
    const int nRuns = (int)runs.size();
    for (int i = 0; i < nRuns; i++)
    {
      const int x = runs[i];
      if (x + w >= size) break;
      const int e = std::min(x + w + 1, size - 1);
      int top = 0;
      // Columns within a run are equal, so looking at its first one is enough.
      for (int j = i; j < nRuns && runs[j] <= e; j++) top = std::max<int>(top, sk[runs[j]]);
      if (top <= size - h && top < bestTop)
      {
        bestTop = top, bestX = x;
        if (!top) break; // nothing is lower, and this is the leftmost
      }
    }
    if (bestX < 0 || bestTop >= size - h) continue;
    // Raises one column left of the rectangle through one right of it, and one row below, so
    // neighbours keep a texel apart. A 10x12 glyph at x 20 on top 5 lifts columns 19 to 30 to 5 +
    // 12 + 1 = 18. Columns that are already higher keep their value.
    const int lo = std::max(bestX, 1) - 1, hi = std::min(bestX + w, size - 1);
    for (int c = lo; c <= hi; c++)
      if (a.skyline[c] < bestTop + h + 1) a.skyline[c] = uint16_t(bestTop + h + 1);
    out_x = bestX, out_y = bestTop;
    return int(ai);
  }
  return -1;
}

void DynamicFontAtlas::prepareTex(int idx)
{
  // Created with the first glyph that needs it, so an unused atlas has no texture.
  if (tex) return;
  tex = d3d::create_tex(nullptr, size, size, 0x12000800, 1, "dynFontAtlas");
  if (!tex) return;
  char nm[32];
  snprintf(nm, sizeof(nm), "dynFontAtlas%d", idx);
  texId = register_managed_tex(nm, tex);
  constexpr uint32_t STUB_CODE = 'S' | 'T' << 8 | 'U' << 16 | uint32_t('B') << 24;
  if (d3d::get_driver_code() == STUB_CODE) return;
  void *p = nullptr;
  int stride = 0;
  if (tex->lockimg(&p, stride, 0, 18) && p)
  {
    // Cleared row by row, since the stride may be larger than the row.
    for (int y = 0; y < size; y++) memset((uint8_t *)p + size_t(y) * stride, 0, size);
  }
  tex->unlockimg();
}

// Shader variables let go of the texture before it is unregistered and destroyed. size and skyline
// are left alone; resetDynFontsCache reads the size afterwards.
void destroy_atlas(DynamicFontAtlas &a)
{
  if (a.tex)
  {
    if (a.texId >= 0)
    {
      ShaderGlobal::reset_from_vars(a.texId);
      unregister_managed_res(a.texId);
    }
    a.tex->destroy();
  }
  a.tex = nullptr;
  a.texId = -1;
}

// --- staging textures

BaseTexture *DynamicAtlasTexUpdater::add(int w, int h, CopyRec &rec)
{
  // A successful insert makes this texture the current one and stamps it with the frame, which
  // puts off its recycling.
  auto tryOne = [&](int i) -> BaseTexture * {
    int x, y;
    if (!sys[i].packer.insert(w, h, x, y)) return nullptr;
    rec.sysTex = uint16_t(i), rec.x = uint16_t(x), rec.y = uint16_t(y), rec.w = uint16_t(w), rec.h = uint16_t(h);
    sys[i].frame = vesta_frame_no;
    cur = i;
    return sys[i].tex;
  };
  auto create = [&]() -> BaseTexture * {
    VES_ASSERT_RETURN(count < MAX_GEN_SYS_TEX_CNT, nullptr);
    SysTex &s = sys[count];
    s.tex = d3d::create_tex(nullptr, width, height, int(fmt | 0x10300), 1, "upd-sysTex");
    if (!s.tex) return nullptr;
    s.packer.init(width, height);
    s.frame = vesta_frame_no;
    count++;
    return tryOne(count - 1);
  };
  if (cur < 0 && count == 0) return create();
  if (cur >= 0)
    if (BaseTexture *t = tryOne(cur)) return t;
  // Goes round from the texture after the current one and ends with the current one: with 3
  // textures and current 1 the order is 2, 0, 1.
  for (int k = 1; k <= count; k++)
  {
    const int i = ((cur < 0 ? 0 : cur) + k) % count;
    // A texture is emptied only after three frames without use: last filled in frame 10, it is
    // reused from frame 13 on.
    if (vesta_frame_no - sys[i].frame >= 3)
    {
      sys[i].packer.init(width, height);
      void *p;
      int stride;
      if (sys[i].tex && sys[i].tex->lockimg(&p, stride, 0, 3)) sys[i].tex->unlockimg();
    }
    if (BaseTexture *t = tryOne(i)) return t;
  }
  // With all textures full and recently used, null tells updateGen to skip the glyph.
  if (count >= MAX_GEN_SYS_TEX_CNT) return nullptr;
  return create();
}

void DynamicAtlasTexUpdater::releaseAll()
{
  for (int i = 0; i < count; i++)
  {
    if (sys[i].tex) sys[i].tex->destroy();
    sys[i].tex = nullptr;
    sys[i].packer.init(1, 1);
  }
  // With no textures counted, the next add creates them again.
  count = 0;
  cur = -1;
}
} // namespace font_internal

// --- requests and the pass

void VestaFontBinDump::reqCharGen(uint16_t code, int h)
{
  if (dynGrp.empty() && ttfIdx < 0) return;
  // Height in the upper half, code in the lower: 0x41 at height 32 gives 0x00200041. Sorted keys
  // keep glyphs of one height together, and the search drops duplicates. For a TrueType font the
  // code is already a glyph index.
  const uint32_t key = uint32_t(code) | uint32_t(h) << 16;
  if (!genReq) genReq = new std::vector<uint32_t>;
  auto it = std::lower_bound(genReq->begin(), genReq->end(), key);
  if (it != genReq->end() && *it == key) return;
  genReq->insert(it, key);
  reqCharGenChanged = true;
}

int VestaFontBinDump::placeGlyphD(GlyphPlace &g, int w, int h)
{
  int x, y;
  const int a = skyline_place(w, h, x, y);
  if (a < 0) return -1;
  // The measured size was stored as the difference of the corners, and the placed box keeps that
  // difference. When no place is found the glyph is unchanged.
  g.x0 = uint16_t(x), g.y0 = uint16_t(y), g.x1 = uint16_t(x + w), g.y1 = uint16_t(y + h);
  return a;
}

int VestaFontBinDump::placeGlyph(GlyphData &g, int w, int h)
{
  int x, y;
  const int a = skyline_place(w, h, x, y);
  if (a < 0) return -1;
  // The shift of 1/32 texel keeps rounding from falling into the texel before. For x 5 in a 256
  // atlas, u0 * 256 is 5.03125 and truncates to 5, which updateGen relies on to get the corner
  // back.
  const float s = float(dynFontTex[a].size), e = 1.f / (32.f * s);
  g.u0 = x / s + e, g.v0 = y / s + e, g.u1 = (x + w) / s + e, g.v1 = (y + h) / s + e;
  VES_ASSERT(x == int(g.u0 * s) && y == int(g.v0 * s));
  return a;
}

// Returns true when a glyph was drawn or the atlases ran out of room. When rasterising is not
// allowed the requests are dropped, not kept for later.
bool VestaFontBinDump::updateGen(int64_t start, bool rasterise, bool load_faces)
{
  if (!genReq || genReq->empty()) return false;
  if (!rasterise)
  {
    genReq->clear();
    return false;
  }
  // Delayed faces are opened only while the font also has requests. The budget is tested after the
  // entry is removed, so each such pass gets at least one entry done.
  if (load_faces && pendingTtf)
  {
    while (!pendingTtf->empty())
    {
      const int id = pendingTtf->back();
      VestaFreeTypeFontRec &r = ttf_rec(id);
      if (r.curHt < 0 && r.curHt != -2)
      {
        debug("load pending font: %d %s", id, ttfNames.getName(id));
        const std::string path = ttf_path_prefix + "/" + ttfNames.getName(id);
        if (!r.openTTF(path.c_str(), false)) VES_ASSERT_FAIL("failed to load font '%s'", path.c_str());
      }
      pendingTtf->pop_back();
      if (over_budget(start))
      {
        logwarn("font load takes too long, %d msec, interrupt", get_time_usec(start) / 1000);
        break;
      }
    }
  }
  debug("font %p requires %d chars", (void *)this, (int)genReq->size());

  std::vector<CopyRec> copies;
  const bool dyn = isFullyDynamicFont();
  // Held for the whole loop because it reads and writes glyph blocks that resetGen frees under the
  // write lock. Both ways out below release it.
  if (dyn) fontRwLock.lockRead();
  BaseTexture *locked = nullptr;
  uint8_t *lockedPtr = nullptr;
  int lockedStride = 0;
  bool result = false, stoppedFull = false;
  // Copies read from the staging texture, so it must be unlocked before they are issued.
  auto issue = [&]() {
    for (const CopyRec &c : copies)
      if (DynamicFontAtlas &a = dynFontTex[c.atlas]; a.tex && gen_sys_tex.sys[c.sysTex].tex)
        a.tex->updateSubRegion(gen_sys_tex.sys[c.sysTex].tex, 0, c.x, c.y, 0, c.w, c.h, 1, 0, c.dstX, c.dstY, 0);
    copies.clear();
  };

  for (size_t ri = 0; ri < genReq->size(); ri++)
  {
    const uint32_t key = (*genReq)[ri];
    const uint16_t code = uint16_t(key);
    const int reqH = int(key >> 16);
    GlyphData *bg = nullptr;
    GlyphPlace *gp = nullptr;
    int faceId, pixHt, w, h;
    bool hint;
    if (!dyn)
    {
      bg = const_cast<GlyphData *>(&getGlyphU(code));
      // Group numbers start at 1, so group 1 is dynGrp[0] and a number equal to the table size is
      // still valid.
      if (!glyph.count() || !bg->isDynGrpValid() || bg->dynGrp() > (int)dynGrp.size()) continue;
      const DynGrp &g = dynGrp[bg->dynGrp() - 1];
      faceId = g.ttfNameId, pixHt = g.pixHt, hint = g.flags & 1;
      w = bg->x1 - bg->x0, h = bg->y1 - bg->y0;
    }
    else
    {
      VES_ASSERT_CONTINUE(reqH);
      // The entry found is used only if its height is exactly the requested one.
      const int hi = heightIndex(reqH) >= 0 && fontHt[heightIndex(reqH)] == reqH ? heightIndex(reqH) : -1;
      if (hi < 0 || (size_t)(code >> 8) >= fontGlyphs[hi].size() || !fontGlyphs[hi][code >> 8]) continue;
      gp = &fontGlyphs[hi][code >> 8][code & 0xFF];
      // Glyphs that already have an atlas, or are not measured yet, are passed over.
      if (gp->state() != GlyphPlace::ST_MEASURED) continue;
      faceId = ttfIdx, pixHt = reqH, hint = forceAutoHint();
      w = gp->x1 - gp->x0, h = gp->y1 - gp->y0;
    }
    // A glyph exactly as wide or high as the staging texture is refused too.
    if (w >= gen_sys_tex.width || h >= gen_sys_tex.height)
    {
      logerr("%s (ht %d): glyph is too big (%dx%d) to fit in gen_sys_tex (%dx%d)", name ? name : "", pixHt, w, h,
        gen_sys_tex.width, gen_sys_tex.height);
      continue;
    }
    VestaFreeTypeFontRec &r = ttf_rec(faceId);
    // The face's state is shared with measuring threads: read and used under its mutex.
    std::lock_guard<std::recursive_mutex> fg(r.mtx);
    if (r.curHt == -2) continue;
    if (over_budget(start))
    {
      logwarn("rasterization takes too long, %d msec, interrupt", get_time_usec(start) / 1000);
      break;
    }
    if (!r.face)
    {
      const std::string path = ttf_path_prefix + "/" + ttfNames.getName(faceId);
      VirtualRomFsData *image = nullptr; // asked for, so that files of packed images are found too
      // Large faces are put in a sorted list without duplicates and opened by a later pass that
      // may load them.
      if (!load_faces && rofs_get_file_data(path.c_str(), &image).cnt > 0x100000)
      {
        if (!pendingTtf) pendingTtf = new std::vector<int>;
        auto it = std::lower_bound(pendingTtf->begin(), pendingTtf->end(), faceId);
        if (it == pendingTtf->end() || *it != faceId) pendingTtf->insert(it, faceId);
        debug("delayed ttf load: %s", path.c_str());
        continue;
      }
      if (!r.openTTF(path.c_str(), false))
      {
        // Takes the glyph out of its group, so it is not tried again; the kerning bit stays.
        if (bg) bg->flags = uint8_t((bg->flags & 0x80) | 127);
        VES_ASSERT_FAIL("failed to load font '%s' (for %c+%04X)", path.c_str(), bg ? 'U' : 'G', (int)code);
        continue;
      }
    }
    if (over_budget(start))
    {
      logwarn("rasterization takes too long, %d msec, interrupt", get_time_usec(start) / 1000);
      break;
    }
    const FT_UInt gidx = dyn ? code : (r.face ? FT_Get_Char_Index(r.face, code) : 0);
    CopyRec rec{};
    // Staging room is asked for first, so a glyph skipped here has not used up atlas space.
    BaseTexture *st = gen_sys_tex.add(w, h, rec);
    if (!st) continue;
    setup_face(r, pixHt, hint);
    int ax, ay;
    const int atlas = gp ? placeGlyphD(*gp, w, h) : placeGlyph(*bg, w, h);
    if (atlas < 0)
    {
      debug("  no area left, resetting cache");
      // The collected copies are not issued, since update_dyn_fonts is about to empty the atlases.
      // The request list stays as it is.
      reqCharGenReset = true;
      if (locked) locked->unlockimg();
      if (dyn) fontRwLock.unlockRead();
      return true;
    }
    ax = gp ? gp->x0 : int(dynFontTex[atlas].size * bg->u0);
    ay = gp ? gp->y0 : int(dynFontTex[atlas].size * bg->v0);
    // One staging texture is locked at a time. On a change the old one is unlocked and its copies
    // go out before the new one is locked.
    if (st != locked)
    {
      if (locked)
      {
        locked->unlockimg();
        issue();
      }
      locked = nullptr;
      void *p = nullptr;
      if (!st->lockimg(&p, lockedStride, 0, 3) || !p) continue;
      locked = st, lockedPtr = (uint8_t *)p;
    }
    if (r.curHt <= 0 || FT_Load_Glyph(r.face, gidx, r.loadFlags | FT_RENDER) || !r.face->glyph) continue;
    const FT_Bitmap &bm = r.face->glyph->bitmap;
    const int bpp = gen_sys_tex.bpp;
    // Staging cells are reused, and the bitmap may be smaller than the cell, so old pixels have to
    // go first.
    for (int y = 0; y < h; y++) memset(lockedPtr + size_t(rec.y + y) * lockedStride + size_t(rec.x) * bpp, 0, size_t(w) * bpp);
    for (int y = 0; y < (int)bm.rows && y < h; y++)
    {
      // FreeType's pitch is signed, hence the signed product. Rows and columns beyond the measured
      // cell are cut off.
      const uint8_t *src = bm.buffer + ptrdiff_t(y) * bm.pitch;
      uint8_t *dst = lockedPtr + size_t(rec.y + y) * lockedStride + size_t(rec.x) * bpp;
      for (int x = 0; x < (int)bm.width && x < w; x++) dst[x * bpp] |= src[x];
    }
    dynFontTex[atlas].prepareTex(atlas);
    rec.atlas = uint16_t(atlas);
    if (gp)
    {
      // From here on the glyph's state is its atlas index.
      gp->setState(atlas);
      rec.w = uint16_t(std::min<int>(bm.width, w)), rec.h = uint16_t(std::min<int>(bm.rows, h));
      rec.dstX = uint16_t(ax), rec.dstY = uint16_t(ay);
    }
    else
    {
      int slot = -1;
      // A glyph record names a texture slot, not an atlas. The slot already holding this atlas is
      // looked for first, then the first free one, both only past the font's own textures.
      for (int i = ownTex.count(); i < tex.count() && slot < 0; i++)
        if (tex[i].texId == dynFontTex[atlas].texId) slot = i;
      for (int i = ownTex.count(); i < tex.count() && slot < 0; i++)
        if (tex[i].texId == -1) slot = i;
      VES_ASSERT_CONTINUE(slot >= 0 && slot < tex.count());
      tex[slot] = TexSlot{dynFontTex[atlas].tex, dynFontTex[atlas].texId, 0};
      bg->texIdx = uint8_t(slot);
      rec.dstX = uint16_t(ax), rec.dstY = uint16_t(ay);
    }
    copies.push_back(rec);
    result = true;
  }
  (void)stoppedFull;
  if (dyn) fontRwLock.unlockRead();
  // Requests that were skipped or cut off by the budget go as well; they need a new reqCharGen
  // call.
  genReq->clear();
  if (locked) locked->unlockimg();
  issue();
  return result;
}

void VestaFontBinDump::initDynFonts(int atlas_count, int atlas_size, const char *ttf_folder)
{
  dynFontTexSize = atlas_size;
  // Surplus atlases are taken from the back, so the remaining indices do not change.
  while ((int)dynFontTex.size() > std::max(atlas_count, 0))
  {
    destroy_atlas(dynFontTex.back());
    dynFontTex.pop_back();
  }
  dynFontTex.resize(std::max(atlas_count, 0));
  for (DynamicFontAtlas &a : dynFontTex)
    if (atlas_size > 0)
    {
      a.size = atlas_size;
      a.skyline.assign(atlas_size, 0);
    }
  init_ttf_faces(ttf_folder);
}

void VestaFontBinDump::termDynFonts()
{
  // Destroys the textures; the clear that follows drops only the records.
  resetDynFontsCache();
  dynFontTex.clear();
  term_ttf_faces();
}

// Undoes generation for one font: glyphs in atlas slots get texIdx 255, those slots become free,
// and a TrueType font loses its measured blocks, under the write lock because other threads
// measure with them.
void VestaFontBinDump::resetGen()
{
  for (int i = 0; i < glyph.count(); i++)
    if (glyph[i].isDynGrpValid() && glyph[i].texIdx >= ownTex.count()) glyph[i].texIdx = 255;
  for (int i = ownTex.count(); i < tex.count(); i++) tex[i] = TexSlot{nullptr, -1, 0};
  if (isFullyDynamicFont())
  {
    FontWriteHold wl(fontRwLock);
    for (size_t i = 0; i < fontGlyphs.size(); i++) freeGlyphBlocks(i);
  }
}

void VestaFontBinDump::resetDynFontsCache()
{
  if (dynFontTex.empty()) return;
  for (DynamicFontAtlas &a : dynFontTex) destroy_atlas(a);
  ShaderGlobal::reset_textures();
  // The atlases share one size, so the first one speaks for all.
  const int size = dynFontTex[0].size;
  debug("reiniting dynFonts for %d tex %dx%d", (int)dynFontTex.size(), size, size);
  for (DynamicFontAtlas &a : dynFontTex)
  {
    a.size = size;
    a.skyline.assign(size > 0 ? size : 0, 0);
  }
}

void VestaFontBinDump::after_device_reset()
{
  // Staging textures are created again by the next add that needs them.
  gen_sys_tex.releaseAll();
  StdGuiRender::inscr_atlas.resetItems();
}

void VestaFontBinDump::dumpDynFontUsage()
{
  for (size_t i = 0; i < dynFontTex.size(); i++)
  {
    const DynamicFontAtlas &a = dynFontTex[i];
    if (!a.tex || a.size <= 0) continue;
    int64_t sum = 0;
    // Column heights are summed, so gaps below the skyline count as used. In a 256 atlas with all
    // columns at 64 this is 16384 of 65536, or 25%.
    for (uint16_t v : a.skyline) sum += v;
    debug("dynFontAtlas[%d] %dx%d, %d%% used", (int)i, a.size, a.size, int(sum * 100 / a.size / a.size));
  }
}

namespace StdGuiRender
{
void update_dyn_fonts()
{
  const int64_t start = ref_time_ticks();
  const bool rasterise = !vgs_gui_may_rasterize_glyphs_cb || vgs_gui_may_rasterize_glyphs_cb();
  const bool loadFaces = !vgs_gui_may_load_ttf_for_rasterization_cb || vgs_gui_may_load_ttf_for_rasterization_cb();
  if (rasterise && loadFaces) debug("reqCharGenChanged");
  bool any = false;
  std::vector<VestaFontBinDump> *tables[] = {&registry_fonts(), &VestaFontBinDump::add_font};
  for (auto *t : tables)
  {
    for (VestaFontBinDump &f : *t)
    {
      // The break leaves one table only, but both conditions still hold for the next table and end
      // it at its first font.
      if (reqCharGenReset || over_budget(start)) break;
      any |= f.updateGen(start, rasterise, loadFaces);
    }
  }
  // An interrupted pass leaves the flag raised.
  reqCharGenChanged = over_budget(start);
  if (!rasterise) return;
  // Fonts forget their places before the atlases are emptied, so no glyph is left pointing at a
  // destroyed texture. The measurement cache goes last.
  if (reqCharGenReset)
  {
    logwarn("out of area, trying to reset font cache");
    dyn_font_atlas_reset_generation++;
    reqCharGenReset = false;
    for (auto *t : tables)
      for (VestaFontBinDump &f : *t) f.resetGen();
    VestaFontBinDump::resetDynFontsCache();
    strboxcache_flush();
  }
  if (any) VestaFontBinDump::dumpDynFontUsage();
  const int ms = get_time_usec(start) / 1000;
  if (ms > 20) debug("%s %d ms", "update_dyn_fonts", ms);
}
} // namespace StdGuiRender
