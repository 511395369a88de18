/*
 * Defines the texture vocabulary shared by callers and the driver: one 32-bit creation word,
 * sampler mode numbers, small size records and an abstract class. The creation word travels
 * through the whole interface, and the info records hand it back as cflg. The class holds no data
 * of its own, so whatever a setter stores lives in the implementation. Optional operations have
 * bodies here that do nothing and return false or a fixed value, so callers must check results.
 * Pixel access is bracketed: a lock hands out a pointer and pitch, and the matching unlock ends
 * its use.
 */
#pragma once

// The texture object of the 3D driver interface: creation flags, format codes, information records and
// the virtual operations every caller uses (their order is fixed). The driver implements it.

#include <drv3d/d3dResource.h>
#include <stdint.h>

class IGenLoad;
// An incomplete type is enough to declare texbordercolor, but code that calls or implements it
// needs the full definition, since the colour is passed by value.
struct E3DCOLOR;
namespace dezo
{
struct Header;
}

// Texture creation flags; the format code sits in the top byte.
enum : uint32_t
{
  // Each flag is a single bit below bit 24, so flags can be ORed together and with one format code
  // without touching it.
  TEXCF_RTARGET = 0x1,
  TEXCF_UNORDERED = 0x2,
  TEXCF_SYSTEXCOPY = 0x10,
  TEXCF_DYNAMIC = 0x100,
  TEXCF_READABLE = 0x200,
  TEXCF_LOADONCE = 0x400,
  TEXCF_MIPS_AFTER_RENDER = 0x4000,
  TEXCF_MULTISAMPLED_TARGET = 0x8000,
  TEXCF_PERSISTENT_STAGING = 0x10000,
  TEXCF_MULTISAMPLED = 0x20000,
  TEXCF_SRGBWRITE = 0x200000,
  TEXCF_SRGBREAD = 0x400000,
  // Example: 0x0B200001 masked gives 0x0B000000, code 11 (TEXFMT_DXT1); the remaining bits are
  // TEXCF_SRGBWRITE and TEXCF_RTARGET.
  TEXFMT_MASK = 0xFF000000u,

  // Format codes, already shifted into the top byte of the creation flags.
  TEXFMT_A8R8G8B8 = 0u << 24,
  // Codes are numbers, not bits: 1 ORed with 2 gives 3, a different format. Compare the masked
  // word for equality, and remember that a word with no format set means code 0, TEXFMT_A8R8G8B8.
  TEXFMT_A2R10G10B10 = 1u << 24,
  TEXFMT_A2B10G10R10 = 2u << 24,
  TEXFMT_A16B16G16R16 = 3u << 24,
  TEXFMT_A16B16G16R16F = 4u << 24,
  TEXFMT_A32B32G32R32F = 5u << 24,
  TEXFMT_G16R16 = 6u << 24,
  TEXFMT_G16R16F = 7u << 24,
  TEXFMT_G32R32F = 8u << 24,
  TEXFMT_R16F = 9u << 24,
  TEXFMT_R32F = 10u << 24,
  TEXFMT_DXT1 = 11u << 24,
  TEXFMT_DXT3 = 12u << 24,
  TEXFMT_DXT5 = 13u << 24,
  TEXFMT_R32G32UI = 14u << 24,
  TEXFMT_V16U16 = 15u << 24,
  TEXFMT_L16 = 16u << 24,
  TEXFMT_A8 = 17u << 24,
  TEXFMT_L8 = 18u << 24,
  TEXFMT_A1R5G5B5 = 19u << 24,
  TEXFMT_A4R4G4B4 = 20u << 24,
  TEXFMT_R5G6B5 = 21u << 24,
  TEXFMT_A8L8 = 22u << 24,
  TEXFMT_A16B16G16R16S = 23u << 24,
  TEXFMT_A16B16G16R16UI = 24u << 24,
  TEXFMT_A32B32G32R32UI = 25u << 24,
  TEXFMT_ATI1N = 26u << 24,
  TEXFMT_ATI2N = 27u << 24,
  TEXFMT_A8B8G8R8 = 28u << 24,
  TEXFMT_R32UI = 29u << 24,
  TEXFMT_R11G11B10F = 30u << 24,
  TEXFMT_R8G8 = 31u << 24,
  TEXFMT_R8G8S = 32u << 24,
  TEXFMT_BC6H = 33u << 24,
  TEXFMT_BC7 = 34u << 24,
  TEXFMT_R8UI = 35u << 24,
  TEXFMT_DEPTH24 = 36u << 24,
  TEXFMT_DEPTH16 = 37u << 24,
  TEXFMT_DEPTH32 = 38u << 24,
  TEXFMT_DEPTH32_S8 = 39u << 24,
  TEXFMT_DEPTH24_ALT = 40u << 24,
  TEXFMT_PVRTC2X = 41u << 24,
  TEXFMT_PVRTC2A = 42u << 24,
  TEXFMT_PVRTC4X = 43u << 24,
  TEXFMT_PVRTC4A = 44u << 24,
  TEXFMT_ASTC4 = 45u << 24,
  TEXFMT_ASTC8 = 46u << 24,
  TEXFMT_ASTC12 = 47u << 24,
  TEXFMT_R8G8B8A8 = 48u << 24,
};

// Address modes (the sampler stores the mode minus 1).
enum
{
  // Numbering starts at 1, so the stored values run from 0 to 4, which matches the order of
  // Vulkan's VkSamplerAddressMode.
  TEXADDR_WRAP = 1,
  TEXADDR_MIRROR = 2,
  TEXADDR_CLAMP = 3,
  TEXADDR_BORDER = 4,
  TEXADDR_MIRRORONCE = 5,
};
// Filters: nearest for TEXFILTER_POINT and TEXFILTER_COMPARE_POINT, linear otherwise.
enum
{
  TEXFILTER_DEFAULT = 0,
  TEXFILTER_POINT = 1,
  TEXFILTER_SMOOTH = 2,
  TEXFILTER_BEST = 3,
  TEXFILTER_COMPARE = 4,
  TEXFILTER_COMPARE_POINT = 5,
};
// Mip filters: nearest for TEXMIPMAP_NONE and TEXMIPMAP_POINT, linear otherwise.
enum
{
  // Zero does not switch mips off: it selects linear filtering, and TEXMIPMAP_NONE is 1.
  TEXMIPMAP_DEFAULT = 0,
  TEXMIPMAP_NONE = 1,
  TEXMIPMAP_POINT = 2,
  TEXMIPMAP_LINEAR = 3,
};

// The fields have no initial values, so read them only after getinfo has succeeded.
struct TextureInfo
{
  uint16_t w, h;
  uint32_t cflg;
};
struct CubeTextureInfo
{
  uint16_t size;
  uint32_t cflg;
};
struct VolTextureInfo
{
  uint32_t w, h, d;
  uint32_t cflg;
};
struct RectInt
{
  int left, top, right, bottom;
};

// Calls go through virtual table slots, so adding, removing or moving a virtual shifts the later
// ones and every user must be rebuilt.
class BaseTexture : public D3dResource
{
public:
  // Reloads the contents after loss; owned by the texture, disposed of with destroySelf.
  class IReloadData
  {
  public:
    virtual ~IReloadData() = default;
    virtual void reloadD3dRes(BaseTexture *t) = 0;
    virtual void destroySelf() = 0;
  };

  // This default ignores the pointer and takes no ownership.
  virtual bool setReloadCallback(IReloadData *) { return false; }
  virtual bool generateMips() = 0;
  virtual bool update(BaseTexture *src) = 0;
  // The destination has a corner but no size, so the source box is copied without scaling.
  virtual bool updateSubRegion(BaseTexture *src, int src_subres_idx, int src_x, int src_y, int src_z, int src_w, int src_h,
    int src_d, int dest_subres_idx, int dest_x, int dest_y, int dest_z) = 0;
  virtual int level_count() const = 0;
  virtual bool texaddr(int mode) = 0;
  virtual bool texaddru(int mode) = 0;
  virtual bool texaddrv(int mode) = 0;
  virtual bool texaddrw(int) { return false; }
  virtual bool texbordercolor(E3DCOLOR color) = 0;
  virtual bool texfilter(int mode) = 0;
  virtual bool texmipmap(int mode) = 0;
  virtual bool texlod(float mipmaplod) = 0;
  virtual bool texmiplevel(int min_level, int max_level) = 0;
  virtual bool setAnisotropy(int level) = 0;
  virtual bool isCubeArray() const = 0;
  virtual void setReadStencil(bool on) = 0;
  virtual void setTexId(int) {}
  // The defaults store nothing: after setTexId(5) this still returns -1.
  virtual int getTexId() const { return -1; }
  virtual void setReqQualityLevel(int) {}
  virtual int getReqQualityLevel() const { return 1; }
  virtual int getCurQualityLevel() const { return 1; }
  virtual int getQualityLevelDataSzKB(int level) const = 0;
  virtual void discardTexAndSysmemCopy() = 0;
  virtual unsigned getLFU() const = 0;
  virtual void markLFU() = 0;
  virtual const char *getTexName() const = 0;
  virtual bool load_dds_img(const void *, int, int, int) { return false; }
  virtual bool loadDezo(IGenLoad &crd, int levels, int start_level) = 0;
  virtual bool loadDEZoToSlice(int, const dezo::Header &, IGenLoad &, int) { return false; }
  virtual bool lockimg(void **data, int &stride_bytes, int level, unsigned flags) = 0;
  // The extra int is the face and comes before the level; four arguments select the overload
  // above.
  virtual bool lockimg(void **data, int &stride_bytes, int face, int level, unsigned flags) = 0;
  virtual bool unlockimg() { return false; }
  // Row y of slice z starts at z * slice_pitch + y * row_pitch from the returned pointer.
  virtual bool lockbox(void **data, int &row_pitch, int &slice_pitch, int level, unsigned flags) = 0;
  virtual bool unlockbox() = 0;
  virtual bool addDirtyRect(const RectInt &rect) = 0;
  // The record's type picks the overload, so it should suit the texture's restype().
  virtual bool getinfo(TextureInfo &info, int level = 0) const = 0;
  virtual bool getinfo(CubeTextureInfo &info, int level = 0) const = 0;
  virtual bool getinfo(VolTextureInfo &info, int level = 0) const = 0;
  virtual BaseTexture *makeTmpTexResCopy(int w, int h, int d, int l, bool staging_tex) = 0;
  virtual void swapTexResObject(BaseTexture *other) = 0;
  // The default 0 equals TEXFILTER_DEFAULT.
  virtual int getTexfilter() const { return 0; }
};
