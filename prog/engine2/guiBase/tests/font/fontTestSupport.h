/*
 * Tests take their input from a temporary folder that is filled on first use, and observe the
 * engine's messages through an object that swaps in three process-wide handlers and puts the
 * previous ones back when destroyed. The handlers capture nothing, so what they record goes into
 * static vectors, which stay readable until the next such object clears them. Two objects alive at
 * once would share one record, so a test should hold only one.
 */
#pragma once
// Shared by the font tests: the generator's files, captured log lines, failed checks and fatal errors.
#include <baseUtil/vestaSafeArg.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <vector>

namespace font_test
{
// Runs the generator once per program; the folder of its files.
inline const std::string &files()
{
  static std::string dir;
  if (dir.empty())
  {
    char tmpl[] = "/tmp/vesta_font_XXXXXX";
    // mkdtemp writes the unique suffix into the array it is given, so the template has to be a
    // writable local.
    dir = mkdtemp(tmpl);
    const std::string cmd = FONT_TEST_PYTHON " " FONT_TEST_GENERATOR " '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  return dir;
}

inline std::string file(const char *name) { return files() + "/" + name; }

struct Capture
{
  static inline std::vector<std::string> log, checks, fatals;
  vgs_assertion_handler_t prevAssert = vgs_assertion_handler;
  bool (*prevFatal)(const char *, const char *, const char *, int) = vgs_fatal_handler;
  debug_log_callback_t prevLog;

  Capture()
  {
    log.clear(), checks.clear(), fatals.clear();
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *fmt,
                              const VestaSafeArg *args, int n) {
      char buf[512] = "";
      if (fmt) VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, args, n);
      // Condition and message are joined by a bar so that one string matches both; a check without
      // a message ends in the bar.
      checks.push_back(std::string(cond ? cond : "") + "|" + buf);
      return false;
    };
    vgs_fatal_handler = [](const char *msg, const char *, const char *, int) {
      fatals.push_back(msg ? msg : "");
      return false;
    };
    prevLog = debug_set_log_callback([](int, const char *fmt, const void *arg, int anum, const char *, int) {
      char buf[1024];
      VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, arg, anum);
      log.push_back(buf);
      return 0;
    });
  }
  ~Capture()
  {
    vgs_assertion_handler = prevAssert;
    vgs_fatal_handler = prevFatal;
    debug_set_log_callback(prevLog);
  }
  static bool logged(const std::string &part)
  {
    for (auto &l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  static bool checked(const std::string &part)
  {
    for (auto &l : checks)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};
} // namespace font_test
