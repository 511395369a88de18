#pragma once

// Localized texts: one process-wide table of keys and texts loaded from CSV files.
//
// Lifetimes: a LocalizedTextEntry* handle stays valid across later loads (entries never move) until
// shutdown_localization. The text pointer that get_localized_text returns stays valid only until the
// next load into the table or shutdown: keep the handle and ask for the text again when needed.

#include <stdint.h>

class DataBlock;
class MemGeneralLoadCB;
class NameMap;
template <class T>
class Tab;

struct LocalizedTextEntry
{
  char *text;
};

// Loaders (all take the table lock, created on first demand).
bool load_localization_table_from_csv_V2(const char *file_name, const char *lang = nullptr);
bool load_localization_table_from_csv_V2(MemGeneralLoadCB *data, const char *lang = nullptr);
bool load_localization_table_from_csv(const char *file_name, int col);
bool load_localization_table_from_csv(MemGeneralLoadCB *data, int col);
// Loads one value column of a file without header row; a repeated key is fatal.
bool load_col_from_csv(const char *file_name, int col, NameMap *ids, Tab<char *> *texts);
// Packs every text into one block; call with the table lock held (the loaders do).
void rebuild_str_table();
void shutdown_localization();

// Lookups.
LocalizedTextEntry *get_localized_text_id(const char *key, bool ci = false);
LocalizedTextEntry *get_optional_localized_text_id(const char *key, bool ci = false);
// "" for a null handle or when there is no table.
const char *get_localized_text(LocalizedTextEntry *id);
bool does_localized_text_exist(const char *key, bool ci = false);
const char *get_localized_text_for_lang(const char *key, const char *lang);
// A copy of the key, the same pointer for the same key, valid until shutdown_localization.
const char *get_fake_loc_for_missing_key(const char *key);
bool should_report_missing_key(const char *key);

// Run-time keys: texts for keys that no table holds (table texts win).
void add_rta_localized_key_text(const DataBlock &blk);
void add_rta_localized_key_text(const char *key, const char *text);
void clear_rta_localization();

void get_all_localization(Tab<const char *> &keys, Tab<const char *> &texts);

// Asked for every repeated key of a CSV; false keeps the first text. Null: the later text wins.
extern bool (*ves_on_duplicate_loc_key)(const char *key);

// Language choice.
void set_default_lang_override(const char *lang);
bool is_default_lang_override_set();
const char *get_default_lang();
const char *get_default_lang(const DataBlock &blk);
const char *get_current_language();
const char *language_to_locale_code(const char *lang);
