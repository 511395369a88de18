// Plural-form rules and the start-up of the localization from a settings block.

#include "locPriv.h"

#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <coreUtil/strTable.h>

#include <string.h>

int indo_europian_plural(int n) { return n == 1 ? 0 : 1; }

// The last two digits overrule the last one for the teens: 21 gives 0 and 22 gives 1, but 11 and
// 12 give 2.
int slavic_plural(int n)
{
  int d = n % 10, h = n % 100;
  if (d == 1 && h != 11)
    return 0;
  if (d >= 2 && d <= 4 && (h < 10 || h > 19))
    return 1;
  return 2;
}

// Tests the whole number, not its last digit, so 22 gives 2 where slavic_plural gives 1.
int czech_plural(int n) { return n == 1 ? 0 : (n >= 2 && n <= 4) ? 1 : 2; }

// Only 1 itself takes form 0: 21 gives 2, unlike in slavic_plural, while 22 gives 1 and 12 gives
// 2.
int polish_plural(int n)
{
  if (n == 1)
    return 0;
  int d = n % 10, h = n % 100;
  return (d >= 2 && d <= 4 && (h < 10 || h > 19)) ? 1 : 2;
}

int romanian_plural(int n)
{
  if (n == 1)
    return 0;
  // The last two digits decide, with 0 as a special case: 0, 19 and 101 give 1, while 20, 100 and
  // 120 give 2.
  int h = n % 100;
  return (n == 0 || (h >= 1 && h <= 19)) ? 1 : 2;
}

// Stands in for languages without a rule, so callers get the same -1 as when there is no table and
// never have to test for a null function.
int null_plural(int) { return -1; }

plural_form_fn_t get_plural_form_function_for_lang(const char *lang)
{
  static const struct
  {
    const char *lang;
    plural_form_fn_t fn;
  } rules[] = {
    {"Turkish", indo_europian_plural},
    {"Portuguese", indo_europian_plural},
    {"Hungarian", indo_europian_plural},
    {"Georgian", indo_europian_plural},
    {"Greek", indo_europian_plural},
    {"Russian", slavic_plural},
    {"Serbian", slavic_plural},
    {"Ukrainian", slavic_plural},
    {"Belarusian", slavic_plural},
    {"Croatian", slavic_plural},
    {"Polish", polish_plural},
    {"Czech", czech_plural},
    {"Romanian", romanian_plural},
  };
  // Names are compared with case, so "russian" does not match and ends at null_plural.
  if (lang)
    for (const auto &r : rules)
      if (strcmp(r.lang, lang) == 0)
        return r.fn;
  return null_plural;
}

int get_plural_form_id(int n)
{
  LocalizationTable *t = get_localization_table();
  if (!t || !t->pluralFormFunc)
    return -1;
  return t->pluralFormFunc(n);
}

int get_plural_form_id_for_lang(const char *lang, int n)
{
  if (!lang || !*lang)
    return -1;
  LocalizationTable *t = get_localization_table();
  if (!t)
    return -1;
  // The language's index in fullLangList also selects its rule, which is why
  // startup_localization_V2 fills the two lists together. An unlisted language or an empty slot
  // gives -1.
  int i = t->fullLangList.getNameId(lang);
  if (i < 0 || i >= t->pluralFormFuncFull.count() || !t->pluralFormFuncFull[i])
    return -1;
  return t->pluralFormFuncFull[i](n);
}

namespace
{
// The five most common languages are matched here; get_plural_form_function_for_lang knows the rest.
plural_form_fn_t plural_rule_of(const char *lang)
{
  static const char *const common[] = {"English", "French", "Italian", "German", "Spanish"};
  for (const char *c : common)
    if (lang && strcmp(c, lang) == 0)
      return indo_europian_plural;
  return get_plural_form_function_for_lang(lang);
}

// Values of every string parameter called `name`, in order (or reversed).
void collect_files(const DataBlock *blk, const char *name, bool reverse, Tab<const char *> &out)
{
  // Cleared first because startup_localization_V2 reuses one array for both file lists. The
  // collected pointers belong to blk, which must outlive their use.
  out.clear();
  if (!blk)
    return;
  int nid = blk->getNameId(name);
  for (int i = 0; nid >= 0 && i < blk->paramCount(); i++)
    if (blk->getParamNameId(i) == nid && blk->getParamType(i) == DataBlock::TYPE_STRING)
      out.push_back(blk->getStr(i));
  // Swaps from both ends inwards: a, b, c becomes c, b, a. With an empty list b starts at -1 and
  // nothing happens.
  if (reverse)
    for (intptr_t a = 0, b = out.size() - 1; a < b; a++, b--)
    {
      const char *t = out[a];
      out[a] = out[b];
      out[b] = t;
    }
}

const DataBlock *sub_block(const DataBlock &blk, const char *name) { return blk.getBlockByName(blk.getNameId(name)); }

// Rearranges the full texts after the language list has changed. They lie key by key with one slot
// per language, so a new language count shifts nearly every index.
void relayout_full_part(LocalizationTable &t, const Tab<char *> &old_names)
{
  int keys = t.mapFull.nameCount(), old_n = (int)old_names.size(), new_n = t.langCount();
  // Without keys, or with a size that does not fit the old language count, slots cannot be matched
  // to languages, so the table starts again with empty ones.
  if (keys == 0 || t.tableFull.count() != keys * old_n)
  {
    t.tableFull.clear();
    t.tableFull.resize((intptr_t)keys * new_n);
    for (char *&p : t.tableFull)
      p = nullptr;
    return;
  }
  LocTab<char *> moved(inimem);
  moved.resize((intptr_t)keys * new_n);
  for (char *&p : moved)
    p = nullptr;
  for (int j = 0; j < old_n; j++)
  {
    // Languages are matched by name. With 2 old and 3 new languages, key 4 of old language 1 sits
    // at 1 + 4 * 2 = 9 and, if that language is now number 0, moves to 0 + 4 * 3 = 12.
    int nj = t.fullLangList.getNameId(old_names[j]);
    for (int k = 0; k < keys; k++)
    {
      char *&txt = t.tableFull[j + k * old_n];
      if (nj >= 0)
        moved[nj + k * new_n] = txt;
      else if (txt && !loc_priv::locStrTable.contains(txt))
        inimem->free(txt);
      // The text now belongs to moved or has been released, so the old slot must not keep the
      // pointer. Texts inside locStrTable are part of a shared block and are not freed one by one.
      txt = nullptr;
    }
  }
  static_cast<Tab<char *> &>(t.tableFull) = static_cast<Tab<char *> &&>(moved);
}

// Releases the lock on whichever path leaves the function.
struct LocGuard
{
  LocGuard() { loc_lock(); }
  ~LocGuard() { loc_unlock(); }
};
} // namespace

bool startup_localization_V2(const DataBlock &blk, const char *lang)
{
  LocGuard g;
  LocalizationTable *t = demand_localization_table();
  if (!lang)
    lang = get_default_lang(blk);
  SimpleString lang_copy(lang); // the text of get_default_lang may change while loading
  lang = lang_copy.str();
  bool reverse = blk.getBool("reverseLoad", false);
  bool ok = true;

  Tab<const char *> files(tmpmem);
  collect_files(sub_block(blk, "locTable"), "file", reverse, files);
  // A file that fails is logged and turns the result false, but the remaining files are still
  // loaded.
  for (const char *f : files)
    if (!t->loadCsv(f, lang))
    {
      logerr("can't load localization table from %s", f);
      ok = false;
    }
  t->pluralFormFunc = plural_rule_of(lang);

  const DataBlock *full = sub_block(blk, "locTableFull");
  if (full && full->paramCount() > 0)
  {
    const DataBlock *tr = sub_block(blk, "text_translation");
    // As in get_default_lang, a platform block replaces the general list instead of adding to it.
    if (tr)
      if (const DataBlock *plat = sub_block(*tr, get_platform_string_id()))
        tr = plat;
    // Texts already in the full part move to the new language indices (those of a dropped language are freed).
    Tab<char *> old_names(tmpmem);
    // The old names are copied before the list is cleared, because relayout_full_part needs them
    // to find where each language went.
    for (int i = 0; i < t->langCount(); i++)
      old_names.push_back(str_dup(t->fullLangList.getNameSlow(i), tmpmem));
    t->fullLangList.clear();
    t->pluralFormFuncFull.clear();
    for (int i = 0; tr && i < tr->paramCount(); i++)
      if (tr->getParamType(i) == DataBlock::TYPE_STRING)
      {
        const char *l = tr->getStr(i);
        int id = t->fullLangList.addNameId(l);
        // A new language gets the next index, which equals the number of rules so far. One listed
        // twice returns its earlier index and adds no rule, so both lists stay aligned.
        if (id == (int)t->pluralFormFuncFull.size())
          t->pluralFormFuncFull.push_back(plural_rule_of(l));
      }
    // Must run after the new list is complete and before the full files load, so that those find a
    // table laid out for the new languages.
    relayout_full_part(*t, old_names);
    for (char *n : old_names)
      tmpmem->free(n);
    collect_files(full, "file", reverse, files);
    for (const char *f : files)
      if (!t->loadCsvFull(f))
      {
        logerr("can't load full localization table from %s", f);
        ok = false;
      }
  }
  rebuild_str_table();
  return ok;
}

// The column comes as a number, so there is no language name to choose a plural rule by, and this
// function sets none. A locTableFull block is only reported and does not change the result.
bool startup_localization(const DataBlock &blk, int col)
{
  LocGuard g;
  LocalizationTable *t = demand_localization_table();
  bool ok = true;
  Tab<const char *> files(tmpmem);
  collect_files(sub_block(blk, "locTable"), "file", false, files);
  for (const char *f : files)
    if (!t->loadCsv(f, col))
    {
      logerr("can't load localization table from %s", f);
      ok = false;
    }
  if (sub_block(blk, "locTableFull"))
    logerr("%s block not supported for %s", "locTableFull", "startup_localization");
  return ok;
}
