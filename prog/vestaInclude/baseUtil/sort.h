#pragma once

#include <stdint.h>

class IMemAlloc;

typedef int (*ves_cmp_func_t)(const void *a, const void *b);

// In-place quicksort of cnt records of `width` bytes (not stable). Widths other than 1, 2 and
// multiples of 4 are fatal.
void ves_qsort(void *base, int64_t cnt, int width, ves_cmp_func_t cmp);

// A record equal to key (the callback is called as cmp(key, record)), or null. The array must be
// sorted by cmp; without cmp the records are compared with key byte for byte, first to last.
void *ves_bin_search(const void *key, const void *base, int64_t cnt, int width, ves_cmp_func_t cmp);

// Inserts one copy of rec into sorted Tab storage at its ordered place (as ves_tab_insert2 does
// for one element); out_idx receives the position used. Returns the new data pointer.
void *ves_tab_sorted_insert2(void *data, int64_t &capacity, int64_t &count, IMemAlloc *mem, int64_t width,
  const void *rec, int64_t step, ves_cmp_func_t cmp, int64_t &out_idx);
