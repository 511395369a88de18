// One request as one libcurl transfer.
#include "nyHttpCurl.h"

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyHttp.h>
#include <nyvora2/nyStr.h>
#include <nyvora2/nyUrl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <strings.h>
#include <unistd.h>

namespace
{
const long LOW_SPEED_LIMIT = 64; // bytes per second
const long MAX_REDIRECTS = 10;
// The first step of a body's buffer; it then grows as the bytes arrive, never past the announced length.
const size_t FIRST_STEP = 64 << 10;

const char *methodName(NyHttp::HttpReq::Method m)
{
  switch (m)
  {
    case NyHttp::HttpReq::POST: return "POST";
    case NyHttp::HttpReq::GET: return "GET";
    case NyHttp::HttpReq::HEAD: return "HEAD";
  }
  return "";
}

int nyHttpCurlDebug(CURL *, curl_infotype type, char *data, size_t size, void *)
{
  if (type == CURLINFO_TEXT)
    NyDebug::outTab(data, (unsigned)size);
  return 0;
}

int xferInfo(void *req, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
  return NyHttp::HttpReq::onProgress(req, double(dlTotal), double(dlNow), double(ulTotal), double(ulNow));
}

size_t appendTo(NyHttp::HttpReq *req, std::vector<uint8_t> &to, const void *data, size_t size, size_t count)
{
  if (req->terminated())
  {
    NyDebug::out("Download of %s terminated", req->url.c_str());
    return 0;
  }
  size_t bytes = size * count;
  if (!bytes || !data)
    return 0;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  to.insert(to.end(), p, p + bytes);
  return bytes;
}

std::map<std::string, std::string> parseHeaders(const std::vector<uint8_t> &raw)
{
  std::map<std::string, std::string> res;
  std::string text(raw.begin(), raw.end());
  for (const std::string &piece : NyStr::explode(text, std::string("\r\n")))
  {
    if (piece.empty())
      continue;
    size_t colon = piece.find(':');
    if (colon == std::string::npos)
      res[NyStr::trim(piece)] = std::string();
    else
      res[NyStr::trim(piece.substr(0, colon))] = NyStr::trim(piece.substr(colon + 1));
  }
  return res;
}

bool startsNoCase(const std::string &s, const char *prefix) { return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0; }
} // namespace

// ---- NyTempHolder

bool NyTempHolder::init(const std::vector<uint8_t> &data)
{
  if (!path.empty())
  {
    NyDebug::out("Temp holder already created");
    return false;
  }
  // Made exclusively, owner-only, under a name nobody could plant a link at.
  path = NyFs::getRandomTempFilePath();
  if (path.empty())
    return false;
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
  {
    NyDebug::out("Couldn't save file %s, errno %d", path.c_str(), errno);
    return false;
  }
  const uint8_t *p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (left && ok)
  {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      ok = false;
    else
    {
      p += n;
      left -= size_t(n);
    }
  }
  if (close(fd) != 0)
    ok = false;
  if (!ok)
    NyDebug::out("Couldn't save file %s, errno %d", path.c_str(), errno);
  return ok;
}

NyTempHolder::~NyTempHolder()
{
  if (!path.empty() && !NyFs::removeFile(path))
    NyDebug::out("Couldn't remove temp holder %s", path.c_str());
}

// ---- library set-up

void NyHttp::init()
{
  inited = curl_global_init(CURL_GLOBAL_SSL) == 0;
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL))
  {
    fprintf(stderr, "%s:%d: %s: Assertion `features & CURL_VERSION_SSL' failed.\n", __FILE__, __LINE__, __func__);
    abort();
  }
  RAND_status();
}

void NyHttp::destroy()
{
  if (!inited)
    return;
  stopAll();
  curl_global_cleanup();
  inited = false;
}

// ---- transfer callbacks

size_t NyHttp::HttpReq::onDataReceived(void *data, size_t size, size_t count, void *req)
{
  if (!req)
    return 0;
  HttpReq *r = static_cast<HttpReq *>(req);
  size_t bytes = size * count;
  if (!r->terminated() && bytes && data)
  {
    const size_t need = r->answer.size() + bytes;
    if (need < bytes || need > r->answerLimit)
    {
      // Kept whole in memory: an answer past the bound fails its request instead of the process.
      NyDebug::out("Answer of %s is longer than %llu bytes", r->url.c_str(), (unsigned long long)r->answerLimit);
      r->answerTooLong = true;
      return 0;
    }
    if (need > r->answer.capacity())
    {
      // The announced length is never reserved up front (the body may never come, and a failed allocation
      // ends the process): the buffer grows fourfold as the bytes arrive, so it holds at most four times what
      // came, and stops at the announced length. Fourfold copies a large answer far less often than doubling.
      size_t next = std::max(need, std::max(r->answer.capacity() * 4, FIRST_STEP));
      curl_off_t expected = -1;
      if (r->transfer &&
          curl_easy_getinfo(static_cast<CURL *>(r->transfer), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK &&
          expected > 0 && uint64_t(expected) >= need)
        next = std::min<uint64_t>(next, uint64_t(expected));
      r->answer.reserve(std::min<uint64_t>(next, r->answerLimit));
    }
  }
  return appendTo(r, r->answer, data, size, count);
}

size_t NyHttp::HttpReq::onHeaderReceived(void *data, size_t size, size_t count, void *req)
{
  if (!req)
    return 0;
  HttpReq *r = static_cast<HttpReq *>(req);
  return appendTo(r, r->answerHeaders, data, size, count);
}

int NyHttp::HttpReq::onProgress(void *req, double dlTotal, double dlNow, double, double)
{
  if (!req)
    return 0;
  HttpReq *r = static_cast<HttpReq *>(req);
  if (r->terminated())
  {
    NyDebug::out("Download of %s terminated", r->url.c_str());
    return 1;
  }
  int percent = dlTotal >= 1.0 ? int(dlNow / dlTotal * 100.0) : 0;
  if (r->callback)
    r->callback->onHttpProgress(r->url, percent);
  return 0;
}

// ---- the run

void NyHttp::HttpReq::sendRequest()
{
  if (terminated())
  {
    NyDebug::out("Download of %s terminated", url.c_str());
    if (callback)
      callback->onHttpError(url, CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  NyDebug::out("Sending %s request to %s", methodName(method), url.c_str());
  CURL *curl = curl_easy_init();
  if (!curl)
  {
    NyDebug::out("Couldn't create CURL");
    if (callback)
      callback->onHttpError(url, CURLE_FAILED_INIT);
    return;
  }

  // Settings are copied now; the transfer does not see later changes.
  NyHttp *http = NyHttp::self();
  bool verbose;
  uint64_t maxAnswer;
  std::string caFile, suffix;
  std::set<std::string> dnsServers;
  {
    http->settingsLock.lock();
    verbose = http->verbose;
    maxAnswer = http->maxAnswerBytes;
    suffix = http->userAgentSuffix;
    dnsServers = http->dnsServers;
    auto it = http->caFiles.find(NyUrl(url).host());
    if (it == http->caFiles.end())
      it = http->caFiles.find("*");
    if (it != http->caFiles.end())
      caFile = it->second.str();
    http->settingsLock.unlock();
  }
  const std::string userAgent = suffix.empty() ? std::string("nyvora2 lib") : "nyvora2 lib / " + suffix;
  const bool secure = startsNoCase(url, "https://");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpReq::onDataReceived);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpReq::onHeaderReceived);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Bounded, and a secure request never continues in the clear.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // Only the web: a URL handed over by a server must never read a local file or speak another protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(connectTimeoutSec));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeoutSec));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_LIMIT);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(lowSpeedTimeSec));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");

  // The peer and its host name are always checked: against the host's bundle when one is set,
  // otherwise against the system's store. A failback request is no exception.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());

  curl_slist *resolve = nullptr;
  if (!dnsServers.empty())
  {
    resolve = dns_resolve_cares(std::set<std::string>{url}, dnsServers);
    if (resolve)
      curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }

  NyTempHolder certHolder, keyHolder;
  if (!sslCertificate.empty() && certHolder.init(sslCertificate))
    curl_easy_setopt(curl, CURLOPT_SSLCERT, certHolder.path.c_str());
  if (!sslCertificatePassword.empty())
    curl_easy_setopt(curl, CURLOPT_KEYPASSWD, sslCertificatePassword.c_str());
  if (!sslPrivateKey.empty() && keyHolder.init(sslPrivateKey))
    curl_easy_setopt(curl, CURLOPT_SSLKEY, keyHolder.path.c_str());

  if (callback)
  {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &xferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  }
  else
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);

  std::set<std::string> headerLines;
  Bytes composed;
  composeRequest(headerLines, composed);
  curl_slist *headerList = nullptr;
  for (const std::string &line : headerLines)
    if (curl_slist *grown = curl_slist_append(headerList, line.c_str()))
      headerList = grown;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

  std::string fullUrl;
  switch (method)
  {
    case POST:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      if (!composed.empty())
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, composed.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(composed.size()));
      break;
    case GET:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      if (!composed.empty())
      {
        // A URL that already has a query gets the fields appended to it.
        fullUrl = url + (url.find('?') == std::string::npos ? "?" : "&");
        fullUrl.append(composed.begin(), composed.end());
        curl_easy_setopt(curl, CURLOPT_URL, fullUrl.c_str());
      }
      break;
    default:
      composed.clear();
      break;
  }
  if (method == HEAD)
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else
  {
    // A longer announced body fails at once; one of unknown length when it grows past the bound.
    const uint64_t own = callback ? callback->answerLimit(url) : 0;
    if (own > 0 && own < maxAnswer)
      maxAnswer = own;
    answerLimit = maxAnswer;
    answerTooLong = false;
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::min<uint64_t>(maxAnswer, INT64_MAX)));
  }

  if (verbose)
  {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &nyHttpCurlDebug);
  }

  if (terminated())
  {
    NyDebug::out("Download of %s terminated", url.c_str());
    if (callback)
      callback->onHttpError(url, CURLE_ABORTED_BY_CALLBACK);
  }
  else
  {
    transfer = curl;
    CURLcode res = curl_easy_perform(curl);
    transfer = nullptr;
    if (res == CURLE_WRITE_ERROR && answerTooLong)
      res = CURLE_FILESIZE_EXCEEDED; // not a stop from outside
    else if (res == CURLE_FILESIZE_EXCEEDED)
      NyDebug::out("Answer of %s is longer than %llu bytes", url.c_str(), (unsigned long long)answerLimit); // by its announced length
    curl_slist_free_all(headerList);
    headerList = nullptr;
    curl_slist_free_all(resolve);
    resolve = nullptr;
    char *ipText = nullptr;
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ipText);
    const std::string ip = ipText ? ipText : "";
    if (res != CURLE_OK)
    {
      NyDebug::out("Couldn't send request to %s (IP: %s). Error code %d (%s)", url.c_str(),
        ip.empty() ? "empty string" : ip.c_str(), int(res), curl_easy_strerror(res));
      if (callback)
        callback->onHttpError(url, int(res));
    }
    else
    {
      long status = 0;
      double seconds = 0;
      char *contentType = nullptr;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds);
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
      NyDebug::out("%s loaded from IP %s with HTTP status code %d (%g seconds, %zu bytes %s):", url.c_str(),
        ip.empty() ? "(empty string)" : ip.c_str(), int(status), seconds, answer.size(),
        contentType ? contentType : "");
      debugAnswer(answer.data(), uint32_t(answer.size()), contentType);
      if (callback)
      {
        if (status == 200)
        {
          if (callback->onHttpHeaders(url, parseHeaders(answerHeaders)))
            callback->onHttpResponse(url, answer);
        }
        else
          callback->onHttpError(url, CURLE_HTTP_RETURNED_ERROR);
      }
    }
  }
  curl_slist_free_all(headerList);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
}
