/*
 * Checks which plural form a count gets and how a language's rule is put in place. The rule
 * functions are called directly first, with hand-picked counts and against formulas run in Python,
 * and then looked up by language name. The remaining tests write CSV files to a temporary folder,
 * describe them in a DataBlock and run the start-up functions. After that they ask for texts and
 * form numbers, where -1 means that no rule applies.
 */
#include "locTestUtil.h"

#include <coreUtil/plural.h>
#include <kernel/vestaProcess.h>

#include <sstream>

namespace
{
class PluralTest : public LocTest
{
protected:
  // Lives as long as the fixture object, which is past TearDown, so localization is shut down
  // before the folder goes.
  TempDir dir;
};
} // namespace

TEST_F(PluralTest, RulesFromEdgeCases)
{
  // The counts sit where the rules turn. 111 ends in 1, but its last two digits are 11, so
  // slavic_plural gives 2 and not 0. For romanian_plural 101 leaves 1 after division by 100, which
  // is in the 1 to 19 range and gives 1, while 20 gives 2. Negative counts get the last form of
  // their rule.
  struct Case
  {
    plural_form_fn_t fn;
    int n, form;
  } cases[] = {
    {slavic_plural, 1, 0}, {slavic_plural, 2, 1}, {slavic_plural, 5, 2}, {slavic_plural, 11, 2}, {slavic_plural, 21, 0},
    {slavic_plural, 22, 1}, {slavic_plural, 111, 2}, {slavic_plural, 0, 2}, {slavic_plural, -1, 2},
    {polish_plural, 1, 0}, {polish_plural, 2, 1}, {polish_plural, 12, 2}, {polish_plural, 22, 1}, {polish_plural, 0, 2},
    {polish_plural, -2, 2}, {czech_plural, 1, 0}, {czech_plural, 3, 1}, {czech_plural, 5, 2}, {czech_plural, -3, 2},
    {romanian_plural, 0, 1}, {romanian_plural, 1, 0}, {romanian_plural, 19, 1}, {romanian_plural, 20, 2},
    {romanian_plural, 101, 1}, {romanian_plural, -5, 2}, {indo_europian_plural, 1, 0}, {indo_europian_plural, 0, 1},
    {indo_europian_plural, -1, 1}, {null_plural, 1, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.fn(c.n), c.form) << c.n;
}

// The standard gettext Plural-Forms formulas of the same languages, evaluated by Python.
TEST_F(PluralTest, MatchesGettextFormulas)
{
  if (!has_python())
    GTEST_SKIP() << "no /usr/bin/python3";
  // Each formula prints one line with its forms for 0 to 1000, so the output is 5 x 1001 numbers.
  const char *script =
    "forms = [\n"
    " lambda n: 0 if n == 1 else 1,\n"
    " lambda n: 0 if n%10==1 and n%100!=11 else (1 if n%10>=2 and n%10<=4 and (n%100<10 or n%100>=20) else 2),\n"
    " lambda n: 0 if n==1 else (1 if n>=2 and n<=4 else 2),\n"
    " lambda n: 0 if n==1 else (1 if n%10>=2 and n%10<=4 and (n%100<10 or n%100>=20) else 2),\n"
    " lambda n: 0 if n==1 else (1 if (n==0 or (n%100>0 and n%100<20)) else 2),\n"
    "]\n"
    "for f in forms:\n"
    "  print(' '.join(str(f(n)) for n in range(0, 1001)))\n";
  std::istringstream is(run_python(script, ""));
  // Must keep the order of the formulas in the script, because the numbers are read one after
  // another with no label. Swapping the Czech and Polish entries, for instance, would first fail
  // at 22.
  plural_form_fn_t fns[] = {indo_europian_plural, slavic_plural, czech_plural, polish_plural, romanian_plural};
  for (plural_form_fn_t fn : fns)
    for (int n = 0; n <= 1000; n++)
    {
      // When the output runs out, the extraction leaves -9 in place. No rule returns that, so
      // missing output fails the comparison.
      int want = -9;
      is >> want;
      ASSERT_EQ(fn(n), want) << "n=" << n;
    }
}

TEST_F(PluralTest, RuleOfLanguage)
{
  // Names match exactly: a trailing space or a small first letter already leads to null_plural,
  // and so does a null name.
  struct Case
  {
    const char *lang;
    plural_form_fn_t fn;
  } cases[] = {
    {"Turkish", indo_europian_plural}, {"Portuguese", indo_europian_plural}, {"Hungarian", indo_europian_plural},
    {"Georgian", indo_europian_plural}, {"Greek", indo_europian_plural}, {"Russian", slavic_plural},
    {"Serbian", slavic_plural}, {"Ukrainian", slavic_plural}, {"Belarusian", slavic_plural}, {"Croatian", slavic_plural},
    {"Polish", polish_plural}, {"Czech", czech_plural}, {"Romanian", romanian_plural},
    // English to Spanish are matched by the start-up before it asks.
    {"English", null_plural}, {"Spanish", null_plural}, {"Russian ", null_plural}, {"russian", null_plural},
    {"Japanese", null_plural},
    {nullptr, null_plural},
  };
  for (const Case &c : cases)
    EXPECT_EQ(get_plural_form_function_for_lang(c.lang), c.fn) << (c.lang ? c.lang : "(null)");
}

TEST_F(PluralTest, StartupFromBlock)
{
  // Both files define k, which shows whose text wins; only_a is in the first file alone and shows
  // that the files are merged.
  std::string a = dir.write("a.csv", "Key;English;Russian\nk;A-en;A-ru\nonly_a;x;y\n");
  std::string b = dir.write("b.csv", "Key;English;Russian\nk;B-en;B-ru\n");
  EXPECT_EQ(get_plural_form_id(1), -1); // no table

  // In the listed order the later file overrides the earlier one, giving B-ru. With reverseLoad
  // the first file has the last word, giving A-ru.
  struct Case
  {
    bool reverse;
    const char *text;
  } cases[] = {{false, "B-ru"}, {true, "A-ru"}};
  for (const Case &c : cases)
  {
    shutdown_localization();
    DataBlock blk;
    DataBlock *lt = blk.addBlock("locTable");
    lt->addStr("file", a.c_str());
    lt->addStr("file", (dir.path + "/missing.csv").c_str());
    lt->addStr("file", b.c_str());
    blk.setBool("reverseLoad", c.reverse);
    LocHarness::clear();
    // The missing file in the middle makes the start-up return false, yet the files on both sides
    // of it are loaded, as the lookups below show.
    EXPECT_FALSE(startup_localization_V2(blk, "Russian"));
    EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_ERR, "can't load localization table from " + dir.path + "/missing.csv"), 1);
    EXPECT_STREQ(get_localized_text(get_localized_text_id("k")), c.text);
    EXPECT_STREQ(get_localized_text(get_localized_text_id("only_a")), "y");
    EXPECT_EQ(get_plural_form_id(21), 0);
    EXPECT_EQ(get_plural_form_id(22), 1);
    EXPECT_EQ(get_plural_form_id(25), 2);
  }

  // The plain loader installs no rule.
  shutdown_localization();
  ASSERT_TRUE(load_localization_table_from_csv_V2(a.c_str(), "Russian"));
  EXPECT_EQ(get_plural_form_id(1), -1);

  // The language from the block when none is given.
  shutdown_localization();
  DataBlock blk;
  blk.addBlock("locTable")->addStr("file", a.c_str());
  blk.setStr("default_lang", "Russian");
  EXPECT_TRUE(startup_localization_V2(blk));
  EXPECT_STREQ(get_localized_text(get_localized_text_id("k")), "A-ru");
}

TEST_F(PluralTest, StartupInstallsRuleOfLanguage)
{
  // There is only an English column, and the start-up still succeeds for each language below: the
  // rule follows the language name, not the columns found.
  std::string a = dir.write("a.csv", "Key;English\nk;v\n");
  struct Case
  {
    const char *lang;
    // Expected forms for the counts 1, 2 and 5; these three tell the two-form rules from the
    // three-form ones.
    int one, two, five;
  } cases[] = {
    {"English", 0, 1, 1}, {"French", 0, 1, 1}, {"Italian", 0, 1, 1}, {"German", 0, 1, 1}, {"Spanish", 0, 1, 1},
    {"Turkish", 0, 1, 1}, {"Russian", 0, 1, 2}, {"Czech", 0, 1, 2}, {"Japanese", -1, -1, -1},
  };
  for (const Case &c : cases)
  {
    shutdown_localization();
    DataBlock blk;
    blk.addBlock("locTable")->addStr("file", a.c_str());
    ASSERT_TRUE(startup_localization_V2(blk, c.lang)) << c.lang;
    EXPECT_EQ(get_plural_form_id(1), c.one) << c.lang;
    EXPECT_EQ(get_plural_form_id(2), c.two) << c.lang;
    EXPECT_EQ(get_plural_form_id(5), c.five) << c.lang;
  }
}

TEST_F(PluralTest, FullPartRulesByLanguage)
{
  // Esperanto has a column but no plural rule, so its form number is -1 although it is in the
  // list.
  std::string full = dir.write("full.csv", "Key;English;Polish;Czech;Esperanto\nk;e;p;c;x\n");
  DataBlock blk;
  blk.addBlock("locTableFull")->addStr("file", full.c_str());
  DataBlock *tr = blk.addBlock("text_translation");
  DataBlock *plat = tr->addBlock(get_platform_string_id());
  plat->addStr("lang", "Polish");
  plat->addStr("lang", "Czech");
  plat->addStr("lang", "Esperanto");
  tr->addStr("lang", "English"); // the platform sub-block wins
  ASSERT_TRUE(startup_localization_V2(blk, "English"));
  // The same count separates the two rules: 22 ends in 2, which gives form 1 in Polish, while the
  // Czech rule takes only 2 to 4 themselves and gives 2.
  EXPECT_EQ(get_plural_form_id_for_lang("Polish", 22), 1);
  EXPECT_EQ(get_plural_form_id_for_lang("Czech", 22), 2);
  EXPECT_EQ(get_plural_form_id_for_lang("Esperanto", 1), -1);
  EXPECT_EQ(get_plural_form_id_for_lang("English", 1), -1); // not in the list
  EXPECT_EQ(get_plural_form_id_for_lang("", 1), -1);
  EXPECT_EQ(get_plural_form_id_for_lang(nullptr, 1), -1);
  EXPECT_EQ(get_plural_form_id(1), 0);
  EXPECT_STREQ(get_localized_text_for_lang("k", "Czech"), "c");

  // A new language list keeps the texts of the languages it still lists.
  DataBlock blk2;
  // There is no shutdown before this second start-up, so the texts loaded above are still there to
  // be kept or dropped.
  blk2.addBlock("locTableFull")->addStr("file", dir.write("f2.csv", "Key;Czech;German\nk2;c2;g2\n").c_str());
  DataBlock *tr2 = blk2.addBlock("text_translation");
  tr2->addStr("lang", "German");
  tr2->addStr("lang", "Czech");
  ASSERT_TRUE(startup_localization_V2(blk2, "English"));
  EXPECT_STREQ(get_localized_text_for_lang("k", "Czech"), "c");
  // German now stands first in the list, where Polish stood. It must not inherit the Polish text
  // of k.
  EXPECT_EQ(get_localized_text_for_lang("k", "German"), nullptr);
  EXPECT_STREQ(get_localized_text_for_lang("k2", "German"), "g2");
  EXPECT_EQ(get_plural_form_id_for_lang("German", 2), 1);
  EXPECT_EQ(get_localized_text_for_lang("k", "Polish"), nullptr);
  EXPECT_TRUE(LocHarness::asserts.empty());
}

TEST_F(PluralTest, OldFormatStartup)
{
  // This format has no header row. The 1 passed below picks the value column counted from zero
  // after the key: 0 would be "zero", 1 is "one".
  std::string a = dir.write("old.csv", "k;zero;one\n");
  DataBlock blk;
  blk.addBlock("locTable")->addStr("file", a.c_str());
  // An empty block is enough to cause the error line, and the start-up still returns true.
  blk.addBlock("locTableFull");
  EXPECT_TRUE(startup_localization(blk, 1));
  EXPECT_STREQ(get_localized_text(get_localized_text_id("k")), "one");
  EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_ERR, "locTableFull block not supported for startup_localization"), 1);
  EXPECT_EQ(get_plural_form_id(1), -1);
}
