/*
 * Checks how name maps in memory give out, find, free and reuse ids, and what they answer to null
 * names and ids out of range. The dense map numbers names in sequence and keeps removed ones as
 * holes, while the hash map packs a place into its id as bucket + position * bucket count.
 * HashNameMapBucketsConv unpacks that same form to translate stored ids. Tests that provoke a
 * failing check first create a CheckCapture, which records the condition text and lets the code
 * run on.
 */
#include <baseUtil/nameMap.h>
#include <baseUtil/hashNameMap.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <gtest/gtest.h>
#include <string>
#include "testHooks.h"
#include "vecStream.h"

namespace
{
// The comma expression drops the call's result and yields true, so the conversion setup runs
// during static initialization, before a test body starts.
const bool local_conv_ready = (vd_init_local_conv(), true);

// The counts a map reports do not show how much it has allocated, so this subclass reads the
// capacity of names directly.
struct ProbeMap : NameMap
{
  intptr_t capacity() const { return names.capacity(); }
};

} // namespace

TEST(NameMap, DenseIdsAndReuseUntilCleared)
{
  NameMap nm;
  EXPECT_EQ(nm.addNameId("a"), 0);
  EXPECT_EQ(nm.addNameId("b"), 1);
  EXPECT_EQ(nm.addNameId("c"), 2);
  EXPECT_EQ(nm.addNameId("b"), 1);
  EXPECT_EQ(nm.removeName("b"), 1);
  EXPECT_EQ(nm.getName(1), nullptr);
  EXPECT_EQ(nm.getNameId("b"), -1);
  EXPECT_EQ(nm.addNameId("d"), 1);
  EXPECT_EQ(nm.liveNameCount(), 3);

  EXPECT_EQ(nm.removeName("a"), 0);
  EXPECT_EQ(nm.removeName("d"), 1);
  // nameCount includes holes, so it stays at 3 with a single live name left.
  EXPECT_EQ(nm.nameCount(), 3);
  EXPECT_EQ(nm.removeName("c"), 2);
  EXPECT_EQ(nm.nameCount(), 0); // the last removal clears the map
  EXPECT_EQ(nm.addNameId("z"), 0);
}

TEST(NameMap, NewNameTakesHighestRemovedId)
{
  NameMap nm;
  for (const char *s : {"n0", "n1", "n2", "n3", "n4"})
    nm.addNameId(s);
  nm.removeNameId(1);
  nm.removeNameId(3);
  // Both holes are filled, 3 and then 1, before a new id 5 is appended.
  EXPECT_EQ(nm.addNameId("x"), 3);
  EXPECT_EQ(nm.addNameId("y"), 1);
  EXPECT_EQ(nm.addNameId("w"), 5);
}

TEST(NameMap, GrowsHundredEntriesAtATime)
{
  ProbeMap nm;
  for (int i = 0; i < 100; i++)
    ASSERT_EQ(nm.addNameId(("name" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(nm.capacity(), 100);
  // The hundredth name filled the first block exactly; this one forces a second block of 100, and
  // the older names must survive the move.
  EXPECT_EQ(nm.addNameId("name100"), 100);
  EXPECT_EQ(nm.capacity(), 200);
  EXPECT_STREQ(nm.getName(57), "name57");
}

TEST(NameMap, CaseSensitivity)
{
  NameMap cs;
  NameMapCI ci;
  cs.addNameId("Abc");
  ci.addNameId("Abc");
  EXPECT_EQ(cs.getNameId("ABC"), -1);
  EXPECT_EQ(ci.getNameId("ABC"), 0);
  EXPECT_EQ(ci.addNameId("aBC"), 0);
  EXPECT_EQ(cs.addNameId("aBC"), 1);
  // The spelling added first is kept; a later match in another case does not replace it.
  EXPECT_STREQ(ci.getName(0), "Abc");
  EXPECT_EQ(ci.removeName("ABC"), 0);
}

TEST(NameMap, BadIdsAndNullNames)
{
  NameMap nm;
  nm.addNameId("a");
  nm.addNameId("b");
  struct
  {
    // 2 is the first id past the two names; the others lie further out on both sides.
    int id;
  } bad[] = {{-1}, {2}, {1000}, {-100000}};
  for (auto &c : bad)
  {
    EXPECT_EQ(nm.removeNameId(c.id), -1) << c.id;
    EXPECT_EQ(nm.getName(c.id), nullptr) << c.id;
  }
  EXPECT_EQ(nm.removeNameId(0), 0);
  // Removing a hole again fails and must not lower the live count a second time.
  EXPECT_EQ(nm.removeNameId(0), -1);
  EXPECT_EQ(nm.liveNameCount(), 1);
  EXPECT_EQ(nm.getNameId(nullptr), -1);
  EXPECT_EQ(nm.addNameId(nullptr), -1);
  EXPECT_EQ(nm.removeName(nullptr), -1);
  EXPECT_EQ(nm.removeName("zzz"), -1);
  EXPECT_EQ(nm.liveNameCount(), 1);
}

TEST(NameMap, CopyKeepsIdsAndHoles)
{
  NameMap a, b;
  a.addNameId("x");
  a.addNameId("y");
  a.addNameId("z");
  a.removeName("y");
  b.addNameId("junk");
  b.copyFrom(a);
  EXPECT_EQ(b.nameCount(), 3);
  EXPECT_EQ(b.liveNameCount(), 2);
  EXPECT_STREQ(b.getName(0), "x");
  EXPECT_EQ(b.getName(1), nullptr);
  EXPECT_STREQ(b.getName(2), "z");
  EXPECT_NE(b.getName(0), a.getName(0)); // own copies
}

TEST(HashNameMap, HashAndIdEncoding)
{
  EXPECT_EQ(HashNameMap::string_hash(""), 5381u);
  EXPECT_EQ(HashNameMap::string_hash("a"), 5381u * 33 + 97);
  EXPECT_EQ(HashNameMap::string_hash("\xff"), 5381u * 33 + 255); // bytes are unsigned

  HashNameMap m256(256);
  EXPECT_EQ(m256.addNameId(""), 5); // 5381 mod 256
  EXPECT_STREQ(m256.getName(5), "");

  // Three names in bucket 3 of a 4-bucket map: the third has id 3 + 2 * 4.
  HashNameMap m(4);
  std::vector<std::string> inBucket3;
  // Tries k0, k1 and so on until three names hash to the same bucket, since a chosen name's bucket
  // cannot be seen from its text.
  for (int i = 0; inBucket3.size() < 3; i++)
  {
    std::string s = "k" + std::to_string(i);
    if (HashNameMap::string_hash(s.c_str()) % 4 == 3)
      inBucket3.push_back(s);
  }
  EXPECT_EQ(m.addNameId(inBucket3[0].c_str()), 3);
  EXPECT_EQ(m.addNameId(inBucket3[1].c_str()), 7);
  EXPECT_EQ(m.addNameId(inBucket3[2].c_str()), 11);
  EXPECT_EQ(m.getName(11), inBucket3[2]);
  // 15 = 3 + 3 * 4 would be the fourth place in bucket 3, which holds three names.
  EXPECT_EQ(m.getName(15), nullptr);
  EXPECT_EQ(m.getName(-1), nullptr);
  EXPECT_EQ(m.getNameId(inBucket3[1].c_str()), 7);
  EXPECT_EQ(m.addNameId(inBucket3[1].c_str()), 7);
  EXPECT_EQ(m.nameCount(), 3);
  EXPECT_EQ(m.getNameId(nullptr), -1);
  EXPECT_EQ(m.addNameId(nullptr), -1);
}

TEST(HashNameMap, BucketsGrowInStepsOfEight)
{
  HashNameMap m(1);
  for (int i = 0; i < 9; i++)
    ASSERT_EQ(m.addNameId(("n" + std::to_string(i)).c_str()), i); // B = 1 gives dense ids
  // The ninth name exceeds the first step of 8, so the capacity goes to 16.
  EXPECT_EQ(m.buckets[0].capacity(), 16);
  EXPECT_FALSE(m.isEmpty());
  m.clear();
  EXPECT_TRUE(m.isEmpty());
  EXPECT_EQ(m.bucketCount(), 1);
}

TEST(HashNameMap, ChecksReportThroughAssertionHandler)
{
  CheckCapture cap;
  HashNameMap m(4);
  // Sets the count to an impossible value by hand; clear reports the mismatch but still brings num
  // back to 0.
  m.num = -1;
  EXPECT_TRUE(m.isEmpty());
  EXPECT_TRUE(cap.sawCond("num >= 0"));
  m.clear();
  EXPECT_TRUE(cap.sawCond("0 == num"));
  EXPECT_EQ(m.num, 0);

  HashNameMapLikeBaseMap lb(4);
  lb.addNameId("q");
  // The name is present, but no save has built the index, so the lookup reports the failed check
  // and answers -1.
  EXPECT_EQ(lb.getNameIdLikeBaseMap("q"), -1);
  EXPECT_TRUE(cap.sawCond("bucketStartIndices.count() == buckets.count()"));
}

TEST(HashNameMapBucketsConv, ConvertsByStoredBucketAndPosition)
{
  HashNameMapBucketsConv conv;
  conv.setBucketCount(2);
  conv[0].push_back(10);
  conv[0].push_back(11);
  conv[1].push_back(20);
  EXPECT_EQ(conv.doConvert(0), 10);
  EXPECT_EQ(conv.doConvert(2), 11);
  EXPECT_EQ(conv.doConvert(1), 20);
  EXPECT_EQ(conv.doConvert(3), -1); // position 1 of stored bucket 1 is beyond its list
  // 4 = 0 + 2 * 2 means position 2 of bucket 0, whose list ends at position 1.
  EXPECT_EQ(conv.doConvert(4), -1);
  conv.setBucketCount(1);
  EXPECT_EQ(conv.size(), 1);
  conv.reset();
  EXPECT_TRUE(conv.empty());
}

TEST(NameMapCI, DistinctNamesStayDistinct)
{
  NameMapCI ci;
  EXPECT_EQ(ci.addNameId("alpha"), 0);
  EXPECT_EQ(ci.addNameId("beta"), 1);
  EXPECT_EQ(ci.getNameId("BETA"), 1);
  EXPECT_EQ(ci.getNameId("gamma"), -1);
  EXPECT_EQ(ci.addNameId("ALPHA"), 0);
  (void)local_conv_ready;
}
