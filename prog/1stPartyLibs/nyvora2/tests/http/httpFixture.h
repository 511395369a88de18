#pragma once

#include <nyvora2/nyHttp.h>
#include <nyvora2/nyLocks.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/nyTestSupport.h"

// The loopback servers of httpServers.py, started once per test process and killed at its exit.
class HttpServers
{
public:
  static HttpServers &get()
  {
    static HttpServers *s = new HttpServers; // lives to process exit; the servers are killed then
    return *s;
  }

  std::string plainUrl(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port("plain")) + path; }
  std::string plain2Url(const std::string &path) const
  {
    return "http://127.0.0.1:" + std::to_string(port("plain2")) + path;
  }
  std::string failbackAddress() const { return "127.0.0.2:" + std::to_string(port("failback")); }
  // Form fields of every query that reached a master scenario, one line each.
  std::vector<std::string> masterQueries(const std::string &scenario) const
  {
    std::string answer;
    NyHttp::StrMap q{{"path", "/master/" + scenario}};
    if (!NyHttp::self()->getSync(plainUrl("/log"), q, answer) || answer.empty())
      return {};
    std::vector<std::string> res;
    size_t pos = 0;
    for (size_t nl; (nl = answer.find('\n', pos)) != std::string::npos; pos = nl + 1)
      res.push_back(answer.substr(pos, nl - pos));
    res.push_back(answer.substr(pos));
    return res;
  }
  std::string tlsUrl(const char *server, const std::string &path, const char *host = "localhost") const
  {
    return std::string("https://") + host + ":" + std::to_string(port(server)) + path;
  }
  int port(const char *name) const
  {
    auto it = ports.find(name);
    return it == ports.end() ? 0 : it->second;
  }
  std::string file(const std::string &name) const { return tmp.path(name); }
  std::string bytesFile(const std::string &name) const { return tmp.read(name); }

  // Hits that the servers counted for a path.
  int hits(const std::string &path) const
  {
    std::string answer;
    NyHttp::StrMap q{{"path", path}};
    if (!NyHttp::self()->getSync(plainUrl("/hits"), q, answer))
      return -1;
    return atoi(answer.c_str());
  }

private:
  HttpServers()
  {
    // Nothing may go through a proxy from the environment.
    for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(v);
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid = fork();
    if (pid == 0)
    {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::string script = std::string(VESTA_SOURCE_ROOT) + "/prog/1stPartyLibs/nyvora2/tests/http/httpServers.py";
      execl("/usr/bin/python3", "python3", script.c_str(), tmp.root.c_str(), (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 60000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      line.push_back(c);
    close(fds[0]);
    std::istringstream in(line);
    std::string item;
    while (in >> item)
    {
      size_t eq = item.find('=');
      if (eq != std::string::npos)
        ports[item.substr(0, eq)] = atoi(item.c_str() + eq + 1);
    }
    serverPid() = pid;
    scratch() = tmp.root;
    atexit(&HttpServers::killServers);
  }

  static pid_t &serverPid()
  {
    static pid_t p = 0;
    return p;
  }
  static std::string &scratch()
  {
    static std::string s;
    return s;
  }
  // The servers and their certificates go with the test process.
  static void killServers()
  {
    if (serverPid() > 0)
    {
      kill(serverPid(), SIGKILL);
      waitpid(serverPid(), nullptr, 0);
      serverPid() = 0;
    }
    std::error_code ec;
    if (!scratch().empty())
      std::filesystem::remove_all(scratch(), ec);
  }

  TempDir tmp;
  pid_t pid = -1;
  std::map<std::string, int> ports;
};

// Records what a request reports, in order.
class Recorder : public IHttpCallback
{
public:
  virtual ~Recorder() = default; // tests derive from it and own it through unique_ptr
  bool onHttpStart(const std::string &url) override
  {
    add("start", url);
    thread = std::this_thread::get_id();
    if (startGate)
      startGate->wait(-1);
    return startResult;
  }
  void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override
  {
    add("response", url);
    std::lock_guard<std::mutex> g(m);
    body = data;
  }
  void onHttpError(const std::string &url, int code) override
  {
    add("error", url);
    std::lock_guard<std::mutex> g(m);
    error = code;
  }
  void onHttpEnd(const std::string &url) override
  {
    add("end", url);
    endCount++;
    ended.set();
  }
  void onHttpProgress(const std::string &url, int percent) override
  {
    std::lock_guard<std::mutex> g(m);
    progress.push_back(percent);
    if (events.empty() || events.back() != "progress")
    {
      events.push_back("progress");
      urls.push_back(url);
    }
  }
  bool onHttpHeaders(const std::string &url, const std::map<std::string, std::string> &h) override
  {
    add("headers", url);
    std::lock_guard<std::mutex> g(m);
    headers = h;
    return headersResult;
  }

  // The events joined by blanks, a run of progress calls counted once.
  std::string sequence()
  {
    std::lock_guard<std::mutex> g(m);
    std::string s;
    for (const auto &e : events)
      s += (s.empty() ? "" : " ") + e;
    return s;
  }
  std::string text()
  {
    std::lock_guard<std::mutex> g(m);
    return std::string(body.begin(), body.end());
  }

  std::mutex m;
  std::vector<std::string> events;
  std::vector<std::string> urls;
  std::vector<uint8_t> body;
  std::map<std::string, std::string> headers;
  std::vector<int> progress;
  int error = 0;
  std::atomic<int> endCount{0};
  NyEvent ended;
  bool startResult = true;
  bool headersResult = true;
  NyEvent *startGate = nullptr;
  std::thread::id thread;

private:
  void add(const char *what, const std::string &url)
  {
    std::lock_guard<std::mutex> g(m);
    events.push_back(what);
    urls.push_back(url);
  }
};
