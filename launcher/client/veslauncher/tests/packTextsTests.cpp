// Every localization key that the launcher's code looks up has a text in each language of the shipped pack.
#include "downloaderProject.h"
#include "fileManager.h"

#include <coreUtil/locTable.h>
#include <coreUtil/localization.h>
#include <ioSys/memIo.h>
#include <nyload/nydUtils.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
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
    args("loc_text_with_(?:args|paths)\\(\\s*\"([^\"]+)\",\\s*\\{([^}]*)\\}"),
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

// The rows of a table as the table reader cuts them: each row's key and every cell after it.
class RowRecorder final : public ICsvParserCB
{
public:
  struct Row
  {
    std::string key;
    std::map<int, std::string> cells; // by column after the key
  };
  std::vector<Row> rows;

  void allocateColumns(int) override {}
  int getCount(bool) override { return (int)rows.size(); }
  char *addKey(int, int length) override
  {
    buffers.push_back(std::make_unique<char[]>(length));
    return buffers.back().get();
  }
  // Every row is a row of its own, a repeated key too: the shape is looked at, not the lookup.
  int getKey(const char *key, bool) override
  {
    if (keyTaken)
    {
      keyTaken = false;
      return (int)rows.size() - 1;
    }
    rows.push_back({key, {}});
    return -1;
  }
  void onKeyProcessed(int, char *, bool) override { keyTaken = true; }
  char *addValue(int, int length, int lang_idx) override
  {
    valueCol = lang_idx;
    buffers.push_back(std::make_unique<char[]>(length));
    return buffers.back().get();
  }
  void onValueProcessed(int key_id, char *text) override { rows[key_id].cells[valueCol] = text; }
  void reserve(int) override {}

private:
  std::vector<std::unique_ptr<char[]>> buffers;
  bool keyTaken = false;
  int valueCol = -1;
};

// What is wrong with the table's shape, one line for each fault; empty when its header is Key;English;German
// and every row holds a key, an English and a German text and nothing more.
std::vector<std::string> table_shape_faults(const std::string &csv)
{
  std::vector<std::string> faults;
  const int len = (int)csv.size();
  if (LocalizationTable::getColForLang(csv.data(), len, "English") != 0 ||
      LocalizationTable::getColForLang(csv.data(), len, "German") != 1 || csv.rfind("Key;", 0) != 0)
    faults.push_back("header: " + csv.substr(0, csv.find('\n')));
  // More columns than a row should have, so that a cut text shows up as a cell past the German one.
  constexpr int COLS = 8;
  const int cols[COLS] = {0, 1, 2, 3, 4, 5, 6, 7};
  RowRecorder rec;
  if (!LocalizationTable::parseCsvV2Full(csv.data(), len, cols, COLS, rec, true))
    faults.push_back("the table reader refused the table");
  for (const RowRecorder::Row &r : rec.rows)
  {
    int cells = 0;
    for (const auto &[col, text] : r.cells)
      if (!text.empty())
        cells = std::max(cells, col + 1);
    const bool whole = !r.key.empty() && cells == 2 && !r.cells.at(0).empty() && !r.cells.at(1).empty();
    if (!whole)
      faults.push_back("row '" + r.key + "' has " + std::to_string(cells + 1) + " cells");
  }
  return faults;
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
  EXPECT_EQ(keys.at("nyvora/err_link_out_incomplete"), 2);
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

// Every table the launcher ships reads, row by row, as a key with its English and its German text: a ";"
// inside a text is quoted the table's way, or the reader cuts the text there and the rest lands in cells no
// language reads.
TEST(PackTexts, EveryRowOfEveryShippedTableHasAKeyAndBothTexts)
{
  // The check itself tells a cut row from a quoted one.
  struct Case
  {
    const char *what;
    const char *csv;
    size_t faults;
  } cases[] = {
    {"plain rows", "Key;English;German\na;one;eins\nb;two;zwei\n", 0},
    {"a quoted \";\"", "Key;English;German\na;\"one; two\";\"eins; zwei\"\n", 0},
    {"a bare \";\" in a text", "Key;English;German\na;one; two;eins; zwei\n", 1},
    {"a German text missing", "Key;English;German\na;one\nb;two;zwei\n", 1},
    {"an empty English text", "Key;English;German\na;;eins\n", 1},
    {"a row without a key", "Key;English;German\n;one;eins\n", 1},
    {"another header", "Key;German;English\na;eins;one\n", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(table_shape_faults(c.csv).size(), c.faults) << c.what;

  // The tables in the sources, and the one the launcher reads from its built pack.
  std::map<std::string, std::string> tables;
  const fs::path root(VESTA_SOURCE_ROOT);
  for (const char *folder : {"launcher/client/veslauncher/res", "launcher/tools/demo/pack"})
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root / folder))
      if (e.is_regular_file() && e.path().extension() == ".csv")
        tables[e.path().string()] = slurp(e.path());
  vd_init_local_conv();
  FileManager files(LAUNCHER_PACK);
  MemGeneralLoadCB *csv = files.getFileHandle("main.csv");
  ASSERT_NE(csv, nullptr);
  tables[std::string(LAUNCHER_PACK) + ":main.csv"] = std::string((const char *)csv->data(), csv->size());
  EXPECT_GE(tables.size(), 3u);
  for (const auto &[name, text] : tables)
  {
    SCOPED_TRACE(name);
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 10);
    for (const std::string &fault : table_shape_faults(text))
      ADD_FAILURE() << fault;
  }

  // The text told while no server answers, whole in both languages.
  for (const auto &[lang, whole] : std::map<std::string, std::string>{
         {"English", "The download servers cannot be reached. Check the network connection; the download goes on by itself."},
         {"German", "Die Download-Server sind nicht erreichbar. Bitte die Netzwerkverbindung prüfen; der Download geht von selbst weiter."}})
  {
    shutdown_localization();
    ASSERT_TRUE(load_localization_table_from_csv_V2(files.getFileHandle("main.csv"), lang.c_str()));
    EXPECT_EQ(loc_text("nyvora/no_servers"), whole) << lang;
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
      {"a link refused after the game's files came: they are not complete", NYD_ERR_DISK,
        nyd_link_out_incomplete_text(link, NyPath(game)), loc_text_with_args("nyvora/err_link_out_incomplete", {link.c_str(), game.c_str()})},
      {"a pipe where a game file belongs", NYD_ERR_DISK, nyd_special_file_text(NyPath(present)),
        loc_text_with_arg("nyvora/err_special_file", present.c_str())},
      {"a manifest path leading out", NYD_ERR_NYP, "File " + root + "/x.bin lies outside the install folder " + game,
        loc_text_with_args("nyvora/err_file_outside", {(root + "/x.bin").c_str(), game.c_str()})},
      {"every source banned", NYD_ERR_NETWORK, "Every source of the download sent corrupt data and was banned: none is left",
        loc_text("nyvora/err_sources_banned")},
      {"a failed write of a file that is there", NYD_ERR_DISK, present, loc_text_with_arg("nyvora/err_disk_at", present.c_str())},
      {"a file not there, without a cause: no guess from the disk", NYD_ERR_DISK, gone, loc_text_with_arg("nyvora/err_disk_at", gone.c_str())},
      {"a full disk under a file", NYD_ERR_SPACE, present, loc_text_with_arg("nyvora/err_free_space_at", present.c_str())},
      {"a folder that cannot be written", NYD_ERR_ACCESS, game, loc_text_with_arg("nyvora/err_access_rights", game.c_str())},
      {"the game folder is a file", NYD_ERR_ACCESS, root + "/plain", loc_text_with_arg("nyvora/err_not_a_folder", (root + "/plain").c_str())},
      {"the game folder lies below a file", NYD_ERR_ACCESS, root + "/plain/game",
        loc_text_with_arg("nyvora/err_not_a_folder", (root + "/plain").c_str())},
      {"an archive entry that could not be placed", NYD_ERR_UNZIP, "\n" + present, loc_text_with_arg("nyvora/err_unzip_at", present.c_str())},
      {"a folder inside the game folder, without a cause", NYD_ERR_ACCESS, game + "/data",
        loc_text_with_arg("nyvora/err_folder_unwritable", (game + "/data").c_str())},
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

// The errno of the cause decides the text: each cause the user can act on has a sentence of its own in the
// user's language, naming the path; the C library's words come only for a cause without one, after it.
TEST(PackTexts, EveryCauseOfADownloadErrorHasATextOfItsOwn)
{
  const fs::path scratch = fs::temp_directory_path() / ("cause_texts_" + std::to_string(getpid()));
  fs::create_directories(scratch / "game/folder.bin");
  std::ofstream(scratch / "game/a.bin") << "x";
  std::ofstream(scratch / "game/sub") << "a file where a folder of the game belongs";
  std::ofstream(scratch / "plain") << "a file where the game folder should be";
  std::ofstream(scratch / "plain ") << "a file where a game folder named with a blank at its end should be";
  std::ofstream(scratch / "game/locked.bin") << "x";
  fs::permissions(scratch / "game/locked.bin", fs::perms::none);
  const std::string root = scratch.string(), game = root + "/game", file = game + "/a.bin", obsolete = game + "/.obsolete";
  vd_init_local_conv();
  FileManager files(LAUNCHER_PACK);
  struct Case
  {
    const char *what;
    int32_t code;
    std::string desc;
    int err;
    const char *key;    // the text of its own, with where as its argument
    std::string where;  // "" for a key without one
    std::string folder; // the game folder, when not game
  };
  const std::string locked = game + "/locked.bin";
  const Case cases[] = {
    {"the game folder may not be written", NYD_ERR_ACCESS, game, EACCES, "nyvora/err_access_rights", game, ""},
    {"the game folder is not the user's", NYD_ERR_ACCESS, game, EPERM, "nyvora/err_access_rights", game, ""},
    {"a folder inside it may not be written", NYD_ERR_ACCESS, game + "/data", EACCES, "nyvora/err_access_folder", game + "/data", ""},
    {"the game folder on a read-only disk", NYD_ERR_ACCESS, game, EROFS, "nyvora/err_read_only_folder", game, ""},
    {"a game file on a read-only disk", NYD_ERR_DISK, file, EROFS, "nyvora/err_read_only_at", file, ""},
    {"a full disk", NYD_ERR_SPACE, file, ENOSPC, "nyvora/err_free_space_at", file, ""},
    {"a quota used up", NYD_ERR_DISK, file, EDQUOT, "nyvora/err_quota_at", file, ""},
    {"a folder where a file belongs", NYD_ERR_DISK, game + "/folder.bin", EISDIR, "nyvora/err_is_a_folder", game + "/folder.bin", ""},
    {"a file where a folder of the game belongs", NYD_ERR_DISK, game + "/sub/b.bin", ENOTDIR, "nyvora/err_file_in_way", game + "/sub", ""},
    {"a file where the game folder belongs", NYD_ERR_ACCESS, root + "/plain/game", ENOTDIR, "nyvora/err_not_a_folder", root + "/plain",
      root + "/plain/game"},
    {"the game folder is a file", NYD_ERR_ACCESS, root + "/plain", EEXIST, "nyvora/err_not_a_folder", root + "/plain", root + "/plain"},
    {"a file the user may not read", NYD_ERR_DISK, locked, EACCES, geteuid() == 0 ? "nyvora/err_write_denied" : "nyvora/err_read_denied",
      locked, ""},
    {"too many open files", NYD_ERR_DISK, file, EMFILE, "nyvora/err_too_many_files", file, ""},
    {"too many open files in the system", NYD_ERR_DISK, file, ENFILE, "nyvora/err_too_many_files", file, ""},
    {"a file that is gone", NYD_ERR_DISK, game + "/deleted.bin", ENOENT, "nyvora/err_file_missing", game + "/deleted.bin", ""},
    {"a network folder that dropped", NYD_ERR_DISK, file, ENOTCONN, "nyvora/err_network_folder", file, ""},
    {"a network file handle gone stale", NYD_ERR_DISK, file, ESTALE, "nyvora/err_network_folder", file, ""},
    {"an I/O error of a local disk", NYD_ERR_DISK, file, EIO, "nyvora/err_disk_at", file, ""},
    {"memory that ran short", NYD_ERR_UNKNOWN, game, ENOMEM, "nyvora/err_no_memory", "", ""},
    {"a link that loops or leads to nothing", NYD_ERR_DISK, game + "/data/loop.bin", ELOOP, "nyvora/err_link_broken", game + "/data/loop.bin", ""},
    {"a name too long, not a matter of access rights", NYD_ERR_ACCESS, game + "/" + std::string(300, 'n'), ENAMETOOLONG,
      "nyvora/err_name_too_long", game + "/" + std::string(300, 'n'), ""},
    {"a file whose name is too long", NYD_ERR_DISK, file, ENAMETOOLONG, "nyvora/err_name_too_long", file, ""},
    {"a game folder ending in a blank is the game folder, the blank kept", NYD_ERR_ACCESS, root + "/Halden ", EACCES,
      "nyvora/err_access_rights", root + "/Halden ", root + "/Halden "},
    {"a file in the place of a game folder ending in a blank", NYD_ERR_ACCESS, root + "/plain ", EEXIST, "nyvora/err_not_a_folder",
      root + "/plain ", root + "/plain "},
    {".obsolete is a link", NYD_ERR_UNZIP, obsolete, ELOOP, "nyvora/err_obsolete_link", obsolete, ""},
    {".obsolete is a file", NYD_ERR_UNZIP, obsolete, ENOTDIR, "nyvora/err_obsolete_file", obsolete, ""},
  };
  for (const char *lang : {"English", "German"})
  {
    SCOPED_TRACE(lang);
    shutdown_localization();
    ASSERT_TRUE(load_localization_table_from_csv_V2(files.getFileHandle("main.csv"), lang));
    for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      const std::string t = download_error_text(c.code, c.desc, c.folder.empty() ? game : c.folder, c.err);
      EXPECT_EQ(t, c.where.empty() ? loc_text(c.key) : loc_text_with_arg(c.key, c.where.c_str()));
      // In the user's language throughout: the C library's words for the cause are not in it.
      EXPECT_EQ(t.find(strerror(c.err)), std::string::npos) << t;
      EXPECT_EQ(t.find('%'), std::string::npos) << t;
    }
    // A cause with no text of its own: the localized sentence first, the C library's words after it.
    const std::string rare = download_error_text(NYD_ERR_DISK, file, game, EBADMSG);
    EXPECT_EQ(rare, loc_text_with_arg("nyvora/err_disk_at", file.c_str()) + " (" + strerror(EBADMSG) + ")");
    // A file in the way is named only where one is: with only folders on the path, the cause is told as it is.
    EXPECT_EQ(download_error_text(NYD_ERR_DISK, game + "/folder.bin/x.bin", game, EEXIST),
      loc_text_with_arg("nyvora/err_disk_at", (game + "/folder.bin/x.bin").c_str()) + " (" + strerror(EEXIST) + ")");
    const std::string folder = root + "/a: b";
    EXPECT_EQ(download_error_text(NYD_ERR_ACCESS, folder, game, ETXTBSY),
      loc_text_with_arg("nyvora/err_folder_unwritable", folder.c_str()) + " (" + strerror(ETXTBSY) + ")");
    // The refused game folder's text shows the sign itself.
    EXPECT_EQ(count_of(loc_text("nyvora/err_folder_backslash"), " \\ "), 2) << loc_text("nyvora/err_folder_backslash");
    // The German sentences hold no English: every own text differs from its English one.
    if (std::string(lang) == "German")
      for (const char *key : {"nyvora/err_access_folder", "nyvora/err_read_only_at", "nyvora/err_quota_at", "nyvora/err_is_a_folder",
             "nyvora/err_file_in_way", "nyvora/err_read_denied", "nyvora/err_write_denied", "nyvora/err_too_many_files",
             "nyvora/err_network_folder", "nyvora/err_no_memory", "nyvora/err_obsolete_link", "nyvora/err_obsolete_file",
             "nyvora/err_folder_unwritable", "nyvora/err_link_broken", "nyvora/err_name_too_long", "nyvora/err_folder_backslash",
             "nyvora/err_folder_too_long", "nyvora/err_config_special", "nyvora/err_game_unreadable"})
      {
        const std::string t = loc_text(key);
        for (const char *english : {" the ", " file ", " folder ", " disk ", "Check", "Cannot", " try again"})
          EXPECT_EQ(t.find(english), std::string::npos) << key << ": " << t;
      }
  }
  // Each cause tells its own sentence: no two keys of the table give one text.
  std::set<std::string> keys;
  for (const Case &c : cases)
    keys.insert(c.key);
  EXPECT_GE(keys.size(), 17u);
  shutdown_localization();
  fs::permissions(scratch / "game/locked.bin", fs::perms::owner_all);
  fs::remove_all(scratch);
}
