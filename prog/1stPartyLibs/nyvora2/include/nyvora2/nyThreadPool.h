#pragma once

#include <deque>
#include <set>
#include <vector>

#include <nyvora2/nyLocks.h>
#include <nyvora2/nyThread.h>

// A set of NyThread objects started, stopped and cancelled together. The pool does not own them.
class NyThreadPool
{
public:
  typedef NyThread PoolThread;

  NyThreadPool() = default;
  ~NyThreadPool();
  NyThreadPool(const NyThreadPool &) = delete;
  NyThreadPool &operator=(const NyThreadPool &) = delete;

  bool addThread(PoolThread *thread);
  bool delThread(PoolThread *thread);
  bool activeThread(PoolThread *thread);
  int getThreadsCount();
  void startAll();
  // shutdown(1000) of every member.
  void stopAll();
  void terminateAll();
  // stopAll, then waits for the members to leave the set, cancelling them all after 2 s.
  void clear();

private:
  std::set<PoolThread *> threads;
  NyCriticalSection lock;
};

// Runs and owns NyBetterThread objects in slots. With a positive slot count, threads beyond it wait
// in a queue until a later add() or manage() finds a free slot; with 0 or less every thread runs at
// once. No lock: the owner serialises all calls.
class NyBetterThreadPool
{
public:
  explicit NyBetterThreadPool(int slotCount);
  ~NyBetterThreadPool();
  NyBetterThreadPool(const NyBetterThreadPool &) = delete;
  NyBetterThreadPool &operator=(const NyBetterThreadPool &) = delete;

  void add(NyBetterThread *thread);
  // Places a thread without starting it; false when it had to be queued.
  bool push(NyBetterThread *thread);
  // Deletes finished threads and starts queued ones in the freed slots.
  void manage();
  bool owned(const NyBetterThread *thread) const;
  // Stops every thread, deletes the queued ones, and waits without limit for the running ones.
  void clear();

  size_t slotCount() const { return slots.size(); }
  NyBetterThread *slot(size_t index) const { return index < slots.size() ? slots[index] : nullptr; }
  size_t queued() const { return queue.size(); }

private:
  bool limited;
  std::vector<NyBetterThread *> slots;
  std::deque<NyBetterThread *> queue;
};
