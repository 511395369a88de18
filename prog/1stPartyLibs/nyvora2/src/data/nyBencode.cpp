/*
 * Turns bencode text into NyParserVal trees and writes such trees back. Reading moves a cursor, a
 * pointer with the count of bytes left, through decodeValue, which picks a reader by the first
 * byte; lists and dictionaries come back to it for their members. A container reads on copies of
 * the cursor and hands them back only on success, while depth and the pending stack are shared by
 * the nested calls. Writing is one recursive walk that appends to a single string, and a file is
 * saved only once that walk has succeeded.
 */
#include <nyvora2/nyBencode.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyStr.h>

#include "nyParseCursor.h"

using nyparse::advance;
using nyparse::DepthGuard;

namespace
{
inline bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads a list's or dictionary's members from its opening byte at c through the closing 'e';
// readMember reads one and leaves the cursor after it.
template <class F>
bool readMembers(const uint8_t *&c, uint32_t &l, F readMember)
{
  advance(c, l, 1);
  if (!l)
    return false;
  while (*c != 'e')
  {
    if (!readMember(c, l))
      return false;
    // A member that used up the input leaves no byte for the loop test to read.
    if (!l)
      return false;
  }
  advance(c, l, 1);
  return true;
}
} // namespace

bool NyBencode::doDecode(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  if (!wholeDocument)
    return decodeValue(cur, len, node);
  // Outermost call of decode(): the value must fill the input exactly.
  wholeDocument = false;
  // Read into a local, so that node keeps its old content when the value is bad or bytes follow
  // it: "i1ei2e" fails with 3 bytes left.
  NyParserVal value;
  if (!decodeValue(cur, len, value) || len != 0)
    return false;
  node = std::move(value);
  return true;
}

bool NyBencode::decodeValue(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  if (!cur || !len)
    return false;
  uint8_t c = *cur;
  if (isDigit(c))
    return decodeString(cur, len, node);
  if (c == 'i')
    return decodeInt(cur, len, node);
  if (c == 'l')
    return decodeList(cur, len, node);
  if (c == 'd')
    return decodeDict(cur, len, node, nullptr);
  return false;
}

bool NyBencode::decodeInt(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  const uint8_t *c = cur;
  uint32_t l = len;
  if (!l || *c != 'i')
    return false;
  advance(c, l, 1);
  if (!l)
    return false;
  bool neg = false;
  if (*c == '-')
  {
    neg = true;
    advance(c, l, 1);
    if (!l)
      return false;
  }
  // The magnitude may reach 2^63 only for a negative value.
  const uint64_t limit = neg ? (uint64_t)1 << 63 : ((uint64_t)1 << 63) - 1;
  uint64_t v = 0;
  for (;;)
  {
    if (!l)
      return false;
    uint8_t ch = *c;
    if (ch == 'e')
      break;
    if (!isDigit(ch))
      return false;
    uint64_t d = ch - '0';
    // Tests v * 10 + d <= limit without computing a product that could wrap. For a positive number
    // with v = 922337203685477580, d = 7 passes and d = 8 is refused, since (limit - 8) / 10 is
    // one less than v.
    if (v > (limit - d) / 10)
      return false; // does not fit in 64 bits
    v = v * 10 + d;
    advance(c, l, 1);
  }
  advance(c, l, 1);
  // Negated as unsigned: a magnitude of 2^63 has no positive int64_t to negate, yet 0 - v gives
  // the bit pattern of the lowest one.
  node.assign(neg ? (int64_t)(0 - v) : (int64_t)v);
  cur = c;
  len = l;
  return true;
}

// Hands out a view into the input, not a copy, so text is usable only while the input buffer
// lives. The cursor moves only on success: "4:spam" gives n = 1 and size = 4, and 1 + 1 + 4 = 6
// bytes are consumed.
bool NyBencode::decodeString(const uint8_t *&cur, uint32_t &len, const uint8_t *&text, uint32_t &textLen)
{
  uint32_t n = 0;
  uint64_t size = 0;
  for (;;)
  {
    if (n >= len)
      return false;
    uint8_t ch = cur[n];
    if (ch == ':')
      break;
    if (!isDigit(ch))
      return false;
    size = size * 10 + (ch - '0');
    if (size > UINT32_MAX)
      return false; // a length that would wrap at 32 bits
    ++n;
  }
  if (n == 0)
    return false;
  // Summed in 64 bits, since in 32 a size near the maximum would wrap and pass. Past this test the
  // sum fits the 32-bit arithmetic of the advance below.
  if ((uint64_t)n + 1 + size > len)
    return false;
  text = cur + n + 1;
  textLen = (uint32_t)size;
  advance(cur, len, n + 1 + (uint32_t)size);
  return true;
}

bool NyBencode::decodeString(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  const uint8_t *text = nullptr;
  uint32_t textLen = 0;
  if (!decodeString(cur, len, text, textLen))
    return false;
  node.assign(nyvora2_pool::makeShared<NyParserVal::Bytes>(text, text + textLen));
  return true;
}

bool NyBencode::decodeList(const uint8_t *&cur, uint32_t &len, NyParserVal &node)
{
  DepthGuard guard(depth);
  if (!guard.ok || !len || *cur != 'l')
    return false;
  const uint8_t *c = cur;
  uint32_t l = len;
  // The lists being read share pending: entries from base up are this list's, those below belong
  // to lists around it and must survive a failure here.
  const size_t base = pending.size();
  bool ok = readMembers(c, l, [&](const uint8_t *&mc, uint32_t &ml) {
    // Into a local first: reading nested lists grows `pending`, which would move a slot in it.
    NyParserVal el;
    if (!decodeValue(mc, ml, el))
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

// decodeValue passes a null digest for nested dictionaries, so an "info" key is hashed only in the
// outermost one of a torrent.
bool NyBencode::decodeDict(const uint8_t *&cur, uint32_t &len, NyParserVal &node, std::vector<uint8_t> *digest)
{
  DepthGuard guard(depth);
  if (!guard.ok || !len || *cur != 'd')
    return false;
  const uint8_t *c = cur;
  uint32_t l = len;
  auto entries = nyvora2_pool::makeShared<NyParserVal::Dict>();
  bool ok = readMembers(c, l, [&](const uint8_t *&mc, uint32_t &ml) {
    const uint8_t *key = nullptr;
    uint32_t keyLen = 0;
    if (!isDigit(*mc) || !decodeString(mc, ml, key, keyLen))
      return false;
    if (!ml)
      return false;
    const uint8_t *valueStart = mc;
    NyParserVal value;
    if (!decodeValue(mc, ml, value))
      return false;
    // Hashes the value's bytes as they stand in the input, not a re-encoded form. This happens
    // before the remaining members are read, so digest can be filled even when the decode then
    // fails.
    if (digest && keyLen == 4 && memcmp(key, "info", 4) == 0)
      NyStr::sha1(valueStart, (size_t)(mc - valueStart), *digest);
    // Keys normally come sorted: then each one goes in at the end without a search. Out of order
    // or repeated keys take the general path, where the last of equal keys wins.
    std::string_view k((const char *)key, keyLen);
    if (entries->empty() || std::string_view(entries->rbegin()->first) < k)
      entries->emplace_hint(entries->end(), std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple(std::move(value)));
    else
      (*entries)[std::string(k)] = std::move(value);
    return true;
  });
  if (!ok)
    return false;
  node.assign(entries);
  cur = c;
  len = l;
  return true;
}

bool NyBencode::doDecodeTorrent(const uint8_t *&cur, uint32_t &len, NyParserVal &node, std::vector<uint8_t> &digest)
{
  if (cur && len && *cur == 'd')
    return decodeDict(cur, len, node, &digest);
  return decodeValue(cur, len, node);
}

bool NyBencode::decodeTorrent(const std::vector<uint8_t> &data, std::vector<uint8_t> &digest)
{
  root.clear();
  // The cursor counts bytes in 32 bits, so larger input is refused rather than cut.
  if (data.empty() || data.size() > UINT32_MAX)
    return false;
  const uint8_t *cur = data.data();
  uint32_t len = (uint32_t)data.size();
  depth = 0;
  // doDecodeTorrent does not go through doDecode, so the check that the value fills the input is
  // made here, by len != 0.
  wholeDocument = false;
  NyParserVal value;
  if (!doDecodeTorrent(cur, len, value, digest) || len != 0)
    return false;
  root = std::move(value);
  return true;
}

// ---- writer ----

static void appendInt(std::string &out, long long v)
{
  // Room for 'i', up to 20 characters ("-9223372036854775808") and 'e'; to_chars is given an end
  // one byte short to leave space for the 'e'.
  char buf[24];
  buf[0] = 'i';
  auto r = std::to_chars(buf + 1, buf + sizeof(buf) - 1, v);
  *r.ptr++ = 'e';
  out.append(buf, (size_t)(r.ptr - buf));
}

static void appendBytes(std::string &out, const void *p, size_t n)
{
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf) - 1, n);
  *r.ptr++ = ':';
  out.append(buf, (size_t)(r.ptr - buf));
  out.append((const char *)p, n);
}

// Appends as it goes, so after a failure out keeps the part already written.
bool NyBencoder::saveAt(std::string &out, const NyParserVal &node, unsigned depth) const
{
  if (node.isInt())
  {
    appendInt(out, (long long)node.i());
    return true;
  }
  if (node.isBool())
  {
    // Bencode has no boolean, so the kind is lost: true reads back as the integer 1.
    out += node.b() ? "i1e" : "i0e";
    return true;
  }
  if (node.isString())
  {
    const auto &t = node.t();
    appendBytes(out, t.data(), t.size());
    return true;
  }
  // Only containers are limited: a number or string inside the deepest allowed one is still
  // written. The limit also ends the walk of a container that holds itself.
  if ((node.isArray() || node.isDict()) && depth >= maxDepth)
  {
    NyDebug::out("Value nesting too deep for bencode");
    return false;
  }
  if (node.isArray())
  {
    out.push_back('l');
    for (const auto &el : node.a())
    {
      if (el.isInt())
        appendInt(out, (long long)el.i());
      else if (!saveAt(out, el, depth + 1))
        return false;
    }
    out.push_back('e');
    return true;
  }
  if (node.isDict())
  {
    out.push_back('d');
    // Walks the map in key order, the order bencode asks of dictionaries.
    for (const auto &kv : node.o())
    {
      appendBytes(out, kv.first.data(), kv.first.size());
      if (kv.second.isInt())
        appendInt(out, (long long)kv.second.i());
      else if (!saveAt(out, kv.second, depth + 1))
        return false;
    }
    out.push_back('e');
    return true;
  }
  NyDebug::out("Value type incompatible with bencode");
  return false;
}

bool NyBencoder::saveVal(std::string &out, const NyParserVal &node) const { return saveAt(out, node, 0); }

bool NyBencoder::save(std::string &out) const { return saveAt(out, root, 0); }

bool NyBencoder::save(const NyPath &path) const
{
  std::string text;
  if (!saveAt(text, root, 0))
    return false;
  return NyFs::saveFile(path, text);
}
