// The standard effects drawn through the GUI renderer on the software driver (one driver start) into a
// 128 x 128 target and read back at fixed frame times: a fade's drawn level, a blend's cross-fade of two flat
// looks, an expand's visible rows, a move's place and a sector's swept angle; then a fading box dragged and
// dropped (pointer events handed to the scene), whose fade goes on through its copy and back without a jump.
#include "../support/sceneHarness.h"
#include "../support/scenePixels.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiUtils.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
using namespace vegui;

constexpr int W = 128, H = 128;
constexpr uint32_t CLEAR = 0xFF000000u;

// On black: a white fade-in, a red box that blends to blue, a 24 x 40 expand filled by a white child (the
// visible zone clips what is drawn inside the element, not its own background) and a green box moving 80 pixels
// to the right, and a white sector element whose slice a "sector" run opens clockwise from 12 o'clock to a full
// turn, each over its own effect time.
const char *SCENE = R"(
root{
  re-type:t="root" background-color:t="#FF000000" position:t="absolute" pos:t="0, 0" size:t="128, 128"
  b{ id:t="fa" position:t="absolute" pos:t="4, 4" size:t="24, 24" background-color:t="#FFFFFFFF" }
  b{ id:t="bl" position:t="absolute" pos:t="36, 4" size:t="24, 24" background-color:t="#FFFF0000" }
  b{ id:t="ex" position:t="absolute" pos:t="68, 4" size:t="24, 40"
    b{ position:t="absolute" pos:t="0, 0" size:t="24, 40" background-color:t="#FFFFFFFF" } }
  b{ id:t="mv" position:t="absolute" pos:t="4, 64" size:t="16, 16" background-color:t="#FF00FF00" }
  b{ id:t="se" re-type:t="sector" position:t="absolute" pos:t="64, 84" size:t="40, 40" background-color:t="#FFFFFFFF"
     sector-angle-1:t="0" sector-angle-2:t="0" }
}
)";
const char *STYLE = R"(#fa { effect: fade; effect-time: 500; }
#bl { effect: blend; effect-time: 500; }
#ex { effect: expand; effect-time: 400; }
#mv { effect: move; effect-time: 800; effect-move-x: 80; }
#se { effect: sector; effect-time: 400; effect-angle-2: 360; }
)";

struct EffectPixels : vegui_test::ScenePixels<EffectPixels>
{
  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI effect pixel test", W, H))
      return;
    add_std_rendelem_creator_factory();
    register_all_std_effects();
    register_std_behaviour_draggable();
    register_std_behaviour_drag();
    register_std_behaviour_drag_drop();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite() { finishSuite(); }

  // The host's frame of 10 ms: act (effects), style and layout, then drawing into the target, read back.
  // With whole, the scene's own pass (popups and the floating drag copy included).
  static std::vector<uint32_t> frame(ObjScene &scene, bool whole = false)
  {
    scene.act(0.01f);
    scene.beforeRender();
    if (vegui_test::SceneHarness::createElems(scene.root))
    {
      scene.markChanged();
      scene.beforeRender();
    }
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    setViewportSimple(true);
    if (whole)
      scene.render();
    else
    {
      scene.rendObjs.clear();
      Tab<Object *> popups(uimem);
      scene.root->render(popups, RENDER_STAGE_NORMAL);
    }
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }
  // The rows of the one case (one driver start for the program).
  void effectsAtFixedFrameTimes();
  void draggedFadeHandedBack();

  static uint32_t px(const std::vector<uint32_t> &img, int x, int y) { return img[size_t(y) * W + x]; }
  static int chan(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }
};

// One channel of a flat look drawn at a level (percent) over what is there: Image.blend(under, look, a) with
// the alpha a = 255 * level / 100 (whole steps) / 255, except that the base element scales the look's colour by
// the level as well as its alpha before blending by alpha, so the look comes in at about a^2.
double drawn(int under, int look, int level)
{
  const int alpha = 255 * level / 100, scaled = look * level / 100;
  return under * (1 - alpha / 255.0) + scaled * (alpha / 255.0);
}

// A fading source in a drag container, and a place to drop it.
const char *DRAG_SCENE = R"(
root{
  re-type:t="root" background-color:t="#FF000000" position:t="absolute" pos:t="0, 0" size:t="128, 128"
  box{ id:t="cont" position:t="absolute" pos:t="0, 0" size:t="128, 128" behaviour:t="drag"
    box{ id:t="src" position:t="absolute" pos:t="10, 10" size:t="30, 30" behaviour:t="draggable"
         background-color:t="#FFFFFFFF" }
    box{ id:t="dst" position:t="absolute" pos:t="70, 70" size:t="50, 50" behaviour:t="dragDrop" } }
}
)";
const char *DRAG_STYLE = "#src { effect: fade; effect-time: 500; draggable-effect-continue: yes; }";

bool load_scene(ObjScene &scene, const char *text, const char *css)
{
  scene.calc->rootWidth = W, scene.calc->rootHeight = H;
  DataBlock blk;
  const bool prev = DataBlock::allowSimpleString;
  DataBlock::allowSimpleString = true;
  const bool ok = blk.loadText(text, (int)strlen(text));
  DataBlock::allowSimpleString = prev;
  if (!ok)
    return false;
  blk.setStr("cssText", css);
  return scene.loadScene(blk, nullptr, "");
}

void start_effect(Object *o)
{
  o->props.setProp(PROPID_START_EFFECT, "1");
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}
} // namespace

void EffectPixels::effectsAtFixedFrameTimes()
{
  ObjScene scene(nullptr, 1 << 18);
  ASSERT_TRUE(load_scene(scene, SCENE, STYLE));
  std::vector<uint32_t> img;
  for (int i = 0; i < 3; i++)
    img = frame(scene);
  Object *fa = scene.findObject("fa", scene.root, PROPID_ID), *bl = scene.findObject("bl", scene.root, PROPID_ID),
         *ex = scene.findObject("ex", scene.root, PROPID_ID), *mv = scene.findObject("mv", scene.root, PROPID_ID),
         *se = scene.findObject("se", scene.root, PROPID_ID);
  ASSERT_TRUE(fa && bl && ex && mv && se);
  ASSERT_EQ(px(img, 48, 16) & 0xFFFFFF, 0xFF0000u) << "red before the blend";

  for (Object *o : {fa, bl, ex, mv, se})
    start_effect(o);
  // Frame 0 starts the effects (the move asks for the style once more and starts a frame later); frame k shows
  // k * 10 ms of the run.
  img = frame(scene);
  ASSERT_TRUE(fa->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);
  ASSERT_NE(bl->prevRendElem, nullptr);
  // The blend's new element takes the changed look; the previous one keeps the red.
  bl->props.setProp(PROPID_BG_COLOR, "#FF0000FF");
  bl->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  scene.markChanged();

  const int rowFrames[] = {10, 25, 40, 45};
  int k = 0;
  for (int rowFrame : rowFrames)
  {
    while (k < rowFrame)
    {
      img = frame(scene);
      k++;
    }
    const int t = k * 10;
    SCOPED_TRACE("t = " + std::to_string(t) + " ms");

    // fade: the white box at the level floor(0.2 t) over black.
    const int fadeLevel = (int)floor(0.2 * t);
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(chan(px(img, 16, 16), shift), drawn(0, 255, fadeLevel), 1) << "fade level " << fadeLevel;

    // blend: the blue look at the level floor(0.2 t) over the red one at full, as Image.blend(red, blue, a).
    const int blendLevel = (int)floor(0.2 * t);
    const uint32_t b = px(img, 48, 16);
    EXPECT_NEAR(chan(b, 16), drawn(255, 0, blendLevel), 2) << "red";
    EXPECT_NEAR(chan(b, 8), 0, 2) << "green";
    EXPECT_NEAR(chan(b, 0), drawn(0, 255, blendLevel), 2) << "blue";

    // expand: min(floor(40 / 400 * t), 40) rows from the top, whole rows of the box.
    int rowsShown = 0;
    for (int y = 0; y < 60; y++) // above the sector
      if ((px(img, 80, y) & 0xFFFFFF) == 0xFFFFFFu)
        rowsShown++;
    EXPECT_EQ(rowsShown, std::min((int)floor(0.1 * t), 40));
    if (rowsShown > 0)
    {
      EXPECT_EQ(px(img, 80, 4) & 0xFFFFFF, 0xFFFFFFu) << "uncovered from the top";
    }

    // move: 0.1 px/ms from x 4, its run 10 ms behind.
    int left = -1;
    for (int x = 0; x < W && left < 0; x++)
      if ((px(img, x, 72) & 0xFFFFFF) == 0x00FF00u)
        left = x;
    EXPECT_NEAR(left, 4 + (int)floor(0.1 * (t - 10)), 1);

    // sector: the slice covers clock angles 0 .. floor(0.9 t) (a full turn once the run ended past 400 ms),
    // sampled on a circle of radius 14 around the box centre, away from the moving edge.
    const int swept = t > 400 ? 360 : (int)floor(0.9 * t);
    for (int deg = 10; deg < 360; deg += 20)
    {
      if (abs(deg - swept) < 8)
        continue;
      const double r = deg * M_PI / 180.0;
      const int sx = 84 + (int)lround(14 * sin(r)), sy = 104 - (int)lround(14 * cos(r));
      const bool white = (px(img, sx, sy) & 0xFFFFFF) == 0xFFFFFFu;
      EXPECT_EQ(white, deg < swept) << "clock angle " << deg << " of " << swept;
    }
  }
}

// The drag's copy runs the fade on while the source is hidden, and the dropped source takes it back: the white
// drawn wherever the fading box is shows the level of one unbroken clock, frame after frame, up to full.
void EffectPixels::draggedFadeHandedBack()
{
  ObjScene scene(nullptr, 1 << 18);
  ASSERT_TRUE(load_scene(scene, DRAG_SCENE, DRAG_STYLE));
  std::vector<uint32_t> img;
  for (int i = 0; i < 3; i++)
    img = frame(scene);
  Object *cont = scene.findObject("cont", scene.root, PROPID_ID), *src = scene.findObject("src", scene.root, PROPID_ID);
  ASSERT_TRUE(cont && src);
  const unsigned srcUid = src->uid;
  start_effect(src);
  img = frame(scene);
  ASSERT_TRUE(src->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);

  // Frame k shows k * 10 ms of the fade; the box drawn is the source or, while dragged, its copy.
  auto check = [&](int k, const char *what) {
    Object *s = scene.findObjByUid(srcUid, scene.root);
    Object *shown = cont->children.size() == 3 ? cont->children.back() : s;
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->rendElem, nullptr);
    const int cx = shown->rendElem->x + 15, cy = shown->rendElem->y + 15;
    const int level = std::min((int)floor(0.2 * k * 10), 100);
    EXPECT_NEAR(chan(px(img, cx, cy), 8), drawn(0, 255, level), 1) << what << ", frame " << k << " at " << cx << "," << cy;
  };
  auto pointer = [&](InputEvent ev, short x, short y, int btns) {
    scene.lastCursorPos = IPoint2(x, y);
    scene.onMouseEvent(ev, ev == IEV_MOUSE_MOVE ? -1 : 0, x, y, btns);
  };
  int k = 0;
  auto next = [&](const char *what) {
    img = frame(scene, true);
    check(++k, what);
  };
  while (k < 15)
    next("before the drag");
  pointer(IEV_MOUSE_MOVE, 20, 20, 0);
  pointer(IEV_MOUSE_DOWN, 20, 20, 1);
  next("pressed");
  for (int step = 0; step < 15; step++)
  {
    pointer(IEV_MOUSE_MOVE, (short)(30 + step * 4), (short)(30 + step * 4), 1);
    next("dragged");
  }
  ASSERT_EQ(cont->children.size(), 3) << "the floating copy is drawn";
  pointer(IEV_MOUSE_UP, 90, 90, 0);
  next("dropped");
  ASSERT_EQ(cont->children.size(), 2) << "the copy went";
  src = scene.findObjByUid(srcUid, scene.root);
  ASSERT_NE(src, nullptr);
  EXPECT_GE(scene.effectObj.find(src), 0) << "the source runs the fade on";
  while (k < 55)
    next("after the drop");
  EXPECT_FALSE(src->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE) << "ended";
}

TEST_F(EffectPixels, EffectsAndADraggedFadeAtFixedFrameTimes)
{
  {
    SCOPED_TRACE("fade, blend, expand, move and sector");
    effectsAtFixedFrameTimes();
  }
  {
    SCOPED_TRACE("the dragged fade");
    draggedFadeHandedBack();
  }
}
