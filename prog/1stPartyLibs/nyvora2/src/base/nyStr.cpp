/*
 * Splits, joins, trims, replaces and compares strings, and turns byte buffers into maps, tables,
 * hex digits and digests. The many public overloads are thin: they bring their arguments to one
 * form and hand over to a few templates, one for joining ranges, one for splitting and one for
 * replacing, so a change in a template reaches all its overloads. Splitting feeds each part to a
 * callback, which lets the same loop fill a vector or a set. Nothing here keeps state between
 * calls; results are returned or written to the caller's container.
 */
#include <nyvora2/nyStr.h>

#include <cstdio>
#include <cstring>
#include <openssl/sha.h>

// Folds ASCII letters to lower case and compares bytes as unsigned, independent of the locale;
// bytes from 128 up are not folded and sort after ASCII. Folding down rather than up matters for
// the order: '_' (95) comes before 'b' (98), so "a_" sorts before "aB". Texts differing just in
// ASCII case are equivalent, so a set ordered by this keeps one of them.
bool NyStrILess::operator()(const std::string &a, const std::string &b) const
{
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++)
  {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z')
      ca = ca - 'A' + 'a';
    if (cb >= 'A' && cb <= 'Z')
      cb = cb - 'A' + 'a';
    if (ca != cb)
      return ca < cb;
  }
  return a.size() < b.size();
}

namespace NyStr
{
const char hexChars[17] = "0123456789abcdef";

bool begins(const std::vector<uint8_t> &data, const char *prefix)
{
  // Empty data fails even for an empty prefix, unlike the C string overload below, where "" begins
  // with "".
  if (data.empty() || !prefix)
    return false;
  size_t n = strlen(prefix);
  if (n > data.size())
    return false;
  return memcmp(data.data(), prefix, n) == 0;
}

bool begins(const char *str, const char *prefix)
{
  if (!str || !prefix)
    return false;
  size_t n = strlen(prefix);
  if (n > strlen(str))
    return false;
  return memcmp(str, prefix, n) == 0;
}

namespace
{
template <typename It, typename Sep>
std::string joinRange(It begin, It end, const Sep &sep)
{
  std::string res;
  for (It it = begin; it != end; ++it)
  {
    // The test looks at the result, not at the position, so leading empty parts leave no
    // separator: "", "a" gives "a", while "a", "", "b" joined by '/' gives "a//b".
    // NyPath::simplify counts on this, as it puts the leading "/" of an absolute path back itself.
    if (!res.empty())
      res += sep;
    res += *it;
  }
  return res;
}

template <typename Sep>
std::string doImplode(const std::vector<std::string> &parts, const Sep &sep, uint32_t first, uint32_t count)
{
  size_t n = parts.size();
  if (first >= n)
    return std::string();
  size_t cnt = count == 0xFFFFFFFFu ? n : count;
  // The sum is made in size_t so that, where that is 64 bits wide, a large count cannot wrap past
  // the test. With 5 parts, first 3 and count 4, 7 exceeds 5 and 2 parts are joined. The "all"
  // count is cut here too when first is above 0.
  if (size_t(first) + cnt > n)
    cnt = n - first;
  return joinRange(parts.begin() + first, parts.begin() + first + cnt, sep);
}

// Parts end at the first NUL byte they hold.
inline std::string cutAtNul(const char *p, size_t len)
{
  const void *nul = memchr(p, 0, len);
  return std::string(p, nul ? size_t(static_cast<const char *>(nul) - p) : len);
}

template <typename Out>
void splitInto(std::string_view text, std::string_view sep, Out add)
{
  if (text.empty() || sep.empty())
  {
    // An empty separator cannot split: the whole text is one part.
    if (!text.empty())
      add(cutAtNul(text.data(), text.size()));
    return;
  }
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t next = text.find(sep, pos);
    if (next == std::string_view::npos)
      next = text.size();
    add(cutAtNul(text.data() + pos, next - pos));
    // Steps past the separator, or beyond the end when none was found, which ends the loop. A
    // final separator lands exactly on the size and so adds no empty part: "a//b/" split at "/"
    // gives "a", "", "b".
    pos = next + sep.size();
  }
}

std::vector<std::string> explodeView(std::string_view text, std::string_view sep)
{
  std::vector<std::string> res;
  splitInto(text, sep, [&](std::string &&s) { res.push_back(std::move(s)); });
  return res;
}

std::set<std::string> explodeSetView(std::string_view text, std::string_view sep)
{
  std::set<std::string> res;
  splitInto(text, sep, [&](std::string &&s) { res.insert(std::move(s)); });
  return res;
}

template <typename S>
S doReplace(const S &text, const S &what, const S &with)
{
  S res = text;
  // An empty pattern is found at every position, so the loop below would never end.
  if (what.empty())
    return res;
  size_t pos = res.find(what);
  while (pos != S::npos)
  {
    res.replace(pos, what.size(), with);
    // Searching goes on behind the inserted text, so a replacement holding the pattern is not
    // replaced again: "a" to "aa" turns "ba" into "baa" and stops.
    pos = res.find(what, pos + with.size());
  }
  return res;
}

inline bool isTrimBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
} // namespace

std::string implode(const std::vector<std::string> &parts, const std::string &sep) { return doImplode(parts, sep, 0, 0xFFFFFFFFu); }
std::string implode(const std::vector<std::string> &parts, const std::string &sep, uint32_t first, uint32_t count)
{
  return doImplode(parts, sep, first, count);
}
std::string implode(const std::vector<std::string> &parts, char sep) { return doImplode(parts, sep, 0, 0xFFFFFFFFu); }
std::string implode(const std::vector<std::string> &parts, char sep, uint32_t first, uint32_t count)
{
  return doImplode(parts, sep, first, count);
}
std::string implode(const std::list<std::string> &parts, const std::string &sep) { return joinRange(parts.begin(), parts.end(), sep); }
std::string implode(const std::list<std::string> &parts, char sep) { return joinRange(parts.begin(), parts.end(), sep); }
std::string implode(const std::set<std::string> &parts, char sep) { return joinRange(parts.begin(), parts.end(), sep); }
std::string implode(const std::set<std::string> &parts, const std::string &sep) { return joinRange(parts.begin(), parts.end(), sep); }
std::string implode(const NyStrISet &parts, char sep) { return joinRange(parts.begin(), parts.end(), sep); }
std::string implode(const NyStrISet &parts, const std::string &sep) { return joinRange(parts.begin(), parts.end(), sep); }

std::vector<std::string> explode(const std::string &text, char sep) { return explodeView(text, std::string_view(&sep, 1)); }
std::vector<std::string> explode(const std::string &text, const std::string &sep) { return explodeView(text, sep); }
std::vector<std::string> explode(std::string_view text, char sep) { return explodeView(text, std::string_view(&sep, 1)); }
std::vector<std::string> explode(const char *text, char sep)
{
  return explodeView(text ? std::string_view(text) : std::string_view(), std::string_view(&sep, 1));
}
std::set<std::string> explodeSet(const std::string &text, char sep) { return explodeSetView(text, std::string_view(&sep, 1)); }
std::set<std::string> explodeSet(const std::string &text, const std::string &sep) { return explodeSetView(text, sep); }

std::string trim(std::string_view text)
{
  size_t b = 0, e = text.size();
  while (b < e && isTrimBlank(text[b]))
    b++;
  // Stops at b, so a text of nothing but blanks gives an empty string.
  while (e > b && isTrimBlank(text[e - 1]))
    e--;
  return std::string(text.substr(b, e - b));
}
std::string trim(const std::string &text) { return trim(std::string_view(text)); }
std::string trim(const char *text) { return text ? trim(std::string_view(text)) : std::string(); }

std::string replace(const std::string &text, char what, char with) { return doReplace(text, std::string(1, what), std::string(1, with)); }
std::string replace(const std::string &text, char what, const std::string &with) { return doReplace(text, std::string(1, what), with); }
std::string replace(const std::string &text, const std::string &what, const std::string &with) { return doReplace(text, what, with); }
std::wstring replace(const std::wstring &text, wchar_t what, wchar_t with)
{
  return doReplace(text, std::wstring(1, what), std::wstring(1, with));
}
std::wstring replace(const std::wstring &text, wchar_t what, const std::wstring &with) { return doReplace(text, std::wstring(1, what), with); }
std::wstring replace(const std::wstring &text, const std::wstring &what, const std::wstring &with) { return doReplace(text, what, with); }

// Reads "key=value" lines. The first '=' divides, so "k=a=b" maps "k" to "a=b"; lines without one
// are skipped, and a repeated key keeps its last value. Blanks stay in both halves.
std::map<std::string, std::string> strMap(const std::vector<uint8_t> &data)
{
  std::map<std::string, std::string> res;
  const char *p = reinterpret_cast<const char *>(data.data());
  size_t n = data.size(), pos = 0;
  while (pos < n)
  {
    const void *lf = memchr(p + pos, '\n', n - pos);
    size_t end = lf ? size_t(static_cast<const char *>(lf) - p) : n;
    std::string_view line(p + pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos)
    {
      std::string_view value = line.substr(eq + 1);
      // Drops the CR of a CRLF line end, which would otherwise become part of the value.
      if (!value.empty() && value.back() == '\r')
        value.remove_suffix(1);
      res[std::string(line.substr(0, eq))] = std::string(value);
    }
    pos = end + 1;
  }
  return res;
}

// Cells end at ';' and rows at a line feed, without quoting, and rows may differ in length. A
// blank line yields a row with one empty cell.
std::vector<std::vector<std::string>> strTable(const std::vector<uint8_t> &data)
{
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  size_t n = data.size();
  for (size_t i = 0; i < n; i++)
  {
    char c = static_cast<char>(data[i]);
    if (c == ';')
    {
      row.push_back(std::move(cell));
      // A moved-from string has an unspecified value, so it is cleared before the next cell is
      // gathered; the rows are treated likewise.
      cell.clear();
      // Input ending in ';' closes its row without a further empty cell: "a;" gives one cell, but
      // "a;" and a line feed give two.
      if (i + 1 == n)
      {
        rows.push_back(std::move(row));
        row.clear();
      }
    }
    else if (c == '\n')
    {
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
    }
    else
    {
      cell.push_back(c);
      // The last row may lack its line feed, so the final byte flushes both cell and row.
      if (i + 1 == n)
      {
        row.push_back(std::move(cell));
        cell.clear();
        rows.push_back(std::move(row));
        row.clear();
      }
    }
  }
  return rows;
}

std::string hexString(const void *data, size_t len)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  std::string res;
  res.reserve(len * 2);
  for (size_t i = 0; i < len; i++)
  {
    res.push_back(hexChars[p[i] >> 4]);
    res.push_back(hexChars[p[i] & 15]);
  }
  return res;
}

void sha1(const void *data, size_t len, std::vector<uint8_t> &digest)
{
  static const uint8_t empty = 0;
  digest.resize(SHA_DIGEST_LENGTH);
  // With no length, data may be null; the hash then gets a valid address from which no byte is
  // read.
  SHA1(len ? static_cast<const unsigned char *>(data) : &empty, len, digest.data());
}

std::string sha1String(const void *data, size_t len)
{
  std::vector<uint8_t> digest;
  sha1(data, len, digest);
  return hexString(digest.data(), digest.size());
}

std::string bytesString(int64_t bytes, const char *gbUnit, const char *mbUnit, const char *kbUnit, const char *bUnit)
{
  long double v = static_cast<long double>(bytes);
  long double shown = v;
  const char *unit = bUnit;
  // A unit is taken once the value exceeds half of it: 513 bytes show as 0.5 of kbUnit, while 512
  // stay "512.0" with bUnit. Negative values fail all three tests and are shown in bytes.
  if (v / 1073741824.0L > 0.5L)
  {
    shown = v / 1073741824.0L;
    unit = gbUnit;
  }
  else if (v / 1048576.0L > 0.5L)
  {
    shown = v / 1048576.0L;
    unit = mbUnit;
  }
  else if (v / 1024.0L > 0.5L)
  {
    shown = v / 1024.0L;
    unit = kbUnit;
  }
  char buf[128];
  snprintf(buf, sizeof(buf), "%.1Lf%s", shown, unit ? unit : "");
  return buf;
}

std::string screenCmdLineParam(const char *arg)
{
  if (!arg || !*arg)
    return std::string();
  if (strchr(arg, ' '))
    return std::string("'") + arg + "'";
  return arg;
}

std::string getCmdLineString(const char *const *argv, int32_t count, int32_t first)
{
  std::string res;
  if (!argv)
    return res;
  if (first < 0)
    first = 0;
  bool firstWritten = true;
  for (int32_t i = first; i < count; i++)
  {
    const char *arg = argv[i];
    if (!arg || !*arg)
      continue;
    // The flag stays true until an argument is written, so skipped empty ones leave no stray
    // space: "run", "", "a b" gives run 'a b'.
    if (!firstWritten)
      res += ' ';
    res += screenCmdLineParam(arg);
    firstWritten = false;
  }
  return res;
}

// Stores the values under name[0], name[1] and so on, replacing entries already there. A null
// value ends the run with false, but those before it stay in the map. A count of 0 succeeds even
// when values is null.
bool uriArray(std::map<std::string, std::string> &map, const std::string &name, const char *const *values, uint32_t count)
{
  for (uint32_t i = 0; i < count; i++)
  {
    if (!values || !values[i])
      return false;
    char idx[16];
    snprintf(idx, sizeof(idx), "[%u]", i);
    map[name + idx] = values[i];
  }
  return true;
}
} // namespace NyStr
