/*
 * Loads binary block images through RoDataBlock::load and checks lookups, copies into an ordinary
 * DataBlock, and the refusal of damaged input. make_image gets the bytes of a named scenario from
 * a Python script, and load_image turns them into a tree owned by an ImagePtr. The rejection and
 * corruption tests patch 32-bit words of a good image before loading it. AssertLog and LogCapture
 * replace process-wide hooks and write to static members, so a second object of the same kind
 * clears what the first one recorded.
 */
#include <ioSys/roDataBlock.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Returns what the script prints for the scenario. The name goes into the shell command unquoted,
// so it must be one plain word. Failures are reported with EXPECT, which does not stop the caller,
// so an empty vector can come back.
std::vector<uint8_t> make_image(const char *scenario)
{
  std::string cmd = std::string("/usr/bin/python3 " VESTA_TEST_SRC_DIR "/make_ro_image.py ") + scenario;
  std::vector<uint8_t> out;
  if (FILE *p = popen(cmd.c_str(), "r"))
  {
    uint8_t buf[4096];
    size_t n;
    // The output is binary and of unknown length, so it is gathered in pieces: 5000 bytes arrive
    // as 4096 and then 904.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
      out.insert(out.end(), buf, buf + n);
    // pclose waits for the script and gives its exit status, which catches a script that printed
    // something and then failed.
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  EXPECT_FALSE(out.empty()) << cmd;
  return out;
}

// Gives the memory back to tmpmem and runs no destructor. Only the root pointer is freed, so
// sub-block pointers taken from a tree must not be used after its ImagePtr is gone.
struct FreeImage
{
  void operator()(RoDataBlock *b) const { tmpmem->free(b); }
};
using ImagePtr = std::unique_ptr<RoDataBlock, FreeImage>;

// Loads with the size given up front, or read from the stream (-1).
ImagePtr load_image(const std::vector<uint8_t> &img, bool size_in_stream = false)
{
  if (size_in_stream)
  {
    // The four-byte prefix holds the image size without the prefix itself: a 300-byte image
    // becomes a 304-byte stream that starts with the number 300.
    std::vector<uint8_t> withSize(4);
    uint32_t sz = uint32_t(img.size());
    memcpy(withSize.data(), &sz, 4);
    withSize.insert(withSize.end(), img.begin(), img.end());
    InPlaceMemLoadCB crd(withSize.data(), int(withSize.size()));
    return ImagePtr(RoDataBlock::load(crd, -1));
  }
  InPlaceMemLoadCB crd(img.data(), int(img.size()));
  return ImagePtr(RoDataBlock::load(crd, int(img.size())));
}

// Overwrites four bytes in native byte order. memcpy allows any alignment, but nothing checks the
// range, so at + 4 must not pass the end of the vector.
void put32(std::vector<uint8_t> &img, size_t at, uint32_t v) { memcpy(img.data() + at, &v, 4); }
uint32_t get32(const std::vector<uint8_t> &img, size_t at)
{
  uint32_t v;
  memcpy(&v, img.data() + at, 4);
  return v;
}

// Records the condition text of failed assertions while alive, so a test can compare the list
// afterwards. The handler is a lambda without captures stored as a plain function pointer, which
// is why the list has to be static.
struct AssertLog
{
  static inline std::vector<std::string> conds;
  // Initialised before the constructor body installs the new handler, so it holds the outer
  // handler that the destructor puts back.
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  AssertLog()
  {
    conds.clear();
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *,
                              int) {
      conds.push_back(cond ? cond : "");
      return false;
    };
  }
  ~AssertLog() { vgs_assertion_handler = prev; }
};

// Collects the text of logged lines while alive.
struct LogCapture
{
  static inline std::string text;
  debug_log_callback_t prev;
  LogCapture()
  {
    text.clear();
    prev = debug_set_log_callback([](int, const char *fmt, const void *arg, int anum, const char *, int) {
      // Messages without a format or with a negative argument count are not formatted and leave no
      // text.
      if (fmt && anum >= 0)
      {
        char buf[512];
        VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, (const VestaSafeArg *)arg, anum);
        text += buf;
        text += '\n';
      }
      return 1;
    });
  }
  ~LogCapture() { debug_set_log_callback(prev); }
};

// The tree that the "tree" image holds, built through the ordinary writers.
void fill_expected_tree(DataBlock &root)
{
  // The order of the calls matters, because lookups go by index: "x" has to be params 1 and 6 of
  // the root, and the two "a" blocks have to be children 0 and 2 with "b" between them.
  root.addStr("name", "root text");
  root.addInt("x", -7);
  root.addPoint3("p3", Point3(1, 2, 3));
  root.addPoint4("p4", Point4(1, 2, 3, 4));
  root.addIPoint2("ip2", IPoint2(-1, 9));
  TMatrix tm;
  // Element i goes to m[i / 3][i % 3], so each of the twelve has its own value and a swapped row
  // or column shows up; i = 11 sets m[3][2] to 11.
  for (int i = 0; i < 12; i++)
    tm.m[i / 3][i % 3] = float(i);
  root.addTm("tm", tm);
  root.addInt("x", 8);
  DataBlock *a1 = root.addNewBlock("a");
  a1->addInt("x", 1);
  a1->addInt("x", 2);
  a1->addReal("r", 0.25f);
  DataBlock *leaf = a1->addNewBlock("leaf");
  // Does not fit in 32 bits, so a value cut to an int would not compare equal.
  leaf->addInt64("v", -5000000000ll);
  leaf->addStr("s", "deep text");
  DataBlock *b = root.addNewBlock("b");
  b->addBool("on", true);
  b->addBool("off", false);
  b->addE3dcolor("c", E3DCOLOR(0x10, 0x20, 0x30, 0x80));
  b->addNewBlock("empty");
  DataBlock *a2 = root.addNewBlock("a");
  a2->addPoint2("p2", Point2(1.5f, -2));
  a2->addIPoint3("ip3", IPoint3(1, 2, 3));
}
} // namespace

TEST(RoBlk, LookupsInALoadedTree)
{
  std::vector<uint8_t> img = make_image("tree");
  for (bool sizeInStream : {false, true})
  {
    ImagePtr root = load_image(img, sizeInStream);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->paramCount(), 7);
    EXPECT_EQ(root->blockCount(), 3);
    // The root has no name, which is reported as id -1.
    EXPECT_EQ(root->getBlockNameId(), -1);

    // every name is found at its sorted index
    const char *names[] = {"a", "b", "c", "empty", "ip2", "ip3", "leaf", "name", "off", "on", "p2", "p3", "p4", "r", "s",
      "tm", "v", "x"};
    for (int i = 0; i < int(sizeof(names) / sizeof(names[0])); i++)
    {
      EXPECT_EQ(root->getNameId(names[i]), i) << names[i];
      EXPECT_STREQ(root->getName(i), names[i]);
    }
    // These probe the edges of the sorted table: before the first name, between two names, after
    // the last, a wrong case, a shared beginning ("leaves" and "leaf") and a mere prefix ("nam" of
    // "name").
    for (const char *absent : {"", "A", "aa", "zz", "leaves", "nam"})
      EXPECT_EQ(root->getNameId(absent), -1) << absent;
    EXPECT_EQ(root->getName(99), nullptr);
    EXPECT_EQ(root->getName(-1), nullptr);

    int x = root->getNameId("x");
    EXPECT_EQ(root->findParam(x), 1);
    // The second argument is the index to search after, not from: starting after 1 finds the "x"
    // at 6, and starting after 6 finds nothing.
    EXPECT_EQ(root->findParam(x, 1), 6);
    EXPECT_EQ(root->findParam(x, 6), -1); // after the last param
    // An unknown name gives id -1, and searching for that id must find nothing rather than match
    // something.
    EXPECT_EQ(root->findParam(root->getNameId("nope")), -1);
    EXPECT_EQ(root->getInt(1), -7);
    EXPECT_EQ(root->getInt(6), 8);
    EXPECT_STREQ(root->getStr(0), "root text");
    EXPECT_EQ(root->getStr(1), nullptr); // not a string param

    int a = root->getNameId("a");
    const RoDataBlock *a1 = root->getBlockByName(a);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1, root->getBlock(0));
    // Blocks follow the same rule as params: a search after child 0 skips the first "a" and
    // returns child 2.
    EXPECT_EQ(root->getBlockByName(a, 0), root->getBlock(2));
    EXPECT_EQ(root->getBlockByName(a, 2), nullptr);
    EXPECT_STREQ(a1->getBlockName(), "a");
    const RoDataBlock *leaf = a1->getBlockByName(a1->getNameId("leaf"));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->getInt64(0), -5000000000ll);
    EXPECT_STREQ(leaf->getStr(1), "deep text");
    const RoDataBlock *b = root->getBlock(1);
    EXPECT_TRUE(b->getBool(0));
    EXPECT_FALSE(b->getBool(1));
    // The packed color has alpha in the top byte, then red, green and blue, so (0x10, 0x20, 0x30,
    // 0x80) reads as 0x80102030.
    EXPECT_EQ(b->getE3dcolor(2).u, 0x80102030u);
  }
}

TEST(RoBlk, SetFromReproducesTheTree)
{
  ImagePtr root = load_image(make_image("tree"));
  ASSERT_TRUE(root);
  DataBlock copy, expected;
  // Content put in beforehand must disappear, which shows that setFrom replaces and does not
  // merge.
  copy.addInt("stale", 1);
  copy.addNewBlock("stale");
  copy.setFrom(*root);
  fill_expected_tree(expected);
  EXPECT_TRUE(copy == expected);
  EXPECT_EQ(copy.getBlockByName(copy.getNameId("stale")), nullptr);

  // setParamsFrom replaces params only
  DataBlock paramsOnly;
  paramsOnly.addInt("old", 1);
  paramsOnly.addNewBlock("keep");
  // Child 0 holds x = 1, x = 2 and r = 0.25, hence three params. Its "leaf" block must not come
  // along, and "keep" must stay.
  paramsOnly.setParamsFrom(*root->getBlock(0));
  EXPECT_EQ(paramsOnly.paramCount(), 3);
  EXPECT_EQ(paramsOnly.getInt(0), 1);
  EXPECT_EQ(paramsOnly.getReal("r", 0), 0.25f);
  EXPECT_EQ(paramsOnly.blockCount(), 1);
  EXPECT_STREQ(paramsOnly.getBlock(0)->getBlockName(), "keep");
}

TEST(RoBlk, ZeroCountsGiveNullTables)
{
  ImagePtr root = load_image(make_image("zero_counts"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->params, nullptr);
  EXPECT_EQ(root->paramCnt, 0);
  EXPECT_EQ(root->blocks, nullptr);
  EXPECT_EQ(root->blockCnt, 0);
  EXPECT_EQ(root->getBlock(0), nullptr);
  // The name table does not depend on the counts: a root without params and blocks still resolves
  // its names.
  EXPECT_EQ(root->getNameId("n"), 0);
}

TEST(RoBlk, OneNameAndBlocksWithoutTable)
{
  ImagePtr root = load_image(make_image("one_name"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->getNameId("only"), 0);
  EXPECT_EQ(root->getNameId("other"), -1);
  EXPECT_EQ(root->getNameId("a"), -1);
  // Passing -1 as the index to search after starts at the first child.
  const RoDataBlock *sub = root->getBlockByName(0, -1);
  ASSERT_NE(sub, nullptr);
  // This sub-block has no name table pointer, so its own name lookups must fail quietly instead of
  // following null.
  EXPECT_EQ(sub->nameMap, nullptr);
  EXPECT_EQ(sub->getNameId("only"), -1);
  EXPECT_EQ(sub->getName(0), nullptr);

  DataBlock copy;
  copy.setFrom(*root);
  ASSERT_EQ(copy.blockCount(), 1);
  EXPECT_STREQ(copy.getBlock(0)->getBlockName(), "only"); // named through the parent's table
}

TEST(RoBlk, TypeConflictKeepsTheFirstParam)
{
  ImagePtr root = load_image(make_image("dup_types"));
  ASSERT_TRUE(root);
  // Collects the errors raised during the copy. It is declared outside the inner scope so that it
  // outlives the object that installs it.
  struct Pipe : DataBlock::IErrorReporterPipe
  {
    std::vector<std::string> reports;
    void reportError(const char *text, bool) override { reports.push_back(text ? text : ""); }
  } pipe;
  DataBlock copy;
  {
    DataBlock::InstallReporterRAII rep(&pipe);
    copy.setFrom(*root);
  }
  // The second "k" has another type, so it is reported once and dropped; the first keeps its value
  // 1, and "z" is still copied.
  EXPECT_EQ(pipe.reports.size(), 1u);
  EXPECT_EQ(copy.paramCountById(copy.getNameId("k")), 1);
  EXPECT_EQ(copy.getInt("k", 0), 1);
  EXPECT_EQ(copy.getInt("z", 0), 5);
}

TEST(RoBlk, UnknownTypesAreSkipped)
{
  ImagePtr root = load_image(make_image("bad_type"));
  ASSERT_TRUE(root);
  AssertLog log;
  DataBlock copy;
  copy.setFrom(*root);
  EXPECT_EQ(copy.paramCount(), 1);
  EXPECT_EQ(copy.getInt("a", 0), 1);
  // Two assertions with the literal condition 0 fire, yet the copy carries on and keeps the param
  // whose type is known.
  EXPECT_EQ(AssertLog::conds, (std::vector<std::string>{"0", "0"}));
}

TEST(RoBlk, EmptyBlockIsNotWritten)
{
  ImagePtr root = load_image(make_image("tree"));
  ASSERT_TRUE(root);
  AssertLog log;
  DataBlock::emptyBlock.setFrom(*root);
  DataBlock::emptyBlock.setParamsFrom(*root);
  // Each call is stopped by its own check and logs one condition. The shared empty block must stay
  // empty, because other code may be handed it as a result.
  EXPECT_EQ(AssertLog::conds, (std::vector<std::string>{"this != &emptyBlock", "this != &emptyBlock"}));
  EXPECT_EQ(DataBlock::emptyBlock.paramCount(), 0);
  EXPECT_EQ(DataBlock::emptyBlock.blockCount(), 0);
  EXPECT_EQ(RoDataBlock::emptyBlock.paramCount(), 0);
  EXPECT_EQ(RoDataBlock::emptyBlock.getNameId("x"), -1);
}

TEST(RoBlk, MalformedImagesAreRejected)
{
  const std::vector<uint8_t> good = make_image("tree");
  // These offsets come from the undamaged image: the root keeps its param records offset at byte
  // 0, its child records offset at 16 and its name table offset at 32. The mutations use them to
  // reach nested records.
  const uint32_t table = get32(good, 32);
  const uint32_t rootParams = get32(good, 0);
  const uint32_t firstChild = get32(good, 16);
  // One way to damage the image. The last entry moves the value of param 5, the matrix: value
  // offsets count from the name table, so size - table - 8 lands 8 bytes before the end, while the
  // matrix needs 48. A start inside the image is therefore not enough.
  struct Case
  {
    const char *what; // also the reason the loader logs
    void (*mutate)(std::vector<uint8_t> &, uint32_t table, uint32_t params, uint32_t child);
  } cases[] = {
    {"root block without a name table", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t) { put32(m, 32, 0xFFFFFFFFu); }},
    {"bad name table offset", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t) { put32(m, 32, 0x7FFFFFF8u); }},
    {"block with a name table of its own", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t c) { put32(m, c + 32, 8); }},
    {"param records outside the image", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t) { put32(m, 4, 0x7FFFFFFFu); }},
    {"negative param count", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t) { put32(m, 4, 0xFFFFFFFEu); }},
    {"param records outside the image", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t) { put32(m, 0, uint32_t(m.size()) - 8); }},
    {"param records overlap block records or names", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t) { put32(m, 0, 48); }},
    {"sub-block records overlap other records", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t) { put32(m, 16, 0); }},
    {"sub-block records outside the image", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t c) { put32(m, 16, c + 4); }},
    {"negative sub-block count", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t) { put32(m, 20, 0x80000000u); }},
    {"block name id outside the name table", [](std::vector<uint8_t> &m, uint32_t, uint32_t, uint32_t c) { put32(m, c + 40, 500); }},
    {"bad name count", [](std::vector<uint8_t> &m, uint32_t t, uint32_t, uint32_t) { put32(m, t + 4, 0xFFFFFFFFu); }},
    {"bad name entry array", [](std::vector<uint8_t> &m, uint32_t t, uint32_t, uint32_t) { put32(m, t + 4, 100000); }},
    {"name outside the image", [](std::vector<uint8_t> &m, uint32_t t, uint32_t, uint32_t) { put32(m, get32(m, t), 0x7FFFFF00u); }},
    {"param name id outside the name table", [](std::vector<uint8_t> &m, uint32_t, uint32_t p, uint32_t) { put32(m, p + 4, 0x0001FFFFu); }},
    {"param value outside the image", [](std::vector<uint8_t> &m, uint32_t, uint32_t p, uint32_t) { put32(m, p, 0x70000000u); }},
    {"param value outside the image", [](std::vector<uint8_t> &m, uint32_t, uint32_t p, uint32_t) { put32(m, p, 0x80000000u); }},
    {"param value outside the image",
      [](std::vector<uint8_t> &m, uint32_t t, uint32_t p, uint32_t) { put32(m, p + 5 * 8, uint32_t(m.size()) - t - 8); }},
  };
  // The untouched image has to load, otherwise the refusals below would prove nothing about the
  // mutations.
  ImagePtr ok = load_image(good);
  ASSERT_TRUE(ok);
  for (const Case &c : cases)
  {
    std::vector<uint8_t> img = good;
    c.mutate(img, table, rootParams, firstChild);
    // A new capture for each case clears the text, so a reason logged for an earlier case cannot
    // satisfy this one.
    LogCapture log;
    EXPECT_FALSE(load_image(img)) << c.what;
    // Looking for the reason makes sure the intended check refused the image and not some other
    // one.
    EXPECT_NE(LogCapture::text.find(c.what), std::string::npos) << LogCapture::text;
  }
}

TEST(RoBlk, ShortStreamsThrowWithoutLeaking)
{
  const std::vector<uint8_t> img = make_image("tree");
  InPlaceMemLoadCB crd(img.data(), int(img.size()) - 10);
  // the stream's own size is known here, so the loader refuses before allocating
  EXPECT_EQ(RoDataBlock::load(crd, int(img.size())), nullptr);

  // a stream that cannot tell its size runs short while reading
  struct NoSizeLoad : InPlaceMemLoadCB
  {
    using InPlaceMemLoadCB::InPlaceMemLoadCB;
    // Reports an unknown size, so the loader cannot compare it up front and meets the missing 10
    // bytes only while reading.
    int64_t getTargetDataSize() override { return -1; }
  } blind(img.data(), int(img.size()) - 10);
  EXPECT_THROW(RoDataBlock::load(blind, int(img.size())), IGenLoad::LoadException);

  struct Case
  {
    // -5 shows that a negative size other than -1 is not taken as a request to read the size from
    // the stream.
    int size;
  } tooSmall[] = {{0}, {47}, {-5}};
  for (const Case &c : tooSmall)
  {
    // A new reader each time keeps one attempt from moving the read position of the next.
    InPlaceMemLoadCB small(img.data(), int(img.size()));
    EXPECT_EQ(RoDataBlock::load(small, c.size), nullptr) << c.size;
  }
}

namespace
{
// Reads every part of a loaded tree, as a user of the image would.
int walk(const RoDataBlock &b, int depth = 0)
{
  // Starts at one, so a finished walk is above zero even for an empty tree; what matters is that
  // all reads stay within the image.
  int n = 1;
  for (int i = 0; i < b.paramCount(); i++)
  {
    if (const char *name = b.getParamName(i))
      n += int(strlen(name)) > 0;
    if (const char *s = b.getStr(i))
      n += int(strlen(s)) > 0;
    // The getters are called whatever the type of the param, so a mismatch must be handled by the
    // getter and not by reading the wrong bytes.
    n += b.getInt(i) != 0;
    n += b.getTm(i).m[3][2] != 0;
    n += b.getPoint4(i).w != 0;
    n += b.getInt64(i) != 0;
  }
  for (int i = 0; i < b.blockCount(); i++)
  {
    n += b.getNameId(b.getBlock(i)->getBlockName() ? b.getBlock(i)->getBlockName() : "") >= 0;
    // Ends only if no block is its own descendant. The loader has to ensure that; a root whose
    // child offset is 0 would otherwise contain itself.
    n += walk(*b.getBlock(i), depth + 1);
  }
  return n;
}
} // namespace

TEST(RoBlk, CorruptedImagesNeverCrash)
{
  const std::vector<uint8_t> good = make_image("tree");
  struct Quiet : DataBlock::IErrorReporterPipe
  {
    void reportError(const char *, bool) override {}
  } quiet;
  DataBlock::InstallReporterRAII rep(&quiet);
  AssertLog asserts;
  LogCapture logs;
  // The fixed seed gives the same 3000 images on each run, so a failure can be repeated.
  uint32_t rnd = 12345;
  auto next = [&rnd] { return rnd = rnd * 1103515245u + 12345u; };
  int loaded = 0;
  for (int iter = 0; iter < 3000; iter++)
  {
    std::vector<uint8_t> img = good;
    int words = 1 + int(next() % 4);
    for (int w = 0; w < words; w++)
    {
      // Picks an aligned word that lies fully inside: a 300-byte image has 75 words, at offsets 0
      // to 296.
      size_t at = (next() % (img.size() / 4)) * 4;
      uint32_t v = next();
      // Steers values towards boundaries, where range checks go wrong. With a 1000-byte image, low
      // bits of 10 give 990 in case 1, and a low byte of 4 gives -5 in case 2.
      switch (next() % 4)
      {
        case 0: v &= 0xFF; break;            // small numbers
        case 1: v = uint32_t(img.size()) - (v & 63); break; // near the end
        case 2: v = ~(v & 0xFF); break;       // small negatives
        default: break;
      }
      put32(img, at, v);
    }
    if (next() % 8 == 0)
      img.resize(img.size() - 1 - next() % 40); // truncated
    // The size passed on is the one after truncation, so it agrees with the stream and the loader
    // has to find the damage from the offsets inside.
    ImagePtr root = load_image(img);
    if (!root)
      continue;
    loaded++;
    EXPECT_GT(walk(*root), 0);
    DataBlock copy;
    copy.setFrom(*root);
  }
  EXPECT_GT(loaded, 0); // some corruptions are harmless and still load
}
