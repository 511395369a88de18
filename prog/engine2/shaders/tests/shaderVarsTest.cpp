// Shader variables over a generated dump: ids, values, interval values and the managed references of
// texture and buffer variables, with the real texture manager behind them.
#include "dumpTestUtil.h"
#include "fakeResources.h"
#include "shadersInternal.h"
#include <shaders/shaderVars.h>
#include <shaders/shaders.h>

#include <3d/texFactory.h>
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <baseUtil/vestaString.h>
#include <kernel/vestaProcess.h>
#include <math/color.h>
#include <math/ipoint4.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <string>

using namespace shaderbindump;
using vesta_test::CheckCapture;

namespace
{
// Records what the registry asks of it, in order.
struct LogFactory final : TextureFactory
{
  // Each call appends one record with a trailing space, so two events read "create(5) release(4) "
  // and a test can compare their order as a single string.
  std::string log;
  bool makeNull = false;
  bool changeTextureQuality(int, int) override { return true; }
  bool setTextureLoadPriority(int, int) override { return false; }
  BaseTexture *createTexture(int id) override
  {
    log += "create(" + std::to_string(id) + ") ";
    return makeNull ? nullptr : new FakeTexture;
  }
  void releaseTexture(BaseTexture *t, int id) override
  {
    log += "release(" + std::to_string(id) + ") ";
    // With makeNull there is no object to destroy, so t is tested first; the release is logged in
    // both cases.
    if (t)
      t->destroy();
  }
  std::string take()
  {
    // Swapping with an empty string hands out the log and empties it in one step, so the next
    // take() shows just the events since this one.
    std::string s;
    s.swap(log);
    return s;
  }
};

// Names sorted: buf_var 0, color_var 1, int4_var 2, int_var 3, local_a 4, real_var 5, tex_var 6.
mkshdump::DumpDesc vars_description()
{
  mkshdump::DumpDesc d;
  // The order of these push_backs fixes a global's index, while its name id comes from the sorted
  // names, locals included. Inserting or renaming a variable therefore changes the hard-coded ids
  // below and the expected name order.
  d.globals.push_back(mkshdump::int_var("int_var", 7));       // global 0
  d.globals.push_back(mkshdump::tex_var("tex_var", -1));      // global 1
  d.globals.push_back(mkshdump::color_var("color_var", 1, 2, 3, 4)); // global 2
  d.globals.push_back(mkshdump::real_var("real_var", 0.f));  // global 3
  mkshdump::VarDesc buf = mkshdump::tex_var("buf_var", -1);
  // The texture builder is reused for its -1 value, meaning no resource; just the type is changed.
  // int4_var below is made the same way from an int.
  buf.type = mkshdump::VT_BUFFER;
  d.globals.push_back(buf); // global 4
  mkshdump::VarDesc i4 = mkshdump::int_var("int4_var", 0);
  i4.type = mkshdump::VT_INT4;
  d.globals.push_back(i4); // global 5
  // A value's interval is the number of thresholds it has reached: int_var has two and gives 0, 1
  // or 2, while real_var and tex_var have one and give 0 or 1. For tex_var the 0.5 splits no
  // object (0) from an object (1).
  d.intervals.push_back({"int_var", 2, 0, {0.5f, 2.0f}});
  d.intervals.push_back({"real_var", 2, 0, {0.25f}});
  d.intervals.push_back({"tex_var", 2, 0, {0.5f}});
  mkshdump::ClassDesc c;
  c.name = "cls";
  c.locals = {mkshdump::real_var("local_a", 1.f)};
  c.code.emplace_back();
  c.code[0].passes.emplace_back(); // one pass that draws nothing
  d.classes.push_back(c);
  return d;
}

// A global's id holds its global index in the upper 16 bits and its name id in the lower 16.
// TEX_ID 0x10006 is global 1 with name id 6, or 65542 in decimal; id >> 16 indexes globVars.v.
constexpr int INT_ID = 0x00003, TEX_ID = 0x10006, COLOR_ID = 0x20001, REAL_ID = 0x30005, BUF_ID = 0x40000, INT4_ID = 0x50002;
// A local has no global index: bit 0x40000000 marks it and the low bits hold name id 4. In decimal
// this is 1073741828, the number the set_int message shows.
constexpr int LOCAL_ID = 0x40000004;

struct ShaderVars : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  shdump_test::DumpBuf buf;
  LogFactory factory;

  void SetUp() override
  {
    init_main_thread_id();
    vd_init_local_conv();
    texmgr_internal::reset_for_tests();
    CheckCapture::clear();
    hooks.install();
    shaders_internal::install_shader_var_hooks();
    buf.assign(mkshdump::write_dump(vars_description()));
    ASSERT_TRUE(shBinDump.loadData(buf.data(), (int)buf.size, true)) << (CheckCapture::logs.empty() ? std::string() : CheckCapture::logs.back().second);
  }
  void TearDown() override
  {
    // References must go while the dump is loaded, since once it is cleared the variables and the
    // ids they hold can no longer be reached. The texture manager is reset last, after the
    // releases have gone through it.
    ShaderGlobal::reset_textures(false);
    shBinDump.clear();
    shader_vars_stub::hooks = {};
    hooks.restore();
    texmgr_internal::reset_for_tests();
  }
  // Goes from the id to the global index, and from there to the variable's slot in the table of
  // interval values. var_id must be a global that has an interval; here that is INT_ID, REAL_ID or
  // TEX_ID.
  static int interval(int var_id) { return globIntervalNormValues[globVarIntervalIdx[var_id >> 16]]; }
  static int rc(int id) { return get_managed_res_refcount(id); }
};
} // namespace

TEST_F(ShaderVars, NamesMapToIdsAndBack)
{
  struct Case
  {
    const char *name;
    int id;
  } cases[] = {{"int_var", INT_ID}, {"tex_var", TEX_ID}, {"color_var", COLOR_ID}, {"real_var", REAL_ID}, {"buf_var", BUF_ID},
    {"int4_var", INT4_ID}, {"local_a", LOCAL_ID}, {"unknown", -1}, {"", -1}, {"zzz", -1}};
  // "" sorts before the first name and "zzz" after the last, so a look-up has to miss at both ends
  // of the sorted names.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VariableMap::getVariableId(c.name), c.id);
    if (c.id >= 0)
    {
      EXPECT_STREQ(VariableMap::getVariableName(c.id), c.name);
      EXPECT_STREQ(VariableMap::getVariableName(c.id & 0xFFFF), c.name);
    }
  }
  EXPECT_EQ(VariableMap::getVariableName(-1), nullptr);
  // 7 is the first name id past the seven names, which are numbered 0 to 6.
  EXPECT_EQ(VariableMap::getVariableName(7), nullptr);
  EXPECT_EQ(VariableMap::getVariablesCount(), 7);
  EXPECT_EQ(VariableMap::getGlobalVariablesCount(), 6);
  // the global map is in name id order, not global index order
  const char *globals[] = {"buf_var", "color_var", "int4_var", "int_var", "real_var", "tex_var"};
  // Position 0 is buf_var although its global index is 4, so a position here must not be used as a
  // global index or shifted into an id.
  for (int i = 0; i < 6; i++)
    EXPECT_STREQ(VariableMap::getGlobalVariableName(i), globals[i]);
  EXPECT_EQ(VariableMap::getGlobalVariableName(6), nullptr);
  EXPECT_EQ(VariableMap::getGlobalVariableName(-1), nullptr);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(ShaderVars, IntAndRealSettersKeepTheIntervalValue)
{
  // thresholds 0.5 and 2.0
  const int ints[][2] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {5, 2}, {0x7FFFFFFF, 2}, {int(0x80000000), 0}};
  // Thresholds are inclusive: 1 has passed 0.5 but not 2.0 and gives 1, while 2 equals the second
  // threshold and gives 2. The largest and smallest int land in the outer intervals.
  for (auto &c : ints)
  {
    EXPECT_TRUE(ShaderGlobal::set_int(INT_ID, c[0]));
    EXPECT_EQ(ShaderGlobal::get_int_fast(INT_ID), c[0]);
    EXPECT_EQ(interval(INT_ID), c[1]) << c[0];
  }
  // threshold 0.25
  const std::pair<float, int> reals[] = {{0.f, 0}, {0.25f, 1}, {0.2499f, 0}, {-3.f, 0}, {100.f, 1}};
  for (auto &c : reals)
  {
    EXPECT_TRUE(ShaderGlobal::set_real(REAL_ID, c.first));
    EXPECT_EQ(ShaderGlobal::get_real_fast(REAL_ID), c.first);
    EXPECT_EQ(interval(REAL_ID), c.second) << c.first;
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(ShaderVars, ColoursAndInt4)
{
  EXPECT_TRUE(ShaderGlobal::set_color4(COLOR_ID, Color4(0.5f, 0.25f, 2.f, -1.f)));
  Color4 c = ShaderGlobal::get_color4_fast(COLOR_ID);
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.a, -1.f);
  EXPECT_TRUE(ShaderGlobal::set_color4(COLOR_ID, 9, 8, 7, 6));
  c = ShaderGlobal::get_color4(COLOR_ID);
  EXPECT_EQ(c.r, 9.f);
  EXPECT_EQ(c.g, 8.f);
  EXPECT_EQ(c.b, 7.f);
  EXPECT_EQ(c.a, 6.f);
  EXPECT_TRUE(ShaderGlobal::set_int4(INT4_ID, IPoint4(1, -2, 3, -4)));
  const int32_t *i4 = (const int32_t *)shBinDump.globVars.v[INT4_ID >> 16].value.ptr;
  EXPECT_EQ(i4[0], 1);
  EXPECT_EQ(i4[3], -4);

  Color4 out(5, 5, 5, 5);
  EXPECT_FALSE(ShaderGlobal::get_color4_by_name("unknown", out));
  EXPECT_EQ(out.r, 5.f); // untouched
  EXPECT_TRUE(ShaderGlobal::get_color4_by_name("color_var", out));
  EXPECT_EQ(out.b, 7.f);
  EXPECT_TRUE(ShaderGlobal::get_color4_by_name("int_var", out)); // not a colour: zero, and the check
  EXPECT_EQ(out.r, 0.f);
  EXPECT_EQ(out.a, 0.f);
  EXPECT_TRUE(CheckCapture::hasAssert("shBinDump().globVars.v[glob_var_id].type == SHVT_COLOR4"));
}

TEST_F(ShaderVars, BadIdsFailWithTheirChecksAndChangeNothing)
{
  // The calls run while the array is being initialised, and ok keeps their results. The elements
  // of a braced list are evaluated in order, so the captured checks follow the order of the rows.
  struct Case
  {
    const char *what;
    bool ok;
    const char *cond; // null: no check
    const char *msg;
  } cases[] = {
    {"set_int none", ShaderGlobal::set_int(-1, 1), nullptr, ""},
    {"set_texture none", ShaderGlobal::set_texture(-1, 3), nullptr, ""},
    {"set_int local", ShaderGlobal::set_int(LOCAL_ID, 1), "0", "set_int invalid var_id 1073741828"},
    {"set_real negative", ShaderGlobal::set_real(-5, 1), "0", "set_real invalid var_id -5"},
    {"set_int of a real", ShaderGlobal::set_int(REAL_ID, 1), "shBinDump().globVars.v[id].type == SHVT_INT", ""},
    {"set_real of an int", ShaderGlobal::set_real(INT_ID, 1), "shBinDump().globVars.v[id].type == SHVT_REAL", ""},
    {"set_color4 of an int", ShaderGlobal::set_color4(INT_ID, 1, 1, 1, 1), "shBinDump().globVars.v[id].type == SHVT_COLOR4", ""},
    {"set_int4 of a colour", ShaderGlobal::set_int4(COLOR_ID, IPoint4(1, 1, 1, 1)), "shBinDump().globVars.v[id].type == SHVT_INT4", ""},
    {"set_texture of an int", ShaderGlobal::set_texture(INT_ID, -1), "v.type == SHVT_TEXTURE", ""},
    {"set_buffer of a texture", ShaderGlobal::set_buffer(TEX_ID, -1), "v.type == SHVT_BUFFER", ""},
    {"set_int past the globals", ShaderGlobal::set_int(0x3FFF0003, 1), "glob_var_id < shBinDump().globVars.v.count()", ""},
    {"set_texture past the globals", ShaderGlobal::set_texture(0x70006, 1), "glob_var_id < shBinDump().globVars.v.count()", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.ok);
  }
  // each check in order of the calls
  std::vector<std::string> conds, msgs;
  for (auto &a : CheckCapture::asserts)
  {
    conds.push_back(a.cond);
    msgs.push_back(a.msg);
  }
  // Rows without a condition are left out of the wanted lists, so the twelve calls must raise
  // exactly ten checks: -1 means no variable and passes quietly in set_int and set_texture,
  // whereas -5 is reported.
  std::vector<std::string> wantConds, wantMsgs;
  for (const Case &c : cases)
    if (c.cond)
    {
      wantConds.push_back(c.cond);
      wantMsgs.push_back(c.msg);
    }
  EXPECT_EQ(conds, wantConds);
  EXPECT_EQ(msgs, wantMsgs);
  EXPECT_EQ(ShaderGlobal::get_int_fast(INT_ID), 7);
  EXPECT_EQ(ShaderGlobal::get_real_fast(REAL_ID), 0.f);
  EXPECT_EQ(ShaderGlobal::get_color4_fast(COLOR_ID).r, 1.f);
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), -1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "do not try to to set buffer to invalid variable!"), 0);
  // Unlike set_int and set_texture, set_buffer logs an error for -1. The count is read before and
  // after to tie the message to this call.
  EXPECT_FALSE(ShaderGlobal::set_buffer(-1, 3));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "do not try to to set buffer to invalid variable!"), 1);
}

TEST_F(ShaderVars, GettersFailWithTheirValues)
{
  struct Case
  {
    const char *what;
    // A double lets ids, ints and floats share one column, and the small values here convert
    // exactly. Failed reads give -1 for textures and buffers and 0 for numbers.
    double got, want;
    const char *cond;
  } cases[] = {
    {"tex of a colour", (double)ShaderGlobal::get_tex_fast(COLOR_ID), -1, "shBinDump().globVars.v[glob_var_id].type == SHVT_TEXTURE"},
    {"buf of a texture", (double)ShaderGlobal::get_buf_fast(TEX_ID), -1, "shBinDump().globVars.v[glob_var_id].type == SHVT_BUFFER"},
    {"int of a real", (double)ShaderGlobal::get_int_fast(REAL_ID), 0, "shBinDump().globVars.v[glob_var_id].type == SHVT_INT"},
    {"real of an int", (double)ShaderGlobal::get_real_fast(INT_ID), 0, "shBinDump().globVars.v[glob_var_id].type == SHVT_REAL"},
    {"int of a local", (double)ShaderGlobal::get_int_fast(LOCAL_ID), 0, "!(var_id&NOT_GVAR)"},
    {"int past the globals", (double)ShaderGlobal::get_int_fast(0x60003), 0, "glob_var_id < shBinDump().globVars.v.count()"},
    {"int of none", (double)ShaderGlobal::get_int_fast(-1), 0, nullptr},
    {"tex of none", (double)ShaderGlobal::get_tex_fast(-1), -1, nullptr},
  };
  std::vector<std::string> conds, want;
  // -1 has the not-global bit set as well, yet its rows expect no check, so the getters have to
  // sort it out before they test that bit.
  for (const Case &c : cases)
  {
    EXPECT_EQ(c.got, c.want) << c.what;
    if (c.cond)
      want.push_back(c.cond);
  }
  for (auto &a : CheckCapture::asserts)
    conds.push_back(a.cond);
  EXPECT_EQ(conds, want);

  const std::pair<int, int> types[] = {{INT_ID, SHVT_INT}, {TEX_ID, SHVT_TEXTURE}, {COLOR_ID, SHVT_COLOR4}, {REAL_ID, SHVT_REAL},
    {BUF_ID, SHVT_BUFFER}, {INT4_ID, SHVT_INT4}, {LOCAL_ID, -1}, {-1, -1}, {0x60003, -1}};
  for (auto &t : types)
    EXPECT_EQ(ShaderGlobal::get_var_type(t.first), t.second) << std::hex << t.first;
}

// The new reference is taken before the old one is dropped: setting the held id again keeps the
// texture alive, and a change makes the new texture before the old one goes.
TEST_F(ShaderVars, SetTextureTakesTheNewReferenceBeforeDroppingTheOld)
{
  int a = add_managed_texture("a", &factory), b = add_managed_texture("b", &factory);
  EXPECT_TRUE(ShaderGlobal::set_texture(TEX_ID, a));
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), a);
  EXPECT_EQ(rc(a), 1);
  EXPECT_EQ(interval(TEX_ID), 1);
  EXPECT_EQ(factory.take(), "create(" + std::to_string(a) + ") ");

  EXPECT_TRUE(ShaderGlobal::set_texture(TEX_ID, a)); // its own id changes nothing
  EXPECT_EQ(rc(a), 1);
  // If the old reference went first, the count would touch 0 and the log would show a release and
  // a new create; the empty log rules both out.
  EXPECT_EQ(factory.take(), "");

  EXPECT_TRUE(ShaderGlobal::set_texture(TEX_ID, b));
  EXPECT_EQ(rc(a), 0);
  EXPECT_EQ(rc(b), 1);
  EXPECT_EQ(factory.take(), "create(" + std::to_string(b) + ") release(" + std::to_string(a) + ") ");

  EXPECT_TRUE(ShaderGlobal::set_texture(TEX_ID, -1)); // none releases and gives interval 0
  EXPECT_EQ(rc(b), 0);
  EXPECT_EQ(interval(TEX_ID), 0);
  // The variable keeps an object pointer beside the id; it must be cleared with the id, or it
  // would point to a texture already released.
  EXPECT_EQ(shBinDump.globVars.v[TEX_ID >> 16].valRef<TexValue>().obj, nullptr);
  EXPECT_EQ(factory.take(), "release(" + std::to_string(b) + ") ");

  // a texture without an object is referenced but leaves the interval at 0
  factory.makeNull = true;
  // The interval follows the object pointer, not the id: a is held with count 1, yet a null object
  // stays below the 0.5 threshold.
  EXPECT_TRUE(ShaderGlobal::set_texture(TEX_ID, a));
  EXPECT_EQ(rc(a), 1);
  EXPECT_EQ(interval(TEX_ID), 0);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(ShaderVars, SetTextureOfAnUnknownIdReportsItsReferenceCount)
{
  int a = add_managed_texture("a", &factory);
  ASSERT_TRUE(ShaderGlobal::set_texture(TEX_ID, a));
  EXPECT_TRUE(ShaderGlobal::set_texture(TEX_ID, 1001));
  // the texture manager reports the bad id first, then the variable its reference count
  ASSERT_FALSE(CheckCapture::asserts.empty());
  EXPECT_EQ(CheckCapture::asserts.back().cond, "tex_id == BAD_TEXTUREID || get_managed_texture_refcount(tex_id) > 0");
  // 65542 is TEX_ID in decimal, the arrow goes from the id held before to the one asked for, and
  // -1 is the count given for an id that is not managed.
  EXPECT_EQ(CheckCapture::asserts.back().msg, "set_tex(65542) " + std::to_string(a) + "->1001 rc=-1");
  EXPECT_EQ(interval(TEX_ID), 0);
  EXPECT_EQ(rc(a), 0);
}

TEST_F(ShaderVars, BuffersAreReferencedLikeTextures)
{
  std::atomic<int> destroyed{0};
  FakeBuffer *fb = new FakeBuffer(0);
  fb->destroyed = &destroyed;
  int id = register_managed_res("buf", fb);
  ASSERT_GE(id, 0);
  // Registering may itself count as a reference, so later counts are compared with this starting
  // value instead of a fixed number.
  int before = rc(id);
  EXPECT_TRUE(ShaderGlobal::set_buffer(BUF_ID, id));
  EXPECT_EQ(ShaderGlobal::get_buf_fast(BUF_ID), id);
  EXPECT_EQ(shBinDump.globVars.v[BUF_ID >> 16].valRef<TexValue>().obj, fb);
  EXPECT_EQ(rc(id), before + 1);
  EXPECT_TRUE(ShaderGlobal::set_buffer(BUF_ID, id));
  EXPECT_EQ(rc(id), before + 1);
  EXPECT_TRUE(ShaderGlobal::set_buffer(BUF_ID, -1));
  EXPECT_EQ(rc(id), before);
  EXPECT_EQ(ShaderGlobal::get_buf_fast(BUF_ID), -1);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  // Unregistering returns true because the variable has let go of the buffer; the test made the
  // buffer, so it destroys it.
  EXPECT_TRUE(unregister_managed_res(id)); // a registered resource stays its owner's
  fb->destroy();
}

TEST_F(ShaderVars, ResetFromVarsClearsOnlyThatId)
{
  int a = add_managed_texture("a", &factory);
  ASSERT_TRUE(ShaderGlobal::set_texture(TEX_ID, a));
  ShaderGlobal::reset_from_vars(a + 2); // another id: untouched
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), a);
  EXPECT_EQ(rc(a), 1);
  ShaderGlobal::reset_from_vars(a);
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), -1);
  EXPECT_EQ(rc(a), 0);
  EXPECT_EQ(interval(TEX_ID), 0);
  ShaderGlobal::reset_from_vars(a); // nothing holds it any more: no second release
  EXPECT_EQ(rc(a), 0);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(ShaderVars, ResetTexturesWithTheFlagClearsOnlyRemovedTextures)
{
  std::atomic<int> destroyed{0};
  FakeBuffer *fb = new FakeBuffer(0);
  fb->destroyed = &destroyed;
  int bufId = register_managed_res("buf", fb);
  int a = add_managed_texture("a", &factory), b = add_managed_texture("b", &factory);
  ASSERT_TRUE(ShaderGlobal::set_texture(TEX_ID, a));
  ASSERT_TRUE(ShaderGlobal::set_buffer(BUF_ID, bufId));

  ShaderGlobal::reset_textures(true); // both still registered under their names
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), a);
  EXPECT_EQ(ShaderGlobal::get_buf_fast(BUF_ID), bufId);

  // The false says a reference remains: the registration goes, but TEX_ID holds the id until the
  // next reset_textures(true) finds it unregistered.
  EXPECT_FALSE(unregister_managed_res(a)); // removed while the variable references it
  ShaderGlobal::reset_textures(true);
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), -1);
  EXPECT_EQ(interval(TEX_ID), 0);
  EXPECT_EQ(ShaderGlobal::get_buf_fast(BUF_ID), bufId);
  EXPECT_EQ(get_managed_res_name(a), nullptr);

  ASSERT_TRUE(ShaderGlobal::set_texture(TEX_ID, b));
  EXPECT_EQ(interval(TEX_ID), 1);
  int bufRc = rc(bufId);
  // With false the registration does not matter: b and the buffer are both still registered and
  // are dropped all the same, one reference each.
  ShaderGlobal::reset_textures(false); // everything
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), -1);
  EXPECT_EQ(ShaderGlobal::get_buf_fast(BUF_ID), -1);
  EXPECT_EQ(rc(b), 0);
  EXPECT_EQ(rc(bufId), bufRc - 1);
  EXPECT_EQ(interval(TEX_ID), 0);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_TRUE(unregister_managed_res(bufId));
  fb->destroy();
}

// Without a dump every call fails quietly.
TEST_F(ShaderVars, WithoutADumpNothingIsFound)
{
  // The ids are constants, so the setters and getters below get a well-formed id and must notice
  // the missing dump themselves. TearDown later repeats reset_textures and clear() without a dump.
  shBinDump.clear();
  EXPECT_EQ(VariableMap::getVariableId("int_var"), -1);
  EXPECT_EQ(VariableMap::getVariablesCount(), 0);
  EXPECT_EQ(VariableMap::getGlobalVariableName(0), nullptr);
  EXPECT_FALSE(ShaderGlobal::set_int(INT_ID, 1));
  EXPECT_FALSE(ShaderGlobal::set_texture(TEX_ID, 1));
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), -1);
  EXPECT_EQ(ShaderGlobal::get_var_type(INT_ID), -1);
  ShaderGlobal::reset_textures(false);
  ShaderGlobal::reset_from_vars(1);
}

// The texture manager reaches the variables through its hooks once the shader system has started.
TEST_F(ShaderVars, StartFillsTheTextureManagersHooks)
{
  // SetUp has already installed the hooks; they are emptied so that the non-null checks below
  // depend on startup_shaders alone.
  shader_vars_stub::hooks = {};
  startup_shaders("game", 0);
  for (auto &f : CheckCapture::fatals)
    ADD_FAILURE() << f;
  EXPECT_NE(shader_vars_stub::hooks.getVariableId, nullptr);
  EXPECT_NE(shader_vars_stub::hooks.setTexture, nullptr);
  EXPECT_NE(shader_vars_stub::hooks.resetFromVars, nullptr);
  int a = add_managed_texture("a", &factory);
  EXPECT_EQ(VariableMap::getVariableId("tex_var"), TEX_ID);
  EXPECT_TRUE(ShaderGlobal::set_texture(TEX_ID, a));
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), a);
  ShaderGlobal::reset_from_vars(a);
  EXPECT_EQ(ShaderGlobal::get_tex_fast(TEX_ID), -1);
  EXPECT_EQ(rc(a), 0);
  EXPECT_STREQ(shader_vars_stub::call_log().str(), ""); // the recording stand-in saw nothing
}

// A local with name id 5 is 0x40000005; globals keep their index above the name id.
TEST(ShaderVarIds, LocalsCarryTheNotGlobalBit)
{
  mkshdump::DumpDesc d = vars_description();
  // c_local sorts between buf_var and color_var and pushes the later name ids up, while the global
  // indices stay. int_var is still global 0, but its name id goes from 3 to 4, so its whole id
  // becomes 4.
  d.classes[0].locals = {mkshdump::real_var("c_local", 0.f), mkshdump::real_var("k_local", 0.f)};
  // names: buf_var 0, c_local 1, color_var 2, int4_var 3, int_var 4, k_local 5, real_var 6, tex_var 7
  shdump_test::DumpBuf b(mkshdump::write_dump(d));
  ASSERT_TRUE(shBinDump.loadData(b.data(), (int)b.size, true));
  shaders_internal::install_shader_var_hooks();
  const std::pair<const char *, int> cases[] = {
    {"k_local", 0x40000005}, {"c_local", 0x40000001}, {"real_var", 0x30006}, {"int_var", 4}, {"buf_var", 0x40000}};
  for (auto &c : cases)
  {
    EXPECT_EQ(mkshdump::var_name_id(d, c.first), c.second & 0xFFFF) << c.first;
    EXPECT_EQ(VariableMap::getVariableId(c.first), c.second) << c.first;
  }
  // There is no fixture here, so the test clears the dump itself, before b, which holds its bytes,
  // goes out of scope, and empties the hooks it installed.
  shBinDump.clear();
  shader_vars_stub::hooks = {};
}
