/*
 * Runs the demo's web, tracker, metrics and seeding services on the loopback, for one game in two
 * versions. start() writes the game first, because the manifests, the tracker's whitelist and the
 * seeder come from it; then it opens the statsd sink, the web server, the tracker and the seeder.
 * Web requests reach the one current instance through onRequest() and are answered by handle(), on
 * the server's own threads. State that callers may change meanwhile sits behind lock, and holdLock
 * guards the pausing of transfers. writeLauncherConfig() needs the ports, so it belongs after a
 * successful start().
 */
#include "demoServices.h"

#include "app.h"
#include "embeddedWebServer.h"

#include <ioSys/dataBlock.h>
#include <nyload/nydMaker.h>
#include <nyvora2/nyFs.h>

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace demo
{
namespace
{
Services *current = nullptr; // the web server's callbacks carry no user data
std::mutex currentLock;

// The value 0 to 15 of a hex digit in either case, or -1, which url_decode() uses to tell a real
// escape from a lone percent sign.
int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Turns "+" into a space and "%2F" into "/" (2 * 16 + 15 = 47). A percent sign without two hex
// digits behind it is copied as it stands, so malformed input never fails.
std::string url_decode(const std::string &s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); i++)
  {
    if (s[i] == '+')
      out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0)
    {
      out += char(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    }
    else
      out += s[i];
  }
  return out;
}

// Splits at "&" and "=" before decoding, so an escaped "&" or "=" stays part of its name or value.
// "a=1&b" gives a = "1" and b = ""; empty pairs are skipped and the last of several equal names
// wins.
std::map<std::string, std::string> parse_form(const std::string &s)
{
  std::map<std::string, std::string> m;
  size_t at = 0;
  while (at <= s.size())
  {
    size_t amp = s.find('&', at);
    if (amp == std::string::npos)
      amp = s.size();
    const std::string pair = s.substr(at, amp - at);
    const size_t eq = pair.find('=');
    if (!pair.empty())
      m[url_decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1));
    // When no "&" was left, amp is s.size(), so this steps past the end and finishes the loop.
    at = amp + 1;
  }
  return m;
}

// Lower-case hex with the high half of each byte first; the 16 bytes of an MD5 give 32 characters.
std::string md5_hex(const std::vector<uint8_t> &data)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), d, &len, EVP_md5(), nullptr);
  static const char *hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; i++)
  {
    s += hex[d[i] >> 4];
    s += hex[d[i] & 15];
  }
  return s;
}

void reply(webserver::Connection *conn, int status, const std::string &body, const char *type = "text/plain")
{
  const std::string len = std::to_string(body.size());
  // Names and values alternate and a null pointer ends the list; len has to stay alive until
  // send_head() has used its characters.
  const char *headers[] = {"Content-Type", type, "Content-Length", len.c_str(), nullptr};
  webserver::send_head(conn, status, headers);
  if (!body.empty())
    webserver::write(conn, body.data(), body.size());
}

// Reads until the connection gives no more or 1 MiB is reached. The size is checked before each
// read, so the result can exceed the limit by less than one buffer.
std::string read_body(webserver::Connection *conn)
{
  std::string body;
  char buf[4096];
  for (int n; body.size() < (1 << 20) && (n = webserver::read(conn, buf, sizeof(buf))) > 0;)
    body.append(buf, size_t(n));
  return body;
}

// A relative path without empty, "." or ".." parts, so that it stays below the web folder.
bool safe_rel(const std::string &rel)
{
  if (rel.empty() || rel[0] == '/')
    return false;
  size_t at = 0;
  // The bound is inclusive so that a trailing slash is seen as a last, empty part: "a/" is refused
  // just like "a//b".
  while (at <= rel.size())
  {
    size_t slash = rel.find('/', at);
    if (slash == std::string::npos)
      slash = rel.size();
    const std::string part = rel.substr(at, slash - at);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos)
      return false;
    at = slash + 1;
  }
  return true;
}

// Binds 127.0.0.1:port (0: any) for TCP or UDP; returns the port bound, 0 when it is taken.
int bind_loopback(int type, int port)
{
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0)
    return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int p = 0;
  // With port 0 the kernel picks the port during bind, so it must be read back from the socket.
  // The socket is closed again below: the result says only that the port was free at this moment.
  if (bind(fd, (sockaddr *)&a, sizeof(a)) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0)
    p = ntohs(a.sin_port);
  close(fd);
  return p;
}

// The first port of the range the kernel gives to outgoing connections and to binds of port 0.
int ephemeral_low()
{
  std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return f >> low ? low : 0;
}
} // namespace

// Tries up to 100 random ports from 10000 up to the ephemeral range, each for TCP and for UDP,
// since the tracker uses one number for both. Otherwise the kernel picks; 0 means that this failed
// too.
int free_loopback_port()
{
  // The port is bound later, often by another process, seconds on: below the ephemeral range no
  // outgoing connection on the machine can be given it meanwhile.
  constexpr int kLowest = 10000;
  const int low = ephemeral_low();
  // With a range that starts at 32768 there are 22768 ports to draw from; one that starts at 10500
  // leaves only 500, and the kernel's choice is used instead.
  if (low - kLowest >= 1000)
  {
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kLowest, low - 1);
    for (int i = 0; i < 100; i++)
    {
      const int p = pick(rng);
      if (bind_loopback(SOCK_STREAM, p) && bind_loopback(SOCK_DGRAM, p))
        return p;
    }
  }
  return bind_loopback(SOCK_STREAM, 0);
}

namespace
{
// The first of count consecutive loopback ports, all free for TCP and UDP a moment ago; 0 when none is found.
int free_loopback_port_range(int count)
{
  for (int attempt = 0; attempt < 50; attempt++)
  {
    const int first = free_loopback_port();
    // The whole range must fit below 65536: for ten ports the highest usable first one is 65526.
    // The first port was already probed, so the loop begins with the one after it.
    bool all = first > 0 && first + count - 1 <= 65535;
    for (int p = first + 1; all && p < first + count; p++)
      all = bind_loopback(SOCK_STREAM, p) == p && bind_loopback(SOCK_DGRAM, p) == p;
    if (all)
      return first;
  }
  return 0;
}
} // namespace

Services::Services() = default;
Services::~Services() { stop(); }

// The lock covers only the copying of the pointer; holding it through handle() would let just one
// request run at a time.
int Services::onRequest(webserver::Connection *conn)
{
  Services *s;
  {
    std::lock_guard<std::mutex> g(currentLock);
    s = current;
  }
  // stop() ends the web server before it clears current, so s outlives the request.
  return s ? s->handle(conn) : 0;
}

// Null for a version that is neither of the two, including the empty string that published() gives
// for an unknown tag.
const GameVersion *Services::byVersion(const std::string &v) const
{
  return v == v1.version ? &v1 : v == v2.version ? &v2 : nullptr;
}

// Answers one request by its path and returns 1 on every branch, with 404 for unknown paths. The
// launcher's version and manifest queries get status 200 with NOITEM when the project or tag is
// unknown.
int Services::handle(webserver::Connection *conn)
{
  const webserver::RequestInfo ri = webserver::get_request_info(conn);
  const std::string uri = ri.uri ? url_decode(ri.uri) : "";
  const std::string method = ri.method ? ri.method : "";
  std::map<std::string, std::string> form = parse_form(ri.queryString ? ri.queryString : "");
  // Fields of a POST body replace query fields of the same name.
  if (method == "POST")
    for (auto &[k, v] : parse_form(read_body(conn)))
      form[k] = v;
  // A request without proj reads as an empty name here and so counts as another project.
  const bool ours = form["proj"] == opts.game.project;

  if (uri.rfind("/seed/", 0) == 0)
  {
    serveSeed(conn, uri.substr(6), method == "HEAD");
    return 1;
  }
  if (uri == "/nyitem/get_version.php")
  {
    const std::string v = published(form["tag"]);
    reply(conn, 200, ours && !v.empty() ? v : "NOITEM");
    return 1;
  }
  if (uri == "/nyitem/get_nyp.php" || uri == "/nyitem/get_version_nyp.php")
  {
    const GameVersion *v = ours ? byVersion(published(form["tag"])) : nullptr;
    // The hash is taken over the same bytes that the /nyp/ path sends, including a replacement set
    // by serveManifest(); a hash of v->nyp would not match a replaced manifest.
    if (!v)
      reply(conn, 200, "NOITEM\n");
    else
      reply(conn, 200, md5_hex(servedManifest(*v)) + "\nhttp://127.0.0.1:" + std::to_string(port) + "/nyp/" + fs::path(v->nypPath).filename().string() + "\n");
    return 1;
  }
  if (uri.rfind("/nyp/", 0) == 0)
  {
    for (const GameVersion *v : {&v1, &v2})
      if (uri.substr(5) == fs::path(v->nypPath).filename().string())
      {
        const std::vector<uint8_t> nyp = servedManifest(*v);
        reply(conn, 200, std::string(nyp.begin(), nyp.end()), "application/octet-stream");
        return 1;
      }
    reply(conn, 404, "");
    return 1;
  }
  if (uri == "/launcher/cdn_conf.php")
  {
    if (!ours)
    {
      reply(conn, 200, "{\"status\":\"ERROR\",\"error\":\"unknown project\"}", "application/json");
      return 1;
    }
    std::string json = "{\"status\":\"OK\"";
    // The list always carries one tracker; when none is offered, a fixed loopback address takes
    // its place.
    json += ",\"trackers\":[\"" + (opts.tracker && offerTracker ? trackerUrl() : std::string("http://127.0.0.1:9/announce")) + "\"]";
    if (opts.webSeed && offerWebSeed)
      json += ",\"seeds\":[{\"url\":\"" + webSeedBase() + "\",\"tier\":1}]";
    // No balancing rule: both the seeder and the web seed serve the whole download.
    json += ",\"speed_min\":0,\"speed_good\":0}";
    reply(conn, 200, json, "application/json");
    return 1;
  }
  if (uri == "/demo/news.blk")
  {
    newsCount++;
    reply(conn, 200, newsText());
    return 1;
  }
  if (uri.rfind("/demo/news/", 0) == 0)
  {
    reply(conn, 200, "Demo news item " + uri.substr(11) + "\n");
    return 1;
  }
  if (uri == "/demo/hold")
  {
    const std::string on = form["on"];
    if (on != "1" && on != "0")
    {
      reply(conn, 400, "on must be 1 or 0\n");
      return 1;
    }
    hold(on == "1");
    reply(conn, 200, "OK\n");
    return 1;
  }
  if (uri == "/demo/stats")
  {
    reply(conn, 200, statsJson(), "application/json");
    return 1;
  }
  if (uri == "/demo/publish")
  {
    publish(form["tag"], form["version"]);
    reply(conn, 200, "OK\n");
    return 1;
  }
  reply(conn, 404, "");
  return 1;
}

// Sends one file below the web folder, whole or as a single byte range, and records the outcome in
// the request list. The entry is added only when the answer has ended, with the body bytes really
// sent, so a broken transfer shows fewer than were asked for.
void Services::serveSeed(webserver::Connection *conn, const std::string &rel, bool head)
{
  SeedRequest r;
  r.path = "/seed/" + rel;
  const char *range = webserver::get_header(conn, "Range");
  r.range = range ? range : "-";
  auto done = [&](int status, int64_t bytes) {
    r.status = status;
    r.bytes = bytes;
    std::lock_guard<std::mutex> g(lock);
    requests.push_back(r);
  };
  // The path is checked before anything is opened, and O_NOFOLLOW refuses a file that is itself a
  // symbolic link.
  const int fd = safe_rel(rel) ? open((opts.folder + "/web/" + rel).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    if (fd >= 0)
      close(fd);
    reply(conn, 404, "");
    done(404, 0);
    return;
  }
  const int64_t size = st.st_size;
  // last is inclusive. An empty file gives last = -1: without a range it is answered with length
  // 0, with one it ends in the 416 below.
  int64_t first = 0, last = size - 1;
  int status = 200;
  if (range)
  {
    // One byte range: "bytes=a-b", "bytes=a-" or "bytes=-n".
    long long a = -1, b = -1;
    const char *p = range;
    bool ok = strncmp(p, "bytes=", 6) == 0;
    p += 6;
    char *end = nullptr;
    if (ok && *p == '-')
    {
      b = strtoll(p + 1, &end, 10);
      ok = end != p + 1 && *end == 0 && b > 0;
      // The suffix form asks for the final b bytes: for size 1000, "bytes=-200" gives 800 to 999.
      // A suffix longer than the file gives the whole file.
      first = size - std::min<int64_t>(b, size);
    }
    else if (ok)
    {
      a = strtoll(p, &end, 10);
      ok = end != p && *end == '-' && a >= 0;
      if (ok)
      {
        const char *q = end + 1;
        if (*q)
        {
          b = strtoll(q, &end, 10);
          ok = end != q && *end == 0 && b >= a;
          // An end beyond the file is cut to its last byte: "bytes=100-5000" of 1000 bytes gives
          // 100 to 999, a length of 900.
          last = std::min<int64_t>(last, b);
        }
        first = a;
      }
    }
    // Lists of several ranges land here as well, because the parser accepts nothing after the
    // first range.
    if (!ok || first >= size || first > last)
    {
      close(fd);
      const std::string cr = "bytes */" + std::to_string(size);
      const char *headers[] = {"Content-Range", cr.c_str(), "Content-Length", "0", nullptr};
      webserver::send_head(conn, 416, headers);
      done(416, 0);
      return;
    }
    status = 206;
  }
  const std::string len = std::to_string(size ? last - first + 1 : 0);
  const std::string cr = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  // For a 200 answer the null in place of "Content-Range" ends the list early, so the cr behind it
  // is not sent.
  const char *headers[] = {"Content-Type", "application/octet-stream", "Accept-Ranges", "bytes", "Content-Length", len.c_str(),
    status == 206 ? "Content-Range" : nullptr, cr.c_str(), nullptr};
  webserver::send_head(conn, status, headers);
  int64_t sent = 0;
  if (!head && size > 0)
  {
    // No larger than the answer: a game of many small files is asked for one small range a request.
    std::vector<char> buf(size_t(std::min<int64_t>(opts.rateLimit > 0 ? 16384 : 256 * 1024, last - first + 1)));
    for (int64_t at = first; at <= last;)
    {
      const ssize_t n = pread(fd, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), last - at + 1)), at);
      pace(size_t(n));
      // The wait comes before the write, so a held transfer sends nothing more until hold(false)
      // or stop() wakes it. After stop() the check below ends the loop without writing the piece.
      if (holding)
      {
        std::unique_lock<std::mutex> g(holdLock);
        holdCv.wait(g, [this] { return !holding || stopping; });
      }
      if (n <= 0 || stopping || webserver::write(conn, buf.data(), size_t(n)) != int(n))
        break;
      at += n;
      sent += n;
      webSeedBytes += n;
    }
  }
  close(fd);
  done(status, sent);
}

// The web seed's rate limit, over all its connections together.
void Services::pace(size_t bytes)
{
  if (opts.rateLimit <= 0)
    return;
  std::chrono::steady_clock::time_point at;
  {
    std::lock_guard<std::mutex> g(paceLock);
    const auto now = std::chrono::steady_clock::now();
    // Idle time is not saved up; without this, a pause would be followed by a burst above the
    // limit.
    if (nextSend < now)
      nextSend = now;
    at = nextSend;
    nextSend += std::chrono::microseconds(int64_t(bytes) * 1000000 / opts.rateLimit);
  }
  std::this_thread::sleep_until(at);
}

// Starts opentracker as a child process and waits until it accepts a connection. trackerPid stays
// -1 until then, which is what keeps the attempts going; each of the five takes a new port, as
// another process may have taken the last one, and waits for about two seconds.
bool Services::startTracker(std::string &err)
{
  const std::string dir = opts.folder + "/tracker";
  fs::create_directories(dir);
  // The tracker is limited to these two info hashes, so make_demo_game() must have filled them in
  // before.
  std::string list;
  for (const GameVersion *v : {&v1, &v2})
    list += v->infoHash + "\n";
  if (!NyFs::saveFile(NyPath(dir + "/whitelist"), list))
  {
    err = "cannot write the tracker's whitelist";
    return false;
  }
  for (int attempt = 0; attempt < 5 && trackerPid < 0; attempt++)
  {
    const int p = free_loopback_port();
    const std::string ps = std::to_string(p);
    const pid_t pid = fork();
    if (pid == 0)
    {
      // The kernel sends this signal when the thread that forked ends, not only when the process
      // does. The thread that calls start() therefore has to live as long as the tracker is
      // needed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // The whitelist is named relative to the folder, which opentracker may make its root.
      if (chdir(dir.c_str()) != 0)
        _exit(126);
      execlp("opentracker", "opentracker", "-i", "127.0.0.1", "-p", ps.c_str(), "-P", ps.c_str(), "-d", dir.c_str(), "-w",
        "whitelist", (char *)nullptr);
      _exit(127);
    }
    if (pid < 0)
      break;
    // Ready once it accepts connections; gone when it could not bind or start.
    for (int i = 0; i < 200; i++)
    {
      int st = 0;
      // A child that has already exited is reaped here, which saves waiting out the remaining
      // tries.
      if (waitpid(pid, &st, WNOHANG) == pid)
        break;
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(p));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
      close(fd);
      if (up)
      {
        trackerPid = pid;
        trackerPortNo = p;
        break;
      }
      usleep(10000);
    }
    if (trackerPid < 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (trackerPid < 0)
    err = "opentracker did not start (is the opentracker package installed?)";
  return trackerPid > 0;
}

// Collects metrics until stop(). The 100 ms limit on poll() lets the loop notice stopping even
// when no datagram arrives; a blocking recv() would keep the join in stop() waiting.
void Services::statsdLoop()
{
  while (!stopping)
  {
    pollfd p{statsdFd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char buf[4096];
    const ssize_t n = recv(statsdFd, buf, sizeof(buf), 0);
    if (n <= 0)
      continue;
    std::lock_guard<std::mutex> g(lock);
    size_t at = 0;
    const std::string text(buf, size_t(n));
    // One datagram may carry several metrics, one a line; each becomes its own entry and empty
    // lines are dropped.
    while (at < text.size())
    {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos)
        nl = text.size();
      if (nl > at)
        metrics.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
  }
}

// Can be called again on a running instance, since it stops that first. When it returns false, the
// parts already started keep running until stop() or the destructor ends them.
bool Services::start(const ServicesOptions &o, std::string &err)
{
  stop();
  opts = o;
  // Has to follow stop(), which leaves this flag set; otherwise the metrics loop and the seed
  // transfers would end at once.
  stopping = false;
  holding = false;
  webSeedBytes = 0;
  newsCount = 0;
  fs::create_directories(opts.folder);
  if (!make_demo_game(opts.folder, opts.game, opts.mkrofs, v1, v2, diff, err))
    return false;
  {
    std::lock_guard<std::mutex> g(lock);
    // Both tags begin at version 1; publish() moves a tag to version 2 later.
    versions = {{"", "1"}, {"production-rc", "1"}};
  }

  statsdFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (statsdFd < 0 || bind(statsdFd, (sockaddr *)&a, sizeof(a)) != 0 || getsockname(statsdFd, (sockaddr *)&a, &len) != 0)
  {
    err = "cannot open the statsd sink";
    return false;
  }
  statsdPortNo = ntohs(a.sin_port);
  statsdThread = std::thread([this] { statsdLoop(); });

  {
    std::lock_guard<std::mutex> g(currentLock);
    // Set before the server starts, so that its first request already finds the instance.
    current = this;
  }
  webserver::Callbacks cb;
  cb.beginRequest = &Services::onRequest;
  // Without tcp_nodelay every answer whose head and body go out in two writes waits for a delayed ACK.
  // A rate-limited downloader reads an answer long after it was written into the socket and sends its next
  // request only then; civetweb's default keep-alive wait of 500 ms would close the web seed's connection
  // in between, and libtorrent reconnects a web seed only once a second.
  static const char *const options[] = {"enable_keep_alive", "yes", "keep_alive_timeout_ms", "30000", "num_threads", "16", "tcp_nodelay", "1", nullptr};
  web = webserver::start(cb, "127.0.0.1:0", options);
  if (!web)
  {
    err = "cannot start the web server";
    return false;
  }
  port = webserver::port(web);
  statusPortNo = free_loopback_port();

  if (opts.tracker && !startTracker(err))
    return false;
  if (opts.seeder)
  {
    seeder = std::make_unique<NydSeeder>();
    // The seeder gets the limit for itself, apart from the web seed's pace(); a download that uses
    // both can run at up to twice the rate.
    if (opts.rateLimit > 0)
      seeder->setUploadLimit(opts.rateLimit);
    std::vector<std::string> trackers;
    if (opts.tracker)
      trackers.push_back(trackerUrl());
    if (!seeder->add(v1.nyp, v1.root, trackers) || !seeder->add(v2.nyp, v2.root, trackers))
    {
      err = "the seeder refused the manifests";
      return false;
    }
    // A download that starts now finds the seeder at its first announce.
    if (opts.tracker && !seeder->waitAnnounced(20000))
    {
      err = "the seeder's announces got no answer";
      return false;
    }
  }
  return true;
}

// Every step checks its handle and resets it, so repeated calls and calls after a failed start()
// do no harm; start() and the destructor rely on that.
void Services::stop()
{
  {
    std::lock_guard<std::mutex> g(holdLock);
    // Set under holdLock so that a transfer about to wait cannot miss the wake-up. Held transfers
    // must be released before the web server is stopped, or their requests would never finish.
    stopping = true;
  }
  holdCv.notify_all();
  seeder.reset();
  if (web)
    webserver::stop(web);
  web = nullptr;
  {
    std::lock_guard<std::mutex> g(currentLock);
    // Another instance may have become current in the meantime and must keep its place.
    if (current == this)
      current = nullptr;
  }
  if (trackerPid > 0)
  {
    kill(trackerPid, SIGKILL);
    waitpid(trackerPid, nullptr, 0);
  }
  trackerPid = -1;
  // The thread polls statsdFd, so the descriptor is closed only after the join.
  if (statsdThread.joinable())
    statsdThread.join();
  if (statsdFd >= 0)
    close(statsdFd);
  statsdFd = -1;
}

// Pauses or resumes both sources of the download: web seed transfers wait at their next piece, and
// the seeder is slowed. Resuming gives the seeder its configured limit back.
void Services::hold(bool on)
{
  {
    std::lock_guard<std::mutex> g(holdLock);
    holding = on;
  }
  holdCv.notify_all();
  // libtorrent takes 0 as no limit: one byte a second is as near to stopped as the seeder gets.
  if (seeder)
    seeder->setUploadLimit(on ? 1 : opts.rateLimit);
}

std::string Services::newsText() const
{
  static const char *const titles[] = {"Demo Game 1 is out", "Update 2 is coming", "Servers are up"};
  std::string text;
  for (int i = 0; i < 3; i++)
  {
    const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/demo/news/" + std::to_string(i + 1);
    // The launcher finds each item by its id and gives the item's linked children their link ids.
    text += "newsItem{ id:t=\"news_item_" + std::to_string(i + 1) + "\"\n  newsTitle{ text:t=\"" + std::string(titles[i]) +
            "\" link:t=\"" + link + "\" }\n}\n";
  }
  return text;
}

std::string Services::statsJson() const
{
  return "{\"webSeedBytes\":" + std::to_string(webSeedBytes.load()) + ",\"seederBytes\":" + std::to_string(seederUploaded()) +
         ",\"newsRequests\":" + std::to_string(newsCount.load()) + ",\"held\":" + (holding ? "true" : "false") + "}";
}

// Changes only what later answers of cdn_conf.php list. The tracker and the web seed keep running
// and still serve clients that already know their addresses.
void Services::offer(bool tracker, bool webSeed)
{
  offerTracker = tracker;
  offerWebSeed = webSeed;
}

// An empty version makes the tag answer NOITEM. A version other than the two of the game is still
// reported by get_version.php, but has no manifest.
void Services::publish(const std::string &tag, const std::string &version)
{
  std::lock_guard<std::mutex> g(lock);
  versions[tag] = version;
}

// Replaces the manifest bytes that the web server gives out for one version; an empty nyp brings
// back the version's own. The seeder keeps the manifest it was given in start().
void Services::serveManifest(int version, const std::vector<uint8_t> &nyp)
{
  std::lock_guard<std::mutex> g(lock);
  // The parameter hides the member function of the same name, hence the this->.
  const std::string v = this->version(version).version;
  if (nyp.empty())
    servedNyp.erase(v);
  else
    servedNyp[v] = nyp;
}

// Returns a copy, so the lock is free again before the bytes go out over a slow connection.
std::vector<uint8_t> Services::servedManifest(const GameVersion &v) const
{
  std::lock_guard<std::mutex> g(lock);
  auto it = servedNyp.find(v.version);
  return it == servedNyp.end() ? v.nyp : it->second;
}

std::string Services::published(const std::string &tag) const
{
  std::lock_guard<std::mutex> g(lock);
  auto it = versions.find(tag);
  return it == versions.end() ? std::string() : it->second;
}

std::string Services::webSeedBase() const { return "http://127.0.0.1:" + std::to_string(port) + "/seed/"; }
std::string Services::trackerUrl() const { return "http://127.0.0.1:" + std::to_string(trackerPortNo) + "/announce"; }
int Services::seederPort() const { return seeder ? seeder->port() : 0; }
int64_t Services::seederUploaded() const { return seeder ? seeder->uploaded() : 0; }
int Services::seederPeers() const { return seeder ? seeder->peers() : 0; }

std::vector<SeedRequest> Services::seedRequests() const
{
  std::lock_guard<std::mutex> g(lock);
  return requests;
}

// A transfer still running at this moment adds its entry afterwards.
void Services::clearSeedRequests()
{
  std::lock_guard<std::mutex> g(lock);
  requests.clear();
}

std::vector<std::string> Services::statsdLines() const
{
  std::lock_guard<std::mutex> g(lock);
  return metrics;
}

// Writes config.blk for the launcher binary and demo_services.blk for launcher_start(), which
// fails without it. Both carry the ports of this run, so they must be written anew after each
// start().
bool Services::writeLauncherConfig(const std::string &launcherDir, std::string &err) const
{
  fs::create_directories(launcherDir);
  const std::string here = "127.0.0.1:" + std::to_string(port);
  DataBlock cfg;
  const std::string cfgPath = launcherDir + "/config.blk";
  // An existing file is loaded first, so that keys not set below survive.
  if (fs::exists(cfgPath))
    cfg.load(cfgPath.c_str());
  cfg.setStr("curCircuitSel", "production");
  cfg.setStr("nypMasterHost", here.c_str());
  // Both built-in trackers point here, so that no name is looked up outside.
  cfg.setStr("mainTracker", trackerUrl().c_str());
  cfg.setStr("localRetracker", trackerUrl().c_str());
  cfg.setBool("cdnAllowLocalSeeds", true);
  cfg.setBool("webStatusEnabled", true);
  cfg.setInt("webStatusPort", statusPortNo);
  // The launcher binary reads these; without them it would reach the maker's real addresses.
  DataBlock *services = cfg.addBlock("services");
  services->setStr("gameVersionUrl", ("http://" + here + "/nyitem/get_version.php").c_str());
  services->setStr("nypDownloadUrl", ("http://" + here + "/nyitem/get_nyp.php").c_str());
  services->setStr("nypVersionCheckUrl", ("http://" + here + "/nyitem/get_version_nyp.php").c_str());
  services->setBool("failback", false);
  DataBlock *torrent = cfg.addBlock("torrent");
  torrent->setBool("dht", false);
  torrent->setBool("lsd", false);
  torrent->setBool("portMapping", false);
  // Ten listen ports of the downloader's own, away from the default that a second launcher would share.
  if (const int firstPort = free_loopback_port_range(10))
    torrent->setInt("firstPort", firstPort);
  // What the demo pack's script reads at start.
  DataBlock *demoBlk = cfg.addBlock("demo");
  demoBlk->setStr("project", opts.game.project.c_str());
  // Made absolute, because launcher_start() shows that the working folder changes to the
  // launcher's and a relative path would then point elsewhere.
  demoBlk->setStr("gameFolder", (fs::absolute(launcherDir) / "game").lexically_normal().string().c_str());
  demoBlk->setStr("newsUrl", ("http://" + here + "/demo/news.blk").c_str());
  demoBlk->setStr("gameArgs", "-demo -windowed");
  // The window's size is the pack's (its application properties); config.blk carries none.
  if (!app::save_blk_replacing(cfg, NyPath(cfgPath)))
  {
    err = "cannot write " + cfgPath;
    return false;
  }
  DataBlock svc;
  svc.setStr("project", opts.game.project.c_str());
  svc.setStr("gameVersionUrl", ("http://" + here + "/nyitem/get_version.php").c_str());
  svc.setStr("nypDownloadUrl", ("http://" + here + "/nyitem/get_nyp.php").c_str());
  svc.setStr("nypVersionCheckUrl", ("http://" + here + "/nyitem/get_version_nyp.php").c_str());
  svc.setStr("statsdHost", "127.0.0.1");
  svc.setInt("statsdPort", statsdPortNo);
  svc.setStr("tracker", trackerUrl().c_str());
  svc.setStr("webSeed", webSeedBase().c_str());
  svc.setInt("seederPort", seederPort());
  const std::string svcPath = launcherDir + "/demo_services.blk";
  if (!app::save_blk_replacing(svc, NyPath(svcPath)))
  {
    err = "cannot write " + svcPath;
    return false;
  }
  return true;
}
} // namespace demo
