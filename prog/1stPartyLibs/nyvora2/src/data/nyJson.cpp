#include <nyvora2/nyJson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyPath.h>

#include "nyNumbers.h"
#include "nyParseCursor.h"

using nyparse::advance;
using nyparse::DepthGuard;

namespace
{
bool isSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool canBeginValue(uint8_t c)
{
  return c == '"' || c == '-' || (c >= '0' && c <= '9') || c == '[' || c == '{' || c == 't' || c == 'f' || c == 'n';
}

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
  uint32_t n = 0;
  bool dot = false;
  while (n < len)
  {
    uint8_t c = cur[n];
    if (c >= '0' && c <= '9')
      ;
    else if (c == '-' && n == 0)
      ;
    else if (c == '.' && n > 0 && !dot)
      dot = true;
    else
      break;
    ++n;
  }
  std::string token((const char *)cur, n);
  advance(cur, len, n);
  if (dot)
    node.assign((float)ny_strtod_c(token.c_str()));
  else
    node.assign((int64_t)strtoll(token.c_str(), nullptr, 10));
  return true;
}

bool NyJson::decodeUnicode(const uint8_t *&cur, uint32_t &len, std::vector<uint8_t> &out)
{
  if (len < 5)
    return false;
  unsigned v = 0;
  for (int k = 1; k <= 4; ++k)
  {
    int h = hexValue(cur[k]);
    if (h < 0)
      return false;
    v = (v << 4) | (unsigned)h;
  }
  if (v < 0x80)
    out.push_back((uint8_t)v);
  else if (v < 0x800)
  {
    out.push_back((uint8_t)(0xC0 + (v >> 6)));
    out.push_back((uint8_t)(0x80 + (v & 0x3F)));
  }
  else
  {
    out.push_back((uint8_t)(0xE0 + (v >> 12)));
    out.push_back((uint8_t)(0x80 + ((v >> 6) & 0x3F)));
    out.push_back((uint8_t)(0x80 + (v & 0x3F)));
  }
  advance(cur, len, 4);
  return true;
}

bool NyJson::decodeString(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  const uint8_t *c = cur;
  uint32_t l = len;
  advance(c, l, 1);
  std::vector<uint8_t> bytes;
  while (l)
  {
    uint8_t ch = *c;
    if (ch == '"')
    {
      advance(c, l, 1);
      node.assign(bytes);
      cur = c;
      len = l;
      return true;
    }
    if (ch != '\\')
    {
      // Copy the run up to the next quote or backslash in one go.
      uint32_t run = 1;
      while (run < l && c[run] != '"' && c[run] != '\\')
        ++run;
      bytes.insert(bytes.end(), c, c + run);
      advance(c, l, run);
      continue;
    }
    if (l == 1)
      return false;
    advance(c, l, 1);
    switch (*c)
    {
      case '"':
      case '\'':
      case '/':
      case '\\': bytes.push_back(*c); break;
      case 'b': bytes.push_back(0x08); break;
      case 'f': bytes.push_back(0x0C); break;
      case 'n': bytes.push_back(0x0A); break;
      case 'r': bytes.push_back(0x0D); break;
      case 't': bytes.push_back(0x09); break;
      case 'v': bytes.push_back(0x0B); break;
      case 'u':
        if (!decodeUnicode(c, l, bytes))
          return false;
        break;
      default: break; // unknown escapes vanish with their backslash
    }
    advance(c, l, 1);
  }
  // No closing quote: a truncated text, not a string.
  return false;
}

bool NyJson::decodeArray(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  DepthGuard guard(depth);
  if (!guard.ok)
    return false;
  const uint8_t *c = cur;
  uint32_t l = len;
  auto elems = std::make_shared<NyParserVal::Array>();
  bool ok = readMembers(c, l, ']', [&](const uint8_t *&mc, uint32_t &ml) {
    NyParserVal el;
    if (!doDecode(mc, ml, el))
      return false;
    elems->push_back(std::move(el));
    return true;
  });
  if (!ok)
    return false;
  node.assign(elems);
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
  auto entries = std::make_shared<NyParserVal::Dict>();
  bool ok = readMembers(c, l, '}', [&](const uint8_t *&mc, uint32_t &ml) {
    NyParserVal key;
    if (!doDecode(mc, ml, key) || !key.isString())
      return false;
    if (!ml)
      return false;
    skipSeparators(mc, ml, ':');
    if (!ml)
      return false;
    NyParserVal value;
    if (!doDecode(mc, ml, value))
      return false;
    const auto &kb = key.t();
    (*entries)[std::string(kb.begin(), kb.end())] = std::move(value);
    return true;
  });
  if (!ok)
    return false;
  node.assign(entries);
  cur = c;
  len = l;
  return true;
}

// ---- writer ----

void NyJsoner::quote(std::string &out, const uint8_t *p, size_t n) const
{
  out.push_back('"');
  for (size_t k = 0; k < n; ++k)
  {
    uint8_t c = p[k];
    switch (c)
    {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20)
        {
          // Raw control bytes are not allowed inside JSON strings.
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        }
        else
          out.push_back((char)c);
    }
  }
  out.push_back('"');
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

static void appendInt(std::string &out, int64_t v)
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", (long long)v);
  out += buf;
}

bool NyJsoner::saveAt(std::string &out, const NyParserVal &node, unsigned depth) const
{
  if (node.isInt())
  {
    appendInt(out, node.i());
    return true;
  }
  if (node.isBool())
  {
    out += node.b() ? "true" : "false";
    return true;
  }
  if (node.isString())
    return saveStr(out, node.t());
  if ((node.isArray() || node.isDict()) && depth >= maxDepth)
  {
    // Also what stops a container that was made to hold itself.
    NyDebug::out("Value nesting too deep for JSON");
    return false;
  }
  if (node.isArray())
  {
    out.push_back('[');
    bool first = true;
    for (const auto &el : node.a())
    {
      if (!first)
        out.push_back(',');
      first = false;
      if (el.isInt())
        appendInt(out, el.i());
      else if (!saveAt(out, el, depth + 1))
        return false;
    }
    out.push_back(']');
    return true;
  }
  if (node.isDict())
  {
    out.push_back('{');
    bool first = true;
    for (const auto &kv : node.o())
    {
      if (!first)
        out.push_back(',');
      first = false;
      saveStr(out, kv.first);
      out.push_back(':');
      if (kv.second.isInt())
        appendInt(out, kv.second.i());
      else if (!saveAt(out, kv.second, depth + 1))
        return false;
    }
    out.push_back('}');
    return true;
  }
  NyDebug::out("Value type incompatible with JSON");
  return false;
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
