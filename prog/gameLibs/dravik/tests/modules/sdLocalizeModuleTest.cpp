// The localization look-ups as the native module "vesta.localize", reached through require.

#include "sdModulesEnv.h"

#include <coreUtil/localization.h>
#include <coreUtil/plural.h>
#include <ioSys/dataBlock.h>

#include <algorithm>

using namespace dravik_modules_test;

namespace
{
// Starts localization from a small two-language table, registers the look-ups with the module
// manager and evaluates script expressions over them as text. The localization state is shared by
// the whole process, so set-up shuts down what may be running before it starts its own, and
// tear-down shuts it down again. The tests go through eval, which wraps an expression in a module
// of its own, so that results and raised errors can both be compared as strings.
struct LocalizeModule : public ModulesFixture
{
  void SetUp() override
  {
    ModulesFixture::SetUp();
    shutdown_localization();
    set_default_lang_override(nullptr);
    // The key Mixed has a capital letter, which lets a look-up as "mixed" tell the exact searches
    // from those that ignore case.
    put("loc.csv", "Key;English;German\nk;Text;T\nMixed;Upper;Oben\ngreet;Hi {name}!;Hallo {name}!\n");
    DataBlock blk;
    blk.addBlock("locTable")->addStr("file", p("loc.csv").c_str());
    // The table of every language, for the look-up in a named one.
    blk.addBlock("locTableFull")->addStr("file", p("loc.csv").c_str());
    blk.addBlock("text_translation")->addStr("lang", "German");
    ASSERT_TRUE(startup_localization_V2(blk, "English"));
    binddravik::register_vesta_localization_module(mgr.get());
  }
  void TearDown() override
  {
    shutdown_localization();
    ModulesFixture::TearDown();
  }
  // The value of a script expression over the module bound to L, as text; "error: ..." when it raised one.
  std::string eval(const std::string &expr)
  {
    // A loaded module is not run again, so a fixed file name would keep giving the first result.
    // The counter yields t1.nut, t2.nut and so on.
    put("t" + std::to_string(++files) + ".nut", "local L = require(\"vesta.localize\")\n"
                                                 "try { return " + expr + " } catch (e) { return \"error: \" + e }");
    Sdrat::Object ex;
    String err;
    // The script's own try cannot catch an error in compiling it; that arrives here and gets a
    // different prefix.
    if (!require("t" + std::to_string(files) + ".nut", ex, err))
      return std::string("load error: ") + err.str();
    return text(ex);
  }
  int files = 0;
};
} // namespace

TEST_F(LocalizeModule, EveryEntryAnswersThroughRequire)
{
  // The wanted values are the script string forms, so a null result reads "null" and a boolean
  // "true". For the key "mixed", getLocTextEx falls back to its default while getLocTextExCI finds
  // "Upper".
  const struct
  {
    const char *expr, *want;
  } cases[] = {
    {"L.loc(\"greet\", {name = \"Bob\"})", "Hi Bob!"},
    {"L.loc(\"absent\", \"Default\")", "Default"},
    {"L.loc(\"mixed\", true)", "Upper"},
    {"L.getLocText(\"k\")", "Text"},
    {"L.getLocText(\"nokey\")", "nokey"},
    {"L.getLocTextForLang(\"k\", \"German\")", "T"},
    {"L.getLocTextForLang(\"k\", \"\")", "null"},
    {"L.getLocTextEx(\"nokey\", \"dflt\")", "dflt"},
    {"L.getLocTextEx(\"mixed\", \"d\")", "d"},
    {"L.getLocTextExCI(\"mixed\", \"d\")", "Upper"},
    {"L.doesLocTextExist(\"k\")", "true"},
    {"L.doesLocTextExist(\"Mixed\")", "true"},
    {"L.doesLocTextExist(\"nokey\")", "false"},
    {"L.doesLocTextExist(\"mixed\")", "false"}, // the look-up heeds case
    {"L.doesLocTextExist(\"K\")", "false"},
    {"L.getCurrentLanguage()", "English"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval(c.expr), c.want) << c.expr;
  // The natives must leave the VM stack balanced, after look-ups that find nothing as well.
  EXPECT_EQ(sd_gettop(vm), 0);
}

TEST_F(LocalizeModule, ArgumentChecks)
{
  const struct
  {
    const char *expr, *errorStart;
  } cases[] = {
    {"L.doesLocTextExist(5)", "parameter 1 has an invalid type"},
    {"L.doesLocTextExist()", "wrong number of parameters"},
    {"L.doesLocTextExist(\"k\", \"x\")", "wrong number of parameters"},
    {"L.getLocText(5)", "Wrong argument type, expected 'string', got 'integer'"},
    {"L.loc(\"k\", 5)", "Unexpected argument #3 type 5000002 for loc(k)"},
  };
  for (const auto &c : cases)
  {
    const std::string got = eval(c.expr);
    // The text is searched for anywhere in the result, because eval puts "error: " in front of it.
    EXPECT_NE(got.find(c.errorStart), std::string::npos) << c.expr << " gave " << got;
  }
}

TEST_F(LocalizeModule, HoldsTheSevenEntriesAndNothingElse)
{
  // The names are sorted since a table gives its slots in no fixed order. An added or renamed
  // entry has to be entered in this list.
  EXPECT_EQ(eval("(function() { local n = []; foreach (k, v in L) n.append(k + \":\" + typeof v); n.sort(); "
                 "return \" \".join(n) })()"),
    "doesLocTextExist:function getCurrentLanguage:function getLocText:function getLocTextEx:function "
    "getLocTextExCI:function getLocTextForLang:function loc:function");
  // The root table is left alone: only the other registrar puts loc there.
  EXPECT_EQ(eval("\"loc\" in getroottable()"), "false");
  EXPECT_EQ(eval("require(\"vesta.localize\") == L"), "true");
}
