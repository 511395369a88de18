#include <nyvora2/nyFs.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyStr.h>

#include <cstring>
#include <fnmatch.h>
#include <string_view>

namespace
{
// Components as split at "/": empty ones count, a final "/" adds none.
inline std::vector<std::string> components(const std::string &text) { return NyStr::explode(text, '/'); }

bool fnMatch(const std::string &mask, const std::string &text) { return fnmatch(mask.c_str(), text.c_str(), FNM_NOESCAPE) == 0; }

// True when simplify would leave the text as it is: no "." or ".." component, no doubled leading "/", no
// trailing "/" but the root's, no NUL. Nearly every path is so, and the passes over a game's files then
// compare and cut their texts without splitting them into components.
bool alreadySimple(const std::string &text)
{
  const size_t n = text.size();
  if (n == 0)
    return true;
  if ((n >= 2 && text[0] == '/' && text[1] == '/') || (n >= 2 && text[n - 1] == '/') || memchr(text.data(), 0, n))
    return false;
  for (size_t at = 0; at <= n;)
  {
    size_t end = text.find('/', at);
    if (end == std::string::npos)
      end = n;
    const size_t len = end - at;
    if ((len == 1 && text[at] == '.') || (len == 2 && text[at] == '.' && text[at + 1] == '.'))
      return false;
    at = end + 1;
  }
  return true;
}

// The components of root lead those of path: both already simple.
bool leadsSimple(const std::string &root, const std::string &path)
{
  if (root.empty() || path.empty() || path.compare(0, root.size(), root) != 0)
    return false;
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}
} // namespace

NyPath::NyPath(const std::string &t) : text(t) { correctPath(); }

NyPath::NyPath(const char *t) : text(t ? t : "") { correctPath(); }

NyPath::NyPath(const std::string &t, KeepTilde) : text(t) { normalise(false); }

NyPath &NyPath::operator=(const std::string &t)
{
  text = t;
  correctPath();
  return *this;
}

NyPath &NyPath::operator=(const char *t)
{
  text = t ? t : "";
  correctPath();
  return *this;
}

void NyPath::correctPath() { normalise(true); }

void NyPath::normalise(bool expandHome)
{
  if (text.empty())
    return;
  if (expandHome && text[0] == '~')
  {
    std::string rest = text.substr(1);
    text = combine(NyFs::getHomeDir(), rest).text;
  }
  for (char &c : text)
    if (c == '\\')
      c = '/';
  if (text.size() >= 2 && text.back() == '/')
    text.pop_back();
  if (text.size() >= 3 && text[0] == '.' && text[1] == '/')
    text.erase(0, 2);
}

bool NyPath::operator==(const NyPath &other) const { return text == other.text; }

bool NyPath::operator<(const NyPath &other) const { return text < other.text; } // std::string compares as unsigned bytes

bool NyPath::full() const { return !text.empty() && text[0] == '/'; }

bool NyPath::isRootOf(const NyPath &other) const
{
  // Compared in simplified form, so that /g/../etc is not taken to lie inside /g.
  if (alreadySimple(text) && alreadySimple(other.text))
    return leadsSimple(text, other.text);
  NyPath a(*this), b(other);
  a.simplify();
  b.simplify();
  std::vector<std::string> ca = components(a.text), cb = components(b.text);
  if (ca.empty() || cb.empty() || ca.size() > cb.size())
    return false;
  for (size_t i = 0; i < ca.size(); i++)
    if (ca[i] != cb[i])
      return false;
  return true;
}

bool NyPath::match(const NyPath &mask) const { return fnMatch(mask.text, text); }
bool NyPath::match(const std::string &mask) const { return match(NyPath(mask)); }
bool NyPath::match(const char *mask) const { return match(NyPath(mask)); }

bool NyPath::fileMatch(const NyPath &mask) const
{
  size_t slash = text.rfind('/');
  return fnMatch(mask.text, slash == std::string::npos ? text : text.substr(slash + 1));
}
bool NyPath::fileMatch(const std::string &mask) const { return fileMatch(NyPath(mask)); }
bool NyPath::fileMatch(const char *mask) const { return fileMatch(NyPath(mask)); }

std::string NyPath::unify() const
{
  std::string res = text;
  for (char &c : res)
    if (c == '\\')
      c = '/';
  return res;
}

namespace
{
// Position of the extension dot, or npos.
size_t extDot(const std::string &text)
{
  size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return std::string::npos;
  if (text.find('/', dot) != std::string::npos)
    return std::string::npos;
  return dot;
}
} // namespace

std::string NyPath::ext() const
{
  size_t dot = extDot(text);
  return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

NyPath NyPath::noExt() const
{
  size_t dot = extDot(text);
  return NyPath(dot == std::string::npos ? text : text.substr(0, dot), keepTilde);
}

NyPath NyPath::file() const
{
  size_t slash = text.rfind('/');
  return NyPath(slash == std::string::npos ? text : text.substr(slash + 1), keepTilde);
}

NyPath NyPath::base() const
{
  size_t slash = text.rfind('/');
  if (slash == std::string::npos)
    return NyPath();
  if (slash == 0)
    return NyPath("/");
  return NyPath(text.substr(0, slash), keepTilde);
}

NyPath NyPath::shift() const
{
  size_t slash = text.find('/');
  if (slash == std::string::npos)
    return NyPath();
  return NyPath(text.substr(slash + 1), keepTilde);
}

NyPath NyPath::root() const { return NyPath("/"); }

std::vector<NyPath> NyPath::tree() const
{
  std::vector<NyPath> res;
  std::vector<std::string> parts = components(text);
  if (parts.empty())
  {
    res.push_back(NyPath());
    return res;
  }
  NyPath running;
  if (full())
    running.text.assign(1, '/'); // not = "/": GCC 12 at -O2 warns of a false overlap (-Wrestrict) there
  for (const std::string &part : parts)
  {
    if (!part.empty())
      running.append(part);
    res.push_back(running);
  }
  return res;
}

NyPath &NyPath::append(const std::string &part)
{
  if (part.empty())
    return *this;
  if (!text.empty() && text.back() != '/')
    text.push_back('/');
  text += part;
  normalise(false);
  return *this;
}

NyPath &NyPath::prepend(const std::string &part)
{
  NyPath old(*this);
  NyPath res(part);
  if (!old.text.empty())
    res.append(old.text);
  *this = res;
  return *this;
}

NyPath &NyPath::setExt(const std::string &extension)
{
  NyPath stem = noExt();
  if (!(stem == *this))
    text = stem.text;
  if (!extension.empty() && extension[0] == '.')
    text += extension;
  else
  {
    text.push_back('.');
    text += extension;
  }
  return *this;
}

void NyPath::popSlash()
{
  if (!text.empty() && text.back() == '/')
    text.pop_back();
}

NyPath &NyPath::simplify()
{
  if (alreadySimple(text))
    return *this;
  const bool absolute = full();
  std::vector<std::string> list;
  for (const std::string &part : components(text))
  {
    if (part == ".")
      continue;
    if (part == "..")
    {
      // Nothing to go up to: above the root stays the root; a relative path keeps its leading "..".
      if (!list.empty() && list.back() != "..")
        list.pop_back();
      else if (!absolute)
        list.push_back(part);
      continue;
    }
    list.push_back(part);
  }
  std::string res = absolute ? "/" : "";
  res += NyStr::implode(list, '/');
  text = res;
  return *this;
}

NyPath &NyPath::relative(const NyPath &basePath)
{
  // Below the base, the usual case: the rest of the text is the answer when it is a plain relative path
  // (no empty component, no leading "./", no "\\" or NUL), which joining its components would give again.
  const std::string &b = basePath.text;
  if (!b.empty() && b.back() != '/' && text.size() > b.size() + 1 && text[b.size()] == '/' && text.compare(0, b.size(), b) == 0 &&
      !memchr(b.data(), 0, b.size()))
  {
    const std::string_view rest = std::string_view(text).substr(b.size() + 1);
    if (rest.front() != '/' && rest.back() != '/' && rest.find("//") == std::string_view::npos && rest.find('\\') == std::string_view::npos &&
        rest.find('\0') == std::string_view::npos && rest != "." && rest.substr(0, 2) != "./")
    {
      text.erase(0, b.size() + 1);
      return *this;
    }
  }
  std::vector<std::string> cb = components(basePath.text), cp = components(text);
  size_t common = 0;
  while (common < cb.size() && common < cp.size() && cb[common] == cp[common])
    common++;
  NyPath res;
  for (size_t i = common; i < cb.size(); i++)
    res.append("..");
  for (size_t i = common; i < cp.size(); i++)
    if (!cp[i].empty())
      res.append(cp[i]);
  *this = res;
  return *this;
}

NyPath NyPath::combine(const NyPath &basePath, const std::string &part)
{
  NyPath res(basePath);
  res.append(part);
  return res;
}

NyPath NyPath::relative(const NyPath &path, const NyPath &basePath)
{
  NyPath res(path);
  res.relative(basePath);
  return res;
}

NyPath NyPath::makeFullPath(const NyPath &basePath, const NyPath &path)
{
  if (path.full())
    return path;
  return combine(basePath, path.text);
}
