#pragma once
// Buffers and resource binding of the 3D driver interface. Binding calls store the resource in the
// driver's front state and mark it changed; nothing reaches the GPU before the next draw, dispatch or
// clear. Stages: 0 compute, 1 pixel, 2 vertex, 3 ray tracing (resource tables only).
#include <stdint.h>

class Sbuffer;
class BaseTexture;
struct E3DCOLOR;

namespace d3d
{
enum : unsigned
{
  STAGE_CS = 0,
  STAGE_PS = 1,
  STAGE_VS = 2,
  STAGE_RAYTRACE = 3,
};

Sbuffer *create_vb(int size_bytes, int flags, const char *name = "");
Sbuffer *create_ib(int size_bytes, int flags);
// texfmt: texture format word (format code in bits 24-29, sRGB flags 0x200000 and 0x400000).
Sbuffer *create_vertex_sbuffer(int struct_size, int elements, unsigned flags, unsigned texfmt, const char *name = "");

// Offset and size must be 0.
bool set_const_buffer(unsigned stage, unsigned slot, Sbuffer *buffer, uint32_t consts_offset = 0, uint32_t consts_size = 0);
bool set_tex(unsigned stage, unsigned slot, BaseTexture *tex, bool use_sampler = true);
bool set_buffer(unsigned stage, unsigned slot, Sbuffer *buffer);
bool set_rwtex(unsigned stage, unsigned slot, BaseTexture *tex, uint32_t face, uint32_t mip_level, bool as_uint = false);
bool set_rwbuffer(unsigned stage, unsigned slot, Sbuffer *buffer);
bool setvsrc_ex(int stream, Sbuffer *vb, int offset_bytes, int stride_bytes);
inline bool setvsrc(int stream, Sbuffer *vb, int stride_bytes) { return setvsrc_ex(stream, vb, 0, stride_bytes); }
bool setind(Sbuffer *ib);

// A declaration is a list of 64-bit tokens ending with the token 0xFFFFFFFF; equal ones share an id.
int create_vdecl(const uint64_t *decl);
void delete_vdecl(int vdecl);
bool setvdecl(int vdecl);

// Registers of 16 bytes (four floats).
bool set_const(unsigned stage, unsigned first_reg, const void *data, unsigned num_regs);
int set_vs_constbuffer_size(int required_size);
int set_cs_constbuffer_size(int required_size);
// Up to four words through b-slot 7 of the stage; null and 0 unbind that slot.
bool set_immediate_const(unsigned stage, const uint32_t *data, unsigned num_words);
bool set_blend_factor(E3DCOLOR color);

bool clear_rwtexi(BaseTexture *tex, const unsigned val[4], uint32_t face, uint32_t mip_level);
bool clear_rwtexf(BaseTexture *tex, const float val[4], uint32_t face, uint32_t mip_level);
bool clear_rwbufi(Sbuffer *buffer, const unsigned values[4]);
bool clear_rwbuff(Sbuffer *buffer, const float values[4]);

// Not supported by this driver: reported, and 0.
uint32_t register_bindless_resource(BaseTexture *res);
uint32_t unregister_bindless_resource(BaseTexture *res, uint32_t index);
uint32_t register_bindless_sampler(BaseTexture *tex);

// The depth target: null removes it; read_only lets the texture be sampled at the same time.
bool set_depth(BaseTexture *tex, int layer, bool read_only);
inline bool set_depth(BaseTexture *tex, bool read_only) { return set_depth(tex, 0, read_only); }
} // namespace d3d
