// Accordion and spinner frames drawn through the GUI renderer on the software driver (one driver start): two
// mid-slide frames of a sliding list, with the closing and the opening part at the heights of the fixed-point
// speeds, and a circular spinner crossing its seam, its strip clipped between the buttons and drawn twice,
// all against the CPU rasteriser drawing the expected rectangles.
#include "../support/sceneHarness.h"
#include "../support/scenePixels.h"
#include <vestaTest/cpuRaster.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiUtils.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

using vesta_test::CpuRaster;

namespace
{
using namespace vegui;
constexpr int W = 256, H = 256;
constexpr uint32_t CLEAR = 0xFF000000u;
const uint32_t GREY = 0xFF787878u, RED = 0xFFFA1414u, BLUE = 0xFF1E3CF0u, GREEN = 0xFF14E628u, YELLOW = 0xFFF0DC14u,
               CYAN = 0xFF14DCDCu, WHITE = 0xFFF0F0F0u;

// Holds the expected frame. A later box covers an earlier one, so the calls have to go from back
// to front, as the GUI draws.
struct Oracle
{
  CpuRaster cpu{W, H, CLEAR};
  // A box clipped to (cl, ct, cr, cb).
  void box(int l, int t, int r, int b, uint32_t c, int cl = 0, int ct = 0, int cr = W, int cb = H)
  {
    // The box is cut down to its overlap with the clip rectangle. One that lies wholly outside
    // ends with its edges met or crossed and is dropped.
    l = std::max(l, cl), t = std::max(t, ct), r = std::min(r, cr), b = std::min(b, cb);
    if (l >= r || t >= b) return;
    cpu.rect((float)l, (float)t, (float)r, (float)b, CpuRaster::unpack(c));
  }
};

struct AccordionPixels : vegui_test::ScenePixels<AccordionPixels>
{

  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI accordion pixel test", W, H))
      return;
    // Element creators and behaviours are registered before a scene is loaded, as the scenes refer
    // to behaviours by name.
    add_std_rendelem_creator_factory();
    register_all_std_behaviours();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite()
  {
    finishSuite();
  }
  static std::unique_ptr<ObjScene> load(const char *text, const char *css)
  {
    std::unique_ptr<ObjScene> s(new ObjScene(nullptr, 1 << 16));
    // The layout root is as large as the render target, so layout coordinates can be used directly
    // as pixels in the expected frame.
    s->calc->rootWidth = W;
    s->calc->rootHeight = H;
    DataBlock blk;
    // This switch is static and so shared with other DataBlock parsing; its previous value is put
    // back straight after the load.
    bool prev = DataBlock::allowSimpleString;
    DataBlock::allowSimpleString = true;
    EXPECT_TRUE(blk.loadText(text, (int)strlen(text)));
    DataBlock::allowSimpleString = prev;
    blk.setStr("cssText", css);
    EXPECT_TRUE(s->loadScene(blk, nullptr, ""));
    return s;
  }
  // One act of the given step with the host's style, layout and element passes.
  static void act(ObjScene &s, float dt)
  {
    s.act(dt);
    s.beforeRender();
    // Elements created in this pass were missing from the layout just done, so the scene is marked
    // changed and laid out again before anything reads their positions.
    if (vegui_test::SceneHarness::createElems(s.root))
    {
      s.markChanged();
      s.beforeRender();
    }
  }
  static std::vector<uint32_t> draw(ObjScene &s)
  {
    // A step of zero brings layout and elements up to date without moving the slide, so the frame
    // shows the elapsed time the caller has just checked.
    act(s, 0);
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    s.render();
    StdGuiRender::end_render();
    // The texture must no longer be bound as the render target when it is read back.
    d3d::set_render_target();
    return readTarget();
  }
  static Object *byId(ObjScene &s, const char *id) { return s.findObject(id, s.root, PROPID_ID); }
};

const char *const list_scene = R"(
box{ id:t="root" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="acc" position:t="absolute" pos:t="10, 10" flow:t="vertical" behaviour:t="slidinglist"
    box{ id:t="b0" flow:t="vertical"
      box{ class:t="caption" size:t="100, 20" } box{ class:t="details" id:t="d0" width:t="100" height:t="60" } }
    box{ id:t="b1" flow:t="vertical"
      box{ class:t="caption" size:t="100, 20" } box{ class:t="details" id:t="d1" width:t="100" height:t="120" } }
    box{ id:t="b2" flow:t="vertical"
      box{ class:t="caption" size:t="100, 20" } box{ class:t="details" id:t="d2" width:t="100" height:t="90" } } }
}
)";
// The colours repeat the constants used for the expected frame, so both have to change together.
// The sliding parts differ in colour, which makes a swapped pair visible.
const char *const list_css = "#root { background-color: #FF787878; }\n"
                             ".caption { background-color: #FFFA1414; }\n"
                             "#d0 { background-color: #FF1E3CF0; }\n"
                             "#d1 { background-color: #FF14E628; }\n"
                             "#d2 { background-color: #FFF0DC14; }\n";

// Five 40 × 20 items in a 120 × 40 circular spinner at (20, 100); the buttons 16 × 20.
const char *const spin_scene = R"(
box{ id:t="root" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="sp" position:t="absolute" pos:t="20, 100" size:t="120, 40" flow:t="horizontal" circular:t="yes"
    slideTime:t="200" behaviour:t="spinnerListBox"
    box{ id:t="i0" size:t="40, 20" } box{ id:t="i1" size:t="40, 20" } box{ id:t="i2" size:t="40, 20" }
    box{ id:t="i3" size:t="40, 20" } box{ id:t="i4" size:t="40, 20" } }
}
)";
const char *const spin_css = "#root { background-color: #FF787878; }\n"
                             ".next { size: 16, 20; background-color: #FFF0F0F0; }\n"
                             ".prev { size: 16, 20; background-color: #FFF0F0F0; }\n"
                             "#i0 { background-color: #FFFA1414; }\n#i1 { background-color: #FF1E3CF0; }\n"
                             "#i2 { background-color: #FF14E628; }\n#i3 { background-color: #FFF0DC14; }\n"
                             "#i4 { background-color: #FF14DCDC; }\n";

int opened_at(int E, int h)
{
  // For a 60 pixel part the speed is 490, and 100 ms give 49000 / 4096 = 11 pixels. For 120 pixels
  // it is 981, which gives 23.
  return (int)((int64_t)E * ((int64_t)h * 4096 / 501) / 4096);
}
} // namespace

TEST_F(AccordionPixels, MidSlideFramesAndTheSpinnerSeamMatchTheCpuRasteriser)
{
  // Sliding list: b0 open, then b1 opening while d0 closes, read at 100 and 200 ms.
  std::unique_ptr<ObjScene> s = load(list_scene, list_css);
  for (int i = 0; i < 3; i++) act(*s, 0);
  Object *acc = byId(*s, "acc");
  set_value_int(acc, 0);
  // Lets d0 open fully, so that its closing starts from 60. The limit of 40 acts is 800 ms, well
  // above the slide's half second.
  for (int i = 0; i < 40 && (acc->stProps.stFlags2 & 0x800000u); i++) act(*s, 0.02f);
  set_value_int(acc, 1);
  for (int E : {100, 200})
  {
    SCOPED_TRACE(E);
    // The second pass continues the same slide: five acts of 20 ms bring it from 100 to 200 ms.
    for (int i = 0; i < 5; i++) act(*s, 0.02f);
    ASSERT_EQ(acc->stProps.getProp(PROPID_TIMER_FULL_TIME, -1), E);
    // At 100 ms d0 is 60 - 11 = 49 high and d1 23; at 200 ms they are 37 and 47.
    const int h0 = 60 - opened_at(E, 60), h1 = std::max(1, opened_at(E, 120));
    Oracle o;
    o.box(0, 0, W, H, GREY);
    // Running top edge of the stack. At 100 ms the captions start at 10, 79 and 122, with d0 from
    // 30 to 79 and d1 from 99 to 122; the closed d2 adds nothing.
    int y = 10;
    o.box(10, y, 110, y + 20, RED), y += 20;
    o.box(10, y, 110, y + h0, BLUE), y += h0;
    o.box(10, y, 110, y + 20, RED), y += 20;
    o.box(10, y, 110, y + h1, GREEN), y += h1;
    o.box(10, y, 110, y + 20, RED);
    EXPECT_EQ(o.cpu.compare(draw(*s), 0), "") << "d0 " << h0 << ", d1 " << h1;
  }
  // Assigning the new scene directly would load it while the old one still exists; the reset
  // destroys the list scene first.
  s.reset();

  // Spinner: from 4 "prev" selects 0 and the strip goes forward across the seam.
  s = load(spin_scene, spin_css);
  for (int i = 0; i < 3; i++) act(*s, 0);
  Object *sp = byId(*s, "sp");
  set_value_int(sp, 4);
  for (int i = 0; i < 20 && (sp->stProps.stFlags2 & 0x800000u); i++) act(*s, 0.02f);
  // The behaviour keeps its button objects as integers in properties, so the pointer is cast back;
  // 0 means there is no button.
  Object *prev = (Object *)(intptr_t)sp->stProps.getProp(get_prop_name_id(":spinner_listbox_button_dec"), 0);
  ASSERT_TRUE(prev);

  for (IBehaviour *b : sp->behaviours) b->receiveEvent(sp, 0, prev, nullptr, INITIALIZER_INPUT);
  // 40 ms of the 200 ms slide leave the strip part of the way across the seam.
  act(*s, 0.04f);
  ASSERT_EQ(sp->stProps.getProp(get_prop_name_id("circular"), 0), 1) << "wrapping forward";
  Object *next = (Object *)(intptr_t)sp->stProps.getProp(get_prop_name_id(":spinner_listbox_button_inc"), 0);
  const int p = (int)sp->stProps.getProp(get_prop_name_id(":spinner_listbox_items_pos"), 0);
  IRenderElem *re = sp->rendElem, *nr = next->rendElem, *pr = prev->rendElem;
  // Right edge of the last item, measured from the spinner's left edge: the distance between the
  // two copies of the strip.
  const int strip = sp->children.back()->rendElem->x + sp->children.back()->rendElem->width - re->x;
  const uint32_t colours[5] = {RED, BLUE, GREEN, YELLOW, CYAN};
  Oracle o;
  o.box(0, 0, W, H, GREY);
  // The "next" button bounds the strip on the left and "prev" on the right. The clip reaches one
  // pixel under each button, and the buttons painted last cover it.
  const int cl = nr->x + nr->width - 1, cr = pr->x + 1, ct = re->y, cb = re->y + re->height;
  for (int copy = 0; copy < 2; copy++)
    for (int i = 0; i < 5; i++)
    {
      IRenderElem *c = sp->children[i]->rendElem;
      // Element positions do not include the slide, so the strip offset is added here. The second
      // copy lies one strip length further right and fills the gap behind the last item.
      const int x = c->x + p + copy * strip, y = c->y + (re->height - 20) / 2;
      o.box(x, y, x + 40, y + 20, colours[i], cl, ct, cr, cb);
    }
  o.box(nr->x, nr->y, nr->x + 16, nr->y + 20, WHITE);
  o.box(pr->x, pr->y, pr->x + 16, pr->y + 20, WHITE);
  EXPECT_EQ(o.cpu.compare(draw(*s), 0), "") << "pos " << p << ", strip " << strip;
}
