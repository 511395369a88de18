// Two frames of a menu drawn through the GUI renderer on the software driver (one driver start for the
// program) into a 256 x 256 target: the root column at rest, then a sub-menu half open over its collapsing
// parent. The read-back is compared with the reference composer's picture of the same boxes and DejaVu Sans
// runs at the places and opacities the menu drew them: the mark bar exactly, text within 2 per channel.
#include "../support/sceneHarness.h"
#include "../support/queueInjector.h"
#include "bhvMenu.h"
#include "../support/scenePixels.h"

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <humanInput/hiGlobals.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>
#include <vestaTest/cpuRaster.h>
#include <vestaTest/inputDoubles.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace vegui;
using namespace vegui_test;

constexpr int W = 256, H = 256;
constexpr uint32_t BAR = 0xFF1E3CF0u;

struct MenuPixels : vegui_test::ScenePixels<MenuPixels>
{

  static void SetUpTestSuite()
  {
    bufferQuads = 4096, bufferExtra = 256;
    if (!startSuite("veGUI menu pixel test", W, H, "text"))
      return;
  }
  static void TearDownTestSuite()
  {
    finishSuite();
  }
  static std::vector<uint32_t> frame(ObjScene &scene)
  {
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
    StdGuiRender::start_render();
    scene.render();
    StdGuiRender::end_render();
    d3d::set_render_target();
    std::vector<uint32_t> out = readTarget();
    d3d::update_screen();
    vesta_frame_no++;
    return out;
  }
};

std::vector<uint8_t> read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The composer's table: the bar, then every option the menu drew, in drawing order.
struct Table
{
  std::ostringstream ops;
  bool first = true;
  void op(const std::string &s)
  {
    ops << (first ? "" : ",\n") << s;
    first = false;
  }
  static std::string rgba(uint32_t c)
  {
    char b[64];
    snprintf(b, sizeof(b), "[%u, %u, %u, %u]", (c >> 16) & 255, (c >> 8) & 255, c & 255, c >> 24);
    return b;
  }
  void box(int x0, int y0, int x1, int y1, uint32_t c)
  {
    op("{\"op\": \"box\", \"rect\": [" + std::to_string(x0) + ", " + std::to_string(y0) + ", " + std::to_string(x1) + ", " +
       std::to_string(y1) + "], \"color\": " + rgba(c) + "}");
  }
  void text(int x, int y, const char *s, uint32_t c)
  {
    op("{\"op\": \"text\", \"font\": \"" FONT_TEST_TTF_DIR "/DejaVuSans.ttf\", \"px\": 16, \"pen\": [" + std::to_string(x) + ", " +
       std::to_string(y) + "], \"text\": \"" + s + "\", \"color\": " + rgba(c) + "}");
  }
  std::vector<uint8_t> compose(const std::string &dir, const std::string &name)
  {
    std::ofstream(dir + "/" + name + ".json") << "{\"size\": [256, 256], \"background\": [0, 0, 0], \"ops\": [\n"
                                              << ops.str() << "]}\n";
    const std::string cmd = FONT_TEST_PYTHON " " REFCOMPOSE " '" + dir + "/" + name + ".json' '" + dir + "/" + name + ".raw'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return read_file(dir + "/" + name + ".raw");
  }
};

// Root options o0..o5, each an "ab" caption 100 pixels wide; o1 opens o1a, o1b, o1c.
const char *const scene_text = R"(
menu{ id:t='m' behaviour:t='menu' position:t='absolute' pos:t='10, 10' size:t='200, 200' item-height:t='30'
  opt{ id:t='o0' text:t='ab' font:t='text' color:t='#FFFFFFFF' width:t='100' height:t='20' }
  opt{ id:t='o1' text:t='cd' font:t='text' color:t='#FFFFFFFF' width:t='100' height:t='20'
    opt{ id:t='o1a' text:t='ef' font:t='text' color:t='#FFF0E040' width:t='60' height:t='20' }
    opt{ id:t='o1b' text:t='gh' font:t='text' color:t='#FFF0E040' width:t='60' height:t='20' }
    opt{ id:t='o1c' text:t='ij' font:t='text' color:t='#FFF0E040' width:t='60' height:t='20' } }
  opt{ id:t='o2' text:t='kl' font:t='text' color:t='#FFFFFFFF' width:t='100' height:t='20' }
  opt{ id:t='o3' text:t='mn' font:t='text' color:t='#FFFFFFFF' width:t='100' height:t='20' }
  opt{ id:t='o4' text:t='op' font:t='text' color:t='#FFFFFFFF' width:t='100' height:t='20' }
  opt{ id:t='o5' text:t='qr' font:t='text' color:t='#FFFFFFFF' width:t='100' height:t='20' }
}
)";

struct Drawn
{
  RendElemText *re;
  int opacity;
};

// Records what the menu drew: each option's element and the opacity of its background pass.
std::vector<Drawn> *drawn = nullptr;
struct TracedText : RendElemText
{
  void renderBg(int opacity) override
  {
    if (drawn)
      drawn->push_back({this, opacity});
    RendElemText::renderBg(opacity);
  }
};
} // namespace

TEST_F(MenuPixels, RestingAndOpeningFramesMatchTheComposer)
{
  reset_test_registries();
  add_std_rendelem_creator_factory();
  override_rendelem_type("text", [] { return (IRenderElem *)new TracedText; });
  vesta_test::FakeKeyboardDrv<> kbd{1};
  HumanInput::IGenKeyboardClassDrv *prevKbd = global_cls_drv_kbd;
  global_cls_drv_kbd = &kbd;
  register_device_keyboard();
  {
    SceneHarness h;
    set_gui_renderer(std_gui_renderer());
    register_std_behaviour_menu();
    MenuBhv *bhv = static_cast<MenuBhv *>(get_gui_behaviour(get_gui_behaviour_id("menu")));
    ASSERT_NE(bhv, nullptr);
    ASSERT_TRUE(h.load(scene_text));
    Object *m = h.byId("m");
    MenuBhv::Menu *rec = bhv->getMenu(m);
    ASSERT_NE(rec, nullptr);
    rec->markBar->props.setProp(PROPID_BG_COLOR, "#FF1E3CF0");
    rec->markBar->applyCss(true, false);
    h.scene->selectTrg(m, false, false);
    QueueInjector q{h.scene.get()};

    struct Step
    {
      const char *name;
      std::vector<int> keys;
      int acts;
    } steps[] = {
      {"rest", {}, 1},
      // Down to o1 and scroll onto the bar (6 acts at 5 px), open it, two acts into the opening.
      {"opening", {208}, 8},
    };
    for (const Step &s : steps)
    {
      SCOPED_TRACE(s.name);
      for (int k : s.keys)
      {
        q.keyDown(k);
        q.keyUp(k);
      }
      for (int a = 0; a < s.acts; a++)
        h.frame(0.1f);
      if (std::string(s.name) == "opening")
      {
        q.keyDown(205);
        q.keyUp(205);
        h.frame(0.1f);
        h.frame(0.1f);
        ASSERT_NE(rec->previous, nullptr);
        ASSERT_GT(rec->expand, 0);
        ASSERT_LT(rec->expand, 0x10000) << "caught half open";
      }
      // Frames without acts until every glyph is in the atlas: the same picture each time.
      std::vector<Drawn> list;
      std::vector<uint32_t> img;
      for (int i = 0; i < 4; i++)
      {
        list.clear();
        drawn = &list;
        img = frame(*h.scene);
        drawn = nullptr;
      }
      ASSERT_FALSE(list.empty());

      IRenderElem *bar = rec->markBar->rendElem;
      Table t;
      t.box(bar->x, bar->y, bar->x + bar->width, bar->y + bar->height, BAR);
      for (const Drawn &d : list)
      {
        uint32_t c = d.re->textColor;
        // The element fades its colour bytes by the opacity; the composer blends by the alpha.
        uint32_t faded = 0;
        for (int sh = 0; sh < 32; sh += 8)
          faded |= ((((c >> sh) & 0xFFu) * (uint32_t)d.opacity / 100u) & 0xFFu) << sh;
        t.text(d.re->x + d.re->textOfs.x, d.re->y + d.re->textOfs.y, d.re->text, faded);
      }
      std::vector<uint8_t> ref = t.compose(fontDir, s.name);
      ASSERT_EQ(ref.size(), size_t(W) * H * 3);

      int bad = 0, ink = 0, barExact = 0;
      for (int i = 0; i < W * H; i++)
      {
        const uint32_t c = img[i];
        const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
        ink += (r | g | b) != 0;
        const int d = std::max({abs(r - ref[i * 3]), abs(g - ref[i * 3 + 1]), abs(b - ref[i * 3 + 2])});
        if (d > 2 && bad++ < 8)
          ADD_FAILURE() << "pixel (" << i % W << ", " << i / W << ") is " << std::hex << (c & 0xFFFFFF) << ", reference "
                        << int(ref[i * 3]) << " " << int(ref[i * 3 + 1]) << " " << int(ref[i * 3 + 2]) << std::dec;
      }
      EXPECT_EQ(bad, 0);
      // Where the composer shows the bar's colour alone, two pixels clear of any caption (a glyph's quad
      // reaches past its ink), the frame shows it exactly.
      auto bare = [&](int x, int y) {
        for (int dy = -2; dy <= 2; dy++)
          for (int dx = -2; dx <= 2; dx++)
          {
            const int px = x + dx, py = y + dy;
            if (px < bar->x || py < bar->y || px >= bar->x + bar->width || py >= bar->y + bar->height)
              continue;
            const size_t j = size_t(py) * W + px;
            if (ref[j * 3] != ((BAR >> 16) & 255) || ref[j * 3 + 1] != ((BAR >> 8) & 255) || ref[j * 3 + 2] != (BAR & 255))
              return false;
          }
        return true;
      };
      // The bar's quad as the CPU rasteriser covers it.
      vesta_test::CpuRaster cpu{W, H, 0xFF000000u};
      {
        using V = vesta_test::CpuRaster::Vertex;
        const float l = (float)bar->x, t0 = (float)bar->y, r = (float)(bar->x + bar->width), b = (float)(bar->y + bar->height);
        const auto c = vesta_test::CpuRaster::unpack(BAR);
        cpu.quad(V{l, t0, c, 0, 0}, V{r, t0, c, 0, 0}, V{r, b, c, 0, 0}, V{l, b, c, 0, 0}, nullptr, vesta_test::CpuRaster::OPAQUE);
      }
      int barWrong = 0;
      for (int y = bar->y; y < bar->y + bar->height; y++)
        for (int x = bar->x; x < bar->x + bar->width; x++)
        {
          const size_t i = size_t(y) * W + x;
          if (!bare(x, y))
            continue;
          barExact++;
          if ((img[i] & 0xFFFFFF) != (cpu.at(x, y) & 0xFFFFFF) && barWrong++ < 4)
            ADD_FAILURE() << "bar pixel (" << x << ", " << y << ") is " << std::hex << (img[i] & 0xFFFFFF) << std::dec;
        }
      EXPECT_EQ(barWrong, 0);
      EXPECT_GT(barExact, bar->width * bar->height / 2) << "most of the bar is bare";
      EXPECT_GT(ink, 200) << "something drawn";
    }
    set_gui_renderer(nullptr);
  }
  clear_devices();
  global_cls_drv_kbd = prevKbd;
  reset_test_registries();
}
