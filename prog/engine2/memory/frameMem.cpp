// framemem: scratch memory of the main thread, dropped in one go; every other thread is handed to tmpmem.
#include "frameMemAlloc.h"
#include <memory/framemem.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaProcess.h>
#include <string.h>

alignas(16) static char framemem_space[FrameMemAlloc::SPACE_SIZE];

char *FrameMemAlloc::spaceBegin() { return framemem_space; }
char *FrameMemAlloc::spaceEnd() { return framemem_space + SPACE_SIZE; }

constinit FrameMemAlloc framemem_static(framemem_space);

static inline size_t block_size(size_t sz) { return ((sz ? sz : 1) + 15) & ~(size_t)15; }

// A size past the space maps to one that cannot fit, before rounding could wrap it.
static inline size_t frame_block_size(size_t sz)
{
  return sz > FrameMemAlloc::SPACE_SIZE ? FrameMemAlloc::SPACE_SIZE + 1 : block_size(sz);
}

// Whether [start, start + size) fits in the space, without overflowing on huge sizes.
static inline bool fits(const char *start, size_t size)
{
  return start <= FrameMemAlloc::spaceEnd() && size <= (size_t)(FrameMemAlloc::spaceEnd() - start);
}

// Takes the next block of the space, or nullptr when it is full.
static void *bump(FrameMemAlloc &a, size_t sz)
{
  size_t bsz = frame_block_size(sz);
  if (!fits(a.cur, bsz))
    return nullptr;
  a.last = a.cur;
  a.cur += bsz;
  return a.last;
}

bool FrameMemAlloc::owns(const void *p) const
{
  return (uintptr_t)p >= (uintptr_t)spaceBegin() && (uintptr_t)p < (uintptr_t)spaceEnd();
}

bool FrameMemAlloc::isEmpty() { return cur >= spaceEnd(); }

void FrameMemAlloc::reset()
{
  cur = spaceBegin();
  last = nullptr;
}

size_t FrameMemAlloc::getSize(void *p)
{
  if (!p)
    return 0;
  if (!owns(p))
    return tmpmem->getSize(p);
  return p == last ? (size_t)(cur - last) : 0;
}

void *FrameMemAlloc::alloc(size_t sz)
{
  if (void *p = bump(*this, sz))
    return p;
  return tmpmem->alloc(sz);
}

void *FrameMemAlloc::tryAlloc(size_t sz)
{
  if (void *p = bump(*this, sz))
    return p;
  return tmpmem->tryAlloc(sz);
}

void *FrameMemAlloc::allocAligned(size_t sz, size_t alignment, void *&raw)
{
  if (alignment < 16)
    alignment = 16;
  size_t bsz = frame_block_size(sz);
  uintptr_t start = ((uintptr_t)cur + alignment - 1) / alignment * alignment;
  if (start >= (uintptr_t)cur && fits((char *)start, bsz))
  {
    last = (char *)start;
    cur = last + bsz;
    raw = last;
    return last;
  }
  return tmpmem->allocAligned(sz, alignment, raw);
}

void FrameMemAlloc::shrink(void *p, size_t sz)
{
  if (p && !owns(p))
    tmpmem->shrink(p, sz);
}

bool FrameMemAlloc::expand(void *p, size_t sz)
{
  if (!p || owns(p))
    return false;
  return tmpmem->expand(p, sz);
}

void *FrameMemAlloc::realloc(void *p, size_t sz)
{
  if (p && !owns(p))
    return tmpmem->realloc(p, sz);
  size_t bsz = frame_block_size(sz);
  if (p && p == last)
  {
    if ((size_t)(cur - last) >= bsz)
      return p; // the top is never lowered
    if (fits(last, bsz))
    {
      cur = last + bsz;
      return p;
    }
  }
  void *np = alloc(sz);
  if (p && np)
  {
    size_t avail = (size_t)(spaceEnd() - (char *)p);
    memmove(np, p, sz < avail ? sz : avail);
  }
  return np;
}

void FrameMemAlloc::free(void *p)
{
  if (!p)
    return;
  if (!owns(p))
  {
    tmpmem->free(p);
    return;
  }
  if (p == last)
  {
    cur = last;
    last = nullptr;
    return;
  }
  // Only a block allocated before a reset can sit above the most recent one.
  if (last && (char *)p > last)
    VES_FATAL("framemem: free of a stale block %p (last=%p, cur=%p)", p, (void *)last, (void *)cur);
}

namespace
{
// Serves the main thread from the frame allocator and every other thread from tmpmem.
class FrameMemProxy final : public IMemAlloc
{
public:
  constexpr FrameMemProxy() = default;
  static IMemAlloc *target() { return tls_is_main_thread ? (IMemAlloc *)&framemem_static : tmpmem; }

  void destroy() override {}
  bool isEmpty() override { return target()->isEmpty(); }
  size_t getSize(void *p) override { return target()->getSize(p); }
  void *alloc(size_t sz) override { return target()->alloc(sz); }
  void *tryAlloc(size_t sz) override { return target()->tryAlloc(sz); }
  void *allocAligned(size_t sz, size_t alignment, void *&raw) override { return target()->allocAligned(sz, alignment, raw); }
  void shrink(void *p, size_t sz) override { target()->shrink(p, sz); }
  bool expand(void *p, size_t sz) override { return target()->expand(p, sz); }
  void *realloc(void *p, size_t sz) override { return target()->realloc(p, sz); }
  void free(void *p) override { target()->free(p); }
};
constinit FrameMemProxy framemem_proxy_static;
} // namespace

IMemAlloc *framemem_proxy = &framemem_proxy_static;

IMemAlloc *framemem_ptr() { return tls_is_main_thread ? (IMemAlloc *)&framemem_static : tmpmem; }

void reset_framemem()
{
  if (tls_is_main_thread)
    framemem_static.reset();
}
