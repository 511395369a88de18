// The picture manager without a driver: picture keys, atlas descriptions and their checks, screen
// scaling of atlas sizes, static atlases from descriptions, failed plain pictures, references and
// the answers for ids that name nothing.
#include "recordingRenderFactory.h"

#include <3d/createTexFactory.h>
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <3d/ves_picMgr.h>
#include <baseUtil/vestaString.h>
#include <ioSys/dataBlock.h>
#include <ioSys/fileIo.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/nullTexture.h>
#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>
#include <string>

namespace pm = PictureManager;
using vesta_test::CheckCapture;

namespace
{
// Gives each test a newly started manager with load failures set to be non-fatal, so that a
// missing picture can be checked through the captured log.
struct PicMgr : testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::TempDir dir{"pic_"};
  void SetUp() override
  {
    init_main_thread_id();
    vd_init_local_conv(); // the case table the start-up fills
    // Drops textures registered by earlier tests, whose names and ids would otherwise change the
    // results here. It comes before init, so the manager starts on an empty registry.
    texmgr_internal::reset_for_tests();
    set_default_file_texture_factory();
    // The hooks go in before init so that messages from the start-up are caught too, and the clear
    // removes what earlier tests left in the shared capture.
    hooks.install();
    CheckCapture::clear();
    DataBlock s;
    s.setBool("fatalOnPicLoadFailed", false);
    pm::init(&s);
  }
  void TearDown() override
  {
    // The manager is released first, while the texture registry it refers to still holds its
    // entries; the reset then empties the registry for the next test.
    pm::release();
    hooks.restore();
    texmgr_internal::reset_for_tests();
  }
  // Counts error-level messages by a piece of their text, so tests can tell a failure logged once
  // from one logged again.
  int errors(const std::string &s) { return CheckCapture::logsWith(LOGLEVEL_ERR, s); }
};

DataBlock text_blk(const char *text)
{
  DataBlock b;
  b.loadText(text, (int)strlen(text));
  return b;
}
} // namespace

TEST(PicKey, Fnv1Vectors)
{
  EXPECT_EQ(pm::fnv1_hash(""), 0x811C9DC5u);
  // FNV-1 multiplies before it mixes in the byte: 0x811C9DC5 times the prime 0x01000193 gives
  // 0x050C5D1F in 32 bits, and xor with 'a' (0x61) gives 0x050C5D7E. Doing the xor first would be
  // FNV-1a, with another result.
  EXPECT_EQ(pm::fnv1_hash("a"), 0x050C5D7Eu);
}

TEST(PicKey, NameEquivalence)
{
  // This test does not use the fixture, so it has to fill the case table itself before names are
  // lower-cased.
  vd_init_local_conv();
  struct Case
  {
    const char *a1, *p1, *a2, *p2;
    bool same;
  } cases[] = {
    {"ui/a", "B", "ui/a", "b", true},          // picture part lower-cased
    {"UI/a", "b", "ui/a", "b", false},         // atlas part keeps its case
    {"ui/a", "b@@hs", "ui/a", "b", true},      // suffix stripped
    {"ui/a", "b@@vs", "ui/a", "b", true},
    {"ui/a", "b@@ss.png", "ui/a", "b.png", true},
    {"ui/a", "b@@xs", "ui/a", "b", false},     // not a suffix
    {"ui//a", "x/../b", "ui/a", "b", true},    // both parts normalised
    {"ui/a", "b", "ui/a", "c", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pm::pic_key(c.a1, c.p1) == pm::pic_key(c.a2, c.p2), c.same) << c.a1 << "#" << c.p1 << " vs " << c.a2 << "#" << c.p2;
  EXPECT_NE(pm::pic_key("a", "b"), 0u);
  // FNV-1 of this name is 0, the mark of a free atlas item
  ASSERT_EQ(pm::fnv1_hash("z::64:64#6vt0c1t"), 0u);
  EXPECT_NE(pm::pic_key("z::64:64", "6vt0c1t"), 0u);
  // The key that replaces 0 must also be the same for both spellings, or one picture would get two
  // keys.
  EXPECT_EQ(pm::pic_key("z::64:64", "6vt0c1t"), pm::pic_key("z::64:64", "6VT0C1T"));
}

TEST_F(PicMgr, RealtimeAtlasNames)
{
  DataBlock desc;
  String tex;
  // No file of this name exists: the size and the option letters are read from the name itself,
  // and the description is built from them.
  ASSERT_TRUE(pm::load_tex_atlas_data("ui/pics::512:256:MP", desc, tex));
  EXPECT_STREQ(tex.c_str(), "$ui/pics::512:256:MP");
  const DataBlock *t = desc.getBlockByName(desc.getNameId("tex"));
  ASSERT_NE(t, nullptr);
  // The fallback passed to each getter differs from the value expected, so a parameter that was
  // never written fails the check instead of passing by default.
  EXPECT_TRUE(t->getBool("dynAtlas", false));
  EXPECT_EQ(t->getIPoint2("size", IPoint2(0, 0)), IPoint2(512, 256));
  EXPECT_EQ(t->getInt("margin", -1), 1);
  EXPECT_TRUE(t->getBool("premultiplyAlpha", false));
  EXPECT_FALSE(t->getBool("lazyAlloc", true));
  EXPECT_FALSE(t->getBool("rtTex", true));

  EXPECT_FALSE(pm::load_tex_atlas_data("ui/pics::512", desc, tex));
  // A count of exactly 1 also shows that the well-formed name above logged no such error.
  EXPECT_EQ(errors("scheme is NAME::X:Y[:{MPLR}*]"), 1);
}

TEST_F(PicMgr, DynamicAtlasSizeChecks)
{
  struct Case
  {
    const char *size, *extra;
    // Sizes must be powers of two unless allowNonPow2Size is set. Even then a block-compressed
    // format needs multiples of four: 300 = 75 * 4 passes, 302 leaves a remainder of 2 and fails.
    // Zero is refused in spite of the flag.
    bool ok;
  } cases[] = {
    {"256,256", "", true},
    {"300,256", "", false},
    {"300,256", "allowNonPow2Size:b=yes;", true},
    {"300,256", "allowNonPow2Size:b=yes; format:t=\"DXT5\";", true},
    {"302,256", "allowNonPow2Size:b=yes; format:t=\"DXT5\";", false},
    {"0,256", "allowNonPow2Size:b=yes;", false},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    // A new file name for each case keeps one description from being mistaken for another.
    std::string f = "a" + std::to_string(n++) + ".blk";
    dir.write(f, std::string("tex{dynAtlas:b=yes; name:t=\"dyn\"; size:ip2=") + c.size + "; " + c.extra + "}");
    DataBlock desc;
    String tex;
    EXPECT_EQ(pm::load_tex_atlas_data(dir.path(f).c_str(), desc, tex), c.ok) << c.size << " " << c.extra;
    if (c.ok)
    {
      EXPECT_STREQ(tex.c_str(), "$dyn");
      // The folder of the description is stored as an absolute path, because the pictures of a
      // dynamic atlas are looked up later from there.
      EXPECT_EQ(std::string(desc.getBlockByName(desc.getNameId("tex"))->getStr("picSrcFolderAbs", "")), dir.path(""));
    }
  }
}

TEST(PicAtlasSizes, ScaleWithTheScreenHeight)
{
  struct Case
  {
    const char *tex;
    int screenH;
    IPoint2 size, maxPic;
  } cases[] = {
    {"size:ip2=1024,1024; refHRes:i=1080;", 2160, {2048, 2048}, {8192, 8192}},
    {"size:ip2=1024,1024; refHRes:i=1080;", 1200, {2048, 1024}, {4560, 4560}},
    {"size:ip2=1024,1024; refHRes:i=1080;", 1080, {1024, 1024}, {4096, 4096}},
    {"size:ip2=1024,1024;", 2160, {1024, 1024}, {4096, 4096}},
    {"size:ip2=1000,1000; refHRes:i=1000; maxAllowedPicSz:ip2=100,100;", 1500, {1504, 1504}, {160, 160}},
    {"size:ip2=1024,1024; refHRes:i=1000; allowNonPow2sz:b=yes;", 1500, {1536, 1536}, {6144, 6144}},
  };
  for (const Case &c : cases)
  {
    DataBlock t = text_blk(c.tex);
    IPoint2 sz, mp;
    // The screen height is passed in, so the expected sizes do not depend on a real display.
    pm::get_effective_dyn_atlas_sizes(t, sz, mp, "a", c.screenH);
    EXPECT_EQ(sz, c.size) << c.tex << " @" << c.screenH;
    EXPECT_EQ(mp, c.maxPic) << c.tex << " @" << c.screenH;
  }
}

TEST_F(PicMgr, TaBinDescriptionLengthIsCheckedAgainstTheFile)
{
  DataBlock d = text_blk("tex{name:t=\"x\"; wd:r=64; ht:r=64; pic{name:t=\"p\"; left:r=0; top:r=0; wd:r=4; ht:r=4;}}");
  ASSERT_TRUE(d.saveToBinaryFile(dir.path("desc.bin").c_str()));
  const std::string body = dir.read("desc.bin");
  // The header is 8 bytes: a tag word, then the length of the binary description that follows it.
  std::string good(8, '\0');
  const uint32_t hdr[2] = {0x2E415400, (uint32_t)body.size()};
  memcpy(good.data(), hdr, 8);
  good += body;
  good += std::string(16, '\x55'); // where the texture would follow
  dir.write("ok.ta.bin", good);
  DataBlock desc;
  String tex;
  // The name is given without an extension; the loader finds the .ta.bin file and reports that
  // same file as the texture source.
  ASSERT_TRUE(pm::load_tex_atlas_data(dir.path("ok").c_str(), desc, tex));
  EXPECT_STREQ(tex.c_str(), dir.path("ok.ta.bin").c_str());
  EXPECT_TRUE(desc.getBlockByName(desc.getNameId("tex")) != nullptr);

  std::string bad = good;
  // The length now equals the whole file, header included, so it reaches 8 bytes past the end:
  // only size - 8 bytes follow the header.
  uint32_t huge = (uint32_t)good.size();
  memcpy(&bad[4], &huge, 4);
  dir.write("bad.ta.bin", bad);
  DataBlock desc2;
  EXPECT_FALSE(pm::load_tex_atlas_data(dir.path("bad").c_str(), desc2, tex));
  // Twelve bytes keep the full header but just 4 bytes of the description, so the length is right
  // for the original body and too long for this file.
  dir.write("cut.ta.bin", good.substr(0, 12));
  EXPECT_FALSE(pm::load_tex_atlas_data(dir.path("cut").c_str(), desc2, tex));
}

TEST_F(PicMgr, StaticAtlasResolvesPicturesAndStripes)
{
  // Pixels are divided by 100 across and 50 down. The picture spans x 10 to 40 and y 20 to 30,
  // giving 0.1 to 0.4 and 0.4 to 0.6. The stripe makes three pictures numbered from base 1, each 5
  // pixels right of the one before, so n2 starts at 15 / 100 = 0.15.
  dir.write("st.blk", "tex{name:t=\"st.dezo\"; wd:r=100; ht:r=50;"
                      " pic{name:t=\"Sub/Pic\"; left:r=10; top:r=20; wd:r=30; ht:r=10; transf:i=1;}"
                      " stripe{left:r=10; top:r=0; wd:r=5; ht:r=5; count:i=3; prefix:t=\"n\"; base:i=1;}}");
  const std::string atlas = dir.path("st");
  struct Case
  {
    const char *pic;
    // Mirroring is stored by swapping left and right, so l can be greater than r; code that takes
    // r - l as a width gets a negative number.
    float l, t, r, b;
  } cases[] = {
    {"sub/pic", 0.4f, 0.4f, 0.1f, 0.6f}, // transf 1 mirrors horizontally; names read are lower-cased
    {"n1", 0.1f, 0.f, 0.15f, 0.1f},
    {"n2", 0.15f, 0.f, 0.2f, 0.1f},
    {"n3", 0.2f, 0.f, 0.25f, 0.1f},
  };
  for (const Case &c : cases)
  {
    int pic = -1, tex = -1;
    Point2 lt, rb, sz;
    ASSERT_TRUE(pm::get_picture_ex((atlas + "#" + c.pic).c_str(), pic, tex, &lt, &rb, &sz)) << c.pic;
    EXPECT_GE(pic, 0);
    EXPECT_NE(tex, -1);
    EXPECT_FLOAT_EQ(lt.x, c.l);
    EXPECT_FLOAT_EQ(lt.y, c.t);
    EXPECT_FLOAT_EQ(rb.x, c.r);
    EXPECT_FLOAT_EQ(rb.y, c.b);
    Point2 a, b;
    // Looking the picture up by id must give the same texture and corners as looking it up by
    // name.
    EXPECT_EQ(pm::get_picture_data(pic, a, b), tex);
    EXPECT_FLOAT_EQ(a.x, c.l);
    // Gives back the reference taken by get_picture_ex above.
    pm::free_picture(pic);
  }
  int pic = -1, tex = -1;
  EXPECT_FALSE(pm::get_picture_ex((atlas + "#nope").c_str(), pic, tex));
  // The same request again still fails, but the missing name is remembered and adds no second
  // error.
  EXPECT_FALSE(pm::get_picture_ex((atlas + "#nope").c_str(), pic, tex));
  EXPECT_EQ(errors("PM: missing picture"), 1) << "logged once";
  EXPECT_TRUE(CheckCapture::fatals.empty()) << (CheckCapture::fatals.empty() ? "" : CheckCapture::fatals[0]);
  EXPECT_TRUE(pm::get_picture_ex((atlas + "#nope").c_str(), pic, tex, nullptr, nullptr, nullptr,
    [](int, int, const Point2 *, const Point2 *, const Point2 *, void *) {}, nullptr))
    << "a failure with a callback is a final answer";
}

TEST_F(PicMgr, MissingPlainPictureFailsOnceThenAtOnce)
{
  const std::string name = dir.path("none.dezo");
  int pic = -1, tex = -1;
  // The first request returns true although the load failed: the answer is final and a picture
  // record was made, but its texture is -1. Callers must check the texture id as well as the
  // result.
  EXPECT_TRUE(pm::get_picture_ex(name.c_str(), pic, tex));
  EXPECT_GE(pic, 0);
  EXPECT_EQ(tex, -1);
  EXPECT_EQ(errors("PM: texture load failed"), 1);
  int pic2 = -1;
  // The failure is now known, so the call returns false at once, gives no picture id and does not
  // try to report it again.
  EXPECT_FALSE(pm::get_picture_ex(name.c_str(), pic2, tex));
  EXPECT_EQ(pic2, -1);
  EXPECT_EQ(errors("PM: texture load failed"), 1) << "no second message";
  EXPECT_TRUE(CheckCapture::fatals.empty()) << (CheckCapture::fatals.empty() ? "" : CheckCapture::fatals[0]) << "the launcher's settings keep it running";

  // with a callback and no job manager the answer comes before the call returns
  int calls = 0, got = 5;
  // The callback is a lambda without captures, so its results travel through a pointer to this
  // struct. That works with locals because the callback runs before get_picture_ex returns.
  // Starting got at 5 shows that the -1 was really written by it.
  struct Arg
  {
    int *calls, *got;
  } arg{&calls, &got};
  const std::string other = dir.path("other.dezo");
  EXPECT_TRUE(pm::get_picture_ex(other.c_str(), pic, tex, nullptr, nullptr, nullptr,
    [](int p, int, const Point2 *, const Point2 *, const Point2 *, void *a) {
      ++*((Arg *)a)->calls;
      *((Arg *)a)->got = p;
    },
    &arg));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, -1);
}

TEST_F(PicMgr, AnswersForIdsThatNameNothing)
{
  for (int id : {-1, 0x7FFF, 0x0000FFFF})
  {
    // Starting at 5 shows that the outputs are overwritten on failure and not left as they were.
    Point2 lt(5, 5), rb(5, 5), ts, ps;
    EXPECT_EQ(pm::get_picture_data(id, lt, rb), -1);
    EXPECT_EQ(lt, Point2(0, 0));
    EXPECT_EQ(rb, Point2(0, 0));
    // A failed size query fills in (1, 1), while the pixel size below answers (0, 0), so the two
    // cannot be tested for failure in the same way.
    EXPECT_FALSE(pm::get_picture_size(id, ts, ps));
    EXPECT_EQ(ts, Point2(1, 1));
    EXPECT_EQ(ps, Point2(1, 1));
    EXPECT_EQ(pm::get_picture_pix_size(id), Point2(0, 0));
  }
  // Drops anything logged by the lookups above, so the next check covers just the two calls that
  // take -1, which are ignored silently.
  CheckCapture::clear();
  pm::free_picture(-1);
  pm::add_ref_picture(-1);
  EXPECT_TRUE(CheckCapture::logs.empty());
  // An id other than -1 that names no record is reported. No picture was added in this test, hence
  // the count of 0, and -1 stands in for the reference count of a record that does not exist.
  pm::free_picture(0x1234);
  EXPECT_EQ(errors("PM: free_picture(00001234) failed, texRec.count()=0 refCount=-1"), 1);
  int pic = 7, tex = 7;
  EXPECT_TRUE(pm::get_picture_ex("", pic, tex));
  EXPECT_EQ(pic, -1);
  EXPECT_EQ(tex, -1);
}

TEST_F(PicMgr, AddedPicturesAreCountedAndDiscardedWhenUnused)
{
  vestatest::NullTexture t1, t2;
  // With false the caller gets no reference of its own, and the count of 1 below is the one held
  // by the manager.
  const int p = pm::add_picture(&t1, "pic/one", false);
  ASSERT_GE(p, 0);
  const int texId = get_managed_res_id("pic/one");
  ASSERT_NE(texId, -1);
  EXPECT_EQ(get_managed_res_refcount(texId), 1) << "the base reference";
  pm::add_ref_picture(p);
  EXPECT_EQ(get_managed_res_refcount(texId), 2);
  Point2 lt, rb;
  EXPECT_EQ(pm::get_picture_data(p, lt, rb), texId);
  EXPECT_EQ(lt, Point2(0, 0));
  EXPECT_EQ(rb, Point2(1, 1));
  EXPECT_EQ(pm::add_picture(&t2, "pic/one", false), -1) << "the name is taken";

  // Discarding spares a picture whose count is above the base reference, here 2.
  pm::discard_unused_picture();
  EXPECT_EQ(get_managed_res_refcount(texId), 2) << "still referenced";
  // Freeing the last outside reference does not remove the picture; it stays registered until the
  // next discard.
  pm::free_picture(p);
  EXPECT_EQ(get_managed_res_refcount(texId), 1);
  pm::discard_unused_picture();
  EXPECT_EQ(get_managed_res_id("pic/one"), -1) << "unregistered with its record";
  // The new picture gets the same id as the discarded one, so an id kept past a discard can
  // silently name another picture. With true the caller also holds a reference, so the count is 2:
  // the base one and the caller's.
  EXPECT_EQ(pm::add_picture(&t2, "pic/two", true), p) << "the slot is reused";
  EXPECT_EQ(get_managed_res_refcount(get_managed_res_id("pic/two")), 2);
  pm::free_picture(p);
}

TEST_F(PicMgr, SecondInitChangesNothing)
{
  vestatest::NullTexture t;
  // Added before the second init, so finding it afterwards shows that the records were not
  // cleared.
  const int p = pm::add_picture(&t, "pic/keep", false);
  DataBlock s;
  // The opposite of the fixture's setting: had the second init taken it, the missing file below
  // would raise a fatal error.
  s.setBool("fatalOnPicLoadFailed", true);
  pm::init(&s);
  EXPECT_TRUE(pm::is_inited());
  Point2 lt, rb;
  EXPECT_NE(pm::get_picture_data(p, lt, rb), -1);
  int pic, tex;
  pm::get_picture_ex(dir.path("gone.dezo").c_str(), pic, tex);
  EXPECT_TRUE(CheckCapture::fatals.empty()) << (CheckCapture::fatals.empty() ? "" : CheckCapture::fatals[0]) << "the first settings stay";
}

TEST_F(PicMgr, RenderFactoryRegistrationIsCountedOnce)
{
  struct Case
  {
    const char *ops; // R: register, U: unregister
    int registered, unregistered;
  } cases[] = {
    {"RR", 1, 0}, {"U", 0, 0}, {"RU", 1, 1}, {"RUU", 1, 1}, {"RURR", 2, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.ops);
    // A new factory for each case starts its counters at zero.
    RecordingRenderFactory f;
    for (const char *o = c.ops; *o; o++)
      *o == 'R' ? pm::register_pic_render_factory(&f) : pm::unregister_pic_render_factory(&f);
    EXPECT_EQ(f.registered, c.registered);
    EXPECT_EQ(f.unregistered, c.unregistered);
    // The factory is about to go out of scope, so the manager must not keep a pointer to it. In
    // the cases that end unregistered this call does nothing.
    pm::unregister_pic_render_factory(&f);
  }
}

TEST_F(PicMgr, InitAndReleaseRegisterEveryExistingFactory)
{
  // Ends the fixture's manager so that both factories exist before init runs. Neither is passed to
  // register_pic_render_factory, so their counts of 1 come from init alone.
  pm::release();
  RecordingRenderFactory a, b;
  DataBlock s;
  s.setBool("fatalOnPicLoadFailed", false);
  pm::init(&s);
  EXPECT_EQ(a.registered, 1);
  EXPECT_EQ(b.registered, 1);
  pm::per_frame_update();
  pm::per_frame_update();
  EXPECT_EQ(a.perFrame, 2);
  EXPECT_EQ(b.perFrame, 2);

  // not final: every factory prepares and stays registered, and loading goes on
  pm::unregister_pic_render_factory(&b);
  pm::prepare_to_release(false);
  EXPECT_EQ(a.prepared, 1);
  EXPECT_EQ(b.prepared, 1) << "listed, though not registered";
  EXPECT_EQ(a.unregistered, 0);
  // Registering still works after a non-final prepare; this second registration is also what the
  // final one has to undo.
  pm::register_pic_render_factory(&b);
  EXPECT_EQ(b.registered, 2);

  // The final call unregisters the factories without preparing them again, so prepared stays at 1.
  // For b the 2 removals are the explicit one above and this one.
  pm::prepare_to_release(true);
  EXPECT_EQ(a.unregistered, 1);
  EXPECT_EQ(b.unregistered, 2);
  EXPECT_EQ(a.prepared, 1);
  // Runs while a and b are still alive. TearDown calls release once more, so it has to accept a
  // manager that has already been released.
  pm::release();
  EXPECT_EQ(a.unregistered, 1) << "already gone from the table";
}
