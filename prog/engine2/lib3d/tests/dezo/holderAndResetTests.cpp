// Texture id holders, the quality and gamma settings, and the device reset hub.
#include "dezoTestSupport.h"

#include <3d/shaderVarsStub.h>
#include <3d/ves_resetDevice.h>
#include <baseUtil/vestaString.h>
#include <ioSys/memIo.h>

using vesta_test::CheckCapture;

namespace
{
struct Holder : DezoTest
{
  void SetUp() override
  {
    DezoTest::SetUp();
    shader_vars_stub::reset();
  }
  void TearDown() override
  {
    // The hooks belong to the stub, not to the fixture, so one that never fired would otherwise
    // still be set when the next test starts.
    shader_vars_stub::hooks = {};
    shader_vars_stub::reset();
    DezoTest::TearDown();
  }
};

// At namespace scope because the hook below is a lambda without captures and can reach only such
// variables.
std::string order_log;
int watched_id = -1;
const char *reg_state(int id) { return get_managed_res_name(id) ? "registered" : "gone"; }

// Checks the order inside set() on a holder that is already filled. The log gets a word from the
// variable reset and one from destroy(), and each tells whether the old name was still registered
// at that moment.
TEST_F(Holder, ReplacingClearsTheVariablesThenUnregistersThenDestroysThenRegisters)
{
  const int var = shader_vars_stub::declare_var("holder_tex", true);
  TextureIDHolder h;
  DriverTex *first = new DriverTex("first");
  h.set(first, "holder_tex");
  EXPECT_EQ(h.getTex(), first);
  EXPECT_STREQ(get_managed_res_name(h.getId()), "holder_tex");
  EXPECT_EQ(h.getVarId(), var);
  // Puts the id into the shader variable; without it the later check for -1 would prove nothing
  // about clearing.
  h.setVar();
  EXPECT_EQ(shader_vars_stub::get_texture(var), h.getId());

  order_log.clear();
  watched_id = h.getId();
  // The log is attached only now, so it records the replacement and not the first set().
  first->destroyLog = &order_log;
  first->watchName = "holder_tex";
  shader_vars_stub::hooks.resetFromVars = [](int id) {
    order_log += std::string("reset(") + reg_state(id) + ") ";
    // Unhooks itself before it passes the call on, so the real clearing runs without coming back
    // here.
    shader_vars_stub::hooks.resetFromVars = nullptr;
    ShaderGlobal::reset_from_vars(id);
  };
  DriverTex *second = new DriverTex("second");
  second->destroyLog = &order_log;
  h.set(second, "holder_tex2");
  // The variables are cleared while the old id still has its name, and the texture is destroyed
  // once the name is gone. Destroying earlier would leave a registered record pointing at a dead
  // texture.
  EXPECT_EQ(order_log, "reset(registered) destroy(gone) ");
  EXPECT_EQ(get_managed_res_id("holder_tex"), -1);
  EXPECT_EQ(shader_vars_stub::get_texture(var), -1);
  EXPECT_EQ(h.getTex(), second);
  EXPECT_STREQ(get_managed_res_name(h.getId()), "holder_tex2");
  EXPECT_EQ(h.getVarId(), -1); // no variable of that name

  h.close();
  // The second texture has no watchName, so its entry is a bare "destroy ". No further "reset("
  // appears because the hook removed itself on its first call.
  EXPECT_EQ(order_log, "reset(registered) destroy(gone) destroy ");
  EXPECT_EQ(h.getTex(), nullptr);
  EXPECT_EQ(h.getId(), -1);
  EXPECT_EQ(h.getVarId(), -1);
}

TEST_F(Holder, ClosingAnEmptyHolderDoesNothing)
{
  TextureIDHolder h;
  // The count is compared with its earlier value, not with zero, so records made by the set-up
  // don't matter.
  const int recs = texmgr_internal::managed_tex_list.count();
  h.close();
  EXPECT_EQ(texmgr_internal::managed_tex_list.count(), recs);
  EXPECT_EQ(shader_vars_stub::call_log().length(), 0);
}

TEST_F(Holder, ANullTextureStillLooksUpTheVariable)
{
  const int var = shader_vars_stub::declare_var("only_var", true);
  TextureIDHolder h;
  // The name is used for the variable lookup alone: nothing is registered under it, and the id
  // stays -1.
  h.set(nullptr, "only_var");
  EXPECT_EQ(h.getVarId(), var);
  EXPECT_EQ(h.getId(), -1);
  EXPECT_EQ(h.getTex(), nullptr);
  EXPECT_EQ(get_managed_res_id("only_var"), -1);
}

TEST_F(Holder, TypeQuestionsFollowTheResourceType)
{
  struct Case
  {
    int type;
    // Only the last row sets this: an array texture that reports itself as a cube array answers
    // yes to both the cube and the array question.
    bool cubeArray;
    bool tex2d, cube, vol, arr;
  } cases[] = {
    {RES3D_TEX, false, true, false, false, false},
    {RES3D_CUBETEX, false, false, true, false, false},
    {RES3D_VOLTEX, false, false, false, true, false},
    {RES3D_ARRTEX, false, false, false, false, true},
    {RES3D_ARRTEX, true, false, true, false, true},
  };
  struct CubeArrayAware : DriverTex
  {
    bool ca;
    CubeArrayAware(int t, bool c) : DriverTex("t"), ca(c) { type = t; }
    bool isCubeArray() const override { return ca; }
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.type) + (c.cubeArray ? " cube array" : ""));
    // Lives on the stack, so the pair must not destroy it; id 5 is just a number that this test
    // never registers.
    CubeArrayAware t(c.type, c.cubeArray);
    TextureIDPair p(&t, 5);
    EXPECT_EQ(p.is_tex2d(), c.tex2d);
    EXPECT_EQ(p.is_cubetex(), c.cube);
    EXPECT_EQ(p.is_voltex(), c.vol);
    EXPECT_EQ(p.is_arrtex(), c.arr);
    // Drops asserts from earlier rows, so the check below sees only what getTex2D() raised.
    CheckCapture::clear();
    // The texture is returned whatever its type; a wrong type shows only as the assert.
    EXPECT_EQ(p.getTex2D(), &t);
    EXPECT_EQ(CheckCapture::hasAssert("is_tex2d()"), !c.tex2d);
  }
  // A pair without a texture says yes to all four questions, so none of them can serve as a null
  // check.
  TextureIDPair none;
  EXPECT_TRUE(none.is_tex2d() && none.is_cubetex() && none.is_voltex() && none.is_arrtex());
}

TEST_F(Holder, QualityWordsAndGamma)
{
  EXPECT_FLOAT_EQ(get_current_gamma(), 1.0f); // before any set_gamma in this program
  struct Case
  {
    const char *word;
    bool known;
    // The quality expected after the word is applied. Unknown words keep the previous value, so
    // the order of rows matters: "ultralow" sets 3, then "best", the empty word and null all leave
    // 3. The final "high" brings the setting back to 0.
    int quality;
  } cases[] = {{"medium", true, 1}, {"HIGH", true, 0}, {"Low", true, 2}, {"ultralow", true, 3}, {"best", false, 3},
    {"", false, 3}, {nullptr, false, 3}, {"high", true, 0}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.word ? c.word : "null");
    EXPECT_EQ(set_tex_quality_by_name(c.word), c.known);
    EXPECT_EQ(vgs_tex_quality, c.quality);
  }
  set_gamma(2.2f);
  EXPECT_FLOAT_EQ(get_current_gamma(), 2.2f);
  // The gamma outlives the test, and the first check above expects 1.0.
  set_gamma(1.0f);
}

TEST_F(Holder, DdsTextureLoadSkipsTheLengthPrefixOnlyWithoutASize)
{
  std::vector<char> dz = file_bytes(dezo_files() + "/argb_fwd_stored.dezo");
  // Four zero bytes in front of the same data. The load still succeeds, so the prefix is stepped
  // over and its value isn't taken as the length.
  std::vector<char> prefixed(4, 0);
  prefixed.insert(prefixed.end(), dz.begin(), dz.end());
  struct Case
  {
    const std::vector<char> *bytes;
    int size;
    // With a positive size the data is read from the current position. With 0 or -1 four bytes are
    // skipped first, so in the last row the label itself is lost and the driver refuses the rest.
    bool made;
  } cases[] = {{&dz, int(dz.size()), true}, {&prefixed, 0, true}, {&prefixed, -1, true}, {&dz, 0, false}};
  for (const Case &c : cases)
  {
    InPlaceMemLoadCB crd(c.bytes->data(), int(c.bytes->size()));
    BaseTexture *t = ddstexture::load(crd, c.size, ddstexture::Quality::Low, 0, 0, false, false, nullptr, "dds");
    EXPECT_EQ(t != nullptr, c.made) << c.size;
    if (t)
      t->destroy();
  }
  // Three bytes can't hold the four-byte prefix, so the load ends with null.
  std::vector<char> three(3, 0);
  InPlaceMemLoadCB shortRd(three.data(), 3);
  EXPECT_EQ(ddstexture::load(shortRd, 0, ddstexture::Quality::High, 0, 0, false, false, nullptr, "short"), nullptr);
}

// The reset hub. Entries registered here run newest first, after the texture registry's.
std::string reset_log;
void first_before(bool full) { reset_log += std::string("first_before(") + (full ? "full" : "part") + ") "; }
void second_before(bool full) { reset_log += std::string("second_before(") + (full ? "full" : "part") + ") "; }
void only_after(bool full) { reset_log += std::string("only_after(") + (full ? "full" : "part") + ") "; }
// Registered before second_before, and so expected after it in the log.
REGISTER_D3D_BEFORE_RESET_FUNC(first_before);
REGISTER_D3D_BEFORE_RESET_FUNC(second_before);
REGISTER_D3D_AFTER_RESET_FUNC(only_after);

// Leaves fullscreenStateRestored() at the inherited version, which is how a handler that ignores
// this event gets tested.
struct Handler : IDrv3DResetCB
{
  void beforeReset(bool full) override { reset_log += std::string("cb.before(") + (full ? "full" : "part") + ") "; }
  void afterReset(bool full) override { reset_log += std::string("cb.after(") + (full ? "full" : "part") + ") "; }
};
struct Restoring : Handler
{
  void fullscreenStateRestored() override { reset_log += "cb.restored "; }
};

struct Reset : Holder
{
  void TearDown() override
  {
    // The handler was a local of the finished test, so the hub must drop its pointer before
    // another reset can use it.
    set_3d_device_reset_callback(nullptr);
    reset_device_internal::set_counters(1, 1);
    Holder::TearDown();
  }
};

TEST_F(Reset, CallbacksRunInOrderAndCountersStayOddOutsideAReset)
{
  reset_device_internal::set_counters(1, 1);
  Handler h;
  set_3d_device_reset_callback(&h);
  reset_log.clear();
  before_reset_3d_device(false);
  // One queue pass adds one to the counter: 1 becomes 2 in the before pass and 3 in the after
  // pass. The full counter stays at 1 because this reset is partial.
  EXPECT_EQ(get_d3d_reset_counter(), 2);
  EXPECT_EQ(get_d3d_full_reset_counter(), 1);
  after_reset_3d_device(false);
  EXPECT_EQ(reset_log, "second_before(part) first_before(part) cb.before(part) only_after(part) cb.after(part) ");
  EXPECT_EQ(get_d3d_reset_counter(), 3);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "perform reset func: texmgr_before_device_reset"), 1);

  reset_log.clear();
  before_reset_3d_device(true);
  after_reset_3d_device(true);
  EXPECT_EQ(reset_log, "second_before(full) first_before(full) cb.before(full) only_after(full) cb.after(full) ");
  EXPECT_EQ(get_d3d_reset_counter(), 5);
  // The full reset moves both counters by two, from 3 to 5 and from 1 to 3.
  EXPECT_EQ(get_d3d_full_reset_counter(), 3);

  reset_log.clear();
  // Running a queue directly reaches the registered functions but not the handler, and counts as a
  // single pass, so both counters end up even.
  D3dResetQueue::perform_reset_queue(D3dResetQueue::tailAfterReset, true);
  EXPECT_EQ(reset_log, "only_after(full) ");
  EXPECT_EQ(get_d3d_reset_counter(), 6);
  EXPECT_EQ(get_d3d_full_reset_counter(), 4);
}

TEST_F(Reset, CountersSkipZero)
{
  struct Case
  {
    // Adding one to -1 gives 0, which is replaced by 1. The largest int goes on to the smallest
    // instead of stopping.
    int from, to;
  } cases[] = {{-1, 1}, {-2, -1}, {0x7FFFFFFF, int(0x80000000u)}, {1, 2}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.from);
    reset_device_internal::set_counters(c.from, c.from);
    // With a null queue no function runs and just the counters move.
    D3dResetQueue::perform_reset_queue(nullptr, true);
    EXPECT_EQ(get_d3d_reset_counter(), c.to);
    EXPECT_EQ(get_d3d_full_reset_counter(), c.to);
  }
}

TEST_F(Reset, AFullResetGivesUnusedTexturesBackFirst)
{
  CountingFactory f;
  int used = add_managed_texture("reset/used", &f);
  int unused = add_managed_texture("reset/unused", &f);
  static_cast<FakeTexture *>(acquire_managed_tex(used))->texId = used; // a texture the driver knows by id
  acquire_managed_tex(unused);
  // Leaves this texture registered but with no user, while the other one keeps its reference
  // through the whole reset.
  release_managed_res(unused);
  // Both acquires are already counted here, so a difference later can come only from the reset.
  const int createsBefore = f.creates.load();
  f.take();
  before_reset_3d_device(true);
  EXPECT_EQ(f.creates.load(), createsBefore);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "perform reset func: texmgr_before_device_reset"), 1);
  // Checked between the two halves of the reset, since the after pass may change the record again.
  EXPECT_EQ(rec(used).ldLev, -1);
  after_reset_3d_device(true);
  release_managed_res(used);
  (void)unused;
}

TEST_F(Reset, SmallHubCalls)
{
  // Starts as true so that the call has to write false for the check to pass.
  bool pending = true;
  change_video_mode_request(pending);
  EXPECT_FALSE(pending);

  reset_log.clear();
  fullscreen_state_restored(); // no handler
  Handler plain;
  set_3d_device_reset_callback(&plain);
  fullscreen_state_restored();
  EXPECT_EQ(reset_log, "");
  Restoring r;
  set_3d_device_reset_callback(&r);
  fullscreen_state_restored();
  EXPECT_EQ(reset_log, "cb.restored ");

  // Only stored and read back, then cleared before this local goes away.
  struct Lost : IDrv3DDeviceLostCB
  {
    void onDeviceLost() override {}
  } lost;
  set_3d_device_lost_callback(&lost);
  EXPECT_EQ(get_3d_device_lost_callback(), &lost);
  set_3d_device_lost_callback(nullptr);

  d3derr_in_device_reset("draw failed");
  // The two parts of the message are looked up separately, so the text between them is left open.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "draw failed:\n"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, " (device reset)"), 1);
}
} // namespace
