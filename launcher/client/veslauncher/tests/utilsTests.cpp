/*
 * Checks the launcher's small helpers for hashing, splitting, settings, log masking and path
 * checks, mostly through tables of input and expected output. Text helpers are called directly,
 * while the settings and path tests build real files and links in a temporary folder. Digests are
 * compared with OpenSSL's own, and output arguments are often filled beforehand to show whether a
 * helper appends, overwrites or leaves them alone.
 */
#include "appUtils.h"
#include "launcherTestSupport.h"

#include <openssl/evp.h>

#include <string.h>

#include <filesystem>
#include <nyvora2/nyPath.h>

namespace
{
// OpenSSL's digest of the same bytes is the oracle.
std::string oracle_md5(const std::string &text)
{
  // The buffer fits OpenSSL's largest digest; len comes back as 16 for MD5, which gives 32 hex
  // digits.
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), d, &len, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; i++)
  {
    snprintf(two, sizeof(two), "%02x", d[i]);
    hex += two;
  }
  return hex;
}
} // namespace

TEST(Md5Str, EmptyTextIsAllZerosOthersTheirDigest)
{
  // Null and empty text share a fixed string of zeros that is not a digest, so they stay out of
  // the comparison with OpenSSL below.
  EXPECT_STREQ(md5_str(nullptr).c_str(), "00000000000000000000000000000000");
  EXPECT_STREQ(md5_str("").c_str(), "00000000000000000000000000000000");
  EXPECT_STREQ(md5_str("abc").c_str(), "900150983cd24fb0d6963f7d28e17f72"); // RFC 1321
  // The last text consists of bytes above 0x7f, which are negative where char is signed.
  for (const char *t : {"a", "game_project", "Software\\Halden\\Default", "\xd1\x8f\xd0\xb7\xd1\x8b\xd0\xba"})
    EXPECT_EQ(std::string(md5_str(t).c_str()), oracle_md5(t)) << t;
}

// Text that is not empty gives one part more than it has delimiters: "a,,b," has three and gives
// four parts, the last one empty. Empty and null text give no parts at all.
TEST(Tokenize, EveryRunEndingAtADelimiterCounts)
{
  struct Case
  {
    const char *text;
    char delim;
    std::vector<std::string> parts;
  } cases[] = {
    {"a,,b,", ',', {"a", "", "b", ""}},
    {",a", ',', {"", "a"}},
    {"-a  -b", ' ', {"-a", "", "-b"}},
    {"1920x1080", 'x', {"1920", "1080"}},
    {"plain", ' ', {"plain"}},
    {"", ',', {}},
    {nullptr, ',', {}},
  };
  for (const Case &c : cases)
  {
    // The list starts with an entry of its own to show that tokenize appends and does not clear.
    std::vector<std::string> out{"kept"};
    tokenize(c.text, out, c.delim);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.parts.begin(), c.parts.end());
    EXPECT_EQ(out, expected) << (c.text ? c.text : "(null)");
  }
}

using AppSettingsTest = LauncherFolderTest;

TEST_F(AppSettingsTest, ReadsTheBlockAndTheTrimmedVersion)
{
  dir.write("settings.blk", "width:i=1280\nheight:i=800\nid_win32:t=\"halden\"\n");
  dir.write("version.txt", "  2.3.4.5 \r\n");
  AppSettings s;
  get_app_settings(dir.path("settings.blk").c_str(), dir.path("version.txt").c_str(), s);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 800);
  EXPECT_EQ(s.id, "halden");
  EXPECT_EQ(s.version, "2.3.4.5");
}

// A file that parses but lacks the keys overwrites the fields with defaults, so the id "x" becomes
// empty. A file that cannot be parsed changes nothing, and a missing version file leaves the
// version as it was.
TEST_F(AppSettingsTest, MissingKeysGiveDefaultsUnreadableFilesKeepTheFields)
{
  dir.write("empty.blk", "other:i=1\n");
  AppSettings s;
  s.id = "x";
  get_app_settings(dir.path("empty.blk").c_str(), dir.path("none.txt").c_str(), s);
  EXPECT_EQ(s.width, 900);
  EXPECT_EQ(s.height, 700);
  EXPECT_EQ(s.id, "");

  AppSettings kept;
  // These values differ from the defaults 900 and 700, so a reset would be noticed.
  kept.width = 1, kept.height = 2, kept.id = "keep", kept.version = "9";
  dir.write("broken.blk", "width:i= {{{");
  get_app_settings(dir.path("broken.blk").c_str(), dir.path("none.txt").c_str(), kept);
  EXPECT_EQ(kept.width, 1);
  EXPECT_EQ(kept.height, 2);
  EXPECT_EQ(kept.id, "keep");
  EXPECT_EQ(kept.version, "9");
}

// A value is masked whether it follows "=" or a space, and it ends at the next space. After
// "/viewer_id=" with no value the next word stays readable, and a switch that merely contains
// "user" is left alone.
TEST(LogSafeArgs, IdentitiesAndTokensAreHidden)
{
  struct Case
  {
    const char *args, *logged;
  } cases[] = {
    {"/viewer_id=123 /onetime_token=secret", "/viewer_id=*** /onetime_token=***"},
    {"-x -pxl_user_id 123 -pxl_token secret -y", "-x -pxl_user_id *** -pxl_token *** -y"},
    {"/viewer_id= plain", "/viewer_id= plain"},
    {"-notify_user_about_failure -appid a", "-notify_user_about_failure -appid a"},
    {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(app_utils::log_safe_args(c.args), c.logged) << c.args;
}

// The program that just-update mode may start after shutdown must lie inside the launcher folder.
TEST(ProgramInsideFolder, RefusesEveryWayOut)
{
  namespace fs = std::filesystem;
  vesta_test::TempDir tmp("veslauncher_exec_");
  // With an empty root the paths below would start at the file system's root, so the test stops
  // here.
  ASSERT_FALSE(tmp.root.empty());
  const std::string launcher = tmp.path("launcher");
  fs::create_directories(launcher + "/bin");
  fs::create_directories(tmp.path("outside"));
  tmp.write("launcher/bin/game", "#!/bin/sh\n");
  tmp.write("outside/evil", "#!/bin/sh\n");
  // A relative link target counts from the folder that holds the link: one step up from launcher,
  // two from launcher/bin.
  fs::create_directory_symlink("../outside", launcher + "/out");     // a folder link leading out
  fs::create_symlink("../../outside/evil", launcher + "/bin/leak");  // a file link leading out
  fs::create_symlink("/bin/sh", launcher + "/bin/shell");            // an absolute link
  fs::create_directory_symlink("bin", launcher + "/inner");          // a link that stays inside
  fs::create_symlink("loop", launcher + "/loop");                    // a link that leads nowhere
  fs::create_directory_symlink(launcher, tmp.path("alias"));         // the folder itself reached through a link

  const struct
  {
    const char *folder, *program;
    bool inside;
  } cases[] = {
    {"launcher", "bin/game", true},
    {"launcher", "game", true},             // need not exist yet
    {"launcher", "inner/game", true},
    {"alias", "bin/game", true},
    {"launcher", "../evil", false},
    {"launcher", "bin/../../evil", false},
    {"launcher", "bin/../game", false},     // no ".." at all, even one that stays inside
    {"launcher", "..", false},
    {"launcher", "..\\evil", false},        // "\" is a separator as well
    {"launcher", ".", false},
    {"launcher", "", false},
    {"launcher", "/bin/sh", false},
    {"launcher", "~/evil", false},          // the home folder
    {"launcher", "out/evil", false},
    {"launcher", "bin/leak", false},
    {"launcher", "bin/shell", false},
    {"launcher", "loop/game", false},
  };
  for (const auto &c : cases)
  {
    NyPath full;
    // The table covers both ways out: the text of the path, such as ".." or a leading "/", and
    // links that only show once the path is resolved on disk.
    EXPECT_EQ(app_utils::program_inside_folder(NyPath(tmp.path(c.folder)), c.program, full), c.inside)
      << c.folder << " " << c.program;
  }
  NyPath full;
  // The output path is filled even on refusal: "../evil" from launcher becomes evil beside it, a
  // file that does not exist.
  app_utils::program_inside_folder(NyPath(launcher), "../evil", full);
  EXPECT_EQ(full.str(), tmp.path("evil")) << "the refused path is logged as resolved";
  app_utils::program_inside_folder(NyPath(launcher), "bin/game", full);
  EXPECT_EQ(full.str(), launcher + "/bin/game") << "the accepted program keeps the path as given";
}
