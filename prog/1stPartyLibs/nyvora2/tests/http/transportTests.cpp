#include <nyvora2/nyHttp.h>

#include <gtest/gtest.h>

#include "tests/nyTestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <nyvora2/nySystem.h>
#include <vestaTest/procStat.h>

#include "httpFixture.h"

namespace
{

// Waits up to 10 s until the thread has started and is asleep ("S" in its /proc stat line).
bool thread_sleeps(const std::atomic<pid_t> &tid)
{
  for (int i = 0; i < 2000; i++, NySystem::sleep(5))
  {
    vesta_test::ProcStat st;
    if (tid && vesta_test::read_proc_stat("/proc/self/task/" + std::to_string(tid) + "/stat", st) && st.state == 'S')
      return true;
  }
  return false;
}

// The echo of a request, split into its request line, header lines and body.
struct Echo
{
  std::string requestLine;
  std::vector<std::string> headers;
  std::string body;

  explicit Echo(const std::string &raw)
  {
    size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    body = end == std::string::npos ? "" : raw.substr(end + 4);
    size_t pos = 0;
    for (bool first = true; pos <= head.size(); first = false)
    {
      size_t nl = head.find("\r\n", pos);
      std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (first)
        requestLine = line;
      else
        headers.push_back(line);
      if (nl == std::string::npos)
        break;
      pos = nl + 2;
    }
  }
  bool has(const std::string &line) const { return std::find(headers.begin(), headers.end(), line) != headers.end(); }
  int index(const std::string &line) const
  {
    auto it = std::find(headers.begin(), headers.end(), line);
    return it == headers.end() ? -1 : int(it - headers.begin());
  }
};

// The address space the process holds now, in bytes (0 when unknown).
uint64_t addressSpaceInUse()
{
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0)
      return uint64_t(strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
  return 0;
}

const int CAP_UNAVAILABLE = 120;

// Runs fn in a forked child whose address space may grow by at most `cap` bytes: a larger allocation fails there,
// and the project's allocator then ends the process. Gives fn's result (0..119), CAP_UNAVAILABLE when the cap could
// not be put in force, or 128 + the signal that ended the child.
int runWithAllocationCap(uint64_t cap, const std::function<int()> &fn)
{
  pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0)
  {
    alarm(120); // a hang ends the child, not the test run
    const uint64_t used = addressSpaceInUse();
    rlimit lim{};
    if (!used || getrlimit(RLIMIT_AS, &lim) != 0)
      _exit(CAP_UNAVAILABLE);
    lim.rlim_cur = rlim_t(used + cap);
    if (setrlimit(RLIMIT_AS, &lim) != 0)
      _exit(CAP_UNAVAILABLE);
    // The cap must really refuse a block larger than itself.
    void *probe = mmap(nullptr, size_t(2 * cap), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe != MAP_FAILED)
      _exit(CAP_UNAVAILABLE);
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HttpTransport : public ::testing::Test
{
protected:
  void SetUp() override
  {
    srv = &HttpServers::get();
    ASSERT_GT(srv->port("plain"), 0) << "test servers did not start";
    http = NyHttp::self();
  }
  void TearDown() override { NyHttp::destroySelf(); }

  HttpServers *srv = nullptr;
  NyHttp *http = nullptr;
};
} // namespace

TEST_F(HttpTransport, PostFormGoesOutAsSortedUrlEncodedFieldsWithFixedHeaders)
{
  std::vector<uint8_t> answer;
  int code = -1;
  ASSERT_TRUE(http->postSync(srv->plainUrl("/echo"), NyHttp::StrMap{{"b", "x y"}, {"a", "1&2"}}, answer, code));
  EXPECT_EQ(code, 0);
  Echo e(str(answer));
  EXPECT_EQ(e.requestLine, "POST /echo HTTP/1.1");
  EXPECT_EQ(e.body, "a=1%262&b=x+y");
  EXPECT_TRUE(e.has("User-Agent: nyvora2 lib"));
  EXPECT_TRUE(e.has("X-Client-Id: unknown_"));
  EXPECT_TRUE(e.has("Content-Type: application/x-www-form-urlencoded"));
  EXPECT_TRUE(e.has("Content-Length: 13"));
  bool encodings = false;
  for (const auto &h : e.headers)
    encodings |= h.rfind("Accept-Encoding: ", 0) == 0 && h.find("gzip") != std::string::npos;
  EXPECT_TRUE(encodings);
}

TEST_F(HttpTransport, CallerHeadersGoOutInByteOrderBeforeTheClientId)
{
  std::vector<uint8_t> answer;
  ASSERT_TRUE(http->postSync(srv->plainUrl("/echo"), NyHttp::StrMap{{"k", "v"}},
    NyHttp::StrMap{{"Accept", "text/x"}, {"Zed", "last"}}, answer));
  Echo e(str(answer));
  int accept = e.index("Accept: text/x"), id = e.index("X-Client-Id: unknown_"), zed = e.index("Zed: last");
  ASSERT_GE(accept, 0);
  EXPECT_LT(accept, id);
  EXPECT_LT(id, zed);
}

TEST_F(HttpTransport, GetQueryIsAppendedToTheUrl)
{
  struct Case
  {
    const char *path;
    const char *requestLine;
  } cases[] = {
    {"/echo", "GET /echo?q=1&r=a+b HTTP/1.1"},
    {"/echo?x=0", "GET /echo?x=0&q=1&r=a+b HTTP/1.1"},
  };
  for (const auto &c : cases)
  {
    std::string answer;
    ASSERT_TRUE(http->getSync(srv->plainUrl(c.path), NyHttp::StrMap{{"q", "1"}, {"r", "a b"}}, answer));
    Echo e(answer);
    EXPECT_EQ(e.requestLine, c.requestLine);
    EXPECT_FALSE(e.has("Content-Type: application/x-www-form-urlencoded"));
  }
}

TEST_F(HttpTransport, RawBodyAndMultipartPostsCarryTheirContentTypes)
{
  std::vector<uint8_t> answer;
  ASSERT_TRUE(http->postSync(srv->plainUrl("/echo"), bytesOf("\x01raw"), answer));
  Echo raw(str(answer));
  EXPECT_EQ(raw.body, "\x01raw");
  EXPECT_TRUE(raw.has("Content-Type: application/octet-stream"));

  NyFormData form;
  form["field"] = "value";
  ASSERT_TRUE(http->postSync(srv->plainUrl("/echo"), form, answer));
  Echo multi(str(answer));
  std::string boundary;
  for (const auto &h : multi.headers)
    if (h.rfind("Content-Type: multipart/form-data; boundary=", 0) == 0)
      boundary = h.substr(strlen("Content-Type: multipart/form-data; boundary="));
  ASSERT_EQ(boundary.size(), 24u);
  EXPECT_EQ(multi.body,
    "--" + boundary + "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n--" + boundary + "--\r\n");
}

TEST_F(HttpTransport, EmptyPostSendsZeroBytes)
{
  std::vector<uint8_t> answer;
  ASSERT_TRUE(http->postSync(srv->plainUrl("/echo"), answer));
  Echo e(str(answer));
  EXPECT_EQ(e.requestLine, "POST /echo HTTP/1.1");
  EXPECT_TRUE(e.has("Content-Length: 0"));
  EXPECT_EQ(e.body, "");
}

TEST_F(HttpTransport, HeadRequestIsAHead)
{
  Recorder cb;
  NyHttp::HttpReq req(srv->plainUrl("/small?t=head"), NyHttp::HttpReq::HEAD, 5, 5, &cb);
  req.send();
  EXPECT_EQ(cb.sequence(), "start progress headers response end");
  EXPECT_EQ(cb.text(), "");
  EXPECT_EQ(srv->hits("/small?t=head"), 1);
}

TEST_F(HttpTransport, UserAgentSuffix)
{
  http->userAgentSuffix = "launcher 1.2";
  std::string answer;
  ASSERT_TRUE(http->getSync(srv->plainUrl("/echo"), answer));
  EXPECT_TRUE(Echo(answer).has("User-Agent: nyvora2 lib / launcher 1.2"));
}

TEST_F(HttpTransport, OnlyStatus200IsSuccess)
{
  for (int status : {404, 500, 204, 201})
  {
    std::vector<uint8_t> answer = bytesOf("old");
    int code = 0;
    LogCapture log;
    EXPECT_FALSE(http->getSync(srv->plainUrl("/status/" + std::to_string(status)), answer, code)) << status;
    EXPECT_EQ(code, 22);
    EXPECT_EQ(str(answer), "old");
    bool logged = false;
    for (const auto &l : log.lines())
      logged |= l.find("with HTTP status code " + std::to_string(status)) != std::string::npos;
    EXPECT_TRUE(logged) << status;
  }
}

TEST_F(HttpTransport, AsyncCallbackOrderOnTheRequestThread)
{
  Recorder cb;
  void *h = http->get(srv->plainUrl("/big?n=300000"), &cb);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(cb.ended.wait(20000));
  EXPECT_EQ(cb.sequence(), "start progress headers response end");
  EXPECT_NE(cb.thread, std::this_thread::get_id());
  EXPECT_EQ(cb.body.size(), 300000u);
  for (const auto &u : cb.urls)
    EXPECT_EQ(u, srv->plainUrl("/big?n=300000"));
  ASSERT_FALSE(cb.progress.empty());
  EXPECT_TRUE(std::is_sorted(cb.progress.begin(), cb.progress.end()));
  EXPECT_LE(cb.progress.back(), 100);
  EXPECT_GT(*std::max_element(cb.progress.begin(), cb.progress.end()), 0);
  EXPECT_TRUE(http->wait(h, -1));
}

TEST_F(HttpTransport, StartDeclinedSkipsTheRequest)
{
  Recorder cb;
  cb.startResult = false;
  http->get(srv->plainUrl("/small?t=declined"), &cb);
  ASSERT_TRUE(cb.ended.wait(10000));
  EXPECT_EQ(cb.sequence(), "start end");
  EXPECT_EQ(srv->hits("/small?t=declined"), 0);
}

TEST_F(HttpTransport, HeadersDeclinedDropTheAnswerWithoutError)
{
  Recorder cb;
  cb.headersResult = false;
  NyHttp::HttpReq req(srv->plainUrl("/small"), NyHttp::HttpReq::GET, 5, 5, &cb);
  req.send();
  EXPECT_EQ(cb.sequence(), "start progress headers end");
  EXPECT_EQ(cb.error, 0);
}

TEST_F(HttpTransport, RedirectToSecondServerMergesHeaders)
{
  std::string target = srv->plain2Url("/final");
  Recorder cb;
  http->get(srv->plainUrl("/redirect"), NyHttp::StrMap{{"to", target}}, &cb);
  ASSERT_TRUE(cb.ended.wait(10000));
  EXPECT_EQ(cb.sequence(), "start progress headers response end");
  EXPECT_EQ(cb.text(), "final body");
  EXPECT_EQ(cb.headers["X-Dup"], "second");
  EXPECT_EQ(cb.headers["X-First"], "1");
  EXPECT_EQ(cb.headers.count("HTTP/1.1 301 Moved Permanently"), 1u);
  EXPECT_EQ(cb.headers.count("HTTP/1.1 200 OK"), 1u);
}

TEST_F(HttpTransport, RedirectsAreBoundedAndNeverLeaveHttps)
{
  {
    SCOPED_TRACE("a redirect loop ends");
    std::vector<uint8_t> answer;
    int code = 0;
    int before = srv->hits("/loop");
    EXPECT_FALSE(http->getSync(srv->plainUrl("/loop"), answer, code));
    EXPECT_EQ(code, 47); // CURLE_TOO_MANY_REDIRECTS
    EXPECT_EQ(srv->hits("/loop") - before, 11);
  }
  {
    SCOPED_TRACE("https to http is refused");
    http->caFiles["*"] = NyPath(srv->file("ca.crt"));
    std::vector<uint8_t> answer;
    int code = 0;
    EXPECT_FALSE(http->getSync(srv->tlsUrl("tls", "/redirect"),
      NyHttp::StrMap{{"to", srv->plain2Url("/final?t=downgrade")}}, answer, code));
    EXPECT_EQ(code, 1); // CURLE_UNSUPPORTED_PROTOCOL
    EXPECT_EQ(srv->hits("/final?t=downgrade"), 0);
  }
}

TEST_F(HttpTransport, ResponseHeadersSplitTrimmedLaterDuplicateWins)
{
  Recorder cb;
  NyHttp::HttpReq req(srv->plainUrl("/headers"), NyHttp::HttpReq::GET, 5, 5, &cb);
  req.send();
  EXPECT_EQ(cb.headers["X-Same"], "two");
  EXPECT_EQ(cb.headers["X-Time"], "Tue, 01 Dec 2026 12:34:56 GMT");
  EXPECT_EQ(cb.headers["X-Blank"], "padded value");
  EXPECT_EQ(cb.headers["Content-Length"], "2");
}

TEST_F(HttpTransport, GzipAnswerArrivesDecoded)
{
  std::string answer;
  ASSERT_TRUE(http->getSync(srv->plainUrl("/gzip"), answer));
  std::string expected;
  for (int i = 0; i < 100; i++)
    expected += "compressed payload ";
  EXPECT_EQ(answer, expected);
}

TEST_F(HttpTransport, SlowDripBelowTheLowSpeedLimitTimesOut)
{
  Recorder cb;
  http->getTimeout(srv->plainUrl("/slow"), {}, 0, 0, 1, &cb);
  ASSERT_TRUE(cb.ended.wait(20000));
  EXPECT_EQ(cb.error, 28);
  EXPECT_EQ(cb.sequence(), "start progress error end");
}

TEST_F(HttpTransport, CancelDuringTransferEndsWithAbortCode)
{
  Recorder cb;
  void *h = http->get(srv->plainUrl("/slow"), &cb);
  // Wait until bytes flow, then stop.
  for (int i = 0; i < 400; i++)
  {
    {
      std::lock_guard<std::mutex> g(cb.m);
      if (!cb.progress.empty())
        break;
    }
    NySystem::sleep(10);
  }
  EXPECT_TRUE(http->cancel(h));
  ASSERT_TRUE(cb.ended.wait(10000));
  EXPECT_TRUE(cb.error == 42 || cb.error == 23) << cb.error;
  EXPECT_EQ(cb.sequence(), "start progress error end");
  EXPECT_EQ(cb.endCount.load(), 1);
}

TEST_F(HttpTransport, CancelBeforeTransferNeverContactsTheServer)
{
  NyEvent gate;
  Recorder cb;
  cb.startGate = &gate;
  LogCapture log;
  void *h = http->get(srv->plainUrl("/small?t=cancelled"), &cb);
  EXPECT_TRUE(http->cancel(h));
  gate.set();
  ASSERT_TRUE(cb.ended.wait(10000));
  EXPECT_EQ(cb.sequence(), "start error end");
  EXPECT_EQ(cb.error, 42);
  EXPECT_TRUE(log.has("Download of " + srv->plainUrl("/small?t=cancelled") + " terminated"));
  EXPECT_EQ(srv->hits("/small?t=cancelled"), 0);
}

TEST_F(HttpTransport, SecondSendIsRefused)
{
  Recorder cb;
  void *h = http->createGet(srv->plainUrl("/small"), &cb);
  EXPECT_FALSE(http->cancel(h));     // created, not started
  EXPECT_FALSE(http->wait(h, 0));
  LogCapture log;
  EXPECT_TRUE(http->send(h));
  EXPECT_FALSE(http->send(h));
  ASSERT_TRUE(cb.ended.wait(10000));
  EXPECT_TRUE(http->wait(h, -1));
  EXPECT_FALSE(http->send(h)); // finished, still held
  int refused = 0;
  for (const auto &l : log.lines())
    refused += l == "Attempt to start already running HTTP request";
  EXPECT_EQ(refused, 2);
  EXPECT_FALSE(http->send(nullptr));
}

TEST_F(HttpTransport, SslSettersOnlyBeforeSend)
{
  Recorder cb;
  void *h = http->createGet(srv->plainUrl("/small"), &cb);
  EXPECT_TRUE(http->setSSLCertificate(h, bytesOf("a")));
  EXPECT_TRUE(http->setSSLCertificate(h, bytesOf("b")));
  EXPECT_TRUE(http->setSSLCertificatePassword(h, "pw"));
  EXPECT_TRUE(http->setSSLPrivateKey(h, bytesOf("k")));
  EXPECT_TRUE(http->release(h));
  EXPECT_FALSE(http->setSSLCertificate(h, bytesOf("c"))); // released
  EXPECT_FALSE(http->release(h));

  h = http->createGet(srv->plainUrl("/small"), &cb);
  ASSERT_TRUE(http->send(h));
  EXPECT_FALSE(http->setSSLCertificate(h, bytesOf("c")));
  EXPECT_FALSE(http->setSSLPrivateKey(h, bytesOf("c")));
  EXPECT_FALSE(http->setSSLCertificatePassword(h, "c"));
  EXPECT_FALSE(http->release(h));
  EXPECT_FALSE(http->setSSLCertificate(nullptr, bytesOf("c")));
  ASSERT_TRUE(cb.ended.wait(10000));
}

TEST_F(HttpTransport, StaleHandlesMatchNoLaterRequest)
{
  Recorder first;
  void *old = http->get(srv->plainUrl("/small"), &first);
  ASSERT_TRUE(first.ended.wait(10000));
  ASSERT_TRUE(http->wait(old, -1));
  // Later starts delete the finished request; its memory may be reused by the next ones.
  std::vector<std::unique_ptr<Recorder>> cbs;
  std::vector<void *> handles;
  NyEvent gate;
  for (int i = 0; i < 8; i++)
  {
    cbs.push_back(std::make_unique<Recorder>());
    cbs.back()->startGate = &gate;
    handles.push_back(http->get(srv->plainUrl("/small"), cbs.back().get()));
    EXPECT_NE(handles.back(), old);
  }
  EXPECT_FALSE(http->cancel(old));
  EXPECT_FALSE(http->wait(old, 0));
  gate.set();
  for (auto &cb : cbs)
  {
    ASSERT_TRUE(cb->ended.wait(10000));
    EXPECT_EQ(cb->sequence(), "start progress headers response end");
  }
}

TEST_F(HttpTransport, WaitHoldsTheRequestWhileOthersStart)
{
  NyEvent gate;
  Recorder cb;
  cb.startGate = &gate;
  void *h = http->get(srv->plainUrl("/small"), &cb);
  EXPECT_FALSE(http->wait(h, 0));
  std::atomic<bool> finished{false};
  std::atomic<pid_t> waiterTid{0};
  std::thread waiter([&] {
    waiterTid = gettid();
    finished = http->wait(h, -1);
  });
  // The gate opens only once the waiter sleeps: nothing else on its way into wait() can block while the
  // request is held at its start, so it then sleeps inside wait() and holds the request.
  ASSERT_TRUE(thread_sleeps(waiterTid));
  gate.set();
  // Starting requests meanwhile deletes finished ones; the waited one must survive its waiter.
  std::vector<std::unique_ptr<Recorder>> others;
  for (int i = 0; i < 20; i++)
  {
    others.push_back(std::make_unique<Recorder>());
    http->get(srv->plainUrl("/small"), others.back().get());
  }
  waiter.join();
  EXPECT_TRUE(finished);
  for (auto &o : others)
    ASSERT_TRUE(o->ended.wait(10000));
}

TEST_F(HttpTransport, StopAllReturnsAfterEveryRequestEnded)
{
  http->stopAll(); // nothing running: returns at once
  std::vector<std::unique_ptr<Recorder>> cbs;
  for (int i = 0; i < 4; i++)
  {
    cbs.push_back(std::make_unique<Recorder>());
    http->get(srv->plainUrl("/slow"), cbs.back().get());
  }
  http->stopAll();
  for (auto &cb : cbs)
  {
    EXPECT_TRUE(cb->ended.check());
    EXPECT_EQ(cb->endCount.load(), 1);
    EXPECT_TRUE(cb->error == 42 || cb->error == 23) << cb->error;
  }
}

TEST_F(HttpTransport, ManyRequestsRunAtOnce)
{
  const int n = 12;
  NyEvent gate;
  std::atomic<int> started{0};
  struct Counting : Recorder
  {
    std::atomic<int> *started;
    bool onHttpStart(const std::string &url) override
    {
      ++*started;
      return Recorder::onHttpStart(url);
    }
  };
  std::vector<std::unique_ptr<Counting>> cbs;
  for (int i = 0; i < n; i++)
  {
    cbs.push_back(std::make_unique<Counting>());
    cbs.back()->started = &started;
    cbs.back()->startGate = &gate;
    http->get(srv->plainUrl("/small"), cbs.back().get());
  }
  // Every request is inside onHttpStart at the same time, each on a thread of its own.
  for (int i = 0; i < 1000 && started.load() < n; i++)
    NySystem::sleep(10);
  EXPECT_EQ(started.load(), n);
  gate.set();
  for (auto &cb : cbs)
    ASSERT_TRUE(cb->ended.wait(10000));
}

TEST_F(HttpTransport, TimeoutDefaultsAndFreshTransport)
{
  EXPECT_EQ(http->defaultConnectTimeoutSec, 15u);
  EXPECT_EQ(http->defaultTimeoutSec, 0u);
  http->defaultConnectTimeoutSec = 3;
  http->caFiles["*"] = "x";
  http->dnsServers.insert("127.0.0.1");
  http->userAgentSuffix = "s";
  http->verbose = true;
  NyHttp::destroySelf();
  http = NyHttp::self();
  EXPECT_EQ(http->defaultConnectTimeoutSec, 15u);
  EXPECT_EQ(http->defaultTimeoutSec, 0u);
  EXPECT_TRUE(http->caFiles.empty());
  EXPECT_TRUE(http->dnsServers.empty());
  EXPECT_TRUE(http->userAgentSuffix.empty());
  EXPECT_FALSE(http->verbose);
  EXPECT_TRUE(http->inited);
}

TEST_F(HttpTransport, ConnectionRefusedReportsCurlCode)
{
  // A port that was just free: bind, read its number, close.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(bind(s, (sockaddr *)&a, sizeof(a)), 0);
  getsockname(s, (sockaddr *)&a, &len);
  close(s);
  LogCapture log;
  std::vector<uint8_t> answer;
  int code = 0;
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
  EXPECT_FALSE(http->getSync(url, answer, code));
  EXPECT_EQ(code, 7);
  bool logged = false;
  for (const auto &l : log.lines())
    logged |= l.rfind("Couldn't send request to " + url + " (IP: ", 0) == 0 && l.find("Error code 7 (") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(HttpTransport, VerboseTraceGoesToTheLog)
{
  http->verbose = true;
  LogCapture log;
  std::string answer;
  ASSERT_TRUE(http->getSync(srv->plainUrl("/small"), answer));
  bool traced = false;
  for (const auto &l : log.lines())
    traced |= l.find("Connected to 127.0.0.1") != std::string::npos;
  EXPECT_TRUE(traced);
}

// A server's announced length is no promise: nothing is set aside for it up front, and an answer longer than the
// transport keeps fails its own request. The child runs with little room, so a reservation of the announced
// length would end it.
TEST_F(HttpTransport, AnnouncedLengthIsNeverReservedUpFront)
{
  const uint64_t cap = uint64_t(256) << 20;
  struct Case
  {
    const char *path;
    int code;        // the request's outcome: 0 for success
    size_t bytes;    // the answer's length on success
  } cases[] = {
    {"/lying?len=4294967296&send=100000", 63, 0},  // past the bound: refused before the body
    {"/lying?len=1000000000&send=100000", 18, 0},  // within it, but the body ends early
    {"/lying?len=200000000&send=0", 18, 0},
    {"/big?n=3000000", 0, 3000000},                // a true length still arrives whole
    {"/chunked?n=3000000", 0, 3000000},
  };
  for (const auto &c : cases)
  {
    const std::string url = srv->plainUrl(c.path);
    int result = runWithAllocationCap(cap, [&] {
      std::vector<uint8_t> answer;
      int code = 0;
      bool ok = http->getSync(url, answer, code);
      if (ok)
        return answer.size() == c.bytes ? 0 : 119;
      return code > 0 && code < 119 ? code : 118;
    });
    if (result == CAP_UNAVAILABLE)
      GTEST_SKIP() << "no address-space cap can be put in force here";
    EXPECT_EQ(result, c.code) << c.path;
  }
}

TEST_F(HttpTransport, AnswersPastTheBoundFailTheirRequest)
{
  EXPECT_EQ(http->maxAnswerBytes, NyHttp::DEFAULT_MAX_ANSWER);
  http->maxAnswerBytes = 200000;
  struct Case
  {
    const char *path;
    int code;
  } cases[] = {
    {"/big?n=200000", 0},       // exactly the bound
    {"/big?n=200001", 63},      // announced past it
    {"/chunked?n=200000", 0},
    {"/chunked?n=200001", 63},  // found past it while arriving
    {"/chunked?n=5000000", 63},
  };
  for (const auto &c : cases)
  {
    Recorder cb;
    LogCapture log;
    NyHttp::HttpReq req(srv->plainUrl(c.path), NyHttp::HttpReq::GET, 5, 20, &cb);
    req.send();
    if (c.code == 0)
    {
      EXPECT_EQ(cb.sequence(), "start progress headers response end") << c.path;
      EXPECT_EQ(cb.body.size(), 200000u) << c.path;
      continue;
    }
    EXPECT_EQ(cb.sequence(), "start progress error end") << c.path;
    EXPECT_EQ(cb.error, c.code) << c.path;
    EXPECT_LE(req.answer.size(), 200000u) << c.path;
    bool logged = false;
    for (const auto &l : log.lines())
      logged |= l.find("Error code 63 (") != std::string::npos;
    EXPECT_TRUE(logged) << c.path;
  }
  // A fresh transport has the default bound again.
  NyHttp::destroySelf();
  http = NyHttp::self();
  EXPECT_EQ(http->maxAnswerBytes, NyHttp::DEFAULT_MAX_ANSWER);
}

// A request's own bound: below the transport's it stops the reading there, with or without a length, and
// the log names the reply and the bound; above it, the transport's bound stays; 0 keeps the transport's.
TEST_F(HttpTransport, ARequestsOwnBoundStopsTheReadingThere)
{
  struct Bounded : Recorder
  {
    uint64_t own = 0;
    uint64_t answerLimit(const std::string &) const override { return own; }
  };
  http->maxAnswerBytes = 4 << 20;
  struct Case
  {
    const char *path;
    uint64_t own;
    int code;      // 0: the whole answer arrives
    uint64_t cut;  // the bound the log names
  } cases[] = {
    {"/endless", 1 << 20, 63, 1 << 20},
    {"/endless", 0, 63, 4 << 20},
    {"/endless", 64 << 20, 63, 4 << 20},
    {"/big?n=1048577", 1 << 20, 63, 1 << 20}, // announced past it
    {"/chunked?n=1048577", 1 << 20, 63, 1 << 20},
    {"/chunked?n=1048576", 1 << 20, 0, 0},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.path) + " bound " + std::to_string(c.own));
    Bounded cb;
    cb.own = c.own;
    LogCapture log;
    const std::string url = srv->plainUrl(c.path);
    NyHttp::HttpReq req(url, NyHttp::HttpReq::GET, 5, 20, &cb);
    req.send();
    if (c.code == 0)
    {
      EXPECT_EQ(cb.sequence(), "start progress headers response end");
      EXPECT_EQ(cb.body.size(), 1048576u);
      continue;
    }
    EXPECT_EQ(cb.sequence(), "start progress error end");
    EXPECT_EQ(cb.error, c.code);
    EXPECT_LE(req.answer.size(), c.cut);
    EXPECT_TRUE(log.has("Answer of " + url + " is longer than " + std::to_string(c.cut) + " bytes")) << ::testing::PrintToString(log.lines());
  }
  NyHttp::destroySelf();
  http = NyHttp::self();
}

// Only the web's two schemes are spoken, whatever URL a caller or a server's redirect names.
TEST_F(HttpTransport, OnlyHttpAndHttpsAreFollowed)
{
  const std::string local = srv->file("local.nyp");
  ASSERT_FALSE(srv->bytesFile("local.nyp").empty());
  const std::string port = std::to_string(srv->port("plain"));
  for (const std::string &url : {"file://" + local, "FILE://" + local, "dict://127.0.0.1:" + port + "/d",
         "gopher://127.0.0.1:" + port + "/", "ftp://127.0.0.1:" + port + "/x",
         "scp://127.0.0.1:" + port + "/x"})
  {
    std::vector<uint8_t> answer = bytesOf("old");
    int code = 0;
    // Bounded: a protocol that waits for a greeting the web server never sends must not hang the test.
    EXPECT_FALSE(http->getTimeoutSync(url, {}, 5, 5, answer, code)) << url;
    EXPECT_EQ(code, 1) << url; // CURLE_UNSUPPORTED_PROTOCOL
    EXPECT_EQ(str(answer), "old") << url;
  }
  std::vector<uint8_t> answer;
  int code = 0;
  EXPECT_FALSE(http->getSync(srv->plainUrl("/redirect"), NyHttp::StrMap{{"to", "file://" + local}}, answer, code));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(answer.empty());
}
