// Font binary files from the generator: search by screen height, every label and version, the glyph
// queries, kerning, lazy fetching of large files, and broken or mutated files refused without harm.
#include "fontTestSupport.h"
#include "font.h"

#include <ioSys/fileIo.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaFiles.h>
#include <vestaTest/largestMalloc.h>
#include <vestaTest/tempDir.h>

#include <stdio.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

using GlyphData = VestaFontBinDump::GlyphData;
using font_test::Capture;
using font_test::file;

namespace
{
struct Fonts
{
  std::vector<VestaFontBinDump> t;
  ~Fonts()
  {
    for (auto &f : t) f.clear();
  }
};

std::string read_all(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void load_stream(Fonts &f, const std::string &bytes, const char *base = "x")
{
  InPlaceMemLoadCB crd(bytes.data(), (int)bytes.size());
  VestaFontBinDump::loadFontsStream(crd, f.t, base, false);
}
} // namespace

TEST(FontFileSearch, HeightSpecificFilesWinAndTheDescendingWalkComesBeforeThePlainFile)
{
  Capture cap;
  struct Case
  {
    const char *dir;
    int h;
    const char *font;
    bool specific;
  } cases[] = {
    {"sel", 1080, "B1080", true},   // B.1080.bin beats B.bin
    {"sel2", 1080, "B720", true},   // the walk down from 1080 finds 720 first
    {"sel3", 1080, "Bplain", false},
    {"near", 1000, "h1024", true},  // nearest standard height
    {"near", 1037, "h1050", true},  // a tie goes to the larger
    {"near", 3000, "h2160", true},
    {"near", 300, "h480", true},
    {"near", 1023, "h1024", true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.dir) + " " + std::to_string(c.h));
    Fonts f;
    VestaFontBinDump::loadFonts(f.t, file((std::string(c.dir) + "/B").c_str()).c_str(), c.h);
    ASSERT_EQ(f.t.size(), 1u);
    EXPECT_STREQ(f.t[0].name, c.font);
    EXPECT_EQ(f.t[0].hresDynamic, c.specific);
  }
}

TEST(FontFileSearch, MissingFileCallsTheHookAndShortFileIsFatal)
{
  Capture cap;
  static std::string missing;
  auto prev = ves_on_file_not_found;
  ves_on_file_not_found = [](const char *n) { missing = n; };
  Fonts f;
  VestaFontBinDump::loadFonts(f.t, file("nothing/here").c_str(), 720);
  ves_on_file_not_found = prev;
  EXPECT_TRUE(f.t.empty());
  EXPECT_EQ(missing, file("nothing/here"));
  EXPECT_TRUE(Capture::logged("cannot find font file for: <" + file("nothing/here") + ">, h=720"));

  VestaFontBinDump::loadFonts(f.t, file("nothing/here").c_str(), 720);
  EXPECT_TRUE(Capture::checked("cannot find font file for"));

  // short.bin holds 5 bytes; the plain name is found after the height walk.
  VestaFontBinDump::loadFonts(f.t, file("short").c_str(), 720);
  ASSERT_EQ(Capture::fatals.size(), 1u);
  EXPECT_EQ(Capture::fatals[0], "bad font file size 5: <" + file("short") + ">, h=720");
  EXPECT_TRUE(f.t.empty());
}

// What every label and version must give for the sample font.
void expect_sample_font(VestaFontBinDump &f)
{
  EXPECT_EQ(f.ht, 20);
  EXPECT_EQ(f.ascent, 15);
  EXPECT_EQ(f.descent, 5);
  EXPECT_EQ(f.lineSpacing, 22);
  EXPECT_EQ(f.capsHt, 12);
  ASSERT_EQ(f.glyph.count(), 7);
  struct G
  {
    uint16_t c;
    int glyph;
  } glyphs[] = {{'A', 1}, {' ', 2}, {9, 3}, {0x200B, 3}, {'V', 4}, {'E', 5}, {0x416, 6},
                {'B', 0}, {8, 0}, {0x5B, 0}, {0x150, 0}, {0x410, 0}, {0x418, 0}, {0xFFFF, 0}};
  for (const G &g : glyphs) EXPECT_EQ(f.glyphIndex(f.getGlyphU(g.c)), g.glyph) << "U+" << std::hex << g.c;

  // The empty box of group 3 becomes an empty glyph with its kerning bit kept.
  EXPECT_EQ(f.glyph[5].flags, 0x80 | 127);
  EXPECT_EQ(f.glyph[6].dynGrp(), 1);
  // The space spans from the pen (origin -1 as a byte) to its advance, without height.
  const GlyphData &sp = f.glyph[2];
  EXPECT_EQ(sp.x0, 255);
  EXPECT_EQ(sp.x1, 4);
  EXPECT_EQ(sp.y0, 15);
  EXPECT_EQ(sp.y1, 15);
  int x0, y0, x1, y1;
  f.getGlyphBox(sp, x0, y0, x1, y1); // signed: the origin's -1 does not wrap to 255
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 5);
  EXPECT_EQ(y0, 0);
  EXPECT_EQ(y1, 0);
  f.getGlyphBox(f.glyph[1], x0, y0, x1, y1);
  EXPECT_EQ(x0, 1);
  EXPECT_EQ(y0, -13);

  struct K
  {
    uint16_t c, next;
    int dx;
  } kern[] = {
    {'A', 'V', 9}, {'A', 'W', 11} /*0x7FFF*/, {'A', 0, 11}, {'A', 'X', 11},
    {'V', 'a', 0}, {'V', 'b', 1}, {'V', 'e', 10} /*0x7FFF in a long run*/, {'V', 's', 18}, {'V', 't', 19},
    {'V', 'u', 10}, {'V', '`', 10}, {'B', 'V', 9} /*no run*/, {'E', 'A', 9} /*empty glyph keeps kerning*/,
  };
  for (const K &k : kern) EXPECT_EQ(f.getDx(f.getGlyphU(k.c), k.next), k.dx) << char(k.c) << char(k.next);
}

namespace
{
// tmpmem for one test: records the largest request and refuses those above a cap, as an exhausted heap would.
struct CappedMem final : IMemAlloc
{
  IMemAlloc *real = tmpmem;
  size_t cap, largest = 0;
  explicit CappedMem(size_t c) : cap(c) { tmpmem = this; }
  ~CappedMem() { tmpmem = real; }
  void *take(size_t sz, bool must)
  {
    largest = std::max(largest, sz);
    return sz > cap ? nullptr : must ? real->alloc(sz) : real->tryAlloc(sz);
  }
  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  void *alloc(size_t sz) override { return take(sz, true); }
  void *tryAlloc(size_t sz) override { return take(sz, false); }
  void *allocAligned(size_t sz, size_t alignment, void *&raw) override { return real->allocAligned(sz, alignment, raw); }
  void shrink(void *p, size_t sz) override { real->shrink(p, sz); }
  bool expand(void *p, size_t sz) override { return real->expand(p, sz); }
  void *realloc(void *p, size_t sz) override { return real->realloc(p, sz); }
  void free(void *p) override { real->free(p); }
};
} // namespace

// liblzma writes an end marker behind each packed dump, and the properties may announce a dictionary far
// larger than the dump: both files load whole, without a failed check, on a heap of 64 MiB.
TEST(FontFileLabels, PackedDumpsWithEndMarkersAndHugeDictionariesLoad)
{
  Capture cap;
  for (const char *name : {"z7.bin", "z7_grp.bin", "z7_dict4g.bin"})
  {
    SCOPED_TRACE(name);
    Capture::checks.clear();
    Fonts f;
    {
      CappedMem mem(64 << 20);
      load_stream(f, read_all(file(name)));
      EXPECT_LT(mem.largest, size_t(64) << 20);
    }
    ASSERT_EQ(f.t.size(), 2u);
    EXPECT_STREQ(f.t[1].name, "second");
    expect_sample_font(f.t[0]);
    EXPECT_TRUE(Capture::checks.empty()) << Capture::checks[0];
  }
  EXPECT_TRUE(Capture::fatals.empty());
}

TEST(FontFileLabels, EveryLabelAndVersionLoadsTheSameFontsAndItsGroups)
{
  Capture cap;
  struct Case
  {
    const char *file;
    size_t groups;
    bool separateTex;
  } cases[] = {{"v5.bin", 0, false}, {"v6.bin", 2, true}, {"v6_nogrp.bin", 0, true}, {"z7.bin", 0, false},
               {"z7_grp.bin", 2, true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.file);
    Fonts f;
    load_stream(f, read_all(file(c.file)));
    ASSERT_EQ(f.t.size(), 2u);
    EXPECT_STREQ(f.t[0].name, "sample");
    EXPECT_STREQ(f.t[1].name, "second");
    EXPECT_EQ(f.t[1].ht, 30);
    EXPECT_TRUE(f.t[0].texOwner);
    EXPECT_FALSE(f.t[1].texOwner);
    expect_sample_font(f.t[0]);
    for (auto &font : f.t)
    {
      ASSERT_EQ(font.dynGrp.size(), c.groups);
      EXPECT_EQ(font.texSeparate, c.separateTex);
    }
    if (c.groups)
    {
      EXPECT_STREQ(font_internal::ttfNames.getName(f.t[1].dynGrp[0].ttfNameId), "DejaVuSans.ttf");
      EXPECT_EQ(f.t[0].dynGrp[0].pixHt, 16);
      EXPECT_EQ(f.t[0].dynGrp[0].flags, 1);
      EXPECT_STREQ(font_internal::ttfNames.getName(f.t[0].dynGrp[1].ttfNameId), "DejaVuSans-Bold.ttf");
      EXPECT_EQ(f.t[0].dynGrp[1].pixHt, 24);
    }
    EXPECT_TRUE(Capture::fatals.empty());
  }
}

TEST(FontFileLabels, UnknownLabelAndEmptyFilesAddNothingSilently)
{
  Capture cap;
  for (const char *name : {"unknown.bin", "zero.bin"})
  {
    Fonts f;
    load_stream(f, read_all(file(name)));
    EXPECT_TRUE(f.t.empty()) << name;
  }
  EXPECT_TRUE(Capture::fatals.empty());
  EXPECT_TRUE(Capture::checks.empty());
}

TEST(FontFileLabels, FontWithoutPageZeroTakesItsHeightAsCapsHeight)
{
  Capture cap;
  Fonts f;
  load_stream(f, read_all(file("nopage0.bin")));
  ASSERT_EQ(f.t.size(), 1u);
  EXPECT_EQ(f.t[0].capsHt, 20);
  EXPECT_EQ(f.t[0].glyphIndex(f.t[0].getGlyphU('A')), 0);
  EXPECT_EQ(f.t[0].glyphIndex(f.t[0].getGlyphU(0x100)), 1);
}

TEST(FontFileLazy, LargeFilesAreDiscardedAndFetchedOnFirstUse)
{
  for (const char *name : {"big.bin", "bigz.bin"})
  {
    SCOPED_TRACE(name);
    Capture cap;
    Fonts f;
    {
      FullFileLoadCB crd(file(name).c_str());
      VestaFontBinDump::loadFontsStream(crd, f.t, "big", false);
    }
    ASSERT_EQ(f.t.size(), 2u);
    for (int i = 0; i < 2; i++)
    {
      VestaFontBinDump &font = f.t[i];
      EXPECT_EQ(font.dumpData, nullptr);
      EXPECT_STREQ(font.name, i ? "big1" : "big0");
      EXPECT_EQ(font.ht, 20);
      EXPECT_EQ(font.ascent, 15);
      EXPECT_EQ(font.lineSpacing, 22);
      EXPECT_EQ(font.glyph.count(), 0);
      EXPECT_EQ(font.glyphIndex(font.getGlyphU('A')), -1); // no glyphs while released
    }
    EXPECT_TRUE(Capture::logged("discarded font big0"));
    f.t[1].doFetch();
    EXPECT_TRUE(Capture::logged("fetched font big1"));
    ASSERT_NE(f.t[1].dumpData, nullptr);
    EXPECT_STREQ(f.t[1].name, "big1");
    EXPECT_EQ(f.t[1].glyph.count(), 3007);
    EXPECT_EQ(f.t[1].getDx(f.t[1].getGlyphU('A'), 'V'), 9);
    EXPECT_EQ(f.t[0].dumpData, nullptr);
  }
}

TEST(FontFileLazy, AFetchFromAFileThatIsGoneLeavesAFontWithoutGlyphs)
{
  Capture cap;
  const std::string copy = file("gone.bin");
  ASSERT_EQ(system(("cp '" + file("big.bin") + "' '" + copy + "'").c_str()), 0);
  Fonts f;
  {
    FullFileLoadCB crd(copy.c_str());
    VestaFontBinDump::loadFontsStream(crd, f.t, "gone", false);
  }
  ASSERT_EQ(f.t.size(), 2u);
  ASSERT_EQ(remove(copy.c_str()), 0);
  f.t[0].doFetch();
  EXPECT_EQ(f.t[0].dumpData, nullptr);
  EXPECT_TRUE(Capture::logged("cannot fetch font big0"));
  EXPECT_STREQ(f.t[0].name, "big0");
  EXPECT_EQ(f.t[0].ht, 20);
  EXPECT_TRUE(f.t[0].getGlyphU('A').isEmpty());
  EXPECT_EQ(f.t[0].getDx(f.t[0].getGlyphU('A'), 'V'), 0);
  BBox2 box;
  EXPECT_EQ(f.t[0].compute_str_width_u(L"AV", -1, 1.f, box), 0);
  EXPECT_TRUE(Capture::fatals.empty());
}

TEST(FontFileBroken, BadDumpsAreRefusedAndTruncatedFilesEndInTheReadError)
{
  for (const char *what : {"glyph_ofs", "glyphidx", "kernidx", "name", "pages_ofs", "huge"})
    for (const char *kind : {"bad_", "badz_"})
    {
      const std::string name = std::string(kind) + what + ".bin";
      SCOPED_TRACE(name);
      Capture cap;
      Fonts f;
      load_stream(f, read_all(file(name.c_str())));
      EXPECT_TRUE(f.t.empty());
      EXPECT_TRUE(Capture::logged("bad font dump #0"));
    }
  // A dump cut short is refused; a stream block cut short is the read error.
  struct Cut
  {
    const char *name;
    size_t fatals;
  } cuts[] = {{"trunc.bin", 0}, {"truncz.bin", 1}};
  for (const Cut &c : cuts)
  {
    SCOPED_TRACE(c.name);
    Capture cap;
    Fonts f;
    load_stream(f, read_all(file(c.name)), "cut");
    EXPECT_TRUE(f.t.empty());
    ASSERT_EQ(Capture::fatals.size(), c.fatals);
    if (c.fatals)
    {
      EXPECT_EQ(Capture::fatals[0], "Error reading fonts file 'cut'");
    }
  }
}

// 48 bytes from the font-dump fuzzer: a "VFz" 7 file with one packed dump whose block word claims a
// gigabyte while 32 bytes follow, and whose LZMA properties announce a 4 GiB dictionary. The dictionary is
// bound by the bytes the stream really holds, so the loader asks for little; the dump is refused and the
// block that runs past the end of the memory is the read error, as for any cut block.
TEST(FontFileBroken, PackedDumpOverstatingItsBlockAsksForASmallDictionaryAndIsRefused)
{
  std::string bin;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) bin += char(v >> (8 * i));
  };
  u32('V' | 'F' << 8 | 'z' << 16 | 7u << 24);
  u32(1);          // one font
  u32(0);          // no glyph groups
  u32(0x3FFFFFFF); // the block word: its largest length, no flags
  bin += char(0x5D); // lc 3, lp 0, pb 2
  u32(0xFFFFFFFF);   // the announced dictionary
  bin.append(48 - bin.size(), '\0'); // range coder bytes: they decode to zeros, a dump size of 0
  ASSERT_EQ(bin.size(), 48u);

  vesta_test::TempDir dir;
  dir.write("fuzzed.bin", bin);
  const std::string base = dir.path("fuzzed");
  for (bool fromFile : {false, true})
  {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    Capture cap;
    Fonts f;
    size_t largest;
    {
      CappedMem mem(size_t(64) << 20);
      if (fromFile)
        VestaFontBinDump::loadFonts(f.t, base.c_str(), 720);
      else
        load_stream(f, bin, "fuzzed");
      largest = mem.largest;
    }
    EXPECT_LT(largest, size_t(1) << 20);
    EXPECT_TRUE(f.t.empty());
    EXPECT_FALSE(Capture::logged("LzmaDec_Allocate"));
    if (fromFile) // a file position may pass the end: the dump itself is what is refused
    {
      EXPECT_TRUE(Capture::logged("bad font dump #0 in '" + base + ".bin'"));
      EXPECT_TRUE(Capture::fatals.empty());
    }
    else
    {
      ASSERT_EQ(Capture::fatals.size(), 1u);
      EXPECT_EQ(Capture::fatals[0], "Error reading fonts file 'fuzzed'");
    }
    EXPECT_TRUE(Capture::checks.empty()) << Capture::checks[0];
  }
}

// Loading rewrites glyph records, page entries, texture slots and page arrays after checking the dump: a
// dump whose rewritten parts share bytes with each other or with the checked kerning tables and name is
// refused. The first case is the font-dump fuzzer's: the empty-box flag written into glyph 0 landed in
// the high byte of page 0's count, and the page rewrite then ran far past the dump. Page arrays that share
// bytes with each other stay valid through the rewrite and still load.
TEST(FontFileBroken, DumpsWhoseRewrittenPartsShareBytesAreRefused)
{
  const std::string orig = read_all(file("v5.bin"));
  constexpr size_t DUMP = 12; // the first dump's bytes, behind label, count and size word
  auto put = [](std::string &m, size_t at, uint32_t v) { memcpy(&m[DUMP + at], &v, 4); };
  struct Case
  {
    const char *name;
    std::vector<std::pair<size_t, uint32_t>> patch;
    bool loads;
  } cases[] = {
    // glyph table 640 -> 808: glyph 0's box is page 0's first (made 0: an empty box), its flags the high
    // byte of page 0's count
    {"glyph records over a page entry", {{0, 808}, {816 + 8, 0}}, false},
    {"texture slots over the name", {{32, 1200}, {36, 1}}, false},
    {"page 4 shares page 0's array", {{816 + 4 * 16, 1008}, {816 + 4 * 16 + 12, 9}}, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string m = orig;
    for (const auto &p : c.patch) put(m, p.first, p.second);
    Capture cap;
    Fonts f;
    load_stream(f, m);
    EXPECT_EQ(f.t.size(), c.loads ? 2u : 0u);
    EXPECT_EQ(Capture::logged("bad font dump #0"), !c.loads);
    if (c.loads) // U+0410 on is read through page 0's array: the box of char 9, then uncovered characters
    {
      EXPECT_EQ(f.t[0].glyphIndex(f.t[0].getGlyphU(0x410)), 3);
      EXPECT_EQ(f.t[0].glyphIndex(f.t[0].getGlyphU(0x416)), 0);
      EXPECT_EQ(f.t[0].glyphIndex(f.t[0].getGlyphU('A')), 1);
    }
  }
}

// Random byte changes of whole files: every outcome is a clean load, a refusal or a reported error.
TEST(FontFileBroken, MutatedFilesNeverBreakTheLoader)
{
  Capture cap;
  std::mt19937 rng(78);
  for (const char *name : {"v6.bin", "z7_grp.bin", "v5.bin"})
  {
    const std::string orig = read_all(file(name));
    for (int round = 0; round < 400; round++)
    {
      std::string m = orig;
      const int n = 1 + int(rng() % 4);
      for (int k = 0; k < n; k++)
      {
        // Mostly the dump header and tables, where the offsets are.
        const size_t at = rng() % 3 ? rng() % std::min<size_t>(m.size(), 1400) : rng() % m.size();
        m[at] = char(rng());
      }
      if (rng() % 8 == 0) m.resize(rng() % m.size());
      Fonts f;
      load_stream(f, m);
      for (auto &font : f.t)
        for (int c = 0; c < 0x500; c += 7)
        {
          const GlyphData &g = font.getGlyphU(uint16_t(c));
          (void)font.getDx(g, 'V');
        }
    }
  }
  SUCCEED();
}

namespace
{
// A memory stream that, like a decoder's, cannot tell its size.
struct UntoldSizeLoad final : InPlaceMemLoadCB
{
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  int64_t getTargetDataSize() override { return -1; }
};
} // namespace

// A dump is allocated for its size word before it is read. From a stream that knows its size the word is
// checked against what is left; from one that cannot tell, the buffer grows with the bytes really read: a
// word of 63 MiB in front of a few hundred bytes costs no such block, and large dumps still load.
TEST(FontFileBroken, DumpFromAStreamThatCannotTellItsSizeIsAllocatedAsItIsRead)
{
  if (!vesta_test::LargestMalloc::available())
    GTEST_SKIP() << "allocations can be noted only under the sanitizer";
  {
    Capture cap;
    Fonts f;
    const std::string big = read_all(file("big.bin"));
    uint32_t firstDump = 0;
    ASSERT_GT(big.size(), 12u);
    memcpy(&firstDump, big.data() + 8, 4);
    ASSERT_GT(firstDump, 64u << 10) << "the first dump is larger than the first step of the buffer";
    UntoldSizeLoad crd(big.data(), (int)big.size());
    VestaFontBinDump::loadFontsStream(crd, f.t, "big", false);
    ASSERT_EQ(f.t.size(), 2u);
    EXPECT_STREQ(f.t[1].name, "big1");
    EXPECT_TRUE(Capture::fatals.empty());
  }

  std::string bin;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) bin += char(v >> (8 * i));
  };
  u32('V' | 'F' << 8 | 'B' << 16 | 5u << 24);
  u32(1);         // one font
  u32(63u << 20); // the dump's size word
  bin.append(700, '\0');
  Capture cap;
  Fonts f;
  UntoldSizeLoad crd(bin.data(), (int)bin.size());
  size_t largest = 0;
  {
    const vesta_test::LargestMalloc noted;
    VestaFontBinDump::loadFontsStream(crd, f.t, "overstated", false);
    largest = noted.bytes();
  }
  EXPECT_TRUE(f.t.empty());
  EXPECT_LT(largest, size_t(1) << 20);
  EXPECT_TRUE(Capture::logged("bad font dump #0"));
  EXPECT_TRUE(Capture::fatals.empty());
}
