#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nyvora2/nyJson.h>
#include <nyvora2/nyParserVal.h>
#include <nyvora2/nyPath.h>

#include <memory/vestaMem.h>

#include "tests/nyTestSupport.h"

namespace
{
// The kind and value of a node as short text.
std::string writeKind(const NyParserVal &v)
{
  if (v.isInt())
    return "i" + std::to_string(v.i());
  if (v.isFloat())
    return "f" + v.s();
  if (v.isBool())
    return v.b() ? "true" : "false";
  if (v.isString())
    return "s" + v.s();
  if (v.isDict())
    return "d" + std::to_string(v.o().size());
  if (v.isArray())
    return "a" + std::to_string(v.a().size());
  return "null";
}

// A parser that records whether its reader ran and takes every byte as one string.
class RecordingParser : public NyParser
{
public:
  bool doDecode(const uint8_t *&cur, uint32_t &len, NyParserVal &node) override
  {
    ++calls;
    node.assign(cur, len);
    cur += len;
    len = 0;
    return true;
  }
  int calls = 0;
};
} // namespace

TEST(ParserVal, DefaultNodeIsNullWithHarmlessAnswers)
{
  const NyParserVal v;
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(v.isInt() || v.isFloat() || v.isBool() || v.isString() || v.isDict() || v.isArray());
  EXPECT_EQ(v.i(), 0);
  EXPECT_EQ(v.f(), 0.0f);
  EXPECT_FALSE(v.b());
  EXPECT_EQ(v.s(), "");
  EXPECT_TRUE(v.at("x").isNull());
  EXPECT_TRUE(v.o().empty());
  EXPECT_TRUE(v.a().empty());
  EXPECT_TRUE(v.t().empty());
  EXPECT_FALSE(v.in("x"));
  EXPECT_TRUE(NyParserVal::null.isNull());
}

TEST(ParserVal, KindTests)
{
  NyParserVal b, d, a;
  b.assign(true);
  EXPECT_TRUE(b.isBool());
  EXPECT_FALSE(b.isInt());
  EXPECT_FALSE(b.isNull());

  d.at("k").assign(1);
  EXPECT_TRUE(d.isDict());
  EXPECT_TRUE(d.isObject());
  // d() of every payload is the static empty map; o() holds the entries.
  ASSERT_NE(d.payload(), nullptr);
  EXPECT_TRUE(d.payload()->d().empty());
  EXPECT_TRUE(d.d().empty());
  EXPECT_TRUE(NyParserVal().d().empty());
  EXPECT_EQ(d.o().size(), 1u);

  a.assign(NyParserVal::Array(2));
  EXPECT_TRUE(a.isArray());
  EXPECT_TRUE(a.isList());
  EXPECT_EQ(a.l().size(), 2u);
}

TEST(ParserVal, ReadingAtChangesNothingWritableAtInserts)
{
  NyParserVal d;
  d.at("a").assign(1);
  const NyParserVal &cd = d;
  EXPECT_TRUE(cd.at("missing").isNull());
  EXPECT_FALSE(d.in("missing"));
  EXPECT_EQ(d.o().size(), 1u);

  NyParserVal &slot = d.at("missing");
  EXPECT_TRUE(slot.isNull());
  EXPECT_TRUE(d.in("missing"));
  EXPECT_EQ(d.o().size(), 2u);

  NyParserVal n;
  n.assign(5);
  n.at("only").assign(std::string("x"));
  EXPECT_TRUE(n.isDict());
  ASSERT_EQ(n.o().size(), 1u);
  EXPECT_EQ(n.at("only").s(), "x");

  d.unset("a");
  d.unset("never there");
  EXPECT_FALSE(d.in("a"));
}

TEST(ParserVal, AssignReplacesPayloadOfOtherKind)
{
  NyParserVal v;
  v.assign(true);
  v.assign(7);
  EXPECT_TRUE(v.isInt());
  EXPECT_FALSE(v.isBool());

  NyParserVal b, i;
  b.assign(false);
  i.assign(3);
  i.assign(b);
  EXPECT_TRUE(i.isBool());
  EXPECT_FALSE(i.b());

  NyParserVal nul;
  i.assign(nul);
  EXPECT_TRUE(i.isNull());
}

TEST(ParserVal, CopiesShareContainers)
{
  NyParserVal s1;
  s1.assign(std::string("old"));
  NyParserVal s2(s1);
  s1.assign(std::string("new text"));
  EXPECT_EQ(s2.s(), "new text");

  NyParserVal d1;
  d1.at("a").assign(1);
  NyParserVal d2 = d1;
  d1.at("b").assign(2);
  EXPECT_TRUE(d2.in("b")); // inserted through the shared map

  NyParserVal::Dict fresh;
  fresh["z"].assign(9);
  d1.assign(fresh);
  EXPECT_TRUE(d1.in("z"));
  EXPECT_FALSE(d2.in("z"));
  EXPECT_TRUE(d2.in("a"));

  NyParserVal a1;
  a1.assign(NyParserVal::Array(1));
  NyParserVal a2 = a1;
  EXPECT_EQ(&a1.a(), &a2.a());

  // Integers are copied by value.
  NyParserVal i1;
  i1.assign(1);
  NyParserVal i2 = i1;
  i1.assign(2);
  EXPECT_EQ(i2.i(), 1);
}

TEST(ParserVal, AssigningASharedContainerToItsOwnElementIsSafe)
{
  // The source lives inside the container the target's old payload owns.
  NyParserVal d;
  d.at("inner").at("x").assign(1);
  d.assign(d.at("inner"));
  EXPECT_TRUE(d.in("x"));
  EXPECT_EQ(d.at("x").i(), 1);

  NyParserVal e;
  e.at("k").assign(2);
  e.assign(e.o());
  EXPECT_EQ(e.at("k").i(), 2);
}

TEST(ParserVal, MovingAChildOverItsParentIsSafe)
{
  NyParserVal d;
  d.at("inner").at("x").assign(1);
  d = std::move(d.at("inner"));
  EXPECT_EQ(d.at("x").i(), 1);
}

TEST(ParserVal, KeysInUnsignedByteOrder)
{
  NyParserVal d;
  for (const char *k : {"b", "a", "\xC3\xA9", "ab", "B", "\x01"})
    d.at(k).assign(1);
  std::vector<std::string> keys;
  for (const auto &kv : d.o())
    keys.push_back(kv.first);
  std::vector<std::string> want{"\x01", "B", "a", "ab", "b", "\xC3\xA9"};
  EXPECT_EQ(keys, want);
}

TEST(ParserVal, TextConversions)
{
  struct Case
  {
    const char *what;
    NyParserVal v;
    std::string s;
    int64_t i;
    float f;
    bool b;
  };
  auto mk = [](auto x) {
    NyParserVal v;
    v.assign(x);
    return v;
  };
  std::vector<Case> cases = {
    {"int -42", mk((int64_t)-42), "-42", -42, -42.0f, true},
    {"int 2", mk(2), "2", 2, 2.0f, true},
    {"int 0", mk(0), "0", 0, 0.0f, false},
    {"float 0.5", mk(0.5f), "0.5", 0, 0.5f, false},
    {"float -2.7", mk(-2.7f), "-2.7", -2, -2.7f, false},
    {"float 1.0", mk(1.0f), "1", 1, 1.0f, false},
    {"float 1e20", mk(1e20f), "1e+20", 9223372036854775807LL, 1e20f, false},
    {"string 12abc", mk(std::string("12abc")), "12abc", 12, 12.0f, false},
    {"string blank 7", mk(std::string(" 7")), " 7", 7, 7.0f, false},
    {"string abc", mk(std::string("abc")), "abc", 0, 0.0f, false},
    {"string 1e3", mk(std::string("1e3")), "1e3", 1, 1000.0f, false},
    {"string true", mk(std::string("true")), "true", 0, 0.0f, false},
    {"string empty", mk(std::string()), "", 0, 0.0f, false},
    {"string huge", mk(std::string("99999999999999999999")), "99999999999999999999", 9223372036854775807LL, 1e20f, false},
    {"bool true", mk(true), "", 0, 0.0f, true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.v.s(), c.s);
    EXPECT_EQ(c.v.i(), c.i);
    EXPECT_FLOAT_EQ(c.v.f(), c.f);
    EXPECT_EQ(c.v.b(), c.b);
  }
  NyParserVal nan;
  nan.assign(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan.i(), 0);
}

TEST(ParserVal, StringsHoldAnyBytes)
{
  const uint8_t raw[] = {'a', 0, 0xFF, 'b'};
  NyParserVal v;
  v.assign(raw, sizeof(raw));
  EXPECT_EQ(v.t().size(), 4u);
  EXPECT_EQ(v.s(), std::string((const char *)raw, 4));
}

TEST(ParserVal, DecodeOfEmptyInputNeverCallsTheReader)
{
  RecordingParser p;
  EXPECT_FALSE(p.decode(std::vector<uint8_t>()));
  EXPECT_FALSE(p.decode(std::string()));
  EXPECT_EQ(p.calls, 0);
  EXPECT_TRUE(p.decode(std::string("abc")));
  EXPECT_EQ(p.calls, 1);
  EXPECT_EQ(p.root.s(), "abc");
}

TEST(ParserVal, DecodeFromFile)
{
  TempDir tmp;
  tmp.write("a.json", "{\"k\":[1,2]}");
  tmp.write("empty.json", "");
  NyJson j;
  EXPECT_TRUE(j.decode(NyPath(tmp.path("a.json"))));
  EXPECT_EQ(j.root.at("k").a().size(), 2u);
  EXPECT_FALSE(j.decode(NyPath(tmp.path("empty.json"))));
  EXPECT_TRUE(j.root.isNull());
  EXPECT_FALSE(j.decode(NyPath(tmp.path("missing.json"))));
}

TEST(ParserVal, DebugDump)
{
  NyJson j;
  ASSERT_TRUE(j.decode(std::string("{\"b\":[1,true],\"a\":\"x\",\"f\":0.5}")));
  LogCapture log;
  j.dumpDebug();
  std::vector<std::string> want{"{", "  a:", "   [s] x", "  b:", "  [", "     [i] 1", "     [b] 1", "  ]", "  f:", "   [f] 0.5", "}"};
  EXPECT_EQ(log.lines(), want);

  // A string is shown up to its first NUL byte, a null node not at all.
  NyParserVal s;
  s.assign(std::string("ab\0cd", 5));
  log.clear();
  j.debugVal(s, 1);
  j.debugVal(NyParserVal(), 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"   [s] ab"}));
}

TEST(ParserVal, DebugDumpOfSelfHoldingTreeStops)
{
  NyParserVal d;
  d.at("self");
  NyParserVal copy = d;
  d.at("self").assign(copy); // the map now holds itself
  NyJson j;
  LogCapture log;
  j.debugVal(d, 0);
  EXPECT_GT(log.lines().size(), 10u);
  d.at("self").clear(); // break the cycle so the map can go
}

TEST(ParserVal, PayloadSetTakesOnlyItsOwnKind)
{
  NyParserVal i, f, b, s, d, a, nul;
  i.assign(1);
  f.assign(0.5f);
  b.assign(true);
  s.assign(std::string("s"));
  d.at("k").assign(1);
  a.assign(NyParserVal::Array(1));
  const NyParserVal *all[] = {&i, &f, &b, &s, &d, &a};
  // Every payload takes a source of its own kind only; a source of another kind leaves it alone.
  for (size_t target = 0; target < 6; ++target)
    for (size_t source = 0; source < 6; ++source)
    {
      SCOPED_TRACE(testing::Message() << target << " <- " << source);
      NyParserVal copy(*all[target]);
      auto *p = const_cast<NyParserVal::Value *>(copy.payload());
      EXPECT_EQ(p->set(*all[source]->payload()), target == source);
    }
  // The base class takes nothing.
  NyParserVal::Value base;
  EXPECT_FALSE(base.set(*i.payload()));
  EXPECT_TRUE(base.isNull());
  EXPECT_TRUE(base.at(std::string("x")).isNull());
  EXPECT_TRUE(base.o().empty());
  EXPECT_TRUE(base.l().empty());

  // Set from itself: true, nothing changes.
  auto *sp = const_cast<NyParserVal::Value *>(s.payload());
  EXPECT_TRUE(sp->set(*sp));
  EXPECT_EQ(s.s(), "s");
  auto *dp = const_cast<NyParserVal::Value *>(d.payload());
  EXPECT_TRUE(dp->set(*dp));
  EXPECT_EQ(d.at("k").i(), 1);
}

TEST(ParserVal, StringAssignOverwritesTheSharedBytes)
{
  const uint8_t raw[] = {'r', 0, 'w'};
  struct Case
  {
    const char *what;
    std::function<void(NyParserVal &)> assign;
    std::string want;
  } cases[] = {
    {"string", [](NyParserVal &v) { v.assign(std::string("text")); }, "text"},
    {"byte vector", [](NyParserVal &v) { v.assign(NyParserVal::Bytes{'b', 'v'}); }, "bv"},
    {"pointer and length", [&](NyParserVal &v) { v.assign(raw, sizeof(raw)); }, std::string("r\0w", 3)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    NyParserVal one;
    one.assign(std::string("old"));
    NyParserVal two(one);
    c.assign(one);
    EXPECT_EQ(one.s(), c.want);
    EXPECT_EQ(two.s(), c.want); // the sharer sees the new bytes
    EXPECT_EQ(&one.t(), &two.t());
  }
  // A shared byte vector is shared, not copied: the old sharers keep the old bytes.
  NyParserVal one, two;
  one.assign(std::string("old"));
  two.assign(one);
  auto fresh = std::make_shared<NyParserVal::Bytes>(NyParserVal::Bytes{'n'});
  one.assign(fresh);
  EXPECT_EQ(&one.t(), fresh.get());
  EXPECT_EQ(two.s(), "old");
}

// Trees are built in per-thread chunks but may be handed to, kept by and freed on other threads.
TEST(ParserVal, TreesOutliveTheirParserAndTheirThread)
{
  std::string doc = "{\"items\":[";
  for (int k = 0; k < 20000; ++k)
    doc += (k ? ",{\"id\":" : "{\"id\":") + std::to_string(k) + ",\"name\":\"item number " + std::to_string(k) + "\"}";
  doc += "],\"status\":\"OK\"}";

  NyParserVal items, status;
  std::thread reader([&] {
    NyJson j;
    ASSERT_TRUE(j.decode(doc));
    items = j.root.at("items");
    status = j.root.at("status");
  });
  reader.join(); // the parser and the thread that filled the chunks are gone

  ASSERT_EQ(items.a().size(), 20000u);
  EXPECT_EQ(items.a()[19999].at("id").i(), 19999);
  EXPECT_EQ(items.a()[7].at("name").s(), "item number 7");
  EXPECT_EQ(status.s(), "OK");

  // Freed on yet another thread while this one keeps a part of it.
  NyParserVal kept = items.a()[123];
  std::thread dropper([moved = std::move(items)]() mutable { moved.clear(); });
  dropper.join();
  EXPECT_EQ(kept.at("name").s(), "item number 123");

  // Containers grown later, here and elsewhere, stay readable through the same nodes.
  NyParserVal grown;
  for (int k = 0; k < 5000; ++k)
    grown.at(std::to_string(k)).assign(std::string(k % 40, 'x'));
  EXPECT_EQ(grown.o().size(), 5000u);
  EXPECT_EQ(grown.at("4999").s(), std::string(4999 % 40, 'x'));
  EXPECT_EQ(grown.o().begin()->first, "0");
}

TEST(ParserVal, MovesTakeThePayloadAndLeaveNull)
{
  NyParserVal i, f, b, s, d, a;
  i.assign(7);
  f.assign(0.5f);
  b.assign(true);
  s.assign(std::string("text"));
  d.at("k").assign(1);
  a.assign(NyParserVal::Array(3));
  for (NyParserVal *src : {&i, &f, &b, &s, &d, &a})
  {
    SCOPED_TRACE(writeKind(*src));
    const NyParserVal copy(*src);
    NyParserVal moved(std::move(*src));
    EXPECT_TRUE(src->isNull());
    EXPECT_EQ(writeKind(moved), writeKind(copy));
    NyParserVal target;
    target.assign(std::string("old"));
    target = std::move(moved);
    EXPECT_TRUE(moved.isNull());
    EXPECT_EQ(writeKind(target), writeKind(copy));
    EXPECT_EQ(target.s(), copy.s());
    EXPECT_EQ(&target.o(), &copy.o()); // containers are shared, not copied
    EXPECT_EQ(&target.a(), &copy.a());
    *src = std::move(target);
  }
  // Growth of a vector of nodes moves them; what they share stays shared.
  NyParserVal::Array grown;
  for (int k = 0; k < 1000; ++k)
    grown.push_back(s);
  for (const auto &el : grown)
    ASSERT_EQ(&el.t(), &s.t());
  s.assign(std::string("seen by all"));
  EXPECT_EQ(grown[999].s(), "seen by all");
}

// Map nodes and payloads come from the value pool, not one heap block each.
TEST(ParserVal, DictionariesTakeNoHeapBlockPerEntry)
{
  const int before = vesta_memory_stat::get_memchunk_count();
  NyParserVal d;
  for (int k = 0; k < 2000; ++k)
    d.at(std::to_string(k)).assign(k);
  const int during = vesta_memory_stat::get_memchunk_count();
  d.clear();
  EXPECT_LT(during - before, 100);
  EXPECT_EQ(vesta_memory_stat::get_memchunk_count(), before);
}

// A tree freed and the next one built, the usual life of a reader: the chunks the old tree gave up,
// whichever thread freed it, wait to be filled again instead of going back to the heap.
TEST(ParserVal, FreedChunksAreReusedByTheNextTree)
{
  auto build = [] {
    auto d = std::make_unique<NyParserVal>();
    for (int k = 0; k < 4000; ++k)
      d->at("key " + std::to_string(k)).assign(k);
    return d;
  };
  auto first = build();
  const size_t before = nyvora2_pool::cachedChunks();
  std::thread([&] { first.reset(); }).join();
  const size_t freed = nyvora2_pool::cachedChunks();
  // 4000 nodes of about 100 bytes fill several chunks; all but the ones still being filled wait.
  EXPECT_GE(freed, before + 4);
  auto second = build();
  EXPECT_LE(nyvora2_pool::cachedChunks() + 4, freed);
}

// A process about to idle gives the waiting chunks back at once, instead of keeping them until the next
// parse comes by; the pool still serves trees after that.
TEST(ParserVal, CachedChunksAreGivenBackOnRequest)
{
  auto tree = std::make_unique<NyParserVal>();
  for (int k = 0; k < 4000; ++k)
    tree->at("key " + std::to_string(k)).assign(k);
  std::thread([&] { tree.reset(); }).join();
  const size_t waiting = nyvora2_pool::cachedChunks();
  EXPECT_GE(waiting, 4u);
  EXPECT_EQ(nyvora2_pool::releaseCached(), waiting);
  EXPECT_EQ(nyvora2_pool::cachedChunks(), 0u);
  EXPECT_EQ(nyvora2_pool::releaseCached(), 0u);
  NyParserVal again;
  for (int k = 0; k < 4000; ++k)
    again.at("key " + std::to_string(k)).assign(k);
  EXPECT_EQ(again.at("key 3999").i(), 3999);
}

// Dictionary nodes have a stream of their own: the members of one object lie side by side in the order
// they were read, whatever strings and arrays their values hold (only the nodes of a nested object
// come between).
TEST(ParserVal, NodesOfADictionaryLieSideBySide)
{
  NyJson j;
  ASSERT_TRUE(j.decode(std::string(R"({"m":"a string","k":[1,"two",[3]],"e":"\u00e9","a":"b","c":[[],["d"]]})")));
  const auto &members = j.root.o();
  std::vector<uintptr_t> inReadOrder;
  for (const char *key : {"m", "k", "e", "a", "c"})
    inReadOrder.push_back((uintptr_t)&*members.find(key));
  const uintptr_t stride = inReadOrder[1] - inReadOrder[0];
  EXPECT_LE(stride, 128u);
  for (size_t k = 1; k < inReadOrder.size(); ++k)
    EXPECT_EQ(inReadOrder[k] - inReadOrder[k - 1], stride) << k;
}
