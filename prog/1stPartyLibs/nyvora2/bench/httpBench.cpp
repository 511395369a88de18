// The transport against the curl tool on the same loopback server: 1,000 small GETs one after
// another and 50 at a time, and one 1 GiB download.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nyvora2/nyHttp.h>

namespace
{
const int SMALL_COUNT = 1000;
// SMALL_COUNT must stay a multiple of this: 1000 / 50 gives 20 full batches. With 300,
// BM_NyGetPooled would send 1200 requests and report 1000.
const int PARALLEL = 50;
const size_t BIG_SIZE = size_t(1) << 30;

// Thread-per-connection server: "/small" answers 5 bytes, "/big" 1 GiB, each with its length.
class Server
{
public:
  // The port in the address is left at 0, so the kernel picks a free one and getsockname reads it
  // back for url(). If bind or listen fails, port stays 0 and no thread starts.
  Server()
  {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0 || listen(fd, 256) != 0)
      return;
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    // The detached thread keeps using this object, so a Server must live until the process ends;
    // server() sees to that.
    std::thread([this] { acceptLoop(); }).detach();
  }
  std::string url(const char *path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

private:
  void acceptLoop()
  {
    for (;;)
    {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0)
        continue;
      // The connection's thread gets its own copy of the descriptor and closes it at the end of
      // serve().
      std::thread([c] { serve(c); }).detach();
    }
  }
  // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
  // an error return; without it SIGPIPE would end the whole benchmark.
  static void sendAll(int c, const char *p, size_t n)
  {
    while (n)
    {
      ssize_t w = send(c, p, n, MSG_NOSIGNAL);
      if (w <= 0)
        return;
      p += w;
      n -= size_t(w);
    }
  }
  static void serve(int c)
  {
    std::string req;
    char buf[4096];
    // The header may arrive in several pieces; the blank line marks its end, and a GET has no body
    // to read after it.
    while (req.find("\r\n\r\n") == std::string::npos)
    {
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0)
        break;
      req.append(buf, size_t(n));
    }
    // The trailing space ends the path, so "GET /big HTTP/1.1" matches and "GET /bigger" does not.
    // Any other request gets the 5-byte answer.
    bool big = req.compare(0, 9, "GET /big ") == 0;
    size_t size = big ? BIG_SIZE : 5;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                       "Content-Length: " +
                       std::to_string(size) + "\r\n\r\n";
    sendAll(c, head.data(), head.size());
    if (!big)
      sendAll(c, "hello", 5);
    else
    {
      // Shared by the connection threads, which only read it once it is built. 1 GiB goes out as
      // 1024 rounds of this 1 MiB block.
      static std::vector<char> chunk(1 << 20, 'x');
      for (size_t left = size; left;)
      {
        size_t n = std::min(left, chunk.size());
        sendAll(c, chunk.data(), n);
        left -= n;
      }
    }
    // Ends the sending side first, then reads until the peer closes. Closing with unread input
    // could reset the connection and lose data the client has not yet taken.
    shutdown(c, SHUT_WR);
    while (recv(c, buf, sizeof(buf), 0) > 0)
    {
    }
    close(c);
  }

  int fd = -1;
  int port = 0;
};

Server &server()
{
  // Made on first use and never deleted, because the accept thread runs until the process ends.
  static Server *s = new Server;
  return *s;
}

// The debug log is dropped: no output function is installed.
struct CountingCb : IHttpCallback
{
  bool onHttpStart(const std::string &) override { return true; }
  void onHttpResponse(const std::string &, const std::vector<uint8_t> &d) override { bytes += d.size(); }
  void onHttpError(const std::string &, int) override { errors++; }
  void onHttpEnd(const std::string &) override { ended.set(); }
  void onHttpProgress(const std::string &, int) override {}
  // The benchmarks look at these counters only after waiting for ended, which onHttpEnd sets.
  std::atomic<size_t> bytes{0};
  std::atomic<int> errors{0};
  NyEvent ended;
};

// Writes a curl config with count pairs of url and output, one output per transfer, and returns
// its path; the caller unlinks it. fclose also closes the descriptor from mkstemp, since fdopen
// took it over.
std::string curlConfig(const char *path, int count)
{
  char name[] = "/tmp/nyhttpbenchXXXXXX";
  int fd = mkstemp(name);
  FILE *f = fdopen(fd, "w");
  for (int i = 0; i < count; i++)
    fprintf(f, "url = \"%s\"\noutput = \"/dev/null\"\n", server().url(path).c_str());
  fclose(f);
  return name;
}

// The figure includes starting a shell and one curl process. With -f an HTTP error status gives a
// non-zero exit code, so it is reported as a failure.
void runCurl(benchmark::State &state, const std::string &args)
{
  if (system(("curl -s --no-progress-meter -f -H 'Connection: close' " + args).c_str()) != 0)
    state.SkipWithError("curl failed");
}

void BM_NyGetSync(benchmark::State &state)
{
  NyHttp *http = NyHttp::self();
  const std::string url = server().url("/small");
  for (auto _ : state)
    for (int i = 0; i < SMALL_COUNT; i++)
    {
      std::vector<uint8_t> answer;
      if (!http->getSync(url, answer))
        state.SkipWithError("request failed");
    }
  state.SetItemsProcessed(state.iterations() * SMALL_COUNT);
}

void BM_CurlGetSequential(benchmark::State &state)
{
  const std::string cfg = curlConfig("/small", SMALL_COUNT);
  for (auto _ : state)
    runCurl(state, "-K " + cfg);
  unlink(cfg.c_str());
  state.SetItemsProcessed(state.iterations() * SMALL_COUNT);
}

// Sends in closed batches: the next 50 start only when the slowest of the last 50 has ended,
// whereas curl's parallel mode refills a slot as soon as it is free.
void BM_NyGetPooled(benchmark::State &state)
{
  NyHttp *http = NyHttp::self();
  const std::string url = server().url("/small");
  for (auto _ : state)
    for (int done = 0; done < SMALL_COUNT; done += PARALLEL)
    {
      // get() is handed raw pointers, so the callbacks sit on the heap, where growth of the vector
      // does not move them, and the whole batch is waited for before they are destroyed.
      std::vector<std::unique_ptr<CountingCb>> cbs;
      for (int i = 0; i < PARALLEL; i++)
      {
        cbs.push_back(std::make_unique<CountingCb>());
        http->get(url, cbs.back().get());
      }
      for (auto &cb : cbs)
      {
        cb->ended.wait(-1);
        if (cb->errors)
          state.SkipWithError("request failed");
      }
    }
  state.SetItemsProcessed(state.iterations() * SMALL_COUNT);
}

void BM_CurlGetParallel(benchmark::State &state)
{
  const std::string cfg = curlConfig("/small", SMALL_COUNT);
  for (auto _ : state)
    runCurl(state, "--parallel --parallel-max " + std::to_string(PARALLEL) + " -K " + cfg);
  unlink(cfg.c_str());
  state.SetItemsProcessed(state.iterations() * SMALL_COUNT);
}

void BM_NyDownload1GiB(benchmark::State &state)
{
  NyHttp *http = NyHttp::self();
  for (auto _ : state)
  {
    // Lives on the stack, so the wait below must come before the end of the iteration.
    CountingCb cb;
    http->get(server().url("/big"), &cb);
    cb.ended.wait(-1);
    if (cb.bytes != BIG_SIZE)
      state.SkipWithError("short download");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * BIG_SIZE));
}

void BM_CurlDownload1GiB(benchmark::State &state)
{
  for (auto _ : state)
    runCurl(state, "-o /dev/null " + server().url("/big"));
  state.SetBytesProcessed(int64_t(state.iterations() * BIG_SIZE));
}
// The transport keeps every answer in memory; this peer keeps it in memory too (tmpfs).
void BM_CurlDownload1GiBToMemory(benchmark::State &state)
{
  const std::string out = "/dev/shm/nyhttpbench.bin";
  for (auto _ : state)
  {
    runCurl(state, "-o " + out + " " + server().url("/big"));
    // Freeing 1 GiB of tmpfs pages is not part of a download, so it is left out of the time.
    state.PauseTiming();
    unlink(out.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * BIG_SIZE));
}
} // namespace

// Wall time is used because much of the work happens in server threads or a curl process, which
// the CPU time of the benchmark's own thread would miss.
BENCHMARK(BM_NyGetSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlGetSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NyGetPooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlGetParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed count of two keeps the run to 2 GiB instead of letting the library choose the number of
// iterations.
BENCHMARK(BM_NyDownload1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CurlDownload1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CurlDownload1GiBToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_MAIN();
