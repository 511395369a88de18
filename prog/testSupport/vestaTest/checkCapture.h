#pragma once
// Records failed checks, fatal errors and log lines (level, text) in place of their usual handling,
// so a test can carry on past them and look at what was reported.

#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesta_test
{
struct CheckCapture
{
  struct Assertion
  {
    std::string cond, msg;
  };
  static inline std::vector<Assertion> asserts;
  static inline std::vector<std::string> fatals;
  static inline std::vector<std::pair<int, std::string>> logs;
  // Background threads of the code under test (a driver's sequence, say) report beside the test's own
  // thread: the records grow under one lock.
  static inline std::mutex lock;

  static std::string fmt(const char *f, const VestaSafeArg *a, int n)
  {
    if (!f)
      return std::string();
    char buf[8192];
    VestaSafeArg::print_fmt(buf, sizeof(buf), f, a, n);
    return buf;
  }
  static bool onAssert(bool, const char *, int, const char *, const char *cond, const char *f, const VestaSafeArg *a, int n)
  {
    Assertion rec{cond ? cond : "", fmt(f, a, n)};
    std::lock_guard<std::mutex> g(lock);
    asserts.push_back(std::move(rec));
    return false; // carry on past the check
  }
  static bool onFatal(const char *msg, const char *, const char *, int)
  {
    std::lock_guard<std::mutex> g(lock);
    fatals.push_back(msg ? msg : "");
    return false; // cancel the exit, the caller reports failure
  }
  static int onLog(int tag, const char *f, const void *arg, int anum, const char *, int)
  {
    if (anum >= 0)
    {
      std::string text = fmt(f, (const VestaSafeArg *)arg, anum);
      std::lock_guard<std::mutex> g(lock);
      logs.push_back({tag, std::move(text)});
    }
    return 0;
  }

  static void clear()
  {
    std::lock_guard<std::mutex> g(lock);
    asserts.clear();
    fatals.clear();
    logs.clear();
  }
  static bool hasAssert(const std::string &cond)
  {
    std::lock_guard<std::mutex> g(lock);
    for (auto &a : asserts)
      if (a.cond == cond)
        return true;
    return false;
  }
  static bool fatalContains(const std::string &s)
  {
    std::lock_guard<std::mutex> g(lock);
    for (auto &f : fatals)
      if (f.find(s) != std::string::npos)
        return true;
    return false;
  }
  static int logsWith(int level, const std::string &s)
  {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (auto &l : logs)
      if (l.first == level && l.second.find(s) != std::string::npos)
        n++;
    return n;
  }
};

// Puts the CheckCapture handlers in place of the process-wide ones and back again.
struct CheckCaptureHooks
{
  vgs_assertion_handler_t prevAssert = nullptr;
  bool (*prevFatal)(const char *, const char *, const char *, int) = nullptr;
  debug_log_callback_t prevLog = nullptr;

  void install()
  {
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &CheckCapture::onAssert;
    prevFatal = vgs_fatal_handler;
    vgs_fatal_handler = &CheckCapture::onFatal;
    prevLog = debug_set_log_callback(&CheckCapture::onLog);
  }
  void restore()
  {
    debug_set_log_callback(prevLog);
    vgs_fatal_handler = prevFatal;
    vgs_assertion_handler = prevAssert;
  }
};
} // namespace vesta_test
