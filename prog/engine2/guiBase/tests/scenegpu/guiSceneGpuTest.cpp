// One GUI scene end to end on the software driver (one driver start for the program), brought up in the
// launcher's order: texture factories, the driver, the shader dump, GUI base with DejaVu Sans. A framed
// checker panel, an anti-aliased rounded box, text at three heights, an inscription and nested viewports
// are drawn into a 256 x 256 back buffer, captured and compared with the reference composer's picture of the same table; again
// after a GUI base restart and after a device reset.
#include <gpuSupport/startedDriver.h>
#include <startup/vestaSettings.h>

#include "font.h"
#include "guiScene.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"
#include "inscriptionsAtlas.h"

#include <3d/texMgr.h>
#include <3d/ves_picMgr.h>
#include <ioSys/dataBlock.h>
#include <3d/ves_resetDevice.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/shaders.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <functional>
#include <string>

using namespace StdGuiRender;

// The suite's static setup writes each input into a temporary directory, brings up the driver,
// shaders, fonts and pictures, and lets an outside composer render the reference from the same
// scene table. A setup step that fails leaves its reason in driver->why or setupError, and SetUp()
// turns these into a skip or a failure. The test then gets pictures from settled(), which repeats
// frame() until two captures agree, and hands them to expect_reference(), which judges them with
// compare(). The driver, textures and reference are static, so the suite teardown releases them
// and must cope with a setup that stopped halfway.
void register_common_game_tex_factories();

namespace
{
constexpr int W = 256, H = 256;
using namespace gui_scene;

// The video start with a back buffer of the scene's size; validation reported through the oracle.
struct Driver
{
  // Members outlive the destructor's body, so the oracle and the settings holder still exist while
  // release_driver() runs.
  vesta_gpu_test::ValidationOracle oracle;
  VestaSettingsBlkHolder holder;
  // True only once init_video() has succeeded; the destructor and the fixture both depend on it.
  bool ok = false;
  std::string why;

  Driver()
  {
    if (const char *missing = vesta_gpu_test::software_driver_unavailable())
    {
      why = missing;
      return;
    }
    std::string text = vesta_gpu_test::IMMEDIATE_64_SETTINGS;
    const size_t at = text.find("64 x 64");
    // The 7 is the length of "64 x 64", which must occur in the settings text; the result reads
    // "256 x 256". The block is filled before init_driver().
    text.replace(at, 7, std::to_string(W) + " x " + std::to_string(H));
    DataBlock *s = get_settings_blk();
    s->clearData();
    s->loadText(text.c_str(), (int)text.size());
    if (!d3d::init_driver())
    {
      why = "init_driver";
      return;
    }
    bool windowed = true;
    void *wnd = nullptr;
    if (!d3d::init_video(nullptr, &wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, "GUI scene test", nullptr))
    {
      why = std::string("init_video: ") + d3d::get_last_error();
      return;
    }
    ok = true;
  }
  ~Driver()
  {
    if (ok) d3d::release_driver();
  }
  static long wnd_proc(void *, unsigned, unsigned long, long) { return 0; }
};

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size.
std::vector<uint8_t> read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct GuiScene : ::testing::Test
{
  static Driver *driver;
  // Stays -1 until the checker is registered, which tells the teardown whether there is anything
  // to release.
  static int checkerId;
  static PictureUse pics[PICTURE_COUNT];
  // An empty setupError means no setup step reported a failure, except for a missing driver, which
  // is told by driver->ok.
  static std::string setupError, dir;
  static std::vector<uint8_t> ref, edges; // the composer's RGB picture and its AA-edge mask

  static void SetUpTestSuite()
  {
    vd_init_local_conv();
    init_main_thread_id();
    register_common_game_tex_factories();
    driver = new Driver; // the video start
    // setupError stays empty here, so the tests are skipped with driver->why and do not fail.
    if (!driver->ok) return;
    startup_game(RESTART_ALL);
    // mkdtemp() writes the final name over the X characters, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/vesta_scenegpu_XXXXXX";
    dir = mkdtemp(tmpl);
    // The pictures: PNGs converted into DEZo textures by the generator, then the picture manager.
    std::string gen = FONT_TEST_PYTHON " " SCENE_PICTURES " '" + dir + "'";
    // Appends name, width and height for each picture: " pic1 32 16 pic2 24 12 pic3 24 24".
    for (const Picture &p : PICTURES) gen += std::string(" ") + p.name + " " + std::to_string(p.w) + " " + std::to_string(p.h);
    if (system(gen.c_str()) != 0) return (void)(setupError = "the picture generator failed: " + gen);
    DataBlock picSettings;
    picSettings.setBool("fatalOnPicLoadFailed", false);
    PictureManager::init(&picSettings);
    // The shader dump as a file named for the driver, loaded by the shaders' restart procedure.
    mkshdump::GuiOptions o;
    o.vertexSpirv = gui_gpu::spirv_words(SHDUMP_DIR "/gui_default.vert.spv");
    o.pixelSpirv = gui_gpu::spirv_words(SHDUMP_DIR "/gui_default.frag.spv");
    if (o.vertexSpirv.empty() || o.pixelSpirv.empty()) return (void)(setupError = "no GUI shaders");
    o.fontEffects = o.colorMatrix = o.blur = true;
    const std::vector<uint8_t> dump = mkshdump::write_dump(mkshdump::gui_description(o));
    // The temporary stream closes at the end of the statement, so the dump is complete on disk
    // before startup_shaders() receives its path prefix, dir + "/gui".
    std::ofstream(dir + "/guiSpirV.ps50.shdump.bin", std::ios::binary).write((const char *)dump.data(), dump.size());
    // The font list written next refers to this file by dir + "/text". The height of 16 is only
    // the declared one: the scene picks 12, 16 and 24 with set_font_ht().
    std::ofstream(dir + "/text.dynFont.blk") << "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n"
                                                "font{ name:t=\"text\"; ht:i=16; baseFontData:i=0; }\n";
    std::ofstream(dir + "/fonts.blk") << "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; }\n"
                                         "inscriptionsTexSz:ip2=256,128;\nfontbins{ f:t=\""
                                      << dir << "/text\"; }\n";
    init_dynamic_buffers(4096, 256);
    startup_shaders((dir + "/gui").c_str(), 255);
    startup_gui_base((dir + "/fonts.blk").c_str());
    // The second run of the restart procedures comes after the shader and GUI startup calls; the
    // context and font count are checked only after it.
    startup_game(RESTART_ALL);
    if (!get_stdgui_context()) return (void)(setupError = "GUI base made no context");
    if (get_fonts_count() != 1) return (void)(setupError = "GUI base loaded no font");
    // The texture is 64 x 64 (80 - 16) and is drawn on a 64 x 64 rectangle, so each texel meets
    // one pixel and point filtering keeps the colours exact.
    checkerId = gui_gpu::register_checker(
        vesta_test::CpuRaster::Texture::checker(PANEL[2] - PANEL[0], PANEL[3] - PANEL[1], CHECK_CELL, CHECK_A, CHECK_B),
        "scene checker", TEXFILTER_POINT);
    if (checkerId < 0) return (void)(setupError = "no checker");
    for (int i = 0; i < PICTURE_COUNT; i++)
    {
      const Picture &p = PICTURES[i];
      // Gives "scene::64:64:M#pic1.dezo" for an atlas picture and "pic3.dezo" for the plain one,
      // both under dir. The shared part before # puts pic1 and pic2 into one atlas.
      const std::string name = p.inAtlas ? dir + "/scene::64:64:M#" + p.name + ".dezo" : dir + "/" + p.name + ".dezo";
      PictureUse &u = pics[i];
      if (!PictureManager::get_picture_ex(name.c_str(), u.pic, u.tex, &u.lt, &u.rb) || u.pic < 0 || u.tex < 0)
        return (void)(setupError = "no picture " + name);
    }
    // The reference picture.
    std::ofstream(dir + "/scene.json") << scene_table(W, H, dir);
    const std::string cmd =
        FONT_TEST_PYTHON " " REFCOMPOSE " '" + dir + "/scene.json' '" + dir + "/ref.raw' '" + dir + "/edges.raw'";
    if (system(cmd.c_str()) != 0) return (void)(setupError = "the composer failed: " + cmd);
    ref = read_file(dir + "/ref.raw");
    edges = read_file(dir + "/edges.raw");
    // compare() indexes both arrays without bounds checks, so they must hold 196608 and 65536
    // bytes. An output file that was never written reads as empty and is caught here too.
    if (ref.size() != size_t(W) * H * 3 || edges.size() != size_t(W) * H) setupError = "the composer's output has the wrong size";
  }
  // Also runs after an early return from the setup, hence the guards. Textures and pictures go
  // first and the driver last, because deleting it releases the device.
  static void TearDownTestSuite()
  {
    if (checkerId >= 0) release_managed_res(checkerId);
    for (PictureUse &u : pics)
      if (u.pic >= 0) PictureManager::free_picture(u.pic);
    if (PictureManager::is_inited()) PictureManager::release();
    shutdown_game(RESTART_ALL);
    gui_gpu::unload_gui_dump();
    delete driver;
    driver = nullptr;
    if (!dir.empty()) (void)!system(("rm -rf '" + dir + "'").c_str());
  }
  void SetUp() override
  {
    if (!driver->ok) GTEST_SKIP() << driver->why;
    ASSERT_EQ(setupError, "");
    // Drops messages from the startup, so that TearDown() judges what came after it.
    driver->oracle.clear();
  }
  // Runs for a skipped test as well, so the driver's state is checked first.
  void TearDown() override
  {
    if (driver->ok) driver->oracle.expectClean();
  }

  static void draw() { gui_scene::draw(checkerId, pics, W, H); }

  // One frame into the back buffer, read back with a screen capture before it is presented.
  static std::vector<uint32_t> frame()
  {
    reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target());
    // Opaque black matches the composer's background.
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
    start_render();
    draw();
    end_render();
    // The fill value keeps a failed capture from passing for a black frame.
    std::vector<uint32_t> out(size_t(W) * H, 0xDEADBEEFu);
    int w = 0, h = 0, stride = 0, fmt = 0;
    // The stride is in bytes and may exceed the 1024 bytes of a row, so rows are copied one by
    // one. The pointer is used only before end_fast_capture_screen().
    const void *p = d3d::fast_capture_screen(w, h, stride, fmt);
    if (p && w == W && h == H)
      for (int y = 0; y < H; y++) memcpy(&out[size_t(y) * W], (const char *)p + size_t(y) * stride, W * 4);
    else
      ADD_FAILURE() << "the screen could not be captured (" << w << " x " << h << ")";
    d3d::end_fast_capture_screen();
    d3d::update_screen();
    vesta_frame_no++;
    return out;
  }
  // Frames until every glyph and the inscription exist and the picture holds still; at most 5.
  static std::vector<uint32_t> settled()
  {
    std::vector<uint32_t> prev, img;
    for (int i = 0; i < 5; i++)
    {
      img = frame();
      // Needs at least two frames. If glyphs are missing in frame 0 and frames 1 and 2 are alike,
      // frame 2 is returned, provided no character generation is pending.
      if (i > 0 && !font_internal::reqCharGenChanged && img == prev) return img;
      prev = img;
    }
    ADD_FAILURE() << "the scene did not settle in 5 frames";
    return img;
  }

  // At most 327 pixels (65536 / 200) may differ by more than 2, permitted edge pixels included.
  // The box's area is 130 * 74 - (4 - pi) * 14 * 14, about 9451.8, so its coverage may miss by
  // about 47 pixels.
  static void expect_reference(const std::vector<uint32_t> &got, const char *what)
  {
    const Comparison c = compare(got, ref, edges, W, H);
    for (const std::string &m : c.firstBad) ADD_FAILURE() << what << ": " << m;
    EXPECT_EQ(c.bad, 0) << what;
    EXPECT_LE(c.off, W * H / 200) << what << ": pixels off by more than 2";
    EXPECT_NEAR(c.coverage, c.area, c.area * 0.005) << what << " (worst corner pixel off by " << c.worstArc << ")";
  }
};
Driver *GuiScene::driver = nullptr;
int GuiScene::checkerId = -1;
PictureUse GuiScene::pics[PICTURE_COUNT];
std::string GuiScene::setupError, GuiScene::dir;
std::vector<uint8_t> GuiScene::ref, GuiScene::edges;
} // namespace

// All three pictures are held against the reference, not against each other. The checker and
// picture ids from the setup are used again after the restart and the reset, so those textures
// have to survive both.
TEST_F(GuiScene, TheSceneEqualsTheReferenceAndSurvivesARestartAndADeviceReset)
{
  const std::vector<uint32_t> first = settled();
  expect_reference(first, "first start");
  // The flat panel, the frame and the clipped box are exact.
  auto at = [&](const std::vector<uint32_t> &img, int x, int y) { return img[size_t(y) * W + x] & 0xFFFFFF; };
  EXPECT_EQ(at(first, PANEL[0], PANEL[1]), CHECK_A & 0xFFFFFF);
  EXPECT_EQ(at(first, PANEL[0] + CHECK_CELL, PANEL[1]), CHECK_B & 0xFFFFFF);
  EXPECT_EQ(at(first, FRAME[0], FRAME[1]), uint32_t(FRAME_RGB[0] << 16 | FRAME_RGB[1] << 8 | FRAME_RGB[2]));
  EXPECT_EQ(at(first, VP_INNER[0], VP_INNER[1]), uint32_t(VP_RGB[0] << 16 | VP_RGB[1] << 8 | VP_RGB[2]));
  EXPECT_EQ(at(first, VP_INNER[0] - 1, VP_INNER[1]), 0u) << "outside the inner viewport";
  // x = 250 is outside the outer viewport but inside the inner one, which reaches 256, so it would
  // be lit if the inner viewport replaced the outer instead of being cut by it.
  EXPECT_EQ(at(first, VP_OUTER[2], VP_INNER[1]), 0u) << "outside the outer viewport";
  for (int i = 0; i < PICTURE_COUNT; i++)
  {
    const Picture &p = PICTURES[i];
    EXPECT_EQ(at(first, p.x, p.y), uint32_t(ref[size_t(p.y * W + p.x) * 3] << 16 | ref[size_t(p.y * W + p.x) * 3 + 1] << 8 |
                                            ref[size_t(p.y * W + p.x) * 3 + 2]))
        << p.name;
    // No picture is called x, so the answer has to come from the atlas part of the name.
    EXPECT_EQ(PictureManager::is_picture_in_dynamic_atlas((dir + "/scene::64:64:M#x").c_str()), true);
  }
  EXPECT_EQ(pics[0].tex, pics[1].tex) << "one atlas";
  EXPECT_NE(pics[2].tex, pics[0].tex);
  EXPECT_FALSE(inscr_atlas.keyMap.empty()) << "the word was drawn as an inscription";

  restart_gui_base();
  ASSERT_EQ(get_fonts_count(), 1);
  expect_reference(settled(), "after a GUI base restart");

  // after_reset_3d_device() follows only a successful reset; the assertion ends the test
  // otherwise.
  ASSERT_TRUE(d3d::reset_device());
  after_reset_3d_device(false);
  expect_reference(settled(), "after a device reset");
}
