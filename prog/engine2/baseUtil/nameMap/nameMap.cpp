/*
 * Keeps owned strings in a table where a name's id is its slot index; adding scans for a match
 * under a case-sensitive or case-insensitive comparison. Removal leaves a null slot, so other ids
 * stay put until the last live name goes and the table is emptied. Saving and loading go in slot
 * order, which keeps the ids.
 */
#include <baseUtil/nameMap.h>
#include <osApiWrappers/vestaLocalConv.h>
#include "nameMapStreamUtil.h"

using namespace namemap_detail;

void BaseNameMap::clear()
{
  for (char *s : names)
    if (s)
      strmem->free(s);
  names.clear_and_shrink();
  liveNames = 0;
}

void BaseNameMap::copyFrom(const BaseNameMap &nm)
{
  // Clearing first would free the very strings about to be copied.
  if (&nm == this)
    return;
  clear();
  int n = (int)nm.names.size();
  if (n <= 0)
    return;
  names.reserve(n > 8 ? n : 8);
  names.resize(n);
  for (int i = 0; i < n; i++)
    names[i] = nm.names[i] ? str_dup(nm.names[i], strmem) : nullptr;
  liveNames = nm.liveNames;
}

int BaseNameMap::removeNameId(int name_id)
{
  if ((unsigned)name_id >= (unsigned)names.size() || !names[name_id])
    return -1;
  strmem->free(names[name_id]);
  names[name_id] = nullptr;
  // Once no live name is left the null slots go too, so the next name added gets id 0.
  if (--liveNames <= 0)
    clear();
  return name_id;
}

template <class Eq>
int BaseNameMap::addName(const char *name, Eq eq)
{
  if (!name)
    return -1;
  int freeId = -1;
  for (int i = 0, n = (int)names.size(); i < n; i++)
  {
    // The last hole wins: with slots a, null, b, null a new name gets id 3. The scan still runs to
    // the end, since a match may follow a hole.
    if (!names[i])
      freeId = i;
    else if (eq(names[i], name))
      return i;
  }
  char *s = str_dup(name, strmem);
  liveNames++;
  if (freeId >= 0)
  {
    names[freeId] = s;
    return freeId;
  }
  intptr_t cnt = names.size();
  // A full table of 100 reserves (100 / 100 + 1) * 100 = 200 slots.
  if (cnt == names.capacity())
    names.reserve((cnt / 100 + 1) * 100); // grows 100 entries at a time
  return (int)names.append(1, &s);
}

static bool eq_cs(const char *a, const char *b) { return strcmp(a, b) == 0; }
static bool eq_ci(const char *a, const char *b) { return vd_stricmp(a, b) == 0; }

int NameMap::getNameId(const char *name) const { return findName(name, eq_cs); }
int NameMap::addNameId(const char *name) { return addName(name, eq_cs); }
int NameMap::removeName(const char *name) { return removeNameId(getNameId(name)); }

int NameMapCI::getNameId(const char *name) const { return findName(name, eq_ci); }
int NameMapCI::addNameId(const char *name) { return addName(name, eq_ci); }
int NameMapCI::removeName(const char *name) { return removeNameId(getNameId(name)); }

void BaseNameMap::save(IGenSave &cwr, bool le) const
{
  int n = (int)names.size();
  write_u32(cwr, uint32_t(n), le);
  // Padding is measured from here, after the count: names ab and cde take 4 + 5 = 9 bytes, so 3
  // zeros follow.
  int start = cwr.tell();
  for (int i = 0; i < n; i++)
  {
    size_t len = names[i] ? strlen(names[i]) : 0;
    NAMEMAP_CHECK(len < (1u << 16), "len<(1<<16)");
    write_u16(cwr, unsigned(len & 0xFFFF), le);
  }
  for (int i = 0; i < n; i++)
  {
    size_t len = names[i] ? (strlen(names[i]) & 0xFFFF) : 0;
    if (len)
      cwr.write(names[i], int(len));
  }
  write_pad(cwr, cwr.tell() - start);
}

bool BaseNameMap::load(IGenLoad &crd, bool le)
{
  clear();
  uint32_t n = read_u32(crd, le);
  if (n > 0xFFFF)
    return false;
  int start = crd.tell();
  if (n == 0)
    return true;

  names.resize(n);
  // Null slots let clear() run on the failure path below, before any string is allocated.
  for (uint32_t i = 0; i < n; i++)
    names[i] = nullptr;
  liveNames = int(n);

  Tab<uint16_t> lens(tmpmem);
  lens.resize(n);
  for (uint32_t i = 0; i < n; i++)
  {
    lens[i] = read_u16(crd, le);
    if (lens[i] > 32766)
    {
      clear();
      return false;
    }
  }
  for (uint32_t i = 0; i < n; i++)
  {
    char *s = (char *)strmem->alloc(lens[i] + 1);
    s[0] = s[lens[i]] = 0;
    names[i] = s;
    if (lens[i])
      crd.read(s, lens[i]);
  }
  skip_pad(crd, crd.tell() - start);
  return true;
}
