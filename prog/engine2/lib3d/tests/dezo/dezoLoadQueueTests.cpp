// The DEZo load queue and the decoder threads: what a drain loads, which references it keeps, and how
// producers behave when the queue is full.
#include "dezoTestSupport.h"
#include "dezoDecodeCtx.h"

#include <drv3d/timestampDriver.h>

#include <thread>

using vesta_test::CheckCapture;

namespace
{
struct DezoQueue : DezoTest
{
  int refs(int id) { return get_managed_res_refcount(id, 2); }
  int btUsage(int id) { return rec(id).btUsage; }
};

// A ring of 64 slots holds 63 requests, since a full ring keeps one slot free. The 64th push must
// therefore load something first, and the test checks that it is exactly the oldest request.
TEST_F(DezoQueue, SixtyThreeWaitTheSixtyFourthIsMadeRoomForByTheDrainingThread)
{
  std::vector<DriverTex *> tex(64);
  std::vector<int> ids(64);
  for (int i = 0; i < 64; i++)
    ids[i] = userTex("q" + std::to_string(i) + ".dezo", tex[i]);
  for (int i = 0; i < 63; i++)
    dezo::enqueue_dezo_load(tex[i], path("q" + std::to_string(i) + ".dezo").c_str(), 0, -1);
  EXPECT_EQ(dezo::dezo_load_queue_pending(), 63);
  // Queuing alone must not reach the driver; loads happen when the queue is drained.
  EXPECT_EQ(FakeDriver::loadCount.load(), 0);

  // the queue is full and this thread is the one that drains it: the oldest request is loaded here
  dezo::enqueue_dezo_load(tex[63], path("q63.dezo").c_str(), 2, -1);
  // One request went out and one came in, so the count stays at 63.
  EXPECT_EQ(dezo::dezo_load_queue_pending(), 63);
  EXPECT_EQ(tex[0]->loads.load(), 1);
  EXPECT_EQ(FakeDriver::loadCount.load(), 1);

  EXPECT_EQ(dezo::process_dezo_load_queue(), 63);
  EXPECT_EQ(dezo::dezo_load_queue_pending(), 0);
  for (int i = 0; i < 64; i++)
  {
    EXPECT_EQ(tex[i]->loads.load(), 1) << i;
    EXPECT_EQ(refs(ids[i]), 1) << i; // only the user's
  }
  std::vector<std::string> c = FakeDriver::take();
  ASSERT_EQ(c.size(), 64u);
  // The request that had to wait for room is still loaded last, and the 2 it was queued with
  // arrives in the driver call.
  EXPECT_EQ(c.back(), "load(q63.dezo,32,2)");
  for (int i = 0; i < 64; i++)
    release_managed_res(ids[i]);
}

TEST_F(DezoQueue, PushToAQueueWithoutSlotsIsACheckAndKeepsNoReference)
{
  DriverTex *t, *b;
  int id = userTex("a.dezo", t);
  int base = userTex("base.dezo", b);
  // Both sizes leave the ring without slots. 0 is accepted as it is, while 48 is no power of two
  // (48 & 47 is 32) and fails one check, hence the differing assert counts below.
  for (int size : {0, 48})
  {
    SCOPED_TRACE(size);
    CheckCapture::clear();
    EXPECT_EQ(dezo::init_dezo_load_queue(size), 0); // 48 is refused: no slots
    EXPECT_EQ(CheckCapture::asserts.size(), size ? 1u : 0u);
    dezo::enqueue_dezo_load(t, path("a.dezo").c_str(), 0, base);
    EXPECT_TRUE(std::any_of(CheckCapture::asserts.begin(), CheckCapture::asserts.end(),
      [](auto &a) { return a.msg == "attempt to push to empty queue"; }));
    // Only the user's reference is left on the base: a push that fails must not leave the
    // request's reference behind.
    EXPECT_EQ(refs(base), 1);
    EXPECT_EQ(dezo::process_dezo_load_queue(), 0);
    EXPECT_EQ(t->loads.load(), 0);
  }
  // A ring of 16 slots reports the 15 requests it can hold.
  EXPECT_EQ(dezo::init_dezo_load_queue(16), 15);
  release_managed_res(id);
  release_managed_res(base);
}

// A request can outlive the texture it was made for. Both ways of losing the texture, releasing
// its id and putting another texture under the id, must drop the request and return its reference
// on the base.
TEST_F(DezoQueue, ARequestForAReleasedOrReplacedTextureIsDroppedWithItsReferences)
{
  for (bool replace : {false, true})
  {
    SCOPED_TRACE(replace ? "replaced" : "released");
    DriverTex *t, *b;
    const std::string n = replace ? "r1.dezo" : "r0.dezo";
    int id = userTex(n, t);
    int base = userTex(replace ? "b1.dezo" : "b0.dezo", b);
    // With the copy present the base gives no cause to wait, so what happens to the request
    // depends on the texture alone.
    b->sysmemCopy = true;
    dezo::enqueue_dezo_load(t, path(n).c_str(), 0, base);
    // One reference is the user's and one belongs to the queued request.
    EXPECT_EQ(refs(base), 2);
    DriverTex *other = new DriverTex("other");
    owned.push_back(other);
    if (replace)
      change_managed_texture(id, other);
    else
      release_managed_res(id);
    // A dropped request still counts as processed, although neither texture is loaded.
    EXPECT_EQ(dezo::process_dezo_load_queue(), 1);
    EXPECT_EQ(t->loads.load(), 0);
    EXPECT_EQ(other->loads.load(), 0);
    EXPECT_EQ(refs(base), 1);
    EXPECT_EQ(btUsage(base), 0);
    if (replace)
    {
      EXPECT_EQ(refs(id), 1);
      release_managed_res(id);
    }
    release_managed_res(base);
  }
}

TEST_F(DezoQueue, ABaseWithoutSystemCopyHoldsTheRequestBackUnlessTheDriverIsTheStub)
{
  for (uint32_t code : {0x4B4C5556u, 0x42555453u})
  {
    const bool stub = code == 0x42555453u;
    SCOPED_TRACE(stub ? "STUB" : "VULK");
    FakeDriver::driverCode = code;
    DriverTex *t, *b;
    const std::string n = stub ? "d1.dezo" : "d0.dezo";
    int id = userTex(n, t, "paired_diff_bc1.dezo");
    int base = userTex(stub ? "pb1.dezo" : "pb0.dezo", b, "paired_base.dezo");
    dezo::enqueue_dezo_load(t, path(n).c_str(), 1, base);
    // Empties the call record, so the size check further down covers the waiting drains as well:
    // they must make no recorded driver call.
    FakeDriver::take();
    for (int drain = 0; drain < 3 && !stub; drain++)
    {
      dezo::process_dezo_load_queue();
      EXPECT_EQ(t->loads.load(), 0);
      // A request that is held back still counts as pending.
      EXPECT_EQ(dezo::dezo_load_queue_pending(), 1);
      EXPECT_EQ(refs(base), 2); // the user's and the request's
      EXPECT_EQ(btUsage(base), 0);
      EXPECT_EQ(refs(id), 1);
    }
    b->sysmemCopy = true;
    dezo::process_dezo_load_queue();
    EXPECT_EQ(t->loads.load(), 1);
    EXPECT_EQ(dezo::dezo_load_queue_pending(), 0);
    std::vector<std::string> c = FakeDriver::take();
    ASSERT_EQ(c.size(), 2u);
    // The texture must be paired with its base before its contents are loaded.
    EXPECT_EQ(c[0], "pair(" + n + "," + (stub ? "pb1.dezo" : "pb0.dezo") + ")");
    // Finding the text at position 0 makes this a prefix test; the remaining load arguments are
    // left open.
    EXPECT_EQ(c[1].rfind("load(" + n, 0), 0u);
    EXPECT_EQ(refs(base), 1);
    EXPECT_EQ(btUsage(base), 0);
    EXPECT_EQ(refs(id), 1);
    release_managed_res(id);
    release_managed_res(base);
  }
}

TEST_F(DezoQueue, ABaseThatNeverGetsItsCopyEndsTheWaitAfterTheLimit)
{
  DriverTex *t, *b;
  int id = userTex("w.dezo", t);
  int base = userTex("wb.dezo", b);
  dezo::enqueue_dezo_load(t, path("w.dezo").c_str(), 0, base);
  // Starting at 1 gives one drain fewer than the limit, so the request must still be waiting after
  // the loop. The next drain reaches the limit, drops it and logs the error once.
  for (int i = 1; i < dezo::MAX_BASE_WAIT_DRAINS; i++)
    dezo::process_dezo_load_queue();
  EXPECT_EQ(dezo::dezo_load_queue_pending(), 1);
  EXPECT_EQ(errors("dropped DEZo load"), 0);
  dezo::process_dezo_load_queue();
  EXPECT_EQ(dezo::dezo_load_queue_pending(), 0);
  EXPECT_EQ(errors("dropped DEZo load of '" + path("w.dezo") + "'"), 1);
  EXPECT_EQ(t->loads.load(), 0);
  EXPECT_EQ(refs(base), 1);
  EXPECT_EQ(refs(id), 1);
  release_managed_res(id);
  release_managed_res(base);
}

// A missing file is passed over without an error, while a broken one logs exactly one. In both
// cases the request ends and its reference on the base comes back.
TEST_F(DezoQueue, MissingAndBrokenFilesLoadNothingAndReturnTheReferences)
{
  struct Case
  {
    const char *src; // null: no file
    int errors;
  } cases[] = {{nullptr, 0}, {"bad_short.dezo", 1}, {"bad_label.dezo", 1}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.src ? c.src : "missing");
    DriverTex *t, *b;
    const std::string name = "m" + std::to_string(n++) + ".dezo";
    int id = userTex(name, t);
    int base = userTex("mb" + name, b);
    b->sysmemCopy = true;
    // Whatever file is at this path goes first, so the case with a null src really has no file to
    // open.
    std::filesystem::remove(path(name));
    if (c.src)
      copy_dezo(c.src, path(name));
    CheckCapture::clear();
    dezo::enqueue_dezo_load(t, path(name).c_str(), 0, base);
    dezo::process_dezo_load_queue();
    EXPECT_EQ(t->loads.load(), 0);
    EXPECT_EQ(errors("failed to load DEZo contents"), c.errors);
    EXPECT_EQ(refs(base), 1);
    EXPECT_EQ(refs(id), 1);
    release_managed_res(id);
    release_managed_res(base);
  }
}

// Covers requests in two states: two that a drain has already held back and one that no drain has
// seen yet. Termination must return the references of both kinds.
TEST_F(DezoQueue, TerminatingGivesBackTheReferencesOfQueuedRequests)
{
  DriverTex *t, *b;
  int id = userTex("t.dezo", t);
  int base = userTex("tb.dezo", b);
  dezo::enqueue_dezo_load(t, path("t.dezo").c_str(), 0, base);
  dezo::enqueue_dezo_load(t, path("t.dezo").c_str(), 0, base);
  dezo::process_dezo_load_queue(); // both wait for the base's copy
  dezo::enqueue_dezo_load(t, path("t.dezo").c_str(), 0, base);
  // The user's reference plus one for each of the three requests.
  EXPECT_EQ(refs(base), 4);
  dezo::term_dezo_load_queue();
  EXPECT_EQ(refs(base), 1);
  EXPECT_EQ(dezo::dezo_load_queue_pending(), 0);
  release_managed_res(id);
  release_managed_res(base);
}

// Producers on other threads wait while the queue is full; the main thread drains. Every reference
// taken for a request comes back.
TEST_F(DezoQueue, EightProducersAgainstOneDrainKeepEveryReferenceBalanced)
{
  constexpr int PRODUCERS = 8, ROUNDS = 400;
  std::vector<DriverTex *> tex(PRODUCERS);
  std::vector<int> ids(PRODUCERS);
  for (int i = 0; i < PRODUCERS; i++)
    ids[i] = userTex("p" + std::to_string(i) + ".dezo", tex[i]);
  DriverTex *b;
  int base = userTex("pbase.dezo", b);
  // Requests that name this base must not be held back, or the drain would run into the wait limit
  // and drop loads.
  b->sysmemCopy = true;
  texmgr_internal::mt_enabled = 1; // after the records are made: the table does not grow in this mode

  std::atomic<int> running{PRODUCERS};
  std::vector<std::thread> th;
  // p is captured by value because the loop changes it while the threads run; the rest is captured
  // by reference and outlives them, as they are joined below.
  for (int p = 0; p < PRODUCERS; p++)
    th.emplace_back([&, p] {
      const std::string n = path("p" + std::to_string(p) + ".dezo");
      // The third argument runs through 0 to 3, and odd rounds name the base. Each producer thus
      // makes 200 requests with a base, 1600 in all.
      for (int r = 0; r < ROUNDS; r++)
        dezo::enqueue_dezo_load(tex[p], n.c_str(), r & 3, (r & 1) ? base : -1);
      // Comes after the last enqueue, so a count of zero means no producer will push again.
      running--;
    });
  // The order of the two tests matters. Once running reads 0 no push can follow, so an empty queue
  // seen after that is final; reading the queue first could miss a late request.
  while (running.load() || dezo::dezo_load_queue_pending())
    if (!dezo::process_dezo_load_queue())
      std::this_thread::yield();
  for (std::thread &t : th)
    t.join();
  dezo::process_dezo_load_queue();
  texmgr_internal::mt_enabled = 0;

  // 8 producers with 400 rounds make 3200 loads; a lost or doubled request would change the sum.
  EXPECT_EQ(FakeDriver::loadCount.load(), PRODUCERS * ROUNDS);
  for (int i = 0; i < PRODUCERS; i++)
  {
    EXPECT_EQ(tex[i]->loads.load(), ROUNDS) << i;
    EXPECT_EQ(refs(ids[i]), 1) << i;
    release_managed_res(ids[i]);
  }
  EXPECT_EQ(refs(base), 1);
  EXPECT_EQ(btUsage(base), 0);
  release_managed_res(base);
}

TEST_F(DezoQueue, DecoderWorkerCountFollowsItsLimits)
{
  struct Step
  {
    // Each step gives the requested count, the returned previous count and the resulting count.
    // Requests of 1 or less end with no workers, and 12 is cut to 8.
    int n, ret, count;
  } steps[] = {{1, 0, 0}, {12, 0, 8}, {12, 8, 8}, {3, 8, 3}, {3, 3, 3}, {0, 3, 0}, {0, 0, 0}, {2, 0, 2}, {-5, 2, 0}};
  for (const Step &s : steps)
  {
    SCOPED_TRACE("n=" + std::to_string(s.n));
    CheckCapture::clear();
    EXPECT_EQ(dezo::set_decoder_workers_count(s.n), s.ret);
    EXPECT_EQ(dezo::get_decoder_workers_count(), s.count);
    // A new set of workers is announced once under the loading tag.
    const std::string reinit = "dezo::set_decoder_workers_count(" + std::to_string(s.count) + "), reinit";
    // Asking for the count already in force, as in the second 12, must not build the workers
    // again.
    const bool rebuilt = s.count > 0 && s.count != s.ret;
    EXPECT_EQ(CheckCapture::logsWith(vesta_log_tag("LOAD"), reinit), rebuilt ? 1 : 0);
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "reinit"), 0);
    // The decoder context exists only while there are workers.
    EXPECT_EQ(dCtx != nullptr, s.count > 0);
    if (!dCtx)
      continue;
    int started = 0;
    for (auto *w : dCtx->workers)
      started += w->isThreadStarted();
    EXPECT_EQ(started, s.count);
    EXPECT_EQ(std::string(dCtx->workers[0]->getName()), "DEZO decoder");
    // The job queue grows with the workers: 2 get 4 slots, 3 get 8 and 8 get 16.
    const uint32_t qs = s.count <= 2 ? 4 : s.count <= 4 ? 8 : 16;
    EXPECT_EQ(dCtx->queue.size(), qs);
  }
}

// The workers' run ends with driver command 21: the test waits on that, never on time.
struct RunEnd
{
  static inline std::mutex m;
  static inline std::condition_variable cv;
  static inline int ends = 0;
  static int command(int c, void *, void *, void *)
  {
    if (c == 21)
    {
      std::lock_guard<std::mutex> g(m);
      ends++;
      cv.notify_all();
    }
    return 0;
  }
};

// Runs one job at a time through two workers and checks which marks it writes. A failed load must
// leave all of them at their starting values.
TEST_F(DezoQueue, DecoderJobsMarkOnlyWhatTheyLoaded)
{
  const d3d::TimestampHooks prevHooks = d3d::timestamp_hooks;
  d3d::timestamp_hooks.driverCommand = &RunEnd::command;
  ASSERT_EQ(dezo::set_decoder_workers_count(2), 0);

  struct Case
  {
    bool fails;
    bool hqPart;
    // 7 is the starting value of hq, so it stays where no hq pointer is passed or the load fails.
    // ldLev likewise stays -1 only on failure.
    int ldAfter, hqAfter, ldLev;
  } cases[] = {{false, false, 1, 7, 1}, {false, true, 1, 0, 0}, {true, false, 0, 7, -1}};
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(n);
    const std::string name = "job" + std::to_string(n++) + ".dezo";
    DriverTex *t;
    int id = userTex(name, t);
    rec(id).ldLev = -1;
    // Switched on after userTex has made the record and off again before the next case adds
    // another, because the table does not grow in this mode.
    texmgr_internal::mt_enabled = 1;
    std::vector<char> bytes = file_bytes(path(name));
    dezo::Header hdr;
    memcpy(&hdr, bytes.data(), sizeof(hdr));
    const int dataSz = int(bytes.size() - sizeof(hdr)); // a pack holds the header apart from the data
    char *data = (char *)tmpmem->alloc(dataSz);
    memcpy(data, bytes.data() + sizeof(hdr), dataSz);

    FakeDriver::loadFails = c.fails;
    int ld = 0, hq = 7;
    DEZoDecodeCtx::TexCreateJob *j = dCtx->allocJob();
    ASSERT_NE(j, nullptr);
    j->initJob(t, &hdr, data, dataSz, name.c_str(), "pack", 0, &ld,
      c.hqPart ? &hq : nullptr, id, -1, 1);
    // The count must be sampled before the push. A fast worker could otherwise finish first, its
    // end would be part of the sample, and the wait would never see a larger number.
    int before;
    {
      std::lock_guard<std::mutex> g(RunEnd::m);
      before = RunEnd::ends;
    }
    ASSERT_TRUE(dCtx->pushJob(j));
    {
      std::unique_lock<std::mutex> l(RunEnd::m);
      // The predicate is tested before sleeping, so a run that has already ended is not missed.
      // The count shows that a run ended, and done ties it to this job.
      RunEnd::cv.wait(l, [&] { return RunEnd::ends > before && j->done.load(); });
    }
    EXPECT_EQ(ld, c.ldAfter);
    EXPECT_EQ(hq, c.hqAfter);
    EXPECT_EQ(rec(id).ldLev, c.ldLev);
    EXPECT_EQ(errors("error loading tex '" + name + "' from pack 'pack'"), c.fails ? 1 : 0);
    EXPECT_NE(DEZoDecodeCtx::prioWorkerUsedMask[1], 0u);
    texmgr_internal::mt_enabled = 0;
    release_managed_res(id);
  }
  // The workers stop before the hooks are put back, so their driver commands keep going to RunEnd
  // as long as they run.
  dezo::set_decoder_workers_count(0);
  d3d::timestamp_hooks = prevHooks;
  texmgr_internal::mt_enabled = 0;
}
} // namespace
