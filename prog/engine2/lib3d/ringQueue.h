#pragma once

// Fixed-size ring of trivially copyable entries: it holds size - 1 of them (full when the slot after the
// write position is the read position). The multi-producer form advances its counters by 2 and claims
// the write slot with bit 0; consumers are serialised by a spin lock, so popping never copies a slot
// that a producer may be refilling.

#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/spinlock.h>

#include <atomic>
#include <stdint.h>
#include <type_traits>

namespace texmgr_internal
{
template <class T, bool MULTI_PRODUCER>
class RingQueue
{
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr uint32_t STEP = MULTI_PRODUCER ? 2 : 1;
  static constexpr uint32_t SHIFT = MULTI_PRODUCER ? 1 : 0;

public:
  RingQueue() = default;
  RingQueue(const RingQueue &) = delete;
  RingQueue &operator=(const RingQueue &) = delete;
  ~RingQueue() { free(); }

  // size 0 or a power of two; the slots start as init.
  void allocate(uint32_t size, const T &init)
  {
    VES_ASSERTF(!size || (size & (size - 1)) == 0, "queue size %u is not a power of two", size);
    free();
    if (size & (size - 1))
      return;
    if (size)
    {
      slots = (T *)midmem->alloc(sizeof(T) * size);
      for (uint32_t i = 0; i < size; i++)
        slots[i] = init;
    }
    queueSize = size;
    mask = size ? size - 1 : 0;
    writePos.store(0, std::memory_order_relaxed);
    readPos.store(0, std::memory_order_relaxed);
  }
  void free()
  {
    if (slots)
      midmem->free(slots);
    slots = nullptr;
    queueSize = mask = 0;
    writePos.store(0, std::memory_order_relaxed);
    readPos.store(0, std::memory_order_relaxed);
  }

  uint32_t size() const { return queueSize; }
  uint32_t count() const
  {
    return ((writePos.load(std::memory_order_acquire) >> SHIFT) - (readPos.load(std::memory_order_acquire) >> SHIFT)) & mask;
  }
  bool empty() const
  {
    return (writePos.load(std::memory_order_acquire) >> SHIFT) == (readPos.load(std::memory_order_acquire) >> SHIFT);
  }

  // False when the queue is full (or has no slots, which is also a failed check).
  bool tryPush(const T &v)
  {
    VES_ASSERTF_RETURN(queueSize, false, "attempt to push to empty queue");
    for (;;)
    {
      uint32_t w = writePos.load(std::memory_order_acquire);
      if (MULTI_PRODUCER && (w & 1))
      {
        __builtin_ia32_pause(); // another producer is filling its slot
        continue;
      }
      if ((((w >> SHIFT) + 1) & mask) == ((readPos.load(std::memory_order_acquire) >> SHIFT) & mask))
        return false;
      if constexpr (MULTI_PRODUCER)
      {
        if (!writePos.compare_exchange_weak(w, w | 1, std::memory_order_acq_rel))
          continue;
        slots[(w >> SHIFT) & mask] = v;
        writePos.store(w + STEP, std::memory_order_release);
      }
      else
      {
        slots[(w >> SHIFT) & mask] = v;
        writePos.store(w + STEP, std::memory_order_release);
      }
      return true;
    }
  }

  bool pop(T &out)
  {
    OSSpinlockScopedLock g(popLock);
    const uint32_t r = readPos.load(std::memory_order_relaxed);
    if ((writePos.load(std::memory_order_acquire) >> SHIFT) == (r >> SHIFT))
      return false;
    out = slots[(r >> SHIFT) & mask];
    readPos.store(r + STEP, std::memory_order_release);
    return true;
  }

  // Entries still queued, oldest first (no concurrent producers or consumers).
  template <class F>
  void forEachQueued(F &&f)
  {
    for (uint32_t r = readPos.load() >> SHIFT, w = writePos.load() >> SHIFT; r != w; r++)
      f(slots[r & mask]);
  }

private:
  alignas(64) std::atomic<uint32_t> writePos{0};
  alignas(64) std::atomic<uint32_t> readPos{0};
  alignas(64) T *slots = nullptr;
  uint32_t queueSize = 0, mask = 0;
  OSSpinlock popLock;
};
} // namespace texmgr_internal
