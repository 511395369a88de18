#pragma once

// A session against the loopback services of httpServers.py.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nyvora2/nyFs.h>

#include "src/session/nySession.h"
#include "src/session/nySessionResults.h"
#include "tests/http/httpFixture.h"

inline std::string fileBody()
{
  std::string s;
  for (int i = 0; i < 1000; i++)
    s += "nyp manifest bytes\n";
  return s;
}

inline std::string bytes(const INyvora2Binary *b)
{
  return b->data() ? std::string(static_cast<const char *>(b->data()), size_t(b->size())) : std::string();
}

// What the callback of an Async call received.
class Results : public INyvora2Cb
{
public:
  void onResult(Nyvora2Msg m, void *h, Nyvora2Status st, const void *res) override
  {
    {
      std::unique_lock<std::mutex> g(mutex);
      calls++;
      msg = m;
      handle = h;
      status = st;
      result = res;
      thread = std::this_thread::get_id();
      entered.set();
      if (inside)
        inside(); // still counts as running here
      if (hold)
        cv.wait(g, [this] { return !hold; });
    }
    // Last, after the unlock: the waiter may destroy this object as soon as it is set.
    ended.set();
  }
  void release()
  {
    std::lock_guard<std::mutex> g(mutex);
    hold = false;
    cv.notify_all();
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool hold = false;
  std::function<void()> inside;
  int calls = 0;
  Nyvora2Msg msg = Nyvora2Msg(0);
  void *handle = nullptr;
  Nyvora2Status status = Nyvora2Status(12345);
  const void *result = nullptr;
  std::thread::id thread;
  NyEvent entered;
  NyEvent ended;
};

inline std::string enc(const std::string &s)
{
  auto b = NyHttp::HttpReq::urlEncode(s);
  return std::string(b.begin(), b.end());
}

// A form body from fields given in sorted order.
inline std::string form(std::initializer_list<std::pair<const char *, std::string>> fields)
{
  std::string out;
  for (const auto &f : fields)
    out += (out.empty() ? "" : "&") + std::string(f.first) + "=" + enc(f.second);
  return out;
}

inline int closedPort()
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

class Session : public ::testing::Test
{
protected:
  void SetUp() override
  {
    srv = &HttpServers::get();
    ASSERT_GT(srv->port("failbacktls"), 0) << "test servers did not start";
    s = static_cast<NySession *>(nyvora2_create_session(nullptr));
    // Nothing may leave the machine: the defaults point outside, so every test sets its own.
    s->setOptionStringSync(NYVORA2_OPT_GAME_VERSION_URL, versionUrl().c_str());
    s->setOptionStringSync(NYVORA2_OPT_FAILBACK_IP, "127.0.0.2:1");
    s->setOptionStringSync(NYVORA2_OPT_NYPMASTER_FAILBACK_IP, failbackTls().c_str());
    const std::string ca = srv->file("ca.crt");
    const char *cas[] = {"*", ca.c_str()};
    ASSERT_EQ(s->setOptionStringsSync(NYVORA2_OPT_CA_FILES, cas, 2), NYVORA2_OK);
    NyFs::saveFile(NyPath(tmp.path("game.nyp")), std::string("d3:nypd7:version5:1.2.3ee"));
  }
  void TearDown() override
  {
    if (s)
      s->free();
    NyHttp::destroySelf();
  }

  std::string versionUrl() const { return srv->plainUrl("/nyitem/get_version.php"); }
  std::string failbackTls() const { return "127.0.0.2:" + std::to_string(srv->port("failbacktls")); }
  std::string master(const std::string &scenario) const { return srv->plainUrl("/master/" + scenario); }
  // The version service's last query on one server.
  std::string lastVersionQuery(const char *server) const
  {
    std::string answer;
    NyHttp::StrMap q{{"path", std::string(server) + ":/nyitem/get_version.php"}};
    if (!NyHttp::self()->getSync(srv->plainUrl("/log"), q, answer))
      return "?";
    size_t nl = answer.rfind('\n');
    return nl == std::string::npos ? answer : answer.substr(nl + 1);
  }
  int versionHits(const char *server) const
  {
    std::string answer;
    NyHttp::StrMap q{{"path", std::string(server) + ":/nyitem/get_version.php"}};
    if (!NyHttp::self()->getSync(srv->plainUrl("/log"), q, answer) || answer.empty())
      return 0;
    return int(std::count(answer.begin(), answer.end(), '\n')) + 1;
  }
  const char *dir() const { return tmp.root.c_str(); }
  // What one operation of the account service received on one server, one entry per request.
  std::vector<std::string> svcLog(const char *server, const std::string &name) const
  {
    std::string answer;
    NyHttp::StrMap q{{"path", std::string(server) + ":/svc/" + name}};
    if (!NyHttp::self()->getSync(srv->plainUrl("/log"), q, answer) || answer.empty())
      return {};
    std::vector<std::string> res;
    size_t pos = 0;
    for (size_t nl; (nl = answer.find('\n', pos)) != std::string::npos; pos = nl + 1)
      res.push_back(answer.substr(pos, nl - pos));
    res.push_back(answer.substr(pos));
    return res;
  }
  std::string lastSvc(const std::string &name) const
  {
    auto l = svcLog("plain", name);
    return l.empty() ? std::string("-") : l.back();
  }
  std::string svcUrl(const std::string &name) const { return srv->plainUrl("/svc/" + name); }

  HttpServers *srv = nullptr;
  NySession *s = nullptr;
  TempDir tmp;
  // A request's thread still logs after its final callback: a capture in a test body would be
  // gone by then, so the fixture's outlives TearDown, which waits for every such thread.
  LogCapture log;
};
