// Where a replayed work's releases go: the frame slot current on the executing side, images and buffers
// unbound first, shader modules taken out of the module list; and the descriptor set mode of the device keys.
#include "device_context/execution_context.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <string>

using namespace drv3d_vulkan;

namespace
{
// Turns a number into a pointer that only serves as an identity to compare. Nothing may
// dereference the result, so the code under test must move these pointers without looking into
// them.
template <class T>
T *fake(uintptr_t v)
{
  return reinterpret_cast<T *>(v);
}

struct Releases : ::testing::Test
{
  // The releaser is built from the shared and context state, so both have to be declared before
  // it. Tests change them afterwards and expect the next destroyResourcesOf to see the change.
  ContextSharedState shared;
  ContextState state;
  FrameSlotReleaser releaser{shared, state};
  RenderWork work;

  void SetUp() override
  {
    for (uint32_t id : {7u, 8u, 9u})
    {
      auto m = std::make_unique<ShaderModule>();
      // The handle carries the id, so module 7 becomes 0x707 and a slot's content can be read back
      // as ids.
      m->module = fake<VkShaderModule_T>(0x700 + id);
      m->id = id;
      shared.shaderModules.add(std::move(m));
    }
  }
  void TearDown() override
  {
    // The slots never ran: nothing in them is real but the module records.
    for (FrameInfo &f : shared.frames)
    {
      f.buffersToDelete.clear();
      f.imagesToDelete.clear();
      f.imagesToEvict.clear();
      f.completionStatesToDelete.clear();
      f.bottomLevelToDelete.clear();
      f.topLevelToDelete.clear();
      // These records came from make_unique in SetUp and left the module list as raw pointers, so
      // the slot's list is their last owner here. Modules that no test removed stay with
      // shared.shaderModules.
      for (ShaderModuleRecord *r : f.shaderModulesToDelete)
        delete r;
      f.shaderModulesToDelete.clear();
    }
  }
  std::vector<uintptr_t> moduleHandles(const FrameInfo &f) const
  {
    // Keeps the order of the slot, so comparing with a literal vector also checks the order of
    // removal.
    std::vector<uintptr_t> r;
    for (ShaderModuleRecord *m : f.shaderModulesToDelete)
      r.push_back((uintptr_t)m->module);
    return r;
  }
};

TEST_F(Releases, EveryKindGoesToTheCurrentSlot)
{
  // The running index is larger than the slot number: 5 wraps round to slot 1, which is the slot
  // checked below.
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
  // The slot keeps both kinds of acceleration structure under their common type, so the expected
  // pointers have the same addresses in another type.
  EXPECT_EQ(s.bottomLevelToDelete, (std::vector<RaytraceAccelerationStructure *>{fake<RaytraceAccelerationStructure>(0x50)}));
  EXPECT_EQ(s.topLevelToDelete, (std::vector<RaytraceAccelerationStructure *>{fake<RaytraceAccelerationStructure>(0x60)}));
  // The work names the module by id 8, while the slot receives its record, found here through the
  // handle 0x708.
  EXPECT_EQ(moduleHandles(s), (std::vector<uintptr_t>{0x708}));
  EXPECT_TRUE(other.buffersToDelete.empty() && other.imagesToDelete.empty() && other.shaderModulesToDelete.empty());
  // The work's lists stay for its own clean-up.
  EXPECT_EQ(work.buffersToDestroy.size(), 2u);
  // The slot remembers the id of the work that released into it; 0 stands for a slot that has
  // taken none.
  EXPECT_EQ(releaser.lastWorkOf(1), 42u);
  EXPECT_EQ(releaser.lastWorkOf(0), 0u);
}

TEST_F(Releases, ReleasedImagesAndBuffersLeaveEveryStage)
{
  // The kept image is in none of the work's lists. It shows that unbinding goes by pointer and
  // does not simply empty the registers.
  Image *evicted = fake<Image>(0x20), *destroyed = fake<Image>(0x30), *kept = fake<Image>(0x31);
  Buffer *dying = fake<Buffer>(0x10);
  for (PipelineStageStateBase &st : state.stageState)
  {
    st.tRegisters[3].image = destroyed;
    st.tRegisters[31].image = evicted;
    st.tRegisters[4].image = kept;
    st.uRegisters[7].image = destroyed;
    st.uRegisters[0].image = kept;
    st.bRegisters[1] = BufferRef{dying, 0, 256};
  }
  // Eviction has to unbind just as destruction does, although the two lists are separate.
  work.imagesToEvict = {evicted};
  work.imagesToDestroy = {destroyed};
  work.buffersToDestroy = {dying};
  releaser.destroyResourcesOf(work);
  for (const PipelineStageStateBase &st : state.stageState)
  {
    EXPECT_EQ(st.tRegisters[3].image, nullptr);
    EXPECT_EQ(st.tRegisters[3].sampler, nullptr);
    EXPECT_EQ(st.tRegisters[31].image, nullptr);
    EXPECT_EQ(st.uRegisters[7].image, nullptr);
    EXPECT_EQ(st.tRegisters[4].image, kept);
    EXPECT_EQ(st.uRegisters[0].image, kept);
    EXPECT_EQ(st.bRegisters[1].buffer, nullptr);
  }
}

TEST_F(Releases, AWorkWithoutReleasesMovesNothing)
{
  work.id = 3;
  releaser.destroyResourcesOf(work);
  for (const FrameInfo &f : shared.frames)
    EXPECT_TRUE(f.buffersToDelete.empty() && f.imagesToDelete.empty() && f.imagesToEvict.empty() &&
                f.completionStatesToDelete.empty() && f.shaderModulesToDelete.empty());
  // The three modules from SetUp are still registered.
  EXPECT_EQ(shared.shaderModules.size(), 3u);
}

TEST_F(Releases, TwoModulesRemovedInOneWorkBothLeaveTheList)
{
  // Taking out module 7 changes the list before module 9 is looked up, so a position remembered
  // from before the first removal would be wrong for the second. Module 8 must remain, now at
  // index 0.
  work.shaderModulesToRemove = {7, 9};
  releaser.destroyResourcesOf(work);
  EXPECT_EQ(moduleHandles(shared.frames[0]), (std::vector<uintptr_t>{0x707, 0x709}));
  ASSERT_EQ(shared.shaderModules.size(), 1u);
  EXPECT_EQ(shared.shaderModules.at(0)->id, 8u);
  EXPECT_NE(shared.shaderModules.find(8), nullptr);
}

TEST_F(Releases, AnUnknownModuleIdIsReportedAndSkipped)
{
  vesta_test::CheckCaptureHooks hooks;
  // The captured logs are static, so entries of an earlier test could otherwise satisfy the search
  // below.
  vesta_test::CheckCapture::clear();
  hooks.install();
  // The unknown id comes first, so module 7 reaches the slot only if the loop goes on after the
  // report.
  work.shaderModulesToRemove = {99, 7};
  releaser.destroyResourcesOf(work);
  hooks.restore();
  EXPECT_EQ(moduleHandles(shared.frames[0]), (std::vector<uintptr_t>{0x707}));
  bool reported = false;
  for (auto &l : vesta_test::CheckCapture::logs)
    reported |= l.second == "vulkan: shader module 99 to remove is not registered";
  EXPECT_TRUE(reported);
}

TEST(DescriptorSetMode, FollowsTheThreeDeviceKeys)
{
  struct Case
  {
    bool reuse, resetOnFrameStart, update;
    DescriptorSetMode mode;
  };
  // The eight combinations of the keys. With reuse on, the reset key chooses between 0 and 1 and
  // the update key has no effect; with reuse off, the update key chooses between 2 and 3 and the
  // reset key has no effect.
  const Case cases[] = {{true, false, false, 0}, {true, false, true, 0}, {true, true, false, 1}, {true, true, true, 1},
    {false, false, false, 2}, {false, true, false, 2}, {false, false, true, 3}, {false, true, true, 3}};
  for (const Case &c : cases)
  {
    Device dev;
    // The config enumerators are bit positions, not masks, hence the shifts; 1ull keeps them 64
    // bits wide.
    dev.configFlags = (c.reuse ? 1ull << Device::Config::REUSE_DESCRIPTOR_SETS : 0) |
                      (c.resetOnFrameStart ? 1ull << Device::Config::RESET_DESCRIPTOR_SETS_ON_FRAME_START : 0) |
                      (c.update ? 1ull << Device::Config::UPDATE_DESCRIPTOR_SETS : 0);
    DeviceContext ctx(dev);
    // A failure prints the keys as three digits, so 101 means reuse and update without the reset.
    EXPECT_EQ(ctx.getDescriptorSetMode(), c.mode) << c.reuse << c.resetOnFrameStart << c.update;
  }
}
} // namespace
