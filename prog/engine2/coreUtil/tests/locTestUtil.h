#pragma once

// Shared fixtures: captured checks, fatal errors and log lines, temporary files, a settings block
// behind the settings hook, and a fresh localization table per test.

#include <gtest/gtest.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/tempDir.h>
#include <coreUtil/localization.h>
#include <coreUtil/locTable.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

struct LocHarness : vesta_test::CheckCapture
{
  static inline DataBlock *settings = nullptr;
  static DataBlock *getSettings() { return settings; }
};

// Temporary folder removed at the end of the test.
struct TempDir : vesta_test::TempDir
{
  std::string path;
  TempDir() : vesta_test::TempDir("loctest"), path(root.empty() ? "/tmp" : root) {}
  // Writes data as path/name and returns that file name.
  std::string write(const std::string &name, const std::string &data) const
  {
    std::string fn = path + "/" + name;
    if (FILE *fp = fopen(fn.c_str(), "wb"))
    {
      fwrite(data.data(), 1, data.size(), fp);
      fclose(fp);
    }
    return fn;
  }
};

class LocTest : public ::testing::Test
{
protected:
  vesta_test::CheckCaptureHooks hooks;
  DataBlock *(*prevSettings)() = nullptr;

  void SetUp() override
  {
    vd_init_local_conv();
    LocHarness::clear();
    LocHarness::settings = nullptr;
    hooks.install();
    prevSettings = vgs_get_settings;
    vgs_get_settings = &LocHarness::getSettings;
    shutdown_localization();
    clear_rta_localization();
    set_default_lang_override(nullptr);
    ves_on_duplicate_loc_key = nullptr;
  }
  void TearDown() override
  {
    shutdown_localization();
    clear_rta_localization();
    set_default_lang_override(nullptr);
    ves_on_duplicate_loc_key = nullptr;
    vgs_get_settings = prevSettings;
    hooks.restore();
    LocHarness::settings = nullptr;
  }
};

// Output of a Python program run with Debian's interpreter (input on stdin).
inline std::string run_python(const std::string &script, const std::string &input)
{
  TempDir d;
  std::string sp = d.write("s.py", script);
  std::string ip = d.write("in.bin", input);
  return run_command("/usr/bin/python3 '" + sp + "' < '" + ip + "'");
}

inline bool has_python() { return access("/usr/bin/python3", X_OK) == 0; }
