// Program ids: type, index and generation fields, slot reuse, and stale ids refused after reuse.
#include "shaders/program_id.h"

#include <gtest/gtest.h>

using namespace drv3d_vulkan;

TEST(ProgramId, Fields)
{
  ProgramID id = make_program_id(PROGRAM_TYPE_RAYTRACE, 12345, 7);
  EXPECT_EQ(program_type(id), 2u);
  EXPECT_EQ(program_index(id), 12345u);
  EXPECT_EQ(program_generation(id), 7u);
  // The largest value of all three fields at once; even this has to leave the sign bit clear.
  EXPECT_GE(make_program_id(3, PROGRAM_INDEX_MASK, PROGRAM_GENERATION_MASK).get(), 0); // never negative
  EXPECT_EQ(make_program_id(PROGRAM_TYPE_GRAPHICS, 3, 0).get(), 12); // generation 0: index times 4 plus type
}

TEST(ProgramId, StaleIdAfterDeleteAndReuseIsRefused)
{
  // a gets slot 0 and b slot 1. After a is removed, c takes slot 0 with another generation, and
  // that difference is what makes the old id fail.
  ProgramSlotTable<int> t(PROGRAM_TYPE_COMPUTE);
  ProgramID a = t.add(std::make_unique<int>(1));
  ProgramID b = t.add(std::make_unique<int>(2));
  ASSERT_TRUE(t.get(a));
  EXPECT_EQ(program_type(a), 1u);
  EXPECT_TRUE(t.remove(a));
  EXPECT_FALSE(t.remove(a));
  ProgramID c = t.add(std::make_unique<int>(3));
  EXPECT_EQ(program_index(c), program_index(a)); // the freed slot is reused
  EXPECT_NE(c, a);
  EXPECT_EQ(t.get(a), nullptr);
  ASSERT_TRUE(t.get(c));
  EXPECT_EQ(*t.get(c), 3);
  EXPECT_EQ(*t.get(b), 2);
  // Index and generation are those of c; the type alone is wrong, and that is enough to refuse the
  // id.
  EXPECT_EQ(t.get(make_program_id(PROGRAM_TYPE_GRAPHICS, program_index(c), program_generation(c))), nullptr);
  EXPECT_EQ(t.get(ProgramID()), nullptr);
  // An index past the end of the table gives null.
  EXPECT_EQ(t.get(make_program_id(PROGRAM_TYPE_COMPUTE, 99, 0)), nullptr);
}

TEST(ProgramId, LastFreedFirst)
{
  ProgramSlotTable<int> t(PROGRAM_TYPE_GRAPHICS);
  ProgramID ids[3];
  for (int i = 0; i < 3; i++)
    ids[i] = t.add(std::make_unique<int>(i));
  t.remove(ids[0]);
  t.remove(ids[2]);
  // Slots 0 and 2 were freed in that order, so 2 comes back first, then 0. With no free slot left
  // the table grows to 3.
  EXPECT_EQ(program_index(t.add(std::make_unique<int>(5))), 2u);
  EXPECT_EQ(program_index(t.add(std::make_unique<int>(6))), 0u);
  EXPECT_EQ(program_index(t.add(std::make_unique<int>(7))), 3u);
}
