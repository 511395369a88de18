#pragma once

// One strmem block holding many NUL-terminated strings back to back.

#include <stdint.h>

class IMemAlloc;

class StrTable
{
public:
  StrTable() = default;
  StrTable(const StrTable &) = delete;
  StrTable &operator=(const StrTable &) = delete;
  ~StrTable() { clear(); }

  // Copies the strings the slots point to (null slots are passed over) into one new block, in order,
  // frees every old string that lies outside the previous block through `old_mem` (unless `keep_old`
  // says to keep it), points each slot at its copy and frees the previous block.
  template <class Pred>
  void build(char **const *slots, int count, Pred keep_old, IMemAlloc *old_mem);
  void build(char **const *slots, int count, IMemAlloc *old_mem)
  {
    build(slots, count, [](const char *) { return false; }, old_mem);
  }

  bool contains(const char *p) const { return data && p >= data && p < data + size; }
  // Frees the block.
  void clear();

  const char *getData() const { return data; }
  int getSize() const { return size; }

private:
  char *data = nullptr;
  int32_t size = 0;

  char *allocBlock(int64_t sz);
  void freeOld(char *old);
  static void checkEnd(const char *m, const char *end);
};

#include <string.h>
#include <memory/vestaMem.h>

template <class Pred>
inline void StrTable::build(char **const *slots, int count, Pred keep_old, IMemAlloc *old_mem)
{
  int64_t l = 0;
  for (int i = 0; i < count; i++)
    if (slots[i] && *slots[i])
      l += (int64_t)strlen(*slots[i]) + 1;
  char *nd = l > 0 ? allocBlock(l) : nullptr;
  char *m = nd;
  for (int i = 0; i < count; i++)
  {
    if (!slots[i] || !*slots[i])
      continue;
    char *s = *slots[i];
    size_t n = strlen(s) + 1;
    memcpy(m, s, n);
    if (!contains(s) && !keep_old(s))
      old_mem->free(s);
    *slots[i] = m;
    m += n;
  }
  checkEnd(m, nd + l);
  char *old = data;
  data = nd;
  size = (int32_t)l;
  freeOld(old);
}
