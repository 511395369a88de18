// The tree itself: construction, flags, record layout, growth, compaction, file names, hooks and
// the reporting rule.

#include "blkTestUtil.h"
#include <baseUtil/vestaString.h>
#include <thread>

TEST(BlkLayout, ParamRecordWord)
{
  // The first word holds a signed 28-bit name id above a 4-bit type. Id -1 with type 0 therefore
  // reads 0xFFFFFFF0.
  DataBlock::Param p;
  EXPECT_EQ(sizeof(DataBlock::Param), 8u);
  EXPECT_EQ(p.nameIdAndType, 0xFFFFFFF0u);
  EXPECT_EQ(p.nameId(), -1);
  EXPECT_EQ(p.type(), DataBlock::TYPE_NONE);
  // A negative id must come back sign-extended, and setting either part must leave the other
  // alone.
  p.setNameId(-5);
  p.setType(DataBlock::TYPE_INT64);
  EXPECT_EQ(p.nameId(), -5);
  EXPECT_EQ(p.type(), 12);
  // The largest positive 28-bit id. Shifted left by 4 and joined with type 12 it gives 0x7FFFFFFC.
  p.setNameId(0x7FFFFFF);
  EXPECT_EQ(p.nameId(), 0x7FFFFFF);
  EXPECT_EQ(p.nameIdAndType, 0x7FFFFFFCu);
}

TEST(BlkLayout, TypeNames)
{
  // The order is the numeric value of the types, so an entry's index is the type passed to
  // resolveType.
  const char *expect[] = {"TYPE_NONE", "TYPE_STRING", "TYPE_INT", "TYPE_REAL", "TYPE_POINT2", "TYPE_POINT3", "TYPE_POINT4",
    "TYPE_IPOINT2", "TYPE_IPOINT3", "TYPE_BOOL", "TYPE_E3DCOLOR", "TYPE_MATRIX", "TYPE_INT64"};
  for (int t = 0; t < 13; t++)
    EXPECT_STREQ(DataBlock::resolveType(t), expect[t]);
  // 13 to 15 still fit the 4-bit type field of a record but name no type.
  for (int t : {-1, 13, 14, 15, 100})
    EXPECT_STREQ(DataBlock::resolveType(t), "unknown");
}

TEST(BlkLayout, SettingsAtStart)
{
  // None of these statics is among the settings BlkTest saves, so a test that changes one has to
  // put it back itself.
  EXPECT_EQ(DataBlock::defaultHashBucketSizeExp, 2);
  EXPECT_TRUE(DataBlock::allowMultiLineStr);
  EXPECT_FALSE(DataBlock::parseCommentsAsParams);
  EXPECT_FALSE(DataBlock::parseIncludesAsParams);
  EXPECT_FALSE(DataBlock::allowSimpleString);
  EXPECT_EQ(DataBlock::unpackHandler, nullptr);
}

using BlkTree = BlkTest;

TEST_F(BlkTree, RootAndSubBlockFlags)
{
  DataBlock root(tmpmem, 9);
  EXPECT_EQ(root.nameMap->bucketCount(), 128); // 9 & 7 = 1
  EXPECT_TRUE(root.valid);
  EXPECT_TRUE(root.isRoot);
  EXPECT_FALSE(root.subBlock);
  EXPECT_EQ(root.allocStep, 16u);
  EXPECT_EQ(root.hashBucketSizeExp, 1u);
  EXPECT_EQ(root.nameId, -1);
  EXPECT_EQ(root.nameMap->getRefCount(), 1);
  EXPECT_EQ(root.flagsReserved, 0u);

  // Flags are copied when a sub-block is created, so they must be set before addNewBlock.
  root.robustLoad = 1;
  root.binaryOnly = 1;
  DataBlock *sub = root.addNewBlock("s");
  EXPECT_FALSE(sub->isRoot);
  EXPECT_TRUE(sub->subBlock);
  EXPECT_TRUE(sub->robustLoad);
  EXPECT_TRUE(sub->binaryOnly);
  EXPECT_EQ(sub->hashBucketSizeExp, 1u);
  EXPECT_EQ(sub->nameMap, root.nameMap);
  // Each block in the tree holds one reference to the shared map.
  EXPECT_EQ(root.nameMap->getRefCount(), 2);
  EXPECT_EQ(sub->getAllocator(), tmpmem);
  EXPECT_STREQ(sub->getBlockName(), "s");
}

TEST_F(BlkTree, EmptyBlockHasSmallMapAndNoPool)
{
  EXPECT_EQ(DataBlock::emptyBlock.nameMap->bucketCount(), 64);
  EXPECT_EQ(DataBlock::emptyBlock.nameMap->strPool, nullptr);
  EXPECT_EQ(DataBlock::emptyBlock.getInt("x", 7), 7);
  EXPECT_STREQ(DataBlock::emptyBlock.getStr("x", "def"), "def");
}

TEST_F(BlkTree, WritesToEmptyBlockAssertAndChangeNothing)
{
  DataBlock &e = DataBlock::emptyBlock;
  EXPECT_FALSE(e.setInt(0, 1));
  EXPECT_EQ(e.setInt("a", 1), -1);
  EXPECT_EQ(e.setIntByNameId(0, 1), -1);
  EXPECT_EQ(e.addStr("a", "x"), -1);
  EXPECT_EQ(e.addNewRealByNameId(0, 1.f), -1);
  EXPECT_EQ(e.addNewBlock("b"), nullptr);
  e.setBlockName("nm");
  // setInt by name first hands the name to the map, which has no pool to take it
  ASSERT_EQ(BlkHarness::asserts.size(), 8u);
  // Seven calls give eight reports, because setInt by name raises two: the map refuses the name at
  // index 1, then the block refuses the write. addStr raises only one, so it checks the block
  // before it touches the map.
  for (size_t i = 0; i < BlkHarness::asserts.size(); i++)
    EXPECT_EQ(BlkHarness::asserts[i].cond, i == 1 ? "static_cast<DataBlockNM*>(map)->strPool" : "this != &emptyBlock") << i;
  EXPECT_EQ(BlkHarness::asserts[1].msg, "addName(a) with empty strPool - attempt to write to emptyBlock?");
  EXPECT_EQ(e.paramCount(), 0);
  EXPECT_EQ(e.blockCount(), 0);
  EXPECT_EQ(e.nameMap->nameCount(), 0);
  EXPECT_EQ(e.nameMap->strPool, nullptr);
  // The block is shared by the whole process, so any change left behind here would show up in
  // other tests.
  EXPECT_EQ(e.nameId, -1);
}

TEST_F(BlkTree, NullAllocatorRootIsUsable)
{
  // such a root gets the ini heap with a pool, so its first write works
  DataBlock root((IMemAlloc *)nullptr, 0);
  EXPECT_EQ(root.getAllocator(), inimem);
  ASSERT_NE(root.nameMap->strPool, nullptr);
  EXPECT_EQ(root.setStr("s", "text"), 0);
  EXPECT_STREQ(root.getStr("s", nullptr), "text");
  EXPECT_NE(root.addNewBlock("b"), nullptr);
  EXPECT_TRUE(BlkHarness::asserts.empty());
  DataBlock dflt;
  // Without arguments the bucket exponent is defaultHashBucketSizeExp, which is 2, giving 256
  // buckets.
  EXPECT_EQ(dflt.nameMap->bucketCount(), 64 << 2);
  EXPECT_EQ(dflt.setInt("i", 3), 0);
}

TEST_F(BlkTree, AddBlockGrowthRule)
{
  DataBlock root(tmpmem, 0);
  EXPECT_EQ(root.addBlock((DataBlock *)nullptr), -1);
  for (int i = 0; i < 17; i++)
    EXPECT_EQ(root.addBlock(new (tmpmem->alloc(sizeof(DataBlock))) DataBlock(&root)), i);
  // The 17th block no longer fits 16 places, so the capacity moves on to the next multiple of the
  // step.
  EXPECT_EQ(root.blocks.capacity(), 32); // step 16: 16 * ((16 + 16) / 16)

  DataBlock r0(tmpmem, 0);
  // With step 0 the first growth reserves 8 places, and the ninth block raises that by half to 12.
  r0.allocStep = 0;
  r0.addNewBlock("a");
  EXPECT_EQ(r0.blocks.capacity(), 8);
  for (int i = 0; i < 8; i++)
    r0.addNewBlock("a");
  EXPECT_EQ(r0.blocks.capacity(), 12);
}

TEST_F(BlkTree, ParamsTabGrowth)
{
  DataBlock root(tmpmem, 0);
  DataBlock::ParamsTab &pt = root.params;
  EXPECT_EQ(pt.appendOne(16), 0);
  EXPECT_GE(pt.capacity(), 1);
  EXPECT_EQ(pt[0].nameIdAndType, 0xFFFFFFF0u);
  EXPECT_EQ(pt[0].value.u, 0u);
  for (int i = 1; i < 40; i++)
    EXPECT_EQ(pt.appendOne(16), i);
  EXPECT_GE(pt.capacity(), 40);
  EXPECT_EQ(pt.insertOneAt(5, 8), 5);
  EXPECT_EQ(pt.count(), 41);
  // Marks the record behind the inserted one, so that erasing index 5 must bring this value back
  // down to 5.
  pt[6].value.u = 66;
  pt.erase(5, 1);
  EXPECT_EQ(pt.count(), 40);
  EXPECT_EQ(pt[5].value.u, 66u);
  // The argument is added to the count, not taken as a total: 40 + 100 = 140.
  pt.areserve(100);
  EXPECT_EQ(pt.capacity(), 140);
  pt.shrink();
  EXPECT_EQ(pt.capacity(), 40);
  pt.clear();
  EXPECT_EQ(pt.count(), 0);
  EXPECT_EQ(pt.capacity(), 0);
  EXPECT_EQ(pt.data(), nullptr);
  // Shrinking an empty table must not allocate anything.
  pt.shrink();
  EXPECT_EQ(pt.capacity(), 0);
}

TEST_F(BlkTree, ParamsTabCapacityFollowsStep)
{
  // growth by ves_tab_insert2: count + 1 rounded up to the step, or 8 records when empty with step 0
  struct Case
  {
    // In row {16, 17, 32} the 17th record finds 16 places full, and 17 rounded up to the step is
    // 32. Row {0, 8, 8} fills the initial eight places exactly, without growing.
    int step, appends, capacity;
  } cases[] = {{16, 1, 16}, {16, 16, 16}, {16, 17, 32}, {16, 33, 48}, {8, 9, 16}, {0, 1, 8}, {0, 8, 8}};
  for (const Case &c : cases)
  {
    DataBlock root(tmpmem, 0);
    for (int i = 0; i < c.appends; i++)
      ASSERT_EQ(root.params.appendOne(c.step), i);
    EXPECT_EQ(root.params.capacity(), c.capacity) << "step " << c.step << ", " << c.appends << " records";
    EXPECT_EQ(root.params.count(), c.appends);
  }
  EXPECT_TRUE(BlkHarness::asserts.empty());
}

TEST_F(BlkTree, CompactKeepsEverything)
{
  DataBlock root(tmpmem, 3);
  for (int b = 0; b < 5; b++)
  {
    // The same param names recur in all five blocks with different values, so references mixed up
    // by compaction would show.
    DataBlock *sub = root.addNewBlock(("blk" + std::to_string(b)).c_str());
    for (int i = 0; i < 20; i++)
    {
      std::string n = "p" + std::to_string(i);
      sub->addStr(n.c_str(), (n + "_" + std::to_string(b)).c_str());
      sub->addPoint3(("q" + std::to_string(i)).c_str(), Point3(float(i), float(b), 1.f));
    }
    sub->addNewBlock("inner")->setInt64("big", int64_t(1) << 40);
  }
  root.compact();
  EXPECT_EQ(root.blocks.capacity(), 5);
  for (int b = 0; b < 5; b++)
  {
    const DataBlock *sub = root.getBlock(b);
    EXPECT_STREQ(sub->getBlockName(), ("blk" + std::to_string(b)).c_str());
    // Exact capacities in sub-blocks as well show that compaction goes down the tree, not just
    // over the root.
    EXPECT_EQ(sub->params.capacity(), sub->paramCount());
    EXPECT_EQ(sub->complexParams.capacity(), sub->complexParams.count());
    ASSERT_EQ(sub->paramCount(), 40);
    for (int i = 0; i < 20; i++)
    {
      std::string n = "p" + std::to_string(i);
      // Strings and points were added in turn, so string i is at index 2 * i and its point at 2 *
      // i + 1.
      EXPECT_STREQ(sub->getStr(2 * i), (n + "_" + std::to_string(b)).c_str());
      EXPECT_EQ(sub->getPoint3(2 * i + 1), Point3(float(i), float(b), 1.f));
    }
    EXPECT_EQ(sub->getBlock(0)->getInt64("big", 0), int64_t(1) << 40);
    EXPECT_EQ(sub->getBlock(0)->blocks.capacity(), 0);
  }
}

TEST_F(BlkTree, ResolveFilename)
{
  DataBlock fresh(tmpmem, 0);
  // "empty" is the answer for a block with neither file name nor content; once a param exists it
  // becomes "unknown".
  EXPECT_STREQ(fresh.resolveFilename(true), "empty");
  fresh.setInt("x", 1);
  EXPECT_STREQ(fresh.resolveFilename(true), "unknown");
  // A name starting with "BLK" and a newline is inline text rather than a path, so it is shown as
  // "unknown" unless the argument is false, which returns it as stored.
  fresh.nameMap->setFilename("BLK\nsome text");
  EXPECT_STREQ(fresh.resolveFilename(true), "unknown");
  EXPECT_STREQ(fresh.resolveFilename(false), "BLK\nsome text");
  fresh.nameMap->setFilename("cfg/a.blk");
  EXPECT_STREQ(fresh.resolveFilename(true), "cfg/a.blk");
}

TEST_F(BlkTree, RootIncludeResolver)
{
  // The resolver is process-wide and not among the settings the fixture restores, so it is kept
  // here and put back at the end.
  DataBlock::IIncludeFileResolver *prev = DataBlock::fresolve;
  DataBlock::setRootIncludeResolver(nullptr);
  EXPECT_EQ(DataBlock::fresolve, &gen_root_inc_resv);
  EXPECT_STREQ(gen_root_inc_resv.getRoot(), ".");
  struct Case
  {
    // Only a leading '#' is replaced, by the root and a slash; a null or empty root counts as ".".
    // The result tells whether the name was changed, so "a#b" comes back untouched with false.
    const char *root, *in, *out;
    bool res;
  } cases[] = {
    {nullptr, "#cfg/a.blk", "./cfg/a.blk", true},
    {nullptr, "cfg/a.blk", "cfg/a.blk", false},
    {"", "#x", "./x", true},
    {"/data/game", "#x/y.blk", "/data/game/x/y.blk", true},
    {"/data/game", "", "", false},
    {"/data/game", "a#b", "a#b", false},
  };
  for (const Case &c : cases)
  {
    DataBlock::setRootIncludeResolver(c.root);
    String fn(c.in);
    EXPECT_EQ(DataBlock::fresolve->resolveIncludeFile(fn), c.res) << c.in;
    EXPECT_STREQ(fn.str(), c.out);
  }
  DataBlock::setIncludeResolver(prev);
  EXPECT_EQ(DataBlock::fresolve, prev);
}

TEST_F(BlkTree, FileNotifyHook)
{
  struct N : DataBlock::IFileNotify
  {
    void onFileLoaded(const char *) override {}
  } n;
  DataBlock::setFileNotify(&n);
  EXPECT_EQ(DataBlock::fnotify, &n);
  // The notifier is a local object, so it must be unhooked before the test returns.
  DataBlock::setFileNotify(nullptr);
  EXPECT_EQ(DataBlock::fnotify, nullptr);
}

TEST_F(BlkTree, ReporterScopesNestAndStayPerThread)
{
  CapturePipe outer, inner;
  DataBlock root(tmpmem, 0);
  root.setStr("s", "x");
  {
    DataBlock::InstallReporterRAII r1(&outer);
    {
      DataBlock::InstallReporterRAII r2(&inner);
      root.getInt("s", 0);
      {
        DataBlock::InstallReporterRAII keep(nullptr); // null leaves the current pipe in place
        root.getInt("s", 0);
      }
      // Joined at once, so the thread finishes while root and the pipes it could reach still
      // exist.
      std::thread([&] {
        // another thread has no pipe: nothing reaches ours (logged there instead)
        root.getInt("s", 0);
      }).join();
    }
    root.getInt("s", 0);
  }
  // The inner pipe gets the read in its own scope and the one under the null installer. The outer
  // pipe gets only the read made after the inner scope closed.
  EXPECT_EQ(inner.reps.size(), 2u);
  EXPECT_EQ(outer.reps.size(), 1u);
}

TEST_F(BlkTree, ReportingRule)
{
  DataBlock root(tmpmem, 0);
  root.setStr("s", "x");
  DataBlock::fatalOnMissingVar = true;

  // no pipe, fatal setting on: a fatal error carrying the text
  root.getInt("missing");
  // The hooks record the fatal error, so the test carries on and can inspect its text.
  EXPECT_TRUE(BlkHarness::fatalContains("param='missing' in file <unknown>"));
  EXPECT_EQ(BlkHarness::errorLogsWith("param='missing'"), 0);

  // fatal setting off: an error-level line
  BlkHarness::clear();
  DataBlock::fatalOnMissingVar = false;
  root.getInt("missing");
  EXPECT_TRUE(BlkHarness::fatals.empty());
  EXPECT_EQ(BlkHarness::errorLogsWith("param='missing' in file <unknown>"), 1);

  // robust block without a pipe: silence, even for fatal texts
  BlkHarness::clear();
  DataBlock::fatalOnMissingVar = true;
  root.robustLoad = 1;
  root.getInt("missing");
  EXPECT_TRUE(BlkHarness::fatals.empty());
  EXPECT_TRUE(BlkHarness::logs.empty());

  // robust block with a pipe: the pipe still gets it with the fatal setting
  CapturePipe pipe;
  {
    DataBlock::InstallReporterRAII r(&pipe);
    root.getInt("missing");
  }
  ASSERT_EQ(pipe.reps.size(), 1u);
  // The flag is passed on to the pipe, but no fatal error is raised: with a pipe installed, the
  // reaction is left to its owner.
  EXPECT_TRUE(pipe.reps[0].fatal);
  EXPECT_TRUE(BlkHarness::fatals.empty());
}

TEST_F(BlkTree, DestroyingTreeReleasesMapOnce)
{
  // the tree's map lives as long as any of its blocks; root destruction frees it after its sub-blocks
  DataBlock *root = new (tmpmem->alloc(sizeof(DataBlock))) DataBlock(tmpmem, 0);
  DataBlockNM *nm = root->nameMap;
  DataBlock *a = root->addNewBlock("a");
  a->addNewBlock("b")->addNewBlock("c");
  // One reference each for the root, a, b and c. Removing a takes its whole subtree along, leaving
  // only the root's.
  EXPECT_EQ(nm->getRefCount(), 4);
  root->removeBlock(0);
  EXPECT_EQ(nm->getRefCount(), 1);
  root->~DataBlock();
  tmpmem->free(root); // ASan reports a double free or a leak if the map was handled wrongly
}

TEST_F(BlkTree, ConcurrentReadersReportToTheirOwnPipes)
{
  DataBlock root(tmpmem, 2);
  // The tree is complete before the first thread starts; from then on the threads only read it,
  // without any lock.
  for (int b = 0; b < 8; b++)
  {
    DataBlock *sub = root.addNewBlock(("b" + std::to_string(b)).c_str());
    for (int i = 0; i < 50; i++)
      sub->setInt(("p" + std::to_string(i)).c_str(), b * 100 + i);
    sub->setStr("s", "text");
  }
  constexpr int THREADS = 4, ROUNDS = 200;
  // Each thread writes only its own elements, so these need no lock either.
  std::vector<int> bad(THREADS, 0), reps(THREADS, 0);
  std::vector<std::thread> th;
  for (int t = 0; t < THREADS; t++)
    th.emplace_back([&, t] {
      CapturePipe pipe;
      DataBlock::InstallReporterRAII r(&pipe);
      for (int round = 0; round < ROUNDS; round++)
        for (int b = 0; b < 8; b++)
        {
          const DataBlock *sub = root.getBlockByName(root.getNameId(("b" + std::to_string(b)).c_str()));
          // The offset by t makes the threads read different params in the same round.
          int i = (round + t) % 50;
          if (!sub || sub->getInt(("p" + std::to_string(i)).c_str(), -1) != b * 100 + i)
            bad[t]++;
          // Happens in rounds 0, 10, ... 190, so each thread expects 20 * 8 = 160 reports. A
          // report sent to another thread's pipe would upset both counts.
          if (round % 10 == 0)
            sub->getInt("s", 0); // one wrong-type report for this thread's pipe
        }
      // The count is copied out here because the pipe ends with the thread.
      reps[t] = int(pipe.reps.size());
    });
  for (auto &x : th)
    x.join();
  for (int t = 0; t < THREADS; t++)
  {
    EXPECT_EQ(bad[t], 0);
    EXPECT_EQ(reps[t], 8 * ROUNDS / 10);
  }
}
