#include <nyvora2/nyJson.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyPath.h>

#include "nyNumbers.h"
#include "nyParseCursor.h"

using nyparse::advance;
using nyparse::DepthGuard;

namespace
{
// What each byte is to the reader: white space (as isspace in the "C" locale) or the first byte of a value.
enum : uint8_t
{
  space = 1,
  valueStart = 2
};
struct ByteClasses
{
  uint8_t of[256] = {};
  constexpr ByteClasses()
  {
    for (int c = '\t'; c <= '\r'; ++c)
      of[c] = space;
    of[(uint8_t)' '] = space;
    for (const char *p = "\"-0123456789[{tfn"; *p; ++p)
      of[(uint8_t)*p] = valueStart;
  }
};
constexpr ByteClasses byteClasses;

bool isSpace(uint8_t c) { return byteClasses.of[c] & space; }

bool canBeginValue(uint8_t c) { return byteClasses.of[c] & valueStart; }

void skipSpace(const uint8_t *&cur, uint32_t &len)
{
  while (len && isSpace(*cur))
    advance(cur, len, 1);
}

void skipSeparators(const uint8_t *&cur, uint32_t &len, uint8_t sep)
{
  while (len && (*cur == sep || isSpace(*cur)))
    advance(cur, len, 1);
}

// Reads an array's or object's members from its opening byte at c through close: members are
// read by readMember, which leaves the cursor after one; separators and white space between
// them are skipped.
template <class F>
bool readMembers(const uint8_t *&c, uint32_t &l, uint8_t close, F readMember)
{
  advance(c, l, 1);
  skipSpace(c, l);
  if (!l)
    return false;
  if (*c != close)
  {
    for (;;)
    {
      if (!readMember(c, l))
        return false;
      if (!l)
        return false;
      skipSeparators(c, l, ',');
      if (!l)
        return false;
      if (*c == close)
        break;
    }
  }
  advance(c, l, 1);
  return true;
}

int hexValue(uint8_t c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
} // namespace

bool NyJson::doDecode(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  if (!wholeDocument)
    return decodeValue(cur, len, node);

  // The outermost call of decode(): one value, and after it nothing but white space.
  wholeDocument = false;
  if (!cur || !len)
    return false;
  while (len && !canBeginValue(*cur))
    advance(cur, len, 1);
  if (!len)
    return false;
  NyParserVal value;
  if (!decodeValue(cur, len, value))
    return false;
  skipSpace(cur, len);
  if (len)
    return false;
  node = std::move(value);
  return true;
}

bool NyJson::decodeValue(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  if (!cur || !len)
    return false;
  while (len && !canBeginValue(*cur))
    advance(cur, len, 1);
  if (!len)
    return true;
  switch (*cur)
  {
    case '"': return decodeString(cur, len, node);
    case '[': return decodeArray(cur, len, node);
    case '{': return decodeObject(cur, len, node);
    case 'n': return decodeNull(cur, len, node);
    case 't':
    case 'f': return decodeBool(cur, len, node);
    default: return decodeNumber(cur, len, node);
  }
}

bool NyJson::decodeNull(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  if (len < 4 || memcmp(cur, "null", 4) != 0)
    return false;
  advance(cur, len, 4);
  node.clear();
  return true;
}

bool NyJson::decodeBool(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  if (len >= 4 && memcmp(cur, "true", 4) == 0)
  {
    advance(cur, len, 4);
    node.assign(true);
    return true;
  }
  if (len >= 5 && memcmp(cur, "false", 5) == 0)
  {
    advance(cur, len, 5);
    node.assign(false);
    return true;
  }
  return false;
}

bool NyJson::decodeNumber(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  // An integer, the common case, is summed up while its token is delimited.
  uint32_t n = 0;
  const bool negative = len && cur[0] == '-';
  if (negative)
    n = 1;
  uint64_t magnitude = 0;
  bool overflow = false, digits = false, dot = false;
  for (; n < len; ++n)
  {
    const unsigned d = (unsigned)cur[n] - '0';
    if (d <= 9)
    {
      digits = true;
      if (!dot)
        overflow |= // both checks, without a branch
          int(__builtin_mul_overflow(magnitude, 10u, &magnitude)) | int(__builtin_add_overflow(magnitude, d, &magnitude));
    }
    else if (cur[n] == '.' && n > 0 && !dot)
      dot = true;
    else
      break;
  }
  // An exponent belongs to the number only when digits follow it; otherwise the "e" is left unread.
  bool exponent = false;
  if (digits && n < len && (cur[n] == 'e' || cur[n] == 'E'))
  {
    uint32_t e = n + 1;
    if (e < len && (cur[e] == '+' || cur[e] == '-'))
      ++e;
    if (e < len && cur[e] >= '0' && cur[e] <= '9')
    {
      while (e < len && cur[e] >= '0' && cur[e] <= '9')
        ++e;
      n = e;
      exponent = true;
    }
  }
  const char *first = (const char *)cur;
  advance(cur, len, n);
  if (dot || exponent)
  {
    node.assign((float)nyparse::readDouble(first, first + n));
    return true;
  }
  // As strtoll: beyond the range the nearest limit, no digits 0.
  constexpr uint64_t maxMagnitude = (uint64_t)std::numeric_limits<int64_t>::max();
  int64_t v;
  if (negative)
    v = overflow || magnitude > maxMagnitude + 1 ? std::numeric_limits<int64_t>::min() : (int64_t)(0 - magnitude);
  else
    v = overflow || magnitude > maxMagnitude ? std::numeric_limits<int64_t>::max() : (int64_t)magnitude;
  node.assign(v);
  return true;
}

namespace
{
bool readHex4(const uint8_t *p, unsigned &v)
{
  v = 0;
  for (int k = 0; k < 4; ++k)
  {
    int h = hexValue(p[k]);
    if (h < 0)
      return false;
    v = (v << 4) | (unsigned)h;
  }
  return true;
}

template <class Out>
void putUtf8(Out &out, unsigned v)
{
  if (v < 0x80)
    out.push_back((uint8_t)v);
  else if (v < 0x800)
  {
    out.push_back((uint8_t)(0xC0 + (v >> 6)));
    out.push_back((uint8_t)(0x80 + (v & 0x3F)));
  }
  else if (v < 0x10000)
  {
    out.push_back((uint8_t)(0xE0 + (v >> 12)));
    out.push_back((uint8_t)(0x80 + ((v >> 6) & 0x3F)));
    out.push_back((uint8_t)(0x80 + (v & 0x3F)));
  }
  else
  {
    out.push_back((uint8_t)(0xF0 + (v >> 18)));
    out.push_back((uint8_t)(0x80 + ((v >> 12) & 0x3F)));
    out.push_back((uint8_t)(0x80 + ((v >> 6) & 0x3F)));
    out.push_back((uint8_t)(0x80 + (v & 0x3F)));
  }
}

// One \u escape, the cursor on the "u"; out is a byte container. A high surrogate escape followed by
// a low one is one code point (four UTF-8 bytes); a surrogate escape on its own is U+FFFD, so the
// output stays valid UTF-8. Returns the count of bytes from the "u" to the last hex digit, 0 when
// the escape is malformed.
template <class Out>
uint32_t readUnicode(const uint8_t *cur, uint32_t len, Out &out)
{
  unsigned v;
  if (len < 5 || !readHex4(cur + 1, v))
    return 0;
  if (v >= 0xD800 && v <= 0xDBFF)
  {
    unsigned w;
    if (len >= 11 && cur[5] == '\\' && cur[6] == 'u' && readHex4(cur + 7, w) && w >= 0xDC00 && w <= 0xDFFF)
    {
      putUtf8(out, 0x10000 + ((v - 0xD800) << 10) + (w - 0xDC00));
      return 10;
    }
    v = 0xFFFD;
  }
  else if (v >= 0xDC00 && v <= 0xDFFF)
    v = 0xFFFD;
  putUtf8(out, v);
  return 4;
}

// The first quote or backslash in [p, end), or end: sixteen bytes at a time where that many are left.
const uint8_t *runEnd(const uint8_t *p, const uint8_t *end)
{
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16)
  {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const unsigned hits = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)));
    if (hits)
      return p + __builtin_ctz(hits);
  }
#endif
  while (p < end && *p != '"' && *p != '\\')
    ++p;
  return p;
}

template <class Out>
void putRun(Out &out, const uint8_t *p, const uint8_t *end)
{
  if constexpr (std::is_same_v<Out, std::string>)
    out.append((const char *)p, (size_t)(end - p));
  else
    out.insert(out.end(), p, end);
}

// The string reader shared by values and object keys: the cursor on the opening quote, the bytes
// before c already in out; on success the rest of the bytes are in out and the cursor is past the
// closing quote.
template <class Out>
bool readStringFrom(const uint8_t *&cur, uint32_t &len, const uint8_t *c, Out &out)
{
  const uint8_t *end = cur + len;
  while (c < end)
  {
    // Copy the run up to the next quote or backslash in one go.
    const uint8_t *run = c;
    c = runEnd(c, end);
    if (c != run)
      putRun(out, run, c);
    if (c == end)
      break;
    if (*c == '"')
    {
      ++c;
      len -= (uint32_t)(c - cur);
      cur = c;
      return true;
    }
    if (end - c == 1)
      return false;
    ++c;
    switch (*c)
    {
      case '"':
      case '\'':
      case '/':
      case '\\': out.push_back(*c); break;
      case 'b': out.push_back(0x08); break;
      case 'f': out.push_back(0x0C); break;
      case 'n': out.push_back(0x0A); break;
      case 'r': out.push_back(0x0D); break;
      case 't': out.push_back(0x09); break;
      case 'v': out.push_back(0x0B); break;
      case 'u':
      {
        uint32_t used = readUnicode(c, (uint32_t)(end - c), out);
        if (!used)
          return false;
        c += used;
        break;
      }
      default: break; // unknown escapes vanish with their backslash
    }
    ++c;
  }
  // No closing quote: a truncated text, not a string.
  return false;
}

// The bytes up to the first quote or backslash after the opening quote at cur; 0 when the text ends first.
const uint8_t *plainRunEnd(const uint8_t *cur, uint32_t len)
{
  const uint8_t *end = cur + len, *p = runEnd(cur + 1, end);
  return p < end ? p : nullptr;
}
} // namespace

bool NyJson::decodeUnicode(const uint8_t *&cur, uint32_t &len, std::vector<uint8_t> &out)
{
  uint32_t used = readUnicode(cur, len, out);
  if (!used)
    return false;
  advance(cur, len, used);
  return true;
}

bool NyJson::decodeString(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  // Each string is copied once into a vector of its final size: a string without escapes straight
  // from the input, one with escapes from the scratch it was decoded into.
  const uint8_t *first = cur + 1, *p = plainRunEnd(cur, len);
  if (!p)
    return false;
  NyParserVal::BytesPtr bytes;
  if (*p == '"')
  {
    bytes = nyvora2_pool::makeShared<NyParserVal::Bytes>(first, p);
    advance(cur, len, (uint32_t)(p + 1 - cur));
  }
  else
  {
    // Decoded into the scratch, after whatever it holds, and only for now.
    const size_t at = keyScratch.size();
    keyScratch.append((const char *)first, (size_t)(p - first));
    if (readStringFrom(cur, len, p, keyScratch))
      bytes = nyvora2_pool::makeShared<NyParserVal::Bytes>(keyScratch.begin() + (ptrdiff_t)at, keyScratch.end());
    keyScratch.resize(at);
    if (!bytes)
      return false;
  }
  // A string node keeps its byte vector (copies of it see the new text); any other node takes the new one.
  if (node.isString())
    node.assign(*bytes);
  else
    node.assign(std::move(bytes));
  return true;
}

bool NyJson::decodeArray(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  DepthGuard guard(depth);
  if (!guard.ok)
    return false;
  const uint8_t *c = cur;
  uint32_t l = len;
  const size_t base = pending.size();
  bool ok = readMembers(c, l, ']', [&](const uint8_t *&mc, uint32_t &ml) {
    // Into a local first: reading nested arrays grows `pending`, which would move a slot in it.
    NyParserVal el;
    if (!doDecode(mc, ml, el))
      return false;
    pending.push_back(std::move(el));
    return true;
  });
  if (!ok)
  {
    pending.resize(base);
    return false;
  }
  node.assign(takePending(base));
  cur = c;
  len = l;
  return true;
}

bool NyJson::decodeObject(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  DepthGuard guard(depth);
  if (!guard.ok)
    return false;
  const uint8_t *c = cur;
  uint32_t l = len;
  const size_t scratchBase = keyScratch.size();
  auto entries = nyvora2_pool::makeShared<NyParserVal::Dict>();
  NyParserVal::Dict &dict = *entries;
  bool ok = readMembers(c, l, '}', [&](const uint8_t *&mc, uint32_t &ml) {
    // The key is read as doDecode would read it: anything but a string there fails the object either way.
    while (ml && !canBeginValue(*mc))
      advance(mc, ml, 1);
    if (!ml || *mc != '"')
      return false;
    // A key without escapes goes from the input straight into its map node.
    const uint8_t *first = mc + 1, *p = plainRunEnd(mc, ml);
    if (!p)
      return false;
    const char *key = (const char *)first;
    size_t keyLen = (size_t)(p - first);
    if (*p == '"')
      advance(mc, ml, (uint32_t)(p + 1 - mc));
    else
    {
      keyScratch.append(key, keyLen);
      if (!readStringFrom(mc, ml, p, keyScratch))
        return false;
      key = keyScratch.data() + scratchBase;
      keyLen = keyScratch.size() - scratchBase;
    }
    if (!ml)
      return false;
    skipSeparators(mc, ml, ':');
    if (!ml)
      return false;
    // Keys mostly come in order: the hint at the end then places a member with one compare.
    // The value is read straight into its map node, which stays where it is while the map grows.
    const size_t before = dict.size();
    auto it = dict.emplace_hint(dict.end(), std::piecewise_construct, std::forward_as_tuple(key, keyLen),
      std::forward_as_tuple());
    keyScratch.resize(scratchBase);
    if (dict.size() != before)
      return doDecode(mc, ml, it->second);
    // Of equal keys the last one read wins.
    NyParserVal value;
    if (!doDecode(mc, ml, value))
      return false;
    it->second = std::move(value);
    return true;
  });
  keyScratch.resize(scratchBase);
  if (!ok)
    return false;
  node.assign(std::move(entries));
  cur = c;
  len = l;
  return true;
}

// ---- writer ----

namespace
{
// What each byte becomes inside a quoted string: 0 for itself, 1 for \u00XX, else the letter after a backslash.
struct QuoteTable
{
  uint8_t esc[256] = {};
  constexpr QuoteTable()
  {
    for (int c = 0; c < 0x20; ++c)
      esc[c] = 1;
    esc[0x08] = 'b';
    esc[0x09] = 't';
    esc[0x0A] = 'n';
    esc[0x0C] = 'f';
    esc[0x0D] = 'r';
    esc[(uint8_t)'"'] = '"';
    esc[(uint8_t)'/'] = '/';
    esc[(uint8_t)'\\'] = '\\';
  }
};
constexpr QuoteTable quoteTable;
} // namespace

namespace
{
// Writes straight into the output string's buffer: room is made once per token instead of once per byte,
// and the string is cut back to what was written when the sink goes.
class Sink
{
public:
  explicit Sink(std::string &o) : out(o), used(o.size())
  {
    out.resize(out.capacity() > used + 256 ? out.capacity() : used + 256);
  }
  ~Sink() { out.resize(used); }
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;

  char *room(size_t n)
  {
    if (out.size() - used < n)
      out.resize(std::max(out.size() * 2, used + n));
    return out.data() + used;
  }
  void commit(char *end) { used = (size_t)(end - out.data()); }
  void put(char c) { *room(1) = c, ++used; }
  void put(const char *p, size_t n)
  {
    memcpy(room(n), p, n);
    used += n;
  }

  // Inlined where strings and keys are written: a call per string costs the writer about a tenth.
  __attribute__((always_inline)) void quote(const uint8_t *p, size_t n)
  {
    put('"');
    // Every byte becomes at most six: room is made for a piece at a time, so that a long string
    // never asks for six times its size.
    for (const uint8_t *end = p + n; p < end;)
    {
      const uint8_t *pieceEnd = end - p > 4096 ? p + 4096 : end;
      commit(escape(room((size_t)(pieceEnd - p) * 6), p, pieceEnd));
      p = pieceEnd;
    }
    put('"');
  }

  void integer(int64_t v)
  {
    char *o = room(24);
    commit(std::to_chars(o, o + 24, v).ptr);
  }

private:
  std::string &out;
  size_t used;

  static char *escape(char *o, const uint8_t *p, const uint8_t *end)
  {
    for (; p < end; ++p)
    {
      const uint8_t e = quoteTable.esc[*p];
      if (!e)
        *o++ = (char)*p;
      else if (e == 1)
      {
        // Raw control bytes are not allowed inside JSON strings.
        static const char hx[] = "0123456789abcdef";
        o[0] = '\\', o[1] = 'u', o[2] = '0', o[3] = '0', o[4] = hx[*p >> 4], o[5] = hx[*p & 15];
        o += 6;
      }
      else
        o[0] = '\\', o[1] = (char)e, o += 2;
    }
    return o;
  }
};

// The member after it in key order is most often its right child (or below it); a hint only.
inline const void *likelyNext(NyParserVal::Dict::const_iterator it)
{
#if defined(__GLIBCXX__)
  return it._M_node->_M_right;
#else
  return &*it;
#endif
}

// The node's kind tests and accessors are inline reads of its kind and payload: no virtual call and
// no type lookup per value. Floats and nulls have no form here.
bool writeNode(Sink &sink, const NyParserVal &node, unsigned depth)
{
  if (node.isInt())
  {
    sink.integer(node.i());
    return true;
  }
  if (node.isBool())
  {
    if (node.b())
      sink.put("true", 4);
    else
      sink.put("false", 5);
    return true;
  }
  if (node.isString())
  {
    const auto &t = node.t();
    sink.quote(t.data(), t.size());
    return true;
  }
  if (!node.isArray() && !node.isDict())
  {
    NyDebug::out("Value type incompatible with JSON");
    return false;
  }
  if (depth >= NyParser::maxDepth)
  {
    // Also what stops a container that was made to hold itself.
    NyDebug::out("Value nesting too deep for JSON");
    return false;
  }
  if (node.isArray())
  {
    sink.put('[');
    bool first = true;
    for (const auto &el : node.a())
    {
      if (!first)
        sink.put(',');
      first = false;
      if (!writeNode(sink, el, depth + 1))
        return false;
    }
    sink.put(']');
    return true;
  }
  sink.put('{');
  const NyParserVal::Dict &members = node.o();
  for (auto it = members.begin(), end = members.end(); it != end;)
  {
    // The walk is bound by memory latency: ask early for the node that most often comes next.
    __builtin_prefetch(likelyNext(it));
    sink.quote((const uint8_t *)it->first.data(), it->first.size());
    sink.put(':');
    if (!writeNode(sink, it->second, depth + 1))
      return false;
    if (++it != end)
      sink.put(',');
  }
  sink.put('}');
  return true;
}
} // namespace

void NyJsoner::quote(std::string &out, const uint8_t *p, size_t n) const
{
  Sink sink(out);
  sink.quote(p, n);
}

bool NyJsoner::saveStr(std::string &out, const std::vector<uint8_t> &bytes) const
{
  quote(out, bytes.data(), bytes.size());
  return true;
}

bool NyJsoner::saveStr(std::string &out, const std::string &bytes) const
{
  quote(out, (const uint8_t *)bytes.data(), bytes.size());
  return true;
}

bool NyJsoner::saveAt(std::string &out, const NyParserVal &node, unsigned depth) const
{
  Sink sink(out);
  return writeNode(sink, node, depth);
}

bool NyJsoner::saveVal(std::string &out, const NyParserVal &node) const { return saveAt(out, node, 0); }

bool NyJsoner::save(std::string &out) const { return saveAt(out, root, 0); }

bool NyJsoner::save(const NyPath &path) const
{
  std::string text;
  if (!saveAt(text, root, 0))
    return false;
  return NyFs::saveFile(path, text);
}
