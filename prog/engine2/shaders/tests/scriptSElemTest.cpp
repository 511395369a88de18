// Shader elements over generated dumps: the variable block, the dynamic variant choice, texture
// references and the vertex declaration. Programs on the started driver are tested beside the GPU tests.
#include "dumpTestUtil.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shaderDumpInfo.h"
#include "shadersInternal.h"
#include "stateBlockStCode.h"
#include "texMgrTestSupport.h"

#include <3d/createTexFactory.h>
#include <3d/texMgr.h>
#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <kernel/vestaProcess.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/dynRender.h>
#include <shaders/shaderVars.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <string.h>
#include <memory>
#include <string>

using namespace shaderbindump;
using vesta_test::CheckCapture;

namespace
{
// The slot sits above the low byte of the word, so tex_op(2) ORs 0x200 into the opcode. It is the
// second half of an init code pair whose first half is the destination.
constexpr uint32_t tex_op(unsigned slot)
{
  return shaderopcode::SHCOD_TEXTURE | (slot << 8);
}
// Packs one stVarMap entry: byte offset in the high 16 bits, local index in the low 16.
// at(OFS_INT, L_INT) is at(32, 2), which gives 0x00200002. An index of 65536 or more would spill
// into the offset.
constexpr uint32_t at(int ofs, int idx)
{
  return uint32_t(ofs) << 16 | uint32_t(idx);
}

// Locals of "mat_e" and where its code keeps them.
enum
{
  // The order must match e.locals in element_description(), because stVarMap names a local by its
  // position there.
  L_COL,
  L_TEX,
  L_INT,
  L_REAL,
  L_PUB,
};
// OFS_SLOT and OFS_DIFF are filled by the init code, the others through stVarMap. The diffuse
// colour is the last value: 16 bytes from 64 end exactly at the varSize of 80, so a new value
// needs a larger varSize too.
constexpr int OFS_COL = 0, OFS_TEX = 16, OFS_INT = 32, OFS_REAL = 36, OFS_PUB = 40, OFS_SLOT = 48, OFS_DIFF = 64;
// Dynamic pieces of "mat_e": colour x1 (3 values), texture x3 (2), global g_lvl x6 (3), int x18 (2), real x36 (1).
constexpr int CODES = 36, CODE_NONE = 35, CODE_EMPTY = 34;

// Builds the dump the tests here load. Pieces refer to intervals by index and stVarMap to locals
// by index, so inserting an entry in the middle of either list shifts what the later numbers mean.
// "mat_e" carries the full case; the classes after it isolate one situation each.
mkshdump::DumpDesc element_description()
{
  using namespace mkshdump;
  DumpDesc d;
  // An interval with n bounds splits the values into n + 1 ranges, and a value equal to a bound
  // belongs to the range above it: with bounds {1, 2}, g_lvl = 0 gives 0, 1 gives 1 and 7 gives 2.
  auto local = [](const char *v, std::vector<float> b)
  {
    IntervalDesc i;
    i.var = v;
    i.bounds = std::move(b);
    return i;
  };
  IntervalDesc glob = local("g_lvl", {1, 2});
  // Makes the interval read the shader global instead of a local of the material, which is what
  // lets "mat_g" become a global-only element.
  glob.type = 2;
  IntervalDesc mode;
  // A mode interval is not backed by any variable. The element cannot evaluate it as a dynamic
  // piece, and "mat_bad_type" relies on that.
  mode.type = 0;
  mode.mode = 1;
  // Indexes used by the pieces: 0 c_var, 1 t_var, 2 g_lvl, 3 i_var, 4 r_var, 5 missing_var, 6
  // mode. The texture has no bounds but still yields two values, set or not set, while the real
  // without bounds yields just 0. No class declares missing_var as a local.
  d.intervals = {local("c_var", {0.3f, 0.5f}), local("t_var", {}),        glob, local("i_var", {2}),
                 local("r_var", {}),           local("missing_var", {1}), mode};
  d.globals = {int_var("g_lvl", 0)};
  d.vprCode = {{1, 2, 3}};
  d.fshCode = {{4, 5, 6}};

  PassDesc full;
  full.refs = {ShRefDesc{0, 0}};
  // Without shader references the pass ends up with -1 for both of its programs instead of the
  // "not prepared" -2.
  PassDesc empty;

  ClassDesc e;
  e.name = "mat_e";
  VarDesc pub = int_var("pub_var", 7);
  pub.isPublic = true;
  e.locals = {color_var("c_var", 0.2f, 0.4f, 0.6f, 1), tex_var("t_var"), int_var("i_var", 3), real_var("r_var", 5), pub};
  CodeDesc c;
  // Each multiplier is the product of the value counts before it: 1, 3, 3*2 = 6, 6*3 = 18, 18*2 =
  // 36. That gives every combination its own code from 0 to 35, so changing the bounds of one
  // interval means recomputing the multipliers after it and CODES.
  c.dyn.pieces = {{0, 1}, {1, 3}, {2, 6}, {3, 18}, {4, 36}};
  c.dyn.mapType = 1;
  // The table turns a code into a pass index: 19 gives 19 % 3 = 1. 0xFFFF stands for a combination
  // that does not exist and is reported when chosen, 0xFFFE for one that silently draws nothing.
  for (int k = 0; k < CODES; k++) c.dyn.mapData.push_back(k == CODE_NONE ? 0xFFFF : k == CODE_EMPTY ? 0xFFFE : uint16_t(k % 3));
  c.passes = {full, empty, full};
  // The public variable is mapped on purpose, so that its bytes staying zero proves it was skipped
  // and not just left out of the map.
  c.stVarMap = {at(OFS_COL, L_COL), at(OFS_TEX, L_TEX), at(OFS_INT, L_INT), at(OFS_REAL, L_REAL), at(OFS_PUB, L_PUB)};
  // Pairs of destination and opcode. For an element the destination is a byte offset in the
  // variable block, whereas the class init code in the material tests names a local.
  c.initCode = {OFS_SLOT, tex_op(0), OFS_DIFF, shaderopcode::SHCOD_DIFFUSE};
  c.channels = {{0, 0, 0x20000, 0, 0, 0}, {2, 0, 0x40000, 2, 0, 0}};
  c.varSize = 80;
  c.vertexStride = 16;
  e.code = {c};
  d.classes.push_back(e);

  // Only the global decides; no pieces at all; pieces the element cannot read.
  ClassDesc g;
  g.name = "mat_g";
  g.code.resize(1);
  // With a single piece and multiplier 1 the code is the global's range itself, 0 to 2, and with
  // no lookup table it is used directly as the pass index.
  g.code[0].dyn.pieces = {{2, 1}};
  g.code[0].passes = {full, full, full};
  d.classes.push_back(g);
  ClassDesc n;
  n.name = "mat_n";
  n.code.resize(1);
  n.code[0].passes = {full};
  d.classes.push_back(n);
  for (auto [name, interval] : {std::pair<const char *, uint16_t>{"mat_bad_local", 5}, {"mat_bad_type", 6}})
  {
    ClassDesc b;
    b.name = name;
    b.code.resize(1);
    b.code[0].dyn.pieces = {{interval, 1}};
    // Both passes have shaders, so the -1 the test later finds in them comes from the refused
    // piece and not from an empty description.
    b.code[0].passes = {full, full};
    d.classes.push_back(b);
  }
  // Values placed past the end of a too small variable block.
  ClassDesc sh;
  sh.name = "mat_short";
  sh.locals = {int_var("i_var", 3), tex_var("t_var")};
  sh.code.resize(1);
  sh.code[0].passes = {full};
  // Three values that cannot fit in 8 bytes: the int starts at offset 8, just past the end, the
  // diffuse colour at 4 would reach 20, and the texture entry at 0 is wider than the block.
  sh.code[0].varSize = 8;
  sh.code[0].stVarMap = {at(8, 0), at(0, 1)};
  sh.code[0].initCode = {4, shaderopcode::SHCOD_DIFFUSE};
  d.classes.push_back(sh);
  return d;
}

struct Elements : ::testing::Test
{
  // Both the description and the dump bytes live in the fixture: var() looks names up in desc, and
  // buf has to outlast the loaded dump, which TearDown clears first.
  vesta_test::CheckCaptureHooks hooks;
  mkshdump::DumpDesc desc = element_description();
  shdump_test::DumpBuf buf;

  void SetUp() override
  {
    vd_init_local_conv();
    init_main_thread_id();
    // Capturing starts before the load, so whatever the loader reports is recorded from the
    // beginning.
    CheckCapture::clear();
    hooks.install();
    buf.assign(mkshdump::write_dump(desc));
    ASSERT_TRUE(shBinDump.loadData(buf.data(), (int)buf.size, true));
    shaders_internal::install_shader_var_hooks();
    shaders_internal::install_mat_elem_hooks();
  }
  void TearDown() override
  {
    // The materials of a test are locals of its body and are gone by now, so no element still
    // needs the hooks to be released.
    shaders_internal::mat_elem_hooks = {};
    FileTextureFactory::self.useMissingTex = false;
    shBinDump.clear();
    // A missing variant is reported once and then marked; marks left behind could silence the
    // report a later test waits for.
    resetInvalidVariantMarks();
    hooks.restore();
  }
  // The id form the material's setters take: the name's id in the dump with NOT_GVAR set, which
  // tells it apart from a global variable id.
  int var(const char *name) const { return mkshdump::var_name_id(desc, name) | VariableMap::NOT_GVAR; }

  // Returns the material with one reference held for the caller, or null when creation is refused.
  // MatPtr gives that reference back. A slot0 of -1 leaves texture slot 0 empty, which makes
  // element creation log an error for "mat_e".
  static ScriptedShaderMaterial *make(const char *cls, int slot0 = -1)
  {
    MaterialData m;
    m.shaderClassName = str_dup(cls, strmem);
    m.diffuse = Color4(0.5f, 0.25f, 0.125f, 1);
    m.mtex[0] = slot0;
    auto *mat = static_cast<ScriptedShaderMaterial *>(new_shader_material(m));
    if (mat) mat->addRef();
    return mat;
  }
};

// unique_ptr does not call the deleter for null, so a failed make() needs no special handling.
// Elements returned by make_elem() are borrowed: they go with the material unless a test adds its
// own reference.
struct Unref
{
  void operator()(ScriptedShaderMaterial *m) const { m->delRef(); }
};
using MatPtr = std::unique_ptr<ScriptedShaderMaterial, Unref>;

// Copies bytes because the block is raw memory holding mixed types. There is no range check, so
// ofs + sizeof(T) has to stay inside the class's varSize.
template <class T> T value_at(const ScriptedShaderElement *e, int ofs)
{
  T v;
  memcpy(&v, e->vars + ofs, sizeof(v));
  return v;
}
} // namespace

TEST_F(Elements, VariableBlockTakesTheMaterialsValuesAndSkipsPublicOnes)
{
  MatPtr m(make("mat_e"));
  ASSERT_TRUE(m);
  ScriptedShaderElement *e = m->make_elem(false, "info");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(shaders_internal::is_mat_elem_registered(e));
  EXPECT_EQ(e->vars, reinterpret_cast<uint8_t *>(e + 1)) << "the block lives behind the element";
  EXPECT_EQ(value_at<Color4>(e, OFS_COL).g, 0.4f);
  EXPECT_EQ(value_at<TexValue>(e, OFS_TEX).id, -1);
  EXPECT_EQ(value_at<int>(e, OFS_INT), 3);
  EXPECT_EQ(value_at<float>(e, OFS_REAL), 5.f);
  // The default is 7 and the map points at offset 40, so a copy would show. The zero also tells
  // that bytes nobody writes start out cleared.
  EXPECT_EQ(value_at<int>(e, OFS_PUB), 0) << "public variables are not copied";
  EXPECT_EQ(value_at<Color4>(e, OFS_DIFF).g, 0.25f);
  // Pieces that read the material's own values need the variable map; compare "mat_g" and "mat_n",
  // which do not.
  EXPECT_EQ(e->dynVariantOption, ScriptedShaderElement::COMPLEX_VARMAP);
  ASSERT_EQ(e->passes.size(), 3u);
  EXPECT_EQ(e->passes[0].pr, -2);
  EXPECT_EQ(e->passes[1].pr, -1) << "a pass without shaders draws nothing";
  EXPECT_EQ(e->passes[1].v, -1);
  EXPECT_EQ(e->passes[2].v, -2);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(Elements, EmptyTextureSlotIsReportedAndTakesTheSubstitute)
{
  struct Case
  {
    bool useMissing;
    const char *suffix;
  } cases[] = {{false, " "}, {true, " was replaced to missing "}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.suffix);
    CheckCapture::clear();
    // Must be set before make_elem(), because the substitute is chosen while the init code fills
    // the block.
    FileTextureFactory::self.useMissingTex = c.useMissing;
    // A new material per round, since an element that already exists would not run its init code
    // again.
    MatPtr m(make("mat_e"));
    ScriptedShaderElement *e = m->make_elem(false, "from_test");
    ASSERT_NE(e, nullptr);
    int want = FileTextureFactory::self.getReplaceBadTexId();
    EXPECT_EQ(want != -1, c.useMissing);
    EXPECT_EQ(value_at<TexValue>(e, OFS_SLOT).id, want);
    std::string text = std::string("texture[0] not set for shader 'mat_e' (from_test)") + c.suffix;
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, text), 1) << text;
  }
}

// Each row sets the material and the global, then expects the variant code and the pass.
TEST_F(Elements, DynamicVariantFollowsMaterialAndGlobalValues)
{
  int g = VariableMap::getVariableId("g_lvl");
  ASSERT_GE(g, 0);
  CountingFactory f;
  int tex = add_managed_texture("elem_dyn_tex", &f);
  // The code is the sum of range times multiplier. For "global on top" the colour gives 1 and the
  // global 2 * 6, so 13, and the table maps that to 13 % 3 = 1. The last row adds 1 + 3 + 12 + 18
  // = 34, the empty code.
  struct Case
  {
    const char *what;
    Color4 col;
    int texId, i, glob;
    float r;
    unsigned code;
    int pass;
  } cases[] = {
      // the colour's average 0.4 lies between the thresholds 0.3 and 0.5: 1
      {"defaults", {0.2f, 0.4f, 0.6f, 1}, -1, 3, 0, 5, 1 + 18, 1},
      {"dark colour", {0.1f, 0.1f, 0.1f, 1}, -1, 3, 0, 5, 0 + 18, 0},
      {"bright colour", {0.9f, 0.9f, 0.9f, 1}, -1, 3, 0, 5, 2 + 18, 2},
      {"texture set", {0.1f, 0.1f, 0.1f, 1}, tex, 3, 0, 5, 3 + 18, 0},
      {"int below threshold", {0.1f, 0.1f, 0.1f, 1}, -1, 1, 0, 5, 0, 0},
      {"global in the middle", {0.1f, 0.1f, 0.1f, 1}, -1, 1, 1, 5, 6, 0},
      {"global on top", {0.2f, 0.4f, 0.6f, 1}, -1, 1, 7, 5, 1 + 12, 1},
      {"real without thresholds", {0.1f, 0.1f, 0.1f, 1}, -1, 1, 0, 1e9f, 0, 0},
      {"code drawing nothing", {0.2f, 0.4f, 0.6f, 1}, tex, 3, 7, 5, CODE_EMPTY, -1},
  };
  // All rows share one element, so each row sets every input; a value left out would carry over
  // from the row before.
  MatPtr m(make("mat_e"));
  ScriptedShaderElement *e = m->make_elem(false, "dyn");
  ASSERT_NE(e, nullptr);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(m->set_color4_param(var("c_var"), c.col));
    ASSERT_TRUE(m->set_texture_param(var("t_var"), c.texId));
    ASSERT_TRUE(m->set_int_param(var("i_var"), c.i));
    ASSERT_TRUE(m->set_real_param(var("r_var"), c.r));
    ASSERT_TRUE(ShaderGlobal::set_int(g, c.glob));
    ASSERT_EQ(m->getElem(), e) << "one static variant: the element stays";
    // Starts from a value no combination produces, so a code that was not written would be
    // noticed.
    unsigned code = ~0u;
    EXPECT_EQ(e->chooseDynamicVariant(code), c.pass);
    EXPECT_EQ(code, c.code);
  }
  EXPECT_TRUE(CheckCapture::fatals.empty());
  for (auto &a : CheckCapture::asserts) ADD_FAILURE() << a.cond << " " << a.msg;
}

TEST_F(Elements, MissingVariantIsReportedOnceAndDrawsNothing)
{
  int g = VariableMap::getVariableId("g_lvl");
  MatPtr m(make("mat_e"));
  ScriptedShaderElement *e = m->make_elem(false, "dyn");
  ASSERT_NE(e, nullptr);
  // code 35: colour 2, texture 1, global 2, int 1
  ASSERT_TRUE(m->set_color4_param(var("c_var"), Color4(0.9f, 0.9f, 0.9f, 1)));
  int tex = add_managed_texture("elem_none_tex");
  ASSERT_TRUE(m->set_texture_param(var("t_var"), tex));
  // The int keeps its default 3, which is above its bound 2, so the code is 2 + 3 + 12 + 18 = 35,
  // the one the table marks as missing.
  ASSERT_TRUE(ShaderGlobal::set_int(g, 7));
  unsigned code = 0;
  EXPECT_EQ(e->chooseDynamicVariant(code), -1);
  EXPECT_EQ(code, (unsigned)CODE_NONE);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_NE(CheckCapture::fatals[0].find("dynamic variant 35 not found (shader mat_e/0)"), std::string::npos)
      << CheckCapture::fatals[0];
  EXPECT_NE(CheckCapture::fatals[0].find("Check for assumes/validVariants"), std::string::npos);
  EXPECT_EQ(e->chooseDynamicVariant(code), -1);
  EXPECT_EQ(CheckCapture::fatals.size(), 1u) << "a marked variant is not reported again";
}

TEST_F(Elements, GlobalOnlyAndPieceLessCodes)
{
  int g = VariableMap::getVariableId("g_lvl");
  MatPtr mg(make("mat_g")), mn(make("mat_n"));
  ScriptedShaderElement *eg = mg->make_elem(false, "g"), *en = mn->make_elem(false, "n");
  ASSERT_TRUE(eg && en);
  EXPECT_EQ(eg->dynVariantOption, ScriptedShaderElement::DYN_GLOBAL_ONLY);
  EXPECT_TRUE(eg->varMapTable.empty());
  EXPECT_EQ(en->dynVariantOption, ScriptedShaderElement::DYN_NONE);
  // 9 lies beyond the last bound and still gives range 2, so the code cannot run past the three
  // passes. The element without pieces answers code 0 and pass 0 whatever the global holds.
  for (auto [v, pass] : {std::pair{0, 0}, {1, 1}, {2, 2}, {9, 2}})
  {
    ASSERT_TRUE(ShaderGlobal::set_int(g, v));
    unsigned code = ~0u;
    EXPECT_EQ(eg->chooseDynamicVariant(code), pass) << v;
    EXPECT_EQ(code, (unsigned)pass);
    EXPECT_EQ(en->chooseDynamicVariant(code), 0);
    EXPECT_EQ(code, 0u);
  }
}

TEST_F(Elements, UnreadablePiecesAreRefusedWithoutACrash)
{
  struct Case
  {
    const char *cls, *fatal;
  } cases[] = {
      {"mat_bad_local", "[ERROR] variable 'missing_var' not found in shader element"},
      {"mat_bad_type", "invalid dynamic type=0 nameId/extType="},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.cls);
    CheckCapture::clear();
    MatPtr m(make(c.cls));
    ASSERT_TRUE(m);
    // The fatal is captured rather than ending the process, and the element is still handed out,
    // with its passes disabled, so callers get a pointer they can use.
    ScriptedShaderElement *e = m->make_elem(false, "bad");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(CheckCapture::fatalContains(c.fatal)) << (CheckCapture::fatals.empty() ? "" : CheckCapture::fatals[0]);
    unsigned code = 0;
    EXPECT_EQ(e->chooseDynamicVariant(code), -1);
    for (auto &p : e->passes) EXPECT_EQ(p.pr, -1);
  }
}

TEST_F(Elements, TextureReferencesBalance)
{
  CountingFactory f;
  int a = add_managed_texture("elem_ref_a", &f), b = add_managed_texture("elem_ref_b", &f);
  {
    // The inner scope ends the material before the last checks, which count what its element
    // returned on destruction.
    MatPtr m(make("mat_e", a));
    ASSERT_TRUE(m->set_texture_param(var("t_var"), a));
    ScriptedShaderElement *e = m->make_elem(true, "refs");
    ASSERT_NE(e, nullptr);
    // The same texture sits in two entries, from the init code's slot 0 and from t_var, and each
    // entry holds its own reference.
    EXPECT_EQ(get_managed_res_refcount(a, 2), 2) << "the slot and the variable";
    e->acquireTexRefs();
    EXPECT_EQ(get_managed_res_refcount(a, 2), 2) << "taken once";
    EXPECT_TRUE(e->hasTexture(a));
    EXPECT_FALSE(e->hasTexture(b));

    EXPECT_TRUE(e->replaceTexture(a, a));
    EXPECT_EQ(get_managed_res_refcount(a, 2), 2) << "replacing by itself releases nothing";
    // Two entries hold the id, yet it is listed once.
    Tab<int> ids;
    e->gatherUsedTex(ids);
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(ids[0], a);

    EXPECT_TRUE(e->releaseTexRefs());
    EXPECT_EQ(get_managed_res_refcount(a, 2), 0);
    EXPECT_FALSE(e->releaseTexRefs()) << "nothing left to drop";
    e->acquireTexRefs();
    // Replacing drops the references held on the old id but takes none on the new one, so a caller
    // has to follow it with acquireTexRefs().
    EXPECT_TRUE(e->replaceTexture(a, b));
    EXPECT_EQ(get_managed_res_refcount(a, 2), 0);
    EXPECT_EQ(get_managed_res_refcount(b, 2), 0) << "the new id is taken on the next acquire";
    EXPECT_FALSE(e->replaceTexture(a, b));
    e->acquireTexRefs();
    EXPECT_EQ(get_managed_res_refcount(b, 2), 2);
    // A changed variable gives its old reference back.
    ASSERT_TRUE(m->set_texture_param(var("t_var"), -1));
    // t_var's entry gave up its reference; the one left belongs to the slot entry, which the
    // setter does not touch.
    EXPECT_EQ(get_managed_res_refcount(b, 2), 1);
    EXPECT_EQ(value_at<TexValue>(e, OFS_TEX).id, -1);
  }
  EXPECT_EQ(get_managed_res_refcount(a, 2), 0);
  EXPECT_EQ(get_managed_res_refcount(b, 2), 0) << "the element gives its references back when it goes";
  EXPECT_EQ(shaders_internal::registered_mat_elem_count(), 0);
}

TEST_F(Elements, VertexDeclarationIsMadeOnceAndShared)
{
  MatPtr m1(make("mat_e")), m2(make("mat_e"));
  ScriptedShaderElement *e1 = m1->make_elem(false, "1"), *e2 = m2->make_elem(false, "2");
  ASSERT_TRUE(e1 && e2 && e1 != e2);
  EXPECT_EQ(e1->vdecl, -1) << "made when first needed";
  EXPECT_STREQ(e1->getShaderClassName(), "mat_e");
  EXPECT_EQ(e1->getVertexStride(), 16);
  ASSERT_EQ(e1->getChannels().size(), 2u);
  CompiledShaderChannelId ch[2];
  convert_channel_code(e1->getChannels().ptr, 2, ch);
  EXPECT_EQ(ch[1].t, 0x40000);
  EXPECT_EQ(ch[1].vbu, 2);
  EXPECT_EQ(ch[1].vbui, 0);
  EXPECT_EQ(e1->getSupportedBlock(0, 0), -1) << "a code without block lists needs no block";
  int d = e1->getEffectiveVDecl();
  ASSERT_GE(d, 0);
  EXPECT_EQ(e1->getEffectiveVDecl(), d);
  EXPECT_EQ(e2->getEffectiveVDecl(), d) << "equal channels share the declaration";

  // Programs go back to "not prepared" only when the declaration changes.
  e1->passes[0].pr = 40;
  e1->replaceVdecl(d);
  EXPECT_EQ(e1->passes[0].pr, 40);
  e1->replaceVdecl(d + 1);
  EXPECT_EQ(e1->vdecl, d + 1);
  EXPECT_EQ(e1->passes[0].pr, -2);
  EXPECT_EQ(e1->passes[1].pr, -1) << "an empty pass stays empty";
  e1->passes[0].pr = -2;
}

TEST_F(Elements, RebuildKeepsAddressReferencesStageAndDeclaration)
{
  MatPtr m(make("mat_e"));
  ScriptedShaderElement *e = m->make_elem(false, "r");
  ASSERT_NE(e, nullptr);
  // The additional reference makes the count differ from that of a new element, so the rebuild is
  // seen to keep it. It is dropped at the end of the test, or the element would outlive its
  // material.
  e->addRef();
  int refs = e->refCount;
  e->texStage = 0;
  e->vdecl = 77;
  const ShaderClass *g = shBinDump.findShaderClass("mat_e");
  // The code is the same one the element was built from; what matters is that the rebuild happens
  // at the same address and spares the values planted above.
  e->recreateElem(g->code[0], *m);
  EXPECT_EQ(m->getElem(), e);
  EXPECT_EQ(e->refCount, refs);
  EXPECT_EQ(e->texStage, 0u);
  EXPECT_EQ(e->vdecl, 77);
  EXPECT_EQ(e->passes[0].pr, -2);
  EXPECT_EQ(shaders_internal::registered_mat_elem_count(), 1);
  e->delRef();
}

TEST_F(Elements, ValuesPastTheVariableBlockAreRefused)
{
  MatPtr m(make("mat_short"));
  ASSERT_TRUE(m);
  ScriptedShaderElement *e = m->make_elem(true, "short");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "does not fit the 8-byte variable block"), 3)
      << "the init value, the int past the end and the texture entry wider than the block";
  EXPECT_TRUE(e->texOfs.empty());
  // The setter succeeds because the material has its own copy of the value. The element has no map
  // entry for it, so its block stays as it was.
  ASSERT_TRUE(m->set_int_param(var("i_var"), 9));
  EXPECT_EQ(value_at<int>(e, 0), 0) << "nothing written for a refused entry";
  EXPECT_TRUE(CheckCapture::asserts.empty());
}
