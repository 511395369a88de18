#pragma once
// A factory that counts and logs what the registry asks of it, and a fixture that starts each test
// from an empty registry with the checks and fatal errors captured.

#include "fakeResources.h"

#include <3d/texFactory.h>
#include <3d/texMgrInternal.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <string>

struct CountingFactory : TextureFactory
{
  std::mutex mtx;
  std::string log; // "create(3) quality(3,1) release(3) unregister(3) "
  bool logCalls = true;
  bool makeNull = false;
  std::atomic<int> creates{0}, releases{0}, qualityCalls{0}, destroyed{0};
  bool *deleted = nullptr; // set once this factory is gone; any call after that fails the test

  void note(const std::string &s)
  {
    EXPECT_FALSE(deleted && *deleted) << "call after deletion: " << s;
    if (!logCalls)
      return;
    std::lock_guard<std::mutex> g(mtx);
    log += s + " ";
  }
  std::string take()
  {
    std::lock_guard<std::mutex> g(mtx);
    std::string s;
    s.swap(log);
    if (!s.empty())
      s.pop_back();
    return s;
  }
  bool changeTextureQuality(int id, int q) override
  {
    qualityCalls++;
    note("quality(" + std::to_string(id) + "," + std::to_string(q) + ")");
    return true;
  }
  bool setTextureLoadPriority(int id, int prio) override
  {
    note("prio(" + std::to_string(id) + "," + std::to_string(prio) + ")");
    return prio >= 0;
  }
  BaseTexture *createTexture(int id) override
  {
    creates++;
    note("create(" + std::to_string(id) + ")");
    if (makeNull)
      return nullptr;
    FakeTexture *t = new FakeTexture;
    t->destroyed = &destroyed;
    return t;
  }
  void releaseTexture(BaseTexture *t, int id) override
  {
    releases++;
    note("release(" + std::to_string(id) + ")");
    if (t)
      t->destroy();
  }
  void onUnregisterTexture(int id) override { note("unregister(" + std::to_string(id) + ")"); }
};

struct TexMgrTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    init_main_thread_id();
    vd_init_local_conv(); // the case table the start-up fills
    texmgr_internal::reset_for_tests();
    vesta_test::CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    texmgr_internal::reset_for_tests();
  }
  static int errors(const std::string &s) { return vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, s); }
  static ManagedD3dResRec &rec(int id) { return texmgr_internal::managed_tex_list[id >> 1]; }
};
