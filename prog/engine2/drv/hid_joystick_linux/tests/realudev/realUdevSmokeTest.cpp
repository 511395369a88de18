// The system's libudev on this machine: it binds and starts, and finds no input device.
#include "udevMonitor.h"

#include <gtest/gtest.h>

namespace
{
int calls = 0;
void count(const HumanInput::UDev::Device &, HumanInput::UDev::Action, void *) { calls++; }
} // namespace

TEST(RealUdev, InitsEnumeratesNothingAndPollsNothing)
{
  HumanInput::UDev u(&count, nullptr);
  ASSERT_TRUE(u.init());
  u.enumerateDevices();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(u.poll(), 0);
}
