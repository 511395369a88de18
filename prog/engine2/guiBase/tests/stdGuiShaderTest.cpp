// The standard GUI shader binding on a loaded GUI dump: the variables it finds, what each recorded state
// sets on the material and the globals, and what it leaves alone.
#include "guiRecording.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include "shdumpWriter.h"
#include "fakeResources.h"

#include <3d/texMgr.h>

#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/shaderBlock.h>
#include <shaders/shaderVars.h>

#include <cstddef>
#include <string.h>

using namespace StdGuiRender;
using namespace gui_test;
using vesta_test::CheckCapture;

namespace
{
// Each test calls load() to put a generated dump, with or without the optional variables, into the
// global shBinDump and to link a StdGuiShader to it. It then pushes a GuiState through set() and
// reads the outcome back with colour(), integer(), texture() or ShaderGlobal. Driver calls go to a
// recorder, and a hook stands in for the element's own state setting and counts its calls here.
// The dump, driver table and hooks are process-wide, so SetUp() replaces them and TearDown() puts
// them back or clears them.
int elem_calls = 0;

struct GuiShaderTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  // This copy and the next are taken when the fixture is constructed, before SetUp() overwrites
  // the globals.
  GuiDriverCalls savedDriver = gui_driver;
  bool (*savedHook)(ScriptedShaderElement &) = elem_states_hook;
  // Aligned storage for the dump's bytes. It is a member so that it outlives load() and lasts
  // until TearDown() has cleared the dump.
  std::vector<std::max_align_t> dump;
  // Null until load() gets that far; TearDown() closes and deletes it only if it is set.
  StdGuiShader *shader = nullptr;

  // With full false the optional variables are left out, which lets tests see how the binding
  // copes without them.
  static mkshdump::DumpDesc description(bool full)
  {
    mkshdump::GuiOptions o;
    o.fontEffects = o.colorMatrix = full;
    if (full)
      o.globals = {{"gui_user_const_ps_no", 8}, {"gui_user_const_vs_no", 40}, {"gui_write_to_z", 0}, {"gui_test_depth", 0}};
    mkshdump::DumpDesc d = mkshdump::gui_description(o);
    if (full)
    {
      d.globals.push_back(mkshdump::tex_var("mask_tex"));
      // The sevens are a marker: reading them back proves that the binding did not write the mask
      // lines.
      d.globals.push_back(mkshdump::color_var("mask_matrix_line_0", 7, 7, 7, 7));
      d.globals.push_back(mkshdump::color_var("mask_matrix_line_1", 7, 7, 7, 7));
      d.globals.push_back(mkshdump::color_var("gui_text_depth", 0, 0, 0, 0));
      // The null blocks of the frame, scene and object layers, and one object block whose selection the
      // binding must clear.
      auto block = [](const char *name, uint16_t mask, uint16_t value) {
        mkshdump::BlockDesc b;
        b.name = name, b.layerMask = mask, b.layerValue = value;
        return b;
      };
      // Each layer owns two bits of the mask. object_a has the value 0x10 inside the object
      // layer's 0x30, while the null blocks have 0 in their own bits.
      d.blocks = {block("!frame", 0x3, 0), block("!scene", 0xC, 0), block("!obj", 0x30, 0), block("object_a", 0x30, 0x10)};
    }
    return d;
  }
  void load(bool full)
  {
    std::vector<uint8_t> bytes = mkshdump::write_dump(description(full));
    // Division plus one always leaves enough room: with 16-byte elements, 100 bytes take 7
    // elements, or 112 bytes. loadData() is still given the true byte count.
    dump.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
    memcpy(dump.data(), bytes.data(), bytes.size());
    ASSERT_TRUE(shaderbindump::shBinDump.loadData(dump.data(), (int)bytes.size(), true));
    shaders_internal::install_shader_var_hooks();
    shaders_internal::install_mat_elem_hooks();
    shader = new StdGuiShader;
    // With false as the second argument, a missing shader makes init() return false without
    // raising a fatal error.
    ASSERT_TRUE(shader->init("gui_default", false));
  }
  void SetUp() override
  {
    vd_init_local_conv();
    init_main_thread_id();
    CheckCapture::clear();
    hooks.install();
    install_recording_driver();
    elem_calls = 0;
    elem_states_hook = [](ScriptedShaderElement &)
    {
      elem_calls++;
      return true;
    };
  }
  // The shader is closed while its dump is still loaded, and the block selection is reset before
  // the dump is cleared. The capture is checked before its hooks are removed.
  void TearDown() override
  {
    if (shader)
    {
      shader->close();
      delete shader;
    }
    shaders_internal::mat_elem_hooks = {};
    if (shaderbindump::shBinDump.blocks)
      ShaderGlobal::setBlock(-1, 0, false);
    shaderbindump::shBinDump.clear();
    elem_states_hook = savedHook;
    gui_driver = savedDriver;
    // The message is evaluated only when the check fails, so element 0 exists whenever it is read.
    EXPECT_TRUE(CheckCapture::asserts.empty()) << CheckCapture::asserts[0].cond;
    // A test that provokes a fatal error on purpose must clear the list itself, or it fails here.
    EXPECT_TRUE(CheckCapture::fatals.empty());
    hooks.restore();
  }
  // The start value of -9 shows through if the material does not write the variable; integer() and
  // texture() do the same.
  Color4 colour(int id) const
  {
    Color4 c(-9, -9, -9, -9);
    shader->material->getColor4Variable(id, c);
    return c;
  }
  int integer(int id) const
  {
    int v = -9;
    shader->material->getIntVariable(id, v);
    return v;
  }
  int texture(int id) const
  {
    int v = -9;
    shader->material->getTextureVariable(id, v);
    return v;
  }
  // Without vp the viewport is passed as unchanged, and without ext a freshly reset extended state
  // is used. The state is copied bytewise because setStates() takes the opaque ExtState.
  void set(const GuiState &s, const float vp[4] = nullptr, const StdGuiShader::ExtStateLocal *ext = nullptr)
  {
    static const float none[4] = {0, 0, 0, 0};
    StdGuiShader::ExtStateLocal e;
    e.reset();
    ExtState raw;
    memcpy(&raw, ext ? ext : &e, sizeof(raw));
    shader->setStates(vp ? vp : none, s, &raw, vp != nullptr, true, true, nullptr, nullptr, 256, 256);
  }
};

void expect_colour(Color4 got, Color4 want)
{
  EXPECT_FLOAT_EQ(got.r, want.r);
  EXPECT_FLOAT_EQ(got.g, want.g);
  EXPECT_FLOAT_EQ(got.b, want.b);
  EXPECT_FLOAT_EQ(got.a, want.a);
}
} // namespace

TEST_F(GuiShaderTest, LinkFindsTheDumpsVariablesAndRegisters)
{
  load(true);
  const StdGuiShaderVars &v = stdgui_vars;
  for (int id : {v.viewportRect,     v.texture,         v.alpha,          v.enableTexture,  v.fontFxType,
                 v.fontFxOfs,        v.fontFxCol,       v.fontFxScale,    v.fontTex2,       v.fontTex2ofs,
                 v.fontTex2rotCCSmS, v.useColorMatrix,  v.colorMatrix[0], v.colorMatrix[3], v.maskTex,
                 v.maskMatrixLine0,  v.maskMatrixLine1, v.guiTextDepth,   v.writeToZ,       v.testDepth})
    EXPECT_GE(id, 0);
  // These two hold register numbers read from the dump's variables, not variable ids, so they are
  // compared with the values given in description().
  EXPECT_EQ(v.userConstPs, 8);
  EXPECT_EQ(v.userConstVs, 40);
  EXPECT_NE(shader->element, nullptr);
}

TEST_F(GuiShaderTest, MissingOptionalVariablesStayUnknownAndAreNotSet)
{
  load(false);
  const StdGuiShaderVars &v = stdgui_vars;
  for (int id : {v.fontFxType, v.fontTex2, v.fontTex2rotCCSmS, v.useColorMatrix, v.colorMatrix[0], v.maskTex, v.maskMatrixLine0,
                 v.guiTextDepth, v.writeToZ})
    EXPECT_EQ(id, -1);
  EXPECT_EQ(v.userConstPs, -1);
  EXPECT_EQ(v.userConstVs, -1);
  // The state asks for font effects, a colour matrix, a mask and a second texture, none of which
  // has a variable in this dump.
  GuiState s;
  s.params.isFontFxLayer = true;
  s.params.colorMatrixIsIdentity = false;
  s.params.maskTexId = 3;
  s.fontAttr.tex2Id = 4;
  const float vp[4] = {0, 0, 64, 64};
  set(s, vp);
  EXPECT_EQ(calls_with("set_const").size(), 0u) << "no user registers";
  // The element is still set once, and the viewport below still arrives.
  EXPECT_EQ(elem_calls, 1);
  expect_colour(colour(v.viewportRect), Color4(0.5f / 64, -0.5f / 64, -1, 1));
}

TEST_F(GuiShaderTest, StatesReachTheMaterial)
{
  load(true);
  const StdGuiShaderVars &v = stdgui_vars;
  struct Case
  {
    // hasTexture is the expected enableTexture value: 0 for none, 1 for the ordinary texture, 2
    // for the font texture, which wins when both are given. A bound of -9 stands for no texture
    // and is compared as -1.
    const char *name;
    int tex, fontTex;
    int hasTexture, bound;
  } cases[] = {
      {"no texture", -1, -1, 0, -9},
      {"an ordinary texture", 5, -1, 1, 5},
      {"the font texture before the texture", 5, 7, 2, 7},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Unbinds what the previous case left, so that no stale texture can satisfy the check.
    shader->cleanup();
    GuiState s;
    s.params.texId = c.tex;
    s.params.fontTexId = c.fontTex;
    s.params.blendMode = 1;
    set(s);
    EXPECT_EQ(integer(v.enableTexture), c.hasTexture);
    EXPECT_EQ(texture(v.texture), c.bound == -9 ? -1 : c.bound);
    EXPECT_EQ(integer(v.alpha), 1);
    EXPECT_EQ(integer(v.fontFxType), 0);
    EXPECT_EQ(integer(v.useColorMatrix), 0);
  }
  shader->cleanup();
  EXPECT_EQ(texture(v.texture), -1);
  EXPECT_EQ(texture(v.fontTex2), -1);
}

TEST_F(GuiShaderTest, ViewportRectangles)
{
  load(true);
  // vp is left, top, width, height. With vertices at four units per pixel, the second case gives
  // 0.5 / 100 = 0.005 and -1 - 2 * 10 / 100 = -1.2, so x = 10 maps to 40 * 0.005 - 1.2 = -1, the
  // left edge. For y the offset is 1 + 2 * 20 / 50 = 1.8.
  struct Case
  {
    float vp[4];
    Color4 want;
  } cases[] = {
      {{0, 0, 1920, 1080}, Color4(0.5f / 1920, -0.5f / 1080, -1, 1)},
      {{10, 20, 100, 50}, Color4(0.005f, -0.01f, -1.2f, 1.8f)},
      {{5, 5, 0.5f, -3}, Color4(0, 0, 0, 0)}, // no positive integer size: the axis' terms are 0
  };
  for (const Case &c : cases)
  {
    set(GuiState{}, c.vp);
    expect_colour(colour(stdgui_vars.viewportRect), c.want);
  }
  // An unchanged viewport is not set again.
  Color4 before = colour(stdgui_vars.viewportRect);
  set(GuiState{});
  expect_colour(colour(stdgui_vars.viewportRect), before);
}

TEST_F(GuiShaderTest, FontEffectsColourMatrixAndSecondTexture)
{
  load(true);
  const StdGuiShaderVars &v = stdgui_vars;
  GuiState s;
  s.params.isFontFxLayer = true;
  s.params.fontFxType = 3;
  // 48 has to arrive as a scale of 1.5, that is 48 / 32.
  s.params.fontFxFactor = 48;
  s.params.fontFxColor = E3DCOLOR(255, 0, 0, 128);
  s.params.fontFxOfsX = 2, s.params.fontFxOfsY = -1;
  s.params.colorMatrixIsIdentity = false;
  // Each element gets its own number, so row 2 reads 8, 9, 10, 11; a transposed matrix would give
  // 2, 6, 10, 14.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) s.params.colorMatrix.m[i][j] = float(i * 4 + j);
  s.fontAttr.tex2Id = 6;
  StdGuiShader::ExtStateLocal ext;
  ext.reset();
  ext.tex2ofs[0] = 0.5f, ext.tex2ofs[2] = -10;
  ext.tex2rotCCSmS[2] = 0.25f;
  ext.user[0][0] = 1, ext.user[1][3] = 8;
  set(s, nullptr, &ext);
  EXPECT_EQ(integer(v.fontFxType), 3);
  float scale = 0;
  shader->material->getRealVariable(v.fontFxScale, scale);
  EXPECT_FLOAT_EQ(scale, 1.5f);
  expect_colour(colour(v.fontFxCol), Color4(1, 0, 0, 128 / 255.f));
  expect_colour(colour(v.fontFxOfs), Color4(2, -1, 1, 1)); // the font texture is not there: a 1 x 1 texel
  EXPECT_EQ(integer(v.useColorMatrix), 1);
  expect_colour(colour(v.colorMatrix[2]), Color4(8, 9, 10, 11));
  EXPECT_EQ(texture(v.fontTex2), 6);
  expect_colour(colour(v.fontTex2ofs), Color4(0.5f, 0, -10, 0));
  // The two leading ones come from reset(); only the third component was set above.
  expect_colour(colour(v.fontTex2rotCCSmS), Color4(1, 1, 0.25f, 0));
  // The same two user rows, 1 0 0 0 and 0 0 0 8, go to register 8 (userConstPs) and to register 40
  // (userConstVs).
  EXPECT_EQ(calls_with("set_const"),
            (std::vector<std::string>{"set_const 1 8 1 0 0 0 0 0 0 8", "set_const 2 40 1 0 0 0 0 0 0 8"}));
  // The dump starts this global at zero, so the ones were written by setStates().
  expect_colour(ShaderGlobal::get_color4_fast(v.guiTextDepth), Color4(1, 1, 0, 0));
}

TEST_F(GuiShaderTest, MaskMatricesOnlyWithAMask)
{
  load(true);
  const StdGuiShaderVars &v = stdgui_vars;
  GuiState s;
  s.params.maskTm0[0] = 2, s.params.maskTm1[2] = 3;
  set(s);
  EXPECT_EQ(ShaderGlobal::get_tex_fast(v.maskTex), -1);
  expect_colour(ShaderGlobal::get_color4_fast(v.maskMatrixLine0), Color4(7, 7, 7, 7)); // left alone
  FakeTexture *mask = new FakeTexture;
  // The mask is registered with the texture manager because the state refers to it by id.
  const int maskId = register_managed_tex("gui_test_mask", mask);
  ASSERT_GE(maskId, 0);
  s.params.maskTexId = maskId;
  set(s);
  EXPECT_EQ(ShaderGlobal::get_tex_fast(v.maskTex), maskId);
  expect_colour(ShaderGlobal::get_color4_fast(v.maskMatrixLine0), Color4(2, 0, 0, 0));
  // maskTm1 starts with 1 in its second place, and the 3 was set above.
  expect_colour(ShaderGlobal::get_color4_fast(v.maskMatrixLine1), Color4(0, 1, 3, 0));
  // The mask is taken out of the global variable before its id is unregistered and the texture
  // destroyed.
  s.params.maskTexId = -1;
  set(s);
  EXPECT_EQ(ShaderGlobal::get_tex_fast(v.maskTex), -1);
  unregister_managed_res(maskId);
  mask->destroy();
}

TEST_F(GuiShaderTest, SecondTextureMappingFromTheTextOrigin)
{
  load(true);
  StdGuiShader::ExtStateLocal e;
  e.reset();
  // A leftover value that setFontTex2Ofs() has to overwrite with 0.
  e.tex2rotCCSmS[2] = 5;
  GuiVertexTransform t; // 4x + 0.5
  e.setFontTex2Ofs(t, 2, 3, 10, 20);
  EXPECT_EQ(e.tex2rotCCSmS[0], 1);
  EXPECT_EQ(e.tex2rotCCSmS[2], 0);
  // The origin 10, 20 becomes 4 * 10 + 0.5 = 40.5 and 80.5, stored negated and without the scales
  // 2 and 3.
  EXPECT_FLOAT_EQ(e.tex2ofs[2], -40.5f) << "the rotation variable exists: the origin alone";
  EXPECT_FLOAT_EQ(e.tex2ofs[3], -80.5f);
  // The shader is closed before its dump goes away, and the pointer is nulled so that it cannot be
  // deleted twice if load() stops early.
  shader->close();
  delete shader;
  shader = nullptr;
  shaderbindump::shBinDump.clear();
  load(false);
  e.setFontTex2Ofs(t, 2, 3, 10, 20);
  // Without the rotation variable the scales are multiplied in at once: -40.5 * 2 = -81 and -80.5
  // * 3 = -241.5.
  EXPECT_FLOAT_EQ(e.tex2ofs[2], -81.f);
  EXPECT_FLOAT_EQ(e.tex2ofs[3], -241.5f);
}

TEST_F(GuiShaderTest, InitAndChannels)
{
  load(false);
  StdGuiShader other;
  EXPECT_FALSE(other.init("no_such_class", false));
  EXPECT_TRUE(CheckCapture::fatals.empty());
  // The same missing class raises a fatal error only when the second argument is true, and init()
  // still returns false.
  EXPECT_FALSE(other.init("no_such_class", true));
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_NE(CheckCapture::fatals[0].find("StdGuiRender - shader 'no_such_class' not found!"), std::string::npos);
  CheckCapture::fatals.clear();

  // The renderer accepts the standard channels for the shader and refuses others.
  BufferedRenderer r;
  const CompiledShaderChannelId *ch;
  int n;
  shader->channels(ch, n);
  ASSERT_TRUE(r.createBuffer(0, ch, n, 4, 0, "gui"));
  r.validateShader(0, shader);
  EXPECT_TRUE(CheckCapture::fatals.empty());
  // One channel in place of the shader's own list, put in buffer 1 so that the accepted buffer 0
  // stays as it is.
  const CompiledShaderChannelId wrong[1] = {{0x20000, 0, 0}};
  ASSERT_TRUE(r.createBuffer(1, wrong, 1, 4, 0, "wrong"));
  r.validateShader(1, shader);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_NE(CheckCapture::fatals[0].find("StdGuiRender - invalid channels for shader 'gui_default'!"), std::string::npos);
  CheckCapture::fatals.clear();
}

TEST_F(GuiShaderTest, ObjectLayerBlockIsClearedBeforeTheElement)
{
  load(true);
  const int block = ShaderGlobal::getBlockId("object_a", 2);
  ASSERT_GE(block, 0);
  ShaderGlobal::setBlock(block, 2, false);
  // Confirms that the block is selected beforehand; otherwise the final check could pass without
  // anything being cleared.
  ASSERT_EQ(ShaderGlobal::getBlock(2), block);
  // Static because the hook is a plain function pointer and its lambda can capture nothing. The
  // value -9 would mean that the hook never ran.
  static int seen = -9;
  elem_states_hook = [](ScriptedShaderElement &) {
    // Sampled inside the hook, so it shows the object layer at the moment the element is set, not
    // after setStates() returns.
    seen = ShaderGlobal::getBlock(2);
    return true;
  };
  set(GuiState{});
  EXPECT_EQ(seen, -1);
}
