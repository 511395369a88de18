/*
 * Checks the sorted and hashed name maps, the string maps, the packed string table and the
 * on-demand holder. Lookups are compared with simple models that assign ids the same way: an
 * ordered map, or a list of names in order of first insertion. The random names come from fixed
 * seeds, so a failing run can be repeated. The hash values are also computed by a Python script,
 * and that part is skipped where Python is missing.
 */
#include "locTestUtil.h"

#include <coreUtil/fastNameMap.h>
#include <coreUtil/hashNameMapBase.h>
#include <coreUtil/initOnDemand.h>
#include <coreUtil/strTable.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace
{
struct CaseConv
{
  // Runs during static initialization, so the case tables are filled before a test builds a
  // case-insensitive map.
  CaseConv() { vd_init_local_conv(); }
} case_conv;

std::vector<std::string> random_names(int n, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<std::string> v;
  for (int i = 0; i < n; i++)
  {
    std::string s;
    // Lengths of 1 to 8 over the letters a to f make short names repeat often, which also tests
    // adding a name that is already there.
    int len = 1 + rng() % 8;
    for (int j = 0; j < len; j++)
      s += char('a' + rng() % 6);
    v.push_back(s);
  }
  return v;
}
} // namespace

// Maps of 1..4 entries are scanned, larger ones bisected; both must agree with a plain map,
// including names before the first, after the last and between entries.
TEST(FastNameMap, AgreesWithOrderedMapAtEverySize)
{
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 33, 100, 500})
  {
    FastNameMap m(tmpmem);
    std::map<std::string, int> ref;
    for (const std::string &s : random_names(n, 7 + n))
    {
      int id = m.addNameId(s.c_str());
      // emplace keeps an existing entry, and the size passed in is the count before insertion. A
      // new name therefore gets the next id and a repeated one its first id.
      auto it = ref.emplace(s, (int)ref.size()).first;
      ASSERT_EQ(id, it->second) << s;
    }
    ASSERT_EQ(m.nameCount(), (int)ref.size());
    // Indexing goes by sorted position, not by id; a strict order also shows that no name is
    // stored twice.
    for (int i = 1; i < m.nameCount(); i++)
      ASSERT_LT(strcmp(m[i - 1].name, m[i].name), 0);
    // Another seed gives a mix of stored and unknown names.
    for (const std::string &s : random_names(400, 99))
    {
      auto it = ref.find(s);
      EXPECT_EQ(m.getNameId(s.c_str()), it == ref.end() ? -1 : it->second) << "n=" << n << " " << s;
    }
    for (const char *probe : {"", "0", "zzzz", "aaaaaaaaaa", "b"})
    {
      auto it = ref.find(probe);
      EXPECT_EQ(m.getNameId(probe), it == ref.end() ? -1 : it->second) << probe;
    }
    EXPECT_EQ(m.getNameId(nullptr), -1);
  }
}

TEST(FastNameMap, ExplicitIdsAndRepeatedNames)
{
  FastNameMap m(tmpmem);
  EXPECT_EQ(m.addNameId("b", 10), 10);
  EXPECT_EQ(m.addNameId("a", 3), 3);
  EXPECT_EQ(m.addNameId("b", 99), 10); // first id stays
  EXPECT_EQ(m.addNameId("c"), 2);      // negative id: the current count
  EXPECT_EQ(m.nameCount(), 3);
  // "a" was added second with id 3 but sorts first.
  EXPECT_STREQ(m[0].name, "a");
}

TEST(FastNameMap, CaseSensitivity)
{
  FastNameMap cs(tmpmem, false), ci(tmpmem, true);
  for (FastNameMap *m : {&cs, &ci})
  {
    m->addNameId("Key");
    m->addNameId("KEY");
    // These five take both maps past four entries, so the lookups below use bisection and not the
    // scan.
    for (const char *s : {"alpha", "beta", "gamma", "delta", "omega"})
      m->addNameId(s);
  }
  EXPECT_EQ(cs.nameCount(), 7);
  EXPECT_EQ(ci.nameCount(), 6);
  EXPECT_EQ(ci.getNameId("kEy"), 0);
  EXPECT_EQ(cs.getNameId("kEy"), -1);
  EXPECT_EQ(ci.getNameId("GAMMA"), ci.getNameId("gamma"));
  EXPECT_GE(ci.getNameId("OMEGA"), 0);
}

TEST(FastNameMapEx, DenseIdsAndNamesById)
{
  FastNameMapEx m(tmpmem);
  std::vector<std::string> names;
  // 101 is prime and i stays below it, so the 70 names are all different. Their scrambled order
  // forces insertions in the middle of the sorted entries while ids still count up from 0.
  for (int i = 0; i < 70; i++)
    names.push_back("n" + std::to_string((i * 37) % 101));
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(m.addNameId(names[i].c_str()), (int)i);
  EXPECT_EQ(m.addNameId("n0"), 0);
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_STREQ(m.getName((int)i), names[i].c_str());
  EXPECT_EQ(m.getName(70), nullptr);
  EXPECT_EQ(m.getName(-1), nullptr);
}

TEST(FastStrMapT, DefaultsForMissingKeys)
{
  FastStrMapT<char *, 0l> ptrs(tmpmem);
  static char v[] = "v";
  ptrs.addStrId("a", v);
  ptrs.addStrId("nullval", nullptr);
  EXPECT_EQ(ptrs.getStrId("a"), v);
  EXPECT_EQ(ptrs.getStrId("missing"), nullptr);
  // A stored null can't be told from a missing key, as the default is null too.
  EXPECT_EQ(ptrs.getStrId("nullval"), nullptr);
  ptrs.clear();

  FastStrMapT<int, -1l> ints(tmpmem);
  for (int i = 0; i < 20; i++)
    ints.addStrId(("k" + std::to_string(i)).c_str(), i * 2);
  EXPECT_EQ(ints.getStrId("k7"), 14);
  // "k70" merely begins with the stored "k7", so a comparison by prefix would wrongly give 14.
  EXPECT_EQ(ints.getStrId("k70"), -1);
  ints.clear();

  FastStrStrMap ss(tmpmem);
  EXPECT_STREQ(ss.addStr("x", "1"), "1");
  // Adding a key again returns the value stored first and ignores the new one.
  EXPECT_STREQ(ss.addStr("x", "2"), "1");
  EXPECT_STREQ(ss.getStrId("x"), "1");

  // Key copies go with the map (the leak checker watches).
  FastStrMapT<long, -1l> longs(tmpmem);
  longs.addStrId("kept", 5);
  EXPECT_EQ(longs.getStrId("kept"), 5);
  EXPECT_EQ(longs.getStrId("gone"), -1);
}

// djb2 buckets against a Python oracle, and the reverse table after insertions that shift
// positions inside buckets.
TEST(HashNameMapBaseIdType, BucketsAndReverseTable)
{
  HashNameMapBaseIdType<32> m(16, tmpmem);
  std::vector<std::string> names = random_names(300, 5);
  std::vector<std::string> uniq;
  for (auto &s : names)
  {
    int before = m.nameCount();
    int id = m.addNameId(s.c_str());
    // A new name gets the old count as its id; a repeated one gets a smaller id and is left out of
    // the list.
    if (id == before)
      uniq.push_back(s);
    // Every id keeps its name while the buckets change under it.
    if (uniq.size() % 17 == 0)
    {
      for (size_t i = 0; i < uniq.size(); i++)
        ASSERT_STREQ(m.getNameSlow((int)i), uniq[i].c_str());
    }
  }
  for (size_t i = 0; i < uniq.size(); i++)
  {
    EXPECT_STREQ(m.getNameSlow((int)i), uniq[i].c_str());
    EXPECT_EQ(m.getNameId(uniq[i].c_str()), (int)i);
  }
  EXPECT_EQ(m.getNameSlow((int)uniq.size()), nullptr);

  // The skip comes after the checks that need no Python, so those have run in any case.
  if (!has_python())
    GTEST_SKIP() << "no /usr/bin/python3";
  std::string in;
  for (auto &s : uniq)
    in += s + "\n";
  in += "\xc3\xa9t\xc3\xa9\n";
  // The script starts at 5381, multiplies by 33, adds each byte and keeps 32 bits. "a" gives 5381
  // * 33 + 97 = 177670, which is bucket 6 of the 16 the map was made with. The input ends with a
  // LF, so the empty last piece is cut off.
  std::string out = run_python("import sys\n"
                               "for l in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
                               "  h=5381\n"
                               "  for c in l: h=(h*33+c)&0xffffffff\n"
                               "  print(h, h%16)\n",
    in);
  std::istringstream is(out);
  // This name has bytes above 0x7F, which the hash must add as unsigned values to agree with
  // Python. It is not in the map; only its hash and bucket are compared.
  uniq.push_back("\xc3\xa9t\xc3\xa9");
  for (auto &s : uniq)
  {
    unsigned long h = 0;
    int b = -1;
    is >> h >> b;
    EXPECT_EQ(HashNameMapBaseIdType<32>::string_hash(s.c_str()), (uint32_t)h) << s;
    EXPECT_EQ(m.bucketOf(s.c_str()), b) << s;
  }
}

TEST(StrTable, PacksAndRepacks)
{
  StrTable t;
  char *a = str_dup("alpha", inimem), *b = nullptr, *c = str_dup("", inimem), *d = str_dup("delta", inimem);
  char **slots[] = {&a, &b, &c, &d};
  t.build(slots, 4, inimem);
  // "alpha" and "delta" take 6 bytes each with their terminators and the empty string takes 1,
  // while the null slot takes none.
  EXPECT_EQ(t.getSize(), 6 + 1 + 6);
  EXPECT_TRUE(t.contains(a));
  EXPECT_TRUE(t.contains(c));
  EXPECT_TRUE(t.contains(d));
  EXPECT_EQ(b, nullptr);
  EXPECT_STREQ(a, "alpha");
  EXPECT_STREQ(d, "delta");
  const char *old = t.getData();
  // Strings already in the block are not freed one by one; they move into a new block.
  t.build(slots, 4, inimem);
  EXPECT_NE(t.getData(), old);
  EXPECT_STREQ(a, "alpha");
  EXPECT_STREQ(c, "");
  EXPECT_TRUE(t.contains(d));
}

namespace
{
struct Counted
{
  static inline std::atomic<int> made{0};
  Counted() { made++; }
};
} // namespace

TEST(InitOnDemand, RacingFirstDemandsMakeOneObject)
{
  InitOnDemand<Counted, true> h;
  Counted::made = 0;
  std::vector<std::thread> th;
  std::atomic<Counted *> seen[8];
  // All threads race for the first demandInit(). The constructor count shows whether more than one
  // object was made, and the saved pointers show whether every thread got the same one.
  for (int i = 0; i < 8; i++)
    th.emplace_back([&, i] { seen[i] = h.demandInit(); });
  for (auto &t : th)
    t.join();
  EXPECT_EQ(Counted::made.load(), 1);
  for (int i = 1; i < 8; i++)
    EXPECT_EQ(seen[i].load(), seen[0].load());
  h.demandDestroy();
  EXPECT_EQ(h.get(), nullptr);
}
