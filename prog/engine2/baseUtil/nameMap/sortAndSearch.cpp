#include <baseUtil/sort.h>
#include <baseUtil/tab.h>
#include <kernel/vestaFatal.h>
#include <string.h>

namespace tabsorted
{
// Swaps of one word; memcpy keeps unaligned records legal.
template <class W>
struct Swap
{
  int width;
  void operator()(char *a, char *b) const
  {
    W t;
    memcpy(&t, a, sizeof(W));
    memcpy(a, b, sizeof(W));
    memcpy(b, &t, sizeof(W));
  }
};

// Swaps of width / sizeof(W) words.
template <class W>
struct SwapX
{
  int width;
  void operator()(char *a, char *b) const
  {
    for (int k = 0, n = width / (int)sizeof(W); k < n; k++, a += sizeof(W), b += sizeof(W))
    {
      W t;
      memcpy(&t, a, sizeof(W));
      memcpy(a, b, sizeof(W));
      memcpy(b, &t, sizeof(W));
    }
  }
};
} // namespace tabsorted

// Heap sort: the fallback that bounds the worst case (runs of equal keys, adversarial pivots).
template <class S>
static void heap_sort(char *b, int n, int w, ves_cmp_func_t cmp, S sw)
{
  auto sift = [&](int root, int end) {
    for (;;)
    {
      int child = 2 * root + 1;
      if (child >= end)
        return;
      if (child + 1 < end && cmp(b + child * w, b + (child + 1) * w) < 0)
        child++;
      if (cmp(b + root * w, b + child * w) >= 0)
        return;
      sw(b + root * w, b + child * w);
      root = child;
    }
  };
  for (int i = n / 2 - 1; i >= 0; i--)
    sift(i, n);
  for (int end = n - 1; end > 0; end--)
  {
    sw(b, b + end * w);
    sift(0, end);
  }
}

// Partitioning steps that leave fewer than an eighth of the records on one side are bad; a path
// may take this many before its part is finished by heap sort. Ordinary data almost never gets
// there, runs of equal keys (every step bad) soon do, and the worst case stays O(n log n).
static int bad_split_budget(int n)
{
  int lg = 0;
  while (n >>= 1)
    lg++;
  return lg + 4;
}

// The order of equal keys follows from this exact partitioning, so it must not change. Only a part
// whose path has used up its bad steps (equal keys all going left make the steps quadratic) is
// finished by heap sort instead.
template <class S>
static void __sort(char *b, int n, int w, ves_cmp_func_t cmp, S sw, int bad_left)
{
  for (;;)
  {
    if (n <= 1)
      return;
    if (bad_left < 0)
    {
      heap_sort(b, n, w, cmp, sw);
      return;
    }
    sw(b + (n / 2) * w, b);
    char *pivot = b;
    int i = 1, j = n;
    for (;;)
    {
      while (i < j && cmp(b + i * w, pivot) <= 0)
        i++;
      if (i >= j)
        break;
      j--;
      bool swapped = false;
      while (j > i)
      {
        if (cmp(b + j * w, pivot) < 0)
        {
          sw(b + i * w, b + j * w);
          swapped = true;
          break;
        }
        j--;
      }
      if (!swapped)
        break;
    }
    if (i - 1 > 0)
      sw(b, b + (i - 1) * w);

    int leftN = i - 1, rightN = n - j;
    char *right = b + j * w;
    if ((leftN < rightN ? leftN : rightN) < n / 8)
      bad_left--;
    if (leftN > 1 && rightN > 1)
    {
      __sort(b, leftN, w, cmp, sw, bad_left);
      b = right, n = rightN;
    }
    else if (leftN > 1)
      n = leftN;
    else if (rightN > 1)
      b = right, n = rightN;
    else
      return;
  }
}

void ves_qsort(void *base, int64_t cnt, int width, ves_cmp_func_t cmp)
{
  if (!cmp || width == 0 || cnt <= 1 || !base)
    return;
  char *b = (char *)base;
  int n = (int)cnt;
  if (width < 0)
    VES_FATAL("ves_qsort not implemented for w=%d", width);
  else if (width == 4)
    __sort(b, n, width, cmp, tabsorted::Swap<unsigned int>{width}, bad_split_budget(n));
  else if (width % 8 == 0)
    __sort(b, n, width, cmp, tabsorted::SwapX<unsigned long>{width}, bad_split_budget(n));
  else if (width % 4 == 0)
    __sort(b, n, width, cmp, tabsorted::SwapX<unsigned int>{width}, bad_split_budget(n));
  else if (width == 2)
    __sort(b, n, width, cmp, tabsorted::Swap<unsigned short>{width}, bad_split_budget(n));
  else if (width == 1)
    __sort(b, n, width, cmp, tabsorted::Swap<unsigned char>{width}, bad_split_budget(n));
  else
    VES_FATAL("ves_qsort not implemented for w=%d", width);
}

void *ves_bin_search(const void *key, const void *base, int64_t cnt, int width, ves_cmp_func_t cmp)
{
  if (!key || !base || cnt <= 0)
    return nullptr;
  const char *b = (const char *)base;
  if (!cmp)
  {
    for (int64_t i = 0; i < cnt; i++)
      if (memcmp(key, b + i * width, width) == 0)
        return (void *)(b + i * width);
    return nullptr;
  }

  int c = cmp(key, b);
  if (c == 0)
    return (void *)b;
  if (c < 0)
    return nullptr;
  int64_t hi = cnt - 1;
  c = cmp(key, b + hi * width);
  if (c == 0)
    return (void *)(b + hi * width);
  if (c > 0)
    return nullptr;

  int64_t lo = 0, mid = hi / 2;
  if (mid == 0)
    return cmp(key, b) == 0 ? (void *)b : nullptr;
  for (;;)
  {
    c = cmp(key, b + mid * width);
    if (c == 0)
      return (void *)(b + mid * width);
    if (c < 0)
      hi = mid;
    else
      lo = mid;
    if (hi < lo)
      return nullptr;
    mid = (lo + hi) / 2;
    if (mid == lo)
      return cmp(key, b + mid * width) == 0 ? (void *)(b + mid * width) : nullptr;
  }
}

void *ves_tab_sorted_insert2(void *data, int64_t &capacity, int64_t &count, IMemAlloc *mem, int64_t width,
  const void *rec, int64_t step, ves_cmp_func_t cmp, int64_t &out_idx)
{
  int64_t pos;
  const char *b = (const char *)data;
  if (!data || count <= 0 || !cmp || !rec)
    pos = count > 0 ? count : 0;
  else if (cmp(rec, b) <= 0)
    pos = 0;
  else if (cmp(b + (count - 1) * width, rec) <= 0)
    pos = count;
  else
  {
    int64_t lo = 0, hi = count - 1;
    if (hi / 2 == 0)
      pos = 1;
    else
    {
      int64_t mid = hi / 2;
      for (;;)
      {
        int c = cmp(rec, b + mid * width);
        if (c == 0)
        {
          pos = mid;
          break;
        }
        if (c < 0)
          hi = mid;
        else
          lo = mid;
        if (hi <= lo)
        {
          pos = lo + 1;
          break;
        }
        mid = (lo + hi) / 2;
        if (mid == lo)
        {
          pos = lo + 1;
          break;
        }
      }
    }
  }
  return ves_tab_insert2(data, capacity, count, mem, pos, 1, width, rec, step, out_idx);
}
