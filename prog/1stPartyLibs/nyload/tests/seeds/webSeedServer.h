/*
 * Construction binds a listener and starts one accept thread, which hands each connection to a
 * worker thread of its own. A worker reads request heads one after another and answers them on the
 * same connection. One mutex guards the request log, the open descriptors and the connection
 * count; changes to them wake waitFor, so a test can block until traffic appears or ends.
 * Destruction ends the acceptor before the workers.
 */
#pragma once
// A web seed on 127.0.0.1: serves the files below a folder under the URL path /seed/<project>/<version>/,
// ranges included, at a fixed rate, and keeps a log of its requests and connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WebSeedServer
{
public:
  struct Request
  {
    std::string path;
    int connection;
  };

  WebSeedServer(const std::string &root, const std::string &prefix, int64_t bytesPerSecond) : root(root), prefix(prefix), rate(bytesPerSecond)
  {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one, read back below. On failure the
    // member port stays 0 and no thread starts, which is what callers test for.
    if (bind(listener, (sockaddr *)&a, sizeof(a)) != 0 || listen(listener, 16) != 0)
      return;
    socklen_t len = sizeof(a);
    getsockname(listener, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
  }
  ~WebSeedServer()
  {
    // Set before the shutdowns, so a thread they wake finds it true. The acceptor is joined first
    // because it alone adds to workers and open; after that both lists can only be finished off.
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable())
      acceptor.join();
    {
      std::lock_guard<std::mutex> g(m);
      for (int fd : open)
        ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, since every worker takes it in finish.
    for (auto &t : workers)
      t.join();
    close(listener);
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port) + "/seed"; }

  std::vector<Request> requests() const
  {
    std::lock_guard<std::mutex> g(m);
    return log;
  }
  size_t requestCount() const
  {
    std::lock_guard<std::mutex> g(m);
    return log.size();
  }
  int connectionsSeen() const
  {
    std::lock_guard<std::mutex> g(m);
    return connections;
  }
  int openConnections() const
  {
    std::lock_guard<std::mutex> g(m);
    return int(open.size());
  }
  // Waits until the predicate over this server holds; false at the deadline.
  template <class P>
  bool waitFor(P pred, int ms) const
  {
    std::unique_lock<std::mutex> g(m);
    // The predicate runs unlocked because it usually calls requestCount or openConnections, which
    // lock the same non-recursive mutex. It is evaluated once more at the deadline.
    return changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
      g.unlock();
      bool ok = pred();
      g.lock();
      return ok;
    });
  }

  int port = 0;

private:
  void acceptLoop()
  {
    while (!stopping)
    {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0)
        return;
      std::lock_guard<std::mutex> g(m);
      const int id = ++connections;
      open.push_back(fd);
      workers.emplace_back([this, fd, id] { serve(fd, id); });
      changed.notify_all();
    }
  }

  void serve(int fd, int id)
  {
    std::string in;
    char buf[4096];
    while (!stopping)
    {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos)
      {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
          return finish(fd);
        in.append(buf, size_t(n));
      }
      const std::string head = in.substr(0, end);
      // Bytes past the blank line stay for the next round, as they may begin the next request.
      in.erase(0, end + 4);
      if (!answer(fd, id, head))
        return finish(fd);
    }
    finish(fd);
  }

  void finish(int fd)
  {
    // Removed and closed under one lock, so the destructor never shuts down a descriptor number
    // that has been closed and reused.
    std::lock_guard<std::mutex> g(m);
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
    close(fd);
    changed.notify_all();
  }

  bool answer(int fd, int id, const std::string &head)
  {
    char method[16] = {}, target[1024] = {};
    if (sscanf(head.c_str(), "%15s %1023s", method, target) != 2)
      return false;
    const std::string path = target;
    {
      std::lock_guard<std::mutex> g(m);
      // Logged before the lookup, so requests that end in 404 count too.
      log.push_back({path, id});
      changed.notify_all();
    }
    std::string data;
    bool found = path.compare(0, prefix.size(), prefix) == 0 && path.find("..") == std::string::npos;
    if (found)
    {
      std::ifstream f(root + "/" + path.substr(prefix.size()), std::ios::binary);
      found = bool(f);
      data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (!found)
      return sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false);
    size_t first = 0, last = data.size() ? data.size() - 1 : 0;
    bool ranged = false;
    const size_t r = head.find("Range: bytes=");
    if (r != std::string::npos)
    {
      unsigned long long a = 0, b = 0;
      // Only a range with both ends inside the file is honoured: 0-16383 of 40000 bytes sends
      // 16384 with status 206. An open one such as 100- gets the whole file with 200.
      if (sscanf(head.c_str() + r + 13, "%llu-%llu", &a, &b) == 2 && a <= b && b < data.size())
      {
        first = size_t(a);
        last = size_t(b);
        ranged = true;
      }
    }
    // An empty file needs its own case: first and last are both 0 and would give 1.
    const size_t len = data.empty() ? 0 : last - first + 1;
    std::string h = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    if (ranged)
      h += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(data.size()) + "\r\n";
    h += "Content-Length: " + std::to_string(len) + "\r\n\r\n";
    if (!sendAll(fd, h, false))
      return false;
    return sendAll(fd, data.substr(first, len), true);
  }

  // Paced to the server's rate in slices of a tenth of a second.
  bool sendAll(int fd, const std::string &bytes, bool paced)
  {
    // A rate of 98304 gives 9830 bytes per slice. The minimum of 1 keeps the loop advancing at
    // rates below 10.
    const size_t slice = paced ? std::max<size_t>(size_t(rate / 10), 1) : bytes.size();
    for (size_t off = 0; off < bytes.size(); off += slice)
    {
      const size_t n = std::min(slice, bytes.size() - off);
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the test process.
      if (send(fd, bytes.data() + off, n, MSG_NOSIGNAL) != ssize_t(n))
        return false;
      if (paced && !stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  std::string root, prefix;
  // Applies to each connection separately, as every worker paces itself.
  int64_t rate;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex m;
  mutable std::condition_variable changed;
  std::vector<std::thread> workers;
  std::vector<int> open;
  std::vector<Request> log;
  int connections = 0;
};
