// Key lookups, missing-key copies and reports, run-time keys.

#include "locPriv.h"

#include <coreUtil/strTable.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <string.h>

using namespace loc_priv;

namespace
{
// Texts added at run time, by key. lookup() tries them only after the table has missed.
FastStrStrMap addRtLoc(tmpmem, false);
FastNameMap addRtLocStrings(tmpmem, false);
FastNameMapEx fakeLocKeys(tmpmem, false, tmpmem);
Tab<uint32_t> missing_loc_keys(midmem);

// Marks a handle that is the address of a run-time text instead of a table entry. Both low bits of
// the address must be zero for this to be undone: 0x1000 becomes 0x1003 and is masked back to
// 0x1000.
constexpr uintptr_t RT_TAG = 3;

// Messages stay on unless the settings have a debug block that sets L10nMsg to false.
bool missing_key_messages_enabled()
{
  const DataBlock *settings = loc_get_settings();
  if (!settings)
    return true;
  const DataBlock *dbg = settings->getBlockByName(settings->getNameId("debug"));
  return !dbg || dbg->getBool("L10nMsg", true);
}

// Key id in the single-language part, or -1 (steps 1 and 2 of a lookup).
int find_key_id(LocalizationTable *t, const char *key, bool ci)
{
  if (!ci)
    return t->map.getNameId(key);
  size_t n = strlen(key) + 1;
  char *lw = (char *)tmpmem->alloc(n);
  memcpy(lw, key, n);
  vd_strlwr(lw);
  // mapCI has its own numbering, so its id is translated through mapCItoCS into an id of the
  // case-sensitive map. An id beyond that array counts as not found.
  int id = -1;
  int ci_id = t->mapCI.getNameId(lw);
  if (ci_id >= 0 && ci_id < t->mapCItoCS.count())
    id = t->mapCItoCS[ci_id];
  tmpmem->free(lw);
  return id;
}

// A null or empty key, or a missing table, gives nullptr without any report. Otherwise the order
// is table, run-time texts, then the report.
LocalizedTextEntry *lookup(const char *key, bool ci, bool optional)
{
  if (!key || !*key)
    return nullptr;
  LocalizationTable *t = get_localization_table();
  if (!t)
    return nullptr;
  int id = find_key_id(t, key, ci);
  if (id >= 0)
    return t->getTextId(id);

  int64_t rt = addRtLoc.findIndex(key);
  if (rt >= 0 && addRtLoc[rt].id)
    return (LocalizedTextEntry *)((uintptr_t)addRtLoc[rt].id | RT_TAG);

  if (optional)
  {
    if (should_report_missing_key(key))
      debug("[LANG] no key '%s' in localization table", key);
    return nullptr;
  }
  // Checked before should_report_missing_key, so a key missed while messages are off is not marked
  // as reported and can still be logged once they are on.
  if (!missing_key_messages_enabled())
    return nullptr;
  if (should_report_missing_key(key))
    logerr("[LANG] error: no key '%s' in localization table", key);
  return nullptr;
}
} // namespace

LocalizedTextEntry *get_localized_text_id(const char *key, bool ci) { return lookup(key, ci, false); }
LocalizedTextEntry *get_optional_localized_text_id(const char *key, bool ci) { return lookup(key, ci, true); }

const char *get_localized_text(LocalizedTextEntry *id)
{
  LocalizationTable *t = get_localization_table();
  if (!t || !id)
    return "";
  // Has to come before the entry is touched: a tagged handle points at characters, not at a
  // LocalizedTextEntry. Real entries hold a pointer, so their alignment keeps the low bits zero.
  if (((uintptr_t)id & RT_TAG) == RT_TAG)
    return (const char *)((uintptr_t)id & ~RT_TAG);
  // A handle of another (shut down) table has no text here.
  if (!t->table.contains(id))
    return "";
  return id->text ? id->text : "";
}

// Looks only at the table: a key that has just a run-time text gives false here although
// get_localized_text_id finds it.
bool does_localized_text_exist(const char *key, bool ci)
{
  if (!key || !*key)
    return false;
  LocalizationTable *t = get_localization_table();
  return t && find_key_id(t, key, ci) >= 0;
}

// Unlike get_localized_text, a miss gives nullptr rather than an empty text, so callers must check
// the result.
const char *get_localized_text_for_lang(const char *key, const char *lang)
{
  if (!key || !*key || !lang || !*lang)
    return nullptr;
  LocalizationTable *t = get_localization_table();
  if (!t)
    return nullptr;
  int j = t->fullLangList.getNameId(lang);
  int k = t->mapFull.getNameId(key);
  if (j < 0 || k < 0)
    return nullptr;
  return t->getFullText(k, j);
}

// Returns a stored copy of the key, so the result does not depend on the caller's string. Asking
// again for the same key finds the same entry; the pointers last until loc_shutdown_missing_keys.
const char *get_fake_loc_for_missing_key(const char *key)
{
  if (!key)
    return nullptr;
  loc_lock();
  int id = fakeLocKeys.addNameId(key);
  const char *s = fakeLocKeys.getName(id);
  loc_unlock();
  return s;
}

bool should_report_missing_key(const char *key)
{
  if (!key)
    return false;
  // Bytes are sign-extended before the xor, so 0xE9 enters as 0xFFFFFFE9 and changes the upper
  // bits as well.
  uint32_t h = 2166136261u;
  for (const char *p = key; *p; p++)
    h = (h * 16777619u) ^ (uint32_t)(int32_t)(signed char)*p;

  // The search and the insert share one lock, so two threads missing the same key cannot both be
  // told to report it.
  loc_lock();
  // Finds the first stored hash not below h, which is also where a new one goes to keep the array
  // sorted: with 10, 20, 30 and h = 25, lo ends at 2 and the array becomes 10, 20, 25, 30.
  intptr_t lo = 0, hi = missing_loc_keys.size();
  while (lo < hi)
  {
    intptr_t mid = (lo + hi) / 2;
    if (missing_loc_keys[mid] < h)
      lo = mid + 1;
    else
      hi = mid;
  }
  bool fresh = !(lo < missing_loc_keys.size() && missing_loc_keys[lo] == h);
  if (fresh)
    missing_loc_keys.insert(lo, 1, &h);
  loc_unlock();
  return fresh;
}

void loc_shutdown_missing_keys() { fakeLocKeys.clear(); }

void add_rta_localized_key_text(const char *key, const char *text)
{
  VES_ASSERT_RETURN(key);
  LocalizationTable *t = demand_localization_table();
  if (t->map.getNameId(key) >= 0)
    return; // table texts win
  if (!text)
    text = "";
  // Equal texts share one interned copy, so the search by text finds it whether it was added now
  // or earlier.
  addRtLocStrings.addNameId(text);
  const char *interned = addRtLocStrings[addRtLocStrings.findIndex(text)].name;

  int64_t i = addRtLoc.findIndex(key);
  if (i >= 0)
  {
    if (addRtLoc[i].id)
      return; // the first run-time text of a key stays
    // The key is known but has no text yet, so it is filled in place, with a copy from the map's
    // own allocator.
    addRtLoc.data()[i].id = str_dup(interned, addRtLoc.getAllocator());
    return;
  }
  addRtLoc.addStr(key, interned);
}

void add_rta_localized_key_text(const DataBlock &blk)
{
  demand_localization_table();
  for (int i = 0; i < blk.paramCount(); i++)
    if (blk.getParamType(i) == DataBlock::TYPE_STRING)
      add_rta_localized_key_text(blk.getParamName(i), blk.getStr(i));
}

// Tagged handles point straight at these strings, so none obtained earlier may be used after this.
void clear_rta_localization()
{
  addRtLoc.clear();
  addRtLocStrings.clear();
}

void get_all_localization(Tab<const char *> &keys, Tab<const char *> &texts)
{
  LocalizationTable *t = get_localization_table();
  if (!t)
  {
    keys.clear();
    texts.clear();
    return;
  }
  // Table entries are indexed by key id, so keys[i] and texts[i] belong together. Both arrays
  // borrow their strings from the table.
  int n = t->table.count();
  keys.resize(n);
  texts.resize(n);
  for (int i = 0; i < n; i++)
  {
    const char *name = t->map.getNameSlow(i);
    keys[i] = name;
    texts[i] = t->table[i].text;
    const char **loc_keys = keys.data();
    VES_ASSERTF(loc_keys[i], "%d: key <%s>, val <%s>", i, name, texts[i]);
  }
}
