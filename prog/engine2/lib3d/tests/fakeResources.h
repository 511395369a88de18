/*
 * Textures and buffers that answer the driver interfaces from plain public fields, so a test can
 * hand them to code under test and then read what was set. Sampler setters store their argument
 * and report success, while locks, loads, copies and updates report failure. Values such as
 * quality levels and flags go the other way: the test writes the field and the getter returns it.
 * An object deletes itself in destroy(), so it has to be created with new, and the optional
 * counter has to outlive it.
 */
#pragma once
// Driver resources without a driver: a texture that records the sampler settings it is given, and a
// buffer with chosen flags. Both count their destruction.

#include <drv3d/baseTexture.h>
#include <drv3d/sbuffer.h>
#include <math/color.h>

#include <atomic>

struct FakeTexture : BaseTexture
{
  int type = RES3D_TEX;
  int texId = -1;
  int reqQ = 1, curQ = 1;
  // Filter, mip and aniso start at -1, which tells a setter that was never called from one given
  // 0. The address modes start at 0 and cannot show that difference.
  int addrU = 0, addrV = 0, addrW = 0, filter = -1, mip = -1, aniso = -1;
  unsigned border = 0;
  float lod = 0;
  // Counts every texlod call, including those that repeat the same value.
  int lodCalls = 0;
  std::atomic<int> *destroyed = nullptr; // counted when destroy() runs

  explicit FakeTexture(int t = RES3D_TEX) : type(t) {}
  void destroy() override
  {
    // The count is taken before the delete because members cannot be touched afterwards. A null
    // pointer means that nobody is counting.
    if (destroyed)
      ++*destroyed;
    delete this;
  }
  int restype() const override { return type; }
  int ressize() const override { return 0; }
  bool generateMips() override { return false; }
  bool update(BaseTexture *) override { return false; }
  bool updateSubRegion(BaseTexture *, int, int, int, int, int, int, int, int, int, int, int) override { return false; }
  int level_count() const override { return 1; }
  // Sets all three axes, so a later texaddru, texaddrv or texaddrw overrides just its own.
  bool texaddr(int m) override { addrU = addrV = addrW = m; return true; }
  bool texaddru(int m) override { addrU = m; return true; }
  bool texaddrv(int m) override { addrV = m; return true; }
  bool texaddrw(int m) override { addrW = m; return true; }
  bool texbordercolor(E3DCOLOR c) override { border = c.u; return true; }
  bool texfilter(int m) override { filter = m; return true; }
  bool texmipmap(int m) override { mip = m; return true; }
  bool texlod(float l) override { lod = l; lodCalls++; return true; }
  // Accepted but not recorded, so a test cannot observe the mip range.
  bool texmiplevel(int, int) override { return true; }
  bool setAnisotropy(int l) override { aniso = l; return true; }
  bool isCubeArray() const override { return false; }
  void setReadStencil(bool) override {}
  void setTexId(int id) override { texId = id; }
  int getTexId() const override { return texId; }
  int getReqQualityLevel() const override { return reqQ; }
  int getCurQualityLevel() const override { return curQ; }
  int getQualityLevelDataSzKB(int) const override { return 0; }
  void discardTexAndSysmemCopy() override {}
  unsigned getLFU() const override { return 0; }
  void markLFU() override {}
  const char *getTexName() const override { return "fake"; }
  bool loadDezo(IGenLoad &, int, int) override { return false; }
  // The output pointer and stride are left unwritten, so callers have to check the result before
  // using them.
  bool lockimg(void **, int &, int, unsigned) override { return false; }
  bool lockimg(void **, int &, int, int, unsigned) override { return false; }
  bool lockbox(void **, int &, int &, int, unsigned) override { return false; }
  bool unlockbox() override { return false; }
  bool addDirtyRect(const RectInt &) override { return false; }
  bool getinfo(TextureInfo &, int) const override { return false; }
  bool getinfo(CubeTextureInfo &, int) const override { return false; }
  bool getinfo(VolTextureInfo &, int) const override { return false; }
  BaseTexture *makeTmpTexResCopy(int, int, int, int, bool) override { return nullptr; }
  void swapTexResObject(BaseTexture *) override {}
};

struct FakeBuffer final : Sbuffer
{
  int flags;
  std::atomic<int> *destroyed = nullptr;
  explicit FakeBuffer(int f) : flags(f) {}
  void destroy() override
  {
    if (destroyed)
      ++*destroyed;
    delete this;
  }
  int ressize() const override { return 0; }
  int discardReadableFlag() override { return 0; }
  // Returns 0 and leaves the data pointer unwritten.
  int lock(uint32_t, uint32_t, void **, int) override { return 0; }
  int unlock() override { return 0; }
  int getFlags() const override { return flags; }
  int getElementSize() const override { return 4; }
  int getNumElements() const override { return 1; }
  bool copyTo(Sbuffer *) override { return false; }
  bool copyTo(Sbuffer *, uint32_t, uint32_t, uint32_t) override { return false; }
  bool updateData(uint32_t, uint32_t, const void *, uint32_t) override { return false; }
};
