// Each value of the driver has a lock of its own: holding one (or the driver's lock) never holds up the others.
#include "../launcherTestSupport.h"
#include "appUtils.h"
#include "downloaderProject.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

// The tests hold one lock on a helper thread, start reads and writes of the driver on further
// threads, and tell from their futures who had to wait. A table pairs the lock of a value with a
// function that touches the value, so the first two tests run the same check on each row. The last
// test holds no lock and checks the end state after concurrent writers.
struct CritHolderTestAccess
{
  template <class T>
  static NyCriticalSection &lockOf(CritHolder<T> &h)
  {
    return *h.lock;
  }
};

namespace
{
using namespace std::chrono_literals;

// A lock taken and held by a thread of its own until release() (or the end of the scope).
class LockHeldElsewhere
{
public:
  // Returns only once the lock is held, so whatever the test starts next meets a taken lock. The
  // thread keeps a reference to l, which must outlive this object.
  explicit LockHeldElsewhere(const NyCriticalSection &l)
  {
    std::future<void> held = heldSignal.get_future();
    std::future<void> done = releaseSignal.get_future();
    holder = std::thread([this, &l, done = std::move(done)] {
      l.lock();
      heldSignal.set_value();
      done.wait();
      l.unlock();
    });
    held.wait();
  }
  ~LockHeldElsewhere()
  {
    // Must come before the join: the thread sits in done.wait() until it is signalled.
    release();
    holder.join();
  }
  void release()
  {
    // A second set_value() would throw, and the destructor calls this again after a test's own
    // release.
    if (!released)
      releaseSignal.set_value();
    released = true;
  }

private:
  std::promise<void> heldSignal, releaseSignal;
  bool released = false;
  std::thread holder;
};

struct ValueRow
{
  const char *name;
  std::function<NyCriticalSection &(DownloaderProject &)> lock;
  std::function<void(DownloaderProject &)> touch; // one read and one write
};

template <class T>
ValueRow value_row(const char *name, CritHolder<T> DownloaderProject::*field)
{
  // The return type is spelled out because a lambda would otherwise return the lock by value
  // instead of the driver's own.
  return {name, [field](DownloaderProject &d) -> NyCriticalSection & { return CritHolderTestAccess::lockOf(d.*field); },
    [field](DownloaderProject &d) { d.*field = (d.*field).get(); }};
}

const std::vector<ValueRow> &driver_value_rows()
{
  using D = DownloaderProject;
  // Filled by hand: a value missing here is not tested. Being static, the rows keep their
  // addresses, which the first test compares to skip the held row.
  static const std::vector<ValueRow> rows = {value_row("downloadFolder", &D::downloadFolder),
    value_row("packsFolder", &D::packsFolder), value_row("nypPath", &D::nypPath),
    value_row("cacheFolders", &D::cacheFolders), value_row("project", &D::project), value_row("tag", &D::tag),
    value_row("useReleaseCandidate", &D::useReleaseCandidate), value_row("version", &D::version),
    value_row("status", &D::status), value_row("error", &D::error), value_row("progress", &D::progress),
    value_row("complete", &D::complete), value_row("netStats", &D::netStats),
    value_row("checkGameUpdate", &D::checkGameUpdate)};
  return rows;
}

class DriverLockTest : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    props.launcherDir = dir.root.c_str();
    app::properties = &props;
    driver = std::make_unique<DownloaderProject>();
    driver->setDownloadFolder(NyPath("game"));
    driver->setProject("game");
  }
  void TearDown() override
  {
    // The driver goes while app::properties still points at props.
    driver.reset();
    app::properties = nullptr;
    LauncherFolderTest::TearDown();
  }
  std::future<void> later(const std::function<void(DownloaderProject &)> &f)
  {
    DownloaderProject *d = driver.get();
    // With launch::async the future's destructor waits for the task, so a future local to a test
    // cannot outlive the driver.
    return std::async(std::launch::async, [d, f] { f(*d); });
  }

  AppProperties props;
  std::unique_ptr<DownloaderProject> driver;
};

TEST_F(DriverLockTest, ValueLockBlocksOnlyItsOwnValue)
{
  for (const ValueRow &held : driver_value_rows())
  {
    SCOPED_TRACE(held.name);
    // declared before the holder: they end after it has let go, whatever the outcome
    std::vector<std::future<void>> others;
    std::future<void> same;
    LockHeldElsewhere hold(held.lock(*driver));
    for (const ValueRow &other : driver_value_rows())
      if (&other != &held)
        others.push_back(later(other.touch));
    same = later(held.touch);
    // One deadline for the whole group: 13 blocked touches cost 10 seconds together, not 130.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (std::future<void> &f : others)
      ASSERT_EQ(f.wait_until(deadline), std::future_status::ready) << "another value waited on " << held.name;
    // A thread slow to start times out here too, so a loaded machine cannot fail this line.
    EXPECT_EQ(same.wait_for(20ms), std::future_status::timeout);
    hold.release();
    EXPECT_EQ(same.wait_for(10s), std::future_status::ready);
  }
}

TEST_F(DriverLockTest, DriverLockHoldsBackOnlyTheCombinedSettings)
{
  // Declared before hold, so that a failed ASSERT frees the lock first; in the other order these
  // destructors would wait on it forever.
  std::vector<std::future<void>> touches;
  std::future<void> setProject, addCache;
  LockHeldElsewhere hold(driver->fieldsLock);
  for (const ValueRow &row : driver_value_rows())
    touches.push_back(later(row.touch));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (size_t i = 0; i < touches.size(); i++)
    ASSERT_EQ(touches[i].wait_until(deadline), std::future_status::ready) << driver_value_rows()[i].name;
  // Started once the touches are over: a touch writes back what it read, and a late one could put
  // "game" over "other".
  setProject = later([](DownloaderProject &d) { d.setProject("other"); });
  addCache = later([](DownloaderProject &d) {
    NyPath f("cache");
    d.addCacheFolder(f);
  });
  EXPECT_EQ(setProject.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(addCache.wait_for(1ms), std::future_status::timeout);
  hold.release();
  ASSERT_EQ(setProject.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(addCache.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(driver->project.get(), "other");
  EXPECT_EQ(driver->nypPath.get().str(), dir.root + "/game/other.nyp");
  EXPECT_EQ(driver->cacheFolders.get().size(), 1u);
}

// Adds from two threads while a third sets the folder and project: no add is lost.
TEST_F(DriverLockTest, CacheAddsFromTwoThreadsAreNeverLost)
{
  constexpr int N = 200;
  auto adder = [](int from) {
    return [from](DownloaderProject &d) {
      for (int i = 0; i < N; i++)
      {
        NyPath f(("cache" + std::to_string(from + i)).c_str());
        d.addCacheFolder(f);
      }
    };
  };
  // The names run from cache0 to cache199 and from cache200 to cache399. They must not overlap, as
  // a folder added twice is kept once, and 400 are expected.
  std::future<void> a = later(adder(0)), b = later(adder(N));
  std::future<void> c = later([](DownloaderProject &d) {
    for (int i = 0; i < N; i++)
    {
      d.setDownloadFolder(NyPath(i % 2 ? "/a" : "/b"));
      d.setProject(i % 2 ? "p1" : "p2");
    }
  });
  ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(c.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(driver->cacheFolders.get().size(), size_t(2 * N));
  // The last round has i = 199, which is odd, so "/a" and "p1" remain.
  EXPECT_EQ(driver->nypPath.get().str(), "/a/p1.nyp");
  EXPECT_EQ(driver->packsFolder.get().str(), "/a/content");
}
} // namespace
