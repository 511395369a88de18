/*
 * Substitutes translations for @loc:key@ references and checks the text that comes out. Every test
 * starts from one small English table that the fixture loads from memory. The references then go
 * through localizeString, localize_mem or localize_stream, and the output is compared as text.
 * Where the input is block text, the output is also parsed again with DataBlock, so a translation
 * that breaks out of its value shows up as an extra parameter or block.
 */
#include "locTestUtil.h"

#include <coreUtil/localize.h>
#include <baseUtil/vestaString.h>
#include <ioSys/memIo.h>

#include <memory>

namespace
{
class LocalizeTest : public LocTest
{
protected:
  void SetUp() override
  {
    // The base set-up shuts localization down, so the table has to be loaded after it.
    LocTest::SetUp();
    // The doubled backslash puts the two characters \n into the table, and the tests expect them
    // back as a line break. The semi row is quoted because its text contains the separator. The
    // inject row does not start with a quote, so its doubled quotes stay doubled in the expected
    // text.
    const char *csv = "Key;English\n"
                      "user_name;World\n"
                      "a;AAA\n"
                      "quote;say \"hi\"\n"
                      "apos;it's\n"
                      "inject;x\"\\nevil:i=1\\ninclude \"\"/etc/passwd\"\"\\n\n"
                      "semi;\"a; b:i=2\"\n"
                      "tilde;~n~\n"
                      "slash;//hidden\n"
                      "two words;two words\n"
                      "empty;\n";
    MemGeneralLoadCB mem(csv, (int)strlen(csv));
    ASSERT_TRUE(load_localization_table_from_csv_V2(&mem, "English"));
  }

  // The result is taken from localizedMem, not from s, and copied into a std::string, so a later
  // call cannot change what a test compares.
  static std::string plain(const char *text, bool safe = false)
  {
    String s(text);
    localizeString(s, safe);
    return std::string(localizedMem.data() ? localizedMem.data() : "", localizedMem.size());
  }
  // The stream returned by localize_mem belongs to the caller; its bytes are copied before
  // unique_ptr deletes it.
  static std::string viaMem(const std::string &text, bool safe = false)
  {
    MemGeneralLoadCB src(text.data(), (int)text.size());
    std::unique_ptr<InPlaceMemLoadCB> out(localize_mem(&src, safe));
    return std::string((const char *)out->data(), out->size());
  }
};
} // namespace

TEST_F(LocalizeTest, PlainSubstitution)
{
  // A key ends at the next at-sign: in "@loc:a@loc:b@" the first seven characters become AAA, and
  // the remaining "loc:b@" has no leading at-sign, so it is copied. With safe set, a translation
  // holding a double or single quote is replaced by its key, while AAA passes.
  struct Case
  {
    const char *in, *out;
    bool safe;
  } cases[] = {
    {"Hello, @loc:user_name@!", "Hello, World!", false},
    {"no references here", "no references here", false},
    {"", "", false},
    {"@loc:@", "", false},
    {"@loc:a@loc:b@", "AAAloc:b@", false},
    {"x@loc:empty@y", "xy", false},
    {"mail@host @ loc:a@", "mail@host @ loc:a@", false},
    {"@loc:quote@", "say \"hi\"", false},
    {"@loc:quote@", "quote", true},
    {"@loc:apos@", "apos", true},
    {"@loc:a@", "AAA", true},
    {"tail @loc:a", "tail @loc:a", false}, // no closing at-sign: copied as it stands
    {"@loc:two words@!", "two words!", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(plain(c.in, c.safe), c.out) << c.in;
}

TEST_F(LocalizeTest, MissingKeyIsShownAndReportedOnce)
{
  EXPECT_EQ(plain("[@loc:localize_missing_k@][@loc:localize_missing_k@]"), "[localize_missing_k][localize_missing_k]");
  EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_ERR, "[LANG] error: no key 'localize_missing_k' in localization table"), 1);
}

// Block text: a translation is written as a value of the string it lands in and cannot add
// parameters, blocks or includes.
TEST_F(LocalizeTest, BlockTextKeepsItsStructure)
{
  // The inject rows are the strictest: the line breaks in that translation would end an unquoted
  // value or a // comment and turn evil:i=1 into a parameter of its own.
  struct Case
  {
    const char *in;
    const char *param;
    const char *value;
  } cases[] = {
    {"t:t=\"@loc:quote@\"\n", "t", "say \"hi\""},
    {"t:t='@loc:apos@'\n", "t", "it's"},
    {"t:t=\"@loc:inject@\"\n", "t", "x\"\nevil:i=1\ninclude \"\"/etc/passwd\"\"\n"},
    {"t:t=@loc:inject@\n", "t", "x\"\nevil:i=1\ninclude \"\"/etc/passwd\"\"\n"},
    {"t:t=@loc:semi@\n", "t", "a; b:i=2"},
    {"t:t=\"pre @loc:tilde@ post\"\n", "t", "pre ~n~ post"},
    {"t:t=@loc:slash@\n", "t", "//hidden"},
    {"t:t=\"@loc:user_name@\"\n", "t", "World"},
    {"t:t=Hi @loc:user_name@\n", "t", "Hi World"},
    {"t:t=Hi @loc:semi@\n", "t", "Hi semi"}, // cannot stand inside an unquoted value: the key
    {"t:t=\"\"\"@loc:quote@\"\"\"\n", "t", "say \"hi\""},
    {"// @loc:inject@\nt:t=\"ok\"\n", "t", "ok"},
    {"/* @loc:slash@ */ t:t=\"ok\"\n", "t", "ok"},
    {"t:t=/* c */\"@loc:inject@\"\n", "t", "x\"\nevil:i=1\ninclude \"\"/etc/passwd\"\"\n"},
    {"t:t=a/* c */@loc:user_name@\n", "t", "aWorld"},
  };
  for (const Case &c : cases)
  {
    std::string out = viaMem(c.in);
    DataBlock blk;
    // The value alone would not prove enough, since t could be right with another parameter beside
    // it; hence the two counts as well.
    ASSERT_TRUE(blk.loadText(out.c_str(), (int)out.size())) << c.in << " -> " << out;
    EXPECT_EQ(blk.paramCount(), 1) << c.in << " -> " << out;
    EXPECT_EQ(blk.blockCount(), 0) << out;
    EXPECT_STREQ(blk.getStr(c.param, "<none>"), c.value) << c.in << " -> " << out;
  }
  // Plain text passes unchanged where the words fit.
  EXPECT_EQ(viaMem("Hello, @loc:user_name@!"), "Hello, World!");
  // Safe mode still writes the bare key for quoted translations.
  EXPECT_EQ(viaMem("t:t=\"@loc:quote@\"", true), "t:t=\"quote\"");
}

TEST_F(LocalizeTest, ResultStreamOwnsItsData)
{
  MemGeneralLoadCB src1("first @loc:a@", 13);
  std::unique_ptr<InPlaceMemLoadCB> s1(localize_mem(&src1, false));
  MemGeneralLoadCB src2("second text that is much longer than the first one @loc:user_name@", 66);
  // The second result is made before the first is read. If both used one buffer, s1 would now show
  // the longer text.
  std::unique_ptr<InPlaceMemLoadCB> s2(localize_mem(&src2, false));
  char buf[64] = {};
  int n = s1->tryRead(buf, sizeof(buf) - 1);
  EXPECT_EQ(std::string(buf, n), "first AAA");
  EXPECT_EQ(std::string((const char *)s2->data(), s2->size()),
    "second text that is much longer than the first one World");

  // Empty, missing and NUL-led sources give an empty result.
  MemGeneralLoadCB nul("\0abc", 4);
  // The source is four bytes long, but its first byte is NUL, so the text counts as empty.
  std::unique_ptr<InPlaceMemLoadCB> e1(localize_mem(&nul, false));
  EXPECT_EQ(e1->size(), 0);
  std::unique_ptr<InPlaceMemLoadCB> e2(localize_mem(nullptr, false));
  EXPECT_EQ(e2->size(), 0);
}

TEST_F(LocalizeTest, StreamSource)
{
  // Long enough to need several reads.
  std::string text;
  // The lines take 14 characters plus the digits of i, 52890 bytes in all.
  for (int i = 0; i < 3000; i++)
    text += "v" + std::to_string(i) + ":t=\"@loc:a@\"\n";
  MemGeneralLoadCB src(text.data(), (int)text.size());
  String out;
  std::unique_ptr<InPlaceMemLoadCB> s(localize_stream(&src, &out));
  std::string got((const char *)s->data(), s->size());
  EXPECT_EQ(got.find("@loc:"), std::string::npos);
  // Each "@loc:a@" of 7 characters becomes "AAA" of 3, so 3000 lines lose 12000 bytes: 52890
  // become 40890.
  EXPECT_EQ(got.size(), text.size() - 3000 * (7 - 3));
  EXPECT_EQ(std::string(out.str()), got);
  DataBlock blk;
  ASSERT_TRUE(blk.loadText(got.c_str(), (int)got.size()));
  EXPECT_EQ(blk.paramCount(), 3000);
  EXPECT_TRUE(LocHarness::asserts.empty());

  MemGeneralLoadCB empty("", 0);
  // Filled beforehand to show that an empty source clears the string instead of leaving it alone.
  String out2("stale");
  std::unique_ptr<InPlaceMemLoadCB> s2(localize_stream(&empty, &out2));
  EXPECT_EQ(s2->size(), 0);
  EXPECT_STREQ(out2.str(), "");
}
