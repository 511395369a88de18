// Every localization key that the launcher's code looks up has a text in each language of the shipped pack.
#include "downloaderProject.h"
#include "fileManager.h"

#include <coreUtil/localization.h>
#include <ioSys/memIo.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string slurp(const fs::path &p)
{
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int count_of(const std::string &text, const std::string &part)
{
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    n++;
  return n;
}

// Key -> how many "%s" its text must hold, from the launcher's sources and resource files: status and
// error keys ("nyvora/..."), those filled with arguments, message box keys and "@loc:" references.
std::map<std::string, int> keys_in_sources()
{
  const std::regex literal("\"(nyvora/[A-Za-z0-9_]+)\""), oneArg("loc_text_with_arg\\(\\s*\"([^\"]+)\""),
    args("loc_text_with_args\\(\\s*\"([^\"]+)\",\\s*\\{([^}]*)\\}"),
    box("os::(?:info|error|question)_message\\(\\s*\"([^\"]*)\",\\s*\"([^\"]*)\"\\)"), ref("@loc:([^@\"]+)@"),
    keyLike("[A-Za-z0-9_/]+");
  std::map<std::string, int> keys;
  const fs::path root(VESTA_SOURCE_ROOT);
  for (const char *folder : {"launcher/client/veslauncher/src", "launcher/common", "launcher/client/veslauncher/res"})
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root / folder))
    {
      if (!e.is_regular_file())
        continue;
      const std::string text = slurp(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
        keys.emplace((*it)[1], 0);
      for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it)
        keys.emplace((*it)[1], 0);
      for (std::sregex_iterator it(text.begin(), text.end(), box), end; it != end; ++it)
        for (int i : {1, 2}) // a caption given as plain text is shown as it is
          if (std::regex_match((*it)[i].str(), keyLike))
            keys.emplace((*it)[i], 0);
      for (std::sregex_iterator it(text.begin(), text.end(), oneArg), end; it != end; ++it)
        keys[(*it)[1]] = 1;
      for (std::sregex_iterator it(text.begin(), text.end(), args), end; it != end; ++it)
        keys[(*it)[1]] = count_of((*it)[2], ",") + 1;
    }
  return keys;
}
} // namespace

TEST(PackTexts, EveryKeyTheCodeLooksUpHasATextInEachLanguage)
{
  const std::map<std::string, int> keys = keys_in_sources();
  // The scan itself works: it finds keys of every kind.
  for (const char *k : {"nyvora/downloading", "nyvora/error", "nyvora/patch_tex", "err_video_driver", "err_video_driver_caption",
         "launcher_update_ready", "launcher_caption"})
    EXPECT_EQ(keys.count(k), 1u) << k;
  EXPECT_EQ(keys.count("Halden Launcher"), 0u) << "a plain caption is no key";
  ASSERT_EQ(keys.count("nyvora/err_link_out"), 1u);
  EXPECT_EQ(keys.at("nyvora/err_link_out"), 2);
  EXPECT_EQ(keys.at("nyvora/err_access_rights"), 1);

  // The table as the launcher reads it: main.csv of the built pack, once for each language it has.
  vd_init_local_conv();
  FileManager files(LAUNCHER_PACK);
  MemGeneralLoadCB *csv = files.getFileHandle("main.csv");
  ASSERT_NE(csv, nullptr) << "no main.csv in " << LAUNCHER_PACK;
  std::string header(csv->size(), '\0');
  header.assign((const char *)csv->data(), csv->size());
  header = header.substr(0, header.find('\n'));
  std::vector<std::string> langs;
  std::stringstream cols(header);
  for (std::string col; std::getline(cols, col, ';');)
    if (col != "Key")
      langs.push_back(col.substr(0, col.find_last_not_of("\r") + 1));
  ASSERT_EQ(langs, (std::vector<std::string>{"English", "German"}));
  for (const std::string &lang : langs)
  {
    shutdown_localization();
    csv = files.getFileHandle("main.csv");
    ASSERT_TRUE(load_localization_table_from_csv_V2(csv, lang.c_str())) << lang;
    for (const auto &[key, placeholders] : keys)
    {
      LocalizedTextEntry *e = get_optional_localized_text_id(key.c_str(), false);
      ASSERT_NE(e, nullptr) << lang << ": no text for " << key;
      const std::string text = get_localized_text(e);
      EXPECT_FALSE(text.empty()) << lang << ": " << key;
      // The arguments go into "%s" in order; any other "%" would show as it is.
      EXPECT_EQ(count_of(text, "%s"), placeholders) << lang << ": " << key << " = " << text;
      EXPECT_EQ(count_of(text, "%"), placeholders) << lang << ": " << key << " = " << text;
    }
  }
  shutdown_localization();
}

// Every error the downloader reports reaches the window as a text that names its cause, in each language:
// by its code alone, with the file or folder it names, and with the downloader's own sentence.
TEST(PackTexts, EveryDownloadErrorHasATextOfItsCause)
{
  const fs::path scratch = fs::temp_directory_path() / ("error_texts_" + std::to_string(getpid()));
  fs::create_directories(scratch / "game");
  std::ofstream(scratch / "present.bin") << "x";
  std::ofstream(scratch / "plain") << "a file where the game folder should be";
  const std::string root = scratch.string(), game = root + "/game";
  vd_init_local_conv();
  FileManager files(LAUNCHER_PACK);
  for (const char *lang : {"English", "German"})
  {
    SCOPED_TRACE(lang);
    shutdown_localization();
    ASSERT_TRUE(load_localization_table_from_csv_V2(files.getFileHandle("main.csv"), lang));
    const std::string missingKey = loc_text("nyvora/no_such_key");
    // By the code alone: a text of its own for each code, none empty, unknown codes the general one.
    std::map<std::string, int32_t> byText;
    for (int32_t code : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000})
    {
      const std::string t = download_error_text(code, "", game);
      EXPECT_FALSE(t.empty()) << code;
      EXPECT_NE(t, missingKey) << code;
      EXPECT_EQ(t.find('%'), std::string::npos) << code << ": " << t;
      if (code >= NYD_ERR_ACCESS && code <= NYD_ERR_NETWORK)
      {
        EXPECT_TRUE(byText.emplace(t, code).second) << code << " tells the same as " << byText[t] << ": " << t;
      }
    }
    const std::string general = loc_text("nyvora/err_unknown");
    EXPECT_EQ(download_error_text(NYD_ERR_UNKNOWN, "", game), general);
    EXPECT_EQ(download_error_text(9, "  \n", game), general) << "white space is no description";
    EXPECT_EQ(byText.count(general), 0u);

    struct Case
    {
      const char *what;
      int32_t code;
      std::string desc, want;
    };
    const std::string link = game + "/data", present = root + "/present.bin", gone = game + "/data/deleted.bin";
    const Case cases[] = {
      {"a refused link: the link, not the disk", NYD_ERR_DISK, "Link " + link + " leads out of the install folder " + game,
        loc_text_with_args("nyvora/err_link_out", {link.c_str(), game.c_str()})},
      {"a manifest path leading out", NYD_ERR_NYP, "File " + root + "/x.bin lies outside the install folder " + game,
        loc_text_with_args("nyvora/err_file_outside", {(root + "/x.bin").c_str(), game.c_str()})},
      {"every source banned", NYD_ERR_NETWORK, "Every source of the download sent corrupt data and was banned: none is left",
        loc_text("nyvora/err_sources_banned")},
      {"a failed write of a file that is there", NYD_ERR_DISK, present, loc_text_with_arg("nyvora/err_disk_at", present.c_str())},
      {"a read of a file that was deleted", NYD_ERR_DISK, gone, loc_text_with_arg("nyvora/err_file_missing", gone.c_str())},
      {"a full disk under a file", NYD_ERR_SPACE, present, loc_text_with_arg("nyvora/err_free_space_at", present.c_str())},
      {"a folder that cannot be written", NYD_ERR_ACCESS, game, loc_text_with_arg("nyvora/err_access_rights", game.c_str())},
      {"the game folder is a file", NYD_ERR_ACCESS, root + "/plain", loc_text_with_arg("nyvora/err_not_a_folder", (root + "/plain").c_str())},
      {"the game folder lies below a file", NYD_ERR_ACCESS, root + "/plain/game",
        loc_text_with_arg("nyvora/err_not_a_folder", (root + "/plain").c_str())},
      {"an archive entry that could not be placed", NYD_ERR_UNZIP, "\n" + present, loc_text_with_arg("nyvora/err_unzip_at", present.c_str())},
      {"a folder of access rights that forbid writing", NYD_ERR_ACCESS, "Cannot write to the folder " + game + ": " + strerror(EACCES),
        loc_text_with_arg("nyvora/err_access_rights", game.c_str())},
      {"a folder on a read-only disk", NYD_ERR_ACCESS, "Cannot write to the folder " + game + ": " + strerror(EROFS),
        loc_text_with_arg("nyvora/err_read_only_folder", game.c_str())},
      {"a folder that cannot be written for another cause, a colon in its name", NYD_ERR_ACCESS,
        "Cannot write to the folder " + root + "/a: b: " + strerror(EIO),
        loc_text_with_args("nyvora/err_folder_unwritable", {(root + "/a: b").c_str(), strerror(EIO)})},
      {"a file of several names that could not get one of its own", NYD_ERR_DISK,
        "Couldn't give file " + present + " an inode of its own: its other names would be written",
        loc_text_with_arg("nyvora/err_own_inode", present.c_str())},
      {"any other sentence of the downloader, as it stands", NYD_ERR_DISK, "Couldn't read file " + game + "/game.nyp",
        loc_text_with_arg("nyvora/err_stopped_because", ("Couldn't read file " + game + "/game.nyp").c_str())},
    };
    for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      const std::string t = download_error_text(c.code, c.desc, game);
      EXPECT_EQ(t, c.want);
      EXPECT_EQ(t.find('%'), std::string::npos) << t;
    }
    // The refused link is not told as a disk error.
    EXPECT_EQ(download_error_text(NYD_ERR_DISK, cases[0].desc, game).find(loc_text("nyvora/err_disk_msg")), std::string::npos);
  }
  shutdown_localization();
  fs::remove_all(scratch);
}
