// The replaying thread picks variants, reducing input layouts, while it holds the front guard; a
// recording thread meanwhile creates programs, taking the database's lock and then the front guard.
// Neither may wait for the other.
#include "pipelineTestEnv.h"
#include "device_context.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace gfx_test;

namespace
{
// Records like the device context does: every call under the front guard.
struct GuardedRecorder final : ProgramRecorder
{
  FrontGuard &guard;
  explicit GuardedRecorder(FrontGuard &g) : guard(g) {}
  void addShaderModule(uint32_t, std::unique_ptr<ShaderModuleBlob>) override { std::lock_guard<FrontGuard> l(guard); }
  void removeShaderModule(uint32_t) override { std::lock_guard<FrontGuard> l(guard); }
  void addComputeProgram(ProgramID, const ComputePipelineSpecializationInfo &, std::unique_ptr<ShaderModuleBlob>,
    const ShaderModuleHeader &) override
  {
    std::lock_guard<FrontGuard> l(guard);
  }
  void attachComputeProgramDebugInfo(ProgramID, std::unique_ptr<ShaderDebugInfo>) override { std::lock_guard<FrontGuard> l(guard); }
  void addGraphicsProgram(ProgramID, const ShaderModuleUse &, const ShaderModuleUse &, const ShaderModuleUse *) override
  {
    std::lock_guard<FrontGuard> l(guard);
  }
  void addRaytraceProgram(ProgramID, uint32_t, uint32_t, std::unique_ptr<ShaderModuleUse[]>, uint32_t,
    std::unique_ptr<RaytraceShaderGroup[]>) override
  {
    std::lock_guard<FrontGuard> l(guard);
  }
  void removeProgram(ProgramID) override { std::lock_guard<FrontGuard> l(guard); }
};

// Ends the program when the two threads are not done in time: a deadlock never returns.
struct Watchdog
{
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t;
  explicit Watchdog(std::chrono::seconds limit) :
    t([this, limit] {
      std::unique_lock<std::mutex> l(m);
      if (!cv.wait_for(l, limit, [this] { return done; }))
      {
        fprintf(stderr, "lock order test: no progress within the time limit, the threads are deadlocked\n");
        std::abort();
      }
    })
  {}
  ~Watchdog()
  {
    {
      std::lock_guard<std::mutex> l(m);
      done = true;
    }
    cv.notify_one();
    t.join();
  }
};

struct LockOrder : FakePipelineDevice
{
  void SetUp() override
  {
    install_pipeline_fakes(dev.device);
    set_device(&dev);
    call_log.recording = false;
  }
  void TearDown() override
  {
    manager.unloadAll(dev.device);
    dev.renderPassManager.unloadAll(dev.device);
    set_device(nullptr);
  }
};

InputLayout position_and_extra()
{
  InputLayout l;
  VertexAttributeDesc a;
  a.setUsed(true);
  a.setFormat(VK_FORMAT_R32G32B32_SFLOAT);
  l.attributes[0] = a;
  a.setLocation(7); // not read by the vertex shader: every new key is reduced
  a.setBinding(1);
  l.attributes[1] = a;
  l.usedStreams = 3;
  return l;
}
} // namespace

TEST_F(LockOrder, VariantSelectionUnderTheFrontGuardNeverWaitsForTheDatabaseLock)
{
  constexpr uint32_t ITERATIONS = 10000;
  ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
  FrontGuard frontGuard;
  GuardedRecorder recorder(frontGuard);

  ShaderModuleBlob blob;
  const uint32_t words[] = {0x07230203, 0x00010000, 0, 1, 0};
  blob.blob.append(5, words);
  blob.hash = spirv::HashValue::calculate(words, sizeof(words));
  ShaderID vsId = db.newShader(recorder, vsHeader, blob), fsId = db.newShader(recorder, fsHeader, blob);
  ASSERT_TRUE(vsId.valid() && fsId.valid());
  const uint32_t layout = db.addInputLayout(position_and_extra());

  VariatedGraphicsPipeline *p = addProgram(0);
  const DriverRenderState rs = renderState(plain_render_state());
  std::atomic<uint32_t> replayed{0}, recorded{0};
  {
    Watchdog watchdog(std::chrono::seconds(120));
    std::thread replay([&] {
      for (uint32_t i = 0; i < ITERATIONS; ++i)
      {
        GraphicsPipelineVariantDescription d = description(rs, (int32_t)layout, 1, false);
        d.state.strides[1] = 16 + i; // a new key every time, reduced (copied, registered) to one compiled key
        std::lock_guard<FrontGuard> g(frontGuard);
        if (variant(*p, d))
          replayed++;
      }
    });
    std::thread record([&] {
      for (uint32_t i = 0; i < ITERATIONS; ++i)
      {
        ProgramID id = db.createGraphicsProgram(recorder, layout, vsId, fsId);
        db.addInputLayout(position_and_extra());
        db.deleteProgram(recorder, id);
        recorded++;
      }
    });
    replay.join();
    record.join();
  }
  EXPECT_EQ(replayed.load(), ITERATIONS);
  EXPECT_EQ(recorded.load(), ITERATIONS);
  EXPECT_EQ(p->variants.size(), ITERATIONS + 1);
  EXPECT_EQ(p->variants[0].second->useCount, ITERATIONS + 1);
  db.deleteShader(recorder, vsId);
  db.deleteShader(recorder, fsId);
}
