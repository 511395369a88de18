#pragma once

// Texture creation, DEZo loading and the texture helpers of the 3D driver interface. Creation functions
// give null on failure and log why.

#include <drv3d/baseTexture.h>
#include <stdint.h>

class IGenLoad;
class String;
namespace dezo
{
struct Header;
}

// Lock flags of lockimg and lockbox.
enum : unsigned
{
  TEXLOCK_READ = 0x1,
  TEXLOCK_WRITE = 0x2,
  TEXLOCK_READWRITE = 0x3,
  TEXLOCK_RELEASE_STAGING = 0x10,
  TEXLOCK_UPLOAD = 0x40,
  TEXLOCK_NO_UPLOAD = 0x80,
  TEXLOCK_COPY_STAGING = 0x100,
  TEXLOCK_NOBLOCK = 0x800,
  TEXLOCK_DISCARD = 0x2000,
};

// The initial image of d3d::create_tex: the size, then w x h 32-bit pixels in rows without padding.
struct TexImage32
{
  uint16_t w, h;
  uint32_t *pixels() { return reinterpret_cast<uint32_t *>(this + 1); }
  const uint32_t *pixels() const { return reinterpret_cast<const uint32_t *>(this + 1); }
};
static_assert(sizeof(TexImage32) == 4, "TexImage32 header");

// The D3D format code of a texture format (the format bits of the creation flags); 21 for one without.
uint32_t texfmt_to_d3dformat(uint32_t fmt);

namespace d3d
{
BaseTexture *create_tex(TexImage32 *img, int w, int h, int flg, int levels, const char *name);
BaseTexture *create_cubetex(int size, int flg, int levels, const char *name);
BaseTexture *create_voltex(int w, int h, int d, int flg, int levels, const char *name);
BaseTexture *create_array_tex(int w, int h, int layers, int flg, int levels, const char *name);
BaseTexture *create_cube_array_tex(int side, int cubes, int flg, int levels, const char *name);
// A streamed texture for the DEZo header, without an image: the first load creates it. A negative stub
// index leaves it without a stub; 0 borrows the default stub of its type.
BaseTexture *alloc_dezo_tex(const dezo::Header &hdr, int flg, int quality_id, int levels, const char *name,
  BaseTexture *base_tex, int stub_idx = -1);
BaseTexture *alias_tex(BaseTexture *, TexImage32 *, int, int, int, int, const char *);
BaseTexture *alias_cubetex(BaseTexture *, int, int, int, const char *);
BaseTexture *alias_voltex(BaseTexture *, int, int, int, int, int, const char *);
BaseTexture *alias_array_tex(BaseTexture *, int, int, int, int, int, const char *);
BaseTexture *alias_cube_array_tex(BaseTexture *, int, int, int, int, const char *);

// A texture read from a stand-alone DEZo stream (header and data).
BaseTexture *create_dezo_tex(IGenLoad &crd, int flg, int quality_id, int levels, const char *name,
  BaseTexture *base_tex = nullptr);
// The same from memory; plain DDS data is refused.
BaseTexture *create_dds_tex(void *data, int size, int flg, int levels, int quality_id, const char *name);
// Loads the data behind hdr in crd into a texture made by alloc_dezo_tex.
bool load_dezo_tex_contents(BaseTexture *tex, const dezo::Header &hdr, IGenLoad &crd, int quality_id);

BaseTexture *get_paired_basetex(BaseTexture *tex);
void update_paired_basetex(BaseTexture *tex, BaseTexture *base);
// The texture's one-level DEZo copy of level 0, or null and 0.
const void *get_tex_sysmem_copy_data(BaseTexture *tex, int &size);
bool set_tex_usage_hint(int w, int h, int mips, const char *format, unsigned int tex_num);
void get_texture_statistics(uint32_t *num_textures, uint32_t *total_mem, String *out_dump);
void downgrade_textures();
} // namespace d3d
