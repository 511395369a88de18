// Pipeline cache file: round trips, damaged files, deletion of the configured file only, path checks.
#include "shaders/pipeline_cache_file.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <osApiWrappers/basePath.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// At file scope because vgs_get_settings is a plain function pointer and can't carry a fixture.
// SetUp empties it, so no test sees another's settings.
DataBlock settings;
DataBlock *get_test_settings() { return &settings; }

// Gives an empty vector when the file can't be opened.
std::vector<uint8_t> read_file(const std::string &p)
{
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
// Creates the file but not its folder, so a test has to store a cache first to get cache/.
void write_file(const std::string &p, const std::vector<uint8_t> &b)
{
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}
bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

// A cache file is a 4-byte length followed by a zlib stream. The output buffer is 1 MiB, and a
// larger payload would fail the Z_OK check.
std::vector<uint8_t> inflate_payload(const std::vector<uint8_t> &file)
{
  std::vector<uint8_t> out(1 << 20);
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, file.data() + 4, file.size() - 4), Z_OK);
  out.resize(n);
  return out;
}
// The reverse of inflate_payload, so a test can damage the payload and still have a valid zlib
// stream around it.
std::vector<uint8_t> deflate_file(const std::vector<uint8_t> &payload)
{
  // In: the room available. Out: the real compressed size, which is why the length prefix is
  // written only after compress2.
  uLongf n = compressBound(payload.size());
  std::vector<uint8_t> z(n + 4);
  EXPECT_EQ(compress2(z.data() + 4, &n, payload.data(), payload.size(), 9), Z_OK);
  z.resize(n + 4);
  uint32_t len = (uint32_t)n;
  memcpy(z.data(), &len, 4);
  return z;
}

PipelineCacheFile::UUID uuid(uint8_t v)
{
  PipelineCacheFile::UUID u;
  memset(u.data, v, 16);
  return u;
}

// Each test runs inside a new temporary folder, so the relative cache paths never meet files of
// another test. The working folder, the settings callback and the check hooks belong to the whole
// process, so TearDown has to put them back.
struct PipelineCacheFileTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  DataBlock *(*prevSettings)() = nullptr;
  std::string oldCwd, dir;
  void SetUp() override
  {
    char buf[4096];
    oldCwd = getcwd(buf, sizeof(buf));
    char tmpl[] = "/tmp/pcacheXXXXXX";
    // mkdtemp writes the final name into its argument, so tmpl has to be a writable array.
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A static initialiser runs once per process, so the base path is added once however many
    // tests there are.
    static bool cwdBase = vd_add_base_path(""); // relative names resolve against the working folder
    (void)cwdBase;
    settings.clearData();
    prevSettings = vgs_get_settings;
    vgs_get_settings = &get_test_settings;
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    vgs_get_settings = prevSettings;
    // Leaves the folder before it is deleted, so the process doesn't stay in a folder that is
    // gone.
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
  }
  // Writes 300 bytes under uuid(1) and 3 bytes under uuid(2), in that order. The payload offsets
  // in DamagedFiles depend on there being two entries.
  void storeTwo()
  {
    PipelineCacheFile f;
    std::vector<uint8_t> a(300, 7), b = {1, 2, 3};
    f.storeCacheFor(uuid(1), a.data(), a.size());
    f.storeCacheFor(uuid(2), b.data(), b.size());
    f.store();
  }
};
} // namespace

TEST_F(PipelineCacheFileTest, RoundTrip)
{
  storeTwo();
  ASSERT_TRUE(exists("cache/vulkan.bin"));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vk: saving pipeline cache to cache/vulkan.bin"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vk: pipeline cache saved"), 1);
  PipelineCacheFile g;
  g.load(nullptr);
  ASSERT_EQ(g.entries.size(), 2u);
  EXPECT_EQ(g.entries[0].uuid, uuid(1));
  EXPECT_EQ(g.entries[1].uuid, uuid(2));
  Tab<uint8_t> out;
  ASSERT_TRUE(g.getCacheFor(uuid(2), out));
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(g.getCacheFor(uuid(3), out));
  std::vector<uint8_t> first = read_file("cache/vulkan.bin");
  g.store();
  // Loading and storing again gives the same bytes, so neither the entry order nor the contents
  // may change on the way.
  EXPECT_EQ(read_file("cache/vulkan.bin"), first);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "load error"), 0);
}

TEST_F(PipelineCacheFileTest, EmptyFileAndMissingFile)
{
  PipelineCacheFile f;
  f.load(nullptr);
  EXPECT_TRUE(f.entries.empty());
  // A file that doesn't exist is a normal first start and logs nothing, not even a load error.
  EXPECT_TRUE(CheckCapture::logs.empty());
  f.store();
  std::vector<uint8_t> p = inflate_payload(read_file("cache/vulkan.bin"));
  // An empty cache is the header alone: 16 bytes of magic, a 20-byte SHA-1 at 16 and the entry
  // count at 36.
  ASSERT_EQ(p.size(), 40u);
  EXPECT_EQ(p[0], 0x93);
  EXPECT_EQ(p[15], 0x12);
  EXPECT_EQ(p[16], 0xDA); // SHA-1 of no bytes: da39a3ee...
  EXPECT_EQ(p[17], 0x39);
  PipelineCacheFile g;
  g.load(nullptr);
  EXPECT_TRUE(g.entries.empty());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "load error"), 0);
}

TEST_F(PipelineCacheFileTest, DamagedFiles)
{
  storeTwo();
  std::vector<uint8_t> good = inflate_payload(read_file("cache/vulkan.bin"));
  // Byte 3 is in the magic and byte 45 in the entry headers, which begin at 40. Two entry headers
  // take 72 bytes, so 40 + 72 + 10 is 10 bytes into the data.
  struct Case
  {
    size_t at; // byte of the payload to flip; past the end: cut the payload to 20 bytes
    const char *message;
  } cases[] = {{3, "magic missmatch"}, {45, "headers integrity check failed"}, {good.size() - 1, "data integrity check failed"},
    {good.size() - 5, "data integrity check failed"}, {40 + 72 + 10, "data integrity check failed"},
    {SIZE_MAX, "can't read header"}};
  for (const Case &c : cases)
    for (bool configured : {true, false})
    {
      // A new copy for each run, so the flips don't add up.
      std::vector<uint8_t> bad = good;
      if (c.at == SIZE_MAX)
        bad.resize(20);
      else
        bad[c.at] ^= 0x40;
      std::string path = configured ? "cache/vulkan.bin" : "cache/other.bin";
      write_file(path, deflate_file(bad));
      CheckCapture::clear();
      PipelineCacheFile f;
      // Gives the object an entry before the load, to show whether a failed load keeps it.
      f.storeCacheFor(uuid(9), bad.data(), 4);
      f.load(configured ? nullptr : path.c_str());
      std::string want = "vulkan: pipeline cache " + path + " load error: " + c.message;
      EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, want), 1) << want;
      bool dataError = strcmp(c.message, "data integrity check failed") == 0;
      EXPECT_EQ(f.entries.size(), dataError ? 0u : 1u) << c.message; // earlier entries go only on a data error
      // A damaged file is deleted only when it was loaded through the configured path; one named
      // by the caller stays.
      EXPECT_EQ(exists(path), !configured) << c.message;
    }
}

TEST_F(PipelineCacheFileTest, TruncatedAndOversizedFiles)
{
  storeTwo();
  std::vector<uint8_t> file = read_file("cache/vulkan.bin");
  // Shorter than the length prefix, a length of zero with no stream, and a prefix that promises 6
  // bytes more than the file has.
  std::vector<std::vector<uint8_t>> bad = {{1, 2}, {0, 0, 0, 0}, std::vector<uint8_t>(file.begin(), file.end() - 6)};
  std::vector<uint8_t> hugeN = inflate_payload(file);
  // The entry count sits at byte 36. The payload is deflated properly again, so unpacking succeeds
  // and the load has to fail on the count.
  uint32_t n = 0x7FFFFFFF;
  memcpy(hugeN.data() + 36, &n, 4);
  bad.push_back(deflate_file(hugeN));
  for (const auto &b : bad)
  {
    write_file("cache/other.bin", b);
    CheckCapture::clear();
    PipelineCacheFile f;
    f.load("cache/other.bin");
    EXPECT_TRUE(f.entries.empty());
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "load error"), 1);
    EXPECT_TRUE(exists("cache/other.bin"));
  }
}

TEST_F(PipelineCacheFileTest, StoreCacheForReplacesOrAppends)
{
  PipelineCacheFile f;
  std::vector<uint8_t> a = {1, 2}, b = {3, 4, 5};
  f.storeCacheFor(uuid(1), a.data(), a.size());
  f.storeCacheFor(uuid(1), b.data(), b.size());
  f.storeCacheFor(uuid(2), a.data(), a.size());
  ASSERT_EQ(f.entries.size(), 2u);
  EXPECT_EQ(f.entries[0].data.size(), 3);
  // storeCacheFor replaces an entry with the same UUID, so the duplicate is made by hand. It holds
  // 2 bytes and the first entry 3, so the size tells which one was found.
  f.entries.push_back(f.entries[1]);
  f.entries[2].uuid = uuid(1);
  Tab<uint8_t> out;
  ASSERT_TRUE(f.getCacheFor(uuid(1), out));
  EXPECT_EQ(out.size(), 3); // the first entry with the UUID
}

TEST_F(PipelineCacheFileTest, ConfiguredPathStaysInTheCacheFolder)
{
  // Pairs of configured and resulting path. An absolute path, one with "..", one outside cache/
  // and a bare folder name all fall back to the default.
  const char *paths[][2] = {{"cache/vk/pipelines.bin", "cache/vk/pipelines.bin"}, {"/etc/passwd", "cache/vulkan.bin"},
    {"cache/../settings.blk", "cache/vulkan.bin"}, {"vulkan.bin", "cache/vulkan.bin"}, {"cache/", "cache/vulkan.bin"}};
  for (auto &p : paths)
  {
    settings.clearData();
    settings.addBlock("vulkan")->setStr("cachefile", p[0]);
    EXPECT_EQ(PipelineCacheFile::getDataPath(), p[1]) << p[0];
  }
  settings.clearData();
  settings.addBlock("vulkan")->setStr("cachefile", "cache/vk/pipelines.bin");
  PipelineCacheFile f;
  // The temporary folder starts empty, so store has to create cache/vk as well.
  f.store();
  EXPECT_TRUE(exists("cache/vk/pipelines.bin"));
}
