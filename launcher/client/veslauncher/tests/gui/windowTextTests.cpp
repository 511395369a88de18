// Paths shortened for the window: what stays of them, and that the words around them are left alone.
#include "windowText.h"

#include <gtest/gtest.h>

#include <string>

using window_text::MAX_SHOWN_PATH;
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
