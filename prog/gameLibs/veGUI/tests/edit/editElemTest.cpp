// The edit elements on loaded fields: the password mask, the cursor's colour, clamping and line, horizontal
// scrolling and hit tests of a single line; line breaking, sizes, hit tests and drawing of a multi-line text.
#include "editFixture.h"

namespace vegui_test
{
namespace
{
// Changes properties on loaded fields, lets a frame rebuild their elements, and reads the result
// from the element or from the log of drawing calls.
struct EditElemTest : EditFixture
{
  // Properties written directly to an object need the changed flag on it and a mark on the scene
  // before the frame, so that the element picks them up.
  void relayout(Object *o)
  {
    o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    h->scene->markChanged();
    h->frame();
  }
  // A null text is allowed and clears the field; the size test uses it for that.
  void setText(const char *id, const char *t)
  {
    Object *o = obj(id);
    o->props.setProp(PROPID_TEXT, t);
    relayout(o);
  }
  // Null when the element is not a multi-line one. lines() does not check for this, so it must be
  // given a field of type multiEdit.
  RendElemMultiEdit *multi(const char *id) { return dynamic_cast<RendElemMultiEdit *>(re(id)); }
  // Measures with the font attributes of field "e" whichever field is being tested, so the scene
  // must contain an "e" with the same font. The length is in bytes.
  int width(const char *s) { return get_text_width((int)strlen(s), s, re("e")->attr); }
  std::vector<std::string> lines(const char *id)
  {
    std::vector<std::string> r;
    for (const auto &l : multi(id)->lines) r.push_back(l.text);
    return r;
  }
  std::vector<std::string> drawn(const std::function<void()> &fn)
  {
    // The log keeps growing through the whole test, so its size is noted first and just the calls
    // made by fn are returned.
    size_t from = h->renderLog.lines.size();
    fn();
    return h->renderLog.since(from);
  }
};

// "m" is the field under test; "e" has to be present because width() takes its font attributes
// from it.
const char *const fields = R"(
edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="120, 24" }
edit{ id:t="m" behaviour:t="edit" re-type:t="multiEdit" multiline:t="yes" size:t="200, 120" pos:t="0, 40" position:t="absolute" }
)";
} // namespace

TEST_F(EditElemTest, PasswordMaskKeepsBytePositions)
{
  load(R"(edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="120, 24" type:t="PASSWORD" text:t="añb" }
edit{ id:t="f" behaviour:t="edit" re-type:t="edit" size:t="120, 24" type:t="password" password-smb:t="#x" text:t="ab" })");
  // The mask has as many bytes as the text. "añb" takes four: "a" gives a star, the two bytes of
  // "ñ" give a tab and a star, "b" gives a star. A cursor position therefore means the same in
  // both strings. The type is matched without regard to case, as PASSWORD works too.
  EXPECT_STREQ(re("e")->text, "*\t**");
  // The literal is split because a hex escape takes every hex digit that follows it: "\xB1b" would
  // be read as one number.
  EXPECT_STREQ(re("e")->plainText(), "a\xC3\xB1"
                                     "b");
  // Just the first character of password-smb is used, so "#x" masks "ab" as "##".
  EXPECT_STREQ(re("f")->text, "##");
  int three = 3;
  // The cursor position is a byte offset: 1 for "a" plus 2 for "ñ" makes 3.
  re("e")->specDataIo(REEDIT_SET_CURSOR, &three, nullptr);
  re("e")->updateData(obj("e"));
  EXPECT_EQ(re("e")->cursorPos, 3) << "the cursor after the two-byte character";
  EXPECT_STREQ(obj("e")->props.getProp(PROPID_TEXT), "a\xC3\xB1"
                                                     "b")
      << "the object keeps the real text";
  // The mask is what is drawn; its tabs draw as nothing.
  std::vector<std::string> calls = drawn(
      [&]
      {
        // The cached text is emptied first so that the string itself is drawn again and appears in
        // the log.
        re("e")->textCache.clear();
        re("e")->renderText(100);
      });
  bool masked = false;
  // The tab of the mask reaches the renderer as U+200B, a zero-width space, which leaves three
  // visible stars.
  for (const std::string &c : calls) masked |= c.find("\"*<U+200B>**\"") != std::string::npos;
  EXPECT_TRUE(masked);
  // A field that stops being a password shows its text again.
  obj("e")->props.setProp(PROPID_TYPE, "text");
  relayout(obj("e"));
  EXPECT_STREQ(re("e")->text, "a\xC3\xB1"
                              "b");
  // The separate plain text exists for a masked field alone; here text already holds the real
  // string.
  EXPECT_EQ(re("e")->plainText(), nullptr);
}

TEST_F(EditElemTest, CursorColourClampAndLine)
{
  EXPECT_EQ(RendElemEdit().cursorColor.u, 0xFF000000u);
  // "e" has no cursor colour and falls back to its text colour. "c" is scaled by 128/255 in every
  // channel, alpha included: FF becomes 80, which gives 80008000. Factor 0 on "z" leaves nothing.
  load(R"(edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="120, 24" text:t="abc" color:t="#FF102030" }
edit{ id:t="c" behaviour:t="edit" re-type:t="edit" size:t="120, 24" cursor-color:t="#FF00FF00" color-factor:t="128" }
edit{ id:t="z" behaviour:t="edit" re-type:t="edit" size:t="120, 24" cursor-color:t="#FF00FF00" color-factor:t="0" })");
  EXPECT_EQ(re("e")->cursorColor.u, 0xFF102030u) << "the text colour";
  EXPECT_EQ(re("c")->cursorColor.u, 0x80008000u);
  EXPECT_EQ(re("z")->cursorColor.u, 0u);
  // The value set at run time is taken as it is: neither the field's own cursor-color nor its
  // factor of 128 changes 11223344.
  obj("c")->stProps.setProp(PROPID_CURSOR_COLOR, 0x11223344);
  re("c")->updateData(obj("c"));
  EXPECT_EQ(re("c")->cursorColor.u, 0x11223344u) << "a static colour wins";

  RendElemEdit *e = re("e");
  // Positions outside the text are pulled to its ends: 99 becomes 3, the length of "abc", and -5
  // becomes 0.
  for (int p : {99, -5})
  {
    e->specDataIo(REEDIT_SET_CURSOR, &p, nullptr);
    e->updateData(obj("e"));
    EXPECT_EQ(e->cursorPos, p > 0 ? 3 : 0);
  }
  // The visible phase is set by hand, and updateData copies it into the element; without that step
  // no line would be drawn.
  obj("e")->stProps.stFlags |= OBJFLAG_EDIT_CURSOR_VISIBLE;
  e->updateData(obj("e"));
  ASSERT_TRUE(e->cursorVisible);
  std::vector<std::string> calls = drawn([&] { e->renderText(100); });
  // The cursor is a rectangle one pixel wide that stays two pixels clear of the top and bottom: in
  // a field 24 high it covers rows 2 to 21.
  const std::string line = "gui.renderRectT(" + std::to_string(e->x + e->cursorX) + "," + std::to_string(e->y + 2) + " " +
                           std::to_string(e->x + e->cursorX + 1) + "," + std::to_string(e->y + e->height - 2) + " (0,0)(1,1))";
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 1], line);
  EXPECT_EQ(calls[calls.size() - 3], "gui.setColor(FF102030)");
}

TEST_F(EditElemTest, ALongSingleLineScrollsToItsCursorUnlessAligned)
{
  load(R"(edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="60, 24" }
edit{ id:t="r" behaviour:t="edit" re-type:t="edit" size:t="200, 24" text-align:t="right" text:t="abcdef" })");
  const char *t = "abcdefghijklmnop";
  set_value_str(obj("e"), t); // the cursor goes to the end
  h->frame();
  RendElemEdit *e = re("e");
  ASSERT_EQ(e->cursorPos, 16);
  const int full = e->textOfs.x + width(t);
  // The text has to be wider than the field, otherwise there would be nothing to scroll and the
  // search below would prove nothing.
  ASSERT_GE(full, e->getSize().x);
  int want = -1;
  // Finds the shortest prefix to hide so that the cursor at the end stays inside. If full were 130
  // and the field 60 wide, the prefix would have to be wider than 130 + 1 - 60 = 71, which puts
  // the cursor below 59. The letters are ASCII, so b counts characters and bytes alike.
  for (int b = 0; b <= 16; b++)
    if (width(std::string(t, b).c_str()) > full + 1 - e->width)
    {
      want = b;
      break;
    }
  EXPECT_EQ(e->scrollStart, want);
  EXPECT_EQ(e->cursorX, full - width(std::string(t, want).c_str()));
  EXPECT_LT(e->cursorX, e->width);

  // Hit tests: left of the text the first visible character, right of it the end.
  int px = e->x - 50;
  // The same integer carries the screen x in and the text position out, so px has to be set again
  // before each test.
  EXPECT_TRUE(e->specDataIo(REEDIT_HIT_TEST, nullptr, &px));
  EXPECT_EQ(px, want);
  px = e->x + 500;
  EXPECT_TRUE(e->specDataIo(REEDIT_HIT_TEST, nullptr, &px));
  EXPECT_EQ(px, 16);
  px = e->x + e->textOfs.x + width(std::string(t + want, 2).c_str());
  EXPECT_TRUE(e->specDataIo(REEDIT_HIT_TEST, nullptr, &px));
  // The answer is an offset into the whole text: the two visible characters are added to those
  // scrolled out of view.
  EXPECT_EQ(px, want + 2) << "on a boundary";

  // A right-aligned text with its cursor at the end never scrolls.
  set_value_str(obj("r"), "abcdefgh");
  h->frame();
  EXPECT_EQ(re("r")->scrollStart, 0);
  EXPECT_FALSE(re("r")->scrolled);

  // An empty field: false at or left of the text start, the end right of it.
  set_value_str(obj("e"), "");
  h->frame();
  px = e->x + e->textOfs.x;
  EXPECT_FALSE(e->specDataIo(REEDIT_HIT_TEST, nullptr, &px));
  px = e->x + e->textOfs.x + 5;
  EXPECT_TRUE(e->specDataIo(REEDIT_HIT_TEST, nullptr, &px));
  EXPECT_EQ(px, 0);
}

TEST_F(EditElemTest, MultiLineBreaksAtWordBoundaries)
{
  load(fields);
  Object *m = obj("m");
  // Takes the width of the content box and adds the padding on both sides. The properties are
  // merely stored here; the setText() that follows lays the field out, so it must come second.
  auto wrapAt = [&](int content_w, int pad)
  {
    m->props.setPropInt2(PROPID_SIZE, content_w + 2 * pad, 120);
    m->props.setPropInt(PROPID_PADDING, pad);
  };
  // Each text is wrapped in a box exactly as wide as fitWidth. Spaces and commas stay at the end
  // of the line they close, while an opening bracket moves to the next one. In the padding case
  // the size is the text's width plus 20, so taking the padding off twice would leave too little
  // room and break the line.
  struct Case
  {
    const char *what, *text;
    const char *fitWidth; // the content box is this text's width
    int pad;
    std::vector<std::string> lines;
  } cases[] = {
      {"after the spaces", "one two three", "one ", 0, {"one ", "two ", "three"}},
      {"before an opening bracket", "ab(word)", "ab(w", 0, {"ab", "(word)"}},
      {"after a comma", "ab,cd", "ab,", 0, {"ab,", "cd"}},
      {"a long word is never broken", "abcdefghijklmnopqrstuvwxyz", "abc", 0, {"abcdefghijklmnopqrstuvwxyz"}},
      {"never inside a character",
       "\xC3\xB1\xC3\xB1\xC3\xB1 \xC3\xB1\xC3\xB1",
       "\xC3\xB1\xC3\xB1",
       0,
       {"\xC3\xB1\xC3\xB1\xC3\xB1 ", "\xC3\xB1\xC3\xB1"}},
      {"newlines, with an empty line between", "a\n\nb", "abcdef", 0, {"a", "", "b"}},
      {"a trailing newline adds no line", "ab\n", "abcdef", 0, {"ab"}},
      {"the padding is taken off once", "aaaa bbbb", "aaaa bbbb", 10, {"aaaa bbbb"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    wrapAt(width(c.fitWidth), c.pad);
    setText("m", c.text);
    EXPECT_EQ(lines("m"), c.lines);
  }
  RendElemMultiEdit *me = multi("m");
  setText("m", "a\n\nb");
  const int hA = get_text_size("A", me->attr, false).y;
  ASSERT_EQ(me->lines.size(), 3u);
  EXPECT_EQ(me->lines[1].height, hA) << "an empty line is measured as A";
  // An empty line still owns one byte, its newline, which keeps the byte offsets of later lines
  // correct.
  EXPECT_EQ(me->lines[1].bytes, 1);
  // Two pixels lie between lines and none after the last. With three lines of 19 that is 57 + 4 =
  // 61; the size property below adds the descent and two more.
  EXPECT_EQ(me->textHeight, me->lines[0].height + 2 + hA + 2 + me->lines[2].height);
  EXPECT_EQ(m->stProps.getProp(PROPID_TEXT_SIZE_Y, -1), me->textHeight + me->descent + 2);
  setText("m", nullptr);
  // The property is written as 0 for a missing text, not removed, or the default of -1 would show.
  EXPECT_EQ(m->stProps.getProp(PROPID_TEXT_SIZE_Y, -1), 0);
}

TEST_F(EditElemTest, MultiLineHitTestsAndDrawing)
{
  load(fields);
  Object *m = obj("m");
  m->props.setPropInt(PROPID_PADDING, 6);
  setText("m", "ab\ncd");
  RendElemMultiEdit *me = multi("m");
  ASSERT_EQ(me->lines.size(), 2u);
  const int top0 = me->y + me->paddingT, h0 = me->lines[0].height;
  // Positions are byte offsets into "ab\ncd": the newline is byte 2, the second line starts at 3,
  // and the end is 5. The second line's top lies h0 + 2 below the first, because of the gap
  // between lines.
  struct Case
  {
    const char *what;
    int x, y;
    bool answer;
    int pos;
  } cases[] = {
      {"right of a line that ends with a newline: after it", me->x + 150, top0 + h0 / 2, true, 3},
      {"left of the first line", me->x, top0 + h0 / 2, true, 0},
      {"after the first character of the second line", me->x + me->paddingL + width("c"), top0 + h0 + 2 + h0 / 2, true, 4},
      {"below the lines, right", me->x + 150, top0 + 100, true, 5},
      {"below the lines, left of x 1", me->x + me->paddingL, top0 + 100, false, -1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    IPoint2 p(c.x, c.y);
    EXPECT_EQ(me->specDataIo(REEDIT_HIT_TEST, nullptr, &p), c.answer);
    // When the hit test answers false, the point it leaves behind is not part of what is checked.
    if (c.answer)
    {
      EXPECT_EQ(p.x, c.pos);
    }
  }
  // Lines are drawn from the content box's left edge, the cursor of the first line from its top.
  int one = 1;
  me->specDataIo(REEDIT_SET_CURSOR, &one, nullptr);
  relayout(m);
  m->stProps.stFlags |= OBJFLAG_EDIT_CURSOR_VISIBLE; // the field has no focus: its timer cleared the phase
  me->updateData(m);
  std::vector<std::string> calls = drawn([&] { me->renderText(100); });
  auto count = [&](const std::string &s)
  {
    int n = 0;
    for (const std::string &l : calls) n += l == s;
    return n;
  };
  // The two pen positions lie one and two line steps below the content's top, a step being h0 + 2.
  // With h0 at 19 they are 21 and 42 pixels down.
  EXPECT_EQ(count("gui.gotoXY(" + std::to_string(me->x + 6) + ", " + std::to_string(top0 + h0 + 2) + ")"), 1);
  EXPECT_EQ(count("gui.gotoXY(" + std::to_string(me->x + 6) + ", " + std::to_string(top0 + 2 * (h0 + 2)) + ")"), 1);
  // With the cursor at 1, its line stands after "a", measured from the padded left edge. It starts
  // two pixels below the content's top and is as tall as the text line.
  const int cx = me->x + 6 + width("a");
  EXPECT_EQ(count("gui.renderRectT(" + std::to_string(cx) + "," + std::to_string(top0 + 2) + " " + std::to_string(cx + 1) + "," +
                  std::to_string(top0 + 2 + h0) + " (0,0)(1,1))"),
            1);
}
} // namespace vegui_test
