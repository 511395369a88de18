/*
 * Checks the three command line styles NyConfig can read: launcher, colon and delimiter. Each test
 * parses an argument list and compares everything stored, as a map from key to value set, so extra
 * keys are caught too. The styles differ in how they strip dashes, attach values and treat stray
 * words.
 */
#include <gtest/gtest.h>

#include <nyvora2/nyConfig.h>

#include "tests/nyTestSupport.h"

namespace
{
using Args = std::vector<const char *>;
using Store = std::map<std::string, std::set<std::string>>;

// Values are sets, so repeated options merge and their order is lost.
Store storeOf(const NyConfig &c)
{
  Store s;
  for (const auto &k : c.getKeys())
    s[k] = c.getStrSet(k);
  return s;
}
} // namespace

TEST(CmdLine, LauncherStyle)
{
  struct Case
  {
    Args args;
    bool ok;
    Store want;
  };
  // A word starting with a dash is never taken as a value, so "-count -5" sets two flags to "1".
  // Parsing stops at a stray word: "-b" after it is not stored.
  const Case cases[] = {
    {{"prog", "-nocheck", "--log_dir", "/tmp/logs", "-uninstall"}, true,
      {{"nocheck", {"1"}}, {"log_dir", {"/tmp/logs"}}, {"uninstall", {"1"}}}},
    {{"prog", "-a", "x", "-a", "y"}, true, {{"a", {"x", "y"}}}},
    {{"prog", "-count", "-5"}, true, {{"count", {"1"}}, {"5", {"1"}}}},
    {{"prog", "-", "--"}, true, {}},
    {{"prog", "--", "x"}, false, {}},
    {{"prog", "-a", "1", "stray", "-b"}, false, {{"a", {"1"}}}},
    {{"prog"}, true, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.args.size());
    NyConfig cfg;
    EXPECT_EQ(cfg.parseCommandLine(c.args.data(), (int)c.args.size(), 1), c.ok);
    EXPECT_EQ(storeOf(cfg), c.want);
  }
  LogCapture log;
  NyConfig cfg;
  Args args{"prog", "first"};
  EXPECT_FALSE(cfg.parseCommandLine(args.data(), 2, 1));
  EXPECT_TRUE(log.has("Unexpected parameter first"));
  EXPECT_TRUE(cfg.getBool("nothing") == false);

  // Adds to what is there; main's argv type is accepted as it is.
  char a0[] = "prog", a1[] = "-x";
  char *argv[] = {a0, a1};
  ASSERT_TRUE(cfg.parse(bytesOf("y = 2\n"), true));
  EXPECT_TRUE(cfg.parseCommandLine(argv, 2, 1));
  EXPECT_TRUE(cfg.getBool("x"));
  EXPECT_EQ(cfg.getInt("y"), 2);
}

TEST(CmdLine, ColonStyle)
{
  struct Case
  {
    Args args;
    Store want;
  };
  // Just one dash is stripped, so "--v" becomes "-v", and a colon entry keeps its dashes. The
  // first colon splits, and stray words are skipped without failing.
  const Case cases[] = {
    {{"mode:fast"}, {{"mode", {"fast"}}}},
    {{"-mode:fast"}, {{"-mode", {"fast"}}}},
    {{"-v", "name"}, {{"v", {"name"}}}},
    {{"--v", "name"}, {{"-v", {"name"}}}},
    {{"-a", "-b", "k:"}, {{"a", {"1"}}, {"b", {"1"}}, {"k", {""}}}},
    {{"u:a:b"}, {{"u", {"a:b"}}}},
    {{"lone", "-x"}, {{"x", {"1"}}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.args[0]);
    NyConfig cfg;
    EXPECT_TRUE(cfg.parseCommandLineWithColon(c.args.data(), (int)c.args.size(), 0));
    EXPECT_EQ(storeOf(cfg), c.want);
  }
  LogCapture log;
  NyConfig cfg;
  Args args{"lone"};
  EXPECT_TRUE(cfg.parseCommandLineWithColon(args.data(), 1, 0));
  EXPECT_TRUE(log.has("NyConfig: Skipping unexpected parameter 'lone'"));
}

TEST(CmdLine, DelimiterStyle)
{
  LogCapture log;
  NyConfig cfg;
  // Values come only after the delimiter, so "-q" does not take "file".
  Args args{"--size=10", "-q", "file", "-e=", "-k=a=b"};
  cfg.parseCommandLineDelim(args.data(), (int)args.size(), '=', 0);
  EXPECT_EQ(storeOf(cfg), (Store{{"size", {"10"}}, {"q", {"1"}}, {"e", {""}}, {"k", {"a=b"}}}));
  EXPECT_TRUE(log.has("Unexpected parameter file"));

  NyConfig none;
  // Starting past the end of the arguments reads nothing.
  none.parseCommandLineDelim(args.data(), 2, '=', 5);
  EXPECT_TRUE(none.getKeys().empty());
}
