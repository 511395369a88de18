/*
 * Checks operations on whole trees: adding and renaming blocks, copying within and between trees,
 * and resetting. Many of them turn on the name map, since params and blocks refer to names by ids
 * that mean something only in the map they came from. The tests therefore compare nameMap pointers
 * and ids as well as values, and watch what happens to a map that several trees use. Misuse is
 * expected to raise an assert, recorded by BlkHarness, and to leave the data as it was.
 */
#include "blkFmtTestUtil.h"

using BlkTreeOps = BlkFmtTest;

// Builds five params of different types and two sub-blocks, one of them with a block of its own.
// Tests rely on these counts and on "child" being block 0.
static void fill_sample(DataBlock &b)
{
  b.addStr("s", "text");
  b.addInt("i", 5);
  b.addPoint3("p", Point3(1, 2, 3));
  b.addBool("f", true);
  // Needs more than 32 bits, so a copy that cuts the value to an int would be noticed.
  b.addInt64("big", 1ll << 40);
  DataBlock *c = b.addNewBlock("child");
  c->addE3dcolor("c", E3DCOLOR(1, 2, 3, 4));
  c->addNewBlock("leaf")->addTm("m", TMatrix::IDENT);
  b.addNewBlock("second")->addStr("s", "two");
}

TEST_F(BlkTreeOps, AddBlockFindsFirstOrAppendsOnce)
{
  DataBlock b;
  DataBlock *x1 = b.addNewBlock("x");
  DataBlock *x2 = b.addNewBlock("x");
  EXPECT_NE(x1, x2);
  // With two blocks of the same name the first one is returned; addNewBlock would have added a
  // third.
  EXPECT_EQ(b.addBlock("x"), x1);
  DataBlock *y = b.addBlock("y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(b.blockCount(), 3);
  EXPECT_EQ(b.addBlock("y"), y);
  EXPECT_EQ(b.blockCount(), 3);

  // an unnamed sub-block answers only a null name, never a new one
  DataBlock *unnamed = b.addNewBlock((const char *)nullptr);
  EXPECT_EQ(b.addBlock((const char *)nullptr), unnamed);
  DataBlock *fresh = b.addBlock("fresh");
  EXPECT_NE(fresh, unnamed);
  EXPECT_STREQ(fresh->getBlockName(), "fresh");
}

TEST_F(BlkTreeOps, CopyBetweenTreesUsesReceiverIds)
{
  DataBlock src(tmpmem, 0);
  fill_sample(src);
  DataBlock dst(tmpmem, 3);
  dst.addInt("unrelated", 1); // shifts the ids of the receiving map
  DataBlock *copy = dst.addNewBlock(&src, "copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->nameMap, src.nameMap);
  EXPECT_STREQ(copy->getBlockName(), "copy");
  // Both blocks get the same name, so that the comparison is decided by their content.
  copy->changeBlockName("root");
  src.setBlockName("root");
  EXPECT_TRUE(*copy == src);
  // Ids must be looked up in the receiving tree. Copying the numbers as they are would attach the
  // values to other names, because "unrelated" already took an id there.
  for (int i = 0; i < copy->paramCount(); i++)
    EXPECT_EQ(copy->getParamNameId(i), dst.getNameId(src.getParamName(i)));

  // a null name keeps the source's own name; a null source gives null
  EXPECT_STREQ(dst.addNewBlock(src.getBlock(0))->getBlockName(), "child");
  EXPECT_EQ(dst.addNewBlock(nullptr, "x"), nullptr);
}

TEST_F(BlkTreeOps, SetParamsFromReplacesParamsAndRuns)
{
  DataBlock src;
  src.addPoint3("p", Point3(1, 2, 3));
  src.addStr("s", "new text");
  DataBlock dst;
  dst.addStr("old", "old text");
  dst.addTm("m", TMatrix::IDENT);
  dst.addNewBlock("kept");
  dst.setParamsFrom(&src);
  EXPECT_EQ(dst.paramCount(), 2);
  // The matrix was stored here before, so a larger count would mean that its old data stayed
  // behind the new.
  EXPECT_EQ(dst.complexParams.count(), 4);
  EXPECT_EQ(dst.getPoint3("p", Point3(0, 0, 0)), Point3(1, 2, 3));
  EXPECT_STREQ(dst.getStr("s", ""), "new text");
  EXPECT_EQ(dst.blockCount(), 1);
  // Null leaves the params alone here, whereas setFrom(nullptr) empties the block.
  dst.setParamsFrom(nullptr);
  EXPECT_EQ(dst.paramCount(), 2);
}

TEST_F(BlkTreeOps, AppendParamsFromItselfDoublesOnce)
{
  DataBlock b;
  b.addInt("a", 1);
  b.addPoint2("p", Point2(1, 2));
  // The number of params to copy must be settled before the first is added. A loop that checked
  // the growing count would never reach its end; here 2 become 4.
  b.appendParamsFrom(&b);
  ASSERT_EQ(b.paramCount(), 4);
  EXPECT_EQ(b.getInt(2), 1);
  EXPECT_EQ(b.getPoint2(3), Point2(1, 2));
}

TEST_F(BlkTreeOps, SetFromNullSelfAndOtherTree)
{
  DataBlock b;
  DataBlock *n = b.addNewBlock("named");
  fill_sample(*n);
  // Makes it visible that setFrom(nullptr) restores the valid flag as well as emptying the block.
  n->valid = 0;
  // Copying a block onto itself must change nothing; clearing first would lose the five params.
  n->setFrom(n);
  EXPECT_EQ(n->paramCount(), 5);
  n->setFrom(nullptr);
  EXPECT_EQ(n->paramCount(), 0);
  EXPECT_EQ(n->blockCount(), 0);
  EXPECT_TRUE(n->isValid());
  EXPECT_STREQ(n->getBlockName(), "named");

  DataBlock other;
  fill_sample(other);
  n->setFrom(&other);
  EXPECT_STREQ(n->getBlockName(), "named");
  other.setBlockName("named");
  EXPECT_TRUE(*n == other);
}

TEST_F(BlkTreeOps, SetFromOwnSubtreeOrAncestorKeepsSource)
{
  // a source inside the receiver would be destroyed by clearing first
  DataBlock root;
  fill_sample(root);
  DataBlock expect;
  // Taken before root is overwritten, because the source block goes away with the old content of
  // root.
  expect.setFrom(root.getBlock(0));
  root.setFrom(root.getBlock(0));
  EXPECT_EQ(blk_text(root), blk_text(expect));
  EXPECT_EQ(root.getE3dcolor("c", E3DCOLOR(0u)), E3DCOLOR(1, 2, 3, 4));

  // the receiver inside the source: the copy is of the source as it was
  DataBlock tree;
  fill_sample(tree);
  std::string before = blk_text(tree);
  // This block lies two levels inside the source, so the copy changes the very tree it is read
  // from. Reading while writing would carry the growing leaf into itself.
  DataBlock *leaf = tree.getBlock(0)->getBlock(0);
  leaf->setFrom(&tree);
  EXPECT_EQ(blk_text(*leaf), before);

  // and a block copied into itself as a sub-block
  DataBlock self;
  fill_sample(self);
  std::string selfText = blk_text(self);
  DataBlock *c = self.addNewBlock(&self, "me");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(blk_text(*c), selfText);
}

TEST_F(BlkTreeOps, CopyConstructorSharesMapAndFlags)
{
  DataBlock src;
  fill_sample(src);
  src.setRobustLoad(true);
  DataBlock copy(src);
  EXPECT_EQ(copy.nameMap, src.nameMap);
  EXPECT_TRUE(copy.isRobustLoad());
  EXPECT_TRUE(copy.isRoot);
  EXPECT_TRUE(copy == src);
  EXPECT_EQ(copy.getBlock(0)->getParamNameId(0), src.getBlock(0)->getParamNameId(0));

  // A copy of a sub-block remains a sub-block even though it stands alone, so operations reserved
  // for roots, such as reset, are refused.
  DataBlock sub(*src.getBlock(0));
  EXPECT_FALSE(sub.isRoot);
  EXPECT_TRUE(sub.subBlock);
  sub.reset();
  EXPECT_TRUE(BlkHarness::hasAssert("isRoot"));
  EXPECT_EQ(sub.paramCount(), 1); // nothing changed after the failed check

  // The shared empty block is the exception to map sharing: names added to the copy must not end
  // up in the map of emptyBlock.
  DataBlock fromEmpty(DataBlock::emptyBlock);
  EXPECT_NE(fromEmpty.nameMap, DataBlock::emptyBlock.nameMap);
  EXPECT_GE(fromEmpty.addInt("w", 1), 0);
  EXPECT_EQ(fromEmpty.getInt("w", 0), 1);
}

TEST_F(BlkTreeOps, ResetWithSharedUsersGivesNewMap)
{
  // Lives on the heap so that it can be deleted before copy is read, which shows that the shared
  // map outlives its first user.
  DataBlock *root = new DataBlock;
  fill_sample(*root);
  DataBlock copy(*root);
  DataBlockNM *old = root->nameMap;
  // The copy still needs the names in the old map, so root must take a new one instead of emptying
  // it.
  root->reset();
  EXPECT_NE(root->nameMap, old);
  EXPECT_EQ(root->paramCount(), 0);
  EXPECT_EQ(root->getNameMap()->nameCount(), 0);
  root->addInt("fresh", 1);
  delete root;
  EXPECT_STREQ(copy.getStr("s", ""), "text");
  EXPECT_STREQ(copy.getBlock(0)->getBlockName(), "child");

  // the only user empties the map in place
  DataBlock alone;
  fill_sample(alone);
  alone.setBlockName("n");
  DataBlockNM *nm = alone.nameMap;
  alone.reset();
  EXPECT_EQ(alone.nameMap, nm);
  EXPECT_EQ(nm->nameCount(), 0);
  EXPECT_EQ(nm->filename, nullptr);
  // The id of "n" would point into a map that no longer holds any names.
  EXPECT_EQ(alone.getBlockNameId(), -1);
  EXPECT_EQ(nm->pageCount(), 1);
}

TEST_F(BlkTreeOps, SharedNameMap)
{
  DataBlock a, b;
  a.addInt("x", 1);
  b.setSharedNameMapAndClearData(&a);
  EXPECT_TRUE(b.sharedNameMap);
  EXPECT_EQ(b.nameMap, a.nameMap);
  b.addInt("y", 2);
  // A name added through either tree gets one id that is valid in both.
  EXPECT_EQ(a.getNameId("y"), b.getNameId("y"));
  b.reset();
  EXPECT_EQ(a.getInt("x", 0), 1);
  EXPECT_GE(a.getNameId("y"), 0); // reset of the sharer leaves the map alone

  // Null ends the sharing and gives b a map of its own, without the names known to a.
  b.setSharedNameMapAndClearData(nullptr);
  EXPECT_FALSE(b.sharedNameMap);
  EXPECT_NE(b.nameMap, a.nameMap);
  EXPECT_EQ(b.getNameId("x"), -1);
  EXPECT_GE(b.addInt("z", 3), 0);

  DataBlock *child = a.addNewBlock("c");
  // Sub-blocks use the map of their tree, so switching one alone is refused and its map stays the
  // same.
  child->setSharedNameMapAndClearData(&b);
  EXPECT_TRUE(BlkHarness::hasAssert("isRoot"));
  EXPECT_EQ(child->nameMap, a.nameMap);
}

TEST_F(BlkTreeOps, RenamesCheckTheirArguments)
{
  DataBlock b;
  b.addInt("a", 7);
  b.changeParamName(0, "renamed");
  EXPECT_EQ(b.getInt("renamed", 0), 7);
  EXPECT_EQ(b.getParamType(0), DataBlock::TYPE_INT);

  // Each row breaks one precondition and gives the text of the assert expected for it. Index 1 is
  // just past the end, as b has a single param, and an empty name is refused like a null one.
  struct Bad
  {
    int idx;
    const char *name;
    const char *cond;
  } bad[] = {{-1, "x", "idx >= 0 && idx < params.count()"}, {1, "x", "idx >= 0 && idx < params.count()"},
    {0, "", "name && *name"}, {0, nullptr, "name && *name"}};
  for (const Bad &c : bad)
  {
    // An assert left by the previous row has the same text in some rows and would hide a missing
    // one.
    BlkHarness::clear();
    b.changeParamName(c.idx, c.name);
    EXPECT_TRUE(BlkHarness::hasAssert(c.cond)) << c.cond;
    EXPECT_STREQ(b.getParamName(0), "renamed");
  }

  DataBlock *s = b.addNewBlock("old");
  s->changeBlockName("new");
  EXPECT_STREQ(s->getBlockName(), "new");
  BlkHarness::clear();
  s->changeBlockName("");
  EXPECT_TRUE(BlkHarness::hasAssert("name && *name"));
  EXPECT_STREQ(s->getBlockName(), "new");

  BlkHarness::clear();
  // Every user of emptyBlock sees the same object, so a write that got through would show up in
  // unrelated trees.
  DataBlock::emptyBlock.changeBlockName("x");
  DataBlock::emptyBlock.setFrom(&b);
  EXPECT_TRUE(BlkHarness::hasAssert("this != &emptyBlock"));
  EXPECT_EQ(DataBlock::emptyBlock.paramCount(), 0);
}
