// Shader blocks on their layers and the block state word that follows them.
#include <shaders/shaderBlock.h>

#include "cachedStateBlock.h"
#include "shStateBlock.h"
#include "shadersBinaryData.h"

#include <drv3d/d3dShaders.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>

using namespace shaderbindump;

bool shaderbindump::autoBlockStateWordChange = false;

namespace
{
// -1 means nothing selected. Raising MAX_BLOCK_LAYERS needs more initialisers, since an entry left
// out would start as 0, a valid block id.
int current_blocks[MAX_BLOCK_LAYERS] = {-1, -1, -1};

uint32_t block_count() { return shBinDump.blocks ? shBinDump.blockNames.size() : 0; }
const ShaderBlock &block(int id) { return shBinDump.blocks[id]; }
const char *block_name(int id) { return shBinDump.blockNames[block(id).nameIndex].ptr; }

bool layer_ok(int layer)
{
  // clang-format off
  VES_ASSERT_RETURN(layer>=0 && layer<shaderbindump::MAX_BLOCK_LAYERS, false);
  // clang-format on
  VES_ASSERT_RETURN(nullBlock[layer], false);
  return true;
}

// Compares the state bits under requiredMask with a list ended by 0xFFFF. With mask 0x00F0 and
// word 0x1234, the list must hold 0x0030. A mask without a list refuses.
bool accepted(const ShaderBlock &b)
{
  if (!b.requiredMask)
    return true;
  const uint16_t v = uint16_t(b.requiredMask & blockStateWord);
  for (const uint16_t *c = b.acceptedCodes.ptr; c && *c != 0xFFFF; c++)
    if (*c == v)
      return true;
  return false;
}

// The first block of the layer's mask whose value the word holds, -1 when none.
int find_by_value(unsigned word, uint16_t mask)
{
  for (uint32_t i = 0; i < block_count(); i++)
    if (block(i).layerMask == mask && block(i).layerValue == (word & mask))
      return (int)i;
  return -1;
}

void reset_layer(int layer)
{
  if (!layer_ok(layer))
    return;
  for (int l = layer; l < MAX_BLOCK_LAYERS; l++)
  {
    current_blocks[l] = -1;
    // Replaces the layer's bits by those of its null block: mask 0x00F0 and value 0x0010 turn
    // 0x1234 into 0x1214.
    if (const ShaderBlock *n = nullBlock[l]) // a later layer without a null block keeps its bits
      blockStateWord = (blockStateWord & ~uint32_t(n->layerMask)) | n->layerValue;
  }
}

// Checks run first, so a refused block changes nothing. A negative id resets the layer and those
// after it.
void setBlockPrivate(int id, int layer)
{
  if (id < 0)
    return reset_layer(layer);
  if ((uint32_t)id >= block_count())
  {
    VES_FATAL("shader block id %d is outside the %u blocks", id, block_count());
    return;
  }
  const ShaderBlock &b = block(id);
  // The layer is checked before anything runs.
  if (layer != -1)
  {
    if (layer < 0 || layer >= MAX_BLOCK_LAYERS)
      return VES_FATAL("shader block layer is invalid = %d", layer);
    if (!nullBlock[layer])
      return VES_FATAL("shader block no nullblock in layer = %d", layer);
    if (nullBlock[layer]->layerMask != b.layerMask)
      return VES_FATAL("block <%s> doesn't belong to layer #%d, block mask=%04X, required=%04X", block_name(id), layer, b.layerMask,
        nullBlock[layer]->layerMask);
  }
  if (!accepted(b))
  {
    const char *names[MAX_BLOCK_LAYERS];
    for (int l = 0; l < MAX_BLOCK_LAYERS; l++)
    {
      int d = ShaderGlobal::decodeBlock(blockStateWord, l);
      names[l] = d >= 0 ? block_name(d) : "NULL";
    }
    return VES_FATAL("block <%s> cannot be set when stateWord=%04X\n\ncurrent blocks=(%s:%s:%s)\n", block_name(id),
      blockStateWord & 0xFFFF, names[0], names[1], names[2]);
  }
  // The word changes before the block's code runs, so anything reading it from there on finds this
  // block selected.
  blockStateWord = (blockStateWord & ~uint32_t(b.layerMask)) | b.layerValue;
  if (b.codeIndex != -1)
  {
    shaders_internal::size_block_init_code();
    shaders_internal::exec_stcode(shBinDump.stcode[b.codeIndex], id);
  }
  // With layer -1 the word changes but getBlock does not learn of the block.
  if (layer != -1)
    current_blocks[layer] = id;
  // Layers of greater masks depend on this one: all ones marks them not set until selected again.
  for (int l = 0; l < MAX_BLOCK_LAYERS; l++)
    if (nullBlock[l] && nullBlock[l]->layerMask > b.layerMask)
      blockStateWord |= nullBlock[l]->layerMask;
}
} // namespace

int ShaderGlobal::getBlockId(const char *name, int layer)
{
  int id = mapbinarysearch::bfindStrId(shBinDump.blockNames, name);
  if (id >= 0 && !shBinDump.blocks)
    id = -1;
  if (id >= 0 && layer != -1 && layer_ok(layer) && block(id).layerMask != nullBlock[layer]->layerMask)
    VES_FATAL("block <%s> doesn't belong to layer #%d, block mask=%04X, required=%04X", name, layer, block(id).layerMask,
      nullBlock[layer]->layerMask);
  shaders_internal::size_block_init_code();
  return id;
}

// Gives the last id selected with an explicit layer. It can differ from the word, where selecting
// a lower layer marks the greater masks as not set.
int ShaderGlobal::getBlock(int layer)
{
  if (!block_count() || layer < 0 || layer >= MAX_BLOCK_LAYERS)
    return -1;
  return current_blocks[layer];
}

void ShaderGlobal::setBlock(int id, int layer, bool invalidate)
{
  if (!block_count())
    return;
  // The program and the cached state are dropped before the selection, so the block's code runs
  // after the invalidation.
  if (invalidate)
  {
    d3d::set_program(-1);
    shaders_internal::invalidate_cached_state_block();
  }
  setBlockPrivate(id, layer);
}

// Makes the checks of setBlockPrivate without changing state. -1 is compatible with any layer;
// other negative ids are refused.
bool ShaderGlobal::checkBlockCompatible(int id, int layer)
{
  if (id == -1)
    return true;
  if (id < 0 || (uint32_t)id >= block_count())
    return false;
  if (layer != -1 && (!layer_ok(layer) || block(id).layerMask != nullBlock[layer]->layerMask))
    return false;
  return accepted(block(id));
}

unsigned ShaderGlobal::getCurBlockStateWord() { return blockStateWord; }

// Returns a block id, -1 for the null block, -2 for a bad layer or one without a null block, and
// -3 when no block has these bits, such as the all-ones mark.
int ShaderGlobal::decodeBlock(unsigned word, int layer)
{
  // clang-format off
  VES_ASSERT_RETURN(layer>=0 && layer<shaderbindump::MAX_BLOCK_LAYERS, -2);
  // clang-format on
  const ShaderBlock *n = nullBlock[layer];
  if (!n)
    return -2;
  if ((word & n->layerMask) == n->layerValue)
    return -1;
  int id = find_by_value(word, n->layerMask);
  return id >= 0 ? id : -3;
}

bool ShaderGlobal::enableAutoBlockChange(bool enable)
{
  bool old = autoBlockStateWordChange;
  autoBlockStateWordChange = enable;
  return old;
}

void ShaderGlobal::changeStateWord(unsigned wanted)
{
  for (int l = 0; l < MAX_BLOCK_LAYERS; l++)
  {
    const ShaderBlock *n = nullBlock[l];
    if (!n)
      return;
    // The live word is compared anew for each layer: selecting a lower one fills greater masks
    // with ones, so those layers differ here and are selected again.
    if (((blockStateWord ^ wanted) & n->layerMask) == 0)
      continue;
    // Stops the walk, because the reset also puts the later layers to their null blocks.
    if ((wanted & n->layerMask) == n->layerValue)
      return setBlockPrivate(-1, l);
    int id = find_by_value(wanted, n->layerMask);
    // A value that matches no block leaves the layer as it is.
    if (id >= 0)
      setBlockPrivate(id, l);
  }
}
