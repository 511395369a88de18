/*
 * Declares the frame allocator and its one shared instance; requests that do not fit the space,
 * and blocks it does not own, are passed to tmpmem.
 */
#pragma once

#include <memory/vestaMem.h>

// Bump allocator over a static 10 MiB space; only the most recent block can be given back.
class FrameMemAlloc final : public IMemAlloc
{
public:
  static constexpr size_t SPACE_SIZE = 10 << 20;

  constexpr explicit FrameMemAlloc(char *space) : cur(space) {}

  void destroy() override {}
  bool isEmpty() override;
  size_t getSize(void *p) override;
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t alignment, void *&raw) override;
  void shrink(void *p, size_t sz) override;
  bool expand(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *p) override;

  void reset();
  bool owns(const void *p) const;
  char *getCur() const { return cur; }
  char *getLast() const { return last; }
  static char *spaceBegin();
  static char *spaceEnd();

  // First free byte; equals spaceEnd() when the space is full.
  char *cur;
  // Start of the most recent block, or null after a reset or once that block was freed.
  char *last = nullptr;
};

extern FrameMemAlloc framemem_static;
