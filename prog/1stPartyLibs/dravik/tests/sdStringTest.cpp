/*
 * Pins the string hash to known values and checks the table that interns strings: equal contents
 * share one object, the slots double as strings are added, and a string leaves the table with its
 * last reference. Iteration over a string is checked for its positions and signed byte values. One
 * test builds a shared state by hand to start from an empty string table.
 */
#include "sdTestEnv.h"

using dravik_test::CheckedHeap;

TEST(ScriptStringHash, KnownValues)
{
  EXPECT_EQ(_hashstr("", 0), 0x811C9DC5u);
  EXPECT_EQ(_hashstr("abc", 3), 0x68452CE0016D9863u);
  // sign-extended bytes: 0xC3 enters as 0xFFFFFFFFFFFFFFC3
  const char hi[] = "\xC3";
  EXPECT_EQ(_hashstr(hi, 1), (SDHash(0x811C9DC5u) ^ 0xFFFFFFFFFFFFFFC3u) * 16777619u);
}

TEST(ScriptStringHash, LongStringsSampleEveryStepthByteFromTheEnd)
{
  std::string a(64, 'x'), b(64, 'x');
  b[0] = 'y'; // step 3: bytes 63, 60, ..., 3 are hashed
  EXPECT_EQ(_hashstr(a.data(), 64), _hashstr(b.data(), 64));
  b = a;
  b[3] = 'y';
  EXPECT_NE(_hashstr(a.data(), 64), _hashstr(b.data(), 64));
  std::string c(31, 'x'), d(31, 'x');
  d[0] = 'y'; // under 32 bytes every byte counts
  EXPECT_NE(_hashstr(c.data(), 31), _hashstr(d.data(), 31));
}

TEST_F(CheckedHeap, InterningAndTableGrowth)
{
  SDStringTable *st = ss->_stringtable;
  // The state already holds strings of its own, so the test counts from here.
  SDUnsignedInteger base = st->_slotused;
  SDObjectPtr a = str("interned");
  SDObjectPtr b = str("interned");
  EXPECT_EQ(_string(a), _string(b));
  EXPECT_EQ(st->_slotused, base + 1);

  std::string x(64, 'q'), y(64, 'q');
  y[0] = 'r';
  SDObjectPtr sx = str(x.c_str()), sy = str(y.c_str());
  // The two differ in a byte that the hash skips, so the table has to compare contents to keep
  // them apart.
  EXPECT_EQ(_string(sx)->_hash, _string(sy)->_hash);
  EXPECT_NE(_string(sx), _string(sy));

  const char inner[] = {'a', 0, 'b'};
  SDObjectPtr withZero = str(inner, 3);
  EXPECT_EQ(_string(withZero)->_len, 3);
  EXPECT_EQ(_stringval(withZero)[3], 0);
  // A length of -1 means up to the first zero byte, which leaves "a".
  SDObjectPtr cut = str(inner, -1);
  EXPECT_EQ(_string(cut)->_len, 1);
  EXPECT_NE(_string(cut), _string(withZero));
}

TEST(ScriptStringTable, GrowsWhenStringsOutnumberSlots)
{
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  SDAllocContextT *ctx = nullptr;
  sd_vm_init_alloc_context(&ctx);
  // a state without the metamethod names, so that the table starts empty
  SDSharedState *ss = sd_new<SDSharedState>(ctx, ctx);
  ss->_stringtable = sd_new<SDStringTable>(ctx, ss);
  EXPECT_EQ(ss->_stringtable->_numofslots, 4);
  std::vector<SDObjectPtr> held;
  // Growth comes when the strings exceed the slots: the fifth string makes 8 slots, the ninth 16.
  const SDInteger expect[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; i++)
  {
    held.push_back(SDObjectPtr(SDString::Create(ss, std::to_string(i * 7919).c_str())));
    EXPECT_EQ(ss->_stringtable->_numofslots, expect[i]) << i;
  }
  EXPECT_EQ(ss->_stringtable->_slotused, 9u);
  held.pop_back();
  EXPECT_EQ(ss->_stringtable->_slotused, 8u) << "the last reference removes the string";
  EXPECT_EQ(ss->_stringtable->_numofslots, 16) << "the table never shrinks";
  held.clear();
  EXPECT_EQ(ss->_stringtable->_slotused, 0u);
  // The strings must be gone before the state, and the state before its allocation context.
  sd_delete(ctx, ss);
  sd_vm_destroy_alloc_context(&ctx);
  hooks.restore();
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(CheckedHeap, StringIterationGivesSignedBytes)
{
  SDObjectPtr s = str("\xC3\xA9");
  SDObjectPtr pos, k, v;
  SDInteger n = _string(s)->Next(pos, k, v);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(_integer(k), 0);
  // The byte 0xC3 is 195, and 195 - 256 = -61. The call returns the position to pass in next, and
  // -1 at the end.
  EXPECT_EQ(_integer(v), -61);
  pos = n;
  n = _string(s)->Next(pos, k, v);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(_integer(k), 1);
  EXPECT_EQ(_integer(v), -87);
  pos = n;
  EXPECT_EQ(_string(s)->Next(pos, k, v), -1);
}
