#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <type_traits>
#include <utility>
#include <memory>
#include <string>
#include <vector>

class NyPath;
class NyParserVal;

// Small blocks of value trees (payloads, shared containers, map nodes, short node vectors) come from
// 64 KiB chunks filled front to back: a tree of a large answer is then a few chunks instead of
// millions of heap blocks, and freeing a block only counts down its chunk, which goes back to the
// heap with its last block. Any thread may free a block; allocation uses the calling thread's chunk.
// Under AddressSanitizer every block is a heap block of its own, so that the sanitizer sees each one. GCC tells
// with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define NY_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NY_POOL_ASAN 1
#endif
#endif

namespace nyvora2_pool
{
constexpr size_t maxBlock = 256; // larger requests go to the heap

// Two streams of blocks, each filling a chunk of its own: dictionary nodes apart from everything
// else. The nodes of one dictionary then lie side by side, so a walk over its keys reads memory in
// order instead of hopping over the values between them.
enum Stream : int
{
  values = 0,
  nodes = 1
};
constexpr int streamCount = 2;

void *allocSmall(size_t bytes, int stream);
void freeSmall(void *p, size_t bytes) noexcept;

// The calling thread's chunk being filled, one a stream: the common case of an allocation is two
// compares and an add, inline; allocSmall takes the rest.
struct Filling
{
  void *chunk = nullptr;
  char *next = nullptr;
  char *end = nullptr;
  int64_t handedOut = 0;
};
extern constinit thread_local Filling filling[streamCount];

// Frees of a thread in a row that hit the same chunk, counted down from it at once; one run a
// stream, since a tree is freed with its nodes and values interleaved.
struct Freeing
{
  void *chunk[streamCount] = {};
  int64_t count[streamCount] = {};
  bool threadEnded = false; // from then on every free counts down at once
};
extern constinit thread_local Freeing freeing;
constexpr size_t chunkSize = 64 * 1024; // also the chunks' alignment: a block finds its chunk by masking
// Chunks given up whole and waiting to be filled again.
size_t cachedChunks();
// Gives every waiting chunk back to the heap now (a process about to idle keeps none); how many.
size_t releaseCached();

inline void *allocate(size_t bytes, int stream = values)
{
#if !defined(NY_POOL_ASAN)
  const size_t n = bytes ? (bytes + 15) & ~size_t(15) : 16;
  Filling &f = filling[stream];
  if (n <= maxBlock && f.next && (size_t)(f.end - f.next) >= n)
  {
    char *p = f.next;
    f.next = p + n;
    ++f.handedOut;
    return p;
  }
#endif
  return bytes <= maxBlock ? allocSmall(bytes, stream) : ::operator new(bytes);
}
inline void deallocate(void *p, size_t bytes) noexcept
{
#if !defined(NY_POOL_ASAN)
  Freeing &fr = freeing;
  if (bytes <= maxBlock && p)
  {
    void *c = (void *)((uintptr_t)p & ~(uintptr_t)(chunkSize - 1));
    for (int k = 0; k < streamCount; ++k)
      if (c == fr.chunk[k])
      {
        ++fr.count[k];
        return;
      }
  }
#endif
  if (bytes <= maxBlock)
    freeSmall(p, bytes);
  else
    ::operator delete(p); // the plain form: sized deallocation is not on with every compiler
}

template <class T, int S = values>
struct Alloc
{
  typedef T value_type;
  typedef size_t size_type;
  typedef ptrdiff_t difference_type;
  typedef std::true_type propagate_on_container_move_assignment;
  typedef std::true_type is_always_equal;
  template <class U>
  struct rebind
  {
    typedef Alloc<U, S> other;
  };

  Alloc() noexcept = default;
  template <class U, int V>
  Alloc(const Alloc<U, V> &) noexcept
  {}
  template <class U>
  Alloc(const std::allocator<U> &) noexcept
  {}

  T *allocate(size_t n)
  {
    static_assert(alignof(T) <= 16, "pool blocks are 16-byte aligned");
    if (n > SIZE_MAX / sizeof(T))
      throw std::bad_array_new_length();
    return static_cast<T *>(nyvora2_pool::allocate(n * sizeof(T), S));
  }
  void deallocate(T *p, size_t n) noexcept { nyvora2_pool::deallocate(p, n * sizeof(T)); }

  // Every block goes back the same way, whichever stream it came from.
  template <class U, int V>
  bool operator==(const Alloc<U, V> &) const noexcept
  {
    return true;
  }
};

template <class T, class... A>
std::shared_ptr<T> makeShared(A &&...a)
{
  return std::allocate_shared<T>(Alloc<T>(), std::forward<A>(a)...);
}
} // namespace nyvora2_pool

// The containers of the tree keep their standard types; only where their blocks come from changes.
template <>
class std::allocator<NyParserVal> : public nyvora2_pool::Alloc<NyParserVal>
{
public:
  allocator() noexcept = default;
  allocator(const allocator &) noexcept = default;
  template <class U>
  allocator(const std::allocator<U> &) noexcept
  {}
  template <class U, int V>
  allocator(const nyvora2_pool::Alloc<U, V> &) noexcept
  {}
  template <class U>
  struct rebind
  {
    typedef std::allocator<U> other;
  };
};

template <>
class std::allocator<std::pair<const std::string, NyParserVal>>
  : public nyvora2_pool::Alloc<std::pair<const std::string, NyParserVal>>
{
public:
  allocator() noexcept = default;
  allocator(const allocator &) noexcept = default;
  template <class U>
  allocator(const std::allocator<U> &) noexcept
  {}
  template <class U, int V>
  allocator(const nyvora2_pool::Alloc<U, V> &) noexcept
  {}
  // The map's tree nodes come from the pool too, in the node stream.
  template <class U>
  struct rebind
  {
    typedef nyvora2_pool::Alloc<U, nyvora2_pool::nodes> other;
  };
};

#if defined(__GLIBCXX__)
// The standard library's allocator traits rebind std::allocator to std::allocator of the map's node
// type, never through the pair's allocator above; the nodes come from the pool through this one.
template <>
class std::allocator<std::_Rb_tree_node<std::pair<const std::string, NyParserVal>>>
  : public nyvora2_pool::Alloc<std::_Rb_tree_node<std::pair<const std::string, NyParserVal>>, nyvora2_pool::nodes>
{
public:
  allocator() noexcept = default;
  allocator(const allocator &) noexcept = default;
  template <class U>
  allocator(const std::allocator<U> &) noexcept
  {}
  template <class U, int V>
  allocator(const nyvora2_pool::Alloc<U, V> &) noexcept
  {}
  template <class U>
  struct rebind
  {
    typedef std::allocator<U> other;
  };
};
#endif

// One node of a parsed value tree (JSON, bencode). The node holds its polymorphic payload in place,
// so a scalar costs no block of its own; strings, dictionaries and arrays keep their container behind
// a shared pointer, so copying a node never copies a container, it shares it.
class NyParserVal
{
public:
  typedef std::vector<uint8_t> Bytes;
  // std::string compares its bytes as unsigned values, a prefix first: the byte order of keys.
  typedef std::map<std::string, NyParserVal> Dict;
  typedef std::vector<NyParserVal> Array;
  typedef std::shared_ptr<Bytes> BytesPtr;
  typedef std::shared_ptr<Dict> DictPtr;
  typedef std::shared_ptr<Array> ArrayPtr;

  class Value
  {
  public:
    virtual ~Value() = default;

    static void *operator new(size_t n) { return nyvora2_pool::allocate(n); }
    static void operator delete(void *p, size_t n) noexcept { nyvora2_pool::deallocate(p, n); }

    virtual bool isInt() const { return false; }
    virtual bool isFloat() const { return false; }
    virtual bool isBool() const { return false; }
    virtual bool isString() const { return false; }
    virtual bool isDict() const { return false; }
    virtual bool isObject() const { return false; }
    virtual bool isArray() const { return false; }
    virtual bool isList() const { return false; }
    virtual bool isNull() const { return true; }

    virtual int64_t i() const { return 0; }
    virtual float f() const { return 0.0f; }
    virtual bool b() const { return false; }
    virtual std::string s() const { return std::string(); }
    virtual const Bytes &t() const;
    virtual const Dict &d() const;
    virtual const Dict &o() const { return d(); }
    virtual const Array &a() const;
    virtual const Array &l() const { return a(); }

    virtual bool in(const std::string &key) const;
    virtual const NyParserVal &at(const std::string &key) const;
    virtual void unset(const std::string &key);
    virtual NyParserVal &at(const std::string &key);

    // Takes the value of a payload of the same kind; false for another kind.
    virtual bool set(const Value &src);
    virtual void set(int64_t) {}
    virtual void set(float) {}
    virtual void set(bool) {}
    virtual void set(const std::string &) {}
    virtual void set(const Bytes &) {}
    virtual void set(const uint8_t *, size_t) {}
    virtual void set(const BytesPtr &) {}
    virtual void set(const Dict &) {}
    virtual void set(const DictPtr &) {}
    virtual void set(const Array &) {}
    virtual void set(const ArrayPtr &) {}
  };

  class ValueI : public Value
  {
  public:
    explicit ValueI(int64_t v) : val(v) {}
    bool isInt() const override { return true; }
    bool isNull() const override { return false; }
    int64_t i() const override { return val; }
    float f() const override { return (float)val; }
    bool b() const override { return val != 0; }
    std::string s() const override;
    bool set(const Value &src) override;
    void set(int64_t v) override { val = v; }
    using Value::set;

    int64_t val;
  };

  class ValueF : public Value
  {
  public:
    explicit ValueF(float v) : val(v) {}
    bool isFloat() const override { return true; }
    bool isNull() const override { return false; }
    int64_t i() const override;
    float f() const override { return val; }
    std::string s() const override;
    bool set(const Value &src) override;
    void set(float v) override { val = v; }
    using Value::set;

    float val;
  };

  class ValueB : public Value
  {
  public:
    explicit ValueB(bool v) : val(v) {}
    bool isBool() const override { return true; }
    bool isNull() const override { return false; }
    bool b() const override { return val; }
    bool set(const Value &src) override;
    void set(bool v) override { val = v; }
    using Value::set;

    bool val;
  };

  class ValueS : public Value
  {
  public:
    explicit ValueS(BytesPtr v) : val(std::move(v)) {}
    bool isString() const override { return true; }
    bool isNull() const override { return false; }
    int64_t i() const override;
    float f() const override;
    std::string s() const override { return std::string(val->begin(), val->end()); }
    const Bytes &t() const override { return *val; }
    bool set(const Value &src) override;
    void set(const std::string &v) override { val->assign(v.begin(), v.end()); }
    void set(const Bytes &v) override { *val = v; }
    void set(const uint8_t *p, size_t n) override { val->assign(p, p + n); }
    void set(const BytesPtr &v) override { val = v; }
    using Value::set;

    BytesPtr val;
  };

  class ValueD : public Value
  {
  public:
    explicit ValueD(DictPtr v) : val(std::move(v)) {}
    bool isDict() const override { return true; }
    bool isObject() const override { return true; }
    bool isNull() const override { return false; }
    const Dict &o() const override { return *val; }
    bool in(const std::string &key) const override;
    const NyParserVal &at(const std::string &key) const override;
    void unset(const std::string &key) override;
    NyParserVal &at(const std::string &key) override;
    bool set(const Value &src) override;
    void set(const Dict &v) override;
    void set(const DictPtr &v) override { val = v; }
    using Value::set;

    DictPtr val;
  };

  class ValueA : public Value
  {
  public:
    explicit ValueA(ArrayPtr v) : val(std::move(v)) {}
    bool isArray() const override { return true; }
    bool isList() const override { return true; }
    bool isNull() const override { return false; }
    const Array &a() const override { return *val; }
    bool set(const Value &src) override;
    void set(const Array &v) override;
    void set(const ArrayPtr &v) override { val = v; }
    using Value::set;

    ArrayPtr val;
  };

  NyParserVal() noexcept {}
  NyParserVal(const NyParserVal &other) { copyFrom(other); }
  NyParserVal(NyParserVal &&other) noexcept { takeFrom(other); }
  NyParserVal &operator=(const NyParserVal &other)
  {
    assign(other);
    return *this;
  }
  NyParserVal &operator=(NyParserVal &&other) noexcept;
  ~NyParserVal() { clear(); }

  void clear() noexcept
  {
    // Scalars own nothing: their payload simply ends.
    if (kind >= Kind::string)
      drop();
    else
      kind = Kind::null;
  }

  void assign(const NyParserVal &other);
  void assign(int64_t v);
  void assign(float v);
  void assign(bool v);
  void assign(const std::string &v);
  void assign(const Bytes &v);
  void assign(const uint8_t *p, size_t n);
  void assign(const BytesPtr &v);
  void assign(BytesPtr &&v);
  void assign(const Dict &v);
  void assign(const DictPtr &v);
  void assign(DictPtr &&v);
  void assign(const Array &v);
  void assign(const ArrayPtr &v);
  void assign(ArrayPtr &&v);
  // Plain literals would otherwise be ambiguous between the integer, float and bool forms,
  // and a C string would silently become a bool.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, int64_t>)
  void assign(T v)
  {
    assign((int64_t)v);
  }
  void assign(double v) { assign((float)v); }
  void assign(const char *v) { assign(std::string(v ? v : "")); }

  bool isInt() const { return kind == Kind::integer; }
  bool isFloat() const { return kind == Kind::real; }
  bool isBool() const { return kind == Kind::boolean; }
  bool isString() const { return kind == Kind::string; }
  bool isDict() const { return kind == Kind::dict; }
  bool isObject() const { return kind == Kind::dict; }
  bool isArray() const { return kind == Kind::array; }
  bool isList() const { return kind == Kind::array; }
  bool isNull() const { return kind == Kind::null; }

  int64_t i() const { return kind == Kind::integer ? as<ValueI>().val : kind != Kind::null ? pay()->i() : 0; }
  float f() const { return kind == Kind::real ? as<ValueF>().val : kind != Kind::null ? pay()->f() : 0.0f; }
  bool b() const { return kind == Kind::boolean ? as<ValueB>().val : kind != Kind::null ? pay()->b() : false; }
  std::string s() const { return kind != Kind::null ? pay()->s() : std::string(); }
  const Bytes &t() const;
  // The payload's d: the static empty map for every kind; a dictionary's entries are in o().
  const Dict &d() const { return emptyDict(); }
  const Dict &o() const;
  const Array &a() const;
  const Array &l() const { return a(); }
  bool in(const std::string &key) const;

  // Reading form: never changes anything; a static null node when the key is not there.
  const NyParserVal &at(const std::string &key) const;
  // Writable form: turns the node into a dictionary when it is not one, inserts a null node when absent.
  NyParserVal &at(const std::string &key);
  // Removes a key of a dictionary node; anything else is left alone.
  void unset(const std::string &key);

  // The payload lives inside the node: the pointer is good while the node stays where it is.
  const Value *payload() const { return kind != Kind::null ? pay() : nullptr; }

  static const NyParserVal null;

  static const Bytes &emptyBytes();
  static const Dict &emptyDict();
  static const Array &emptyArray();

private:
  enum class Kind : uint8_t
  {
    null,
    integer,
    real,
    boolean,
    string,
    dict,
    array
  };

  template <class T>
  T &as()
  {
    return *std::launder(reinterpret_cast<T *>(box));
  }
  template <class T>
  const T &as() const
  {
    return *std::launder(reinterpret_cast<const T *>(box));
  }
  Value *pay() { return std::launder(reinterpret_cast<Value *>(box)); }
  const Value *pay() const { return std::launder(reinterpret_cast<const Value *>(box)); }

  // Builds the payload in the empty box.
  template <class T, class A>
  void place(Kind k, A &&v)
  {
    ::new (static_cast<void *>(box)) T(std::forward<A>(v));
    kind = k;
  }
  // Ends the payload, the node being already marked empty or about to be.
  void destroyPayload() noexcept;
  void drop() noexcept;
  void copyFrom(const NyParserVal &other);
  // The payload classes hold no pointer into themselves (a table pointer, a number or a shared
  // pointer), so a payload moves with its bytes; the source is then empty without being ended.
  void takeFrom(NyParserVal &other) noexcept
  {
    std::memcpy(box, other.box, sizeof(box));
    kind = other.kind;
    other.kind = Kind::null;
  }

  // Every payload class is a pointer to its table of virtuals and at most a shared pointer.
  static constexpr size_t boxSize = sizeof(ValueS) > sizeof(ValueI) ? sizeof(ValueS) : sizeof(ValueI);
  alignas(ValueS) alignas(ValueI) unsigned char box[boxSize];
  Kind kind = Kind::null;
};

// Base of the readers: decodes into root.
class NyParser
{
public:
  NyParser() = default;
  virtual ~NyParser() { root.clear(); }

  // Readers nest no deeper than this; deeper input is rejected rather than overflowing the stack.
  static constexpr unsigned maxDepth = 512;

  // The whole input must be one complete value: a failure leaves root null, never half-filled.
  bool decode(const std::string &text);
  bool decode(const std::vector<uint8_t> &data);
  bool decode(const NyPath &path);

  // The reader itself: one value at the cursor into the node; cursor and remaining length advance together.
  virtual bool doDecode(const uint8_t *&cur, uint32_t &len, NyParserVal &node) = 0;

  void debugVal(const NyParserVal &node, int depth) const;
  void dumpDebug() const;

  NyParserVal root;

protected:
  bool decodeBytes(const uint8_t *data, size_t size);

  // Moves the elements that a reader collected on `pending` from `base` on into a new array of exactly
  // that size, and drops them from `pending`.
  NyParserVal::ArrayPtr takePending(size_t base);

  // Set by decode for the outermost doDecode call, which then checks that the value fills the input.
  bool wholeDocument = false;
  unsigned depth = 0;
  // Elements of the arrays being read, nested ones above their parents': each array is then made
  // once at its final size instead of growing element by element.
  std::vector<NyParserVal> pending;
  // Keys and strings with escapes are decoded here, each only until its node takes it.
  std::string keyScratch;
};
