// The sector, rotation and animated elements on loaded scenes, through the recording GUI renderer: the
// call sequence of each sector, the rotated passes and their restored transform, the rotated hit test, the
// rotated foreground, blend snapshots, and the frames of the animation under a pinned clock.
#include "../support/sceneHarness.h"
#include "../support/countingTexMgr.h"
#include <veGUI/reSector.h>
#include <veGUI/reRotation.h>
#include <veGUI/reAnimated.h>
#include <veGUI/rendElemTex.h>
#include <veGUI/pictureLoad.h>
#include <kernel/vestaTime.h>
#include <gui/ves_font.h>
#include <vestaTest/checkCapture.h>
#include <ioSys/dataBlock.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace vegui;
using namespace vegui_test;
using Lines = std::vector<std::string>;

// The recorder with the background calls the elements make besides the text ones.
struct BgRecorder : RecordingGuiRender
{
  using RecordingGuiRender::RecordingGuiRender;
  // These overrides only write a line to the log. The tests compare whole call sequences, so a
  // change in the text format here changes the expected lists too.
  void setTexture(int tex) override { log->add("gui.setTexture(" + std::to_string(tex) + ")"); }
  void setSaturation(float s) override { log->add("gui.setSaturation(" + num(s) + ")"); }
  void clearColorMatrix() override { log->add("gui.clearColorMatrix"); }
};

// Every name delivers texture 5 of 32 x 32 pixels (no atlas picture).
struct FixedPictures final : IPictureLoader
{
  // Counts the calls that had something to release, not all calls.
  int frees = 0;
  bool load(const char *, PictureDescLight &pic) override
  {
    // The picture id stays -1, so elements must treat the result as a plain texture. Tests that
    // need real picture ids install a CountingTexMgr as the backend instead.
    pic.texId = 5, pic.picId = -1, pic.size = Point2(32, 32);
    return true;
  }
  void free(int &tex_id, int &pic_id) override
  {
    // The comparison adds 0 or 1. Both ids are then set to -1, so freeing the same pair again is
    // not counted twice.
    frees += tex_id != -1 || pic_id != -1;
    tex_id = pic_id = -1;
  }
  bool pictureTc(int, Point2 &, Point2 &) override { return false; }
};

// The clock is passed to the element as a plain function pointer, which cannot carry state, so the
// time lives in this variable. Tests set it and nothing else moves it.
int64_t pinned_ticks = 0;
int64_t pinned_clock() { return pinned_ticks; }

// Shared ground for the tests: a font for the whole suite, and for each test a recorder, a picture
// loader and a scene harness. A test calls load(), finds its element with re<T>() and compares
// what drawOf() recorded.
struct MotionElems : testing::Test
{
  // Captions need a font: DejaVu Sans, generated into a temporary folder.
  static void SetUpTestSuite()
  {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/vegui_motion_XXXXXX";
    static std::string dir = mkdtemp(tmpl);
    std::string desc = dir + "/dv.dynFont.blk";
    FILE *f = fopen(desc.c_str(), "wt");
    ASSERT_TRUE(f);
    fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"dv\"; ht:i=16; baseFontData:i=0; }\n", f);
    fclose(f);
    // The font entry names the file without its ".dynFont.blk" ending, while the prefix gives the
    // folder that holds the TTF named in the description.
    std::string text = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=256; texCount:i=1; }\n"
                       "fontbins{ font:t=\"" + dir + "/dv\"; }\n";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    // A negative id would mean that the font was not found, and the tests that draw text would
    // then have nothing to record.
    ASSERT_GE(StdGuiRender::get_font_id("dv"), 0);
  }
  static void TearDownTestSuite() { StdGuiRender::close_fonts(); }

  vesta_test::CheckCaptureHooks hooks;
  FixedPictures pictures;
  IPictureLoader *prevLoader = nullptr;
  CallLog log;
  // Keeps a pointer to the log, which is declared before it and therefore outlives it.
  BgRecorder rec{&log, 256, 256};
  std::unique_ptr<SceneHarness> h;

  void SetUp() override
  {
    // Asserts captured by an earlier test are dropped first, so that hasAssert() can only find
    // those of the current one.
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
    add_std_rendelem_creator_factory();
    // The previous loader is kept so that TearDown can put it back; the one set here belongs to
    // this fixture and dies with it.
    prevLoader = set_picture_loader(&pictures);
  }
  void TearDown() override
  {
    // The scene goes first, while the loader and registries that its elements use are still in
    // place. Restoring those before it would let elements release their pictures through the wrong
    // loader.
    h.reset();
    set_picture_loader(prevLoader);
    set_elem_tex_backend(nullptr);
    RendElemAnimated::setClock(nullptr);
    reset_test_registries();
    hooks.restore();
  }
  void load(const std::string &blk)
  {
    h.reset(new SceneHarness);
    // The recorder is in place before the scene is loaded, and the frame after it styles and lays
    // out the objects, so tests find elements with their final sizes.
    set_gui_renderer(&rec);
    ASSERT_TRUE(h->load(blk.c_str()));
    h->frame();
  }
  Object *obj(const char *id)
  {
    Object *o = h->byId(id);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. Callers get null and have to check it.
    EXPECT_NE(o, nullptr) << id;
    return o;
  }
  template <class T>
  T *re(const char *id)
  {
    // An element of another type gives null as well, so a wrong "re-type" shows up in the caller's
    // null check.
    Object *o = obj(id);
    return o ? dynamic_cast<T *>(o->rendElem) : nullptr;
  }
  Lines drawOf(const std::function<void()> &fn)
  {
    // The log already holds the lines of the loading frame, so only those written while fn runs
    // are taken.
    size_t from = log.lines.size();
    fn();
    Lines r;
    // rfind with position 0 tests for a prefix. Viewport and screen queries are dropped since they
    // do not change what is drawn, while "gui.getViewTm" does not match either prefix and stays,
    // which the rotation tests rely on.
    for (const std::string &s : log.since(from))
      if (s.rfind("gui.getViewport", 0) != 0 && s.rfind("gui.screen", 0) != 0)
        r.push_back(s);
    return r;
  }
};

std::string sector_obj(const char *id, const char *pos, const char *size, const char *props)
{
  return std::string("box{ id:t=\"") + id + "\" re-type:t=\"sector\" position:t=\"absolute\" pos:t=\"" + pos +
         "\" size:t=\"" + size + "\" " + props + " }\n";
}
} // namespace

TEST_F(MotionElems, SectorAnglesBecomeInternalOnes)
{
  // The internal angle is the property less 90, wrapped by whole turns into -90 to 270, so 0
  // points right instead of up. For example 450 gives 360 and then 0, -30 gives -120 and then 240,
  // and 361 gives 271 and then -89.
  struct Case
  {
    const char *props;
    int start, end;
  } cases[] = {
    {"", 180, 180},
    {"sector-angle-1:t=\"0\" sector-angle-2:t=\"360\"", -90, 270},
    {"sector-angle-1:t=\"270\" sector-angle-2:t=\"90\"", 180, 0},
    {"sector-angle-1:t=\"450\" sector-angle-2:t=\"-30\"", 0, 240},
    {"sector-angle-1:t=\"1170\" sector-angle-2:t=\"-750\"", 0, 240},
    {"sector-angle-1:t=\"361\" sector-angle-2:t=\"-91\"", -89, 179},
  };
  std::string blk;
  // All cases share one scene, and the index in the id ("s0", "s1" and so on) ties each object
  // back to its row.
  for (size_t i = 0; i < std::size(cases); i++)
    blk += sector_obj(("s" + std::to_string(i)).c_str(), "0, 0", "10, 10", cases[i].props);
  load(blk);
  for (size_t i = 0; i < std::size(cases); i++)
  {
    SCOPED_TRACE(cases[i].props);
    RendElemSector *s = re<RendElemSector>(("s" + std::to_string(i)).c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->startAngle, cases[i].start);
    EXPECT_EQ(s->endAngle, cases[i].end);
  }
  EXPECT_EQ(RendElemSector::internalAngle(360), 270) << "270 stays, only values above it wrap";
  EXPECT_EQ(RendElemSector::internalAngle(0), -90) << "-90 stays, only values below it wrap";
  EXPECT_EQ(RendElemSector::internalAngle(-90), 180) << "the default of both properties";
  // The remainder of 2147483647 by 360 is 127, so both sides must come to 37: a very large angle
  // wraps without overflow.
  EXPECT_EQ(RendElemSector::internalAngle(2147483647), RendElemSector::internalAngle(2147483647 % 360));
}

TEST_F(MotionElems, SectorCallSequences)
{
  const char *const RED = "background-color:t=\"#FFFF0000\" ";
  // Sectors are cut at the quarter lines. A whole quarter is a rectangle and any other piece a
  // quad from the centre, with its last point repeated if it is a triangle. From 100 to 200 the
  // internal angles are 10 to 110: the first piece starts at y = 70 + 50 * tan(10) = 78.82 on the
  // right edge and takes in the corner, the second ends at x = 60 - 50 * tan(20) = 41.8 on the
  // bottom edge.
  struct Case
  {
    const char *name, *pos, *size, *props;
    Lines draws;
    // No row changes this, so all of them are drawn unfaded; fading is covered by the next test.
    int alpha = 100;
  } cases[] = {
    {"0-360 is one rectangle", "10, 20", "100, 100", "sector-angle-1:t=\"0\" sector-angle-2:t=\"360\"",
      {"gui.renderRectT(10,20 110,120 (0,0)(1,1))"}},
    {"0-90 is the upper-right quarter", "10, 20", "100, 100", "sector-angle-1:t=\"0\" sector-angle-2:t=\"90\"",
      {"gui.renderRectT(60,20 110,70 (0.5,0)(1,0.5))"}},
    {"0-45 is the triangle centre, top middle, corner", "10, 20", "100, 100",
      "sector-angle-1:t=\"0\" sector-angle-2:t=\"45\"",
      {"gui.renderQuad((60,70)(60,20)(110,20)(110,20) (0.5,0.5)(0.5,0)(1,0)(1,0))"}},
    {"equal angles give a zero-area piece", "10, 20", "100, 100", "sector-angle-1:t=\"120\" sector-angle-2:t=\"120\"",
      {"gui.renderQuad((60,70)(110,98.87)(110,98.87)(110,98.87) (0.5,0.5)(1,0.7887)(1,0.7887)(1,0.7887))"}},
    {"no angles draw nothing", "10, 20", "100, 100", "", {}},
    {"270-90 runs through 12 o'clock: the upper half", "10, 20", "100, 100",
      "sector-angle-1:t=\"270\" sector-angle-2:t=\"90\"",
      {"gui.renderRectT(60,20 110,70 (0.5,0)(1,0.5))", "gui.renderRectT(10,20 60,70 (0,0)(0.5,0.5))"}},
    {"450 behaves as 90", "10, 20", "100, 100", "sector-angle-1:t=\"0\" sector-angle-2:t=\"450\"",
      {"gui.renderRectT(60,20 110,70 (0.5,0)(1,0.5))"}},
    {"-30 behaves as 330", "10, 20", "100, 100", "sector-angle-1:t=\"-30\" sector-angle-2:t=\"360\"",
      {"gui.renderQuad((60,70)(31.13,20)(60,20)(60,20) (0.5,0.5)(0.2113,0)(0.5,0)(0.5,0))"}},
    {"45 on a wide box hits its corner", "10, 20", "200, 100", "sector-angle-1:t=\"0\" sector-angle-2:t=\"45\"",
      {"gui.renderQuad((110,70)(110,20)(210,20)(210,20) (0.5,0.5)(0.5,0)(1,0)(1,0))"}},
    {"a piece across a diagonal takes the corner", "10, 20", "100, 100",
      "sector-angle-1:t=\"100\" sector-angle-2:t=\"200\"",
      {"gui.renderQuad((60,70)(110,78.82)(110,120)(60,120) (0.5,0.5)(1,0.5882)(1,1)(0.5,1))",
        "gui.renderQuad((60,70)(60,120)(41.8,120)(41.8,120) (0.5,0.5)(0.5,1)(0.318,1)(0.318,1))"}},
  };
  std::string blk;
  for (size_t i = 0; i < std::size(cases); i++)
    blk += sector_obj(("s" + std::to_string(i)).c_str(), cases[i].pos, cases[i].size,
      (std::string(RED) + cases[i].props).c_str());
  load(blk);
  for (size_t i = 0; i < std::size(cases); i++)
  {
    SCOPED_TRACE(cases[i].name);
    RendElemSector *s = re<RendElemSector>(("s" + std::to_string(i)).c_str());
    ASSERT_NE(s, nullptr);
    // These state calls surround the pieces in every row, including the one without angles, which
    // sets the state and then draws no piece. Texture -1 stands for no picture.
    Lines want = {"gui.setColor(FFFF0000)", "gui.setTexture(-1)", "gui.setAlphaBlend(1)"};
    want.insert(want.end(), cases[i].draws.begin(), cases[i].draws.end());
    want.push_back("gui.setAlphaBlend(1)");
    EXPECT_EQ(drawOf([&] { s->renderBg(cases[i].alpha); }), want);
  }
}

TEST_F(MotionElems, SectorAlphaPictureBordersAndEmptyBoxes)
{
  // One object for each variation: a fade with a border, a picture, a border without background,
  // and a box of zero width.
  load(sector_obj("half", "0, 0", "40, 40",
         "background-color:t=\"#FF808080\" sector-angle-1:t=\"0\" sector-angle-2:t=\"360\" border:t=\"yes\"") +
       sector_obj("pic", "0, 0", "40, 40",
         "background-color:t=\"#FFFFFFFF\" background-image:t=\"p.png\" background-saturate:t=\"0.5\" "
         "background-repeat:t=\"expand\" background-position:t=\"8\" sector-angle-1:t=\"0\" sector-angle-2:t=\"90\"") +
       sector_obj("nobg", "0, 0", "40, 40", "background-color:t=\"#FFFFFFFF\" sector-angle-2:t=\"90\" border:t=\"yes\"") +
       sector_obj("zero", "0, 0", "0, 40", "background-color:t=\"#FFFFFFFF\" sector-angle-2:t=\"90\""));
  RendElemSector *half = re<RendElemSector>("half");
  ASSERT_NE(half, nullptr);
  // Alpha 50 halves all four bytes in integers: 0xFF becomes 0x7F; frames are not faded.
  EXPECT_EQ(drawOf([&] { half->renderBg(50); }),
    (Lines{"gui.setAlphaBlend(1)", "gui.setColor(7F404040)", "gui.setTexture(-1)", "gui.setAlphaBlend(1)",
      "gui.renderRectT(0,0 40,40 (0,0)(1,1))", "gui.setAlphaBlend(1)", "gui.setColor(FF000000)",
      "gui.renderFrame(-1,-1 41,41 1)"}));
  EXPECT_EQ(half->bgColor.u, 0xFF808080u) << "the colour is restored";

  // The picture is stretched over the box: no nine-slice insets, no drawing mode, its saturation kept.
  RendElemSector *pic = re<RendElemSector>("pic");
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(drawOf([&] { pic->renderBg(100); }),
    (Lines{"gui.setColor(FFFFFFFF)", "gui.setTexture(5)", "gui.setAlphaBlend(1)", "gui.setSaturation(0.5)",
      "gui.renderRectT(20,0 40,20 (0.5,0)(1,0.5))", "gui.setAlphaBlend(1)", "gui.clearColorMatrix"}));

  Object *nobg = obj("nobg");
  RendElemSector *nb = re<RendElemSector>("nobg");
  ASSERT_NE(nb, nullptr);
  // With this flag the background calls are skipped altogether but the border is still drawn, one
  // pixel outside the 40 x 40 box.
  nb->flags |= RE_NO_BG;
  EXPECT_EQ(drawOf([&] { nb->renderBg(100); }), (Lines{"gui.setColor(FF000000)", "gui.renderFrame(-1,-1 41,41 1)"}));
  (void)nobg;
  RendElemSector *zero = re<RendElemSector>("zero");
  ASSERT_NE(zero, nullptr);
  // A box without width returns before any call, unlike a sector without angles, which still sets
  // the colour and texture.
  EXPECT_EQ(drawOf([&] { zero->renderBg(100); }), Lines{});
}

TEST_F(MotionElems, BorderPointsFollowTheTangentTable)
{
  // The box is 100 wide and 80 high with its centre at (50, 40). The unequal sides show that each
  // axis is scaled by its own half size: 45 degrees reaches the corner (100, 80) although the true
  // diagonal has another angle.
  const Point2 c(50, 40), lt(0, 0), s(100, 80);
  struct Case
  {
    // Internal angles: 0 points right and they grow clockwise, as y runs downwards. At -60 the
    // point is on the top edge, at x = 50 + 50 / tan(60) = 78.87.
    short a;
    Point2 p;
  } cases[] = {{0, Point2(100, 40)}, {-45, Point2(100, 0)}, {44, Point2(100, 40 + tanf(44 * M_PI / 180) * 40)},
    {45, Point2(100, 80)}, {90, Point2(50, 80)}, {135, Point2(0, 80)}, {180, Point2(0, 40)}, {225, Point2(0, 0)},
    {270, Point2(50, 0)}, {-90, Point2(50, 0)}, {-60, Point2(50 - 50 / tanf(-60 * M_PI / 180), 0)}};
  for (const Case &cs : cases)
  {
    SCOPED_TRACE(cs.a);
    Point2 out(-1, -1);
    RendElemSector::calcQuadPoint(cs.a, tan(cs.a * M_PI / 180), c, lt, s, out);
    // A tolerance is needed because the tangent is rounded; at 90 degrees it is a huge finite
    // number rather than infinite, which leaves x only almost equal to 50.
    EXPECT_NEAR(out.x, cs.p.x, 1e-3);
    EXPECT_NEAR(out.y, cs.p.y, 1e-3);
  }
  Point2 out(7, 8);
  RendElemSector::calcQuadPoint(271, 1.0, c, lt, s, out);
  EXPECT_EQ(out, Point2(7, 8)) << "above 270 the output is left as it was";
}

TEST_F(MotionElems, RotationAngleFromProperties)
{
  // The objects cover no property, a plain angle, and angles beyond a full turn in both
  // directions; "s" and "f" are there to have a static property set on them afterwards.
  load(R"(
box{ id:t="n" re-type:t="rotation" size:t="10, 10" }
box{ id:t="q" re-type:t="rotation" size:t="10, 10" background-rotation:t="90" }
box{ id:t="m" re-type:t="rotation" size:t="10, 10" background-rotation:t="-450" }
box{ id:t="w" re-type:t="rotation" size:t="10, 10" background-rotation:t="725" }
box{ id:t="s" re-type:t="rotation" size:t="10, 10" background-rotation:t="90" }
box{ id:t="f" re-type:t="rotation" size:t="10, 10" background-rotation:t="30" }
)");
  const float d = (float)(M_PI / 180);
  EXPECT_FLOAT_EQ(re<RendElemRotation>("n")->angle, 0.f);
  EXPECT_FLOAT_EQ(re<RendElemRotation>("q")->angle, 90 * d);
  EXPECT_FLOAT_EQ(re<RendElemRotation>("m")->angle, -90 * d) << "-450 is -90";
  EXPECT_FLOAT_EQ(re<RendElemRotation>("w")->angle, 5 * d) << "725 is 5";

  Object *s = obj("s");
  // Static properties hold integers, so the float is stored as its packed bits. The element takes
  // the new value only when update() runs.
  s->stProps.setProp(PROPID_BG_ROTATION, pack_float_prop(1.25f));
  s->rendElem->update(s);
  EXPECT_FLOAT_EQ(re<RendElemRotation>("s")->angle, 1.25f) << "a static angle wins over the final one";
  Object *f = obj("f");
  // Read as a float these bits are not a number, so no real angle can be mistaken for this mark.
  f->stProps.setProp(PROPID_BG_ROTATION, (int64_t)0xFFFFFFFFu);
  f->rendElem->update(f);
  EXPECT_FLOAT_EQ(re<RendElemRotation>("f")->angle, 30 * d) << "the pattern 0xffffffff falls back to the final one";
}

TEST_F(MotionElems, RotatedPassesRestoreTheTransform)
{
  // The width of 61 is odd on purpose: half of it is taken as 30, so the centre is x = 20 + 30 =
  // 50 and y = 30 + 20 = 50.
  load(R"(
box{ id:t="r" re-type:t="rotation" position:t="absolute" pos:t="20, 30" size:t="61, 40" background-color:t="#FF00FF00"
  background-rotation:t="90" text:t="Hi" color:t="#FF0000FF" }
box{ id:t="z" re-type:t="rotation" position:t="absolute" pos:t="0, 0" size:t="0, 40" background-color:t="#FF00FF00"
  background-rotation:t="90" }
box{ id:t="t0" re-type:t="rotation" position:t="absolute" pos:t="0, 0" size:t="40, 40" text:t="Hi" color:t="#00000000" }
)");
  RendElemRotation *r = re<RendElemRotation>("r");
  ASSERT_NE(r, nullptr);
  rec.tm[0][2] = 3; // a transform of the caller's own, which must come back
  Lines bg = drawOf([&] { r->renderBg(100); });
  ASSERT_GE(bg.size(), 3u);
  // Each pass reads the current transform, sets the rotation, draws the box at its unrotated
  // coordinates and puts the saved transform back as its last call. If it did not, whatever is
  // drawn next would be turned as well.
  EXPECT_EQ(bg.front(), "gui.getViewTm(false) = [1 0 3; 0 1 0]");
  EXPECT_EQ(bg[1], "gui.setRotViewTm(50, 50, 1.571, 0, true)") << "about the centre with integer halves";
  EXPECT_NE(std::find(bg.begin(), bg.end(), "gui.renderRectT(20,30 81,70 (0,0)(1,1))"), bg.end());
  EXPECT_EQ(bg.back(), "gui.setViewTm([1 0 3; 0 1 0])");
  Lines text = drawOf([&] { r->renderText(100); });
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text[1], "gui.setRotViewTm(50, 50, 1.571, 0, true)");
  // Only the start of the call is matched, so the test does not depend on the glyph data that
  // follows.
  EXPECT_NE(std::find_if(text.begin(), text.end(), [](const std::string &s) { return s.rfind("gui.renderStrBuf", 0) == 0; }),
    text.end());
  EXPECT_EQ(text.back(), "gui.setViewTm([1 0 3; 0 1 0])");
  // Nothing at all is recorded, so even the transform is left alone when there is nothing to draw.
  EXPECT_EQ(drawOf([&] { re<RendElemRotation>("z")->renderBg(100); }), Lines{}) << "an empty box";
  EXPECT_EQ(drawOf([&] { re<RendElemRotation>("t0")->renderText(100); }), Lines{}) << "text colour 0 draws nothing";
  // Each byte is 1, and at alpha 50 the integer product 1 * 50 / 100 is 0. The colour itself is
  // not 0, so the check has to be made after the fade.
  r->textColor = 0x01010101u;
  EXPECT_EQ(drawOf([&] { r->renderText(50); }), Lines{}) << "faded to 0";
}

TEST_F(MotionElems, RotatedHitTest)
{
  // The box is 60 x 20 before the turn, so the quarter turn swaps its half sizes to 10 across and
  // 30 down around the same centre.
  load(R"(box{ id:t="r" re-type:t="rotation" position:t="absolute" pos:t="100, 100" size:t="60, 20" background-rotation:t="90" })");
  RendElemRotation *r = re<RendElemRotation>("r");
  ASSERT_NE(r, nullptr);
  // Centre (130, 110); turned a quarter the box covers x 120 .. 140, y 80 .. 140.
  struct Case
  {
    int x, y;
    bool hit;
  } cases[] = {{105, 110, false}, {155, 105, false}, {130, 110, true}, {130, 85, true}, {125, 135, true},
    {121, 110, true}, {119, 110, false}, {130, 79, false}, {130, 139, true}, {130, 141, false}};
  for (const Case &c : cases)
    EXPECT_EQ(r->pointInObj(c.x, c.y), c.hit) << c.x << "," << c.y;
  // The recorded viewport bounds the test, both ends inclusive.
  r->vpLt[0] = 125, r->vpLt[1] = 0, r->vpRb[0] = 130, r->vpRb[1] = 255;
  // All four points are inside the turned box, which covers x 120 to 140 at this height, so only
  // the viewport range 125 to 130 decides the result.
  EXPECT_TRUE(r->pointInObj(125, 100));
  EXPECT_TRUE(r->pointInObj(130, 100));
  EXPECT_FALSE(r->pointInObj(124, 100));
  EXPECT_FALSE(r->pointInObj(131, 100));
}

TEST_F(MotionElems, RotatedForeground)
{
  load(R"(
box{ id:t="fg" re-type:t="rotationFg" position:t="absolute" pos:t="10, 10" size:t="40, 30" padding:t="4"
  foreground-color:t="#FF00FF00" foreground-rotation:t="180" foreground-image:t="f.png" foreground-saturate:t="0.5" }
box{ id:t="nohash" re-type:t="rotationFg" position:t="absolute" pos:t="10, 10" size:t="40, 30" foreground-color:t="ffffff" }
)");
  RendElemRotationFg *fg = re<RendElemRotationFg>("fg");
  ASSERT_NE(fg, nullptr);
  EXPECT_FLOAT_EQ(fg->fgAngle, (float)M_PI);
  EXPECT_EQ(fg->fgPic.texId, 5);
  // The picture is drawn inside the padding of 4, so the box from (10, 10) to (50, 40) becomes
  // (14, 14) to (46, 36), turned about the centre (30, 25). Alpha 50 makes both 0xFF bytes 0x7F.
  EXPECT_EQ(drawOf([&] { fg->renderFg(50); }),
    (Lines{"gui.setTexture(5)", "gui.setColor(7F007F00)", "gui.setAlphaBlend(1)", "gui.setSaturation(0.5)",
      "gui.getViewTm(false) = [1 0 0; 0 1 0]", "gui.setRotViewTm(30, 25, 3.142, 0, true)",
      "gui.renderRectT(14,14 46,36 (0,0)(1,1))", "gui.setViewTm([1 0 0; 0 1 0])", "gui.setAlphaBlend(1)",
      "gui.clearColorMatrix"}));
  EXPECT_EQ(fg->fgColor.u, 0xFF00FF00u) << "the colour is restored";

  RendElemRotationFg *nh = re<RendElemRotationFg>("nohash");
  ASSERT_NE(nh, nullptr);
  EXPECT_EQ(nh->fgColor.u, 0u) << "a colour needs its '#'";
  EXPECT_EQ(drawOf([&] { nh->renderFg(100); }), Lines{});
}

TEST_F(MotionElems, BlendSnapshotsWriteTheStaticProperties)
{
  load(R"(box{ id:t="fg" re-type:t="rotationFg" size:t="20, 20" })");
  Object *o = obj("fg");
  RendElemRotationFg *f = re<RendElemRotationFg>("fg");
  ASSERT_NE(f, nullptr);
  // The begin state is put on the element and then captured, and the end state after it in the
  // same way. A snapshot holds the values at the time of the call, so the order of these four
  // steps matters.
  f->angle = 0.f, f->fgAngle = 1.f, f->fgColor = 0x11000000u, f->fgSaturate = 0.f, f->bgColor = 0u;
  void *b = f->getBlendBuffer();
  f->angle = 2.f, f->fgAngle = 3.f, f->fgColor = 0x00FF0000u, f->fgSaturate = 1.f, f->bgColor = 0xFF000000u;
  void *e = f->getBlendBuffer();
  f->blendBuffers(o, b, e, 0.5f);
  // Blending changes the element and also writes the static property, so both are checked. The
  // fallback of -1 is not an expected value, so a property that was never written cannot pass.
  EXPECT_FLOAT_EQ(f->angle, 1.f);
  EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_BG_ROTATION, -1), 1.f);
  // Channels go begin + trunc(t * (end - begin)): 0x11 halfway to 0 is 0x11 - 8 = 9.
  EXPECT_EQ(f->fgColor.u, 0x097F0000u);
  EXPECT_EQ((uint32_t)o->stProps.getProp(PROPID_FG_COLOR, 0), 0x097F0000u);
  EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_FG_SATURATE, -1), 0.5f);
  EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_FG_ROTATION, -1), 2.f);
  EXPECT_EQ((uint32_t)o->stProps.getProp(PROPID_BG_COLOR, 0), 0x7F000000u);
  // The statics written are what the next update takes.
  f->update(o);
  EXPECT_FLOAT_EQ(f->angle, 1.f);
  EXPECT_FLOAT_EQ(f->fgAngle, 2.f);
  EXPECT_EQ(f->fgColor.u, 0x097F0000u);

  // A rotation record on its own; missing records change nothing.
  RendElemRotation rot;
  // This element belongs to no scene; "o" only receives the static property. A quarter of the way
  // from 4 to 8 is 5.
  rot.angle = 4.f;
  void *rb = rot.getBlendBuffer();
  rot.angle = 8.f;
  void *re_ = rot.getBlendBuffer();
  rot.blendBuffers(o, rb, re_, 0.25f);
  EXPECT_FLOAT_EQ(rot.angle, 5.f);
  EXPECT_FLOAT_EQ(o->stProps.getPropFloat(PROPID_BG_ROTATION, -1), 5.f);
  // The end record at t = 1 would give 8 if it were used, so an angle that stays at 5 shows that
  // the call did nothing. The assert hook records the failed check by its text instead of stopping
  // the program.
  rot.blendBuffers(o, nullptr, re_, 1.f);
  EXPECT_FLOAT_EQ(rot.angle, 5.f);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("begin_buf"));
  // Cleared so that the next check can only find an assert raised by the call with the missing end
  // record.
  vesta_test::CheckCapture::clear();
  f->blendBuffers(o, b, nullptr, 1.f);
  EXPECT_FLOAT_EQ(f->fgAngle, 2.f);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("end_buf"));
  // The caller owns the snapshots, and each is given back to the element that made it, because the
  // two element types store different records.
  rot.delBlendBuffer(rb);
  rot.delBlendBuffer(re_);
  f->delBlendBuffer(b);
  f->delBlendBuffer(e);
}

TEST_F(MotionElems, AnimatedFramesUnderThePinnedClock)
{
  CountingTexMgr mgr;
  set_elem_tex_backend(&mgr);
  // The clock has to be pinned before the scene is loaded, as the elements read their start time
  // when they are created.
  RendElemAnimated::setClock(&pinned_clock);
  const int64_t t0 = 123456789;
  pinned_ticks = t0;
  load(R"(
box{ id:t="a" re-type:t="animated" position:t="absolute" pos:t="5, 6" background-color:t="#FFFFFFFF"
  background-image:t="#anim/f%d.png" background-frames:t="4" background-fps:t="8" }
box{ id:t="w" re-type:t="animated" position:t="absolute" pos:t="5, 6" width:t="50" background-color:t="#FFFFFFFF"
  background-image:t="#anim/f%d.png" background-frames:t="4" background-fps:t="8" }
box{ id:t="none" re-type:t="animated" size:t="10, 10" background-color:t="#FFFFFFFF" }
)");
  RendElemAnimated *a = re<RendElemAnimated>("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->startTime, t0) << "the start is taken when the element is created";
  ASSERT_EQ(a->frameCount, 4);
  EXPECT_EQ(a->fps, 8);
  EXPECT_EQ(a->width, 24) << "the picture's size, rounded";
  EXPECT_EQ(a->height, 16);
  RendElemAnimated *w = re<RendElemAnimated>("w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->width, 50) << "a fixed width stays";
  EXPECT_EQ(w->height, 16) << "the height follows the picture";

  struct Case
  {
    // The frame is the elapsed time times the rate, rounded down, modulo the frame count. At 8
    // frames a second one frame lasts 125000 microseconds, so 124999 still shows frame 0, 500000
    // is step 4 and wraps to 0, and 5250000 is step 42, which gives frame 2.
    int usec, frame;
  } cases[] = {{0, 0}, {124999, 0}, {125000, 1}, {250000, 2}, {374000, 2}, {375000, 3}, {500000, 0},
    {5 * 1000000 + 250000, 2}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.usec);
    // The offset is always taken from t0 and not from the last case, so the rows do not depend on
    // each other.
    pinned_ticks = rel_ref_time_ticks(t0, c.usec);
    EXPECT_EQ(a->currentFrame(), c.frame);
    Lines d = drawOf([&] { a->renderBg(100); });
    EXPECT_EQ(d, (Lines{"gui.setTexture(" + std::to_string(a->frameTex[c.frame]) + ")", "gui.setColor(FFFFFFFF)",
                   "gui.setAlphaBlend(1)", "gui.renderRectT(5,6 29,22 (0,0)(1,1))", "gui.setAlphaBlend(1)"}));
    EXPECT_EQ(a->bgPic.texId, -1) << "the frame is only lent for the draw";
    EXPECT_EQ(a->bgPic.picId, -1);
  }
  // Every frame is a picture of its own, one reference each.
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(mgr.picRefs[a->framePic[i]], 2) << "held by both elements, frame " << i;
  RendElemAnimated *none = re<RendElemAnimated>("none");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->frameCount, 0);
  EXPECT_EQ(drawOf([&] { none->renderBg(100); }), Lines{}) << "nothing without frames";
  // The element gives no snapshot, so there is no begin or end state to blend for it.
  EXPECT_EQ(a->getBlendBuffer(), nullptr);

  // The scene is destroyed here and not left to TearDown, because the elements release their
  // frames through "mgr", which is a local and ends with this test.
  h.reset();
  EXPECT_EQ(mgr.heldPictures(), 0);
  // The entries stay in the map after release, so a count other than 0 shows a frame that was
  // released too seldom or too often.
  for (auto &kv : mgr.picRefs)
    EXPECT_EQ(kv.second, 0) << "picture " << kv.first << " released exactly once";
  EXPECT_EQ(mgr.heldTextures(), 0);
}

// A host that draws only when something changed asks the scene whether a drawn animation moved on: the scene
// says so exactly when an animated element it drew would now show another frame, without a style or layout
// pass, and asks nothing for one without frames, hidden, removed, or in a hidden scene.
TEST_F(MotionElems, SceneReportsAMovedFrameExactlyWhenTheDrawnFrameChanges)
{
  RendElemAnimated::setClock(&pinned_clock);
  const int64_t t0 = 5000;
  pinned_ticks = t0;
  load(R"(
box{ id:t="a" re-type:t="animated" position:t="absolute" pos:t="5, 6" size:t="20, 20" background-color:t="#FFFFFFFF"
  background-image:t="#anim/f%d.png" background-frames:t="4" background-fps:t="8" }
box{ id:t="still" re-type:t="animated" position:t="absolute" pos:t="40, 6" size:t="20, 20" background-color:t="#FFFFFFFF" }
)");
  ObjScene *s = h->scene.get();
  RendElemAnimated *a = re<RendElemAnimated>("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->startTime, t0);
  EXPECT_FALSE(s->animFrameMoved()) << "just drawn";

  // Two seconds in steps of 1 ms; the host draws whenever it is told to.
  int shown = a->currentFrame(), moves = 0, draws = 0;
  for (int ms = 1; ms <= 2000; ms++)
  {
    // The expected answer comes from comparing the element's current frame with the one last
    // drawn, independently of the scene's own record.
    pinned_ticks = rel_ref_time_ticks(t0, ms * 1000);
    const bool moved = a->currentFrame() != shown;
    moves += moved;
    ASSERT_EQ(s->animFrameMoved(), moved) << ms << " ms";
    EXPECT_FALSE(s->isChanged) << "a new frame needs no style or layout pass";
    if (moved)
    {
      // Frames are run only when the scene asks for them, as a host that saves work would do. The
      // question is put before the draw, when the answer must be yes, and again after it, when it
      // must be no.
      h->frame();
      draws++;
      shown = a->currentFrame();
      EXPECT_FALSE(s->animFrameMoved()) << "the new frame is drawn, " << ms << " ms";
    }
  }
  // One frame lasts 125 ms, so 2000 ms hold 16 changes, the last one at 2000 ms itself.
  EXPECT_EQ(moves, 16) << "8 frames a second";
  EXPECT_EQ(draws, 16);

  // Not drawn, the element asks for nothing.
  const auto asksWithin = [&](int from_ms, int to_ms) {
    // Steps of 5 ms are well below the 125 ms of a frame, so no change is missed, and even a span
    // of 200 ms holds at least one. The pinned clock is left at the last time tried, so later
    // spans must not start before earlier ones.
    for (int ms = from_ms; ms <= to_ms; ms += 5)
    {
      pinned_ticks = rel_ref_time_ticks(t0, ms * 1000);
      if (s->animFrameMoved())
        return true;
    }
    return false;
  };
  // A hidden scene asks for nothing either, and one shown again asks after its next draw.
  s->isVisible = false;
  // The frame runs while the scene is hidden, so that the scene can drop what it had recorded as
  // drawn.
  h->frame();
  EXPECT_FALSE(asksWithin(2000, 3000)) << "hidden scene";
  s->isVisible = true;
  // The scene is marked so that the next frame draws it; only an element that has been drawn again
  // can report a moved frame.
  s->markChanged();
  h->frame();
  EXPECT_TRUE(asksWithin(3000, 3200)) << "shown again";

  Object *ao = obj("a");
  ao->props.setProp(PROPID_DISPLAY, "hide");
  // Changing the property alone does not restyle the object. It is marked together with the scene,
  // and the flag checked after the frame proves that the style pass has really hidden it.
  ao->markFullChanged();
  s->markChanged();
  h->frame();
  ASSERT_TRUE(ao->stProps.stFlags & OBJFLAG_HIDE);
  EXPECT_FALSE(asksWithin(3200, 5000)) << "hidden element";

  ao->props.setProp(PROPID_DISPLAY, "show");
  // The same two marks are needed on the way back, or the object would keep its hidden flag.
  ao->markFullChanged();
  s->markChanged();
  h->frame();
  ASSERT_FALSE(ao->stProps.stFlags & OBJFLAG_HIDE);
  EXPECT_TRUE(asksWithin(5000, 5200)) << "shown again";

  // Removed before the next draw: the scene forgets it at once (nothing is read from the freed element).
  pinned_ticks = rel_ref_time_ticks(t0, 5200 * 1000);
  // The element is drawn once more at the pinned time, so it is on record as drawn at the moment
  // it is removed.
  h->frame();
  ASSERT_TRUE(s->delObject(ao->parent, ao, true));
  EXPECT_FALSE(asksWithin(5200, 6000)) << "removed, not drawn since";
  h->frame();
  EXPECT_FALSE(asksWithin(6000, 7000)) << "removed";
  // The object is looked up by id here because "ao" may no longer be used once the object is
  // deleted.
  EXPECT_EQ(h->byId("a"), nullptr);
}

TEST_F(MotionElems, AnimatedUpdateSkipsTheBaseSteps)
{
  CountingTexMgr mgr;
  set_elem_tex_backend(&mgr);
  // Each of the properties for colour factor, saturation and blur has a value that differs from
  // its default, so reading any of them would show. The background colour and the border are given
  // as well, since the element does take those.
  load(R"(
box{ id:t="a" re-type:t="animated" size:t="20, 20" background-color:t="#FF204060" color-factor:t="0"
  background-saturate:t="0.5" background-blur:t="yes" border:t="yes" border-color:t="#FF010203"
  background-image:t="#anim/g%d.png" background-frames:t="2" background-fps:t="-4" }
)");
  RendElemAnimated *a = re<RendElemAnimated>("a");
  ASSERT_NE(a, nullptr);
  // A factor of 0 was given, so 255 can only be the default.
  EXPECT_EQ(a->colorFactor, 255) << "\"color-factor\" is not read";
  EXPECT_EQ(a->bgColor.u, 0xFF204060u);
  EXPECT_FLOAT_EQ(a->bgSaturate, 1.f);
  EXPECT_EQ(a->flags & (RE_BG_BLUR | RE_BG_BLUR_BW), 0u);
  EXPECT_TRUE(a->flags & RE_BORDER);
  EXPECT_EQ(a->borderColor.u, 0xFF010203u);
  // A negative rate plays backwards rather than indexing before the frames.
  RendElemAnimated::setClock(&pinned_clock);
  // The element was created before the clock was pinned, so its start time is replaced to put both
  // on the same scale.
  a->startTime = pinned_ticks = 1000;
  // After 250 ms at -4 frames a second the step is -1, which wraps to frame 1 of 2; after 500 ms
  // it is -2, which wraps to frame 0.
  pinned_ticks = rel_ref_time_ticks(1000, 250000);
  EXPECT_EQ(a->currentFrame(), 1);
  pinned_ticks = rel_ref_time_ticks(1000, 500000);
  EXPECT_EQ(a->currentFrame(), 0);
  // As "mgr" is local to this test, the elements must be gone before it is.
  h.reset();
  EXPECT_EQ(mgr.heldPictures(), 0);
}

// Frames that arrive as plain textures (no picture id) are still released with the element.
TEST_F(MotionElems, AnimatedFramesOfPlainTexturesAreReleased)
{
  load(R"(box{ id:t="a" re-type:t="animated" size:t="20, 20" background-color:t="#FFFFFFFF"
  background-image:t="#anim/g%d.png" background-frames:t="3" background-fps:t="4" })");
  RendElemAnimated *a = re<RendElemAnimated>("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->frameCount, 3);
  // No texture backend is set in this test, so the frames come from FixedPictures: texture 5
  // without a picture id.
  EXPECT_EQ(a->frameTex[0], 5);
  EXPECT_EQ(a->framePic[0], -1);
  // Only the difference counts, since loading may already have released something. All three
  // frames share the texture number 5, yet each was loaded separately and needs a release of its
  // own.
  const int before = pictures.frees;
  h.reset();
  EXPECT_EQ(pictures.frees - before, 3);
}
