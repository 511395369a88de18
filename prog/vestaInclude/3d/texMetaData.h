#pragma once

// Sampling and loading parameters of one texture, as written after the last '?' of its name
// ("tex.dds?AcQ1L-500") or as a configuration block, and their application to a driver texture.

#include <stdint.h>

class String;
class DataBlock;
class BaseTexture;

class TextureMetaData
{
public:
  enum
  {
    ADDR_WRAP,
    ADDR_MIRROR,
    ADDR_CLAMP,
    ADDR_BORDER,
    ADDR_MIRRORONCE,
  };
  enum
  {
    FILT_DEFAULT,
    FILT_SMOOTH,
    FILT_BEST,
    FILT_NONE,
    FILT_POINT,
    FILT_LINEAR,
  };
  enum
  {
    AFUNC_MIN,
    AFUNC_MUL,
    AFUNC_DIV,
    AFUNC_ABS,
  };
  enum
  {
    FLG_NONPOW2 = 0x01,
    FLG_OPTIMIZE = 0x02,
    FLG_PACK = 0x04,
    FLG_OVERRIDE = 0x08,
    FLG_D = 0x10,
    FLG_ALL = 0x1F,
  };

  uint32_t addrU : 4, addrV : 4, addrW : 4;
  uint32_t hqMip : 4, mqMip : 4, lqMip : 4;
  uint32_t aniFunc : 8;
  uint16_t anisotropy;
  uint16_t flags;
  uint32_t borderColor;
  int16_t lodBias; // thousandths
  uint8_t texFilterMode : 4, mipFilterMode : 4;
  uint8_t stubTexIdx : 4, lowHalf : 1, highHalf : 1;
  char *baseTex; // owned, from the string heap; null when none

  TextureMetaData() : baseTex(nullptr) { setDefaults(); }
  TextureMetaData(const TextureMetaData &from);
  TextureMetaData &operator=(const TextureMetaData &from);
  ~TextureMetaData();

  // Resets every field to its default (freeing baseTex).
  void setDefaults();
  bool isValid() const;
  bool isDefault() const;
  bool operator==(const TextureMetaData &o) const;
  void setBaseTex(const char *name);

  // Parses the suffix after the last '?' of text (defaults when there is none); false, with the logged
  // error, when it does not decode. baseTex is filled only when want_base_name is set.
  bool decodeData(const char *text, bool want_base_name);
  // The part of name before its last '?' (written to out, or to a shared buffer when out is null), or
  // name itself when it has no '?'; null when the suffix does not decode.
  const char *decode(const char *name, String *out);
  // base_name plus the suffix of the fields that differ from the defaults; base_name itself when all are
  // defaults; null when the fields are invalid. A null out means a shared buffer.
  const char *encode(const char *base_name, String *out) const;
  // The part of name before its last '?', the suffix unchecked.
  static const char *decodeFileName(const char *name, String *out);
  // Pointer into name just past the "S" parameter; null without one or when the suffix is invalid.
  static const char *decodeBaseTexName(const char *name);

  // Block form; sub_name names an optional sub-block whose keys override the block's.
  void read(const DataBlock &blk, const char *sub_name);
  void write(DataBlock &blk) const;

  // Driver codes of the modes (TEXADDR_*, TEXFILTER_*, TEXMIPMAP_*).
  static int d3dTexAddr(unsigned mode) { return mode <= ADDR_MIRRORONCE ? int(mode) + 1 : 1; }
  int d3dTexFilter() const;
  int d3dMipFilter() const;

  bool usesBorder() const { return addrU == ADDR_BORDER || addrV == ADDR_BORDER || addrW == ADDR_BORDER; }
};

// Global anisotropy the metadata's aniFunc combines with (1 until the video start-up sets it).
extern int vgs_tex_anisotropy;

// Anisotropy of a texture with this metadata under the global setting.
int tex_meta_anisotropy(const TextureMetaData &tmd, int global_level);

// Applies the metadata to a driver texture: addressing (when forced or the override flag is set),
// anisotropy, border colour, lod bias and the filters.
void apply_gen_tex_props(BaseTexture *t, const TextureMetaData &tmd, bool force_addr_from_tmd = false);
