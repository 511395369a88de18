#include "locTestUtil.h"

#include <coreUtil/plural.h>
#include <kernel/vestaProcess.h>

namespace
{
class LocLangTest : public LocTest
{};
} // namespace

TEST_F(LocLangTest, OverrideAndAliases)
{
  EXPECT_FALSE(is_default_lang_override_set());
  EXPECT_STREQ(get_default_lang(), "English");

  set_default_lang_override("english");
  EXPECT_TRUE(is_default_lang_override_set());
  EXPECT_STREQ(get_default_lang(), "English");

  DataBlock settings;
  DataBlock *alias = settings.addBlock("langAlias");
  alias->setStr("schinese", "Chinese");
  alias->setStr("brazilian", "portuguese_br");
  LocHarness::settings = &settings;

  struct Case
  {
    const char *ovr, *expect;
  } cases[] = {
    {"schinese", "Chinese"},
    {"brazilian", "portuguese_br"}, // alias values are kept as written
    {"russian", "Russian"},
    {"Turkish", "Turkish"},
    {"1abc", "1abc"},
  };
  for (const Case &c : cases)
  {
    set_default_lang_override(c.ovr);
    EXPECT_STREQ(get_default_lang(), c.expect) << c.ovr;
  }

  // The same result keeps the same text, so earlier pointers stay good.
  set_default_lang_override("russian");
  const char *a = get_default_lang();
  EXPECT_EQ(get_default_lang(), a);

  set_default_lang_override("");
  EXPECT_FALSE(is_default_lang_override_set());
  EXPECT_STREQ(get_default_lang(), "English");
  set_default_lang_override("german");
  set_default_lang_override(nullptr);
  EXPECT_STREQ(get_default_lang(), "English");
}

TEST_F(LocLangTest, PreferredLanguageForBlock)
{
  DataBlock blk;
  DataBlock *ft = blk.addBlock("full_translation");
  ft->addStr("lang", "french");
  ft->addStr("lang", "German");
  blk.setStr("default_lang", "Spanish");

  set_default_lang_override("French");
  EXPECT_STREQ(get_default_lang(blk), "French");
  set_default_lang_override("Polish");
  EXPECT_STREQ(get_default_lang(blk), "Spanish");

  // A platform sub-block replaces the general list.
  DataBlock *plat = ft->addBlock(get_platform_string_id());
  plat->addStr("lang", "Polish");
  EXPECT_STREQ(get_default_lang(blk), "Polish");
  set_default_lang_override("German");
  EXPECT_STREQ(get_default_lang(blk), "Spanish");

  DataBlock bare;
  EXPECT_STREQ(get_default_lang(bare), "English");
}

TEST_F(LocLangTest, CurrentLanguage)
{
  EXPECT_STREQ(get_current_language(), "English"); // no settings at all
  DataBlock settings;
  LocHarness::settings = &settings;
  EXPECT_STREQ(get_current_language(), "English");
  settings.setStr("language", "German");
  EXPECT_STREQ(get_current_language(), "German");
  set_default_lang_override("russian");
  EXPECT_STREQ(get_current_language(), "Russian");
  EXPECT_STREQ(settings.getStr("language", ""), "Russian");
  EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_DEBUG, "settings language by steam lang: Russian"), 1);
}

TEST_F(LocLangTest, LocaleCodes)
{
  struct Case
  {
    const char *lang, *code;
  } cases[] = {
    {"Spanish", "es-ES"}, {"English", "en-US"}, {"German", "de-DE"}, {"French", "fr-FR"}, {"Dutch", "nl-NL"},
    {"Portuguese", "pt-PT"}, {"Chinese", "zh-CN"}, {"TChinese", "zh-SG"}, {"Danish", "da-DK"}, {"Finnish", "fi-FI"},
    {"Italian", "it-IT"}, {"Japanese", "ja-JP"}, {"Norwegian", "no-NO"}, {"Polish", "pl-PL"}, {"Russian", "ru-RU"},
    {"Korean", "ko-KR"}, {"Swedish", "sv-SE"}, {"Turkish", "tr-TR"}, {"HChinese", "zh-CN"}, {"Czech", "cs-CZ"},
    {"Vietnamese", "vi-VN"}, {"Ukrainian", "uk-UA"}, {"Serbian", "sr-RS"}, {"Hungarian", "hu-HU"},
    {"Belarusian", "be-BY"}, {"Romanian", "ro-RO"}, {"polish", "pl-PL"}, {"tchinese", "zh-SG"}, {"Klingon", "en-US"},
    {"", "en-US"}, {nullptr, "en-US"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(language_to_locale_code(c.lang), c.code) << (c.lang ? c.lang : "(null)");
}
