// The shader system on the started software driver (one start for the program): start-up through the
// restart procedures, the generator's "gui_default" drawn in each of its six variants and read back
// against a CPU reference, the same pixels after a device reset and after a reload of an equal dump, and
// the level fallback of start-up on faked capability words.
#include <gpuSupport/startedDriver.h>
#include "dumpTestUtil.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shStateBlock.h"
#include "shadersInternal.h"
#include "shdumpWriter.h"

#include <3d/texMgr.h>
#include <3d/ves_resetDevice.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dBinding.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/driverDesc.h>
#include <drv3d/sbuffer.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <math/color.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/dynRender.h>
#include <shaders/shaderMaterial.h>
#include <shaders/shaderVars.h>
#include <shaders/shaders.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

using vesta_test::CheckCapture;
namespace fs = std::filesystem;

namespace
{
constexpr int W = 64, H = 64;
// The right and bottom edges are exclusive, so the quad covers 32 x 32 pixels.
constexpr int X0 = 8, Y0 = 12, X1 = 40, Y1 = 44; // the quad, in pixels
constexpr int TEX = 4;                           // texels per side, each 8 x 8 pixels on the quad
constexpr uint32_t BG = 0xFF204080u;             // ARGB
constexpr uint32_t QUAD = 0xA0C86432u;           // r 200, g 100, b 50, a 160
// A path prefix, not a file name: the loader adds the rest, such as "SpirV.ps50.shdump.bin" for
// level 10.
const std::string FULL = std::string(SHDUMP_DIR) + "/full/game";

struct Driver : vesta_gpu_test::StartedDriver
{
  Driver() : StartedDriver("shader draw test") {}
};
// Made by the suite's set-up and shared by its tests, so whatever a test changes in the driver has
// to be put back.
Driver *driver = nullptr;

// Positions are in quarter pixels, so pixel 40 is stored as 160, and a texture coordinate of 4096
// is one whole texture side. The pair m0, m1 selects the vertex mode that draw explains.
struct GuiVertex
{
  int16_t x, y;
  uint32_t color;
  int16_t u, v;
  int16_t m0, m1;
};
// The size is passed to the driver as the vertex stride, so padding or a new member would shift
// what the shader reads.
static_assert(sizeof(GuiVertex) == 16);

struct Rgba
{
  uint8_t c[4];
};

// Odd cells are opaque white. Even cells have alpha 0x80 and a colour that depends on the
// position, so swapped or flipped coordinates show up: (1,1) adds 40 to blue and 10 to green and
// gives 0x80FF2A28.
uint32_t checker_texel(int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0x80FF2000u + uint32_t(x * 40) + uint32_t(y * 10 << 8); }
// Gives 16 different values from 30 at (0,0) to 216 at (3,3), so each texel can be told from the
// others.
uint8_t font_texel(int x, int y) { return uint8_t(30 + 50 * x + 12 * y); }

// What the shader means for one pixel: colour times the texture (alpha from the red channel of a font
// texture), then opaque or blended with source alpha over the background. Positions go through the
// viewport rectangle (scale, offset) from quarter pixels to device coordinates, y up.
void reference(int transparent, int has_tex, int px, int py, float out[4])
{
  float bg[4] = {0x20 / 255.f, 0x40 / 255.f, 0x80 / 255.f, 1.f};
  // Half-open like the constants: pixel 39 is inside and pixel 40 is background.
  if (px < X0 || px >= X1 || py < Y0 || py >= Y1)
  {
    memcpy(out, bg, sizeof(bg));
    return;
  }
  const float col[4] = {200 / 255.f, 100 / 255.f, 50 / 255.f, 160 / 255.f};
  // Integer division picks the texel as point sampling does: pixel 23 gives (23 - 8) * 4 / 32 = 1,
  // and pixel 24 gives 2.
  const int tx = (px - X0) * TEX / (X1 - X0), ty = (py - Y0) * TEX / (Y1 - Y0);
  float k[4] = {1, 1, 1, 1};
  if (has_tex == 1)
  {
    // The texel is ARGB with blue in the low byte, while k is in RGBA order.
    const uint32_t t = checker_texel(tx, ty);
    k[0] = ((t >> 16) & 0xFF) / 255.f, k[1] = ((t >> 8) & 0xFF) / 255.f, k[2] = (t & 0xFF) / 255.f, k[3] = (t >> 24) / 255.f;
  }
  else if (has_tex == 2)
    k[3] = font_texel(tx, ty) / 255.f;
  float s[4];
  for (int i = 0; i < 4; i++)
    s[i] = col[i] * k[i];
  // An opaque pixel keeps the source alpha, 160 without a texture. Blended without a texture, red
  // becomes 200 * 160/255 + 32 * 95/255 = 137.4, which is compared as 137.
  if (!transparent)
  {
    memcpy(out, s, sizeof(s));
    return;
  }
  // without a separate alpha blend the alpha channel blends with the same factors
  for (int i = 0; i < 4; i++)
    out[i] = s[i] * s[3] + bg[i] * (1 - s[3]);
}

// Holds one test's target, textures and vertex buffer on the shared driver. SetUp creates them but
// does not start the shader system; each test does that through start, or by hand when it needs
// other arguments, and TearDown stops it.
struct GuiDraw : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  BaseTexture *target = nullptr, *checker = nullptr, *font = nullptr;
  int checkerId = -1, fontId = -1;
  Sbuffer *vb = nullptr;
  bool started = false;

  static void SetUpTestSuite()
  {
    if (!driver)
      driver = new Driver;
  }
  static void TearDownTestSuite()
  {
    delete driver;
    driver = nullptr;
  }

  void SetUp() override
  {
    if (!driver->ok)
      GTEST_SKIP() << driver->why;
    vd_init_local_conv();
    init_main_thread_id();
    // Forgets what earlier tests left behind, so expectClean in TearDown judges this test alone.
    driver->oracle.clear();
    // This format puts red in the lowest byte, so pixels read back land directly in Rgba.
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8B8G8R8, 1, "gui target");
    ASSERT_NE(target, nullptr);
    std::vector<uint8_t> c(TEX * TEX * 4), f(TEX * TEX);
    for (int y = 0; y < TEX; y++)
      for (int x = 0; x < TEX; x++)
      {
        const uint32_t t = checker_texel(x, y);
        memcpy(&c[(y * TEX + x) * 4], &t, 4); // B, G, R, A
        f[y * TEX + x] = font_texel(x, y);
      }
    checker = upload(TEXFMT_A8R8G8B8, c, 4, "gui checker");
    font = upload(TEXFMT_L8, f, 1, "gui font");
    ASSERT_TRUE(checker && font);
    // Material parameters take managed ids rather than texture pointers, so both textures are
    // registered.
    checkerId = register_managed_tex("gui checker", checker);
    fontId = register_managed_tex("gui font", font);
    vb = d3d::create_vb(4 * sizeof(GuiVertex), 0, "gui quad");
    ASSERT_NE(vb, nullptr);
  }
  void TearDown() override
  {
    // TearDown runs even when SetUp has skipped, and then there is nothing to release.
    if (!driver->ok)
      return;
    // The shader system goes down first, while the textures and the buffer it was given still
    // exist.
    stop();
    for (int id : {checkerId, fontId})
    {
      // An id is still -1 when SetUp stopped at a failed assertion, and the pointers below can be
      // null for the same reason.
      if (id >= 0)
      {
        EXPECT_TRUE(unregister_managed_res(id));
      }
    }
    for (BaseTexture *t : {target, checker, font})
    {
      if (t)
        t->destroy();
    }
    if (vb)
      vb->destroy();
    // The reload test turns this on; it must not stay on for the next test.
    shaders_internal::shader_reload_allowed = false;
    driver->oracle.expectClean();
  }

  static BaseTexture *upload(uint32_t fmt, const std::vector<uint8_t> &bytes, int bpp, const char *name)
  {
    BaseTexture *t = d3d::create_tex(nullptr, TEX, TEX, fmt, 1, name);
    void *p = nullptr;
    int stride = 0;
    if (!t || !t->lockimg(&p, stride, 0, TEXLOCK_WRITE) || !p)
      return t;
    // Copied row by row, because the driver's stride may be larger than a row of texels.
    for (int y = 0; y < TEX; y++)
      memcpy((uint8_t *)p + y * stride, &bytes[y * TEX * bpp], TEX * bpp);
    t->unlockimg();
    // Point sampling and clamping make each 8 x 8 pixel block show exactly one texel, which the
    // reference assumes; filtering would mix neighbours at the block edges.
    t->texfilter(TEXFILTER_POINT);
    t->texaddr(TEXADDR_CLAMP);
    return t;
  }

  // Starts in two steps: startup_shaders takes the prefix and the level, and startup_game then
  // runs the procedures that load the dump. The level 255 is above the driver's best of 10, so the
  // driver's capabilities decide.
  void start(const std::string &prefix)
  {
    limitMaxFSHVersion(255);
    startup_shaders(prefix.c_str(), 255);
    startup_game(0x21);
    started = true;
  }
  // Does nothing when the system is not started, so a test may stop by itself and TearDown may
  // call this again.
  void stop()
  {
    if (started)
      shutdown_game(0x21);
    started = false;
  }

  // Materials are reference counted, so the smart pointer has to drop its reference instead of
  // deleting the object.
  struct Unref
  {
    void operator()(ScriptedShaderMaterial *m) const { m->delRef(); }
  };
  using MatPtr = std::unique_ptr<ScriptedShaderMaterial, Unref>;
  // Takes a reference of its own, which Unref gives back. If the shader class is not found the
  // pointer is null, and unique_ptr then does not call the deleter.
  static MatPtr gui_material()
  {
    auto *m = static_cast<ScriptedShaderMaterial *>(new_shader_material_by_name("gui_default"));
    if (m)
      m->addRef();
    return MatPtr(m);
  }
  static int local(const char *name) { return VariableMap::getVariableId(name) | VariableMap::NOT_GVAR; }

  // The target's RGBA pixels.
  std::vector<Rgba> readTarget()
  {
    // Starts as zeros, so a failed lock yields black pixels that match neither the background nor
    // the quad.
    std::vector<Rgba> px(W * H);
    void *p = nullptr;
    int stride = 0;
    if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
      for (int y = 0; y < H; y++)
        memcpy(&px[y * W], (const uint8_t *)p + y * stride, W * 4);
    target->unlockimg();
    return px;
  }

  // One quad in the variant over the cleared target; the target's RGBA pixels.
  std::vector<Rgba> draw(ScriptedShaderMaterial &m, int transparent, int has_tex)
  {
    // Turns quarter pixels into device coordinates by scale and offset. Pixel x 8 is 32 * 2/256 -
    // 1 = -0.75, and pixel y 12 is 48 * -2/256 + 1 = 0.625; the negative scale turns y up.
    EXPECT_TRUE(m.set_color4_param(local("viewportRect"), Color4(2.f / (W * 4), -2.f / (H * 4), -1, 1)));
    EXPECT_TRUE(m.set_int_param(local("transparent"), transparent));
    EXPECT_TRUE(m.set_int_param(local("hasTexture"), has_tex));
    EXPECT_TRUE(m.set_texture_param(local("tex"), has_tex == 1 ? checkerId : has_tex == 2 ? fontId : -1));
    ScriptedShaderElement *e = m.make_elem(true, "gui draw test");
    EXPECT_NE(e, nullptr);
    // the vertex mode pair: (1, 1) no texture, (0, 1) a texture, (1, 0) a font
    const int16_t m0 = has_tex == 1 ? 0 : 1, m1 = has_tex == 2 ? 0 : 1;
    auto vtx = [&](int x, int y, int u, int v) { return GuiVertex{int16_t(x * 4), int16_t(y * 4), QUAD, int16_t(u), int16_t(v), m0, m1}; };
    // Strip order is top left, top right, bottom left, bottom right, which gives two triangles
    // sharing the diagonal. The texture coordinates run over the whole texture once.
    const GuiVertex quad[4] = {vtx(X0, Y0, 0, 0), vtx(X1, Y0, 4096, 0), vtx(X0, Y1, 0, 4096), vtx(X1, Y1, 4096, 4096)};
    EXPECT_TRUE(vb->updateData(0, sizeof(quad), quad, 0));
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::setview(0, 0, W, H, 0, 1));
    // The clear keeps an earlier draw from passing as this one: if nothing is drawn, the quad's
    // area shows the background.
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(BG), 0.f, 0));
    EXPECT_TRUE(d3d::setvsrc(0, vb, sizeof(GuiVertex)));
    if (e)
      e->render(0, 4, -1, 2, 0, PRIM_TRISTRIP);
    std::vector<Rgba> px = readTarget();
    // Releases the target, so it is no longer bound when TearDown destroys it.
    EXPECT_TRUE(d3d::set_render_target());
    return px;
  }

  // Pixels off the reference: exact for flat opaque colours, one step where the texture or blending
  // multiplies.
  static int mismatches(const std::vector<Rgba> &px, int transparent, int has_tex, std::string &first)
  {
    // Counts pixels and not channels, since the loop leaves a pixel at its first wrong channel.
    // The text in first describes the first bad pixel in row order and is untouched when all
    // match.
    int bad = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
      {
        float want[4];
        reference(transparent, has_tex, x, y, want);
        const bool inside = x >= X0 && x < X1 && y >= Y0 && y < Y1;
        // Pixels outside the quad must be exact in all variants, so a quad one pixel too large is
        // caught.
        const int tol = inside && (transparent || has_tex) ? 1 : 0;
        for (int c = 0; c < 4; c++)
        {
          // Adding 0.5 rounds to the nearest step, as storing into an 8-bit channel does.
          const int w = int(want[c] * 255.f + 0.5f), g = px[y * W + x].c[c];
          if (abs(w - g) > tol)
          {
            if (!bad++)
              first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                      std::to_string(g) + " for " + std::to_string(w);
            break;
          }
        }
      }
    return bad;
  }
};
} // namespace

TEST_F(GuiDraw, EachVariantMatchesTheReference)
{
  start(FULL);
  ASSERT_EQ(getMaxFSHVersion(), 10) << "the driver's best level, ps50";
  MatPtr m = gui_material();
  ASSERT_TRUE(m);
  // One material serves all six variants, so this also covers changing its parameters between
  // draws.
  for (int transparent : {0, 1})
    for (int has_tex : {0, 1, 2})
    {
      std::string first;
      EXPECT_EQ(mismatches(draw(*m, transparent, has_tex), transparent, has_tex, first), 0)
        << "transparent " << transparent << " hasTexture " << has_tex << ": " << first;
    }
  // two passes of equal render state and no static values share one state block
  ScriptedShaderElement *e = m->getElem();
  ASSERT_NE(e, nullptr);
  // A pass index is transparent + 2 * hasTexture. Passes 0 and 2 are both opaque and differ in the
  // texture, so they share a block; pass 1 is the blended one and needs another.
  EXPECT_EQ(e->passes[0].v, e->passes[2].v);
  EXPECT_NE(e->passes[0].v, e->passes[1].v);
  m.reset();
}

// The small render element binds its own buffers and declaration and draws a triangle list.
TEST_F(GuiDraw, RenderElementDrawsItsTriangleList)
{
  start(FULL);
  MatPtr m = gui_material();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->set_color4_param(local("viewportRect"), Color4(2.f / (W * 4), -2.f / (H * 4), -1, 1)));
  ASSERT_TRUE(m->set_int_param(local("transparent"), 0));
  ASSERT_TRUE(m->set_int_param(local("hasTexture"), 0));
  ScriptedShaderElement *e = m->make_elem(true, "render element test");
  ASSERT_NE(e, nullptr);
  auto vtx = [](int x, int y) { return GuiVertex{int16_t(x * 4), int16_t(y * 4), QUAD, 0, 0, 1, 1}; };
  // Stands in the entries a case has to skip. If a first vertex, first index or base vertex were
  // ignored, a triangle would reach to this corner and the comparison would fail.
  const GuiVertex far = GuiVertex{0, 0, 0xFF00FF00u, 0, 0, 1, 1}; // a green corner if ever drawn
  const GuiVertex a = vtx(X0, Y0), b = vtx(X1, Y0), c = vtx(X0, Y1), d = vtx(X1, Y1);
  struct Case
  {
    const char *name;
    std::vector<GuiVertex> verts;
    std::vector<uint16_t> indices;
    bool indexed;
    // sv is the first vertex, numv the vertex count, si the first index, and baseVertex is added
    // to each index. In the fourth case si 3 skips the three zeros, and 0 1 2 1 3 2 plus 2 then
    // picks a b c b d c. The first case leaves the indexed flag on without an index buffer and
    // expects a plain list. With the flag off, the indices are all 5, so using them would collapse
    // the triangles to a point.
    int sv, numv, si, baseVertex;
    bool drawn; // false: the draw is refused and the target keeps its background
  } cases[] = {
    {"list", {a, b, c, b, d, c}, {}, true, 0, 6, 0, 0, true},
    {"list from a first vertex", {far, far, far, a, b, c, b, d, c}, {}, false, 3, 6, 0, 0, true},
    {"indexed", {a, b, c, d}, {0, 1, 2, 1, 3, 2}, true, 0, 4, 0, 0, true},
    {"indexed from a first index and base vertex", {far, far, a, b, c, d}, {0, 0, 0, 0, 1, 2, 1, 3, 2}, true, 2, 4, 3, 2, true},
    // the flag off: the index buffer is not used even when set
    {"flag off", {a, b, c, b, d, c}, {5, 5, 5, 5, 5, 5}, false, 0, 6, 0, 0, true},
  };
  auto read = [&] { return readTarget(); };
  // Run before each draw, so the pixels of one case cannot satisfy the next.
  auto begin = [&] {
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::setview(0, 0, W, H, 0, 1));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(BG), 0.f, 0));
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.name);
    Sbuffer *v = d3d::create_vb(int(k.verts.size() * sizeof(GuiVertex)), 0, "render element vb");
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->updateData(0, uint32_t(k.verts.size() * sizeof(GuiVertex)), k.verts.data(), 0));
    Sbuffer *ib = nullptr;
    if (!k.indices.empty())
    {
      // Indices are 16 bits wide, hence two bytes each.
      ib = d3d::create_ib(int(k.indices.size() * 2), 0);
      ASSERT_NE(ib, nullptr);
      ASSERT_TRUE(ib->updateData(0, uint32_t(k.indices.size() * 2), k.indices.data(), 0));
    }
    dynrender::RElem r;
    r.shElem = e;
    r.vb = v;
    r.ib = ib;
    // The declaration comes from the shader element, so the vertex layout matches the shader that
    // is drawn.
    r.vDecl = e->getEffectiveVDecl();
    r.stride = sizeof(GuiVertex);
    r.sv = k.sv;
    r.numv = k.numv;
    r.si = k.si;
    // Two triangles, which is six vertices or six indices in each case.
    r.numPrim = 2;
    begin();
    r.render(k.indexed, k.baseVertex);
    std::string first;
    // Opaque and untextured, so the comparison has no tolerance.
    EXPECT_EQ(mismatches(read(), 0, 0, first), 0) << first;
    EXPECT_TRUE(d3d::set_render_target());
    if (ib)
      ib->destroy();
    v->destroy();
  }

  // A missing part is a failed check, and nothing is drawn.
  Sbuffer *v = d3d::create_vb(6 * sizeof(GuiVertex), 0, "render element vb");
  ASSERT_NE(v, nullptr);
  const GuiVertex list[6] = {a, b, c, b, d, c};
  ASSERT_TRUE(v->updateData(0, sizeof(list), list, 0));
  // Spoils one field of an otherwise complete element. cond is the text of the check expected to
  // fail, so rewording that check means changing it here too.
  struct Broken
  {
    const char *cond;
    std::function<void(dynrender::RElem &)> spoil;
  } broken[] = {
    {"vb", [](dynrender::RElem &r) { r.vb = nullptr; }},
    {"vDecl != BAD_VDECL", [](dynrender::RElem &r) { r.vDecl = dynrender::BAD_VDECL; }},
    {"shElem", [](dynrender::RElem &r) { r.shElem = nullptr; }},
    {"stride >= 0", [](dynrender::RElem &r) { r.stride = -1; }},
  };
  for (const Broken &k : broken)
  {
    SCOPED_TRACE(k.cond);
    dynrender::RElem r;
    r.shElem = e;
    r.vb = v;
    r.vDecl = e->getEffectiveVDecl();
    r.stride = sizeof(GuiVertex);
    r.numPrim = 2;
    // Applied after the fields are filled in, so the failed check can be put down to this one
    // change.
    k.spoil(r);
    begin();
    CheckCapture::clear();
    // The hooks record a failed check so that the test can look at it. They cover the render call
    // alone, and a failure in the code around it is not swallowed.
    hooks.install();
    r.render(false);
    hooks.restore();
    EXPECT_TRUE(CheckCapture::hasAssert(k.cond));
    EXPECT_TRUE(CheckCapture::fatals.empty());
    const std::vector<Rgba> px = read();
    // Pixel (12, 16) lies inside the quad, whose red is 200, so any drawing there would change the
    // 0x20.
    EXPECT_EQ(px[(Y0 + 4) * W + X0 + 4].c[0], 0x20) << "the background";
    EXPECT_TRUE(d3d::set_render_target());
  }
  v->destroy();
  m.reset();
}

TEST_F(GuiDraw, DeviceResetDrawsTheSamePixelsAgain)
{
  start(FULL);
  MatPtr m = gui_material();
  ASSERT_TRUE(m);
  // The first draw creates the program and state block of pass 3 (transparent 1 + 2 * 1), which
  // the reset then has to drop.
  const std::vector<Rgba> before = draw(*m, 1, 1);
  ScriptedShaderElement *e = m->getElem();
  ASSERT_GE(e->passes[3].pr, 0);
  // The reset is enclosed by two calls: the first lets the engine prepare while the device still
  // works, and the second restores its state on the new one.
  before_reset_3d_device(false);
  ASSERT_TRUE(d3d::reset_device());
  after_reset_3d_device(false);
  // Here -2 marks a pass whose program or block is made at its next use, so a handle from before
  // the reset is not drawn with.
  EXPECT_EQ(e->passes[3].pr, -2) << "programs are made again";
  EXPECT_EQ(e->passes[3].v, -2) << "state blocks are recorded again";
  EXPECT_EQ(shaderbindump::shBinDump.vprId[0], -1);
  // The checker texture is not uploaded again, so its contents must also have come through the
  // reset.
  const std::vector<Rgba> after = draw(*m, 1, 1);
  EXPECT_EQ(memcmp(before.data(), after.data(), before.size() * sizeof(Rgba)), 0);
  std::string first;
  // Equal images could be equally wrong, so the second one is also held against the reference.
  EXPECT_EQ(mismatches(after, 1, 1, first), 0) << first;
  m.reset();
}

TEST_F(GuiDraw, ReloadOfAnEqualDumpRebuildsInPlaceAndChangedNamesAreRefused)
{
  // The process id keeps test runs going on at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("shdraw_reload_" + std::to_string(getpid()));
  fs::create_directories(dir / "same");
  mkshdump::DumpDesc d = mkshdump::gui_description(shdump_test::gui_options(true));
  auto write = [&](const fs::path &p, const mkshdump::DumpDesc &desc) {
    std::vector<uint8_t> b = mkshdump::write_dump(desc);
    std::ofstream(p, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
  };
  // The file name is the prefix "game" with the suffix for the SpirV driver and level 10, which is
  // how the loads below find it.
  write(dir / "same" / "gameSpirV.ps50.shdump.bin", d);

  shaders_internal::shader_reload_allowed = true;
  start(FULL);
  MatPtr m = gui_material();
  ASSERT_TRUE(m);
  // Creates the program and state block of pass 5 (transparent 1 + 2 * 2), so the reload has
  // something to invalidate.
  const std::vector<Rgba> before = draw(*m, 1, 2);
  // Kept as a plain address to show that the reload leaves the material object where it is;
  // callers hold such pointers across a reload.
  ScriptedShaderMaterial *addr = m.get();
  ScriptedShaderElement *e = m->getElem();
  const int names = (int)shaderbindump::shBinDump.varMap.size();

  CheckCapture::clear();
  hooks.install();
  ASSERT_TRUE(load_shaders_bindump((dir / "same" / "game").c_str(), 10, shaderbindump::shBinDump));
  hooks.restore();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, ""), 0);
  EXPECT_EQ(m.get(), addr);
  EXPECT_EQ(m->getElem(), e) << "the element is rebuilt in place";
  EXPECT_EQ(e->code, &m->props.sclass->code[0]) << "and now reads the new dump";
  // The old program belongs to the replaced dump, so the pass is set to build its program again at
  // the next draw.
  EXPECT_EQ(e->passes[5].pr, -2);
  const std::vector<Rgba> again = draw(*m, 1, 2);
  EXPECT_EQ(memcmp(before.data(), again.data(), before.size() * sizeof(Rgba)), 0);

  // Dumps whose names differ are refused and the previous one stays: variable ids must keep their meaning.
  const void *kept = shaderbindump::shBinDump.ownedData;
  const int globals = (int)shaderbindump::shBinDump.gvMap.size();
  struct Case
  {
    const char *name;
    // change edits a copy of the description, and error is the log text the refusal must give. The
    // counts in it come from the loaded dump, so the texts hold if the generator gains variables.
    std::function<void(mkshdump::DumpDesc &)> change;
    std::string error;
  } cases[] = {
    {"added", [](mkshdump::DumpDesc &x) { x.classes[0].locals.push_back(mkshdump::real_var("zz_added", 1)); },
      "varMap.count changed: " + std::to_string(names) + " -> " + std::to_string(names + 1)},
    // the same count and sort order, so the globals' name ids stay
    {"renamed",
      [](mkshdump::DumpDesc &x) {
        for (auto &v : x.classes[0].locals)
          if (v.name == "colorMatrix0")
            v.name = "colorMatrix0x";
      },
      "varMap mapping changed at 0: colorMatrix0 -> colorMatrix0x"},
    {"global", [](mkshdump::DumpDesc &x) { x.globals.push_back(mkshdump::int_var("zz_global", 1)); },
      "gvMap.count or mapping changed: " + std::to_string(globals) + " -> " + std::to_string(globals + 1)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so the changes do not add up.
    mkshdump::DumpDesc changed = d;
    c.change(changed);
    fs::create_directories(dir / c.name);
    write(dir / c.name / "gameSpirV.ps50.shdump.bin", changed);
    CheckCapture::clear();
    hooks.install();
    EXPECT_FALSE(load_shaders_bindump((dir / c.name / "game").c_str(), 10, shaderbindump::shBinDump));
    hooks.restore();
    // Exactly one such error: the load is refused at the first difference and reports it once.
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, c.error), 1) << c.error;
    EXPECT_EQ(shaderbindump::shBinDump.ownedData, kept) << "the previous dump stays";
    EXPECT_EQ(m->getElem(), e);
  }
  // The refused loads must not have disturbed the programs and state in use either.
  const std::vector<Rgba> still = draw(*m, 1, 2);
  EXPECT_EQ(memcmp(before.data(), still.data(), before.size() * sizeof(Rgba)), 0);

  // Without the switch a loaded dump is never replaced.
  shaders_internal::shader_reload_allowed = false;
  CheckCapture::clear();
  hooks.install();
  // Even the equal dump that was accepted above is refused now, so the switch alone decides.
  EXPECT_FALSE(load_shaders_bindump((dir / "same" / "game").c_str(), 10, shaderbindump::shBinDump));
  hooks.restore();
  EXPECT_TRUE(CheckCapture::fatalContains("shader reload is disabled by project"));
  EXPECT_EQ(shaderbindump::shBinDump.ownedData, kept);
  m.reset();
  fs::remove_all(dir);
}

TEST_F(GuiDraw, StartUpFallsBackThroughTheLevelsTheDriverHas)
{
  // Start-up reads the driver's own description, so it is changed in place. The driver is shared,
  // so the last line of the test has to put the real word back.
  Driver3dDesc &desc = const_cast<Driver3dDesc &>(d3d::get_driver_desc());
  const int32_t real = desc.at(28);
  EXPECT_EQ(real, 0x380);
  // No file exists at any level, which makes start-up try each level it may use and log every
  // miss.
  const std::string missing = (fs::temp_directory_path() / "shdraw_no_such_dump/game").string();
  struct Case
  {
    // Each set bit allows one shader level, and the highest is tried first. 0x380 has three bits
    // and gives ps50, ps41 and ps40; 0x201 has two far apart and goes from ps50 straight to ps11.
    int32_t caps;
    std::vector<std::string> tried;
  } cases[] = {
    {0x380, {"ps50", "ps41", "ps40"}},
    {0x20, {"ps2b"}},
    {0x28, {"ps2b", "ps20"}},
    {0x201, {"ps50", "ps11"}},
  };
  for (const Case &c : cases)
  {
    desc.at(28) = c.caps;
    CheckCapture::clear();
    hooks.install();
    start(missing);
    hooks.restore();
    std::vector<std::string> tried;
    // Rebuilds the order of attempts from the log: the four characters after "SpirV." in the file
    // name are the level, such as "ps50".
    for (auto &l : CheckCapture::logs)
      if (l.second.find("Precompiled shader file") != std::string::npos)
        tried.push_back(l.second.substr(l.second.find("SpirV.") + 6, 4));
    EXPECT_EQ(tried, c.tried) << std::hex << c.caps;
    EXPECT_TRUE(CheckCapture::fatalContains("Cannot find precompiled shaders for this videocard")) << std::hex << c.caps;
    EXPECT_EQ(shaderbindump::numMaterialPassesVarId, -1);
    // Start-up is run anew for each word, so the system has to be down before the next one.
    stop();
  }
  desc.at(28) = real;
}

TEST_F(GuiDraw, EmptyPrefixLoadsNothingAndALaterCallReplacesThePrefix)
{
  CheckCapture::clear();
  hooks.install();
  // Repeated before the start to show that a second call with the same empty prefix does no harm.
  startup_shaders("", 255);
  startup_shaders("", 255);
  EXPECT_STREQ(get_shaders_dump_name(), "");
  // Called directly, since start would pass a prefix and a level of its own.
  startup_game(0x21);
  started = true;
  hooks.restore();
  // An empty prefix means that no shaders are wanted, unlike a named dump that cannot be found,
  // which is fatal.
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_EQ(shaderbindump::shBinDump.classes.size(), 0u);
  EXPECT_EQ(shaderbindump::numMaterialPassesVarId, -1);
  EXPECT_EQ(shaderbindump::materialPassNoVarId, -1);
  // The room for state blocks is reserved even when no dump is loaded.
  EXPECT_GE(ShaderStateBlock::blocks.capacity(), 1024u);
  stop();

  // A second call keeps the one procedure, with the later prefix and level.
  startup_shaders("first", 7);
  limitMaxFSHVersion(255);
  startup_shaders(FULL.c_str(), 255);
  EXPECT_STREQ(get_shaders_dump_name(), FULL.c_str());
  // Static, so the lambda can count without a capture. It keeps its value between runs of the test
  // in one process, hence the separate reset.
  static int named;
  named = 0;
  // The callback gets the name of each start-up procedure. Had the second startup_shaders call
  // added another procedure, "shaders" would be counted twice.
  startup_game(0x21, [](const char *n) { named += strcmp(n, "shaders") == 0; }, nullptr);
  started = true;
  EXPECT_EQ(named, 1);
  EXPECT_GT(shaderbindump::shBinDump.classes.size(), 0u);
  EXPECT_GE(shaderbindump::numMaterialPassesVarId, -1);
  stop();
  EXPECT_EQ(shaderbindump::shBinDump.classes.size(), 0u) << "shutdown clears the dump";
}
