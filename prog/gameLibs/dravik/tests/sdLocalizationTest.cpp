/*
 * Loads small translation tables and checks what scripts get back from loc and the vesta look-up
 * functions. The fixture shuts the localization down around a test and registers the script
 * functions on the current VM. A test then fills a table through loadTable and runs one-line
 * scripts through eval, which folds the result's type, its text and any error into one comparable
 * string. Misses are counted from the captured log rather than from a return value.
 */
#include "sdHostEnv.h"

#include <coreUtil/localization.h>
#include <coreUtil/plural.h>
#include <ioSys/dataBlock.h>

using namespace dravik_host_test;

namespace
{
struct LocFixture : public HostFixture
{
  void SetUp() override
  {
    HostFixture::SetUp();
    // Localization state outlives a single test, so it is cleared before the test as well as after
    // it; a table left loaded would answer look-ups that are meant to miss.
    shutdown_localization();
    set_default_lang_override(nullptr);
    binddravik::register_vesta_localization_api(binddravik::get_vm());
  }
  void TearDown() override
  {
    shutdown_localization();
    HostFixture::TearDown();
  }
  // Rows of key;English;German; with plural rules when withRules (the language-aware loader).
  void loadTable(const std::string &rows, bool withRules)
  {
    if (withRules)
    {
      // This loader picks the column by language name, so the rows need a header. The plain branch
      // writes no header and passes column 0, the first text after the key: "greet;Hi;Hallo" gives
      // "Hi".
      std::string csv = "Key;English;German\n" + rows;
      dir.write("loc.csv", csv);
      DataBlock blk;
      blk.addBlock("locTable")->addStr("file", dir.path("loc.csv").c_str());
      ASSERT_TRUE(startup_localization_V2(blk, "English"));
    }
    else
    {
      dir.write("loc.csv", rows);
      ASSERT_TRUE(load_localization_table_from_csv(dir.path("loc.csv").c_str(), 0));
    }
  }
  std::string eval(const char *code)
  {
    SdoradivObject res;
    const char *err = binddravik::exec_script_code(code, &res);
    if (err)
      return std::string("error: ") + err;
    if (res.GetType() == OT_NULL)
      return "null";
    // The quotes keep a string apart from the bare words used for other outcomes: the text null
    // comes back as 'null', a null value as null.
    if (res.GetType() == OT_STRING)
      return "'" + std::string(res.ToString()) + "'";
    return "other";
  }
  int missingReports() const
  {
    int n = 0;
    for (auto &l : logged)
      n += l.text.find("error: no key") != std::string::npos; // the optional look-up notes misses at debug level
    return n;
  }
};
} // namespace

TEST_F(LocFixture, LocFallsBackAndFillsPlaceholders)
{
  loadTable("greet;Hi {name}!;Hallo {name}!\napples;{n} {n=apple/apples};x\nopen;{n} {n=a/b;x\nempty;[{n=}];x\n", false);
  // Without rules there is no plural form to choose, even for 1, which is why {n = 1} yields "1
  // apples" below.
  EXPECT_EQ(get_plural_form_id(1), -1);
  EXPECT_EQ(eval("return loc(\"absent\")"), "'absent'");
  EXPECT_EQ(eval("return loc(\"absent\", \"Default\")"), "'Default'");
  EXPECT_EQ(eval("return loc(null)"), "null");
  EXPECT_EQ(eval("return loc(\"greet\")"), "'Hi {name}!'");
  EXPECT_EQ(eval("return loc(\"greet\", {name = \"Bob\"})"), "'Hi Bob!'");
  EXPECT_EQ(eval("return loc(\"greet\", {other = \"Bob\"})"), "'Hi {name}!'");
  // no plural rules: the last form
  EXPECT_EQ(eval("return loc(\"apples\", {n = 3})"), "'3 apples'");
  EXPECT_EQ(eval("return loc(\"apples\", {n = 1})"), "'1 apples'");
  // a marker without its closing brace stays
  EXPECT_EQ(eval("return loc(\"open\", {n = 2})"), "'2 {n=a/b'");
  EXPECT_EQ(eval("return loc(\"empty\", {n = 2})"), "'[]'");
  // the later table alone counts
  EXPECT_EQ(eval("return loc(\"greet\", {name = \"A\"}, {name = \"B\"})"), "'Hi B!'");
  EXPECT_EQ(eval("return loc(\"greet\", 5)"), "error: Unexpected argument #3 type 5000002 for loc(greet)");
  // With a start position of 0, rfind can match at the front only, so this is a starts-with test
  // that leaves the rest of the message open.
  EXPECT_EQ(eval("return loc(5)").rfind("error: ", 0), 0u); // the mask takes a string or null only
  EXPECT_EQ(missingReports(), 0);
}

TEST_F(LocFixture, PluralRulesAndCaseInsensitiveLookup)
{
  loadTable("apples;{n} {n=apple/apples};{n} {n=Apfel/Äpfel}\nMixed;Upper;Oben\n", true);
  // The count selects among the forms split by "/": 1 takes "apple", 7 takes "apples".
  EXPECT_EQ(eval("return loc(\"apples\", {n = 1})"), "'1 apple'");
  EXPECT_EQ(eval("return loc(\"apples\", {n = 7})"), "'7 apples'");
  EXPECT_EQ(eval("return loc(\"apples\", {n = 2.9})"), "'2.9 apples'");
  // Keys are matched by case unless a boolean argument says otherwise. When two are given the
  // later one wins, so true followed by false misses "Mixed" again and returns the key.
  EXPECT_EQ(eval("return loc(\"mixed\")"), "'mixed'");
  EXPECT_EQ(eval("return loc(\"mixed\", true)"), "'Upper'");
  EXPECT_EQ(eval("return loc(\"mixed\", true, false)"), "'mixed'");
  EXPECT_EQ(eval("return vesta.getLocTextForLang(\"apples\", \"\")"), "null");
  // A language that the table lacks gives null, not the key as an ordinary miss would.
  EXPECT_EQ(eval("return vesta.getLocTextForLang(\"apples\", \"Klingon\")"), "null");
}

TEST_F(LocFixture, LookUps)
{
  loadTable("k;Text;T\nMixed;Upper;Oben\n", true);
  EXPECT_EQ(eval("return vesta.getLocText(\"k\")"), "'Text'");
  EXPECT_EQ(eval("return vesta.getLocText(\"nokey\")"), "'nokey'");
  EXPECT_EQ(eval("return vesta.getLocText(5)"), "error: Wrong argument type, expected 'string', got 'integer'");
  EXPECT_EQ(eval("return vesta.getLocText(\"a\", \"b\")").rfind("error: wrong number of parameters", 0), 0u);
  // Starts the count afresh, so misses logged by the look-ups above cannot be mistaken for those
  // below.
  logged.clear();
  EXPECT_EQ(eval("return vesta.getLocTextEx(\"nokey\", \"dflt\")"), "'dflt'");
  EXPECT_EQ(missingReports(), 0);
  // A key not used before is needed here, because "nokey" has already been looked up and a key is
  // reported once.
  EXPECT_EQ(eval("return vesta.getLocTextEx(\"otherkey\")"), "'otherkey'");
  EXPECT_EQ(missingReports(), 1); // without a default the miss is reported (once per key)
  EXPECT_EQ(eval("return vesta.getLocTextEx(\"k\")"), "'Text'");
  EXPECT_EQ(eval("return vesta.getLocTextEx(\"mixed\", \"d\")"), "'d'");
  EXPECT_EQ(eval("return vesta.getLocTextExCI(\"mixed\", \"d\")"), "'Upper'");
  EXPECT_EQ(eval("return vesta.getCurrentLanguage()"), "'English'");
  // Failed calls above must have cleaned up after themselves too, or the VM stack would not be
  // back at zero.
  EXPECT_EQ(sd_gettop(binddravik::get_vm()), 0);
}

// getLocText and runScript come from two registrations that share one script table. Running them
// in both orders shows that neither replaces the table the other has filled.
TEST_F(LocFixture, SharesTheVestaTable)
{
  binddravik::register_vesta_basic_api();
  EXPECT_EQ(eval("return typeof vesta.getLocText + typeof vesta.runScript"), "'functionfunction'");
  binddravik::register_vesta_localization_api(binddravik::get_vm());
  EXPECT_EQ(eval("return typeof vesta.getLocText + typeof vesta.runScript"), "'functionfunction'");
}
