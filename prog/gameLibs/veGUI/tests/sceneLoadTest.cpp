// Scene loading: blocks into object trees (breaks, tables, inline styles), style sources in their order with
// their file notices, style files of both forms, constants, and the replacement of one object's contents.
#include "sceneFixture.h"
#include "support/fakeRenderElem.h"
#include <veGUI/cssEntry.h>
#include <veGUI/propNames.h>
#include <veGUI/guiProps.h>
#include <ioSys/dataBlock.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

using namespace vegui;
using namespace vegui_test;
using vesta_test::CheckCapture;

namespace
{
// Checks how block text and files become an object tree and a rule list, and how one object's
// contents are replaced while the scene lives. Load adds a temporary folder and a file listener to
// the scene fixture; its tests write files there, load them, and compare a text dump of the tree,
// the "order" values of the rules, the files reported and the messages. Content builds on Load
// with a target object whose behaviour logs what it receives. Parsing faults are expected to show
// up as messages and return values, so the static switches of DataBlock are set for that before a
// test runs.
std::string props_text(const ObjDynProps &p)
{
  std::string s;
  for (const ObjDynProps::Row &r : p.props)
  {
    // The dump prints the tag itself at the start of the line.
    if (r.propId == PROPID_TAG)
      continue;
    const char *n = get_prop_name_by_id(r.propId);
    s += std::string(" ") + (n ? n : "?") + "=" + (r.str ? r.str : "");
  }
  return s;
}

// One line per object: depth, tag, line and column marks, table flag, own, style and final properties.
void dump(const Object *o, int depth, std::string &out)
{
  const char *tag = o->props.getProp(PROPID_TAG);
  out += std::string(depth * 2, ' ') + (tag ? tag : "?");
  // -1 stands for "no mark", so the pair is printed when at least one half is set. In "@25,-1" a
  // line break precedes the object but no column break.
  if (o->lineN != -1 || o->colN != -1)
    out += " @" + std::to_string(o->lineN) + "," + std::to_string(o->colN);
  // A break after the last child has no object to mark, so it stays with the parent as a base;
  // "base8,-1" on the root comes from the final break of the text.
  if (o->childLineBase != -1 || o->childColBase != -1)
    out += " base" + std::to_string(o->childLineBase) + "," + std::to_string(o->childColBase);
  if (o->stProps.stFlags & OBJFLAG_TABLE)
    out += " [table]";
  out += " {" + props_text(o->props) + " }";
  // Printed only when there is something in it, whereas own and final properties are shown even if
  // empty.
  if (!o->styleProps.props.empty())
    out += " style{" + props_text(o->styleProps) + " }";
  out += " final{" + props_text(o->finalProps) + " }\n";
  for (const Object *c : o->children)
    dump(c, depth + 1, out);
}

// Cuts the temporary folder off the reported names, so that the expected lists don't depend on its
// random part. A name from elsewhere would be kept whole.
struct FileLog : ObjScene::IFileNotify
{
  std::vector<std::string> files;
  std::string dir;
  void onFileLoaded(const char *f) override
  {
    std::string s = f;
    if (s.rfind(dir, 0) == 0)
      s = s.substr(dir.size());
    files.push_back(s);
  }
};

struct Load : SceneFixture
{
  std::string dir;
  FileLog notify;

  void SetUp() override
  {
    SceneFixture::SetUp();
    // mkdtemp writes the real name into this buffer, so it has to be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/vegui_load_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = std::string(tmpl) + "/";
    notify.dir = dir;
    // Absent and malformed files are part of the tests, so they must come back as failed loads and
    // not as fatal errors.
    DataBlock::fatalOnMissingFile = false;
    DataBlock::fatalOnLoadFailed = false;
  }
  void TearDown() override
  {
    // The include settings are static. Left as they are, they would be loaded into the scenes of
    // later tests.
    ObjScene::preIncludeCssFname = ObjScene::postIncludeCssFname = "";
    ObjScene::preIncludeCssString = ObjScene::postIncludeCssString = "";
    SceneFixture::TearDown();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
  }
  void write(const std::string &name, const std::string &text)
  {
    FILE *f = fopen((dir + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  bool loadText(const char *blk_text)
  {
    DataBlock blk;
    bool prev = DataBlock::allowSimpleString;
    DataBlock::allowSimpleString = true;
    bool ok = blk.loadText(blk_text, (int)strlen(blk_text));
    // Put back before loadScene runs, so that a test sees what the scene does with the flag and
    // not what this helper did.
    DataBlock::allowSimpleString = prev;
    EXPECT_TRUE(ok);
    return scene->loadScene(blk, &notify, dir.c_str());
  }
  // The tree after the style pass that the host runs once a scene is loaded.
  std::string tree()
  {
    scene->applyCss(true);
    std::string out;
    dump(scene->root, 0, out);
    return out;
  }
  // The "order" value of every rule, in rule order.
  std::string ruleOrder()
  {
    std::string s;
    int id = get_prop_name_id("order");
    for (CssEntry *e : scene->cssRules)
    {
      const char *v = e->props.getProp(id);
      s += std::string(s.empty() ? "" : " ") + (v ? v : "-");
    }
    return s;
  }
};

TEST_F(Load, BreaksTablesAndInlineStyles)
{
  // Covers breaks that lead, repeat, trail, lack a size or have one that can't be evaluated, at
  // the top level and inside a table.
  ASSERT_TRUE(loadText(R"(
id:t="top"
_newline{ size:t="20" }
_newline{ size:t="20" }
a{ id:t="a" }
_nbsp{ size:t="3" }
_nbsp{ size:t="4" }
b{ id:t="b" }
c{ id:t="c" }
_newcolumn{ size:t="10" }
_newcolumn{ size:t="12" }
_nbsp{ size:t="2" }
_newline{}
d{ id:t="d" }
_nbsp{ size:t="1" }
_newline{ size:t="no(" }
_nbsp{ size:t="no(" }
e{ id:t="e" style:t="color: red; width: 10" }
table{ id:t="t" tr{ td{ text:t="x" } _newline{ size:t="7" } } _newcolumn{ size:t="2+2" } }
_newline{ size:t="8" }
)"));
  EXPECT_EQ(tree(), "root base8,-1 { id=top } final{ id=top }\n"
                    "  a @25,-1 { id=a } final{ id=a }\n"
                    "  b { id=b interval=7 } final{ id=b interval=7 }\n"
                    "  c { id=c } final{ id=c }\n"
                    "  d @5,12 { id=d } final{ id=d }\n"
                    "  e @0,-1 { id=e } style{ width=10 color=red } final{ id=e width=10 color=red }\n"
                    "  table base-1,4 [table] { id=t } final{ id=t }\n"
                    "    tr base7,-1 { } final{ }\n"
                    "      td { text=x } final{ text=x }\n");
  EXPECT_EQ(msgs.count("scene load done\n\n", ObjScene::MSG_INFO), 1);
}

TEST_F(Load, NonStringParametersAreReportedAndLoadingGoesOn)
{
  // A parameter that is not a string is named in an error and left out, while its neighbours load:
  // neither "width" nor "on" appears in the tree below.
  ASSERT_TRUE(loadText("id:t=\"r\"\nwidth:i=5\na{ on:b=yes\n text:t=\"ok\" }\n"));
  EXPECT_EQ(msgs.count("not supported parametr type ('width')", ObjScene::MSG_ERROR), 1);
  EXPECT_EQ(msgs.count("not supported parametr type ('on')", ObjScene::MSG_ERROR), 1);
  EXPECT_EQ(tree(), "root { id=r } final{ id=r }\n  a { text=ok } final{ text=ok }\n");
}

TEST_F(Load, StyleSourcesLoadInTheirOrder)
{
  register_fake_render_elem("textarea"); // the tooltip's text object is laid out with the completed sheet
  write("pre1.css", "x { order: pre1; }\n");
  write("pre2.blk", "css{ cond{ tag:t=\"x\" } order:t=\"pre2\" }\nconstant{ c1:t=\"one\" }\nbogus{}\n");
  // The upper-case extension has to be recognised as a style sheet as well.
  write("sheet.CSS", "x { order: css1; }\n");
  write("sheet2.css", "x { order: css2; }\n");
  write("post.css", "x { order: post; }\n");
  // Names are separated by semicolons. The plain ones are looked up in the scene's folder, while
  // the last is given with its full path.
  std::string pre = "pre1.css;missing.css;" + dir + "pre2.blk";
  ObjScene::preIncludeCssFname = pre.c_str();
  ObjScene::preIncludeCssString = "x { order: preText; }";
  ObjScene::postIncludeCssFname = "post.css";
  ObjScene::postIncludeCssString = "x { order: postText; }";
  DataBlock::allowSimpleString = false;
  ASSERT_TRUE(loadText(R"(
cssText:t="x { order: cssText; }"
css:t="sheet.CSS"
css:t="nowhere.css"
css:t="sheet2.css"
a{ text:t="@c1" }
)"));
  // Files come before text both in the pre-include and in the post-include part, and the scene's
  // own sources stand between them. Missing files leave no gap.
  EXPECT_EQ(ruleOrder(), "pre1 pre2 preText cssText css1 css2 post postText");
  // Only files that were really read are reported, so the four pieces of text and the two absent
  // names don't appear.
  EXPECT_EQ(notify.files, (Lines{"pre1.css", "pre2.blk", "sheet.CSS", "sheet2.css", "post.css"}));
  // A missing include is a data fault: reported, and the rest loads.
  EXPECT_EQ(msgs.count("failed to load pre-include-css: missing.css", ObjScene::MSG_ERROR), 1);
  // Besides the error for the single file there is one summary, which quotes the complete list.
  EXPECT_EQ(msgs.count("failed to load some of pre-include-css: " + pre, ObjScene::MSG_ERROR), 1);
  EXPECT_EQ(msgs.count("not supported block name in CSS file", ObjScene::MSG_ERROR), 1);
  EXPECT_EQ(msgs.count("post-include", ObjScene::MSG_ERROR), 0);
  EXPECT_EQ(msgs.count("nowhere", ObjScene::MSG_ERROR), 0); // a missing "css" file is skipped quietly
  for (auto &m : msgs.got)
    EXPECT_NE(m.second, (int)ObjScene::MSG_FATAL) << m.first;
  // The constant of the block-form file reached the object; the sheet is complete.
  EXPECT_STREQ(scene->root->children[0]->props.getProp(PROPID_TEXT), "one");
  ASSERT_NE(scene->tooltip, nullptr);
  // The flag was set to false just before the load, so this shows that reading the block-form file
  // did not change it for the caller.
  EXPECT_FALSE(DataBlock::allowSimpleString);
  EXPECT_EQ(DataBlock::fnotify, nullptr);
}

TEST_F(Load, SceneFilesAndTheGlobalsTheyRestore)
{
  write("ui.blk", "cssText:t=\"b { order: 1; }\"\ncss:t=\"local.css\"\na{ id:t=\"a\" b{ id:t=\"b\" } }\n");
  write("local.css", "b { color: blue; }\n");
  // The closing brace is missing, so this file exists but can't be parsed.
  write("broken.blk", "a{ id:t=\"a\"\n");
  struct Case
  {
    const char *file;
    bool ok;
  } cases[] = {{"ui.blk", true}, {"broken.blk", false}, {"absent.blk", false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.file);
    notify.files.clear();
    // Both values are tried, because a load that simply reset the flag to a fixed value would pass
    // with one of them. The failing files go through the same check, so early returns have to
    // restore it too.
    for (bool simple : {false, true})
    {
      DataBlock::allowSimpleString = simple;
      EXPECT_EQ(scene->loadScene((dir + c.file).c_str(), &notify), c.ok);
      EXPECT_EQ(DataBlock::allowSimpleString, simple);
      // The listener is lent to the block loader for the length of the call; left behind, it would
      // hear about unrelated loads and could outlive its owner.
      EXPECT_EQ(DataBlock::fnotify, nullptr);
    }
  }
  // Every file read is told: the scene file by the block loader, the style file by the scene.
  notify.files.clear();
  ASSERT_TRUE(scene->loadScene((dir + "ui.blk").c_str(), &notify));
  EXPECT_EQ(notify.files, (Lines{"ui.blk", "local.css"}));
  EXPECT_FALSE(scene->loadScene(nullptr, &notify));
  EXPECT_FALSE(scene->loadScene("", &notify));
  ASSERT_TRUE(scene->loadScene((dir + "ui.blk").c_str(), nullptr));
  scene->applyCss(true);
  Object *b = scene->findObject("b", nullptr, PROPID_ID);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->finalProps.getProp(PROPID_COLOR), "blue"); // "css" resolved against the file's folder
  // The loop above ended with the flag set to true.
  DataBlock::allowSimpleString = false;
  // The extension alone decides: the file was not written, yet the complaint is about HTML support
  // and not about a missing file.
  EXPECT_FALSE(scene->loadScene((dir + "page.html").c_str(), &notify));
  EXPECT_EQ(msgs.count("can't load scene. use vegui::set_supporting_html() before!\n\n", ObjScene::MSG_FATAL), 1);
}

TEST_F(Load, ConstantsOfOneBlockFirstWinsAndNonStringsAreSkipped)
{
  DataBlock blk;
  blk.setStr("a", "first");
  // addStr makes a second parameter of the same name in the block. Here the first one wins, unlike
  // in a style sheet, where the later definition does.
  blk.addStr("a", "second");
  blk.setInt("n", 3);
  blk.setStr("b", "@a");
  scene->loadConstants(&blk);
  EXPECT_STREQ(scene->getConstantValue("a"), "first");
  EXPECT_EQ(scene->getConstantValue("n"), nullptr);
  EXPECT_STREQ(scene->getConstantValue("b"), "@a"); // no resolution here
  EXPECT_EQ(msgs.count("not supported parametr type ('n')", ObjScene::MSG_ERROR), 1);
}

TEST_F(Load, CaseSensitivityConflictIsReported)
{
  // The selector asks for "OK" and the object has "ok". They differ in case alone, which is worth
  // an error but doesn't stop the load.
  ASSERT_TRUE(loadText("cssText:t=\"button[type=OK] { color: red; }\"\nbutton{ type:t=\"ok\" }\n"));
  EXPECT_EQ(msgs.count("case-sensitivity dependence found in CSS\nSee logerrr for details", ObjScene::MSG_ERROR), 1);
  EXPECT_EQ(msgs.count("scene load done", ObjScene::MSG_INFO), 1);
}

TEST_F(Load, ParameterSetters)
{
  Object *o = scene->createObject(scene->root, -1, -1);
  o->setParams("width: 10; height: 20");
  // A null text changes nothing, so the two values set before it must survive.
  o->setParams(nullptr);
  EXPECT_STREQ(o->props.getProp(PROPID_WIDTH), "10");
  EXPECT_STREQ(o->props.getProp(PROPID_HEIGHT), "20");
  // The first argument counts pairs, not arguments. The ids are cast to int because a variadic
  // call passes them without conversion to a declared type.
  o->setParamsByArgs(2, (int)PROPID_TEXT, "t", (int)PROPID_ID, "i");
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "t");
  EXPECT_STREQ(o->props.getProp(PROPID_ID), "i");
  o->loadHtmlText("<p/>", "p");
  EXPECT_EQ(msgs.count("set_supporting_html", ObjScene::MSG_FATAL), 1);
  // The object was created for the root but not added to its children, so nothing else deletes it.
  delete o;
}

// A target with a behaviour that logs the contents events, and a hook that sees the loading list.
struct Content : Load
{
  TreeBhv cb{"C", &log};
  struct Probe : IPropStringPreprocessor
  {
    ObjScene *scene;
    int seenLoading = 0;
    const char *processPropString(int, const char *v) override
    {
      // Counts the strings that pass while exactly one object is listed as loading, and returns
      // them unchanged so that the result of the load is not affected.
      if (scene->loadingObjs.size() == 1)
        seenLoading++;
      return v;
    }
  } probe;
  Object *target = nullptr;

  void SetUp() override
  {
    Load::SetUp();
    // Has to be registered before restyle(), which looks up the behaviours by name and attaches
    // them.
    vegui_test::register_test_behaviour("C", &cb);
    target = add(scene->root, "target", "C");
    target->props.setProp(PROPID_TEXT, "old");
    add(target, "k1");
    Object *k2 = add(target, "k2", "C");
    (void)k2;
    restyle();
    // Throws away the attach lines of the setup, so that a test sees only what its own call
    // causes.
    log.lines.clear();
    probe.scene = scene;
  }
  void set(const char *text, bool replace, bool del, bool at_start)
  {
    // Installed just for this call; otherwise strings set by the fixture would pass through the
    // probe as well.
    set_prop_string_preprocessor(&probe);
    target->setContentFromStringEx2(text, nullptr, replace, del, at_start, true);
    set_prop_string_preprocessor(nullptr);
  }
  std::string kids()
  {
    std::string s;
    for (Object *c : target->children)
      s += obj_name(c) + " ";
    return s;
  }
};

TEST_F(Content, ReplacesOrExtendsTheContents)
{
  struct Case
  {
    bool replace, del, atStart;
    const char *kids, *text;
    // k1 has no behaviour and therefore no lines in the log. k2 hears of the change only when the
    // old children are deleted.
    Lines calls; // inserting children drops the target's behaviours until the next style pass
  } cases[] = {
    {false, false, false, "k1 k2 n1 n2 ", "old", {"C.receive(target, 28, target, 2)", "C.onDetach(target)"}},
    {false, false, true, "n1 n2 k1 k2 ", "old", {"C.receive(target, 28, target, 2)", "C.onDetach(target)"}},
    // The own properties are replaced: the target's id is gone by the time it is detached.
    {true, false, false, "k1 k2 n1 n2 ", nullptr, {"C.receive(target, 28, target, 2)", "C.onDetach(?)"}},
    {false, true, false, "n1 n2 ", "old",
      {"C.receive(target, 28, target, 2)", "C.receive(k2, 28, k2, 2)", "C.onDetach(target)", "C.onDetach(k2)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.replace) + std::to_string(c.del) + std::to_string(c.atStart));
    // Each row needs the original two children and text, as the previous one has altered the
    // target.
    TearDown();
    SetUp();
    set("extra:t=\"x\"\nn1{ id:t=\"n1\" }\nn2{ id:t=\"n2\" }\n", c.replace, c.del, c.atStart);
    EXPECT_EQ(kids(), c.kids);
    const char *text = target->props.getProp(PROPID_TEXT);
    // A null expectation stands for "property gone", which is compared as an empty string.
    EXPECT_EQ(text ? std::string(text) : std::string(), c.text ? c.text : "");
    EXPECT_STREQ(target->props.getProp(get_prop_name_id("extra")), "x");
    // The temporary object must be off the list when the call returns, or the next pool rebuild
    // would visit a deleted object.
    EXPECT_TRUE(scene->loadingObjs.empty());
    EXPECT_GT(probe.seenLoading, 0); // the block was read while the temporary object was listed
    EXPECT_TRUE(target->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
    EXPECT_EQ(log.lines, c.calls);
    for (Object *k : target->children)
      EXPECT_EQ(k->parent, target);
  }
}

TEST_F(Content, PropertiesAloneKeepTheBehavioursThatHearBothEvents)
{
  set("extra:t=\"x\"\n", false, false, false);
  // Command 28 comes first and 29 after the change. With new children the behaviours are detached
  // in between, which is why the cases above don't show 29.
  EXPECT_EQ(log.lines, (Lines{"C.receive(target, 28, target, 2)", "C.receive(target, 29, target, 2)"}));
  EXPECT_EQ(kids(), "k1 k2 ");
}

TEST_F(Content, ChildBasesAddUp)
{
  target->childLineBase = 3;
  set("_newline{ size:t=\"4\" }\n", false, false, false);
  // The break in the new text is added to the base already waiting: 3 + 4 = 7.
  EXPECT_EQ(target->childLineBase, 7);
  set("x{ id:t=\"x\" }\n", false, false, false);
  // The first new child takes the waiting 7 as its line mark, and the base then goes back to -1.
  EXPECT_EQ(target->children.back()->lineN, 7);
  EXPECT_EQ(target->childLineBase, -1);
  set("_newline{ size:t=\"6\" }\n_newcolumn{ size:t=\"2\" }\n", false, false, false);
  // -1 means that no base is waiting and is not part of the sum, so the result is 6 and not 5.
  EXPECT_EQ(target->childLineBase, 6);
  EXPECT_EQ(target->childColBase, 2);
}

TEST_F(Content, CaseSensitivityConflictIsReportedAndTheContentsStillMove)
{
  scene->loadCssText("item[type=OK] { color: red; }", nullptr);
  // The rule must be in the completed sheet before the new contents are checked against it.
  scene->cssLoaded();
  set("item{ id:t=\"n1\" type:t=\"ok\" }\n", false, false, false);
  EXPECT_EQ(msgs.count("case-sensitivity dependence found in CSS\nSee logerrr for details", ObjScene::MSG_ERROR), 1);
  EXPECT_EQ(kids(), "k1 k2 n1 ");
}

TEST_F(Content, BadTextLeavesTheObjectAlone)
{
  set("n1{ id:t=\"n1\"\n", false, true, false);
  // Deleting the old children was asked for, but the text is parsed before anything is touched. A
  // failure therefore keeps k1 and k2 and sends the behaviours nothing.
  EXPECT_EQ(msgs.count("can't load blk from text!", ObjScene::MSG_FATAL), 1);
  EXPECT_EQ(kids(), "k1 k2 ");
  EXPECT_TRUE(log.lines.empty());
  target->setContentFromStringEx2(nullptr, nullptr, false, true, false, true);
  // The last argument selects block text when true and HTML when false. The single message counted
  // next belongs to this call, so the null text before it was ignored without a report.
  target->setContentFromStringEx2("<p/>", nullptr, false, true, false, false);
  EXPECT_EQ(msgs.count("set_supporting_html", ObjScene::MSG_FATAL), 1);
  EXPECT_EQ(kids(), "k1 k2 ");
}
} // namespace
