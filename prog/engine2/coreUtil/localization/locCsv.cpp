// The localization CSV format: ';' separated cells, optional quoting with doubled quotes, \n \r \t
// escapes, a header row naming the language of each value column. Every read is bounded by the
// given length, so data from memory needs no terminator.

#include <coreUtil/locTable.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>

#include <string.h>

bool (*ves_on_duplicate_loc_key)(const char *key) = nullptr;

namespace
{
constexpr int MAX_KEY = LocalizationTable::MAX_KEY_LEN;
constexpr int MAX_REPORTED_KEY = 4096;

inline bool is_row_end(char c) { return c == '\r' || c == '\n'; }

const char *skip_bom(const char *p, const char *end)
{
  if (end - p >= 3 && (unsigned char)p[0] == 0xEF && (unsigned char)p[1] == 0xBB && (unsigned char)p[2] == 0xBF)
    return p + 3;
  return p;
}

// Walks one cell from p, handing every unescaped byte to emit. Returns the position after the cell
// (a ';', a row end or the end of the data); `unclosed` tells a quoted cell that reached the end.
template <class F>
const char *walk_cell(const char *p, const char *end, F &&emit, bool &unclosed)
{
  unclosed = false;
  auto escape = [&](const char *q) -> int {
    if (*q != '\\' || q + 1 >= end)
      return 0;
    switch (q[1])
    {
      case 'n': emit('\n'); return 2;
      case 'r': emit('\r'); return 2;
      case 't': emit('\t'); return 2;
      default: return 0;
    }
  };
  if (p < end && *p == '"')
  {
    p++;
    for (;;)
    {
      if (p >= end)
      {
        unclosed = true;
        return p;
      }
      if (*p == '"')
      {
        if (p + 1 < end && p[1] == '"')
        {
          emit('"');
          p += 2;
          continue;
        }
        p++;
        break;
      }
      if (int n = escape(p))
      {
        p += n;
        continue;
      }
      emit(*p++);
    }
    // Whatever stands between the closing quote and the separator is not part of the text.
    while (p < end && *p != ';' && !is_row_end(*p))
      p++;
    return p;
  }
  while (p < end && *p != ';' && !is_row_end(*p))
  {
    if (int n = escape(p))
    {
      p += n;
      continue;
    }
    emit(*p++);
  }
  return p;
}

int cell_length(const char *p, const char *end, const char **out_end, bool &unclosed)
{
  int n = 0;
  *out_end = walk_cell(p, end, [&](char) { n++; }, unclosed);
  return n;
}

// Copies at most cap - 1 unescaped bytes and a NUL; returns the full unescaped length.
int read_cell(const char *p, const char *end, char *dst, int cap, const char **out_end, bool &unclosed)
{
  int n = 0;
  *out_end = walk_cell(p, end,
    [&](char c) {
      if (n < cap - 1)
        dst[n] = c;
      n++;
    },
    unclosed);
  dst[n < cap - 1 ? n : cap - 1] = 0;
  return n;
}

// Moves past a row end at p (CR LF counts once).
const char *skip_row_end(const char *p, const char *end)
{
  if (p < end && *p == '\r')
    return (p + 1 < end && p[1] == '\n') ? p + 2 : p + 1;
  if (p < end && *p == '\n')
    return p + 1;
  return p;
}

// Moves from the end of a row's last cell to the start of the next row; false when the data ends
// there (a lone CR as the last byte counts as the end).
bool next_row(const char *&p, const char *end)
{
  if (p >= end || (*p == '\r' && p + 1 == end))
    return false;
  p = skip_row_end(p, end);
  return p < end;
}

// Number of row ends outside quoted cells; *second_row gets the start of the second row (or end).
// Counted with the same cell rules as the parse, so a quote inside an unquoted cell cannot hide rows.
int count_row_ends(const char *p, const char *end, const char **second_row)
{
  int n = 0;
  *second_row = end;
  while (p < end)
  {
    bool unclosed;
    p = walk_cell(p, end, [](char) {}, unclosed);
    if (p >= end)
      break;
    if (*p == ';')
    {
      p++;
      continue;
    }
    p = skip_row_end(p, end);
    if (++n == 1)
      *second_row = p;
  }
  return n;
}

// Passes the rest of a row; false when a quoted cell runs to the end of the data.
bool pass_to_row_end(const char *&p, const char *end)
{
  while (p < end && !is_row_end(*p))
  {
    if (*p == ';')
    {
      p++;
      continue;
    }
    bool unclosed;
    p = walk_cell(p, end, [](char) {}, unclosed);
    if (unclosed)
      return false;
  }
  return true;
}

// Reads the key cell; false (after the fatal report) for a key of MAX_KEY bytes or more.
bool read_key(const char *&p, const char *end, char (&key)[MAX_KEY], int &klen)
{
  const char *ke;
  bool unclosed;
  klen = read_cell(p, end, key, MAX_KEY, &ke, unclosed);
  if (klen >= MAX_KEY)
  {
    if (klen <= MAX_REPORTED_KEY)
    {
      char full[MAX_REPORTED_KEY + 1];
      read_cell(p, end, full, sizeof(full), &ke, unclosed);
      VES_FATAL("Too long key in CSV, len = %d, key = %s", klen, (const char *)full);
    }
    else
      VES_FATAL("key longer than 4096 bytes in CSV");
    return false;
  }
  p = ke;
  return true;
}

bool names_lang(const char *cell, int cell_len, const char *lang, int lang_len)
{
  if (cell_len >= lang_len && strncmp(cell, lang, lang_len) == 0)
    return true;
  const char *lt = (const char *)memchr(cell, '<', cell_len);
  if (!lt)
    return false;
  lt++;
  return (cell + cell_len) - lt >= lang_len && strncmp(lt, lang, lang_len) == 0;
}

// Rows to read after the start, by the row-end count and the last byte.
int rows_to_read(int row_ends, bool skip_header, char last)
{
  if (skip_header)
    return last == '\n' ? row_ends - 1 : row_ends;
  return last == '\n' ? row_ends : row_ends + 1;
}

// Finds the data rows: past a BOM and, when asked, the header (len < 0 or no data counts as empty).
// False when there are none to look at, with result set to what the parser then returns.
bool find_rows(const char *data, int &len, bool skip_header, const char *&p, const char *&end, int &rows, bool &result)
{
  if (!data || len < 0)
    len = 0;
  end = (data ? data : "") + len;
  p = skip_bom(data ? data : "", end);
  if (p >= end)
  {
    result = !skip_header;
    return false;
  }
  const char *second;
  int row_ends = count_row_ends(p, end, &second);
  if (skip_header)
  {
    if (second >= end)
    {
      result = false;
      return false;
    }
    p = second;
  }
  // A last row without a row end is read like any other.
  rows = rows_to_read(row_ends, skip_header, end[-1]);
  return true;
}

struct RowKey
{
  char key[MAX_KEY];
  int len = 0;
  int id = -1;
  bool skip = false;
};

// Registers the row's key with the receiver; decides whether its texts are read.
void take_key(RowKey &k, ICsvParserCB &cb, bool full)
{
  k.id = cb.getKey(k.key, full);
  k.skip = false;
  if (k.len == 0)
    k.skip = true;
  else if (k.id >= 0)
    k.skip = ves_on_duplicate_loc_key && !ves_on_duplicate_loc_key(k.key);
  else
  {
    char *buf = cb.addKey(k.id, k.len + 1);
    memcpy(buf, k.key, k.len + 1);
    cb.onKeyProcessed(k.id, buf, full);
    k.id = cb.getKey(k.key, full);
  }
}

void put_value(const char *p, const char *end, int id, int lang_idx, ICsvParserCB &cb)
{
  const char *ce;
  bool unclosed;
  int len = cell_length(p, end, &ce, unclosed);
  char *buf = cb.addValue(id, len + 1, lang_idx);
  if (!buf)
    return;
  int n = 0;
  walk_cell(p, end, [&](char c) { buf[n++] = c; }, unclosed);
  buf[n] = 0;
  cb.onValueProcessed(id, buf);
}
} // namespace

int LocalizationTable::getColForLang(const char *data, int len, const char *lang)
{
  if (!data || len <= 0 || !lang)
    return -1;
  const char *end = data + len;
  const char *p = skip_bom(data, end);
  if (p >= end || is_row_end(*p))
    return -1;

  int lang_len = (int)strlen(lang);
  char cell[MAX_KEY];
  const char *ce;
  bool unclosed;
  constexpr int MAX_KEY_LEN = MAX_KEY;
  int l = read_cell(p, end, cell, MAX_KEY, &ce, unclosed);
  VES_ASSERT(l<MAX_KEY_LEN);
  p = ce;
  for (int n = 0; p < end && !is_row_end(*p); n++)
  {
    if (*p == ';')
      p++;
    l = read_cell(p, end, cell, MAX_KEY, &ce, unclosed);
    p = ce;
    if (l >= MAX_KEY)
    {
      VES_ASSERT(l<MAX_KEY_LEN);
      continue;
    }
    if (names_lang(cell, l, lang, lang_len))
      return n;
  }
  return -1;
}

bool LocalizationTable::parseCsvV2(const char *data, int len, int col, ICsvParserCB &cb, bool skip_header)
{
  const char *p, *end;
  int rows;
  bool result;
  if (!find_rows(data, len, skip_header, p, end, rows, result))
    return result;
  if (col < 0)
    col = 0;
  if (rows < 1)
    return true;

  const char *fname = lastFileNameForDebug.str();
  RowKey k;
  for (int row = 0; row < rows;)
  {
    if (!read_key(p, end, k.key, k.len))
      return false;
    take_key(k, cb, false);

    if (p >= end)
    {
      logerr("unexpected end in row %d (%s), %s", row + 1, (const char *)k.key, fname);
      return false;
    }
    for (int c = 0; c < col; c++)
    {
      if (p >= end)
      {
        logerr("unexpected end in row %d (%s), lang column %d, %s", row + 1, (const char *)k.key, c, fname);
        return false;
      }
      if (*p == ';')
        p++;
      bool unclosed;
      p = walk_cell(p, end, [](char) {}, unclosed);
    }
    if (p >= end)
    {
      logerr("unexpected end in row %d (%s), lang column %d, %s", row + 1, (const char *)k.key, col, fname);
      return false;
    }
    if (*p == ';')
    {
      if (p + 1 == end)
      {
        logerr("unexpected end in row %d (%s), %s", row + 1, (const char *)k.key, fname);
        return false;
      }
      p++;
    }

    bool unclosed;
    const char *ve = walk_cell(p, end, [](char) {}, unclosed);
    if (unclosed)
    {
      logerr("Non-paired quotation marks in row %d (%s), %s", row + 1, (const char *)k.key, fname);
      return false;
    }
    if (!k.skip)
      put_value(p, end, k.id, -1, cb);
    p = ve;

    if (!pass_to_row_end(p, end))
    {
      logerr("Non-paired quotation marks in row %d (%s), %s", row + 1, (const char *)k.key, fname);
      return false;
    }
    if (!next_row(p, end))
      return true;
    row++;
  }
  return true;
}

bool LocalizationTable::parseCsvV2Full(const char *data, int len, const int *lang_cols, int lang_count, ICsvParserCB &cb,
  bool skip_header)
{
  int max_col = -1;
  for (int i = 0; lang_cols && i < lang_count; i++)
    if (lang_cols[i] > max_col)
      max_col = lang_cols[i];
  if (max_col < 0)
  {
    logerr("parseCsvV2Full found no required translations");
    return false;
  }

  Tab<int> col_to_lang(midmem);
  col_to_lang.resize(max_col + 1 > 16 ? max_col + 1 : 16);
  for (int c = 0; c < (int)col_to_lang.size(); c++)
    col_to_lang[c] = -1;
  for (int i = 0; i < lang_count; i++)
    if (lang_cols[i] >= 0)
      col_to_lang[lang_cols[i]] = i;

  const char *p, *end;
  int rows;
  bool result;
  if (!find_rows(data, len, skip_header, p, end, rows, result))
    return result;
  cb.reserve(rows);
  if (rows < 1)
    return true;

  const char *fname = lastFileNameForDebug.str();
  RowKey k;
  for (int row = 0; row < rows;)
  {
    if (!read_key(p, end, k.key, k.len))
      return false;
    take_key(k, cb, true);

    // A row with fewer cells gives its remaining languages empty texts.
    for (int c = 0; c <= max_col; c++)
    {
      if (p < end && *p == ';')
        p++;
      bool unclosed;
      const char *ce = walk_cell(p, end, [](char) {}, unclosed);
      if (unclosed)
      {
        const char *ptr = end, *buffer = data;
        VES_ASSERTF(ptr < buffer + len, "Non-paired quotation marks in csv file %s", fname);
        return true;
      }
      if (col_to_lang[c] >= 0 && !k.skip)
        put_value(p, end, k.id, col_to_lang[c], cb);
      p = ce;
    }
    if (!pass_to_row_end(p, end))
    {
      const char *ptr = end, *buffer = data;
      VES_ASSERTF(ptr < buffer + len, "Non-paired quotation marks in csv file %s", fname);
      return true;
    }
    if (!next_row(p, end))
      return true;
    row++;
  }
  return true;
}
