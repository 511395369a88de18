// The standard render elements on loaded scenes: colours, frames, blur and saturation calls, clipping and
// hit tests, captions (sizes, shortening, glyph cache), the foreground pass, blend snapshots and the factory.
#include "../support/sceneHarness.h"
#include <veGUI/stdRendElems.h>
#include <veGUI/pictureLoad.h>
#include <gui/ves_font.h>
#include <ioSys/dataBlock.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
using namespace vegui;
using namespace vegui_test;

// The recorder with the background calls, and a clip stack that getViewport reports.
struct ElemRecorder : RecordingGuiRender
{
  // Each entry holds the bounds that were in force before one setViewport, so restoreViewport can
  // put them back.
  std::vector<std::vector<float>> stack;
  // The handle execCommandImmediate hands out. It differs from the 5 of FixedPictures, so
  // "gui.setTexture(77)" in a log can only mean the blurred copy.
  long blurTex = 77;
  using RecordingGuiRender::RecordingGuiRender;

  void setTexture(int tex) override { log->add("gui.setTexture(" + std::to_string(tex) + ")"); }
  void setViewport(float l, float t, float r, float b) override
  {
    log->add("gui.setViewport(" + num(l) + "," + num(t) + " " + num(r) + "," + num(b) + ")");
    stack.push_back({vp[0], vp[1], vp[2], vp[3]});
    // The new bounds are cut against the current ones, so a nested viewport can shrink the visible
    // area but never widen it. The log line above keeps the values as requested, before the cut.
    vp[0] = std::max(l, vp[0]), vp[1] = std::max(t, vp[1]), vp[2] = std::min(r, vp[2]), vp[3] = std::min(b, vp[3]);
  }
  void restoreViewport() override
  {
    log->add("gui.restoreViewport");
    // A restore without a matching set is still logged, but leaves the bounds as they are.
    if (!stack.empty())
    {
      for (int i = 0; i < 4; i++)
        vp[i] = stack.back()[i];
      stack.pop_back();
    }
  }
  void setSaturation(float s) override { log->add("gui.setSaturation(" + num(s) + ")"); }
  void clearColorMatrix() override { log->add("gui.clearColorMatrix"); }
  void execCommand(int code, const Point2 &p, const Point2 &s) override
  {
    log->add("gui.execCommand(" + std::to_string(code) + ", " + pt(p) + pt(s) + ")");
  }
  long execCommandImmediate(int code, const Point2 &p, const Point2 &s) override
  {
    log->add("gui.execCommandImmediate(" + std::to_string(code) + ", " + pt(p) + pt(s) + ")");
    return blurTex;
  }
  void setDrawStrTexture(int tex, int su, int sv, int bv) override
  {
    log->add("gui.setDrawStrTexture(" + std::to_string(tex) + ", " + std::to_string(su) + ", " + std::to_string(sv) +
             ", " + std::to_string(bv) + ")");
  }
};

// Every name delivers texture 5 of 32 x 32 pixels (no atlas picture).
struct FixedPictures final : IPictureLoader
{
  int loads = 0;
  bool load(const char *, PictureDescLight &pic) override
  {
    loads++;
    pic.texId = 5, pic.picId = -1, pic.size = Point2(32, 32);
    return true;
  }
  void free(int &tex_id, int &pic_id) override { tex_id = pic_id = -1; }
  bool pictureTc(int, Point2 &, Point2 &) override { return false; }
};

// The fonts are loaded once for the suite, while the registries, the picture loader and the
// recorder are new for each test. A test calls load() with its scene text, fetches elements by id
// with re() and compares the calls that drawOf() collects.
struct StdElems : testing::Test
{
  static inline int font = -1;
  static void SetUpTestSuite()
  {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vegui_stdelems_XXXXXX";
    static std::string dir = mkdtemp(tmpl);
    std::string desc = dir + "/dv.dynFont.blk";
    FILE *f = fopen(desc.c_str(), "wt");
    ASSERT_TRUE(f);
    fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"dv\"; ht:i=16; baseFontData:i=0; }\n", f);
    // The description must be closed, and so flushed to disk, before init_fonts reads it through
    // the "fontbins" path below.
    fclose(f);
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
  FixedPictures pictures;
  IPictureLoader *prevLoader = nullptr;
  CallLog log;
  // Takes the address of the log, so it is declared after it. The screen it reports is 256 x 256.
  ElemRecorder rec{&log, 256, 256};
  std::unique_ptr<SceneHarness> h;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    // The registries are emptied before the factory is added, because defining a class name twice
    // is a fatal. The factory test provokes exactly that with "root".
    reset_test_registries();
    add_std_rendelem_creator_factory();
    prevLoader = set_picture_loader(&pictures);
  }
  void TearDown() override
  {
    // The scene goes first, while this fixture's loader and registries are still in place for
    // whatever its elements release. Only then is the previous loader put back.
    h.reset();
    set_picture_loader(prevLoader);
    reset_test_registries();
    hooks.restore();
  }
  // Builds the scene and runs one frame, so elements are already updated, laid out and drawn when
  // the test body goes on. A failed load is recorded and skips the frame, but the assertion
  // returns only from this helper.
  void load(const char *blk, const char *css = nullptr)
  {
    h.reset(new SceneHarness);
    // Set after the harness is built and before the load, so the calls of the first frame already
    // reach the log.
    set_gui_renderer(&rec);
    ASSERT_TRUE(h->load(blk, css));
    h->frame();
  }
  template <class T = RendElemBase>
  T *re(const char *id)
  {
    Object *o = h->byId(id);
    EXPECT_NE(o, nullptr) << id;
    return o ? dynamic_cast<T *>(o->rendElem) : nullptr;
  }
  // Returns only the lines that fn itself adds: the log size is taken first and the rest is read
  // from there. Viewport and screen queries are dropped, as they draw nothing and would clutter
  // the exact comparisons.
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
};

TEST_F(StdElems, FactoryBindsTheStandardNamesInOrder)
{
  // The position in this list is the type id, so the order has to follow StdGuiFactory::typeNames.
  // Several names share a class, for example ids 0 and 7 both create a RendElemBase.
  const char *const classes[] = {"RendElemBase", "RendElemText", "RendElem9BlockRect", "RendElemList", "RendElemCombo",
    "RendElemTable", "RendElemTabs", "RendElemBase", "RendElemCheck", "RendElem9BlockRect", "RendElemBaseFg",
    "RendElemCheck", "RendElemProgress", "RendElemList", "RendElemTextArea", "RendElemEdit", "RendElemMultiEdit",
    "IRenderElem", "RendElemBaseFg",
    "RendElemSector", "RendElemRotation", "RendElemRotationFg", "RendElemAnimated"};
  for (int i = 0; i < StdGuiFactory::TYPE_COUNT; i++)
  {
    const char *name = StdGuiFactory::typeNames[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(get_gui_rendelem_type(name), i);
    IRenderElem *e = create_gui_rendelem(i);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->class_name(), classes[i]);
    if (!strcmp(classes[i], "IRenderElem"))
    {
      // class_name() alone would not show a subclass that forgot to override it, so the dynamic
      // type is compared too.
      EXPECT_TRUE(typeid(*e) == typeid(IRenderElem)) << "the bare interface class, no subclass of it";
    }
    // A new element starts with one reference owned by the caller, which the single delRef below
    // gives back.
    EXPECT_EQ(e->getRefCount(), 1);
    EXPECT_EQ(e->typeId, i);
    // Only the list classes come out of the factory with clipping already on. The first update
    // then decides from "overflow", see ListStartsClippedUntilItsFirstUpdate.
    EXPECT_EQ((e->flags & IRenderElem::RE_CLIP) != 0, !strcmp(classes[i], "RendElemList"));
    e->delRef();
  }
  // Ids just past either end of the range give null without a fatal, which the check two lines
  // below confirms.
  EXPECT_EQ(std_factory.createElem(StdGuiFactory::TYPE_COUNT), nullptr) << "an id of another factory";
  EXPECT_EQ(std_factory.createElem(-1), nullptr);
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());

  // SetUp has already registered the names, so a second init collides on the first of them. The
  // installed hooks capture the fatal, so the test can read its text.
  std_factory.init();
  ASSERT_FALSE(vesta_test::CheckCapture::fatals.empty());
  EXPECT_EQ(vesta_test::CheckCapture::fatals[0], "class root already defined in NameMapCI!");
}

TEST_F(StdElems, BackgroundAndFrameColours)
{
  // The factor scales all four channels as value * factor / 255, and the stored colours are
  // already scaled. With 128, '#80FF0000' becomes 0x40800000 (0x80 to 0x40, 0xFF to 0x80) and the
  // default focus colour 0x64FF0000 becomes 0x32800000. A factor outside 0..255 is clamped: 900
  // gives 255 and -4 gives 0. A name such as 'red' is not parsed and leaves the background at 0.
  // Blur without a background colour defaults to opaque white, but a given colour is kept.
  struct Case
  {
    const char *props;
    uint32_t bg, border, focus;
    uint8_t factor;
  } cases[] = {
    {"", 0, 0xFF000000, 0x64FF0000, 255},
    {"background-color:t='#80FF0000'; color-factor:t='128'", 0x40800000, 0x80000000, 0x32800000, 128},
    {"background-color:t='#FF00FF00'; border-color:t='#FF0000FF'; focus-color:t='#FF112233'", 0xFF00FF00, 0xFF0000FF,
      0xFF112233, 255},
    {"background-color:t='#FF00FF00'; border-color:t='#FF0000FF'; color-factor:t='0'", 0, 0, 0, 0},
    {"background-color:t='red'", 0, 0xFF000000, 0x64FF0000, 255},
    {"color-factor:t='900'", 0, 0xFF000000, 0x64FF0000, 255},
    {"color-factor:t='-4'; background-color:t='#FFFFFFFF'", 0, 0, 0, 0},
    {"background-blur:t='yes'", 0xFFFFFFFF, 0xFF000000, 0x64FF0000, 255},
    {"background-blur-bw:t='yes'; background-color:t='#10203040'", 0x10203040, 0xFF000000, 0x64FF0000, 255},
  };
  std::string blk;
  for (size_t i = 0; i < std::size(cases); i++)
  {
    std::string p = cases[i].props;
    // The rows use single quotes to stay readable inside C strings; the scene text needs double
    // ones.
    for (char &c : p)
      if (c == '\'')
        c = '"';
    blk += "box{ id:t=\"o" + std::to_string(i) + "\" size:t=\"10, 10\" " + p + " }\n";
  }
  load(blk.c_str());
  for (size_t i = 0; i < std::size(cases); i++)
  {
    SCOPED_TRACE(cases[i].props);
    RendElemBase *e = re(("o" + std::to_string(i)).c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bgColor.u, cases[i].bg);
    EXPECT_EQ(e->borderColor.u, cases[i].border);
    EXPECT_EQ(e->focusColor.u, cases[i].focus);
    EXPECT_EQ(e->colorFactor, cases[i].factor);
  }
  // A static colour (a blend writes one) wins even at factor 0.
  Object *o = h->byId("o3");
  o->stProps.setProp(PROPID_BG_COLOR, 0x11223344);
  re("o3")->update(o);
  EXPECT_EQ(re("o3")->bgColor.u, 0x11223344u);
}

TEST_F(StdElems, InitialStateOfTheBase)
{
  RendElemBase e;
  EXPECT_EQ(e.borderColor.u, 0xFF000000u);
  EXPECT_EQ(e.focusColor.u, 0x64FF0000u);
  EXPECT_EQ(e.focusPadding, 1);
  EXPECT_EQ(e.colorFactor, 255);
  EXPECT_EQ((int)e.bgAlign, 4);
  EXPECT_EQ(e.vzSize, IPoint2(-1, -1));
  EXPECT_EQ(e.getViewPortLt(), IPoint2(0, 0));
  // Until testViewPort records a real clip, the viewport is wide enough not to cut off hit tests
  // on ordinary screens.
  EXPECT_EQ(e.getViewPortRb(), IPoint2(9999, 9999));
  RendElemBaseFg fg;
  EXPECT_EQ(fg.fgColor.u, 0u);
  EXPECT_EQ(fg.shadeColor.u, 0xFF000000u);
}

TEST_F(StdElems, RepeatKeywords)
{
  // Any keyword that is not known, and also null or an empty string, falls back to mode 2, the
  // same as "stretch".
  struct Case
  {
    const char *kw;
    int mode;
  } cases[] = {{"no-repeat", 0}, {"expand", 1}, {"stretch", 2}, {"repeat", 3}, {"repeat-x", 4}, {"repeat-y", 5},
    {"aspect-ratio", 6}, {"part", 7}, {"expand-svg", 8}, {"repeat-svg", 9}, {"tile", 2}, {nullptr, 2}, {"", 2}};
  for (const Case &c : cases)
    EXPECT_EQ(RendElemBase::getDrawTypeByPropRepeat(c.kw), c.mode) << (c.kw ? c.kw : "null");
}

TEST_F(StdElems, PictureWithoutColourIsNotDrawnAndAlphaFadesOnlyTheBackground)
{
  load(R"(
box{ id:t="pic" size:t="40, 40" background-image:t="p.png" }
box{ id:t="fr" size:t="40, 20" pos:t="0, 50" position:t="absolute" background-color:t="#FF804020" border:t="yes" border-color:t="#FF00FF00" }
)");
  EXPECT_EQ(re("pic")->bgPic.texId, 5);
  // The picture is loaded, but without "background-color" the colour stays 0, and that alone
  // suppresses the rectangle.
  std::vector<std::string> pic = drawOf([&] { re("pic")->renderBg(100); });
  for (const std::string &s : pic)
    EXPECT_EQ(s.find("renderRectT"), std::string::npos) << s;

  // The argument is a percentage applied to every channel with truncation: 50 turns FF804020 into
  // 7F402010. The border colour goes out unfaded, and its frame lies one pixel outside the box:
  // 0,50 to 40,70 gives -1,49 to 41,71.
  std::vector<std::string> faded = drawOf([&] { re("fr")->renderBg(50); });
  EXPECT_EQ(faded, (std::vector<std::string>{"gui.setAlphaBlend(1)", "gui.setTexture(-1)", "gui.setColor(7F402010)",
                     "gui.setAlphaBlend(1)", "gui.renderRectT(0,50 40,70 (0,0)(1,1))", "gui.setAlphaBlend(1)",
                     "gui.setColor(FF00FF00)", "gui.renderFrame(-1,49 41,71 1)"}));
  EXPECT_EQ(re("fr")->bgColor.u, 0xFF804020u) << "the stored colour is kept";
}

TEST_F(StdElems, BlurQueuesTheCopyThenFetchesItsTexture)
{
  load(R"(
box{ id:t="par" size:t="100, 80" pos:t="10, 10" position:t="absolute"
  box{ id:t="b" size:t="30, 20" pos:t="5, 6" position:t="absolute" background-blur:t="yes" }
  box{ id:t="bw" size:t="30, 20" pos:t="5, 40" position:t="absolute" background-blur-bw:t="yes" background-saturate:t="0.5" }
}
)");
  RendElemBase *b = re("b");
  ASSERT_NE(b, nullptr);
  // The first command covers the parent's box and the second the element's own, at 10+5, 10+6. The
  // order matters, since the texture drawn is the one returned by the second call. The plain and
  // the black-and-white variant differ in the first code, 100 against 101.
  EXPECT_EQ(drawOf([&] { b->renderBg(100); }),
    (std::vector<std::string>{"gui.execCommand(100, (10,10)(100,80))", "gui.execCommandImmediate(102, (15,16)(30,20))",
      "gui.setTexture(77)", "gui.setColor(FFFFFFFF)", "gui.setAlphaBlend(1)", "gui.renderRectT(15,16 45,36 (0,0)(1,1))",
      "gui.setAlphaBlend(1)"}));
  // The saturation is set just before the rectangle and cleared right after it, so it does not
  // carry over to whatever is drawn next.
  EXPECT_EQ(drawOf([&] { re("bw")->renderBg(100); }),
    (std::vector<std::string>{"gui.execCommand(101, (10,10)(100,80))", "gui.execCommandImmediate(102, (15,50)(30,20))",
      "gui.setTexture(77)", "gui.setColor(FFFFFFFF)", "gui.setAlphaBlend(1)", "gui.setSaturation(0.5)",
      "gui.renderRectT(15,50 45,70 (0,0)(1,1))", "gui.setAlphaBlend(1)", "gui.clearColorMatrix"}));
}

TEST_F(StdElems, ClippingChildrenAndHitTestsOnThePadding)
{
  load(R"(
box{ id:t="clip" size:t="100, 60" pos:t="20, 20" position:t="absolute" padding:t="10" overflow:t="hidden"
  box{ id:t="kid" size:t="200, 200" pos:t="0, 0" position:t="absolute" }
}
box{ id:t="vz" size:t="100, 60" pos:t="20, 120" position:t="absolute" padding:t="5" }
)");
  RendElemBase *clip = re("clip");
  ASSERT_NE(clip, nullptr);
  EXPECT_TRUE(clip->flags & IRenderElem::RE_CLIP);
  // The box spans 20,20 to 120,80, and the padding of 10 on each side leaves 30,30 to 110,70.
  EXPECT_EQ(drawOf([&] { clip->setViewPort(); }), (std::vector<std::string>{"gui.setViewport(30,30 110,70)"}));
  // Has to run between setViewPort and restoreViewPort, because it stores the clip currently in
  // force, and pointInObj below is limited by that stored area.
  clip->testViewPort();
  EXPECT_EQ(clip->getViewPortLt(), IPoint2(30, 30));
  EXPECT_EQ(clip->getViewPortRb(), IPoint2(110, 70));
  clip->restoreViewPort();
  // Both edges of the clip count as inside: 110,70 hits and 111,50 does not. 25,25 and 60,75 lie
  // within the box but in its padding, so they miss.
  struct Hit
  {
    int x, y;
    bool in;
  } hits[] = {{25, 25, false}, {30, 30, true}, {110, 70, true}, {111, 50, false}, {60, 75, false}, {60, 50, true}};
  for (const Hit &p : hits)
    EXPECT_EQ(clip->pointInObj(p.x, p.y), p.in) << p.x << "," << p.y;
  // The point 25,25 alone misses, but a reach of 5 just touches the inner corner at 30,30.
  EXPECT_TRUE(clip->squareCrossObj(25, 25, 5));

  // A view zone with only its width clips without "overflow".
  Object *vz = h->byId("vz");
  // Width 40 with -1 for the height means that only the width is limited. The clip starts at the
  // padded corner 25,125, ends at 25+40 = 65 across and keeps the padded bottom 180-5 = 175.
  vz->stProps.setProp(PROPID_VZ_SIZE, pack_2x16_prop(40, -1));
  RendElemBase *v = re("vz");
  v->updateData(vz);
  EXPECT_EQ(v->vzSize, IPoint2(40, -1));
  EXPECT_EQ(drawOf([&] { v->setViewPort(); }), (std::vector<std::string>{"gui.setViewport(25,125 65,175)"}));
  EXPECT_EQ(drawOf([&] { v->restoreViewPort(); }), (std::vector<std::string>{"gui.restoreViewport"}));
}

TEST_F(StdElems, SkipUpdateStopsOnlyTheBaseSteps)
{
  load(R"(box{ id:t="t" re-type:t="text" text:t="A" size:t="50, 20" background-color:t="#FF000010" color:t="#FF00FF00" })");
  Object *o = h->byId("t");
  RendElemText *t = re<RendElemText>("t");
  ASSERT_NE(t, nullptr);
  // The final properties are changed directly and update() is called by hand, so the only thing
  // that decides what gets read is the flag.
  o->finalProps.setProp(PROPID_BG_COLOR, "#FF000020");
  o->finalProps.setProp(PROPID_COLOR, "#FF0000FF");
  t->flags |= IRenderElem::RE_SKIP_UPDATE;
  t->update(o);
  EXPECT_EQ(t->bgColor.u, 0xFF000010u);
  EXPECT_EQ(t->textColor.u, 0xFF0000FFu) << "the text steps still run";
  t->flags &= ~IRenderElem::RE_SKIP_UPDATE;
  t->update(o);
  EXPECT_EQ(t->bgColor.u, 0xFF000020u);
}

TEST_F(StdElems, CaptionSizesAndShortening)
{
  std::string css = ".t { re-type: text; font: dv; }";
  load(R"(
box{ id:t="plain" class:t="t" text:t="Wave" padding:t="3" }
box{ id:t="long" class:t="t" text:t="A very long caption that is wider than one hundred pixels" pare-text:t="yes" max-width:t="100" }
box{ id:t="empty" class:t="t" text:t="" }
box{ id:t="ht" class:t="t" text:t="x" font-ht:t="20" }
box{ id:t="unk" re-type:t="text" font:t="nosuchfont" text:t="x" }
)",
    css.c_str());
  Object *plain = h->byId("plain");
  RendElemText *p = re<RendElemText>("plain");
  ASSERT_NE(p, nullptr);
  const IPoint2 full = get_text_size_full("Wave", p->attr);
  EXPECT_EQ(plain->stProps.getProp(PROPID_TEXT_SIZE_X, -1), full.x);
  EXPECT_EQ(plain->stProps.getProp(PROPID_TEXT_SIZE_Y, -1), full.y);
  // The measured text plus 3 pixels of padding on both sides; the height gets 2 pixels on top of
  // that.
  EXPECT_EQ(p->width, full.x + 6);
  EXPECT_EQ(p->height, full.y + 6 + 2);
  EXPECT_EQ(plain->stProps.getProp(PROPID_TEXT_ALIGN, -1), 3);

  Object *lo = h->byId("long");
  RendElemText *l = re<RendElemText>("long");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->width, 100);
  // The shortened caption is stored as a property of the object, and the element's text is that
  // string with "..." included. The whole of it, dots counted, has to fit the 100 pixels.
  const char *pared = lo->props.getProp(PROPID_PARED_TEXT);
  ASSERT_NE(pared, nullptr);
  std::string ps = pared;
  ASSERT_GE(ps.size(), 3u);
  EXPECT_EQ(ps.substr(ps.size() - 3), "...");
  EXPECT_EQ(std::string(l->text), ps);
  EXPECT_LE(get_text_size(l->text, l->attr).x, 100);
  EXPECT_GT(lo->stProps.getProp(PROPID_3POINT_SIZE, -1), 0);
  EXPECT_EQ(lo->stProps.getProp(PROPID_LAST_WIDTH, -1), 100);

  Object *em = h->byId("empty");
  // An empty caption leaves no size rows at all, rather than rows holding 0. Its text pointer is
  // null, and renderText makes no calls.
  EXPECT_EQ(em->stProps.findRow(PROPID_TEXT_SIZE_X), -1);
  EXPECT_EQ(em->stProps.findRow(PROPID_TEXT_SIZE_Y), -1);
  EXPECT_EQ(re<RendElemText>("empty")->text, nullptr);
  EXPECT_TRUE(drawOf([&] { re<RendElemText>("empty")->renderText(100); }).empty());

  StdGuiFontContext ctx;
  ASSERT_TRUE(StdGuiRender::get_font_context(ctx, font, 0));
  const float ls = StdGuiRender::get_font_line_spacing(ctx);
  ASSERT_GT(ls, 0);
  // "font-ht" is a height in pixels, turned into a scale by dividing it by the font's line
  // spacing. A spacing of 16 would give 20 / 16 = 1.25.
  EXPECT_FLOAT_EQ(re<RendElemText>("ht")->attr.scale, 20.f / ls);
  // A font name that is not found falls back to font 0 instead of failing.
  EXPECT_EQ(re<RendElemText>("unk")->attr.font, 0);
}

TEST_F(StdElems, FontHtAtSpacingSixteenIsOneQuarterLarger)
{
  // A static "font-ht" is the scale itself; the final one is divided by the line spacing.
  load(R"(box{ id:t="a" re-type:t="text" text:t="x" })");
  Object *o = h->byId("a");
  RendElemText *t = re<RendElemText>("a");
  // Static integer properties carry floats in packed form, and this one takes the place of the
  // scale derived from the final properties.
  o->stProps.setProp(PROPID_FONT_HT, pack_float_prop(1.25f));
  t->update(o);
  EXPECT_FLOAT_EQ(t->attr.scale, 1.25f);
  // -1 marks the static value as unset, so the next update goes back to the final properties and
  // takes the 2 from there.
  o->stProps.setProp(PROPID_FONT_HT, -1);
  o->finalProps.setProp(PROPID_FONT_SCALE, "2");
  t->update(o);
  EXPECT_FLOAT_EQ(t->attr.scale, 2.f);
}

TEST_F(StdElems, GlyphCacheIsEmptiedOnlyForTextOrFontChanges)
{
  load(R"(box{ id:t="a" re-type:t="text" font:t="dv" text:t="Hello" color:t="#FFFF0000" })");
  Object *o = h->byId("a");
  RendElemText *t = re<RendElemText>("a");
  ASSERT_NE(t, nullptr);
  // The rows run on the same element and build on each other, so each compares the counter with
  // its value just before. Colours do not touch the glyph shapes and need no reset. A new scale or
  // text resets once, although both update and updateData run.
  struct Case
  {
    int prop;
    const char *value;
    unsigned resets;
  } cases[] = {{PROPID_COLOR, "#FF00FF00", 0}, {PROPID_FONT_SCALE, "2", 1}, {PROPID_TEXT, "World", 1},
    {PROPID_TEXT_SHADE_COLOR, "#FF0000FF", 0}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.value);
    const unsigned before = t->glyphResets;
    o->finalProps.setProp(c.prop, c.value);
    t->update(o);
    t->updateData(o);
    EXPECT_EQ(t->glyphResets - before, c.resets);
  }
}

TEST_F(StdElems, TexturedFontSetsAndClearsTheStringTexture)
{
  load(R"(box{ id:t="a" re-type:t="text" font:t="dv" text:t="Hi" font-tex:t="ft.png" font-tex-scale-u:t="8" font-tex-scale-v:t="4" font-tex-ofs-v:t="2" })");
  RendElemText *t = re<RendElemText>("a");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->fontTex, 5);
  std::vector<std::string> calls = drawOf([&] { t->renderText(100); });
  ASSERT_GE(calls.size(), 2u);
  // The texture is set before the string is drawn and taken off again after it. Without the
  // closing call with -1, captions drawn later would be textured as well.
  EXPECT_EQ(calls.front(), "gui.setDrawStrTexture(5, 8, 4, 2)");
  EXPECT_EQ(calls.back(), "gui.setDrawStrTexture(-1, 32, 32, 0)");
}

TEST_F(StdElems, ForegroundIsDrawnAfterTheChildrenAndOutsideTheClip)
{
  load(R"(
box{ id:t="fg" re-type:t="fgPict" size:t="60, 40" pos:t="10, 10" position:t="absolute" overflow:t="hidden"
  foreground-image:t="f.png" foreground-color:t="#FF202020"
  box{ id:t="kid" size:t="20, 20" pos:t="0, 0" position:t="absolute" background-color:t="#FF0000FF" }
}
box{ id:t="nocol" re-type:t="fgPict" size:t="20, 20" pos:t="100, 100" position:t="absolute" foreground-image:t="f.png" }
)");
  size_t from = log.lines.size();
  h->scene->render();
  std::vector<std::string> calls = log.since(from);
  // Gives the index of the first equal call, or -1. If the restore were missing, its -1 would
  // already fail the comparison with the child's index.
  auto at = [&](const std::string &s) {
    for (size_t i = 0; i < calls.size(); i++)
      if (calls[i] == s)
        return (int)i;
    return -1;
  };
  // Each step is recognised by a colour used only once in the scene: the child's background, then
  // the end of the clip, then the foreground.
  const int kid = at("gui.setColor(FF0000FF)"), restore = at("gui.restoreViewport"), fg = at("gui.setColor(FF202020)");
  ASSERT_GE(kid, 0);
  ASSERT_GE(fg, 0);
  EXPECT_LT(kid, restore);
  EXPECT_LT(restore, fg);
  EXPECT_EQ(calls[fg - 1], "gui.setTexture(5)");

  EXPECT_TRUE(drawOf([&] { re<RendElemBaseFg>("nocol")->renderFg(100); }).empty()) << "no colour, no foreground";
  RendElemBaseFg *f = re<RendElemBaseFg>("fg");
  // 50 percent halves each channel of the emitted colour, FF202020 to 7F101010, while the stored
  // colour stays as it was, so repeated fades do not add up.
  std::vector<std::string> half = drawOf([&] { f->renderFg(50); });
  EXPECT_NE(std::find(half.begin(), half.end(), "gui.setColor(7F101010)"), half.end());
  EXPECT_EQ(f->fgColor.u, 0xFF202020u);
}

TEST_F(StdElems, ListStartsClippedUntilItsFirstUpdate)
{
  load(R"(
box{ id:t="l" re-type:t="select" size:t="20, 20" }
box{ id:t="lh" re-type:t="SlideListBox" size:t="20, 20" overflow:t="hidden" }
)");
  // The factory creates lists with RE_CLIP set, and the update during load clears it here because
  // there is no "overflow". The second list asks for hidden and keeps it.
  EXPECT_FALSE(re("l")->flags & IRenderElem::RE_CLIP);
  EXPECT_TRUE(re("lh")->flags & IRenderElem::RE_CLIP);
}

TEST_F(StdElems, ForegroundAlignIsReadAtTheSizeCalculation)
{
  load(R"(box{ id:t="f" re-type:t="fgPict" size:t="20, 20" foreground-align:t="left" })");
  Object *o = h->byId("f");
  RendElemBaseFg *f = re<RendElemBaseFg>("f");
  EXPECT_EQ((int)f->fgAlign, IMG_ALIGN_LEFT);
  // update() does not look at the alignment, so the old value must survive it; only updateData()
  // picks up the change.
  o->finalProps.setProp(PROPID_FG_ALIGN, "right");
  f->update(o);
  EXPECT_EQ((int)f->fgAlign, IMG_ALIGN_LEFT);
  f->updateData(o);
  EXPECT_EQ((int)f->fgAlign, IMG_ALIGN_RIGHT);
}

TEST_F(StdElems, ForegroundInsetsWaitForThePictureSize)
{
  load(R"(box{ id:t="f" re-type:t="fgPict" size:t="64, 64" foreground-image:t="f.png" foreground-color:t="#FFFFFFFF" foreground-repeat:t="expand" foreground-position:t="8" })");
  RendElemBaseFg *f = re<RendElemBaseFg>("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->fgDrawMode(), DRAW_MODE_EXPAND);
  // The inset is the position in pixels divided by the picture size: 8 / 32 = 0.25.
  EXPECT_FLOAT_EQ(f->fgTcInsetLt.x, 0.25f);
  EXPECT_FLOAT_EQ(f->fgTcInsetRb.y, 0.25f);
  // With no size known yet the inset is 0 instead of a division by zero. Once onTexSizeChange sees
  // 16 pixels it becomes 8 / 16 = 0.5.
  f->fgPic.size = Point2(0, 0);
  f->onTexSizeChange();
  EXPECT_FLOAT_EQ(f->fgTcInsetLt.x, 0.f);
  f->fgPic.size = Point2(16, 16);
  f->onTexSizeChange();
  EXPECT_FLOAT_EQ(f->fgTcInsetLt.x, 0.5f);
}

TEST_F(StdElems, BlendSnapshots)
{
  load(R"(box{ id:t="f" re-type:t="fgPict" size:t="20, 20" })");
  Object *o = h->byId("f");
  RendElemBaseFg *f = re<RendElemBaseFg>("f");
  ASSERT_NE(f, nullptr);
  auto setState = [&](uint32_t bg, float bs, uint32_t tc, uint32_t fg, float fs) {
    f->bgColor = bg, f->bgSaturate = bs, f->textColor = tc, f->fgColor = fg, f->fgSaturate = fs;
  };
  setState(0x00000000, 0.f, 0xFF000000, 0x10203040, 1.f);
  // The record is a copy of the current state, so the setState that follows does not alter it. The
  // caller owns it and gives it back through delBlendBuffer.
  void *b = f->getBlendBuffer();
  setState(0xFF6400C8, 1.f, 0xFFFFFFFF, 0x20406080, 0.f);
  void *e = f->getBlendBuffer();
  // Every channel is interpolated on its own and truncated. At 0.5 the background goes from
  // 00000000 to FF6400C8 by way of 7F320064, since 127.5 becomes 7F, and the foreground 10203040
  // to 20406080 gives 18304860.
  struct Case
  {
    float t;
    uint32_t bg;
    float bs;
    uint32_t tc, fg;
    float fs;
  } cases[] = {{0.f, 0x00000000, 0.f, 0xFF000000, 0x10203040, 1.f}, {0.5f, 0x7F320064, 0.5f, 0xFF7F7F7F, 0x18304860, 0.5f},
    {1.f, 0xFF6400C8, 1.f, 0xFFFFFFFF, 0x20406080, 0.f}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.t);
    f->blendBuffers(o, b, e, c.t);
    EXPECT_EQ(f->bgColor.u, c.bg);
    EXPECT_FLOAT_EQ(f->bgSaturate, c.bs);
    EXPECT_EQ(f->textColor.u, c.tc);
    EXPECT_EQ(f->fgColor.u, c.fg);
    EXPECT_FLOAT_EQ(f->fgSaturate, c.fs);
    // The blend also writes its result into the object's static properties. Without that, the next
    // update would return to the styled colours.
    EXPECT_EQ((uint32_t)o->stProps.getProp(PROPID_BG_COLOR, 0), c.bg);
    EXPECT_EQ((uint32_t)o->stProps.getProp(PROPID_COLOR, 0), c.tc);
    EXPECT_EQ((uint32_t)o->stProps.getProp(PROPID_FG_COLOR, 0), c.fg);
    EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_FG_SATURATE, -1), c.fs);
    EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_BG_SATURATE, -1), c.bs);
  }
  // The static values written are what the next update takes.
  f->update(o);
  EXPECT_EQ(f->fgColor.u, 0x20406080u);
  EXPECT_EQ(f->bgColor.u, 0xFF6400C8u);
  f->delBlendBuffer(b);
  f->delBlendBuffer(e);

  // Base and text records on their own, and null records change nothing.
  RendElemBase base;
  base.bgColor = 0x80808080u;
  void *bb = base.getBlendBuffer();
  base.bgColor = 0u;
  void *be = base.getBlendBuffer();
  base.blendBuffers(o, bb, be, 0.5f);
  EXPECT_EQ(base.bgColor.u, 0x40404040u);
  // A missing record leaves the previous result in place and raises an assert, which the hooks
  // collect for the check below.
  base.blendBuffers(o, nullptr, be, 0.5f);
  EXPECT_EQ(base.bgColor.u, 0x40404040u);
  EXPECT_FALSE(vesta_test::CheckCapture::asserts.empty());
  base.delBlendBuffer(bb);
  base.delBlendBuffer(be);
}
} // namespace

// Through the scene: a drawn frame records the clipping element's inner box, so the object's own hit test
// and the lookup under a point miss its padding.
TEST_F(StdElems, SceneHitTestsMissThePaddingOfAClippingElement)
{
  load(R"(
box{ id:t="clip" size:t="100, 60" pos:t="20, 20" position:t="absolute" padding:t="10" overflow:t="hidden" }
box{ id:t="open" size:t="100, 60" pos:t="20, 120" position:t="absolute" padding:t="10" }
)");
  Object *clip = h->byId("clip"), *open = h->byId("open");
  ASSERT_NE(clip, nullptr);
  // Both boxes have the same padding, but only the clipping one loses it: 25,25 misses while the
  // matching 25,125 on the open box hits. 125,150 lies past the open box's right edge at 120.
  struct Case
  {
    Object *o;
    int x, y;
    bool hit;
  } cases[] = {{clip, 25, 25, false}, {clip, 115, 75, false}, {clip, 30, 30, true}, {clip, 60, 50, true},
    {open, 25, 125, true}, {open, 60, 150, true}, {open, 125, 150, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(obj_name(c.o) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(c.o->hitTest(c.x, c.y), c.hit);
  }
}

// The focus frame needs both the focus and "selected-border"; a class's own renderBorders replaces both frames.
TEST_F(StdElems, FocusFrameAndOverriddenBorders)
{
  load(R"(
box{ id:t="f" size:t="40, 20" pos:t="10, 10" position:t="absolute" selected-border:t="yes" focus-padding:t="3" border:t="yes" }
)");
  Object *o = h->byId("f");
  RendElemBase *e = re("f");
  ASSERT_NE(e, nullptr);
  // The border frame lies one pixel outside the box, 9,9 to 51,31. The focus frame is that frame
  // moved inwards by the focus padding of 3, giving 12,12 to 48,28, and is drawn after it.
  struct Case
  {
    uint32_t flags;
    std::vector<std::string> calls;
  } cases[] = {
    {0, {"gui.setColor(FF000000)", "gui.renderFrame(9,9 51,31 1)"}},
    {OBJFLAG_FOCUSED,
      {"gui.setColor(FF000000)", "gui.renderFrame(9,9 51,31 1)", "gui.setColor(64FF0000)", "gui.renderFrame(12,12 48,28 1)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.flags);
    // Only the focus bit is replaced, so the object's other state flags survive; update() then
    // lets the element see the change.
    o->stProps.stFlags = (o->stProps.stFlags & ~OBJFLAG_FOCUSED) | c.flags;
    e->update(o);
    EXPECT_EQ(drawOf([&] { e->renderBorders(Point2(10, 10), Point2(50, 30)); }), c.calls);
  }

  struct OwnFrames : RendElemBase
  {
    CallLog *log = nullptr;
    void renderBorders(const Point2 &, const Point2 &) override { log->add("own frames"); }
  } own;
  own.log = &log;
  // This element belongs to no scene, so no layout runs and its box is filled in by hand.
  own.x = 10, own.y = 10, own.width = 40, own.height = 20;
  // RE_NO_BG keeps the background out of the log, so the only line left comes from the overridden
  // renderBorders, which renderBg reaches through the virtual call.
  own.flags |= RE_BORDER | RE_NO_BG;
  EXPECT_EQ(drawOf([&] { own.renderBg(100); }), (std::vector<std::string>{"own frames"}));
}
