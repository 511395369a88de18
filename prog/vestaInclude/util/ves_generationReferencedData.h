#pragma once
// Records addressed by generation-checked ids. Slots are appended until more than RESERVE released
// slots wait; then the oldest released slot is taken again, its generation already advanced, so ids of
// its earlier record stop resolving.
#include <util/ves_generationRefId.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>
#include <deque>
#include <new>
#include <string.h>
#include <utility>

template <class ReferenceType, class T, class GenerationType = uint8_t, uint32_t RESERVE = 16>
class GenerationReferencedData
{
public:
  GenerationReferencedData() = default;
  GenerationReferencedData(const GenerationReferencedData &) = delete;
  GenerationReferencedData &operator=(const GenerationReferencedData &) = delete;
  ~GenerationReferencedData()
  {
    for (uint32_t i = 0; i < count; ++i)
      if (aliveList.test(i, false))
        data[i].~T();
    midmem->free(data);
    midmem->free(generations);
    aliveList.release();
  }

  // The id of a new record, or the invalid id when the table holds as many slots as ids can address.
  template <class... Args>
  ReferenceType emplaceOne(Args &&...args)
  {
    uint32_t idx;
    if (freeIndices.size() > RESERVE)
    {
      idx = freeIndices.front();
      freeIndices.pop_front();
    }
    else
    {
      idx = count;
      VES_ASSERT_RETURN(idx < (1 << ReferenceType::INDEX_BITS), ReferenceType::Invalid());
      if (count == capacity)
        grow();
      generations[idx] = 0;
      ++count;
    }
    new (data + idx) T(std::forward<Args>(args)...);
    aliveList.set(idx, true);
    return ReferenceType::make(idx, generations[idx]);
  }

  const T *cget(ReferenceType id) const
  {
    const uint32_t idx = id.index();
    if (idx >= count || generations[idx] != (GenerationType)id.generation() || id.generation() > GEN_MAX)
      return nullptr;
    VES_ASSERT_RETURN(aliveList.test(idx, false), nullptr);
    return data + idx;
  }
  T *get(ReferenceType id) { return const_cast<T *>(cget(id)); }

  bool doesReferenceExist(ReferenceType id) const
  {
    const uint32_t idx = id.index();
    const bool r = idx < count && generations[idx] == (GenerationType)id.generation() && id.generation() <= GEN_MAX;
    VES_ASSERT(!r || aliveList.test(idx, false));
    return r && aliveList.test(idx, false);
  }

  // Ends the record of a live id: the slot's generation advances and it waits for reuse.
  bool destroyReference(ReferenceType id)
  {
    T *p = get(id);
    if (!p)
      return false;
    const uint32_t idx = id.index();
    p->~T();
    aliveList.set(idx, false);
    ++generations[idx];
    freeIndices.push_back(idx);
    return true;
  }

  uint32_t totalSize() const { return count; }
  uint32_t freeCount() const { return (uint32_t)freeIndices.size(); }

private:
  static constexpr uint32_t GEN_MAX = (uint32_t)(GenerationType)~GenerationType(0);

  // One bit per slot in midmem words.
  struct AliveBits
  {
    uint64_t *words = nullptr;
    uint32_t wordCount = 0;

    bool test(uint32_t idx, bool def) const { return idx / 64 < wordCount ? (words[idx / 64] >> (idx % 64)) & 1 : def; }
    void set(uint32_t idx, bool on)
    {
      if (idx / 64 >= wordCount)
      {
        const uint32_t n = idx / 64 + 1 + wordCount / 2;
        uint64_t *w = (uint64_t *)midmem->alloc(n * sizeof(uint64_t));
        memset(w, 0, n * sizeof(uint64_t));
        if (words)
          memcpy(w, words, wordCount * sizeof(uint64_t));
        midmem->free(words);
        words = w;
        wordCount = n;
      }
      if (on)
        words[idx / 64] |= 1ull << (idx % 64);
      else
        words[idx / 64] &= ~(1ull << (idx % 64));
    }
    void release()
    {
      midmem->free(words);
      words = nullptr;
      wordCount = 0;
    }
  };

  void grow()
  {
    uint32_t cap = capacity + capacity / 2;
    if (cap <= capacity)
      cap = capacity + 1;
    T *d = (T *)midmem->alloc((size_t)cap * sizeof(T));
    for (uint32_t i = 0; i < count; ++i)
      if (aliveList.test(i, false))
      {
        new (d + i) T(std::move(data[i]));
        data[i].~T();
      }
    GenerationType *g = (GenerationType *)midmem->alloc((size_t)cap * sizeof(GenerationType));
    if (count)
      memcpy(g, generations, count * sizeof(GenerationType));
    midmem->free(data);
    midmem->free(generations);
    data = d;
    generations = g;
    capacity = cap;
  }

  T *data = nullptr;
  GenerationType *generations = nullptr;
  uint32_t count = 0, capacity = 0;
  AliveBits aliveList;
  std::deque<uint32_t> freeIndices;
};
