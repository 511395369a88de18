// Font binary files: search by screen height, the file layout, the relocatable font dumps and their
// checks, textures, dynamic glyph groups, discarding and fetching, and the glyph queries.
#include "font.h"

#include <3d/texMgr.h>
#include <3d/ves_resetDevice.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <ioSys/fileIo.h>
#include <ioSys/lzmaIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/vestaFiles.h>
#include <shaders/shaderVars.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <new>
#include <string>

// Turns font files into in-memory records and answers glyph queries from them. loadFonts picks a
// file by screen height, loadFontsStream reads its dumps, textures and glyph groups, and
// loadDumpData checks a dump's offsets before it turns them into pointers. The fonts of one file
// share its textures, and the first of them is marked as their owner. discard frees a dump but
// keeps its name, metrics and texture slots; doFetch then reads the dump again from the remembered
// file name and offset. clear releases whichever of the two states it finds.
std::vector<VestaFontBinDump> VestaFontBinDump::add_font;

namespace
{
// The version sits in the top byte and decides the layout: version 5 has no glyph groups, version
// 6 stores a 16-bit group count at the head of the group block, and version 7 has a 32-bit count
// after the font count and LZMA-packed dump bodies.
constexpr uint32_t LABEL_VFB5 = 'V' | 'F' << 8 | 'B' << 16 | 5u << 24;
constexpr uint32_t LABEL_VFB6 = 'V' | 'F' << 8 | 'B' << 16 | 6u << 24;
constexpr uint32_t LABEL_VFZ7 = 'V' | 'F' << 8 | 'z' << 16 | 7u << 24;
// Smallest accepted dump. The last fixed slot read is the pair table at 624, which ends at 632, so
// header reads stay inside any buffer of this size.
constexpr int DUMP_HDR = 640;
// No real dump comes near this; a larger size word is a corrupt file, not an allocation to try.
constexpr uint32_t MAX_DUMP_SIZE = 64u << 20;
// Must stay ascending: tryOpenFontFile stops at the first entry that is not below the wanted
// height and compares it with the one before.
constexpr int STD_HT[] = {480, 576, 600, 720, 768, 864, 900, 960, 1024, 1050, 1080, 1200, 1440, 1800, 2160};
constexpr int STD_HT_N = int(sizeof(STD_HT) / sizeof(STD_HT[0]));

// The copy comes from malloc and is released with free; null gives null.
char *str_dup(const char *s)
{
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char *d = (char *)malloc(n);
  memcpy(d, s, n);
  return d;
}

// Copies the bytes, so the offset needs no alignment.
uint32_t rd32(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A table slot of the dump: offset and count, checked against the dump's bounds and the element's size
// and alignment.
template <class T>
bool patch_table(uint8_t *dump, uint32_t size, uint32_t slot_ofs, VestaFontBinDump::Slice<T> &out, size_t align)
{
  // Slots are a 32-bit offset followed by a 32-bit element count. An empty table is accepted
  // whatever its offset says and leaves a null slice.
  const uint32_t ofs = rd32(dump + slot_ofs), cnt = rd32(dump + slot_ofs + 4);
  out.ptr = nullptr;
  out.cnt = 0;
  if (cnt == 0) return true;
  // The count is bounded first and the sum is made in 64 bits, so neither can wrap. With size 1000
  // and 4-byte elements, 250 of them fit at offset 0, while at offset 4 they would end at 1004 and
  // are refused. Alignment is tested on the offset alone, which is enough because the buffer
  // itself is 16-byte aligned.
  if (cnt > size / sizeof(T) || ofs > size || uint64_t(ofs) + uint64_t(cnt) * sizeof(T) > size || ofs % align) return false;
  out.ptr = reinterpret_cast<T *>(dump + ofs);
  out.cnt = int32_t(cnt);
  return true;
}

// Bytes [begin, end) of a dump.
struct Span
{
  uint64_t begin = 0, end = 0;
  // Ranges are half-open: [0, 8) and [8, 12) share nothing, and an empty span shares nothing with
  // any other.
  bool shares(const Span &o) const { return begin < end && o.begin < o.end && begin < o.end && o.begin < end; }
};

template <class T>
Span span_of(const uint8_t *dump, const VestaFontBinDump::Slice<T> &s)
{
  if (!s.count()) return {};
  const uint64_t b = uint64_t((const uint8_t *)s.ptr - dump);
  return {b, b + uint64_t(s.count()) * sizeof(T)};
}
} // namespace

// Raw pointers are copied and then nulled in the source, so that one record alone frees them. The
// old pointers of the target are overwritten without being released, so it must be a fresh or
// cleared record.
void VestaFontBinDump::moveFrom(VestaFontBinDump &o)
{
  glyph = o.glyph, uTable = o.uTable, tex = o.tex;
  ht = o.ht, ascent = o.ascent, descent = o.descent, lineSpacing = o.lineSpacing, originX = o.originX, originY = o.originY;
  name = o.name, dumpData = o.dumpData, classicFontTex = o.classicFontTex, hasPairKern = o.hasPairKern;
  pairKernIdx = o.pairKernIdx, pairKernData = o.pairKernData;
  fontGlyphs = std::move(o.fontGlyphs), fontHt = std::move(o.fontHt), fontMx = std::move(o.fontMx);
  ttfIdx = o.ttfIdx, wcRangeStart = o.wcRangeStart, wcRangeEnd = o.wcRangeEnd, addFontMask = o.addFontMask;
  defHt = o.defHt, initHtAndHint = o.initHtAndHint;
  dynGrp = std::move(o.dynGrp);
  ownTex = o.ownTex, genReq = o.genReq, pendingTtf = o.pendingTtf;
  texOwner = o.texOwner, hresDynamic = o.hresDynamic, texSeparate = o.texSeparate, capsHt = o.capsHt;
  spaceIdx = o.spaceIdx, spaceX0 = o.spaceX0, spaceY = o.spaceY, spaceX1 = o.spaceX1;
  savedName = o.savedName, fileName = o.fileName, dumpOfs = o.dumpOfs, label = o.label;
  savedTex = std::move(o.savedTex);
  o.glyph = {}, o.uTable = {}, o.tex = {}, o.ownTex = {}, o.pairKernIdx = {}, o.pairKernData = {};
  o.name = nullptr, o.dumpData = nullptr, o.genReq = nullptr, o.pendingTtf = nullptr;
  o.savedName = nullptr, o.fileName = nullptr, o.texSeparate = false, o.ttfIdx = -1;
}

// Tries the exact height, then the nearest standard height, then the smaller standard ones in
// falling order, and last the file without a height. Standard heights above the nearest one are
// not tried. hres_specific turns false only for that last attempt.
bool VestaFontBinDump::tryOpenFontFile(FullFileLoadCB &crd, const char *base, int hres, bool &hres_specific)
{
  char fn[512];
  auto tryOpen = [&](int h) {
    if (h > 0) snprintf(fn, sizeof(fn), "%s.%d.bin", base, h);
    else snprintf(fn, sizeof(fn), "%s.bin", base);
    return crd.open(fn, VF_READ | VF_QUIET_MISSING);
  };
  hres_specific = true;
  if (tryOpen(hres)) return true;
  int i = 0;
  while (i < STD_HT_N && STD_HT[i] < hres) i++;
  // Above the last entry the search runs off the table; this brings the index back to 2160.
  if (hres > 1800) i = STD_HT_N - 1;
  int ni;
  // Picks the closer neighbour, and a tie goes to the larger one. For 800 the neighbours are 768
  // and 864, at distances 32 and 64, so 768 is tried; for 816 both are 48 away and 864 is tried.
  if (i == 0) ni = 0;
  else if (i >= STD_HT_N) ni = STD_HT_N - 1;
  else ni = (hres - STD_HT[i - 1] < STD_HT[i] - hres) ? i - 1 : i;
  if (STD_HT[ni] != hres && tryOpen(STD_HT[ni])) return true;
  for (int k = ni; k >= 0; k--)
    if (STD_HT[k] != hres && tryOpen(STD_HT[k])) return true;
  hres_specific = false;
  return tryOpen(0);
}

void VestaFontBinDump::loadFonts(std::vector<VestaFontBinDump> &fonts, const char *base, int hres)
{
  FullFileLoadCB crd;
  bool specific = false;
  if (!tryOpenFontFile(crd, base, hres, specific))
  {
    // With a handler installed a missing file is reported to it and the call returns with no font
    // added; without one it is an assertion.
    if (ves_on_file_not_found)
    {
      debug("cannot find font file for: <%s>, h=%d", base, hres);
      ves_on_file_not_found(base);
    }
    else
      VES_ASSERT_FAIL("cannot find font file for: <%s>, h=%d", base, hres);
    return;
  }
  const int64_t len = crd.getTargetDataSize();
  // Eight bytes are the label and the font count.
  if (len < 8)
  {
    VES_FATAL("bad font file size %d: <%s>, h=%d", (int)len, base, hres);
    return;
  }
  debug("load fonts from '%s'", crd.getTargetName());
  loadFontsStream(crd, fonts, base, specific);
  crd.close();
}

void VestaFontBinDump::loadFontsStream(IGenLoad &crd, std::vector<VestaFontBinDump> &fonts, const char *base,
  bool hres_specific)
{
  // New records start here. Every failure after the first record is added cuts the table back to
  // this size, so a file adds all its fonts or none.
  const size_t first = fonts.size();
  try
  {
    uint32_t lbl = 0;
    // A stream that is too short or has another label is left without a message and adds nothing.
    if (crd.tryRead(&lbl, 4) != 4) return;
    if (lbl != LABEL_VFB5 && lbl != LABEL_VFB6 && lbl != LABEL_VFZ7) return;
    int32_t count = 0;
    crd.read(&count, 4);
    uint32_t dynGrpCount = 0;
    if (lbl == LABEL_VFZ7) crd.read(&dynGrpCount, 4);
    if (count <= 0) return;
    int64_t total = 0;
    for (int i = 0; i < count; i++)
    {
      fonts.emplace_back();
      VestaFontBinDump &f = fonts.back();
      f.ttfIdx = -1;
      f.hresDynamic = hres_specific;
      f.fileName = str_dup(crd.getTargetName());
      // Remembered before the dump is read: doFetch seeks to this offset, and loadDumpData needs
      // the label again to know whether the body is packed.
      f.dumpOfs = crd.tell();
      f.label = lbl;
      total += f.loadDumpData(crd);
      if (!f.dumpData)
      {
        // A refused dump leaves the rest of the file without a known position.
        logerr("bad font dump #%d in '%s'", i, crd.getTargetName());
        for (size_t k = first; k < fonts.size(); k++) fonts[k].clear();
        fonts.resize(first);
        return;
      }
      debug("  font #%02d  (pairKernData=%4d)  \"%s\" capsHt=%d", int(fonts.size() - 1), f.pairKernData.count(),
        f.name ? f.name : "", f.capsHt);
      if (dynGrpCount > 126) VES_ASSERT_FAIL("dynGrpCount<127: dynGrpCount=%d", (int)dynGrpCount);
    }

    // Textures are stored once per file. Their number comes from the first font, and clear
    // destroys them only through this record.
    VestaFontBinDump &f0 = fonts[first];
    f0.texOwner = true;
    crd.beginBlock();
    for (int i = 0; i < f0.tex.count(); i++)
    {
      crd.beginBlock();
      BaseTexture *t = d3d::create_dezo_tex(crd, 0, 0, 0, base);
      int id = -1;
      if (!t)
      {
        for (size_t k = first; k < fonts.size(); k++)
        {
          if (vesta_d3d_force_driver_reset) d3derr_in_device_reset("Driver3d error");
          else VES_FATAL("%s:\n%s", "Driver3d error", d3d::get_last_error());
        }
      }
      else
      {
        char tn[512];
        snprintf(tn, sizeof(tn), "%s@%i", base, i);
        // A file loaded twice would register the same texture name again, so a taken name gets the
        // index of the first new font: "ui@0" becomes "ui@0@3" when three fonts were there before.
        if (get_managed_res_id(tn) >= 0)
        {
          const size_t l = strlen(tn);
          snprintf(tn + l, sizeof(tn) - l, "@%d", (int)first);
        }
        id = register_managed_tex(tn, t);
      }
      // At this point tex and ownTex are still the same slots in the dump, so one store serves
      // both.
      for (size_t k = first; k < fonts.size(); k++)
        if (i < fonts[k].ownTex.count()) fonts[k].ownTex[i] = TexSlot{t, id, 0};
      crd.endBlock();
    }
    crd.endBlock();

    if (lbl == LABEL_VFB6 || (lbl == LABEL_VFZ7 && dynGrpCount))
    {
      crd.beginBlock();
      if (lbl == LABEL_VFB6)
      {
        uint16_t c16 = 0;
        crd.read(&c16, 2);
        dynGrpCount = c16;
      }
      if (dynGrpCount > 126) VES_ASSERT_FAIL("dynGrpCount<127: dynGrpCount=%d", (int)dynGrpCount);
      std::string nm;
      for (uint32_t g = 0; g < dynGrpCount; g++)
      {
        uint32_t l = 0;
        crd.read(&l, 4);
        // Checked before the resize, so a corrupt length neither allocates much nor reads past the
        // block.
        if (l > 4096 || int(l) > crd.getBlockRest()) throw IGenLoad::LoadException("bad group name", crd.tell());
        nm.resize(l);
        crd.read(nm.data(), int(l));
        // Names are padded to four bytes: a length of 5 skips 3 more bytes, a length of 8 skips
        // none.
        if (l & 3) crd.seekrel(int(4 - (l & 3)));
        uint8_t rec[4];
        crd.read(rec, 4);
        DynGrp d;
        d.ttfNameId = font_internal::ttfNames.addNameId(nm.c_str());
        memcpy(&d.pixHt, rec, 2);
        d.flags = rec[2];
        d.reserved = rec[3];
        f0.dynGrp.push_back(d);
      }
      crd.endBlock();
      // The names just added have new ids, and the face table has to cover them.
      font_internal::sync_ttf_recs();
      for (size_t k = first + 1; k < fonts.size(); k++) fonts[k].dynGrp = f0.dynGrp;
      const int atlases = (int)font_internal::dynFontTex.size();
      for (size_t k = first; k < fonts.size(); k++)
      {
        VestaFontBinDump &f = fonts[k];
        // One slot per atlas follows the font's own textures. With 2 own textures and 3 atlases,
        // slots 0 and 1 are the file's and 2 to 4 start free, marked by texId -1, for updateGen to
        // claim. The atlas count is taken now, so initDynFonts has to run before fonts with groups
        // are loaded.
        const int n = f.ownTex.count() + atlases;
        TexSlot *s = (TexSlot *)calloc(n ? n : 1, sizeof(TexSlot));
        for (int j = 0; j < n; j++) s[j] = j < f.ownTex.count() ? f.ownTex[j] : TexSlot{nullptr, -1, 0};
        // tex now lives outside the dump while ownTex still points into it; texSeparate tells
        // discard and clear to free this array on its own.
        f.tex.ptr = s;
        f.tex.cnt = n;
        f.texSeparate = true;
      }
    }
    debug("  loaded dynGrpCount=%d for %s (total dump(s) size %dK)", (int)dynGrpCount, crd.getTargetName(), int(total / 1024));
    // Counts unpacked bytes. Above 128K in total the dumps are dropped at once, and doFetch brings
    // each one back separately.
    if (total > 131072)
      for (size_t k = first; k < fonts.size(); k++) fonts[k].discard();
  }
  catch (const IGenLoad::LoadException &)
  {
    // When the fatal handler lets the program go on, the file adds nothing.
    for (size_t k = first; k < fonts.size(); k++) fonts[k].clear();
    fonts.resize(first);
    VES_FATAL("Error reading fonts file '%s'", base);
  }
}

// Returns the unpacked size, or 0 for a refused dump. dumpData is set only on success, which is
// what both callers test. A plain stream's exceptions pass through to the caller, those of a
// packed one are turned into a refusal.
int VestaFontBinDump::loadDumpData(IGenLoad &crd)
{
  uint32_t size = 0;
  uint8_t *buf = nullptr;
  // Frees the buffer on every way out that does not keep it, exceptions of the stream included.
  struct BufGuard
  {
    // A reference, not a copy: it follows the buffer when that is reallocated, and setting buf to
    // null disarms it.
    uint8_t *&b;
    ~BufGuard() { free(b); }
  } guard{buf};
  // limit: the most the stream can hold, or -1 when it cannot tell. The buffer then grows with the bytes
  // really read, so that the size word alone never decides the allocation.
  auto readBody = [&](IGenLoad &in, int limit) -> bool {
    if (in.tryRead(&size, 4) != 4) return false;
    if (size < DUMP_HDR || size > MAX_DUMP_SIZE || (limit >= 0 && size > uint32_t(limit))) return false;
    constexpr uint32_t FIRST_STEP = 64u << 10;
    // With a known limit the buffer has its full size at once. Otherwise it starts at 64K and
    // doubles: a 200K dump goes through 64K, 128K and 200K, each step taken only after the
    // previous one was filled.
    uint32_t cap = limit >= 0 ? size : std::min(size, FIRST_STEP), got = 0;
    // aligned_alloc wants a multiple of the alignment, so 641 bytes become 656. The table checks
    // rely on this base alignment.
    buf = (uint8_t *)aligned_alloc(16, (cap + 15) & ~15u);
    for (;;)
    {
      if (!buf) return false;
      if (in.tryRead(buf + got, int(cap - got)) != int(cap - got))
      {
        free(buf);
        buf = nullptr;
        return false;
      }
      got = cap;
      if (got == size) return true;
      cap = std::min(size, cap * 2);
      // If the larger block cannot be had, the old one is still freed and buf becomes null, which
      // the top of the loop turns into a refusal.
      uint8_t *grown = (uint8_t *)aligned_alloc(16, (cap + 15) & ~15u);
      if (grown) memcpy(grown, buf, got);
      free(buf);
      buf = grown;
    }
  };
  if (label == LABEL_VFZ7)
  {
    const int blen = crd.beginBlock();
    bool ok = false;
    {
      LzmaLoadCB z(false);
      try
      {
        z.open(crd, blen);
        // A dump larger than the packed block can make is refused before its buffer is allocated.
        ok = readBody(z, int(std::min<uint64_t>(z.maxUnpackedSize(), INT32_MAX)));
        // A refused dump stops the stream before its packed data is used up.
        if (!ok) z.ceaseReading();
        z.close();
      }
      catch (const IGenLoad::LoadException &)
      {
        // A damaged packed stream counts as a refused dump, so the block is still closed below.
        ok = false;
      }
    }
    crd.endBlock();
    if (!ok) return 0;
  }
  else
  {
    const int64_t total = crd.getTargetDataSize();
    // The 4 is the size word itself: in a 10000-byte file at position 12, at most 9984 bytes can
    // follow it.
    const int rest = total >= 0 ? int(std::max<int64_t>(0, total - crd.tell() - 4)) : -1;
    if (!readBody(crd, rest)) return 0;
  }

  // The header is checked before anything is patched; a dump that points outside itself is refused.
  Slice<GlyphData> g;
  Slice<UTablePage> ut;
  Slice<TexSlot> tx;
  Slice<uint16_t> pki;
  Slice<int32_t> pkd;
  const uint32_t hasKern = rd32(buf + 604);
  bool ok = patch_table(buf, size, 0, g, 4) && patch_table(buf, size, 16, ut, 8) && patch_table(buf, size, 32, tx, 8);
  // Glyph i owns the pairs from entry i up to entry i + 1, hence one entry more than there are
  // glyphs.
  if (ok && hasKern)
    ok = patch_table(buf, size, 608, pki, 2) && patch_table(buf, size, 624, pkd, 4) && pki.count() == g.count() + 1;
  // Entries must not fall or pass the pair count, or getDx would walk outside the table. With 0,
  // 3, 3, 5 glyph 0 has pairs 0 to 2, glyph 1 none and glyph 2 pairs 3 and 4.
  if (ok && hasKern)
    for (int i = 0; i < pki.count() && ok; i++)
      ok = pki[i] <= pkd.count() && (i == 0 || pki[i] >= pki[i - 1]);
  int32_t nameOfs = 0;
  memcpy(&nameOfs, buf + 584, 4);
  // A negative offset means no name. Otherwise the terminator must lie inside the dump, which also
  // bounds the strlen below.
  if (ok && nameOfs >= 0) ok = uint32_t(nameOfs) < size && memchr(buf + nameOfs, 0, size - nameOfs) != nullptr;
  if (ok && g.count() == 0) ok = false; // glyph 0 is every uncovered character's glyph
  // Page arrays: bounds and glyph indices.
  for (int p = 0; ok && p < ut.count(); p++)
  {
    int32_t gi, first, count;
    // Until it is patched, a page begins with the 32-bit offset of its index array; a negative one
    // marks a page without glyphs.
    memcpy(&gi, (uint8_t *)&ut[p], 4);
    first = ut[p].first;
    count = ut[p].count;
    if (gi < 0) continue;
    if (count < 0 || count > 65536 || uint32_t(gi) >= size || uint64_t(gi) + uint64_t(count) * 2 > size || (gi & 1))
    {
      ok = false;
      break;
    }
    const uint16_t *a = (const uint16_t *)(buf + gi);
    for (int k = 0; k < count; k++)
      if (a[k] != 0xFFFF && a[k] >= g.count())
      {
        ok = false;
        break;
      }
    (void)first;
  }
  // Loading rewrites the glyph records, the page entries, the texture slots and the page arrays (and glyph
  // generation the records again): none may share bytes with another of them or with what was checked in
  // place above (kerning tables, name), or a rewrite would change a checked offset, count or terminator.
  if (ok)
  {
    const Span written[] = {span_of(buf, g), span_of(buf, ut), span_of(buf, tx)};
    Span checked[] = {span_of(buf, pki), span_of(buf, pkd), {}};
    if (nameOfs >= 0) checked[2] = {uint64_t(nameOfs), uint64_t(nameOfs) + strlen((const char *)buf + nameOfs) + 1};
    for (int i = 0; i < 3 && ok; i++)
    {
      for (int j = i + 1; j < 3 && ok; j++) ok = !written[i].shares(written[j]);
      for (const Span &c : checked) ok = ok && !written[i].shares(c);
    }
    // Page arrays may share bytes with each other: their rewrite (0xFFFF to 0) keeps them valid.
    for (int p = 0; ok && p < ut.count(); p++)
    {
      int32_t gi;
      memcpy(&gi, (uint8_t *)&ut[p], 4);
      if (gi < 0) continue;
      const Span a{uint64_t(gi), uint64_t(gi) + uint64_t(ut[p].count) * 2};
      for (const Span &w : written) ok = ok && !a.shares(w);
      for (const Span &c : checked) ok = ok && !a.shares(c);
    }
  }
  if (!ok) return 0;

  // Everything was checked on locals up to here, so a refused dump leaves the record's metrics and
  // tables as they were.
  memcpy(&ht, buf + 48, 4);
  memcpy(&ascent, buf + 52, 4);
  memcpy(&descent, buf + 56, 4);
  memcpy(&lineSpacing, buf + 60, 4);
  memcpy(&originX, buf + 64, 4);
  memcpy(&originY, buf + 68, 4);
  classicFontTex = rd32(buf + 600);
  hasPairKern = hasKern;
  dumpData = buf;
  uint8_t *kept = buf;
  buf = nullptr; // kept as the record's dump
  name = nameOfs >= 0 ? (const char *)kept + nameOfs : nullptr;
  glyph = g;
  uTable = ut;
  tex = tx;
  ownTex = tx;
  texSeparate = false;
  // What the file holds in these slots is overwritten; the real textures are filled in by
  // loadFontsStream or doFetch.
  for (int i = 0; i < tex.count(); i++) tex[i] = TexSlot{nullptr, -1, 0};
  if (hasPairKern)
    pairKernIdx = pki, pairKernData = pkd;
  else
  {
    pairKernIdx = {}, pairKernData = {};
    for (int i = 0; i < glyph.count(); i++) glyph[i].flags &= 0x7F;
  }
  for (int i = 0; i < glyph.count(); i++)
  {
    GlyphData &gd = glyph[i];
    // An empty box has nothing to rasterise, so the low seven bits become 127, as updateGen also
    // does for a face that fails to open. Bit 7 stays: 0x83 turns into 0xFF and 0x03 into 0x7F.
    if (gd.x0 == gd.x1 && gd.y0 == gd.y1) gd.flags = uint8_t((gd.flags & 0x80) | 127);
  }
  for (int p = 0; p < uTable.count(); p++)
  {
    int32_t gi;
    memcpy(&gi, (uint8_t *)&uTable[p], 4);
    if (gi < 0)
    {
      uTable[p].glyphIdx = nullptr;
      continue;
    }
    uint16_t *a = (uint16_t *)(kept + gi);
    // Gaps inside a page become glyph 0, so getGlyphU can index without testing for them.
    for (int k = 0; k < uTable[p].count; k++)
      if (a[k] == 0xFFFF) a[k] = 0;
    uTable[p].glyphIdx = a;
  }

  // The space spans from the pen to its advance. The record's bytes get the values as they fit; the
  // full signed box is kept beside them for measuring and drawing.
  GlyphData &sp = const_cast<GlyphData &>(getGlyphU(0x20));
  spaceIdx = glyphIndex(sp);
  // The origin is taken out here and added back in getGlyphBox. With originX 3 and an advance of 8
  // the kept values are -3 and 5, giving a box from 0 to 8; the byte field would turn -3 into 253.
  spaceX0 = -originX, spaceY = -originY, spaceX1 = sp.dx - originX;
  sp.x0 = uint8_t(spaceX0);
  sp.y0 = sp.y1 = uint8_t(spaceY);
  sp.x1 = uint8_t(spaceX1);

  // The height of 'A' is used when it has one; otherwise the font height stays.
  capsHt = ht;
  if (uTable.count() && uTable[0].glyphIdx)
  {
    const GlyphData &a = getGlyphU('A');
    const int c = int(a.y1) - int(a.y0);
    if (c >= 1) capsHt = c;
  }
  return int(size);
}

// The high byte selects a page and the low byte, less the page's first code, an entry in it. For
// 0x0416 in a page that starts at 16, that is page 4 and entry 22 - 16 = 6. Characters outside the
// pages give glyph 0, and a font without loaded glyphs gives a constant empty glyph.
const VestaFontBinDump::GlyphData &VestaFontBinDump::getGlyphU(uint16_t c) const
{
  static const GlyphData none = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 127};
  if (!glyph.count()) return none;
  // The zero-width space is looked up as a tab.
  if (c == 0x200B) c = 9;
  const int p = c >> 8;
  if (p < uTable.count() && uTable[p].glyphIdx)
  {
    // Signed and wide, so that a code below the page's first one turns negative and is not taken
    // for a large index.
    const int64_t i = int64_t(c & 0xFF) - uTable[p].first;
    if (i >= 0 && i < uTable[p].count) return glyph[uTable[p].glyphIdx[i]];
  }
  return glyph[0];
}

void VestaFontBinDump::getGlyphBox(const GlyphData &g, int &x0, int &y0, int &x1, int &y1) const
{
  if (spaceIdx >= 0 && glyphIndex(g) == spaceIdx)
  {
    x0 = originX + spaceX0, x1 = originX + spaceX1;
    y0 = y1 = originY + spaceY;
    return;
  }
  x0 = originX + g.x0, y0 = originY + g.y0, x1 = originX + g.x1, y1 = originY + g.y1;
}

int VestaFontBinDump::getDx(const GlyphData &g, uint16_t next) const
{
  // A next character of 0 means that nothing follows, so the plain advance applies.
  if (!next || !g.hasKern() || !pairKernIdx.count()) return g.dx;
  const int gi = glyphIndex(g);
  if (gi < 0 || gi + 1 >= pairKernIdx.count()) return g.dx;
  // Each pair holds the next character in its low half and a signed correction in its high half.
  // 0xFFFE0056 means -2 before 'V', so an advance of 10 becomes 8.
  const int32_t *b = pairKernData.ptr + pairKernIdx[gi], *e = pairKernData.ptr + pairKernIdx[gi + 1];
  const int32_t *found = nullptr;
  if (e - b <= 16)
  {
    for (const int32_t *p = b; p < e; p++)
      if (uint16_t(*p) == next)
      {
        found = p;
        break;
      }
  }
  else if (next >= uint16_t(b[0]) && next <= uint16_t(e[-1]))
  {
    // Longer lists are searched by halves, which needs the pairs sorted by the character in their
    // low half.
    const int32_t *p = std::lower_bound(b, e, next, [](int32_t pair, uint16_t c) { return uint16_t(pair) < c; });
    if (p < e && uint16_t(*p) == next) found = p;
  }
  if (!found) return g.dx;
  const int corr = int16_t(uint32_t(*found) >> 16);
  // 0x7FFF stands for no correction.
  return corr == 0x7FFF ? g.dx : g.dx + corr;
}

// Does nothing without a dump. The name and the slots are copied first because they point into
// memory freed below. Textures are not destroyed, and height, ascent, descent, line spacing and
// caps height stay usable.
void VestaFontBinDump::discard()
{
  if (!dumpData) return;
  free(savedName);
  savedName = str_dup(name ? name : "");
  savedTex.assign(tex.ptr, tex.ptr + tex.count());
  // Atlas slots are not carried over: the glyph records that referred to them go with the dump.
  for (size_t i = ownTex.count(); i < savedTex.size(); i++) savedTex[i] = TexSlot{nullptr, -1, 0};
  if (texSeparate) free(tex.ptr);
  texSeparate = false;
  free(dumpData);
  dumpData = nullptr;
  ownTex = {};
  glyph = {}, uTable = {}, tex = {}, pairKernIdx = {}, pairKernData = {};
  originX = originY = 0;
  spaceIdx = -1;
  classicFontTex = hasPairKern = 0;
  delete genReq;
  genReq = nullptr;
  delete pendingTtf;
  pendingTtf = nullptr;
  name = savedName;
  debug("discarded font %s (%s,0x%08X)", name, fileName ? fileName : "", dumpOfs);
}

// Returns at once for a font that is loaded, comes from a TrueType face or has no file. On failure
// savedName and savedTex are untouched, so a later call can try again.
void VestaFontBinDump::doFetch()
{
  if (dumpData || ttfIdx >= 0 || !fileName) return;
  const int64_t t0 = ref_time_ticks();
  FullFileLoadCB crd;
  int sz = 0;
  if (crd.open(fileName, VF_READ | VF_QUIET_MISSING))
  {
    try
    {
      crd.seekto(dumpOfs);
      sz = loadDumpData(crd);
    }
    catch (const IGenLoad::LoadException &)
    {
      sz = 0;
    }
  }
  if (!dumpData)
  {
    // The font keeps its metrics and name and shows no glyphs.
    logerr("cannot fetch font %s from %s", savedName ? savedName : "", fileName);
    return;
  }
  const int own = ownTex.count();
  // Equal counts mean the font had no atlas slots and the dump's own array suffices. Otherwise the
  // longer separate array is rebuilt as loadFontsStream made it, with the atlas slots free again.
  if ((int)savedTex.size() == own)
    for (int i = 0; i < own; i++) ownTex[i] = savedTex[i];
  else
  {
    const int n = (int)savedTex.size();
    TexSlot *s = (TexSlot *)calloc(n ? n : 1, sizeof(TexSlot));
    for (int i = 0; i < n; i++) s[i] = savedTex[i];
    for (int i = 0; i < own && i < n; i++) ownTex[i] = savedTex[i];
    for (int i = own; i < n; i++) s[i].texId = -1, s[i].tex = nullptr;
    tex.ptr = s;
    tex.cnt = n;
    texSeparate = true;
  }
  savedTex.clear();
  savedTex.shrink_to_fit();
  // name points into the new dump again, so the copy is no longer referred to.
  free(savedName);
  savedName = nullptr;
  debug("fetched font %s (%s,0x%08X: memSz=%dK) for %.1f msec", name ? name : "", fileName, dumpOfs, sz / 1024,
    ref_time_delta_to_usec(ref_time_ticks() - t0) / 1000.0);
}

static void release_font_tex(const VestaFontBinDump *f, int idx, BaseTexture *t, int id)
{
  // An id that is no longer registered is skipped, so a texture already released is not destroyed
  // again.
  if (!t || id < 0 || !get_managed_res_name(id)) return;
  debug("%p.del tex[%d]: %p, %d", (const void *)f, idx, (void *)t, id);
  ShaderGlobal::reset_from_vars(id);
  unregister_managed_res(id);
  t->destroy();
}

void VestaFontBinDump::clear()
{
  delete genReq;
  delete pendingTtf;
  genReq = nullptr;
  pendingTtf = nullptr;
  dynGrp.clear();
  free(fileName);
  fileName = nullptr;
  if (ttfIdx >= 0)
    for (size_t i = 0; i < fontGlyphs.size(); i++) freeGlyphBlocks(i);
  fontGlyphs.clear(), fontHt.clear(), fontMx.clear();
  if (dumpData)
  {
    // ownTex lies inside the dump, so the textures go before the dump is freed. A discarded owner
    // finds them in savedTex instead, where atlas slots have texId -1 and are passed over.
    if (texOwner)
      for (int i = 0; i < ownTex.count(); i++) release_font_tex(this, i, ownTex[i].tex, ownTex[i].texId);
    if (texSeparate) free(tex.ptr);
    free(dumpData);
  }
  else if (texOwner)
    for (int i = 0; i < (int)savedTex.size() && i < 256; i++)
      if (savedTex[i].texId >= 0) release_font_tex(this, i, savedTex[i].tex, savedTex[i].texId);
  free(savedName);
  *this = VestaFontBinDump();
  ttfIdx = -1;
}

// The height keeps its now empty entry, so the indices shared with fontHt stay in step.
void VestaFontBinDump::freeGlyphBlocks(size_t ht_idx)
{
  if (ht_idx >= fontGlyphs.size()) return;
  for (GlyphPlace *b : fontGlyphs[ht_idx]) delete[] b;
  fontGlyphs[ht_idx].clear();
}
