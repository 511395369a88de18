#include "nyNypmaster.h"

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyStr.h>
#include <nyvora2/nyUrl.h>

#include <kernel/vestaAssert.h>

#include <cctype>
#include <cstdlib>
#include <curl/curl.h>
#include <iterator>
#include <openssl/evp.h>

std::atomic<uint32_t> NypmasterGetFile::defaultTimeoutSec{0};

namespace
{
bool isStop(int code) { return code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR; }

void reportCheck(const char *func, int line, const char *cond)
{
  if (vgs_assertion_handler)
    vgs_assertion_handler(false, __FILE__, line, func, cond, nullptr, nullptr, 0);
}

std::string md5Hex(const std::vector<uint8_t> &data)
{
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const uint8_t empty = 0;
  if (!EVP_Digest(data.empty() ? &empty : data.data(), data.size(), md, &len, EVP_md5(), nullptr))
    return std::string();
  return NyStr::hexString(md, len);
}

std::string lower(std::string s)
{
  for (char &c : s)
    c = char(tolower((unsigned char)c));
  return s;
}

struct Locked
{
  explicit Locked(const NyCriticalSection &cs) : cs(cs) { cs.lock(); }
  ~Locked() { cs.unlock(); }
  const NyCriticalSection &cs;
};
} // namespace

std::string ny_failback_url(const std::string &url, const std::string &address)
{
  NyUrl u(url);
  size_t colon = address.rfind(':');
  bool hasPort = colon != std::string::npos && colon + 1 < address.size() &&
                 address.find_first_not_of("0123456789", colon + 1) == std::string::npos;
  if (!hasPort)
    return u.setHost(address).str();
  u.setHost(address.substr(0, colon));
  u.setPort(unsigned(atoi(address.c_str() + colon + 1)));
  return u.str();
}

NypmasterGetFile::NypmasterGetFile(int maxRetries) : maxRetries(maxRetries)
{
  if (maxRetries <= 0)
    reportCheck(__func__, __LINE__, "maxRetries > 0");
}

NypmasterGetFile::NypmasterGetFile(int maxRetries, const std::string &failbackIp) :
  failbackIp(failbackIp), maxRetries(maxRetries)
{
  if (failbackIp.length() < 7)
    reportCheck(__func__, __LINE__, "failbackIp.length() >= 7");
  if (maxRetries <= 0)
    reportCheck(__func__, __LINE__, "maxRetries > 0");
}

NypmasterGetFile::~NypmasterGetFile() = default;

bool NypmasterGetFile::readyForRequest(const IHttpCallback *cb) const
{
  if (!cb)
  {
    NyDebug::out("There is no reason to download a file without callback");
    return false;
  }
  if (busy.load())
  {
    NyDebug::out("Already performing a request");
    return false;
  }
  return true;
}

bool NypmasterGetFile::get(const std::string &url, const NyHttp::StrMap &fields, IHttpCallback *cb)
{
  return start(url, fields, cb, false, true);
}

bool NypmasterGetFile::post(const std::string &url, const NyHttp::StrMap &fields, IHttpCallback *cb)
{
  return start(url, fields, cb, true, true);
}

bool NypmasterGetFile::request(const std::string &url, const NyHttp::StrMap &fields, IHttpCallback *cb, bool post)
{
  return start(url, fields, cb, post, false);
}

bool NypmasterGetFile::start(
  const std::string &url, const NyHttp::StrMap &fields, IHttpCallback *cb, bool post, bool defaultTimeout)
{
  if (!readyForRequest(cb))
    return false;
  // Claimed before the lock: the handlers of a running fetch hold it while they call the
  // caller, and a second request is refused at once instead of waiting for them.
  if (busy.exchange(true))
  {
    NyDebug::out("Already performing a request");
    return false;
  }
  Locked g(lock);
  // Only now: a refused request must not change the running fetch.
  if (defaultTimeout)
    timeoutSec = defaultTimeoutSec;
  usePost = post ? 1 : 0;
  callback = cb;
  masterUrl = url;
  params = fields;
  return retryRequest() != nullptr;
}

bool NypmasterGetFile::stop()
{
  stopRequested = true;
  return NyHttp::self()->cancel(currentRequest.load());
}

void NypmasterGetFile::cancelIfStopped(void *h)
{
  // Pairs with stop(): whichever side comes second sees the other's store.
  if (h && stopRequested.load())
    NyHttp::self()->cancel(h);
}

void NypmasterGetFile::report(const std::string &url, int code)
{
  callback->onHttpError(url, code);
  fileStage = true;
  finished = true;
  done.set();
}

void *NypmasterGetFile::retryRequest()
{
  if (++tries > maxRetries)
  {
    callback->onHttpError(masterUrl, ERROR_EXHAUSTED);
    finished = true;
    done.set();
    currentRequest = nullptr;
    return nullptr;
  }
  if (!fileUrl.empty())
    ignored.insert(fileUrl);
  NyHttp::StrMap fields = params;
  NyHttp::addArrayToUri(fields, "ignore", ignored);
  fileStage = false;
  finished = false;
  const std::string url = failbackUsed ? ny_failback_url(masterUrl, failbackIp) : masterUrl;
  liveRequests++;
  void *h = usePost ? NyHttp::self()->post(url, fields, this) : NyHttp::self()->get(url, fields, this);
  currentRequest = h;
  cancelIfStopped(h);
  return h;
}

void *NypmasterGetFile::runFileGet()
{
  fileStage = true;
  finished = false;
  liveRequests++;
  void *h = NyHttp::self()->getTimeout(fileUrl, timeoutSec, this);
  currentRequest = h;
  cancelIfStopped(h);
  return h;
}

void *NypmasterGetFile::doFailback(const std::string &url)
{
  NyDebug::out("Couldn't work with %s, doing failback call", url.c_str());
  tries--; // the failback query is not a retry
  failbackUsed = true;
  return retryRequest();
}

void NypmasterGetFile::onFileUrlAnswer(const std::string &url, const std::vector<uint8_t> &answer)
{
  if (NyStr::begins(answer, "NOITEM"))
  {
    report(url, ERROR_NO_ITEM);
    return;
  }
  std::vector<std::string> lines = NyStr::explode(std::string(answer.begin(), answer.end()), '\n');
  if (lines.size() >= 2)
  {
    fileHash = lines[0];
    fileUrl = lines[1];
  }
  if (fileHash.size() == 32 && fileUrl.size() >= 5 && fileUrl.compare(0, 4, "http") == 0)
  {
    runFileGet();
    return;
  }
  if (!failbackUsed && !failbackIp.empty())
  {
    doFailback(url);
    return;
  }
  report(url, ERROR_BAD_ANSWER);
}

bool NypmasterGetFile::onHttpStart(const std::string &url)
{
  Locked g(lock);
  if (callback->onHttpStart(url))
    return true;
  // The caller declined: this request ends without an outcome, and with it the fetch.
  fileStage = true;
  finished = true;
  done.set();
  return false;
}

void NypmasterGetFile::onHttpResponse(const std::string &url, const std::vector<uint8_t> &data)
{
  Locked g(lock);
  if (!fileStage)
  {
    onFileUrlAnswer(url, data);
    return;
  }
  const std::string hash = md5Hex(data);
  // The master's hex digits may come in either case.
  if (hash == lower(fileHash))
  {
    if (callback->onHttpHeaders(url, fileHeaders))
      callback->onHttpResponse(url, data);
    finished = true;
    done.set();
    return;
  }
  NyDebug::out("%s hash %s not match hash %s", url.c_str(), hash.c_str(), fileHash.c_str());
  retryRequest();
}

void NypmasterGetFile::onHttpError(const std::string &url, int code)
{
  Locked g(lock);
  if (fileStage)
  {
    if (!isStop(code))
    {
      NyDebug::out("An error %d occured (%s), retrying", code, curl_easy_strerror(CURLcode(code)));
      retryRequest();
      return;
    }
    NyDebug::out("This nypmaster request was terminated, we'll not retry it anymore");
    report(url, code);
    return;
  }
  if (!isStop(code) && !failbackUsed && !failbackIp.empty())
  {
    doFailback(url);
    return;
  }
  report(url, code);
}

void NypmasterGetFile::onHttpEnd(const std::string &url)
{
  {
    Locked g(lock);
    // A request started from a handler of the previous one may run ahead of that one's end:
    // the fetch is over only when no request of it is left.
    if (--liveRequests > 0 || !fileStage || !finished)
      return;
  }
  callback->onHttpEnd(url);
  delete this;
}

void NypmasterGetFile::onHttpProgress(const std::string &url, int percent)
{
  Locked g(lock);
  if (fileStage)
    callback->onHttpProgress(url, percent);
}

bool NypmasterGetFile::onHttpHeaders(const std::string &, const std::map<std::string, std::string> &headers)
{
  Locked g(lock);
  if (fileStage)
    fileHeaders = headers;
  return true;
}

// ---- several download URLs per answer

void *NypmasterGetFileEx::retryRequest()
{
  if (tries == 0)
    return NypmasterGetFile::retryRequest();
  if (++tries <= maxRetries && !mirrors.empty())
  {
    auto it = mirrors.begin();
    std::advance(it, size_t(rand()) % mirrors.size());
    fileUrl = *it;
    mirrors.erase(it);
    runFileGet();
    return nullptr;
  }
  callback->onHttpError(masterUrl, ERROR_EXHAUSTED);
  finished = true;
  done.set();
  currentRequest = nullptr;
  return nullptr;
}

void NypmasterGetFileEx::onFileUrlAnswer(const std::string &url, const std::vector<uint8_t> &answer)
{
  std::vector<std::string> lines = NyStr::explode(std::string(answer.begin(), answer.end()), '\n');
  if (lines.size() >= 2)
    fileHash = lines[0];
  if (fileHash.size() != 32 || lines.size() < 2)
  {
    report(url, ERROR_BAD_ANSWER);
    return;
  }
  size_t pick = 1 + size_t(rand()) % (lines.size() - 1);
  fileUrl = lines[pick];
  mirrors.clear();
  for (size_t i = 1; i < lines.size(); i++)
    if (i != pick)
      mirrors.insert(lines[i]);
  runFileGet();
}
