// The compiled shader dump: generator and loader round trips in every form, refused dumps, the
// searches over names and variant tables, and the file path with its reload rules.
#include "dumpTestUtil.h"
#include "shadersInternal.h"

#include <ioSys/memIo.h>
#include <kernel/vestaFatal.h>
#include <osApiWrappers/romFsMount.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/tempDir.h>

#include <drv3d/timestampDriver.h>

#include <gtest/gtest.h>

#include <string.h>
#include <fstream>
#include <string>
#include <vector>

using namespace shaderbindump;
using shdump_test::DumpBuf;
using vesta_test::CheckCapture;

namespace
{
// Some tests load into shBinDump and one allows reloads, so teardown clears the dump and switches
// reloads off again for the next test. Dumps held in local variables are not covered by this and
// are up to the test itself.
struct DumpLoad : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    shBinDump.clear();
    shaders_internal::shader_reload_allowed = false;
    hooks.restore();
  }
};

// A file that can't be opened gives an empty vector, so callers check the size before reading
// words from it.
std::vector<uint8_t> file_bytes(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Copies the bytes because an offset need not be aligned for a 32-bit read. The offset is not
// checked: four bytes must exist from there on.
uint32_t word(const std::vector<uint8_t> &b, size_t ofs)
{
  uint32_t w;
  memcpy(&w, &b[ofs], 4);
  return w;
}
void set_word(std::vector<uint8_t> &b, size_t ofs, uint32_t w) { memcpy(&b[ofs], &w, 4); }

// Loads from a stream over the bytes, as the file path does.
bool load_stream(ScriptedShadersBinDump &d, const std::vector<uint8_t> &bytes)
{
  InPlaceMemLoadCB crd(bytes.data(), (int)bytes.size());
  return d.load(crd, (int)bytes.size());
}

const std::string GUI_PREFIX = std::string(SHDUMP_DIR) + "/full/game";
} // namespace

TEST_F(DumpLoad, GeneratedFileHasTheFixedHeader)
{
  std::vector<uint8_t> b = file_bytes(GUI_PREFIX + "SpirV.ps50.shdump.bin");
  ASSERT_GE(b.size(), 0x110u);
  EXPECT_EQ(memcmp(b.data(), "VSPSdump", 8), 0);
  EXPECT_EQ(word(b, 8), 0x38000000u);
  // The word at 12 counts what follows the 16-byte header: a file of 0x1000 bytes states 0xFF0.
  EXPECT_EQ(word(b, 12), b.size() - 16);
  EXPECT_GE(word(b, 0xC4), 8u); // maxRegCount
  // The OR is 0 only when both words are 0.
  EXPECT_EQ(word(b, 0xF8) | word(b, 0xFC), 0u); // no blocks
  // every program is in the "@SPV" form with its size in the script
  uint32_t vprTable = word(b, 0x30), vprOfs = word(b, vprTable);
  EXPECT_EQ(memcmp(&b[vprOfs], "@SPV", 4), 0);
  // The text after the four marker bytes is taken up to its first zero byte, so the search stays
  // within the script.
  EXPECT_NE(std::string((const char *)&b[vprOfs + 4]).find(" s:"), std::string::npos);
}

TEST_F(DumpLoad, RoundTripInEveryForm)
{
  mkshdump::DumpDesc desc = shdump_test::rich_description();
  std::vector<uint8_t> plain = mkshdump::write_dump(desc);

  {
    SCOPED_TRACE("plain, in memory");
    // Loading in memory patches the buffer itself, so it works on a separate buffer and the plain
    // bytes stay usable for the blocks below.
    DumpBuf buf(plain);
    ScriptedShadersBinDump d;
    ASSERT_TRUE(d.loadData(buf.data(), (int)buf.size, true));
    shdump_test::expect_dump_equals(d, desc);
    d.clear();
  }
  {
    SCOPED_TRACE("plain stream");
    ScriptedShadersBinDump d;
    ASSERT_TRUE(load_stream(d, plain));
    EXPECT_NE(d.ownedData, nullptr);
    shdump_test::expect_dump_equals(d, desc);
    // A dump loaded from a stream owns its memory and TearDown clears only shBinDump, so the local
    // dump is cleared here.
    d.clear();
  }
  {
    SCOPED_TRACE("packed stream");
    ScriptedShadersBinDump d;
    // The packed form must lead to the same tables as the plain one, so it is checked against the
    // same description.
    ASSERT_TRUE(load_stream(d, mkshdump::pack_dump(plain)));
    shdump_test::expect_dump_equals(d, desc);
    d.clear();
  }
  {
    SCOPED_TRACE("read-only image");
    VirtualRomFsSingleFile *img =
      VirtualRomFsSingleFile::make_mem_data(tmpmem, plain.data(), (int)plain.size(), "rt/gameSpirV.ps50.shdump.bin", true);
    add_rofs(img);
    // Taken after mounting and before loading, as the reference for the check that the image was
    // not patched.
    std::vector<uint8_t> before(img->dataEntry.ptr, img->dataEntry.ptr + img->dataEntry.cnt);
    ASSERT_TRUE(load_shaders_bindump("rt/game", 10, shBinDump));
    shdump_test::expect_dump_equals(shBinDump, desc);
    // the image keeps its bytes: the loader patched a copy, which it owns
    EXPECT_EQ(std::vector<uint8_t>(img->dataEntry.ptr, img->dataEntry.ptr + img->dataEntry.cnt), before);
    EXPECT_NE(shBinDump.ownedData, nullptr);
    EXPECT_EQ(shBinDump.notOwned, 0);
    // a second load from the same image patches fresh bytes again
    ASSERT_TRUE(load_shaders_bindump("rt/game", 10, shBinDump));
    shdump_test::expect_dump_equals(shBinDump, desc);
    shBinDump.clear();
    remove_rofs(img);
    img->release();
  }
  {
    SCOPED_TRACE("disk");
    vesta_test::TempDir t;
    std::string prefix = t.path("disk");
    std::ofstream(prefix + "SpirV.ps50.shdump.bin", std::ios::binary).write((const char *)plain.data(), plain.size());
    ASSERT_TRUE(load_shaders_bindump(prefix.c_str(), 10, shBinDump));
    shdump_test::expect_dump_equals(shBinDump, desc);
    // The log is not cleared between the blocks of this test, so a count of one covers the image
    // loads above as well as this one.
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "loaded OK"), 1);
  }
}

TEST_F(DumpLoad, BuildMadeGuiDumpsLoadFromDisk)
{
  mkshdump::DumpDesc full = mkshdump::gui_description(shdump_test::gui_options(true));
  mkshdump::DumpDesc minimal = mkshdump::gui_description(shdump_test::gui_options(false));
  // The description is held by reference, so full and minimal must outlive the array. The full and
  // packed directories share one description because packing must not change the contents.
  struct Case
  {
    const char *dir;
    const mkshdump::DumpDesc &desc;
  } cases[] = {{"full", full}, {"packed", full}, {"minimal", minimal}};
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.dir);
    std::string prefix = std::string(SHDUMP_DIR) + "/" + c.dir + "/game";
    ASSERT_TRUE(load_shaders_bindump(prefix.c_str(), 10, shBinDump));
    shdump_test::expect_dump_equals(shBinDump, c.desc);
    const ShaderClass *gui = shBinDump.findShaderClass("gui_default");
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->code[0].passes.size(), 6u);
    EXPECT_EQ(gui->code[0].vertexStride, 16);
    // Compares two truth values: the blur class must be there in the full and packed dumps and
    // must be absent from the minimal one.
    EXPECT_EQ(shBinDump.findShaderClass("gui_blur_gui") != nullptr, strcmp(c.dir, "minimal") != 0);
    // Without this the next round would try to replace a loaded dump from disk, which is refused
    // while reloads are off.
    shBinDump.clear();
  }
}

TEST_F(DumpLoad, RefusedHeaders)
{
  std::vector<uint8_t> plain = mkshdump::write_dump(mkshdump::gui_description(shdump_test::gui_options(false)));
  struct Case
  {
    const char *what;
    mkshdump::Broken how;
  } cases[] = {
    {"size one byte more", mkshdump::Broken::SIZE_PLUS_ONE},
    {"other version", mkshdump::Broken::VERSION},
    {"table past the end", mkshdump::Broken::OFFSET_PAST_END},
    {"truncated", mkshdump::Broken::TRUNCATED},
  };
  // Each kind of damage goes through all three ways in: in memory, as a plain stream and as a
  // packed stream. Packing happens after the damage, so the packed case shows that the header is
  // checked again once unpacked.
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = plain;
    mkshdump::break_dump(b, c.how);
    DumpBuf buf(b);
    ScriptedShadersBinDump d;
    EXPECT_FALSE(d.loadData(buf.data(), (int)buf.size, true));
    // A refused load must not leave tables that point into the buffer.
    EXPECT_EQ(d.classes.ptr, nullptr);
    EXPECT_FALSE(load_stream(d, b));
    EXPECT_FALSE(load_stream(d, mkshdump::pack_dump(b)));
    // Also covers the block allocated for the two stream loads: none may remain attached to the
    // dump after a refusal.
    EXPECT_EQ(d.ownedData, nullptr);
  }
  // a size one byte short is refused too
  std::vector<uint8_t> b = plain;
  // Together with the case of one byte more, this shows that the size must match exactly and is
  // not just an upper limit.
  set_word(b, 12, word(b, 12) - 1);
  DumpBuf buf(b);
  ScriptedShadersBinDump d;
  EXPECT_FALSE(d.loadData(buf.data(), (int)buf.size, true));
  // Holds for the whole test: these refusals are reported by the return value and not as fatal
  // errors.
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(DumpLoad, UnknownMagicOrKindIsFatal)
{
  std::vector<uint8_t> plain = mkshdump::write_dump(mkshdump::gui_description(shdump_test::gui_options(false)));
  // Byte 0 lies in the magic word and byte 4 in the kind word, so each round damages one of the
  // two.
  for (size_t at : {0u, 4u})
  {
    CheckCapture::clear();
    std::vector<uint8_t> b = plain;
    // Flips the case of one letter: 'V' (0x56) becomes 'v' (0x76), and 'd' (0x64) becomes 'D'
    // (0x44).
    b[at] ^= 0x20;
    ScriptedShadersBinDump d;
    EXPECT_FALSE(load_stream(d, b));
    ASSERT_EQ(CheckCapture::fatals.size(), 1u);
    char want[64];
    // The message prints both words as signed decimals, whichever of them is wrong, so the
    // expected text is built from the damaged bytes.
    snprintf(want, sizeof(want), "can't load shaders, header %d %d", (int)word(b, 0), (int)word(b, 4));
    EXPECT_TRUE(CheckCapture::fatalContains(want)) << CheckCapture::fatals[0];
  }
  // a header cut short is refused without a report
  CheckCapture::clear();
  ScriptedShadersBinDump d;
  // Ten bytes can't hold the 16-byte header, so there are no complete header words to report.
  EXPECT_FALSE(load_stream(d, std::vector<uint8_t>(plain.begin(), plain.begin() + 10)));
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(DumpLoad, PackedDumpUnpacksToItsStatedLength)
{
  std::vector<uint8_t> plain = mkshdump::write_dump(mkshdump::gui_description(shdump_test::gui_options(false)));
  std::vector<uint8_t> z = mkshdump::pack_dump(plain);
  {
    // the inner dump must be a plain one
    std::vector<uint8_t> inner = plain;
    // Replaces the kind word "dump" before packing. The outer header stays valid, so the refusal
    // comes from the unpacked contents.
    set_word(inner, 4, 0x5A706D64);
    ScriptedShadersBinDump d;
    EXPECT_FALSE(load_stream(d, mkshdump::pack_dump(inner)));
  }
  {
    // a stated length below the data leaves a plain dump whose size does not match
    std::vector<uint8_t> b = z;
    // In the packed header this word counts the whole unpacked dump with its header, unlike in a
    // plain dump, where the 16 header bytes are left out. Eight bytes less cuts the end off, and
    // the inner size check then fails.
    set_word(b, 12, (uint32_t)plain.size() - 8);
    ScriptedShadersBinDump d;
    EXPECT_FALSE(load_stream(d, b));
  }
  {
    // a stated length beyond the data is a short stream
    std::vector<uint8_t> b = z;
    set_word(b, 12, (uint32_t)plain.size() + 8);
    ScriptedShadersBinDump d;
    // This case throws where the other broken dumps return false, so code that calls load directly
    // must be ready for both. The block being filled must not stay attached to the dump.
    EXPECT_THROW(load_stream(d, b), IGenLoad::LoadException);
    EXPECT_EQ(d.ownedData, nullptr);
  }
  {
    // a length no deflate stream of this size could give is refused before any allocation
    std::vector<uint8_t> b = z;
    // Just under 2 GiB and still positive as a signed 32-bit number, so the sign does not give it
    // away. Deflate can expand data by roughly 1000 times at most, which makes the claim
    // impossible for a stream this small.
    set_word(b, 12, 0x7FFFFFF0);
    ScriptedShadersBinDump d;
    EXPECT_FALSE(load_stream(d, b));
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "packed shader dump claims"), 1);
  }
}

TEST_F(DumpLoad, PackedDumpInAnImageIsRefused)
{
  std::vector<uint8_t> z = mkshdump::pack_dump(mkshdump::write_dump(mkshdump::gui_description(shdump_test::gui_options(false))));
  VirtualRomFsSingleFile *img =
    VirtualRomFsSingleFile::make_mem_data(tmpmem, z.data(), (int)z.size(), "pz/gameSpirV.ps50.shdump.bin", true);
  add_rofs(img);
  // The same packed bytes load from a stream, so the refusal is a rule of the image path, which
  // takes plain dumps only.
  EXPECT_FALSE(load_shaders_bindump("pz/game", 10, shBinDump));
  EXPECT_EQ(shBinDump.classes.ptr, nullptr);
  // The message comes before the contents are judged, so it appears once even though the load
  // fails.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[SH] Loading precompiled shaders from ROFS::'pz/gameSpirV.ps50.shdump.bin'"), 1);
  remove_rofs(img);
  img->release();
}

TEST_F(DumpLoad, SlicesAndReferences)
{
  mkshdump::DumpDesc desc;
  // One interval with one threshold and no classes: enough for a valid dump, while most of its
  // tables stay empty.
  desc.intervals = {{"x", 1, 0, {0.5f}}};
  std::vector<uint8_t> plain = mkshdump::write_dump(desc);
  {
    // a count of 0 gives a null slice whatever the offset
    std::vector<uint8_t> b = plain;
    // Puts a meaningless offset into the vprId slice, whose count is 0. Following it would point
    // far outside the buffer.
    set_word(b, 0x50, 0x12345678);
    DumpBuf buf(b);
    ScriptedShadersBinDump d;
    ASSERT_TRUE(d.loadData(buf.data(), (int)buf.size, true));
    EXPECT_EQ(d.vprId.ptr, nullptr);
    EXPECT_EQ(d.vprId.cnt, 0u);
    EXPECT_EQ(d.classes.ptr, nullptr);
    // A search in an empty class table must return null without reading the table.
    EXPECT_EQ(d.findShaderClass("gui_default"), nullptr);
  }
  // interval thresholds: an offset of 0x80000000 or above is none, 0 is the dump's first byte
  uint32_t ivTable = word(plain, 0x70);
  struct Case
  {
    uint32_t ofs;
    uint8_t boundCount;
    bool ok, null;
  } cases[] = {
    {0x80000000u, 0, true, true},
    {0xFFFFFFFFu, 0, true, true},
    {0x80000000u, 1, false, true},
    {0, 1, true, false},
    {(uint32_t)plain.size() - 2, 1, false, true},
  };
  for (auto &c : cases)
  {
    std::vector<uint8_t> b = plain;
    set_word(b, ivTable, c.ofs);
    b[ivTable + 11] = c.boundCount;
    DumpBuf buf(b);
    ScriptedShadersBinDump d;
    // An assertion and not an expectation, because the checks below read the intervals of a dump
    // that must have loaded.
    ASSERT_EQ(d.loadData(buf.data(), (int)buf.size, true), c.ok) << c.ofs;
    if (c.ok)
    {
      EXPECT_EQ(d.intervals[0].bounds.ptr == nullptr, c.null);
      if (!c.null)
      {
        // Only the address matters here: offset 0 leads to the header bytes, which are no
        // meaningful threshold.
        EXPECT_EQ((const void *)d.intervals[0].bounds.ptr, (const void *)buf.data());
      }
    }
  }
}

TEST_F(DumpLoad, BlocksAndNullBlocks)
{
  mkshdump::DumpDesc desc = shdump_test::rich_description();
  DumpBuf buf(mkshdump::write_dump(desc));
  ScriptedShadersBinDump d;
  ASSERT_TRUE(d.loadData(buf.data(), (int)buf.size, true));
  // sorted names: "!frame", "!scene", "global_frame"
  EXPECT_EQ(nullBlock[0], &d.blocks[0]);
  EXPECT_EQ(nullBlock[1], &d.blocks[1]);
  // No block with a leading "!" exists for the third place, so it stays null. "global_frame" is an
  // ordinary block and does not fill it.
  EXPECT_EQ(nullBlock[2], nullptr);
  EXPECT_EQ(blockStateWord, 0x01u | 0x04u);
  EXPECT_EQ(mapbinarysearch::bfindStrId(d.blockNames, "global_frame"), 2);
  d.clear();

  // without blocks: the all-zero word, nothing found
  DumpBuf none(mkshdump::write_dump(mkshdump::gui_description(shdump_test::gui_options(false))));
  // Reuses the dump object after the load with blocks. nullBlock and blockStateWord are
  // program-wide, so a load without blocks has to reset them or they would still describe the
  // earlier dump.
  ASSERT_TRUE(d.loadData(none.data(), (int)none.size, true));
  EXPECT_EQ(d.blocks, nullptr);
  for (auto *b : nullBlock)
    EXPECT_EQ(b, nullptr);
  EXPECT_EQ(blockStateWord, 0u);

  // named blocks without records are refused
  std::vector<uint8_t> b = mkshdump::write_dump(desc);
  // Zeroes the offset of the block records while the block names stay in place.
  set_word(b, 0xF8, 0);
  DumpBuf broken(b);
  EXPECT_FALSE(d.loadData(broken.data(), (int)broken.size, true));
}

TEST_F(DumpLoad, GlobalIntervalsAreNormalised)
{
  mkshdump::DumpDesc desc = shdump_test::rich_description();
  // fog_density 0.3 against (0.25, 0.5) is 1; gui_write_to_z 0 against (0.5) is 0
  DumpBuf buf(mkshdump::write_dump(desc));
  ScriptedShadersBinDump d;
  ASSERT_TRUE(d.loadData(buf.data(), (int)buf.size, true));
  // findVar takes a name id and returns the variable's index, or -1 when the dump has no such
  // variable. That index is what globVarIntervalIdx and globVars.v are addressed with.
  int fog = d.globVars.findVar(mkshdump::var_name_id(desc, "fog_density"));
  int z = d.globVars.findVar(mkshdump::var_name_id(desc, "gui_write_to_z"));
  ASSERT_GE(fog, 0);
  ASSERT_GE(z, 0);
  // Two steps lead from a variable to its normalised value: globVarIntervalIdx gives the
  // interval's index, and globIntervalNormValues holds the value at that index. A variable without
  // an interval has -1 in the first table, as mask_tex shows, and must not be carried on to the
  // second.
  EXPECT_EQ(globVarIntervalIdx[fog], 2);
  EXPECT_EQ(globVarIntervalIdx[z], 3);
  EXPECT_EQ(globIntervalNormValues[2], 1);
  EXPECT_EQ(globIntervalNormValues[3], 0);
  EXPECT_EQ(globVarIntervalIdx[d.globVars.findVar(mkshdump::var_name_id(desc, "mask_tex"))], -1);
  // a changed value is normalised again by initAfterLoad
  d.globVars.v[fog].valRef<float>() = 0.9f;
  d.globVars.v[z].valRef<int32_t>() = 1;
  d.initAfterLoad();
  EXPECT_EQ(globIntervalNormValues[2], 2);
  EXPECT_EQ(globIntervalNormValues[3], 1);
  EXPECT_EQ(d.globVars.findVar(0x1FFF), -1);
}

TEST_F(DumpLoad, ClassNameSearch)
{
  // Builds the smallest dump for a list of class names. The names are passed in sorted order, so a
  // position in the list is also the expected index in the loaded table.
  auto with = [](std::vector<std::string> names) {
    mkshdump::DumpDesc d;
    for (auto &n : names)
    {
      mkshdump::ClassDesc c;
      c.name = n;
      c.code.resize(1);
      c.code[0].passes.resize(1); // EQUAL maps code 0 to pass 0
      d.classes.push_back(c);
    }
    return mkshdump::write_dump(d);
  };
  struct Case
  {
    std::vector<std::string> classes;
    const char *name;
    int index;
  } cases[] = {
    {{}, "a", -1},
    {{"m"}, "m", 0},
    {{"m"}, "a", -1},
    {{"m"}, "z", -1},
    {{"b", "d", "f", "h", "j"}, "b", 0},
    {{"b", "d", "f", "h", "j"}, "j", 4},
    {{"b", "d", "f", "h", "j"}, "f", 2},
    {{"b", "d", "f", "h", "j"}, "h", 3},
    {{"b", "d", "f", "h", "j"}, "d", 1},
    {{"b", "d", "f", "h", "j"}, "e", -1},
    {{"b", "d", "f", "h", "j"}, "a", -1},
    {{"b", "d", "f", "h", "j"}, "k", -1},
    {{"b", "d"}, "c", -1},
  };
  for (auto &c : cases)
  {
    DumpBuf buf(with(c.classes));
    ScriptedShadersBinDump d;
    // If a dump is refused, the last log record is shown with the failure, when there is one.
    ASSERT_TRUE(d.loadData(buf.data(), (int)buf.size, true)) << (CheckCapture::logs.empty() ? "" : CheckCapture::logs.back().second);
    const ShaderClass *found = d.findShaderClass(c.name);
    if (c.index < 0)
    {
      EXPECT_EQ(found, nullptr) << c.name;
    }
    else
    {
      EXPECT_EQ(found, &d.classes[c.index]) << c.name;
    }
  }
  // Never loaded, so the search must also cope with a dump in its initial state.
  ScriptedShadersBinDump empty;
  EXPECT_EQ(empty.findShaderClass("gui_default"), nullptr);
}

TEST_F(DumpLoad, VariantTableSearches)
{
  // Keys in the first half, values in the second: 0 gives 'a', 10 gives 'b', 20 gives 'c' and 30
  // gives 'd'.
  std::vector<uint16_t> data = {0, 10, 20, 30, 'a', 'b', 'c', 'd'};
  // The searches need only mapData, so the table can point at a local vector without any dump.
  VariantTable t{};
  t.mapData.ptr = data.data();
  t.mapData.cnt = data.size();
  struct Case
  {
    // The interval search takes the last key not above the code: 19 falls to key 10 and gives 'b'.
    // The direct search needs the exact key, so 19 gives 0xFFFF, meaning not found. The last key
    // opens no range: 30 gives 'd', but 31 is not found by either search.
    unsigned code, qlookup, qdirect;
  } cases[] = {
    {0, 'a', 'a'}, {5, 'a', 0xFFFF}, {10, 'b', 'b'}, {19, 'b', 0xFFFF}, {20, 'c', 'c'},
    {29, 'c', 0xFFFF}, {30, 'd', 'd'}, {31, 0xFFFF, 0xFFFF}, {1000, 0xFFFF, 0xFFFF},
  };
  for (auto &c : cases)
  {
    EXPECT_EQ(t.qfindIntervalVariant(c.code), c.qlookup) << c.code;
    EXPECT_EQ(t.qfindDirectVariant(c.code), c.qdirect) << c.code;
  }
  // a single key gives its value for that key alone
  std::vector<uint16_t> one = {7, 3};
  t.mapData.ptr = one.data();
  // The count covers keys and values together, so one pair is 2.
  t.mapData.cnt = 2;
  EXPECT_EQ(t.qfindIntervalVariant(7), 3u);
  EXPECT_EQ(t.qfindIntervalVariant(6), 0xFFFFu);
  EXPECT_EQ(t.qfindIntervalVariant(8), 0xFFFFu);
  EXPECT_EQ(t.qfindDirectVariant(7), 3u);
  // The pointer still leads to the old pair, so the result shows that an empty table is decided by
  // the count and not by the pointer.
  t.mapData.cnt = 0;
  EXPECT_EQ(t.qfindIntervalVariant(0), 0xFFFFu);
  EXPECT_EQ(t.qfindDirectVariant(0), 0xFFFFu);
}

TEST_F(DumpLoad, CloneSharesMemoryAndNeverFreesIt)
{
  std::vector<uint8_t> plain = mkshdump::write_dump(shdump_test::rich_description());
  ScriptedShadersBinDump src;
  ASSERT_TRUE(load_stream(src, plain));
  ScriptedShadersBinDump copy;
  // The copy takes over pointers and not data, so it is usable only as long as the source keeps
  // its block. That is why the copy is cleared before the source.
  copy.cloneFrom(src);
  EXPECT_EQ(copy.notOwned, 1);
  EXPECT_EQ(copy.classes.ptr, src.classes.ptr);
  copy.clear(); // frees nothing: the source still reads its tables (ASan would see a use after free)
  EXPECT_EQ(copy.classes.ptr, nullptr);
  ASSERT_NE(src.findShaderClass("gui_default"), nullptr);
  EXPECT_STREQ(src.findShaderClass("gui_default")->name.ptr, "gui_default");
  src.clear(); // frees the block (LeakSanitizer would report it otherwise)
  EXPECT_EQ(src.ownedData, nullptr);
}

namespace
{
// The hook is a plain function without room for test state, so it records here, and the test must
// empty the list before use.
std::vector<std::pair<intptr_t, intptr_t>> driver_calls;
int record_command(int cmd, void *p1, void *p2, void *)
{
  // Other commands are ignored, so unrelated driver traffic can't disturb the comparison of the
  // calls.
  if (cmd == 49)
    driver_calls.emplace_back((intptr_t)p1, (intptr_t)p2);
  return 0;
}
} // namespace

TEST_F(DumpLoad, DriverIsToldAroundChanges)
{
  // The hooks are global to the program, so the whole set is kept and put back before the result
  // is compared.
  d3d::TimestampHooks saved = d3d::timestamp_hooks;
  d3d::timestamp_hooks.driverCommand = &record_command;
  driver_calls.clear();
  DumpBuf buf(mkshdump::write_dump(mkshdump::gui_description(shdump_test::gui_options(false))));
  ScriptedShadersBinDump d;
  ASSERT_TRUE(d.loadData(buf.data(), (int)buf.size, true));
  d.clear();
  d3d::timestamp_hooks = saved;
  // The load and the clear together make three calls, each with the address of the dump, and the
  // flag goes 1, 0, 1. Comparing whole lists fixes the order and the number of calls too.
  std::vector<std::pair<intptr_t, intptr_t>> want = {{(intptr_t)&d, 1}, {(intptr_t)&d, 0}, {(intptr_t)&d, 1}};
  EXPECT_EQ(driver_calls, want);
}

TEST_F(DumpLoad, FilePathMessagesAndReloads)
{
  vesta_test::TempDir t;
  // These are prefixes and not file names: the loader adds the driver and level part, as the
  // writes below do by hand.
  std::string good = t.path("good"), bad = t.path("bad"), missing = t.path("missing");
  std::vector<uint8_t> plain = mkshdump::write_dump(mkshdump::gui_description(shdump_test::gui_options(false)));
  std::ofstream(good + "SpirV.ps50.shdump.bin", std::ios::binary).write((const char *)plain.data(), plain.size());
  std::vector<uint8_t> broken = plain;
  mkshdump::break_dump(broken, mkshdump::Broken::VERSION);
  std::ofstream(bad + "SpirV.ps50.shdump.bin", std::ios::binary).write((const char *)broken.data(), broken.size());

  EXPECT_FALSE(load_shaders_bindump(missing.c_str(), 10, shBinDump));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[SH] Precompiled shader file '" + missing + "SpirV.ps50.shdump.bin' not found"), 1);

  // nothing loaded before: a bad file is fatal
  EXPECT_FALSE(load_shaders_bindump(bad.c_str(), 10, shBinDump));
  std::string badName = bad + "SpirV.ps50.shdump.bin";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[SH] Invalid '" + badName + "' version"), 1);
  EXPECT_TRUE(CheckCapture::fatalContains("Invalid '" + badName + "' version - recompile shaders!"));

  ASSERT_TRUE(load_shaders_bindump(good.c_str(), 10, shBinDump));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[SH] Loading precompiled shaders from '" + good + "SpirV.ps50.shdump.bin'..."), 1);
  // Kept to prove by address, further down, that the same dump is still in place after a refused
  // or failed load.
  const ShaderClass *before = shBinDump.findShaderClass("gui_default");
  ASSERT_NE(before, nullptr);

  // replacing a loaded dump is refused unless the project allows it
  CheckCapture::clear();
  // The file itself is good, so the refusal comes only from the reload rule.
  EXPECT_FALSE(load_shaders_bindump(good.c_str(), 10, shBinDump));
  EXPECT_TRUE(CheckCapture::fatalContains("shader reload is disabled by project"));
  EXPECT_EQ(shBinDump.findShaderClass("gui_default"), before);

  // a failed reload keeps the old dump and its derived tables
  shaders_internal::shader_reload_allowed = true;
  CheckCapture::clear();
  // Set to null on purpose: if it is set again after the failed load, the derived tables were
  // rebuilt for the dump that was kept.
  globIntervalNormValues = nullptr;
  EXPECT_FALSE(load_shaders_bindump(bad.c_str(), 10, shBinDump));
  // The same bad file was fatal when nothing was loaded. With an old dump to fall back on, it is
  // only refused.
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_EQ(shBinDump.findShaderClass("gui_default"), before);
  EXPECT_NE(globIntervalNormValues, nullptr);

  // a good reload replaces it
  ASSERT_TRUE(load_shaders_bindump(good.c_str(), 10, shBinDump));
  // The old block has been replaced, so the earlier class pointer must no longer be used and only
  // the presence of the class is checked.
  EXPECT_NE(shBinDump.findShaderClass("gui_default"), nullptr);

  // the program-wide forms work on the main dump; the second instance is refused by a check
  unload_shaders_bindump();
  EXPECT_EQ(shBinDump.classes.ptr, nullptr);
  ASSERT_TRUE(load_shaders_bindump(good.c_str(), 10));
  EXPECT_NE(shBinDump.findShaderClass("gui_default"), nullptr);
  // Checked before the next call, so that the assert found afterwards belongs to it.
  EXPECT_TRUE(CheckCapture::asserts.empty());
  unload_shaders_bindump(true);
  EXPECT_TRUE(CheckCapture::hasAssert("!sec_dump_for_exp"));
  // The refused request for the second instance must leave the main dump loaded.
  EXPECT_NE(shBinDump.findShaderClass("gui_default"), nullptr);
  unload_shaders_bindump();
}

TEST_F(DumpLoad, FileNamesByDriverAndLevel)
{
  // Packs four characters with the first one in the lowest byte, so the result does not depend on
  // the byte order of the machine.
  auto code = [](const char *t) { return uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24; };
  struct Case
  {
    uint32_t driver;
    int level;
    const char *name;
  } cases[] = {
    {code("VULK"), 10, "rovuza/gameSpirV.ps50.shdump.bin"},
    {code("VULK"), 9, "rovuza/gameSpirV.ps41.shdump.bin"},
    {code("VULK"), 0, "rovuza/gameSpirV.ps11.shdump.bin"},
    {code("GL33"), 7, "rovuza/gameGL.ps30.shdump.bin"},
    {code("GLE3"), 5, "rovuza/gameGL.ps2b.shdump.bin"},
    {code("DX12"), 6, "rovuza/gameDX12.ps2a.shdump.bin"},
    {0x34535000, 8, "rovuza/gamePS4.ps40.shdump.bin"},
    {0x35535000, 4, "rovuza/gamePS5.ps20.shdump.bin"},
    {0x4C544D00, 3, "rovuza/gameMTL.ps14.shdump.bin"},
    {code("STUB"), 2, "rovuza/game.ps13.shdump.bin"},
  };
  char buf[516];
  for (auto &c : cases)
  {
    shaders_bindump_filename(buf, "rovuza/game", c.level, c.driver);
    EXPECT_STREQ(buf, c.name);
  }
  // Level 10 is the highest in the table above. The buffer still holds the name from the last
  // round, so the empty result shows that it was overwritten and not just left alone.
  shaders_bindump_filename(buf, "rovuza/game", 11, code("VULK"));
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(CheckCapture::hasAssert("verStr"));
}
