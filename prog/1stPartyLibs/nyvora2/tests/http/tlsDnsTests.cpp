#include <nyvora2/nyHttp.h>

#include <gtest/gtest.h>

#include "tests/nyTestSupport.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include "httpFixture.h"
#include "src/http/nyHttpCurl.h"

namespace
{

// Log lines without the line feed that buffer dumps end with.
std::vector<std::string> stripped(const std::vector<std::string> &lines)
{
  std::vector<std::string> res;
  for (std::string l : lines)
  {
    while (!l.empty() && l.back() == '\n')
      l.pop_back();
    res.push_back(l);
  }
  return res;
}

bool hasLine(const LogCapture &log, const std::string &line)
{
  for (const auto &l : stripped(log.lines()))
    if (l == line)
      return true;
  return false;
}

std::vector<std::string> entries(curl_slist *list)
{
  std::vector<std::string> res;
  for (curl_slist *p = list; p; p = p->next)
    res.push_back(p->data);
  curl_slist_free_all(list);
  return res;
}

class HttpTls : public ::testing::Test
{
protected:
  void SetUp() override
  {
    srv = &HttpServers::get();
    ASSERT_GT(srv->port("tls"), 0) << "test servers did not start";
    http = NyHttp::self();
  }
  void TearDown() override { NyHttp::destroySelf(); }

  int get(const std::string &url, std::vector<uint8_t> *answer = nullptr)
  {
    std::vector<uint8_t> a;
    int code = -1;
    bool ok = http->getSync(url, answer ? *answer : a, code);
    return ok ? 0 : code;
  }

  HttpServers *srv = nullptr;
  NyHttp *http = nullptr;
};
} // namespace

TEST_F(HttpTls, CertificateIsCheckedAgainstHostBundleOrSystemStore)
{
  const std::string url = srv->tlsUrl("tls", "/small");
  struct Case
  {
    const char *what;
    std::map<std::string, NyPath> caFiles;
    int code;
  } cases[] = {
    // The test CA is in no system store: without a bundle the peer must be refused, not trusted.
    {"no entry", {}, 60},
    {"entry with empty path", {{"localhost", NyPath()}}, 60},
    {"host entry", {{"localhost", NyPath(srv->file("ca.crt"))}}, 0},
    {"wildcard entry", {{"*", NyPath(srv->file("ca.crt"))}}, 0},
    {"other host's entry only", {{"elsewhere", NyPath(srv->file("ca.crt"))}}, 60},
  };
  for (const auto &c : cases)
  {
    http->caFiles = c.caFiles;
    std::vector<uint8_t> answer;
    EXPECT_EQ(get(url, &answer), c.code) << c.what;
    if (!c.code)
    {
      EXPECT_EQ(str(answer), "hello") << c.what;
    }
  }
}

TEST_F(HttpTls, WrongHostNameFailsAlsoForFailbackRequests)
{
  http->caFiles["*"] = NyPath(srv->file("ca.crt"));
  EXPECT_EQ(get(srv->tlsUrl("wronghost", "/small")), 60);
  std::vector<uint8_t> answer;
  int code = 0;
  EXPECT_FALSE(http->postSyncFailback(srv->tlsUrl("wronghost", "/small"), NyHttp::StrMap{{"password", "secret"}},
    answer, code));
  EXPECT_EQ(code, 60);
  // The same server under an address its certificate names is fine.
  EXPECT_EQ(get(srv->tlsUrl("tls", "/small", "127.0.0.1")), 0);
}

TEST_F(HttpTls, ClientCertificateFromTempFilesThatAreRemovedAfterwards)
{
  http->caFiles["*"] = NyPath(srv->file("ca.crt"));
  const std::string url = srv->tlsUrl("mtls", "/small");
  int code = get(url);
  EXPECT_NE(code, 0) << "the server demands a certificate";

  LogCapture log;
  Recorder cb;
  void *h = http->createGet(url, &cb);
  ASSERT_TRUE(http->setSSLCertificate(h, bytesOf(srv->bytesFile("client.crt"))));
  ASSERT_TRUE(http->setSSLPrivateKey(h, bytesOf(srv->bytesFile("client.key"))));
  ASSERT_TRUE(http->send(h));
  ASSERT_TRUE(cb.ended.wait(20000));
  EXPECT_EQ(cb.sequence(), "start progress headers response end");
  EXPECT_EQ(cb.text(), "hello");
  for (const auto &l : log.lines())
    EXPECT_EQ(l.find("Couldn't remove temp holder"), std::string::npos) << l;
}

TEST_F(HttpTls, EncryptedClientKeyNeedsItsPassPhrase)
{
  http->caFiles["*"] = NyPath(srv->file("ca.crt"));
  const std::string url = srv->tlsUrl("mtls", "/small");
  struct Case
  {
    const char *password;
    bool ok;
  } cases[] = {{"nytest", true}, {"wrong", false}};
  for (const auto &c : cases)
  {
    LogCapture log;
    Recorder cb;
    void *h = http->createGet(url, &cb);
    ASSERT_TRUE(http->setSSLCertificate(h, bytesOf(srv->bytesFile("client.crt"))));
    ASSERT_TRUE(http->setSSLPrivateKey(h, bytesOf(srv->bytesFile("client-enc.key"))));
    ASSERT_TRUE(http->setSSLCertificatePassword(h, c.password));
    ASSERT_TRUE(http->send(h));
    ASSERT_TRUE(cb.ended.wait(20000));
    EXPECT_EQ(cb.text() == "hello", c.ok) << c.password;
    EXPECT_EQ(cb.error != 0, !c.ok) << c.password;
    for (const auto &l : log.lines())
      EXPECT_EQ(l.find(c.password), std::string::npos) << l; // the pass phrase never reaches the log
  }
}

TEST(HttpTempHolder, PrivateExclusiveFileRemovedAtTheEnd)
{
  TempDir tmp;
  const char *oldTmp = getenv("TMPDIR");
  std::string saved = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.dir.c_str(), 1);
  std::string path;
  {
    LogCapture log;
    NyTempHolder holder;
    ASSERT_TRUE(holder.init(bytesOf("key bytes")));
    path = holder.path.str();
    EXPECT_EQ(path.rfind(tmp.dir + "/", 0), 0u);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tmp.read(path.substr(tmp.dir.size() + 1)), "key bytes");
    EXPECT_FALSE(holder.init(bytesOf("again")));
    EXPECT_TRUE(log.has("Temp holder already created"));
    EXPECT_EQ(tmp.read(path.substr(tmp.dir.size() + 1)), "key bytes");
  }
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  {
    // No temporary folder to write to: the holder fails and nothing is left behind.
    setenv("TMPDIR", (tmp.dir + "/missing").c_str(), 1);
    NyTempHolder holder;
    EXPECT_FALSE(holder.init(bytesOf("x")));
  }
  if (oldTmp)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(HttpUrlParse, SchemeHostAndPort)
{
  struct Case
  {
    const char *url, *scheme, *host;
    int port;
  } cases[] = {
    {"https://svc.nytest/a/b", "https", "svc.nytest", -1},
    {"http://svc.nytest:8080/a", "http", "svc.nytest", 8080},
    {"svc.nytest/x", "keep", "svc.nytest", -1},
    {"ftp://h", "ftp", "h", -1},
    {"http://h:bad/", "http", "h", -1},
    {"averyveryverylongscheme://h", "averyveryveryl", "h", -1},
  };
  for (const auto &c : cases)
  {
    char host[256] = "", scheme[16] = "keep";
    int port = 0;
    urlparse(c.url, host, scheme, &port);
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    if (strcmp(c.scheme, "averyveryveryl") == 0)
      EXPECT_EQ(strlen(scheme), 15u);
    else
      EXPECT_STREQ(scheme, c.scheme) << c.url;
  }
  std::string longHost(400, 'h');
  char host[256], scheme[16] = "";
  urlparse(("http://" + longHost + "/").c_str(), host, scheme, nullptr);
  EXPECT_EQ(strlen(host), 255u);
}

class HttpDns : public HttpTls
{
protected:
  std::set<std::string> servers() const { return {"127.0.0.1:" + std::to_string(srv->port("dns"))}; }
};

TEST_F(HttpDns, ResolveEntriesInAnswerOrderWithThePortOfTheUrl)
{
  struct Case
  {
    std::string url;
    std::vector<std::string> expected;
  } cases[] = {
    {"https://multi.nytest/x",
      {"multi.nytest:443:127.0.0.1", "multi.nytest:443:127.0.0.2", "multi.nytest:443:127.0.0.3"}},
    {"svc.nytest/path", {"svc.nytest:443:127.0.0.1"}},
    {"http://svc.nytest/", {"svc.nytest:80:127.0.0.1"}},
    {"http://svc.nytest:8123/x", {"svc.nytest:8123:127.0.0.1"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(entries(dns_resolve_cares({c.url}, servers())), c.expected) << c.url;
  EXPECT_EQ(dns_resolve_cares({}, servers()), nullptr);
  EXPECT_EQ(dns_resolve_cares({"https://svc.nytest/"}, {}), nullptr);
}

TEST_F(HttpDns, UnresolvedNameIsLoggedAndLeftToLibcurl)
{
  LogCapture log;
  EXPECT_EQ(dns_resolve_cares({"https://nothing.invalid/x"}, servers()), nullptr);
  bool logged = false;
  for (const auto &l : log.lines())
    logged |= l.rfind("https://nothing.invalid/x: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(HttpDns, RequestsUseTheConfiguredServers)
{
  // libcurl cannot resolve this name on its own: success means the pre-resolved entry was used.
  http->dnsServers = servers();
  std::string url = "http://svc.nytest:" + std::to_string(srv->port("plain")) + "/small";
  std::string answer;
  ASSERT_TRUE(http->getSync(url, answer));
  EXPECT_EQ(answer, "hello");
  http->caFiles["*"] = NyPath(srv->file("ca.crt"));
  answer.clear();
  ASSERT_TRUE(http->getSync("https://svc.nytest:" + std::to_string(srv->port("tls")) + "/small", answer));
  EXPECT_EQ(answer, "hello");
}

TEST_F(HttpDns, ParallelResolutionsShareTheLibrary)
{
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; k++)
        if (entries(dns_resolve_cares({"https://multi.nytest/"}, servers())).size() == 3)
          good++;
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(good.load(), 40);
}

TEST(HttpDebugAnswer, JsonSecretsAreMaskedWhole)
{
  LogCapture log;
  const std::string json = "{\"status\":\"OK\",\"login\":\"user@x\",\"jwt\":\"aaaa.bbbb\",\"token\":\"abcdef\","
                           "\"stoken\":\"s3cr3t\",\"short_token\":\"st\",\"requestId\":\"r1\",\"userId\":\"42\","
                           "\"password\":\"pw\",\"nick\":\"n\"}";
  for (const char *type : {"application/json", "Application/JSON; charset=utf-8"})
  {
    log.clear();
    NyHttp::HttpReq::debugAnswer((const uint8_t *)json.data(), uint32_t(json.size()), type);
    auto lines = stripped(log.lines());
    ASSERT_EQ(lines.size(), 3u) << type;
    EXPECT_EQ(lines[0], "=======");
    EXPECT_EQ(lines[2], "=======");
    EXPECT_EQ(lines[1], "{\"status\":\"OK\",\"login\":[6 bytes],\"jwt\":[9 bytes],\"token\":[6 bytes],"
                        "\"stoken\":[6 bytes],\"short_token\":[2 bytes],\"requestId\":[2 bytes],\"userId\":[2 bytes],"
                        "\"password\":[2 bytes],\"nick\":\"n\"}")
      << type;
    for (const char *secret : {"user@x", "aaaa", "abcdef", "s3cr3t", "\"pw\""})
      EXPECT_EQ(lines[1].find(secret), std::string::npos) << secret;
  }
  log.clear();
  NyHttp::HttpReq::debugAnswer((const uint8_t *)"plain\ntext", 10, nullptr);
  EXPECT_EQ(stripped(log.lines()), (std::vector<std::string>{"=======", "plain text", "======="}));
}

TEST_F(HttpTls, AnswerLogLinesOfARequest)
{
  LogCapture log;
  std::string body = "{\"token\":\"abcdef\"}";
  std::string answer;
  NyHttp::StrMap q{{"body", body}};
  std::string url = srv->plainUrl("/json");
  ASSERT_TRUE(http->getSync(url, q, answer));
  EXPECT_EQ(answer, body);
  auto lines = log.lines();
  EXPECT_TRUE(log.has("Sending GET request to " + url));
  bool loaded = false;
  for (const auto &l : lines)
    loaded |= l.rfind(url + " loaded from IP 127.0.0.1 with HTTP status code 200 (", 0) == 0 &&
              l.find(" seconds, 18 bytes application/json):") != std::string::npos;
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(hasLine(log, "{\"token\":[6 bytes]}"));
}
