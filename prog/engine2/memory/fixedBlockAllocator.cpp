/*
 * Hands out blocks of one size from chunks that grow by doubling, with a free list threaded
 * through the free blocks themselves. Allocation takes from chunk 0 and swaps another chunk into
 * that place when it is full; freeing finds the owning chunk by address and drops it once its last
 * block returns. Chunk memory and the chunk table both come from midmem, which must be bound
 * before the first allocation.
 */
#include <memory/fixedBlockAllocator.h>

#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>
#include <string.h>

static constexpr uint32_t MAX_CHUNK_BLOCKS = 32768;

// A free block stores a 4-byte index in its own first bytes, so no block may be smaller than that.
FixedBlockAllocator::FixedBlockAllocator(uint32_t block_size, uint32_t initial_blocks) :
  blockSize(block_size < 4 ? 4 : block_size), initialBlocks(initial_blocks ? initial_blocks : 1)
{
  if (initialBlocks > MAX_CHUNK_BLOCKS)
    initialBlocks = MAX_CHUNK_BLOCKS;
}

FixedBlockAllocator::~FixedBlockAllocator() { clear(); }

uint32_t FixedBlockAllocator::usedBlocks() const
{
  uint32_t n = 0;
  for (int i = 0; i < chunksUsed; i++)
    n += chunks[i].used;
  return n;
}

void FixedBlockAllocator::clear()
{
  uint32_t leaked = usedBlocks();
  if (leaked)
    VES_ASSERT_FAIL("Memory leak in fixed block size allocator of block %d (leaked %d blocks)", (int)blockSize, (int)leaked);
  for (int i = 0; i < chunksUsed; i++)
    midmem->free(chunks[i].mem);
  if (chunks)
    midmem->free(chunks);
  chunks = nullptr;
  chunksUsed = chunksAllocated = 0;
}

void FixedBlockAllocator::addChunk()
{
  // A new chunk doubles the largest one still held: 4, 8, 16 from initialBlocks 4, up to the cap.
  uint32_t n = initialBlocks;
  for (int i = 0; i < chunksUsed; i++)
    if (chunks[i].blocks * 2 > n)
      n = chunks[i].blocks * 2;
  if (n > MAX_CHUNK_BLOCKS)
    n = MAX_CHUNK_BLOCKS;
  if (chunksUsed == chunksAllocated)
  {
    int cap = chunksAllocated ? chunksAllocated * 2 : 4;
    chunks = (Chunk *)midmem->realloc(chunks, sizeof(Chunk) * cap);
    chunksAllocated = cap;
  }
  Chunk &c = chunks[chunksUsed++];
  c.mem = (char *)midmem->alloc(size_t(n) * blockSize);
  c.blocks = n;
  c.used = 0;
  c.firstFree = 0;
  for (uint32_t i = 0; i < n; i++) // free list: each free block names the next one
  {
    // The last block names n, which is no block; firstFree reaches it when the chunk is full.
    uint32_t next = i + 1;
    memcpy(c.mem + size_t(i) * blockSize, &next, 4);
  }
}

void *FixedBlockAllocator::takeFrom(Chunk &c)
{
  char *b = c.mem + size_t(c.firstFree) * blockSize;
  uint32_t next;
  memcpy(&next, b, 4);
  c.firstFree = next;
  c.used++;
  return b;
}

void *FixedBlockAllocator::allocateOneBlock()
{
  if (chunksUsed == 0 || chunks[0].spaceLeft() == 0)
  {
    int found = -1;
    for (int i = 1; i < chunksUsed; i++)
      if (chunks[i].spaceLeft() > 0)
      {
        found = i;
        break;
      }
    if (found < 0)
    {
      addChunk();
      found = chunksUsed - 1;
    }
    if (found != 0)
    {
      Chunk t = chunks[0];
      chunks[0] = chunks[found];
      chunks[found] = t;
    }
  }
  Chunk &c = chunks[0];
  auto spaceLeft = [&c] { return c.spaceLeft(); };
  VES_ASSERT_RETURN(spaceLeft() > 0, nullptr);
  VES_ASSERT_RETURN(c.firstFree < c.blocks, nullptr);
  return takeFrom(c);
}

// Fills the hole with the last chunk, so indices change; freeOneBlock returns right after the
// call.
void FixedBlockAllocator::removeChunk(int i)
{
  midmem->free(chunks[i].mem);
  chunks[i] = chunks[chunksUsed - 1];
  chunksUsed--;
}

bool FixedBlockAllocator::freeOneBlock(void *b)
{
  if (!b)
    return true;
  for (int i = 0; i < chunksUsed; i++)
  {
    Chunk &c = chunks[i];
    if ((char *)b < c.mem || (char *)b >= c.mem + size_t(c.blocks) * blockSize)
      continue;
    size_t blockPtr = size_t((char *)b - c.mem);
    // The unit test compares this condition's text, so renaming or respacing it changes the
    // expected report.
    VES_ASSERT_RETURN(blockPtr%blockSize == 0, false);
    VES_ASSERT_RETURN(c.used > 0, false);
    uint32_t idx = uint32_t(blockPtr / blockSize);
    // The old head must be saved in the block before firstFree is overwritten.
    memcpy(b, &c.firstFree, 4);
    c.firstFree = idx;
    if (--c.used == 0)
      removeChunk(i);
    return true;
  }
  VES_ASSERT_FAIL("FixedAllocator %p: block is out of range", (const void *)this);
  return false;
}
