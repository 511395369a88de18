/*
 * Turns a piece of script into a string that a test can compare: eval goes through run to compile
 * and execute, then through show for a result or lastError for a failure. SetUp installs the check
 * hooks before the machine opens, and TearDown shuts the machine down before it reads the recorded
 * checks, so those raised while opening or closing count too.
 */
#pragma once
// The calling thread's machine opened through the facade, with its print and error output collected
// and every failed check recorded; scripts compiled from text and run with the root table as `this`.

#include <vestaTest/checkCapture.h>

#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string>

namespace dravik_test
{
struct FacadeFixture : public ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  // Static because the print callbacks receive only the machine, not the fixture; SetUp empties
  // both so that no text carries over between tests.
  static inline std::string printed, errors;

  static void collectPrint(HSDORADIVVM, const SDChar *fmt, ...)
  {
    va_list ap;
    va_start(ap, fmt);
    printed += vformat(fmt, ap);
    va_end(ap);
  }
  static void collectError(HSDORADIVVM, const SDChar *fmt, ...)
  {
    va_list ap;
    va_start(ap, fmt);
    errors += vformat(fmt, ap);
    va_end(ap);
  }
  static std::string vformat(const char *fmt, va_list ap)
  {
    char buf[16384];
    // Output past 16383 characters of one call is cut off.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    return buf;
  }

  HSDORADIVVM vm() const { return SdoradivVM::_VM; }

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    printed.clear();
    errors.clear();
    SdoradivVM::Init(0);
    ASSERT_NE(vm(), nullptr);
    sd_setprintfunc(vm(), collectPrint, collectError);
  }
  void TearDown() override
  {
    SdoradivVM::Shutdown(true);
    hooks.restore();
    for (auto &a : vesta_test::CheckCapture::asserts)
      ADD_FAILURE() << "check failed: " << a.cond << " " << a.msg;
  }

  // Compiles and runs src; the result, or "error: <last error>".
  bool run(const char *src, SdoradivObject &res, const char *name = "test.nut")
  {
    // False covers both a failed compile and a failed run; the caller reads the reason with
    // lastError.
    SdoradivObject fn;
    if (!SdoradivVM::CompileBuffer(src, fn, name))
      return false;
    return SdoradivVM::RunScript(fn, res);
  }
  std::string eval(const char *src, const char *name = "test.nut")
  {
    SdoradivObject res;
    SDInteger top = sd_gettop(vm());
    bool ok = run(src, res, name);
    // The stack must be level after failures as well, so a leftover slot is caught at the script
    // that left it.
    EXPECT_EQ(sd_gettop(vm()), top) << src;
    if (!ok)
      return "error: " + lastError();
    return show(res);
  }
  std::string lastError()
  {
    sd_getlasterror(vm());
    const SDChar *s = nullptr;
    // The text is copied into r before the pop, since the string may not outlive its stack slot.
    std::string r = sd_gettype(vm(), -1) == OT_STRING && SD_SUCCEEDED(sd_getstring(vm(), -1, &s)) ? s : "(not a string)";
    sd_pop(vm(), 1);
    return r;
  }
  static std::string show(const SdoradivObject &o)
  {
    char buf[64];
    switch (o.GetType())
    {
      case OT_NULL: return "null";
      case OT_INTEGER: return std::to_string(o.ToInteger());
      case OT_FLOAT: snprintf(buf, sizeof(buf), "%gf", double(o.ToFloat())); return buf;
      case OT_BOOL: return o.ToBool() ? "true" : "false";
      // The quotes keep the string '42' distinct from the integer 42.
      case OT_STRING: return "'" + std::string(o.ToString()) + "'";
      case OT_TABLE: return "table";
      case OT_ARRAY: return "array";
      case OT_INSTANCE: return "instance";
      default: return "other";
    }
  }
  static std::vector<vesta_test::CheckCapture::Assertion> takeAsserts()
  {
    auto a = vesta_test::CheckCapture::asserts;
    vesta_test::CheckCapture::asserts.clear();
    return a;
  }
};
} // namespace dravik_test
