// GUI frames drawn through the buffered renderer and the standard GUI shader of the generated dump on the
// software driver (one driver start for the table), read back from a 256 x 256 target and compared with
// the CPU rasteriser: exact where nothing blends, one step per channel where it does.
#include <gpuSupport/startedDriver.h>
#include <vestaTest/cpuRaster.h>

#include "guiRenderCache.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuSuite.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <math.h>
#include <string.h>
#include <functional>

using namespace StdGuiRender;
using vesta_test::CpuRaster;

namespace
{
constexpr int W = 256, H = 256;

// One GUI quad: four corners in GUI pixels through a view transform, a colour and texture coordinates.
struct Quad
{
  Point2 p[4];
  E3DCOLOR c;
  Point2 uv[4] = {Point2(0, 0), Point2(1, 0), Point2(1, 1), Point2(0, 1)};
};

Quad box(float x0, float y0, float x1, float y1, E3DCOLOR c)
{
  return Quad{{Point2(x0, y0), Point2(x1, y0), Point2(x1, y1), Point2(x0, y1)}, c};
}

// What a case draws: batches of quads under one viewport, texture, blend mode and view transform each.
struct Batch
{
  std::vector<Quad> quads;
  int blend;
  bool textured;
  GuiViewPort viewport;
  GuiVertexTransform tm;

  Batch(std::vector<Quad> q, int b = 0, bool t = false, GuiViewPort vp = GuiViewPort(0, 0, W, H),
        GuiVertexTransform m = GuiVertexTransform())
      : quads(std::move(q)), blend(b), textured(t), viewport(vp), tm(m)
  {
  }
};

struct GuiPixels : gui_gpu::GpuSuite<GuiPixels>
{
  static StdGuiShader *shader;
  static BufferedRenderer *renderer;
  static BaseTexture *target;
  static int checkerId;
  static CpuRaster::Texture checker;

  static void SetUpTestSuite()
  {
    if (!startSuite("GUI pixel test", SHDUMP_DIR)) return;
    shader = new StdGuiShader;
    if (!shader->init("gui_default", false) || !shader->element) return (void)(setupError = "no gui_default material or element");
    renderer = new BufferedRenderer;
    if (!renderer->createBuffer(0, stdgui_channels, STDGUI_CHANNEL_COUNT, 1024, 0, "gui"))
      return (void)(setupError = "no GUI buffer");
    renderer->validateShader(0, shader);
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "gui target");
    // A 16 x 16 checker of 4-texel cells, clamped.
    checker = CpuRaster::Texture::checker(16, 16, 4, 0xFFE03010u, 0xFF1040C0u);
    checker.bilinear = true;
    checkerId = gui_gpu::register_checker(checker, "gui_checker", TEXFILTER_SMOOTH);
    if (!target || checkerId < 0) return (void)(setupError = "textures were not made");
  }
  static void TearDownTestSuite()
  {
    if (renderer) delete renderer;
    renderer = nullptr;
    if (shader)
    {
      shader->close();
      delete shader;
    }
    shader = nullptr;
    gui_gpu::unregister_checker(checkerId);
    if (target) target->destroy();
    target = nullptr;
    finishSuite();
  }

  // Records the batches as the GUI context would, plays the chunk into the target and reads it back.
  static std::vector<uint32_t> draw(const std::vector<Batch> &batches, uint32_t clear)
  {
    BufferedRenderer &r = *renderer;
    r.resetBuffers();
    r.setBufAndShader(0, shader);
    r.beginChunk();
    StdGuiShader::ExtStateLocal ext;
    ext.reset();
    r.extStateLocation[0] = (const ExtState *)&ext;
    r.appendExtState(0);
    for (const Batch &b : batches)
    {
      r.viewports.push_back(Point4(b.viewport.leftTop.x, b.viewport.leftTop.y, b.viewport.rightBottom.x - b.viewport.leftTop.x,
                                   b.viewport.rightBottom.y - b.viewport.leftTop.y));
      GuiState s;
      s.params.blendMode = b.blend;
      s.params.texId = b.textured ? checkerId : -1;
      r.quadCache.current = s;
      r.guiStates.push_back(s);
      std::vector<GuiVertex> v;
      for (const Quad &q : b.quads)
        for (int i = 0; i < 4; i++)
        {
          GuiVertex gv{};
          gv.setPos(b.tm, q.p[i]);
          gv.color = q.c;
          gv.setTc0(q.uv[i]);
          gv.tc1u = b.textured ? 0 : 1;
          gv.tc1v = 1;
          v.push_back(gv);
        }
      r.quadCache.addQuads(s.params, v.data(), (int)b.quads.size());
      r.quadCache.flush();
    }
    r.endChunk();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(clear), 0.f, 0));
    r.renderChunk(0, W, H);
    d3d::set_render_target();
    return readTarget(target, W, H);
  }

  // The same batches on the CPU, from the quantised vertex positions. The driver blends alpha with the
  // colour's factors.
  static CpuRaster expected(const std::vector<Batch> &batches, uint32_t clear)
  {
    CpuRaster cpu(W, H, clear);
    for (const Batch &b : batches)
    {
      cpu.setClip((int)b.viewport.leftTop.x, (int)b.viewport.leftTop.y, (int)b.viewport.rightBottom.x,
                  (int)b.viewport.rightBottom.y);
      for (const Quad &q : b.quads)
      {
        CpuRaster::Vertex v[4];
        for (int i = 0; i < 4; i++)
        {
          GuiVertex gv{};
          gv.setPos(b.tm, q.p[i]);
          gv.setTc0(q.uv[i]);
          v[i] = CpuRaster::Vertex{gv.px / 4.f, gv.py / 4.f, CpuRaster::unpack(q.c.u), gv.tc0u / 4096.f, gv.tc0v / 4096.f};
        }
        cpu.quad(v[0], v[1], v[2], v[3], b.textured ? &checker : nullptr, b.blend ? CpuRaster::ALPHA_ALPHA : CpuRaster::OPAQUE);
      }
    }
    return cpu;
  }
};
StdGuiShader *GuiPixels::shader = nullptr;
BufferedRenderer *GuiPixels::renderer = nullptr;
BaseTexture *GuiPixels::target = nullptr;
int GuiPixels::checkerId = -1;
CpuRaster::Texture GuiPixels::checker;
} // namespace

TEST_F(GuiPixels, FramesMatchTheCpuRasteriser)
{
  GuiVertexTransform rotated;
  Color4 inv;
  rotated.setRotViewTm(inv, 128, 128, 0.5f, 0.f, false);
  GuiVertexTransform shifted;
  shifted.addViewTm(Point2(1, 0), Point2(0, 1), Point2(40.25f, -20.5f));
  GuiViewPort outer(32, 32, 160, 160), inner(64, 16, 128, 272);
  outer.clipView(inner); // (64, 32)-(128, 160)

  struct Case
  {
    const char *name;
    std::vector<Batch> batches;
    int tol;
  } cases[] = {
      {"boxes at integer coordinates",
       {Batch{{box(10, 10, 50, 30, E3DCOLOR(255, 0, 0)), box(50, 30, 51, 200, E3DCOLOR(0, 255, 0)),
               box(100, 100, 256, 256, E3DCOLOR(20, 40, 250))}}},
       0},
      {"boxes at quarter pixels",
       {Batch{{box(10.25f, 10.5f, 50.75f, 30.25f, E3DCOLOR(255, 255, 0)), box(60.5f, 60.5f, 61.5f, 90.5f, E3DCOLOR(0, 255, 255)),
               box(70.75f, 3.75f, 72.25f, 5.25f, E3DCOLOR(255, 0, 255)),
               box(90.1f, 90.2f, 99.9f, 99.8f, E3DCOLOR(200, 100, 50))}}},
       0},
      {"a translucent box over an opaque one",
       {Batch{{box(20, 20, 120, 120, E3DCOLOR(0, 0, 255))}}, Batch{{box(60, 60, 200, 180, E3DCOLOR(255, 128, 0, 100))}, 1}},
       1},
      {"checker-textured rectangles, one texel per pixel and scaled",
       {Batch{{box(8, 8, 24, 24, E3DCOLOR(255, 255, 255))}, 0, true},
        Batch{{box(40, 40, 168, 104, E3DCOLOR(255, 255, 255))}, 0, true},
        Batch{{box(180, 180, 244, 244, E3DCOLOR(128, 255, 255, 255))}, 0, true}},
       1},
      {"nested viewports",
       {Batch{{box(0, 0, 256, 256, E3DCOLOR(90, 90, 90))}, 0, false, outer},
        Batch{{box(0, 0, 256, 256, E3DCOLOR(250, 10, 10))}, 0, false, inner}},
       0},
      {"view transforms: rotated and shifted",
       {Batch{{box(78, 98, 178, 158, E3DCOLOR(10, 200, 10))}, 0, false, GuiViewPort(0, 0, W, H), rotated},
        Batch{{box(10, 40, 30.5f, 60, E3DCOLOR(250, 250, 250))}, 0, false, GuiViewPort(0, 0, W, H), shifted}},
       0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const uint32_t clear = 0xFF000000u;
    std::vector<uint32_t> got = draw(c.batches, clear);
    CpuRaster want = expected(c.batches, clear);
    EXPECT_EQ(want.compare(got, c.tol), "");
  }
}
