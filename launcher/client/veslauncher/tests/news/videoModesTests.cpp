// The display's video modes for the interface script: parsing, the default choice and the option list, on
// fixed mode lists and on the 3D driver's own (the display server's list is checked in a launcher run).
#include "launcherGui.h"
#include "launcherVideoModes.h"

#include "support/sceneHarness.h"

#include <vestaTest/logCapture.h>

#include <baseUtil/dynTab.h>
#include <baseUtil/vestaString.h>
#include <coreUtil/localization.h>
#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/basePath.h>
#include <veGUI/propNames.h>

#include <string>
#include <vector>

using namespace vegui;
using namespace vegui_test;

namespace
{
// The mode source takes nothing but the table to fill, so a test hands over its list through this
// shared vector. It keeps its contents between tests: a test that reads it through fixed_source
// has to assign it first.
std::vector<std::string> &fixed_modes()
{
  static std::vector<std::string> m;
  return m;
}
void fixed_source(DynTab<String> &modes)
{
  modes.clear();
  for (const std::string &m : fixed_modes())
    modes.push_back(String(m.c_str()));
}

// A table of one language with the two keys the list uses; CSV fields quoted, quotes doubled.
void load_texts(const char *auto_text, const char *mark_text)
{
  // Wraps a text as one CSV field: Auto "best" becomes "Auto ""best""", so a quote in a
  // translation doesn't end the field early.
  auto field = [](const char *t) {
    std::string f = "\"";
    for (const char *p = t; *p; p++)
      f += *p == '"' ? std::string("\"\"") : std::string(1, *p);
    return f + "\"";
  };
  const std::string csv = "Key;English\nauto;" + field(auto_text) + "\n[R];" + field(mark_text) + "\n";
  // Drops the table of an earlier call, since a test may load several translations in turn.
  shutdown_localization();
  MemGeneralLoadCB mem(csv.data(), int(csv.size()));
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(load_localization_table_from_csv_V2(&mem, "English"));
}

struct VideoModes : testing::Test
{
  std::unique_ptr<SceneHarness> h;
  LogCapture log;
  // Taken when the fixture is built, before SetUp swaps the source, so it holds the driver's own
  // source for TearDown and for the driver list test.
  video_modes_internal::ModesSource prev = video_modes_internal::modes_source();

  void SetUp() override
  {
    init_main_thread_id();
    vd_add_base_path("");
    DataBlock::fatalOnLoadFailed = false;
    reset_test_registries();
    h = std::make_unique<SceneHarness>();
    // The scene starts with one option, "old", so the list tests also show that a fill replaces
    // the children and doesn't append to them.
    ASSERT_TRUE(h->load("box{ id:t=\"modes\" option{ value:t=\"old\" } }"));
    gui_internal::control() = h->scene.get();
    video_modes_internal::modes_source() = fixed_source;
    // A chosen default outlives the call that chose it. It is forgotten here and in TearDown, or
    // one test's choice would answer in the next.
    video_modes_internal::forget_default_resolution();
    // Tests compare the whole debug log, so lines written while the scene loads must not count.
    log.clear();
  }
  void TearDown() override
  {
    shutdown_localization();
    video_modes_internal::modes_source() = prev;
    video_modes_internal::forget_default_resolution();
    // This global points into the harness, so it is cleared before the harness is destroyed.
    gui_internal::control() = nullptr;
    h.reset();
    reset_test_registries();
  }
  std::vector<std::string> debugLines() const { return log.texts(LOGLEVEL_DEBUG); }
  // Each option of the list as "value|text|display" (the style sets the display).
  std::vector<std::string> options()
  {
    std::vector<std::string> r;
    for (Object *c : gui::findElement("modes")->children)
    {
      auto p = [&](const char *n) {
        // A property that isn't set reads as "-", which keeps it apart from one set to an empty
        // text: the hidden option gives "||hide", not "-|-|hide".
        const char *v = c->props.getProp(get_prop_name_id(n));
        return std::string(v ? v : "-");
      };
      const char *d = c->finalProps.getProp(PROPID_DISPLAY);
      r.push_back(p("value") + "|" + p("text") + "|" + (d ? d : "-"));
    }
    return r;
  }
};

const char WARNING[] =
  "resolutionStrToInt: warning, unexpected video mode string. Expected format: 'INT x INT' or 'INT x INT :R'";

TEST_F(VideoModes, ParsesTheTwoFormsAndRefusesTheRest)
{
  struct Row
  {
    const char *text;
    int w, h;
    bool marked, warned;
  } rows[] = {
    {"800 x 600", 800, 600, false, false},
    {"800 x 600 :R", 800, 600, true, false},
    {"1920 by 1080", 1920, 1080, false, false}, // the middle token is not examined
    {"+640 x -480", 640, -480, false, false},
    {"12ab x 7", 12, 7, false, false},
    {"abc x def", 0, 0, false, false},
    {"800x600", -1, -1, false, true},
    {"800 x 600 :r", -1, -1, false, true},
    {"800 x 600 R", -1, -1, false, true},
    {"800  x 600", -1, -1, false, true}, // two spaces make an empty token
    {"800 x 600 :R extra", -1, -1, false, true},
    {"", -1, -1, false, true},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.text);
    log.clear();
    // Starts as the opposite of the expected flag, so a row passes only if the call writes the
    // flag itself, refused strings included.
    bool marked = !r.marked;
    const long v = resolutionStrToInt(r.text, marked);
    // The result packs the width in the low 32 bits and the height in the high ones: 800 x 600 is
    // 600 * 2^32 + 800. A refused string gives -1, which reads as -1 in both halves.
    EXPECT_EQ(int(v & 0xffffffff), r.w);
    EXPECT_EQ(int(v >> 32), r.h);
    EXPECT_EQ(marked, r.marked);
    if (r.warned)
    {
      EXPECT_EQ(v, -1);
    }
    EXPECT_EQ(debugLines(), r.warned ? std::vector<std::string>{WARNING} : std::vector<std::string>{});
  }
}

TEST_F(VideoModes, DefaultTriesTheFirstThenTheLastThenTheMiddle)
{
  // With a minimum of 700 x 500, the first list fails on 640 x 480 and takes its last mode, 960 x
  // 720. In the third list that last mode is marked ":R" and is passed over although it is large
  // enough, so the middle one, 800 x 600, is taken. Of four modes the middle is the third. A
  // single mode is not chosen even when it fits.
  struct Case
  {
    std::vector<std::string> modes;
    int minW, minH;
    const char *chosen;
  } cases[] = {
    {{"640 x 480", "800 x 600", "960 x 720"}, 700, 500, "960 x 720"},
    {{"1024 x 768", "800 x 600", "960 x 720"}, 700, 500, "1024 x 768"},
    {{"640 x 480", "800 x 600", "960 x 720 :R"}, 700, 500, "800 x 600"},
    {{"640 x 480", "800 x 600", "1280 x 1024", "960 x 720 :R"}, 1000, 700, "1280 x 1024"},
    {{"640 x 480", "800 x 600"}, 1000, 700, ""},
    {{"1920 x 1080"}, 0, 0, ""},
    {{}, 0, 0, ""},
    {{"bad", "640 x 480"}, -1, -1, "bad"}, // -1 x -1 fits a minimum of -1
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.chosen);
    fixed_modes() = c.modes;
    // Without this the first non-empty choice would be returned for the cases after it.
    video_modes_internal::forget_default_resolution();
    EXPECT_STREQ(getDefaultResolution(c.minW, c.minH), c.chosen);
  }
}

TEST_F(VideoModes, FirstChoiceIsKeptForTheRunAnEmptyOneIsNot)
{
  fixed_modes() = {"1920 x 1080"};
  EXPECT_STREQ(getDefaultResolution(0, 0), "");
  fixed_modes() = {"640 x 480", "800 x 600", "960 x 720"};
  EXPECT_STREQ(getDefaultResolution(700, 500), "960 x 720") << "nothing chosen: a later call tries again";
  // Both new modes fit a minimum of 0 x 0, so a fresh choice would give "1024 x 768"; the old
  // answer shows that the kept one is used.
  fixed_modes() = {"1024 x 768", "1280 x 1024"};
  EXPECT_STREQ(getDefaultResolution(0, 0), "960 x 720") << "whatever a later call asks";
}

TEST_F(VideoModes, ListHasTheHiddenOptionAutoAndTheFittingModes)
{
  // 640 x 480 is below the minimum of 700 x 500, and "bad" parses as -1 x -1, so both are logged
  // but get no option. The option's value keeps the mode string as it came, ":R" included, while
  // its text is the size, a blank and then the mark; an unmarked mode therefore ends in a blank.
  fixed_modes() = {"640 x 480", "800 x 600 :R", "bad", "1024 x 768"};
  load_texts("Auto", "[recommended]");
  fillVideoModes("modes", 700, 500);
  EXPECT_EQ(options(), (std::vector<std::string>{"||hide", "auto|Auto|-", "800 x 600 :R|800 x 600 [recommended]|-",
                         "1024 x 768|1024 x 768 |-"}));
  const std::string content = "option { value:t=\"\"; text:t=\"\"; style:t=\"display: hide;\"; }"
                              "option { value:t=\"auto\"; text:t=\"Auto\" }\n"
                              "option { value:t=\"800 x 600 :R\"; text:t=\"800 x 600 [recommended]\" }\n"
                              "option { value:t=\"1024 x 768\"; text:t=\"1024 x 768 \" }\n";
  // This is the whole debug log since SetUp, in order: modes are logged as the list is walked, the
  // parser's warning comes just before the line of the mode it refused, and the finished markup
  // comes last.
  EXPECT_EQ(debugLines(), (std::vector<std::string>{"Available video mode: 640 x 480",
                            "Available video mode: 800 x 600",
                            WARNING, "Available video mode: -1 x -1", "Available video mode: 1024 x 768",
                            "Setting element modes content: " + content}));

  fixed_modes() = {"640 x 480"};
  fillVideoModes("modes", 700, 500);
  EXPECT_EQ(options(), (std::vector<std::string>{"||hide", "auto|Auto|-"})) << "no fitting mode";
}

TEST_F(VideoModes, TranslationsWithQuotesKeepEveryOption)
{
  // The texts end up inside quoted attributes of the option markup, where an unescaped quote would
  // end the value early and damage the options after it. The minimum of 0 x 0 keeps both modes in
  // the list.
  fixed_modes() = {"800 x 600 :R", "1024 x 768"};
  struct Row
  {
    const char *autoText, *markText;
  } rows[] = {{"Auto \"best\"", "[\"R\"]"}, {"l'auto", "it's ~ fine"}, {"both \" and '", "tab\there"}};
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.autoText);
    load_texts(r.autoText, r.markText);
    fillVideoModes("modes", 0, 0);
    EXPECT_EQ(options(), (std::vector<std::string>{"||hide", std::string("auto|") + r.autoText + "|-",
                           std::string("800 x 600 :R|800 x 600 ") + r.markText + "|-", "1024 x 768|1024 x 768 |-"}));
  }
}

TEST_F(VideoModes, DriverListGivesOneOptionPerMode)
{
  video_modes_internal::modes_source() = prev;
  DynTab<String> modes(midmem);
  // Read straight from the source, to compare with what the fill makes of the same list.
  prev(modes);
  fillVideoModes("modes", 0, 0);
  std::vector<std::string> opts = options();
  const size_t n = size_t(modes.size());
  // The two extra options are the hidden one and "auto", so mode i sits at option i + 2. An empty
  // driver list is allowed and leaves just those two.
  ASSERT_EQ(opts.size(), n + 2);
  for (size_t i = 0; i < n; i++)
  {
    bool marked = false;
    EXPECT_NE(resolutionStrToInt(modes[i].str(), marked), -1) << modes[i].str();
    EXPECT_EQ(opts[i + 2].substr(0, opts[i + 2].find('|')), modes[i].str());
  }
  const char *def = getDefaultResolution(0, 0);
  // A minimum of 0 x 0 accepts the first mode, but a list of fewer than two gives no default.
  EXPECT_EQ(std::string(def), n < 2 ? "" : modes[0].str());
}
} // namespace
