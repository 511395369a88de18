// A "basicTransparency" fade of a flat white panel drawn through the GUI renderer on the software driver (one
// driver start) into a 64 x 64 target, read back at fixed frame times: the drawn level follows the colour
// factor of the linear run from 0 to 255.
#include "../support/sceneHarness.h"
#include "../support/scenePixels.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <veGUI/bhvNativeAnim.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

#include <string.h>
#include <string>
#include <vector>

namespace
{
using namespace vegui;

constexpr int W = 64, H = 64;

const char *SCENE = R"(
root{
  re-type:t="root" background-color:t="#FF000000" position:t="absolute" pos:t="0, 0" size:t="64, 64"
  b{ id:t="p" position:t="absolute" pos:t="16, 16" size:t="32, 32" background-color:t="#FFFFFFFF"
     behaviour:t="basicTransparency" transp-base:t="0" transp-end:t="255" transp-time:t="1000" blend-time:t="0" }
}
)";

struct AnimPixels : vegui_test::ScenePixels<AnimPixels>
{
  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI animation pixel test", W, H))
      return;
    add_std_rendelem_creator_factory();
    init_scene_events();
    register_std_behaviour_native_anim();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite() { finishSuite(); }

  // The host's frame: act (the animation's timer), style and layout, then drawing, read back.
  static std::vector<uint32_t> frame(ObjScene &scene, float dt)
  {
    scene.act(dt);
    scene.beforeRender();
    if (vegui_test::SceneHarness::createElems(scene.root))
    {
      scene.markChanged();
      scene.beforeRender();
    }
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    setViewportSimple(true);
    scene.rendObjs.clear();
    Tab<Object *> popups(uimem);
    scene.root->render(popups, RENDER_STAGE_NORMAL);
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }
  static uint32_t px(const std::vector<uint32_t> &img, int x, int y) { return img[size_t(y) * W + x]; }
  static int chan(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }
};

bool load_scene(ObjScene &scene, const char *text)
{
  scene.calc->rootWidth = W, scene.calc->rootHeight = H;
  DataBlock blk;
  const bool prev = DataBlock::allowSimpleString;
  DataBlock::allowSimpleString = true;
  const bool ok = blk.loadText(text, (int)strlen(text));
  DataBlock::allowSimpleString = prev;
  return ok && scene.loadScene(blk, nullptr, "");
}
} // namespace

// Rows: frame times of 125 ms steps. The factor v = 0 + (255 - 0) * timer scales the look's colour and alpha,
// so white over black is drawn at v * v / 255.
TEST_F(AnimPixels, TransparencyFadeAtFixedFrameTimes)
{
  ObjScene scene(nullptr, 1 << 18);
  ASSERT_TRUE(load_scene(scene, SCENE));
  std::vector<uint32_t> img;
  for (int i = 0; i < 2; i++)
    img = frame(scene, 0.0f); // the tree, the attach and the first layout; no time passes
  Object *p = scene.findObject("p", scene.root, PROPID_ID);
  ASSERT_TRUE(p);
  p->stProps.setProp(timer_transp_propid, pack_float_prop(0));
  for (int k = 1; k <= 8; k++)
  {
    img = frame(scene, 0.125f);
    const float t = p->stProps.getPropFloat(timer_transp_propid, -1);
    SCOPED_TRACE("frame " + std::to_string(k) + ", timer " + std::to_string(t));
    EXPECT_FLOAT_EQ(t, k * 0.125f);
    const int v = (int)(255.0f * t);
    EXPECT_EQ(p->finalProps.getPropInt(PROPID_COLOR_FACTOR, -1), v);
    const double want = v * (v / 255.0);
    for (int shift : {0, 8, 16})
    {
      EXPECT_NEAR(chan(px(img, 32, 32), shift), want, 1) << "inside the panel";
      EXPECT_EQ(chan(px(img, 4, 4), shift), 0) << "outside stays black";
    }
  }
}
