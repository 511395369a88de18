// Paths shortened for the window, in characters: the window's line takes about 80 of DejaVu Sans at 16 px,
// and a path no wider than one line is never broken by the text area, which only cuts an over-long word.
#include "windowText.h"

#include <string.h>
#include <vector>

namespace window_text
{
namespace
{
const char ELLIPSIS[] = "\xE2\x80\xA6"; // "…"

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t chars(const std::string &s)
{
  size_t n = 0;
  for (unsigned char c : s)
    n += !is_continuation(c);
  return n;
}

// The byte offset of the first n characters, and of the last n.
size_t head_bytes(const std::string &s, size_t n)
{
  size_t i = 0;
  for (size_t seen = 0; i < s.size(); i++)
    if (!is_continuation((unsigned char)s[i]) && seen++ == n)
      break;
  return i;
}
size_t tail_bytes(const std::string &s, size_t n)
{
  size_t i = s.size();
  for (size_t seen = 0; i > 0 && seen < n;)
    if (!is_continuation((unsigned char)s[--i]))
      seen++;
  return s.size() - i;
}

// The name with its middle cut out so that it takes at most room characters (room of at least 3).
std::string cut_name(const std::string &name, size_t room)
{
  const size_t keep = room - 1, front = (keep + 1) / 2, back = keep - front;
  return name.substr(0, head_bytes(name, front)) + ELLIPSIS + name.substr(name.size() - tail_bytes(name, back));
}

std::string shorten_path(const std::string &path)
{
  if (chars(path) <= MAX_SHOWN_PATH)
    return path;
  const bool absolute = path[0] == '/', folder = path.back() == '/';
  std::vector<std::string> parts;
  for (size_t b = absolute ? 1 : 0; b <= path.size();)
  {
    size_t e = path.find('/', b);
    if (e == std::string::npos)
      e = path.size();
    if (e > b)
      parts.push_back(path.substr(b, e - b));
    b = e + 1;
  }
  if (parts.empty())
    return path;
  const std::string lead = absolute ? "/" : "", trail = folder ? "/" : "";
  auto tail = [&](size_t k) {
    std::string t;
    for (size_t i = parts.size() - k; i < parts.size(); i++)
      t += (t.empty() ? "" : "/") + parts[i];
    return t + trail;
  };
  // The first folder tells the disk or the home, the last parts the file and where in the game it lies;
  // the file with its folder matter most.
  const std::string headed = lead + parts[0] + "/" + ELLIPSIS + "/", bare = std::string(ELLIPSIS) + "/";
  const struct
  {
    bool head;
    size_t k;
  } tries[] = {{true, 3}, {true, 2}, {false, 2}, {true, 1}, {false, 1}};
  for (const auto &t : tries)
    if (parts.size() >= t.k + (t.head ? 2 : 1))
    {
      std::string s = (t.head ? headed : bare) + tail(t.k);
      if (chars(s) <= MAX_SHOWN_PATH)
        return s;
    }
  // A name too long on its own: its start and its end (the kind of file) stay.
  const std::string prefix = parts.size() > 1 ? std::string(ELLIPSIS) + "/" : lead;
  return prefix + cut_name(parts.back(), MAX_SHOWN_PATH - chars(prefix) - chars(trail)) + trail;
}

// Signs that end the sentence a path stands in, not the path.
bool is_closing(char c) { return strchr(".,:;!?)\"'", c) != nullptr; }
} // namespace

std::string shorten_paths(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size())
  {
    const bool starts = text[i] == '/' && (i == 0 || is_blank(text[i - 1]) || strchr("(\"'", text[i - 1]));
    if (!starts)
    {
      out += text[i++];
      continue;
    }
    size_t e = i;
    while (e < text.size() && !is_blank(text[e]))
      e++;
    // A folder with a blank in its name: the next word goes on with a "/".
    while (e + 1 < text.size() && text[e] == ' ' && text[e + 1] != '/')
    {
      size_t w = e + 1;
      while (w < text.size() && !is_blank(text[w]))
        w++;
      if (text.find('/', e + 1) >= w)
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
