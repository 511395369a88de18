// Shared name map and string pool of a tree: ids, references, slot reuse, pages and compaction.

#include "blkTestUtil.h"
#include <string.h>
#include <algorithm>

namespace
{
// Hash the tests use to predict where the map files a name: start at 5381, then multiply by 33 and
// add the byte, wrapping at 32 bits. The bucket checks hold only while the map hashes the same
// way. The unsigned char cast matters for bytes above 127, which
// IdLimitRaisesAssertionAtTheLimitOnly puts at the end of its names.
uint32_t djb2(const char *s)
{
  uint32_t h = 5381;
  for (; *s; s++)
    h = h * 33u + (unsigned char)*s;
  return h;
}

struct NMTest : BlkTest
{
  DataBlock root{tmpmem, 0};
  DataBlockNM &nm() { return *root.nameMap; }
};
} // namespace

TEST_F(NMTest, NameIdsFollowBucketAndPosition)
{
  // The id arithmetic below is written for 64 buckets, so another count stops the test here.
  ASSERT_EQ(nm().bucketCount(), 64);
  const char *names[] = {"alpha", "beta", "gamma", "", "x"};
  for (const char *n : names)
  {
    // An id is position * bucketCount + bucket, so the remainder by 64 gives the bucket back
    // whatever the position is.
    int id = addNameId(&nm(), n);
    EXPECT_EQ(id % 64, int(djb2(n) % 64)) << n;
    EXPECT_STREQ(root.getName(id), n);
    EXPECT_EQ(root.getNameId(n), id);
  }
  // 5381 = 84 * 64 + 5, so the empty name has id 5 at position 0.
  EXPECT_EQ(root.getNameId(""), int(5381 % 64)); // empty name is ordinary, first in its bucket
  // A null name is refused with -1 and adds nothing, which is why the count below stays at five.
  EXPECT_EQ(addNameId(&nm(), nullptr), -1);
  EXPECT_EQ(nm().nameCount(), 5);
}

TEST_F(NMTest, SameNameInTwoSubBlocksSharesOneId)
{
  DataBlock *a = root.addNewBlock("a"), *b = root.addNewBlock("b");
  // Taken after both blocks exist, because their own names "a" and "b" also go into the shared
  // map. From here only "shared" can raise the count, and only by one.
  int before = nm().nameCount();
  int ia = a->setInt("shared", 1), ib = b->setInt("shared", 2);
  // setInt returns the index of the param within its block, not the name id, so both calls give 0.
  EXPECT_EQ(ia, 0);
  EXPECT_EQ(ib, 0);
  EXPECT_EQ(a->getParamNameId(0), b->getParamNameId(0));
  EXPECT_EQ(nm().nameCount(), before + 1);
}

TEST_F(NMTest, NamesInOneBucketGetRisingPositions)
{
  // collect three names of bucket 7
  std::vector<std::string> in7;
  for (int i = 0; in7.size() < 3; i++)
  {
    std::string s = "n" + std::to_string(i);
    if (djb2(s.c_str()) % 64 == 7)
      in7.push_back(s);
  }
  // The ids come out as 7, 71 and 135. Position 3 of the bucket (id 199) is still unfilled and so
  // reads as null.
  for (int p = 0; p < 3; p++)
    EXPECT_EQ(addNameId(&nm(), in7[p].c_str()), 7 + p * 64);
  EXPECT_EQ(root.getName(7 + 3 * 64), nullptr);
  EXPECT_EQ(nm().buckets[7].capacity(), 8); // buckets grow in steps of 8 names
}

TEST_F(NMTest, IdLimitRaisesAssertionAtTheLimitOnly)
{
  // 8192 buckets: id 0x7FFFFF is position 1023 of bucket 8191
  DataBlock big(tmpmem, 7);
  // Exponent 7 gives 64 << 7 = 8192 buckets, and 1023 * 8192 + 8191 = 8388607 = 0x7FFFFF.
  DataBlockNM &m = *big.nameMap;
  ASSERT_EQ(m.bucketCount(), 8192);
  char buf[32];
  int added = 0;
  // i and added advance separately: a base text for which no trailing pair is found is skipped
  // without being counted.
  for (int i = 0; added < 1024; i++)
  {
    int len = snprintf(buf, sizeof(buf), "k%d", i);
    uint32_t hp = djb2(buf);
    // pick two trailing bytes that land the name in bucket 8191
    bool found = false;
    // The hash of the base text is carried on by two more steps instead of rehashing the whole
    // name. c2 starts at 1 because a zero byte would end the string early.
    for (int c1 = 'A'; c1 <= 'z' && !found; c1++)
    {
      uint32_t h1 = hp * 33u + uint32_t(c1);
      for (int c2 = 1; c2 < 256; c2++)
        if ((h1 * 33u + uint32_t(c2)) % 8192u == 8191u)
        {
          buf[len] = char(c1), buf[len + 1] = char(c2), buf[len + 2] = 0;
          found = true;
          break;
        }
    }
    if (!found)
      continue;
    // Cleared before each name, so after the loop the capture holds only what the last name
    // raised.
    BlkHarness::clear();
    int id = addNameId(&m, buf);
    ASSERT_EQ(id, 8191 + added * 8192);
    // The 1024th name reaches the limit and does assert. Its report is checked after the loop.
    if (added < 1023)
    {
      ASSERT_TRUE(BlkHarness::asserts.empty()) << added;
    }
    added++;
  }
  ASSERT_EQ(BlkHarness::asserts.size(), 1u);
  // The condition is strict, so id 0x7FFFFF itself fails it, yet the name is still added and that
  // id returned.
  EXPECT_EQ(BlkHarness::asserts[0].cond, "id < 0x7FFFFF");
  EXPECT_EQ(BlkHarness::asserts[0].msg, "BLK namemap exceeds max: 1024");
}

TEST_F(NMTest, IdLimitWithSixtyFourBuckets)
{
  // 64 buckets: position 131071 of bucket 63 is id 0x7FFFFF, its neighbour at 131070 is 64 lower.
  // The earlier positions are filled directly (one pooled text that no lookup matches) so the
  // test need not hash and compare 131072 names one by one.
  std::string name;
  // The text must hash into bucket 63, otherwise it would not land behind the fillers put there.
  for (int i = 0; name.empty(); i++)
    if (djb2(("b" + std::to_string(i)).c_str()) % 64 == 63)
      name = "b" + std::to_string(i);
  struct Case
  {
    // The number of fillers is also the position the real name gets: 131071 * 64 + 63 = 0x7FFFFF.
    int fillers, id;
    bool asserts;
  } cases[] = {{131070, 0x7FFFFF - 64, false}, {131071, 0x7FFFFF, true}};
  for (const Case &c : cases)
  {
    DataBlock blk(tmpmem, 0);
    DataBlockNM &m = *blk.nameMap;
    ASSERT_EQ(m.bucketCount(), 64);
    // The text comes from the map's own pool, and the seven bytes copied include the terminator.
    // The fillers all share this one pointer.
    char *filler = (char *)m.alloc(8);
    memcpy(filler, "~fill~", 7);
    Tab<char *> &bk = m.buckets[63];
    bk.reserve(c.fillers + 8);
    for (int i = 0; i < c.fillers; i++)
      bk.push_back(filler);
    // Pushing straight into the bucket bypasses the name counter, so it is set by hand to agree
    // with the contents.
    m.num = c.fillers;
    BlkHarness::clear();
    EXPECT_EQ(addNameId(&m, name.c_str()), c.id) << c.fillers;
    if (c.asserts)
    {
      ASSERT_EQ(BlkHarness::asserts.size(), 1u);
      EXPECT_EQ(BlkHarness::asserts[0].cond, "id < 0x7FFFFF");
      EXPECT_EQ(BlkHarness::asserts[0].msg, "BLK namemap exceeds max: 131072");
    }
    else
      EXPECT_TRUE(BlkHarness::asserts.empty()) << c.fillers;
    // The assertion does not reject the name: at the limit it is stored and can be read back by
    // id.
    EXPECT_STREQ(blk.getName(c.id), name.c_str());
  }
}

TEST_F(NMTest, StrDupVectors)
{
  EXPECT_EQ(nm().strDup(nullptr, 0), 0u);
  EXPECT_EQ(nm().strDup("", 0), 0u);
  EXPECT_STREQ(nm().getStr(0), "");

  // A reference is the page number, counted from 1, shifted left by 14, plus the offset in the
  // page. Page 1 offset 0 is 0x4000, and the four bytes of "abc" push the next text to 0x4004.
  // Reference 0 stands for the empty string.
  unsigned r1 = nm().strDup("abc", 0); // n = 4, m = 4 in an empty first page
  EXPECT_EQ(r1, 0x4000u);
  unsigned r2 = nm().strDup("q", 0);
  EXPECT_EQ(r2, 0x4004u);
  EXPECT_STREQ(nm().getStr(r1), "abc");
  EXPECT_STREQ(nm().getStr(r2), "q");
  EXPECT_STREQ(nm().getStr(0x7 << 14), ""); // missing page
}

TEST_F(NMTest, StrDupReusesSlotWhenTheTextFits)
{
  unsigned r = nm().strDup("abcdefg", 0);
  // Placed right behind the 8-byte slot of "abcdefg", so that a rewrite running past its slot
  // would show up here.
  unsigned next = nm().strDup("zz", 0);
  EXPECT_EQ(nm().strDup("xyz", r), r);
  const char *slot = nm().getStr(r);
  // The rest of the slot is zeroed, not just terminated. That zero run is what lets a longer text
  // return to the slot later.
  EXPECT_EQ(memcmp(slot, "xyz\0\0\0\0\0", 8), 0);
  EXPECT_STREQ(nm().getStr(next), "zz");
  // back to seven characters: the zero run of the slot still covers it
  EXPECT_EQ(nm().strDup("1234567", r), r);
  EXPECT_STREQ(nm().getStr(next), "zz");

  unsigned ab = nm().strDup("ab", 0);
  // "ab" takes 3 bytes rounded up to a slot of 4, and this text starts right behind it. "abcdef"
  // needs 7 bytes, so it has to move.
  nm().strDup("after", 0);
  unsigned moved = nm().strDup("abcdef", ab);
  EXPECT_NE(moved, ab);
  EXPECT_STREQ(nm().getStr(moved), "abcdef");
  EXPECT_STREQ(nm().getStr(ab), "ab"); // the old slot is left as it was
}

TEST_F(NMTest, StrDupCopesWithOverlappingSource)
{
  unsigned r = nm().strDup("hello world", 0);
  // The source lies inside the slot being rewritten, so zeroing the slot before the copy would
  // destroy the text.
  const char *tail = nm().getStr(r) + 6;
  EXPECT_EQ(nm().strDup(tail, r), r);
  EXPECT_STREQ(nm().getStr(r), "world");
}

TEST_F(NMTest, LongStringGetsItsOwnPageAndFullPagesTakeNoMore)
{
  std::string big(20000, 'w');
  int pages = nm().pageCount();
  unsigned r = nm().strDup(big.c_str(), 0);
  EXPECT_EQ(nm().pageCount(), pages + 1);
  const StrPoolPage *pg = nm().getPage(pages + 1);
  ASSERT_NE(pg, nullptr);
  // 20000 characters and a terminator make n = 20001, and a page made for one long text has n + 4
  // bytes. The text starts at offset 0, so the reference is the bare page number shifted by 14.
  EXPECT_EQ(pg->size, 20005u);
  EXPECT_EQ(r, unsigned(pages + 1) << 14);
  EXPECT_EQ(strlen(nm().getStr(r)), 20000u);
  // that page's used count is past 0x3FFF: the next text goes elsewhere
  unsigned r2 = nm().strDup("small", 0);
  EXPECT_NE(r2 >> 14, unsigned(pages + 1));
}

TEST_F(NMTest, UsedAreaEndsInMarkerByte)
{
  addNameId(&nm(), "nm1");
  const StrPoolPage *pg = nm().getPage(1);
  EXPECT_EQ((unsigned char)pg->text()[pg->used], 0xFF);
  // Names are packed without padding while strings are rounded up to 4 bytes. The marker has to
  // move along with the used count in both cases.
  nm().strDup("str", 0);
  EXPECT_EQ(pg->used % 4, 0u);
  EXPECT_EQ((unsigned char)pg->text()[pg->used], 0xFF);
}

TEST_F(NMTest, FirstPageThenLargePages)
{
  const StrPoolPage *first = nm().getPage(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size, 1024u);
  std::string s(300, 'a');
  // Each text takes 301 bytes, rounded to 304. Three reach 912, and a fourth would need 1216 of
  // the 1024 bytes, so it opens page 2.
  for (int i = 0; i < 4; i++)
    nm().strDup(s.c_str(), 0);
  ASSERT_EQ(nm().pageCount(), 2);
  EXPECT_EQ(nm().getPage(2)->size, 16384u);
}

TEST_F(NMTest, UnavailableAllocatorOperationsAssert)
{
  IMemAlloc *face = &nm();
  void *raw = (void *)1;
  EXPECT_EQ(face->allocAligned(16, 16, raw), nullptr);
  EXPECT_EQ(face->realloc(nullptr, 4), nullptr);
  EXPECT_FALSE(face->expand(nullptr, 4));
  face->shrink(nullptr, 4);
  ASSERT_EQ(BlkHarness::asserts.size(), 4u);
  for (auto &a : BlkHarness::asserts)
  {
    EXPECT_EQ(a.cond, "0");
    EXPECT_EQ(a.msg, "n/a");
  }
  EXPECT_FALSE(face->isEmpty());
  EXPECT_EQ(face->getSize(nullptr), 0u);
}

TEST_F(NMTest, ClearAndPreallocBuildsPageChain)
{
  addNameId(&nm(), "gone");
  nm().setFilename("file.blk");
  // 40000 is split into two full pages of 16384 and a remainder of 7232.
  nm().clearAndPrealloc(40000);
  EXPECT_EQ(nm().nameCount(), 0);
  EXPECT_EQ(nm().filename, nullptr);
  ASSERT_EQ(nm().pageCount(), 3);
  EXPECT_EQ(nm().getPage(1)->size, 16384u);
  EXPECT_EQ(nm().getPage(2)->size, 16384u);
  EXPECT_EQ(nm().getPage(3)->size, 40000u - 2 * 16384u);
  EXPECT_EQ(root.getNameId("gone"), -1);
  int back = addNameId(&nm(), "back");
  EXPECT_EQ(root.getNameId("back"), back);

  // A second call replaces the chain instead of extending it, and a small request gets a page of
  // exactly that size, without rounding up to 1024 or 16384.
  nm().clearAndPrealloc(100);
  ASSERT_EQ(nm().pageCount(), 1);
  EXPECT_EQ(nm().getPage(1)->size, 100u);
}

TEST_F(NMTest, CompactKeepsNamesFileNameAndStrings)
{
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++)
  {
    names.push_back("name_" + std::to_string(i));
    root.setStr(names.back().c_str(), ("value " + std::to_string(i * 7)).c_str());
  }
  nm().setFilename("some/file.blk");
  root.compact();
  for (int i = 0; i < 300; i++)
  {
    // The lookup is compared with the id now held by the param, not with one saved earlier, so the
    // test does not require ids to survive compaction.
    EXPECT_EQ(root.getNameId(names[i].c_str()), root.getParamNameId(i));
    EXPECT_STREQ(root.getParamName(i), names[i].c_str());
    EXPECT_STREQ(root.getStr(i), ("value " + std::to_string(i * 7)).c_str());
  }
  EXPECT_STREQ(root.resolveFilename(), "some/file.blk");
  for (int p = 1; p <= nm().pageCount(); p++)
    EXPECT_LE(nm().getPage(p)->size, nm().getPage(p)->used + 16);
  for (auto &b : nm().buckets)
    EXPECT_EQ(b.capacity(), b.size());
  // still writable after compaction
  EXPECT_GE(root.setStr("after", "compact"), 0);
  EXPECT_STREQ(root.getStr("after", nullptr), "compact");
}

TEST_F(NMTest, WritesToMapWithoutPoolAreRefused)
{
  DataBlockNM *empty = DataBlock::emptyBlock.nameMap;
  ASSERT_EQ(empty->strPool, nullptr);
  EXPECT_EQ(addNameId(empty, "x"), -1);
  ASSERT_FALSE(BlkHarness::asserts.empty());
  EXPECT_EQ(BlkHarness::asserts[0].cond, "static_cast<DataBlockNM*>(map)->strPool");
  EXPECT_EQ(BlkHarness::asserts[0].msg, "addName(x) with empty strPool - attempt to write to emptyBlock?");
  // emptyBlock is shared by the whole process, so a pool created here would change how later tests
  // see it.
  EXPECT_EQ(empty->strPool, nullptr);
  EXPECT_EQ(empty->nameCount(), 0);
}

// The pool's placement is plain first fit over the page list; a straightforward model of that walk
// must give the same references and page layout for a long mixed run of values and names, also after
// compacting and after clearing (which is where skipping pages could go wrong).
TEST_F(NMTest, PlacementMatchesFirstFitWalk)
{
  struct Page
  {
    uint32_t size, used;
  };
  std::vector<Page> model;
  // Reloads the model from the real pages. Needed at the start and after each compact or
  // clearAndPrealloc, since the model predicts placement but not those reshapings.
  auto sync = [&] {
    model.clear();
    for (int p = 1; p <= nm().pageCount(); p++)
      model.push_back({nm().getPage(p)->size, nm().getPage(p)->used});
  };
  // n includes the terminator. Offset and length are both rounded up to 4: with used = 10 and n =
  // 5 the text goes to offset 12, takes 8 bytes and leaves used at 20. The strict size comparison
  // keeps a byte free for the end marker.
  auto modelValue = [&](size_t n) {
    size_t m = (n + 3) & ~size_t(3);
    for (size_t i = 0; i < model.size(); i++)
    {
      uint32_t ofs = (model[i].used + 3u) & ~3u;
      if (ofs <= 0x3FFF && ofs + m < model[i].size)
      {
        model[i].used = ofs + uint32_t(m);
        return unsigned(i + 1) << 14 | ofs;
      }
    }
    model.push_back({uint32_t(std::max<size_t>(n + 4, 0x4000)), uint32_t(m)});
    return unsigned(model.size()) << 14;
  };
  // Names are placed without rounding. Nothing is returned because addNameId gives an id, not a
  // place; the used counts compared at the end of the round catch a difference.
  auto modelName = [&](size_t sz) {
    for (size_t i = 0; i < model.size(); i++)
      if (model[i].used <= 0x3FFF && model[i].used + sz < model[i].size)
      {
        model[i].used += uint32_t(sz);
        return;
      }
    model.push_back({uint32_t(std::max<size_t>(sz + 1, 0x4000)), uint32_t(sz)});
  };

  uint32_t rnd = 12345;
  // Fixed-seed generator giving values from 0 to 32767, so a failing step can be repeated.
  auto next = [&] { return rnd = rnd * 1103515245u + 12345u, (rnd >> 16) & 0x7FFF; };
  sync();
  // Round 0 runs on a pool grown from its first page, round 1 on compacted pages and round 2 on
  // preallocated ones.
  for (int round = 0; round < 3; round++)
  {
    for (int k = 0; k < 4000; k++)
    {
      uint32_t r = next();
      // mostly short texts, now and then a long one that fits only on fresh or roomy pages
      size_t len = 1 + (r % 16 == 0 ? next() % 3000 : r % 150);
      std::string s(len, char('a' + k % 26));
      if (r % 5 == 0)
      {
        // k stays below 4000, so the suffix never repeats between rounds. A repeated name would be
        // found instead of added, and the model would count bytes the pool never used.
        s += std::to_string(round * 100000 + k); // a new name every time
        modelName(s.size() + 1);
        addNameId(&nm(), s.c_str());
      }
      else
      {
        unsigned want = modelValue(len + 1);
        ASSERT_EQ(nm().strDup(s.c_str(), 0), want) << "round " << round << " step " << k;
      }
    }
    ASSERT_EQ(nm().pageCount(), int(model.size()));
    for (int p = 1; p <= nm().pageCount(); p++)
      ASSERT_EQ(nm().getPage(p)->used, model[size_t(p - 1)].used) << p;
    if (round == 0)
      root.compact();
    else
      nm().clearAndPrealloc(40000);
    sync();
  }
}
