/*
 * Runs state code without a device and turns its effects into text that a test can compare. A test
 * builds code words with the makers here and passes them to load, which writes the description
 * into dump bytes, loads them into the process-wide dump and goes to the null blocks. After that,
 * select switches one block and returns what the replaced driver calls appended to the shared
 * trace. Changes to desc count if made before load, and block ids can be looked up once it has
 * run. SetUp and TearDown reset the global tables on both sides, since they outlive each test.
 */
#pragma once
// Shared pieces of the block tests: a dump with three block layers, the driver calls of state code
// recorded as text, and a buffer whose contents can be read back.
#include "dumpTestUtil.h"
#include "fakeResources.h"
#include "scriptedShaderElement.h"
#include "shStateBlock.h"
#include "shadersInternal.h"
#include "stateBlockStCode.h"

#include <3d/shaderVarsStub.h>
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <kernel/vestaProcess.h>
#include <math/tmatrix4.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/overrideStates.h>
#include <shaders/shaderBlock.h>
#include <shaders/shaderVars.h>
#include <shaders/renderStates.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace block_test
{
using namespace shaderopcode;
// Each recorded call appends one item that ends in a space; select relies on that when it cuts the
// last character.
inline std::string trace;
// Served by the matrix getters below, with the index taken as it comes, so a test's code must ask
// for 0 to 5. Entry 3 also answers getGlobTm.
inline TMatrix4 mats[6];

// With %g, 1.0f gives "1" and 2.5f gives "2.5", which keeps expected strings short.
inline std::string num(float f)
{
  char b[32];
  snprintf(b, sizeof(b), "%g", f);
  return b;
}

inline stcode_driver::Calls recording_calls()
{
  // Starts from the driver's own table, so an entry not replaced below still has its driver
  // function.
  stcode_driver::Calls c = stcode_driver::driver_calls();
  // Records the first float of each four-float register. Two registers starting with 1 and 5, sent
  // to stage 1 from register 3, give "const(1,3,2)=1|5 ". The count must be at least 1, because
  // f[0] is read before the loop.
  c.setConst = [](unsigned stage, unsigned first, const void *data, unsigned n) {
    const float *f = (const float *)data;
    trace += "const(" + std::to_string(stage) + "," + std::to_string(first) + "," + std::to_string(n) + ")=" + num(f[0]);
    for (unsigned k = 1; k < n; k++)
      trace += "|" + num(f[k * 4]);
    trace += " ";
    return true;
  };
  // The text says whether an object is bound and not which one, as an address would differ between
  // runs.
  c.setTex = [](unsigned stage, unsigned slot, BaseTexture *t, bool) {
    trace += "tex(" + std::to_string(stage) + "," + std::to_string(slot) + ")=" + (t ? "obj" : "null") + " ";
    return true;
  };
  c.setBuffer = [](unsigned stage, unsigned slot, Sbuffer *) {
    trace += "buf(" + std::to_string(stage) + "," + std::to_string(slot) + ") ";
    return true;
  };
  c.setConstBuffer = [](unsigned stage, unsigned slot, Sbuffer *b, uint32_t, uint32_t) {
    trace += "cbuf(" + std::to_string(stage) + "," + std::to_string(slot) + ")=" + (b ? "obj" : "null") + " ";
    return true;
  };
  c.getGlobTm = [](TMatrix4 &m) {
    m = mats[3];
    return true;
  };
  c.getTm = [](int which, TMatrix4 *m) {
    *m = mats[which];
    return true;
  };
  c.getTmCref = [](int which) -> const TMatrix4 & { return mats[which]; };
  c.maxVertexConsts = []() { return 256; };
  c.stageRegisters = [](unsigned stage) { return stage == 1 ? 80u : 4096u; };
  return c;
}

inline uint32_t imm(uint32_t reg, float v) // IMM_SVEC1: all four slots
{
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return makeOp2_8_16(SHCOD_IMM_SVEC1, reg, bits >> 16);
}
inline uint32_t imm1(uint32_t reg, float v)
{
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return makeOp2_8_16(SHCOD_IMM_REAL1, reg, bits >> 16);
}
// A static part: its length word, the header and the instructions.
inline std::vector<uint32_t> static_part(uint32_t psTex, uint32_t vsc, uint32_t psc, uint32_t pscBase, uint32_t vscBase,
  uint32_t texBase, const std::vector<uint32_t> &body)
{
  // The length counts the two header words and the body but not itself: a body of 3 words gives
  // length 5 and 6 words in all. The bases are packed unmasked, so pscBase and vscBase must stay
  // below 256 or they spill into the next field.
  std::vector<uint32_t> w = {makeOp2_8_16(SHCOD_BLK_ICODE_LEN, 0, uint32_t(body.size() + 2)), makeOp3(SHCOD_STATIC_BLOCK, psTex, vsc, psc),
    pscBase | vscBase << 8 | texBase << 16};
  w.insert(w.end(), body.begin(), body.end());
  return w;
}
inline std::vector<uint32_t> cat(std::vector<uint32_t> a, const std::vector<uint32_t> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A buffer that keeps what is written into it.
struct LockBuffer final : Sbuffer
{
  // Four floats per 16-byte element: 3 elements are 12 floats and a ressize of 48.
  std::vector<float> data;
  explicit LockBuffer(int elements) : data(size_t(elements) * 4) {}
  // Deletes itself, so an instance must come from new.
  void destroy() override { delete this; }
  int ressize() const override { return (int)data.size() * 4; }
  int discardReadableFlag() override { return 0; }
  // Ignores the requested range and flags and hands out the start of the whole storage.
  int lock(uint32_t, uint32_t, void **p, int) override
  {
    *p = data.data();
    return 1;
  }
  int unlock() override { return 1; }
  int getFlags() const override { return 0; }
  int getElementSize() const override { return 16; }
  int getNumElements() const override { return (int)data.size() / 4; }
  bool copyTo(Sbuffer *) override { return false; }
  bool copyTo(Sbuffer *, uint32_t, uint32_t, uint32_t) override { return false; }
  bool updateData(uint32_t, uint32_t, const void *, uint32_t) override { return false; }
};

// Layers: frame bits 0-1, scene bits 2-3, object bits 4-5, each null value 0.
inline mkshdump::DumpDesc layered_desc(bool with_obj_layer = true)
{
  mkshdump::DumpDesc d;
  d.maxRegCount = 32;
  d.globals = {mkshdump::real_var("g_real", 2.5f), mkshdump::tex_var("g_tex"), mkshdump::int_var("g_int", 0),
    mkshdump::color_var("g_col", 1, 2, 3, 4)};
  auto blk = [](const char *n, uint16_t mask, uint16_t value, uint16_t req = 0, std::vector<uint16_t> acc = {}) {
    mkshdump::BlockDesc b;
    b.name = n;
    b.layerMask = mask;
    b.layerValue = value;
    b.requiredMask = req;
    b.accepted = acc;
    return b;
  };
  // scene_a accepts frame bits equal to 1, the value that frame_a and zz_frame_a2 share, while
  // frame_b has 2. obj_a accepts scene bits equal to 4, which is scene_a. scene_b and obj_b have a
  // zero required mask.
  d.blocks = {blk("!frame", 0x3, 0), blk("!scene", 0xC, 0), blk("frame_a", 0x3, 1), blk("frame_b", 0x3, 2),
    blk("scene_a", 0xC, 4, 0x3, {1}), blk("scene_b", 0xC, 8), blk("obj_a", 0x30, 0x10, 0xC, {4}), blk("obj_b", 0x30, 0x20),
    blk("zz_frame_a2", 0x3, 1)};
  if (with_obj_layer)
    d.blocks.push_back(blk("!obj", 0x30, 0));
  return d;
}

struct Env : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  shdump_test::DumpBuf bytes;
  mkshdump::DumpDesc desc = layered_desc();

  void SetUp() override
  {
    init_main_thread_id();
    vd_init_local_conv();
    texmgr_internal::reset_for_tests();
    vesta_test::CheckCapture::clear();
    hooks.install();
    stcode_driver::calls = recording_calls();
    shaders_internal::reset_stateblock_tables();
    shaders_internal::close_shader_block_stateblocks(true);
    shaders::overrides::set(shaders::OverrideStateId());
    // Cleared last, so calls made by the resets above do not show up in the test's text.
    trace.clear();
  }
  void TearDown() override
  {
    // A test that never loaded a dump has no blocks to switch.
    if (shaderbindump::shBinDump.blocks)
      ShaderGlobal::setBlock(-1, 0, false);
    shaders_internal::close_shader_block_stateblocks(true);
    shaders_internal::reset_stateblock_tables();
    ShaderGlobal::reset_textures(false);
    shaderbindump::shBinDump.clear();
    shaderbindump::blockStateWord = 0;
    for (auto &n : shaderbindump::nullBlock)
      n = nullptr;
    // Put back after the clean-up above, which therefore still runs against the recording entries.
    stcode_driver::calls = stcode_driver::driver_calls();
    hooks.restore();
    texmgr_internal::reset_for_tests();
  }
  // Gives each named block the code, in the order of the names.
  void load(const std::vector<std::pair<std::string, std::vector<uint32_t>>> &codes = {})
  {
    // A block's index is the size of the code list before its code is added. A name found in no
    // block is skipped, and a name given twice ends with its later code.
    for (auto &[name, code] : codes)
      for (auto &b : desc.blocks)
        if (b.name == name)
        {
          b.codeIndex = (int16_t)desc.stcode.size();
          desc.stcode.push_back(code);
        }
    bytes.assign(mkshdump::write_dump(desc));
    // A failure here returns from load alone; the calling test goes on.
    ASSERT_TRUE(shaderbindump::shBinDump.loadData(bytes.data(), (int)bytes.size, true));
    shaders_internal::install_shader_var_hooks();
    ShaderGlobal::setBlock(-1, 0, false);
  }
  static int id(const char *name) { return ShaderGlobal::getBlockId(name); }
  // The driver calls of selecting the block.
  static std::string select(const char *name, int layer)
  {
    // Drops the calls of earlier switches, so the result holds this one's. It is empty when the
    // switch made no recorded call.
    trace.clear();
    ShaderGlobal::setBlock(id(name), layer, false);
    if (!trace.empty())
      trace.pop_back();
    return trace;
  }
  static int varId(const char *name) { return VariableMap::getVariableId(name); }
};
} // namespace block_test
