// Where a replayed work's releases go: the frame slot current on the executing side, images unbound
// first, shader modules taken out of the module list; and the descriptor set mode of the device keys.
#include "device_context/execution_context.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <string>

using namespace drv3d_vulkan;

namespace
{
template <class T>
T *fake(uintptr_t v)
{
  return reinterpret_cast<T *>(v);
}

// The binding state and the module list as their hooks see them.
struct HookLog
{
  static inline std::vector<std::string> calls;
  static inline std::vector<std::pair<uint32_t, ShaderModuleRecord *>> modules;

  static void unbind(ContextState &, Image *img) { calls.push_back("unbind " + std::to_string((uintptr_t)img)); }
  static bool move(ContextSharedState &, uint32_t id, FrameInfo &slot)
  {
    auto it = std::find_if(modules.begin(), modules.end(), [id](const auto &m) { return m.first == id; });
    if (it == modules.end())
      return false;
    slot.shaderModulesToDelete.push_back(it->second);
    *it = modules.back();
    modules.pop_back();
    return true;
  }
};

struct Releases : ::testing::Test
{
  ContextSharedState shared;
  ContextState state;
  FrameSlotReleaser releaser{shared, state};
  RenderWork work;
  ReleaseHooks saved = release_hooks;
  ShaderModuleRecord records[3];

  void SetUp() override
  {
    HookLog::calls.clear();
    HookLog::modules = {{7, &records[0]}, {8, &records[1]}, {9, &records[2]}};
    release_hooks.unbindImage = &HookLog::unbind;
    release_hooks.moveShaderModuleToFrame = &HookLog::move;
  }
  void TearDown() override
  {
    release_hooks = saved;
    // The slots never ran: nothing in them is real.
    for (FrameInfo &f : shared.frames)
    {
      f.buffersToDelete.clear();
      f.imagesToDelete.clear();
      f.imagesToEvict.clear();
      f.completionStatesToDelete.clear();
      f.bottomLevelToDelete.clear();
      f.topLevelToDelete.clear();
      f.shaderModulesToDelete.clear();
    }
  }
};

TEST_F(Releases, EveryKindGoesToTheCurrentSlot)
{
  shared.frameIndex = 5;
  work.id = 42;
  work.buffersToDestroy = {fake<Buffer>(0x10), fake<Buffer>(0x11)};
  work.imagesToEvict = {fake<Image>(0x20)};
  work.imagesToDestroy = {fake<Image>(0x30), fake<Image>(0x31)};
  work.asyncCompletionStatesToDelete = {fake<AsyncCompletionState>(0x40)};
  work.bottomAccelerationStructuresToDelete = {fake<RaytraceBottomAccelerationStructure>(0x50)};
  work.topAccelerationStructuresToDelete = {fake<RaytraceTopAccelerationStructure>(0x60)};
  work.shaderModulesToRemove = {8};
  releaser.destroyResourcesOf(work);

  const FrameInfo &s = shared.frames[1], &other = shared.frames[0];
  EXPECT_EQ(s.buffersToDelete, work.buffersToDestroy);
  EXPECT_EQ(s.imagesToEvict, work.imagesToEvict);
  EXPECT_EQ(s.imagesToDelete, work.imagesToDestroy);
  EXPECT_EQ(s.completionStatesToDelete, work.asyncCompletionStatesToDelete);
  EXPECT_EQ(s.bottomLevelToDelete, (std::vector<RaytraceAccelerationStructure *>{fake<RaytraceAccelerationStructure>(0x50)}));
  EXPECT_EQ(s.topLevelToDelete, (std::vector<RaytraceAccelerationStructure *>{fake<RaytraceAccelerationStructure>(0x60)}));
  EXPECT_EQ(s.shaderModulesToDelete, (std::vector<ShaderModuleRecord *>{&records[1]}));
  EXPECT_TRUE(other.buffersToDelete.empty() && other.imagesToDelete.empty() && other.shaderModulesToDelete.empty());
  // Images are unbound (evicted ones first), buffers never.
  EXPECT_EQ(HookLog::calls, (std::vector<std::string>{"unbind 32", "unbind 48", "unbind 49"}));
  // The work's lists stay for its own clean-up.
  EXPECT_EQ(work.buffersToDestroy.size(), 2u);
  EXPECT_EQ(releaser.lastWorkOf(1), 42u);
  EXPECT_EQ(releaser.lastWorkOf(0), 0u);
}

TEST_F(Releases, AWorkWithoutReleasesMovesNothing)
{
  work.id = 3;
  releaser.destroyResourcesOf(work);
  for (const FrameInfo &f : shared.frames)
    EXPECT_TRUE(f.buffersToDelete.empty() && f.imagesToDelete.empty() && f.imagesToEvict.empty() &&
                f.completionStatesToDelete.empty() && f.shaderModulesToDelete.empty());
  EXPECT_TRUE(HookLog::calls.empty());
  EXPECT_EQ(HookLog::modules.size(), 3u);
}

TEST_F(Releases, TwoModulesRemovedInOneWorkBothLeaveTheList)
{
  work.shaderModulesToRemove = {7, 9};
  releaser.destroyResourcesOf(work);
  EXPECT_EQ(shared.frames[0].shaderModulesToDelete, (std::vector<ShaderModuleRecord *>{&records[0], &records[2]}));
  ASSERT_EQ(HookLog::modules.size(), 1u);
  EXPECT_EQ(HookLog::modules[0].first, 8u);
}

TEST_F(Releases, AnUnknownModuleIdIsReportedAndSkipped)
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  work.shaderModulesToRemove = {99, 7};
  releaser.destroyResourcesOf(work);
  hooks.restore();
  EXPECT_EQ(shared.frames[0].shaderModulesToDelete, (std::vector<ShaderModuleRecord *>{&records[0]}));
  bool reported = false;
  for (auto &l : vesta_test::CheckCapture::logs)
    reported |= l.second == "vulkan: shader module 99 to remove is not registered";
  EXPECT_TRUE(reported);
}

TEST_F(Releases, WithoutHooksImagesStillReachTheSlot)
{
  release_hooks = ReleaseHooks();
  work.imagesToDestroy = {fake<Image>(0x30)};
  work.shaderModulesToRemove = {7};
  releaser.destroyResourcesOf(work);
  EXPECT_EQ(shared.frames[0].imagesToDelete, work.imagesToDestroy);
  EXPECT_TRUE(shared.frames[0].shaderModulesToDelete.empty());
  EXPECT_TRUE(HookLog::calls.empty());
}

TEST(DescriptorSetMode, FollowsTheThreeDeviceKeys)
{
  struct Case
  {
    bool reuse, resetOnFrameStart, update;
    DescriptorSetMode mode;
  };
  const Case cases[] = {{true, false, false, 0}, {true, false, true, 0}, {true, true, false, 1}, {true, true, true, 1},
    {false, false, false, 2}, {false, true, false, 2}, {false, false, true, 3}, {false, true, true, 3}};
  for (const Case &c : cases)
  {
    Device dev;
    dev.configFlags = (c.reuse ? 1ull << Device::Config::REUSE_DESCRIPTOR_SETS : 0) |
                      (c.resetOnFrameStart ? 1ull << Device::Config::RESET_DESCRIPTOR_SETS_ON_FRAME_START : 0) |
                      (c.update ? 1ull << Device::Config::UPDATE_DESCRIPTOR_SETS : 0);
    DeviceContext ctx(dev);
    EXPECT_EQ(ctx.getDescriptorSetMode(), c.mode) << c.reuse << c.resetOnFrameStart << c.update;
  }
}
} // namespace
