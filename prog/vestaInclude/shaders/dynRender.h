#pragma once
// Vertex declarations made from compiled shader channels, shared by every user of the same layout.
#include <stdint.h>

struct CompiledShaderChannelId
{
  int32_t t;    // data type code (0x20000 three floats, 0x40000 4-byte colour, ...)
  int32_t vbu;  // stream usage: 0 position, 1 normal, 2 colour, 3 texture coordinates
  int32_t vbui; // stream usage index
};
static_assert(sizeof(CompiledShaderChannelId) == 12);

class Sbuffer;
class ShaderElement;
template <class T>
struct GenSlice;
template <class T>
class Tab;

// Size in bytes of a channel data type, 0 for codes without one.
int shader_channel_type_size(int t);

namespace dynrender
{
constexpr int BAD_VDECL = -1;

// Appends the start word, one word per channel and the end word.
void convert_channels_to_vsd(const CompiledShaderChannelId *ch, int numch, Tab<uint64_t> &out);
// The shared driver declaration of the channels, with extra words placed before the end word.
int addShaderVdecl(const CompiledShaderChannelId *ch, int numch, int unused, const GenSlice<const uint64_t> &extra);
int addShaderVdecl(const CompiledShaderChannelId *ch, int numch, int unused = -1);
// Sum of the channel sizes; -1 for no array, 0 for no channels.
int getStride(const CompiledShaderChannelId *ch, int numch);

// A small drawable: buffers and a declaration bound on stream 0, drawn as a triangle list through a
// shader element (a scripted one: the only kind there is).
struct RElem
{
  ShaderElement *shElem = nullptr;
  Sbuffer *ib = nullptr; // optional
  Sbuffer *vb = nullptr;
  int vDecl = BAD_VDECL;
  int stride = 0;
  int sv = 0;        // first vertex
  int numv = 0;      // vertex count
  int si = 0;        // first index
  int numPrim = 0;

  // Indexed only when asked and an index buffer is set.
  void render(bool indexed = true, int base_vertex = 0) const;
};
} // namespace dynrender

// Deletes every shared declaration; earlier handles are invalid afterwards.
void close_vdecl();
