// Element textures over counting texture and picture managers: references in balance, flags, SVG sizes,
// background loads holding the element, web addresses, font textures and animation frames.
#include "layoutFixture.h"
#include "support/countingTexMgr.h"
#include <veGUI/rendElemTex.h>
#include <baseUtil/tab.h>
#include <kernel/vestaProcess.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

using namespace vegui;
using namespace vegui_test;
using vesta_test::CheckCapture;

namespace
{
// An element showing one picture; its destructor gives the picture back as the real elements do.
struct PicElem : IRenderElem
{
  // Setting pic.re to the element is what makes update_texture_by_name load pictures in the
  // background and hold a reference to the element until the load is done.
  PictureDescLight pic;
  // Points at a counter in the test, which has to outlive the element because the destructor
  // writes to it.
  int *destroyed;
  int texChanges = 0;
  explicit PicElem(int *d) : destroyed(d) { pic.re = this; }
  ~PicElem() override
  {
    free_texture(pic.texId, pic.picId);
    ++*destroyed;
  }
  void onTexSizeChange() override { texChanges++; }
};

struct Tex : LayoutScene
{
  CountingTexMgr mgr;
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    LayoutScene::SetUp();
    init_main_thread_id();
    hooks.install();
    // Captured lines are static and survive from test to test, so they are cleared before this
    // test counts its own.
    CheckCapture::clear();
    set_elem_tex_backend(&mgr);
  }
  void TearDown() override
  {
    // The backend is a raw pointer to the mgr member, so it is taken away before the fixture, and
    // mgr with it, is destroyed.
    set_elem_tex_backend(nullptr);
    hooks.restore();
    LayoutScene::TearDown();
  }
};
} // namespace

TEST_F(Tex, ReferencesReturnToBaselineOverSetSameChangeAndClear)
{
  // A name listed in sizes can be made into a texture. "ui/c.png" further down has no entry and
  // stands for a texture that fails.
  mgr.sizes["ui/a.png"] = Point2(20, 10);
  mgr.sizes["ui/b.png"] = Point2(8, 4);
  PictureDescLight d;
  EXPECT_TRUE(update_texture_by_name("ui/a.png", d, nullptr, IPoint2(0, 0)));
  const int a = d.texId;
  EXPECT_EQ(d.picId, -1);
  EXPECT_EQ(d.size, Point2(20, 10));
  EXPECT_EQ(mgr.texRefs[a], 1);
  // The return value says whether the picture changed. A repeated name gives false, and the count
  // stays at 1, so repeated updates do not pile up references.
  EXPECT_FALSE(update_texture_by_name("ui/a.png", d, nullptr, IPoint2(0, 0))) << "the same name";
  EXPECT_EQ(mgr.texRefs[a], 1);
  EXPECT_TRUE(update_texture_by_name("ui/b.png", d, nullptr, IPoint2(0, 0)));
  EXPECT_EQ(mgr.unregistered, (std::vector<std::string>{"ui/a.png"})) << "released, then unregistered at 0";
  EXPECT_EQ(d.size, Point2(8, 4));
  // A null name clears the descriptor and gives the reference back, yet returns false.
  EXPECT_FALSE(update_texture_by_name(nullptr, d, nullptr, IPoint2(0, 0)));
  EXPECT_EQ(d.texId, -1);
  EXPECT_EQ(d.picId, -1);
  EXPECT_EQ(d.size, Point2(0, 0));
  EXPECT_EQ(mgr.heldTextures(), 0);

  // An atlas picture without an element loads at once; the same picture again frees the new reference.
  EXPECT_TRUE(update_texture_by_name("ui/atlas#star", d, nullptr, IPoint2(0, 0)));
  EXPECT_NE(d.picId, -1);
  EXPECT_EQ(d.size, Point2(24, 16)) << "absolute values";
  EXPECT_FALSE(update_texture_by_name("ui/atlas#star", d, nullptr, IPoint2(0, 0)));
  EXPECT_EQ(mgr.heldPictures(), 1);
  // This returns true although the texture cannot be made: the old atlas picture has been given
  // back, so the descriptor did change.
  EXPECT_TRUE(update_texture_by_name("ui/c.png", d, nullptr, IPoint2(0, 0)));
  EXPECT_EQ(mgr.heldPictures(), 0);
  EXPECT_EQ(d.texId, -1) << "a texture that cannot be made";
  EXPECT_EQ(d.size, Point2(0, 0));
  EXPECT_EQ(mgr.heldTextures(), 0) << "and no reference kept for it";
  // Both ids are already -1 here; freeing again has to be harmless, since an element's destructor
  // does it without checking.
  free_texture(d.texId, d.picId);
  EXPECT_EQ(d.texId, -1);
}

TEST_F(Tex, FlagsAndSvgSizes)
{
  int destroyed = 0;
  PicElem *e = new PicElem(&destroyed);
  e->addRef();
  int blend = 0;
  mgr.sizes["ui/frame.png"] = Point2(9, 9);
  mgr.sizes["ui/x.png"] = Point2(9, 9);
  // The prefix is removed before the name reaches the manager, which knows the texture as
  // "ui/frame.png".
  EXPECT_TRUE(update_texture_by_name("!$ui/frame.png", e->pic, &blend, IPoint2(0, 0)));
  EXPECT_EQ(blend, 2);
  EXPECT_EQ(e->pic.texId, mgr.ids["ui/frame.png"]) << "a managed texture although the element is set";
  EXPECT_EQ(e->pic.picId, -1);
  EXPECT_TRUE(mgr.pending.empty());
  EXPECT_TRUE(update_texture_by_name("ui/x.png", e->pic, &blend, IPoint2(0, 0)));
  // Without the prefix blend goes back to 1, so a value left by the previous picture does not
  // stick.
  EXPECT_EQ(blend, 1);
  EXPECT_EQ(mgr.pending.size(), 1u) << "with an element, pictures load in the background";

  // The size is appended for an .svg name, in either case, when both dimensions are set: 32 by 32
  // gives "ui/star.svg:32:32:K". A height of 0 or a .png name leaves the request bare.
  struct
  {
    const char *name;
    IPoint2 svg;
    const char *requested;
  } svgs[] = {
    {"$ui/star.svg", IPoint2(32, 32), "ui/star.svg:32:32:K"},
    {"$ui/star.svg", IPoint2(32, 0), "ui/star.svg"},
    {"$ui/STAR.SVG", IPoint2(16, 8), "ui/STAR.SVG:16:8:K"},
    {"$ui/star.png", IPoint2(32, 32), "ui/star.png"},
  };
  for (auto &c : svgs)
  {
    mgr.requested.clear();
    PictureDescLight d;
    update_texture_by_name(c.name, d, nullptr, c.svg);
    EXPECT_EQ(mgr.requested, (std::vector<std::string>{c.requested})) << c.name;
    free_texture(d.texId, d.picId);
  }
  // The load of "ui/x.png" is still pending and holds the element. Without finishing it first,
  // delRef() would leave one reference and destroyed would stay 0.
  mgr.finishLoads();
  e->delRef();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(mgr.heldTextures(), 0);
  EXPECT_EQ(mgr.heldPictures(), 0);
}

TEST_F(Tex, BackgroundLoadHoldsTheElementUntilTheCallback)
{
  int destroyed = 0;
  PicElem *e = new PicElem(&destroyed);
  e->addRef();
  EXPECT_TRUE(update_texture_by_name("ui/atlas#btn", e->pic, nullptr, IPoint2(0, 0)));
  // One reference belongs to the test and one to the pending load; the callback drops the second.
  EXPECT_EQ(e->getRefCount(), 2);
  mgr.finishLoads();
  EXPECT_EQ(e->texChanges, 1);
  EXPECT_EQ(e->getRefCount(), 1);
  EXPECT_NE(e->pic.picId, -1);
  EXPECT_EQ(e->pic.size, Point2(24, 16));

  // Ready at once: the reference taken for the load goes at once.
  mgr.asyncPictures = false;
  EXPECT_TRUE(update_texture_by_name("ui/atlas#other", e->pic, nullptr, IPoint2(0, 0)));
  EXPECT_EQ(e->getRefCount(), 1);
  // One held picture means that the earlier "btn" picture was given back when "other" took its
  // place.
  EXPECT_EQ(mgr.heldPictures(), 1);
  mgr.asyncPictures = true;

  // Let go while a load is pending: freed once, after the callback.
  EXPECT_TRUE(update_texture_by_name("ui/atlas#late", e->pic, nullptr, IPoint2(0, 0)));
  // The count goes from 2 to 1, so the element survives for the callback to write into. The
  // callback then drops the last reference, and the destructor frees the picture that has just
  // arrived.
  e->delRef();
  EXPECT_EQ(destroyed, 0);
  mgr.finishLoads();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(mgr.heldPictures(), 0);
  EXPECT_EQ(mgr.heldTextures(), 0);
}

// Plain http would fetch pictures in the clear: no image, one warning per name.
TEST_F(Tex, WebAddresses)
{
  int destroyed = 0;
  PicElem *e = new PicElem(&destroyed);
  e->addRef();
  mgr.sizes["https://cdn.example/a.png"] = Point2(4, 4);
  set_elem_tex_backend(&mgr);
  EXPECT_TRUE(update_texture_by_name("https://cdn.example/a.png", e->pic, nullptr, IPoint2(0, 0)));
  EXPECT_EQ(mgr.pending.size(), 1u) << "with an element: a background picture";
  mgr.finishLoads();
  EXPECT_TRUE(update_texture_by_name("$https://cdn.example/a.png", e->pic, nullptr, IPoint2(0, 0)));
  EXPECT_TRUE(mgr.pending.empty()) << "'$' forbids picture loading for web addresses too";
  EXPECT_EQ(e->pic.texId, mgr.ids["https://cdn.example/a.png"]);

  mgr.requested.clear();
  // Three rounds over two names make six refusals, but the checks below expect one warning for
  // each name.
  for (int i = 0; i < 3; i++)
  {
    EXPECT_FALSE(update_texture_by_name("http://cdn.example/b.png", e->pic, nullptr, IPoint2(0, 0)));
    // The flag prefix and the upper-case scheme must not hide a plain http name from the check.
    EXPECT_FALSE(update_texture_by_name("!$HTTP://cdn.example/c.png", e->pic, nullptr, IPoint2(0, 0)));
  }
  EXPECT_TRUE(mgr.requested.empty()) << "no loader sees a plain http name";
  EXPECT_EQ(e->pic.texId, -1) << "the old image is given back";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "http://cdn.example/b.png"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "HTTP://cdn.example/c.png"), 1);
  e->delRef();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(mgr.heldTextures(), 0);
  EXPECT_EQ(mgr.heldPictures(), 0);
}

// A font texture has no element to call back, so it has to be usable as soon as the call returns.
// The empty pending list at the end confirms this.
TEST_F(Tex, FontTextureNeverLoadsInTheBackground)
{
  mgr.sizes["fonts/f.png"] = Point2(64, 64);
  mgr.sizes["fonts/g.png"] = Point2(64, 64);
  int fontTex = -1;
  update_font_tex("fonts/f.png", fontTex);
  const int id = mgr.ids["fonts/f.png"];
  EXPECT_EQ(fontTex, id);
  EXPECT_EQ(mgr.texRefs[id], 1);
  update_font_tex("fonts/f.png", fontTex);
  EXPECT_EQ(fontTex, id);
  EXPECT_EQ(mgr.texRefs[id], 1) << "the same name keeps the texture and its count";
  update_font_tex("fonts/g.png", fontTex);
  EXPECT_EQ(fontTex, mgr.ids["fonts/g.png"]);
  EXPECT_EQ(mgr.unregistered, (std::vector<std::string>{"fonts/f.png"}));
  // A null name releases the texture and resets the id to -1.
  update_font_tex(nullptr, fontTex);
  EXPECT_EQ(fontTex, -1);
  EXPECT_EQ(mgr.heldTextures(), 0);
  EXPECT_TRUE(mgr.pending.empty());
}

TEST_F(Tex, AnimationFrames)
{
  Object *o = make(nullptr, {{PROPID_BG_IMG, "#ui/anim#f%02d"}, {PROPID_BG_ANIM_FRAMES, "5"}});
  // These arrays and counters are passed to each call below, so a later call knows which frames of
  // the earlier one it has to free.
  Tab<int> tex, pic;
  int frames = 0, fps = 0;
  // The odd starting value makes sure that the size checked later was really written by the call.
  Point2 size(-1, -1);
  EXPECT_TRUE(update_anim_texture(PROPID_BG_IMG, PROPID_BG_ANIM_FRAMES, PROPID_BG_ANIM_FPS, frames, fps, tex, pic,
    o->finalProps, &size));
  EXPECT_EQ(frames, 5);
  // The object sets no frame rate, so 24 is the default.
  EXPECT_EQ(fps, 24);
  ASSERT_EQ(pic.size(), 5);
  EXPECT_EQ(mgr.heldPictures(), 5);
  // Numbering starts at 0 and "%02d" pads to two digits, so five frames run from f00 to f04.
  EXPECT_EQ(mgr.requested.back(), "pic:ui/anim#f04");
  EXPECT_EQ(size, Point2(24, 16)) << "the largest absolute frame size";

  o->finalProps.setProp(PROPID_BG_ANIM_FRAMES, "3");
  // Shrinking the count and changing the picture size together shows that the size is worked out
  // afresh, not kept as the larger of old and new.
  mgr.picSize = Point2(10, 30);
  EXPECT_TRUE(update_anim_texture(PROPID_BG_IMG, PROPID_BG_ANIM_FRAMES, PROPID_BG_ANIM_FPS, frames, fps, tex, pic,
    o->finalProps, &size));
  EXPECT_EQ(pic.size(), 3);
  EXPECT_EQ(tex.size(), 3);
  EXPECT_EQ(mgr.heldPictures(), 3) << "frames 3 and 4 freed";
  EXPECT_EQ(size, Point2(10, 30));

  // Every frame loads on the main thread: the count is capped.
  o->finalProps.setProp(PROPID_BG_ANIM_FRAMES, "100000");
  update_anim_texture(PROPID_BG_IMG, PROPID_BG_ANIM_FRAMES, PROPID_BG_ANIM_FPS, frames, fps, tex, pic, o->finalProps,
    &size);
  EXPECT_EQ(frames, 256);
  EXPECT_EQ(mgr.heldPictures(), 256);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "capped at 256"), 1);

  // Only one integer conversion is a format; the rest prints as text.
  o->finalProps.setProp(PROPID_BG_IMG, "#a%s%n%d%d");
  o->finalProps.setProp(PROPID_BG_ANIM_FRAMES, "2");
  mgr.requested.clear();
  update_anim_texture(PROPID_BG_IMG, PROPID_BG_ANIM_FRAMES, PROPID_BG_ANIM_FPS, frames, fps, tex, pic, o->finalProps,
    &size);
  // The first "%d" takes the frame number, 0 and then 1. The "%s", "%n" and second "%d" stay as
  // text, so a name from the properties cannot make the formatter read arguments that were not
  // passed.
  EXPECT_EQ(mgr.requested, (std::vector<std::string>{"pic:a%s%n0%d", "pic:a%s%n1%d"}));

  o->finalProps.setProp(PROPID_BG_IMG, "ui/plain.png");
  // A plain picture name is not an animation: the call returns false, gives back the two frames
  // still held and zeroes the outputs.
  EXPECT_FALSE(update_anim_texture(PROPID_BG_IMG, PROPID_BG_ANIM_FRAMES, PROPID_BG_ANIM_FPS, frames, fps, tex, pic,
    o->finalProps, &size));
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(fps, 0);
  EXPECT_EQ(size, Point2(0, 0));
  EXPECT_EQ(mgr.heldPictures(), 0);
}

namespace
{
// Stands in for the web cache: it stores the callback instead of calling it, so the test decides
// when a load ends. The schedule flag picks whether a load is reported as started, and deleted
// counts destructions.
struct TestWebFactory : IWebcacheTexFactory
{
  int *deleted;
  bool schedule = true;
  void (*cb)(void *) = nullptr;
  void *arg = nullptr;
  explicit TestWebFactory(int *d) : deleted(d) {}
  ~TestWebFactory() override { ++*deleted; }
  bool changeTextureQuality(int, int) override { return false; }
  bool setTextureLoadPriority(int, int) override { return false; }
  BaseTexture *createTexture(int) override { return nullptr; }
  void releaseTexture(BaseTexture *, int) override {}
  void startTexLoad(int, bool &scheduled, void (*c)(void *), void *a) override
  {
    scheduled = schedule;
    cb = c, arg = a;
  }
};
} // namespace

TEST_F(Tex, WebCacheFactoryCallsTheElementBack)
{
  int deleted = 0, destroyed = 0;
  TestWebFactory *f = new TestWebFactory(&deleted);
  // From here the factory belongs to the web cache; the test does not delete it, and
  // destroy_webcache() does.
  set_webcache_tex_factory_internal(f, nullptr);
  mgr.sizes["$web/a.png"] = Point2(0, 0);
  mgr.sizes["web/a.png"] = Point2(6, 3);
  PicElem *e = new PicElem(&destroyed);
  e->addRef();
  EXPECT_TRUE(update_texture_by_name("$web/a.png", e->pic, nullptr, IPoint2(0, 0)));
  EXPECT_EQ(e->getRefCount(), 2) << "held while the load is scheduled";
  ASSERT_TRUE(f->cb);
  // Firing the callback by hand plays the end of the load: the element learns its size, is told of
  // the change and loses the extra reference.
  f->cb(f->arg);
  EXPECT_EQ(e->texChanges, 1);
  EXPECT_EQ(e->pic.size, Point2(6, 3));
  EXPECT_EQ(e->getRefCount(), 1);
  EXPECT_EQ(mgr.texRefs[e->pic.texId], 1);

  f->schedule = false;
  // Cleared so that the callback of the first load cannot be mistaken for one from the second.
  f->cb = nullptr;
  EXPECT_TRUE(update_texture_by_name("$web/b.png", e->pic, nullptr, IPoint2(0, 0)));
  EXPECT_EQ(e->getRefCount(), 1) << "nothing scheduled: the reference goes again";
  EXPECT_EQ(e->pic.size, Point2(1, 1)) << "made by the default factory and installed";
  e->delRef();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(mgr.heldTextures(), 0);
  destroy_webcache();
  EXPECT_EQ(deleted, 1);
  // With the factory already gone a second call does nothing, so the destructor count stays at 1.
  destroy_webcache();
  EXPECT_EQ(deleted, 1);
}
