/*
 * Keeps an address as one string and finds its parts anew on each call, so there are no stored
 * positions to go stale after a change. getHostPos finds the host, getPortPos builds on its
 * result, and the getters cut out or the setters replace the ranges found. The setters and append
 * return the object, so calls can be chained.
 */
#include <nyvora2/nyUrl.h>

#include <climits>
#include <cstdio>

static const size_t npos = (size_t)-1;

void NyUrl::getHostPos(size_t &start, size_t &end) const
{
  if (text.empty())
  {
    start = end = npos;
    return;
  }
  start = 0;
  if (text.size() > 2)
  {
    size_t sep = text.find("://");
    if (sep != std::string::npos)
      start = sep + 3;
  }
  // With nothing after "://" the host is an empty range at the end, which keeps the getters'
  // substr calls within the text.
  if (start >= text.size())
  {
    end = text.size();
    return;
  }
  // The host ends at the first ":" or "/", whichever comes first; a ":" further on in the path
  // is not a port separator.
  size_t stop = text.find_first_of(":/", start);
  end = stop == std::string::npos ? text.size() : stop;
}

void NyUrl::getPortPos(size_t &start, size_t &end) const
{
  start = end = npos;
  if (text.empty())
    return;
  size_t hs, he;
  getHostPos(hs, he);
  if (he >= text.size() || text[he] != ':')
    return;
  size_t p = he + 1;
  // A colon with no digits gives an empty range rather than none, so setPort can fill it in:
  // "host:" becomes "host:80".
  if (p == text.size())
  {
    start = end = p;
    return;
  }
  if (text[p] < '0' || text[p] > '9')
    return;
  size_t q = p;
  while (q < text.size() && text[q] >= '0' && text[q] <= '9')
    ++q;
  start = p;
  end = q;
}

std::string NyUrl::proto() const
{
  size_t colon = text.find(':');
  if (colon == std::string::npos)
    return std::string();
  return text.substr(0, colon);
}

std::string NyUrl::host() const
{
  if (text.empty())
    return std::string();
  size_t s, e;
  getHostPos(s, e);
  return text.substr(s, e - s);
}

std::string NyUrl::site() const
{
  if (text.empty())
    return std::string();
  size_t s, e;
  getHostPos(s, e);
  return text.substr(0, e);
}

std::string NyUrl::uri() const
{
  if (text.empty())
    return std::string();
  size_t s, e;
  getHostPos(s, e);
  // Cut at the same place as site(), so the two joined give the whole text; a port stays on this
  // side, as in ":80/a".
  return text.substr(e);
}

std::string NyUrl::noProto() const
{
  if (text.empty())
    return std::string();
  size_t s, e;
  getHostPos(s, e);
  return text.substr(s);
}

int NyUrl::port(int def) const
{
  size_t s, e;
  getPortPos(s, e);
  if (s == npos)
    return def;
  long long v = 0;
  for (size_t k = s; k < e; ++k)
  {
    // The check follows each digit, so v is at most INT_MAX before the next step and cannot
    // overflow a long long.
    v = v * 10 + (text[k] - '0');
    if (v > INT_MAX)
      return def; // no port number is that long
  }
  return (int)v;
}

NyUrl &NyUrl::setProto(const std::string &scheme)
{
  std::string s = scheme;
  if (s.size() < 3 || s.compare(s.size() - 3, 3, "://") != 0)
    s += "://";
  // Without a scheme the new one goes in front, which also works on an empty text.
  size_t sep = text.size() > 2 ? text.find("://") : std::string::npos;
  if (sep != std::string::npos)
    text.replace(0, sep + 3, s);
  else
    text.insert(0, s);
  return *this;
}

NyUrl &NyUrl::setSite(const std::string &site)
{
  if (text.empty())
    return *this;
  size_t s, e;
  getHostPos(s, e);
  text.replace(0, e, site);
  return *this;
}

NyUrl &NyUrl::setHost(const std::string &host)
{
  if (text.empty())
    return *this;
  size_t s, e;
  getHostPos(s, e);
  text.replace(s, e - s, host);
  return *this;
}

NyUrl &NyUrl::setUri(const std::string &uri)
{
  if (text.empty())
    return *this;
  size_t s, e;
  getHostPos(s, e);
  text.replace(e, std::string::npos, uri);
  return *this;
}

NyUrl &NyUrl::setPort(unsigned port)
{
  if (text.empty())
    return *this;
  char buf[16];
  size_t ps, pe;
  getPortPos(ps, pe);
  if (ps != npos)
  {
    snprintf(buf, sizeof(buf), "%u", port);
    text.replace(ps, pe - ps, buf);
  }
  else
  {
    size_t s, e;
    getHostPos(s, e);
    snprintf(buf, sizeof(buf), ":%u", port);
    text.insert(e, buf);
  }
  return *this;
}

NyUrl &NyUrl::append(const std::string &part)
{
  if (part.empty())
    return *this;
  if (text.empty())
  {
    text = part;
    return *this;
  }
  // A slash is added only when neither side has one: "a" and "b" give "a/b".
  if (text.back() != '/' && part.front() != '/')
    text.push_back('/');
  text += part;
  return *this;
}

NyUrl NyUrl::combine(const NyUrl &address, const std::string &part)
{
  NyUrl result(address);
  result.append(part);
  return result;
}

std::string NyUrl::urlencode(const std::string &text)
{
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 3);
  // Read as unsigned, so bytes from 0x80 up give a table index of 8 to 15, never a negative one:
  // 0xC3 becomes "%c3".
  for (unsigned char c : text)
  {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')
      out.push_back((char)c);
    else if (c == ' ')
      out.push_back('+');
    else
    {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}
