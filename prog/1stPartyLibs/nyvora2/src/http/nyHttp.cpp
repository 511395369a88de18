// The transport object, its request handles and the get/post family.
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyHttp.h>
#include <nyvora2/nySystem.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <unordered_map>

namespace
{
// Requests by handle. Handles are serial numbers, not addresses, so a handle kept after its
// request was deleted matches nothing. The lock also guards the pool and each request's
// sent and waiters fields; it is never held while waiting for a request's thread.
struct Requests
{
  NyCriticalSection lock;
  std::unordered_map<void *, NyHttp::HttpReqAsync *> byHandle;
  uintptr_t next = 1;
};

Requests &requests()
{
  static Requests *r = new Requests; // never destroyed: requests may outlive static destruction
  return *r;
}

struct Guard
{
  explicit Guard(const NyCriticalSection &cs) : cs(cs) { cs.lock(); }
  ~Guard() { cs.unlock(); }
  const NyCriticalSection &cs;
};

NyHttp::HttpReqAsync *find(void *handle)
{
  if (!handle)
    return nullptr;
  auto &m = requests().byHandle;
  auto it = m.find(handle);
  return it == m.end() ? nullptr : it->second;
}

NyHttp *instance = nullptr;
std::mutex instanceMutex; // guards instance
std::mutex destroyMutex;  // one destruction at a time

void destroyAtExit() { NyHttp::destroySelf(); }
} // namespace

bool IHttpCallback::onHttpHeaders(const std::string &, const std::map<std::string, std::string> &) { return true; }

uint64_t IHttpCallback::answerLimit(const std::string &) const { return 0; }

// ---- requests

NyHttp::HttpReq::HttpReq(const std::string &url, Method method, uint32_t connectTimeout, uint32_t timeout,
  IHttpCallback *cb) :
  method(method), url(url), callback(cb), connectTimeoutSec(connectTimeout), timeoutSec(timeout)
{}

NyHttp::HttpReq::HttpReq(const std::string &url, const Bytes &body, uint32_t connectTimeout, uint32_t timeout,
  IHttpCallback *cb) :
  method(POST), url(url), body(body), callback(cb), connectTimeoutSec(connectTimeout), timeoutSec(timeout)
{}

NyHttp::HttpReq::HttpReq(const std::string &url, const Bytes &body, const StrMap &headers, uint32_t connectTimeout,
  uint32_t timeout, IHttpCallback *cb) :
  method(POST),
  url(url),
  headers(headers),
  body(body),
  callback(cb),
  connectTimeoutSec(connectTimeout),
  timeoutSec(timeout)
{}

NyHttp::HttpReq::HttpReq(const std::string &url, const StrMap &params, Method method, uint32_t connectTimeout,
  uint32_t timeout, IHttpCallback *cb) :
  method(method), url(url), params(params), callback(cb), connectTimeoutSec(connectTimeout), timeoutSec(timeout)
{}

NyHttp::HttpReq::HttpReq(const std::string &url, const StrMap &params, Method method, uint32_t connectTimeout,
  uint32_t timeout, uint32_t lowSpeedTime, IHttpCallback *cb) :
  method(method),
  url(url),
  params(params),
  callback(cb),
  connectTimeoutSec(connectTimeout),
  timeoutSec(timeout),
  lowSpeedTimeSec(lowSpeedTime)
{}

NyHttp::HttpReq::HttpReq(const std::string &url, const StrMap &params, const StrMap &headers, Method method,
  uint32_t connectTimeout, uint32_t timeout, IHttpCallback *cb) :
  method(method),
  url(url),
  params(params),
  headers(headers),
  callback(cb),
  connectTimeoutSec(connectTimeout),
  timeoutSec(timeout)
{}

NyHttp::HttpReq::HttpReq(const std::string &url, const NyFormData &form, uint32_t connectTimeout, uint32_t timeout,
  IHttpCallback *cb) :
  method(POST), url(url), formData(form), callback(cb), connectTimeoutSec(connectTimeout), timeoutSec(timeout)
{}

NyHttp::HttpReq::HttpReq(const std::string &url, const NyFormData &form, const StrMap &headers,
  uint32_t connectTimeout, uint32_t timeout, IHttpCallback *cb) :
  method(POST),
  url(url),
  headers(headers),
  formData(form),
  callback(cb),
  connectTimeoutSec(connectTimeout),
  timeoutSec(timeout)
{}

void NyHttp::HttpReq::send()
{
  if (!callback || callback->onHttpStart(url))
    sendRequest();
  if (callback)
    callback->onHttpEnd(url);
}

void NyHttp::HttpReq::debugAnswer(const uint8_t *data, uint32_t size, const char *contentType)
{
  // Every kind of credential is hidden whole; nothing of it is needed to read a log.
  static const NyDebug::JsonFilter filters[] = {
    {"jwt", 0},
    {"login", 0},
    {"token", 0},
    {"stoken", 0},
    {"short_token", 0},
    {"requestId", 0},
    {"userId", 0},
    {"password", 0},
  };
  NyDebug::out("=======");
  bool json = false;
  if (contentType)
  {
    // The media type decides; a charset parameter must not let secrets through unmasked.
    std::string type(contentType);
    type = type.substr(0, type.find(';'));
    size_t b = type.find_first_not_of(" \t"), e = type.find_last_not_of(" \t");
    type = b == std::string::npos ? std::string() : type.substr(b, e - b + 1);
    json = strcasecmp(type.c_str(), "application/json") == 0;
  }
  if (json)
    NyDebug::outFilteredJson((const char *)data, size, filters, sizeof(filters) / sizeof(filters[0]));
  else
    NyDebug::outTab((const char *)data, size);
  NyDebug::out("=======");
}

void NyHttp::HttpReqAsync::registerSelf()
{
  Guard g(requests().lock);
  handleValue = reinterpret_cast<void *>(requests().next++);
  requests().byHandle[handleValue] = this;
}

NyHttp::HttpReqAsync::~HttpReqAsync()
{
  // The body uses the request's fields: it must be over before they go.
  stopEvent.set();
  finishedEvent.wait(-1);
  Guard g(requests().lock);
  requests().byHandle.erase(handleValue);
}

bool NyHttp::HttpReqAsync::check() const
{
  Guard g(requests().lock);
  return NyBetterThread::check() && waiters == 0;
}

void NyHttp::HttpReqAsync::action() { send(); }

// ---- the transport

NyHttp *NyHttp::self()
{
  std::lock_guard<std::mutex> g(instanceMutex);
  if (instance)
    return instance;
  static bool atExitSet = false;
  NyHttp *h = new NyHttp;
  h->init();
  if (!h->inited)
  {
    fprintf(stderr, "%s:%d: %s: Assertion `inited' failed.\n", __FILE__, __LINE__, __func__);
    abort();
  }
  instance = h;
  if (!atExitSet)
  {
    atExitSet = true;
    atexit(destroyAtExit);
  }
  return instance;
}

void NyHttp::destroySelf()
{
  std::lock_guard<std::mutex> serial(destroyMutex);
  NyHttp *h;
  {
    std::lock_guard<std::mutex> g(instanceMutex);
    h = instance;
  }
  if (!h)
    return;
  // Requests still running read the settings through self(): the object stays reachable
  // until they have all ended.
  if (h->inited)
    h->destroy();
  {
    std::lock_guard<std::mutex> g(instanceMutex);
    instance = nullptr;
  }
  delete h;
}

NyHttp::~NyHttp()
{
  if (inited)
    destroy();
}

void *NyHttp::start(HttpReqAsync *req)
{
  Guard g(requests().lock);
  req->sent = true;
  void *handle = req->handleValue;
  pool.add(req); // may delete finished requests, never this one
  return handle;
}

bool NyHttp::send(void *handle)
{
  Guard g(requests().lock);
  HttpReqAsync *req = find(handle);
  if (!req)
    return false;
  if (req->sent)
  {
    NyDebug::out("Attempt to start already running HTTP request");
    return false;
  }
  start(req);
  return true;
}

bool NyHttp::cancel(void *handle)
{
  Guard g(requests().lock);
  HttpReqAsync *req = find(handle);
  if (!req || !req->sent)
    return false;
  req->stopEvent.set();
  return true;
}

bool NyHttp::wait(void *handle, int ms)
{
  HttpReqAsync *req;
  {
    Guard g(requests().lock);
    req = find(handle);
    if (!req || !req->sent)
      return false;
    req->waiters++; // keeps the pool from deleting it meanwhile
  }
  bool finished = req->finishedEvent.wait(ms < 0 ? -1 : ms);
  Guard g(requests().lock);
  req->waiters--;
  return finished;
}

void NyHttp::stopAll()
{
  for (;;)
  {
    bool running = false;
    {
      Guard g(requests().lock);
      // Stop events again on every pass: a callback may have started a request meanwhile.
      for (size_t i = 0; i < pool.slotCount(); i++)
        if (NyBetterThread *t = pool.slot(i))
          t->stopEvent.set();
      pool.manage();
      for (size_t i = 0; i < pool.slotCount(); i++)
        if (NyBetterThread *t = pool.slot(i))
        {
          NyDebug::out("Thread \"%s\" is still running", t->getName().c_str());
          running = true;
        }
    }
    if (!running)
      return;
    NySystem::sleep(50);
  }
}

bool NyHttp::setSSLCertificate(void *handle, const Bytes &data)
{
  Guard g(requests().lock);
  HttpReqAsync *req = find(handle);
  if (!req || req->sent)
    return false;
  req->sslCertificate = data;
  return true;
}

bool NyHttp::setSSLPrivateKey(void *handle, const Bytes &data)
{
  Guard g(requests().lock);
  HttpReqAsync *req = find(handle);
  if (!req || req->sent)
    return false;
  req->sslPrivateKey = data;
  return true;
}

bool NyHttp::setSSLCertificatePassword(void *handle, const std::string &password)
{
  Guard g(requests().lock);
  HttpReqAsync *req = find(handle);
  if (!req || req->sent)
    return false;
  req->sslCertificatePassword = password;
  return true;
}

bool NyHttp::release(void *handle)
{
  Guard g(requests().lock);
  HttpReqAsync *req = find(handle);
  if (!req || req->sent)
    return false;
  delete req;
  return true;
}

// ---- time-outs

void NyHttp::defaults(uint32_t &connect, uint32_t &total)
{
  Guard g(settingsLock);
  connect = defaultConnectTimeoutSec;
  total = defaultTimeoutSec;
}

uint32_t NyHttp::connectOrDefault(uint32_t v)
{
  if (v)
    return v;
  Guard g(settingsLock);
  return defaultConnectTimeoutSec;
}

uint32_t NyHttp::timeoutOrDefault(uint32_t v)
{
  if (v)
    return v;
  Guard g(settingsLock);
  return defaultTimeoutSec;
}

// ---- asynchronous members

#define NY_DEFAULTS \
  uint32_t dc, dt;  \
  defaults(dc, dt)

void *NyHttp::createGet(const std::string &url, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, HttpReq::GET, dc, dt, cb))->handle();
}

void *NyHttp::createPost(const std::string &url, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, HttpReq::POST, dc, dt, cb))->handle();
}

void *NyHttp::createPost(const std::string &url, const Bytes &body, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, body, dc, dt, cb))->handle();
}

void *NyHttp::createPost(const std::string &url, const Bytes &body, const StrMap &headers, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, body, headers, dc, dt, cb))->handle();
}

void *NyHttp::createGet(const std::string &url, const StrMap &params, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, params, HttpReq::GET, dc, dt, cb))->handle();
}

void *NyHttp::createPost(const std::string &url, const StrMap &params, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, params, HttpReq::POST, dc, dt, cb))->handle();
}

void *NyHttp::createGet(const std::string &url, const StrMap &params, const StrMap &headers, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, params, headers, HttpReq::GET, dc, dt, cb))->handle();
}

void *NyHttp::createPost(const std::string &url, const StrMap &params, const StrMap &headers, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, params, headers, HttpReq::POST, dc, dt, cb))->handle();
}

void *NyHttp::createPost(const std::string &url, const NyFormData &form, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, form, dc, dt, cb))->handle();
}

void *NyHttp::createPost(const std::string &url, const NyFormData &form, const StrMap &headers, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return (new HttpReqAsync(url, form, headers, dc, dt, cb))->handle();
}

void *NyHttp::get(const std::string &url, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, HttpReq::GET, dc, dt, cb));
}

void *NyHttp::post(const std::string &url, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, HttpReq::POST, dc, dt, cb));
}

void *NyHttp::getTimeout(const std::string &url, uint32_t timeout, IHttpCallback *cb)
{
  return start(new HttpReqAsync(url, HttpReq::GET, connectOrDefault(0), timeout, cb));
}

void *NyHttp::post(const std::string &url, const Bytes &body, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, body, dc, dt, cb));
}

void *NyHttp::post(const std::string &url, const Bytes &body, const StrMap &headers, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, body, headers, dc, dt, cb));
}

void *NyHttp::get(const std::string &url, const StrMap &params, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, params, HttpReq::GET, dc, dt, cb));
}

void *NyHttp::post(const std::string &url, const StrMap &params, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, params, HttpReq::POST, dc, dt, cb));
}

void *NyHttp::getTimeout(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
  IHttpCallback *cb)
{
  return start(
    new HttpReqAsync(url, params, HttpReq::GET, connectOrDefault(connectTimeout), timeoutOrDefault(timeout), cb));
}

void *NyHttp::postTimeout(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
  IHttpCallback *cb)
{
  return start(
    new HttpReqAsync(url, params, HttpReq::POST, connectOrDefault(connectTimeout), timeoutOrDefault(timeout), cb));
}

void *NyHttp::getTimeout(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
  uint32_t lowSpeedTime, IHttpCallback *cb)
{
  return start(new HttpReqAsync(url, params, HttpReq::GET, connectOrDefault(connectTimeout), timeoutOrDefault(timeout),
    lowSpeedTime ? lowSpeedTime : 10u, cb));
}

void *NyHttp::get(const std::string &url, const StrMap &params, const StrMap &headers, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, params, headers, HttpReq::GET, dc, dt, cb));
}

void *NyHttp::post(const std::string &url, const StrMap &params, const StrMap &headers, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, params, headers, HttpReq::POST, dc, dt, cb));
}

void *NyHttp::post(const std::string &url, const NyFormData &form, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, form, dc, dt, cb));
}

void *NyHttp::postTimeout(const std::string &url, const NyFormData &form, uint32_t connectTimeout, uint32_t timeout,
  IHttpCallback *cb)
{
  return start(new HttpReqAsync(url, form, connectOrDefault(connectTimeout), timeoutOrDefault(timeout), cb));
}

void *NyHttp::post(const std::string &url, const NyFormData &form, const StrMap &headers, IHttpCallback *cb)
{
  NY_DEFAULTS;
  return start(new HttpReqAsync(url, form, headers, dc, dt, cb));
}

// ---- synchronous members

namespace
{
bool runBytes(NyHttp::HttpReq &req, NyHttpSimpleCb &cb, int *code, bool failback)
{
  req.failback = failback;
  req.send();
  if (code)
    *code = cb.errorCode;
  return cb.ok;
}

bool runString(NyHttp::HttpReq &req, NyHttpSimpleCbString &cb)
{
  req.send();
  return cb.ok;
}
} // namespace

#define NY_SYNC_BYTES(ans, code, failback, ...) \
  NyHttpSimpleCb cb(&ans);                       \
  HttpReq req(__VA_ARGS__, &cb);                 \
  return runBytes(req, cb, code, failback)

#define NY_SYNC_STRING(ans, ...)   \
  NyHttpSimpleCbString cb(&ans);   \
  HttpReq req(__VA_ARGS__, &cb);   \
  return runString(req, cb)

bool NyHttp::getSync(const std::string &url, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, HttpReq::GET, dc, dt);
}

bool NyHttp::getSync(const std::string &url, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, HttpReq::GET, dc, dt);
}

bool NyHttp::getSync(const std::string &url, Bytes &answer, int &code)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, &code, false, url, HttpReq::GET, dc, dt);
}

bool NyHttp::postSync(const std::string &url, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, HttpReq::POST, dc, dt);
}

bool NyHttp::postSync(const std::string &url, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, HttpReq::POST, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const Bytes &body, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, body, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const Bytes &body, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, body, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const Bytes &body, const StrMap &headers, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, body, headers, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const Bytes &body, const StrMap &headers, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, body, headers, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const StrMap &params, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, params, HttpReq::POST, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const StrMap &params, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, params, HttpReq::POST, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const StrMap &params, Bytes &answer, int &code)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, &code, false, url, params, HttpReq::POST, dc, dt);
}

bool NyHttp::postTimeoutSync(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
  Bytes &answer)
{
  NY_SYNC_BYTES(answer, nullptr, false, url, params, HttpReq::POST, connectOrDefault(connectTimeout),
    timeoutOrDefault(timeout));
}

bool NyHttp::postTimeoutSync(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
  Bytes &answer, int &code)
{
  NY_SYNC_BYTES(answer, &code, false, url, params, HttpReq::POST, connectOrDefault(connectTimeout),
    timeoutOrDefault(timeout));
}

bool NyHttp::postSyncFailback(const std::string &url, const StrMap &params, Bytes &answer, int &code)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, &code, true, url, params, HttpReq::POST, dc, dt);
}

bool NyHttp::postTimeoutSyncFailback(const std::string &url, const StrMap &params, uint32_t connectTimeout,
  uint32_t timeout, Bytes &answer, int &code)
{
  NY_SYNC_BYTES(answer, &code, true, url, params, HttpReq::POST, connectOrDefault(connectTimeout),
    timeoutOrDefault(timeout));
}

bool NyHttp::getSync(const std::string &url, const StrMap &params, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, params, HttpReq::GET, dc, dt);
}

bool NyHttp::getSync(const std::string &url, const StrMap &params, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, params, HttpReq::GET, dc, dt);
}

bool NyHttp::getSync(const std::string &url, const StrMap &params, Bytes &answer, int &code)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, &code, false, url, params, HttpReq::GET, dc, dt);
}

bool NyHttp::getTimeoutSync(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
  Bytes &answer, int &code)
{
  NY_SYNC_BYTES(answer, &code, false, url, params, HttpReq::GET, connectOrDefault(connectTimeout),
    timeoutOrDefault(timeout));
}

bool NyHttp::postSync(const std::string &url, const StrMap &params, const StrMap &headers, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, params, headers, HttpReq::POST, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const StrMap &params, const StrMap &headers, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, params, headers, HttpReq::POST, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const NyFormData &form, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, form, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const NyFormData &form, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, form, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const NyFormData &form, Bytes &answer, int &code)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, &code, false, url, form, dc, dt);
}

bool NyHttp::postSyncFailback(const std::string &url, const NyFormData &form, Bytes &answer, int &code)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, &code, true, url, form, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const NyFormData &form, const StrMap &headers, Bytes &answer)
{
  NY_DEFAULTS;
  NY_SYNC_BYTES(answer, nullptr, false, url, form, headers, dc, dt);
}

bool NyHttp::postSync(const std::string &url, const NyFormData &form, const StrMap &headers, std::string &answer)
{
  NY_DEFAULTS;
  NY_SYNC_STRING(answer, url, form, headers, dc, dt);
}
