#pragma once
// Shader blocks: named bundles of global state on the frame (0), scene (1) and object (2) layers.
// Selecting one runs its state code and writes its code into the layer's bits of the block state word.

namespace shaderbindump
{
constexpr int MAX_BLOCK_LAYERS = 3;
// Read by the elements' state-word check: change the word instead of reporting a mismatch.
extern bool autoBlockStateWordChange;
} // namespace shaderbindump

namespace ShaderGlobal
{
// The block's id, -1 when no block has the name; a layer other than -1 must be the block's.
int getBlockId(const char *block_name, int layer = -1);
// The block selected on the layer, -1 when none (or the layer is outside 0 to 2).
int getBlock(int layer);
// Selects the block (-1 resets the layer and the later ones); invalidation forgets the current program
// and the cached state block first.
void setBlock(int block_id, int layer, bool invalidate_cached_stblk = true);
bool checkBlockCompatible(int block_id, int layer);
unsigned getCurBlockStateWord();
// The block whose code the word holds on the layer; -1 the null block, -2 no null block, -3 none.
int decodeBlock(unsigned state_word, int layer);
// Stores the flag and answers the previous one.
bool enableAutoBlockChange(bool enable);
// Selects or resets, layer by layer, what the wanted word names.
void changeStateWord(unsigned new_state_word);
} // namespace ShaderGlobal
