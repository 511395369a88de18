#pragma once

#include <memory/vestaMem.h>

// Allocator over the C heap. All instances share the process-wide usage counters.
class StdDlmallocAllocator : public IMemAlloc
{
public:
  constexpr StdDlmallocAllocator() = default;

  void destroy() override;
  bool isEmpty() override { return false; }
  size_t getSize(void *p) override;
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t alignment, void *&raw) override;
  void shrink(void *p, size_t sz) override;
  bool expand(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *p) override;

  // Writes the statistics text into a static 2048-byte buffer and returns it.
  static const char *dumpUsedMem();
};

// Usage counters: units are usable sizes in 16-byte units, rounded up; chunks are live blocks.
// The pair is one 8-byte word, so that a block is counted with a single atomic add.
struct alignas(8) VesMemUsageCounters
{
  volatile int units;
  volatile int chunks;
};
extern VesMemUsageCounters muc, muc_crt;
