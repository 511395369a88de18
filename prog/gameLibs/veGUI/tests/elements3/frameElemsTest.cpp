// The nine-box, combo, check, tabs, table, progress and text-area elements on loaded scenes, through the
// recording GUI renderer: colours, picture placement, the calls each pass makes, the data exchanged through
// specDataIo, the ownership of text lines and the balance of texture and picture references.
#include "../support/sceneHarness.h"
#include "../support/countingTexMgr.h"
#include "../support/valueBhv.h"
#include <veGUI/stdRendElemsExt.h>
#include <veGUI/guiUtils.h>
#include <veGUI/rendElemTex.h>
#include <gui/ves_font.h>
#include <ioSys/dataBlock.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace vegui;
using namespace vegui_test;

// The recorder with the texture and colour-matrix calls.
struct Recorder : RecordingGuiRender
{
  using RecordingGuiRender::RecordingGuiRender;
  // These overrides write to the same log as the inherited calls, so a test can compare state
  // changes and draw calls as one ordered list.
  void setTexture(int tex) override { log->add("gui.setTexture(" + std::to_string(tex) + ")"); }
  void setSaturation(float s) override { log->add("gui.setSaturation(" + num(s) + ")"); }
  void clearColorMatrix() override { log->add("gui.clearColorMatrix"); }
};

// Textures named "p<W>x<H>.png" have that size; names with '#' are atlas pictures.
struct Frames : testing::Test
{
  // Stays -1 until the suite setup has registered the test font. Being static, it is shared with
  // the derived text-area fixture.
  static inline int font = -1;
  // Runs once for each suite, so it runs again for the derived fixture, each time paired with a
  // TearDownTestSuite that closes the fonts.
  static void SetUpTestSuite()
  {
    // mkdtemp replaces the X's in place, so the template has to be a writable array. The directory
    // string is static and initialised once: a second suite reuses the first directory and writes
    // the description there again.
    char tmpl[] = "/tmp/vegui_frames_XXXXXX";
    static std::string dir = mkdtemp(tmpl);
    std::string desc = dir + "/dv.dynFont.blk";
    FILE *f = fopen(desc.c_str(), "wt");
    ASSERT_TRUE(f);
    fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"dv\"; ht:i=16; baseFontData:i=0; }\n", f);
    // Closing flushes the buffered text to disk, which has to happen before init_fonts looks for
    // the description.
    fclose(f);
    // The "fontbins" entry gives the path of the description without its ".dynFont.blk" ending.
    std::string text = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=256; texCount:i=1; }\n"
                       "fontbins{ font:t=\"" + dir + "/dv\"; }\n";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    font = StdGuiRender::get_font_id("dv");
    ASSERT_GE(font, 0);
  }
  static void TearDownTestSuite() { StdGuiRender::close_fonts(); }

  vesta_test::CheckCaptureHooks hooks;
  CountingTexMgr tex;
  // Declared before the recorder, which keeps a pointer to it, and so destroyed after it.
  CallLog log;
  Recorder rec{&log, 256, 256};
  std::unique_ptr<SceneHarness> h;

  // The standard element factory is added after the registries are reset, and the picture sizes
  // are known before the backend is installed, so a scene loaded later finds both ready.
  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
    add_std_rendelem_creator_factory();
    for (const char *n : {"p24x20.png", "p16x30.png", "p10x10.png", "p10x11.png", "p32x32.png", "p64x32.png",
           "p8x8.png"})
    {
      int w = 0, hh = 0;
      // The size comes from the name itself: "p24x20.png" gives 24 and 20. A new test picture
      // therefore needs just another entry in the list.
      sscanf(n, "p%dx%d", &w, &hh);
      tex.sizes[n] = Point2((float)w, (float)hh);
    }
    set_elem_tex_backend(&tex);
  }
  // The order matters. The scene goes first, while its elements can still release pictures through
  // the backend; pending loads are finished next, because they can hold elements alive; the
  // backend is detached after that.
  void TearDown() override
  {
    h.reset();
    tex.finishLoads();
    set_elem_tex_backend(nullptr);
    reset_test_registries();
    hooks.restore();
  }
  // Builds a fresh scene, makes the recorder the current renderer and runs one frame, so tests
  // start with elements already updated and laid out. A failed ASSERT here returns from this
  // helper alone; the test body goes on, which is why the tests check their elements for null.
  void load(const char *blk, const char *css = nullptr)
  {
    h.reset(new SceneHarness);
    set_gui_renderer(&rec);
    ASSERT_TRUE(h->load(blk, css));
    h->frame();
  }
  // Uses EXPECT because ASSERT needs a void function. A missing id is reported and null is
  // returned, so the caller has to check before using it.
  Object *obj(const char *id)
  {
    Object *o = h->byId(id);
    EXPECT_NE(o, nullptr) << id;
    return o;
  }
  template <class T>
  T *re(const char *id)
  {
    // Both a missing object and an element of another class end as null here. The cast also
    // accepts derived classes, which lets a "slider" be fetched as a nine-box.
    Object *o = obj(id);
    T *e = o ? dynamic_cast<T *>(o->rendElem) : nullptr;
    EXPECT_NE(e, nullptr) << id;
    return e;
  }
  // Returns what the recorder logged while fn ran. Viewport and screen queries are dropped because
  // they draw nothing and would tie the expected lists to how often an element asks for them.
  std::vector<std::string> drawOf(const std::function<void()> &fn)
  {
    size_t from = log.lines.size();
    fn();
    std::vector<std::string> r;
    for (const std::string &s : log.since(from))
      if (s.rfind("gui.getViewport", 0) != 0 && s.rfind("gui.screen", 0) != 0)
        r.push_back(s);
    return r;
  }
  // Keeps the entries starting with the prefix, in their order. What came between them is lost, so
  // tests that care about state changes around a quad compare the full list instead.
  static std::vector<std::string> only(const std::vector<std::string> &v, const char *prefix)
  {
    std::vector<std::string> r;
    for (const std::string &s : v)
      if (s.rfind(prefix, 0) == 0)
        r.push_back(s);
    return r;
  }
  // Looks the id up by name, so expected calls do not depend on the order in which textures were
  // registered.
  int texId(const char *name) { return tex.getManagedResId(name); }
};

TEST_F(Frames, NineBoxForegroundColourAndBlend)
{
  load(R"(
box{ id:t="plain" re-type:t="9rect" size:t="40, 40" pos:t="10, 10" position:t="absolute" foreground-image:t="$p32x32.png" foreground-color:t="FF00FF00" }
box{ id:t="half" re-type:t="9rect" size:t="40, 40" pos:t="60, 10" position:t="absolute" foreground-image:t="$p32x32.png" foreground-color:t="#FF804020" color-factor:t="128" }
box{ id:t="add" re-type:t="slider" size:t="40, 40" pos:t="110, 10" position:t="absolute" foreground-image:t="!$p32x32.png" foreground-color:t="#FFFFFFFF" foreground-saturate:t="0.25" }
box{ id:t="off" re-type:t="9rect" size:t="40, 40" foreground-color:t="#FFFFFFFF" color-factor:t="0" }
)");
  RendElem9BlockRect *plain = re<RendElem9BlockRect>("plain"), *half = re<RendElem9BlockRect>("half");
  RendElem9BlockRect *add = re<RendElem9BlockRect>("add");
  ASSERT_TRUE(plain && half && add);
  EXPECT_EQ(plain->fgColor.u, 0u) << "a colour without '#' is none";
  EXPECT_TRUE(drawOf([&] { plain->renderFg(100); }).empty());
  // The factor 128 turns FF into 80, 80 into 40, 40 into 20 and 20 into 10, with fractions
  // dropped.
  EXPECT_EQ(half->fgColor.u, 0x80402010u) << "every channel, alpha too, times 128 / 255";
  EXPECT_EQ(re<RendElem9BlockRect>("off")->fgColor.u, 0u);
  // The leading '!' in the picture name selects blend mode 2; without it the mode is 1.
  EXPECT_EQ(add->fgBlend, 2);
  EXPECT_EQ(plain->fgBlend, 1);
  const int t32 = texId("p32x32.png");
  // Opacity 50 turns each FF channel into 7F, 127.5 cut down. Blend mode and colour matrix are put
  // back after the quad, otherwise they would leak into whatever is drawn next.
  EXPECT_EQ(drawOf([&] { add->renderFg(50); }),
    (std::vector<std::string>{"gui.setTexture(" + std::to_string(t32) + ")", "gui.setColor(7F7F7F7F)",
      "gui.setAlphaBlend(2)", "gui.setSaturation(0.25)", "gui.renderRectT(110,10 150,50 (0,0)(1,1))",
      "gui.setAlphaBlend(1)", "gui.clearColorMatrix"}));
  EXPECT_EQ(add->fgColor.u, 0xFFFFFFFFu) << "the stored colour is kept";
}

// The foreground is always centred: "foreground-align" moves nothing, where the foreground element follows it.
TEST_F(Frames, NineBoxIgnoresForegroundAlign)
{
  load(R"(
box{ id:t="nine" re-type:t="9rect" size:t="100, 40" pos:t="0, 0" position:t="absolute" foreground-image:t="$p32x32.png" foreground-color:t="#FFFFFFFF" foreground-repeat:t="aspect-ratio" foreground-align:t="left-top" }
box{ id:t="fg" re-type:t="fgPict" size:t="100, 40" pos:t="0, 50" position:t="absolute" foreground-image:t="$p32x32.png" foreground-color:t="#FFFFFFFF" foreground-repeat:t="aspect-ratio" foreground-align:t="left-top" }
)");
  // The square picture is fitted to the height of 40, leaving 60 of the 100 in width. Centring
  // puts half of that on the left, so the quad runs from 30 to 70.
  EXPECT_EQ(only(drawOf([&] { re<RendElem9BlockRect>("nine")->renderFg(100); }), "gui.renderRectT"),
    (std::vector<std::string>{"gui.renderRectT(30,0 70,40 (0,0)(1,1))"}));
  // Same picture and box size, but the alignment is followed here: the quad starts at the left
  // edge, 0 to 40.
  EXPECT_EQ(only(drawOf([&] { re<RendElemBaseFg>("fg")->renderFg(100); }), "gui.renderRectT"),
    (std::vector<std::string>{"gui.renderRectT(0,50 40,90 (0,0)(1,1))"}));
}

TEST_F(Frames, NineBoxInsetsWaitForAKnownPictureSize)
{
  load(R"(
box{ id:t="n" re-type:t="9rect" size:t="64, 64" foreground-image:t="$p32x32.png" foreground-color:t="#FFFFFFFF" foreground-repeat:t="expand" foreground-position:t="8" }
)");
  Object *o = obj("n");
  RendElem9BlockRect *n = re<RendElem9BlockRect>("n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->fgDrawMode(), DRAW_MODE_EXPAND);
  EXPECT_EQ(n->fgPos.left, 8);
  // The inset is the border divided by the picture size: 8 / 32 = 0.25 in texture coordinates.
  EXPECT_FLOAT_EQ(n->fgTcInsetLt.x, 0.25f);
  EXPECT_FLOAT_EQ(n->fgTcInsetRb.y, 0.25f);
  // An atlas picture whose size the picture manager does not know: the insets stay.
  o->finalProps.setProp(PROPID_FG_IMG, "atlas#frame");
  // A border of 4 on a 32 pixel picture would give 0.125, so an inset still at 0.25 can be told
  // from one computed again.
  o->finalProps.setProp(PROPID_FG_POS, "4");
  n->update(o);
  tex.finishLoads();
  // Shows that the load did finish, so the unchanged insets below come from the missing size and
  // not from a picture still on its way.
  ASSERT_NE(n->fgPic.picId, -1);
  EXPECT_FLOAT_EQ(n->fgTcInsetLt.x, 0.25f) << "the load brought no size";
  n->afterSizeRecalc(o);
  // The border in pixels follows the property even without a picture size; just the texture insets
  // have to wait.
  EXPECT_EQ(n->fgPos.left, 4);
  EXPECT_FLOAT_EQ(n->fgTcInsetLt.x, 0.25f);
}

// The foreground element's 44-byte record: blending writes the colour and saturation where update finds them.
TEST_F(Frames, NineBoxBlendSnapshots)
{
  load(R"(box{ id:t="n" re-type:t="9rect" size:t="20, 20" })");
  Object *o = obj("n");
  RendElem9BlockRect *n = re<RendElem9BlockRect>("n");
  ASSERT_NE(n, nullptr);
  n->fgColor = 0x10203040u, n->fgSaturate = 1.f, n->bgColor = 0u;
  // A snapshot takes the element's values at the time of the call, so the fields are set to the
  // start state before this one and to the end state before the next.
  void *b = n->getBlendBuffer();
  n->fgColor = 0x20406080u, n->fgSaturate = 0.f, n->bgColor = 0xFF6400C8u;
  void *e = n->getBlendBuffer();
  n->blendBuffers(o, b, e, 0.5f);
  // Halfway for each channel: 10 and 20 give 18, 20 and 40 give 30, 30 and 60 give 48, 40 and 80
  // give 60.
  EXPECT_EQ(n->fgColor.u, 0x18304860u);
  EXPECT_FLOAT_EQ(n->fgSaturate, 0.5f);
  // From 0 to FF the middle is 127.5, cut to 7F; 64 gives 32 and C8 gives 64.
  EXPECT_EQ(n->bgColor.u, 0x7F320064u);
  EXPECT_EQ((uint32_t)o->stProps.getProp(PROPID_FG_COLOR, 0), 0x18304860u);
  EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_FG_SATURATE, -1), 0.5f);
  // An update in the middle of a transition reads the colour again. Without the value left in
  // stProps it would fall back to the scene's own colour and the blend would jump.
  n->update(o);
  EXPECT_EQ(n->fgColor.u, 0x18304860u);
  n->blendBuffers(o, nullptr, e, 1.f);
  EXPECT_EQ(n->fgColor.u, 0x18304860u) << "a null record changes nothing";
  // The null record is also reported through an assertion. The hooks installed in SetUp collect
  // it, so the test can carry on and look for it.
  EXPECT_FALSE(vesta_test::CheckCapture::asserts.empty());
  // The snapshots belong to the caller and go back to the element that made them.
  n->delBlendBuffer(b);
  n->delBlendBuffer(e);
}

TEST_F(Frames, ComboDataChangesWithTextSecondColourOrPicture)
{
  load(R"(box{ id:t="c" re-type:t="dropdown-select" size:t="80, 20" text:t="One" foreground-color:t="#FF102030" foreground-image:t="$p8x8.png" })");
  Object *o = obj("c");
  RendElemCombo *c = re<RendElemCombo>("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->fgColor2.u, 0xFF102030u);
  EXPECT_EQ(c->fgPic2.texId, texId("p8x8.png"));
  // The frame run by load has already taken in the text, colour and picture, so there is nothing
  // new to report.
  EXPECT_FALSE(c->updateData(o)) << "nothing changed";
  struct Case
  {
    int prop;
    const char *value;
  } cases[] = {{PROPID_TEXT, "Two"}, {PROPID_FG_COLOR, "#FF000001"}, {PROPID_FG_IMG, "$p10x10.png"}};
  // The changes add up, one property per round. The first call has to notice the new value and the
  // second has to find it stored; an element that reported a change without remembering it would
  // fail the second check.
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.value);
    o->finalProps.setProp(k.prop, k.value);
    EXPECT_TRUE(c->updateData(o));
    EXPECT_FALSE(c->updateData(o));
  }
  EXPECT_EQ(c->fgColor2.u, 0xFF000001u);
  EXPECT_EQ(c->fgPic2.texId, texId("p10x10.png"));
}

TEST_F(Frames, CheckSizesItselfToItsPicturesAndCentresThem)
{
  load(R"(
box{ id:t="auto" re-type:t="check" pos:t="10, 10" position:t="absolute" background-image:t="$p24x20.png" background-color:t="#FFFFFFFF" foreground-image:t="$p16x30.png" foreground-color:t="#FFFFFFFF" }
box{ id:t="cap" re-type:t="radioButton" size:t="20, 20" pos:t="50, 10" position:t="absolute" background-image:t="$p24x20.png" background-color:t="#FFFFFFFF" foreground-image:t="$p16x30.png" foreground-color:t="#FFFFFFFF" }
box{ id:t="mid" re-type:t="check" size:t="40, 30" pos:t="100, 100" position:t="absolute" background-image:t="$p10x10.png" background-color:t="#FFFFFFFF" foreground-image:t="$p10x11.png" foreground-color:t="#FFFFFFFF" }
box{ id:t="cap2" re-type:t="check" font:t="dv" text:t="A long check box caption" background-image:t="$p16x30.png" }
)");
  // The picture is 16 wide and 30 high. The expected width is measured with the element's own font
  // attributes, so it holds whatever the font's glyph widths are.
  RendElemCheck *c2 = re<RendElemCheck>("cap2");
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c2->width, get_text_size_full("A long check box caption", c2->attr).x) << "a wider caption keeps its width";
  EXPECT_EQ(c2->height, 30) << "the picture is taller than the caption";
  RendElemCheck *a = re<RendElemCheck>("auto"), *cap = re<RendElemCheck>("cap"), *mid = re<RendElemCheck>("mid");
  ASSERT_TRUE(a && cap && mid);
  // Without a size the box takes the larger of the two pictures on each axis: width from 24 and
  // 16, height from 20 and 30.
  EXPECT_EQ(IPoint2(a->width, a->height), IPoint2(24, 30));
  EXPECT_EQ(IPoint2(cap->width, cap->height), IPoint2(20, 20));
  // Pictures larger than a fixed box are cut on each axis separately, without keeping their
  // proportions: 24x20 becomes 20x20, and the 16x30 foreground becomes 16x20.
  EXPECT_EQ(cap->bgPic.size, Point2(20, 20));
  EXPECT_EQ(cap->fgPic.size, Point2(16, 20));
  // The background with a float half, the foreground with a truncated one.
  EXPECT_EQ(only(drawOf([&] { mid->renderBg(100); }), "gui.renderRectT"),
    (std::vector<std::string>{"gui.renderRectT(100,110 110,120 (0,0)(1,1))"}));
  // Centring is vertical; the quad stays at the left edge, x = 100, in a box 40 wide. The height
  // leaves (30 - 11) / 2 = 9.5, cut to 9, hence the top at 109.
  EXPECT_EQ(only(drawOf([&] { mid->renderFg(100); }), "gui.renderRectT"),
    (std::vector<std::string>{"gui.renderRectT(100,109 110,120 (0,0)(1,1))"}));
  // The box grew to 30 for the foreground, so the background, 20 high, moves down by 5: 10 + 5 =
  // 15.
  EXPECT_EQ(only(drawOf([&] { a->renderBg(100); }), "gui.renderRectT"),
    (std::vector<std::string>{"gui.renderRectT(10,15 34,35 (0,0)(1,1))"}));

  // The clip is recorded before the size test.
  rec.vp[0] = 5, rec.vp[1] = 6, rec.vp[2] = 200, rec.vp[3] = 210;
  const int32_t w = mid->width;
  // With no width nothing is drawn, yet the clip read from the recorder must still reach the
  // element. The viewport values were changed beforehand so that a stale clip would show.
  mid->width = 0;
  EXPECT_TRUE(only(drawOf([&] { mid->renderBg(100); }), "gui.render").empty());
  EXPECT_EQ(mid->getViewPortLt(), IPoint2(5, 6));
  EXPECT_EQ(mid->getViewPortRb(), IPoint2(200, 210));
  mid->width = w;
  rec.vp[0] = rec.vp[1] = 0, rec.vp[2] = rec.vp[3] = 256;
}

TEST_F(Frames, TabsPanelBelowAndRightOfItsTabRow)
{
  load(R"(
box{ id:t="t" re-type:t="tabs" size:t="100, 80" pos:t="10, 10" position:t="absolute" background-color:t="#FF6080A0" border:t="yes" border-color:t="#FF00FF00" foreground-image:t="$p8x8.png" foreground-color:t="#FF202020" }
)");
  Object *o = obj("t");
  RendElemTabs *t = re<RendElemTabs>("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tabPos, IPoint2(0, 0));
  // The box covers 10,10 to 110,90 and the frame lies one pixel outside it on each side, 9,9 to
  // 111,91. With a tab offset of 0,0 the panel is the whole box.
  EXPECT_EQ(drawOf([&] { t->renderBg(100); }),
    (std::vector<std::string>{"gui.setColor(FF00FF00)", "gui.renderFrame(9,9 111,91 1)", "gui.setColor(FF6080A0)",
      "gui.setTexture(-1)", "gui.setAlphaBlend(1)", "gui.renderRectT(10,10 110,90 (0,0)(1,1))", "gui.setAlphaBlend(1)"}));

  // Both offsets travel in one integer property, x first, and updateData unpacks them into tabPos.
  o->stProps.setProp(PROPID_TABPOS, pack_2x16_prop(30, 20));
  t->updateData(o);
  EXPECT_EQ(t->tabPos, IPoint2(30, 20));
  // At alpha 50 the panel fades, its frame does not.
  EXPECT_EQ(drawOf([&] { t->renderBg(50); }),
    (std::vector<std::string>{"gui.setColor(FF00FF00)", "gui.renderFrame(39,29 111,91 1)", "gui.setAlphaBlend(1)",
      "gui.setColor(7F304050)", "gui.setTexture(-1)", "gui.setAlphaBlend(1)", "gui.renderRectT(40,30 110,90 (0,0)(1,1))",
      "gui.setAlphaBlend(1)"}));
  o->finalProps.setProp(PROPID_BORDER, "no");
  t->update(o);
  EXPECT_TRUE(only(drawOf([&] { t->renderBg(100); }), "gui.renderFrame").empty());

  // The foreground: one quad over the element's own box.
  EXPECT_EQ(drawOf([&] { t->renderFg(100); }),
    (std::vector<std::string>{"gui.setTexture(" + std::to_string(texId("p8x8.png")) + ")", "gui.setColor(FF202020)",
      "gui.setAlphaBlend(1)", "gui.renderRectT(10,10 110,90 (0,0)(1,1))"}));
}

TEST_F(Frames, TableSpansAndQueries)
{
  // No scene and no Object: the table's data exchange works on the element alone.
  RendElemTable t;
  Tab<IPoint2> cols(tmpmem);
  // Each entry is a size and the gap after it. The second column ends at 100 + 10 + 50 = 160; the
  // gap after the last column does not count.
  cols.push_back(IPoint2(100, 10));
  cols.push_back(IPoint2(50, 4));
  ASSERT_TRUE(t.specDataIo(RETABLE_IN_COLUMNS, &cols, nullptr));
  ASSERT_EQ(t.columns.size(), 2);
  EXPECT_EQ(t.columns[0].end, 100);
  EXPECT_EQ(t.columns[1].end, 160);
  Tab<IPoint2> rows(tmpmem);
  rows.push_back(IPoint2(20, 6));
  ASSERT_TRUE(t.specDataIo(RETABLE_IN_ROWS, &rows, nullptr));
  struct Case
  {
    int kind, index;
    bool ok;
    int out;
  } cases[] = {
    {2, 0, true, 105}, {2, 1, true, 160}, {3, 0, true, 0}, {3, 1, true, 5}, {4, 0, true, 10}, {4, 1, true, 0},
    {5, 0, true, 20}, {6, 0, true, 0}, {7, 0, true, 0}, {2, 2, false, -9}, {2, -1, false, -9}, {5, 1, false, -9},
    {7, -1, false, -9}, {8, 0, false, -9}, {-1, 0, false, -9},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.index));
    // A value no query returns, so a refused call can be seen to leave the output alone.
    int out = -9;
    EXPECT_EQ(t.specDataIo(c.kind, &c.index, &out), c.ok);
    EXPECT_EQ(out, c.out);
  }
  const int zero = 0;
  // The index is valid for columns and rows alike, so the refusal comes from the null output.
  for (int k = 2; k <= 7; k++)
    EXPECT_FALSE(t.specDataIo(k, &zero, nullptr)) << "a null output, kind " << k;
  EXPECT_FALSE(t.specDataIo(2, nullptr, nullptr));
  EXPECT_FALSE(t.specDataIo(RETABLE_IN_ROWS, nullptr, nullptr));
}

TEST_F(Frames, TableSeparatorLines)
{
  load(R"(box{ id:t="t" re-type:t="table" size:t="200, 100" pos:t="10, 20" position:t="absolute" padding:t="3" border:t="yes" border-color:t="#FF00FF00" })");
  Object *o = obj("t");
  RendElemTable *t = re<RendElemTable>("t");
  ASSERT_NE(t, nullptr);
  Tab<IPoint2> cols(tmpmem), rows(tmpmem);
  cols.push_back(IPoint2(100, 10));
  cols.push_back(IPoint2(50, 4));
  rows.push_back(IPoint2(20, 6));
  rows.push_back(IPoint2(30, 0));
  t->specDataIo(RETABLE_IN_COLUMNS, &cols, nullptr);
  t->specDataIo(RETABLE_IN_ROWS, &rows, nullptr);
  // Row ends 20 and 56; one line between the rows and one between the columns, none after the last.
  EXPECT_EQ(drawOf([&] { t->renderFg(100); }),
    (std::vector<std::string>{"gui.setAlphaBlend(1)", "gui.setColor(FF00FF00)", "gui.setTexture(-1)",
      "gui.renderRectT(10,46 176,47 (0,0)(1,1))", "gui.renderRectT(118,20 119,82 (0,0)(1,1))"}));
  EXPECT_EQ(only(drawOf([&] { t->renderFg(50); }), "gui.setColor"), (std::vector<std::string>{"gui.setColor(7F007F00)"}));
  o->finalProps.setProp(PROPID_BORDER_COLOR, "#00000000");
  t->update(o);
  EXPECT_TRUE(drawOf([&] { t->renderFg(100); }).empty()) << "a colour of 0";
  // The colour comes back before the border is switched off, so the empty result below has the
  // border as its cause.
  o->finalProps.setProp(PROPID_BORDER_COLOR, "#FF00FF00");
  o->finalProps.setProp(PROPID_BORDER, "no");
  t->update(o);
  EXPECT_TRUE(drawOf([&] { t->renderFg(100); }).empty()) << "no border";
}

TEST_F(Frames, ProgressFillsAFractionOfTheContent)
{
  load(R"(
box{ id:t="p" re-type:t="progress" size:t="220, 40" pos:t="10, 10" position:t="absolute" padding:t="10" background-color:t="#FF101010" foreground-image:t="$p64x32.png" foreground-color:t="#FFFFFFFF" }
box{ id:t="r" re-type:t="progress" size:t="220, 40" pos:t="10, 60" position:t="absolute" padding:t="10" foreground-image:t="$p64x32.png" foreground-color:t="#FFFFFFFF" foreground-repeat:t="repeat-x" }
)");
  RendElemProgress *p = re<RendElemProgress>("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->fraction, Point2(0, 0));
  EXPECT_TRUE(p->forward);
  // Sets direction and fractions, then returns the quads of the background pass. The settings stay
  // in the element, so the order of the calls below is part of the test. The fractions are input
  // although they go in through the output pointer, hence the cast.
  auto fill = [&](RendElemProgress *e, int dir, float fx, float fy) {
    const float f[2] = {fx, fy};
    EXPECT_TRUE(e->specDataIo(REPROGRESS_SET_FILL, &dir, (void *)f));
    return only(drawOf([&] { e->renderBg(100); }), "gui.renderRectT");
  };
  // The background covers the full box, padding included, while the fill is confined to the
  // content, 20,20 to 220,40.
  const std::string bg = "gui.renderRectT(10,10 230,50 (0,0)(1,1))";
  // Half of the 200 wide content is 100, so the fill ends at 120. The texture is cut at the same
  // fraction and not squeezed into the shorter quad.
  EXPECT_EQ(fill(p, 1, 0.5f, 1.f), (std::vector<std::string>{bg, "gui.renderRectT(20,20 120,40 (0,0)(0.5,1))"}));
  // Direction 0 fills from the right edge, and the texture coordinates start at 0.5 to match.
  EXPECT_EQ(fill(p, 0, 0.5f, 0.f), (std::vector<std::string>{bg, "gui.renderRectT(120,20 220,40 (0.5,0)(1,1))"}));
  // The same fractions filled half under direction 1. Coming after the backward call, -1 does not
  // turn the fill forward again.
  EXPECT_EQ(fill(p, -1, 0.5f, 1.f), (std::vector<std::string>{bg})) << "nothing left to fill";
  EXPECT_EQ(fill(p, 1, 0.25f, 1.f), (std::vector<std::string>{bg, "gui.renderRectT(20,20 70,40 (0,0)(0.25,1))"}));
  EXPECT_TRUE(drawOf([&] { p->renderFg(100); }).empty()) << "the fill is not drawn over the children";

  // Another drawing mode keeps the whole texture: repeat-x tiles of 40 over the 100 filled.
  RendElemProgress *r = re<RendElemProgress>("r");
  // The 64x32 picture is scaled to the content height of 20, which makes a tile 40 wide. Two whole
  // tiles cover 80 and the last 20 show half a tile, up to 0.5. This element has no background
  // colour, so no quad comes before the tiles.
  EXPECT_EQ(fill(r, 1, 0.5f, 1.f), (std::vector<std::string>{"gui.renderRectT(20,70 60,90 (0,0)(1,1))",
                                       "gui.renderRectT(60,70 100,90 (0,0)(1,1))",
                                       "gui.renderRectT(100,70 120,90 (0,0)(0.5,1))"}));

  int dir = 1;
  EXPECT_FALSE(p->specDataIo(REPROGRESS_SET_FILL, &dir, nullptr));
  EXPECT_FALSE(p->specDataIo(17, &dir, &dir));
}

// Hand-built text-area lines: chunks of text in the test font.
struct TextAreaFx : Frames
{
  // Glyphs are built again every frame, so that each draw shows its texts.
  void SetUp() override
  {
    // The base setup comes first, as the scenes and fonts depend on it; the recorder is then told
    // not to let glyphs be kept.
    Frames::SetUp();
    rec.mayKeepText = false;
  }
  // Builds one run on the heap; it passes to the line and with it to the element. A font of -2
  // stands for the suite's test font, because -1 is itself a value under test: a run that is not
  // drawn.
  RendElemTextArea::TextChunk *chunk(const char *text, int fnt = -2, const char *link = nullptr)
  {
    auto *c = new RendElemTextArea::TextChunk;
    c->setText(text);
    if (link)
      c->setLink(link);
    c->attr.font = (int16_t)(fnt == -2 ? font : fnt);
    c->color = 0xFFFFFFFFu;
    c->defColor = true;
    // Measured with the attributes just set, so the font has to be assigned before this.
    c->width = (int16_t)get_text_width((int)strlen(text), text, c->attr);
    return c;
  }
  RendElemTextArea::TextLines *line(std::vector<RendElemTextArea::TextChunk *> chunks, int height = 20, int descent = 4,
    int src_len = 0)
  {
    auto *l = new RendElemTextArea::TextLines;
    for (auto *c : chunks)
      l->chunks.push_back(c);
    l->height = (int16_t)height, l->descent = (int16_t)descent, l->srcLen = src_len;
    return l;
  }
  // Passes the lines to the element, which owns them from then on. The Object goes in through the
  // output pointer. The array must come back empty, so neither side can free the same lines twice.
  static void hand(RendElemTextArea *e, Object *o, std::vector<RendElemTextArea::TextLines *> ls, bool append = false)
  {
    Tab<RendElemTextArea::TextLines *> t(tmpmem);
    for (auto *l : ls)
      t.push_back(l);
    EXPECT_TRUE(e->specDataIo(append ? RETEXTAREA_APPEND_LINES : RETEXTAREA_REPLACE_LINES, &t, o));
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(t.data(), nullptr) << "the input's storage was handed over or freed";
  }
  // The texts drawn, in order.
  std::vector<std::string> texts(RendElemTextArea *e)
  {
    std::vector<std::string> r;
    for (const std::string &s : drawOf([&] { e->renderText(100); }))
      if (s.rfind("gui.buildStrBuf", 0) == 0)
      {
        // Cuts from the first quote to the last one, so a quote inside the drawn text does not
        // shorten it.
        size_t a = s.find('"'), b = s.rfind('"');
        r.push_back(s.substr(a + 1, b - a - 1));
      }
    return r;
  }
};

TEST_F(TextAreaFx, PareModeEndsTheLastVisibleLine)
{
  load(R"(
box{ id:t="a" re-type:t="TextArea" size:t="200, 50" pos:t="0, 0" position:t="absolute" pare-text:t="yes" }
)");
  Object *o = obj("a");
  RendElemTextArea *e = re<RendElemTextArea>("a");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->flags & RE_PARE_TEXT);
  // Each line takes its height plus 2, so the third would cover 44 to 64 in a box 50 high and is
  // left out. The dots go to the last run of the second line, not to each of its runs.
  hand(e, o, {line({chunk("Alpha")}), line({chunk("Beta"), chunk(" two")}), line({chunk("Gamma")})});
  EXPECT_EQ(texts(e), (std::vector<std::string>{"Alpha", "Beta", " two...", }));

  // A last run already ending with "..." is drawn as it is.
  hand(e, o, {line({chunk("Alpha")}), line({chunk("Be...")}), line({chunk("Gamma")})});
  EXPECT_EQ(texts(e), (std::vector<std::string>{"Alpha", "Be..."}));

  // The baselines: top + height - descent + 1, then below the descent.
  std::vector<std::string> moves = only(drawOf([&] { e->renderText(100); }), "gui.gotoXY");
  // The first baseline is 0 + 20 - 4 + 1 = 17. The second line starts 22 lower, which gives 39.
  EXPECT_EQ(moves, (std::vector<std::string>{"gui.gotoXY(0, 17)", "gui.gotoXY(0, 39)"}));

  // With "overflow-y" every line is drawn.
  o->stProps.setProp(PROPID_OVERFLOW_Y, 1);
  e->update(o);
  EXPECT_EQ(texts(e), (std::vector<std::string>{"Alpha", "Be...", "Gamma"}));
  // The overflow property is removed before paring is switched off, so the three lines below are
  // due to "pare-text" alone.
  o->stProps.delProp(PROPID_OVERFLOW_Y);
  o->finalProps.setProp(PROPID_STR_PARE, "no");
  e->update(o);
  EXPECT_EQ(texts(e).size(), 3u);
}

TEST_F(TextAreaFx, LinesAlignWithoutTrailingSpaces)
{
  load(R"(
box{ id:t="c" re-type:t="TextArea" size:t="200, 100" pos:t="0, 0" position:t="absolute" padding:t="5" text-align:t="center" }
box{ id:t="r" re-type:t="TextArea" size:t="200, 100" pos:t="0, 0" position:t="absolute" padding:t="5" text-align:t="right" }
box{ id:t="l" re-type:t="TextArea" size:t="200, 100" pos:t="0, 0" position:t="absolute" padding:t="5" }
)");
  FontAttr attr;
  attr.font = (int16_t)font;
  // Expected positions are measured with the font and not written as numbers, so another version
  // of it does not break the test.
  const int hi = get_text_width(2, "Hi", attr), sp = get_text_width(2, "  ", attr), sp3 = get_text_width(3, "   ", attr);
  // If spaces had no width, trimming them would change nothing and the checks below would pass
  // without proving anything.
  ASSERT_GT(sp, 0) << "spaces have a width in this font";
  struct Case
  {
    const char *id;
    // The padding of 5 on both sides leaves 190 of the 200 for text. Centring halves what is left
    // over with integer division; right alignment uses all of it.
    int xHi, xSpaces;
  } cases[] = {
    {"c", (190 - hi) / 2 + 5, (190 - sp3) / 2 + 5},
    {"r", 190 - hi + 5, 190 - sp3 + 5},
    {"l", 5, 5},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    RendElemTextArea *e = re<RendElemTextArea>(c.id);
    ASSERT_NE(e, nullptr);
    hand(e, obj(c.id), {line({chunk("Hi  ")}), line({chunk("   ")}), line({chunk("  "), chunk("Hi", -1)}), line({})});
    // The run is "Hi" with two trailing spaces, but the position is that of "Hi" alone.
    EXPECT_EQ(e->lines[0]->x, c.xHi);
    EXPECT_EQ(e->lines[1]->x, c.xSpaces) << "a run of spaces only keeps its width";
    EXPECT_EQ(e->lines[3]->x, c.id[0] == 'c' ? 95 + 5 : c.id[0] == 'r' ? 195 : 5) << "an empty line";
  }
  // A run of font -1 takes no width and is not drawn.
  RendElemTextArea *l = re<RendElemTextArea>("l");
  hand(l, obj("l"), {line({chunk("Skip", -1), chunk("B")})});
  std::vector<std::string> calls = drawOf([&] { l->renderText(100); });
  // The run "B" starts at the left padding, 5, as if the skipped run before it were not there. The
  // baseline is 5 + 17 = 22.
  EXPECT_EQ(only(calls, "gui.gotoXY"), (std::vector<std::string>{"gui.gotoXY(5, 22)"}));
  EXPECT_EQ(texts(l), (std::vector<std::string>{"B"}));
}

// The colour factor applies once, when the runs are drawn: default-coloured and own-coloured alike.
TEST_F(TextAreaFx, ColourFactorAppliesOnceAtDrawing)
{
  load(R"(box{ id:t="a" re-type:t="TextArea" size:t="200, 100" color:t="#FF8040C0" color-factor:t="128" text-shade-color:t="#FF204060" })");
  Object *o = obj("a");
  RendElemTextArea *e = re<RendElemTextArea>("a");
  ASSERT_NE(e, nullptr);
  // The text colour is stored without the factor, while the shade colour on the next line already
  // contains it: FF204060 becomes 80102030.
  EXPECT_EQ(e->textColor.u, 0xFF8040C0u);
  EXPECT_EQ(e->shadeColor.u, 0x80102030u);
  auto *own = chunk("own");
  // The run's own colour equals the default one, so both runs must be drawn alike. A factor
  // applied twice to either would halve its channels again.
  own->defColor = false;
  own->color = 0xFF8040C0u;
  hand(e, o, {line({chunk("def"), own})});
  std::vector<std::string> colours = only(drawOf([&] { e->renderText(100); }), "gui.setColor");
  EXPECT_EQ(colours, (std::vector<std::string>{"gui.setColor(80402060)", "gui.setColor(80402060)"}));
  // Opacity is applied on top of the factor: 80402060 at 50 becomes 40201030.
  EXPECT_EQ(only(drawOf([&] { e->renderText(50); }), "gui.setColor"),
    (std::vector<std::string>{"gui.setColor(40201030)", "gui.setColor(40201030)"}));
  o->finalProps.setProp(PROPID_COLOR_FACTOR, "0");
  e->update(o);
  EXPECT_TRUE(texts(e).empty()) << "factor 0: nothing";
}

TEST_F(TextAreaFx, LineDataThroughSpecDataIo)
{
  load(R"(box{ id:t="a" re-type:t="TextArea" size:t="200, 100" })");
  Object *o = obj("a");
  RendElemTextArea *e = re<RendElemTextArea>("a");
  ASSERT_NE(e, nullptr);
  // Append to an empty array: room for 8 first, then by half.
  hand(e, o, {line({chunk("a")})}, true);
  EXPECT_EQ(e->lines.size(), 1);
  EXPECT_EQ(e->lines.capacity(), 8);
  std::vector<RendElemTextArea::TextLines *> seven;
  // Heights 10 to 16 and source lengths 100 to 106 differ from line to line, so the trim totals
  // below tell which lines were removed.
  for (int i = 0; i < 7; i++)
    seven.push_back(line({chunk("b", -2, "link")}, 10 + i, 2, 100 + i));
  hand(e, o, seven, true);
  EXPECT_EQ(e->lines.capacity(), 8);
  hand(e, o, {line({chunk("c")}, 30, 3, 5)}, true); // on a full array
  // The ninth line meets a full array of 8, which grows by half of that, to 12.
  EXPECT_EQ(e->lines.size(), 9);
  EXPECT_EQ(e->lines.capacity(), 12);
  // Glyphs may be kept from here on, so the lines moved and trimmed below carry filled caches with
  // them.
  rec.mayKeepText = true;
  texts(e); // fills the caches, which the lines keep
  EXPECT_FALSE(e->lines[8]->caches[0].quads.empty());

  int d = 7;
  EXPECT_TRUE(e->specDataIo(RETEXTAREA_SET_DESCENT, &d, nullptr));
  int got = 0;
  EXPECT_TRUE(e->specDataIo(RETEXTAREA_GET_DESCENT, &got, nullptr));
  EXPECT_EQ(got, 7);
  Tab<RendElemTextArea::TextLines *> *p = nullptr;
  // The element gives out the address of its own array, not a copy, so a caller sees and changes
  // the live lines.
  EXPECT_TRUE(e->specDataIo(RETEXTAREA_GET_LINES, nullptr, &p));
  EXPECT_EQ(p, &e->lines);

  hand(e, o, {line({chunk("x")}, 20, 4, 1)}, true); // 10 lines
  RendElemTextArea::TextLines *third = e->lines[2];
  // Goes in as the number of lines to keep and comes back as the height removed; the second output
  // receives the source length removed.
  int keep = 8, src = -1;
  EXPECT_TRUE(e->specDataIo(RETEXTAREA_TRIM_LINES, &keep, &src));
  EXPECT_EQ(e->lines.size(), 8);
  EXPECT_EQ(e->lines[0], third) << "the oldest two went";
  // The lines removed are "a", 20 high with source length 0, and the first "b", 10 high with
  // source length 100. That makes 22 + 12 = 34.
  EXPECT_EQ(keep, (20 + 2) + (10 + 2)) << "heights plus 2";
  EXPECT_EQ(src, 0 + 100);
  // The call before left 34 here, so the count has to be set again. With 8 lines and 8 to keep
  // nothing goes, and both results are 0.
  keep = 8;
  EXPECT_TRUE(e->specDataIo(RETEXTAREA_TRIM_LINES, &keep, &src));
  EXPECT_EQ(keep, 0);
  EXPECT_EQ(src, 0);

  // Replacing frees what was there.
  hand(e, o, {line({chunk("new", -2, "l")})});
  EXPECT_EQ(e->lines.size(), 1);
  // Although glyphs may be kept now, the new line has no cache yet, so its first drawing builds
  // the text and it shows up in the log.
  EXPECT_EQ(texts(e), (std::vector<std::string>{"new"}));

  for (int k : {RETEXTAREA_REPLACE_LINES, RETEXTAREA_APPEND_LINES, RETEXTAREA_SET_DESCENT, RETEXTAREA_GET_DESCENT,
         RETEXTAREA_GET_LINES, RETEXTAREA_TRIM_LINES})
    EXPECT_FALSE(e->specDataIo(k, nullptr, nullptr)) << k;
  EXPECT_FALSE(e->specDataIo(14, &d, &d));
  // The element destroyed with its scene frees its lines (the leak checker watches).
}

// A scene switch: each update of the element hands the value to its behaviours again to be formatted.
TEST_F(TextAreaFx, UpdateRewritesTheValueOnlyWithTheSceneSwitch)
{
  // Declared before the behaviour, which writes to it through a pointer.
  CallLog bl;
  ValueBhv value{"tav", &bl};
  value.answers[1] = true;
  value.strOut = "hello";
  register_test_behaviour("tav", &value);
  load(R"(box{ id:t="a" re-type:t="TextArea" size:t="200, 100" behaviour:t="tav" })");
  Object *o = obj("a");
  RendElemTextArea *e = re<RendElemTextArea>("a");
  ASSERT_NE(e, nullptr);
  // Returns the logged calls that carry the value and empties the log, so each use covers what
  // happened since the previous one.
  auto sets = [&] {
    std::vector<std::string> r;
    for (const std::string &s : bl.lines)
      if (s.find("\"hello\"") != std::string::npos)
        r.push_back(s);
    bl.lines.clear();
    return r;
  };
  // Throws away the calls made while the scene was loading.
  sets();
  e->update(o);
  EXPECT_TRUE(sets().empty()) << "off: the value is left alone";
  ObjScene::updateRendElemOnMarkFullChanged = true;
  e->update(o);
  EXPECT_EQ(sets().size(), 1u) << "the value read is written back";
  o->markFullChanged();
  EXPECT_EQ(sets().size(), 1u) << "a full change mark updates the element";
  // The switch is a static member shared by all scenes, so it is turned off again before the test
  // ends.
  ObjScene::updateRendElemOnMarkFullChanged = false;
  o->markFullChanged();
  EXPECT_TRUE(sets().empty());
  // The scene's element uses the behaviour, which is a local variable. The scene has to go before
  // the function returns, since TearDown would run after the behaviour is destroyed.
  h.reset();
}

// Pictures changed and elements destroyed: the counting managers end where they started.
TEST_F(Frames, PictureReferencesBalance)
{
  load(R"(
box{ id:t="n" re-type:t="9rect" size:t="40, 40" background-image:t="$p8x8.png" foreground-image:t="$p32x32.png" }
box{ id:t="c" re-type:t="dropdown-select" size:t="40, 40" foreground-image:t="atlas#arrow" }
box{ id:t="k" re-type:t="check" background-image:t="$p10x10.png" foreground-image:t="atlas#tick" }
box{ id:t="t" re-type:t="tabs" size:t="40, 40" foreground-image:t="$p8x8.png" }
box{ id:t="p" re-type:t="progress" size:t="40, 40" foreground-image:t="$p64x32.png" }
box{ id:t="a" re-type:t="TextArea" size:t="40, 40" background-image:t="$p8x8.png" }
)");
  // The counts have to be above zero first, otherwise the zeros at the end would prove nothing.
  EXPECT_GT(tex.heldTextures(), 0);
  // Atlas pictures are held once their load finishes, so they are counted after this call.
  tex.finishLoads();
  EXPECT_GT(tex.heldPictures(), 0);
  // Each element goes to a plain texture and then to an atlas picture, so both kinds are released
  // as well as taken. The text area is left out because it has no foreground picture here.
  for (const char *id : {"n", "c", "k", "t", "p"})
  {
    SCOPED_TRACE(id);
    Object *o = obj(id);
    o->finalProps.setProp(PROPID_FG_IMG, "$p16x30.png");
    o->rendElem->update(o);
    // The combo's second picture changes in updateData and not in update, so both are called to
    // reach every picture slot.
    o->rendElem->updateData(o);
    o->finalProps.setProp(PROPID_FG_IMG, "atlas#other");
    o->rendElem->update(o);
    o->rendElem->updateData(o);
  }
  h.reset(); // pending loads keep their elements alive
  // "atlas#other" was still loading when the scene went away. Finishing the load lets go of the
  // elements it kept, and with them of their last references.
  tex.finishLoads();
  EXPECT_EQ(tex.heldTextures(), 0);
  EXPECT_EQ(tex.heldPictures(), 0);
}
} // namespace
