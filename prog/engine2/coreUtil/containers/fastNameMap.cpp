/*
 * Maps names to ids through an array sorted by name that owns a copy of each name, and holds the
 * string block clean-up and a process-wide lock. The Ex variant also lists names by id, borrowing
 * the pointers owned by the sorted entries, so that list must not outlive them.
 */
#include <coreUtil/fastNameMap.h>
#include <coreUtil/initOnDemand.h>
#include <coreUtil/strTable.h>
#include <kernel/vestaAssert.h>

#include <pthread.h>

int FastNameMap::addNameId(const char *name, int id)
{
  if (!name)
    return -1;
  int old = getNameId(name);
  if (old >= 0)
    return old;
  // A negative id asks for the next number: with 3 entries stored the new one gets id 3.
  Entry e = {str_dup(name, mem), id < 0 ? (int32_t)count : (int32_t)id};
  if (caseInsensitive)
    tab_sorted_insert(entries, count, capacity, mem, e, e.name, LambdaStricmp());
  else
    tab_sorted_insert(entries, count, capacity, mem, e, e.name, LambdaStrcmp());
  return e.id;
}

void FastNameMap::clear()
{
  for (int64_t i = 0; i < count; i++)
    mem->free((void *)entries[i].name);
  if (entries)
    mem->free(entries);
  entries = nullptr;
  count = capacity = 0;
}

int FastNameMapEx::addNameId(const char *name)
{
  if (!name)
    return -1;
  int id = getNameId(name);
  if (id >= 0)
    return id;
  id = FastNameMap::addNameId(name, (int)count);
  // Entries are ordered by name, not id, so the stored copy has to be searched for after the
  // insert.
  const char *copy = entries[findIndex(name)].name;
  // Grows in steps of 32: size 0 reserves 32, size 32 reserves 64.
  if (names.capacity() <= (intptr_t)names.size())
    names.reserve((names.size() + 32) & ~intptr_t(31));
  names.push_back(copy);
  return id;
}

char *StrTable::allocBlock(int64_t sz) { return (char *)strmem->alloc((size_t)sz); }

void StrTable::freeOld(char *old)
{
  if (old)
    strmem->free(old);
}

// Reported as the check of build, where the strings are packed.
void StrTable::checkEnd(const char *m, const char *end)
{
  if (m != end && vesta_assert_failed(false, __FILE__, __LINE__, "build", "m == (data + l)", nullptr))
    VES_DEBUG_BREAK();
}

void StrTable::clear()
{
  freeOld(data);
  data = nullptr;
  size = 0;
}

bool g_destroy_init_on_demand_in_dtor = false;

// Recursive, so a thread that already holds the lock can take it again without blocking itself.
static pthread_mutex_t init_on_demand_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
void init_on_demand_lock() { pthread_mutex_lock(&init_on_demand_mutex); }
void init_on_demand_unlock() { pthread_mutex_unlock(&init_on_demand_mutex); }
