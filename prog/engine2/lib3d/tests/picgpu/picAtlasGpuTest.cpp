// Pictures in dynamic atlases on the software driver (one driver start for the program): pixels read
// back against the generator's Pillow-decoded bytes, cleared margins, refused pictures, and loads on
// a job manager's worker.
#include "../dezo/dezoTestSupport.h"
#include "../pic/recordingRenderFactory.h"

#include <3d/ves_picMgr.h>
#include <drv3d/vestaFrameNo.h>
#include <baseUtil/delayedAction.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <gpuSupport/gpuTestEnv.h>
#include <gpuSupport/startedDriver.h>
#include <ioSys/dataBlock.h>
#include <osApiWrappers/cpuJobs.h>
#include <startup/vestaSettings.h>

#include <chrono>
#include <thread>

namespace pm = PictureManager;

namespace
{

// Adds no behaviour to the base, only the name it starts under. The fixture uses three of the
// base's members: ok, why and oracle.
struct Driver : vesta_gpu_test::StartedDriver
{
  Driver() : StartedDriver("lib3d picture test") {}
};
// Null outside the suite: SetUpTestSuite fills it and TearDownTestSuite deletes it, so the tests
// between them share one started driver.
Driver *driver = nullptr;

struct PicGpu : DezoTest
{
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
  // When the driver did not start, the skip leaves before DezoTest::SetUp has run. TearDown tests
  // the same flag, so the base teardown is not run without its setup.
  void SetUp() override
  {
    if (!driver->ok)
      GTEST_SKIP() << driver->why;
    DezoTest::SetUp();
    dezo::reset_driver_calls(); // the real driver
    hooks.restore();            // validation failures go to the oracle
    driver->oracle.clear();
    register_common_game_tex_factories();
  }
  // Initialises the picture manager for one test. With the default -1 there is no job manager and
  // loads finish inside get_picture_ex; a real manager index queues the requests that carry a
  // callback. Failed loads are made non-fatal because several tests ask for missing files on
  // purpose.
  void start(int job_mgr = -1)
  {
    DataBlock s;
    s.setBool("fatalOnPicLoadFailed", false);
    s.setInt("asyncLoadJobMgr", job_mgr);
    pm::init(&s);
  }
  void TearDown() override
  {
    if (!driver->ok)
      return;
    // Runs even when the test body has already called pm::release, so release has to accept a
    // second call. It comes before the oracle check, so validation messages raised by the release
    // count against the test too.
    pm::release();
    // Puts back the hooks that SetUp took off, so the base teardown finds them as its own setup
    // left them.
    hooks.install();
    DezoTest::TearDown();
    driver->oracle.expectClean();
  }
  static std::string gen(const char *n) { return dezo_files() + "/" + n; }

  // w x h BGRA pixels of an atlas texture at (x, y).
  static std::vector<uint8_t> read(int tex_id, int x, int y, int w, int h)
  {
    // Stays empty if the texture or the lock is missing, so the comparison with the expected
    // pixels fails instead of reading through a null pointer. Rows are found by stride, which may
    // be larger than the width times 4: with a stride of 256, the pixel at (1, 2) starts at byte 2
    // * 256 + 1 * 4 = 516.
    std::vector<uint8_t> out;
    BaseTexture *t = acquire_managed_tex(tex_id);
    void *p = nullptr;
    int stride = 0;
    if (t && t->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
      for (int r = 0; r < h; r++)
        out.insert(out.end(), (const uint8_t *)p + (y + r) * stride + x * 4, (const uint8_t *)p + (y + r) * stride + (x + w) * 4);
    if (t)
      t->unlockimg();
    // Balances the acquire above. The tests compare exact reference counts after calling read, so
    // a reference kept here would break them.
    release_managed_res(tex_id);
    return out;
  }
  // Level 0 of a generator reference, w x h BGRA, premultiplied on request.
  static std::vector<uint8_t> ref(const char *n, int w, int h, bool premul)
  {
    std::vector<char> b = file_bytes(gen(n));
    // A file shorter than w * h * 4 gives a shorter vector, which then differs in size from the
    // pixels read back.
    std::vector<uint8_t> out(b.begin(), b.begin() + std::min<size_t>(b.size(), (size_t)w * h * 4));
    // Scales the three colour bytes by alpha, rounding to nearest, and leaves alpha alone. Colour
    // 200 with alpha 128 gives (25600 + 127) / 255 = 100.
    if (premul)
      for (size_t i = 0; i + 3 < out.size(); i += 4)
        for (int c = 0; c < 3; c++)
          out[i + c] = uint8_t((out[i + c] * out[i + 3] + 127) / 255);
    return out;
  }
};

// Loads the same file into two atlases, one premultiplied and one not, and compares texels,
// margins and reference counts. The expected pixels come from ref with the same premul flag.
TEST_F(PicGpu, PicturesLandInTheAtlasWithClearedMargins)
{
  start();
  for (bool premul : {true, false})
  {
    SCOPED_TRACE(premul);
    // Two atlas names, so the second pass cannot be answered from the first one's atlas. The added
    // P is what asks for premultiplied colour, as the query further down confirms.
    const std::string atlas = dezo_files() + (premul ? "/a1::64:64:MP" : "/a2::64:64:M");
    int pic = -1, tex = -1;
    Point2 lt, rb, sz;
    // Cleared before the hooks go in, so the log scan below sees this request alone.
    vesta_test::CheckCapture::clear();
    hooks.install();
    ASSERT_TRUE(pm::get_picture_ex((atlas + "#argb_fwd_zlib.dezo").c_str(), pic, tex, &lt, &rb, &sz));
    hooks.restore();
    for (auto &l : vesta_test::CheckCapture::logs)
      if (l.first == LOGLEVEL_ERR)
        ADD_FAILURE() << l.second;
    ASSERT_GE(pic, 0);
    EXPECT_TRUE(pic & 0x40000000);
    EXPECT_EQ(sz, Point2(32, 16));
    // Texture coordinates are fractions of the 64-texel side. Adding 0.5 before the cast rounds to
    // the nearest texel, so a tiny float error cannot drop a whole one: 0.015625 * 64 + 0.5 = 1.5,
    // which gives 1.
    const int x = int(lt.x * 64 + 0.5f), y = int(lt.y * 64 + 0.5f);
    EXPECT_FLOAT_EQ((rb.x - lt.x) * 64, 32.f);
    EXPECT_EQ(read(tex, x, y, 32, 16), ref("argb_fwd_zlib.ref", 32, 16, premul));
    // the one-pixel frame around it is transparent
    if (y > 0)
    {
      // Checked only when there is a row above; at y = 0 the read would start outside the texture.
      EXPECT_EQ(read(tex, x, y - 1, 32, 1), std::vector<uint8_t>(32 * 4, 0));
    }
    if (x + 32 < 64)
    {
      // The column just right of the picture, skipped when the picture ends at the atlas edge.
      EXPECT_EQ(read(tex, x + 32, y, 1, 16), std::vector<uint8_t>(16 * 4, 0));
    }
    EXPECT_EQ(read(tex, 0, 0, 2, 2), std::vector<uint8_t>(16, 0)) << "the reserved corner";
    // Starts as the opposite of the expected answer, so the check passes only if the call really
    // writes it. The atlas part of the name decides the result: no picture "x" was ever requested.
    bool pre = !premul;
    EXPECT_TRUE(pm::is_picture_in_dynamic_atlas((atlas + "#x").c_str(), &pre));
    EXPECT_EQ(pre, premul);
    Point2 a, b;
    EXPECT_EQ(pm::get_picture_data(pic, a, b), tex);
    EXPECT_EQ(a, lt);
    // Still 2 after get_picture_data, which shows that looking a picture up takes no reference.
    // Only get_picture_ex does, and free_picture returns it.
    EXPECT_EQ(get_managed_res_refcount(tex), 2) << "the atlas' own and the caller's";
    pm::free_picture(pic);
    EXPECT_EQ(get_managed_res_refcount(tex), 1);
  }
}

// A refused picture still gets a valid id and a true result, but its rectangle is empty. The
// failure is remembered, so later look-ups do not try the file again.
TEST_F(PicGpu, RefusedPicturesArePlacedEmptyAndNotLoadedAgain)
{
  start();
  const std::string atlas = dezo_files() + "/r::64:64:M";
  struct Case
  {
    const char *pic, *msg;
    bool raised; // reported once more as a failed check with the same text
  } cases[] = {
    {"missing.dezo", "PM: texture load failed", false},
    {"abgr_zlib.dezo", "PM: texture format", false},
    {"argb_draw.dezo", "is too big for dynamic atlas", true}, // 64 x 64 against 63 x 63 with the margin
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.pic);
    vesta_test::CheckCapture::clear();
    hooks.install();
    int pic = -1, tex = -1;
    Point2 lt(5, 5), rb(5, 5);
    EXPECT_TRUE(pm::get_picture_ex((atlas + "#" + c.pic).c_str(), pic, tex, &lt, &rb));
    EXPECT_GE(pic, 0);
    // Non-zero start values make the zeros expected below proof that the call wrote them.
    Point2 a(5, 5), b(5, 5);
    // Two look-ups in a row: if either one started a reload, the error would be logged again and
    // the count of 1 below would fail.
    pm::get_picture_data(pic, a, b);
    pm::get_picture_data(pic, a, b);
    hooks.restore();
    EXPECT_EQ(a, Point2(0, 0));
    EXPECT_EQ(b, Point2(0, 0));
    EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, c.msg), 1) << "once, with no reload";
    // Collects the failed checks that carry this case's text. Only the oversized picture should
    // raise one; the other two are logged and nothing more.
    std::vector<std::string> raised;
    for (const auto &f : vesta_test::CheckCapture::asserts)
      if (f.msg.find(c.msg) != std::string::npos)
        raised.push_back(f.msg);
    ASSERT_EQ(raised.size(), c.raised ? 1u : 0u);
    if (c.raised)
    {
      EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, raised[0]), 1) << "the logged text, word for word";
      EXPECT_NE(raised[0].find("PM: pic '"), std::string::npos);
      EXPECT_NE(raised[0].find("sz=64x64 is too big"), std::string::npos);
      EXPECT_NE(raised[0].find("maxPicSz=63x63"), std::string::npos);
    }
    pm::free_picture(pic);
  }
  // exactly the largest size passes the size check
  vesta_test::CheckCapture::clear();
  hooks.install();
  int pic = -1, tex = -1;
  // Without the M in the atlas name there is no margin, so the limit is the full 64 x 64 and not
  // 63 x 63. Only the absence of the size error is checked, not whether the picture found a place.
  EXPECT_TRUE(pm::get_picture_ex((dezo_files() + "/big::64:64#argb_draw.dezo").c_str(), pic, tex));
  hooks.restore();
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "too big"), 0);
  pm::free_picture(pic);
}

// Covers an atlas picture, a plain file and a missing file loaded through a job manager, then a
// release while requests are still outstanding.
TEST_F(PicGpu, LoadsOnAWorkerCallBackOnceAndReleaseWaitsForThem)
{
  // The job system is shared by the whole program and an earlier test may have started it already.
  if (!cpujobs::is_inited())
    cpujobs::init();
  texmgr_internal::mt_enabled = 1; // loads on a worker use the registry from two threads
  const int mgr = cpujobs::create_virtual_job_manager(0x40000, ~0ull, "picTest", 0);
  ASSERT_GE(mgr, 0);
  start(mgr);
  struct Got
  {
    // The value -2 means "not called yet", which keeps it apart from the -1 that a failed load
    // reports.
    int calls = 0, pic = -2, tex = -2;
    Point2 size = Point2(0, 0);
  } got[3];
  // Captures nothing, so it converts to a plain function pointer; its state arrives through arg.
  // The size pointer is tested before use because it may be null.
  auto cb = [](int p, int t, const Point2 *, const Point2 *, const Point2 *sz, void *arg) {
    Got &g = *(Got *)arg;
    g.calls++;
    g.pic = p;
    g.tex = t;
    if (sz)
      g.size = *sz;
  };
  const std::string names[3] = {dezo_files() + "/w::64:64:M#argb_fwd_zlib.dezo", gen("slice_zlib.dezo"), gen("gone.dezo")};
  for (int i = 0; i < 3; i++)
  {
    int pic = 0, tex = -1;
    // False means the answer comes later through the callback. Until then the caller gets pic -1
    // and a reference to a stub texture, which it must release itself.
    EXPECT_FALSE(pm::get_picture_ex(names[i].c_str(), pic, tex, nullptr, nullptr, nullptr, cb, &got[i]));
    EXPECT_EQ(pic, -1);
    EXPECT_NE(tex, -1) << "the stub";
    release_managed_res(tex);
  }
  // A deadline turns a lost callback into a failed expectation instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((got[0].calls == 0 || got[1].calls == 0 || got[2].calls == 0) && std::chrono::steady_clock::now() < until)
  {
    cpujobs::release_done_jobs();
    std::this_thread::yield();
  }
  for (const Got &g : got)
    EXPECT_EQ(g.calls, 1);
  EXPECT_GE(got[0].pic, 0);
  EXPECT_EQ(got[0].size, Point2(32, 16));
  EXPECT_GE(got[1].pic, 0);
  EXPECT_EQ(got[1].size, Point2(16, 16));
  // A missing plain file reports -1, unlike a missing picture inside a dynamic atlas, which gets
  // an id and an empty rectangle. There is nothing to free for it.
  EXPECT_EQ(got[2].pic, -1);
  pm::free_picture(got[0].pic);
  pm::free_picture(got[1].pic);

  // release while loads are queued: it finishes, and every request hears back once. A request made after the
  // worker placed the picture is answered at once instead, with no callback.
  Got late[4];
  bool answeredAtOnce[4] = {};
  for (int i = 0; i < 4; i++)
  {
    int pic, tex;
    answeredAtOnce[i] = pm::get_picture_ex((dezo_files() + "/w2::64:64#argb_fwd_zlib.dezo").c_str(), pic, tex, nullptr,
                                           nullptr, nullptr, cb, &late[i]);
    // Only a request that was queued holds a reference to the stub. One answered at once has a
    // real picture id instead.
    if (!answeredAtOnce[i])
      release_managed_res(tex);
    else
      EXPECT_GE(pic, 0);
  }
  EXPECT_FALSE(answeredAtOnce[0]) << "the first request always waits for the worker";
  pm::release();
  for (int i = 0; i < 4; i++)
  {
    const Got &g = late[i];
    // Each request is answered in exactly one way: by its return value or by one callback.
    EXPECT_EQ(g.calls, answeredAtOnce[i] ? 0 : 1) << i;
    if (g.pic >= 0)
    {
      EXPECT_NE(g.tex, -1);
    }
  }
  EXPECT_EQ(pm::jobs_in_flight(), 0);
  // Destroyed only after pm::release has drained the loads that run on it. The registry's threaded
  // mode is switched off last, once no worker can touch textures.
  cpujobs::destroy_virtual_job_manager(mgr, false);
  cpujobs::release_done_jobs();
  texmgr_internal::mt_enabled = 0;
}
} // namespace

namespace
{
// Fills an atlas, lets half of it go stale in a checkerboard, then asks for a picture too wide for
// any single hole. The live pictures must survive the move with their pixels intact.
TEST_F(PicGpu, EvictionAndReArrangementKeepLivePictures)
{
  start();
  // Puts the global frame counter back on every way out, including the early return of a failed
  // ASSERT.
  struct FrameNoGuard
  {
    uint32_t saved = vesta_frame_no;
    ~FrameNoGuard() { vesta_frame_no = saved; }
  } keep;
  const std::string atlas = path("e::64:64");
  auto name = [&](const std::string &n) { return atlas + "#" + n + ".dezo"; };
  // Sixteen names for the same pixels: the manager sees separate pictures, while one reference
  // cell is enough to check them all.
  for (int i = 0; i < 16; i++)
    copy_dezo("slice_zlib.dezo", path("s" + std::to_string(i) + ".dezo"));
  copy_dezo("argb_fwd_zlib.dezo", path("wide.dezo"));
  const std::vector<uint8_t> cell = ref("slice_zlib.ref", 16, 16, false);

  vesta_frame_no = 100;
  std::vector<int> pics;
  // At most 16 cells of 16 x 16 fit in 64 x 64, and the reserved corner takes some of that room. A
  // picture that found no place comes back with an empty rectangle and is left out of the list.
  for (int i = 0; i < 16; i++)
  {
    int pic = -1, tex = -1;
    Point2 lt, rb;
    pm::get_picture_ex(name("s" + std::to_string(i)).c_str(), pic, tex, &lt, &rb);
    if (rb.x > lt.x)
      pics.push_back(pic);
  }
  ASSERT_GE(pics.size(), 12u);
  // two frames later only every other picture is still drawn, so eviction leaves scattered holes
  vesta_frame_no = 102;
  std::vector<int> live;
  for (int p : pics)
  {
    Point2 lt, rb;
    vesta_frame_no = 101; // a look that does not count as drawn now
    pm::get_picture_data(p, lt, rb);
    // Turns the position into a cell number: lt.x = 0.25 is texel 16, so cx = 1. Cells with an
    // even sum are looked at in frame 102 and stay live, such as (1, 1); the others, such as (1,
    // 0), are looked at with the counter at 100.
    const int cx = int(lt.x * 64 + 0.5f) / 16, cy = int(lt.y * 64 + 0.5f) / 16;
    vesta_frame_no = (cx + cy) % 2 == 0 ? 102 : 100;
    pm::get_picture_data(p, lt, rb);
    if ((cx + cy) % 2 == 0)
      live.push_back(p);
  }
  // The live pictures were looked at in frame 102, the rest not after frame 101, so the rest are
  // the older candidates for eviction.
  vesta_frame_no = 104;
  vesta_test::CheckCapture::clear();
  hooks.install();
  int wide = -1, tex = -1;
  Point2 lt, rb;
  // Needs 32 x 16 texels in one piece. In a checkerboard no two free cells share an edge, so
  // eviction alone cannot make room and the atlas has to be re-arranged.
  EXPECT_TRUE(pm::get_picture_ex(name("wide").c_str(), wide, tex, &lt, &rb));
  hooks.restore();
  EXPECT_GT(rb.x, lt.x) << "placed";
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_WARN, "rearrange atlas"), 1);
  EXPECT_EQ(read(tex, int(lt.x * 64 + 0.5f), int(lt.y * 64 + 0.5f), 32, 16), ref("argb_fwd_zlib.ref", 32, 16, false));
  for (int p : live)
  {
    Point2 a, b;
    // Positions must be asked for again, since the re-arrangement may have moved any live picture
    // and older coordinates no longer apply.
    pm::get_picture_data(p, a, b);
    ASSERT_GT(b.x, a.x);
    EXPECT_EQ(read(tex, int(a.x * 64 + 0.5f), int(a.y * 64 + 0.5f), 16, 16), cell) << std::hex << p;
  }
  for (int p : pics)
    pm::free_picture(p);
  pm::free_picture(wide);
}
} // namespace

namespace
{
// Builds an atlas file by hand from a binary description and a texture, then checks that each
// named item maps to the right rectangle of that texture.
TEST_F(PicGpu, StaticAtlasFromATaBinFile)
{
  start();
  DataBlock d;
  // The stripe stands for three items side by side. Names count up from base and each step moves
  // right by wd, giving n1 at x = 10, n2 at 15 and n3 at 20, all at y = 40.
  const char *text = "tex{wd:r=64; ht:r=64; pic{name:t=\"Hud/Icon\"; left:r=8; top:r=16; wd:r=16; ht:r=8;}"
                     " stripe{left:r=10; top:r=40; wd:r=5; ht:r=6; count:i=3; prefix:t=\"n\"; base:i=1;}}";
  d.loadText(text, (int)strlen(text));
  ASSERT_TRUE(d.saveToBinaryFile(path("desc.bin").c_str()));
  std::vector<char> body = file_bytes(path("desc.bin"));
  // The file is an 8-byte header, then the description, then the texture. The second header word
  // is the description's length, so the texture starts at 8 + that length.
  std::vector<char> file(8);
  const uint32_t hdr[2] = {0x2E415400u, (uint32_t)body.size()};
  memcpy(file.data(), hdr, 8);
  file.insert(file.end(), body.begin(), body.end());
  std::vector<char> dz = file_bytes(gen("argb_draw.dezo"));
  file.insert(file.end(), dz.begin(), dz.end());
  write_bytes(path("ui.ta.bin"), file);

  // The first two cases expect the same rectangle: item names ignore letter case, and the "@@hs"
  // ending does not take part in the search.
  struct Case
  {
    const char *pic;
    int x, y, w, h;
  } cases[] = {{"hud/icon", 8, 16, 16, 8}, {"HUD/ICON@@hs", 8, 16, 16, 8}, {"n1", 10, 40, 5, 6}, {"n2", 15, 40, 5, 6},
    {"n3", 20, 40, 5, 6}};
  const std::vector<char> all = file_bytes(gen("argb_draw.ref"));
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.pic);
    int pic = -1, tex = -1;
    Point2 lt, rb, sz;
    ASSERT_TRUE(pm::get_picture_ex((path("ui") + "#" + c.pic).c_str(), pic, tex, &lt, &rb, &sz));
    EXPECT_FLOAT_EQ(lt.x * 64, c.x);
    EXPECT_FLOAT_EQ(lt.y * 64, c.y);
    EXPECT_EQ(sz, Point2(c.w, c.h));
    // the atlas texture is the one behind the description
    std::vector<uint8_t> want;
    // Cuts the item out of the full 64 x 64 reference row by row. For n2 the first row starts at
    // byte (40 * 64 + 15) * 4 = 10300.
    for (int r = 0; r < c.h; r++)
      want.insert(want.end(), all.begin() + ((c.y + r) * 64 + c.x) * 4, all.begin() + ((c.y + r) * 64 + c.x + c.w) * 4);
    EXPECT_EQ(read(tex, c.x, c.y, c.w, c.h), want);
    pm::free_picture(pic);
  }
}

// With a worker and L in the atlas name, a loaded picture reports its size but takes no room yet.
// The same flag is then tried without a job manager, where it has no effect.
TEST_F(PicGpu, LazyAllocationPlacesAPictureWhenFirstDrawn)
{
  if (!cpujobs::is_inited())
    cpujobs::init();
  texmgr_internal::mt_enabled = 1;
  const int mgr = cpujobs::create_virtual_job_manager(0x40000, ~0ull, "picLazy", 0);
  ASSERT_GE(mgr, 0);
  start(mgr);
  struct Got
  {
    int calls = 0, pic = -1;
    Point2 lt = Point2(9, 9), rb = Point2(9, 9), size = Point2(0, 0);
  } got;
  int pic = -1, tex = -1;
  EXPECT_FALSE(pm::get_picture_ex((dezo_files() + "/lz::64:64:L#argb_fwd_zlib.dezo").c_str(), pic, tex, nullptr, nullptr, nullptr,
    [](int p, int, const Point2 *lt, const Point2 *rb, const Point2 *sz, void *arg) {
      Got &g = *(Got *)arg;
      g.calls++;
      g.pic = p;
      if (lt)
        g.lt = *lt, g.rb = *rb, g.size = *sz;
    },
    &got));
  release_managed_res(tex);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!got.calls && std::chrono::steady_clock::now() < until)
  {
    cpujobs::release_done_jobs();
    std::this_thread::yield();
  }
  ASSERT_EQ(got.calls, 1);
  ASSERT_GE(got.pic, 0);
  EXPECT_EQ(got.size, Point2(32, 16)) << "its size";
  EXPECT_EQ(got.lt, Point2(0, 0)) << "but no place yet";
  EXPECT_EQ(got.rb, Point2(0, 0));
  // The pixel size is known before the picture has a place in the atlas.
  EXPECT_EQ(pm::get_picture_pix_size(got.pic), Point2(32, 16));
  // The order matters: the picture manager lets go of the job manager first, then the job manager
  // is destroyed, and only then does start() set up a manager that loads in the calling thread.
  pm::release(); // the reload below runs queued; drop the manager first
  cpujobs::destroy_virtual_job_manager(mgr, false);
  cpujobs::release_done_jobs();
  start();
  // without a job manager the first draw places it at once
  int p2 = -1;
  EXPECT_TRUE(pm::get_picture_ex((dezo_files() + "/lz2::64:64:L#argb_fwd_zlib.dezo").c_str(), p2, tex));
  Point2 lt, rb;
  EXPECT_NE(pm::get_picture_data(p2, lt, rb), -1);
  EXPECT_FLOAT_EQ((rb.x - lt.x) * 64, 32.f) << "immediate loads ignore lazy allocation";
  pm::free_picture(p2);
  texmgr_internal::mt_enabled = 0;
}
} // namespace

namespace
{
// Guards against zero being taken for "no entry" when items are looked up by hash. The second
// request differs only in letter case and must find the first one's item.
TEST_F(PicGpu, ANameWhoseHashIsZeroStillFindsItsItem)
{
  start();
  vesta_test::CheckCapture::clear();
  hooks.install(); // the missing file is logged
  int a = -1, b = -1, tex = -1;
  EXPECT_TRUE(pm::get_picture_ex("z::64:64#6vt0c1t", a, tex)); // FNV-1 of the whole name is 0
  EXPECT_TRUE(pm::get_picture_ex("z::64:64#6VT0C1T", b, tex));
  hooks.restore();
  EXPECT_GE(a, 0);
  EXPECT_EQ(a, b) << "the same item, not a new one per request";
  Point2 ts, ps;
  EXPECT_TRUE(pm::get_picture_size(a, ts, ps)) << "a live item";
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "PM: load failed"), 0);
  // Both requests returned the same id but each took its own reference, so it is freed twice.
  pm::free_picture(a);
  pm::free_picture(b);
}
} // namespace

namespace
{
// Expects arg to point at two ints: the number of calls, then the id from the latest one.
void count_cb(int p, int, const Point2 *, const Point2 *, const Point2 *, void *arg)
{
  int *got = (int *)arg;
  got[0]++;
  got[1] = p;
}

TEST_F(PicGpu, CallbacksWithoutAWorkerAnswerBeforeReturning)
{
  start();
  // The value -5 is neither a picture id nor the -1 of a failure, so it shows when the callback
  // did not run.
  int got[2] = {0, -5};
  int pic = -1, tex = -1;
  EXPECT_TRUE(pm::get_picture_ex((dezo_files() + "/cb::64:64#argb_fwd_zlib.dezo").c_str(), pic, tex, nullptr, nullptr, nullptr,
    count_cb, got));
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], pic);
  EXPECT_GE(pic, 0);
  int got2[2] = {0, -5}, plain = -1;
  EXPECT_TRUE(pm::get_picture_ex(gen("slice_zlib.dezo").c_str(), plain, tex, nullptr, nullptr, nullptr, count_cb, got2));
  EXPECT_EQ(got2[0], 1);
  EXPECT_EQ(got2[1], plain);
  // The second request overwrote tex, so these counts belong to the plain file's texture.
  // free_picture drops the caller's reference; the picture's own stays until
  // discard_unused_picture removes the record.
  EXPECT_EQ(get_managed_res_refcount(tex), 2) << "the picture's own and the caller's";
  pm::free_picture(pic);
  pm::free_picture(plain);
  EXPECT_EQ(get_managed_res_refcount(tex), 1);
  pm::discard_unused_picture();
  EXPECT_EQ(get_managed_res_refcount(tex), 0) << "discarded with its record";
}

// When the job cannot be queued, the request must undo everything it took: no id, no stub
// reference, no job counted as in flight and no callback later.
TEST_F(PicGpu, AJobTheManagerRefusesAnswersFalseAndKeepsNoReference)
{
  if (!cpujobs::is_inited())
    cpujobs::init();
  start(77); // no such job manager
  const int stub = get_managed_res_id("picMgr$stub");
  ASSERT_NE(stub, -1);
  // Taken as the baseline, because the stub already has references of its own before the requests.
  const int stubRefs = get_managed_res_refcount(stub);
  vesta_test::CheckCapture::clear();
  hooks.install();
  for (const std::string &n : {dezo_files() + "/rf::64:64#argb_fwd_zlib.dezo", gen("slice_zlib.dezo")})
  {
    int got[2] = {0, -5};
    // Both start at 0 so that the -1 expected below is known to be written by the refused call.
    int pic = 0, tex = 0;
    EXPECT_FALSE(pm::get_picture_ex(n.c_str(), pic, tex, nullptr, nullptr, nullptr, count_cb, got)) << n;
    EXPECT_EQ(pic, -1);
    EXPECT_EQ(tex, -1);
    EXPECT_EQ(got[0], 0) << "no callback is promised";
    EXPECT_EQ(get_managed_res_refcount(stub), stubRefs);
    // the request may be made again, and without a callback it loads here
    EXPECT_TRUE(pm::get_picture_ex(n.c_str(), pic, tex));
    EXPECT_GE(pic, 0);
    EXPECT_NE(tex, -1);
    pm::free_picture(pic);
  }
  hooks.restore();
  EXPECT_EQ(pm::jobs_in_flight(), 0);
}
} // namespace

namespace
{
// Restores the global frame counter at the end of each test that moves it, also when an ASSERT
// returns early.
struct FrameNoKeeper
{
  uint32_t saved = vesta_frame_no;
  ~FrameNoKeeper() { vesta_frame_no = saved; }
};

// Clears the item's rectangle to the description's colour.
void clear_to_colour(BaseTexture *tex, int x, int y, int w, int h, const DataBlock &blk)
{
  // The view is set to the item's rectangle before clearing, which keeps the clear off
  // neighbouring items. Colours missing from the description count as 0, and alpha is fixed at
  // 255.
  d3d::set_render_target(0, tex, 0, false);
  d3d::setview(x, y, w, h, 0, 1);
  d3d::clearview(CLEAR_TARGET, E3DCOLOR(blk.getInt("r", 0), blk.getInt("g", 0), blk.getInt("b", 0), 255), 0, 0);
}

// Takes red, green, blue but stores blue, green, red, 255, the byte order that read returns. One
// red pixel becomes 0, 0, 255, 255.
std::vector<uint8_t> bgra_fill(int n, int r, int g, int b)
{
  std::vector<uint8_t> v;
  for (int i = 0; i < n; i++)
    v.insert(v.end(), {uint8_t(b), uint8_t(g), uint8_t(r), 255});
  return v;
}

// Each case sets which factories are registered and willing, then checks who drew, with what
// arguments, and that the pixels arrived. Where nobody draws, the picture is placed empty and the
// error is logged.
TEST_F(PicGpu, RenderedPicturesAreDrawnByTheFirstAcceptingFactory)
{
  start();
  RecordingRenderFactory first, second;
  first.draw = second.draw = &clear_to_colour;
  struct Case
  {
    const char *desc;
    bool firstAccepts, registered;
    int drawnBy; // 0: none (loaded as a file, missing), 1: the first registered, 2: the second
    const char *err;
  } cases[] = {
    {"render{w:i=8;h:i=4;r:i=255;g:i=0;b:i=0;tag:i=1;}", true, true, 1, nullptr},
    {"render{w:i=6;h:i=5;r:i=0;g:i=255;b:i=0;tag:i=2;}", false, true, 2, nullptr},
    {"rendered{w:i=3;h:i=2;tag:i=1;}", true, true, 0, "PM: texture load failed"}, // only the "render" block counts
    {"render{w:i=6;h:i=5;tag:i=3;}", false, false, 0, "PM: texture load failed"},
    {"render{h:i=5;tag:i=4;}", true, true, 0, "PM: texture load failed"}, // nobody accepts it
    {"render{w:i=6;h:i=5;", true, true, 0, "failed to parse render-pic-BLK"},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.desc);
    first.calls.clear();
    second.calls.clear();
    first.accept = c.firstAccepts;
    // Registration order decides who is asked first, so it is repeated for each case after the
    // unregistering at the end of the loop.
    pm::register_pic_render_factory(&first); // asked first; both accept a description with a size
    pm::register_pic_render_factory(&second);
    if (!c.registered)
    {
      pm::unregister_pic_render_factory(&first);
      pm::unregister_pic_render_factory(&second);
    }
    // A new atlas per case, so no picture from an earlier case can answer the request or lie
    // beside this one.
    std::string name = "rp" + std::to_string(n++) + "::64:64:R#" + c.desc + ".render";
    vesta_test::CheckCapture::clear();
    hooks.install();
    int pic = -1, tex = -1;
    Point2 lt, rb, sz;
    EXPECT_TRUE(pm::get_picture_ex(name.c_str(), pic, tex, &lt, &rb, &sz));
    hooks.restore();
    ASSERT_GE(pic, 0);
    if (c.err)
    {
      EXPECT_GE(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, c.err), 1);
    }
    else
    {
      for (auto &l : vesta_test::CheckCapture::logs)
        if (l.first == LOGLEVEL_ERR)
          ADD_FAILURE() << l.second;
    }
    // For the cases nobody draws, this picks first as the drawer and second as the other; the
    // branch below then checks that both stayed idle.
    RecordingRenderFactory &drawer = c.drawnBy == 2 ? second : first;
    RecordingRenderFactory &other = c.drawnBy == 2 ? first : second;
    EXPECT_TRUE(other.calls.empty());
    if (c.drawnBy == 0)
    {
      EXPECT_TRUE(first.calls.empty());
      EXPECT_TRUE(second.calls.empty());
      EXPECT_EQ(rb, lt) << "placed empty";
    }
    else
    {
      ASSERT_EQ(drawer.calls.size(), 1u);
      const RecordingRenderFactory::Call &k = drawer.calls[0];
      const int x = int(lt.x * 64 + 0.5f), y = int(lt.y * 64 + 0.5f);
      EXPECT_EQ(k.x, x);
      EXPECT_EQ(k.y, y);
      EXPECT_EQ(Point2(k.w, k.h), sz);
      EXPECT_EQ(k.pic, pic);
      // The drawn cases carry a tag equal to the number of the expected factory, which shows that
      // the description reached it unchanged.
      EXPECT_EQ(k.tag, c.drawnBy);
      EXPECT_TRUE(k.onMainThread);
      // The acquire is only for comparing pointers, so its reference is given back on the next
      // line.
      EXPECT_EQ(k.tex, acquire_managed_tex(tex));
      release_managed_res(tex);
      const int r = c.drawnBy == 1 ? 255 : 0, g = c.drawnBy == 2 ? 255 : 0;
      EXPECT_EQ(read(tex, x, y, k.w, k.h), bgra_fill(k.w * k.h, r, g, 0));
      EXPECT_EQ(read(tex, x + k.w, y, 1, k.h), std::vector<uint8_t>(k.h * 4, 0)) << "nothing drawn beside it";
    }
    pm::free_picture(pic);
    // In the unregistered case both factories were already removed above, so removing one twice
    // has to be harmless.
    pm::unregister_pic_render_factory(&first);
    pm::unregister_pic_render_factory(&second);
  }
}

// A factory that answers false leaves the picture placed but undrawn, and the manager asks again
// from the delayed actions until one try succeeds.
TEST_F(PicGpu, FailedRenderingIsRetriedEveryTenFramesUntilItSucceeds)
{
  start();
  FrameNoKeeper keep;
  RecordingRenderFactory f;
  f.draw = &clear_to_colour;
  // Three refusals; once the list is empty renderPic answers true, so the fourth try draws.
  f.answers = {false, false, false};
  pm::register_pic_render_factory(&f);
  vesta_frame_no = 1000;
  vesta_test::CheckCapture::clear();
  hooks.install();
  int pic = -1, tex = -1;
  Point2 lt, rb;
  EXPECT_TRUE(pm::get_picture_ex("rt::64:64:R#render{w:i=4;h:i=4;b:i=255;}.render", pic, tex, &lt, &rb)) << "a failed drawing never fails the load";
  EXPECT_GE(pic, 0);
  EXPECT_GT(rb.x, lt.x);
  // frames 1000..1040: tries at 1000 (load), 1010, 1020 fail; 1030 succeeds; nothing after
  for (uint32_t fr = 1000; fr <= 1040; fr++)
  {
    vesta_frame_no = fr;
    // Pumped twice per frame: the first call can move a buffered retry into the queue, and the
    // second can then run it.
    perform_delayed_actions();
    perform_delayed_actions();
  }
  hooks.restore();
  std::vector<uint32_t> frames;
  for (auto &k : f.calls)
    frames.push_back(k.frame);
  EXPECT_EQ(frames, (std::vector<uint32_t>{1000, 1010, 1020, 1030}));
  // Three failures but one message: the retry is announced once, not at each failed try.
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "will retry later"), 1);
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "render succeed at last"), 1);
  const int x = int(lt.x * 64 + 0.5f), y = int(lt.y * 64 + 0.5f);
  EXPECT_EQ(read(tex, x, y, 4, 4), bgra_fill(16, 0, 0, 255));
  pm::free_picture(pic);
}

// A pending retry must notice that its picture is gone and end itself, with a single warning.
TEST_F(PicGpu, RetriesStopOnceThePictureIsFreedAndEvicted)
{
  start();
  FrameNoKeeper keep;
  RecordingRenderFactory f;
  // More refusals than tries expected, so the retries cannot end through a success.
  f.answers = {false, false, false, false};
  pm::register_pic_render_factory(&f);
  vesta_frame_no = 500;
  int pic = -1, tex = -1;
  EXPECT_TRUE(pm::get_picture_ex("rd::64:64:R#render{w:i=4;h:i=4;}.render", pic, tex));
  vesta_frame_no = 510;
  perform_delayed_actions(); // the buffered retry joins the queue
  perform_delayed_actions();
  // The load in frame 500 and the first retry in frame 510.
  ASSERT_EQ(f.calls.size(), 2u);
  pm::free_picture(pic);
  EXPECT_EQ(f.discarded, std::vector<int>{pic}) << "its last caller's reference";
  // Freeing only drops the reference; this call removes the unused picture, which is what the next
  // retry has to detect.
  pm::discard_unused_picture();
  vesta_test::CheckCapture::clear();
  hooks.install();
  // The next try would be due in frame 520, and running on to 540 leaves room for later ones to
  // show up as extra calls.
  for (uint32_t fr = 511; fr <= 540; fr++)
  {
    vesta_frame_no = fr;
    perform_delayed_actions();
  }
  hooks.restore();
  EXPECT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_WARN, "was discarded, render retry ceased"), 1);
}

TEST_F(PicGpu, QueuedRetriesEndWithoutDrawingOnceLoadingStops)
{
  start();
  FrameNoKeeper keep;
  RecordingRenderFactory f;
  // Only one refusal, so a retry that still ran would reach the factory and raise the call count
  // to 2.
  f.answers = {false};
  pm::register_pic_render_factory(&f);
  vesta_frame_no = 700;
  int pic = -1, tex = -1;
  EXPECT_TRUE(pm::get_picture_ex("rs::64:64:R#render{w:i=4;h:i=4;}.render", pic, tex));
  ASSERT_EQ(f.calls.size(), 1u);
  pm::free_picture(pic);
  pm::release();
  // Ten frames past the time the retry was due, so the delay cannot be the reason that nothing is
  // drawn.
  vesta_frame_no = 720;
  perform_delayed_actions();
  perform_delayed_actions();
  EXPECT_EQ(f.calls.size(), 1u) << "the retry frees its copy (the leak checker sees it) and draws nothing";
}

// The load itself runs on a worker, but renderPic must be called on the main thread, and the
// callback comes only after the drawing.
TEST_F(PicGpu, RenderingForAWorkerLoadRunsOnTheMainThread)
{
  if (!cpujobs::is_inited())
    cpujobs::init();
  texmgr_internal::mt_enabled = 1;
  const int mgr = cpujobs::create_virtual_job_manager(0x40000, ~0ull, "picRenderTest", 0);
  ASSERT_GE(mgr, 0);
  start(mgr);
  RecordingRenderFactory f;
  f.draw = &clear_to_colour;
  pm::register_pic_render_factory(&f);
  struct Got
  {
    int calls = 0, pic = -2, tex = -2;
    Point2 lt, size;
  } got;
  auto cb = [](int p, int t, const Point2 *lt, const Point2 *, const Point2 *sz, void *arg) {
    Got &g = *(Got *)arg;
    g.calls++;
    g.pic = p;
    g.tex = t;
    if (lt)
      g.lt = *lt;
    if (sz)
      g.size = *sz;
  };
  int pic = 0, tex = -1;
  EXPECT_FALSE(pm::get_picture_ex("rw::64:64:R#render{w:i=5;h:i=3;g:i=255;}.render", pic, tex, nullptr, nullptr, nullptr, cb, &got));
  release_managed_res(tex);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.calls == 0 && std::chrono::steady_clock::now() < until)
  {
    // Carries out the drawing that the worker's load waits for; without it the loop would run to
    // its deadline.
    perform_delayed_actions();
    cpujobs::release_done_jobs();
    std::this_thread::yield();
  }
  EXPECT_EQ(got.calls, 1);
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_TRUE(f.calls[0].onMainThread);
  EXPECT_GE(f.matchAsked.load(), 1);
  EXPECT_EQ(got.size, Point2(5, 3));
  const int x = int(got.lt.x * 64 + 0.5f), y = int(got.lt.y * 64 + 0.5f);
  EXPECT_EQ(read(got.tex, x, y, 5, 3), bgra_fill(15, 0, 255, 0));
  pm::free_picture(got.pic);
  // Released while the factory is still alive and before the job manager is destroyed, since a
  // load may use both.
  pm::release();
  cpujobs::destroy_virtual_job_manager(mgr, false);
  cpujobs::release_done_jobs();
  texmgr_internal::mt_enabled = 0;
}

// A device reset arrives while a load waits for its drawing on the main thread. The reset has to
// withdraw that drawing and let the load finish, or the two would wait for each other.
TEST_F(PicGpu, DeviceResetTakesBackAPendingRenderAndTheLoadGoesOn)
{
  if (!cpujobs::is_inited())
    cpujobs::init();
  texmgr_internal::mt_enabled = 1;
  const int mgr = cpujobs::create_virtual_job_manager(0x40000, ~0ull, "picRenderReset", 0);
  ASSERT_GE(mgr, 0);
  start(mgr);
  RecordingRenderFactory f;
  pm::register_pic_render_factory(&f);
  struct Got
  {
    int calls = 0, pic = -2;
  } got;
  auto cb = [](int p, int, const Point2 *, const Point2 *, const Point2 *, void *arg) {
    ((Got *)arg)->calls++;
    ((Got *)arg)->pic = p;
  };
  int pic = 0, tex = -1;
  EXPECT_FALSE(pm::get_picture_ex("rr::64:64:R#render{w:i=4;h:i=4;}.render", pic, tex, nullptr, nullptr, nullptr, cb, &got));
  release_managed_res(tex);
  // once the worker runs the job (no longer only queued), the reset must not wait for the main thread
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the worker asks the factory about the picture. Delayed actions are deliberately
  // not run here, so the drawing is still pending when the reset begins.
  while (f.matchAsked.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_EQ(f.matchAsked.load(), 1);
  vesta_test::CheckCapture::clear();
  hooks.install();
  pm::before_d3d_reset();
  hooks.restore();
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_WARN, "removing pending RenderAction="), 1);
  // The callback has already arrived when before_d3d_reset returns; no delayed action was run in
  // between.
  EXPECT_EQ(got.calls, 1);
  EXPECT_GE(got.pic, 0) << "placed, as if drawn";
  // Gives a drawing that was left in the buffer or the queue two chances to run before the check
  // that none did.
  perform_delayed_actions();
  perform_delayed_actions();
  EXPECT_TRUE(f.calls.empty()) << "the taken-back action never runs";
  pm::free_picture(got.pic);
  pm::release();
  cpujobs::destroy_virtual_job_manager(mgr, false);
  cpujobs::release_done_jobs();
  texmgr_internal::mt_enabled = 0;
}
} // namespace
