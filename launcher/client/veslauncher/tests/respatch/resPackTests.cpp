// Pack headers read and checked from packs the tests build, and lookups of resources and textures.
#include "packFixture.h"

#include <ioSys/genIo.h>
#include <ioSys/genIo.h>
#include <ioSys/romFsData.h>
#include <osApiWrappers/romFsMount.h>
#include <vestaTest/logCapture.h>

using namespace packs;

namespace
{
class PackHeaders : public LauncherFolderTest
{
protected:
  std::string p(const std::string &rel) const { return dir.path(rel); }
  // Writes the list and the packs, then loads them as installed packs.
  bool load(const Version &v, DynTab<GrpBinData> &g, DynTab<DxpBinData> &d, const char *base = nullptr)
  {
    write_file(p("res/resPacks.blk"), v.list());
    for (const auto &x : v.grp)
      write_file(p("res/" + x.first), x.second);
    for (const auto &x : v.dxp)
      write_file(p("res/" + x.first), x.second);
    // With a null base, pack paths are relative to the list's own folder. The last argument is the
    // folder outside which packs are skipped.
    return load_packs(p("res/resPacks.blk").c_str(), base, g, d, false, nullptr, dir.root.c_str());
  }

  static Grp sample_grp()
  {
    Grp g;
    g.res = {{"alpha", bytes(100, 1)}, {"beta", bytes(7, 2)}, {"gamma", bytes(33, 3)}};
    return g;
  }
  // The 13-byte texture forces a gap of 3 bytes before the next one, which tells a stored size
  // from the distance between two offsets.
  static Dxp sample_dxp()
  {
    Dxp d;
    d.tex = {{"ui/a?Q1-2", bytes(64, 4)}, {"ui/b", bytes(13, 5), 0x35545844, 8, 8}, {"ui/c", bytes(32, 6)}};
    return d;
  }
};

// Checks the loaded fields against the offsets the builders left. The sizes of GRP2 resources have
// to be worked out: beta starts at 244 and gamma at 251, which makes 7 bytes, and gamma runs to
// the file's end at 284, which makes 33.
TEST_F(PackHeaders, InstalledPacksAreReadWithNamesSizesAndHeaderAreas)
{
  Grp g = sample_grp();
  Dxp d = sample_dxp();
  std::string gf = g.build(), df = d.build();
  DynTab<GrpBinData> grp;
  DynTab<DxpBinData> dxp;
  LogCapture log;
  ASSERT_TRUE(load({{{"packs/Main.grp", gf}}, {{"tex/ui.dxp.bin", df}}}, grp, dxp));
  EXPECT_EQ(log.count("loaded 1 grp(s) and 1 dxp(s) from " + p("res/resPacks.blk")), 1);
  ASSERT_EQ(grp.size(), 1);
  ASSERT_EQ(dxp.size(), 1);
  const GrpBinData &e = grp[0];
  EXPECT_STREQ(e.fname.str(), p("res/packs/Main.grp").c_str());
  EXPECT_EQ(e.packSize, int64_t(gf.size()));
  // The kept header includes the padding: 144 bytes, though the dump ends at 129.
  EXPECT_EQ(std::string(e.hdr.begin(), e.hdr.end()), gf.substr(0, g.hdrArea));
  ASSERT_EQ(e.res.size(), 3u);
  for (int i = 0; i < 3; i++)
  {
    EXPECT_STREQ(e.resName(i), g.res[size_t(i)].name.c_str());
    EXPECT_EQ(e.res[size_t(i)].ofs, int64_t(g.dataOfs[size_t(i)]));
    EXPECT_EQ(e.res[size_t(i)].size, int64_t(g.res[size_t(i)].data.size()));
  }
  const DxpBinData &x = dxp[0];
  EXPECT_EQ(x.packSize, int64_t(df.size()));
  EXPECT_EQ(std::string(x.hdr.begin(), x.hdr.end()), df.substr(0, dxp_header_area(df)));
  ASSERT_EQ(x.tex.size(), 3u);
  EXPECT_STREQ(x.name(0), "ui/a?Q1-2");
  EXPECT_EQ(x.tex[1].ofs, int64_t(d.dataOfs[1]));
  // This is the size in the record; the next texture starts 16 bytes further on, at 360.
  EXPECT_EQ(x.tex[1].size, 13);
  EXPECT_EQ(x.texHeader(1).d3dFormat, 0x35545844u);
  EXPECT_EQ(x.texHeader(1).w, 8);
}

// Neither the list nor the packs are written to disk here: the loader finds them in the mounted
// image, under the folder where the real files would be, and must still name the packs without the
// "cache.bin" ending.
TEST_F(PackHeaders, CacheCopiesNameTheRealPacksAndImplyTheirSizes)
{
  Grp g = sample_grp();
  Dxp d = sample_dxp();
  Version v{{{"packs/main.grp", g.build()}}, {{"tex/ui.dxp.bin", d.build()}}};
  // No prefix, because the mount path below already ends in "res/".
  std::string img = make_image(dir.root, v, "");
  ASSERT_FALSE(img.empty());
  VirtualRomFsData *fs = load_rofs_dump_from_mem(GenSlice<const char>(img.data(), intptr_t(img.size())), tmpmem);
  ASSERT_NE(fs, nullptr);
  const std::string mp = p("res/");
  add_rofs(fs, false, mp.c_str());
  DynTab<GrpBinData> grp;
  DynTab<DxpBinData> dxp;
  bool ok = load_packs(p("res/resPacks.blk").c_str(), nullptr, grp, dxp, true, nullptr);
  // Unmounted before its memory is freed, and both before the next check that could end the test,
  // so a failed load leaves no mount behind for later tests.
  remove_rofs(fs);
  tmpmem->free(fs);
  ASSERT_TRUE(ok);
  ASSERT_EQ(grp.size(), 1);
  ASSERT_EQ(dxp.size(), 1);
  EXPECT_STREQ(grp[0].fname.str(), p("res/packs/main.grp").c_str());
  // The copy holds just the 144 header bytes, but the length in its prefix gives that of the real
  // pack: 268 + 16 is 284.
  EXPECT_EQ(grp[0].packSize, int64_t(v.grp[0].second.size()));
  EXPECT_STREQ(dxp[0].fname.str(), p("res/tex/ui.dxp.bin").c_str());
  EXPECT_EQ(dxp[0].packSize, int64_t(v.dxp[0].second.size())); // the last texture's end
}

// A bad pack costs only itself: the loader still returns true and keeps the good one. A list that
// cannot be loaded gives false.
TEST_F(PackHeaders, UnusablePacksAreLeftOut)
{
  Grp g = sample_grp();
  const std::string good = g.build();
  // One byte more and one byte less than the 284 the prefix tells of.
  std::string longer = good + "x", shorter = good.substr(0, good.size() - 1), magic = good, dxpVer = sample_dxp().build();
  magic[3] = '3';
  put32(dxpVer, 4, 3);
  // Seen from res/, this climbs to the folder above the test's root.
  const std::string outside = "../../outside.grp";
  DynTab<GrpBinData> grp;
  DynTab<DxpBinData> dxp;
  LogCapture log;
  ASSERT_TRUE(load({{{"longer.grp", longer}, {"shorter.grp", shorter}, {"magic.grp", magic}, {"good.grp", good}},
                     {{"ver.dxp.bin", dxpVer}}},
    grp, dxp));
  // A partly written pack (length other than its header says) is no source; neither is a wrong kind.
  ASSERT_EQ(grp.size(), 1);
  EXPECT_STREQ(grp[0].fname.str(), p("res/good.grp").c_str());
  EXPECT_EQ(dxp.size(), 0);

  // Missing packs and packs outside the game folder are skipped.
  std::filesystem::remove(p("res/good.grp"));
  // The "other" entry names the missing pack a second time, so the single failed open counted
  // below shows that it is not read as a pack.
  write_file(p("res/resPacks.blk"), "gameResPacks{\n  pack:t=\"good.grp\"\n  pack:t=\"" + outside + "\"\n  other:t=\"good.grp\"\n}\n");
  DynTab<GrpBinData> g2;
  log.clear();
  ASSERT_TRUE(load_packs(p("res/resPacks.blk").c_str(), nullptr, g2, dxp, false, nullptr, dir.root.c_str()));
  EXPECT_EQ(g2.size(), 0);
  EXPECT_EQ(log.count("failed to open " + p("res/good.grp")), 1);
  EXPECT_EQ(log.count("pack " + p("res/" + outside) + " is outside " + dir.root + ", skipped"), 1);

  EXPECT_FALSE(load_packs(p("res/missing.blk").c_str(), nullptr, g2, dxp, false, nullptr));
  EXPECT_EQ(log.count("cannot load res pack list: " + p("res/missing.blk")), 1);
}

// In each row a table, name or item list no longer fits in the dump, or an index has no name. The
// whole pack is then dropped, yet the load itself succeeds.
TEST_F(PackHeaders, CorruptedDumpsAreDroppedWithTheirCode)
{
  // Each case damages one field of a good pack.
  Grp g = sample_grp();
  // The rows that damage a reference need one to exist, and it must be valid until then: names 0
  // and 1 are there, and its item list is empty.
  g.refs = {{0, 1, 0, 0}};
  const std::string base = g.build();
  Dxp d = sample_dxp();
  const std::string dbase = d.build();
  // Filled after both build() calls, which set the table offsets used here. VeZ2 tables are placed
  // from the dump's start, hence the added 16. With three names, 0 to 2 and -1 are valid indexes,
  // so the rows try 3 and 0xFFFE, which is -2.
  const struct
  {
    const char *what;
    bool grp;
    size_t at;
    uint32_t value;
    bool word16;
    // Compared with the number logged in brackets after the path, so a pack refused with another
    // number does not pass for the expected case.
    int code;
  } rows[] = {
    {"names table beyond the dump", true, 16, 0x10000, false, 228},
    {"name offset 0xFFFFFFFF", true, g.namesTable + 4, 0xFFFFFFFF, false, 231},
    {"name offset past the dump", true, g.namesTable, uint32_t(g.hdrArea + 3), false, 231},
    {"resource table beyond the dump", true, 36, 1000, false, 234},
    {"resource name index too large", true, g.resTable + 12 + 8, 3, true, 237},
    {"resource name index below -1", true, g.resTable + 8, 0xFFFE, true, 237},
    {"reference table beyond the dump", true, 48, 0x7FFFFFF0, false, 241},
    {"first reference name index", true, g.refTable + 4, 9, true, 245},
    {"second reference name index", true, g.refTable + 6, 0xFFF0, true, 247},
    {"reference item list", true, g.refTable + 12, 4000, false, 250},
    {"texture names table", false, 16, 0x100000, false, 373},
    {"negative texture name offset", false, 16 + d.namesTable, 0x80000000, false, 376},
    {"texture headers table", false, 32, 0xFFFF0, false, 380},
    {"texture records table", false, 48, 0xFFFF0, false, 383},
  };
  for (const auto &r : rows)
  {
    // A fresh copy for each row, so that one damage cannot hide another.
    std::string f = r.grp ? base : dbase;
    if (r.word16)
      put16(f, r.at, uint16_t(r.value));
    else
      put32(f, r.at, r.value);
    DynTab<GrpBinData> grp;
    DynTab<DxpBinData> dxp;
    LogCapture log;
    Version v;
    (r.grp ? v.grp : v.dxp).push_back({"bad.bin", f});
    ASSERT_TRUE(load(v, grp, dxp)) << r.what;
    EXPECT_EQ(grp.size() + dxp.size(), 0) << r.what;
    EXPECT_EQ(log.count("file is corrupted: " + p("res/bad.bin") + " (" + std::to_string(r.code) + ")"), 1) << r.what;
  }
}

// Unlike a broken table, a bad data range costs just its own record: it gets size 0 but stays in
// place, so the indexes of its neighbours still hold.
TEST_F(PackHeaders, SuspiciousRecordsAreNeutralised)
{
  Grp g = sample_grp();
  std::string f = g.build();
  // beta's offset moves into the header: alpha then runs past it and beta backwards.
  put32(f, g.resTable + 12 + 4, 20);
  Dxp d = sample_dxp();
  std::string df = d.build();
  // The size field of the third record; the whole file has only 392 bytes.
  put32(df, 16 + d.recTable + 2 * 24 + 16, 1000000); // ui/c ends past the file
  DynTab<GrpBinData> grp;
  DynTab<DxpBinData> dxp;
  LogCapture log;
  ASSERT_TRUE(load({{{"g.grp", f}}, {{"t.dxp", df}}}, grp, dxp));
  ASSERT_EQ(grp.size(), 1);
  EXPECT_EQ(grp[0].res[1].ofs, 0);
  EXPECT_EQ(grp[0].res[1].size, 0);
  // gamma's own offset was not touched, so 284 - 251 is still 33.
  EXPECT_EQ(grp[0].res[2].size, 33);
  EXPECT_EQ(log.countPrefix(p("res/g.grp") + ": corrupted res 1 <beta>"), 1);
  ASSERT_EQ(dxp.size(), 1);
  EXPECT_EQ(dxp[0].tex[2].size, 0);
  EXPECT_EQ(log.countPrefix(p("res/t.dxp") + ": corrupted tex 2 <ui/c>"), 1);
}

// These packs are not skipped like other bad ones: the exception passes out of load_packs, so a
// caller has to be ready for it and undo its own setup.
TEST_F(PackHeaders, TruncatedHeadersEndTheCallWithTheStreamError)
{
  const std::string dxpFile = sample_dxp().build();
  std::string huge = dxpFile;
  put32(huge, 12, 0xFFFFFF00); // a dump far larger than the file is refused before it is read
  // The first is cut inside the 16-byte prefix, the second inside the 260-byte dump. The explicit
  // length 7 keeps the zero bytes, at which a plain literal would end.
  for (const std::string &f : {std::string("VeZ2\x02\0\0", 7), dxpFile.substr(0, 40), huge})
  {
    DynTab<GrpBinData> grp;
    DynTab<DxpBinData> dxp;
    EXPECT_THROW(load({{}, {{"t.dxp", f}}}, grp, dxp), IGenLoad::LoadException);
  }
}

// The list is given without a folder, so its packs are looked for in "." and named from there.
TEST_F(PackHeaders, EmptyBaseFolderMeansTheWorkingFolder)
{
  Grp g = sample_grp();
  write_file(p("w/resPacks.blk"), "gameResPacks{ pack:t=\"a.grp\" }");
  write_file(p("w/a.grp"), g.build());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(p("w").c_str()), 0);
  DynTab<GrpBinData> grp;
  DynTab<DxpBinData> dxp;
  bool ok = load_packs("resPacks.blk", nullptr, grp, dxp, false, nullptr);
  // The working folder belongs to the whole process. It is set back before the result is checked,
  // because a failed ASSERT ends the test at once and would leave later tests in the wrong folder.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(ok);
  ASSERT_EQ(grp.size(), 1);
  EXPECT_STREQ(grp[0].fname.str(), "./a.grp");
}

// If the preferred pack holds the name, it decides: a wrong size there gives false without a match
// from another pack. The pack and resource indexes are set even then, so they alone do not mean a
// usable match.
TEST_F(PackHeaders, ResourceLookupPrefersItsPackThenTheOthers)
{
  Grp a, b;
  // The two equal names show which one wins. The last resource has no name entry at all, and the
  // search has to get past it.
  a.res = {{"one", bytes(10, 1)}, {"dup", bytes(5, 2)}, {"dup", bytes(6, 3)}, {"", bytes(4, 9), -1}};
  b.res = {{"two", bytes(20, 4)}, {"one", bytes(11, 5)}};
  DynTab<GrpBinData> grp;
  DynTab<DxpBinData> dxp;
  ASSERT_TRUE(load({{{"a.grp", a.build()}, {"b.grp", b.build()}}, {}}, grp, dxp));
  ASSERT_EQ(grp.size(), 2);
  LogCapture log;
  // "one" has 10 bytes in a.grp and 11 in b.grp. With -1 no pack is preferred, so even a hit in
  // the first pack is logged as moved.
  const struct
  {
    int preferred;
    const char *name;
    int64_t size;
    bool found;
    int pack, res;
    // Null where the row does not check the log.
    const char *line;
  } rows[] = {
    {0, "one", 10, true, 0, 0, nullptr},
    {0, "one", 11, false, 0, 0, nullptr}, // the preferred pack decides, even with another size
    {1, "one", 11, true, 1, 1, nullptr},
    {-1, "one", 10, true, 0, 0, "moved res: one  sz=10"},
    {1, "dup", 5, true, 0, 1, "moved res: dup  sz=5"}, // the first of two equal names
    {0, "two", 20, true, 1, 0, "moved res: two  sz=20"},
    {0, "three", 1, false, -1, -1, "new res: three  sz=1"},
  };
  for (const auto &r : rows)
  {
    log.clear();
    int pk = -1, rs = -1;
    EXPECT_EQ(GrpBinData::findRes(grp, r.preferred, r.name, r.size, pk, rs), r.found) << r.name;
    EXPECT_EQ(pk, r.pack) << r.name;
    EXPECT_EQ(rs, r.res) << r.name;
    if (r.line)
    {
      EXPECT_EQ(log.count(r.line), 1) << r.line;
    }
  }
  patch_update_game_resources_verbose = 1;
  log.clear();
  int pk, rs;
  // b.grp holds "one" with 11 bytes, so 10 is refused although a.grp has a resource that fits.
  EXPECT_FALSE(GrpBinData::findRes(grp, 1, "one", 10, pk, rs));
  // The setting is global, so it goes back to 0 right after the call and does not add lines to the
  // logs of later tests.
  patch_update_game_resources_verbose = 0;
  EXPECT_EQ(log.countPrefix("res one"), 1);
}

// Names are compared without the part from "?" on, so "t/a" finds "t/a?Q1". Format, width and
// height have to agree as well; where they do not, the result is false, but the indexes still
// point to the texture of that name.
TEST_F(PackHeaders, TextureLookupMatchesBaseNamesFormatAndDimensions)
{
  Dxp a, b;
  a.tex = {{"t/a?Q1", bytes(64, 1)}, {"t/b", bytes(16, 2), 0x31545844, 8, 8}};
  b.tex = {{"t/c", bytes(8, 3), 0x35545844, 4, 4}};
  DynTab<GrpBinData> grp;
  DynTab<DxpBinData> dxp;
  ASSERT_TRUE(load({{}, {{"a.dxp", a.build()}, {"b.dxp", b.build()}}}, grp, dxp));
  // Zeroes the rest of the header, so the rows differ in these three fields alone.
  auto hdr = [](uint32_t fmt, uint16_t w, uint16_t h) {
    dezo::Header x{};
    x.d3dFormat = fmt;
    x.w = w;
    x.h = h;
    return x;
  };
  LogCapture log;
  const struct
  {
    int preferred;
    const char *base;
    dezo::Header h;
    // Not a condition for a match, so a texture that only grew can still be a source, as t2 in
    // Game is when it goes from 128 to 200 bytes.
    int64_t size;
    bool found;
    int pack, tex;
  } rows[] = {
    {0, "t/a", hdr(0x31545844, 4, 4), 64, true, 0, 0},
    {0, "t/a", hdr(0x31545844, 4, 4), 99, true, 0, 0}, // sizes are not compared
    {0, "t/b", hdr(0x31545844, 8, 4), 16, false, 0, 1},
    {0, "t/c", hdr(0x35545844, 4, 4), 8, true, 1, 0},
    {1, "t/b", hdr(0x11111111, 8, 8), 16, false, 0, 1},
    {-1, "t/d", hdr(0x31545844, 4, 4), 8, false, -1, -1},
  };
  for (const auto &r : rows)
  {
    int pk = -1, tx = -1;
    EXPECT_EQ(DxpBinData::findTex(dxp, r.preferred, r.base, r.h, r.size, pk, tx), r.found) << r.base;
    EXPECT_EQ(pk, r.pack) << r.base;
    EXPECT_EQ(tx, r.tex) << r.base;
  }
  EXPECT_EQ(log.count("moved tex: t/c  sz=8"), 1);
  EXPECT_EQ(log.count("new tex: t/d  sz=8"), 1);
}

// ".." is worked out before the paths are compared, and the files need not exist. A shared
// beginning is not enough: next to "game", the path "gamex/a.grp" is outside. The folder itself
// counts as inside.
TEST(ResPathInside, OnlyPathsBelowTheFolder)
{
  vesta_test::TempDir t{"respath_"};
  std::filesystem::create_directories(t.path("game/res"));
  std::filesystem::create_directories(t.path("elsewhere"));
  // A path through this link counts as inside although it leads out, so code that must not write
  // through links needs its own check for them.
  std::filesystem::create_directory_symlink(t.path("elsewhere"), t.path("game/link"));
  const std::string g = t.path("game");
  const struct
  {
    std::string path;
    bool inside;
  } rows[] = {
    {g + "/res/a.grp", true},
    {g + "/res/../b.grp", true},
    {g + "/new/dir/c.grp", true},
    {g, true},
    {g + "/../x.grp", false},
    {g + "/res/../../x.grp", false},
    {g + "x/a.grp", false},
    {g + "/link/a.grp", true}, // the folder's owner may link parts of it elsewhere
    {"/etc/passwd", false},
  };
  for (const auto &r : rows)
    EXPECT_EQ(res_path_inside(r.path.c_str(), g.c_str()), r.inside) << r.path;
}
} // namespace
