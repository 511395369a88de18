// Dropping the blocks' references to their recorded state blocks.
#include "shStateBlock.h"
#include "cachedStateBlock.h"
#include "shadersInternal.h"

#include <drv3d/sbuffer.h>
#include <kernel/vestaLog.h>

#include <atomic>

// A block nobody holds any more is counted as deleted and forgotten as the cached one.
void shaders_internal::drop_state_block(int id)
{
  lock_block_critsec();
  // The cast to size_t turns a negative id into a huge value, so -1 fails this bounds test and is
  // ignored.
  if ((size_t)id < ShaderStateBlock::blocks.size())
  {
    ShaderStateBlock &b = ShaderStateBlock::blocks[id];
    bool deleted = true;
    if (b.refCount == 0)
      logerr("trying to remove deleted/broken state block, refCount = %d", 0);
    else
      deleted = --b.refCount == 0;
    if (deleted)
    {
      ShaderStateBlock::deleted_blocks++;
      uint32_t expected = (uint32_t)id;
      // Clears the cached id only if it still names this block: dropping block 5 while 7 is cached
      // leaves 7 in place.
      std::atomic_ref<uint32_t>(cached_state_block).compare_exchange_strong(expected, NO_CACHED_STATE_BLOCK);
    }
  }
  unlock_block_critsec();
}

void shaders_internal::close_shader_block_stateblocks(bool free_cache)
{
  // drop_state_block takes the same lock inside the loop, so the lock must allow re-entry by its
  // own thread.
  lock_block_critsec();
  for (int &entry : block_init_code)
  {
    if (entry < 0)
      continue;
    drop_state_block(entry);
    // With -1 stored, a second call skips this entry instead of dropping the same reference twice.
    entry = -1;
  }
  // Swapping with an empty temporary releases the storage, which clear() would keep.
  if (free_cache)
    std::vector<int>().swap(block_init_code);
  unlock_block_critsec();
}

void shaders_internal::reset_stateblock_tables()
{
  lock_block_critsec();
  ShaderStateBlock::blocks.clear();
  ShaderStateBlock::deleted_blocks = 0;
  TexStates::all.clear();
  TexStates::data.clear();
  ConstStates::all.clear();
  ConstStates::data.clear();
  // The list holds raw pointers, so the buffers must be destroyed before it is cleared.
  for (Sbuffer *b : ConstStates::allConstBuf)
    if (b)
      b->destroy();
  ConstStates::allConstBuf.clear();
  invalidate_cached_state_block();
  unlock_block_critsec();
}
