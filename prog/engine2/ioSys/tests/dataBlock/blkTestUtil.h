/*
 * Records what block code reports so that tests can compare it, and keeps one test's settings from
 * leaking into the next. SetUp clears earlier captures, installs the hooks and saves six static
 * DataBlock settings; TearDown writes the settings back and then restores the hooks. A CapturePipe
 * collects reports only while a test has it installed, whereas BlkHarness gives access to the
 * captured checks, fatal errors and log lines.
 */
#pragma once

// Shared fixtures: capture of block error reports (pipe), failed checks, fatal errors and log lines,
// and restoration of the process-wide block settings after each test.

#include <gtest/gtest.h>
#include <vestaTest/checkCapture.h>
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
  // Building a std::string from a null pointer is undefined, so a null text is stored as "(null)".
  void reportError(const char *t, bool f) override { reps.push_back({t ? t : "(null)", f}); }
  void clear() { reps.clear(); }
};

struct BlkHarness : vesta_test::CheckCapture
{
  static int errorLogsWith(const std::string &s) { return logsWith(LOGLEVEL_ERR, s); }
};

class BlkTest : public ::testing::Test
{
protected:
  vesta_test::CheckCaptureHooks hooks;
  bool s_fatalOnMissingVar, s_fatalOnBadVarType, s_allowVarTypeChange, s_strongTypeChecking, s_logMissing, s_single;

  void SetUp() override
  {
    // The captures are static and would otherwise still hold the previous test's entries.
    BlkHarness::clear();
    hooks.install();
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
    hooks.restore();
  }
};
