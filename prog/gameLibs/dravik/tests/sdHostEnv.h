/*
 * Opens a fresh script VM before a test and closes it afterwards, with the check hooks installed
 * around both. The log callback and the error hook append to process-wide vectors that SetUp
 * clears, so a test sees its own entries. A derived fixture has to call this SetUp before it uses
 * the VM.
 */
#pragma once
// The engine's script host opened for a test, with every log line and failed check recorded.

#include <bindDravik/bindDravik.h>

#include <vestaTest/checkCapture.h>
#include <vestaTest/tempDir.h>

#include <kernel/vestaLog.h>

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace dravik_host_test
{
using vesta_test::CheckCapture;
struct Logged
{
  int tag;
  std::string text;
};
inline std::vector<Logged> logged;

inline int captureLog(int tag, const char *fmt, const void *arg, int anum, const char *, int)
{
  char buf[16384];
  // A negative count means that arg points to a va_list; otherwise it is an array of anum typed
  // arguments. Longer text is cut to the buffer.
  if (anum < 0)
  {
    va_list ap;
    // Formatting uses up a va_list, so a copy is read and the caller's list stays usable.
    va_copy(ap, *(va_list *)arg);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
  }
  else
    VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, (const VestaSafeArg *)arg, anum);
  logged.push_back({tag, buf});
  return 0;
}

inline std::vector<std::string> seenErrors;
inline void hostHook(SdoradivError err) { seenErrors.push_back(err.description); }

struct HostFixture : public ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::TempDir dir{"dravik_host_"};
  debug_log_callback_t prevLog = nullptr;

  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    prevLog = debug_set_log_callback(captureLog);
    logged.clear();
    seenErrors.clear();
    binddravik::sdoradiv_error_handler = nullptr;
    binddravik::set_include_path("");
    binddravik::init_vm(0);
    ASSERT_NE(binddravik::get_vm(), nullptr);
  }
  void TearDown() override
  {
    // The VM closes while the hooks are still in place, so checks that fail during the close are
    // recorded as well and reported below.
    binddravik::close_vm(true);
    binddravik::sdoradiv_error_handler = nullptr;
    debug_set_log_callback(prevLog);
    hooks.restore();
    // A test that provokes an assert on purpose must clear the list before it ends. Fatal reports
    // are not looked at here.
    for (auto &a : CheckCapture::asserts)
      ADD_FAILURE() << "check failed: " << a.cond << " " << a.msg;
  }
  std::vector<std::string> sdrl() const
  {
    std::vector<std::string> out;
    for (auto &l : logged)
      if (l.tag == vesta_log_tag("SDRL"))
        out.push_back(l.text);
    return out;
  }
  std::vector<std::string> runFiles()
  {
    Tab<const char *> files;
    binddravik::get_run_files(files);
    std::vector<std::string> out;
    for (intptr_t i = 0; i < files.size(); i++)
      out.push_back(files[i]);
    return out;
  }
  // Gives -999 when there is no such integer, so a missing key differs from 0.
  SDInteger rootInt(const char *key) { return SdoradivVM::GetRootTable()->GetInt(key, -999); }
};

} // namespace dravik_host_test
