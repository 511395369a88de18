// Descriptor set layouts, pools and the four caching modes on a function table without a driver.
#include "fakeDescriptors.h"

#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace drv3d_vulkan;
using namespace descriptor_test;

namespace
{
// b0 constant buffer, t2 texture, t3 compare texture, t4 read-only storage buffer, u0 storage buffer.
const char *const MIXED = "u:0:b0:ubuf u:1:t2:tex2d u:2:t3:dtex2d u:3:t4:sbuf u:4:u0:sbuf";

// SetUp gives each test a fresh function table; the test then builds sets with initSet, asks for
// them through getSet and reads the outcome from descriptor_fake. Tests that loop over cases call
// install_descriptor_fake again in the loop, because SetUp runs once per test and counters would
// otherwise carry over.
struct FakeDescriptors : ::testing::Test
{
  // Shared by the sets of a test: initSet for one set also changes the extension bits that the
  // others meet in their later calls.
  VulkanDevice vk;
  spirv::HashValue hash = {};

  void SetUp() override { install_descriptor_fake(vk, true); }

  void initSet(DescriptorSet &set, const char *script, bool with_template = true)
  {
    // Assigns the whole mask, overriding what install_descriptor_fake chose. It has to be done
    // before initUpdateTemplate, which makes a template only when the bit is on.
    vk.extensionBits = with_template ? VulkanDevice::extensionBit<DescriptorUpdateTemplateKHR>() : 0;
    set.init(vk, hash, header_of(script), VK_SHADER_STAGE_COMPUTE_BIT);
    set.initUpdateTemplate(vk, VK_PIPELINE_BIND_POINT_COMPUTE, call_log.fake<VkPipelineLayout>(), 0);
  }

  // A content whose first binding names a distinct buffer per key.
  static DescriptorSet::StateType content(uint64_t key)
  {
    // Bindings other than 0 keep their default value, so equal keys give equal contents and
    // different keys differ in the buffer handle alone: key 1 names 0x100001, key 2 names
    // 0x100002. The high base keeps key 0 from being a null handle.
    DescriptorSet::StateType s;
    s.info[0] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)(0x100000 + key), 0, 256);
    return s;
  }
};

TEST_F(FakeDescriptors, LayoutAndTemplateFollowTheHeader)
{
  DescriptorSet set;
  initSet(set, MIXED);
  ASSERT_EQ(descriptor_fake.layouts.size(), 1u);
  const std::vector<VkDescriptorSetLayoutBinding> &b = descriptor_fake.layouts.begin()->second;
  ASSERT_EQ(b.size(), 5u);
  // The constant buffer is expected as a dynamic uniform buffer, whose offset is passed when the
  // set is bound.
  const VkDescriptorType types[] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
    VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
  for (uint32_t i = 0; i < 5; ++i)
  {
    EXPECT_EQ(b[i].descriptorType, types[i]) << i;
    EXPECT_EQ(b[i].descriptorCount, 1u);
    EXPECT_EQ(b[i].stageFlags, (VkShaderStageFlags)VK_SHADER_STAGE_COMPUTE_BIT);
    EXPECT_EQ(b[i].pImmutableSamplers, nullptr);
  }
  ASSERT_NE(set.getUpdateTemplate(), VK_NULL_HANDLE);
  const std::vector<VkDescriptorUpdateTemplateEntry> &e = descriptor_fake.templates[set.getUpdateTemplate()];
  ASSERT_EQ(e.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i)
  {
    EXPECT_EQ(e[i].dstBinding, i);
    // The update reads its data straight from the info array of the state, so entry 3 has to start
    // three whole VkAnyDescriptorInfo in, whatever type it is.
    EXPECT_EQ(e[i].offset, i * sizeof(VkAnyDescriptorInfo));
    // A stride matters only for entries with several descriptors; each binding here has one.
    EXPECT_EQ(e[i].stride, 0u);
    EXPECT_EQ(e[i].descriptorType, types[i]);
  }
  // Pools hold 256 sets, each descriptor count scaled to match, all allocated at once.
  call_log.lines.clear();
  EXPECT_NE(set.getSet(vk, DescriptorSet::MODE_UPDATE_IN_PLACE, 0, content(1)), VK_NULL_HANDLE);
  // The log prints type number x count. One set of this layout needs two combined image samplers
  // (type 1), two storage buffers (type 7) and one dynamic uniform buffer (type 8), so 256 sets
  // need 512, 512 and 256.
  EXPECT_EQ(call_log.lines, (std::vector<std::string>{"vkCreateDescriptorPool maxSets=256 1x512 7x512 8x256"}));
  EXPECT_EQ(descriptor_fake.setsAllocated, 256u);
  EXPECT_EQ(descriptor_fake.allocateCalls, 1u);
  set.release(vk);
  EXPECT_EQ(descriptor_fake.poolsDestroyed, 1u);
  EXPECT_EQ(descriptor_fake.templatesDestroyed, 1u);
  EXPECT_EQ(descriptor_fake.layoutsDestroyed, 1u);
  // A released set answers with a null handle; it does not build its pools again.
  EXPECT_EQ(set.getSet(vk, DescriptorSet::MODE_UPDATE_IN_PLACE, 0, content(1)), VK_NULL_HANDLE);
}

TEST_F(FakeDescriptors, NoTemplateWithoutTheExtensionOrRegistersOrWhenCreationFails)
{
  DescriptorSet withoutExtension, empty, failed;
  initSet(withoutExtension, MIXED, false);
  EXPECT_EQ(withoutExtension.getUpdateTemplate(), VK_NULL_HANDLE);
  initSet(empty, "");
  EXPECT_EQ(empty.getUpdateTemplate(), VK_NULL_HANDLE);
  // Set only after the first two sets are initialised, so a template created for either of them
  // would have succeeded and shown up in templatesCreated below.
  descriptor_fake.templateResult = VK_ERROR_OUT_OF_HOST_MEMORY;
  initSet(failed, MIXED);
  EXPECT_EQ(failed.getUpdateTemplate(), VK_NULL_HANDLE);
  EXPECT_EQ(descriptor_fake.templatesCreated, 0u);
  // Without a template the set is written with one vkUpdateDescriptorSets of every binding.
  EXPECT_NE(failed.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 0, content(1)), VK_NULL_HANDLE);
  // The last initSet turned the extension bit back on, so it is the missing template handle that
  // sends this set down the write path.
  EXPECT_EQ(descriptor_fake.writeCalls, 1u);
  EXPECT_EQ(descriptor_fake.templateCalls, 0u);

  // No registers: a layout without bindings and pools of one set of one descriptor, nothing written.
  call_log.lines.clear();
  // The log and this count are taken after the previous getSet, so the checks below see the two
  // calls on the set without registers alone.
  const uint32_t writes = descriptor_fake.writeCalls;
  EXPECT_NE(empty.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 0, DescriptorSet::StateType()), VK_NULL_HANDLE);
  EXPECT_NE(empty.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 0, DescriptorSet::StateType()), VK_NULL_HANDLE);
  // One pool holds a single set here, and this mode never hands the same set out twice within a
  // frame, so the second call needs a second pool.
  EXPECT_EQ(call_log.lines, (std::vector<std::string>{"vkCreateDescriptorPool maxSets=1 1x1", "vkCreateDescriptorPool maxSets=1 1x1"}));
  EXPECT_EQ(descriptor_fake.writeCalls, writes);
  EXPECT_EQ(descriptor_fake.layouts[empty.getLayout()].size(), 0u);
  for (DescriptorSet *s : {&withoutExtension, &empty, &failed})
    s->release(vk);
}

// Lets one Vulkan creation fail per case and checks that the failure is reported and getSet then
// returns null in a mode that looks up stored sets and in one that rewrites them.
TEST_F(FakeDescriptors, FailedCreationsAreFatalAndHandOutNoSet)
{
  struct Case
  {
    // A pointer to member picks which of the fake's results fails, so the loop body is the same
    // for the three calls.
    VkResult DescriptorFake::*result;
    // Text that the captured fatal message has to contain. It spells out the failing call with its
    // arguments, so rewording that call in the driver means changing it here too.
    const char *fatal;
  } cases[] = {
    {&DescriptorFake::layoutResult, "device.vkCreateDescriptorSetLayout(device.get(), &dslci, NULL, ptr(layout)) failed"},
    {&DescriptorFake::poolResult, "device.vkCreateDescriptorPool(device.get(), &dpci, NULL, ptr(pool)) failed"},
    {&DescriptorFake::allocateResult, "device.vkAllocateDescriptorSets(device.get(), &dsai, ary(freeSets.data())) failed"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.fatal);
    // Also clears the failure chosen by the previous case, which is why the new one is set after
    // it.
    install_descriptor_fake(vk, true);
    descriptor_fake.*c.result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    vesta_test::CheckCaptureHooks hooks;
    // Installed before initSet, because a failing layout is already reported there and not in
    // getSet.
    hooks.install();
    vesta_test::CheckCapture::clear();
    DescriptorSet set;
    initSet(set, MIXED);
    // The fatal handler lets the program go on here: no set, and nothing written.
    for (DescriptorSet::Mode mode : {DescriptorSet::MODE_REUSE, DescriptorSet::MODE_UPDATE_IN_PLACE})
      EXPECT_EQ(set.getSet(vk, mode, 0, content(1)), VK_NULL_HANDLE);
    hooks.restore();
    EXPECT_TRUE(vesta_test::CheckCapture::fatalContains(c.fatal));
    EXPECT_EQ(descriptor_fake.updates(), 0u);
    // The fake's destroy functions fail the test on a handle they do not know, so release has to
    // skip whatever was not created.
    set.release(vk);
  }
}

// What frame starts do per mode: 1 and 2 give every set back; 0 and 3 keep them.
void frame_start(DescriptorSet &set, DescriptorSet::Mode mode)
{
  // Sets are given back while the previous frame may still be in flight. That works because pools
  // belong to a row, the parity of the frame number: frame 1 draws from other pools than frame 0,
  // and frame 2 returns to those of frame 0.
  if (mode == DescriptorSet::MODE_REUSE_PER_ROW || mode == DescriptorSet::MODE_ALWAYS_NEW)
    set.resetSets();
}

// Runs the same request pattern through the four modes and compares the cost: descriptor updates,
// pools and sets kept.
TEST_F(FakeDescriptors, AllocationsAndUpdatesPerMode)
{
  // Three frames (rows 0, 1, 0), each building contents A, B, A.
  struct Case
  {
    DescriptorSet::Mode mode;
    // MODE_REUSE writes A and B once, so 2 updates. MODE_REUSE_PER_ROW forgets them at each frame
    // start: 3 frames x 2 contents = 6. The other two modes write on every request: 3 x 3 = 9. The
    // stored count is taken after the last frame: the modes that reset have just that frame's 2 or
    // 3 sets, while in-place updates keep 3 for each of the two rows, 6 in all.
    uint32_t updates, pools, stored;
    // Lengths of the per-row lists, which only MODE_UPDATE_IN_PLACE fills.
    size_t row0List, row1List;
    bool sameSetForEqualContentInAFrame;
  } cases[] = {
    {DescriptorSet::MODE_REUSE, 2, 1, 2, 0, 0, true},
    {DescriptorSet::MODE_REUSE_PER_ROW, 6, 2, 2, 0, 0, true},
    {DescriptorSet::MODE_ALWAYS_NEW, 9, 2, 3, 0, 0, false},
    {DescriptorSet::MODE_UPDATE_IN_PLACE, 9, 2, 6, 3, 3, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.mode);
    install_descriptor_fake(vk, true);
    DescriptorSet set;
    initSet(set, MIXED);
    std::vector<VkDescriptorSet> frames[3];
    for (uint32_t f = 0; f < 3; ++f)
    {
      frame_start(set, c.mode);
      for (uint64_t key : {1, 2, 1})
        frames[f].push_back(set.getSet(vk, c.mode, f, content(key)));
    }
    EXPECT_EQ(descriptor_fake.updates(), c.updates);
    // Equal to the total above, so no update went through vkUpdateDescriptorSets.
    EXPECT_EQ(descriptor_fake.templateCalls, c.updates);
    EXPECT_EQ(set.poolCount(), c.pools);
    // One allocation per pool: a pool's sets are taken out together when it is made.
    EXPECT_EQ(descriptor_fake.allocateCalls, c.pools);
    EXPECT_EQ(set.storedSetCount(), c.stored);
    EXPECT_EQ(set.rowListSize(0), c.row0List);
    EXPECT_EQ(set.rowListSize(1), c.row1List);
    // Requests 0 and 2 both ask for A; whether they share a set is what separates the reusing
    // modes from the others.
    EXPECT_EQ(frames[0][0] == frames[0][2], c.sameSetForEqualContentInAFrame);
    EXPECT_NE(frames[0][0], frames[0][1]);
    if (c.mode == DescriptorSet::MODE_REUSE)
    {
      // Frame 2 finds the sets of frame 0 by content, although frame 1 came between them.
      EXPECT_EQ(frames[2], frames[0]);
    }
    if (c.mode == DescriptorSet::MODE_UPDATE_IN_PLACE)
    {
      // Row 0's sets are rewritten in the order they were first handed out.
      EXPECT_EQ(frames[2], frames[0]);
      // Frame 1 may run while frame 0 is still being read, so it must not have been given a set of
      // row 0.
      EXPECT_EQ(std::set<VkDescriptorSet>(frames[1].begin(), frames[1].end()).count(frames[0][0]), 0u);
    }
    // What the last frame's sets hold is what it asked for.
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(descriptor_fake.contents[frames[2][i]][0].buffer.buffer, content(i == 1 ? 2 : 1).info[0].buffer.buffer);
    set.release(vk);
  }
}

// The start of a new frame has to be noticed by its number and not by a change of row. If only the
// row were compared, the list would never start over and would hold 20 frames x 3 sets = 60
// entries.
TEST_F(FakeDescriptors, InPlaceListsOfASetUsedOnOneRowStopGrowing)
{
  DescriptorSet set;
  initSet(set, MIXED);
  std::vector<VkDescriptorSet> first;
  // Used only in every second frame: its row never changes, but each of its frames starts the list over.
  for (uint32_t f = 0; f < 40; f += 2)
  {
    std::vector<VkDescriptorSet> got;
    for (uint64_t key : {1, 2, 3})
      got.push_back(set.getSet(vk, DescriptorSet::MODE_UPDATE_IN_PLACE, f, content(key)));
    if (first.empty())
      first = got;
    // The same three handles in the same order, because the list is walked from its front in each
    // frame.
    EXPECT_EQ(got, first) << f;
  }
  EXPECT_EQ(set.rowListSize(0), 3u);
  EXPECT_EQ(set.rowListSize(1), 0u);
  EXPECT_EQ(set.storedSetCount(), 3u);
  EXPECT_EQ(set.poolCount(), 1u);
  set.release(vk);
}

// Covers the step from one pool to the next: 256 requests fill the first pool, and request 257
// must get a new set and not one already handed out in this frame.
TEST_F(FakeDescriptors, AlwaysNewTakesASecondPoolOnceARowHasUsedTheFirst)
{
  DescriptorSet set;
  initSet(set, MIXED);
  std::set<VkDescriptorSet> seen;
  for (uint32_t i = 0; i < 256; ++i)
    seen.insert(set.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 0, content(1)));
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(set.poolCount(), 1u);
  seen.insert(set.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 0, content(1)));
  // The content is the same each time, so the number of distinct handles shows that this mode does
  // not look for equal content.
  EXPECT_EQ(seen.size(), 257u);
  EXPECT_EQ(set.poolCount(), 2u);
  // Row 1 gets pools of its own; the frame start gives every set back.
  set.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 1, content(1));
  EXPECT_EQ(set.poolCount(), 3u);
  set.resetSets();
  EXPECT_EQ(set.storedSetCount(), 0u);
  for (uint32_t i = 0; i < 257; ++i)
    set.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 2, content(1));
  // Frame 2 is row 0 again and needs 257 sets, which its two pools from frame 0 cover; with the
  // one pool of row 1 the total stays at 3.
  EXPECT_EQ(set.poolCount(), 3u);
  set.release(vk);
}

// Follows a store of four sets through eviction. An evicted set is first retired, and can be
// handed out again only two frames later, when no frame in flight reads it any more.
TEST_F(FakeDescriptors, ReuseStoreIsCappedAndEvictedSetsWaitForTheirFrames)
{
  DescriptorSet set;
  initSet(set, MIXED);
  set.setStoreCapacity(4);
  VkDescriptorSet sets[6];
  for (uint64_t k = 0; k < 4; ++k)
    sets[k] = set.getSet(vk, DescriptorSet::MODE_REUSE, 0, content(k));
  // A hit makes key 0 the most recently used, so key 1 goes first.
  EXPECT_EQ(set.getSet(vk, DescriptorSet::MODE_REUSE, 0, content(0)), sets[0]);
  // From least to most recently used the store now holds 1, 2, 3, 0. Key 4 pushes out 1 and key 5
  // pushes out 2, which leaves 3, 0, 4, 5.
  sets[4] = set.getSet(vk, DescriptorSet::MODE_REUSE, 0, content(4));
  sets[5] = set.getSet(vk, DescriptorSet::MODE_REUSE, 0, content(5));
  EXPECT_EQ(set.storedSetCount(), 4u);
  EXPECT_EQ(set.retiredSetCount(), 2u);
  // Six distinct contents were written once each; the hit on key 0 wrote nothing.
  EXPECT_EQ(descriptor_fake.updates(), 6u);
  EXPECT_EQ(set.getSet(vk, DescriptorSet::MODE_REUSE, 0, content(0)), sets[0]);
  EXPECT_EQ(set.getSet(vk, DescriptorSet::MODE_REUSE, 0, content(3)), sets[3]);
  EXPECT_EQ(descriptor_fake.updates(), 6u);
  // Key 1 was evicted: a new set (not one a frame in flight may read), written again.
  VkDescriptorSet again = set.getSet(vk, DescriptorSet::MODE_REUSE, 1, content(1));
  EXPECT_NE(again, sets[1]);
  EXPECT_NE(again, sets[2]);
  EXPECT_EQ(descriptor_fake.updates(), 7u);
  // Storing key 1 again pushed out key 4, the oldest after the hits on 0 and 3. Two sets are now
  // retired from frame 0 and one from frame 1.
  EXPECT_EQ(set.retiredSetCount(), 3u);
  // Two frames after their eviction the sets are free again.
  set.getSet(vk, DescriptorSet::MODE_REUSE, 2, content(0));
  // Frame 2 frees the two sets retired in frame 0; the one from frame 1 has to wait for frame 3.
  // The request itself is a hit, so a getSet that writes nothing must free them too.
  EXPECT_EQ(set.retiredSetCount(), 1u);
  set.getSet(vk, DescriptorSet::MODE_REUSE, 3, content(0));
  EXPECT_EQ(set.retiredSetCount(), 0u);
  EXPECT_EQ(set.storedSetCount(), 4u);
  EXPECT_EQ(set.poolCount(), 1u);
  set.release(vk);
}

// Sets live in a vector that may move them when it grows, so the lookup by content must survive
// moves, including one out of an element of the same vector.
TEST_F(FakeDescriptors, MovedSetKeepsFindingItsStoredSets)
{
  DescriptorSet set;
  initSet(set, MIXED);
  const VkDescriptorSet a = set.getSet(vk, DescriptorSet::MODE_REUSE, 0, content(1));
  std::vector<DescriptorSet> layouts;
  layouts.push_back(std::move(set));
  layouts.emplace_back();
  layouts.push_back(std::move(layouts[0]));
  EXPECT_EQ(layouts[2].getSet(vk, DescriptorSet::MODE_REUSE, 1, content(1)), a);
  // Still the single write from before the moves: the request in frame 1 was a hit.
  EXPECT_EQ(descriptor_fake.updates(), 1u);
  layouts[2].dropSetsReferring(DESCRIPTOR_BUFFER, (uint64_t)(uintptr_t)content(1).info[0].buffer.buffer);
  EXPECT_EQ(layouts[2].storedSetCount(), 0u);
  // Two of these are moved-from or default-made. Their release must leave the handles of the third
  // alone, since the fake fails the test when a handle is destroyed twice.
  for (DescriptorSet &l : layouts)
    l.release(vk);
}

// A destroyed handle's value may be given to a new object, so a stored set that names it must not
// be found by content again. Dropping goes by the kind of handle as well as its value.
TEST_F(FakeDescriptors, ReuseDropsTheSetsOfDestroyedHandles)
{
  DescriptorSet set;
  initSet(set, MIXED);
  const VkBuffer dead = (VkBuffer)(uintptr_t)0xDEAD0;
  DescriptorSet::StateType a = content(1), b = content(2);
  a.info[3] = VkAnyDescriptorInfo::ofBuffer(dead, 64, 128); // t4, a storage buffer binding
  // The sampler stays null, so the image view alone has to be enough to find this set.
  b.info[1] = VkAnyDescriptorInfo::ofImage(VK_NULL_HANDLE, (VkImageView)(uintptr_t)0xD1E, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  VkDescriptorSet sa = set.getSet(vk, DescriptorSet::MODE_REUSE, 0, a);
  VkDescriptorSet sb = set.getSet(vk, DescriptorSet::MODE_REUSE, 0, b);
  set.dropSetsReferring(DESCRIPTOR_BUFFER_VIEW, (uint64_t)(uintptr_t)dead); // no texel binding holds it
  EXPECT_EQ(set.storedSetCount(), 2u);
  set.dropSetsReferring(DESCRIPTOR_BUFFER, (uint64_t)(uintptr_t)dead);
  EXPECT_EQ(set.storedSetCount(), 1u);
  EXPECT_EQ(set.getSet(vk, DescriptorSet::MODE_REUSE, 1, b), sb);
  // Equal content later gets a set written anew: the dropped one, back at the end of the free list.
  const uint32_t before = descriptor_fake.updates();
  // Unlike an evicted set, a dropped one does not wait two frames: it was used in frame 0 and
  // comes back in frame 1.
  EXPECT_EQ(set.getSet(vk, DescriptorSet::MODE_REUSE, 1, a), sa);
  EXPECT_EQ(descriptor_fake.updates(), before + 1);
  set.dropSetsReferring(DESCRIPTOR_IMAGE_VIEW, 0xD1E);
  // Only the set of content a is left; b named the image view that was just dropped.
  EXPECT_EQ(set.storedSetCount(), 1u);
  set.release(vk);
}

// One binding of each kind, each with its own handle value. Looking a value up as the wrong kind
// has to miss even though it is present in the state.
TEST_F(FakeDescriptors, ContainsLooksOnlyAtTheBindingsOfEachKind)
{
  const spirv::ShaderHeader h = header_of("u:0:b0:ubuf u:1:t0:tubuf u:2:t1:sbuf u:3:t2:raytrace u:4:t3:tex2d");
  DescriptorSet::StateType s;
  s.info[0] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xB0, 0, 16);
  s.info[1] = VkAnyDescriptorInfo::ofBufferView((VkBufferView)(uintptr_t)0xB1);
  s.info[2] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xB2, 0, 16);
  s.info[3] = VkAnyDescriptorInfo::ofAccelerationStructure((VkAccelerationStructureNV)(uintptr_t)0xB3);
  s.info[4] = VkAnyDescriptorInfo::ofImage((VkSampler)(uintptr_t)0xB4, (VkImageView)(uintptr_t)0xB5, VK_IMAGE_LAYOUT_GENERAL);
  EXPECT_TRUE(s.contains(h, (VkBuffer)(uintptr_t)0xB0));
  EXPECT_TRUE(s.contains(h, (VkBuffer)(uintptr_t)0xB2));
  EXPECT_FALSE(s.contains(h, (VkBuffer)(uintptr_t)0xB1));
  EXPECT_TRUE(s.contains(h, (VkBufferView)(uintptr_t)0xB1));
  EXPECT_FALSE(s.contains(h, (VkBufferView)(uintptr_t)0xB0));
  EXPECT_TRUE(s.contains(h, (VkAccelerationStructureNV)(uintptr_t)0xB3));
  EXPECT_FALSE(s.contains(h, (VkAccelerationStructureNV)(uintptr_t)0xB2));
  EXPECT_TRUE(s.contains(h, (VkImageView)(uintptr_t)0xB5));
  // 0xB4 is the sampler of the same binding, which must not be taken for its view.
  EXPECT_FALSE(s.contains(h, (VkImageView)(uintptr_t)0xB4));
}

// Sends one state with every kind of binding through both update paths and compares what the fake
// decoded from each.
TEST_F(FakeDescriptors, TemplateAndWritesGiveTheSameDescriptors)
{
  const char *script = "u:0:b0:ubuf u:1:t0:tex2d u:2:t1:dtex2d u:3:t2:tubuf u:4:t3:sbuf u:5:u0:sbuf u:6:u1:tex2d "
                       "u:7:t4:raytrace u:8:b1:ubuf";
  DescriptorSet withTemplate, withWrites;
  initSet(withTemplate, script, true);
  // This clears the extension bit on the shared device, yet the first set still updates through
  // its template below: the path depends on the set's own handle.
  initSet(withWrites, script, false);
  ASSERT_NE(withTemplate.getUpdateTemplate(), VK_NULL_HANDLE);
  ASSERT_EQ(withWrites.getUpdateTemplate(), VK_NULL_HANDLE);
  DescriptorSet::StateType s;
  s.info[0] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xA0, 0, 256);
  s.info[1] = VkAnyDescriptorInfo::ofImage((VkSampler)(uintptr_t)0xA1, (VkImageView)(uintptr_t)0xA2, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // The same view as binding 1 with another sampler and layout, so a path that mixes up the two
  // bindings shows.
  s.info[2] = VkAnyDescriptorInfo::ofImage((VkSampler)(uintptr_t)0xA3, (VkImageView)(uintptr_t)0xA2,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  s.info[3] = VkAnyDescriptorInfo::ofBufferView((VkBufferView)(uintptr_t)0xA4);
  s.info[4] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xA5, 512, 1024);
  s.info[5] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xA6, 64, 32);
  s.info[6] = VkAnyDescriptorInfo::ofImage(VK_NULL_HANDLE, (VkImageView)(uintptr_t)0xA7, VK_IMAGE_LAYOUT_GENERAL);
  s.info[7] = VkAnyDescriptorInfo::ofAccelerationStructure((VkAccelerationStructureNV)(uintptr_t)0xA8);
  s.info[8] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xA9, 0, 16);
  VkDescriptorSet a = withTemplate.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 0, s);
  VkDescriptorSet b = withWrites.getSet(vk, DescriptorSet::MODE_ALWAYS_NEW, 0, s);
  EXPECT_EQ(descriptor_fake.templateCalls, 1u);
  EXPECT_EQ(descriptor_fake.writeCalls, 1u);
  const auto &ca = descriptor_fake.contents[a];
  const auto &cb = descriptor_fake.contents[b];
  ASSERT_EQ(ca.size(), 9u);
  ASSERT_EQ(cb.size(), 9u);
  for (uint32_t i = 0; i < 9; ++i)
  {
    EXPECT_EQ(memcmp(&ca.at(i), &cb.at(i), sizeof(VkAnyDescriptorInfo)), 0) << i;
    // Compares whole entries, unused bytes included. The fake zeroes what the type does not use,
    // so the of... functions have to leave those bytes zero as well.
    EXPECT_EQ(memcmp(&ca.at(i), &s.info[i], sizeof(VkAnyDescriptorInfo)), 0) << i;
  }
  withTemplate.release(vk);
  withWrites.release(vk);
}

// Random subsets bound over many frames in every mode: pools and stores stop growing once the frames
// have seen every subset size, and no set is written while a frame in flight may read it.
TEST_F(FakeDescriptors, SoakKeepsPoolsAndStoresFlat)
{
  // A reuse store smaller than one frame's builds evicts sets the frame itself has just used.
  const struct
  {
    DescriptorSet::Mode mode;
    // Applies to the store of MODE_REUSE; the other modes are run with the same value but bounded
    // separately below.
    uint32_t capacity;
  } cases[] = {{DescriptorSet::MODE_REUSE, 64}, {DescriptorSet::MODE_REUSE, 4}, {DescriptorSet::MODE_REUSE_PER_ROW, 64},
    {DescriptorSet::MODE_ALWAYS_NEW, 64}, {DescriptorSet::MODE_UPDATE_IN_PLACE, 64}};
  for (const auto &c : cases)
  {
    const DescriptorSet::Mode mode = c.mode;
    SCOPED_TRACE(std::to_string(mode) + " capacity " + std::to_string(c.capacity));
    // Even mode values use the template and odd ones plain writes, so the soak covers both paths.
    install_descriptor_fake(vk, mode % 2 == 0);
    DescriptorSet set;
    initSet(set, MIXED, mode % 2 == 0);
    set.setStoreCapacity(c.capacity);
    // The seed depends on the mode alone, so both MODE_REUSE cases see the same requests and
    // differ only in capacity.
    std::mt19937 rng(1234 + mode);
    size_t poolsAtWarmup = 0, maxStored = 0, maxRetired = 0;
    // Has to follow install_descriptor_fake, which resets it to false.
    descriptor_fake.inFlight = true;
    for (uint32_t frame = 0; frame < 10000; ++frame)
    {
      // Set before any request of the frame, because the fake measures the age of a set's last use
      // against it.
      descriptor_fake.frame = frame;
      frame_start(set, mode);
      const uint32_t builds = 1 + rng() % 8;
      for (uint32_t i = 0; i < builds; ++i)
      {
        DescriptorSet::StateType s;
        // Each of the five bindings is either left out or names one of four buffers, which makes
        // 5^5 = 3125 possible contents. That is far more than either capacity, so the reuse store
        // keeps evicting.
        const uint32_t subset = rng() % 32;
        for (uint32_t bit = 0; bit < 5; ++bit)
          if (subset & (1u << bit))
            s.info[bit] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)(0x10 + bit + 8 * (rng() % 4)), 0, 64);
        const VkDescriptorSet got = set.getSet(vk, mode, frame, s);
        ASSERT_NE(got, VK_NULL_HANDLE);
        // Marked after getSet, so the write inside getSet is judged by the set's earlier use.
        // Rewriting a set handed out in this same frame fails as well.
        descriptor_fake.used(got);
      }
      // The first 1000 frames may still add pools; the count must be the same 9000 frames later.
      if (frame == 999)
        poolsAtWarmup = set.poolCount();
      if (frame >= 1000)
      {
        maxStored = std::max(maxStored, set.storedSetCount());
        maxRetired = std::max(maxRetired, set.retiredSetCount());
      }
    }
    EXPECT_EQ(set.poolCount(), poolsAtWarmup);
    EXPECT_LE(set.poolCount(), 2u);
    // 16 is 8 requests per frame x 2 rows, the most that in-place updates can need to keep.
    EXPECT_LE(maxStored, mode == DescriptorSet::MODE_REUSE ? c.capacity : 16u);
    // A frame evicts at most one set per request, so 8, and evicted sets are held for two frames:
    // 2 x 8 = 16.
    EXPECT_LE(maxRetired, 16u);
    EXPECT_LE(set.rowListSize(0), 8u);
    EXPECT_LE(set.rowListSize(1), 8u);
    set.release(vk);
    EXPECT_TRUE(descriptor_fake.pools.empty());
  }
}
} // namespace
