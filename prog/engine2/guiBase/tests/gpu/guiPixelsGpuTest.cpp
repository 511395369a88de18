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

// A 16 x 16 glyph whose red channel is coverage: an L of full coverage with a half-covered column,
// three empty texels from every edge, so that moved samples never reach the clamped border.
CpuRaster::Texture glyph_texture()
{
  CpuRaster::Texture t;
  t.w = t.h = 16;
  t.texels.assign(256, 0xFF000000u);
  for (int y = 3; y < 13; y++)
    for (int x = 3; x < 13; x++)
    {
      const bool stem = x < 7, foot = y >= 9;
      const uint32_t red = stem || foot ? 255 : x == 10 ? 128 : 0;
      t.texels[size_t(y) * 16 + x] = 0xFF000000u | red << 16 | 0x2040u;
    }
  return t;
}
// An 8 x 8 mask whose alpha steps across and down; its colour is not used.
CpuRaster::Texture mask_texture()
{
  CpuRaster::Texture t;
  t.w = t.h = 8;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) t.texels.push_back(uint32_t(255 - 30 * x - 3 * y) << 24 | 0x808080u);
  return t;
}
// A 32 x 32 source for the blurred copy: bars of several widths and a dot, smoothly filtered.
CpuRaster::Texture source_texture()
{
  CpuRaster::Texture t;
  t.w = t.h = 32;
  t.bilinear = true;
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++)
    {
      const bool on = (x >= 4 && x < 6) || (x >= 12 && x < 20 && y >= 8) || (x == 26 && y == 5) || (y >= 24 && y < 28 && x < 10);
      t.texels.push_back(on ? 0xFFFFFFFFu : 0xFF000000u);
    }
  return t;
}

struct GuiPixels : gui_gpu::GpuSuite<GuiPixels>
{
  static StdGuiShader *shader, *blurShader;
  static BufferedRenderer *renderer;
  static BaseTexture *target;
  static int checkerId, glyphId, maskId, sourceId;
  static CpuRaster::Texture checker, glyph, mask, source;

  static void SetUpTestSuite()
  {
    if (!startSuite("GUI pixel test", SHDUMP_DIR, true)) return;
    shader = new StdGuiShader;
    if (!shader->init("gui_default", false) || !shader->element) return (void)(setupError = "no gui_default material or element");
    blurShader = new StdGuiShader;
    if (!blurShader->init("gui_blur_gui", false) || !blurShader->element) return (void)(setupError = "no gui_blur_gui material or element");
    renderer = new BufferedRenderer;
    if (!renderer->createBuffer(0, stdgui_channels, STDGUI_CHANNEL_COUNT, 1024, 0, "gui"))
      return (void)(setupError = "no GUI buffer");
    renderer->validateShader(0, shader);
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "gui target");
    // A 16 x 16 checker of 4-texel cells, clamped.
    checker = CpuRaster::Texture::checker(16, 16, 4, 0xFFE03010u, 0xFF1040C0u);
    checker.bilinear = true;
    checkerId = gui_gpu::register_checker(checker, "gui_checker", TEXFILTER_SMOOTH);
    glyph = glyph_texture();
    glyphId = gui_gpu::register_checker(glyph, "gui_glyph", TEXFILTER_POINT);
    mask = mask_texture();
    maskId = gui_gpu::register_checker(mask, "gui_mask", TEXFILTER_POINT);
    source = source_texture();
    sourceId = gui_gpu::register_checker(source, "gui_blur_source", TEXFILTER_SMOOTH);
    if (!target || checkerId < 0 || glyphId < 0 || maskId < 0 || sourceId < 0) return (void)(setupError = "textures were not made");
  }
  static void TearDownTestSuite()
  {
    if (renderer) delete renderer;
    renderer = nullptr;
    for (StdGuiShader **sh : {&shader, &blurShader})
      if (*sh)
      {
        (*sh)->close();
        delete *sh;
        *sh = nullptr;
      }
    for (int *id : {&checkerId, &glyphId, &maskId, &sourceId}) gui_gpu::unregister_checker(*id);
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

  // One state's quads, as the text and inscription code hand them over: the state, the extended state
  // and ready vertices.
  struct Layer
  {
    GuiState state;
    StdGuiShader::ExtStateLocal ext;
    std::vector<GuiVertex> quads;
  };
  // Plays the layers with the shader over a full-target viewport and reads the target back.
  static std::vector<uint32_t> play(StdGuiShader *sh, const std::vector<Layer> &layers, uint32_t clear)
  {
    BufferedRenderer &r = *renderer;
    r.resetBuffers();
    r.setBufAndShader(0, sh);
    r.beginChunk();
    StdGuiShader::ExtStateLocal ext;
    r.extStateLocation[0] = (const ExtState *)&ext;
    for (const Layer &l : layers)
    {
      ext = l.ext;
      r.appendExtState(0);
      r.viewports.push_back(Point4(0, 0, W, H));
      r.quadCache.current = l.state;
      r.guiStates.push_back(l.state);
      r.quadCache.addQuads(l.state.params, l.quads.data(), (int)l.quads.size() / 4);
      r.quadCache.flush();
    }
    r.endChunk();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(clear), 0.f, 0));
    r.renderChunk(0, W, H);
    d3d::set_render_target();
    return readTarget(target, W, H);
  }
  // An axis-aligned quad at whole pixels, texture coordinates (u0, v0)-(u1, v1), with the mode pairs.
  static void add_quad(std::vector<GuiVertex> &v, int x0, int y0, int x1, int y1, E3DCOLOR c, const int16_t mode[4][2],
                       Point2 uv0 = Point2(0, 0), Point2 uv1 = Point2(1, 1))
  {
    GuiVertexTransform identity;
    const Point2 p[4] = {Point2(x0, y0), Point2(x1, y0), Point2(x1, y1), Point2(x0, y1)};
    const Point2 uv[4] = {uv0, Point2(uv1.x, uv0.y), uv1, Point2(uv0.x, uv1.y)};
    for (int i = 0; i < 4; i++)
    {
      GuiVertex gv{};
      gv.setPos(identity, p[i]);
      gv.color = c;
      gv.setTc0(uv[i]);
      gv.tc1u = mode[i][0], gv.tc1v = mode[i][1];
      v.push_back(gv);
    }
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
StdGuiShader *GuiPixels::blurShader = nullptr;
BufferedRenderer *GuiPixels::renderer = nullptr;
BaseTexture *GuiPixels::target = nullptr;
int GuiPixels::checkerId = -1, GuiPixels::glyphId = -1, GuiPixels::maskId = -1, GuiPixels::sourceId = -1;
CpuRaster::Texture GuiPixels::checker, GuiPixels::glyph, GuiPixels::mask, GuiPixels::source;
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

namespace
{
using Colour = CpuRaster::Colour;

Colour times(Colour a, Colour b) { return Colour{a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// A glyph pixel at (u, v) as the text effects are defined: the glyph's coverage g is the red channel; the
// effect's coverage e comes from samples of the same glyph moved by the effect offset (ox, oy) in texels:
// smooth (1) the glyph moved by the offset, glow (2) the mean of the glyph moved by the offset in the
// eight directions, blur (3) the moved glyph averaged over 3 x 3 texels, outline (4) the most of the eight
// moved glyphs. The glyph, in the vertex colour times the second texture's colour (over), lies on the
// effect in its colour, whose alpha is e times the strength, at most 1, times the effect and vertex alphas.
Colour glyph_pixel(const CpuRaster::Texture &g, float u, float v, Colour vc, int type, int ox, int oy, Colour fc,
                   float strength, const Colour *over = nullptr)
{
  const CpuRaster sampler(1, 1);
  auto cov = [&](float dx, float dy) { return sampler.sample(g, u + dx / g.w, v + dy / g.h).r; };
  const Colour glyph = over ? times(vc, *over) : vc;
  const float ga = glyph.a * cov(0, 0);
  if (!type) return Colour{glyph.r, glyph.g, glyph.b, ga};
  const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  float e = 0;
  if (type == 2 || type == 4)
    for (auto &d : ring) e = type == 4 ? std::max(e, cov(float(d[0] * ox), float(d[1] * oy))) : e + cov(float(d[0] * ox), float(d[1] * oy)) / 8;
  else if (type == 3)
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++) e += cov(float(x - ox), float(y - oy)) / 9;
  else
    e = cov(float(-ox), float(-oy));
  const float ea = std::min(1.f, std::max(0.f, e * strength)) * fc.a * vc.a;
  const float a = ga + ea * (1 - ga);
  if (a <= 0) return Colour{glyph.r, glyph.g, glyph.b, 0};
  auto mix = [&](float gc, float fcc) { return (gc * ga + fcc * ea * (1 - ga)) / a; };
  return Colour{mix(glyph.r, fc.r), mix(glyph.g, fc.g), mix(glyph.b, fc.b), a};
}

// Each pixel of the whole-pixel rectangle (x0, y0)-(x1, y1) with texture coordinates 0..1 across it.
template <class F> void each_pixel(int x0, int y0, int x1, int y1, F &&f)
{
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) f(x, y, (x + 0.5f - x0) / (x1 - x0), (y + 0.5f - y0) / (y1 - y0));
}

const int16_t FONT_MODE[4][2] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
const int16_t PLAIN_MODE[4][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
const int16_t TEX_MODE[4][2] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};
// A glyph with an effect carries per-corner offsets of its size in texels instead of the mode.
const int16_t EFFECT_MODE[4][2] = {{-16, -16}, {16, -16}, {16, 16}, {-16, 16}};
constexpr uint32_t BACKGROUND = 0xFF183050u;
} // namespace

TEST_F(GuiPixels, FontEffectsDrawTheGlyphOverItsEffect)
{
  struct Case
  {
    const char *name;
    int type, ox, oy, factor;
    E3DCOLOR effect, colour;
  } cases[] = {
      {"no effect", 0, 0, 0, 0, E3DCOLOR(0u), E3DCOLOR(250, 240, 10, 255)},
      {"smooth shadow", 1, 2, 1, 32, E3DCOLOR(0, 0, 0, 200), E3DCOLOR(250, 240, 10, 255)},
      {"glow", 2, 1, 1, 64, E3DCOLOR(255, 0, 0, 255), E3DCOLOR(250, 240, 10, 255)},
      {"blurred shadow", 3, 2, 2, 32, E3DCOLOR(0, 0, 0, 255), E3DCOLOR(250, 240, 10, 255)},
      {"outline", 4, 1, 1, 32, E3DCOLOR(0, 0, 255, 255), E3DCOLOR(250, 240, 10, 255)},
      {"half-strength outline of a translucent glyph", 4, 2, 1, 16, E3DCOLOR(0, 255, 0, 255), E3DCOLOR(250, 240, 10, 128)},
  };
  std::vector<uint32_t> plain;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Layer l;
    l.ext.reset();
    LayerParams &p = l.state.params;
    p.blendMode = 1;
    p.fontTexId = glyphId;
    p.isFontFxLayer = c.type != 0;
    p.fontFxType = c.type, p.fontFxColor = c.effect, p.fontFxFactor = c.factor, p.fontFxOfsX = c.ox, p.fontFxOfsY = c.oy;
    // Four pixels per texel and two: the offsets follow the glyph's texels.
    add_quad(l.quads, 16, 16, 80, 80, c.colour, c.type ? EFFECT_MODE : FONT_MODE);
    add_quad(l.quads, 120, 40, 152, 72, c.colour, c.type ? EFFECT_MODE : FONT_MODE);
    const std::vector<uint32_t> got = play(shader, {l}, BACKGROUND);

    CpuRaster want(W, H, BACKGROUND);
    for (const int *r : {(const int[]){16, 16, 80, 80}, (const int[]){120, 40, 152, 72}})
      each_pixel(r[0], r[1], r[2], r[3], [&](int x, int y, float u, float v) {
        want.blend(x, y,
                   glyph_pixel(glyph, u, v, CpuRaster::unpack(c.colour.u), c.type, c.ox, c.oy, CpuRaster::unpack(c.effect.u),
                               c.factor / 32.f),
                   CpuRaster::ALPHA_ALPHA);
      });
    EXPECT_EQ(want.compare(got, 1), "");
    if (!c.type)
      plain = got;
    else
      EXPECT_NE(got, plain) << "the effect shows";
  }
}

TEST_F(GuiPixels, SecondFontTextureAndMaskReachThePixels)
{
  const E3DCOLOR white(255, 255, 255, 255), teal(20, 200, 180, 255);
  struct Case
  {
    const char *name;
    bool tex2, mask;
    float map[4], rot[4]; // the extended state's mapping and rotation
    float line0[3], line1[3];
  } cases[] = {
      {"second texture laid over the glyph", true, false, {1 / 256.f, 1 / 256.f, -64, -64}, {1, 1, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {"second texture turned a quarter", true, false, {1 / 256.f, 1 / 256.f, -64, -320}, {0, 0, -1, 1}, {1, 0, 0}, {0, 1, 0}},
      {"mask over a box", false, true, {0, 0, 0, 0}, {1, 1, 0, 0}, {1 / 64.f, 0, -0.25f}, {0, 1 / 64.f, -0.25f}},
      {"mask lines without a mask texture", false, false, {0, 0, 0, 0}, {1, 1, 0, 0}, {1 / 64.f, 0, -0.25f}, {0, 1 / 64.f, -0.25f}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Layer l;
    l.ext.reset();
    memcpy(l.ext.tex2ofs, c.map, sizeof(c.map));
    memcpy(l.ext.tex2rotCCSmS, c.rot, sizeof(c.rot));
    LayerParams &p = l.state.params;
    p.blendMode = 1;
    p.maskTexId = c.mask ? maskId : -1;
    memcpy(p.maskTm0, c.line0, sizeof(c.line0));
    memcpy(p.maskTm1, c.line1, sizeof(c.line1));
    const bool glyphs = c.tex2;
    if (glyphs)
    {
      p.fontTexId = glyphId;
      l.state.fontAttr.tex2Id = checkerId;
      add_quad(l.quads, 16, 16, 80, 80, white, FONT_MODE);
    }
    else
      add_quad(l.quads, 16, 16, 80, 80, teal, PLAIN_MODE);
    const std::vector<uint32_t> got = play(shader, {l}, BACKGROUND);

    CpuRaster want(W, H, BACKGROUND);
    each_pixel(16, 16, 80, 80, [&](int x, int y, float u, float v) {
      // Target pixels in vertex units, where the vertex mapping starts.
      const float px = 4 * (x + 0.5f), py = 4 * (y + 0.5f);
      Colour col;
      if (glyphs)
      {
        const float dx = px + c.map[2], dy = py + c.map[3];
        const float s = (c.rot[0] * dx + c.rot[2] * dy) * c.map[0], t = (c.rot[3] * dx + c.rot[1] * dy) * c.map[1];
        const Colour over = want.sample(checker, s, t);
        col = glyph_pixel(glyph, u, v, CpuRaster::unpack(white.u), 0, 0, 0, Colour{}, 0, &over);
      }
      else
        col = CpuRaster::unpack(teal.u);
      if (c.mask)
      {
        const float mx = x + 0.5f, my = y + 0.5f;
        col.a *= want.sample(mask, c.line0[0] * mx + c.line0[1] * my + c.line0[2], c.line1[0] * mx + c.line1[1] * my + c.line1[2]).a;
      }
      want.blend(x, y, col, CpuRaster::ALPHA_ALPHA);
    });
    EXPECT_EQ(want.compare(got, 2), "");
  }
}

TEST_F(GuiPixels, TheBlurredCopyAveragesEightByEightTexels)
{
  // Quarter size, as the inscriptions' copy is drawn: the whole source and its middle, the second tinted.
  const E3DCOLOR white(255, 255, 255, 255), tint(255, 128, 64, 255);
  const int16_t margin[4][2] = {{-36, -36}, {36, -36}, {36, 36}, {-36, 36}};
  Layer l;
  l.ext.reset();
  l.state.params.texId = sourceId;
  add_quad(l.quads, 100, 100, 108, 108, white, margin);
  add_quad(l.quads, 120, 100, 124, 104, tint, margin, Point2(0.25f, 0.25f), Point2(0.75f, 0.75f));
  const std::vector<uint32_t> got = play(blurShader, {l}, BACKGROUND);

  CpuRaster want(W, H, BACKGROUND);
  auto blurred = [&](float u, float v, E3DCOLOR c) {
    Colour sum{0, 0, 0, 0};
    for (int j = 0; j < 4; j++)
      for (int i = 0; i < 4; i++)
      {
        const Colour s = want.sample(source, u + (2 * i - 3) / 32.f, v + (2 * j - 3) / 32.f);
        sum.r += s.r / 16, sum.g += s.g / 16, sum.b += s.b / 16, sum.a += s.a / 16;
      }
    return times(sum, CpuRaster::unpack(c.u));
  };
  each_pixel(100, 100, 108, 108, [&](int x, int y, float u, float v) { want.blend(x, y, blurred(u, v, white), CpuRaster::OPAQUE); });
  each_pixel(120, 100, 124, 104, [&](int x, int y, float u, float v) {
    want.blend(x, y, blurred(0.25f + u / 2, 0.25f + v / 2, tint), CpuRaster::OPAQUE);
  });
  EXPECT_EQ(want.compare(got, 2), "");
  // A soft copy: the bar two texels wide is a quarter bright where a plain copy would sample it whole.
  EXPECT_NEAR(int((got[size_t(103) * W + 101] >> 16) & 0xFF), 64, 2);
}
