/*
 * Ties a texture to a managed id and to the shader variable of the same name, and keeps the global
 * quality and gamma settings. Setting a holder first closes it, then registers the new texture and
 * looks up the variable. The DDS loader only positions the stream and hands over to the driver
 * call.
 */
#include <3d/dezoLoadQueue.h>
#include <3d/shaderVarsStub.h>
#include <3d/texMgr.h>
#include <3d/ves_textureIDHolder.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDriverInfo.h>
#include <ioSys/genIo.h>
#include <kernel/vestaAssert.h>

#include <strings.h>

int vgs_tex_quality = 0;
static float current_gamma = 1.0f;

bool TextureIDPair::is_tex2d() const { return !tex || tex->restype() == RES3D_TEX; }
bool TextureIDPair::is_cubetex() const
{
  // A cube array passes both this test and is_arrtex; a null texture passes all four type tests.
  return !tex || tex->restype() == RES3D_CUBETEX || (tex->restype() == RES3D_ARRTEX && tex->isCubeArray());
}
bool TextureIDPair::is_voltex() const { return !tex || tex->restype() == RES3D_VOLTEX; }
bool TextureIDPair::is_arrtex() const { return !tex || tex->restype() == RES3D_ARRTEX; }

BaseTexture *TextureIDPair::getTex2D() const
{
  VES_ASSERT(is_tex2d());
  return tex;
}

void TextureIDVarId::setVar() const { ShaderGlobal::set_texture(varId, texId); }

void TextureIDHolder::close()
{
  // Shader variables drop the id while it is still registered, and the texture goes last. The
  // fields are then reset, so a second close() does nothing.
  if (texId != BAD_TEXTUREID)
    ShaderGlobal::reset_from_vars(texId);
  if (texId != BAD_TEXTUREID)
    unregister_managed_res(texId);
  if (tex)
    tex->destroy();
  tex = nullptr;
  texId = BAD_TEXTUREID;
  varId = -1;
}

void TextureIDHolder::set(BaseTexture *t, const char *name)
{
  close();
  if (t)
  {
    tex = t;
    texId = register_managed_tex(name, t);
  }
  // Must follow close(), which sets varId to -1. The lookup happens even when t is null.
  varId = VariableMap::getVariableId(name, false);
}

// Ignores case, so "LOW" selects 2; a null or unknown word returns false and leaves the level as
// it was.
bool set_tex_quality_by_name(const char *word)
{
  static const char *const words[] = {"high", "medium", "low", "ultralow"};
  for (int i = 0; i < 4; i++)
    if (word && strcasecmp(word, words[i]) == 0)
    {
      vgs_tex_quality = i;
      return true;
    }
  return false;
}

void set_gamma(float gamma)
{
  current_gamma = gamma;
  d3d::setgamma(gamma);
}

float get_current_gamma() { return current_gamma; }

BaseTexture *ddstexture::load(IGenLoad &crd, int data_size, Quality, int flg, int levels, bool, bool, const Header *,
  const char *name)
{
  int prefix = 0;
  // Without a positive data_size, an int is read first to move the stream past it; a short read
  // fails the load.
  if (data_size <= 0 && crd.tryRead(&prefix, sizeof(prefix)) != (int)sizeof(prefix))
    return nullptr;
  return dezo::driver_calls.create_dezo_tex(crd, flg, 0, levels, name, nullptr);
}
