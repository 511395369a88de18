/*
 * Fills name maps with seeded random names, saves them in the compact form and compares the bytes
 * with those a Python script makes from the same names; it then has the script decode the map's
 * bytes, and has maps load the script's. Names and streams travel between the two processes as
 * files in a temporary directory, the names hex-encoded one per line so that newlines and high
 * bytes survive. Names must enter a map in the order they are written to the file, because the
 * order within a bucket decides both the ids and the bytes.
 */
#include <baseUtil/hashNameMap.h>
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include "vecStream.h"

// Cross round trips of the compact form against an independent Python codec.
namespace
{
// The unsigned loop variable matters: a negative char shifted right would index before the digit
// table. Byte 0xE9 becomes "e9".
std::string hex(const std::string &s)
{
  static const char *d = "0123456789abcdef";
  std::string r;
  for (unsigned char c : s)
    r += d[c >> 4], r += d[c & 15];
  return r;
}
std::string unhex(const std::string &h)
{
  std::string r;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    r += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}

struct TempDir
{
  std::string path;
  TempDir()
  {
    // mkdtemp overwrites the trailing X characters in place, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/namemap_oracle_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const char *n) const { return path + "/" + n; }
};

std::vector<uint8_t> read_file(const std::string &f)
{
  std::ifstream in(f, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool run_codec(const std::string &args)
{
  std::string cmd = "/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/compact_codec.py' " + args;
  return std::system(cmd.c_str()) == 0;
}

std::vector<std::string> random_names(std::mt19937 &rng, int n)
{
  std::vector<std::string> r;
  std::uniform_int_distribution<int> lenClass(0, 99), byte(0, 255);
  for (int i = 0; i < n; i++)
  {
    int c = lenClass(rng);
    // Of 100 draws, 80 give 0 to 11 characters, 17 give 660 to 772 and 3 give 17645 to 17671.
    int len = c < 80 ? c % 12 : c < 97 ? 100 + c * 7 : 0x4000 + c * 13; // 1-, 2- and 3-byte prefixes
    std::string s;
    for (int k = 0; k < len; k++)
    {
      int b = byte(rng);
      // A zero byte would end the name early in addNameId, which takes a C string, while the hex
      // file would still hold the whole of it.
      s += char(b == 0 ? 'z' : b);
    }
    s += "#" + std::to_string(i); // distinct
    r.push_back(s);
  }
  return r;
}
} // namespace

TEST(HashNameMapOracle, CompactBytesMatchIndependentCodec)
{
  TempDir tmp;
  std::mt19937 rng(12345);
  struct
  {
    int buckets;
    int count;
    bool le;
  } cases[] = {{64, 0, true}, {64, 1, true}, {1, 40, false}, {256, 300, true}, {512, 300, false}, {8192, 1000, true}};
  for (auto &c : cases)
  {
    std::vector<std::string> names = random_names(rng, c.count);
    HashNameMap m(c.buckets);
    {
      // The inner block closes the stream, and so flushes the file, before the script opens it.
      std::ofstream f(tmp.file("names.hex"));
      for (auto &s : names)
      {
        m.addNameId(s.c_str());
        f << hex(s) << "\n";
      }
    }
    VecSave ours;
    m.saveCompact(ours, c.le);

    const char *order = c.le ? "le" : "be";
    ASSERT_TRUE(run_codec("encode " + std::to_string(c.buckets) + " " + order + " '" + tmp.file("names.hex") + "' '" +
                          tmp.file("py.bin") + "'"));
    EXPECT_EQ(ours.bytes, read_file(tmp.file("py.bin"))) << c.buckets << "/" << c.count;

    // Python reads our bytes back in the same order.
    {
      std::ofstream f(tmp.file("ours.bin"), std::ios::binary);
      f.write((const char *)ours.bytes.data(), ours.bytes.size());
    }
    ASSERT_TRUE(run_codec(std::string("decode ") + order + " '" + tmp.file("ours.bin") + "' '" + tmp.file("dec.hex") + "'"));
    std::ifstream dec(tmp.file("dec.hex"));
    std::string line;
    std::getline(dec, line);
    EXPECT_EQ(std::stoi(line), c.buckets);
    std::vector<std::string> streamOrder;
    for (auto &b : m.buckets)
      for (const char *s : b)
        streamOrder.push_back(s);
    size_t k = 0;
    while (std::getline(dec, line))
    {
      // Stops before indexing past the end if the script returns extra names; the count check
      // after the loop catches missing ones.
      ASSERT_LT(k, streamOrder.size());
      EXPECT_EQ(unhex(line), streamOrder[k]);
      k++;
    }
    EXPECT_EQ(k, streamOrder.size());
  }
}

TEST(HashNameMapOracle, LoadsCodecBytesWithOtherBucketCounts)
{
  TempDir tmp;
  std::mt19937 rng(777);
  struct
  {
    int storedBuckets, mapBuckets;
    bool le;
  } cases[] = {{64, 64, true}, {64, 256, false}, {1024, 64, true}, {2, 8192, true}};
  for (auto &c : cases)
  {
    std::vector<std::string> names = random_names(rng, 400);
    {
      std::ofstream f(tmp.file("names.hex"));
      for (auto &s : names)
        f << hex(s) << "\n";
    }
    ASSERT_TRUE(run_codec("encode " + std::to_string(c.storedBuckets) + (c.le ? " le '" : " be '") +
                          tmp.file("names.hex") + "' '" + tmp.file("py.bin") + "'"));
    VecLoad l(read_file(tmp.file("py.bin")));
    HashNameMap m(c.mapBuckets);
    HashNameMapBucketsConv conv;
    ASSERT_TRUE(m.loadCompact(l, c.le, conv));
    EXPECT_EQ(l.pos, (int)l.bytes.size());
    EXPECT_EQ(m.nameCount(), 400);

    HashNameMap stored(c.storedBuckets); // the ids the writer had
    for (auto &s : names)
      stored.addNameId(s.c_str());
    for (auto &s : names)
    {
      int id = m.getNameId(s.c_str());
      ASSERT_GE(id, 0);
      int oldId = stored.getNameId(s.c_str());
      // With equal bucket counts the ids carry over and conv stays empty. Otherwise an old id is
      // looked up by its stored place: 67 with 64 stored buckets means bucket 3, position 1.
      EXPECT_EQ(conv.empty() ? oldId : conv.doConvert(oldId), id);
    }
  }
}
