// Sub-blocks, clearing, name lookups and deep equality.

#include "blkTestUtil.h"

namespace
{
struct BlkSub : BlkTest
{
  DataBlock root{tmpmem, 0};
};

// Builds the same content into a block; `noise` first adds unrelated names so that ids differ.
void fill(DataBlock &b, bool noise)
{
  // Names added first take up places in the buckets and push later names to other ids.
  // EqualTreesWithDifferentIds relies on this.
  if (noise)
    for (int i = 0; i < 50; i++)
      addNameId(b.nameMap, ("noise" + std::to_string(i)).c_str());
  b.addStr("s", "text");
  b.addInt("i", 3);
  b.addPoint3("p3", Point3(1, 2, 3));
  b.addTm("m", TMatrix::IDENT);
  DataBlock *c = b.addNewBlock("child");
  c->addInt64("big", int64_t(5) << 40);
  c->addNewBlock("leaf")->addBool("on", true);
}
} // namespace

TEST_F(BlkSub, AddAndRemoveByName)
{
  DataBlock *a1 = root.addNewBlock("a");
  DataBlock *a2 = root.addNewBlock("a");
  root.addNewBlock("b");
  // addNewBlock creates a block even when one of that name exists; it does not hand back the old
  // one.
  EXPECT_NE(a1, a2);
  EXPECT_EQ(root.blockCount(), 3);
  EXPECT_TRUE(root.removeBlock("a"));
  // Removal by name takes out all blocks carrying it, so one call drops the count from 3 to 1 and
  // a second finds nothing.
  EXPECT_EQ(root.blockCount(), 1);
  EXPECT_STREQ(root.getBlock(0)->getBlockName(), "b");
  EXPECT_FALSE(root.removeBlock("a"));
  EXPECT_FALSE(root.removeBlock("unknown"));
  EXPECT_FALSE(root.removeBlock((const char *)nullptr));
}

TEST_F(BlkSub, RemoveByIndex)
{
  root.addNewBlock("x");
  root.addNewBlock("y");
  root.addNewBlock("z");
  // The indices just outside the range on either side.
  for (int bad : {-1, 3})
    EXPECT_FALSE(root.removeBlock(bad));
  EXPECT_EQ(root.blockCount(), 3);
  EXPECT_TRUE(root.removeBlock(1));
  ASSERT_EQ(root.blockCount(), 2);
  EXPECT_STREQ(root.getBlock(0)->getBlockName(), "x");
  // Later blocks move down: "z" was at 2 and is now at 1, so an index held across a removal is
  // stale.
  EXPECT_STREQ(root.getBlock(1)->getBlockName(), "z");
}

TEST_F(BlkSub, SubBlockCopiesInheritedFlags)
{
  // Set before the sub-block is created, because the values are copied at that moment.
  root.valid = 0;
  root.allocStep = 4;
  DataBlock *s = root.addNewBlock((const char *)nullptr);
  EXPECT_EQ(s->nameId, -1);
  EXPECT_FALSE(s->valid);
  EXPECT_EQ(s->allocStep, 4u);
}

TEST_F(BlkSub, ClearDataKeepsNameAndNames)
{
  DataBlock *b = root.addNewBlock("keep");
  b->setInt("p", 1);
  b->setPoint2("q", Point2(1, 2));
  b->addNewBlock("inner")->setStr("deep", "x");
  b->valid = 0;
  // Counted before clearing, as names belong to the map shared by the whole tree and must outlast
  // the params and blocks that used them.
  int names = root.nameMap->nameCount();
  b->clearData();
  EXPECT_EQ(b->paramCount(), 0);
  EXPECT_EQ(b->blockCount(), 0);
  EXPECT_EQ(b->complexParams.count(), 0);
  EXPECT_STREQ(b->getBlockName(), "keep");
  // clearData also resets valid, which the test had switched off.
  EXPECT_TRUE(b->valid);
  EXPECT_EQ(root.nameMap->nameCount(), names);
  EXPECT_GE(root.getNameId("deep"), 0);
  // References remain for the root and b; the destroyed inner block has given up its own.
  EXPECT_EQ(root.nameMap->getRefCount(), 2);
}

TEST_F(BlkSub, NameLookupsNeverAdd)
{
  int n = root.nameMap->nameCount();
  EXPECT_EQ(root.getNameId("never"), -1);
  EXPECT_EQ(root.getNameId(nullptr), -1);
  EXPECT_EQ(root.nameMap->nameCount(), n);
  EXPECT_EQ(root.getName(-1), nullptr);
  // With 64 buckets this is position 16384 of bucket 0, far past what is stored there.
  EXPECT_EQ(root.getName(1 << 20), nullptr);
  int id = addNameId(root.nameMap, "there");
  EXPECT_STREQ(root.getName(id), "there");
}

TEST_F(BlkSub, EqualTreesWithDifferentIds)
{
  DataBlock a(tmpmem, 0), b(tmpmem, 0);
  fill(a, false);
  fill(b, true);
  // Makes sure the ids really differ; otherwise equality could pass by comparing ids instead of
  // name text.
  EXPECT_NE(a.getNameId("s"), b.getNameId("s"));
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == a);
  // Changes a value two levels down, so the comparison has to descend through the whole tree to
  // see it.
  b.getBlock(0)->getBlock(0)->setBool("on", false);
  EXPECT_FALSE(a == b);
}

TEST_F(BlkSub, EqualityCases)
{
  // Lambdas without captures convert to plain function pointers, which lets each row carry its own
  // builders. "zero signs" expects 0.f and -0.f to differ although they compare equal as floats,
  // and the "int64" row differs only in the upper 32 bits.
  struct Case
  {
    const char *what;
    void (*left)(DataBlock &);
    void (*right)(DataBlock &);
    bool equal;
  } cases[] = {
    {"order", [](DataBlock &b) { b.addInt("a", 1), b.addInt("b", 2); }, [](DataBlock &b) { b.addInt("b", 2), b.addInt("a", 1); },
      false},
    {"int vs real", [](DataBlock &b) { b.addInt("a", 1); }, [](DataBlock &b) { b.addReal("a", 1.f); }, false},
    {"zero signs", [](DataBlock &b) { b.addReal("a", 0.f); }, [](DataBlock &b) { b.addReal("a", -0.f); }, false},
    {"point3", [](DataBlock &b) { b.addPoint3("a", Point3(1, 2, 3)); }, [](DataBlock &b) { b.addPoint3("a", Point3(1, 2, 3)); },
      true},
    {"point3 component", [](DataBlock &b) { b.addPoint3("a", Point3(1, 2, 3)); },
      [](DataBlock &b) { b.addPoint3("a", Point3(1, 2, 4)); }, false},
    {"names", [](DataBlock &b) { b.addInt("a", 1); }, [](DataBlock &b) { b.addInt("b", 1); }, false},
    {"empty strings", [](DataBlock &b) { b.addStr("a", ""); }, [](DataBlock &b) { b.addStr("a", nullptr); }, true},
    {"strings", [](DataBlock &b) { b.addStr("a", "x"); }, [](DataBlock &b) { b.addStr("a", "y"); }, false},
    {"block names", [](DataBlock &b) { b.addNewBlock("x"); }, [](DataBlock &b) { b.addNewBlock("y"); }, false},
    {"named vs unnamed", [](DataBlock &b) { b.addNewBlock("x"); }, [](DataBlock &b) { b.addNewBlock((const char *)nullptr); }, false},
    {"block count", [](DataBlock &b) { b.addNewBlock("x"); }, [](DataBlock &) {}, false},
    {"int64", [](DataBlock &b) { b.addInt64("a", 1); }, [](DataBlock &b) { b.addInt64("a", int64_t(1) << 32 | 1); }, false},
    {"tm", [](DataBlock &b) { b.addTm("a", TMatrix::IDENT); }, [](DataBlock &b) { b.addTm("a", TMatrix::IDENT); }, true},
    {"bool", [](DataBlock &b) { b.addBool("a", true); }, [](DataBlock &b) { b.addBool("a", true); }, true},
  };
  for (const Case &c : cases)
  {
    // The bucket counts differ (64 and 128), so equal names may carry different ids in the two
    // trees.
    DataBlock l(tmpmem, 0), r(tmpmem, 1);
    c.left(l);
    c.right(r);
    EXPECT_EQ(l == r, c.equal) << c.what;
    EXPECT_EQ(r == l, c.equal) << c.what;
  }
}

TEST_F(BlkSub, Point3ReservedWordDoesNotMatter)
{
  DataBlock a(tmpmem, 0), b(tmpmem, 0);
  a.addPoint3("p", Point3(1, 2, 3));
  b.addPoint3("p", Point3(1, 2, 3));
  // Word 3 follows the three floats of the point and carries no value, so different contents there
  // must not make the trees unequal.
  a.complexParams[3] = 0x12345678u;
  b.complexParams[3] = 0x0u;
  EXPECT_TRUE(a == b);
}
