// Paths shortened for the window, in characters: the window's line takes about 80 of DejaVu Sans at 16 px,
// and a path no wider than one line is never broken by the text area, which only cuts an over-long word.
#include "windowText.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace window_text
{
namespace
{
const char ELLIPSIS[] = "\xE2\x80\xA6"; // "…"
// The shortest cut form of a game folder's name worth showing: its first and last few characters.
constexpr size_t MIN_NAME_ROOM = 8;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t chars(const std::string &s)
{
  size_t n = 0;
  for (unsigned char c : s)
    n += !is_continuation(c);
  return n;
}

// Code points that belong to the character before them.
bool joins_previous(uint32_t c)
{
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || // combining marks
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || // variation selectors
         c == 0x200D ||                                                     // zero width joiner
         (c >= 0xE0020 && c <= 0xE007F) ||                                  // emoji tags and their end
         (c >= 0x1F3FB && c <= 0x1F3FF);                                    // skin tones
}
bool is_regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Where the characters a user sees begin, as byte offsets with the count of code points before each; the
// end of the text is the last entry.
struct Boundary
{
  size_t byte, points;
};
std::vector<Boundary> boundaries(const std::string &s)
{
  std::vector<Boundary> out;
  uint32_t prev = 0;
  size_t points = 0, regionals = 0; // regional indicators in a row before this one
  for (size_t i = 0; i < s.size();)
  {
    const unsigned char lead = s[i];
    size_t n = 1;
    while (i + n < s.size() && is_continuation((unsigned char)s[i + n]))
      n++;
    uint32_t c = lead;
    // A lead takes at most three continuation bytes; a longer run (a name in an 8-bit encoding) is no code
    // point and joins nothing.
    if (n > 4)
      c = 0xFFFD;
    else if (n > 1)
    {
      c = lead & (0x7Fu >> n);
      for (size_t k = 1; k < n; k++)
        c = (c << 6) | ((unsigned char)s[i + k] & 0x3F);
    }
    const bool flagHalf = is_regional(c) && is_regional(prev) && regionals % 2 == 1;
    if (out.empty() || !(joins_previous(c) || prev == 0x200D || flagHalf))
      out.push_back({i, points});
    regionals = is_regional(c) ? regionals + 1 : 0;
    prev = c;
    points++;
    i += n;
  }
  out.push_back({s.size(), points});
  return out;
}

// The name with its middle cut out so that it takes at most room characters (room of at least 3), cut
// only where a character a user sees begins.
std::string cut_name(const std::string &name, size_t room)
{
  const size_t keep = room - 1, front = (keep + 1) / 2, back = keep - front;
  const std::vector<Boundary> b = boundaries(name);
  const size_t total = b.back().points;
  size_t head = 0, tail = name.size();
  for (const Boundary &x : b)
    if (x.points <= front)
      head = x.byte;
  for (auto it = b.rbegin(); it != b.rend(); ++it)
    if (total - it->points <= back && it->byte >= head)
      tail = it->byte;
  return name.substr(0, head) + ELLIPSIS + name.substr(tail);
}

std::vector<std::string> split(const std::string &path)
{
  std::vector<std::string> parts;
  for (size_t b = 0; b <= path.size();)
  {
    size_t e = path.find('/', b);
    if (e == std::string::npos)
      e = path.size();
    if (e > b)
      parts.push_back(path.substr(b, e - b));
    b = e + 1;
  }
  return parts;
}

// The name as it stands when it fits the room, else cut.
std::string fit_name(const std::string &name, size_t room) { return chars(name) <= room ? name : cut_name(name, room); }
} // namespace

std::string shorten_path(const std::string &path, const std::string &gameFolder)
{
  if (chars(path) <= MAX_SHOWN_PATH)
    return path;
  const bool absolute = path[0] == '/', folder = path.back() == '/';
  const std::vector<std::string> parts = split(path);
  if (parts.empty())
    return path;
  const std::string lead = absolute ? "/" : "", trail = folder ? "/" : "";
  auto tail = [&](size_t k) {
    std::string t;
    for (size_t i = parts.size() - k; i < parts.size(); i++)
      t += (t.empty() ? "" : "/") + parts[i];
    return t + trail;
  };
  // Inside the game folder: how many parts lie below it (0 when the path is not inside it).
  size_t below = 0;
  std::string game = gameFolder;
  while (game.size() > 1 && game.back() == '/')
    game.pop_back();
  const std::vector<std::string> gameParts = split(game);
  if (!gameParts.empty() && path.size() > game.size() + 1 && path.compare(0, game.size(), game) == 0 && path[game.size()] == '/' &&
      parts.size() > gameParts.size())
    below = parts.size() - gameParts.size();
  // The first folder tells the disk or the home, the last parts the file and where in the game it lies;
  // the file with its folder matter most.
  const std::string headed = lead + parts[0] + "/" + ELLIPSIS + "/", bare = std::string(ELLIPSIS) + "/";
  const struct
  {
    bool head;
    size_t k;
  } tries[] = {{true, 3}, {true, 2}, {false, 2}, {true, 1}, {false, 1}};
  std::string found;
  size_t foundK = 0;
  for (const auto &t : tries)
    if (parts.size() >= t.k + (t.head ? 2 : 1))
    {
      std::string s = (t.head ? headed : bare) + tail(t.k);
      if (chars(s) <= MAX_SHOWN_PATH)
      {
        found = s;
        foundK = t.k;
        break;
      }
    }
  if (!found.empty() && (below == 0 || foundK > below))
    return found;
  if (below > 0)
  {
    // Which game folder is meant: its name beside the file, cut when it is long.
    const std::string &name = gameParts.back();
    const size_t g = gameParts.size();
    std::vector<std::string> prefixes;
    if (g == 1)
      prefixes.push_back(lead);
    else
    {
      prefixes.push_back(lead + parts[0] + "/" + (g > 2 ? std::string(ELLIPSIS) + "/" : ""));
      prefixes.push_back(bare);
    }
    for (size_t k : {std::min<size_t>(below, 2), size_t(1)})
    {
      const std::string inside = (below > k ? std::string(ELLIPSIS) + "/" : "") + tail(k);
      for (const std::string &prefix : prefixes)
      {
        const size_t used = chars(prefix) + 1 + chars(inside);
        if (used + MIN_NAME_ROOM <= MAX_SHOWN_PATH)
          return prefix + fit_name(name, MAX_SHOWN_PATH - used) + "/" + inside;
      }
    }
  }
  if (!found.empty())
    return found;
  // A name too long on its own: its start and its end (the kind of file) stay.
  const std::string prefix = parts.size() > 1 ? std::string(ELLIPSIS) + "/" : lead;
  return prefix + cut_name(parts.back(), MAX_SHOWN_PATH - chars(prefix) - chars(trail)) + trail;
}

std::string fill_places(const std::string &format, std::initializer_list<std::string> values, const std::string *gameFolder)
{
  std::string out;
  size_t pos = 0;
  for (const std::string &v : values)
  {
    const size_t at = format.find("%s", pos);
    if (at == std::string::npos)
      break;
    out += format.substr(pos, at - pos) + (gameFolder ? shorten_path(v, *gameFolder) : v);
    pos = at + 2;
  }
  return out + format.substr(pos);
}

std::string fill_shortened(const std::string &format, std::initializer_list<std::string> paths, const std::string &gameFolder)
{
  return fill_places(format, paths, &gameFolder);
}

namespace
{
// Signs that end the sentence a path stands in, not the path.
bool is_closing(char c) { return strchr(".,:;!?)\"'", c) != nullptr; }
} // namespace

std::string shorten_paths(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n)
  {
    const bool starts = text[i] == '/' && (i == 0 || is_blank(text[i - 1]) || strchr("(\"'", text[i - 1]));
    if (!starts)
    {
      out += text[i++];
      continue;
    }
    size_t e = i;
    while (e < n && !is_blank(text[e]))
      e++;
    // Folders with blanks in their names: the words up to one that goes on with a "/" belong to the path.
    // A word that starts with "/" is a path of its own.
    for (;;)
    {
      size_t w = e;
      bool more = false;
      while (w < n && text[w] == ' ')
      {
        size_t b = w;
        while (b < n && text[b] == ' ')
          b++;
        if (b >= n || is_blank(text[b]) || text[b] == '/')
          break;
        size_t we = b;
        while (we < n && !is_blank(text[we]))
          we++;
        w = we;
        if (memchr(text.data() + b, '/', we - b))
        {
          more = true;
          break;
        }
      }
      if (!more)
        break;
      e = w;
    }
    size_t end = e;
    while (end > i + 1 && is_closing(text[end - 1]))
      end--;
    out += shorten_path(text.substr(i, end - i));
    i = end;
  }
  return out;
}
} // namespace window_text
