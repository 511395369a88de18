/*
 * Checks the error and call stack text of the standard aux library on its three ways out: in
 * pieces through the error function, as a C string, and as a script string. Scripts call small
 * native functions that run the library from inside a live call, so there is a real stack to list.
 * What these functions and the error function catch goes into two globals, which the fixture
 * empties before each test. A test that triggers output twice must empty them itself in between.
 */
#include "sdFacadeEnv.h"

#include <sdstdlib/sdstdaux.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

using namespace dravik_test;

namespace
{
std::vector<std::string> fragments;
// Stores one element per call, so a test can check where the library splits its output as well as
// the text. vsnprintf cuts a piece at 8191 characters.
void collectFragment(HSDORADIVVM, const SDChar *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char buf[8192];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  fragments.push_back(buf);
}

std::string listing;
// Takes the same listing twice within one call, first as a C string kept in `listing`, then as the
// script's return value, so both describe the same stack.
SDInteger nativeListing(HSDORADIVVM v)
{
  SDChar *text = sdstd_getcallstack(v);
  listing = text ? text : "(null)";
  // The caller owns the returned buffer; `listing` already holds its own copy, and free accepts
  // null.
  free(text);
  return sdstd_pushcallstack(v);
}

SDInteger nativeThrowf(HSDORADIVVM v)
{
  // Argument 1 is at stack index 2, because index 1 holds `this`.
  SDInteger n = 0;
  sd_getinteger(v, 2, &n);
  std::string body(size_t(n), 'e');
  return sdstd_throwerrorf(v, "long %s end %d", body.c_str(), 7);
}

struct AuxFixture : public FacadeFixture
{
  void SetUp() override
  {
    FacadeFixture::SetUp();
    fragments.clear();
    listing.clear();
    // Needs the machine, so it comes after the base SetUp. Only the error function differs from
    // the usual collectors.
    sd_setprintfunc(vm(), collectPrint, collectFragment);
  }
};
} // namespace

TEST_F(AuxFixture, UncaughtErrorIsLoggedFragmentByFragment)
{
  EXPECT_EQ(eval("function inner(x) {\n  local big = 5000000000\n  local tenth = 0.1\n  throw \"broken\"\n}\ninner(\"arg\")",
              "aux.nut"),
    "error: broken");
  std::vector<std::string> want = {"\nAN ERROR HAS OCCURRED [broken]\n", "\nCALLSTACK\n",
    "*FUNCTION [inner()] aux.nut line [4]\n", "*FUNCTION [__main__()] aux.nut line [6]\n", "\nLOCALS\n"};
  ASSERT_GE(fragments.size(), want.size());
  // Only the header, the frames and the LOCALS title are checked by position; the locals are
  // searched for in any order.
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ(fragments[i], want[i]) << i;
  auto has = [&](const std::string &f) { return std::find(fragments.begin(), fragments.end(), f) != fragments.end(); };
  EXPECT_TRUE(has("[big] 5000000000\n"));
  // 0.1 as a 32-bit float is 0.100000001490116..., shown here to 14 digits.
  EXPECT_TRUE(has("[tenth] 0.10000000149012\n"));
  EXPECT_TRUE(has("[x] \"arg\"\n"));
}

TEST_F(AuxFixture, NonStringErrorAndNoErrorFunction)
{
  eval("throw [1]");
  ASSERT_FALSE(fragments.empty());
  EXPECT_EQ(fragments[0], "\nAN ERROR HAS OCCURRED [unknown]\n");
  fragments.clear();
  sd_setprintfunc(vm(), collectPrint, nullptr);
  eval("throw \"quiet\"");
  sdstd_printcallstack(vm());
  EXPECT_TRUE(fragments.empty());
  EXPECT_EQ(errors, "");
}

TEST_F(AuxFixture, ListingAsStringMatchesPrintedOne)
{
  SdoradivVM::CreateFunctionGlobal(nativeListing, "listing", "*");
  // a listing longer than many 128-byte steps keeps every character
  std::string src = "local s = \"" + std::string(300, 'q') + "\"\nreturn listing()";
  SdoradivObject res;
  ASSERT_TRUE(run(src.c_str(), res, "list.nut"));
  ASSERT_EQ(res.GetType(), OT_STRING);
  EXPECT_EQ(std::string(res.ToString()), listing);
  // rfind with position 0 can match only at the start, so this is a "starts with" check. It also
  // shows that the native function's own frame is not listed.
  EXPECT_EQ(listing.rfind("\nCALLSTACK\n*FUNCTION [__main__()] list.nut line [2]\n\nLOCALS\n", 0), 0u) << listing;
  EXPECT_NE(listing.find("[s] \"" + std::string(300, 'q') + "\"\n"), std::string::npos);
  // the same text, fragment for fragment, through the error function
  SdoradivVM::CreateFunctionGlobal(
    [](HSDORADIVVM v) -> SDInteger {
      sdstd_printcallstack(v);
      return 0;
    },
    "printed", "*");
  fragments.clear();
  // Built in place: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
  std::string printedSrc = "local s = \"";
  printedSrc.append(300, 'q').append("\"\nreturn printed()");
  ASSERT_TRUE(run(printedSrc.c_str(), res, "list.nut"));
  std::string joined;
  for (auto &f : fragments)
    joined += f;
  EXPECT_EQ(joined, listing);
}

TEST_F(AuxFixture, ListingGrowsAtTheExactBoundary)
{
  // lengths around the 128-byte steps: every listing must come back whole
  SdoradivVM::CreateFunctionGlobal(nativeListing, "listing", "*");
  // Lengths run from 40 to 299, a span of more than two steps of 128, and the stride of 7 shifts
  // where each listing ends within a step.
  for (int n = 40; n < 300; n += 7)
  {
    std::string src = "local s = \"" + std::string(size_t(n), 'z') + "\"\nreturn listing()";
    SdoradivObject res;
    ASSERT_TRUE(run(src.c_str(), res, "b.nut"));
    EXPECT_NE(listing.find("[s] \"" + std::string(size_t(n), 'z') + "\"\n"), std::string::npos) << n;
    // The last line is 13 characters long with its line feed; a listing cut short would lose it
    // first.
    EXPECT_EQ(listing.substr(listing.size() - 13), "[this] TABLE\n") << n;
  }
}

TEST_F(AuxFixture, ThrowErrorFormatsLongMessagesWhole)
{
  SdoradivVM::CreateFunctionGlobal(nativeThrowf, "throwf", "n");
  // The fixed text adds 11 characters, so the messages are 11, 211, 261 and 1011 long.
  for (int n : {0, 200, 250, 1000})
  {
    std::string r = eval((std::string("return throwf(") + std::to_string(n) + ")").c_str());
    EXPECT_EQ(r, "error: long " + std::string(size_t(n), 'e') + " end 7") << n;
  }
}
