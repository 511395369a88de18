#pragma once

// Pool of equal-size blocks kept in chunks; the free blocks of a chunk form a list through their
// first 32-bit word. The owner serialises all calls.

#include <stdint.h>

class FixedBlockAllocator
{
public:
  FixedBlockAllocator(uint32_t block_size, uint32_t initial_blocks);
  ~FixedBlockAllocator();
  FixedBlockAllocator(const FixedBlockAllocator &) = delete;
  FixedBlockAllocator &operator=(const FixedBlockAllocator &) = delete;

  void *allocateOneBlock();
  // False (after reporting through the assertion hook) for a block that no chunk holds.
  bool freeOneBlock(void *b);
  // Frees every chunk; blocks still in use are reported as leaks.
  void clear();

  uint32_t getBlockSize() const { return blockSize; }
  uint32_t usedBlocks() const;
  int chunkCount() const { return chunksUsed; }

private:
  struct Chunk
  {
    char *mem;
    uint32_t blocks;
    uint32_t used;
    uint32_t firstFree; // index of the first free block; blocks when the chunk is full
    uint32_t spaceLeft() const { return blocks - used; }
  };

  Chunk *chunks = nullptr;
  int chunksUsed = 0;
  int chunksAllocated = 0;
  uint32_t blockSize;
  uint32_t initialBlocks;

  void addChunk();
  void removeChunk(int i);
  void *takeFrom(Chunk &c);
};
