#pragma once
// Recorded state blocks: the static results of state code (textures, constants, a render state) kept
// once in shared tables and referenced by counted ids, and the blocks' cache of what they recorded.
#include "shadersBinaryData.h"

#include <stdint.h>
#include <vector>

class Sbuffer;
namespace shaders
{
struct RenderState;
}

// One applied state: indices into the texture and constant states, a render state id (-1 none) and
// the number of holders.
struct ShaderStateBlock
{
  uint32_t renderState;
  uint16_t texState;
  uint16_t constState;
  uint16_t refCount;

  static constexpr uint32_t NO_RENDER_STATE = 0xFFFFFFFFu;
  static std::vector<ShaderStateBlock> blocks;
  static int deleted_blocks; // blocks whose refCount fell to 0, left in the table until it is rebuilt

  // Binds the textures, sets the constants and the render state. A block without holders is refused.
  void apply() const;
};

// A range of a shared list: psCount entries from start for the pixel stage from psBase, then vsCount
// for the vertex stage from vsBase.
struct StateRange
{
  uint32_t start;
  uint8_t psCount, vsCount, psBase, vsBase;

  // Constants that go into a static constant buffer rather than registers.
  bool constBufMode() const { return psCount == 0 && psBase == 0xFF && vsBase == 0xFF; }
};

namespace shaders_internal
{
struct Float4
{
  float v[4];
};

// Textures are held as managed ids and resolved when applied, so a texture released after recording is
// never bound through a stale pointer.
struct TexStates
{
  static std::vector<StateRange> all;
  static std::vector<int> data;
};
struct ConstStates
{
  static std::vector<StateRange> all;
  static std::vector<Float4> data;
  static std::vector<Sbuffer *> allConstBuf; // per constant state, the static constant buffer or null
};

// Per block of the loaded dump: the id of its recorded state block, -1 when not recorded.
extern std::vector<int> block_init_code;
// Grows the cache to the loaded dump's block count, new entries -1.
void size_block_init_code();

// Runs a block's state code: the static part is recorded once and applied, the rest acts at once.
void exec_stcode(shaderbindump::Slice<uint32_t> cod, int block_id);
// Records static state code (header words first) into the shared tables; never negative.
int record_state_block(const uint32_t *cod, uint32_t count, const char *block_name);
// The same for an element's pass: reads of the variable block, no globals or matrices; the block takes
// the dump's render state record. A code that cannot be recorded gets an empty block of its own.
int record_elem_state_block(const uint32_t *cod, uint32_t count, uint8_t *vars, uint32_t var_size, const char *class_name,
  const shaders::RenderState &dump_rs);

// Drops one reference of a recorded state block.
void drop_state_block(int id);

// Drops the blocks' references to their state blocks; with free_cache the cache is released too.
void close_shader_block_stateblocks(bool free_cache);

// The static constant buffer maker; the driver's own by default.
extern Sbuffer *(*create_static_cbuf)(int elements);
} // namespace shaders_internal

namespace shaders_internal
{
// Empties the shared tables and destroys their static constant buffers; ids held elsewhere go stale.
void reset_stateblock_tables();
} // namespace shaders_internal
