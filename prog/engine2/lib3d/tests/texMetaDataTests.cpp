// Texture parameters: names split at their suffix, the suffix decoded, encoded and checked, the block
// form read and written, and the parameters applied to a texture.
#include <3d/texMetaData.h>

#include "fakeResources.h"

#include <baseUtil/vestaString.h>
#include <drv3d/baseTexture.h>
#include <ioSys/dataBlock.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace
{
// Drives TextureMetaData mostly through tables of suffixes: a name goes into decode or decodeData,
// and the resulting record is compared field by field, encoded back to text, or applied to a fake
// texture. Other tests pass records through a DataBlock, and LogCapture checks the lines logged
// for refused input. The two helpers here turn addressing modes and mip skips into short strings,
// so a row can state three values as one; modes 0 to 4 index the letters, so "cbc" is 2, 3, 2. The
// last test changes the global vgs_tex_anisotropy and puts it back.
std::string addr(const TextureMetaData &m) { return {"wmcbo"[m.addrU], "wmcbo"[m.addrV], "wmcbo"[m.addrW]}; }
std::string mips(const TextureMetaData &m)
{
  return std::to_string(m.hqMip) + "," + std::to_string(m.mqMip) + "," + std::to_string(m.lqMip);
}
} // namespace

// Null is the failure signal. An empty base is a success and comes back as "", so the two must not
// be confused.
TEST(TextureMetaData, DecodeSplitsValidNamesAndRejectsBadSuffixes)
{
  const struct
  {
    const char *name, *base; // base null: the suffix does not decode
  } rows[] = {
    {"ui/a.dds", "ui/a.dds"},
    {"ui/a?Q1-2", "ui/a"},
    {"ui/a?q1-2-3awcFsMpL-250Nm4P1T0Z1X0DU3<>", "ui/a"},
    {"a?Bff00ff00Ab", "a"},
    {"a?b?Ac", "a?b"}, // the last '?' counts
    {"?Ac", ""},
    {"a?Sbase?tex", nullptr}, // only the text after the last "?" is the suffix
    {"a?Sbase", "a"},
    {"a?K", nullptr},
    {"a?A", nullptr},
    {"a?Bff00", nullptr},
    {"a?Fl", nullptr},  // linear is no texture filter
    {"a?Ms", nullptr},  // smooth is no mip filter
    {"a?Nd0", nullptr}, // division by zero anisotropy
    {"a?Nm33", nullptr},
    {"a?P2", nullptr},
    {"a?Q-1", nullptr},
  };
  for (const auto &r : rows)
  {
    TextureMetaData tmd;
    String out;
    const char *b = tmd.decode(r.name, &out);
    if (r.base)
    {
      ASSERT_NE(b, nullptr) << r.name;
      EXPECT_STREQ(b, r.base) << r.name;
    }
    else
      EXPECT_EQ(b, nullptr) << r.name;
  }
  TextureMetaData tmd;
  // A null buffer is accepted even with a suffix present. Q3-1 gives hq 3 and mq 1, lq keeps its
  // default 2, and both are then lifted to 3.
  EXPECT_STREQ(tmd.decode("x?Q3-1", nullptr), "x");
  EXPECT_EQ(mips(tmd), "3,3,3"); // raised to the high-quality skip
}

TEST(TextureMetaData, SuffixFieldsAndErrorOffsets)
{
  // An address part shorter than three letters repeats its last one, so "Acw" is c, w, w. A mip
  // skip may not fall below the one before it: "Q1-0-4" becomes 1,1,4. Flags start at 6; in
  // "P1T0Z0X1D", T0 and Z0 clear those two bits while P1, X1 and D set 0x19.
  const struct
  {
    const char *name;
    // With the '?' as 0, the K of "?AcK" is at 3. On an error row the columns after this one are
    // fillers that the loop does not read.
    int errAt; // -1: decodes
    const char *addr, *mips;
    int lod, aniFunc, aniso, flags, texF, mipF, stub, low, high;
    const char *base;
  } rows[] = {
    {"t?Aw", -1, "www", "0,1,2", 0, 1, 1, 6, 0, 0, 0, 0, 0, ""},
    {"t?Acw", -1, "cww", "0,1,2", 0, 1, 1, 6, 0, 0, 0, 0, 0, ""},
    {"t?Acwm", -1, "cwm", "0,1,2", 0, 1, 1, 6, 0, 0, 0, 0, 0, ""},
    {"t?ACWM", -1, "cwm", "0,1,2", 0, 1, 1, 6, 0, 0, 0, 0, 0, ""},
    {"t?Q3", -1, "www", "3,3,3", 0, 1, 1, 6, 0, 0, 0, 0, 0, ""},
    {"t?Q1-0-4", -1, "www", "1,1,4", 0, 1, 1, 6, 0, 0, 0, 0, 0, ""},
    {"t?Q17", -1, "www", "1,1,2", 0, 1, 1, 6, 0, 0, 0, 0, 0, ""}, // kept to 4 bits
    {"t?L-500Ac", -1, "ccc", "0,1,2", -500, 1, 1, 6, 0, 0, 0, 0, 0, ""},
    {"t?Na8", -1, "www", "0,1,2", 0, 3, 8, 6, 0, 0, 0, 0, 0, ""},
    {"t?P1T0Z0X1D", -1, "www", "0,1,2", 0, 1, 1, 0x19, 0, 0, 0, 0, 0, ""},
    {"t?FbMn", -1, "www", "0,1,2", 0, 1, 1, 6, 2, 3, 0, 0, 0, ""},
    {"t?U7", -1, "www", "0,1,2", 0, 1, 1, 6, 0, 0, 7, 0, 0, ""},
    {"t?<", -1, "www", "0,1,2", 0, 1, 1, 6, 0, 0, 0, 1, 0, ""},
    {"t?>", -1, "www", "0,1,2", 0, 1, 1, 6, 0, 0, 0, 0, 1, ""},
    {"t?Q2Sbase", -1, "www", "2,2,2", 0, 1, 1, 6, 0, 0, 0, 0, 0, "base"},
    // errors: offset from the '?'
    {"t?Nd0", 4, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},  // validity: end of text
    {"t?Nx5", 2, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},  // the letter naming no function
    {"t?Fl", 2, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
    {"t?Ms", 2, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
    {"t?AcK", 3, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
    {"t?B12g45678", 4, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
    {"t?Lx", 2, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
    {"t?T2", 2, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
    {"t?Nm70000", 8, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, ""}, // does not wrap into range
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    // Opened before decoding and anew for each row, so the count of 1 below covers this suffix
    // alone.
    LogCapture log;
    TextureMetaData m;
    bool ok = m.decodeData(r.name, true);
    ASSERT_EQ(ok, r.errAt < 0);
    if (!ok)
    {
      std::string want = std::string("invalid file string <") + strrchr(r.name, '?') + "> at " + std::to_string(r.errAt);
      EXPECT_EQ(log.count(want), 1);
      continue;
    }
    EXPECT_EQ(addr(m), r.addr);
    EXPECT_EQ(mips(m), r.mips);
    EXPECT_EQ(m.lodBias, r.lod);
    EXPECT_EQ(int(m.aniFunc), r.aniFunc);
    EXPECT_EQ(m.anisotropy, r.aniso);
    EXPECT_EQ(m.flags, r.flags);
    EXPECT_EQ(int(m.texFilterMode), r.texF);
    EXPECT_EQ(int(m.mipFilterMode), r.mipF);
    EXPECT_EQ(int(m.stubTexIdx), r.stub);
    EXPECT_EQ(int(m.lowHalf), r.low);
    EXPECT_EQ(int(m.highHalf), r.high);
    EXPECT_STREQ(m.baseTex ? m.baseTex : "", r.base);
  }
  // Without the base name wanted, "S" only ends the suffix.
  TextureMetaData m;
  EXPECT_TRUE(m.decodeData("t?Sbase", false));
  EXPECT_EQ(m.baseTex, nullptr);
}

TEST(TextureMetaData, EncodeWritesOnlyWhatDiffers)
{
  TextureMetaData m;
  EXPECT_STREQ(m.encode("tex", nullptr), "tex");

  // The encoder drops what the decoder restores. "Awcc" becomes "Awc" because the last letter
  // repeats, but "Accw" needs all three. "Q1" decodes to 1,1,2, which Q1 alone gives again, while
  // "Q3" gives 3,3,3 and is written in full. Parts come out in a fixed order, so "AccL-500" and
  // "L-500Ac" encode alike.
  const struct
  {
    const char *suffix, *encoded;
  } rows[] = {
    {"L-500Ac", "tex?L-500Ac"},
    {"AccL-500", "tex?L-500Ac"},
    {"<", "tex?"}, // marks are never written
    {"Acw", "tex?Acw"},
    {"Accw", "tex?Accw"},
    {"Awcc", "tex?Awc"},
    {"Acwm", "tex?Acwm"},
    {"Q3", "tex?Q3-3-3"},
    {"Q1", "tex?Q1"},
    {"Q0-1-4", "tex?Q0-1-4"},
    {"Q0-3-3", "tex?Q0-3-3"},
    {"Bff00ff00", "tex?"}, // the colour differs but is written only for a border axis
    {"Bff00ff00Ab", "tex?Bff00ff00Ab"},
    {"AbL5", "tex?L5Ab"},
    {"MlFp", "tex?FpMl"},
    {"Nd4U3T0Z0P1DX1Sbase", "tex?Nd4U03T0Z0P1DX1Sbase"},
  };
  for (const auto &r : rows)
  {
    std::string name = std::string("tex?") + r.suffix;
    // The same m serves every row, so decodeData must begin from the defaults: after "AccL-500",
    // the suffix "<" has to encode without any L or A.
    ASSERT_TRUE(m.decodeData(name.c_str(), true)) << name;
    String out;
    const char *e = m.encode("tex", &out);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_STREQ(e, r.encoded) << name;
  }

  m.setDefaults();
  // Division by zero makes the record invalid. encode then returns null rather than a name whose
  // suffix decode would refuse.
  m.aniFunc = TextureMetaData::AFUNC_DIV;
  m.anisotropy = 0;
  LogCapture log;
  EXPECT_EQ(m.encode("tex", nullptr), nullptr);
}

TEST(TextureMetaData, FileAndBaseTexNames)
{
  String out;
  EXPECT_STREQ(TextureMetaData::decodeFileName("a/b?K!!", &out), "a/b"); // suffix not checked
  EXPECT_STREQ(TextureMetaData::decodeFileName("a/b", nullptr), "a/b");

  const char *name = "ui/t?Q2Sbase";
  // The result points into the string passed in and is not a copy: in "ui/t?Q2Sbase" the S is at 7
  // and the name starts at 8. It is good only as long as that string.
  EXPECT_EQ(TextureMetaData::decodeBaseTexName(name), name + 8);
  EXPECT_STREQ(TextureMetaData::decodeBaseTexName(name), "base");
  EXPECT_EQ(TextureMetaData::decodeBaseTexName("ui/t?Q2"), nullptr);
  EXPECT_EQ(TextureMetaData::decodeBaseTexName("ui/t"), nullptr);
  LogCapture log;
  EXPECT_EQ(TextureMetaData::decodeBaseTexName("ui/t?KSbase"), nullptr);
  EXPECT_EQ(log.count("invalid file string <?KSbase> at 1"), 1);
}

TEST(TextureMetaData, BlockFormReadAndWrite)
{
  DataBlock blk;
  // The plain key sets all three axes and a key for one axis overrides it. "Clamp" is accepted
  // with its capital and written back as "clamp".
  blk.setStr("addr", "Clamp");
  blk.setStr("addrV", "border");
  TextureMetaData m;
  m.read(blk, nullptr);
  EXPECT_EQ(addr(m), "cbc");
  DataBlock out;
  m.write(out);
  EXPECT_STREQ(out.getStr("addrU", ""), "clamp");
  EXPECT_STREQ(out.getStr("addrV", ""), "border");
  EXPECT_STREQ(out.getStr("addrW", ""), "clamp");
  EXPECT_EQ(out.findParam(out.getNameId("addr")), -1);

  // The override sub-block wins key by key.
  DataBlock b2;
  b2.setStr("addr", "mirror");
  b2.setInt("hqMip", 3);
  b2.setReal("lodBias", -0.25f);
  b2.setStr("texFilterMode", "point");
  DataBlock *ov = b2.addBlock("pc");
  ov->setInt("hqMip", 1);
  ov->setStr("mipFilterMode", "linear");
  m.read(b2, "pc");
  EXPECT_EQ(addr(m), "mmm");
  EXPECT_EQ(mips(m), "1,1,2"); // not reordered
  // The block holds the bias as a real, the record in thousandths: -0.25 becomes -250.
  EXPECT_EQ(m.lodBias, -250);
  EXPECT_EQ(int(m.texFilterMode), TextureMetaData::FILT_POINT);
  EXPECT_EQ(int(m.mipFilterMode), TextureMetaData::FILT_LINEAR);

  // Unknown names fall back, with a debug line each.
  LogCapture log;
  DataBlock bad;
  bad.setStr("addr", "spiral");
  bad.setStr("aniFunc", "pow");
  bad.setStr("texFilterMode", "linear");
  m.read(bad, nullptr);
  EXPECT_EQ(addr(m), "www");
  EXPECT_EQ(int(m.aniFunc), TextureMetaData::AFUNC_MIN);
  EXPECT_EQ(int(m.texFilterMode), TextureMetaData::FILT_DEFAULT);
  // One bad addr is looked up for each of the three axes, hence three lines.
  EXPECT_EQ(log.count("invalid addressing mode <spiral>"), 3);
  EXPECT_EQ(log.count("invalid anisotropic function <pow>"), 1);
  EXPECT_EQ(log.count("invalid filtering mode <linear> for tex"), 1);

  // An invalid record leaves the block alone.
  DataBlock keep;
  keep.setInt("hqMip", 9);
  m.setDefaults();
  // The limit is 32. write checks the record before it clears the block, so a refused record does
  // not wipe hqMip.
  m.anisotropy = 40;
  m.write(keep);
  EXPECT_EQ(keep.getInt("hqMip", 0), 9);
  EXPECT_EQ(log.count("cannot write invalid TextureMetaData to datablock"), 1);

  // Writing clears what an earlier write left.
  DataBlock again;
  again.setStr("addrW", "mirror");
  again.setInt("lqMip", 5);
  again.setInt("junk", 5); // not a metadata key: cleared all the same
  again.addStr("note", "kept nowhere");
  again.addBlock("sub")->setInt("inner", 1);
  m.setDefaults();
  m.write(again);
  EXPECT_EQ(again.paramCount(), 0);
  EXPECT_EQ(again.blockCount(), 1); // only parameters are cleared
  m.anisotropy = 4;
  again.setInt("junk", 5);
  m.write(again);
  ASSERT_EQ(again.paramCount(), 1);
  EXPECT_STREQ(again.getParamName(0), "anisotropy");
}

TEST(TextureMetaData, RandomRecordsRoundTrip)
{
  std::mt19937 rng(20261218);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int mipFilters[] = {0, 3, 4, 5};
  for (int i = 0; i < 10000; i++)
  {
    TextureMetaData m;
    m.addrU = pick(0, 4);
    m.addrV = pick(0, 4);
    m.addrW = pick(0, 4);
    m.hqMip = pick(0, 15);
    m.mqMip = pick(m.hqMip, 15); // the order the suffix keeps
    m.lqMip = pick(m.mqMip, 15);
    m.aniFunc = pick(0, 3);
    m.anisotropy = pick(m.aniFunc == TextureMetaData::AFUNC_DIV ? 1 : 0, 32);
    m.flags = pick(0, 15); // the D flag has no block form
    // The colour is encoded only when an axis uses the border; without one, a colour other than 0
    // would be lost and the comparison would fail. The three axes must therefore be drawn before
    // this line.
    m.borderColor = m.usesBorder() ? unsigned(rng()) : 0;
    m.lodBias = int16_t(pick(-32768, 32767));
    m.texFilterMode = pick(0, 4);
    m.mipFilterMode = mipFilters[pick(0, 3)];
    m.stubTexIdx = pick(0, 15);
    if (pick(0, 3) == 0)
      m.setBaseTex(("base" + std::to_string(i)).c_str());
    // Guards the generator: write and encode refuse an invalid record, which would otherwise look
    // like a round-trip failure.
    ASSERT_TRUE(m.isValid());

    DataBlock blk;
    m.write(blk);
    TextureMetaData r;
    r.read(blk, nullptr);
    ASSERT_TRUE(r == m) << i;

    String enc;
    const char *e = m.encode("tex", &enc);
    ASSERT_NE(e, nullptr);
    TextureMetaData d;
    String base;
    ASSERT_STREQ(d.decode(e, &base), "tex") << e;
    ASSERT_TRUE(d == m) << e;
  }
}

TEST(TextureMetaData, DriverCodes)
{
  const int addrCodes[] = {TEXADDR_WRAP, TEXADDR_MIRROR, TEXADDR_CLAMP, TEXADDR_BORDER, TEXADDR_MIRRORONCE};
  for (int mode = 0; mode < 5; mode++)
    EXPECT_EQ(TextureMetaData::d3dTexAddr(mode), addrCodes[mode]);
  // Both fields take the same number in turn, even one that is meant for the other kind. Such a
  // number maps to 0: 5, linear, gives mip filter 3 but texture filter 0.
  const int texF[] = {0, 2, 3, 5, 1, 0}, mipF[] = {0, 0, 0, 1, 2, 3};
  TextureMetaData m;
  for (int f = 0; f < 6; f++)
  {
    m.texFilterMode = f;
    m.mipFilterMode = f;
    EXPECT_EQ(m.d3dTexFilter(), texF[f]) << f;
    EXPECT_EQ(m.d3dMipFilter(), mipF[f]) << f;
  }
}

TEST(TextureMetaData, AppliedToTexture)
{
  const int savedAniso = vgs_tex_anisotropy;
  // With the global at 4, Ni2 takes the smaller value, 2; Nm2 multiplies to 8; Nd2 divides to 2;
  // Na16 ignores the global and gives 16.
  vgs_tex_anisotropy = 4;
  const struct
  {
    const char *name;
    bool force;
    int type;
    // Address columns hold driver codes, with 0 where nothing was set. X1 in the suffix applies
    // them without force. The third axis is set for the volume texture alone: the forced plain row
    // decodes border for W too, yet expects 0.
    int addrU, addrV, addrW, aniso, filter, mip;
    unsigned border;
    float lod;
  } rows[] = {
    {"t", false, RES3D_TEX, 0, 0, 0, 4, -1, -1, 0, 0.f},
    {"t?Acb", false, RES3D_TEX, 0, 0, 0, 4, -1, -1, 0, 0.f}, // addressing only when forced or overridden
    {"t?Bff0000ffAcb", true, RES3D_TEX, 3, 4, 0, 4, -1, -1, 0xff0000ff, 0.f},
    {"t?AcbmX1", false, RES3D_VOLTEX, 3, 4, 2, 4, -1, -1, 0, 0.f},
    {"t?Ni2", false, RES3D_TEX, 0, 0, 0, 2, -1, -1, 0, 0.f},
    {"t?Nm2", false, RES3D_TEX, 0, 0, 0, 8, -1, -1, 0, 0.f},
    {"t?Nd2", false, RES3D_TEX, 0, 0, 0, 2, -1, -1, 0, 0.f},
    {"t?Na16", false, RES3D_TEX, 0, 0, 0, 16, -1, -1, 0, 0.f},
    {"t?L-500FpMl", false, RES3D_TEX, 0, 0, 0, 4, TEXFILTER_POINT, TEXMIPMAP_LINEAR, 0, -0.5f},
    {"t?FdMd", false, RES3D_TEX, 0, 0, 0, 4, -1, -1, 0, 0.f},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    TextureMetaData m;
    ASSERT_TRUE(m.decodeData(r.name, false));
    FakeTexture t(r.type);
    apply_gen_tex_props(&t, m, r.force);
    EXPECT_EQ(t.addrU, r.addrU);
    EXPECT_EQ(t.addrV, r.addrV);
    EXPECT_EQ(t.addrW, r.addrW);
    EXPECT_EQ(t.aniso, r.aniso);
    EXPECT_EQ(t.filter, r.filter);
    EXPECT_EQ(t.mip, r.mip);
    EXPECT_EQ(t.border, r.border);
    EXPECT_FLOAT_EQ(t.lod, r.lod);
  }
  // The setting is global, so tests run later would otherwise inherit 4.
  vgs_tex_anisotropy = savedAniso;
}
