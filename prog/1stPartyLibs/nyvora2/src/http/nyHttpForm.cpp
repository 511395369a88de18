// What goes on the wire: multipart bodies, URL-encoded forms and queries, and header lines.
#include <nyvora2/nyFs.h>
#include <nyvora2/nyHttp.h>
#include <nyvora2/nySystem.h>

#include <cstdio>
#include <ctime>

namespace
{
void appendText(std::vector<uint8_t> &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }

std::string format(const char *fmt, const std::string &a, const std::string &b = std::string(),
  const std::string &c = std::string(), const std::string &d = std::string())
{
  int n = snprintf(nullptr, 0, fmt, a.c_str(), b.c_str(), c.c_str(), d.c_str());
  if (n <= 0)
    return std::string();
  std::string res(size_t(n) + 1, '\0');
  snprintf(res.data(), res.size(), fmt, a.c_str(), b.c_str(), c.c_str(), d.c_str());
  res.resize(size_t(n));
  return res;
}

bool sameNameNoCase(const std::string &a, const std::string &b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++)
  {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z')
      x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = (unsigned char)(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}
} // namespace

// ---- NyFormData

NyFormData::Proxy &NyFormData::Proxy::operator=(const std::string &value)
{
  chunk->fileName.clear();
  chunk->data.assign(value.begin(), value.end());
  return *this;
}

NyFormData::Proxy &NyFormData::Proxy::operator=(const NyPath &file)
{
  if (NyFs::loadFile(file, chunk->data))
    chunk->fileName = file.file().str();
  return *this;
}

void NyFormData::encode(std::vector<uint8_t> &out, std::string &boundary) const
{
  if (chunks.empty())
    return;
  out.clear();
  char buf[32];
  snprintf(buf, sizeof(buf), "%08X%08X%08X", (unsigned)(uint32_t)time(nullptr), (unsigned)(uint32_t)(uintptr_t)this,
    (unsigned)(uint32_t)(uintptr_t)out.data());
  boundary = buf;
  for (const auto &[name, chunk] : chunks)
  {
    if (chunk.fileName.empty())
      appendText(out, format("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n", boundary, name));
    else
      appendText(out, format("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\nContent-Type: "
                             "%s\r\nContent-Transfer-Encoding: binary\r\n\r\n",
                        boundary, name, chunk.fileName, "application/octet-stream"));
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    appendText(out, "\r\n");
  }
  appendText(out, format("--%s--\r\n", boundary));
}

// ---- request pieces

NyHttp::Bytes NyHttp::HttpReq::urlEncode(const std::string &text)
{
  Bytes out;
  out.reserve(text.size() * 4);
  for (unsigned char c : text)
  {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out.push_back(c);
    else if (c == ' ')
      out.push_back('+');
    else
    {
      out.push_back('%');
      out.push_back((uint8_t)"0123456789abcdef"[c >> 4]);
      out.push_back((uint8_t)"0123456789abcdef"[c & 15]);
    }
  }
  return out;
}

NyHttp::Bytes NyHttp::HttpReq::combineUri() const
{
  Bytes out;
  for (const auto &[key, value] : params)
  {
    if (!out.empty())
      out.push_back('&');
    appendText(out, key);
    out.push_back('=');
    Bytes v = urlEncode(value);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

void NyHttp::addArrayToUri(StrMap &map, const std::string &name, const std::set<std::string> &values)
{
  unsigned index = 0;
  for (const std::string &v : values)
    map[name + "[" + std::to_string(index++) + "]"] = v;
}

bool NyHttp::HttpReq::headerPresented(const std::string &name) const
{
  for (const auto &h : headers)
    if (sameNameNoCase(h.first, name))
      return true;
  return false;
}

void NyHttp::HttpReq::removeHeader(const std::string &name)
{
  for (auto it = headers.begin(); it != headers.end();)
    it = sameNameNoCase(it->first, name) ? headers.erase(it) : std::next(it);
}

void NyHttp::HttpReq::composeRequest(std::set<std::string> &headerLines, Bytes &composedBody)
{
  headerLines.insert("X-Client-Id: " + NySystem::getSystemId());
  if (!formData.empty())
  {
    std::string boundary;
    formData.encode(composedBody, boundary);
    headerLines.insert("Content-Type: multipart/form-data; boundary=" + boundary);
    removeHeader("Content-Type");
  }
  else if (!body.empty())
  {
    composedBody = body;
    if (!headerPresented("Content-Type"))
      headerLines.insert("Content-Type: application/octet-stream");
  }
  else
  {
    composedBody = combineUri();
    if (method == POST)
    {
      headerLines.insert("Content-Type: application/x-www-form-urlencoded");
      removeHeader("Content-Type");
    }
  }
  formData.chunks.clear();
  body.clear();
  params.clear();
  for (const auto &[name, value] : headers)
    headerLines.insert(name + ": " + value);
}
