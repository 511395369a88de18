// Render state ids handed out on the recording side, and their registrations replayed by the executing
// side in each execution mode.
#include "execution/fakeContext.h"
#include "api_state.h"
#include "context/recordingTarget.h"
#include "device_context/execution_context.h"
#include "execution/callLog.h"
#include "shaders/render_state_system.h"
#include <drv3d/d3dShaders.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

using namespace drv3d_vulkan;
using ctx_test::RecordingTarget;
using exec_test::call_log;

namespace
{
// A device context that keeps its commands until flushed into a recording target.
struct Recorder
{
  // ctx is built from dev and replays into target, so both are declared ahead of it and outlive
  // it.
  Device dev;
  RecordingTarget target;
  std::unique_ptr<DeviceContext> ctx;
  Recorder()
  {
    // The mode is a bit index turned into a mask. It has to be set before initExecutionMode reads
    // the flags below.
    dev.configFlags = 1ull << Device::Config::EXECUTE_DEFERRED;
    ctx = std::make_unique<DeviceContext>(dev);
    ctx->setReplayTarget(&target);
    ctx->initExecutionMode(dev.configFlags);
  }
  ~Recorder()
  {
    // The worker is stopped while the context and its replay target still exist; after that the
    // context is released.
    ctx->shutdownWorker();
    ctx.reset();
  }
  // The ids of the registrations replayed since the last call, in stream order.
  std::vector<uint32_t> replayedIds()
  {
    // In deferred mode the registrations stay queued until this flush; without it the target would
    // have nothing to hand out.
    ctx->flushFromFront();
    std::vector<uint32_t> ids;
    for (const std::string &call : target.take())
    {
      std::istringstream in(call);
      std::string name;
      // Stays 0 when the line carries no number. Registered ids start at 1, so such a line can't
      // match an expected list by accident.
      uint32_t id = 0;
      in >> name >> id;
      EXPECT_EQ(name, "addRenderState");
      ids.push_back(id);
    }
    return ids;
  }
};

// Two states differ if either argument differs; the remaining fields are the same in all of them.
// The bias gives tests as many distinct states as they like, while cull has few values.
shaders::RenderState state_with_cull(uint32_t cull, float bias = 0.f)
{
  shaders::RenderState s;
  s.cullMode = cull;
  s.depthBias = bias;
  s.colorWriteMask = 0xF;
  return s;
}
} // namespace

TEST(RenderStateIds, CountFromOneAndRecordEachRegistration)
{
  Recorder r;
  RenderStateSystem rs;
  // Counting starts at 1 because 0 is the answer for "nothing registered", as the driver entry
  // test below shows.
  EXPECT_EQ(rs.registerState(*r.ctx, state_with_cull(1)), 1u);
  EXPECT_EQ(rs.registerState(*r.ctx, state_with_cull(2)), 2u);
  EXPECT_EQ(rs.lastId(), 2u);
  EXPECT_EQ(r.replayedIds(), (std::vector<uint32_t>{1, 2}));
}

TEST(RenderStateIds, EqualStatesShareOneIdAndOneRegistration)
{
  Recorder r;
  RenderStateSystem rs;
  // 300 calls with three distinct states: after the first round each call must find its state
  // again, so neither the last id nor the stream grows.
  for (int round = 0; round < 100; ++round)
  {
    EXPECT_EQ(rs.registerState(*r.ctx, state_with_cull(1)), 1u);
    // Same cull mode as the state above, but another depth bias is enough for an id of its own.
    EXPECT_EQ(rs.registerState(*r.ctx, state_with_cull(1, 0.5f)), 2u);
    EXPECT_EQ(rs.registerState(*r.ctx, state_with_cull(3)), 3u);
  }
  EXPECT_EQ(rs.lastId(), 3u);
  EXPECT_EQ(r.replayedIds(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(RenderStateIds, StatesEqualOnlyInEffectKeepTheirOwnIds)
{
  // Ids name the record as the engine made it; the back end shares the parts.
  Recorder r;
  RenderStateSystem rs;
  // On the replaying side such a pair ends up with the same static and the same dynamic index,
  // though the ids differ.
  shaders::RenderState a = state_with_cull(1), b = a;
  b.stencilRef = 7; // stencil test off: no effect
  EXPECT_EQ(rs.registerState(*r.ctx, a), 1u);
  EXPECT_EQ(rs.registerState(*r.ctx, b), 2u);
}

TEST(RenderStateIds, ConcurrentRegistrationsAgreeAndRecordEachStateOnce)
{
  Recorder r;
  RenderStateSystem rs;
  // 16 is a power of two, which the walk below relies on: its odd steps 1, 3, 5 and 7 reach all 16
  // states just because they share no factor with 16.
  constexpr uint32_t STATES = 16, THREADS = 4;
  // Sized up front, and each thread writes its own inner vector, so the results need no lock.
  std::vector<std::vector<uint32_t>> got(THREADS, std::vector<uint32_t>(STATES));
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t round = 0; round < 50; ++round)
        for (uint32_t i = 0; i < STATES; ++i)
        {
          // Each thread walks the states in its own order.
          const uint32_t k = (i * (2 * t + 1) + t) % STATES;
          // For t = 1 the walk goes 1, 4, 7, 10, 13, 0 and so on. Cull modes repeat after three
          // states, so it is the bias k that keeps the 16 states apart.
          got[t][k] = rs.registerState(*r.ctx, state_with_cull(1 + k % 3, (float)k));
        }
    });
  for (std::thread &t : threads)
    t.join();
  // Whichever thread came first with a state, the others must have received the same id for it.
  for (uint32_t t = 1; t < THREADS; ++t)
    EXPECT_EQ(got[t], got[0]);
  EXPECT_EQ(std::set<uint32_t>(got[0].begin(), got[0].end()).size(), STATES);
  EXPECT_EQ(rs.lastId(), STATES);
  std::vector<uint32_t> ids = r.replayedIds();
  // Which state gets which id depends on thread timing, so the order is dropped. A state recorded
  // twice would still show, as a list longer than 16.
  std::sort(ids.begin(), ids.end());
  std::vector<uint32_t> expected(STATES);
  for (uint32_t i = 0; i < STATES; ++i)
    expected[i] = i + 1;
  EXPECT_EQ(ids, expected);
}

TEST(RenderStateIds, ForgottenRegistrationsAreRecordedAgainWithNewIds)
{
  Recorder r;
  RenderStateSystem rs;
  EXPECT_EQ(rs.registerState(*r.ctx, state_with_cull(1)), 1u);
  // Forgets which states are known but keeps the counter: the equal state gets 2, not 1 again.
  rs.forgetRegistrations();
  EXPECT_EQ(rs.registerState(*r.ctx, state_with_cull(1)), 2u);
  // Another device context has none of the first one's registrations.
  Recorder other;
  // No forgetRegistrations() is needed here: a registration counts for the context it was recorded
  // on, while the counter runs on across contexts.
  EXPECT_EQ(rs.registerState(*other.ctx, state_with_cull(1)), 3u);
  EXPECT_EQ(r.replayedIds(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(other.replayedIds(), (std::vector<uint32_t>{3}));
}

TEST(RenderStateIds, DriverEntryWithoutDeviceContextRegistersNothing)
{
  // Precondition: api_state is global, so this holds as long as nothing in the process has left a
  // device context in it.
  ASSERT_EQ(api_state.device.getContext(), nullptr);
  EXPECT_EQ(d3d::create_render_state(state_with_cull(1)), 0u);
  EXPECT_EQ(api_state.renderStateSystem.lastId(), 0u);
}

namespace
{
// A device context with its executing side, on the recording function table.
struct ExecutingContext
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;

  explicit ExecutingContext(uint32_t mode)
  {
    // The recording functions must be in the table before the queues are built from the device on
    // the lines below.
    exec_test::install_call_log(dev.device);
    // An invented handle, set back to null in the destructor before dev itself is destroyed.
    dev.device.device = (VkDevice)(uintptr_t)0xDE;
    dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
    dev.configFlags = exec_test::mode_flags(mode);
    // Lets a state switch depth clipping off; without the feature the back end forces it on and
    // the unclipped state below would lose its own static entry.
    dev.physicalDeviceInfo.features.depthClamp = VK_TRUE;
    ctx = exec_test::start_fake_context(dev, dev.configFlags);
  }
  ~ExecutingContext()
  {
    // The context stops while the function table is still in place, as its shutdown may still call
    // through it.
    exec_test::stop_fake_context(dev, ctx);
    exec_test::remove_call_log(dev.device);
    dev.device.device = VK_NULL_HANDLE;
  }
  // These tables belong to the executing side. In threaded mode read them after wait(), or the
  // worker may still be filling them.
  const RenderStateSystem::Backend &backend() { return ctx->getExecutionRecords()->shared.renderStateSystemBackend; }
};
} // namespace

TEST(RenderStateReplay, RegistrationsReachTheBackEndInEveryMode)
{
  for (uint32_t mode : {DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
         DeviceContext::EXECUTION_MODE_THREADED})
  {
    SCOPED_TRACE(mode);
    ExecutingContext e(mode);
    RenderStateSystem rs;
    // biased shares the static part of front and unclipped shares its dynamic part, so three
    // states make two entries in each table.
    shaders::RenderState front = state_with_cull(3), biased = state_with_cull(3, 2.f), unclipped = state_with_cull(1);
    unclipped.depthClip = 0;
    std::vector<uint32_t> ids;
    for (int frame = 0; frame < 3; ++frame)
    {
      // The engine creating its states again each frame adds nothing.
      for (const shaders::RenderState *s : {&front, &biased, &unclipped, &front})
      {
        ids.push_back(rs.registerState(*e.ctx, *s));
        e.ctx->setRenderState(ids.back());
      }
      e.ctx->present();
    }
    // Until this returns, the deferred and threaded modes may not have replayed the registrations.
    e.ctx->wait();
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 1, 1, 2, 3, 1, 1, 2, 3, 1}));
    const RenderStateSystem::Backend &b = e.backend();
    // Three ids plus the unused entry 0.
    ASSERT_EQ(b.idTableSize(), 4u);
    EXPECT_EQ(b.staticStateCount(), 2u);
    EXPECT_EQ(b.dynamicStateCount(), 2u);
    EXPECT_EQ(b.get(0), DriverRenderState{});
    EXPECT_EQ(b.get(1), (DriverRenderState{0, 0}));
    // The braces give the dynamic index first, then the static one: id 2 has the second bias with
    // the first static part, id 3 the reverse.
    EXPECT_EQ(b.get(2), (DriverRenderState{1, 0}));
    EXPECT_EQ(b.get(3), (DriverRenderState{0, 1}));
    // Engine cull mode 3 is stored less one.
    EXPECT_EQ(b.getStatic(0).cullMode(), 2u);
    EXPECT_FALSE(b.getStatic(1).depthClip()); // the device clamps depth
    EXPECT_EQ(b.getDynamic(1).depthBias, 2.f);
  }
}

TEST(RenderStateReplay, ImmediateModeRegistersAtOnce)
{
  ExecutingContext e(DeviceContext::EXECUTION_MODE_IMMEDIATE);
  RenderStateSystem rs;
  const uint32_t id = rs.registerState(*e.ctx, state_with_cull(2));
  // Read with no flush, present or wait in between: in this mode the registration is executed
  // inside the call.
  ASSERT_EQ(e.backend().idTableSize(), id + 1);
  EXPECT_EQ(e.backend().getStatic(e.backend().get(id).staticIdx).cullMode(), 1u);
}

TEST(RenderStateReplay, AnIdThatWasNeverRegisteredSelectsNothing)
{
  // The front state holds 0xFFFFFFFF until a render state is set; its first flush sends that id.
  ExecutingContext e(DeviceContext::EXECUTION_MODE_IMMEDIATE);
  RenderStateSystem rs;
  const uint32_t id = rs.registerState(*e.ctx, state_with_cull(2));
  e.ctx->setRenderState(id);
  e.ctx->setRenderState(0xFFFFFFFFu);
  // Id 101 in a table of two entries. Selecting must cope with an index past the end and must not
  // grow the table.
  e.ctx->setRenderState(id + 100);
  EXPECT_EQ(e.backend().idTableSize(), id + 1);
}
