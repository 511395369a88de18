/*
 * Two pools run here. NyThreadPool keeps a locked set of threads; its clear() first asks them to
 * stop, then polls until the set is empty and kills what is left after about two seconds.
 * NyBetterThreadPool owns its threads in slots plus a waiting queue: manage() deletes finished
 * ones and starts queued ones, and add() calls it before placing a new thread. Its methods take no
 * lock, so calls must not overlap.
 */
#include <nyvora2/nyThreadPool.h>

#include <algorithm>
#include <ctime>

#include <nyvora2/nyDebug.h>
#include <nyvora2/nySystem.h>

// ---- NyThreadPool ----

bool NyThreadPool::addThread(PoolThread *thread)
{
  if (!thread)
    return false;
  lock.lock();
  // insert().second is false when the pointer is already in the set, so a duplicate leaves the set
  // as it was.
  bool added = threads.insert(thread).second;
  if (!added)
    NyDebug::out("Attempt to add already known pool thread \"%s\"", thread->getName().c_str());
  lock.unlock();
  return added;
}

bool NyThreadPool::delThread(PoolThread *thread)
{
  if (!thread)
    return false;
  lock.lock();
  bool removed = threads.erase(thread) != 0;
  if (!removed)
    NyDebug::out("Attempt to delete unknown pool thread \"%s\"", thread->getName().c_str());
  lock.unlock();
  return removed;
}

bool NyThreadPool::activeThread(PoolThread *thread)
{
  lock.lock();
  bool found = threads.count(thread) != 0;
  lock.unlock();
  return found;
}

int NyThreadPool::getThreadsCount()
{
  lock.lock();
  int n = (int)threads.size();
  lock.unlock();
  return n;
}

void NyThreadPool::startAll()
{
  lock.lock();
  for (PoolThread *t : threads)
    t->start();
  lock.unlock();
}

void NyThreadPool::stopAll()
{
  lock.lock();
  // Works on a snapshot because shutdown() runs without the lock: a thread that leaves through
  // delThread() needs that lock. activeThread() then skips those that left meanwhile.
  std::vector<PoolThread *> copy(threads.begin(), threads.end());
  lock.unlock();
  for (PoolThread *t : copy)
    if (activeThread(t))
      t->shutdown(1000);
}

void NyThreadPool::terminateAll()
{
  lock.lock();
  std::vector<PoolThread *> copy(threads.begin(), threads.end());
  lock.unlock();
  for (PoolThread *t : copy)
    if (activeThread(t))
      t->kill();
  lock.lock();
  // Emptying the set here is what lets the loop in clear() end even if a killed thread never took
  // itself out.
  threads.clear();
  lock.unlock();
}

static int64_t monotonicMs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened to 64 bits before multiplying; 5 s and 250000000 ns give 5250. The monotonic clock
  // ignores changes of the wall clock.
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void NyThreadPool::clear()
{
  stopAll();
  // Taken after stopAll(), so time spent in the shutdown() calls does not count towards the 2000
  // ms.
  int64_t startMs = monotonicMs();
  while (getThreadsCount() > 0)
  {
    NySystem::sleep(100);
    if (monotonicMs() - startMs > 2000)
      terminateAll();
  }
}

NyThreadPool::~NyThreadPool() { clear(); }

// ---- NyBetterThreadPool ----

NyBetterThreadPool::NyBetterThreadPool(int slotCount) : limited(slotCount > 0)
{
  // A count of zero or less means no limit: slots start empty and grow on demand, and the queue
  // stays unused.
  if (limited)
    slots.assign((size_t)slotCount, nullptr);
}

NyBetterThreadPool::~NyBetterThreadPool() { clear(); }

void NyBetterThreadPool::manage()
{
  for (auto &slot : slots)
  {
    // A slot freed here is refilled just below in the same pass, oldest queued thread first.
    if (slot && slot->check())
    {
      delete slot;
      slot = nullptr;
    }
    if (!slot && !queue.empty())
    {
      slot = queue.front();
      queue.pop_front();
      slot->start();
    }
  }
}

void NyBetterThreadPool::add(NyBetterThread *thread)
{
  if (!thread)
    return;
  // Runs first so that queued threads get the free slots before the new one.
  manage();
  for (auto &slot : slots)
    if (!slot)
    {
      slot = thread;
      thread->start();
      return;
    }
  if (limited)
    queue.push_back(thread);
  else
  {
    slots.push_back(thread);
    thread->start();
  }
}

// Unlike add(), this neither starts the thread nor calls manage(). True means it got a slot, false
// that it was queued or null; a queued one is started later by manage().
bool NyBetterThreadPool::push(NyBetterThread *thread)
{
  if (!thread)
    return false;
  for (auto &slot : slots)
    if (!slot)
    {
      slot = thread;
      return true;
    }
  if (!limited)
  {
    slots.push_back(thread);
    return true;
  }
  queue.push_back(thread);
  return false;
}

bool NyBetterThreadPool::owned(const NyBetterThread *thread) const
{
  if (!thread)
    return false;
  return std::find(slots.begin(), slots.end(), thread) != slots.end() ||
         std::find(queue.begin(), queue.end(), thread) != queue.end();
}

void NyBetterThreadPool::clear()
{
  // Running threads are only signalled, then polled below until check() lets them be deleted;
  // queued ones were not started by the pool and are deleted at once.
  for (NyBetterThread *t : slots)
    if (t)
      t->stopEvent.set();
  for (NyBetterThread *t : queue)
    delete t;
  queue.clear();
  for (;;)
  {
    bool running = false;
    for (auto &slot : slots)
    {
      if (!slot)
        continue;
      if (slot->check())
      {
        delete slot;
        slot = nullptr;
      }
      else
      {
        NyDebug::out("Thread \"%s\" is still running", slot->getName().c_str());
        running = true;
      }
    }
    if (!running)
      break;
    NySystem::sleep(50);
  }
}
