// Fully dynamic TrueType fonts: face records, font descriptions with added faces for character ranges,
// per-height metrics and the font read-write lock.
#include "font.h"

#include <drv3d/baseTexture.h>
#include <ioSys/dataBlock.h>
#include <ioSys/fileIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/vestaFiles.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>

using namespace font_internal;

// Loads TrueType files through FreeType, builds font objects from a settings block and keeps each
// font's metrics per pixel height. init_ttf_faces has to run first. loadDynFonts then creates the
// fonts, registers their file names in ttfNames, opens one face record per name id and computes
// the first metrics. Later calls to getFontMx and setFontHt add or swap heights on use, and
// term_ttf_faces tears everything down. The font lock covers changes to the height lists, while a
// face's own mutex covers its current size, because fonts that name the same file share one face.
hb_buffer_t *VestaFreeTypeFontRec::main_hb_buf = nullptr;
const hb_language_impl_t *VestaFreeTypeFontRec::hb_lang = nullptr;
// The three arrays are parallel and shared between fonts: range i spans the characters
// wcRangePair[2*i] to wcRangePair[2*i+1] inclusive and takes its font word from wcRangeFontIdx[i]
// and its height scale from wcRangeFontScl[i]. Extend or clear all three together.
std::vector<uint16_t> VestaFontBinDump::FontData::wcRangePair;
std::vector<uint16_t> VestaFontBinDump::FontData::wcRangeFontIdx;
std::vector<float> VestaFontBinDump::FontData::wcRangeFontScl;

namespace font_internal
{
FontRwLock fontRwLock;
FastNameMapEx ttfNames;
// Indexed by the name ids of ttfNames, so the two are cleared together. The records sit behind
// unique_ptr so that references from ttf_rec, and the mutex in each record, stay in place when the
// vector grows.
std::vector<std::unique_ptr<VestaFreeTypeFontRec>> ttfRec;
std::string ttf_path_prefix = ".";
FT_LibraryRec_ *ft_lib = nullptr;
std::thread::id main_thread = std::this_thread::get_id();

void sync_ttf_recs()
{
  while ((int)ttfRec.size() < ttfNames.nameCount()) ttfRec.push_back(std::make_unique<VestaFreeTypeFontRec>());
}

// Grows the list up to id, so a record exists even before its file has been opened. The id must
// not be negative.
VestaFreeTypeFontRec &ttf_rec(int id)
{
  while ((int)ttfRec.size() <= id) ttfRec.push_back(std::make_unique<VestaFreeTypeFontRec>());
  return *ttfRec[id];
}

// Brings a shared face to height h and the wanted hinting. The caller holds r.mtx until it has
// finished reading from the face, since another font may set a different size on it. Returns false
// when the face is not open or FreeType refuses the size; loadFlags is changed even then.
bool setup_face(VestaFreeTypeFontRec &r, int h, bool auto_hint)
{
  r.loadFlags = auto_hint ? FT_FORCE_AUTOHINT : 0;
  if (!r.face) return false;
  if (h != r.curHt)
  {
    // Width 0 means "same as the height". curHt is stored only after success, so a refused height
    // is tried again on the next call.
    if (FT_Set_Pixel_Sizes(r.face, 0, h)) return false;
    r.curHt = int16_t(h);
    if (r.hbFont)
    {
      // HarfBuzz keeps scale data taken from the face, so it must be told of a new size or it
      // would go on shaping with the old one.
      hb_ft_font_set_load_flags(r.hbFont, r.loadFlags);
      hb_ft_font_changed(r.hbFont);
    }
  }
  else if (r.hbFont && hb_ft_font_get_load_flags(r.hbFont) != r.loadFlags)
  {
    hb_ft_font_set_load_flags(r.hbFont, r.loadFlags);
    hb_ft_font_changed(r.hbFont);
  }
  return true;
}
} // namespace font_internal

// --- the lock

FontRwLock::Depth &FontRwLock::depth()
{
  // The counts belong to the thread, not to a lock object, so a second FontRwLock would share them
  // with fontRwLock.
  static thread_local Depth d;
  return d;
}

// readers counts threads, not holds: a thread's first hold raises it, nested ones raise only the
// thread's own depth. A writer must take the early return, or it would wait here for itself.
void FontRwLock::lockRead()
{
  Depth &d = depth();
  if (d.read || d.write)
  {
    d.read++; // nested, or a writer reading its own data
    return;
  }
  std::unique_lock<std::mutex> g(m);
  cv.wait(g, [&] { return !hasWriter; });
  readers++;
  d.read = 1;
}

void FontRwLock::unlockRead()
{
  Depth &d = depth();
  VES_ASSERT_RETURN(d.read > 0);
  // During a write hold this thread's reads are not counted in readers, so releasing them must not
  // lower it.
  if (--d.read || d.write) return;
  std::lock_guard<std::mutex> g(m);
  if (--readers == 0) cv.notify_all();
}

// Takes the write hold, also from a thread that already reads. Say threads A and B read and A
// holds two nested reads: readers drops from 2 to 1, parkedRead becomes 2, and A waits until B
// leaves. unlockWrite then sets readers back to 1 and A's two reads go on. Another promoting
// thread may write during the wait, so whatever was looked up under the read hold has to be looked
// up again.
void FontRwLock::lockWrite()
{
  Depth &d = depth();
  if (d.write)
  {
    d.write++;
    return;
  }
  std::unique_lock<std::mutex> g(m);
  if (d.read)
  {
    // Promotion: this thread's read hold is parked while it waits for the other readers.
    readers--;
    d.parkedRead = d.read;
    // Another thread may be waiting for readers to reach zero, and parking this hold can be what
    // gets it there.
    if (readers == 0) cv.notify_all();
  }
  cv.wait(g, [&] { return !hasWriter && readers == 0; });
  hasWriter = true;
  writer = std::this_thread::get_id();
  d.write = 1;
}

void FontRwLock::unlockWrite()
{
  Depth &d = depth();
  VES_ASSERT_RETURN(d.write > 0);
  if (--d.write) return;
  std::lock_guard<std::mutex> g(m);
  hasWriter = false;
  // If the parked reads were released during the write hold, d.read is 0 and there is nothing to
  // take back.
  if (d.parkedRead && d.read)
  {
    // Readers never wait while a writer is absent, so taking the read hold back is immediate.
    readers++;
  }
  d.parkedRead = 0;
  cv.notify_all();
}

// --- faces

void VestaFreeTypeFontRec::close()
{
  std::lock_guard<std::recursive_mutex> g(mtx);
  // The HarfBuzz font holds its own reference to the face, and the face reads straight from data,
  // so they go in this order: HarfBuzz font, face, bytes.
  if (hbFont) hb_font_destroy(hbFont);
  hbFont = nullptr;
  if (face) FT_Done_Face(face);
  face = nullptr;
  data.clear();
  data.shrink_to_fit();
  dataSize = 0;
  curHt = -1;
}

// Reads the whole file into memory and opens its first face. curHt doubles as the state: 0 is open
// with no size set yet, -1 closed, -2 failed. loadDynFonts tries to open any record where it is
// negative, so a failed file gets another attempt at the next load.
bool VestaFreeTypeFontRec::openTTF(const char *path, bool with_hb)
{
  std::lock_guard<std::recursive_mutex> g(mtx);
  if (face) close();
  const int64_t t0 = ref_time_ticks();
  bool found = false;
  {
    FullFileLoadCB crd;
    if (crd.open(path, VF_READ | VF_QUIET_MISSING))
    {
      const int64_t len = crd.getTargetDataSize();
      // The upper bound keeps the length within the int that tryRead takes. An empty file ends as
      // a failed load.
      if (len > 0 && len < (int64_t(1) << 30))
      {
        data.resize(size_t(len));
        found = crd.tryRead(data.data(), int(len)) == int(len);
        dataSize = len;
      }
    }
  }
  // FreeType does not copy the buffer, so data must stay unchanged for as long as the face is
  // open.
  if (found && ft_lib && FT_New_Memory_Face(ft_lib, data.data(), FT_Long(dataSize), 0, &face) == 0)
  {
    curHt = 0;
    debug("loaded font file <%s> for %.2f ms", path, ref_time_delta_to_usec(ref_time_ticks() - t0) / 1000.0);
    if (with_hb) hbFont = hb_ft_font_create_referenced(face);
    return true;
  }
  face = nullptr;
  if (!found) logerr("failed to load font: %s", path);
  else logerr("failed to open font: %s", path);
  data.clear();
  dataSize = 0;
  curHt = -2;
  return false;
}

bool VestaFreeTypeFontRec::resizeFont(int h, bool auto_hint)
{
  std::lock_guard<std::recursive_mutex> g(mtx);
  return setup_face(*this, h, auto_hint);
}

// --- fonts

void font_internal::init_ttf_faces(const char *ttf_folder)
{
  if (!ft_lib) FT_Init_FreeType(&ft_lib);
  ttf_path_prefix = ttf_folder ? ttf_folder : ".";
  VestaFreeTypeFontRec::hb_lang = hb_language_from_string("ru", -1);
  // Repeated calls keep the existing buffer; term_ttf_faces destroys it and resets the pointer, so
  // a later call creates a new one.
  if (!VestaFreeTypeFontRec::main_hb_buf)
  {
    hb_buffer_t *b = hb_buffer_create();
    hb_buffer_set_direction(b, HB_DIRECTION_LTR);
    hb_buffer_set_script(b, HB_SCRIPT_LATIN);
    hb_buffer_set_language(b, VestaFreeTypeFontRec::hb_lang);
    VestaFreeTypeFontRec::main_hb_buf = b;
  }
  main_thread = std::this_thread::get_id();
}

// Sets the font's base file, hinting and character ranges from one baseFontData block. An addFont
// block reuses the add_font entry of the same name if there is one, so the first block to name a
// file decides its hinting. Without ranges, the start, end and mask stay 0.
void VestaFontBinDump::loadBaseFontData(const DataBlock &d)
{
  ttfIdx = ttfNames.addNameId(d.getStr("baseFont", ""));
  setForceAutoHint(d.getBool("forceAutoHint", true));
  wcRangeStart = wcRangeEnd = 0;
  addFontMask = 0;

  struct Tmp
  {
    uint16_t first, last, word;
    float scl;
  };
  std::vector<Tmp> tmp;
  const int addNid = d.getNameId("addFont");
  int k = 0;
  for (int b = 0; b < d.blockCount(); b++)
  {
    const DataBlock *a = d.getBlock(b);
    if (a->getBlockNameId() != addNid) continue;
    const char *fn = a->getStr("addFont", "");
    int idx = -1;
    for (size_t i = 0; i < add_font.size(); i++)
      if (add_font[i].name && strcmp(add_font[i].name, fn) == 0)
      {
        idx = int(i);
        break;
      }
    if (idx < 0)
    {
      add_font.emplace_back();
      VestaFontBinDump &f = add_font.back();
      f.ttfIdx = ttfNames.addNameId(fn);
      f.hresDynamic = true;
      f.classicFontTex = 255;
      f.savedName = strdup(fn);
      f.name = f.savedName;
      f.defHt = 0;
      f.setForceAutoHint(a->getBool("forceAutoHint", true));
      idx = int(add_font.size() - 1);
    }
    VES_ASSERTF((idx & WCRFI_FONT_MASK) == idx, "add_font_idx=%d", idx);
    VES_ASSERTF((k << WCRFI_ADDIDX_SHR) < 0x10000, "add_idx=%d", k);
    // The low bits hold the index in add_font, the bits from WCRFI_ADDIDX_SHR up hold k, the
    // number of the addFont block within this base font. k also advances for a block that has no
    // ranges.
    const uint16_t word = uint16_t((k << WCRFI_ADDIDX_SHR) | (idx & WCRFI_FONT_MASK));
    const float scl = a->getReal("htScale", 1.0f);
    const int rangeNid = a->getNameId("range");
    for (int p = 0; p < a->paramCount(); p++)
    {
      if (a->getParamNameId(p) != rangeNid || a->getParamType(p) != 7 /*IPoint2*/) continue;
      const IPoint2 r = a->getIPoint2(p);
      Tmp t{uint16_t(std::clamp(r.x, 0, 0xFFFF)), uint16_t(std::clamp(r.y, 0, 0xFFFF)), word, scl};
      // Keeps tmp sorted by last character, with equal ends in file order: ranges ending at 0x4FF,
      // 0x2FF and 0x5FF are stored as 0x2FF, 0x4FF, 0x5FF.
      auto pos = std::find_if(tmp.begin(), tmp.end(), [&](const Tmp &e) { return e.last > t.last; });
      tmp.insert(pos, t);
    }
    k++;
  }
  if (tmp.empty()) return;

  auto &P = FontData::wcRangePair;
  auto &W = FontData::wcRangeFontIdx;
  auto &S = FontData::wcRangeFontScl;
  const size_t n = tmp.size();
  size_t found = SIZE_MAX;
  // Looks for the same run of ranges in the shared arrays, so that fonts built from the same base
  // data use one copy.
  for (size_t s = 0; s + n <= W.size() && found == SIZE_MAX; s++)
  {
    bool same = true;
    for (size_t i = 0; i < n && same; i++)
      same = P[2 * (s + i)] == tmp[i].first && P[2 * (s + i) + 1] == tmp[i].last && W[s + i] == tmp[i].word &&
             S[s + i] == tmp[i].scl;
    if (same) found = s;
  }
  if (found == SIZE_MAX)
  {
    found = W.size();
    for (const Tmp &t : tmp)
    {
      P.push_back(t.first);
      P.push_back(t.last);
      W.push_back(t.word);
      S.push_back(t.scl);
    }
  }
  // Both values index wcRangePair, hence the doubling: 2 ranges found at position 3 give 6 and 10.
  // Halve them to index the other two arrays.
  wcRangeStart = uint16_t(found * 2);
  wcRangeEnd = uint16_t((found + n) * 2);
  // One bit stands for 1024 characters, so 64 bits span all 16-bit codes. The range 0x400 to 0x9FF
  // sets bits 1 and 2.
  for (size_t i = found; i < found + n; i++)
    for (int bit = P[2 * i] / 1024; bit <= (P[2 * i + 1] >> 10); bit++)
      if (bit < 64) addFontMask |= uint64_t(1) << bit;
}

// Reads the size the face has at this moment, so setup_face must come first, under the same hold
// of r.mtx. A face that is not open gives all zeros.
VestaFontBinDump::FontMx VestaFontBinDump::computeMx(VestaFreeTypeFontRec &r)
{
  FontMx mx{0, 0, 0, 0, 0};
  if (!r.face) return mx;
  const FT_Size_Metrics &m = r.face->size->metrics;
  // FreeType reports 1/64 pixels: an ascender of 1856 gives 29, and a descender of -448 gives 7,
  // since descent is kept as a positive distance below the baseline.
  mx.ascent = int16_t(m.ascender / 64);
  mx.descent = int16_t(m.descender / -64);
  // This and spaceWd below are fallbacks for when 'A' or the space cannot be loaded; with ascent
  // 29 and descent 7 they are 22 and 11.
  mx.capsHt = int16_t(mx.ascent - mx.descent);
  mx.lineSpacing = int16_t(m.height / 64);
  mx.spaceWd = int16_t((mx.ascent - mx.descent) / 2);
  if (FT_Load_Glyph(r.face, FT_Get_Char_Index(r.face, 'A'), r.loadFlags) == 0)
    mx.capsHt = int16_t(r.face->glyph->metrics.height / 64);
  if (FT_Load_Glyph(r.face, FT_Get_Char_Index(r.face, ' '), r.loadFlags) == 0)
    mx.spaceWd = int16_t(r.face->glyph->advance.x / 64);
  return mx;
}

namespace
{
// The counts of a font's per-height lists, under the names their checks report (the condition text is kept
// as written).
struct HtListCounts
{
  struct Count
  {
    size_t n;
    int count() const { return int(n); }
  };
  Count fontHt, fontGlyphs, fontMx;
  explicit HtListCounts(const VestaFontBinDump &f) :
    fontHt{f.fontHt.size()}, fontGlyphs{f.fontGlyphs.size()}, fontMx{f.fontMx.size()}
  {}
};
} // namespace

// Adds a height with its metrics and an empty glyph list, and returns its index or -1 if a check
// fails. It does not look for an existing entry, so callers search first or start from empty
// lists. If the face is not open the height is still added, with zero metrics.
int VestaFontBinDump::appendFontHt(int h, VestaFreeTypeFontRec *face)
{
  VES_ASSERT_RETURN(isFullyDynamicFont(), -1);
  {
    const HtListCounts dfont(*this);
    // Empty lists are fine here (heights are added on use): only unequal counts fail, with the one
    // condition text both height calls report.
    if (dfont.fontHt.count() != dfont.fontGlyphs.count() || dfont.fontHt.count() != dfont.fontMx.count())
    {
      // clang-format off
      VES_ASSERT_RETURN(dfont.fontHt.count() && dfont.fontHt.count()==dfont.fontGlyphs.count() && dfont.fontHt.count()==dfont.fontMx.count(), -1);
      // clang-format on
    }
  }
  {
    const unsigned ht = unsigned(h); // a negative height is out of range too
    VES_ASSERTF_RETURN(ht && ht < 16384, -1, "ht=%d dfont.fontHt.count()=%d", h, (int)fontHt.size());
  }
  // Lock order everywhere: the font lock, then a face's mutex.
  FontWriteHold wl(fontRwLock);
  VestaFreeTypeFontRec &r = face ? *face : ttf_rec(ttfIdx);
  std::lock_guard<std::recursive_mutex> fg(r.mtx);
  // The font's own face takes the font's hinting; a face passed in keeps the hinting it already
  // has.
  if (!face) setup_face(r, h, forceAutoHint());
  else setup_face(r, h, r.loadFlags != 0);
  const FontMx mx = computeMx(r);
  // One index addresses all three lists, so they grow together within one write hold.
  fontGlyphs.emplace_back();
  fontHt.push_back(int16_t(h));
  fontMx.push_back(mx);
  return int(fontHt.size() - 1);
}

// Entry 0 is the font's current height, and h = 0 asks for it. Returns -1 when the height is
// absent or the lists are empty.
int VestaFontBinDump::heightIndex(int h) const
{
  if (fontHt.empty()) return -1;
  if (h == 0 || h == fontHt[0]) return 0;
  for (size_t i = 1; i < fontHt.size(); i++)
    if (fontHt[i] == h) return int(i);
  return -1;
}

// Makes h the current height by putting it in entry 0, then copies that entry's metrics to the
// font's own fields. Unlike appendFontHt it needs at least one height in the lists already.
bool VestaFontBinDump::setFontHt(int h)
{
  if (!isFullyDynamicFont()) return false;
  {
    const HtListCounts dfont(*this);
    // clang-format off
    VES_ASSERT_RETURN(dfont.fontHt.count() && dfont.fontHt.count()==dfont.fontGlyphs.count() && dfont.fontHt.count()==dfont.fontMx.count(), false);
    // clang-format on
  }
  {
    const unsigned ht = unsigned(h); // a negative height is out of range too
    VES_ASSERTF_RETURN(ht && ht < 16384, false, "ht=%d dfont.fontHt.count()=%d", h, (int)fontHt.size());
  }
  {
    FontWriteHold wl(fontRwLock);
    defHt = int16_t(h);
    if (fontHt[0] != h)
    {
      // With heights {20, 32, 14}, h = 14 finds n = 2 and leaves {14, 32}, while h = 40 finds
      // nothing and leaves {40, 32, 14}. Either way 20 is gone. n = 0 can mean "not found" because
      // entry 0 is known to differ.
      size_t n = 0;
      for (size_t i = 1; i < fontHt.size(); i++)
        if (fontHt[i] == h)
        {
          n = i;
          break;
        }
      freeGlyphBlocks(0);
      if (n)
      {
        fontGlyphs[0] = std::move(fontGlyphs[n]);
        fontHt[0] = fontHt[n];
        fontMx[0] = fontMx[n];
        fontGlyphs.erase(fontGlyphs.begin() + n);
        fontHt.erase(fontHt.begin() + n);
        fontMx.erase(fontMx.begin() + n);
      }
      else
      {
        VestaFreeTypeFontRec &r = ttf_rec(ttfIdx);
        std::lock_guard<std::recursive_mutex> fg(r.mtx);
        setup_face(r, h, forceAutoHint());
        fontHt[0] = int16_t(h);
        fontMx[0] = computeMx(r);
      }
    }
  }
  ht = fontHt[0];
  capsHt = fontMx[0].capsHt;
  ascent = fontMx[0].ascent;
  descent = fontMx[0].descent;
  lineSpacing = fontMx[0].lineSpacing;
  return true;
}

const VestaFontBinDump::FontMx *VestaFontBinDump::getFontMx(int h)
{
  if (ttfIdx < 0) return nullptr;
  FontReadHold rl(fontRwLock);
  int i = heightIndex(h);
  if (i < 0)
  {
    FontWriteHold wl(fontRwLock);
    i = heightIndex(h); // another thread may have added it while this one waited
    // h is 0 here only if the lists are empty, as loadDynFonts leaves them for added fonts; defHt
    // then supplies the height.
    if (i < 0) i = appendFontHt(h ? h : defHt);
  }
  return i >= 0 ? &fontMx[i] : nullptr;
}

static void copy_mx0(VestaFontBinDump &f)
{
  if (f.fontMx.empty()) return;
  f.ht = f.fontHt[0];
  f.capsHt = f.fontMx[0].capsHt;
  f.ascent = f.fontMx[0].ascent;
  f.descent = f.fontMx[0].descent;
  f.lineSpacing = f.fontMx[0].lineSpacing;
}

// Works in passes: a font names its base by number among the baseFontData blocks and may stand
// before it, so those are collected first. Files are opened once all names are registered, and
// metrics come last because they need open faces. New fonts are appended to the list.
void VestaFontBinDump::loadDynFonts(std::vector<VestaFontBinDump> &fonts, const DataBlock &blk, int scr_hres)
{
  std::vector<const DataBlock *> base;
  // The screen heights of the "hRes." blocks, in block order.
  struct
  {
    std::vector<int> v;
    int count() const { return int(v.size()); }
    int operator[](int i) const { return v[size_t(i)]; }
  } hres;
  std::vector<const DataBlock *> hb;
  const int baseNid = blk.getNameId("baseFontData"), fontNid = blk.getNameId("font");
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *b = blk.getBlock(i);
    const char *bn = b->getBlockName();
    if (b->getBlockNameId() == baseNid) base.push_back(b);
    else if (bn && strncmp(bn, "hRes.", 5) == 0)
    {
      hres.v.push_back(atoi(bn + 5));
      hb.push_back(b);
      // The condition is reported as written: keep its spacing.
      // clang-format off
      VES_ASSERTF(hres.count() < 2 || (hres[hres.count()-2] < hres[hres.count()-1]), "block %s, prev hres=%d", bn,
        hres.count() < 2 ? 0 : hres[hres.count() - 2]);
      // clang-format on
    }
  }
  const DataBlock *table = nullptr;
  if (!hres.v.empty())
  {
    const std::vector<int> &hv = hres.v;
    // Picks the table nearest to the screen height, the larger one on a tie, and relies on
    // ascending order. With 720 and 1080, a height of 800 takes 720 (80 against 280) and 900 takes
    // 1080 (180 each). Heights outside the list take the first or last table.
    size_t m = 0;
    while (m < hv.size() && hv[m] < scr_hres) m++;
    size_t pick;
    if (m == 0) pick = 0;
    else if (m == hv.size()) pick = hv.size() - 1;
    else pick = (scr_hres - hv[m - 1] < hv[m] - scr_hres) ? m - 1 : m;
    table = hb[pick];
  }

  const size_t first = fonts.size(), firstAdd = add_font.size();
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *fb = blk.getBlock(i);
    if (fb->getBlockNameId() != fontNid) continue;
    const char *nm = fb->getStr("name", "");
    const int bi = fb->getInt("baseFontData", -1);
    if (bi < 0 || bi >= (int)base.size())
    {
      logerr("font description %s: font <%s> names baseFontData %d of %d; skipped", blk.resolveFilename(), nm, bi,
        (int)base.size());
      continue;
    }
    int dh = fb->getInt("ht", -1);
    bool hd = false;
    // A height given in the font block wins. Otherwise the table entry with the font's name
    // supplies it, and hd marks the font as depending on the screen height.
    if (dh < 0 && table)
    {
      const DataBlock *t = table->getBlockByName(table->getNameId(nm));
      dh = t ? t->getInt("ht", -1) : -1;
      hd = true;
    }
    if (dh <= 0 || dh >= 16384)
    {
      logerr("font description %s: font <%s> has no height; skipped", blk.resolveFilename(), nm);
      continue;
    }
    fonts.emplace_back();
    VestaFontBinDump &f = fonts.back();
    f.classicFontTex = 255;
    const char *fn = blk.resolveFilename();
    f.fileName = strdup(fn ? fn : "");
    f.savedName = strdup(nm);
    f.name = f.savedName;
    f.defHt = int16_t(dh);
    f.hresDynamic = hd;
    f.setInitHt(dh & 0x7FFF);
    f.loadBaseFontData(*base[bi]);
  }

  sync_ttf_recs();
  for (int id = 0; id < (int)ttfRec.size(); id++)
  {
    VestaFreeTypeFontRec &r = *ttfRec[id];
    if (r.curHt >= 0)
    {
      // A glyph group may have opened the face for rasterising only: text is shaped with it now.
      std::lock_guard<std::recursive_mutex> fg(r.mtx);
      if (r.face && !r.hbFont) r.hbFont = hb_ft_font_create_referenced(r.face);
      continue;
    }
    debug("load font: %d %s", id, ttfNames.getName(id));
    std::string path = ttf_path_prefix + "/" + ttfNames.getName(id);
    if (!r.openTTF(path.c_str(), true)) VES_ASSERT_FAIL("failed to load font '%s'", path.c_str());
  }
  for (size_t i = first; i < fonts.size(); i++)
  {
    VestaFontBinDump &f = fonts[i];
    f.appendFontHt(f.defHt);
    copy_mx0(f);
  }
  // Added fonts created by this call are measured at 32 to fill their own metric fields. The lists
  // are then emptied, so the heights really used are added on request.
  for (size_t i = firstAdd; i < add_font.size(); i++)
  {
    VestaFontBinDump &f = add_font[i];
    f.defHt = 32;
    f.setInitHt(32);
    f.appendFontHt(32);
    copy_mx0(f);
    f.freeGlyphBlocks(0);
    f.fontGlyphs.clear(), f.fontHt.clear(), f.fontMx.clear();
  }
  debug("strboxcache::priCache.bb.totalcount()=%@", StdGuiRender::strboxcache_reserve());
}

// Fonts go before the faces, and the faces before the FreeType library that owns them. The range
// arrays are emptied too, so a font loaded earlier must not use its wcRangeStart and wcRangeEnd
// afterwards.
void font_internal::term_ttf_faces()
{
  for (VestaFontBinDump &f : VestaFontBinDump::add_font) f.clear();
  VestaFontBinDump::add_font.clear();
  for (auto &r : ttfRec) r->close();
  ttfRec.clear();
  ttfNames.clear();
  if (VestaFreeTypeFontRec::main_hb_buf) hb_buffer_destroy(VestaFreeTypeFontRec::main_hb_buf);
  VestaFreeTypeFontRec::main_hb_buf = nullptr;
  if (ft_lib) FT_Done_FreeType(ft_lib);
  ft_lib = nullptr;
  VestaFontBinDump::FontData::wcRangePair.clear();
  VestaFontBinDump::FontData::wcRangeFontIdx.clear();
  VestaFontBinDump::FontData::wcRangeFontScl.clear();
}
