// The localization table: single-language and all-languages parts filled from CSV files.

#include "locPriv.h"

#include <coreUtil/strTable.h>
#include <ioSys/fileIo.h>
#include <ioSys/memIo.h>
#include <baseUtil/nameMap.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <string.h>

// The loaders that take a file name set this once the file has been read and before it is parsed,
// so a file that can't be opened leaves the previous name in place.
SimpleString LocalizationTable::lastFileNameForDebug;

namespace loc_priv
{
InitOnDemand<LocalizationTable, true> locTable;
InitOnDemand<WinCritSec, true> locCs;
StrTable locStrTable;
} // namespace loc_priv
using namespace loc_priv;

// Null while no table exists. Code that needs one created must go through
// demand_localization_table() instead.
LocalizationTable *get_localization_table() { return locTable.get(); }

LocalizationTable *demand_localization_table() { return locTable.demandInit(); }

LocalizationTable::LocalizationTable()
{
  // The lower-case key map needs the case tables; they are all zero until filled.
  if (vd_charlwr('A') != 'a')
    vd_init_local_conv();
}

// The lock has to be re-entrant: load_localization_table_from_csv_V2 holds it through a LocGuard
// while loadCsvV2 takes it again on the same thread.
void loc_lock() { locCs.demandInit()->lock(); }
// Asks with get() and not demandInit(), so an unlock when no critical section exists does nothing
// instead of creating one.
void loc_unlock()
{
  if (WinCritSec *cs = locCs.get())
    cs->unlock();
}

// Grows only; an n at or below cnt changes nothing. Entries live in fixed chunks and growth moves
// just the chunk pointers, so the address of an entry stays valid while keys are added. Going from
// 0 to CHUNK + 1 entries takes two rounds: the first allocates a chunk and takes CHUNK entries,
// the second allocates another and takes 1.
void LocEntryArray::resize(int n)
{
  while (cnt < n)
  {
    int c = cnt >> CHUNK_SHIFT;
    if (c >= (int)chunks.size())
    {
      LocalizedTextEntry *e = (LocalizedTextEntry *)inimem->alloc(sizeof(LocalizedTextEntry) * CHUNK);
      // addValue and the table's destructor free a text that isn't null, so new entries must start
      // zeroed.
      memset((void *)e, 0, sizeof(LocalizedTextEntry) * CHUNK);
      chunks.push_back(e);
    }
    int take = CHUNK - (cnt & (CHUNK - 1));
    if (take > n - cnt)
      take = n - cnt;
    cnt += take;
  }
}

// Being inside a chunk's memory is not enough: slots at or beyond cnt are allocated but not yet
// entries, so the index is rebuilt from chunk and offset and compared with cnt.
bool LocEntryArray::contains(const LocalizedTextEntry *e) const
{
  for (intptr_t c = 0; c < chunks.size(); c++)
    if (e >= chunks[c] && e < chunks[c] + CHUNK)
      return (int)((c << CHUNK_SHIFT) + (e - chunks[c])) < cnt;
  return false;
}

// Frees the chunks but not the texts their entries point to. Those have to be released first, as
// ~LocalizationTable does in its body.
void LocEntryArray::clear()
{
  for (LocalizedTextEntry *e : chunks)
    inimem->free(e);
  chunks.clear_and_shrink();
  cnt = 0;
}

// A text is either its own inimem allocation or a part of the packed block of locStrTable. Only
// the first kind may be freed here, which is why contains() is asked for each pointer. The test
// works only while the block still exists, see shutdown_localization.
LocalizationTable::~LocalizationTable()
{
  for (int i = 0; i < table.count(); i++)
    if (table[i].text && !locStrTable.contains(table[i].text))
      inimem->free(table[i].text);
  for (char *t : tableFull)
    if (t && !locStrTable.contains(t))
      inimem->free(t);
}

// An index past the end is a caller's error and asserts, while a negative one quietly gives null,
// so the -1 of a failed key lookup can be passed straight in.
LocalizedTextEntry *LocalizationTable::getTextId(int idx)
{
  VES_ASSERT_RETURN(idx < table.count(), nullptr);
  if (idx < 0)
    return nullptr;
  return &table[idx];
}

const char *LocalizationTable::getFullText(int idx, int lang_idx) const
{
  VES_ASSERT_RETURN(idx < tableFull.count(), nullptr);
  // Texts are stored key by key, with langCount() slots for each key. With 3 languages, key 2 in
  // language 1 is slot 2 * 3 + 1 = 7. The product is taken in 64 bits so that it can't wrap before
  // the range check.
  int64_t full = (int64_t)idx * langCount() + lang_idx;
  return (idx >= 0 && lang_idx >= 0 && full < tableFull.count()) ? tableFull[(intptr_t)full] : nullptr;
}

namespace
{
// Count of an array, for the consistency check below.
struct CountOf
{
  int n;
  int count() const { return n; }
};

// Stores what the CSV parser finds. The full flag, or a lang_idx of 0 and up, selects mapFull and
// tableFull; otherwise map and table are used. A key's id is also its row, so a map and its table
// must grow together. The methods don't lock: the load methods hold a LocGuard around the parse.
class LocTableParserCB final : public ICsvParserCB
{
public:
  explicit LocTableParserCB(LocalizationTable *t) : locTbl(t) {}

  void allocateColumns(int) override {}
  int getCount(bool full) override { return (full ? locTbl->mapFull : locTbl->map).nameCount(); }
  // The buffer must come from tmpmem because onKeyProcessed frees it there once the key is
  // registered.
  char *addKey(int, int len) override
  {
    VES_ASSERT(len);
    return (char *)tmpmem->alloc(len + 1);
  }
  int getKey(const char *key, bool full) override
  {
    VES_ASSERT_RETURN(key, -1);
    return (full ? locTbl->mapFull : locTbl->map).getNameId(key);
  }
  void onKeyProcessed(int, char *data, bool full) override
  {
    int mul = full ? locTbl->langCount() : 1;
    VES_ASSERT_RETURN(data);
    int idx = (full ? locTbl->mapFull : locTbl->map).addNameId(data);
    VES_ASSERT(idx >= 0);
    if (idx >= 0)
    {
      // Room is made for the whole row of languages at once: with 3 languages, key id 4 needs (4 +
      // 1) * 3 = 15 slots.
      if (full)
        growFull((idx + 1) * mul);
      else
        locTbl->table.resize(idx + 1);
    }
    if (!full && idx >= 0)
    {
      // This lowers the key in place, so the case-sensitive map must have received the name
      // before.
      vd_strlwr(data);
      int idxCI = locTbl->mapCI.addNameId(data);
      VES_ASSERT(idxCI <= locTbl->mapCItoCS.count());
      // The id equals the array size only for a lower-case name not seen before, so the first
      // spelling wins. If "Key" gets id 0 and "KEY" id 1, both lower to id 0 in mapCI; the second
      // time the size is already 1, nothing is pushed, and entry 0 still leads to "Key".
      if (idxCI == (int)locTbl->mapCItoCS.size())
      {
        if (locTbl->mapCItoCS.capacity() <= locTbl->mapCItoCS.size())
        {
          intptr_t cap = locTbl->mapCItoCS.capacity();
          locTbl->mapCItoCS.reserve(cap > 0 ? cap + cap / 2 : 16);
        }
        locTbl->mapCItoCS.push_back(idx);
      }
    }
    tmpmem->free(data);
  }
  // Gives the parser a buffer that is already hooked into the table, replacing an earlier text of
  // the same key. A key or language outside the table yields null and leaves the slots alone.
  char *addValue(int key_id, int length, int lang_idx) override
  {
    char **slot;
    int mul, name_count;
    CountOf tbl;
    if (lang_idx < 0)
    {
      mul = 1;
      name_count = locTbl->map.nameCount();
      tbl.n = locTbl->table.count();
      if (key_id < 0 || key_id >= tbl.n)
        return nullptr;
      slot = &locTbl->table[key_id].text;
    }
    else
    {
      mul = locTbl->langCount();
      name_count = locTbl->mapFull.nameCount();
      tbl.n = (int)locTbl->tableFull.size();
      int i = lang_idx + key_id * mul;
      // Without the lang_idx test, a column too many would land in the next key's row: with 3
      // languages, key 2 and language 3 give slot 9, which is key 3 in language 0.
      if (key_id < 0 || lang_idx >= mul || i >= tbl.n)
        return nullptr;
      slot = &locTbl->tableFull[i];
    }
    // Holds as long as onKeyProcessed grows the table with each new name. It would fail if
    // langCount() changed after rows were stored, since the row width is not kept anywhere.
    VES_ASSERTF(tbl.count() == (lang_idx < 0 ? locTbl->map : locTbl->mapFull).nameCount()*mul,
      "tbl.count() = %d lang_idx %d mul %d nameCount()=%d", tbl.count(), lang_idx, mul, name_count);
    // An old text inside the packed block can't be freed alone; it stays there until the block is
    // rebuilt or cleared.
    if (*slot && !locStrTable.contains(*slot))
      inimem->free(*slot);
    *slot = (char *)inimem->alloc(length);
    return *slot;
  }
  void onValueProcessed(int, char *) override {}
  // Reserves capacity and leaves the size as it is, because addValue checks the size against the
  // number of names.
  void reserve(int rows) override
  {
    int64_t n = (int64_t)rows * locTbl->langCount();
    if (n > 0 && n > locTbl->tableFull.capacity())
      locTbl->tableFull.reserve((intptr_t)n);
  }

private:
  LocalizationTable *locTbl;

  // Never shrinks. Capacity grows by half or to n, whichever is larger: from 8 slots, a need of 9
  // reserves 12 and a need of 30 reserves 30. New slots are nulled because addValue and the
  // destructor read them.
  void growFull(int n)
  {
    Tab<char *> &t = locTbl->tableFull;
    int old = (int)t.size();
    if (n <= old)
      return;
    if (t.capacity() < n)
    {
      intptr_t cap = t.capacity() > 0 ? t.capacity() + t.capacity() / 2 : 8;
      t.reserve(cap > n ? cap : n);
    }
    t.resize(n);
    for (int i = old; i < n; i++)
      t[i] = nullptr;
  }
};

// The whole file plus a LF and a NUL, so that a last row without a row end is read like the others.
// Returns the byte count to parse (the LF included) or -1.
int read_whole_file(const char *file_name, char *&buf, IMemAlloc *mem)
{
  buf = nullptr;
  if (!file_name)
    return -1;
  FullFileLoadCB crd(file_name);
  if (!crd.fileHandle)
    return -1;
  int64_t len = vf_length(crd.fileHandle);
  // The limit keeps the length plus the added LF within an int.
  if (len < 0 || len > 0x7FFFFFF0)
    return -1;
  buf = (char *)mem->alloc((size_t)len + 2);
  // A short read counts as failure. The buffer is released here, so after -1 the caller has
  // nothing to free.
  if (len > 0 && crd.tryRead(buf, (int)len) != (int)len)
  {
    mem->free(buf);
    buf = nullptr;
    return -1;
  }
  buf[len] = '\n';
  buf[len + 1] = 0;
  return (int)len + 1;
}

struct LocGuard
{
  LocGuard() { loc_lock(); }
  ~LocGuard() { loc_unlock(); }
};
} // namespace

// Column choice falls back in steps: the requested language, then the default one, then column 0.
// A missing language therefore still loads texts, and false means that reading or parsing failed.
bool LocalizationTable::loadCsv(const char *file_name, const char *lang)
{
  char *buf;
  int len = read_whole_file(file_name, buf, tmpmem);
  if (len < 0)
    return false;
  lastFileNameForDebug = file_name;
  int col = getColForLang(buf, len, lang);
  if (col < 0)
    col = getColForLang(buf, len, get_default_lang());
  if (col < 0)
    col = 0;
  bool ok = loadCsvV2(buf, len, col);
  tmpmem->free(buf);
  return ok;
}

bool LocalizationTable::loadCsv(const char *file_name, int col)
{
  char *buf;
  int len = read_whole_file(file_name, buf, tmpmem);
  if (len < 0)
    return false;
  lastFileNameForDebug = file_name;
  bool ok = loadCsv(buf, len, col);
  tmpmem->free(buf);
  return ok;
}

bool LocalizationTable::loadCsv(const char *data, int len, int col)
{
  LocGuard g;
  LocTableParserCB cb(this);
  return parseCsvV2(data, len, col, cb, false);
}

bool LocalizationTable::loadCsvV2(const char *data, int len, int col)
{
  LocGuard g;
  LocTableParserCB cb(this);
  return parseCsvV2(data, len, col, cb, true);
}

bool LocalizationTable::loadCsvFull(const char *file_name)
{
  char *buf;
  int len = read_whole_file(file_name, buf, tmpmem);
  if (len < 0)
    return false;
  lastFileNameForDebug = file_name;
  // Columns by language index, also addressable by language name.
  struct LangCols
  {
    Tab<int> cols{midmem};
    HashNameMapBaseIdType<32> &langs;
    explicit LangCols(HashNameMapBaseIdType<32> &l) : langs(l) {}
    int &operator[](int i) { return cols[i]; }
    int operator[](const char *name) const
    {
      int i = langs.getNameId(name);
      return i >= 0 ? cols[i] : -1;
    }
  } lang_col(fullLangList);
  int n = langCount();
  // Entries beyond langCount() are padding; loadCsvV2Full hands the parser just the first
  // langCount() columns.
  lang_col.cols.resize(n > 16 ? n : 16);
  for (int i = 0; i < n; i++)
  {
    lang_col[i] = getColForLang(buf, len, fullLangList.getNameIdSlow(i));
    VES_ASSERTF(lang_col[fullLangList.getNameIdSlow(i)] >= 0, "Language '%s' not found.", fullLangList.getNameIdSlow(i));
  }
  // A language without a column (when the check lets us go on) just gets no texts from this file.
  bool ok = loadCsvV2Full(buf, len, lang_col.cols.data());
  tmpmem->free(buf);
  return ok;
}

bool LocalizationTable::loadCsvV2Full(const char *data, int len, const int *lang_cols)
{
  LocGuard g;
  LocTableParserCB cb(this);
  return parseCsvV2Full(data, len, lang_cols, langCount(), cb, true);
}

bool LocalizationTable::loadCsvV2Full(const char *data, int len, const Tab<int> &lang_cols)
{
  LocGuard g;
  LocTableParserCB cb(this);
  // The smaller count is used so that neither the column array nor the row of languages is
  // overrun: 2 columns for 5 languages fill languages 0 and 1.
  int n = (int)lang_cols.size() < langCount() ? (int)lang_cols.size() : langCount();
  return parseCsvV2Full(data, len, lang_cols.data(), n, cb, true);
}

// Data of a memory stream, ended by a LF when its last row has no row end (see read_whole_file).
static int copy_stream_data(MemGeneralLoadCB *data, char *&buf)
{
  // Missing data becomes a single LF. Three bytes without a row end come back as length 4, and the
  // same bytes already ended by a LF also give 4. The caller frees buf from tmpmem.
  int sz = (data && data->data()) ? data->size() : 0;
  if (sz < 0)
    sz = 0;
  buf = (char *)tmpmem->alloc((size_t)sz + 2);
  if (sz)
    memcpy(buf, data->data(), sz);
  bool ended = sz > 0 && (buf[sz - 1] == '\n' || buf[sz - 1] == '\r');
  if (!ended)
    buf[sz++] = '\n';
  buf[sz] = 0;
  return sz;
}

// The lock covers both the load and the packing, so another thread that takes it can't meet the
// table between the two.
bool load_localization_table_from_csv_V2(const char *file_name, const char *lang)
{
  LocGuard g;
  LocalizationTable *t = demand_localization_table();
  if (!lang)
    lang = get_default_lang();
  SimpleString lang_copy(lang); // get_default_lang's text may change while loading
  bool ok = t->loadCsv(file_name, lang_copy.get() ? lang_copy.get() : "");
  if (ok)
    rebuild_str_table();
  return ok;
}

bool load_localization_table_from_csv_V2(MemGeneralLoadCB *data, const char *lang)
{
  LocGuard g;
  LocalizationTable *t = demand_localization_table();
  if (!lang)
    lang = get_default_lang();
  SimpleString lang_copy(lang);
  // The table has been created by now even if there is nothing to parse. Empty data is a failure
  // here, whereas the overload taking a column number reports success.
  if (!data || !data->data() || data->size() <= 0)
    return false;
  char *buf;
  int len = copy_stream_data(data, buf);
  const char *l = lang_copy.get() ? lang_copy.get() : "";
  int col = LocalizationTable::getColForLang(buf, len, l);
  if (col < 0)
    col = LocalizationTable::getColForLang(buf, len, get_default_lang());
  if (col < 0)
    col = 0;
  bool ok = t->loadCsvV2(buf, len, col);
  tmpmem->free(buf);
  if (ok)
    rebuild_str_table();
  return ok;
}

// Doesn't pack afterwards: the new texts remain separate allocations until some later
// rebuild_str_table().
bool load_localization_table_from_csv(const char *file_name, int col)
{
  LocGuard g;
  return demand_localization_table()->loadCsv(file_name, col);
}

bool load_localization_table_from_csv(MemGeneralLoadCB *data, int col)
{
  LocGuard g;
  LocalizationTable *t = demand_localization_table();
  if (!data || !data->data() || data->size() <= 0)
    return true; // nothing to read
  char *buf;
  int len = copy_stream_data(data, buf);
  bool ok = t->loadCsv(buf, len, col);
  tmpmem->free(buf);
  return ok;
}

namespace
{
// Collects one column into the caller's containers, where a key's id is meant to equal the index
// of its text. That holds only if ids and texts start with equal counts. The texts are inimem
// allocations left to the caller.
class ColLoaderCB final : public ICsvParserCB
{
public:
  ColLoaderCB(NameMap *i, Tab<char *> *t) : ids(i), texts(t) {}

  void allocateColumns(int count) override
  {
    if (count >= 1)
      texts->reserve(count);
  }
  int getCount(bool) override { return (int)texts->size(); }
  char *addKey(int, int len) override { return (char *)memalloc(len); }
  int getKey(const char *, bool) override { return -1; }
  void onKeyProcessed(int, char *key, bool) override
  {
    if (ids->getNameId(key) >= 0)
      VES_FATAL("Duplicate localization table entry '%s'", (const char *)key);
    else
      ids->addNameId(key);
    memfree_anywhere(key);
  }
  char *addValue(int, int len, int) override { return (char *)inimem->alloc(len); }
  void onValueProcessed(int, char *text) override
  {
    if (texts->capacity() <= texts->size())
    {
      intptr_t cap = texts->capacity();
      texts->reserve(cap > 0 ? cap + cap / 2 : 8);
    }
    texts->push_back(text);
  }
  void reserve(int) override {}

private:
  NameMap *ids;
  Tab<char *> *texts;
};
} // namespace

bool load_col_from_csv(const char *file_name, int col, NameMap *ids, Tab<char *> *texts)
{
  if (!ids || !texts)
    return false;
  LocGuard g;
  char *buf;
  int len = read_whole_file(file_name, buf, tmpmem);
  if (len < 0)
    return false;
  ColLoaderCB cb(ids, texts);
  // A repeated key (if the fatal path returns) keeps its first id; its text is not added, so ids and
  // text indices stay aligned.
  struct DupGuard final : ICsvParserCB
  {
    ColLoaderCB &c;
    NameMap *ids;
    bool dropText = false;
    DupGuard(ColLoaderCB &cc, NameMap *i) : c(cc), ids(i) {}
    void allocateColumns(int n) override { c.allocateColumns(n); }
    int getCount(bool f) override { return c.getCount(f); }
    char *addKey(int id, int len) override { return c.addKey(id, len); }
    int getKey(const char *k, bool f) override { return c.getKey(k, f); }
    void onKeyProcessed(int id, char *key, bool f) override
    {
      // A name count that hasn't changed reveals a repeated key. The flag is set anew for each
      // key, so a dropped text doesn't affect the row after it.
      int before = ids->nameCount();
      c.onKeyProcessed(id, key, f);
      dropText = ids->nameCount() == before;
    }
    char *addValue(int id, int len, int l) override { return dropText ? nullptr : c.addValue(id, len, l); }
    void onValueProcessed(int id, char *t) override { c.onValueProcessed(id, t); }
    void reserve(int r) override { c.reserve(r); }
  } guard(cb, ids);
  bool ok = LocalizationTable::parseCsvV2(buf, len, col, guard, false);
  tmpmem->free(buf);
  return ok;
}

// Packs the texts of both tables into one block. It collects the addresses of the pointers, not
// the texts, because build() redirects each pointer to the new place. Text pointers obtained
// before this call must not be used after it.
void rebuild_str_table()
{
  LocalizationTable *t = locTable.get();
  if (!t)
    return;
  Tab<char **> slots(tmpmem);
  slots.reserve(t->table.count() * 2 > 16 ? t->table.count() * 2 : 16);
  for (int i = 0; i < t->table.count(); i++)
    if (t->table[i].text)
      slots.push_back(&t->table[i].text);
  for (char *&p : t->tableFull)
    if (p)
      slots.push_back(&p);
  locStrTable.build(slots.data(), (int)slots.size(), StrTblPred(), inimem);
}

// Order matters. Pointers into the packed block are nulled while contains() can still recognize
// them; after clear() the table's destructor would take them for separate allocations and free
// them. The lock is released before its critical section is destroyed.
void shutdown_localization()
{
  loc_lock();
  if (LocalizationTable *t = locTable.get())
  {
    if (locStrTable.getData())
    {
      for (int i = 0; i < t->table.count(); i++)
        if (locStrTable.contains(t->table[i].text))
          t->table[i].text = nullptr;
      for (char *&p : t->tableFull)
        if (locStrTable.contains(p))
          p = nullptr;
      locStrTable.clear();
    }
    locTable.demandDestroy();
  }
  loc_shutdown_missing_keys();
  loc_unlock();
  locCs.demandDestroy();
}
