// The one out-of-line insertion of every Tab: it decides how the storage grows.
#include <baseUtil/tab.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <stdint.h>
#include <string.h>

void *ves_tab_insert2(void *data, int64_t &capacity, int64_t &count, IMemAlloc *mem, int64_t at, int64_t n, int64_t elem_size,
  const void *src, int64_t step, int64_t &out_at)
{
  if (n < 1)
  {
    out_at = at;
    return data;
  }
  VES_ASSERT(at >= 0);
  VES_ASSERT_RETURN(elem_size > 0, data);
  if (at < 0)
    at = 0;
  int64_t idx = at > count ? count : at;

  // Arrays are limited to 2^31 - 1 elements; past that the needed count would no longer be representable.
  int64_t needed = count + n;
  if (needed > INT32_MAX)
  {
    VES_FATAL("array of %lld elements cannot grow by %lld (limit %d)", (long long)count, (long long)n, INT32_MAX);
    out_at = idx;
    return data;
  }

  char *d = (char *)data;
  const size_t es = (size_t)elem_size;
  if (capacity >= needed)
  {
    // A source inside the part that moves up would be read after it moved: copy it aside first.
    void *tmp = nullptr;
    if (src && (const char *)src < d + count * es && (const char *)src + n * es > d + idx * es)
    {
      tmp = tmpmem->alloc((size_t)n * es);
      memcpy(tmp, src, (size_t)n * es);
      src = tmp;
    }
    memmove(d + (idx + n) * es, d + idx * es, (size_t)(count - idx) * es);
    if (src)
      memcpy(d + idx * es, src, (size_t)n * es);
    if (tmp)
      tmpmem->free(tmp);
  }
  else
  {
    int64_t newCap;
    if (step > 0)
      newCap = (needed + step - 1) / step * step;
    else if (capacity > 0)
      newCap = needed > capacity + capacity / 2 ? needed : capacity + capacity / 2;
    else
      newCap = needed > 64 / elem_size ? needed : 64 / elem_size;

    char *nd = (char *)mem->alloc((size_t)newCap * es);
    if (idx > 0)
      memcpy(nd, d, (size_t)idx * es);
    if (src)
      memcpy(nd + idx * es, src, (size_t)n * es);
    if (count > idx)
      memcpy(nd + (idx + n) * es, d + idx * es, (size_t)(count - idx) * es);
    if (d)
      mem->free(d);
    data = nd;
    capacity = newCap;
  }
  count += n;
  out_at = idx;
  return data;
}
