#pragma once
// Failed checks and error lines captured per test; the override left current by a test is reset.
#include <shaders/overrideStates.h>
#include <kernel/vestaLog.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace state_test
{
struct Captured : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
    // Whatever an earlier test left current.
    shaders::overrides::set(shaders::OverrideStateId());
    vesta_test::CheckCapture::clear();
  }
  void TearDown() override
  {
    shaders::overrides::set(shaders::OverrideStateId());
    hooks.restore();
  }
  static std::vector<std::string> errors()
  {
    std::vector<std::string> r;
    for (auto &l : vesta_test::CheckCapture::logs)
      if (l.first == LOGLEVEL_ERR)
        r.push_back(l.second);
    vesta_test::CheckCapture::logs.clear();
    return r;
  }
};

// Overrides whose colour write mask no other test uses, so tests sharing the process-wide table stay
// apart (the mask is kept whatever the flags).
inline shaders::OverrideState tagged(uint32_t tag, uint16_t flags = 0)
{
  shaders::OverrideState o;
  o.flags = flags;
  o.colorWriteMask = tag;
  return o;
}
} // namespace state_test
