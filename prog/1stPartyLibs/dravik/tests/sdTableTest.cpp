/*
 * Exercises the script hash table directly through its C++ class: node counts as keys come and go,
 * key identity, weak values, delegates, cloning and iteration. Node counts are exact expectations,
 * because they decide when the table rehashes. A long random run then compares the table with
 * std::unordered_map, and the last test shows that a null key raises an assertion and stores
 * nothing.
 */
#include "sdTestEnv.h"

#include <sdoradiv/sdarray.h>

#include <limits>
#include <map>
#include <random>
#include <unordered_map>

using dravik_test::CheckedHeap;

namespace
{
SDObjectPtr I(SDInteger i) { return SDObjectPtr(i); }
SDObjectPtr F(SDFloat f) { return SDObjectPtr(f); }
} // namespace

TEST_F(CheckedHeap, InitialNodeCounts)
{
  // The count is rounded up to a power of two and is at least 4, also for zero and negative
  // requests: 5 gives 8, and 17 gives 32.
  struct Case
  {
    SDInteger initial;
    SDUnsignedInteger nodes;
  } cases[] = {{-3, 4}, {0, 4}, {1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32}};
  for (const Case &c : cases)
  {
    SDObjectPtr t(SDTable::Create(ss, c.initial));
    EXPECT_EQ(_table(t)->NodeCount(), c.nodes) << c.initial;
    // The free pointer starts at the last node, so free nodes are taken from the end downward.
    EXPECT_EQ(_table(t)->_firstfree, &_table(t)->_nodes[c.nodes - 1]);
  }
}

TEST_F(CheckedHeap, GrowthByInsertion)
{
  SDObjectPtr t(SDTable::Create(ss, 0));
  SDTable *tb = _table(t);
  for (int i = 0; i < 4; i++)
    tb->NewSlot(I(i), I(i * 10));
  // The insertion that fills the last node already doubles the table: the fourth key takes it from
  // 4 to 8 nodes, the eighth from 8 to 16.
  EXPECT_EQ(tb->NodeCount(), 8u);
  EXPECT_EQ(tb->CountUsed(), 4);
  for (int i = 4; i < 8; i++)
    tb->NewSlot(I(i), I(i * 10));
  EXPECT_EQ(tb->NodeCount(), 16u);
  for (int i = 0; i < 8; i++)
  {
    SDObjectPtr v;
    ASSERT_TRUE(tb->Get(I(i), v));
    EXPECT_EQ(_integer(v), i * 10);
  }
}

TEST_F(CheckedHeap, RemovalRehashRules)
{
  // 8 nodes, 7 keys: one removal leaves 6, still three quarters, so the table doubles
  SDObjectPtr t(SDTable::Create(ss, 8));
  SDTable *tb = _table(t);
  for (int i = 0; i < 7; i++)
    tb->NewSlot(I(i), I(i));
  ASSERT_EQ(tb->NodeCount(), 8u);
  tb->Remove(I(0));
  EXPECT_EQ(tb->NodeCount(), 16u);
  EXPECT_EQ(tb->CountUsed(), 6);

  // 16 nodes, 8 keys, removed one by one
  SDObjectPtr t2(SDTable::Create(ss, 16));
  tb = _table(t2);
  for (int i = 0; i < 8; i++)
    tb->NewSlot(I(i), I(i));
  ASSERT_EQ(tb->NodeCount(), 16u);
  // The table halves once the remaining keys are at most a quarter of the nodes: 4 keys in 16
  // nodes give 8, then 2 keys in 8 give 4. Three keys in 8 nodes are still too many, and 4 nodes
  // is the minimum.
  const SDUnsignedInteger expect[] = {16, 16, 16, 8, 8, 4, 4, 4}; // after 7, 6, 5, 4, 3, 2, 1, 0 keys
  for (int i = 0; i < 8; i++)
  {
    tb->Remove(I(i));
    EXPECT_EQ(tb->NodeCount(), expect[i]) << "keys left: " << 7 - i;
  }
  tb->Remove(I(100)); // a missing key does nothing
  EXPECT_EQ(tb->CountUsed(), 0);
}

TEST_F(CheckedHeap, ClearHalvesALargeTable)
{
  SDObjectPtr t(SDTable::Create(ss, 128));
  for (int i = 0; i < 90; i++)
    _table(t)->NewSlot(I(i), I(i));
  // The 90 keys leave nodes free, so nothing has grown yet and the next count shows the effect of
  // the clear alone.
  ASSERT_EQ(_table(t)->NodeCount(), 128u);
  _table(t)->Clear();
  // Clearing halves once, to 64, and does not go down to the minimum.
  EXPECT_EQ(_table(t)->NodeCount(), 64u);
  EXPECT_EQ(_table(t)->CountUsed(), 0);
}

TEST_F(CheckedHeap, KeyIdentityByTagAndPayload)
{
  SDObjectPtr t(SDTable::Create(ss, 0));
  SDTable *tb = _table(t);
  tb->NewSlot(I(1), str("int"));
  tb->NewSlot(F(1.0f), str("float"));
  tb->NewSlot(SDObjectPtr(true), str("bool"));
  tb->NewSlot(F(2.5f), I(25));
  tb->NewSlot(F(2.0f), I(20));
  // Both floats hash as the integer 2 and share a main position, so the lookups below have to tell
  // the keys apart along the collision chain.
  EXPECT_EQ(HashObj(F(2.5f)) & tb->_numofnodes_minus_one, HashObj(F(2.0f)) & tb->_numofnodes_minus_one);
  SDObjectPtr v;
  ASSERT_TRUE(tb->Get(I(1), v));
  EXPECT_STREQ(_stringval(v), "int");
  ASSERT_TRUE(tb->Get(F(1.0f), v));
  EXPECT_STREQ(_stringval(v), "float");
  ASSERT_TRUE(tb->Get(SDObjectPtr(true), v));
  EXPECT_STREQ(_stringval(v), "bool");
  ASSERT_TRUE(tb->Get(F(2.5f), v));
  EXPECT_EQ(_integer(v), 25);
  ASSERT_TRUE(tb->Get(F(2.0f), v));
  EXPECT_EQ(_integer(v), 20);
  EXPECT_EQ(tb->CountUsed(), 5);
  // a frozen reference is the same key
  SDObjectPtr frozenKey(F(2.5f));
  // The flag belongs to the reference, not to the type tag or payload that make up the key.
  frozenKey._flags = SDOBJ_FLAG_IMMUTABLE;
  EXPECT_TRUE(tb->Get(frozenKey, v));
  EXPECT_FALSE(tb->Get(SDObjectPtr(), v)) << "null is never found";
  EXPECT_FALSE(tb->Set(SDObjectPtr(), I(1)));
  EXPECT_FALSE(tb->Set(I(77), I(1))) << "Set replaces existing keys only";
  EXPECT_TRUE(tb->Set(I(1), I(2)));
}

TEST(ScriptTableHash, FloatKeysSaturate)
{
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(HashFloatKey(std::numeric_limits<float>::quiet_NaN()), 0u);
  // A float outside the 64-bit range has no defined conversion to an integer in C++, so the hash
  // clamps to the nearest limit and gives NaN a fixed value.
  EXPECT_EQ(HashFloatKey(inf), SDHash(INT64_MAX));
  EXPECT_EQ(HashFloatKey(-inf), SDHash(INT64_MIN));
  EXPECT_EQ(HashFloatKey(1e30f), SDHash(INT64_MAX));
  EXPECT_EQ(HashFloatKey(-1e30f), SDHash(INT64_MIN));
  EXPECT_EQ(HashFloatKey(-2.75f), SDHash(SDInteger(-2)));
  // Exactly the lowest 64-bit integer, which a float can represent, so this is the edge between
  // converting and clamping.
  EXPECT_EQ(HashFloatKey(-9223372036854775808.0f), SDHash(INT64_MIN));
}

TEST_F(CheckedHeap, NonFiniteFloatKeysWork)
{
  SDObjectPtr t(SDTable::Create(ss, 0));
  const float inf = std::numeric_limits<float>::infinity();
  SDObjectPtr nan = F(std::numeric_limits<float>::quiet_NaN());
  _table(t)->NewSlot(nan, I(1));
  _table(t)->NewSlot(F(inf), I(2));
  _table(t)->NewSlot(F(-inf), I(3));
  SDObjectPtr v;
  // NaN is unequal to itself as a float; the lookup works because keys are compared by type and
  // payload bits.
  EXPECT_TRUE(_table(t)->Get(nan, v)); // same payload bits
  EXPECT_EQ(_integer(v), 1);
  EXPECT_TRUE(_table(t)->Get(F(inf), v));
  EXPECT_EQ(_integer(v), 2);
  EXPECT_TRUE(_table(t)->Get(F(-inf), v));
  EXPECT_EQ(_integer(v), 3);
}

TEST_F(CheckedHeap, WeakReferenceValues)
{
  SDObjectPtr t(SDTable::Create(ss, 0));
  SDObjectPtr key = str("w");
  {
    // The array lives only in this block. The table holds it weakly, so the end of the block
    // destroys it.
    SDObjectPtr target(SDArray::Create(ss, 0));
    _table(t)->NewSlot(key, SDObjectPtr(_array(target)->GetWeakRef(ctx, OT_ARRAY, 0)));
    SDObjectPtr v;
    ASSERT_TRUE(_table(t)->Get(key, v));
    EXPECT_EQ(sd_type(v), OT_ARRAY);
    EXPECT_EQ(_array(v), _array(target));
    SDObjectPtr k, raw;
    // The first argument selects the raw value or the target of a weak reference. It must not
    // affect the position that comes back.
    EXPECT_EQ(_table(t)->Next(true, SDObjectPtr(), k, raw), _table(t)->Next(false, SDObjectPtr(), k, v));
    _table(t)->Next(true, SDObjectPtr(), k, raw);
    EXPECT_EQ(sd_type(raw), OT_WEAKREF);
    _table(t)->Next(false, SDObjectPtr(), k, v);
    EXPECT_EQ(sd_type(v), OT_ARRAY);
  }
  SDObjectPtr v;
  // The slot outlives its target: the key is still found, and its value reads as null.
  ASSERT_TRUE(_table(t)->Get(key, v));
  EXPECT_EQ(sd_type(v), OT_NULL);
}

TEST_F(CheckedHeap, DelegateCyclesAreRefused)
{
  SDObjectPtr a(SDTable::Create(ss, 0)), b(SDTable::Create(ss, 0)), c(SDTable::Create(ss, 0));
  EXPECT_FALSE(_table(a)->SetDelegate(_table(a)));
  EXPECT_TRUE(_table(a)->SetDelegate(_table(b)));
  EXPECT_TRUE(_table(b)->SetDelegate(_table(c)));
  EXPECT_FALSE(_table(c)->SetDelegate(_table(a))) << "a is in c's... chain through b";
  // A refused delegate leaves the table as it was.
  EXPECT_EQ(_table(c)->_delegate, nullptr);
  EXPECT_TRUE(_table(a)->SetDelegate(nullptr));
  // Once a lets go of b, the local handle is the only reference left, which shows that setting a
  // delegate counts one and clearing it gives it back.
  EXPECT_EQ(_table(b)->_uiRef, 1u);
  _table(b)->SetDelegate(nullptr);
}

TEST_F(CheckedHeap, CloneKeepsNodeCountOrderAndDelegate)
{
  SDObjectPtr t(SDTable::Create(ss, 0)), del(SDTable::Create(ss, 0));
  _table(t)->SetDelegate(_table(del));
  // Where i is divisible by 3 the key is the text of i, otherwise the integer i * 37, so the clone
  // has to carry both kinds.
  for (int i = 0; i < 40; i++)
    _table(t)->NewSlot(i % 3 ? I(i * 37) : str(std::to_string(i).c_str()), I(i));
  // Makes gaps in the node array before cloning. For i = 0, 12, 24 and 36 the key was a string, so
  // those four calls remove nothing; the other six leave 34 of the 40 keys.
  for (int i = 0; i < 40; i += 4)
    _table(t)->Remove(I(i * 37));
  SDObjectPtr c(_table(t)->Clone());
  EXPECT_EQ(_table(c)->NodeCount(), _table(t)->NodeCount());
  EXPECT_EQ(_table(c)->CountUsed(), _table(t)->CountUsed());
  EXPECT_EQ(_table(c)->_delegate, _table(del));
  SDObjectPtr p1, p2, k1, k2, v1, v2;
  // Walks both tables in step. Equal positions as well as equal pairs mean that the clone keeps
  // the node layout, and with it the iteration order.
  for (;;)
  {
    SDInteger n1 = _table(t)->Next(false, p1, k1, v1);
    SDInteger n2 = _table(c)->Next(false, p2, k2, v2);
    ASSERT_EQ(n1, n2);
    if (n1 < 0)
      break;
    EXPECT_EQ(_rawval(k1), _rawval(k2));
    EXPECT_EQ(_rawval(v1), _rawval(v2));
    p1 = n1;
    p2 = n2;
  }
  // the clone is independent and still takes new keys
  for (int i = 0; i < 100; i++)
    _table(c)->NewSlot(I(10000 + i), I(i));
  // The new keys start at 10000, above the largest old one, 39 * 37 = 1443, so all 100 are
  // additions and the source must not gain any.
  EXPECT_EQ(_table(t)->CountUsed() + 100, _table(c)->CountUsed());
}

// Random inserts, replacements and removals against std::unordered_map, keys of every type.
TEST_F(CheckedHeap, RandomizedAgainstUnorderedMap)
{
  // The fixed seed gives the same sequence on each run, so the step printed with a failure can be
  // reached again.
  std::mt19937_64 rng(12345);
  SDObjectPtr t(SDTable::Create(ss, 0));
  SDTable *tb = _table(t);

  std::vector<SDObjectPtr> keys;
  for (int i = -20; i < 60; i++)
    keys.push_back(I(i * (i % 7 == 0 ? 1000003 : 1)));
  // Steps of one half give pairs such as 2.0 and 2.5 that hash alike, which forces collisions.
  for (int i = 0; i < 30; i++)
    keys.push_back(F(float(i) * 0.5f - 3.0f));
  keys.push_back(F(std::numeric_limits<float>::infinity()));
  keys.push_back(SDObjectPtr(true));
  keys.push_back(SDObjectPtr(false));
  for (int i = 0; i < 40; i++)
  {
    std::string s(i % 5 == 0 ? 70 : 6, 'k');
    s[0] = char('a' + i % 26); // long ones differ in unsampled bytes only
    s[1] = char('a' + i / 26);
    keys.push_back(str(s.c_str()));
  }
  std::vector<SDObjectPtr> objs;
  for (int i = 0; i < 10; i++)
  {
    objs.push_back(i % 2 ? SDObjectPtr(SDArray::Create(ss, 0)) : SDObjectPtr(SDTable::Create(ss, 0)));
    keys.push_back(objs.back());
  }
  // Serves only for its eight distinct addresses as user pointer keys.
  static int anchors[8];
  for (int &a : anchors)
    keys.push_back(SDObjectPtr((SDUserPointer)&a));

  // Names a key by type and raw payload, the same identity the table uses. Comparing values
  // instead would merge keys such as 1 and 1.0.
  auto id = [](const SDObject &o) { return std::make_pair(uint32_t(o._type), _rawval(o)); };
  struct PairHash
  {
    size_t operator()(const std::pair<uint32_t, uint64_t> &p) const { return std::hash<uint64_t>()(p.second * 31 + p.first); }
  };
  std::unordered_map<std::pair<uint32_t, uint64_t>, SDInteger, PairHash> oracle;

  for (int step = 0; step < 20000; step++)
  {
    const SDObjectPtr &k = keys[rng() % keys.size()];
    // Out of ten draws, 0 to 5 insert or replace, 6 to 8 remove and 9 calls Set. Inserting more
    // often than removing keeps the table well filled.
    int op = int(rng() % 10);
    if (op < 6)
    {
      SDInteger v = SDInteger(rng() % 1000);
      tb->NewSlot(k, I(v));
      oracle[id(k)] = v;
    }
    else if (op < 9)
    {
      tb->Remove(k);
      oracle.erase(id(k));
    }
    else
    {
      SDInteger v = SDInteger(rng() % 1000);
      bool had = oracle.count(id(k)) != 0;
      // Set must succeed exactly when the key is present, so the model is asked before the call
      // and changed only in that case.
      EXPECT_EQ(tb->Set(k, I(v)), had);
      if (had)
        oracle[id(k)] = v;
    }
    ASSERT_EQ(SDUnsignedInteger(tb->CountUsed()), oracle.size()) << step;
    // The full comparison covers the absent keys too and is costly, so it runs at every 97th step,
    // while the size is checked at each one.
    if (step % 97 == 0)
    {
      for (const SDObjectPtr &q : keys)
      {
        SDObjectPtr v;
        auto it = oracle.find(id(q));
        ASSERT_EQ(tb->Get(q, v), it != oracle.end());
        if (it != oracle.end())
        {
          ASSERT_EQ(_integer(v), it->second);
        }
      }
      // iteration visits each key once
      size_t seen = 0;
      SDObjectPtr pos, ok, ov;
      // The returned position is fed back in until it turns negative. Together with the count, the
      // lookup in the model shows that no key is missed or given twice.
      for (SDInteger n; (n = tb->Next(false, pos, ok, ov)) >= 0; pos = n)
      {
        auto it = oracle.find(id(ok));
        ASSERT_NE(it, oracle.end());
        EXPECT_EQ(_integer(ov), it->second);
        seen++;
      }
      EXPECT_EQ(seen, oracle.size());
      SDUnsignedInteger nodes = tb->NodeCount();
      EXPECT_GE(nodes, 4u);
      // A power of two shares no bits with the number below it, which masking a hash with the node
      // count minus one relies on.
      EXPECT_EQ(nodes & (nodes - 1), 0u);
    }
  }
}

TEST_F(CheckedHeap, NullKeyIsAnAssertion)
{
  SDObjectPtr t(SDTable::Create(ss, 0));
  _table(t)->NewSlot(SDObjectPtr(), I(1));
  // Takes the captured assertions out, so that the expected one can be checked here.
  auto a = takeAsserts();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].cond, "sd_type(key) != OT_NULL");
  // The insertion gives up after the assertion, so the table stays empty.
  EXPECT_EQ(_table(t)->CountUsed(), 0);
}
