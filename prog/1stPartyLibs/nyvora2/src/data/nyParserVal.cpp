/*
 * Implements a value node that holds null, a scalar, a byte string, a dictionary or an array, and
 * the entry points of the parser that fills a tree of such nodes. A node builds its payload in
 * place and kind says which one is there, so the two must change together: clear first, then
 * place. Strings, dictionaries and arrays sit behind shared pointers, so copying a node shares
 * them and a change inside one shows in each node sharing it. The decode functions end in
 * decodeBytes, which hands the bytes to doDecode and leaves root null on failure.
 */
#include <nyvora2/nyParserVal.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyPath.h>

#include "nyNumbers.h"

const NyParserVal NyParserVal::null;

const NyParserVal::Bytes &NyParserVal::emptyBytes()
{
  static const Bytes empty;
  return empty;
}

const NyParserVal::Dict &NyParserVal::emptyDict()
{
  static const Dict empty;
  return empty;
}

const NyParserVal::Array &NyParserVal::emptyArray()
{
  static const Array empty;
  return empty;
}

// Stands for a missing entry: the const lookups return a reference, so something must outlive the
// call. A missing key and a key holding null look alike here; in() tells them apart.
static const NyParserVal &nullNode()
{
  static const NyParserVal node;
  return node;
}

// ---- base payload ----

const NyParserVal::Bytes &NyParserVal::Value::t() const { return emptyBytes(); }
const NyParserVal::Dict &NyParserVal::Value::d() const { return emptyDict(); }
const NyParserVal::Array &NyParserVal::Value::a() const { return emptyArray(); }
bool NyParserVal::Value::in(const std::string &) const { return false; }
const NyParserVal &NyParserVal::Value::at(const std::string &) const { return nullNode(); }
void NyParserVal::Value::unset(const std::string &) {}

NyParserVal &NyParserVal::Value::at(const std::string &)
{
  // Only reachable on a payload used directly; hand out a scratch node that is emptied
  // each time, so a write through it cannot leak into later lookups.
  thread_local NyParserVal scratch;
  scratch.clear();
  return scratch;
}

bool NyParserVal::Value::set(const Value &) { return false; }

// ---- integer ----

std::string NyParserVal::ValueI::s() const
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", (long long)val);
  return buf;
}

bool NyParserVal::ValueI::set(const Value &src)
{
  // Kinds are not converted: a source of another kind leaves val as it was and gives false.
  if (!src.isInt())
    return false;
  val = src.i();
  return true;
}

// ---- float ----

int64_t NyParserVal::ValueF::i() const
{
  // Truncation toward zero; NaN gives 0 and values beyond the range the nearest limit.
  if (std::isnan(val))
    return 0;
  // As a float the limit rounds up to 2^63, one past the largest int64_t, so >= also catches the
  // value for which the cast below would be undefined.
  if (val >= 9223372036854775807.0f)
    return std::numeric_limits<int64_t>::max();
  if (val <= -9223372036854775808.0f)
    return std::numeric_limits<int64_t>::min();
  return (int64_t)val;
}

std::string NyParserVal::ValueF::s() const
{
  char buf[64];
  snprintf(buf, sizeof(buf), "%g", (double)val);
  return buf;
}

bool NyParserVal::ValueF::set(const Value &src)
{
  if (!src.isFloat())
    return false;
  val = src.f();
  return true;
}

// ---- bool ----

bool NyParserVal::ValueB::set(const Value &src)
{
  if (!src.isBool())
    return false;
  val = src.b();
  return true;
}

// ---- string ----

int64_t NyParserVal::ValueS::i() const
{
  if (val->empty())
    return 0;
  // The byte vector has no terminating zero, which strtoll needs, hence the copy. Parsing stops at
  // the first character that does not fit, so "12ab" gives 12 and "ab" gives 0.
  std::string text(val->begin(), val->end());
  return (int64_t)strtoll(text.c_str(), nullptr, 10);
}

float NyParserVal::ValueS::f() const
{
  if (val->empty())
    return 0.0f;
  std::string text(val->begin(), val->end());
  return (float)ny_strtod_c(text.c_str());
}

bool NyParserVal::ValueS::set(const Value &src)
{
  if (!src.isString())
    return false;
  if (&src != this)
    val = static_cast<const ValueS &>(src).val;
  return true;
}

// ---- dictionary ----

bool NyParserVal::ValueD::in(const std::string &key) const { return val->find(key) != val->end(); }

const NyParserVal &NyParserVal::ValueD::at(const std::string &key) const
{
  auto it = val->find(key);
  return it != val->end() ? it->second : nullNode();
}

void NyParserVal::ValueD::unset(const std::string &key) { val->erase(key); }

NyParserVal &NyParserVal::ValueD::at(const std::string &key) { return (*val)[key]; }

bool NyParserVal::ValueD::set(const Value &src)
{
  if (!src.isDict())
    return false;
  if (&src != this)
    val = static_cast<const ValueD &>(src).val;
  return true;
}

// Points this payload at a fresh copy; nodes that shared the former dictionary keep the old one.
void NyParserVal::ValueD::set(const Dict &v) { val = nyvora2_pool::makeShared<Dict>(v); }

// ---- array ----

bool NyParserVal::ValueA::set(const Value &src)
{
  if (!src.isArray())
    return false;
  if (&src != this)
    val = static_cast<const ValueA &>(src).val;
  return true;
}

void NyParserVal::ValueA::set(const Array &v) { val = nyvora2_pool::makeShared<Array>(v); }

// ---- node ----

void NyParserVal::destroyPayload() noexcept
{
  // Qualified calls: the kind is known, no virtual dispatch.
  switch (kind)
  {
    // kind still names the destroyed payload afterwards, so the caller must reset it before
    // anything reads the node.
    case Kind::null: break;
    case Kind::integer: as<ValueI>().ValueI::~ValueI(); break;
    case Kind::real: as<ValueF>().ValueF::~ValueF(); break;
    case Kind::boolean: as<ValueB>().ValueB::~ValueB(); break;
    case Kind::string: as<ValueS>().ValueS::~ValueS(); break;
    case Kind::dict: as<ValueD>().ValueD::~ValueD(); break;
    case Kind::array: as<ValueA>().ValueA::~ValueA(); break;
  }
}

void NyParserVal::drop() noexcept
{
  // Detach before releasing: the container may hold this very node.
  switch (kind)
  {
    case Kind::string:
    {
      // If the container holds this node, releasing it can destroy the node too. keep lets go only
      // at the return, when kind is already null, so by then the node no longer claims a payload.
      BytesPtr keep = std::move(as<ValueS>().val);
      destroyPayload();
      kind = Kind::null;
      return;
    }
    case Kind::dict:
    {
      DictPtr keep = std::move(as<ValueD>().val);
      destroyPayload();
      kind = Kind::null;
      return;
    }
    case Kind::array:
    {
      ArrayPtr keep = std::move(as<ValueA>().val);
      destroyPayload();
      kind = Kind::null;
      return;
    }
    default: destroyPayload(); kind = Kind::null;
  }
}

// Nothing is dropped here, so the node must hold no payload on entry; a null source leaves it that
// way.
void NyParserVal::copyFrom(const NyParserVal &other)
{
  // Scalars by value; the shared containers are shared, not copied.
  switch (other.kind)
  {
    case Kind::null: break;
    case Kind::integer: place<ValueI>(Kind::integer, other.as<ValueI>().val); break;
    case Kind::real: place<ValueF>(Kind::real, other.as<ValueF>().val); break;
    case Kind::boolean: place<ValueB>(Kind::boolean, other.as<ValueB>().val); break;
    case Kind::string: place<ValueS>(Kind::string, other.as<ValueS>().val); break;
    case Kind::dict: place<ValueD>(Kind::dict, other.as<ValueD>().val); break;
    case Kind::array: place<ValueA>(Kind::array, other.as<ValueA>().val); break;
  }
}

NyParserVal &NyParserVal::operator=(NyParserVal &&other) noexcept
{
  if (this != &other)
  {
    // Take the other's payload before dropping ours: the other node may live inside it.
    NyParserVal taken(std::move(other));
    clear();
    takeFrom(taken);
  }
  return *this;
}

void NyParserVal::assign(const NyParserVal &other)
{
  if (this == &other)
    return;
  if (other.kind == Kind::null)
  {
    clear();
    return;
  }
  if (kind == other.kind)
  {
    // Equal kinds mean set() cannot refuse. Scalars are overwritten, while strings, dictionaries
    // and arrays switch to the other's container and leave their old one unchanged for nodes still
    // sharing it.
    pay()->set(*other.pay());
    return;
  }
  // The other node may live inside the container that our old payload owns, so build the copy
  // before dropping the old one.
  NyParserVal copy(other);
  clear();
  takeFrom(copy);
}

void NyParserVal::assign(int64_t v)
{
  if (kind == Kind::integer)
  {
    as<ValueI>().val = v;
    return;
  }
  clear();
  place<ValueI>(Kind::integer, v);
}

void NyParserVal::assign(float v)
{
  if (kind == Kind::real)
  {
    as<ValueF>().val = v;
    return;
  }
  clear();
  place<ValueF>(Kind::real, v);
}

void NyParserVal::assign(bool v)
{
  if (kind == Kind::boolean)
  {
    as<ValueB>().val = v;
    return;
  }
  clear();
  place<ValueB>(Kind::boolean, v);
}

// A string node keeps its byte vector, so that copies of it see the new text.
void NyParserVal::assign(const std::string &v)
{
  if (kind == Kind::string)
    return as<ValueS>().set(v);
  assign(nyvora2_pool::makeShared<Bytes>(v.begin(), v.end()));
}

void NyParserVal::assign(const Bytes &v)
{
  if (kind == Kind::string)
    return as<ValueS>().set(v);
  assign(nyvora2_pool::makeShared<Bytes>(v));
}

void NyParserVal::assign(const uint8_t *p, size_t n)
{
  if (kind == Kind::string)
    return as<ValueS>().set(p, n);
  assign(nyvora2_pool::makeShared<Bytes>(p, p + n));
}

void NyParserVal::assign(const BytesPtr &v) { assign(BytesPtr(v)); }

// A null pointer becomes an empty vector, so that t() can dereference the stored pointer without a
// check.
void NyParserVal::assign(BytesPtr &&v)
{
  // The new payload is taken before the old one goes: v may belong to it.
  BytesPtr keep = v ? std::move(v) : nyvora2_pool::makeShared<Bytes>();
  if (kind == Kind::string)
  {
    // The former vector ends up in keep and is released on return. Unlike the text forms above,
    // this gives the node another vector, so its earlier copies keep the old text.
    as<ValueS>().val.swap(keep);
    return;
  }
  clear();
  place<ValueS>(Kind::string, std::move(keep));
}

void NyParserVal::assign(const Dict &v) { assign(nyvora2_pool::makeShared<Dict>(v)); }

void NyParserVal::assign(const DictPtr &v) { assign(DictPtr(v)); }

void NyParserVal::assign(DictPtr &&v)
{
  // As with strings, null turns into an empty container, because o() dereferences the pointer
  // unchecked.
  DictPtr keep = v ? std::move(v) : nyvora2_pool::makeShared<Dict>();
  if (kind == Kind::dict)
  {
    as<ValueD>().val.swap(keep);
    return;
  }
  clear();
  place<ValueD>(Kind::dict, std::move(keep));
}

void NyParserVal::assign(const Array &v) { assign(nyvora2_pool::makeShared<Array>(v)); }

void NyParserVal::assign(const ArrayPtr &v) { assign(ArrayPtr(v)); }

void NyParserVal::assign(ArrayPtr &&v)
{
  ArrayPtr keep = v ? std::move(v) : nyvora2_pool::makeShared<Array>();
  if (kind == Kind::array)
  {
    as<ValueA>().val.swap(keep);
    return;
  }
  clear();
  place<ValueA>(Kind::array, std::move(keep));
}

const NyParserVal::Bytes &NyParserVal::t() const
{
  // Strings skip the virtual call; other payloads answer through it, and a null node has none to
  // ask. The reference points into the shared vector, so it holds only while some owner keeps that
  // vector.
  if (kind == Kind::string)
    return *as<ValueS>().val;
  return kind != Kind::null ? pay()->t() : emptyBytes();
}

const NyParserVal::Dict &NyParserVal::o() const { return kind == Kind::dict ? *as<ValueD>().val : emptyDict(); }
const NyParserVal::Array &NyParserVal::a() const { return kind == Kind::array ? *as<ValueA>().val : emptyArray(); }

bool NyParserVal::in(const std::string &key) const { return kind == Kind::dict && as<ValueD>().in(key); }

void NyParserVal::unset(const std::string &key)
{
  if (kind == Kind::dict)
    as<ValueD>().unset(key);
}

const NyParserVal &NyParserVal::at(const std::string &key) const
{
  // Through a const payload: the writable form would insert the key.
  return kind == Kind::dict ? as<ValueD>().ValueD::at(key) : nullNode();
}

NyParserVal &NyParserVal::at(const std::string &key)
{
  // Any other kind loses its content here and becomes an empty dictionary. On a null node,
  // at("a").at("b") therefore makes the node a dictionary, inserts a null under "a", and turns
  // that one into a dictionary holding "b".
  if (kind != Kind::dict)
    assign(nyvora2_pool::makeShared<Dict>());
  return as<ValueD>().ValueD::at(key);
}

// ---- parser ----

NyParserVal::ArrayPtr NyParser::takePending(size_t base)
{
  // pending works as a stack: what lies from base on belongs to the array being closed. With 5
  // nodes pending and base 2, the last 3 are moved into the new array and the first 2 stay.
  auto elems = nyvora2_pool::makeShared<NyParserVal::Array>(std::make_move_iterator(pending.begin() + (ptrdiff_t)base),
    std::make_move_iterator(pending.end()));
  pending.resize(base);
  return elems;
}

bool NyParser::decodeBytes(const uint8_t *data, size_t size)
{
  root.clear();
  if (!data || size == 0)
    return false;
  // Lengths are carried in 32 bits from here on; without this check the cast below would silently
  // cut a larger size.
  if (size > UINT32_MAX)
  {
    NyDebug::out("Input of %zu bytes is too large to decode", size);
    return false;
  }
  const uint8_t *cur = data;
  uint32_t len = (uint32_t)size;
  depth = 0;
  wholeDocument = true;
  bool ok = doDecode(cur, len, root);
  wholeDocument = false;
  // A failed decode may have filled part of the tree; callers see null instead.
  if (!ok)
    root.clear();
  return ok;
}

bool NyParser::decode(const std::string &text) { return decodeBytes((const uint8_t *)text.data(), text.size()); }

bool NyParser::decode(const std::vector<uint8_t> &data) { return decodeBytes(data.data(), data.size()); }

bool NyParser::decode(const NyPath &path)
{
  // Cleared here too, since a failed load returns before decodeBytes and would leave the previous
  // document in place.
  root.clear();
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(path, data) || data.empty())
    return false;
  return decodeBytes(data.data(), data.size());
}

static void debugValAt(const NyParserVal &node, unsigned depth)
{
  std::string indent(2 * depth, ' ');
  const char *ind = indent.c_str();
  if (node.isInt())
    NyDebug::out("%s [i] %lld", ind, (long long)node.i());
  else if (node.isFloat())
    NyDebug::out("%s [f] %g", ind, (double)node.f());
  else if (node.isBool())
    NyDebug::out("%s [b] %i", ind, node.b() ? 1 : 0);
  else if (node.isString())
    NyDebug::out("%s [s] %s", ind, node.s().c_str());
  else if (node.isDict() || node.isArray())
  {
    // Shared containers can be made to hold themselves; stop instead of recursing forever.
    if (depth >= NyParser::maxDepth)
    {
      // With the walk started at 0, maxDepth levels of containers are printed; the next one down
      // shows as dots.
      NyDebug::out("%s...", ind);
      return;
    }
    if (node.isDict())
    {
      NyDebug::out("%s{", ind);
      std::string keyIndent(2 * depth + 2, ' ');
      for (const auto &kv : node.o())
      {
        NyDebug::out("%s%s:", keyIndent.c_str(), kv.first.c_str());
        debugValAt(kv.second, depth + 1);
      }
      NyDebug::out("%s}", ind);
    }
    else
    {
      NyDebug::out("%s[", ind);
      for (const auto &el : node.a())
        debugValAt(el, depth + 1);
      NyDebug::out("%s]", ind);
    }
  }
}

// A negative depth counts as 0; cast directly, -1 would become a huge unsigned number and ask for
// an enormous indent.
void NyParser::debugVal(const NyParserVal &node, int depth) const { debugValAt(node, depth < 0 ? 0 : (unsigned)depth); }

void NyParser::dumpDebug() const { debugVal(root, 0); }
