#pragma once

// Shared fixtures: capture of block error reports (pipe), failed checks, fatal errors and log lines,
// and restoration of the process-wide block settings after each test.

#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>
#include <ioSys/dataBlockNM.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>
#include <memory/vestaMem.h>
#include <string>
#include <vector>

struct CapturePipe : DataBlock::IErrorReporterPipe
{
  struct Rep
  {
    std::string text;
    bool fatal;
  };
  std::vector<Rep> reps;
  void reportError(const char *t, bool f) override { reps.push_back({t ? t : "(null)", f}); }
  void clear() { reps.clear(); }
};

struct BlkHarness
{
  struct Assertion
  {
    std::string cond, msg;
  };
  static inline std::vector<Assertion> asserts;
  static inline std::vector<std::string> fatals;
  static inline std::vector<std::pair<int, std::string>> logs;

  static std::string fmt(const char *f, const VestaSafeArg *a, int n)
  {
    if (!f)
      return std::string();
    char buf[2048];
    VestaSafeArg::print_fmt(buf, sizeof(buf), f, a, n);
    return buf;
  }
  static bool onAssert(bool, const char *, int, const char *, const char *cond, const char *f, const VestaSafeArg *a, int n)
  {
    asserts.push_back({cond ? cond : "", fmt(f, a, n)});
    return false; // carry on past the check
  }
  static bool onFatal(const char *msg, const char *, const char *, int)
  {
    fatals.push_back(msg ? msg : "");
    return false; // cancel the exit
  }
  static int onLog(int tag, const char *f, const void *arg, int anum, const char *, int)
  {
    if (anum >= 0)
      logs.push_back({tag, fmt(f, (const VestaSafeArg *)arg, anum)});
    return 0;
  }
  static void clear()
  {
    asserts.clear();
    fatals.clear();
    logs.clear();
  }
  static bool hasAssert(const char *cond)
  {
    for (auto &a : asserts)
      if (a.cond == cond)
        return true;
    return false;
  }
  static bool fatalContains(const std::string &s)
  {
    for (auto &f : fatals)
      if (f.find(s) != std::string::npos)
        return true;
    return false;
  }
  static int errorLogsWith(const std::string &s)
  {
    int n = 0;
    for (auto &l : logs)
      if (l.first == LOGLEVEL_ERR && l.second.find(s) != std::string::npos)
        n++;
    return n;
  }
};

class BlkTest : public ::testing::Test
{
protected:
  vgs_assertion_handler_t prevAssert = nullptr;
  bool (*prevFatal)(const char *, const char *, const char *, int) = nullptr;
  debug_log_callback_t prevLog = nullptr;
  bool s_fatalOnMissingVar, s_fatalOnBadVarType, s_allowVarTypeChange, s_strongTypeChecking, s_logMissing, s_single;

  void SetUp() override
  {
    BlkHarness::clear();
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &BlkHarness::onAssert;
    prevFatal = vgs_fatal_handler;
    vgs_fatal_handler = &BlkHarness::onFatal;
    prevLog = debug_set_log_callback(&BlkHarness::onLog);
    s_fatalOnMissingVar = DataBlock::fatalOnMissingVar;
    s_fatalOnBadVarType = DataBlock::fatalOnBadVarType;
    s_allowVarTypeChange = DataBlock::allowVarTypeChange;
    s_strongTypeChecking = DataBlock::strongTypeChecking;
    s_logMissing = DataBlock::logMissingParameters;
    s_single = DataBlock::singleBlockChecking;
  }
  void TearDown() override
  {
    DataBlock::fatalOnMissingVar = s_fatalOnMissingVar;
    DataBlock::fatalOnBadVarType = s_fatalOnBadVarType;
    DataBlock::allowVarTypeChange = s_allowVarTypeChange;
    DataBlock::strongTypeChecking = s_strongTypeChecking;
    DataBlock::logMissingParameters = s_logMissing;
    DataBlock::singleBlockChecking = s_single;
    debug_set_log_callback(prevLog);
    vgs_fatal_handler = prevFatal;
    vgs_assertion_handler = prevAssert;
  }
};
