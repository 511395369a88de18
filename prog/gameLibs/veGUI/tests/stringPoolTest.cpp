// The scene's string pool: hashing, built-in offsets, interning and rebuilds.
#include <veGUI/stringHashTable.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <vestaTest/checkCapture.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

using namespace vegui;

namespace
{
// The text goes to the hash as a plain C string, so its length is wherever the first zero byte
// falls and a row can't hold an embedded zero.
struct HashCase
{
  const char *text;
  uint32_t hash;
};
// Recomputed independently by oracles.py over seeded random bytes (high bytes included).
const HashCase hash_cases[] = {
  {"\xcb", 0x8157200Cu},
  {"\xc8\x08", 0xD74FF868u},
  {"\x8f\xd7\xfe", 0xEB3C775Fu},
  {"\x52\xbf\x04\xc5\x12", 0x6F71D8F2u},
  {"\xb6\x81\xbe\xa2\x4e\xd3\xb9\xd2", 0xF84DC03Fu},
  {"\x61\x1b\xe3\xde\x82\x19\xfd\xd2\x69\x76\x01\x95\xc5", 0x8DA9D08Au},
  {"\xc3\x37\x36\x5e\x10\xc9\xe3\xe0\x2d\x66\x49\xe5\x16\x7a\x65\x17\x4c\xfe\x7b\x24\xf2", 0x579B6E63u},
  {"\xd1\x7f\x60\x6e\x6e\xc3\x62\xb1\x34\x35\xb7\xd9\x0b\xcc\x66\x42\x52\x87\xbe\xa6\x60\x5e\xc1\xad\x64\x9d\x6a\x70"
   "\x98\xc8\x42\x2b\x9c\xb5\xe0\xc8\x7f\xac\x88\xe7",
    0x0955D9D9u},
  {"*", 0xFEF016E8u},
  {"yes", 0x567D2D66u},
  {"\x80", 0x033CAE00u},
  {"\xff\xfe", 0x96216D92u},
};

// Bytes from 0x80 up are negative where plain char is signed, so the rows with high bytes pin the
// result down across compilers. The length in the failure text tells which row broke when its
// bytes can't be printed.
TEST(StringPoolHash, MatchesIndependentRecomputation)
{
  for (const HashCase &c : hash_cases)
    EXPECT_EQ(StringHashTable::hash(c.text), c.hash) << "length " << strlen(c.text);
}

// One built-in string and its byte offset from strPoolStart. Each offset is the previous one plus
// the previous text's length and terminator: "!#" at 11 takes 3 bytes, which puts "no" at 14.
struct BsidCase
{
  int bsid;
  const char *text;
};
// Offsets derived by oracles.py, summing the lengths (terminators included) of the texts in table order.
const BsidCase bsid_cases[] = {{0, ""}, {1, "*"}, {3, "~"}, {5, "0"}, {7, "1"}, {9, "#"}, {11, "!#"}, {14, "no"},
  {17, "yes"}, {21, "all"}, {25, "none"}, {30, "hide"}, {35, "auto"}, {40, "scroll"}, {47, "hidden"}, {54, "v-flow"},
  {61, "h-flow"}, {68, "vertical"}, {77, "horizontal"}, {88, "static"}, {95, "table"}, {101, "absolute"},
  {110, "relative"}, {119, "fixed"}, {125, "root"}, {130, "stretch"}, {138, "expand"}, {145, "repeat"},
  {152, "no-repeat"}, {162, "pw-w"}, {167, "ph-h"}, {172, "sw-w"}, {177, "sh-h"}, {182, "(sw-w)/2,(sh-h)/2"},
  {200, "(pw-w)/2,(ph-h)/2"}, {218, "w/2,h/2"}, {226, "tr"}, {229, "td"}, {232, "reverse"}, {240, "center"},
  {247, "top"}, {251, "left"}, {256, "bottom"}, {263, "right"}, {269, "repeat-x"}, {278, "repeat-y"},
  {287, "aspect-ratio"}, {300, "inside"}, {307, "part"}, {312, "expand-svg"}, {323, "repeat-svg"}};
// The loop below runs to BSID_COUNT_ and indexes this table with it, so a new built-in needs a row
// here and an entry in constants too.
static_assert(sizeof(bsid_cases) / sizeof(bsid_cases[0]) == BSID_COUNT_);

TEST(StringPool, BuiltinsSitAtFixedOffsets)
{
  // Must list the constants in the order of bsid_cases, as the two are paired by index.
  const int constants[] = {BSID_EMPTY, BSID_ASTERISK, BSID_TILDA, BSID_0, BSID_1, BSID_SHARP, BSID_NOTSHARP, BSID_no,
    BSID_yes, BSID_all, BSID_none, BSID_hide, BSID_auto, BSID_scroll, BSID_hidden, BSID_v_flow, BSID_h_flow,
    BSID_vertical, BSID_horizontal, BSID_static, BSID_table, BSID_absolute, BSID_relative, BSID_fixed, BSID_root,
    BSID_stretch, BSID_expand, BSID_repeat, BSID_no_repeat, BSID_pw_w, BSID_ph_h, BSID_sw_w, BSID_sh_h,
    BSID_sw_w_d2_sh_h_d2, BSID_pw_w_d2_ph_h_d2, BSID_w_d2_h_d2, BSID_tr, BSID_td, BSID_reverse, BSID_center, BSID_top,
    BSID_left, BSID_bottom, BSID_right, BSID_repeat_x, BSID_repeat_y, BSID_aspect_ratio, BSID_inside, BSID_part,
    BSID_expand_svg, BSID_repeat_svg};
  ObjScene scene(nullptr, 4096);
  StringHashTable &t = *scene.strTable;
  // The last built-in, "repeat-svg", starts at 323 and takes 11 bytes with its terminator, which
  // gives 334. The other tests count free space from this figure.
  EXPECT_EQ(t.usedSize(), 334u);
  EXPECT_EQ(t.entries.size(), 50); // "" is not stored
  for (int i = 0; i < BSID_COUNT_; i++)
  {
    const BsidCase &c = bsid_cases[i];
    EXPECT_EQ(constants[i], c.bsid) << c.text;
    EXPECT_STREQ(get_builtin_string(&t, c.bsid), c.text);
    // The std::string copy lies outside the pool, so the built-in has to be found by its content
    // and not by its address.
    EXPECT_EQ(t.addStr(std::string(c.text).c_str()), t.strPoolStart + c.bsid) << c.text;
  }
  EXPECT_EQ(t.usedSize(), 334u); // nothing new was stored
}

TEST(StringPool, BlockSizeIsRoundedUpAndZeroFilled)
{
  // Sizes too small for the built-ins are raised to hold them.
  const int sizes[][2] = {{1001, 1008}, {1024, 1024}, {335, 336}, {0, 336}, {-40, 336}, {3, 336}};
  // Each pair is the size asked for and the size the pool ends up with. 335 would already hold the
  // 334 bytes of built-ins and is still rounded up to 336.
  for (auto &s : sizes)
  {
    ObjScene scene(nullptr, s[0]);
    EXPECT_EQ(scene.strTable->poolSize(), (uint32_t)s[1]);
    EXPECT_STREQ(get_builtin_string(scene.strTable, BSID_repeat_svg), "repeat-svg");
    const char *p = scene.strTable->strPoolStart;
    // Starts at the first byte after the built-ins; for a 336-byte pool that leaves two bytes to
    // check.
    for (uint32_t i = 334; i < scene.strTable->poolSize(); i++)
      ASSERT_EQ(p[i], 0) << "byte " << i;
  }
}

// The order is by unsigned value: "yes" (0x567D2D66) comes before "*" (0xFEF016E8), while a signed
// comparison would swap them.
TEST(StringPool, EntriesStaySortedByUnsignedHash)
{
  ObjScene scene(nullptr, 8192);
  StringHashTable &t = *scene.strTable;
  // "ia" and "sbbav" share one hash; the second goes behind the first.
  ASSERT_EQ(StringHashTable::hash("ia"), StringHashTable::hash("sbbav"));
  const char *a = t.addStr("ia");
  const char *b = t.addStr("sbbav");
  ASSERT_NE(a, b);
  // With equal hashes a lookup has to compare the text as well, and go on past "ia" to reach this
  // entry.
  EXPECT_EQ(t.addStr("sbbav"), b);
  EXPECT_EQ(t.addStr("ia"), a);
  for (const char *s : {"\x80", "\xff\xff", "zz", "0x", "a"})
    t.addStr(s);
  for (intptr_t i = 1; i < t.entries.size(); i++)
    ASSERT_LE(t.entries[i - 1].hash, t.entries[i].hash) << i;
  // Later insertions may have shifted the entries, so both are located again by their pooled
  // pointers.
  intptr_t ia = -1, ib = -1;
  for (intptr_t i = 0; i < t.entries.size(); i++)
  {
    if (t.entries[i].str == a)
      ia = i;
    if (t.entries[i].str == b)
      ib = i;
  }
  EXPECT_EQ(ib, ia + 1);
}

TEST(StringPool, Interning)
{
  ObjScene scene(nullptr, 1024);
  StringHashTable &t = *scene.strTable;
  std::string x = "hello world";
  const char *p = t.addStr(x.c_str());
  ASSERT_TRUE(t.isInPool(p));
  // The first new string goes right behind the built-ins.
  EXPECT_EQ(p - t.strPoolStart, 334);
  EXPECT_EQ(t.addStr(std::string("hello world").c_str()), p);
  EXPECT_EQ(t.addStr(p + 6), p + 6) << "a pointer into a pooled string comes back as it is";
  EXPECT_EQ(t.addStr(""), t.strPoolStart);
  EXPECT_EQ(t.addStr(nullptr), t.strPoolStart);
  // Of all these calls only the first one stored anything: 11 characters and a terminator.
  EXPECT_EQ(t.usedSize(), 334u + 12u);
}

// addStr doesn't enlarge the pool itself. "a" takes the last two bytes, "b" gets null, and the
// used size stays as it was.
TEST(StringPool, AddStrAnswersNullWhenFull)
{
  ObjScene scene(nullptr, 336); // 2 free bytes after the built-ins
  StringHashTable &t = *scene.strTable;
  EXPECT_NE(t.addStr("a"), nullptr);
  EXPECT_EQ(t.addStr("b"), nullptr);
  EXPECT_EQ(t.usedSize(), 336u);
}

// Rebuilds driven through the property setters.
struct PoolRebuild : testing::Test
{
  // Collects log messages and fatals in CheckCapture. That store is static and outlives a test, so
  // SetUp clears it before installing the hooks.
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override { hooks.restore(); }
  // Counts the captured messages that begin with prefix; callers leave off the tail, such as the
  // used size, when it isn't under test.
  static int tagged(const std::string &prefix)
  {
    int n = 0;
    for (auto &l : vesta_test::CheckCapture::logs)
      n += l.second.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

// Each setProp replaces the value of the same property, so the earlier strings are no longer held
// and a rebuild can drop them. 400 - 334 leaves 66 bytes, or six values of 11.
TEST_F(PoolRebuild, CompactionThatFreesEnoughKeepsTheSize)
{
  ObjScene scene(nullptr, 400);
  scene.root = new Object(scene, nullptr, -1, -1);
  Object &o = *scene.root;
  char buf[32];
  for (int i = 0; i < 40; i++)
  {
    snprintf(buf, sizeof(buf), "value-%04d", i); // 11 bytes each: the pool takes 6 before it is full
    ASSERT_TRUE(o.props.setProp(1, buf));
  }
  EXPECT_STREQ(o.props.getProp(1), "value-0039");
  EXPECT_EQ(scene.strTable->poolSize(), 400u);
  EXPECT_GT(tagged("strTable mem shortage: poolSize=400, usedSize="), 0);
  EXPECT_EQ(tagged("no mem to alloc str"), 0);
  EXPECT_EQ(tagged("not enough mem"), 0);
  // Equal pointers show that the property refers to the current pool's entry and not to a stale
  // copy.
  EXPECT_EQ(o.props.getProp(1), scene.strTable->addStr("value-0039"));
}

// "keep me" brings the used size to 342, leaving 58 bytes for a string of 201. Nothing can be
// dropped, so the pool has to grow, and 400 + 201 fits within the doubled 800.
TEST_F(PoolRebuild, GrowsWhenCompactionIsNotEnough)
{
  ObjScene scene(nullptr, 400);
  scene.root = new Object(scene, nullptr, -1, -1);
  Object &o = *scene.root;
  std::string big(200, 'x');
  ASSERT_TRUE(o.props.setProp(2, "keep me"));
  ASSERT_TRUE(o.props.setProp(1, big.c_str()));
  EXPECT_STREQ(o.props.getProp(1), big.c_str());
  EXPECT_STREQ(o.props.getProp(2), "keep me");
  // The string was stored before the growth, so its holder must have been redirected to the new
  // block.
  EXPECT_TRUE(scene.strTable->isInPool(o.props.getProp(2)));
  EXPECT_EQ(tagged("no mem to alloc str (sz=201), poolSize=400, usedSize="), 1);
  EXPECT_EQ(tagged("not enough mem (201), switch to 800"), 1);
  EXPECT_EQ(scene.strTable->poolSize(), 800u);
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
}

TEST_F(PoolRebuild, AHolderThatRunsOutRestartsWithAGrownPool)
{
  ObjScene scene(nullptr, 2048);
  scene.root = new Object(scene, nullptr, -1, -1);
  Object *child = new Object(scene, scene.root, -1, -1);
  // The constructor is given the parent, but the test fills the children list itself, so that the
  // child's strings can be reached from the root.
  scene.root->children.push_back(child);
  std::string a(400, 'a'), b(400, 'b');
  scene.root->props.setProp(1, a.c_str());
  scene.root->finalProps.setProp(1, "final");
  child->props.setProp(1, b.c_str());
  child->styleProps.setProp(2, "style");
  // A rebuild at a size too small for what is held: the child runs out and the rebuild starts again grown.
  scene.strTableSize = 600;
  scene.regatherStrTable(0);
  // The held strings and built-ins need 334 + 401 + 6 + 401 + 6 = 1148 bytes, well over 600. The
  // restart asks for 8192 more: 8792 is beyond twice 600, so it goes up to the next multiple of
  // 8192.
  EXPECT_EQ(tagged("not enough mem (8192), switch to 16384"), 1);
  EXPECT_EQ(scene.strTable->poolSize(), 16384u);
  const Object *objs[] = {scene.root, child};
  for (const Object *o : objs)
    for (const ObjDynProps *p : {&o->props, &o->finalProps, &o->styleProps})
      for (const ObjDynProps::Row &r : p->props)
        EXPECT_TRUE(scene.strTable->isInPool(r.str));
  EXPECT_STREQ(scene.root->props.getProp(1), a.c_str());
  EXPECT_STREQ(child->props.getProp(1), b.c_str());
  EXPECT_STREQ(child->styleProps.getProp(2), "style");
}

// 1000 + 10 stays under twice the start, so the size doubles. 1000 + 1000 doesn't, and is rounded
// up to 8192; 8192 + 9000 = 17192 goes to 24576, three times 8192.
TEST_F(PoolRebuild, RebuildWithSizeDoublesOrRoundsUp)
{
  struct
  {
    int start, a, want;
  } cases[] = {{1000, 10, 2000}, {1000, 1000, 8192}, {8192, 9000, 24576}};
  for (auto &c : cases)
  {
    ObjScene scene(nullptr, c.start);
    scene.regatherStrTable(c.a);
    EXPECT_EQ(scene.strTableSize, c.want) << c.start << " + " << c.a;
    // The scene has no root object here, so only the built-ins are carried over.
    EXPECT_EQ(scene.strTable->usedSize(), 334u);
  }
}
} // namespace
