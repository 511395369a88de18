// References per quality half: what the factory is asked as halves gain and lose users, unregistering
// while referenced, replacement, wrong kinds and deleted factories.
#include "texMgrTestSupport.h"

#include <3d/shaderVarsStub.h>
#include <baseUtil/vestaString.h>
#include <drv3d/sbuffer.h>

#include <string>
#include <vector>

using namespace texmgr_internal;
using vesta_test::CheckCapture;

namespace
{
// Exercises the texture registry through counting factories: tests register names, acquire and
// release ids, then read the factory's call log, the reference counts and the record itself.
// Record k has two ids, 2k for half 0 and 2k+1 for half 1, so id ^ 1 reaches the other half, and a
// release must use the id that was acquired. CheckCapture holds the asserts and fatal messages
// that misuse produces. This flag is the answer of d3d::is_inited; the one test that needs a
// running driver raises it and lowers it at its end.
bool driver_up = false;
}
namespace d3d
{
// Stands for the driver, which this program does not link.
bool is_inited() { return driver_up; }
} // namespace d3d

namespace
{
// Runs "+id" (acquire) and "-id" (release) steps, with id k standing for 2k or 2k+1 of record k.
void run(const std::vector<int> &steps)
{
  for (int s : steps)
  {
    if (s >= 0)
      acquire_managed_tex(s);
    else
      release_managed_res(~s);
  }
}
// The complement is used because id 0 has no negative: rel(0) is -1 and rel(1) is -2, both told
// from an acquire by their sign.
int rel(int id) { return ~id; }
} // namespace

TEST_F(TexMgrTest, FactoryCallsFollowTheHalves)
{
  // Record 0 is "t": ids 0 (half 0) and 1 (half 1).
  const struct
  {
    const char *what;
    int maxQ;
    std::vector<int> steps;
    // The factory's calls in order. In quality(id,level) the level is the one now wanted: after
    // {1, 0}, releasing 1 leaves half 0 alone and gives quality(1,0), and the last release gives
    // release(0), named by the id released.
    const char *log;
    int q0, q1, total;
  } rows[] = {
    {"first acquire creates, the second is free", 1, {1, 1}, "create(1)", 0, 2, 2},
    {"two releases discard", 1, {1, 1, rel(1), rel(1)}, "create(1) release(1)", 0, 0, 0},
    {"created again after a discard", 1, {1, rel(1), 1}, "create(1) release(1) create(1)", 0, 1, 1},
    {"2k+1 then 2k", 1, {1, 0}, "create(1) quality(0,1)", 1, 1, 2},
    {"releasing 2k+1 asks for 0, releasing 2k discards", 1, {1, 0, rel(1), rel(0)},
      "create(1) quality(0,1) quality(1,0) release(0)", 0, 0, 0},
    {"half 0 alone asks for 0", 1, {0, 1, rel(1)}, "create(0) quality(1,1) quality(1,0)", 1, 0, 1},
    {"releasing half 0 keeps the full quality", 1, {1, 0, rel(0)}, "create(1) quality(0,1) quality(0,1)", 0, 1, 1},
    {"max_allowed_q 0 caps every request", 0, {1, 0, rel(0)}, "create(1) quality(0,0) quality(0,0)", 0, 1, 1},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    CountingFactory f;
    max_allowed_q = r.maxQ;
    // Returns 1, not 0, because a plain name gets the id of half 1. The steps in the rows count on
    // record 0 being free.
    ASSERT_EQ(add_managed_texture("t", &f), 1);
    run(r.steps);
    EXPECT_EQ(f.take(), r.log);
    EXPECT_EQ(get_managed_res_refcount(0, 0), r.q0);
    EXPECT_EQ(get_managed_res_refcount(1, 1), r.q1);
    // The second argument picks what is counted: 0 or 1 for that half, 5 for the sum, -1 for the
    // half the id itself names. After {1, 0} that is 1, 1 and a sum of 2.
    EXPECT_EQ(get_managed_res_refcount(1, 5), r.total);
    EXPECT_EQ(get_managed_res_refcount(1, -1), r.q1);
    EXPECT_EQ(get_managed_res_refcount(0, -1), r.q0);
    // Leave nothing referenced: the factory gets back what it made.
    for (int i = 0; i < r.q0; i++)
      release_managed_res(0);
    for (int i = 0; i < r.q1; i++)
      release_managed_res(1);
    EXPECT_EQ(f.creates.load(), f.releases.load());
    EXPECT_TRUE(unregister_managed_res(1));
    // The fixture is restarted by hand so that the next row finds an empty registry and gets
    // record 0 again. SetUp comes last because the test framework runs TearDown once more at the
    // end.
    TearDown();
    SetUp();
  }
}

TEST_F(TexMgrTest, AcquireReturnsTheSameTextureForBothHalves)
{
  CountingFactory f;
  int id = add_managed_texture("t", &f);
  BaseTexture *a = acquire_managed_tex(id);
  // The second half gets the texture already made, so creates stays at 1 and both ids must be
  // released before it is destroyed.
  BaseTexture *b = acquire_managed_tex(id ^ 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(rec(id).ldLev, 1);
  EXPECT_EQ(f.creates.load(), 1);
  release_managed_res(id);
  release_managed_res(id ^ 1);
  EXPECT_EQ(f.destroyed.load(), 1);
  EXPECT_EQ(rec(id).d3dRes, nullptr);
  EXPECT_EQ(rec(id).ldLev, -1);
  // -1 is the id of no texture, and acquire and release let it pass quietly. An id past the list,
  // such as 999, returns null with an assert.
  EXPECT_EQ(acquire_managed_res(-1), nullptr);
  release_managed_res(-1); // nothing
  EXPECT_EQ(acquire_managed_res(999), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("id >= -1 && id < managed_tex_list.count()"));
}

TEST_F(TexMgrTest, UnregisteringWaitsForTheLastRelease)
{
  CountingFactory f;
  int id = add_managed_texture("t", &f);
  ASSERT_NE(acquire_managed_tex(id), nullptr);
  // False means the record could not be freed yet. It is marked removed at once, which hides its
  // name and refuses new acquires, and the release below completes the job.
  EXPECT_FALSE(unregister_managed_res(id));
  EXPECT_EQ(rec(id).removed, 1);
  EXPECT_EQ(get_managed_res_name(id), nullptr);
  EXPECT_EQ(acquire_managed_tex(id), nullptr);
  EXPECT_TRUE(CheckCapture::fatalContains("[TEXMGR] trying to get removed tex 0 (t)"));
  release_managed_res(id);
  // The texture goes back to the factory before the factory hears that the record is gone.
  EXPECT_EQ(f.take(), "create(1) release(1) unregister(1)");
  EXPECT_EQ(rec(id).name, nullptr);
  EXPECT_EQ(map_count(), 0);
  EXPECT_EQ(get_managed_res_id("t"), BAD_TEXTUREID);
  EXPECT_EQ(first_free, 0);

  // Releasing a free record, unregistering it again.
  CheckCapture::clear();
  release_managed_res(id);
  EXPECT_TRUE(CheckCapture::fatalContains("trying to free removed texture 0"));
  EXPECT_FALSE(unregister_managed_res(id));
  EXPECT_TRUE(CheckCapture::fatalContains("remove already removed texture 0"));
}

TEST_F(TexMgrTest, ReleasingAnUnreferencedHalf)
{
  CountingFactory f;
  int id = add_managed_texture("t", &f);
  // With a factory the surplus release is a fatal message; for the texture without one, below, it
  // is a logged error. Neither stops the record from being unregistered afterwards.
  release_managed_res(id);
  EXPECT_TRUE(CheckCapture::fatalContains("trying to release texture 't' q1 with refcount = 0/0!"));

  FakeTexture *t = new FakeTexture;
  int rid = register_managed_tex("own", t);
  release_managed_res(rid);
  EXPECT_EQ(errors("trying to release texture 'own' with refcount = 0!"), 1);
  EXPECT_EQ(get_managed_res_refcount(rid, 5), 0);
  EXPECT_TRUE(unregister_managed_res(rid));
  EXPECT_TRUE(unregister_managed_res(id));
  delete t;
}

TEST_F(TexMgrTest, TexturesWithoutFactoryBelongToTheirOwner)
{
  std::atomic<int> destroyed{0};
  FakeTexture *t = new FakeTexture;
  t->destroyed = &destroyed;
  int id = register_managed_tex("own", t);
  EXPECT_EQ(acquire_managed_tex(id), t);
  release_managed_res(id);
  EXPECT_EQ(rec(id).d3dRes, t); // no factory to give it back to
  EXPECT_TRUE(unregister_managed_res(id));
  EXPECT_EQ(destroyed.load(), 0);
  t->destroy();

  // With neither a texture nor a factory nothing can be returned, and the failed acquire takes no
  // reference, so there is nothing to release.
  int bare = add_managed_texture("bare");
  EXPECT_EQ(acquire_managed_tex(bare), nullptr);
  EXPECT_TRUE(CheckCapture::fatalContains("cannot get res: d3dRes & factory is NULL!\nname=<bare>"));
  EXPECT_EQ(get_managed_res_refcount(bare, 5), 0);
}

TEST_F(TexMgrTest, ChangeManagedTexture)
{
  CountingFactory f1, f2;
  int id = add_managed_texture("t?<", &f1); // half 0
  ASSERT_EQ(id & 1, 0);
  BaseTexture *old = acquire_managed_tex(id);
  ASSERT_NE(old, nullptr);
  f1.take();
  FakeTexture *n = new FakeTexture;
  // The rule must exist before the change, since the bias is applied to the new texture as it is
  // put in.
  add_mip_bias_rule("t", 0.5f);
  EXPECT_TRUE(change_managed_texture(id, n, &f2));
  EXPECT_EQ(f1.take(), "release(1)"); // the default half's id
  EXPECT_FLOAT_EQ(n->lod, 0.5f);
  EXPECT_EQ(rec(id).factory, &f2);
  // References belong to the record, not to the texture: the one taken on the old texture now
  // holds the new one, and its release goes to f2.
  EXPECT_EQ(get_managed_res_refcount(id, 5), 1);
  release_managed_res(id);
  EXPECT_EQ(f2.take(), "release(0)");
  EXPECT_FALSE(change_managed_texture(-1, nullptr, nullptr));
  EXPECT_FALSE(change_managed_texture(999, nullptr, nullptr));
  EXPECT_TRUE(unregister_managed_res(id));
  EXPECT_FALSE(change_managed_texture(id, nullptr, nullptr));
}

TEST_F(TexMgrTest, FactoryReturningNullKeepsTheReference)
{
  CountingFactory f;
  f.makeNull = true;
  int id = add_managed_texture("t", &f);
  EXPECT_EQ(acquire_managed_tex(id), nullptr);
  // After create gives null the factory is asked once more through quality. The reference counts
  // although the caller got null, so it must still be released; with no resource in the record,
  // that release makes no factory call.
  EXPECT_EQ(f.take(), "create(1) quality(1,1)");
  EXPECT_EQ(get_managed_res_refcount(id, 5), 1);
  EXPECT_EQ(rec(id).ldLev, -1);
  release_managed_res(id);
  EXPECT_EQ(get_managed_res_refcount(id, 5), 0);
  EXPECT_EQ(f.take(), "");
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(TexMgrTest, WrongKindsAreRefusedWithoutAReference)
{
  std::atomic<int> destroyed{0};
  FakeBuffer *ib = new FakeBuffer(SBCF_BIND_INDEX);
  FakeBuffer *sb = new FakeBuffer(SBCF_BIND_SHADER_RES);
  FakeTexture *t = new FakeTexture;
  int ibId = register_managed_res("ib", ib), sbId = register_managed_res("sb", sb), tId = register_managed_tex("t", t);
  // Each refusal asserts and returns null without leaving a reference, so the caller has nothing
  // to release. An index buffer is refused as a buffer just as a texture is, while the
  // shader-resource buffer is accepted.
  EXPECT_EQ(acquire_managed_tex(sbId), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("0"));
  EXPECT_EQ(acquire_managed_buf(ibId), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert(
    "(buf->getFlags() & SBCF_BIND_MASK) != SBCF_BIND_INDEX && (buf->getFlags() & SBCF_BIND_MASK) != SBCF_BIND_VERTEX"));
  EXPECT_EQ(acquire_managed_buf(tId), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("t == RES3D_SBUF"));
  for (int id : {ibId, sbId, tId})
    EXPECT_EQ(get_managed_res_refcount(id, 5), 0);
  EXPECT_EQ(acquire_managed_buf(sbId), sb);
  release_managed_res(sbId);
  for (int id : {ibId, sbId, tId})
    EXPECT_TRUE(unregister_managed_res(id));
  ib->destroy();
  sb->destroy();
  t->destroy();
  (void)destroyed;
}

TEST_F(TexMgrTest, DeletedFactoryIsNeverCalledAgain)
{
  bool gone = false;
  CountingFactory *f = new CountingFactory;
  f->deleted = &gone;
  int idle = add_managed_texture("idle", f);   // never made
  int held = add_managed_texture("held", f);   // referenced when the factory goes
  int made = add_managed_texture("made", f);   // made, then unreferenced
  ASSERT_NE(acquire_managed_tex(held), nullptr);
  ASSERT_NE(acquire_managed_tex(made), nullptr);
  set_managed_texture_load_priority(made, 1);
  release_managed_res(made); // discarded: the record keeps its factory, no resource
  // Fetched now because the record is freed during the notification, and the texture must then be
  // deleted by hand.
  BaseTexture *heldTex = static_cast<BaseTexture *>(rec(held).d3dRes);
  // Has to run while f still exists. It clears the pointer in the records, so later calls meet
  // null instead of a dead object.
  TextureFactory::onTexFactoryDeleted(f);
  gone = true;
  std::atomic<int> destroyed{0};
  const int leftCreates = f->creates.load();
  delete f;

  EXPECT_EQ(rec(idle).factory, nullptr);
  EXPECT_EQ(rec(made).factory, nullptr);
  CheckCapture::clear();
  EXPECT_EQ(acquire_managed_tex(idle), nullptr);
  EXPECT_EQ(errors("cannot get res <idle>: its factory was deleted"), 1);
  EXPECT_EQ(get_managed_res_refcount(idle, 5), 0);
  EXPECT_FALSE(set_managed_texture_load_priority(made, 2));
  // Without a driver the held record was forgotten and freed.
  EXPECT_EQ(get_managed_res_name(held), nullptr);
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_EQ(leftCreates, 2);
  delete static_cast<FakeTexture *>(heldTex);
  (void)destroyed;
  EXPECT_TRUE(unregister_managed_res(idle));
  EXPECT_TRUE(unregister_managed_res(made));
}

TEST_F(TexMgrTest, DeletedFactoryWithTheDriverRunning)
{
  driver_up = true;
  bool gone = false;
  CountingFactory *f = new CountingFactory;
  f->deleted = &gone;
  int held = add_managed_texture("held", f), idle = add_managed_texture("idle", f);
  BaseTexture *heldTex = acquire_managed_tex(held);
  ASSERT_NE(heldTex, nullptr);
  FakeTexture *kept = new FakeTexture;
  kept->texId = idle; // a texture its factory keeps in the record after the last release
  // Puts a texture in without taking a reference, which separates idle from held: when the factory
  // goes, idle can be emptied and freed at once, while held has to wait.
  rec(idle).setRes(kept);
  f->take();
  TextureFactory::onTexFactoryDeleted(f);
  EXPECT_EQ(f->take(), "release(2)"); // the unreferenced one goes back, with the half-0 id
  gone = true;
  static_cast<FakeTexture *>(heldTex)->destroyed = nullptr; // counted by the factory about to go
  delete f;
  EXPECT_EQ(get_managed_res_name(idle), nullptr); // freed
  EXPECT_EQ(rec(held).removed, 1);                // waits for its last reference
  EXPECT_EQ(rec(held).factory, nullptr);
  release_managed_res(held); // frees the record without the factory
  EXPECT_EQ(rec(held).name, nullptr);
  EXPECT_EQ(map_count(), 0);
  heldTex->destroy();
  // The flag outlives the test; left raised, it would change how a later factory deletion is
  // handled.
  driver_up = false;
}

TEST_F(TexMgrTest, DeviceResetMarksFactoryTexturesNotLoaded)
{
  CountingFactory f;
  int a = add_managed_texture("a", &f), b = add_managed_texture("b", &f);
  BaseTexture *ta = acquire_managed_tex(a);
  FakeTexture *tb = static_cast<FakeTexture *>(acquire_managed_tex(b));
  // Of the two textures only this one is given its id, so the reset marks one record and a keeps
  // level 1.
  tb->texId = b; // knows its id
  texmgr_before_device_reset(false);
  EXPECT_EQ(rec(b).ldLev, 1);
  CheckCapture::clear();
  texmgr_before_device_reset(true);
  EXPECT_EQ(rec(a).ldLev, 1);
  EXPECT_EQ(rec(b).ldLev, -1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "texmgr: reset ldState for 1 managed textures"), 1);
  // A texture that knows its id stays in the record; its factory decides.
  release_managed_res(b);
  EXPECT_EQ(rec(b).d3dRes, tb);
  EXPECT_EQ(f.releases.load(), 1);
  rec(b).setRes(nullptr);
  release_managed_res(a);
  (void)ta;
  EXPECT_TRUE(unregister_managed_res(a));
  EXPECT_TRUE(unregister_managed_res(b));
}

TEST_F(TexMgrTest, ShaderGlobalStandIn)
{
  CountingFactory f;
  int id = add_managed_texture("t", &f), other = add_managed_texture("u", &f);
  int var = shader_vars_stub::declare_var("diffuse", true);
  int num = shader_vars_stub::declare_var("scale", false);
  EXPECT_EQ(VariableMap::getVariableId("diffuse"), var);
  EXPECT_EQ(VariableMap::getVariableId("none"), -1);
  EXPECT_TRUE(ShaderGlobal::set_texture(var, id));
  EXPECT_EQ(get_managed_res_refcount(id, 5), 1);
  EXPECT_TRUE(ShaderGlobal::set_texture(var, id)); // unchanged: no second reference
  EXPECT_EQ(get_managed_res_refcount(id, 5), 1);
  // The new texture is acquired before the old one is released, as the factory log shows further
  // down: create(3) comes before release(1).
  EXPECT_TRUE(ShaderGlobal::set_texture(var, other));
  EXPECT_EQ(get_managed_res_refcount(id, 5), 0);
  EXPECT_FALSE(ShaderGlobal::set_texture(-1, id));
  EXPECT_FALSE(ShaderGlobal::set_texture(num, id));
  EXPECT_FALSE(ShaderGlobal::set_texture(77, id));
  EXPECT_EQ(CheckCapture::asserts.size(), 2u);
  ShaderGlobal::reset_from_vars(other);
  EXPECT_EQ(shader_vars_stub::get_texture(var), BAD_TEXTUREID);
  EXPECT_EQ(get_managed_res_refcount(other, 5), 0);
  EXPECT_STREQ(shader_vars_stub::call_log().str(),
    "getVariableId(diffuse)=0\ngetVariableId(none)=-1\nset_texture(0,1)=1\nset_texture(0,1)=1\nset_texture(0,3)=1\n"
    "set_texture(-1,1)=0\nset_texture(1,1)=0\nset_texture(77,1)=0\nreset_from_vars(3)\n");
  EXPECT_EQ(f.take(), "create(1) create(3) release(1) release(3)");

  // The shader system's hooks take over.
  static int hookedVar = -1;
  shader_vars_stub::hooks.getVariableId = [](const char *, bool) { return 42; };
  shader_vars_stub::hooks.setTexture = [](int v, int) { hookedVar = v; return true; };
  EXPECT_EQ(VariableMap::getVariableId("diffuse"), 42);
  // Variable 9 was not declared in the stub, so the true result comes from the hook.
  EXPECT_TRUE(ShaderGlobal::set_texture(9, id));
  EXPECT_EQ(hookedVar, 9);
  // The hooks and the stub's variables are shared state, so both are cleared for the tests that
  // follow.
  shader_vars_stub::hooks = {};
  shader_vars_stub::reset();
}
