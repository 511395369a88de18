// The scene's style sheet: the rule index by tag against a brute force, sharing of equal slices, the index
// limit, constants, whole-tree operations, the selector search, and the pool rebuild under a loaded scene.
#include "sceneFixture.h"
#include <veGUI/cssEntry.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/propNames.h>
#include <ioSys/dataBlock.h>

#include <stdio.h>
#include <map>
#include <sstream>
#include <string>

using namespace vegui;
using namespace vegui_test;
using vesta_test::CheckCapture;

namespace
{
// Checks the style sheet of a scene: the rules in sheet order, and the index by tag that cssLoaded
// builds over them, where an entry of cssTags names a slice of cssRulesByTag. The rules of the
// index tests carry an "order" declaration, so a slice read back through getCss becomes a string
// of rule numbers that can be compared. The expected strings come from a Python script, from
// tables written by hand, or from the state before a pool rebuild. Text is loaded first and
// cssLoaded called after it, because the index, the constants still open and the tooltip are
// settled there.
std::string run_oracle(const char *args)
{
  std::string cmd = "/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/cssByTagOracle.py' ";
  cmd += args;
  FILE *p = popen(cmd.c_str(), "r");
  // If the shell starts but can't find the interpreter, the pipe is valid and simply has no
  // output, so both failures reach the caller as an empty string.
  if (!p)
    return std::string();
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

struct SceneSheet : SceneFixture
{
  int orderId = -1;
  void SetUp() override
  {
    SceneFixture::SetUp();
    // Registered after the base SetUp, which runs init_prop_names, so that slice() can read the
    // declaration back by its id.
    orderId = add_prop_name_id("order");
  }
  void css(const std::string &text) { scene->loadCssText(text.c_str(), nullptr); }
  // Rules are indexed by the byte offset of the tag's string in the pool, not by its text. The
  // offset holds until the next pool rebuild, so a key must not be kept across one.
  int key(const char *tag)
  {
    const char *s = scene->strTable->addStr(tag);
    return (int)(s - scene->strTable->strPoolStart);
  }
  // The "order" values of the rules getCss gives for a tag.
  std::string slice(int k)
  {
    std::string s;
    GenSlice<CssEntry *const> r = scene->getCss(k);
    for (intptr_t i = 0; i < r.size(); i++)
    {
      const char *v = r[i]->props.getProp(orderId);
      s += std::string(s.empty() ? "" : " ") + (v ? v : "-");
    }
    return s;
  }
  std::string slice(const char *tag) { return slice(key(tag)); }
  // Null means that the tag has no entry of its own and getCss serves it from the generic rules.
  // The pointer goes into cssTags and is good only until the index is built again.
  const ObjScene::CssByTag *entry(const char *tag)
  {
    int k = key(tag);
    for (const ObjScene::CssByTag &t : scene->cssTags)
      if (t.key == k)
        return &t;
    return nullptr;
  }
};

TEST_F(SceneSheet, SlicesMatchTheBruteForce)
{
  for (const char *args : {"90 40 8", "91 300 30", "92 12 3", "93 200 60"})
  {
    SCOPED_TRACE(args);
    // A fresh scene and an empty log capture for this set of arguments. gtest has already run
    // SetUp once, so the pair starts with TearDown; without it the log line counted below could
    // come from an earlier round.
    TearDown();
    SetUp();
    std::string text = run_oracle(args);
    ASSERT_FALSE(text.empty()) << "cssByTagOracle.py needs /usr/bin/python3";
    std::istringstream in(text);
    std::string line, sheet;
    std::map<std::string, std::string> want;
    int n = 0;
    while (std::getline(in, line))
      if (line.rfind("RULE ", 0) == 0)
        sheet += line.substr(5) + " { order: " + std::to_string(n++) + "; }\n";
      else if (line.rfind("TAG ", 0) == 0)
      {
        // "TAG a 0 2" has its second space at 5, which gives want["a"] = "0 2". A plain "TAG a"
        // finds no space and gives an empty string: no rule applies to that tag.
        size_t sp = line.find(' ', 4);
        want[line.substr(4, sp - 4)] = sp == std::string::npos ? "" : line.substr(sp + 1);
      }
    css(sheet);
    // If the parser dropped or split a rule, the order values would stop matching the rule numbers
    // that the script counts.
    ASSERT_EQ(scene->cssRules.size(), n);
    scene->cssLoaded();
    ASSERT_FALSE(scene->cssTags.empty());
    // Strictly ascending keys mean sorted and without duplicates.
    for (intptr_t i = 1; i < scene->cssTags.size(); i++)
      EXPECT_LT(scene->cssTags[i - 1].key, scene->cssTags[i].key);
    for (auto &w : want)
    {
      SCOPED_TRACE(w.first);
      EXPECT_EQ(slice(w.first.c_str()), w.second);
    }
    // Equal slices share one start; the index holds no more than the distinct slices.
    std::map<std::string, int> starts;
    intptr_t distinct = 0;
    for (auto &w : want)
    {
      const ObjScene::CssByTag *e = entry(w.first.c_str());
      // A tag without an entry has no start to compare and takes no room in the index.
      if (!e)
        continue;
      auto it = starts.find(w.second);
      if (it == starts.end())
      {
        // The first tag with a given slice pays for it, and later ones must point at the same
        // place. With one generic rule 0, tags a and b on "0 2" and c on "0 3", distinct is 2 + 2
        // = 4 and the index holds 1 + 4 = 5 entries. A tag's slice repeats the generic rules,
        // since getCss returns one contiguous run in sheet order.
        starts[w.second] = e->start;
        distinct += e->count;
      }
      else
        EXPECT_EQ(it->second, e->start) << w.first;
    }
    EXPECT_EQ(scene->cssRulesByTag.size(), scene->cssGenericCount + distinct);
    char log_line[96];
    snprintf(log_line, sizeof(log_line), "cssByTag: %d, css: %d, tags: %d", (int)scene->cssRulesByTag.size(), n,
      (int)scene->cssTags.size());
    EXPECT_EQ(CheckCapture::logsWith(vesta_log_tag("VGUI"), log_line), 1);
  }
}

TEST_F(SceneSheet, TheIndexEdgeCases)
{
  struct Case
  {
    const char *name, *sheet;
    std::vector<std::pair<const char *, const char *>> slices; // tag, orders
    // The expected size of cssTags. Rules with no tag in the selector add nothing to it, and a
    // selector list adds one entry for each new tag: "a, b" and "c" make 3.
    int tags;
  } cases[] = {
    {"no tags", "*{order:0} .c{order:1} #i{order:2}", {{"a", "0 1 2"}, {"zz", "0 1 2"}}, 0},
    {"no generic rules", "a{order:0} b{order:1}", {{"a", "0"}, {"b", "1"}, {"c", ""}}, 2},
    {"generic once", "a, *{order:0} a{order:1} b{order:2}", {{"a", "0 1"}, {"b", "0 2"}, {"c", "0"}}, 2},
    {"listed together", "a, b{order:0} c{order:1}", {{"a", "0"}, {"b", "0"}, {"c", "1"}}, 3},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    css(c.sheet);
    scene->cssLoaded();
    EXPECT_EQ(scene->cssTags.size(), c.tags);
    for (auto &s : c.slices)
      EXPECT_EQ(slice(s.first), s.second) << s.first;
  }
  // "listed together": a and b share their start.
  ASSERT_NE(entry("a"), nullptr);
  // The loop leaves the scene of its last case loaded, so "listed together" has to stay at the end
  // of the table.
  EXPECT_EQ(entry("a")->start, entry("b")->start);
  EXPECT_NE(entry("a")->start, entry("c")->start);
}

TEST_F(SceneSheet, TooLargeAnIndexIsNotBuilt)
{
  // 300 generic rules and 300 tags of one rule each need more than 65535 entries.
  std::string text;
  // The generic rules are repeated in the slice of each tag, so the index would need 300 + 300 *
  // 301 = 90600 entries.
  for (int i = 0; i < 300; i++)
    text += ".g" + std::to_string(i) + " { order: g; }\n";
  for (int i = 0; i < 300; i++)
    text += "t" + std::to_string(i) + " { order: " + std::to_string(i) + "; }\n";
  css(text);
  scene->cssLoaded();
  EXPECT_TRUE(scene->cssTags.empty());
  EXPECT_EQ(scene->getCss(key("t5")).size(), 600); // every rule for every tag
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "no tag index"), 1);
}

TEST_F(SceneSheet, ConstantsLaterWinsAndAtAloneIsTheEmptyName)
{
  // "@" with nothing after it looks up the constant whose name is empty, so that name is legal
  // here.
  add_css_const(scene->cssConsts, "", "empty");
  css("@const c: first;\n@const c: second;\n"
      "x { color: @c; text: @; width: @nope; }\n"
      "x:hover { color: @c; }\n");
  // References to constants the parser could not see yet stay for the sheet's completion.
  CssEntry *e = scene->cssRules[0];
  // Written straight into the rule, this stands for a reference that was still unresolved when
  // parsing ended. Both definitions of "late" follow it, and the second one has to win.
  e->props.setProp(add_prop_name_id("late"), "@late");
  add_css_const(scene->cssConsts, "late", "1");
  add_css_const(scene->cssConsts, "late", "2");
  scene->cssLoaded();
  EXPECT_STREQ(e->props.getProp(PROPID_COLOR), "second");
  EXPECT_STREQ(e->props.getProp(PROPID_TEXT), "empty");
  // An unknown constant keeps its reference text instead of becoming empty.
  EXPECT_STREQ(e->props.getProp(PROPID_WIDTH), "@nope");
  EXPECT_STREQ(e->props.getProp(add_prop_name_id("late")), "2");
  EXPECT_STREQ(scene->getConstantValue("c"), "second");
  EXPECT_STREQ(scene->getConstantValue(""), "empty");
  EXPECT_EQ(scene->getConstantValue("C"), nullptr); // exact case

  Object *o = add(scene->root, "o");
  Object *k = add(o, "k");
  o->props.setProp(PROPID_COLOR, "@c");
  o->finalProps.setProp(PROPID_COLOR, "@late");
  o->styleProps.setProp(PROPID_TEXT, "@");
  k->props.setProp(PROPID_COLOR, "@nope");
  k->props.setProp(PROPID_TEXT, "@c");
  // One call on o covers its own, final and style properties and goes down to the child k.
  scene->replConstInObj(o);
  EXPECT_STREQ(o->props.getProp(PROPID_COLOR), "second");
  EXPECT_STREQ(o->finalProps.getProp(PROPID_COLOR), "2");
  EXPECT_STREQ(o->styleProps.getProp(PROPID_TEXT), "empty");
  EXPECT_STREQ(k->props.getProp(PROPID_COLOR), "@nope");
  EXPECT_STREQ(k->props.getProp(PROPID_TEXT), "second");
}

TEST_F(SceneSheet, CompletingTheSheetDropsPendingAttachmentsAndMakesTheTooltip)
{
  TreeBhv b{"B", &log};
  // The last number of the pair is what the warning reports as "2 times".
  ObjBehaviourPair p = {scene->root, &b, 2};
  scene->pendingAttaches.push_back(p);
  css("tooltip { color: red; }");
  scene->cssLoaded();
  EXPECT_TRUE(scene->pendingAttaches.empty());
  EXPECT_EQ(msgs.count("2 times", ObjScene::MSG_WARNING), 1);
  ASSERT_NE(scene->tooltip, nullptr);
  EXPECT_STREQ(scene->tooltip->obj->finalProps.getProp(PROPID_COLOR), "red");
  EXPECT_TRUE(scene->tooltip->obj->stProps.stFlags & OBJFLAG_TOOLTIP_OBJ);
  ToolTip *first = scene->tooltip;
  scene->cssLoaded();
  EXPECT_NE(scene->tooltip, nullptr);
  (void)first;

  // Without a root only the sheet is completed.
  delete scene->root;
  // The scene owns both objects, so the pointers are cleared after the deletes; otherwise
  // cssLoaded and the scene's destructor would meet freed memory.
  scene->root = nullptr;
  delete scene->tooltip;
  scene->tooltip = nullptr;
  scene->cssLoaded();
  EXPECT_EQ(scene->tooltip, nullptr);
}

TEST_F(SceneSheet, SelectorSearchListsChildrenFirstAndEachOnce)
{
  Object *a = add(scene->root, "a"), *b = add(a, "b"), *c = add(scene->root, "c");
  a->props.setProp(PROPID_TAG, "panel");
  b->props.setProp(PROPID_TAG, "button");
  c->props.setProp(PROPID_TAG, "button");
  b->props.setProp(PROPID_CLASS, "big");
  restyle();
  Tab<Object *> found(uimem);
  // The result follows the tree and not the order of the selector list. b satisfies both
  // "button.big" and "button" but is listed once, and it precedes its parent a.
  scene->searchObjectsCss("button.big, panel, button", found, scene->root);
  ASSERT_EQ(found.size(), 3);
  EXPECT_EQ(found[0], b);
  EXPECT_EQ(found[1], a);
  EXPECT_EQ(found[2], c);
  found.clear();
  scene->searchObjectsCss("button", found, nullptr);
  EXPECT_TRUE(found.empty());
  // The start object itself may be the ancestor that the selector asks for: a is the "panel" above
  // b.
  scene->searchObjectsCss("panel button", found, a);
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0], b);
}

TEST_F(SceneSheet, InlineStylesRefreshOverTheSubtree)
{
  Object *a = add(scene->root, "a"), *b = add(a, "b");
  a->props.setProp(PROPID_STYLE, "color: red");
  b->props.setProp(PROPID_STYLE, "width: 3");
  scene->loadCssStyle(scene->root);
  EXPECT_STREQ(a->styleProps.getProp(PROPID_COLOR), "red");
  EXPECT_STREQ(b->styleProps.getProp(PROPID_WIDTH), "3");
  // The style text is consumed once it has been split into styleProps.
  EXPECT_EQ(a->props.getProp(PROPID_STYLE), nullptr);
}

// A loaded scene of 5000 objects under 300 rules keeps its styles and its rule index through pool rebuilds,
// growing ones and ones that have to start again in a larger pool. The old blocks are freed, so a stale pointer
// is a use after free.
TEST_F(SceneSheet, PoolRebuildsUnderALoadedScene)
{
  const int tags = 40, rules = 300, objs = 5000;
  std::string sheet;
  for (int i = 0; i < rules; i++)
  {
    std::string sel = "tag" + std::to_string(i % tags);
    // Multiples of 7 become generic through "*", and the remaining multiples of 5 name only a
    // class. Rule 0 is "tag0, *", rule 5 is ".k2", and rule 35 takes the first branch. That makes
    // 43 + 51 = 94 generic rules out of 300.
    if (i % 7 == 0)
      sel += ", *";
    else if (i % 5 == 0)
      sel = ".k" + std::to_string(i % 3);
    sheet += sel + " { order: r" + std::to_string(i) + "; color: c" + std::to_string(i % 11) + "; }\n";
  }
  DataBlock blk;
  blk.setStr("cssText", sheet.c_str());
  DataBlock *parent = &blk;
  for (int i = 0; i < objs; i++)
  {
    // The condition holds at i = 0, so no object lands directly in blk. The 5000 objects end up in
    // 100 groups of 50, which is why two nested loops collect them again in creation order.
    if (i % 50 == 0)
      parent = blk.addNewBlock("group");
    DataBlock *b = parent->addNewBlock(("tag" + std::to_string(i % tags)).c_str());
    b->setStr("id", ("o" + std::to_string(i)).c_str());
    b->setStr("class", ("k" + std::to_string(i % 3)).c_str());
  }
  ASSERT_TRUE(scene->loadScene(blk, nullptr, nullptr));
  scene->applyCss(true);

  std::vector<Object *> all;
  for (Object *g : scene->root->children)
    for (Object *o : g->children)
      all.push_back(o);
  ASSERT_EQ((int)all.size(), objs);
  // Copies into std::string, because pointers into the pool die with the old block at the next
  // rebuild.
  auto finals = [&]() {
    std::vector<std::string> f;
    for (Object *o : all)
    {
      const char *order = o->finalProps.getProp(orderId), *color = o->finalProps.getProp(PROPID_COLOR);
      const char *text = o->finalProps.getProp(PROPID_TEXT);
      f.push_back(std::string(order ? order : "-") + "/" + (color ? color : "-") + "/" + (text ? text : "-"));
    }
    return f;
  };
  auto slices = [&]() {
    std::vector<std::string> s;
    for (int t = 0; t < tags; t++)
      s.push_back(slice(all[t]->props.getPropBsId(PROPID_TAG)));
    s.push_back(slice("nosuchtag"));
    return s;
  };
  const std::vector<std::string> want_slices = slices();
  ASSERT_FALSE(scene->cssTags.empty());
  EXPECT_EQ(want_slices[0].substr(0, 3), "r0 ");

  for (int round = 0; round < 50; round++)
  {
    SCOPED_TRACE(round);
    for (int i = round % 7; i < objs; i += 7)
      all[i]->props.setProp(PROPID_TEXT, ("t" + std::to_string(round) + "." + std::to_string(i)).c_str());
    std::vector<std::string> want = finals();
    // The final properties predate the next style pass, so the expected text is patched in by
    // hand. At round 0 and i = 7, whatever follows the last slash becomes "t0.7", while order and
    // colour stay.
    for (int i = round % 7; i < objs; i += 7)
      want[i] = want[i].substr(0, want[i].rfind('/') + 1) + "t" + std::to_string(round) + "." + std::to_string(i);
    // Rounds 3, 13, 23 and so on restart in a larger pool, and the round right after them passes
    // 8192, so a growing rebuild follows directly on a restart.
    if (round % 10 == 3)
      scene->strTableSize = (int)scene->strTable->usedSize() / 2; // the first new pool is too small: start again
    scene->regatherStrTable(round % 5 == 4 ? 8192 : 0);
    // Compared before the style pass, so the index that came out of the rebuild itself is what
    // gets checked.
    EXPECT_EQ(slices(), want_slices);
    scene->root->markFullChanged();
    scene->applyCss(true);
    EXPECT_EQ(finals(), want);
  }
  // The fixture starts at 65536 and some rounds cut the size by hand, so the rebuilds must have
  // raised it again.
  EXPECT_GT(scene->strTableSize, 1 << 16);
}
} // namespace
