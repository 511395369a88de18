// Broken dumps: truncations and flipped offsets, counts and indices of a generated dump. The loader
// refuses them or loads something whose every table stays inside the dump; it never crashes.
#include "dumpTestUtil.h"
#include "dumpWalk.h"

#include <ioSys/memIo.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <random>

using shdump_test::DumpBuf;
using vesta_test::CheckCapture;

namespace
{
struct DumpMutation : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override { hooks.restore(); }
};

// Loads the bytes as a plain dump in memory and as a stream; walks what was accepted.
int try_load(const std::vector<uint8_t> &b)
{
  int accepted = 0;
  DumpBuf buf(b);
  ScriptedShadersBinDump d;
  if (d.loadData(buf.data(), (int)buf.size, true))
  {
    accepted++;
    shdump_test::walk_dump(d);
    d.clear();
  }
  try
  {
    InPlaceMemLoadCB crd(b.data(), (int)b.size());
    if (d.load(crd, (int)b.size()))
    {
      accepted++;
      shdump_test::walk_dump(d);
    }
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  d.clear();
  return accepted;
}

void fix_size(std::vector<uint8_t> &b)
{
  uint32_t s = (uint32_t)b.size() - 16;
  memcpy(&b[12], &s, 4);
}
} // namespace

TEST_F(DumpMutation, EveryTruncationIsRefused)
{
  std::vector<uint8_t> plain = mkshdump::write_dump(shdump_test::rich_description());
  std::vector<uint8_t> packed = mkshdump::pack_dump(plain);
  for (size_t n = 0; n < plain.size(); n += 7)
  {
    std::vector<uint8_t> b(plain.begin(), plain.begin() + n);
    EXPECT_EQ(try_load(b), 0) << n;
    if (n >= 16)
    {
      fix_size(b); // the header agrees with the cut: the tables do not
      try_load(b);
    }
  }
  // a cut in the stream's last bytes (the end of the final block and the checksum) can leave every
  // byte of the dump there to read
  for (size_t n = 0; n + 8 < packed.size(); n += 3)
    EXPECT_EQ(try_load(std::vector<uint8_t>(packed.begin(), packed.begin() + n)), 0) << n;
}

TEST_F(DumpMutation, FlippedWordsNeverReachOutside)
{
  std::vector<uint8_t> plain = mkshdump::write_dump(shdump_test::rich_description());
  ASSERT_EQ(try_load(plain), 2);
  std::mt19937 rng(20261218);
  const uint32_t interesting[] = {0, 1, 2, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  int accepted = 0;
  // every aligned word once with a value that breaks offsets and counts, then random mutations
  for (size_t at = 16; at + 4 <= plain.size(); at += 4)
  {
    std::vector<uint8_t> b = plain;
    uint32_t v = interesting[(at / 4) % (sizeof(interesting) / 4)];
    memcpy(&b[at], &v, 4);
    accepted += try_load(b) > 0;
  }
  for (int i = 0; i < 3000; i++)
  {
    std::vector<uint8_t> b = plain;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; e++)
    {
      size_t at = 16 + rng() % (plain.size() - 20);
      switch (rng() % 4)
      {
        case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: b[at] = uint8_t(rng()); break;
        case 2:
        {
          uint32_t v = interesting[rng() % (sizeof(interesting) / 4)];
          memcpy(&b[at & ~size_t(3)], &v, 4);
          break;
        }
        default:
        {
          uint32_t v;
          memcpy(&v, &b[at & ~size_t(3)], 4);
          v += int32_t(rng() % 64) - 32;
          memcpy(&b[at & ~size_t(3)], &v, 4);
        }
      }
    }
    accepted += try_load(b) > 0;
  }
  // many mutations hit bytes no table reads; the rest are refused with a reason
  EXPECT_GT(accepted, 0);
  EXPECT_GT(CheckCapture::logsWith(LOGLEVEL_ERR, "[SH] broken shader dump: "), 0);
}

TEST_F(DumpMutation, OverlappingTablesAreRefused)
{
  // two classes pointing at the same code records would be patched twice
  std::vector<uint8_t> b = mkshdump::write_dump(shdump_test::rich_description());
  uint32_t classes;
  memcpy(&classes, &b[0xD8], 4);
  memcpy(&b[classes + 136], &b[classes], 8); // the second class's code slice = the first's
  DumpBuf buf(b);
  ScriptedShadersBinDump d;
  EXPECT_FALSE(d.loadData(buf.data(), (int)buf.size, true));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "[SH] broken shader dump: tables overlap"), 1);

  // read-only data may be shared: two classes with one name string
  std::vector<uint8_t> shared = mkshdump::write_dump(shdump_test::rich_description());
  uint32_t names;
  memcpy(&names, &shared[0xC8], 4);
  memcpy(&shared[names + 8], &shared[names], 4);
  DumpBuf sharedBuf(shared);
  ScriptedShadersBinDump s;
  ASSERT_TRUE(s.loadData(sharedBuf.data(), (int)sharedBuf.size, true));
  EXPECT_EQ(s.classNames[0].ptr, s.classNames[1].ptr);

  // but not with a table written at run time: a name inside the program handles
  std::vector<uint8_t> b2 = mkshdump::write_dump(shdump_test::rich_description());
  uint32_t handles;
  memcpy(&handles, &b2[0x50], 4);
  uint8_t zero[4] = {};
  memcpy(&b2[handles], zero, 4); // a terminated text at the table
  memcpy(&b2[names], &handles, 4);
  DumpBuf buf2(b2);
  CheckCapture::clear();
  EXPECT_FALSE(s.loadData(buf2.data(), (int)buf2.size, true));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "[SH] broken shader dump: data overlaps a table"), 1);
}
