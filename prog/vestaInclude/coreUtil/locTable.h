#pragma once

// The localization table and its CSV parsers (for loaders and tools; most code uses localization.h).

#include <coreUtil/localization.h>
#include <coreUtil/hashNameMapBase.h>
#include <coreUtil/plural.h>
#include <baseUtil/simpleString.h>

// Receiver of the keys and texts the CSV parsers deliver.
class ICsvParserCB
{
public:
  virtual void allocateColumns(int count) = 0;
  virtual int getCount(bool full) = 0;
  // A buffer for a key of length - 1 characters and its NUL.
  virtual char *addKey(int id, int length) = 0;
  // The key's id, or a negative value for a new key.
  virtual int getKey(const char *key, bool full) = 0;
  // Registers the key written into the addKey buffer; takes the buffer over.
  virtual void onKeyProcessed(int id, char *key, bool full) = 0;
  // A buffer of length bytes for the key's text; lang_idx -1 for the single-language part.
  virtual char *addValue(int key_id, int length, int lang_idx) = 0;
  virtual void onValueProcessed(int key_id, char *text) = 0;
  virtual void reserve(int rows) = 0;

protected:
  ~ICsvParserCB() = default;
};

// Tab with the count() spelling of the table code.
template <class T>
class LocTab : public Tab<T>
{
public:
  using Tab<T>::Tab;
  int count() const { return (int)this->size(); }
};

// Entries of the single-language part; entries never move once made, so handles stay valid.
class LocEntryArray
{
public:
  static constexpr int CHUNK_SHIFT = 10;
  static constexpr int CHUNK = 1 << CHUNK_SHIFT;

  LocEntryArray() : chunks(inimem) {}
  LocEntryArray(const LocEntryArray &) = delete;
  LocEntryArray &operator=(const LocEntryArray &) = delete;
  ~LocEntryArray() { clear(); }

  int count() const { return cnt; }
  LocalizedTextEntry &operator[](int i) { return chunks[i >> CHUNK_SHIFT][i & (CHUNK - 1)]; }
  const LocalizedTextEntry &operator[](int i) const { return chunks[i >> CHUNK_SHIFT][i & (CHUNK - 1)]; }
  // Grows to n entries; new entries hold no text.
  void resize(int n);
  bool contains(const LocalizedTextEntry *e) const;
  // Drops the entries (their texts are the owner's business).
  void clear();

private:
  Tab<LocalizedTextEntry *> chunks;
  int cnt = 0;
};

class LocalizationTable
{
public:
  static constexpr int MAX_KEY_LEN = 256;

  LocEntryArray table;
  HashNameMapBaseIdType<32> map{1024, strmem};
  plural_form_fn_t pluralFormFunc = nullptr;
  HashNameMapBaseIdType<32> mapCI{1024, strmem};
  LocTab<int> mapCItoCS{midmem};
  LocTab<char *> tableFull{inimem};
  HashNameMapBaseIdType<32> mapFull{1024, strmem};
  HashNameMapBaseIdType<32> fullLangList{1024, strmem};
  LocTab<plural_form_fn_t> pluralFormFuncFull{midmem};

  static SimpleString lastFileNameForDebug;

  LocalizationTable();
  ~LocalizationTable();

  bool loadCsv(const char *file_name, const char *lang);
  bool loadCsv(const char *file_name, int col);
  bool loadCsv(const char *data, int len, int col);
  bool loadCsvV2(const char *data, int len, int col);
  bool loadCsvFull(const char *file_name);
  bool loadCsvV2Full(const char *data, int len, const int *lang_cols);
  // Languages past the end of lang_cols get no texts.
  bool loadCsvV2Full(const char *data, int len, const Tab<int> &lang_cols);

  int langCount() const { return fullLangList.nameCount(); }
  LocalizedTextEntry *getTextId(int idx);
  const char *getFullText(int key_idx, int lang_idx) const;

  // Parsers (use no table data). Every read stays inside [data, data + len).
  static int getColForLang(const char *data, int len, const char *lang);
  static bool parseCsvV2(const char *data, int len, int col, ICsvParserCB &cb, bool skip_header);
  // lang_cols has one entry per language index (negative: the language has no column).
  static bool parseCsvV2Full(const char *data, int len, const int *lang_cols, int lang_count, ICsvParserCB &cb,
    bool skip_header);
  static bool parseCsvV2Full(const char *data, int len, const Tab<int> &lang_cols, ICsvParserCB &cb, bool skip_header)
  {
    return parseCsvV2Full(data, len, lang_cols.data(), (int)lang_cols.size(), cb, skip_header);
  }
};

// The table, or null before the first load.
LocalizationTable *get_localization_table();
// The table, created when needed.
LocalizationTable *demand_localization_table();
// The table lock (recursive).
void loc_lock();
void loc_unlock();
