/*
 * Provides a complete BaseTexture for code that needs a texture object but no graphics device. The
 * answers are constants and no call changes the object, so a derived double starts from known
 * behaviour and need not implement the whole interface.
 */
#pragma once

#include <drv3d/baseTexture.h>
#include <drv3d/d3dResource.h>
#include <math/color.h>

namespace vestatest
{
// A texture with no storage: sampler setters accept, everything else refuses. Doubles derive from it and
// override only the calls they record or serve.
class NullTexture : public BaseTexture
{
public:
  // Does not delete the object; its lifetime stays with whoever created it, so it can live on the
  // stack.
  void destroy() override {}
  // A double posing as another kind of resource must override this.
  int restype() const override { return RES3D_TEX; }
  int ressize() const override { return 0; }
  bool generateMips() override { return false; }
  bool update(BaseTexture *) override { return false; }
  bool updateSubRegion(BaseTexture *, int, int, int, int, int, int, int, int, int, int, int) override { return false; }
  // One level, although ressize() is 0, so a loop over mip levels runs once.
  int level_count() const override { return 1; }
  bool texaddr(int) override { return true; }
  bool texaddru(int) override { return true; }
  bool texaddrv(int) override { return true; }
  bool texbordercolor(E3DCOLOR) override { return true; }
  bool texfilter(int) override { return true; }
  bool texmipmap(int) override { return true; }
  bool texlod(float) override { return true; }
  bool texmiplevel(int, int) override { return true; }
  bool setAnisotropy(int) override { return true; }
  bool isCubeArray() const override { return false; }
  void setReadStencil(bool) override {}
  int getQualityLevelDataSzKB(int) const override { return 0; }
  void discardTexAndSysmemCopy() override {}
  unsigned getLFU() const override { return 0; }
  void markLFU() override {}
  const char *getTexName() const override { return "null"; }
  bool loadDezo(IGenLoad &, int, int) override { return false; }
  // The pointer and stride are left untouched on refusal, so callers have to test the result
  // before using them.
  bool lockimg(void **, int &, int, unsigned) override { return false; }
  bool lockimg(void **, int &, int, int, unsigned) override { return false; }
  bool lockbox(void **, int &, int &, int, unsigned) override { return false; }
  bool unlockbox() override { return false; }
  bool unlockimg() override { return false; }
  // Accepted like the sampler setters, although there is nothing to mark.
  bool addDirtyRect(const RectInt &) override { return true; }
  // The info structure is not filled in.
  bool getinfo(TextureInfo &, int) const override { return false; }
  bool getinfo(CubeTextureInfo &, int) const override { return false; }
  bool getinfo(VolTextureInfo &, int) const override { return false; }
  BaseTexture *makeTmpTexResCopy(int, int, int, int, bool) override { return nullptr; }
  void swapTexResObject(BaseTexture *) override {}
};
} // namespace vestatest
