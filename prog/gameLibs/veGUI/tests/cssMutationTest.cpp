// Bad sheets: bounded random mutations of valid ones and huge malformed texts go through every entry point
// with messages, never a crash (the sanitizers watch the reads).
#include <veGUI/cssEntry.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace vegui;

namespace
{
const char *const corpus[] = {
  "@const w: 10;\n@const h: @w;\nbutton.big:hover, frame > button { width: @w; text: \"a; b\"; }\n",
  "list item:focus:^current { x: 1 }\n/* note */ a + b { url: 'http://x/y'; }\n// end",
  "[type=edit, disabled] { behaviour: button; size: 10, 20; }\n* { }\n.x #y { name : value; }",
  "@import \"missing.css\"\n@media print\n} a { b { c: d; }\n",
};

struct Messages : ObjScene::IErrorHandler
{
  int count = 0;
  bool wellFormed = true;
  void onMessage(const char *text, ObjScene::MessageType t) override
  {
    count++;
    size_t n = strlen(text);
    wellFormed = wellFormed && n > 0 && n < 256 && (int)t >= 0 && (int)t <= 3;
  }
};

struct Bad : testing::Test
{
  // Room for every string: the rules here are not in a scene's rule list, which a pool rebuild would move.
  ObjScene scene{nullptr, 1 << 24};
  Messages msgs;
  Object *leaf = nullptr;

  void SetUp() override
  {
    init_prop_names();
    scene.errorHandler = &msgs;
    scene.root = new Object(scene, nullptr, -1, -1);
    scene.root->finalProps.setProp(PROPID_TAG, "frame");
    Object *mid = new Object(scene, scene.root, -1, -1);
    scene.root->children.push_back(mid);
    mid->finalProps.setProp(PROPID_TAG, "list");
    leaf = new Object(scene, mid, -1, -1);
    mid->children.push_back(leaf);
    leaf->finalProps.setProp(PROPID_TAG, "button");
    leaf->finalProps.setProp(PROPID_CLASS, "big");
    leaf->stProps.stFlags2 = 0x80000000u;
  }
  void TearDown() override { scene.errorHandler = nullptr; }

  // Every entry point on one text; answers the number of rules.
  int feed(const std::string &text)
  {
    Tab<CssEntry *> rules(uimem);
    Tab<CssConst> consts(uimem);
    CssErrorInformer informer(scene);
    {
      ParserCss p(&informer, scene.strTable, rules, consts, nullptr);
      p.parseCss(text.c_str(), "nowhere/", "bad.css");
    }
    ObjDynProps style(scene.strTable);
    ParserCssStyle st(&informer, style);
    st.parseStyleString(text.c_str());
    CssEntry probe(scene.strTable);
    scene.parseCssCond(text.c_str(), probe);
    probe.matches(leaf);
    int lines = 0;
    for (CssEntry *e : rules)
    {
      e->matches(leaf);
      e->matches(scene.root);
      veguidump::cssEntryLines(e, [](void *ctx, int, const char *) { ++*(int *)ctx; }, &lines);
    }
    int n = (int)rules.size();
    for (CssEntry *e : rules)
      delete e;
    clear_css_consts(consts);
    return n;
  }
};

TEST_F(Bad, BoundedRandomMutations)
{
  std::mt19937 rng(87);
  static const char specials[] = "{}[]()\"'/*;:@,.#>+ \n\t\r\\=^-";
  auto pick = [&](size_t n) { return n ? (size_t)(rng() % n) : 0; };
  for (int round = 0; round < 3000; round++)
  {
    std::string t = corpus[round % (sizeof(corpus) / sizeof(corpus[0]))];
    int ops = 1 + (int)pick(8);
    for (int k = 0; k < ops && !t.empty(); k++)
    {
      size_t at = pick(t.size());
      switch (pick(6))
      {
        case 0: t[at] = specials[pick(sizeof(specials) - 1)]; break;
        case 1: t[at] = (char)(1 + pick(255)); break;
        case 2: t.insert(at, 1, specials[pick(sizeof(specials) - 1)]); break;
        case 3: t.erase(at, 1 + pick(16)); break;
        case 4: t.insert(at, t.substr(pick(t.size()), 1 + pick(32))); break;
        case 5: t.resize(at); break;
      }
    }
    feed(t);
  }
  EXPECT_GT(msgs.count, 0);
  EXPECT_TRUE(msgs.wellFormed);
}

std::string repeat(const char *piece, size_t bytes)
{
  std::string s;
  s.reserve(bytes + 16);
  while (s.size() < bytes)
    s += piece;
  return s;
}

TEST_F(Bad, HugeMalformedSheets)
{
  const size_t mb = 1 << 18; // big enough to show a quadratic walk, small enough for a sanitizer build
  struct Case
  {
    const char *piece;
    int rulesPerPiece; // -1: not counted
  };
  const Case cases[] = {
    {"a{", 1},         // blocks without end, all on one line
    {"a{\n", 1},       // and on many lines
    {"a{\"}\"", -1},   // block ends hidden in quotes
    {"/*", 0},         // comments never closed
    {"//*\n", 0},
    {"\"", 0},         // a line of unpaired quotes
    {"}", 0},          // stray block ends
    {"@import '\n", 0},
    {"@x\n", 0},
    {"[", 0},
    {"]", 0},
    {"a,", 0},
    {"a { x: 1 }\n", 1},
  };
  for (const Case &c : cases)
  {
    std::string text = repeat(c.piece, mb);
    int before = msgs.count;
    int n = feed(text);
    if (c.rulesPerPiece >= 0)
    {
      EXPECT_EQ(n, (int)(text.size() / strlen(c.piece)) * c.rulesPerPiece) << c.piece;
    }
    if (!strcmp(c.piece, "}") || !strcmp(c.piece, "@x\n"))
    {
      EXPECT_GT(msgs.count - before, 1000) << "every problem is reported: " << c.piece;
    }
  }
  // One selector of that size.
  EXPECT_EQ(feed(repeat("a > ", mb) + "{}"), 1);
  EXPECT_EQ(feed(repeat("x.", mb) + "{}"), 1);
  EXPECT_TRUE(msgs.wellFormed);
}
} // namespace
