// Override states: sharing after normalisation, reference counts, the set protocol and its messages,
// and slot reuse by generation.
#include "stateTestEnv.h"
#include "cachedStateBlock.h"

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string.h>

using namespace shaders;
using state_test::Captured;
using state_test::tagged;

namespace
{
using OverrideStates = Captured;
using O = OverrideState;

// An id with its top bit set prints as a negative number, because the value passes through int.
// The expected message texts are compared whole, so they must be formatted with the same cast.
std::string fmt_id(OverrideStateId id) { return std::to_string((int)(uint32_t)id); }
} // namespace

TEST_F(OverrideStates, FieldsWhoseFlagIsClearDoNotSeparateStates)
{
  struct Case
  {
    const char *name;
    // Applied to a copy of the base state, so the two states handed to create differ by this
    // change alone.
    std::function<void(O &)> change;
    // True when normalisation must remove the difference, which makes both creates return one id.
    bool same;
  };
  const Case cases[] = {
    {"depth function without its flag", [](O &o) { o.setDepthFunc(5); }, true},
    {"sample count without its flag", [](O &o) { o.setForcedSampleCount(4); }, true},
    {"blend operation without its flag", [](O &o) { o.blendOp = 3; }, true},
    {"stencil without its flag", [](O &o) { o.stencil = 0x12345678; }, true},
    {"depth bias without its flag", [](O &o) { o.depthBias = 1.f, o.slopeDepthBias = 2.f; }, true},
    {"unused bytes", [](O &o) { o.unused[1] = 9; }, true},
    {"depth function with its flag", [](O &o) { o.flags |= O::DEPTH_FUNC, o.setDepthFunc(5); }, false},
    {"depth bias with its flag", [](O &o) { o.flags |= O::DEPTH_BIAS, o.depthBias = 1.f; }, false},
    // Kept as given, flag or not.
    {"source blend factor", [](O &o) { o.srcBlend = 5; }, false},
    {"alpha blend operation", [](O &o) { o.alphaBlendOp = 2; }, false},
  };
  // The tag ends up in the colour write mask, which is kept as given. Counting it up keeps the
  // cases from sharing states with each other, and the tests below start from other values for the
  // same reason.
  uint32_t tag = 0x10000;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    O base = tagged(++tag), changed = base;
    c.change(changed);
    // When normalisation makes the two states equal, the second create adds a reference to the
    // first id instead of taking a new slot.
    OverrideStateId a = overrides::create(base), b = overrides::create(changed);
    ASSERT_TRUE(overrides::exists(a));
    EXPECT_EQ(a == b, c.same);
    if (c.same)
    {
      // Two references: the first destroy keeps the id.
      OverrideStateId copy = a;
      EXPECT_TRUE(overrides::destroy(copy));
      EXPECT_FALSE((bool)copy) << "the caller's id is cleared";
      EXPECT_TRUE(overrides::exists(a));
      // b holds the same value as a, so this drops the second and last reference and the shared id
      // stops resolving.
      EXPECT_TRUE(overrides::destroy(b));
      EXPECT_FALSE(overrides::exists(a));
    }
    else
    {
      EXPECT_TRUE(overrides::destroy(a));
      // Had the two states shared a slot, this would still pass with a count of two; the
      // comparison of a and b above is what tells them apart.
      EXPECT_TRUE(overrides::exists(b));
      EXPECT_TRUE(overrides::destroy(b));
    }
  }
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(OverrideStates, GetGivesTheNormalisedStateOrOneThatChangesNothing)
{
  // Only the blend and stencil flags are set, so of the fields filled in below the depth function
  // is the one to be dropped.
  O given = tagged(0x20001, O::BLEND | O::STENCIL);
  given.srcBlend = 5, given.dstBlend = 6, given.stencil = 0x0F0F1238;
  given.setDepthFunc(3); // without its flag: stored as 0
  OverrideStateId id = overrides::create(given);
  O stored = overrides::get(id);
  EXPECT_EQ(stored.flags, O::BLEND | O::STENCIL);
  EXPECT_EQ(stored.srcBlend, 5);
  EXPECT_EQ(stored.stencil, 0x0F0F1238u);
  EXPECT_EQ(stored.depthFunc(), 0u);
  EXPECT_EQ(stored.colorWriteMask, 0x20001u);
  {
    // The create in the argument raises the count to two and the owner takes over that second
    // reference. The end of the scope brings the count back to one, so id must still resolve.
    UniqueOverrideStateId owner(overrides::create(given));
    EXPECT_EQ(owner.get(), id);
    EXPECT_EQ(overrides::get(owner).srcBlend, 5);
  }
  EXPECT_TRUE(overrides::exists(id)) << "the owner dropped only its own reference";
  // Copied before destroy clears id. It keeps the old index and generation, which no longer name a
  // live state.
  OverrideStateId stale = id;
  EXPECT_TRUE(overrides::destroy(id));

  const O neutral;
  // Three ways not to resolve: the null id, an id whose state was destroyed, and an id that no
  // create in this test returned.
  for (OverrideStateId bad : {OverrideStateId(), stale, OverrideStateId(0x00FFFFFE)})
  {
    SCOPED_TRACE((uint32_t)bad);
    const O got = overrides::get(bad);
    EXPECT_EQ(got.flags, 0);
    EXPECT_EQ(got.colorWriteMask, 0xFFFFFFFFu);
    // Comparing whole objects also covers the unused bytes, which the two field checks above would
    // not notice.
    EXPECT_EQ(memcmp(&got, &neutral, sizeof(O)), 0) << "every other field 0";
    EXPECT_FALSE(overrides::exists(bad));
    OverrideStateId copy = bad;
    EXPECT_FALSE(overrides::destroy(copy));
    // The caller's id is cleared even when destroy returns false.
    EXPECT_FALSE((bool)copy);
  }
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

// Each case is a script of set and destroy calls run against two fresh overrides. After each step
// the test compares the return value, the new error lines, the cached state block and the current
// id.
TEST_F(OverrideStates, SetSequences)
{
  enum Action
  {
    SET_A,
    SET_B,
    RESET,
    DESTROY_A,
    DESTROY_B,
  };
  struct Step
  {
    Action action;
    bool result;
    // Expected error lines; "A" and "B" stand for the ids, "A0" for A's id before it was destroyed.
    std::vector<std::string> errors;
    char current; // 'A', 'B' or '-' after the step
  };
  struct Case
  {
    const char *name;
    std::vector<Step> steps;
  };
  const std::string already = "override already set ", notReset = "override <";
  const Case cases[] = {
    {"set, draw, reset, destroy", {{SET_A, true, {}, 'A'}, {RESET, true, {}, '-'}, {DESTROY_A, true, {}, '-'}}},
    {"reset with nothing current", {{RESET, true, {}, '-'}, {RESET, true, {}, '-'}}},
    {"same override twice", {{SET_A, true, {}, 'A'}, {SET_A, true, {"set A A"}, 'A'}, {RESET, true, {}, '-'}}},
    {"another override without reset", {{SET_A, true, {}, 'A'}, {SET_B, true, {"set A B"}, 'B'}, {RESET, true, {}, '-'}}},
    {"destroyed while current, then reset",
      {{SET_A, true, {}, 'A'}, {DESTROY_A, true, {}, 'A'}, {RESET, true, {"destroyed-not-reset A0"}, '-'}}},
    {"destroyed while current, then another",
      {{SET_A, true, {}, 'A'}, {DESTROY_A, true, {}, 'A'}, {SET_B, true, {"destroyed-not-reset A0"}, 'B'}, {RESET, true, {}, '-'}}},
    {"a destroyed override is refused", {{DESTROY_A, true, {}, '-'}, {SET_A, false, {"destroyed A0"}, '-'}}},
    {"a refused override keeps the current one",
      {{SET_B, true, {}, 'B'}, {DESTROY_A, true, {}, 'B'}, {SET_A, false, {"destroyed A0"}, 'B'}, {RESET, true, {}, '-'}}},
  };
  uint32_t tag = 0x30000;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // a0 and b0 keep the ids as created, while a and b are cleared by destroy. The set steps use
    // the constants, so a script can try to set an override it has already destroyed.
    const OverrideStateId a0 = overrides::create(tagged(++tag)), b0 = overrides::create(tagged(++tag));
    OverrideStateId a = a0, b = b0;
    // "A" and "A0" give the same number, since destroying an override does not change the value of
    // its id. The two spellings only make the table easier to read.
    auto name = [&](const std::string &w) { return fmt_id(w == "A0" ? a0 : w == "A" ? a0 : b0); };
    // Each call returns the lines logged since the one before, so this drops anything left over
    // before the first step is compared.
    errors();
    for (const Step &s : c.steps)
    {
      bool r = true;
      // A value other than NO_CACHED_STATE_BLOCK, written again before each step, so it shows
      // whether this very step invalidated the block. Destroying an override or having a set
      // refused must leave the 5 in place.
      shaders_internal::cached_state_block = 5;
      switch (s.action)
      {
        case SET_A: r = overrides::set(a0); break;
        case SET_B: r = overrides::set(b0); break;
        case RESET: r = overrides::set(OverrideStateId()); break;
        case DESTROY_A: r = overrides::destroy(a); break;
        case DESTROY_B: r = overrides::destroy(b); break;
      }
      EXPECT_EQ(r, s.result) << "step " << s.action;
      const bool isSet = s.action == SET_A || s.action == SET_B || s.action == RESET;
      EXPECT_EQ(shaders_internal::cached_state_block, isSet && r ? shaders_internal::NO_CACHED_STATE_BLOCK : 5u)
        << "a successful set invalidates the cached state block";
      std::vector<std::string> want;
      for (const std::string &e : s.errors)
      {
        // The last word names the override and all before it is the kind: "set A B" splits into
        // "set A" and "B", and "destroyed A0" into "destroyed" and "A0".
        const size_t sp = e.rfind(' ');
        const std::string kind = e.substr(0, sp), who = e.substr(sp + 1);
        // The first id in the message is the override being replaced, the second the one being
        // set. In the table the replaced one is A each time, so its name is part of the kind.
        if (kind == "set A")
          want.push_back("override already set " + name("A") + " and not reset, resetting!, setting = " + name(who));
        else if (kind == "destroyed-not-reset")
          want.push_back("override <" + name(who) + "> already destroyed, without being reset");
        else
          want.push_back("override <" + name(who) + "> already destroyed");
      }
      EXPECT_EQ(errors(), want) << "step " << s.action;
      const OverrideStateId cur = overrides::get_current();
      // A destroyed override stays current until the next successful set, so after DESTROY_A the
      // current id can still be a0 although it no longer resolves.
      EXPECT_EQ(cur, s.current == 'A' ? a0 : s.current == 'B' ? b0 : OverrideStateId()) << "step " << s.action;
    }
    // The current override is process-wide, so it is reset before the next case. Resetting before
    // destroying also avoids the message about an override destroyed without being reset.
    overrides::set(OverrideStateId());
    // Where the script has already destroyed the override, its id is null by now and destroy just
    // returns false.
    overrides::destroy(a);
    overrides::destroy(b);
    errors();
  }
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(OverrideStates, TheSeventeenthReleasedSlotComesBackFirstWithTheNextGeneration)
{
  // Other tests of the process may have left released slots ahead in the queue; ours come after them
  // in the order released.
  std::vector<OverrideStateId> mine;
  for (uint32_t i = 0; i < 17; ++i)
    mine.push_back(overrides::create(tagged(0x40000 + i)));
  std::map<uint32_t, uint32_t> releasedGeneration;
  for (OverrideStateId id : mine)
  {
    // Taken before the release, so a later create can be recognised by index as landing in one of
    // these slots.
    releasedGeneration[id.index()] = id.generation();
    OverrideStateId copy = id;
    ASSERT_TRUE(overrides::destroy(copy));
  }
  std::vector<OverrideStateId> made;
  // The tags differ, so each create needs a slot of its own, and none is released inside the loop.
  // The limit of 200 leaves room for slots that other tests put in the queue earlier.
  for (uint32_t i = 0; i < 200; ++i)
  {
    const OverrideStateId id = overrides::create(tagged(0x41000 + i));
    made.push_back(id);
    if (releasedGeneration.count(id.index()))
    {
      EXPECT_EQ(id.index(), mine[0].index()) << "the oldest of ours comes back first";
      // The generation is eight bits wide and wraps: after 0xFF comes 0.
      EXPECT_EQ(id.generation(), (mine[0].generation() + 1) & 0xFF);
      // The old id has the same index as the new one, so it is the generation alone that stops it
      // from resolving to the new state.
      EXPECT_FALSE(overrides::exists(mine[0]));
      EXPECT_TRUE(overrides::exists(id));
      break;
    }
  }
  // When the loop ends without the break, the last id made is in none of our slots and the test
  // fails here.
  ASSERT_TRUE(releasedGeneration.count(made.back().index())) << "a released slot was reused";
  for (OverrideStateId &id : made)
    overrides::destroy(id);
}

TEST_F(OverrideStates, RandomCreateAndDestroySequencesShareAndReuseAsTheModelSays)
{
  // The model: per distinct state its live id and reference count; per slot index the generation it
  // was last released with.
  constexpr uint32_t STATES = 40;
  struct Entry
  {
    OverrideStateId id;
    // Zero means the state is not live; id then still holds the last value it had.
    uint32_t refs = 0;
  };
  std::vector<Entry> model(STATES);
  std::map<uint32_t, uint32_t> releasedGeneration;
  std::vector<OverrideStateId> stale;
  // The fixed seed makes every run take the same sequence, so a failing step number can be
  // reproduced.
  std::mt19937 rng(123);
  uint32_t shared = 0, reusedSlots = 0;
  auto state = [](uint32_t k) {
    O o = tagged(0x50000 + k, O::DEPTH_FUNC);
    // Gives 1 to 8, for example 6 for k = 13. It is never 0, so a depth function lost in
    // normalisation would show in the check of the stored state.
    o.setDepthFunc(k % 8 + 1);
    o.setForcedSampleCount(k); // flag clear: no effect on sharing
    return o;
  };
  auto liveIds = [&] {
    std::set<uint32_t> s;
    for (const Entry &e : model)
      if (e.refs)
        s.insert((uint32_t)e.id);
    return s;
  };
  for (int step = 0; step < 10000; ++step)
  {
    const uint32_t k = rng() % STATES;
    Entry &e = model[k];
    // A state without references can only be created, so destroy is never asked for an id the
    // model holds as dead.
    if (rng() % 2 == 0 || e.refs == 0)
    {
      const OverrideStateId id = overrides::create(state(k));
      ASSERT_TRUE(overrides::exists(id));
      if (e.refs)
      {
        ASSERT_EQ(id, e.id) << "a live state is shared, step " << step;
        ++shared;
      }
      else
      {
        // Checked before the entry takes the new id. The entry has no references at this point, so
        // its own old id is not in the set.
        ASSERT_EQ(liveIds().count((uint32_t)id), 0u) << "a new id is no live one, step " << step;
        auto r = releasedGeneration.find(id.index());
        if (r != releasedGeneration.end())
        {
          ASSERT_EQ(id.generation(), (r->second + 1) & 0xFF) << "a reused slot has the next generation";
          // The slot is live again, so its entry goes; the next release of the slot records the
          // newer generation.
          releasedGeneration.erase(r);
          ++reusedSlots;
        }
        e.id = id;
      }
      ++e.refs;
      ASSERT_EQ(overrides::get(id).depthFunc(), k % 8 + 1);
      ASSERT_EQ(overrides::get(id).forcedSampleCount(), 0u);
    }
    else
    {
      // destroy clears the id it gets, and the model needs e.id afterwards for the exists check
      // and the released generation.
      OverrideStateId id = e.id;
      ASSERT_TRUE(overrides::destroy(id));
      if (--e.refs == 0)
      {
        ASSERT_FALSE(overrides::exists(e.id));
        releasedGeneration[e.id.index()] = e.id.generation();
        stale.push_back(e.id);
      }
      else
        ASSERT_TRUE(overrides::exists(e.id));
    }
    if (step % 97 == 0 && !stale.empty())
    {
      // Generations wrap after 256 reuses of a slot, so an old id may become a live one again. The
      // expected answer therefore comes from the model and is not simply false.
      const OverrideStateId old = stale[rng() % stale.size()];
      ASSERT_EQ(overrides::exists(old), liveIds().count((uint32_t)old) != 0);
    }
  }
  // The two lower bounds make sure the random run really went through sharing and slot reuse,
  // since the checks above are skipped where neither happens.
  EXPECT_GT(shared, 1000u);
  EXPECT_GT(reusedSlots, 100u);
  // Drops the references left, one destroy each. refs wraps round when its loop ends, so the model
  // must not be read after this.
  for (Entry &e : model)
    while (e.refs--)
    {
      OverrideStateId id = e.id;
      ASSERT_TRUE(overrides::destroy(id));
    }
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}
