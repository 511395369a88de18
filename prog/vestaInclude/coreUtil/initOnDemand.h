#pragma once

// Holder of one object created on first demand (from inimem). Creation is serialised by a
// process-wide recursive lock, so racing first demands make one object.

#include <memory/vestaMem.h>
#include <new>

// Destroy held objects when their holders are destroyed at program exit (false: leave them to the process end).
extern bool g_destroy_init_on_demand_in_dtor;

void init_on_demand_lock();
void init_on_demand_unlock();

template <class T, bool FAST = true>
class InitOnDemand
{
public:
  InitOnDemand() = default;
  InitOnDemand(const InitOnDemand &) = delete;
  InitOnDemand &operator=(const InitOnDemand &) = delete;
  ~InitOnDemand()
  {
    if (g_destroy_init_on_demand_in_dtor)
      demandDestroy();
  }

  T *demandInit()
  {
    T *p = __atomic_load_n(&obj, __ATOMIC_ACQUIRE);
    if (p)
      return p;
    init_on_demand_lock();
    p = obj;
    if (!p)
    {
      p = new (inimem->alloc(sizeof(T))) T;
      __atomic_store_n(&obj, p, __ATOMIC_RELEASE);
    }
    init_on_demand_unlock();
    return p;
  }
  // Destroys and frees the object; a later demand makes a new one.
  void demandDestroy()
  {
    init_on_demand_lock();
    T *p = obj;
    __atomic_store_n(&obj, (T *)nullptr, __ATOMIC_RELEASE);
    init_on_demand_unlock();
    if (p)
    {
      p->~T();
      inimem->free(p);
    }
  }

  T *get() const { return __atomic_load_n(&obj, __ATOMIC_ACQUIRE); }
  T *operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

private:
  T *obj = nullptr;
};
