// The launcher's GUI functions and dump on a real scene: element content, properties and news link ids by
// element id, and the log and block dumps against goldens.
#include "launcherGui.h"

#include "support/sceneHarness.h"
#include "support/valueBhv.h"

#include <vestaTest/checkCapture.h>
#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>
#include <veGUI/propNames.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/basePath.h>
#include <veGUI/renderElem.h>

#include <thread>

#include <filesystem>
#include <regex>
#include <unistd.h>

using namespace vegui;
using namespace vegui_test;

namespace
{
// Loads small scenes from text, calls the launcher's GUI functions on them and checks the
// elements, the log and the dumped files. The functions find their scene through
// gui_internal::control(), which load() points at the harness's scene and TearDown clears before
// that scene is destroyed. Each load starts with fresh registries, a clean change flag and an
// empty log, so a check sees just what the call under test did. Dumps are compared line by line in
// the log, or read back from the written block file.
struct GuiFunctions : testing::Test
{
  CallLog calls;
  ValueBhv val{"val", &calls};
  std::unique_ptr<SceneHarness> h;
  LogCapture log;

  void load(const char *blk)
  {
    reset_test_registries();
    // The behaviour has to be registered before the scene is loaded, since a scene may name it as
    // behaviour:t="val".
    register_test_behaviour("val", &val);
    h = std::make_unique<SceneHarness>();
    ASSERT_TRUE(h->load(blk));
    gui_internal::control() = h->scene.get();
    // Loading itself may mark the scene and write to the log; both are cleared so that later
    // checks measure the tested call alone.
    h->scene->isChanged = false;
    log.clear();
  }
  void SetUp() override
  {
    // Property changes assert that they run on the main thread, so the test's thread has to be
    // recorded as that one first.
    init_main_thread_id();
    // as the launcher: relative names are under the current folder
    vd_add_base_path("");
    // Text that can't be parsed must come back as an ordinary failure that a test can check, not
    // stop the process.
    DataBlock::fatalOnMissingFile = false;
    DataBlock::fatalOnLoadFailed = false;
  }
  void TearDown() override
  {
    // The control is a bare pointer into the harness, so it is cleared before the harness goes.
    gui_internal::control() = nullptr;
    h.reset();
    reset_test_registries();
  }
  std::vector<std::string> debugLines() const { return log.texts(LOGLEVEL_DEBUG); }
  // The children's ids in order.
  std::string ids(const char *parent)
  {
    // A child without an id shows as "?", so it still counts in the order. The parent must exist:
    // the result of the search is used unchecked.
    std::string s;
    for (Object *c : gui::findElement(parent)->children)
    {
      const char *id = c->props.getProp(PROPID_ID);
      s += std::string(s.empty() ? "" : ",") + (id ? id : "?");
    }
    return s;
  }
};

const char LIST[] = R"(
box{ id:t="list" note:t="old"
  box{ id:t="x" }
  box{ id:t="y" }
}
)";

TEST_F(GuiFunctions, ContentReplacesInsertsOrAppendsAndAddsTheRootProperties)
{
  // Mode 2 replaces the children, 0 puts the new ones in front, and 1 puts them behind. 7 stands
  // for a value with no meaning of its own, which behaves like 1.
  struct Row
  {
    int mode;
    const char *children;
  } rows[] = {{2, "n1,n2"}, {0, "n1,n2,x,y"}, {1, "x,y,n1,n2"}, {7, "x,y,n1,n2"}};
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.mode);
    // Reloaded for each row, because the previous mode has already changed the children.
    load(LIST);
    const char *content = "extra:t=\"e\"\nbox{ id:t=\"n1\" }\nbox{ id:t=\"n2\" }";
    // The id is written "LIST" while the scene has "list": the search ignores case, and the log
    // line repeats the name as the caller gave it. The "extra" line stands outside the boxes, so
    // it belongs to the element itself.
    gui::setElementContent("LIST", content, r.mode);
    EXPECT_EQ(ids("list"), r.children);
    Object *list = gui::findElement("list");
    EXPECT_STREQ(list->props.getProp(get_prop_name_id("extra")), "e");
    EXPECT_STREQ(list->props.getProp(get_prop_name_id("note")), "old") << "added, not copied over";
    EXPECT_EQ(debugLines(), std::vector<std::string>{std::string("Setting element LIST content: ") + content});
  }
  load(LIST);
  gui::setElementContent("nothere", "box{}", 2);
  EXPECT_EQ(ids("list"), "x,y");
  EXPECT_TRUE(debugLines().empty()) << "an unknown element is ignored quietly";
  // Mode 2 would remove x and y, so their survival shows that the text is parsed before anything
  // is taken away. The error goes to the scene's message handler, not to the debug log.
  gui::setElementContent("list", "box{ id:t=", 2);
  EXPECT_EQ(ids("list"), "x,y") << "text that does not parse leaves the children";
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_FATAL), std::vector<std::string>{"can't load blk from text!"});
}

TEST_F(GuiFunctions, PropertySetsRawAndFinalMarksTheObjectAndTheScene)
{
  load(LIST);
  Object *x = gui::findElement("x");
  // Cleared so that the flag found afterwards was set by the call and not by loading.
  x->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  gui::setElementProperty("x", "display", "hide");
  EXPECT_STREQ(x->props.getProp(PROPID_DISPLAY), "hide");
  EXPECT_STREQ(x->finalProps.getProp(PROPID_DISPLAY), "hide");
  EXPECT_TRUE(x->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(h->scene->isChanged) << "a display change must reach the layout";
  // The call just stores the property and marks the object; the hide flag appears when the next
  // frame works the change through.
  h->frame();
  EXPECT_TRUE(x->stProps.stFlags & OBJFLAG_HIDE) << "laid out as hidden after the next frame";
  EXPECT_TRUE(debugLines().empty());

  gui::setElementProperty("x", "text", "");
  EXPECT_STREQ(x->finalProps.getProp(PROPID_TEXT), "") << "an empty value is a value";

  // A null line means that nothing is logged: an unknown element is skipped quietly, while missing
  // parameters and unknown property names each give a warning. A null value counts as missing,
  // although the empty one above was accepted.
  struct Bad
  {
    const char *id, *name, *value, *line;
  } bad[] = {
    {nullptr, "text", "v", "Gui: Warning: setElementProperty() empty params"},
    {"", "text", "v", "Gui: Warning: setElementProperty() empty params"},
    {"x", nullptr, "v", "Gui: Warning: setElementProperty() empty params"},
    {"x", "", "v", "Gui: Warning: setElementProperty() empty params"},
    {"x", "text", nullptr, "Gui: Warning: setElementProperty() empty params"},
    {"x", "no-such-prop-q", "v", "Gui: Warning: element 'x' has no property named 'no-such-prop-q'"},
    {"nothere", "text", "v", nullptr},
  };
  for (const Bad &b : bad)
  {
    log.clear();
    gui::setElementProperty(b.id, b.name, b.value);
    EXPECT_EQ(debugLines(), b.line ? std::vector<std::string>{b.line} : std::vector<std::string>{});
  }
  // None of the refused calls got through: the text is still the empty one set before the table.
  EXPECT_STREQ(x->finalProps.getProp(PROPID_TEXT), "");
}

TEST_F(GuiFunctions, PropertyFromAnotherThreadIsTrappedAndChangesNothing)
{
  load(LIST);
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  // Joined at once, so the worker's call has ended before the hooks are taken out and the results
  // are read.
  std::thread([] { gui::setElementProperty("x", "text", "from a worker"); }).join();
  hooks.restore();
  ASSERT_EQ(vesta_test::CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(vesta_test::CheckCapture::asserts[0].cond, "is_main_thread()");
  // With the assertion captured the call carries on past it, and still it must return without
  // touching the element.
  EXPECT_EQ(gui::findElement("x")->finalProps.getProp(PROPID_TEXT), nullptr);
  EXPECT_FALSE(h->scene->isChanged);
}

// Item 1 has two links with a linkless child between them, and item 3 has a number equal to the
// count of items, the first number that is no longer handled.
const char NEWS[] = R"(
box{ id:t="news"
  box{ id:t="news_item_1" box{ link:t="u1" } box{ id:t="keep" } box{ link:t="u1b" } }
  box{ id:t="news_item_2" box{ link:t="u2" } }
  box{ id:t="news_item_3" box{ link:t="u3" } }
}
box{ id:t="one" box{ id:t="news_item_1" box{ link:t="v" } } }
)";

TEST_F(GuiFunctions, NewsLinksGetIdsForItemsBelowTheChildCount)
{
  load(NEWS);
  gui::assignNewsItemIds("news");
  Object *news = gui::findElement("news");
  // Reads the final property, the one the scene works with; "-" stands for no id.
  auto childId = [&](int item, int c) {
    const char *id = news->children[item]->children[c]->finalProps.getProp(PROPID_ID);
    return std::string(id ? id : "-");
  };
  EXPECT_EQ(childId(0, 0), "news_link_1");
  EXPECT_EQ(childId(0, 1), "keep") << "a child without a link keeps its id";
  EXPECT_EQ(childId(0, 2), "news_link_1");
  EXPECT_EQ(childId(1, 0), "news_link_2");
  // Numbers run from 1 to one less than the child count, so three children give links for items 1
  // and 2. A container with a single child therefore gets none, as checked below.
  EXPECT_EQ(childId(2, 0), "-") << "item 3 is not below the child count 3";
  EXPECT_STREQ(news->children[1]->children[0]->props.getProp(PROPID_ID), "news_link_2");
  EXPECT_TRUE(h->scene->isChanged);

  load(NEWS);
  gui::assignNewsItemIds("one");
  EXPECT_EQ(gui::findElement("one")->children[0]->children[0]->finalProps.getProp(PROPID_ID), nullptr)
    << "fewer than two children: nothing";
  EXPECT_FALSE(h->scene->isChanged);
  // Unlike setElementContent, this call does warn when the element isn't there.
  gui::assignNewsItemIds("nonews");
  EXPECT_EQ(debugLines(), std::vector<std::string>{"Warning: cannot find news container by id \"nonews\""});
}

// The dumped scene: two panels side by side, one with a behaviour, a handler and a child below it.
const char DUMPED[] = R"(
box{ id:t="p1" position:t="absolute" pos:t="0, 0" size:t="100, 50" _on_click:t="onP1" behaviour:t="val"
  box{ id:t="c1" position:t="absolute" pos:t="10, 100" size:t="20, 20" }
}
box{ id:t="p2" position:t="absolute" pos:t="100, 0" size:t="50, 50" }
)";

// The dump's lines with pointers made stable.
std::vector<std::string> dump_lines(const LogCapture &log)
{
  std::vector<std::string> out;
  // Addresses differ from run to run, so each "[0x...]" becomes "[P]" and the lines can be
  // compared as fixed text.
  std::regex ptr("\\[0x[0-9a-f]+\\]");
  for (const std::string &l : log.texts(LOGLEVEL_DEBUG))
    out.push_back(std::regex_replace(l, ptr, "[P]"));
  return out;
}

TEST_F(GuiFunctions, LogDumpModes)
{
  load(DUMPED);
  Object *p1 = gui::findElement("p1");
  // Fixed words with known bits: 0x30 is 16 + 32, bits 4 and 5, and 0x80000001 has bits 0 and 31.
  // The last part of the test looks for these lists.
  p1->stProps.stFlags = 0x30;
  p1->stProps.stFlags2 = 0x80000001;
  ASSERT_EQ(p1->finalProps.bhvIds.size(), 1);
  // The behaviour's number is read from the object, not written into the expected text, as it
  // depends on registration.
  const std::string bhv = "[bhv#" + std::to_string(p1->finalProps.bhvIds[0]) + "]:'val'";
  const std::string rule = "~~~~~~~~~~~~~~~~~~~~~~~~~~~";
  std::vector<std::string> head = {"\n" + rule, "dump scene [P]", rule};

  // the property lines of one object's set, at an indent
  auto props = [](const std::string &ind, std::vector<std::string> rows) {
    for (std::string &r : rows)
      r = ind + "| " + r;
    return rows;
  };
  auto cat = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto &p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // The root has no tag or size in the scene's text; the 256 by 256 comes from the harness's
  // screen.
  const std::vector<std::string> rootProps = {"[tag] = 'root'", "[pos] = '0,0'", "[width] = '256'", "[height] = '256'"};
  const std::vector<std::string> p1Props = {"[tag] = 'box'", "[id] = 'p1'", "[position] = 'absolute'", "[pos] = '0, 0'",
    "[size] = '100, 50'", "[_on_click] = 'onP1'", bhv};
  const std::vector<std::string> c1Props = {"[tag] = 'box'", "[id] = 'c1'", "[position] = 'absolute'", "[pos] = '10, 100'",
    "[size] = '20, 20'"};
  const std::vector<std::string> p2Props = {"[tag] = 'box'", "[id] = 'p2'", "[position] = 'absolute'", "[pos] = '100, 0'",
    "[size] = '50, 50'"};
  // An object line shows its place among its siblings and then its child count, with one more
  // blank per level: "[#1][0]" is p2, the second child, with no children. Mode 5 prints these
  // lines alone and 1 adds both property sets. 101 cuts the sets down to ids and handlers, so the
  // root keeps its headings with nothing under them.
  struct Case
  {
    int mode;
    std::vector<std::string> body;
  } cases[] = {
    {5, {"[P][#0][2]: 'root'", " [P][#0][1]: 'box'", "  [P][#0][0]: 'box'", " [P][#1][0]: 'box'"}},
    {1, cat({{"+[P][#0][2]: 'root'", " |->----- props ---------"}, props(" ", rootProps), {" |->-- Final Props ------"},
          props(" ", rootProps), {" +[P][#0][1]: 'box'", "  |->----- props ---------"}, props("  ", p1Props),
          {"  |->-- Final Props ------"}, props("  ", p1Props), {"  +[P][#0][0]: 'box'", "   |->----- props ---------"},
          props("   ", c1Props), {"   |->-- Final Props ------"}, props("   ", c1Props),
          {" +[P][#1][0]: 'box'", "  |->----- props ---------"}, props("  ", p2Props), {"  |->-- Final Props ------"},
          props("  ", p2Props)})},
    {101, cat({{"+[P][#0][2]: 'root'", " |->----- props ---------", " |->-- Final Props ------", " +[P][#0][1]: 'box'",
            "  |->----- props ---------"}, props("  ", {"[id] = 'p1'", "[_on_click] = 'onP1'"}),
            {"  |->-- Final Props ------"}, props("  ", {"[id] = 'p1'", "[_on_click] = 'onP1'"}),
            {"  +[P][#0][0]: 'box'", "   |->----- props ---------", "   | [id] = 'c1'", "   |->-- Final Props ------",
              "   | [id] = 'c1'", " +[P][#1][0]: 'box'", "  |->----- props ---------", "  | [id] = 'p2'",
              "  |->-- Final Props ------", "  | [id] = 'p2'"}})},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.mode);
    log.clear();
    gui::dump(c.mode);
    std::vector<std::string> want = head;
    want.insert(want.end(), c.body.begin(), c.body.end());
    // The line breaks are part of the first and last log entries, so the whole frame is compared
    // as a list of entries and not as text lines.
    want.push_back(rule + "\n");
    EXPECT_EQ(dump_lines(log), want);
  }

  // the state words, with the bit list (mode 0 takes every group)
  log.clear();
  gui::dump(0);
  std::vector<std::string> all = dump_lines(log);
  auto has = [&](const std::string &l) { return std::find(all.begin(), all.end(), l) != all.end(); };
  EXPECT_TRUE(has("  |->-- Static Props -----"));
  EXPECT_TRUE(has("  | [bits]      = '0x00000030' [4, 5]"));
  EXPECT_TRUE(has("  | [user_bits] = '0x80000001' [0, 31]"));
}

TEST_F(GuiFunctions, LogDumpWithoutARoot)
{
  load(DUMPED);
  // A harness that has loaded nothing has a scene but no root, so the dump still prints its frame,
  // with one line inside.
  SceneHarness empty;
  gui_internal::control() = empty.scene.get();
  log.clear();
  gui::dump(1);
  const std::string rule = "~~~~~~~~~~~~~~~~~~~~~~~~~~~";
  EXPECT_EQ(dump_lines(log), (std::vector<std::string>{"\n" + rule, "dump scene [P]", rule, " root object does not exist", rule + "\n"}));
  // The empty harness dies at the end of this test, before TearDown runs, so the control must not
  // be left pointing at its scene.
  gui_internal::control() = h->scene.get();
}

// The dump is written under a relative name, so the test works in a temporary folder of its own.
// The old folder is noted before the constructor moves, and the destructor goes back before the
// temporary folder is destroyed.
struct InDir
{
  vesta_test::TempDir dir{"gui_dump_"};
  std::filesystem::path prev = std::filesystem::current_path();
  InDir() { std::filesystem::current_path(dir.root); }
  ~InDir() { std::filesystem::current_path(prev); }
};

std::string read_file(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return "<none>";
  std::string s;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
    s.append(buf, n);
  fclose(f);
  return s;
}

TEST_F(GuiFunctions, BlockDumpWholeAndUnderTheCursor)
{
  load(DUMPED);
  InDir in;
  Object *c1 = gui::findElement("c1");
  // Set by hand so that the dump has a line break to write: it must appear before c1 as a _newline
  // block with size "2".
  c1->lineN = 2;
  // The cursor cases below work with positions on the screen. c1 lies at y 100, outside its parent
  // p1, which is just 50 high, so hitting c1 doesn't hit p1.
  ASSERT_NE(c1->rendElem, nullptr);
  ASSERT_EQ(c1->rendElem->x, 10);
  ASSERT_EQ(c1->rendElem->y, 100);
  const std::string bhv = std::string("bhv:t=\"val\"\n");

  gui::dump(3);
  ASSERT_TRUE(std::filesystem::exists("vegui-dump.blk")) << [&] { std::string s; for (auto &l : log.all()) s += l.text + "\n"; return s; }();
  DataBlock whole;
  ASSERT_TRUE(whole.load("vegui-dump.blk"));
  // The dump is written under a temporary name first, and that name must be gone once the file is
  // complete.
  EXPECT_FALSE(std::filesystem::exists("vegui-dump.blk.tmp"));
  const DataBlock *p1 = whole.getBlock(0);
  ASSERT_NE(p1, nullptr);
  EXPECT_STREQ(p1->getBlockName(), "box");
  EXPECT_STREQ(p1->getStr("bhv", ""), "val");
  // The default of -1 differs from the expected 0, so a parameter missing from the file fails the
  // check and can't pass as zero. The point values use the same trick.
  EXPECT_EQ(p1->getInt("modalCounter", -1), 0);
  EXPECT_EQ(p1->getIPoint2("re_pos", IPoint2(-1, -1)), IPoint2(0, 0));
  EXPECT_EQ(p1->getIPoint2("re_size", IPoint2(-1, -1)), IPoint2(100, 50));
  EXPECT_STREQ(p1->getStr("id", ""), "p1");
  EXPECT_STREQ(p1->getStr("_on_click", ""), "onP1");
  EXPECT_EQ(p1->findParam(p1->getNameId("tag")), -1) << "the tag is the block's name";
  ASSERT_EQ(p1->blockCount(), 2);
  EXPECT_STREQ(p1->getBlock(0)->getBlockName(), "_newline");
  EXPECT_STREQ(p1->getBlock(0)->getStr("size", ""), "2");
  EXPECT_STREQ(p1->getBlock(1)->getStr("id", ""), "c1");
  EXPECT_STREQ(whole.getBlock(1)->getStr("id", ""), "p2");
  EXPECT_EQ(whole.getInt("modalCounter", -1), 0) << "the root's own parameters at the top";

  // the cursor on c1's bottom right corner: the root (over the whole screen) and c1 get parameters, p1 is
  // only the frame around c1, and p2 is left out
  h->scene->lastCursorPos = IPoint2(30, 120);
  gui::dump(13);
  DataBlock under;
  ASSERT_TRUE(under.load("vegui-dump.blk"));
  EXPECT_EQ(under.getInt("modalCounter", -1), 0);
  EXPECT_EQ(under.getIPoint2("re_size", IPoint2(-1, -1)), IPoint2(256, 256));
  ASSERT_EQ(under.blockCount(), 1);
  const DataBlock *frame = under.getBlock(0);
  EXPECT_STREQ(frame->getBlockName(), "box");
  // p1 isn't under the cursor itself and stays in the file merely to hold c1 in its place, so it
  // has a name and blocks but no parameters.
  EXPECT_EQ(frame->paramCount(), 0);
  ASSERT_EQ(frame->blockCount(), 2);
  EXPECT_STREQ(frame->getBlock(0)->getBlockName(), "_newline");
  EXPECT_STREQ(frame->getBlock(1)->getStr("id", ""), "c1");

  // one pixel past the corner
  h->scene->lastCursorPos = IPoint2(31, 121);
  // c1 spans 10 to 30 and 100 to 120 with its far edge included, so (30, 120) hits it and (31,
  // 121) doesn't. p1 then has nothing to hold and disappears, while the root is still hit.
  gui::dump(13);
  DataBlock past;
  ASSERT_TRUE(past.load("vegui-dump.blk"));
  EXPECT_EQ(past.blockCount(), 0);

  // nothing under the cursor, not even the root
  h->scene->lastCursorPos = IPoint2(300, 300);
  gui::dump(13);
  EXPECT_EQ(read_file("vegui-dump.blk"), "");

  SceneHarness empty;
  gui_internal::control() = empty.scene.get();
  // The previous dump left an empty file too; with it removed, an empty result can only come from
  // the call below.
  std::filesystem::remove("vegui-dump.blk");
  gui::dump(3);
  EXPECT_EQ(read_file("vegui-dump.blk"), "") << "written, and empty, without a root";
  gui_internal::control() = h->scene.get();
}
} // namespace
