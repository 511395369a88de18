// The slot table behind render state and override ids, against a reference model of slots, generations
// and the queue of released slots.
#include <util/ves_generationReferencedData.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <deque>
#include <random>
#include <vector>

namespace
{
// The tags are never defined; they only make the id types distinct. The number is the count of
// generation bits in a 32-bit id, so Id has 24 bits of index and TinyId 4.
struct TestTag;
using Id = GenerationRefId<8, TestTag>;
// Sixteen slots at most: the full table can be reached.
struct TinyTag;
using TinyId = GenerationRefId<28, TinyTag>;

// Counts live records, so a table that drops or doubles one shows.
struct Counted
{
  static inline int live = 0;
  uint32_t value = 0;
  // Moves count as well as plain construction, since a moved-from record is still destroyed and
  // counted down. Declaring the move constructor also removes copying, so a table that copied
  // records would not compile.
  explicit Counted(uint32_t v) : value(v) { ++live; }
  Counted(Counted &&o) noexcept : value(o.value) { ++live; }
  ~Counted() { --live; }
};

struct Captured : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    // Set after install() so that onAssert is the handler in force while the test runs; failed
    // checks are then recorded and can be counted.
    vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
  }
  void TearDown() override { hooks.restore(); }
};
using GenerationData = Captured;

// What the table should do, slot by slot.
struct Model
{
  struct Slot
  {
    // Eight bits, like the generation field of Id, so both wrap from 255 to 0 together.
    uint8_t generation = 0;
    bool alive = false;
    uint32_t value = 0;
  };
  std::vector<Slot> slots;
  std::deque<uint32_t> released;

  Id create(uint32_t value)
  {
    uint32_t idx;
    // A slot is reused only with at least 17 waiting, oldest first, which leaves 16 behind. This
    // delays the return of an index, so stale ids stay detectable longer.
    if (released.size() > 16)
    {
      idx = released.front();
      released.pop_front();
    }
    else
    {
      idx = (uint32_t)slots.size();
      slots.push_back({});
    }
    slots[idx].alive = true;
    slots[idx].value = value;
    return Id::make(idx, slots[idx].generation);
  }
  bool resolves(Id id) const
  {
    // The index is checked first, as the slot may not exist. A reused slot fails on the
    // generation, a released one on `alive`.
    return id.index() < slots.size() && slots[id.index()].generation == id.generation() && slots[id.index()].alive;
  }
  // A matching generation on a released slot is a failed check as well as a miss.
  bool deadMatch(Id id) const
  {
    return id.index() < slots.size() && slots[id.index()].generation == id.generation() && !slots[id.index()].alive;
  }
  // The id must resolve; nothing is checked here. Raising the generation at release, not at reuse,
  // makes old ids stale at once. An id once issued can thus match a dead slot only after the
  // generation has wrapped.
  void destroy(Id id)
  {
    Slot &s = slots[id.index()];
    s.alive = false;
    ++s.generation;
    released.push_back(id.index());
  }
};
} // namespace

TEST_F(GenerationData, RandomCreateAndDestroySequencesMatchTheModel)
{
  // A fixed seed, so a failing step comes up again on every run.
  std::mt19937 rng(74);
  size_t expectedAsserts = 0;
  {
    // Lives in an inner scope so that its destructor has run before the last check that no record
    // is left.
    GenerationReferencedData<Id, Counted> table;
    Model model;
    // `live` holds ids not yet released; `seen` holds every id ever issued, so lookups also hit
    // stale ones.
    std::vector<Id> live, seen;
    uint32_t next = 1, reused = 0;
    for (int step = 0; step < 10000; ++step)
    {
      // Half the steps create (0 to 4), four in ten destroy (5 to 8) and one in ten looks up (9).
      // An empty `live` forces a create, so neither list is empty when an element is picked from
      // it.
      const uint32_t op = rng() % 10;
      if (op < 5 || live.empty())
      {
        const size_t before = model.slots.size();
        const Id want = model.create(next);
        const Id got = table.emplaceOne(next);
        ASSERT_EQ((uint32_t)got, (uint32_t)want) << "step " << step;
        // The model did not grow, so this create took a released slot.
        reused += model.slots.size() == before;
        live.push_back(got);
        seen.push_back(got);
        ++next;
      }
      else if (op < 9)
      {
        const size_t k = rng() % live.size();
        const Id id = live[k];
        live.erase(live.begin() + k);
        model.destroy(id);
        ASSERT_TRUE(table.destroyReference(id));
        // The second release must fail quietly: an assert from it would break the total compared
        // at the end.
        ASSERT_FALSE(table.destroyReference(id)) << "a released id is gone";
      }
      else
      {
        const Id id = seen[rng() % seen.size()];
        expectedAsserts += 2 * model.deadMatch(id); // once by exists, once by the lookup
        ASSERT_EQ(table.doesReferenceExist(id), model.resolves(id));
        const Counted *c = table.cget(id);
        ASSERT_EQ(c != nullptr, model.resolves(id));
        if (c)
        {
          ASSERT_EQ(c->value, model.slots[id.index()].value);
        }
      }
      // totalSize counts slots, released ones included, whereas Counted::live counts records.
      ASSERT_EQ(table.totalSize(), model.slots.size());
      ASSERT_EQ(Counted::live, (int)live.size());
    }
    EXPECT_GT(reused, 1000u) << "the sequence must exercise slot reuse";
    for (Id id : live)
      EXPECT_EQ(table.cget(id)->value, model.slots[id.index()].value);
  }
  EXPECT_EQ(Counted::live, 0) << "the table destroys its live records";
  EXPECT_EQ(vesta_test::CheckCapture::asserts.size(), expectedAsserts);
}

TEST_F(GenerationData, ASlotIsReusedOnlyWhenMoreThanSixteenWait)
{
  GenerationReferencedData<Id, Counted> table;
  std::vector<Id> ids;
  for (uint32_t i = 0; i < 17; ++i)
    ids.push_back(table.emplaceOne(i));
  for (Id id : ids)
    EXPECT_TRUE(table.destroyReference(id));
  // Sixteen waiting after the first pop would be too few: 17 wait, so the oldest is taken.
  const Id first = table.emplaceOne(100u);
  // ids[0] was released first, so it heads the queue. Its slot comes back with generation 1
  // instead of 0, and the old id no longer resolves.
  EXPECT_EQ(first.index(), ids[0].index());
  EXPECT_EQ(first.generation(), ids[0].generation() + 1);
  EXPECT_FALSE(table.doesReferenceExist(ids[0]));
  EXPECT_EQ(table.cget(first)->value, 100u);
  // Now 16 wait: a new slot is appended.
  const Id appended = table.emplaceOne(101u);
  // Slots 0 to 16 exist, so the next index is 17, with a fresh generation.
  EXPECT_EQ(appended.index(), 17u);
  EXPECT_EQ(appended.generation(), 0u);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(GenerationData, TheInvalidIdAndForeignIdsDoNotResolve)
{
  GenerationReferencedData<Id, Counted> table;
  const Id a = table.emplaceOne(7u);
  // Index 0 with generation 0 packs to 0, so a raw 0 is a real id and cannot stand for the invalid
  // one.
  EXPECT_EQ((uint32_t)a, 0u);
  // In turn: the default id, slot 0 with a wrong generation, the first index past the end, and the
  // largest 24-bit index. All are plain misses, so no check may fail.
  for (Id id : {Id(), Id::make(0, 1), Id::make(1, 0), Id::make(0xFFFFFF, 0)})
  {
    EXPECT_FALSE(table.doesReferenceExist(id)) << (uint32_t)id;
    EXPECT_EQ(table.cget(id), nullptr);
    EXPECT_FALSE(table.destroyReference(id));
  }
  EXPECT_TRUE(table.doesReferenceExist(a));
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(GenerationData, AFullTableGivesTheInvalidIdAfterTheCheck)
{
  GenerationReferencedData<TinyId, Counted> table;
  std::vector<TinyId> ids;
  // Fills indices 0 to 15, all that 4 bits can hold; the 17th record must then be refused.
  for (uint32_t i = 0; i < 16; ++i)
    ids.push_back(table.emplaceOne(i));
  EXPECT_FALSE((bool)table.emplaceOne(16u));
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("idx < (1 << ReferenceType::INDEX_BITS)"));
  EXPECT_EQ(table.totalSize(), 16u);
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(table.cget(ids[i])->value, i) << "nothing is lost";
  // The refused record must not stay alive, in the table or outside it.
  EXPECT_EQ(Counted::live, 16);
}
