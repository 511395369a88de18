// Shader materials and shared materials over generated dumps.
#include "dumpTestUtil.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shaderDumpInfo.h"
#include "shadersInternal.h"
#include "stateBlockStCode.h"
#include "texMgrTestSupport.h"

#include <3d/texMgr.h>
#include <baseUtil/genSlice.h>
#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/dynRender.h>
#include <shaders/shaderVars.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <string.h>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace shaderbindump;
using vesta_test::CheckCapture;

namespace
{
// As the second word of an init code pair, tex_op(2) is the texture opcode with 0x200 set, which
// reads from texture slot 2.
constexpr uint32_t tex_op(unsigned slot) { return shaderopcode::SHCOD_TEXTURE | (slot << 8); }

// Class "mat_a": locals in this order; init code puts slot 0 into tex0, slot 2 into tex1 and the diffuse
// colour into diff. Static variants: c_var's mean against 0.5 (x1), REAL2SIDED (x2), tex0 set (x4).
enum Local
{
  // These are cell indexes and must follow the order of a.locals. Extra locals are appended behind
  // them, so the numbers hold for the larger descriptions too.
  L_PASSES,
  L_REAL,
  L_COLOR,
  L_TEX0,
  L_TEX1,
  L_PUBLIC,
  L_INT,
  L_DIFF,
};

// extra_locals appends that many ints to "mat_a" without moving the first eight locals. The reload
// and size tests use it to get a class that is a longer version of the same one.
mkshdump::DumpDesc material_description(int extra_locals = 0)
{
  using namespace mkshdump;
  DumpDesc d;
  IntervalDesc c;
  c.var = "c_var";
  c.bounds = {0.5f};
  IntervalDesc r2;
  r2.type = 0;
  r2.mode = 1;
  r2.bounds = {0.5f};
  IntervalDesc t;
  t.var = "tex0";
  // A texture is compared as 0 or 1, not by its id, so 0.5 separates unset from set.
  t.bounds = {0.5f};
  d.intervals = {c, r2, t};

  ClassDesc a;
  a.name = "mat_a";
  VarDesc pub = int_var("pub_var", 7);
  pub.isPublic = true;
  a.locals = {int_var("num_material_passes", 2), real_var("r_var", 0.25f), color_var("c_var", 0.1f, 0.1f, 0.1f, 1),
    tex_var("tex0"), tex_var("tex1"), pub, int_var("i_var", 3), color_var("diff", 0, 0, 0, 0)};
  // Extra variable i lands in cell 8 + i and has i as its default, so cell 307 of the 300-variable
  // class holds 299.
  for (int i = 0; i < extra_locals; i++)
    a.locals.push_back(int_var("x" + std::to_string(1000 + i), i));
  // Destinations are cell indexes here. Slots 0 and 2 are the ones read, which makes the
  // used-texture mask 0005; textures in other slots are dropped when the material is built.
  a.initCode = {L_TEX0, tex_op(0), L_TEX1, tex_op(2), L_DIFF, shaderopcode::SHCOD_DIFFUSE};
  a.st.pieces = {{0, 1}, {1, 2}, {2, 4}};
  // Three pieces of two values each give 2 * 2 * 2 = 8 codes, and without a lookup table the code
  // is the index into this array.
  a.code.resize(8);
  for (auto &c : a.code)
    c.passes.resize(1);
  a.code[0].channels = {{0, 0, 0x20000, 0, 0, 0}, {2, 0, 0x40000, 2, 0, 0}};
  // Variant 0 lacks 0x1000 and variant 1 has it, so enum_channels() can be checked on both kinds
  // of flags.
  a.code[0].codeFlags = 0x1;
  a.code[1].codeFlags = 0x1003;
  a.vprArrayStart = 12;
  d.classes.push_back(a);

  ClassDesc b;
  b.name = "mat_b";
  // Gives the dump a variable name that "mat_a" does not have, for setters that must refuse it.
  b.locals = {int_var("b_only", 1)};
  b.code.resize(1);
  b.code[0].passes.resize(1);
  d.classes.push_back(b);
  return d;
}

struct Materials : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  mkshdump::DumpDesc desc = material_description();
  shdump_test::DumpBuf buf;
  // Points into the loaded dump, so it is only good until the next clear(); load() refreshes it.
  const ShaderClass *clsA = nullptr;

  // The old dump is cleared before buf is overwritten, as its contents must not change under a
  // loaded dump. An ASSERT in here leaves load() alone: the calling test carries on.
  void load(const mkshdump::DumpDesc &d)
  {
    shBinDump.clear();
    buf.assign(mkshdump::write_dump(d));
    bool loaded = shBinDump.loadData(buf.data(), (int)buf.size, true);
    // Captured messages do not show in the test output, so after a failed load they are repeated
    // as failures to tell the reason.
    for (auto &l : CheckCapture::logs)
      if (!loaded)
        ADD_FAILURE() << l.second;
    ASSERT_TRUE(loaded);
    clsA = shBinDump.findShaderClass("mat_a");
    ASSERT_NE(clsA, nullptr);
    // The id of this name depends on the dump's name table. It has to be set again for each dump,
    // as the material recognises its pass count variable by it.
    numMaterialPassesVarId = var("num_material_passes");
  }
  void SetUp() override
  {
    vd_init_local_conv(); // the engine's start-up fills the case tables the script reader compares keys with
    CheckCapture::clear();
    hooks.install();
    load(desc);
  }
  void TearDown() override
  {
    // Shared materials outlive the test body because the groups hold them. They go first, while
    // the element hooks and the dump their class pointer refers to still exist.
    SharedMaterials::release_all_groups();
    shaders_internal::mat_elem_hooks = {};
    shaders_internal::shader_reload_allowed = false;
    numMaterialPassesVarId = -1;
    shBinDump.clear();
    resetInvalidVariantMarks();
    hooks.restore();
  }
  // Looks in desc, not in the loaded dump. A test that loads a dump with other names has to assign
  // desc as well, or the ids no longer match.
  int var(const char *name) const { return mkshdump::var_name_id(desc, name) | VariableMap::NOT_GVAR; }
  // The cell index of a local in the loaded class (the dump keeps the description's order).
  int local(const char *name) const { return clsA->localVars.findVar(mkshdump::var_name_id(desc, name)); }

  // Without a script the class defaults apply, and slots not listed in mtex stay empty. The result
  // carries one reference for the caller; it is null when creation is refused.
  static ScriptedShaderMaterial *make(const char *script = nullptr, uint32_t flags = 0, std::initializer_list<std::pair<int, int>> mtex = {})
  {
    MaterialData m;
    m.shaderClassName = str_dup("mat_a", strmem);
    if (script)
      m.scriptText = str_dup(script, strmem);
    m.materialFlags = flags;
    m.diffuse = Color4(0.5f, 0.25f, 0.125f, 1);
    for (auto [slot, id] : mtex)
      m.mtex[slot] = id;
    auto *mat = static_cast<ScriptedShaderMaterial *>(new_shader_material(m));
    if (mat)
      mat->addRef();
    return mat;
  }
  // Compares the whole message and the level, not a part of it, so expected texts have to be
  // complete.
  static bool logged(int level, const std::string &text)
  {
    for (auto &l : CheckCapture::logs)
      if (l.first == level && l.second == text)
        return true;
    return false;
  }
};

struct Unref
{
  // Drops the reference make() added. Pointers that come from clone() or create() get an addRef()
  // before they are wrapped, for the same balance.
  void operator()(ScriptedShaderMaterial *m) const { m->delRef(); }
};
using MatPtr = std::unique_ptr<ScriptedShaderMaterial, Unref>;
} // namespace

TEST_F(Materials, BuildsValuesFromDefaultsScriptAndInitCode)
{
  // A script line overrides the class default, except for the public variable: its cell reads
  // neither the script's 5 nor the default 7. Variables the script leaves out keep their defaults,
  // like the pass count of 2.
  MatPtr m(make("i_var=9\r\npub_var=5\r\nr_var=1.5\r\nc_var=0.3,0.6,0.9,1"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_int_stvar(local("i_var")), 9);
  EXPECT_EQ(m->get_int_stvar(local("pub_var")), 0) << "public variables are not the material's";
  EXPECT_FLOAT_EQ(m->get_real_stvar(local("r_var")), 1.5f);
  Color4 c = m->get_color4_stvar(local("c_var"));
  EXPECT_FLOAT_EQ(c.g, 0.6f);
  Color4 d = m->get_color4_stvar(local("diff"));
  EXPECT_FLOAT_EQ(d.r, 0.5f) << "the init code copies the diffuse colour";
  EXPECT_EQ(m->get_tex_stvar(local("tex0")), -1);
  EXPECT_EQ(m->props.matPassNum, 2);
  EXPECT_EQ(m->get_flags(), 0);
  EXPECT_STREQ(m->getShaderClassName(), "mat_a");
  EXPECT_STREQ(m->class_name(), "ShaderMaterial");
  EXPECT_TRUE(shaders_internal::is_material_registered(m.get()));
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(Materials, TexturesOfUsedSlotsReachVariablesAndUnusedOnesAreDropped)
{
  int t0 = add_managed_texture("mat_tex0");
  int t2 = add_managed_texture("mat_tex2");
  int t5 = add_managed_texture("mat_tex5");
  {
    // Slot 5 is not read by the init code, so its texture is dropped with a warning that names the
    // mask: bits 0 and 2, printed as 0005.
    MatPtr m(make(nullptr, 0, {{0, t0}, {2, t2}, {5, t5}}));
    EXPECT_EQ(m->get_texture(0), t0);
    EXPECT_EQ(m->get_texture(2), t2);
    EXPECT_EQ(m->get_texture(5), -1);
    EXPECT_EQ(m->get_tex_stvar(local("tex0")), t0);
    EXPECT_EQ(m->get_tex_stvar(local("tex1")), t2);
    char want[160];
    snprintf(want, sizeof(want), "mat_a: skip unused mtex[5]=%d (mat_tex5), texMask=0005", t5);
    EXPECT_TRUE(logged(LOGLEVEL_WARN, want)) << want;
    // A material holds ids; only its element takes references.
    EXPECT_EQ(get_managed_res_refcount(t0, 2), 0);

    Tab<int> used(tmpmem);
    m->gatherUsedTex(used);
    // t0 is both in slot 0 and in the tex0 variable, and t2 likewise, but each is listed once.
    ASSERT_EQ(used.size(), 2);
    EXPECT_EQ(used[0], t0);
    EXPECT_EQ(used[1], t2);
  }
  // Only after the inner scope has destroyed the material, so no material still holds these ids.
  for (int id : {t0, t2, t5})
    unregister_managed_res(id);
}

TEST_F(Materials, SettersRefuseWrongVariablesAndTypes)
{
  MatPtr m(make());
  struct Case
  {
    const char *what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    bool (*set)(ScriptedShaderMaterial &, int);
    int var_id;
    bool ok;
  };
  auto setInt = [](ScriptedShaderMaterial &x, int v) { return x.set_int_param(v, 42); };
  auto setReal = [](ScriptedShaderMaterial &x, int v) { return x.set_real_param(v, 4.5f); };
  auto setColor = [](ScriptedShaderMaterial &x, int v) { return x.set_color4_param(v, Color4(1, 1, 1, 1)); };
  auto setTex = [](ScriptedShaderMaterial &x, int v) { return x.set_texture_param(v, 12); };
  const Case cases[] = {
    {"int on -1", setInt, -1, false},
    {"int on a real", setInt, var("r_var"), false},
    {"int on another class's variable", setInt, var("b_only"), false},
    {"int", setInt, var("i_var"), true},
    {"real on an int", setReal, var("i_var"), false},
    {"real", setReal, var("r_var"), true},
    {"colour on a texture", setColor, var("tex0"), false},
    {"colour", setColor, var("c_var"), true},
    {"texture on -1", setTex, -1, false},
    {"texture on a colour", setTex, var("c_var"), false},
    {"texture", setTex, var("tex1"), true},
  };
  for (const Case &c : cases)
  {
    // Eight cells of 16 bytes cover every local of the class. A refused call must leave all of
    // them alone, so a write to the wrong cell is caught as well.
    uint8_t before[16 * 8];
    memcpy(before, m->props.stvar.ptr, sizeof(before));
    EXPECT_EQ(c.set(*m, c.var_id), c.ok) << c.what;
    if (!c.ok)
    {
      EXPECT_EQ(memcmp(before, m->props.stvar.ptr, sizeof(before)), 0) << c.what << " changed a value";
    }
  }
  int i = 0;
  float r = 0;
  int t = 0;
  EXPECT_TRUE(m->getIntVariable(var("i_var"), i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(m->getRealVariable(var("r_var"), r));
  EXPECT_FLOAT_EQ(r, 4.5f);
  EXPECT_TRUE(m->getTextureVariable(var("tex1"), t));
  EXPECT_EQ(t, 12);
  EXPECT_FALSE(m->getIntVariable(var("b_only"), i));
  EXPECT_FALSE(m->hasVariable(-1));
  // A public variable is known to the material by name even though its value is not kept there.
  EXPECT_TRUE(m->hasVariable(var("pub_var")));

  // Setting this variable also updates props.matPassNum, which works because load() stored the
  // variable's id in numMaterialPassesVarId.
  EXPECT_TRUE(m->set_int_param(var("num_material_passes"), 3));
  EXPECT_EQ(m->props.matPassNum, 3) << "the pass count follows its variable";
}

TEST_F(Materials, TextureSlotsOutsideSixteenAreIgnored)
{
  MatPtr m(make());
  EXPECT_EQ(m->get_num_textures(), 16);
  // 15 is the last valid slot. Writes to 16 and -1 do nothing and reads from them give -1; the
  // loop then checks that neither landed in another slot.
  m->set_texture(15, 77);
  m->set_texture(16, 78);
  m->set_texture(-1, 79);
  EXPECT_EQ(m->get_texture(15), 77);
  EXPECT_EQ(m->get_texture(16), -1);
  EXPECT_EQ(m->get_texture(-1), -1);
  for (int s = 0; s < 15; s++)
    EXPECT_EQ(m->get_texture(s), -1) << s;
}

TEST_F(Materials, StaticVariantFollowsColourMeanFlagsAndTextures)
{
  struct Case
  {
    const char *script;
    uint32_t mflags;
    int tex0;
    int code;
  };
  // The alpha values show that the mean covers r, g and b alone. With alpha the first row would be
  // 1.8 / 4 = 0.45 and fall below 0.5, and the second 2.4 / 4 = 0.6 and rise above it.
  const Case cases[] = {
    {"c_var=0.3,0.6,0.9,0", 0, -1, 1},        // mean 0.6 against 0.5
    {"c_var=0.9,0.3,0.2,1", 0, -1, 0},        // mean 0.4666
    {"real_two_sided=1", 0, -1, 2},           // REAL2SIDED
    {"real_two_sided=yes", 0, 5, 2 + 4},      // a set texture counts 1
    {nullptr, MaterialData::FLAG_2SIDED, -1, 0}, // 2SIDED is not in this table
  };
  for (const Case &c : cases)
  {
    MatPtr m(make(c.script, c.mflags));
    if (c.tex0 >= 0)
    {
      ASSERT_TRUE(m->set_texture_param(var("tex0"), c.tex0));
    }
    const ShaderCode *v = m->find_variant();
    ASSERT_NE(v, nullptr) << c.script;
    // The distance from the first variant is its index, which equals the code because the class
    // has no lookup table.
    EXPECT_EQ(v - clsA->code.ptr, c.code) << (c.script ? c.script : "flags");
    EXPECT_TRUE(v->codeFlags & ShaderCode::CODEFLAG_SELECTED);
  }
  MatPtr two(make(nullptr, MaterialData::FLAG_2SIDED));
  // The material keeps its own flag bits: FLAG_2SIDED in the description becomes 4, and the
  // script's real_two_sided becomes 8.
  EXPECT_EQ(two->get_flags(), 4);
  MatPtr real(make("real_two_sided=1"));
  EXPECT_EQ(real->get_flags(), 8);
  // The second argument is the mask of bits to replace: 0x18 clears the 8 set by the script, and
  // 0x10 is what remains.
  real->set_flags(0x10, 0x18);
  EXPECT_EQ(real->get_flags(), 0x10);
}

TEST_F(Materials, MissingStaticVariantIsFatalOncePerCode)
{
  mkshdump::DumpDesc d = material_description();
  d.classes[0].st.mapType = 1; // LOOKUP: code 0 has variant 0, every other code none
  d.classes[0].st.mapData = {0, 0xFFFF, 0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  // Only the variant table differs from desc, so the ids var() takes from desc still fit this
  // dump.
  load(d);
  MatPtr ok(make());
  EXPECT_EQ(ok->find_variant(), &clsA->code[0]);
  // A mean of 1 gives code 1, whose table entry 0xFFFF means the variant is missing. Both
  // make_elem() and find_variant() run into it, yet one fatal is expected.
  MatPtr bad(make("c_var=1,1,1,1"));
  EXPECT_EQ(bad->make_elem(false, "t"), nullptr);
  EXPECT_EQ(bad->find_variant(), nullptr);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u) << "reported once";
  EXPECT_NE(CheckCapture::fatals[0].find("static variant 1 not found (shader mat_a)"), std::string::npos) << CheckCapture::fatals[0];
  // REAL2SIDED gives code 2, whose entry 0xFFFE marks a combination left empty on purpose: still
  // no variant, but no report.
  MatPtr empty(make("real_two_sided=1"));
  EXPECT_EQ(empty->find_variant(), nullptr);
  EXPECT_EQ(CheckCapture::fatals.size(), 1u) << "a variant empty by construction is silent";
}

namespace
{
// The element's own code is not here: a recording stand-in on the material's element hooks.
struct FakeElems
{
  // Static because the hooks are plain functions without a context. Counts from an earlier test
  // remain until install() zeroes them.
  static inline int created, texRefs, released, updates, lastUpdate;
  static inline std::map<ScriptedShaderElement *, int> refs;
  static ScriptedShaderElement *create(const ShaderCode &code, ScriptedShaderMaterial &, const char *)
  {
    created++;
    auto *e = new ScriptedShaderElement;
    e->code = &code;
    // The first reference belongs to the material that asked for the element, so it disappears
    // when that material lets go.
    refs[e] = 1;
    return e;
  }
  static void addRef(ScriptedShaderElement *e) { refs[e]++; }
  static void delRef(ScriptedShaderElement *e)
  {
    // The count reaching zero is what deletes the element; released therefore counts destroyed
    // elements, not delRef() calls.
    if (--refs[e])
      return;
    refs.erase(e);
    released++;
    delete e;
  }
  static void acquire(ScriptedShaderElement *) { texRefs++; }
  static void update(ScriptedShaderElement *, ScriptedShaderMaterial &, int i)
  {
    updates++;
    lastUpdate = i;
  }
  static void install()
  {
    created = texRefs = released = updates = 0;
    lastUpdate = -1;
    // Cleared first so that hooks not set here, such as recreate, are empty and not left from
    // someone else.
    shaders_internal::mat_elem_hooks = {};
    shaders_internal::mat_elem_hooks.create = create;
    shaders_internal::mat_elem_hooks.addRef = addRef;
    shaders_internal::mat_elem_hooks.delRef = delRef;
    shaders_internal::mat_elem_hooks.acquireTexRefs = acquire;
    shaders_internal::mat_elem_hooks.updateStvar = update;
  }
};
} // namespace

TEST_F(Materials, MakeElemKeepsTheElementUntilTheVariantChanges)
{
  FakeElems::install();
  {
    MatPtr m(make());
    ScriptedShaderElement *e = m->make_elem(true, "first");
    ASSERT_NE(e, nullptr);
    // The variant is unchanged, so the existing element is returned and neither created nor asked
    // for its texture references again.
    EXPECT_EQ(m->make_elem(true, "again"), e);
    EXPECT_EQ(FakeElems::created, 1);
    EXPECT_EQ(FakeElems::texRefs, 1) << "references are taken by the call that made the element";

    // A setter passes the change on to the live element with the cell index of the variable, not
    // its name id.
    EXPECT_TRUE(m->set_real_param(var("r_var"), 2.f));
    EXPECT_EQ(FakeElems::updates, 1);
    EXPECT_EQ(FakeElems::lastUpdate, local("r_var"));

    m->set_flags(8, 8); // REAL2SIDED: another variant
    // Changing the flags alone does not swap the element; the next make_elem() sees that code 2 is
    // now the variant, makes a new element and releases the old one. With false it takes no
    // texture references.
    ScriptedShaderElement *e2 = m->make_elem(false, "changed");
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e2->code, &clsA->code[2]);
    EXPECT_EQ(FakeElems::created, 2);
    EXPECT_EQ(FakeElems::released, 1);
    EXPECT_EQ(FakeElems::texRefs, 1);
  }
  EXPECT_EQ(FakeElems::released, 2) << "the material's end releases its element";
}

TEST_F(Materials, GetMatDataLeavesTheMaterialsTextureVariables)
{
  MatPtr m(make());
  ASSERT_TRUE(m->set_texture_param(var("tex1"), 21));
  m->set_texture(3, 30);
  {
    // The description is destroyed at the end of this scope, before the material's own texture
    // variable is checked.
    ShaderMatData md;
    m->getMatData(md);
    EXPECT_STREQ(md.sclassName, "mat_a");
    EXPECT_EQ(md.textureIds[3], 30);
    EXPECT_FLOAT_EQ(md.diffuse.g, 0.25f);
    ASSERT_EQ(md.stvar.count, 8);
    // Cells are 16 bytes apart whatever their type, so a local's value starts at 16 times its
    // index.
    int32_t t;
    memcpy(&t, (uint8_t *)md.stvar.ptr + 16 * local("tex1"), 4);
    EXPECT_EQ(t, -1) << "the description has no texture variables";
    int32_t i;
    memcpy(&i, (uint8_t *)md.stvar.ptr + 16 * local("i_var"), 4);
    EXPECT_EQ(i, 3);
  }
  EXPECT_EQ(m->get_tex_stvar(local("tex1")), 21) << "the material keeps its own";
}

TEST_F(Materials, ReplaceTextureAndInfo)
{
  MatPtr m(make());
  EXPECT_FALSE(m->replaceTexture(5, 5)) << "no slot holds 5";
  m->set_texture(4, 5);
  ASSERT_TRUE(m->set_texture_param(var("tex1"), 5));
  // The result tells whether the id was found, not whether anything changed, so replacing 5 by 5
  // counts once slot 4 holds it.
  EXPECT_TRUE(m->replaceTexture(5, 5));
  EXPECT_TRUE(m->replaceTexture(5, 6));
  EXPECT_EQ(m->get_texture(4), 6);
  EXPECT_EQ(m->get_tex_stvar(local("tex1")), 6);
  char want[80];
  snprintf(want, sizeof(want), "ScriptedShaderMaterial: replaced stvar %d, id#5->6", local("tex1"));
  EXPECT_TRUE(logged(LOGLEVEL_DEBUG, want)) << want;

  String info = m->getInfo();
  std::string s(info.str());
  // rfind() with position 0 can match at the start only, so this checks the beginning of the text.
  EXPECT_EQ(s.rfind("'mat_a' -1=", 0), 0u) << s;
  EXPECT_NE(s.find("f=0 "), std::string::npos) << s;
  EXPECT_NE(s.find("i_var=(3) "), std::string::npos) << s;
  EXPECT_NE(s.find("r_var=(0.2500) "), std::string::npos) << s;
  EXPECT_NE(s.find("pow=0]"), std::string::npos) << s;
}

TEST_F(Materials, EqualityCloneAndBadNames)
{
  MatPtr a(make("i_var=4"));
  MatPtr b(make("i_var=4"));
  MatPtr c(make("i_var=5"));
  EXPECT_TRUE(shader_mats_are_equal(a.get(), b.get()));
  EXPECT_FALSE(shader_mats_are_equal(a.get(), c.get()));
  // Texture variables are left out of the comparison while texture slots are part of it, as the
  // set_texture() below shows.
  ASSERT_TRUE(b->set_texture_param(var("tex1"), 3));
  EXPECT_TRUE(shader_mats_are_equal(a.get(), b.get())) << "texture variables are not compared";
  b->set_texture(1, 3);
  EXPECT_FALSE(shader_mats_are_equal(a.get(), b.get()));

  // The clone comes without a reference of its own for us, so one is added for MatPtr to drop. It
  // copies the values but not the element.
  auto *cl = static_cast<ScriptedShaderMaterial *>(c->clone());
  cl->addRef();
  MatPtr clone(cl);
  EXPECT_NE(clone.get(), c.get());
  EXPECT_TRUE(shader_mats_are_equal(clone.get(), c.get()));
  EXPECT_EQ(clone->getElem(), nullptr);

  // Every refused creation below has to leave this count unchanged, or a half-built material would
  // stay registered.
  int before = shaders_internal::registered_material_count();
  EXPECT_EQ(new_shader_material_by_name_optional("nope"), nullptr);
  EXPECT_TRUE(CheckCapture::logs.empty() || !logged(LOGLEVEL_ERR, "Shader 'nope' not found in bin dump"));
  EXPECT_EQ(new_shader_material_by_name("nope"), nullptr);
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "Shader 'nope' not found in bin dump"));
  MaterialData empty;
  EXPECT_EQ(new_shader_material(empty), nullptr);
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "NULL material in new_shader_material()"));
  CheckCapture::logs.clear();
  // The two false arguments turn the same refusal silent, which is why the log is emptied just
  // before.
  EXPECT_EQ(new_shader_material(empty, false, false), nullptr);
  EXPECT_TRUE(CheckCapture::logs.empty());
  EXPECT_EQ(shaders_internal::registered_material_count(), before);

  ShaderMaterial *byName = new_shader_material_by_name("mat_b", "b_only=6");
  ASSERT_NE(byName, nullptr);
  byName->addRef();
  int v = 0;
  EXPECT_TRUE(byName->getIntVariable(var("b_only"), v));
  EXPECT_EQ(v, 6);
  byName->delRef();
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(Materials, ReloadSizeLimitAndInPlaceRebuild)
{
  shaders_internal::shader_reload_allowed = true;
  {
    // While reload is allowed a material gets a block of at least 4096 bytes, so that it can be
    // rebuilt at the same address when its class has grown.
    MatPtr m(make("i_var=11"));
    EXPECT_TRUE(CheckCapture::asserts.empty());
    EXPECT_EQ(midmem->getSize(m.get()) >= 4096, true);

    // The same class with more variables: rebuilt in place, values carried by position.
    FakeElems::install();
    ASSERT_NE(m->make_elem(false, "r"), nullptr);
    shaders_internal::mat_elem_hooks.recreate = [](ScriptedShaderElement *e, const ShaderCode &code, ScriptedShaderMaterial &) {
      e->code = &code;
    };
    ScriptedShaderMaterial *addr = m.get();
    ScriptedShaderElement *elem = m->getElem();
    // The old dump's memory stays intact (it is the test's) while the new one is looked up.
    desc = material_description(4);
    // Held in its own buffer and not loaded through load(), which would overwrite the old dump's
    // bytes. The material still refers to its old class until recreateMat() has found the new one.
    shdump_test::DumpBuf next(mkshdump::write_dump(desc));
    shBinDump.clear();
    ASSERT_TRUE(shBinDump.loadData(next.data(), (int)next.size, true));
    clsA = shBinDump.findShaderClass("mat_a");
    // Finds the class again in the new dump and rebuilds the values in the same block: 8 cells
    // become 12, and the int in cell 6 keeps 11.
    m->recreateMat();
    EXPECT_EQ(m.get(), addr);
    EXPECT_EQ(m->getRefCount(), 1);
    EXPECT_EQ(m->getElem(), elem);
    EXPECT_EQ(m->props.sclass, clsA);
    EXPECT_EQ(m->props.cellCount(), 12);
    EXPECT_EQ(m->get_int_stvar(L_INT), 11);
    EXPECT_TRUE(logged(LOGLEVEL_ERR, "mat_a: props.sclass->localVars.v.count()=12 != 8=props.stvar.count() Try to rebuild shaders or re-export assets."));
    EXPECT_TRUE(shaders_internal::is_material_registered(m.get()));
  }
  // A class too large for the fixed block fails the check.
  desc = material_description(300);
  load(desc);
  CheckCapture::clear();
  // 308 cells of 16 bytes are 4928 bytes for the values alone. The check is captured and does not
  // stop creation, and the material still gets its values.
  MatPtr big(make());
  ASSERT_TRUE(big);
  EXPECT_TRUE(CheckCapture::hasAssert("!shaders_internal::shader_reload_allowed || sz <= MAX_MEM_SZ_RELOAD"));
  EXPECT_EQ(big->get_int_stvar(L_INT), 3);
}

TEST_F(Materials, SharedMaterialsGroupAndRelease)
{
  SharedMaterials::init_shared_materials();
  MaterialData a;
  a.shaderClassName = str_dup("mat_a", strmem);
  a.scriptText = str_dup("i_var=4", strmem);
  MaterialData other;
  other.shaderClassName = str_dup("mat_a", strmem);
  other.scriptText = str_dup("i_var=5", strmem);

  struct Case
  {
    const MaterialData *m;
    int group;
    // got[] is filled one entry per row, so same_as refers to an earlier row. The rows make three
    // distinct materials: two in group 1 and one in group 2.
    int same_as; // index of an earlier result it must equal, -1 for a new material
  };
  const Case cases[] = {
    {&a, 1, -1},
    {&a, 1, 0},     // equal description, same group
    {&a, 2, -1},    // another group
    {&other, 1, -1},
    {&other, 1, 3},
  };
  std::vector<ScriptedShaderMaterial *> got;
  for (const Case &c : cases)
  {
    ScriptedShaderMaterial *m = SharedMaterials::get_mat(*c.m, c.group);
    ASSERT_NE(m, nullptr);
    if (c.same_as >= 0)
    {
      EXPECT_EQ(m, got[c.same_as]) << got.size();
    }
    else
    {
      for (ScriptedShaderMaterial *g : got)
        EXPECT_NE(m, g) << got.size();
    }
    got.push_back(m);
  }
  EXPECT_EQ(got[0]->getRefCount(), 1) << "only the group holds it";
  // Looking up by a finished material's properties finds the same entry as looking up by its
  // description.
  EXPECT_EQ(SharedMaterials::get_mat_native(got[0]->props, 1), got[0]);

  int base = shaders_internal::registered_material_count();
  // With this reference the count is 2. release_unused() destroys materials that nobody but the
  // group holds, so this one stays and the other one in group 1 goes.
  got[0]->addRef(); // the caller holds one of group 1
  SharedMaterials::release_unused(1, true);
  EXPECT_EQ(shaders_internal::registered_material_count(), base - 1) << "the unheld one is destroyed";
  EXPECT_TRUE(shaders_internal::is_material_registered(got[0]));
  EXPECT_GE(SharedMaterials::find_group_idx(1, false), 0) << "not empty, kept";
  got[0]->delRef();
  // The second argument asks for an empty group to be removed; with false the group stays although
  // its last material is gone.
  SharedMaterials::release_unused(1, false);
  EXPECT_FALSE(shaders_internal::is_material_registered(got[0]));
  EXPECT_GE(SharedMaterials::find_group_idx(1, false), 0) << "empty, but removal not asked";
  SharedMaterials::release_unused(1, true);
  EXPECT_EQ(SharedMaterials::find_group_idx(1, false), -1);
  SharedMaterials::release_unused(99, true); // a missing group is left alone

  SharedMaterials::release_all(2);
  EXPECT_EQ(SharedMaterials::find_group_idx(2, false), -1);
  // The three distinct materials are gone: two through release_unused() and one through
  // release_all().
  EXPECT_EQ(shaders_internal::registered_material_count(), base - 3);

  MaterialData empty;
  EXPECT_EQ(SharedMaterials::get_mat(empty, 1), nullptr);
  EXPECT_TRUE(logged(LOGLEVEL_ERR, "empty material in SharedMaterials::get_mat()"));
  MaterialData unknown;
  unknown.shaderClassName = str_dup("nope", strmem);
  EXPECT_EQ(SharedMaterials::get_mat(unknown, 1), nullptr);
  EXPECT_EQ(SharedMaterials::find_group_idx(1, false), -1) << "a refused description makes no group";
  SharedMaterials::close_shared_materials();
}

namespace
{
struct ChannelLog : ShaderChannelsEnumCB
{
  // Kept in the order of the callback's arguments, which is also the order of the channels in the
  // class description.
  std::vector<std::array<int, 6>> got;
  void enum_shader_channel(int u, int ui, int t, int vbu, int vbui, int mod) override { got.push_back({u, ui, t, vbu, vbui, mod}); }
};
} // namespace

TEST_F(Materials, ChannelsAndVertexConstantArray)
{
  MatPtr m(make());
  ChannelLog log;
  int flags = 0;
  // The default colour mean of 0.1 selects variant 0, whose codeFlags are 0x1; the reported value
  // is adjusted from that.
  ASSERT_TRUE(m->enum_channels(log, flags));
  EXPECT_EQ(flags, 0x1004) << "a variant without 0x1000 gets it, and bit 1 becomes 4";
  ASSERT_EQ(log.got.size(), 2u);
  EXPECT_EQ(log.got[1], (std::array<int, 6>{2, 0, 0x40000, 2, 0, 0}));
  // The compiled form has just the type, buffer and buffer index. The count has to match too: a
  // correct beginning of the list is not enough.
  const CompiledShaderChannelId same[2] = {{0x20000, 0, 0}, {0x40000, 2, 0}};
  const CompiledShaderChannelId other[2] = {{0x20000, 0, 0}, {0x40000, 3, 0}};
  EXPECT_TRUE(m->checkChannels(same, 2));
  EXPECT_FALSE(m->checkChannels(other, 2));
  EXPECT_FALSE(m->checkChannels(same, 1));

  // A mean of 1 selects variant 1, which has no channels. The call still succeeds without a
  // callback.
  MatPtr m1(make("c_var=1,1,1,1"));
  ChannelLog none;
  ASSERT_TRUE(m1->enum_channels(none, flags));
  EXPECT_EQ(flags, 0x1003) << "flags with 0x1000 stay";
  EXPECT_TRUE(none.got.empty());

  EXPECT_EQ(m->getVPRArrayStartIndex(), 12);
  EXPECT_EQ(m->getCurVPRArraySize(), 0);
  Color4 consts[3] = {};
  GenSlice<Color4> arr(consts);
  FakeElems::install();
  // The array is handed on to the element, so the element is made first in order to see it arrive.
  ASSERT_NE(m->make_elem(false, "v"), nullptr);
  EXPECT_TRUE(m->setVPRArray(&arr));
  EXPECT_EQ(m->getCurVPRArraySize(), 3);
  EXPECT_EQ(m->getElem()->vprArrayLen, 3);
  // The element refers to the caller's array and does not copy it, so the array has to stay alive
  // as long as it is set.
  EXPECT_EQ((const void *)m->getElem()->vprArray, (const void *)consts);
  MatPtr twin(make());
  EXPECT_FALSE(shader_mats_are_equal(m.get(), twin.get())) << "another constant array";
  auto *cl = static_cast<ScriptedShaderMaterial *>(m->clone());
  cl->addRef();
  MatPtr clone(cl);
  EXPECT_EQ(clone->getCurVPRArraySize(), 3);
  EXPECT_TRUE(shader_mats_are_equal(m.get(), clone.get()));
}

TEST_F(Materials, SizeCheckOnlyWhileReloadIsAllowed)
{
  desc = material_description(300);
  load(desc);
  for (bool reload : {false, true})
  {
    // Set before make(), because the size check runs while the material is being created.
    shaders_internal::shader_reload_allowed = reload;
    CheckCapture::clear();
    MatPtr big(make("i_var=8"));
    ASSERT_TRUE(big);
    EXPECT_EQ(CheckCapture::hasAssert("!shaders_internal::shader_reload_allowed || sz <= MAX_MEM_SZ_RELOAD"), reload);
    EXPECT_EQ(big->get_int_stvar(L_INT), 8);
    EXPECT_EQ(big->get_int_stvar(307), 299) << "the last cell is inside the block";
  }
}

namespace
{
// A stored record, its cells and the class name in one blob.
struct StoredMat
{
  // 168 bytes of record, 8 cells and 16 bytes for the name, 312 in total. Room for all 8 cells is
  // there even if the record claims fewer.
  alignas(16) uint8_t bytes[168 + 16 * 8 + 16] = {};
  void put32(int ofs, int32_t v) { memcpy(bytes + ofs, &v, 4); }
  // The record holds offsets where a live one has pointers: the name's at 68 and the cells' at
  // 144, with the cell count at 148. The 16 texture entries run from 80 to 143 and are indexes
  // into a table, -1 for none.
  StoredMat(int cells, const char *name, std::initializer_list<std::pair<int, int>> tex)
  {
    float diff[4] = {0.5f, 0.5f, 0.5f, 1};
    memcpy(bytes, diff, 16);
    put32(68, 168 + 16 * 8);
    for (int i = 0; i < 16; i++)
      put32(80 + 4 * i, -1);
    for (auto [slot, idx] : tex)
      put32(80 + 4 * slot, idx);
    put32(144, 168);
    put32(148, cells);
    // At most 15 characters go into a zeroed 16-byte field, so the name stays terminated.
    strncpy((char *)bytes + 168 + 16 * 8, name, 15);
  }
  // Views the bytes as the record itself; patchData() turns the stored offsets into usable
  // properties in place, so the blob has to outlive their use.
  ShaderMaterialProperties &rec() { return *reinterpret_cast<ShaderMaterialProperties *>(bytes); }
};
} // namespace

TEST_F(Materials, StoredRecordsArePatchedAndBadOnesRefused)
{
  const int ids[3] = {40, 41, 42};
  {
    // Stored index 2 becomes ids[2] = 42. Index 7 is beyond the three ids and turns into -1
    // without failing the record.
    StoredMat s(8, "mat_a", {{0, 2}, {2, 7}});
    int32_t iv = 13;
    memcpy(s.bytes + 168 + 16 * local("i_var"), &iv, 4);
    // Plants 13 in the texture variable, so the -1 found later shows that the init code replaced
    // the stored value from the empty slot 2.
    memcpy(s.bytes + 168 + 16 * local("tex1"), &iv, 4);
    ASSERT_TRUE(s.rec().patchData(s.bytes, sizeof(s.bytes), ids, 3));
    EXPECT_EQ(s.rec().sclass, clsA);
    EXPECT_EQ(s.rec().textureIds[0], 42);
    EXPECT_EQ(s.rec().textureIds[2], -1) << "an index outside the table";
    int32_t t;
    memcpy(&t, s.bytes + 168 + 16 * local("tex0"), 4);
    EXPECT_EQ(t, 42) << "the init code ran";
    memcpy(&t, s.bytes + 168 + 16 * local("tex1"), 4);
    EXPECT_EQ(t, -1);
    MatPtr m(ScriptedShaderMaterial::create(s.rec()));
    m->addRef();
    EXPECT_EQ(m->get_int_stvar(local("i_var")), 13);
  }
  {
    // Fewer cells than the class has: kept as stored, reported.
    StoredMat s(3, "mat_a", {});
    ASSERT_TRUE(s.rec().patchData(s.bytes, sizeof(s.bytes), ids, 3));
    EXPECT_TRUE(logged(LOGLEVEL_ERR, "mat_a: props.sclass->localVars.v.count()=8 != 3=props.stvar.count() Try to rebuild shaders or re-export assets."));
    // Two materials from the same record would each run into the mismatch; the check is expected
    // to be reported for the first one alone.
    enable_assert_on_shader_mat_vars(true);
    MatPtr m(ScriptedShaderMaterial::create(s.rec()));
    m->addRef();
    MatPtr m2(ScriptedShaderMaterial::create(s.rec()));
    m2->addRef();
    int n = 0;
    for (auto &a : CheckCapture::asserts)
      n += a.msg == "Variables mismatch in 'mat_a'";
    EXPECT_EQ(n, 1) << "reported once";
    EXPECT_EQ(m->props.cellCount(), 8);
    // i_var is cell 6 and three were stored. It reads zero, not the class default of 3: defaults
    // are not filled in for stored records.
    EXPECT_EQ(m->get_int_stvar(local("i_var")), 0) << "cells past the stored ones are zero";
  }
  struct Bad
  {
    const char *what;
    int ofs, value;
  };
  // Each row spoils one field of an otherwise valid 312-byte blob. The negative values matter as
  // much as the large ones, since a test against the end of the blob alone would let them through.
  const Bad bads[] = {
    {"cells past the blob", 144, 1000},
    {"too many cells", 148, 1 << 26},
    {"negative cell count", 148, -2},
    {"name past the blob", 68, 5000},
    {"negative name offset", 68, -8},
  };
  for (const Bad &b : bads)
  {
    StoredMat s(8, "mat_a", {});
    s.put32(b.ofs, b.value);
    EXPECT_FALSE(s.rec().patchData(s.bytes, sizeof(s.bytes), ids, 3)) << b.what;
  }
  // The layout is fine here but the class name is not in the dump, which is refused with a fatal
  // message.
  StoredMat unknown(8, "nope", {});
  EXPECT_FALSE(unknown.rec().patchData(unknown.bytes, sizeof(unknown.bytes), ids, 3));
  ASSERT_FALSE(CheckCapture::fatals.empty());
  EXPECT_NE(CheckCapture::fatals.back().find("shader <nope> not found!"), std::string::npos);
}

// Without a driver the textures have no level information: the debug view keeps each material's own
// texture, reports the driver error, and leaves the reference counts as they were.
TEST_F(Materials, DiffuseDebugViewBalancesReferencesAndKeepsWhatItCannotShow)
{
  CountingFactory f;
  int plain = add_managed_texture("mipdbg_plain", &f);
  {
    MatPtr m(make(nullptr, 0, {{0, plain}}));
    MatPtr none(make());
    FakeElems::install();
    ASSERT_NE(m->make_elem(false, "d"), nullptr);
    // Empties the factory's log, so the next take() shows just what switching the view on does.
    f.take();
    enable_diffuse_mipmaps_debug(true);
    std::string id = std::to_string(plain);
    EXPECT_EQ(f.take(), "create(" + id + ") release(" + id + ")") << "taken for the size, given back at once";
    EXPECT_EQ(get_managed_res_refcount(plain, 2), 0);
    EXPECT_EQ(m->get_tex_stvar(local("tex0")), plain);
    // The second material has no texture and no element, so the view has to pass over it unharmed.
    EXPECT_EQ(none->get_tex_stvar(local("tex0")), -1);
    EXPECT_EQ(FakeElems::lastUpdate, local("tex0")) << "the element hears of the slot-0 variable";
    ASSERT_EQ(CheckCapture::fatals.size(), 1u);
    EXPECT_NE(CheckCapture::fatals[0].find("Driver3d error:\n"), std::string::npos) << CheckCapture::fatals[0];
    EXPECT_EQ(diffuse_mipmaps_debug_texture_count(), 0);
    EXPECT_TRUE(logged(LOGLEVEL_DEBUG, "diffuse_mipmaps_debug_enabled=1"));

    // Repeating the current state does nothing: without this a second pass would take and release
    // the texture again.
    enable_diffuse_mipmaps_debug(true); // already on
    EXPECT_EQ(f.take(), "");
    enable_diffuse_mipmaps_debug(false);
    EXPECT_EQ(f.take(), "") << "switching off takes no reference";
    EXPECT_TRUE(logged(LOGLEVEL_DEBUG, "releasing 0 used debug mipmap textures"));
    EXPECT_EQ(m->get_tex_stvar(local("tex0")), plain);
  }
  unregister_managed_res(plain);
}

TEST_F(Materials, SharedMaterialsFromSeveralThreadsAgree)
{
  SharedMaterials::init_shared_materials();
  constexpr int N = 4, ROUNDS = 50;
  // Each thread writes its own row and the main thread reads after the joins, so the table needs
  // no lock.
  ScriptedShaderMaterial *got[N][ROUNDS] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < N; t++)
    threads.emplace_back([&got, t] {
      MaterialData m;
      m.shaderClassName = str_dup("mat_a", strmem);
      for (int r = 0; r < ROUNDS; r++)
      {
        // r % 5 gives five different descriptions, so the threads keep asking for the same ones at
        // about the same time, both when they are first created and later.
        std::string script = "i_var=" + std::to_string(r % 5);
        // The description owns its script text, so the text of the round before is freed before
        // the pointer is replaced.
        strmem->free(m.scriptText);
        m.scriptText = str_dup(script.c_str(), strmem);
        got[t][r] = SharedMaterials::get_mat(m, 7);
      }
    });
  for (std::thread &th : threads)
    th.join();
  // Rounds 0 to 4 of the first thread serve as the reference: round 7 of any thread must match its
  // round 2.
  for (int t = 0; t < N; t++)
    for (int r = 0; r < ROUNDS; r++)
      EXPECT_EQ(got[t][r], got[0][r % 5]) << t << " " << r;
  // 200 lookups leave one reference on each material, the group's: get_mat() adds none for its
  // caller.
  for (int r = 0; r < 5; r++)
    EXPECT_EQ(got[0][r]->getRefCount(), 1);
  SharedMaterials::release_all(7);
  EXPECT_EQ(SharedMaterials::find_group_idx(7, false), -1);
}

TEST_F(Materials, SelectedForDebugFollowsTheDebuggedClass)
{
  MatPtr m(make());
  EXPECT_FALSE(m->isSelectedForDebug());
  shClassUnderDebug = clsA;
  EXPECT_TRUE(m->isSelectedForDebug());
  // The pointer refers to the dump that TearDown clears, so it must not remain set after the test.
  shClassUnderDebug = nullptr;
}
