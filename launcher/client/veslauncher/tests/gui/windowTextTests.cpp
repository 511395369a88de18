// Paths shortened for the window: what stays of them, and that the words around them are left alone.
#include "windowText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using window_text::fill_shortened;
using window_text::MAX_SHOWN_PATH;
using window_text::shorten_path;
using window_text::shorten_paths;

namespace
{
size_t chars(const std::string &s)
{
  size_t n = 0;
  for (unsigned char c : s)
    n += (c & 0xC0) != 0x80;
  return n;
}

// Whole UTF-8 characters only: no lead byte without its continuation bytes, none of those alone.
bool whole_utf8(const std::string &s)
{
  for (size_t i = 0; i < s.size();)
  {
    const unsigned char c = s[i];
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > s.size())
      return false;
    for (size_t k = 1; k < n; k++)
      if (((unsigned char)s[i + k] & 0xC0) != 0x80)
        return false;
    i += n;
  }
  return true;
}

// The last k parts of a path, joined.
std::string last_parts(const std::string &path, int k)
{
  size_t at = path.size();
  for (int i = 0; i < k; i++)
    at = path.rfind('/', at - 1);
  return path.substr(at + 1);
}

std::string deep(size_t at_least)
{
  std::string p = "/home";
  for (int i = 0; p.size() < at_least; i++)
    p += "/folder" + std::to_string(i);
  return p;
}
} // namespace

TEST(WindowText, PathsAreShortenedInTheirMiddle)
{
  const std::string game = deep(200) + "/Game";
  // игрок, данные, файл
  const std::string player = "\xd0\xb8\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba";
  const std::string data = "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5", file = "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.bin";
  const std::string cyr = "/home/" + player + "/" + std::string(60, 'x') + "/" + data + "/" + file;
  const std::string longName = "/home/" + std::string(30, 'a') + "\xc3\xa4" + std::string(40, 'b') + ".bin";
  const std::string demo = "Demo Game Complete Edition", halden = "Halden Studio Games Collection";
  // A name whose cuts fall inside a flag (U+1F1E9 U+1F1EA) and before a combining acute (U+0301).
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", acute = "e\xCC\x81";
  const std::string marked = "/" + std::string(22, 'a') + flag + std::string(40, 'x') + acute + std::string(18, 'b') + ".bin";
  struct Case
  {
    const char *name;
    std::string text, want;
  } cases[] = {
    {"a short path is kept", "The file /home/u/Game/data/m006.bin is gone: try again.",
      "The file /home/u/Game/data/m006.bin is gone: try again."},
    {"a deep path keeps its first folder and its last parts", "The file " + game + "/data/m006.bin is gone: try again.",
      "The file /home/\xE2\x80\xA6/Game/data/m006.bin is gone: try again."},
    {"the sign that ends the sentence stays after it", "Cannot write to the game folder " + game + ". Check its access rights.",
      "Cannot write to the game folder /home/\xE2\x80\xA6/" + last_parts(game, 3) + ". Check its access rights."},
    {"each of two paths", "The link " + game + "/data leads out of the game folder " + game + ", so nothing.",
      "The link /home/\xE2\x80\xA6/" + last_parts(game + "/data", 3) + " leads out of the game folder /home/\xE2\x80\xA6/" +
        last_parts(game, 3) + ", so nothing."},
    {"the file's folder goes before the first one", "Cannot rename /tmp/a/b/c/d/DemoGameFolderWithAVeryLongName/game_old.nyp.",
      "Cannot rename \xE2\x80\xA6/DemoGameFolderWithAVeryLongName/game_old.nyp."},
    {"a word with no slash is no path", std::string(100, 'w') + " stays", std::string(100, 'w') + " stays"},
    {"a slash inside a word is no path", "and/or " + std::string(60, 'z') + "/x", "and/or " + std::string(60, 'z') + "/x"},
    {"a folder with a blank in its name is one path", "In " + deep(80) + "/My Games/Game/data/a.bin now.",
      "In /home/\xE2\x80\xA6/Game/data/a.bin now."},
    {"UTF-8 names", "File " + cyr + " gone", "File /home/\xE2\x80\xA6/" + data + "/" + file + " gone"},
    {"a folder of three blanks", "In " + deep(80) + "/" + demo + "/data/a.bin now.", "In /home/\xE2\x80\xA6/" + demo + "/data/a.bin now."},
    {"blanks several in a row", "In " + deep(80) + "/Halden  Games   Set/data/a.bin now.", "In /home/\xE2\x80\xA6/Halden  Games   Set/data/a.bin now."},
    {"two such folders in one text",
      "The link " + deep(80) + "/" + demo + "/data leads out of the game folder " + deep(90) + "/" + halden + "/Game, so nothing.",
      "The link /home/\xE2\x80\xA6/" + last_parts(deep(80) + "/" + demo + "/data", 3) + " leads out of the game folder /home/\xE2\x80\xA6/" +
        halden + "/Game, so nothing."},
    {"a flag and a combining accent at the cuts", marked, "/" + std::string(22, 'a') + "\xE2\x80\xA6" + std::string(18, 'b') + ".bin"},
    {"an empty text", "", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string got = shorten_paths(c.text);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(whole_utf8(got));
  }
  // A file name longer than a path may be on its own keeps its start and its end, cut between characters.
  const std::string got = shorten_paths(longName);
  EXPECT_LE(chars(got), MAX_SHOWN_PATH);
  EXPECT_TRUE(whole_utf8(got)) << got;
  EXPECT_EQ(got.substr(0, 3 + 1 + 10), "\xE2\x80\xA6/" + std::string(10, 'a'));
  EXPECT_EQ(got.substr(got.size() - 8), "bbbb.bin");
}

// Whatever the path, what is shown of it is no longer than the bound and ends in the file's name, and each
// cut falls between whole characters.
TEST(WindowText, EveryShortenedPathFitsAndEndsInItsName)
{
  const std::string twoByte = "\xc3\xa9", threeByte = "\xe2\x82\xac";
  for (size_t depth : {49u, 60u, 120u, 250u, 4000u})
    for (const std::string &unit : {std::string("x"), twoByte, threeByte})
    {
      std::string path = "/media";
      while (path.size() < depth)
        path += "/" + unit + unit + unit + unit + unit + unit + unit;
      path += "/m006.bin";
      SCOPED_TRACE(path.size());
      const std::string got = shorten_paths(path + " is gone.");
      const std::string shown = got.substr(0, got.size() - std::string(" is gone.").size());
      EXPECT_EQ(got.substr(shown.size()), " is gone.");
      EXPECT_LE(chars(shown), MAX_SHOWN_PATH);
      EXPECT_EQ(shown.substr(shown.size() - 9), "/m006.bin");
      EXPECT_TRUE(whole_utf8(got));
      if (chars(path) <= MAX_SHOWN_PATH)
        EXPECT_EQ(shown, path);
      else
        EXPECT_EQ(shown.substr(0, 7), "/media/");
    }
}

// Paths known apart from their sentence are shortened as values: a folder whose last name is a phrase of
// blanks ends where the path ends, which no reading of the finished text could tell.
TEST(WindowText, PathsGivenAsValuesAreShortenedWhateverTheirNamesHold)
{
  const std::string ell = "\xE2\x80\xA6";
  const std::string demo = "Demo Game Complete Edition", halden = "Halden Studio Games Collection";
  const std::string game = deep(80) + "/" + halden + "/Installed Titles/" + demo;
  // A long last name of the game folder, no blank in it.
  std::string name;
  for (int i = 0; name.size() < 120; i++)
    name += "HaldenSpieleEdition" + std::to_string(i);
  name.resize(120);
  const std::string srv = "/srv/" + name, big = srv + "/data/big.bin";
  struct Case
  {
    const char *what;
    std::string format;
    std::vector<std::string> paths;
    std::string game, want;
  } cases[] = {
    {"a game folder whose last name is a blank phrase", "Cannot write to the game folder %s. Check its access rights.", {game}, game,
      "Cannot write to the game folder " + ell + "/Installed Titles/" + demo + ". Check its access rights."},
    {"two such folders in one text", "The link %s leads out of the game folder %s, so nothing was downloaded.", {game + "/Game Files", game},
      game, "The link /home/" + ell + "/" + demo + "/Game Files leads out of the game folder " + ell + "/Installed Titles/" + demo + ", so nothing was downloaded."},
    {"a long game folder name keeps its start and end beside the file", "%s is a folder where the game needs a file.", {big}, srv,
      "/srv/" + name.substr(0, 15) + ell + name.substr(120 - 14) + "/data/big.bin is a folder where the game needs a file."},
    {"the game folder itself, too long on its own", "In %s.", {srv}, srv, "In " + ell + "/" + name.substr(0, 23) + ell + name.substr(120 - 22) + "."},
    {"a path outside the game folder is shortened as any", "%s is gone.", {big}, "/srv/other", "/srv/" + ell + "/data/big.bin is gone."},
    {"more places than paths", "%s and %s", {"/a"}, "", "/a and %s"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string got;
    if (c.paths.size() == 1)
      got = fill_shortened(c.format, {c.paths[0]}, c.game);
    else
      got = fill_shortened(c.format, {c.paths[0], c.paths[1]}, c.game);
    EXPECT_EQ(got, c.want);
  }
  // Deeper inside the game folder: its name, cut, the file and its folder.
  const std::string deepGame = deep(80) + "/" + name, file = deepGame + "/data/textures/terrain/big.bin";
  const std::string got = shorten_path(file, deepGame);
  EXPECT_LE(chars(got), MAX_SHOWN_PATH);
  EXPECT_EQ(got.substr(0, 10 + 11), "/home/" + ell + "/" + name.substr(0, 11)) << got;
  const std::string end = name.substr(120 - 10) + "/" + ell + "/terrain/big.bin";
  EXPECT_EQ(got.substr(got.size() - end.size()), end) << got;
  EXPECT_EQ(shorten_path(file), "/home/" + ell + "/textures/terrain/big.bin") << "without the game folder, as before";
}

// A cut never splits a character a user sees, wherever in the name it falls: a flag stays a pair, an accent
// or a variation selector stays on its letter, a joined or tagged emoji stays whole.
TEST(WindowText, CutsFallBetweenTheCharactersAUserSees)
{
  const struct
  {
    const char *what;
    std::string cluster;
    int copies = 1; // in a row
  } clusters[] = {
    {"a flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},
    {"two flags in a row", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},
    {"a letter with two combining accents", "e\xCC\x81\xCC\x88"},
    {"a combining mark of the extended block", "a\xE1\xAA\xB0"},
    {"a combining half mark", "o\xEF\xB8\xA0"},
    {"a symbol with a variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F"},
    {"an ideograph with a variation selector of the supplement", "\xE8\xBE\xBB\xF3\xA0\x84\x80"},
    {"a family joined by joiners", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
    {"a flag of tags", "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF"},
  };
  for (const auto &c : clusters)
    for (size_t at = 0; at <= 70; at++)
    {
      SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(at) + " letters");
      // One name of 100 and more characters: the cut falls in its middle, at its front end or its back end.
      std::string row;
      for (int i = 0; i < c.copies; i++)
        row += c.cluster;
      const std::string path = "/" + std::string(at, 'a') + row + std::string(90 - at, 'b') + ".bin";
      const std::string got = shorten_path(path);
      ASSERT_LE(chars(got), MAX_SHOWN_PATH);
      ASSERT_TRUE(whole_utf8(got));
      // What is left of the cluster is all of it or nothing.
      std::string rest = got;
      for (size_t p; (p = rest.find(c.cluster)) != std::string::npos;)
        rest.erase(p, c.cluster.size());
      rest.erase(rest.find("\xE2\x80\xA6"), 3);
      for (unsigned char ch : rest)
        ASSERT_LT(ch, 0x80) << got;
      ASSERT_EQ(got.substr(got.size() - 4), ".bin");
    }
}

// A name in an 8-bit encoding holds runs of bytes that are no UTF-8: the cut still falls at the start of a
// run and the name keeps its ends, whatever the run's length (UBSan watches the decode).
TEST(WindowText, NamesOfAnyBytesAreCutSafely)
{
  const struct
  {
    const char *what;
    std::string run;
  } runs[] = {
    {"forty continuation bytes after a lead", "\xC3" + std::string(40, '\xA9')},
    {"forty continuation bytes alone", std::string(40, '\xBF')},
    {"a lead of a long sequence with too many after it", "\xF7" + std::string(7, '\x80')},
    {"bytes that are no lead at all", std::string(6, '\xFF')},
    {"a lead at the very end", "\xE2"},
  };
  for (const auto &r : runs)
    for (size_t at : {0u, 20u, 45u, 70u})
    {
      SCOPED_TRACE(std::string(r.what) + " after " + std::to_string(at) + " letters");
      const std::string path = "/" + std::string(at, 'a') + r.run + std::string(90 - at, 'b') + ".bin";
      const std::string got = shorten_path(path);
      ASSERT_LE(chars(got), MAX_SHOWN_PATH);
      ASSERT_EQ(got.substr(got.size() - 4), ".bin");
      const size_t cut = got.find("\xE2\x80\xA6");
      ASSERT_NE(cut, std::string::npos) << got;
      // What stays is the path's own start and end.
      EXPECT_EQ(path.compare(0, cut, got, 0, cut), 0);
      const std::string back = got.substr(cut + 3);
      EXPECT_EQ(path.compare(path.size() - back.size(), back.size(), back), 0);
    }
}
