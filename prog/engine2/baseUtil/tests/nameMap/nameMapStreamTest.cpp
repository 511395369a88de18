/*
 * Fixes the byte layout of three stream forms, the dense map's own, the hash map's compact one and
 * its plain one, and checks how loaders treat both byte orders, other bucket counts, cut streams
 * and random bytes. A typical test fills a map, saves it to a VecSave, then compares the bytes or
 * feeds them to a VecLoad, whose position shows how much was consumed. When the stored bucket
 * count differs from the loading map's, names get new ids and a HashNameMapBucketsConv translates
 * the old ones. Bad input ends in a false return or a LoadException, and the case tables fix
 * which.
 */
#include <baseUtil/nameMap.h>
#include <baseUtil/hashNameMap.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include "testHooks.h"
#include "vecStream.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Takes ints so that character literals and values above 0x7F can share one braced list without
// narrowing errors.
Bytes B(std::initializer_list<int> v)
{
  Bytes r;
  for (int b : v)
    r.push_back(uint8_t(b));
  return r;
}

// Lists names by bucket and then by position, so two maps with the same bucket count give equal
// lists only if their names sit at the same ids.
std::vector<std::string> names_of(const HashNameMap &m)
{
  std::vector<std::string> r;
  for (auto &b : m.buckets)
    for (const char *s : b)
      r.push_back(s);
  return r;
}

void fill(HashNameMap &m, int n, const char *prefix = "name")
{
  for (int i = 0; i < n; i++)
    m.addNameId((prefix + std::to_string(i)).c_str());
}

// The save call comes in as a lambda, which lets one helper serve the different save methods and
// both byte orders.
template <class Save>
Bytes saved(Save fn)
{
  VecSave s;
  fn(s);
  return s.bytes;
}
} // namespace

TEST(BaseNameMapStream, ExactBytes)
{
  NameMap empty;
  EXPECT_EQ(saved([&](VecSave &s) { empty.save(s, true); }), B({0, 0, 0, 0}));

  NameMap nm;
  nm.addNameId("a");
  nm.addNameId("bc");
  // A 32-bit count, a 16-bit length per name, then the characters without terminators. That is 4 +
  // 4 + 3 = 11 bytes, so one zero pads the stream to a multiple of four.
  EXPECT_EQ(saved([&](VecSave &s) { nm.save(s, true); }), B({2, 0, 0, 0, 1, 0, 2, 0, 'a', 'b', 'c', 0}));
  EXPECT_EQ(saved([&](VecSave &s) { nm.save(s, false); }), B({0, 0, 0, 2, 0, 1, 0, 2, 'a', 'b', 'c', 0}));

  NameMap one;
  one.addNameId("xyz");
  EXPECT_EQ(saved([&](VecSave &s) { one.save(s, false); }), B({0, 0, 0, 1, 0, 3, 'x', 'y', 'z', 0, 0, 0}));
}

TEST(BaseNameMapStream, RoundTripKeepsIdsAndTurnsHolesIntoEmptyNames)
{
  for (bool le : {true, false})
  {
    NameMap nm;
    for (const char *s : {"alpha", "", "gamma", "delta"})
      nm.addNameId(s);
    nm.removeName("gamma");
    VecSave s;
    nm.save(s, le);
    s.bytes.push_back(0xEE); // whatever follows must stay unread

    VecLoad l(s.bytes);
    NameMap back;
    // A name already in the map shows that load replaces the contents: the count below is 4, not
    // 5.
    back.addNameId("old");
    ASSERT_TRUE(back.load(l, le));
    EXPECT_EQ(l.pos, (int)s.bytes.size() - 1);
    ASSERT_EQ(back.nameCount(), 4);
    EXPECT_STREQ(back.getName(0), "alpha");
    EXPECT_STREQ(back.getName(1), "");
    EXPECT_STREQ(back.getName(2), ""); // a removed id comes back as an empty name
    EXPECT_STREQ(back.getName(3), "delta");
    // The saved map had three live names. The hole was written with length 0, which a reader
    // cannot tell from a real empty name, so it counts as live after loading.
    EXPECT_EQ(back.liveNameCount(), 4);
  }
}

TEST(BaseNameMapStream, RefusesAndThrowsOnBadInput)
{
  // The refused values lie one past their limits: the count bytes read 0x10000, and 0xFF, 0x7F
  // read 0x7FFF = 32767. The other three streams end before the data they announce.
  struct Case
  {
    const char *what;
    Bytes data;
    bool throws;
  } cases[] = {
    {"count above 0xFFFF", B({0x00, 0x00, 0x01, 0x00}), false},
    {"length above 32766", B({1, 0, 0, 0, 0xFF, 0x7F}), false},
    {"cut in the count", B({1, 0}), true},
    {"cut in the lengths", B({2, 0, 0, 0, 1, 0}), true},
    {"cut in the characters", B({1, 0, 0, 0, 4, 0, 'a', 'b'}), true},
  };
  for (auto &c : cases)
  {
    NameMap nm;
    nm.addNameId("keep");
    VecLoad l(c.data);
    if (c.throws)
      EXPECT_THROW(nm.load(l, true), IGenLoad::LoadException) << c.what;
    else
    {
      EXPECT_FALSE(nm.load(l, true)) << c.what;
      // A refused load does not bring back the old contents: "keep" is gone.
      EXPECT_EQ(nm.nameCount(), 0) << c.what;
    }
  }
}

TEST(BaseNameMapStream, OverlongNameIsReportedAndWrittenConsistently)
{
  CheckCapture cap;
  NameMap nm;
  // The length is 65539 = 0x10003, whose low 16 bits are 3. The characters written must be cut to
  // the same 3, or a reader would lose its place in the stream.
  std::string big(65536 + 3, 'q');
  nm.addNameId(big.c_str());
  Bytes b = saved([&](VecSave &s) { nm.save(s, true); });
  EXPECT_TRUE(cap.sawCond("len<(1<<16)"));
  EXPECT_EQ(b.size(), 4u + 2 + 3 + 3); // length 3 written, 3 characters, padding
  EXPECT_EQ(b[4], 3);
}

TEST(HashNameMapCompact, ExactBytes)
{
  HashNameMap empty(64);
  // The low 14 bits of the 16-bit header hold the bucket count and the top two the size code of
  // the total. With no names the code is 0 and no total follows, so two zeros pad the header to
  // four bytes.
  EXPECT_EQ(saved([&](VecSave &s) { empty.saveCompact(s, true); }), B({64, 0, 0, 0}));

  HashNameMap m(1);
  m.addNameId("ab");
  // B = 1 with size code 1: header 0x4001, total 1, prefix 2, "ab", padding to 8.
  EXPECT_EQ(saved([&](VecSave &s) { m.saveCompact(s, true); }), B({0x01, 0x40, 1, 2, 'a', 'b', 0, 0}));
  EXPECT_EQ(saved([&](VecSave &s) { m.saveCompact(s, false); }), B({0x40, 0x01, 1, 2, 'a', 'b', 0, 0}));

  HashNameMap big(256);
  fill(big, 300);
  Bytes b = saved([&](VecSave &s) { big.saveCompact(s, true); });
  // 256 buckets with size code 2 give 0x8100, followed by the total 300 = 0x012C in two bytes.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), B({0x00, 0x81, 0x2C, 0x01}));
  EXPECT_EQ(b.size() % 4, 0u);

  HashNameMap b64(64);
  fill(b64, 300);
  Bytes le = saved([&](VecSave &s) { b64.saveCompact(s, true); });
  Bytes be = saved([&](VecSave &s) { b64.saveCompact(s, false); });
  EXPECT_EQ(Bytes(le.begin(), le.begin() + 4), B({0x40, 0x80, 0x2C, 0x01}));
  EXPECT_EQ(Bytes(be.begin(), be.begin() + 4), B({0x80, 0x40, 0x01, 0x2C}));
  EXPECT_EQ(Bytes(le.begin() + 4, le.end()), Bytes(be.begin() + 4, be.end())); // prefixes and names agree

  HashNameMap huge(4096);
  fill(huge, 70000, "");
  Bytes h = saved([&](VecSave &s) { huge.saveCompact(s, true); });
  // Size code 3 announces a four-byte total: 0xC000 | 0x1000 = 0xD000, then 70000 = 0x00011170.
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 6), B({0x00, 0xD0, 0x70, 0x11, 0x01, 0x00}));
}

// The top bits of the first byte tell the width of a prefix: 0 for one byte, 10 for two, 11 for
// three. The value is stored high byte first whatever the stream's byte order, so 200 = 0xC8
// becomes 0x80, 0xC8 and 0x12345 becomes 0xC1, 0x23, 0x45. The lengths lie on both sides of the
// steps at 0x80 and 0x4000.
TEST(HashNameMapCompact, LengthPrefixes)
{
  struct
  {
    int len;
    Bytes prefix;
  } cases[] = {{5, B({0x05})}, {0x7F, B({0x7F})}, {0x80, B({0x80, 0x80})}, {200, B({0x80, 0xC8})},
    {0x3FFF, B({0xBF, 0xFF})}, {0x4000, B({0xC0, 0x40, 0x00})}, {0x12345, B({0xC1, 0x23, 0x45})}};
  for (auto &c : cases)
  {
    for (bool le : {true, false})
    {
      HashNameMap m(1);
      std::string s(c.len, 'x');
      m.addNameId(s.c_str());
      Bytes b = saved([&](VecSave &w) { m.saveCompact(w, le); });
      ASSERT_GE(b.size(), 3 + c.prefix.size());
      // The prefix starts at offset 3, after the two-byte header and the one-byte total of a
      // single name.
      EXPECT_EQ(Bytes(b.begin() + 3, b.begin() + 3 + c.prefix.size()), c.prefix) << c.len;
      EXPECT_EQ(b.size() % 4, 0u);

      VecLoad l(b);
      HashNameMap back(1);
      HashNameMapBucketsConv conv;
      ASSERT_TRUE(back.loadCompact(l, le, conv)) << c.len;
      EXPECT_EQ(back.getName(0), s);
      EXPECT_EQ(l.pos, (int)b.size());
    }
  }
}

TEST(HashNameMapCompact, SameBucketsRoundTripKeepsIds)
{
  for (bool le : {true, false})
    for (int n : {0, 1, 255, 256, 1000})
    {
      HashNameMap m(128);
      fill(m, n);
      Bytes b = saved([&](VecSave &s) { m.saveCompact(s, le); });
      b.push_back(0x77);
      VecLoad l(b);
      HashNameMap back(128);
      // With n = 0 this checks that even a stream without names clears the map.
      back.addNameId("stale");
      HashNameMapBucketsConv conv;
      ASSERT_TRUE(back.loadCompact(l, le, conv));
      EXPECT_TRUE(conv.empty());
      EXPECT_EQ(l.pos, (int)b.size() - 1);
      EXPECT_EQ(back.nameCount(), n);
      for (int i = 0; i < n; i++)
      {
        std::string s = "name" + std::to_string(i);
        EXPECT_EQ(back.getNameId(s.c_str()), m.getNameId(s.c_str()));
      }
    }
}

TEST(HashNameMapCompact, EmptyFormLoadsIntoAnyBucketCount)
{
  // The list includes 3, which a stream that holds names may not use as its bucket count. With no
  // names there is nothing to convert, so the loading map accepts the stream and keeps its own
  // bucket count.
  for (int storedB : {1, 64, 3, 8192})
    for (int mapB : {1, 64, 256})
    {
      HashNameMap empty(storedB);
      Bytes b = saved([&](VecSave &s) { empty.saveCompact(s, true); });
      ASSERT_EQ(b.size(), 4u);
      VecLoad l(b);
      HashNameMap m(mapB);
      HashNameMapBucketsConv conv;
      EXPECT_TRUE(m.loadCompact(l, true, conv));
      EXPECT_EQ(m.bucketCount(), mapB);
      EXPECT_EQ(l.pos, 4);
    }
}

TEST(HashNameMapCompact, DifferentBucketsFillConversion)
{
  // Covers fewer and more stored buckets than the 256 of the loading map. With one stored bucket
  // an old id is simply the position in the only conversion list.
  for (int storedB : {64, 1, 1024})
  {
    HashNameMap src(storedB);
    fill(src, 500);
    Bytes b = saved([&](VecSave &s) { src.saveCompact(s, true); });
    VecLoad l(b);
    HashNameMap dst(256);
    HashNameMapBucketsConv conv;
    ASSERT_TRUE(dst.loadCompact(l, true, conv));
    EXPECT_EQ(l.pos, (int)b.size());
    // The table has one list per stored bucket, not per bucket of the loading map.
    ASSERT_EQ((int)conv.size(), storedB);
    EXPECT_EQ(dst.nameCount(), 500);
    for (int i = 0; i < 500; i++)
    {
      std::string s = "name" + std::to_string(i);
      int oldId = src.getNameId(s.c_str());
      EXPECT_EQ(conv.doConvert(oldId), dst.getNameId(s.c_str())) << s;
    }
    for (auto &bk : dst.buckets)
      EXPECT_EQ(bk.capacity(), bk.size()); // trimmed
  }
}

TEST(HashNameMapCompact, RefusesBadStreams)
{
  // The loading map has one bucket, so header 0x4001 takes the path for equal counts and 0x4002
  // the converting one. The refused total is 0x00200001, one over the limit. Missing characters
  // give false on both paths, whereas a missing header, total or prefix throws.
  struct Case
  {
    const char *what;
    Bytes data;
    bool throws;
  } cases[] = {
    {"B = 3", B({0x03, 0x40, 1, 1, 'a', 0, 0, 0}), false},
    {"B = 0", B({0x00, 0x40, 1, 1, 'a', 0, 0, 0}), false},
    {"total above 0x200000", B({0x01, 0xC0, 0x01, 0x00, 0x20, 0x00}), false},
    {"characters cut", B({0x01, 0x40, 1, 5, 'a', 'b'}), false},
    {"characters cut, other B", B({0x02, 0x40, 1, 5, 'a', 'b'}), false},
    {"prefix cut", B({0x01, 0x40, 2, 1, 'a'}), true},
    {"header cut", B({0x01}), true},
    {"total cut", B({0x01, 0x80, 0x01}), true},
  };
  for (auto &c : cases)
  {
    VecLoad l(c.data);
    HashNameMap m(1);
    HashNameMapBucketsConv conv;
    if (c.throws)
      EXPECT_THROW(m.loadCompact(l, true, conv), IGenLoad::LoadException) << c.what;
    else
      EXPECT_FALSE(m.loadCompact(l, true, conv)) << c.what;
  }
}

TEST(HashNameMapCompact, NameTooLongForPrefixIsReportedAndCut)
{
  CheckCapture cap;
  HashNameMap m(1);
  std::string s(0x300001, 'z');
  m.addNameId(s.c_str());
  // The second name shows that the prefix and the characters were cut to the same length,
  // 0x2FFFFF. If they differed, the reader would look for this name at the wrong offset.
  m.addNameId("after");
  Bytes b = saved([&](VecSave &w) { m.saveCompact(w, true); });
  EXPECT_TRUE(cap.sawCond("v < 0x300000"));
  VecLoad l(b);
  HashNameMap back(1);
  HashNameMapBucketsConv conv;
  ASSERT_TRUE(back.loadCompact(l, true, conv));
  EXPECT_EQ(strlen(back.getName(0)), 0x2FFFFFu);
  EXPECT_STREQ(back.getName(1), "after");
}

TEST(HashNameMapPlain, RoundTripSameAndDifferentBuckets)
{
  for (bool le : {true, false})
  {
    HashNameMap src(4);
    fill(src, 37);
    // An empty name takes up a place like any other: its hash 5381 puts it in bucket 1 of 4,
    // stored with length 0.
    src.addNameId("");
    Bytes b = saved([&](VecSave &s) { src.save(s, le); });
    EXPECT_EQ(b.size() % 4, 0u);

    VecLoad l(b);
    HashNameMap same(4);
    HashNameMapBucketsConv conv;
    ASSERT_TRUE(same.load(l, le, conv));
    EXPECT_TRUE(conv.empty());
    EXPECT_EQ(names_of(same), names_of(src));
    EXPECT_EQ(l.pos, (int)b.size());

    VecLoad l2(b);
    HashNameMap other(8);
    ASSERT_TRUE(other.load(l2, le, conv));
    ASSERT_EQ(conv.size(), 4);
    EXPECT_EQ(l2.pos, (int)b.size());
    for (auto &bk : src.buckets)
      for (const char *s : bk)
        EXPECT_EQ(conv.doConvert(src.getNameId(s)), other.getNameId(s)) << s;
  }
}

TEST(HashNameMapPlain, ExactBytes)
{
  HashNameMap m(2);
  m.addNameId("a"); // 177670 is even: bucket 0
  m.addNameId("b"); // bucket 1
  // A 32-bit total and a 16-bit bucket count come first, then the name counts and lengths as
  // 16-bit values, and last the characters of all buckets. Here that makes 4 + 2 + 4 + 4 + 2 = 16
  // bytes, with no padding.
  EXPECT_EQ(saved([&](VecSave &s) { m.save(s, true); }),
    B({2, 0, 0, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 0, 'a', 'b'}));
  EXPECT_EQ(saved([&](VecSave &s) { m.save(s, false); }),
    B({0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 'a', 'b'}));
  m.addNameId("cc"); // 10 + 4 bytes after the total: two bytes of padding
  Bytes three = saved([&](VecSave &s) { m.save(s, true); });
  EXPECT_EQ(three.size(), 4u + 16);
}

TEST(HashNameMapPlain, RefusesBadStreams)
{
  // mapB selects the path: a stored bucket count equal to it loads directly, any other goes
  // through the conversion. The last case has 2 on both sides and fails only after the first
  // bucket has been accepted.
  struct Case
  {
    const char *what;
    Bytes data;
    int mapB;
  } cases[] = {
    {"total above 0xFFFF", B({0, 0, 1, 0, 1, 0}), 1},
    {"bucket counts exceed the total", B({1, 0, 0, 0, 1, 0, 2, 0, 1, 0, 1, 0}), 1},
    {"length above 32766", B({1, 0, 0, 0, 1, 0, 1, 0, 0xFF, 0x7F}), 1},
    {"stored B = 0", B({0, 0, 0, 0, 0, 0}), 1},
    {"other B, counts exceed", B({1, 0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0}), 1},
    {"other B, length above 32766", B({1, 0, 0, 0, 2, 0, 1, 0, 0xFF, 0x7F, 0, 0}), 1},
    {"second bucket exceeds the total after the first was sized", B({1, 0, 0, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 0}), 2},
  };
  // A refused map holds no unread (null) names: lookups, saves and the destructor stay safe.
  auto expect_usable = [](HashNameMap &m, const char *what) {
    // Counts the names by walking the buckets, because num has to match what they really hold
    // after a load that stopped halfway.
    int n = 0;
    for (auto &b : m.buckets)
      for (const char *s : b)
      {
        EXPECT_NE(s, nullptr) << what;
        n++;
      }
    EXPECT_EQ(m.num, n) << what;
    EXPECT_EQ(m.getNameId("a"), -1) << what;
    EXPECT_EQ(m.getNameId("zz"), -1) << what;
    VecSave out;
    // The bytes do not matter here; the save only has to get through the buckets.
    m.save(out, true);
  };
  for (auto &c : cases)
  {
    VecLoad l(c.data);
    HashNameMap m(c.mapB);
    HashNameMapBucketsConv conv;
    EXPECT_FALSE(m.load(l, true, conv)) << c.what;
    expect_usable(m, c.what);
  }
  // Announces two one-character names but carries one character, so the load throws after the
  // first name has been read.
  VecLoad cut(B({2, 0, 0, 0, 1, 0, 2, 0, 1, 0, 1, 0, 'b'}));
  HashNameMap m(1);
  HashNameMapBucketsConv conv;
  EXPECT_THROW(m.load(cut, true, conv), IGenLoad::LoadException);
  expect_usable(m, "cut characters");
  EXPECT_EQ(m.getNameId("b"), 0); // what was read stays
}

TEST(HashNameMapPlain, HashCheckOnLoad)
{
  // "a" hashes to bucket 0 of 2, stored here in bucket 1.
  Bytes b = B({1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 'a', 0, 0, 0});
  HashNameMapBucketsConv conv;
  {
    VecLoad l(b);
    HashNameMap m(2);
    EXPECT_TRUE(m.load(l, true, conv));
    EXPECT_STREQ(m.getName(1), "a");
  }
  // The flag is static and affects all hash maps in the process, so it has to go back to false for
  // later tests. The check in between is an EXPECT, which does not leave the function on failure,
  // so the reset is still reached.
  HashNameMap::hashValueCheckingOnLoad = true;
  {
    VecLoad l(b);
    HashNameMap m(2);
    EXPECT_FALSE(m.load(l, true, conv));
  }
  HashNameMap::hashValueCheckingOnLoad = false;
}

TEST(HashNameMapLikeBaseMap, WritesBaseFormAndAnswersItsIds)
{
  for (bool le : {true, false})
  {
    HashNameMapLikeBaseMap m(16);
    fill(m, 100);
    // This call must come before getNameIdLikeBaseMap, since it also builds the index that the
    // lookup needs.
    Bytes b = saved([&](VecSave &s) { m.saveAsBaseMapAndIndex(s, le); });
    VecLoad l(b);
    NameMap base;
    ASSERT_TRUE(base.load(l, le));
    EXPECT_EQ(base.nameCount(), 100);
    for (int i = 0; i < 100; i++)
    {
      std::string s = "name" + std::to_string(i);
      int id = m.getNameIdLikeBaseMap(s.c_str());
      ASSERT_GE(id, 0);
      // The id is the name's place in the dense map just written, not the hash map's own id of
      // bucket plus position times 16.
      EXPECT_STREQ(base.getName(id), s.c_str());
    }
    EXPECT_EQ(m.getNameIdLikeBaseMap("absent"), -1);
    EXPECT_EQ(m.getNameIdLikeBaseMap(nullptr), -1);
  }
}

// Garbage never crashes a reader: each one accepts, refuses or throws the load exception.
TEST(NameMapStreams, RandomBytesAreRefusedCleanly)
{
  std::mt19937 rng(99);
  int accepted = 0, refused = 0, thrown = 0;
  for (int i = 0; i < 4000; i++)
  {
    Bytes b(rng() % 40);
    // Two thirds of the bytes are 0 to 5, which keeps counts and lengths small enough for some
    // streams to pass the limit checks; the rest take any value.
    for (auto &x : b)
      x = (rng() % 3) ? uint8_t(rng() % 6) : uint8_t(rng());
    for (int kind = 0; kind < 3; kind++)
    {
      VecLoad l(b);
      bool le = i & 1;
      try
      {
        bool ok;
        HashNameMapBucketsConv conv;
        if (kind == 0)
        {
          NameMap nm;
          ok = nm.load(l, le);
        }
        else
        {
          HashNameMap m(1 << (i % 5));
          ok = kind == 1 ? m.loadCompact(l, le, conv) : m.load(l, le, conv);
          if (ok)
          {
            // Rebuilds the stored ids from bucket and position, for example 1 + 2 * 4 = 9 for
            // position 2 of bucket 1 out of 4, and requires that they lead to a real name. With
            // equal bucket counts conv is empty and the loop does nothing.
            for (int s = 0; s < (int)conv.size(); s++)
              for (int p = 0; p < (int)conv[s].size(); p++)
                ASSERT_NE(m.getName(conv.doConvert(s + p * (int)conv.size())), nullptr);
          }
        }
        (ok ? accepted : refused)++;
      }
      catch (const IGenLoad::LoadException &)
      {
        thrown++;
      }
    }
  }
  // Without these three checks the test could pass even if the random streams reached just one of
  // the outcomes.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(thrown, 0);
}
