#pragma once

// Shared fixtures: captured checks, fatal errors and log lines, temporary files, a settings block
// behind the settings hook, and a fresh localization table per test.

#include <gtest/gtest.h>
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

struct LocHarness
{
  struct Assertion
  {
    std::string cond, msg;
  };
  static inline std::vector<Assertion> asserts;
  static inline std::vector<std::string> fatals;
  static inline std::vector<std::pair<int, std::string>> logs;
  static inline DataBlock *settings = nullptr;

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
    asserts.push_back({cond ? cond : "", fmt(f, a, n)});
    return false;
  }
  static bool onFatal(const char *msg, const char *, const char *, int)
  {
    fatals.push_back(msg ? msg : "");
    return false; // carry on, the caller reports failure
  }
  static int onLog(int tag, const char *f, const void *arg, int anum, const char *, int)
  {
    if (anum >= 0)
      logs.push_back({tag, fmt(f, (const VestaSafeArg *)arg, anum)});
    return 0;
  }
  static DataBlock *getSettings() { return settings; }

  static void clear()
  {
    asserts.clear();
    fatals.clear();
    logs.clear();
  }
  static bool hasAssert(const std::string &cond)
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
  static int logsWith(int level, const std::string &s)
  {
    int n = 0;
    for (auto &l : logs)
      if (l.first == level && l.second.find(s) != std::string::npos)
        n++;
    return n;
  }
};

// Temporary folder removed at the end of the test.
struct TempDir
{
  std::string path;
  TempDir()
  {
    char tmpl[] = "/tmp/loctestXXXXXX";
    const char *p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
  }
  ~TempDir()
  {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0)
      fprintf(stderr, "cannot remove %s\n", path.c_str());
  }
  std::string write(const std::string &name, const std::string &data) const
  {
    std::string fn = path + "/" + name;
    FILE *fp = fopen(fn.c_str(), "wb");
    if (fp)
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
  vgs_assertion_handler_t prevAssert = nullptr;
  bool (*prevFatal)(const char *, const char *, const char *, int) = nullptr;
  debug_log_callback_t prevLog = nullptr;
  DataBlock *(*prevSettings)() = nullptr;

  void SetUp() override
  {
    vd_init_local_conv();
    LocHarness::clear();
    LocHarness::settings = nullptr;
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &LocHarness::onAssert;
    prevFatal = vgs_fatal_handler;
    vgs_fatal_handler = &LocHarness::onFatal;
    prevLog = debug_set_log_callback(&LocHarness::onLog);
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
    debug_set_log_callback(prevLog);
    vgs_fatal_handler = prevFatal;
    vgs_assertion_handler = prevAssert;
    LocHarness::settings = nullptr;
  }
};

// Output of a Python program run with Debian's interpreter (input on stdin).
inline std::string run_python(const std::string &script, const std::string &input)
{
  TempDir d;
  std::string sp = d.write("s.py", script);
  std::string ip = d.write("in.bin", input);
  std::string cmd = "/usr/bin/python3 '" + sp + "' < '" + ip + "'";
  FILE *fp = popen(cmd.c_str(), "r");
  std::string out;
  if (!fp)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
    out.append(buf, n);
  pclose(fp);
  return out;
}

inline bool has_python() { return access("/usr/bin/python3", X_OK) == 0; }
