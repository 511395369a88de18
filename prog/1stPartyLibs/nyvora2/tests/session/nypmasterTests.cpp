#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <kernel/vestaAssert.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "src/session/nyNypmaster.h"
#include "tests/http/httpFixture.h"

namespace
{
std::string fileBody()
{
  std::string s;
  for (int i = 0; i < 1000; i++)
    s += "nyp manifest bytes\n";
  return s;
}

class Nypmaster : public ::testing::Test
{
protected:
  void SetUp() override
  {
    srv = &HttpServers::get();
    ASSERT_GT(srv->port("failback"), 0) << "test servers did not start";
  }
  // Waits for every request thread, so that none is left to write to the log below.
  void TearDown() override { NyHttp::destroySelf(); }

  std::string master(const std::string &scenario) const { return srv->plainUrl("/master/" + scenario); }

  // Runs one fetch to its final end; false when it did not start.
  bool fetch(NypmasterGetFile *f, const std::string &url, Recorder &cb, bool post = false,
    NyHttp::StrMap fields = {{"project", "game"}})
  {
    bool started = post ? f->post(url, fields, &cb) : f->get(url, fields, &cb);
    if (!started)
      return false;
    EXPECT_TRUE(cb.ended.wait(30000));
    return true;
  }

  // The closed port of a listener that is gone.
  static int closedPort()
  {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(s, (sockaddr *)&a, sizeof(a));
    getsockname(s, (sockaddr *)&a, &len);
    close(s);
    return ntohs(a.sin_port);
  }

  std::string withoutProgress(Recorder &cb)
  {
    std::string s = cb.sequence(), out;
    size_t pos = 0;
    for (size_t p; (p = s.find("progress ", pos)) != std::string::npos; pos = p + 9)
      out += s.substr(pos, p - pos);
    return out + s.substr(pos);
  }

  HttpServers *srv = nullptr;
  // A request's thread still logs after its final callback: a capture in a test body would be
  // gone by then, so the fixture's outlives TearDown.
  LogCapture log;
};

// A recorder that holds the n-th request at its start (0: none) and tells when progress came.
class HoldingRecorder : public Recorder
{
public:
  explicit HoldingRecorder(int holdStart) : holdStart(holdStart) {}
  bool onHttpStart(const std::string &url) override
  {
    if (++starts == holdStart)
    {
      held.set();
      release.wait(-1);
    }
    return Recorder::onHttpStart(url);
  }
  void onHttpProgress(const std::string &url, int percent) override
  {
    Recorder::onHttpProgress(url, percent);
    progressed.set();
  }

  const int holdStart;
  std::atomic<int> starts{0};
  NyEvent held, release, progressed;
};
} // namespace

TEST_F(Nypmaster, VerifiedFileArrivesAsOneRequest)
{
  for (bool post : {false, true})
  {
    Recorder cb;
    ASSERT_TRUE(fetch(new NypmasterGetFile(5), master("good"), cb, post));
    EXPECT_EQ(cb.sequence(), "start start progress headers response end") << post;
    EXPECT_EQ(cb.text(), fileBody());
    EXPECT_EQ(cb.headers["X-File"], "nyp");
    EXPECT_EQ(cb.urls.back(), srv->plainUrl("/file?id=good"));
  }
  auto queries = srv->masterQueries("good");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0], "project=game");
  EXPECT_EQ(queries[1], "project=game");
}

TEST_F(Nypmaster, UpperCaseHashIsTheSameHash)
{
  Recorder cb;
  ASSERT_TRUE(fetch(new NypmasterGetFile(5), master("upper"), cb));
  EXPECT_EQ(withoutProgress(cb), "start start headers response end");
  EXPECT_EQ(cb.text(), fileBody());
  EXPECT_EQ(srv->masterQueries("upper").size(), 1u);
}

TEST_F(Nypmaster, NoItemEndsAtOnce)
{
  Recorder cb;
  ASSERT_TRUE(fetch(new NypmasterGetFile(5, srv->failbackAddress()), master("noitem"), cb));
  EXPECT_EQ(cb.sequence(), "start error end");
  EXPECT_EQ(cb.error, 78);
  EXPECT_EQ(cb.urls[1], master("noitem"));
  EXPECT_EQ(srv->masterQueries("noitem").size(), 1u); // no failback either
}

TEST_F(Nypmaster, UnusableAnswersGive94OrOneFailback)
{
  int filesBefore = srv->hits("/file");
  for (const char *scenario : {"oneline", "crlf", "ftp"})
  {
    {
      Recorder cb;
      ASSERT_TRUE(fetch(new NypmasterGetFile(5), master(scenario), cb));
      EXPECT_EQ(cb.sequence(), "start error end") << scenario;
      EXPECT_EQ(cb.error, 94) << scenario;
    }
    {
      log.clear();
      Recorder cb;
      ASSERT_TRUE(fetch(new NypmasterGetFile(5, srv->failbackAddress()), master(scenario), cb));
      EXPECT_EQ(cb.sequence(), "start start error end") << scenario;
      EXPECT_EQ(cb.error, 94) << scenario;
      EXPECT_TRUE(log.has("Couldn't work with " + master(scenario) + ", doing failback call")) << scenario;
      // The second query went to the failback server, same path.
      EXPECT_EQ(cb.urls[1], "http://" + srv->failbackAddress() + "/master/" + scenario);
    }
    EXPECT_EQ(srv->masterQueries(scenario).size(), 3u);
  }
  EXPECT_EQ(srv->hits("/file"), filesBefore);
}

TEST_F(Nypmaster, NeverMatchingFileGivesUpAfterTheRetriesWithIgnoredUrls)
{
  Recorder cb;
  ASSERT_TRUE(fetch(new NypmasterGetFile(5), master("bad"), cb));
  EXPECT_EQ(cb.error, 95);
  auto errorAt = size_t(std::find(cb.events.begin(), cb.events.end(), "error") - cb.events.begin());
  ASSERT_LT(errorAt, cb.urls.size()) << cb.sequence();
  EXPECT_EQ(cb.urls[errorAt], master("bad"));
  auto queries = srv->masterQueries("bad");
  ASSERT_EQ(queries.size(), 5u);
  EXPECT_EQ(queries[0], "project=game");
  const std::string f = srv->plainUrl("/file?id=bad");
  auto enc = [](const std::string &s) {
    auto b = NyHttp::HttpReq::urlEncode(s);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(queries[1], "ignore[0]=" + enc(f + "1") + "&project=game");
  EXPECT_EQ(queries[4], "ignore[0]=" + enc(f + "1") + "&ignore[1]=" + enc(f + "2") + "&ignore[2]=" + enc(f + "3") +
                          "&ignore[3]=" + enc(f + "4") + "&project=game");
  int mismatches = 0;
  for (const auto &l : log.lines())
    mismatches += l.find(" not match hash 00000000000000000000000000000000") != std::string::npos;
  EXPECT_EQ(mismatches, 5);
}

TEST_F(Nypmaster, FailbackTakesOverForTheWholeFetch)
{
  // The master is unreachable; the failback answers, its first download is gone, the retry
  // goes to the failback again.
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/master/flaky";
  Recorder cb;
  ASSERT_TRUE(fetch(new NypmasterGetFile(2, srv->failbackAddress()), url, cb));
  EXPECT_EQ(withoutProgress(cb), "start start start start start headers response end");
  EXPECT_EQ(cb.text(), fileBody());
  auto queries = srv->masterQueries("flaky");
  ASSERT_EQ(queries.size(), 2u); // both at the failback address; the switch itself is no retry
  EXPECT_NE(queries[1].find("ignore[0]="), std::string::npos);
  EXPECT_EQ(cb.urls[1], "http://" + srv->failbackAddress() + "/master/flaky");
}

TEST_F(Nypmaster, UnreachableMasterWithoutFailbackReportsTheTransportCode)
{
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/master/good";
  Recorder cb;
  ASSERT_TRUE(fetch(new NypmasterGetFile(5), url, cb));
  EXPECT_EQ(cb.sequence(), "start error end");
  EXPECT_EQ(cb.error, 7);
}

TEST_F(Nypmaster, StopEndsTheFetchOnceWithoutRetryOrFailback)
{
  struct Row
  {
    const char *at;
    int holdStart;     // the request held at its start while stop() comes; 0: stop during the download
    size_t queries;    // master queries, failback ones included
    bool fileStage;    // the stop hit the download, which says so in the log
    int maxDownloads;  // the stop may come before the server saw the download
  };
  const Row rows[] = {
    {"master request", 1, 0, false, 0},
    {"download's start", 2, 1, true, 0},
    {"download", 0, 1, true, 1},
  };
  static int run = 0; // a master log of its own for every run, so that repeated runs count alike
  for (const Row &r : rows)
  {
    const std::string scenario = "slow-stop" + std::to_string(++run);
    log.clear();
    const int downloads = srv->hits("/slow");
    HoldingRecorder cb(r.holdStart);
    // With a failback address: a stop is no unusable master.
    auto *f = new NypmasterGetFile(5, srv->failbackAddress());
    ASSERT_TRUE(f->get(master(scenario), {{"p", "1"}}, &cb)) << r.at;
    EXPECT_TRUE((r.holdStart ? cb.held : cb.progressed).wait(20000)) << r.at;
    // Nothing but this stop ends the fetch, so the fetcher is alive here.
    EXPECT_TRUE(f->stop()) << r.at;
    cb.release.set();
    EXPECT_TRUE(cb.ended.wait(20000)) << r.at;
    // Every request thread is over: a second end or a retry would have come by now.
    NyHttp::destroySelf();
    EXPECT_EQ(cb.endCount.load(), 1) << r.at;
    EXPECT_EQ(withoutProgress(cb), r.fileStage ? "start start error end" : "start error end") << r.at;
    if (r.holdStart)
      EXPECT_EQ(cb.error, 42) << r.at;
    else
      EXPECT_TRUE(cb.error == 42 || cb.error == 23) << r.at << ": " << cb.error;
    EXPECT_EQ(log.has("This nypmaster request was terminated, we'll not retry it anymore"), r.fileStage) << r.at;
    EXPECT_FALSE(log.has("Couldn't work with " + master(scenario) + ", doing failback call")) << r.at;
    EXPECT_EQ(srv->masterQueries(scenario).size(), r.queries) << r.at;
    EXPECT_LE(srv->hits("/slow") - downloads, r.maxDownloads) << r.at;
  }
}

TEST_F(Nypmaster, DeclinedHeadersDropTheFile)
{
  Recorder cb;
  cb.headersResult = false;
  ASSERT_TRUE(fetch(new NypmasterGetFile(5), master("good-headers"), cb));
  EXPECT_EQ(withoutProgress(cb), "start start headers end");
}

TEST_F(Nypmaster, DeclinedStartEndsAndFreesTheFetch)
{
  Recorder cb;
  cb.startResult = false;
  ASSERT_TRUE(fetch(new NypmasterGetFile(5), master("good-declined"), cb));
  EXPECT_EQ(cb.sequence(), "start end");
  EXPECT_EQ(srv->masterQueries("good-declined").size(), 0u);
  // A leak of the fetcher would be reported by the leak checker at exit.
}

TEST_F(Nypmaster, OneFetcherOneFetch)
{
  auto *f = new NypmasterGetFile(5);
  EXPECT_FALSE(f->get(master("good-once"), {}, nullptr));
  EXPECT_TRUE(log.has("There is no reason to download a file without callback"));
  HoldingRecorder cb(1);
  ASSERT_TRUE(f->get(master("good-once"), {}, &cb));
  // The master request is inside a handler of the fetcher, which calls the caller's start there:
  // a second fetch is refused at once, not after that handler.
  EXPECT_TRUE(cb.held.wait(20000));
  Recorder other;
  NyEvent answered;
  bool second = true;
  std::thread t([&] {
    second = f->get(master("good-once"), {}, &other);
    answered.set();
  });
  EXPECT_TRUE(answered.wait(20000)) << "the second fetch waited for the first one's handler";
  cb.release.set();
  t.join();
  EXPECT_FALSE(second);
  EXPECT_TRUE(log.has("Already performing a request"));
  ASSERT_TRUE(cb.ended.wait(20000));
  EXPECT_EQ(cb.text(), fileBody());
  EXPECT_EQ(other.sequence(), "");
}

TEST_F(Nypmaster, DownloadTimeoutComesFromTheDefault)
{
  NypmasterGetFile::defaultTimeoutSec = 1;
  Recorder cb;
  ASSERT_TRUE(fetch(new NypmasterGetFile(1), master("slow-timeout"), cb));
  NypmasterGetFile::defaultTimeoutSec = 0;
  EXPECT_EQ(cb.error, 95); // timed out (28), no tries left
  EXPECT_EQ(srv->masterQueries("slow-timeout").size(), 1u);
}

TEST_F(Nypmaster, MirrorsAreTriedInTurn)
{
  {
    int before = srv->hits("/file");
    Recorder cb;
    ASSERT_TRUE(fetch(new NypmasterGetFileEx(5), master("mirrors"), cb));
    EXPECT_EQ(cb.error, 95);
    EXPECT_EQ(srv->hits("/file") - before, 3);
    EXPECT_EQ(srv->masterQueries("mirrors").size(), 1u);
  }
  {
    Recorder cb;
    ASSERT_TRUE(fetch(new NypmasterGetFileEx(5), master("onegood"), cb));
    EXPECT_EQ(cb.text(), fileBody());
    EXPECT_EQ(cb.urls.back(), srv->plainUrl("/file?id=ok"));
  }
}

// A file:// URL from the master, named directly or reached through a redirect, is never read, even though the
// local file has the promised hash.
TEST_F(Nypmaster, LocalFileUrlsFromTheMasterAreRefused)
{
  struct Case
  {
    bool ex;
    const char *scenario;
    int error;
  } cases[] = {
    {true, "file", 95},
    {true, "fileredirect", 95},
    {false, "file", 94},
    {false, "fileredirect", 95},
  };
  for (const auto &c : cases)
  {
    log.clear();
    Recorder cb;
    NypmasterGetFile *f = c.ex ? static_cast<NypmasterGetFile *>(new NypmasterGetFileEx(2)) : new NypmasterGetFile(2);
    const std::string scenario = std::string(c.scenario) + (c.ex ? "-ex" : "-plain");
    ASSERT_TRUE(fetch(f, master(scenario), cb));
    EXPECT_EQ(cb.error, c.error) << scenario;
    EXPECT_EQ(cb.sequence().find("response"), std::string::npos) << scenario;
    EXPECT_TRUE(cb.body.empty()) << scenario;
    if (c.error == 95)
    {
      bool refused = false;
      for (const auto &l : log.lines())
        refused |= l.find("Error code 1 (") != std::string::npos;
      EXPECT_TRUE(refused) << scenario;
    }
  }
}

TEST(NypmasterArgs, BadArgumentsGoToTheAssertionHook)
{
  static std::vector<std::string> conds;
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *fmt,
                            const VestaSafeArg *, int) {
    EXPECT_EQ(fmt, nullptr);
    conds.push_back(cond);
    return false;
  };
  delete new NypmasterGetFile(0, "1.2.3");
  delete new NypmasterGetFile(-1);
  delete new NypmasterGetFile(3, "10.0.0.1");
  vgs_assertion_handler = prev;
  EXPECT_EQ(conds, (std::vector<std::string>{"failbackIp.length() >= 7", "maxRetries > 0", "maxRetries > 0"}));
}

TEST(NypmasterArgs, FailbackUrlKeepsSchemeAndPath)
{
  EXPECT_EQ(ny_failback_url("https://master.example/nyp/get?x=1", "10.1.2.3"), "https://10.1.2.3/nyp/get?x=1");
  EXPECT_EQ(ny_failback_url("http://127.0.0.1:8080/m", "127.0.0.2:9000"), "http://127.0.0.2:9000/m");
  EXPECT_EQ(ny_failback_url("http://h/m", "127.0.0.2:9000"), "http://127.0.0.2:9000/m");
}
