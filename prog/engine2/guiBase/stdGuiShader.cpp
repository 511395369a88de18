// GUI shader bindings: the material of a GUI shader class and the standard binding that sends recorded GUI
// states to "gui_default".
#include "guiRenderCache.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dBinding.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <shaders/shaderBlock.h>
#include <shaders/shaderVars.h>

#include <string.h>

namespace StdGuiRender
{
// One set of variable ids shared by the shader bindings. link fills it, and setStates and
// setFontTex2Ofs rely on it.
StdGuiShaderVars stdgui_vars;

bool GuiShader::init(const char *name, bool fatal)
{
  // A binding must be closed before it is set up again.
  VES_ASSERT(!inited);
  ShaderMaterial *m = new_shader_material_by_name_optional(name, nullptr, false);
  if (!m)
  {
    // With fatal unset, a missing shader is reported only through the false result.
    if (fatal) VES_FATAL("StdGuiRender - shader '%s' not found!", name);
    return false;
  }
  // The old references go only after the new material was found, so a failed lookup leaves the
  // members as they were.
  release();
  material = m;
  material->addRef();
  // The element may come out null and init still succeeds. setStates then needs one from its
  // caller.
  element = static_cast<ScriptedShaderMaterial *>(m)->make_elem(true, name);
  if (element) element->addRef();
  link();
  inited = true;
  return true;
}

void GuiShader::release()
{
  // Gives back the references taken in init. Both pointers are cleared, so a second call does
  // nothing.
  if (element) element->delRef();
  element = nullptr;
  if (material) material->delRef();
  material = nullptr;
}

void GuiShader::close()
{
  if (!inited) return;
  inited = false;
  release();
}

void StdGuiShader::ExtStateLocal::reset()
{
  // Clearing and copying by bytes, here and in setStates, requires this struct to stay plain data
  // without pointers to own or virtual methods.
  memset(this, 0, sizeof(*this));
  tex2rotCCSmS[0] = tex2rotCCSmS[1] = 1.f;
}

// Works out the offset that puts the origin of the second font texture at the point (x, y). The
// caller's transform must already be the one the glyphs will be drawn with.
void StdGuiShader::ExtStateLocal::setFontTex2Ofs(const GuiVertexTransform &t, float su, float sv, float x, float y)
{
  tex2rotCCSmS[0] = tex2rotCCSmS[1] = 1.f;
  tex2rotCCSmS[2] = tex2rotCCSmS[3] = 0.f;
  // The same product of matrix and point that places vertices, so X and Y are in the units of
  // stored vertex positions.
  const float X = t.vtm[0][0] * x + t.vtm[0][1] * y + t.vtm[0][2];
  const float Y = t.vtm[1][0] * x + t.vtm[1][1] * y + t.vtm[1][2];
  tex2ofs[0] = su;
  tex2ofs[1] = sv;
  // With the rotation variable present the offset is sent unscaled, otherwise already multiplied
  // by the texture scale. For su 0.01 and X 200 that is -200 in the first case and -2 in the
  // second.
  if (stdgui_vars.fontTex2rotCCSmS >= 0)
    tex2ofs[2] = -X, tex2ofs[3] = -Y;
  else
    tex2ofs[2] = -su * X, tex2ofs[3] = -sv * Y;
}

void StdGuiShader::channels(const CompiledShaderChannelId *&out, int &count)
{
  out = stdgui_channels;
  count = STDGUI_CHANNEL_COUNT;
}

void StdGuiShader::link()
{
  StdGuiShaderVars &v = stdgui_vars;
  // An unknown name gives a negative id, which is why optional variables are tested with >= 0
  // before use.
  auto id = [](const char *n) { return VariableMap::getVariableId(n); };
  v.maskTex = id("mask_tex");
  v.maskMatrixLine0 = id("mask_matrix_line_0");
  v.maskMatrixLine1 = id("mask_matrix_line_1");
  v.viewportRect = id("viewportRect");
  v.texture = id("tex");
  v.alpha = id("transparent");
  v.enableTexture = id("hasTexture");
  v.fontFxType = id("fontFxType");
  v.fontFxOfs = id("fontFxOfs");
  v.fontFxCol = id("fontFxColor");
  v.fontFxScale = id("fontFxScale");
  v.fontTex2 = id("fontTex2");
  v.fontTex2ofs = id("fontTex2ofs");
  v.fontTex2rotCCSmS = id("fontTex2rotCCSmS");
  v.useColorMatrix = id("useColorMatrix");
  const char *cm[4] = {"colorMatrix0", "colorMatrix1", "colorMatrix2", "colorMatrix3"};
  for (int i = 0; i < 4; i++) v.colorMatrix[i] = id(cm[i]);
  // These two variables hold the number of a constant register. It is read once here, so a later
  // change goes unnoticed until link runs again, and -1 switches the user constants off for that
  // stage.
  const int ps = id("gui_user_const_ps_no"), vs = id("gui_user_const_vs_no");
  v.userConstPs = ps >= 0 ? ShaderGlobal::get_int_fast(ps) : -1;
  v.userConstVs = vs >= 0 ? ShaderGlobal::get_int_fast(vs) : -1;
  v.guiTextDepth = id("gui_text_depth");
  v.writeToZ = id("gui_write_to_z");
  v.testDepth = id("gui_test_depth");
}

void StdGuiShader::cleanup()
{
  if (!material) return;
  // Takes the textures out of the material, so it no longer refers to them after drawing.
  material->set_texture_param(stdgui_vars.texture, -1);
  material->set_texture_param(stdgui_vars.maskTex, -1);
  material->set_texture_param(stdgui_vars.fontTex2, -1);
}

void StdGuiShader::setStates(const float vp[4], const GuiState &state, const ExtState *ext_state, bool viewport_changed, bool,
                             bool, ShaderMaterial *mat, ScriptedShaderElement *elem, int, int)
{
  // The caller may supply its own material and element; the binding's own ones fill the gaps.
  if (!mat) mat = material;
  if (!elem) elem = element;
  VES_ASSERT_RETURN(mat && elem);
  const StdGuiShaderVars &v = stdgui_vars;
  const LayerParams &p = state.params;
  const FontFxAttr &fa = state.fontAttr;
  // A local copy spares the rest a null test. The caller's block must be at least as large as
  // ExtStateLocal, since that many bytes are copied.
  ExtStateLocal ext;
  if (ext_state)
    memcpy(&ext, ext_state, sizeof(ext));
  else
    ext.reset();

  if (viewport_changed)
  {
    const int w = (int)vp[2], h = (int)vp[3];
    Color4 r(0, 0, 0, 0);
    // r and g are scales, b and a offsets, for positions in quarter pixels. With vp x 100 and
    // width 800, pixel 100 is stored as 400 and gives 400 * 0.5 / 800 - 1.25 = -1; pixel 900 gives
    // 1. The vertical scale is negative because y grows downwards. An empty side keeps zeros
    // instead of dividing by zero.
    if (w > 0) r.r = 0.5f / w, r.b = -2.f * vp[0] / w - 1.f;
    if (h > 0) r.g = -0.5f / h, r.a = 2.f * vp[1] / h + 1.f;
    mat->set_color4_param(v.viewportRect, r);
  }
  if (fa.tex2Id != -1)
  {
    if (v.fontTex2rotCCSmS >= 0)
      mat->set_color4_param(v.fontTex2rotCCSmS,
                            Color4(ext.tex2rotCCSmS[0], ext.tex2rotCCSmS[1], ext.tex2rotCCSmS[2], ext.tex2rotCCSmS[3]));
    mat->set_color4_param(v.fontTex2ofs, Color4(ext.tex2ofs[0], ext.tex2ofs[1], ext.tex2ofs[2], ext.tex2ofs[3]));
  }
  if (v.userConstPs >= 0) gui_driver.setConst(d3d::STAGE_PS, v.userConstPs, ext.user, 2);
  if (v.userConstVs >= 0) gui_driver.setConst(d3d::STAGE_VS, v.userConstVs, ext.user, 2);
  // Set even when the id is -1, so a texture from an earlier state does not linger.
  mat->set_texture_param(v.fontTex2, fa.tex2Id);
  mat->set_int_param(v.alpha, p.blendMode);

  if (p.isFontFxLayer)
  {
    // 1 by 1 stands in when the atlas cannot be acquired or reports no size, which keeps the
    // reciprocals below finite.
    int w = 1, h = 1;
    if (BaseTexture *t = p.fontTexId >= 0 ? acquire_managed_tex(p.fontTexId) : nullptr)
    {
      TextureInfo ti{};
      if (t->getinfo(ti, 0)) w = ti.w > 0 ? ti.w : 1, h = ti.h > 0 ? ti.h : 1;
      release_managed_res(p.fontTexId);
    }
    mat->set_int_param(v.fontFxType, p.fontFxType);
    // The factor is stored in steps of 1/32: 32 means 1.0 and 48 means 1.5.
    mat->set_real_param(v.fontFxScale, p.fontFxFactor / 32.f);
    const E3DCOLOR c = p.fontFxColor;
    mat->set_color4_param(v.fontFxCol, Color4(c.r() / 255.f, c.g() / 255.f, c.b() / 255.f, c.a() / 255.f));
    mat->set_color4_param(v.fontFxOfs, Color4((float)p.fontFxOfsX, (float)p.fontFxOfsY, 1.f / w, 1.f / h));
  }
  else
    mat->set_int_param(v.fontFxType, 0);

  // A font texture takes precedence over a plain one. The shader is told 2 for font, 1 for plain
  // and 0 for none; with 0 the old texture parameter stays but is switched off.
  if (p.fontTexId != -1)
  {
    mat->set_int_param(v.enableTexture, 2);
    mat->set_texture_param(v.texture, p.fontTexId);
  }
  else if (p.texId == -1)
    mat->set_int_param(v.enableTexture, 0);
  else
  {
    mat->set_int_param(v.enableTexture, 1);
    mat->set_texture_param(v.texture, p.texId);
  }

  // For an identity matrix the rows are not sent, as the flag alone turns them off.
  if (p.colorMatrixIsIdentity)
    mat->set_int_param(v.useColorMatrix, 0);
  else
  {
    mat->set_int_param(v.useColorMatrix, 1);
    for (int i = 0; i < 4; i++)
    {
      const float *row = p.colorMatrix.m[i];
      mat->set_color4_param(v.colorMatrix[i], Color4(row[0], row[1], row[2], row[3]));
    }
  }
  ShaderGlobal::set_color4(v.guiTextDepth, Color4(1, 1, 0, 0));
  ShaderGlobal::set_int(v.writeToZ, fa.writeToZ);
  ShaderGlobal::set_int(v.testDepth, fa.testDepth);
  ShaderGlobal::setBlock(-1, 2, false);
  if (v.maskTex >= 0)
  {
    // -1 is passed on too and clears the former mask. The matrix lines matter only with a mask, so
    // they are skipped without one.
    ShaderGlobal::set_texture(v.maskTex, p.maskTexId);
    if (p.maskTexId != -1)
    {
      ShaderGlobal::set_color4(v.maskMatrixLine0, Color4(p.maskTm0[0], p.maskTm0[1], p.maskTm0[2], 0));
      ShaderGlobal::set_color4(v.maskMatrixLine1, Color4(p.maskTm1[0], p.maskTm1[1], p.maskTm1[2], 0));
    }
  }
  // Comes last, so that the values written above are in place when the element's states are set.
  set_elem_states(*elem);
}
} // namespace StdGuiRender
