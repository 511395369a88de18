#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nyvora2/nyLocks.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyThread.h>
#include <nyvora2/nyThreadPool.h>

// How one request reports. Every call of a run happens on the thread that runs it:
// onHttpStart, onHttpProgress*, then onHttpHeaders and onHttpResponse or onHttpError, and
// onHttpEnd exactly once.
class IHttpCallback
{
public:
  // False skips the request; onHttpEnd still follows.
  virtual bool onHttpStart(const std::string &url) = 0;
  // Only for HTTP status 200 whose headers were accepted.
  virtual void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) = 0;
  // libcurl's code, 22 for a status other than 200, 42 when stopped before the transfer, 2 without a handle,
  // 63 for an answer longer than the transport's bound.
  virtual void onHttpError(const std::string &url, int code) = 0;
  virtual void onHttpEnd(const std::string &url) = 0;
  // Percentage of the body received, 0 while its size is unknown.
  virtual void onHttpProgress(const std::string &url, int percent) = 0;
  // False drops the answer without an error.
  virtual bool onHttpHeaders(const std::string &url, const std::map<std::string, std::string> &headers);
  // This request's own bound on its answer, asked when the transfer is set up; 0 keeps the transport's.
  // Reading stops at it whether or not the answer gives its length, and the request fails with 63.
  virtual uint64_t answerLimit(const std::string &url) const;

protected:
  ~IHttpCallback() = default; // callbacks are owned and deleted by their callers only
};

// Multipart form fields, ordered by name.
class NyFormData
{
public:
  struct Chunk
  {
    std::string fileName; // empty for a plain field
    std::vector<uint8_t> data;
  };

  class Proxy
  {
  public:
    explicit Proxy(Chunk *chunk) : chunk(chunk) {}
    Proxy &operator=(const std::string &value);
    Proxy &operator=(const char *value) { return *this = std::string(value ? value : ""); }
    // A file upload of the file's contents, named by the path's last component.
    Proxy &operator=(const NyPath &file);

    Chunk *chunk;
  };

  Proxy operator[](const std::string &name) { return Proxy(&chunks[name]); }
  bool empty() const { return chunks.empty(); }
  // Leaves both outputs alone when there is no field.
  void encode(std::vector<uint8_t> &out, std::string &boundary) const;

  std::map<std::string, Chunk> chunks;
};

// The client library's HTTP(S) transport, one per process. Requests started through it run on
// threads of their own and are owned by the transport from then on; a handle names one request
// and is never reused by a later one.
class NyHttp
{
public:
  typedef std::map<std::string, std::string> StrMap;
  typedef std::vector<uint8_t> Bytes;

  // Every answer is kept whole in memory: a longer one fails its request with code 63.
  static constexpr uint64_t DEFAULT_MAX_ANSWER = uint64_t(1) << 30;

  class HttpReq
  {
  public:
    enum Method : int32_t
    {
      POST = 0,
      GET = 1,
      HEAD = 2,
    };

    HttpReq(const std::string &url, Method method, uint32_t connectTimeout, uint32_t timeout, IHttpCallback *cb);
    HttpReq(const std::string &url, const Bytes &body, uint32_t connectTimeout, uint32_t timeout, IHttpCallback *cb);
    HttpReq(const std::string &url, const Bytes &body, const StrMap &headers, uint32_t connectTimeout, uint32_t timeout,
      IHttpCallback *cb);
    HttpReq(const std::string &url, const StrMap &params, Method method, uint32_t connectTimeout, uint32_t timeout,
      IHttpCallback *cb);
    HttpReq(const std::string &url, const StrMap &params, Method method, uint32_t connectTimeout, uint32_t timeout,
      uint32_t lowSpeedTime, IHttpCallback *cb);
    HttpReq(const std::string &url, const StrMap &params, const StrMap &headers, Method method, uint32_t connectTimeout,
      uint32_t timeout, IHttpCallback *cb);
    HttpReq(const std::string &url, const NyFormData &form, uint32_t connectTimeout, uint32_t timeout, IHttpCallback *cb);
    HttpReq(const std::string &url, const NyFormData &form, const StrMap &headers, uint32_t connectTimeout,
      uint32_t timeout, IHttpCallback *cb);
    HttpReq(const HttpReq &) = delete;
    HttpReq &operator=(const HttpReq &) = delete;

    // A plain request is never stopped from outside.
    virtual bool terminated() const { return false; }

    // onHttpStart, sendRequest and onHttpEnd on the calling thread.
    void send();
    // One libcurl transfer; every outcome goes to the callback.
    void sendRequest();

    bool headerPresented(const std::string &name) const;
    void removeHeader(const std::string &name);
    Bytes combineUri() const;
    static Bytes urlEncode(const std::string &text);
    // Writes an answer to the debug log, secrets of JSON answers masked.
    static void debugAnswer(const uint8_t *data, uint32_t size, const char *contentType);

    // libcurl's transfer callbacks.
    static size_t onDataReceived(void *data, size_t size, size_t count, void *req);
    static size_t onHeaderReceived(void *data, size_t size, size_t count, void *req);
    static int onProgress(void *req, double dlTotal, double dlNow, double ulTotal, double ulNow);

    // Builds the header lines and the body on the wire; consumes formData, body and params.
    void composeRequest(std::set<std::string> &headerLines, Bytes &composedBody);

    Method method;
    std::string url;
    StrMap params;
    StrMap headers;
    NyFormData formData;
    Bytes body;
    Bytes sslCertificate;
    Bytes sslPrivateKey;
    std::string sslCertificatePassword;
    IHttpCallback *callback;
    Bytes answer;
    Bytes answerHeaders;
    uint32_t connectTimeoutSec;
    uint32_t timeoutSec;
    uint32_t lowSpeedTimeSec = 10;
    bool failback = false;
    void *transfer = nullptr; // the libcurl handle while a transfer runs
    uint64_t answerLimit = DEFAULT_MAX_ANSWER; // the transport's bound, taken when the transfer is set up
    bool answerTooLong = false;
  };

  // A request on a thread of its own.
  class HttpReqAsync : public HttpReq, public NyBetterThread
  {
  public:
    template <class... Args>
    HttpReqAsync(const std::string &url, Args &&...args) : HttpReq(url, std::forward<Args>(args)...), NyBetterThread(url)
    {
      registerSelf();
    }
    ~HttpReqAsync() override;

    bool terminated() const override { return stopEvent.check(); }
    // Also false while a waiter holds the request, so that nobody deletes it under the waiter.
    bool check() const override;
    void action() override;

    void *handle() const { return handleValue; }

  private:
    friend class NyHttp;
    void registerSelf();

    void *handleValue = nullptr;
    bool sent = false;  // handed to the pool; guarded by the request lock
    int waiters = 0;    // guarded by the request lock
  };

  static NyHttp *self();
  static void destroySelf();

  bool send(void *handle);
  bool cancel(void *handle);
  bool wait(void *handle, int ms);
  void stopAll();
  bool setSSLCertificate(void *handle, const Bytes &data);
  bool setSSLPrivateKey(void *handle, const Bytes &data);
  bool setSSLCertificatePassword(void *handle, const std::string &password);
  // Deletes a created request that was never sent; false for any other handle.
  bool release(void *handle);
  static void addArrayToUri(StrMap &map, const std::string &name, const std::set<std::string> &values);

  // Created, not started.
  void *createGet(const std::string &url, IHttpCallback *cb);
  void *createPost(const std::string &url, IHttpCallback *cb);
  void *createPost(const std::string &url, const Bytes &body, IHttpCallback *cb);
  void *createPost(const std::string &url, const Bytes &body, const StrMap &headers, IHttpCallback *cb);
  void *createGet(const std::string &url, const StrMap &params, IHttpCallback *cb);
  void *createPost(const std::string &url, const StrMap &params, IHttpCallback *cb);
  void *createGet(const std::string &url, const StrMap &params, const StrMap &headers, IHttpCallback *cb);
  void *createPost(const std::string &url, const StrMap &params, const StrMap &headers, IHttpCallback *cb);
  void *createPost(const std::string &url, const NyFormData &form, IHttpCallback *cb);
  void *createPost(const std::string &url, const NyFormData &form, const StrMap &headers, IHttpCallback *cb);

  // Started at once; never null.
  void *get(const std::string &url, IHttpCallback *cb);
  void *post(const std::string &url, IHttpCallback *cb);
  void *getTimeout(const std::string &url, uint32_t timeout, IHttpCallback *cb);
  void *post(const std::string &url, const Bytes &body, IHttpCallback *cb);
  void *post(const std::string &url, const Bytes &body, const StrMap &headers, IHttpCallback *cb);
  void *get(const std::string &url, const StrMap &params, IHttpCallback *cb);
  void *post(const std::string &url, const StrMap &params, IHttpCallback *cb);
  void *getTimeout(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
    IHttpCallback *cb);
  void *postTimeout(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
    IHttpCallback *cb);
  void *getTimeout(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
    uint32_t lowSpeedTime, IHttpCallback *cb);
  void *get(const std::string &url, const StrMap &params, const StrMap &headers, IHttpCallback *cb);
  void *post(const std::string &url, const StrMap &params, const StrMap &headers, IHttpCallback *cb);
  void *post(const std::string &url, const NyFormData &form, IHttpCallback *cb);
  void *postTimeout(const std::string &url, const NyFormData &form, uint32_t connectTimeout, uint32_t timeout,
    IHttpCallback *cb);
  void *post(const std::string &url, const NyFormData &form, const StrMap &headers, IHttpCallback *cb);

  // On the calling thread; the answer changes only on success.
  bool getSync(const std::string &url, Bytes &answer);
  bool getSync(const std::string &url, std::string &answer);
  bool getSync(const std::string &url, Bytes &answer, int &code);
  bool postSync(const std::string &url, Bytes &answer);
  bool postSync(const std::string &url, std::string &answer);
  bool postSync(const std::string &url, const Bytes &body, Bytes &answer);
  bool postSync(const std::string &url, const Bytes &body, std::string &answer);
  bool postSync(const std::string &url, const Bytes &body, const StrMap &headers, Bytes &answer);
  bool postSync(const std::string &url, const Bytes &body, const StrMap &headers, std::string &answer);
  bool postSync(const std::string &url, const StrMap &params, Bytes &answer);
  bool postSync(const std::string &url, const StrMap &params, std::string &answer);
  bool postSync(const std::string &url, const StrMap &params, Bytes &answer, int &code);
  bool postTimeoutSync(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
    Bytes &answer);
  bool postTimeoutSync(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
    Bytes &answer, int &code);
  bool postSyncFailback(const std::string &url, const StrMap &params, Bytes &answer, int &code);
  bool postTimeoutSyncFailback(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
    Bytes &answer, int &code);
  bool getSync(const std::string &url, const StrMap &params, Bytes &answer);
  bool getSync(const std::string &url, const StrMap &params, std::string &answer);
  bool getSync(const std::string &url, const StrMap &params, Bytes &answer, int &code);
  bool getTimeoutSync(const std::string &url, const StrMap &params, uint32_t connectTimeout, uint32_t timeout,
    Bytes &answer, int &code);
  bool postSync(const std::string &url, const StrMap &params, const StrMap &headers, Bytes &answer);
  bool postSync(const std::string &url, const StrMap &params, const StrMap &headers, std::string &answer);
  bool postSync(const std::string &url, const NyFormData &form, Bytes &answer);
  bool postSync(const std::string &url, const NyFormData &form, std::string &answer);
  bool postSync(const std::string &url, const NyFormData &form, Bytes &answer, int &code);
  bool postSyncFailback(const std::string &url, const NyFormData &form, Bytes &answer, int &code);
  bool postSync(const std::string &url, const NyFormData &form, const StrMap &headers, Bytes &answer);
  bool postSync(const std::string &url, const NyFormData &form, const StrMap &headers, std::string &answer);

  // libcurl set-up and release.
  void init();
  void destroy();

  bool inited = false;
  NyBetterThreadPool pool{0};
  // Settings: written by the session's options and the launcher's CA installation, read while
  // requests are being set up, all under settingsLock.
  uint32_t defaultConnectTimeoutSec = 15;
  uint32_t defaultTimeoutSec = 0;
  bool verbose = false;
  std::map<std::string, NyPath> caFiles; // "*" serves every host without an entry of its own
  std::set<std::string> dnsServers;      // "address" or "address:port"
  std::string userAgentSuffix;
  uint64_t maxAnswerBytes = DEFAULT_MAX_ANSWER;
  NyCriticalSection settingsLock;

  ~NyHttp();

private:
  NyHttp() = default;
  NyHttp(const NyHttp &) = delete;
  NyHttp &operator=(const NyHttp &) = delete;

  void *start(HttpReqAsync *req);
  uint32_t connectOrDefault(uint32_t v);
  uint32_t timeoutOrDefault(uint32_t v);
  void defaults(uint32_t &connect, uint32_t &total);
};

// Callback of the synchronous members that return bytes.
class NyHttpSimpleCb : public IHttpCallback
{
public:
  explicit NyHttpSimpleCb(std::vector<uint8_t> *answer) : answer(answer) {}
  bool onHttpStart(const std::string &) override
  {
    done.reset();
    return true;
  }
  void onHttpResponse(const std::string &, const std::vector<uint8_t> &data) override
  {
    *answer = data;
    ok = true;
  }
  void onHttpError(const std::string &, int code) override
  {
    errorCode = code;
    ok = false;
  }
  void onHttpEnd(const std::string &) override { done.set(); }
  void onHttpProgress(const std::string &, int) override {}

  bool ok = false;
  std::vector<uint8_t> *answer;
  int errorCode = 0;
  NyEvent done;
};

// The same for a string answer, without an error code.
class NyHttpSimpleCbString : public IHttpCallback
{
public:
  explicit NyHttpSimpleCbString(std::string *answer) : answer(answer) {}
  bool onHttpStart(const std::string &) override
  {
    done.reset();
    return true;
  }
  void onHttpResponse(const std::string &, const std::vector<uint8_t> &data) override
  {
    answer->assign(data.begin(), data.end());
    ok = true;
  }
  void onHttpError(const std::string &, int) override { ok = false; }
  void onHttpEnd(const std::string &) override { done.set(); }
  void onHttpProgress(const std::string &, int) override {}

  bool ok = false;
  std::string *answer;
  NyEvent done;
};
