// Randomized operation sequences against a reference model of ordered typed params, compared after
// every step.

#include "blkTestUtil.h"
#include <random>
#include <variant>

namespace
{
using Value = std::variant<std::string, int, float, Point2, Point3, Point4, IPoint2, IPoint3, bool, E3DCOLOR, TMatrix, int64_t>;
// The parameter type number is the variant index plus one, so the order of the alternatives in
// Value is fixed by what getParamType returns: bool has index 8 and gives 9, int64_t has index 11
// and gives 12. Reordering the list breaks every type comparison here.
int type_of(const Value &v) { return int(v.index()) + 1; }
// Strings, ints, floats, bools and colours. The remaining types, int64 (12) included, keep their
// data as a run of words in complexParams, which is why setByName places them differently.
bool simple_type(int t) { return t == 1 || t == 2 || t == 3 || t == 9 || t == 10; }

struct ModelParam
{
  std::string name;
  Value v;
};

struct Model
{
  std::vector<ModelParam> params;
  int first(const std::string &n) const
  {
    for (size_t i = 0; i < params.size(); i++)
      if (params[i].name == n)
        return int(i);
    return -1;
  }
  // Returns the index where the value ended up, or -1 if the type change is refused, in which case
  // nothing is modified.
  int setByName(const std::string &n, const Value &v, bool allow_change)
  {
    int f = first(n);
    if (f < 0)
    {
      params.push_back({n, v});
      return int(params.size()) - 1;
    }
    int st = type_of(params[f].v), t = type_of(v);
    if (st == t)
    {
      // With several params of this name only the first is overwritten; later ones keep their
      // values.
      params[f].v = v;
      return f;
    }
    // int (2) and int64 (12) replace each other even when type changes are not allowed; other type
    // changes need allow_change.
    bool conv = allow_change || (t == 2 && st == 12) || (t == 12 && st == 2);
    if (!conv)
      return -1;
    // A type change drops every param of the name, not just the first. Going backwards keeps the
    // indices still to be visited valid, and nothing before f can match.
    for (int j = int(params.size()) - 1; j >= f; j--)
      if (params[j].name == n)
        params.erase(params.begin() + j);
    // A simple value takes the place of the first removed param. f is still a valid position
    // because everything erased lay at or after it.
    if (simple_type(t))
    {
      params.insert(params.begin() + f, {n, v});
      return f;
    }
    // A complex value goes to the end instead. Setting "a" to a Point2 in {a:int, b:int, a:int}
    // with changes allowed leaves {b, a} and returns 1.
    params.push_back({n, v});
    return int(params.size()) - 1;
  }
  // Appends even if the name exists, but the type must agree with the first param of that name,
  // int and int64 counting as compatible. Permission to change types plays no part here.
  int add(const std::string &n, const Value &v)
  {
    int f = first(n);
    if (f >= 0)
    {
      int st = type_of(params[f].v), t = type_of(v);
      bool ok = st == t || ((t == 2 || t == 12) && (st == 2 || st == 12));
      if (!ok)
        return -1;
    }
    params.push_back({n, v});
    return int(params.size()) - 1;
  }
  bool setByIndex(int i, const Value &v)
  {
    if (i < 0 || i >= int(params.size()))
      return false;
    int st = type_of(params[i].v), t = type_of(v);
    // Unlike setByName, an int/int64 change by index keeps the param where it is and leaves others
    // of the same name alone. The real block must then fit the new run between those of its
    // neighbours, which same() checks.
    if (st == t || (t == 2 && st == 12) || (t == 12 && st == 2))
    {
      params[i].v = v;
      return true;
    }
    return false;
  }
};

Value random_value(std::mt19937 &rng, int type)
{
  // Eighths from -125 to 125 are exact in a float, so values can later be compared with == without
  // a tolerance.
  auto f = [&] { return float(int(rng() % 2001) - 1000) / 8.f; };
  auto i = [&] { return int(rng()); };
  switch (type)
  {
    case 1:
    {
      // Lengths from empty to long. The modulo below must match the number of entries.
      static const char *texts[] = {"", "a", "ab", "abc", "abcd", "hello world", "a much longer string value of the test"};
      std::string s = texts[rng() % 7];
      if (rng() % 3 == 0)
        s += std::to_string(rng() % 1000);
      return s;
    }
    case 2: return i();
    case 3: return f();
    case 4: return Point2(f(), f());
    case 5: return Point3(f(), f(), f());
    case 6: return Point4(f(), f(), f(), f());
    case 7: return IPoint2(i(), i());
    case 8: return IPoint3(i(), i(), i());
    case 9: return bool(rng() & 1);
    case 10: return E3DCOLOR(unsigned(rng()));
    case 11:
    {
      TMatrix m;
      for (auto &row : m.m)
        for (float &c : row)
          c = f();
      return m;
    }
    // Type 12, built from two 32-bit draws so that the upper half is exercised as well.
    default: return int64_t((uint64_t(rng()) << 32) | rng());
  }
}

// Turns the runtime type of a Value into the matching typed call on the block. It holds only a
// reference and a raw name pointer, so both must outlive it.
struct Setter
{
  DataBlock &b;
  const char *name;
  int set(const Value &v)
  {
    // decay_t strips the const reference from x so that is_same_v can match. The last branch takes
    // whatever is not listed, so a new alternative in Value needs its own branch here and in the
    // three similar visitors.
    return std::visit(
      [&](auto &&x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>)
          return b.setStr(name, x.c_str());
        else if constexpr (std::is_same_v<T, int>)
          return b.setInt(name, x);
        else if constexpr (std::is_same_v<T, float>)
          return b.setReal(name, x);
        else if constexpr (std::is_same_v<T, Point2>)
          return b.setPoint2(name, x);
        else if constexpr (std::is_same_v<T, Point3>)
          return b.setPoint3(name, x);
        else if constexpr (std::is_same_v<T, Point4>)
          return b.setPoint4(name, x);
        else if constexpr (std::is_same_v<T, IPoint2>)
          return b.setIPoint2(name, x);
        else if constexpr (std::is_same_v<T, IPoint3>)
          return b.setIPoint3(name, x);
        else if constexpr (std::is_same_v<T, bool>)
          return b.setBool(name, x);
        else if constexpr (std::is_same_v<T, E3DCOLOR>)
          return b.setE3dcolor(name, x);
        else if constexpr (std::is_same_v<T, TMatrix>)
          return b.setTm(name, x);
        else
          return b.setInt64(name, x);
      },
      v);
  }
  int add(const Value &v)
  {
    return std::visit(
      [&](auto &&x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>)
          return b.addStr(name, x.c_str());
        else if constexpr (std::is_same_v<T, int>)
          return b.addInt(name, x);
        else if constexpr (std::is_same_v<T, float>)
          return b.addReal(name, x);
        else if constexpr (std::is_same_v<T, Point2>)
          return b.addPoint2(name, x);
        else if constexpr (std::is_same_v<T, Point3>)
          return b.addPoint3(name, x);
        else if constexpr (std::is_same_v<T, Point4>)
          return b.addPoint4(name, x);
        else if constexpr (std::is_same_v<T, IPoint2>)
          return b.addIPoint2(name, x);
        else if constexpr (std::is_same_v<T, IPoint3>)
          return b.addIPoint3(name, x);
        else if constexpr (std::is_same_v<T, bool>)
          return b.addBool(name, x);
        else if constexpr (std::is_same_v<T, E3DCOLOR>)
          return b.addE3dcolor(name, x);
        else if constexpr (std::is_same_v<T, TMatrix>)
          return b.addTm(name, x);
        else
          return b.addInt64(name, x);
      },
      v);
  }
};

// The int first argument selects the overloads that address a param by position. Callers pass
// out-of-range indices on purpose and expect false.
bool set_by_index(DataBlock &b, int i, const Value &v)
{
  return std::visit(
    [&](auto &&x) -> bool {
      using T = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<T, std::string>)
        return b.setStr(i, x.c_str());
      else if constexpr (std::is_same_v<T, int>)
        return b.setInt(i, x);
      else if constexpr (std::is_same_v<T, float>)
        return b.setReal(i, x);
      else if constexpr (std::is_same_v<T, Point2>)
        return b.setPoint2(i, x);
      else if constexpr (std::is_same_v<T, Point3>)
        return b.setPoint3(i, x);
      else if constexpr (std::is_same_v<T, Point4>)
        return b.setPoint4(i, x);
      else if constexpr (std::is_same_v<T, IPoint2>)
        return b.setIPoint2(i, x);
      else if constexpr (std::is_same_v<T, IPoint3>)
        return b.setIPoint3(i, x);
      else if constexpr (std::is_same_v<T, bool>)
        return b.setBool(i, x);
      else if constexpr (std::is_same_v<T, E3DCOLOR>)
        return b.setE3dcolor(i, x);
      else if constexpr (std::is_same_v<T, TMatrix>)
        return b.setTm(i, x);
      else
        return b.setInt64(i, x);
    },
    v);
}

::testing::AssertionResult same(const DataBlock &b, const Model &m)
{
  // Must come first: the loop below indexes m.params by the block's count.
  if (b.paramCount() != int(m.params.size()))
    return ::testing::AssertionFailure() << "count " << b.paramCount() << " != " << m.params.size();
  for (int i = 0; i < b.paramCount(); i++)
  {
    const ModelParam &p = m.params[i];
    // The null test comes before the comparison because comparing a std::string with a null
    // pointer is undefined.
    if (!b.getParamName(i) || p.name != b.getParamName(i))
      return ::testing::AssertionFailure() << "name at " << i;
    // Checked before the value, as the getter used below is chosen by the model's type.
    if (b.getParamType(i) != type_of(p.v))
      return ::testing::AssertionFailure() << "type at " << i << ": " << b.getParamType(i) << " != " << type_of(p.v);
    bool ok = std::visit(
      [&](auto &&x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>)
          return x == b.getStr(i);
        else if constexpr (std::is_same_v<T, int>)
          return x == b.getInt(i);
        else if constexpr (std::is_same_v<T, float>)
          return x == b.getReal(i);
        else if constexpr (std::is_same_v<T, Point2>)
          return x == b.getPoint2(i);
        else if constexpr (std::is_same_v<T, Point3>)
          return x == b.getPoint3(i);
        else if constexpr (std::is_same_v<T, Point4>)
          return x == b.getPoint4(i);
        else if constexpr (std::is_same_v<T, IPoint2>)
          return x == b.getIPoint2(i);
        else if constexpr (std::is_same_v<T, IPoint3>)
          return x == b.getIPoint3(i);
        else if constexpr (std::is_same_v<T, bool>)
          return x == b.getBool(i);
        else if constexpr (std::is_same_v<T, E3DCOLOR>)
          return x == b.getE3dcolor(i);
        else if constexpr (std::is_same_v<T, TMatrix>)
          return x == b.getTm(i);
        else
          return x == b.getInt64(i);
      },
      p.v);
    if (!ok)
      return ::testing::AssertionFailure() << "value at " << i << " (" << p.name << ")";
    // the lookup with a default sees the first param of the name
    int f = m.first(p.name);
    // For a duplicate name this expects the index of the first one, not i.
    if (b.findParam(b.getNameId(p.name.c_str())) != f)
      return ::testing::AssertionFailure() << "findParam of " << p.name;
  }
  // complex runs lie in param order without overlap
  int64_t last_end = 0;
  for (int i = 0; i < b.paramCount(); i++)
  {
    int t = b.getParamType(i);
    // Length of the run in 32-bit words: 2 for Point2, IPoint2 and int64, 4 for Point3, Point4 and
    // IPoint3, 12 for a matrix, 0 for values without a run.
    int words = (t == 4 || t == 7 || t == 12) ? 2 : (t == 5 || t == 6 || t == 8) ? 4 : t == 11 ? 12 : 0;
    if (!words)
      continue;
    int64_t at = b.params[i].value.u;
    // Gaps are accepted, overlaps and runs past the end are not. After a Point2 at 0 the next run
    // may start at 2 or later, but not at 1.
    if (at < last_end || at + words > b.complexParams.count())
      return ::testing::AssertionFailure() << "run of param " << i << " at " << at;
    last_end = at + words;
  }
  return ::testing::AssertionSuccess();
}

using BlkModel = BlkTest;
} // namespace

// Applies each random operation to the block and the model, compares the return values, then
// compares the whole contents. The seed and step in the messages locate a failing sequence.
TEST_F(BlkModel, RandomOperationSequences)
{
  static const char *names[] = {"a", "b", "c", "dd", "e", "long_param_name", "g", ""};
  CapturePipe pipe;
  DataBlock::InstallReporterRAII rep(&pipe);
  for (unsigned seed : {1u, 2u, 3u, 42u, 1234u})
  {
    std::mt19937 rng(seed);
    // The seeds give 1, 2, 3, 2 and 2 as the second argument, so the sequences do not all run with
    // the same setting.
    DataBlock root(tmpmem, seed % 4);
    DataBlock *blk = root.addNewBlock("sub"); // work inside a sub-block of a real tree
    Model m;
    std::vector<std::string> mblocks;
    for (int step = 0; step < 2500; step++)
    {
      bool allow = (rng() % 4) == 0;
      // The block reads this static flag while the model gets it as an argument, so it has to be
      // set before the operation.
      DataBlock::allowVarTypeChange = allow;
      const char *name = names[rng() % 8];
      int type = 1 + int(rng() % 12);
      // int and int64 often meet so that their conversions get exercised
      if (rng() % 3 == 0)
        type = (rng() & 1) ? 2 : 12;
      Value v = random_value(rng, type);
      Setter s{*blk, name};
      // Out of 100: 35 set, 20 add, 20 set by index, 13 remove by index, 5 remove by name, 1
      // compact, 2 sub-block changes and 4 clear.
      int op = int(rng() % 100);
      std::string what;
      if (op < 35)
      {
        what = "set";
        int r = s.set(v), e = m.setByName(name, v, allow);
        ASSERT_EQ(r, e) << "seed " << seed << " step " << step << " set " << name << " type " << type;
      }
      else if (op < 55)
      {
        what = "add";
        int r = s.add(v), e = m.add(name, v);
        ASSERT_EQ(r, e) << "seed " << seed << " step " << step << " add";
      }
      else if (op < 75)
      {
        what = "setidx";
        // Ranges from -1 to the param count, so with 3 params both -1 and 3 are tried and must be
        // refused.
        int i = int(rng() % (m.params.size() + 2)) - 1;
        ASSERT_EQ(set_by_index(*blk, i, v), m.setByIndex(i, v)) << "seed " << seed << " step " << step << " setidx " << i;
      }
      else if (op < 88)
      {
        what = "remove";
        int i = int(rng() % (m.params.size() + 1));
        // Decided before the erase, which changes the size it is compared with.
        bool e = i < int(m.params.size());
        if (e)
          m.params.erase(m.params.begin() + i);
        ASSERT_EQ(blk->removeParam(i), e);
      }
      else if (op < 93)
      {
        what = "removename";
        bool e = false;
        // Removal by name takes out all params of that name and reports whether there was at least
        // one.
        for (int j = int(m.params.size()) - 1; j >= 0; j--)
          if (m.params[j].name == name)
            m.params.erase(m.params.begin() + j), e = true;
        ASSERT_EQ(blk->removeParam(name), e);
      }
      else if (op < 94)
      {
        what = "compact";
        // Compacts the whole tree while the model stays untouched: contents must not change and
        // blk must remain usable.
        root.compact();
      }
      else if (op < 96)
      {
        what = "blocks";
        int k = int(rng() % 3);
        if (k == 0)
        {
          // A new block is appended even if a sibling already has the name, so mblocks may hold
          // duplicates.
          ASSERT_NE(blk->addNewBlock(name), nullptr);
          mblocks.push_back(name);
        }
        else if (k == 1)
        {
          int i = int(rng() % (mblocks.size() + 1));
          bool e = i < int(mblocks.size());
          if (e)
            mblocks.erase(mblocks.begin() + i);
          ASSERT_EQ(blk->removeBlock(i), e);
        }
        else
        {
          bool e = false;
          for (int j = int(mblocks.size()) - 1; j >= 0; j--)
            if (mblocks[j] == name)
              mblocks.erase(mblocks.begin() + j), e = true;
          ASSERT_EQ(blk->removeBlock(name), e);
        }
      }
      else
      {
        what = "clear";
        // Three times out of four nothing happens, so that the lists get time to grow between
        // clears.
        if (rng() % 4 == 0)
        {
          blk->clearData();
          m.params.clear();
          mblocks.clear();
        }
      }
      ASSERT_TRUE(same(*blk, m)) << "seed " << seed << " step " << step << " after " << what;
      ASSERT_EQ(blk->blockCount(), int(mblocks.size()));
      for (int j = 0; j < blk->blockCount(); j++)
        ASSERT_STREQ(blk->getBlock(j)->getBlockName(), mblocks[j].c_str());
    }
    // The refused indices and types above must be reported by return value alone, without an
    // assert.
    EXPECT_TRUE(BlkHarness::asserts.empty());
  }
}

TEST_F(BlkModel, RandomTreesCompareEqualToTheirTwins)
{
  // the same random content built into two trees with different bucket counts compares equal;
  // one changed value anywhere makes them differ
  CapturePipe pipe;
  DataBlock::InstallReporterRAII rep(&pipe);
  for (unsigned seed : {7u, 8u, 9u})
  {
    DataBlock a(tmpmem, 0), b(tmpmem, 5);
    // Parallel lists: entry k in one is the twin of entry k in the other. The stored pointers are
    // used again after more blocks have been added.
    std::vector<DataBlock *> ablocks{&a}, bblocks{&b};
    std::mt19937 rng(seed);
    for (int step = 0; step < 400; step++)
    {
      size_t k = rng() % ablocks.size();
      if (rng() % 8 == 0)
      {
        std::string n = "blk" + std::to_string(rng() % 5);
        ablocks.push_back(ablocks[k]->addNewBlock(n.c_str()));
        bblocks.push_back(bblocks[k]->addNewBlock(n.c_str()));
        continue;
      }
      std::string n = "p" + std::to_string(rng() % 6);
      Value v = random_value(rng, 1 + int(rng() % 12));
      // The result is ignored on purpose of the twin setup: if "p3" is already an int, adding a
      // float is refused in both trees alike.
      Setter{*ablocks[k], n.c_str()}.add(v);
      Setter{*bblocks[k], n.c_str()}.add(v);
    }
    EXPECT_TRUE(a == b);
    // Drops the last param of the first block that has one, in tree a only. One difference is
    // enough, hence the break.
    for (size_t k = 0; k < ablocks.size(); k++)
      if (ablocks[k]->paramCount())
      {
        ablocks[k]->removeParam(ablocks[k]->paramCount() - 1);
        EXPECT_FALSE(a == b);
        break;
      }
  }
}
