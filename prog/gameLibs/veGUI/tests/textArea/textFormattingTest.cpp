// The formatting pass through the text-area behaviour: golden line dumps of the markup, wrapping, shortening,
// indents and "max-lines" in a font whose cells the suite measures once.
#include "textAreaFixture.h"
#include <algorithm>

namespace
{
using namespace textarea_test;

// The dumps below give widths in cells, which works just because a run of n characters measures n
// * cw, spaces and dots included. The bold face needs the same cell too, or a bold run such as
// [bcd|b|...|3c] would be dumped in pixels.
TEST_F(TextAreaFixture, TheTestFontIsMonospaced)
{
  ASSERT_GT(cw, 0);
  FontAttr a;
  a.font = (int16_t)mono;
  EXPECT_EQ(get_text_size("MMMM", a).x, 4 * cw);
  EXPECT_EQ(get_text_size("a b.", a).x, 4 * cw);
  EXPECT_EQ(get_text_size(" ", a).x, cw);
  a.font = (int16_t)monoBold;
  EXPECT_EQ(get_text_size("MM", a).x, 2 * cw) << "the bold face has the same cells";
}

// Markup, breaks and shortening at a fixed width of 10 cells and on an auto-width area.
struct GoldenCase
{
  const char *name;
  const char *params; // after the common ones; "W" stands for ten cells
  // Handed to set_value_str unchanged. The "all breaks" case mixes a newline, a CR LF pair, the
  // two characters backslash and n, and an upper-case tag, and each of them ends a line.
  const char *text;
  // The s number counts source bytes, with the tags and the break that ends the line: "a<br>"
  // gives s5, and twelve two-byte letters give s24. Indent chunks add nothing to it.
  std::vector<std::string> lines; // "H" stands for the height and descent of a mono line
  // Expected in the order they are raised, with the element's address written as %p.
  std::vector<std::string> errors;
};

// Each case loads a fresh area, sets the text and compares both the line dump and the errors, so a
// case with bad markup also shows how layout goes on after the error.
TEST_F(TextAreaFixture, GoldenLineDumps)
{
  const std::string H = lh();
  // Shortened text counts its dots: in ten cells the long word keeps seven letters plus "...".
  // Positions in errors are source offsets, so the extra </b> after "<b>x</b>" is at 8. A
  // six-digit colour gets full alpha, #FF8040 becoming FFFF8040. The constant "word", whose value
  // is no hex colour, yields 00000000 as an own colour, while an unknown constant raises an error
  // and leaves the default. "paragraph-indent" starts the line after a break, "wrap-indent" a line
  // made by wrapping.
  const GoldenCase cases[] = {
    {"empty", "", "", {}, {}},
    {"breaks", "", "a<br><br>b",
      {"H s5: [a|m|FF000000|def|1c]", "h" + std::to_string(spaceFull) + " d" + std::to_string(desc) + " s4: [ |m|FF000000|def|1c]",
        "H s1: [b|m|FF000000|def|1c]"},
      {}},
    {"all breaks", "", "a\nb\r\nc\\nd<BR/>e",
      {"H s2: [a|m|FF000000|def|1c]", "H s3: [b|m|FF000000|def|1c]", "H s3: [c|m|FF000000|def|1c]",
        "H s6: [d|m|FF000000|def|1c]", "H s1: [e|m|FF000000|def|1c]"},
      {}},
    {"double close of bold", "font-bold:t=\"monob\"", "<b>x</b></b>y",
      {"H s13: [x|b|FF000000|def|1c] [y|m|FF000000|def|1c]"}, {"invalid tag </b> in TextArea[%p] at position 8"}},
    {"colour and back", "", "a<color=#FF8040>in</color>out",
      {"H s29: [a|m|FF000000|def|1c] [in|m|FFFF8040|own|2c] [out|m|FF000000|def|3c]"}, {}},
    {"unmatched colour close", "", "</color>x", {"H s9: [x|m|FF000000|def|1c]"},
      {"invalid tag </color> in TextArea[%p] at position 0"}},
    {"long word", "width:t=\"W\"", "abcdefghijklmnop", {"H s16: [abcdefg...|m|FF000000|def|10c]"}, {}},
    {"no word wrap", "width:t=\"W\" word-wrap:t=\"no\"", "aaaa bbbb cccc<br>dd",
      {"H s18: [aaaa bb...|m|FF000000|def|10c]", "H s2: [dd|m|FF000000|def|2c]"}, {}},
    {"no word wrap drops to the break", "width:t=\"W\" word-wrap:t=\"no\"", "aaaa bbbb cc<color=#FF0000FF>dd</color>z<br>ee",
      {"H s44: [aaaa bb...|m|FF000000|def|10c]", "H s2: [ee|m|FF000000|def|2c]"}, {}},
    {"wrap indent", "width:t=\"W\" wrap-indent:t=\"2\"", "aaa bbb ccc",
      {"H s8: [aaa|m|FF000000|def|3c] [ |m|FF000000|def|1c] [bbb|m|FF000000|def|3c]",
        "H s3: [  |m|FF000000|own|2c] [ccc|m|FF000000|def|3c]"},
      {}},
    {"paragraph indent", "width:t=\"W\" paragraph-indent:t=\"1\"", "ab<br>cd",
      {"H s6: [ |m|FF000000|own|1c] [ab|m|FF000000|def|2c]", "H s2: [ |m|FF000000|own|1c] [cd|m|FF000000|def|2c]"}, {}},
    {"utf-8 without spaces", "width:t=\"W\"", "\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6",
      {"H s24: [\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6...|m|FF000000|def|10c]"}, {}},
    {"links", "", "go<link=L1>here</link>now", {"H s25: [go|m|FF000000|def|2c] [here|m|FF000000|def|4c|L1] [now|m|FF000000|def|3c]"}, {}},
    {"unmatched link close", "", "</link>a<link=L2>b</link>",
      {"H s25: [a|m|FF000000|def|1c] [b|m|FF000000|def|1c|L2]"}, {"invalid tag </link> in TextArea[%p] at position 0"}},
    {"empty link", "", "<link=>x</link>y", {"H s16: [x|m|FF000000|def|1c] [y|m|FF000000|def|1c]"},
      {"link value is empty in TextArea[%p]"}},
    {"colour constants", "", "<color=@red>r</color><color=@word>w</color><color=@nope>n</color><color=@>e",
      {"H s75: [r|m|FFFF0000|own|1c] [w|m|00000000|own|1c] [n|m|FF000000|def|1c] [e|m|FF000000|def|1c]"},
      {"unrecognized constant in TextArea[%p]: [nope]", "syntaxes error in constant name in TextArea[%p]"}},
  };
  const std::string W = std::to_string(10 * cw);
  for (const GoldenCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string params = c.params;
    // The quotes belong to the search, so other capital letters in the parameters stay untouched.
    // The replacement is a quoted number without a W, which is why the loop ends.
    for (size_t p; (p = params.find("\"W\"")) != std::string::npos;)
      params.replace(p, 3, "\"" + W + "\"");
    Object *o = area(params, "@const red: #FF0000;\n@const word: blue;\n");
    ASSERT_NE(o, nullptr);
    // Messages raised while the area loads are dropped, so the comparison covers those of
    // set_value_str.
    h->messages.clear();
    set_value_str(o, c.text);
    std::vector<std::string> want = c.lines;
    // Just a leading capital H is replaced. The blank line of the "breaks" case starts with a
    // small h and its own height, since it holds a lone space and takes spaceFull.
    for (std::string &l : want)
      if (l[0] == 'H')
        l.replace(0, 1, H);
    EXPECT_EQ(dump(o), want);
    std::vector<std::string> errs = h->messageTexts(ObjScene::MSG_ERROR);
    for (std::string &e : errs)
    {
      // The address differs from run to run. The 9 is the length of "TextArea[", and the search
      // for the closing bracket starts at p, so a later bracket pair such as "[nope]" is kept.
      const size_t p = e.find("TextArea[");
      if (p != std::string::npos)
        e.replace(p + 9, e.find(']', p) - p - 9, "%p");
    }
    EXPECT_EQ(errs, c.errors);
    // The capture is cleared in SetUp and not between cases, so an assert raised in one case fails
    // this check in the later cases as well.
    EXPECT_EQ(vesta_test::CheckCapture::asserts.size(), 0u);
  }
}

// Words go to the next line where the fit limit ends them, the spaces at the wrap point are not drawn, and
// the object's sizes follow the text.
TEST_F(TextAreaFixture, WrapsWordsAndWritesTheSizes)
{
  Object *o = area("width:t=\"" + std::to_string(12 * cw) + "\" padding:t=\"3\" overflow-y:t=\"auto\"");
  ASSERT_NE(o, nullptr);
  set_value_str(o, "one two three four");
  // Fit limit: 12 cells - 4 px, so "one two" (7) plus " three" (13) does not fit.
  const std::vector<std::string> d = dump(o);
  ASSERT_EQ(d.size(), 2u);
  const std::string H = lh();
  EXPECT_EQ(d[0], H + " s8: [one|m|FF000000|def|3c] [ |m|FF000000|def|1c] [two|m|FF000000|def|3c] [ |m|FF000000|def|1c]");
  EXPECT_EQ(d[1], H + " s10: [three|m|FF000000|def|5c] [ |m|FF000000|def|1c] [four|m|FF000000|def|4c]");
  RendElemTextArea *e = elem(o);
  const int lineH = e->lines[0]->height;
  // The scroll step is one line pitch: the line height plus 2 px of spacing.
  EXPECT_EQ(o->stProps.getProp(PROPID_STEP, -1), lineH + 2);
}

// With no width given, the area takes its widest line, 7 cells, plus 2 px of padding on both
// sides. The static properties and the element must agree, as both are written by the pass.
TEST_F(TextAreaFixture, AutoWidthTakesTheWidestLine)
{
  Object *o = area("padding:t=\"2\"");
  ASSERT_NE(o, nullptr);
  set_value_str(o, "abc<br>abcdefg<br>a");
  RendElemTextArea *e = elem(o);
  ASSERT_EQ(e->lines.size(), 3);
  EXPECT_EQ(o->stProps.getProp(PROPID_WIDTH, -1), 7 * cw + 4);
  EXPECT_EQ(e->width, 7 * cw + 4);
  int total = 0;
  for (auto *l : e->lines)
    total += l->height + 2;
  EXPECT_EQ(o->stProps.getProp(PROPID_HEIGHT, -1), total + 4);
  EXPECT_EQ(e->height, total + 4);

  // Setting the text to empty after three lines shows that the old lines are removed and the
  // height falls back to 2 + 2.
  set_value_str(o, "");
  EXPECT_TRUE(e->lines.empty());
  EXPECT_EQ(e->height, 4) << "an empty text shrinks the element to its paddings";
}

TEST_F(TextAreaFixture, EmptyTextOnAScrollingAreaHasNoStep)
{
  Object *o = area("width:t=\"100\" overflow-y:t=\"auto\"");
  ASSERT_NE(o, nullptr);
  // A text comes first so that there is a step to take away. Afterwards the step is absent, as the
  // default of -1 comes back, while the needed height is present with the value 0.
  set_value_str(o, "x");
  EXPECT_GT(o->stProps.getProp(PROPID_STEP, -1), 0);
  set_value_str(o, "");
  EXPECT_EQ(o->stProps.getProp(PROPID_STEP, -1), -1);
  EXPECT_EQ(o->stProps.getProp(PROPID_NEED_SIZE_Y, -1), 0);
}

// Three lines fit the limit exactly and stay. The fourth pushes out the oldest, and its source
// "l1<br>" is cut from the text in both property sets, so the stored text and the laid-out lines
// keep matching.
TEST_F(TextAreaFixture, MaxLinesKeepsTheNewestLinesAndTrimsTheText)
{
  Object *o = area("width:t=\"200\" max-lines:t=\"3\"");
  ASSERT_NE(o, nullptr);
  set_value_str(o, "l1<br>l2<br>l3");
  EXPECT_EQ(dump(o).size(), 3u);
  set_value_str(o, "l1<br>l2<br>l3<br>l4");
  const std::vector<std::string> d = dump(o);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_NE(d[0].find("[l2|"), std::string::npos) << d[0];
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "l2<br>l3<br>l4");
  EXPECT_STREQ(o->finalProps.getProp(PROPID_TEXT), "l2<br>l3<br>l4");
  // No padding is set, so the height is just the sum of the three remaining pitches.
  int total = 0;
  for (auto *l : elem(o)->lines)
    total += l->height + 2;
  EXPECT_EQ(o->stProps.getProp(PROPID_HEIGHT, -1), total) << "the removed pitch leaves the height";
}

TEST_F(TextAreaFixture, FontErrorsAndBoldFont)
{
  Object *o = area("font-bold:t=\"monob\"");
  ASSERT_NE(o, nullptr);
  // Bold tags nest: the inner </b> leaves the outer one open, so "d" is still bold. The tags
  // inside split nothing, and "bcd" comes out as a single chunk.
  set_value_str(o, "a<b>b<b>c</b>d</b>e");
  EXPECT_EQ(dump(o), (std::vector<std::string>{lh() + " s19: [a|m|FF000000|def|1c] [bcd|b|FF000000|def|3c] [e|m|FF000000|def|1c]"}));

  o = area("font:t=\"nosuch\" font-bold:t=\"nobold\"");
  ASSERT_NE(o, nullptr);
  h->messages.clear();
  set_value_str(o, "<b>x</b>");
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_ERROR),
    (std::vector<std::string>{"[textArea]: incorrect font: 'nosuch'", "[textArea]: incorrect font: 'nobold'"}));
  ASSERT_EQ(elem(o)->lines.size(), 1);
  // A font name that is not found falls back to font id 0, so the text is still laid out.
  EXPECT_EQ(elem(o)->lines[0]->chunks[0]->attr.font, 0);
}

TEST_F(TextAreaFixture, FormattingCallsAnswerTheirCodes)
{
  Object *o = area("width:t=\"100\"");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(bhv().textFormatting(o, "x", false, -1), 6);
  EXPECT_EQ(bhv().textFormatting(o, nullptr, false, -1), 0);
  // The element is detached for one call and put back before TearDown resets the harness. Use no
  // ASSERT in between, since it would leave the test before the pointer is restored.
  IRenderElem *re = o->rendElem;
  o->rendElem = nullptr;
  EXPECT_EQ(bhv().textFormatting(o, "x", false, -1), 34);
  o->rendElem = re;
}
} // namespace

namespace
{
using namespace textarea_test;

// Auto-width areas: the widest line from the minimum width up, the element held at "max-width".
TEST_F(TextAreaFixture, AutoWidthLimits)
{
  struct Row
  {
    const char *params, *text;
    int staticW, elemW; // -1: three cells
  };
  // A "max-width" of 0 sets no limit. With a minimum of -5 the width comes out as 50, and a
  // maximum of 30 then narrows the element while the static width stays 50. 80000 is a marker for
  // eight cells.
  const Row rows[] = {
    {"", "abc", -1, -1},
    {"max-width:t=\"0\"", "abc", -1, -1},
    {"min-width:t=\"-5\"", "a", 50, 50},
    {"min-width:t=\"-5\" max-width:t=\"30\"", "a", 50, 30},
    {"min-width:t=\"20\" max-width:t=\"10\"", "abcdefgh", 8 * 10000, 8 * 10000},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.params);
    Object *o = area(r.params);
    ASSERT_NE(o, nullptr);
    set_value_str(o, r.text);
    auto px = [](int v) { return v == -1 ? 3 * cw : v == 80000 ? 8 * cw : v; };
    EXPECT_EQ(o->stProps.getProp(PROPID_WIDTH, -2), px(r.staticW));
    if (r.staticW != 80000)
      EXPECT_EQ(o->rendElem->width, px(r.elemW));
    else
      EXPECT_EQ(o->rendElem->width, 10) << "held at a max-width below the minimum, which the pass ignored";
  }
}

// A horizontally scrolling area lays its text out again at its widest line and reports the text width.
TEST_F(TextAreaFixture, HorizontalScrollingRunsAgainAtTheWidestLine)
{
  Object *o = area("width:t=\"100\" overflow-x:t=\"auto\"");
  ASSERT_NE(o, nullptr);
  set_value_str(o, "aaa bbb ccc ddd eee<br>ff");
  const std::vector<std::string> d = dump(o);
  ASSERT_EQ(d.size(), 2u) << "no wrapping while scrolling sideways";
  // The first line has 19 characters, so the reported text width is 19 cells, not the 100 px of
  // the area.
  EXPECT_EQ(o->stProps.getProp(PROPID_TEXT_SIZE_X, -1), 19 * cw);
}
} // namespace
