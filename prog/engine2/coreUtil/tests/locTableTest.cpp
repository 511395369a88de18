#include "locTestUtil.h"

#include <ioSys/memIo.h>
#include <baseUtil/nameMap.h>
#include <baseUtil/tab.h>

#include <thread>

namespace
{
class LocTableTest : public LocTest
{
protected:
  TempDir dir;

  static bool loadMem(const std::string &csv, const char *lang)
  {
    MemGeneralLoadCB mem(csv.data(), (int)csv.size());
    return load_localization_table_from_csv_V2(&mem, lang);
  }
  static std::string text(const char *key, bool ci = false)
  {
    LocalizedTextEntry *e = get_localized_text_id(key, ci);
    return e ? get_localized_text(e) : "<missing>";
  }
};

const char *const CSV3 = "Key;English;German;Russian\nhello;Hello;Hallo;Privet\nbye;Bye;Tschuess;Poka\n";
} // namespace

TEST_F(LocTableTest, LanguageColumnChoice)
{
  struct Case
  {
    const char *csv;
    const char *lang;
    const char *override_lang;
    const char *expect;
  } cases[] = {
    {CSV3, "German", nullptr, "Hallo"},
    {CSV3, "Russian", nullptr, "Privet"},
    {CSV3, "Klingon", nullptr, "Hello"},   // falls back to English
    {CSV3, nullptr, nullptr, "Hello"},     // no language: the default
    {CSV3, nullptr, "german", "Hallo"},    // the override, capitalised
    {CSV3, "Klingon", "russian", "Privet"}, // fallback through the override
    {"Key;German;French\nhello;Hallo;Salut\n", "Klingon", nullptr, "Hallo"}, // column 0
  };
  for (const Case &c : cases)
  {
    shutdown_localization();
    set_default_lang_override(c.override_lang);
    std::string fn = dir.write("main.csv", c.csv);
    ASSERT_TRUE(load_localization_table_from_csv_V2(fn.c_str(), c.lang)) << c.lang;
    EXPECT_EQ(text("hello"), c.expect) << (c.lang ? c.lang : "(null)");
    EXPECT_STREQ(LocalizationTable::lastFileNameForDebug.str(), fn.c_str());

    shutdown_localization();
    ASSERT_TRUE(loadMem(c.csv, c.lang));
    EXPECT_EQ(text("hello"), c.expect) << "memory " << (c.lang ? c.lang : "(null)");
  }
}

TEST_F(LocTableTest, FileAndMemoryLoadsAgreeOnLastRowWithoutRowEnd)
{
  const std::string csv = "\xEF\xBB\xBFKey;English\na;A\nlast;L";
  std::string fn = dir.write("m.csv", csv);
  ASSERT_TRUE(load_localization_table_from_csv_V2(fn.c_str(), "English"));
  EXPECT_EQ(text("last"), "L");
  shutdown_localization();
  // Memory of exactly the data's size: the last row is read without stepping past it.
  std::vector<char> exact(csv.begin(), csv.end());
  MemGeneralLoadCB mem(exact.data(), (int)exact.size());
  ASSERT_TRUE(load_localization_table_from_csv_V2(&mem, "English"));
  EXPECT_EQ(text("last"), "L");
  EXPECT_EQ(text("a"), "A");
}

TEST_F(LocTableTest, LoadFailures)
{
  EXPECT_FALSE(load_localization_table_from_csv_V2((dir.path + "/nope.csv").c_str(), "English"));
  EXPECT_FALSE(loadMem("", "English"));
  EXPECT_FALSE(loadMem("Key;English\n", "English"));
  EXPECT_FALSE(load_localization_table_from_csv_V2((MemGeneralLoadCB *)nullptr, "English"));
  std::string bad = dir.write("bad.csv", "Key;English\nok;fine\nbroken;\"open\n");
  // The unclosed quote runs to the end of the data; the good row stays.
  load_localization_table_from_csv_V2(bad.c_str(), "English");
  EXPECT_EQ(text("ok"), "fine");
}

TEST_F(LocTableTest, CaseInsensitiveLookupUsesFirstKey)
{
  ASSERT_TRUE(loadMem("Key;English\nKey;first\nKEY;second\nother;o\n", "English"));
  EXPECT_EQ(text("Key"), "first");
  EXPECT_EQ(text("KEY"), "second");
  EXPECT_EQ(text("kEy", true), "first");
  EXPECT_EQ(text("OTHER", true), "o");
  EXPECT_EQ(text("kEy", false), "<missing>");
  EXPECT_TRUE(does_localized_text_exist("KEY", false));
  EXPECT_TRUE(does_localized_text_exist("key", true));
  EXPECT_FALSE(does_localized_text_exist("key", false));
  EXPECT_FALSE(does_localized_text_exist("", true));
  EXPECT_FALSE(does_localized_text_exist(nullptr, false));
}

TEST_F(LocTableTest, LaterLoadsAddAndReplace)
{
  ASSERT_TRUE(loadMem("Key;English\na;A1\nb;B1\n", "English"));
  LocalizedTextEntry *ha = get_localized_text_id("a");
  ASSERT_NE(ha, nullptr);
  // Enough new keys to grow the table many times over.
  std::string more = "Key;English\na;A2\n";
  for (int i = 0; i < 5000; i++)
    more += "n" + std::to_string(i) + ";v" + std::to_string(i) + "\n";
  ASSERT_TRUE(loadMem(more, "English"));
  // The handle taken before still reads the key's current text.
  EXPECT_STREQ(get_localized_text(ha), "A2");
  EXPECT_EQ(text("b"), "B1");
  EXPECT_EQ(text("n4999"), "v4999");

  ves_on_duplicate_loc_key = [](const char *k) { return strcmp(k, "b") != 0; };
  ASSERT_TRUE(loadMem("Key;English\na;A3\nb;B3\n", "English"));
  EXPECT_EQ(text("a"), "A3");
  EXPECT_EQ(text("b"), "B1");
}

TEST_F(LocTableTest, OldFormatLoadersAndColumnLoader)
{
  std::string fn = dir.write("old.csv", "a;A0;A1\nb;B0;B1");
  ASSERT_TRUE(load_localization_table_from_csv(fn.c_str(), 1));
  EXPECT_EQ(text("a"), "A1");
  EXPECT_EQ(text("b"), "B1");
  std::string mem_csv = "c;C0;C1";
  MemGeneralLoadCB mem(mem_csv.data(), (int)mem_csv.size());
  ASSERT_TRUE(load_localization_table_from_csv(&mem, 0));
  EXPECT_EQ(text("c"), "C0");

  NameMap ids;
  Tab<char *> texts(tmpmem);
  ASSERT_TRUE(load_col_from_csv(fn.c_str(), 0, &ids, &texts));
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(ids.getNameId("b"), 1);
  EXPECT_STREQ(texts[ids.getNameId("a")], "A0");
  EXPECT_STREQ(texts[1], "B0");

  std::string dup = dir.write("dup.csv", "a;1\nb;2\na;3\nc;4\n");
  NameMap ids2;
  Tab<char *> texts2(tmpmem);
  load_col_from_csv(dup.c_str(), 0, &ids2, &texts2);
  EXPECT_TRUE(LocHarness::fatalContains("Duplicate localization table entry 'a'"));
  // Ids and texts stay aligned past the repeated key.
  ASSERT_EQ(ids2.nameCount(), (int)texts2.size());
  EXPECT_STREQ(texts2[ids2.getNameId("c")], "4");
  for (char *t : texts)
    inimem->free(t);
  for (char *t : texts2)
    inimem->free(t);
  EXPECT_FALSE(load_col_from_csv((dir.path + "/none.csv").c_str(), 0, &ids, &texts));
}

TEST_F(LocTableTest, MissingKeysAreReportedOnce)
{
  ASSERT_TRUE(loadMem(CSV3, "English"));
  const char *key = "table_test_missing_1";
  EXPECT_EQ(get_localized_text_id(key), nullptr);
  EXPECT_EQ(get_localized_text_id(key), nullptr);
  EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_ERR, "[LANG] error: no key 'table_test_missing_1' in localization table"), 1);
  const char *f1 = get_fake_loc_for_missing_key(key);
  const char *f2 = get_fake_loc_for_missing_key(std::string(key).c_str());
  EXPECT_EQ(f1, f2);
  EXPECT_STREQ(f1, key);
  EXPECT_EQ(get_fake_loc_for_missing_key(nullptr), nullptr);
  EXPECT_EQ(get_localized_text_id("table_test_missing_x"), nullptr);

  EXPECT_EQ(get_optional_localized_text_id("table_test_optional_1"), nullptr);
  EXPECT_EQ(get_optional_localized_text_id("table_test_optional_1"), nullptr);
  EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_DEBUG, "[LANG] no key 'table_test_optional_1' in localization table"), 1);
  EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_ERR, "table_test_optional_1"), 0);

  // Switched off in the settings: nothing is logged and the key is not marked as reported.
  DataBlock settings;
  settings.addBlock("debug")->setBool("L10nMsg", false);
  LocHarness::settings = &settings;
  LocHarness::clear();
  EXPECT_EQ(get_localized_text_id("table_test_silent"), nullptr);
  EXPECT_TRUE(LocHarness::logs.empty());
  EXPECT_TRUE(should_report_missing_key("table_test_silent"));
  EXPECT_FALSE(should_report_missing_key("table_test_silent"));

  EXPECT_EQ(get_localized_text_id(""), nullptr);
  EXPECT_EQ(get_localized_text_id(nullptr), nullptr);
}

TEST_F(LocTableTest, ReportRecordOutlivesShutdown)
{
  EXPECT_TRUE(should_report_missing_key("fnv_probe_a"));
  EXPECT_TRUE(should_report_missing_key("fnv_probe_b"));
  EXPECT_FALSE(should_report_missing_key("fnv_probe_a"));
  EXPECT_TRUE(should_report_missing_key("\xd0\x96\xd1\x83")); // bytes above 127
  EXPECT_FALSE(should_report_missing_key("\xd0\x96\xd1\x83"));
  EXPECT_FALSE(should_report_missing_key(nullptr));
  // A key reported before a reload is not reported again.
  shutdown_localization();
  EXPECT_FALSE(should_report_missing_key("fnv_probe_b"));
}

// "djaah" and "dj\x81\x81h" share one 32-bit FNV-1 hash (multiply, then XOR the byte taken as
// signed) but not the hash over unsigned bytes; found by a few lines of Python.
TEST_F(LocTableTest, MissingKeysShareAReportByFnv1Hash)
{
  EXPECT_TRUE(should_report_missing_key("djaah"));
  EXPECT_FALSE(should_report_missing_key("dj\x81\x81h"));
  EXPECT_TRUE(should_report_missing_key("dj\x81\x81i"));
}

TEST_F(LocTableTest, RunTimeKeys)
{
  ASSERT_TRUE(loadMem(CSV3, "English"));
  add_rta_localized_key_text("rt_a", "first");
  add_rta_localized_key_text("rt_a", "second");
  add_rta_localized_key_text("hello", "shadow");
  DataBlock blk;
  blk.setStr("rt_b", "from block");
  blk.setInt("rt_int", 5);
  blk.setStr("rt_c", "first");
  add_rta_localized_key_text(blk);

  LocalizedTextEntry *a = get_localized_text_id("rt_a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((uintptr_t)a & 3, 3u);
  EXPECT_STREQ(get_localized_text(a), "first");
  EXPECT_EQ(text("rt_b"), "from block");
  EXPECT_EQ(text("rt_c"), "first");
  EXPECT_EQ(text("rt_int"), "<missing>");
  LocalizedTextEntry *h = get_localized_text_id("hello");
  EXPECT_EQ((uintptr_t)h & 3, 0u);
  EXPECT_STREQ(get_localized_text(h), "Hello");
  EXPECT_FALSE(does_localized_text_exist("rt_a", false));
  // Run-time keys are exact even in the case-insensitive lookup.
  EXPECT_NE(get_localized_text_id("rt_a", true), nullptr);
  EXPECT_EQ(get_optional_localized_text_id("RT_A", true), nullptr);

  clear_rta_localization();
  EXPECT_EQ(get_optional_localized_text_id("rt_a"), nullptr);
}

TEST_F(LocTableTest, HandlesWithoutTable)
{
  EXPECT_STREQ(get_localized_text((LocalizedTextEntry *)nullptr), "");
  ASSERT_TRUE(loadMem(CSV3, "English"));
  LocalizedTextEntry *h = get_localized_text_id("hello");
  EXPECT_STREQ(get_localized_text((LocalizedTextEntry *)nullptr), "");
  shutdown_localization();
  EXPECT_STREQ(get_localized_text(h), "");
  EXPECT_EQ(get_localized_text_id("hello"), nullptr);
  Tab<const char *> keys(tmpmem), texts(tmpmem);
  keys.push_back("stale");
  get_all_localization(keys, texts);
  EXPECT_EQ(keys.size(), 0);
}

TEST_F(LocTableTest, AllLocalizationByKeyId)
{
  ASSERT_TRUE(loadMem("Key;English\nz;Z\na;A\nm;M\n", "English"));
  Tab<const char *> keys(tmpmem), texts(tmpmem);
  get_all_localization(keys, texts);
  ASSERT_EQ(keys.size(), 3);
  EXPECT_STREQ(keys[0], "z");
  EXPECT_STREQ(texts[0], "Z");
  EXPECT_STREQ(keys[2], "m");
  EXPECT_STREQ(texts[2], "M");
  // After a load the texts are packed back to back in key-id order.
  EXPECT_EQ(texts[1], texts[0] + 2);
  EXPECT_EQ(texts[2], texts[1] + 2);
}

TEST_F(LocTableTest, FullPartByLanguage)
{
  std::string full = dir.write("full.csv", "Key;English;German;French\nk1;one;eins;un\nk2;two;zwei");
  DataBlock blk;
  blk.addBlock("locTableFull")->addStr("file", full.c_str());
  DataBlock *tr = blk.addBlock("text_translation");
  tr->addStr("lang", "German");
  tr->addStr("lang", "English");
  ASSERT_TRUE(startup_localization_V2(blk, "English"));
  EXPECT_STREQ(get_localized_text_for_lang("k1", "German"), "eins");
  EXPECT_STREQ(get_localized_text_for_lang("k1", "English"), "one");
  EXPECT_STREQ(get_localized_text_for_lang("k2", "German"), "zwei"); // last row without row end
  EXPECT_EQ(get_localized_text_for_lang("k1", "French"), nullptr);  // not in the language list
  EXPECT_EQ(get_localized_text_for_lang("nokey", "German"), nullptr);
  EXPECT_EQ(get_localized_text_for_lang("k1", ""), nullptr);
  EXPECT_EQ(get_localized_text_for_lang(nullptr, "German"), nullptr);

  // A listed language without a column.
  std::string partial = dir.write("partial.csv", "Key;English\nk3;three\n");
  DataBlock blk2;
  blk2.addBlock("locTableFull")->addStr("file", partial.c_str());
  DataBlock *tr2 = blk2.addBlock("text_translation");
  tr2->addStr("lang", "German");
  tr2->addStr("lang", "English");
  EXPECT_TRUE(startup_localization_V2(blk2, "English")); // the check returns: the other languages load
  ASSERT_TRUE(LocHarness::hasAssert("lang_col[fullLangList.getNameIdSlow(i)] >= 0"));
  EXPECT_EQ(LocHarness::asserts[0].msg, "Language 'German' not found.");
  EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_ERR, "can't load full localization table from " + partial), 0);
  EXPECT_STREQ(get_localized_text_for_lang("k1", "German"), "eins"); // earlier texts are kept
  EXPECT_STREQ(get_localized_text_for_lang("k3", "English"), "three");
  EXPECT_EQ(get_localized_text_for_lang("k3", "German"), nullptr);
}

TEST_F(LocTableTest, ConcurrentFirstUseMakesOneTable)
{
  std::vector<std::thread> th;
  LocalizationTable *seen[6] = {};
  for (int i = 0; i < 6; i++)
    th.emplace_back([&seen, i] { seen[i] = demand_localization_table(); });
  for (auto &t : th)
    t.join();
  EXPECT_NE(get_localization_table(), nullptr);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(seen[i], get_localization_table());
}
