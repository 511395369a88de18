#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <nyvora2/nySystem.h>
#include <nyvora2/nyThreadPool.h>

#include "tests/nyTestSupport.h"

namespace
{
std::atomic<int> alive{0};
std::atomic<int> running{0};
std::atomic<int> peak{0};

// Runs until the gate opens or a stop is requested.
class GateThread : public NyBetterThread
{
public:
  GateThread(const std::string &name, NyEvent &gate) : NyBetterThread(name), gate(gate) { ++alive; }
  ~GateThread() override
  {
    stopEvent.set();
    finishedEvent.wait(-1);
    --alive;
  }
  void action() override
  {
    int now = ++running;
    int p = peak;
    while (now > p && !peak.compare_exchange_weak(p, now))
      ;
    ++starts;
    while (!gate.check() && !stopEvent.check())
      NySystem::sleep(2);
    --running;
  }
  NyEvent &gate;
  std::atomic<int> starts{0};
};

bool waitFor(const std::function<bool()> &cond)
{
  for (int k = 0; k < 1000; ++k)
  {
    if (cond())
      return true;
    NySystem::sleep(5);
  }
  return cond();
}
} // namespace

TEST(NyBetterThreadPool, UnlimitedRunsEverythingAtOnce)
{
  alive = 0;
  peak = 0;
  NyEvent gate;
  {
    NyBetterThreadPool pool(0);
    GateThread *t[3];
    for (int k = 0; k < 3; ++k)
    {
      t[k] = new GateThread("u" + std::to_string(k), gate);
      pool.add(t[k]);
    }
    ASSERT_EQ(pool.slotCount(), 3u);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(pool.slot(k), t[k]);
    ASSERT_TRUE(waitFor([] { return peak == 3; }));
    gate.set();
    for (auto *x : t)
      ASSERT_TRUE(x->wait(5000));
    auto *next = new GateThread("next", gate);
    pool.add(next); // deletes the finished ones and takes slot 0
    EXPECT_EQ(pool.slot(0), next);
    EXPECT_EQ(pool.slot(1), nullptr);
    EXPECT_EQ(pool.slot(2), nullptr);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(NyBetterThreadPool, LimitedPoolQueues)
{
  alive = 0;
  NyEvent gateA, gateB;
  NyBetterThreadPool pool(1);
  auto *a = new GateThread("A", gateA);
  auto *b = new GateThread("B", gateB);
  auto *c = new GateThread("C", gateB);
  pool.add(a);
  ASSERT_TRUE(waitFor([&] { return a->starts == 1; }));
  pool.add(b);
  EXPECT_EQ(pool.queued(), 1u);
  EXPECT_TRUE(pool.owned(b));
  EXPECT_TRUE(b->check()); // queued, not started
  EXPECT_EQ(b->starts, 0);

  pool.manage(); // A still runs: nothing changes
  EXPECT_EQ(pool.slot(0), a);

  gateA.set();
  ASSERT_TRUE(a->wait(5000));
  pool.add(c); // deletes A, starts B in slot 0, queues C
  EXPECT_EQ(pool.slot(0), b);
  EXPECT_EQ(pool.queued(), 1u);
  EXPECT_TRUE(pool.owned(c));
  EXPECT_FALSE(pool.owned(nullptr));
  ASSERT_TRUE(waitFor([&] { return b->starts == 1; }));
  EXPECT_EQ(alive, 2);

  gateB.set();
  ASSERT_TRUE(b->wait(5000));
  pool.manage();
  EXPECT_EQ(pool.slot(0), c);
  ASSERT_TRUE(c->wait(5000));
  pool.manage();
  EXPECT_EQ(pool.slot(0), nullptr);
  EXPECT_EQ(alive, 0);
  pool.add(nullptr); // ignored
}

TEST(NyBetterThreadPool, PushPlacesWithoutStarting)
{
  alive = 0;
  NyEvent gate;
  {
    NyBetterThreadPool limited(1);
    auto *a = new GateThread("pa", gate);
    auto *b = new GateThread("pb", gate);
    EXPECT_TRUE(limited.push(a));
    EXPECT_FALSE(limited.push(b));
    EXPECT_EQ(a->starts, 0);
    EXPECT_TRUE(limited.owned(b));
    NyBetterThreadPool unlimited(-3);
    auto *c = new GateThread("pc", gate);
    EXPECT_TRUE(unlimited.push(c));
    EXPECT_EQ(unlimited.slotCount(), 1u);
    EXPECT_FALSE(limited.push(nullptr));
  }
  EXPECT_EQ(alive, 0); // the pools delete what they hold, started or not
}

TEST(NyBetterThreadPool, ClearStopsRunningAndDropsQueued)
{
  alive = 0;
  NyEvent never;
  NyBetterThreadPool pool(2);
  for (int k = 0; k < 5; ++k)
    pool.add(new GateThread("c" + std::to_string(k), never));
  EXPECT_EQ(pool.queued(), 3u);
  pool.clear();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(pool.slotCount(), 2u); // the slots stay
  EXPECT_EQ(pool.queued(), 0u);
}

namespace
{
class PoolMember : public NyThread
{
public:
  PoolMember(const std::string &name, NyThreadPool *pool, bool leaveOnEnd)
    : NyThread(name), pool(pool), leaveOnEnd(leaveOnEnd)
  {}
  void action() override
  {
    while (!stoped())
      NySystem::sleep(5);
  }
  void postAction() override
  {
    if (leaveOnEnd)
      pool->delThread(this);
  }
  NyThreadPool *pool;
  bool leaveOnEnd;
};
} // namespace

TEST(NyThreadPool, Membership)
{
  LogCapture log;
  NyThreadPool pool;
  PoolMember a("a", &pool, false), b("b", &pool, false);
  EXPECT_FALSE(pool.addThread(nullptr));
  EXPECT_TRUE(pool.addThread(&a));
  EXPECT_FALSE(pool.addThread(&a));
  EXPECT_TRUE(log.has("Attempt to add already known pool thread \"a\""));
  EXPECT_TRUE(pool.addThread(&b));
  EXPECT_EQ(pool.getThreadsCount(), 2);
  EXPECT_TRUE(pool.activeThread(&a));
  EXPECT_TRUE(pool.delThread(&a));
  EXPECT_FALSE(pool.delThread(&a));
  EXPECT_TRUE(log.has("Attempt to delete unknown pool thread \"a\""));
  EXPECT_FALSE(pool.activeThread(&a));
  EXPECT_EQ(pool.getThreadsCount(), 1);
  EXPECT_TRUE(pool.delThread(&b));
}

TEST(NyThreadPool, StartStopAndClear)
{
  NyThreadPool pool;
  PoolMember a("a", &pool, true), b("b", &pool, true);
  pool.addThread(&a);
  pool.addThread(&b);
  pool.startAll();
  EXPECT_TRUE(a.active());
  EXPECT_TRUE(b.active());
  pool.clear(); // members stop within the shutdown wait and leave the set themselves
  EXPECT_EQ(pool.getThreadsCount(), 0);
  EXPECT_TRUE(a.done());
  EXPECT_TRUE(b.done());
}

TEST(NyThreadPool, ClearGivesUpOnMembersThatStay)
{
  NyThreadPool pool;
  PoolMember a("stays", &pool, false);
  pool.addThread(&a);
  pool.startAll();
  pool.clear(); // stopped, but still a member: after 2 s the set is emptied
  EXPECT_EQ(pool.getThreadsCount(), 0);
}
