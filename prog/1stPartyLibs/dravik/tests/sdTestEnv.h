#pragma once
// A script heap and shared state per test; every failed check is recorded and fails the test,
// so a leak report at close or a free with the wrong size shows up as a failure.

#include <vestaTest/checkCapture.h>

#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdtable.h>
#include <sdoradiv/sdvm.h>

#include <gtest/gtest.h>

namespace dravik_test
{
using vesta_test::CheckCapture;

struct CheckedHeap : public ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  SDAllocContextT *ctx = nullptr;
  SDSharedState *ss = nullptr;

  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    sd_vm_init_alloc_context(&ctx);
    ss = new (sd_vm_malloc(ctx, sizeof(SDSharedState))) SDSharedState(ctx);
    ss->Init();
  }
  void TearDown() override
  {
    closeState();
    sd_vm_destroy_alloc_context(&ctx);
    hooks.restore();
    for (auto &a : CheckCapture::asserts)
      ADD_FAILURE() << "check failed: " << a.cond << " " << a.msg;
  }
  void closeState()
  {
    if (ss)
      sd_delete(ctx, ss);
    ss = nullptr;
  }
  // The first VM of the state, as the VM's opening makes it.
  SDVM *openRootVM(SDInteger stacksize = 64)
  {
    SDVM *v = sd_new<SDVM>(ctx, ss);
    ss->_root_vm = v;
    v->Init(nullptr, stacksize);
    return v;
  }
  SDObjectPtr str(const char *s, SDInteger len = -1) { return SDObjectPtr(SDString::Create(ss, s, len)); }
  // Takes the recorded checks, so that a test which expects some does not fail at teardown.
  static std::vector<CheckCapture::Assertion> takeAsserts()
  {
    auto a = CheckCapture::asserts;
    CheckCapture::asserts.clear();
    return a;
  }
};
} // namespace dravik_test
