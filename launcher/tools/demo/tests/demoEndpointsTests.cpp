// What the demo services give a demo run of the launcher binary: the config.blk blocks it reads, the
// news feed, holding the sources, the counters, and the program's rate option; over real HTTP on 127.0.0.1.
#include "app.h"
#include "demoServices.h"

#include <vestaTest/loopbackClient.h>
#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Makes one request on a connection of its own and returns the status and the body, or {0, ""}
// when connecting, sending or parsing the headers fails. "Connection: close" lets the end of the
// connection mark the end of the body, so no length is parsed.
std::pair<int, std::string> http_get(int port, const std::string &target)
{
  LoopbackClient c(port);
  if (!c.connected || !c.sendAll("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
    return {0, ""};
  // Asking for one byte more than is already buffered keeps the loop reading until readAtLeast
  // gives up.
  while (c.readAtLeast(c.buf.size() + 1, 20000))
    ;
  const size_t end = c.buf.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long with the code at offset 9; anything shorter has no status
  // to read.
  if (c.buf.size() < 12 || end == std::string::npos)
    return {0, ""};
  return {atoi(c.buf.c_str() + 9), c.buf.substr(end + 4)};
}

// Finds the first unsigned number written directly after the key's colon. A key that is missing or
// not numeric gives -1, which keeps it apart from a counter that stands at 0. The key goes into
// the pattern unescaped, so it must hold no regex characters.
long long json_number(const std::string &json, const std::string &key)
{
  std::smatch m;
  const std::regex re("\"" + key + "\":([0-9]+)");
  return std::regex_search(json, m, re) ? std::stoll(m[1]) : -1;
}

class DemoEndpoints : public testing::Test
{
protected:
  // Starts the services with a game small enough for quick tests, whose big file of 400000 bytes
  // is what the rate and hold tests time. The peers flag switches tracker and seeder together;
  // without it they are both off.
  void start(int rate = 0, bool peers = false)
  {
    ASSERT_FALSE(tmp.root.empty());
    o.folder = tmp.path("maker");
    o.mkrofs = MKROFS_EXE;
    o.game.smallFiles = 3;
    o.game.midFiles = 1;
    o.game.bigSize = 400000;
    o.seeder = peers;
    o.tracker = peers;
    o.rateLimit = rate;
    std::string err;
    ASSERT_TRUE(services.start(o, err)) << err;
  }
  // The biggest file of version 1 as the web seed serves it.
  std::string bigSeedPath() const
  {
    // The comparison is strict from size 0, so empty files are passed over and a folder without
    // content gives "", which a caller can assert on.
    std::string best;
    uintmax_t size = 0;
    const fs::path web = o.folder + "/web";
    for (const auto &e : fs::recursive_directory_iterator(web))
      if (e.is_regular_file() && e.file_size() > size)
      {
        size = e.file_size();
        // The path below the web folder becomes the URL path: web/game/1/data/x turns into
        // /seed/game/1/data/x.
        best = "/seed/" + fs::relative(e.path(), web).string();
      }
    return best;
  }

  // Members are destroyed in reverse order, so the services go before the scratch folder they work
  // in.
  vesta_test::TempDir tmp{"demo_endpoints_"};
  demo::ServicesOptions o;
  demo::Services services;
};
} // namespace

TEST_F(DemoEndpoints, ConfigCarriesTheLoopbackKeysAndTheDemoBlockAndLeavesTheRestAlone)
{
  start();
  // The window size comes with the pack, not with config.blk: none is added, and a block of the user's own
  // stays as it was.
  struct Row
  {
    const char *before; // config.blk before, "" for none
    const char *resolution; // the video block's afterwards, null for no block
    const char *mode;
  } rows[] = {{"", nullptr, nullptr}, {"video{ resolution:t=\"1024 x 768\" }\nkeep:t=\"me\"", "1024 x 768", ""},
    {"video{ mode:t=\"fullscreen\" }", "", "fullscreen"}};
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.before);
    const std::string dir = tmp.path("launcher");
    // An empty folder for each row keeps the previous row's config.blk from being merged into this
    // one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (*r.before)
      std::ofstream(dir + "/config.blk") << r.before;
    std::string err;
    ASSERT_TRUE(services.writeLauncherConfig(dir, err)) << err;
    DataBlock cfg;
    ASSERT_TRUE(cfg.load((dir + "/config.blk").c_str()));
    // One row carries a key outside the written blocks; it must survive the rewrite.
    if (strstr(r.before, "keep"))
    {
      EXPECT_STREQ(cfg.getStr("keep", ""), "me");
    }

    // The launcher's own reading of the blocks.
    const app::ServiceKeys k = app::read_service_keys(cfg);
    const std::string here = "http://127.0.0.1:" + std::to_string(services.httpPort());
    // An absent key reads as "" here, so it fails the comparison with a readable message.
    EXPECT_EQ(k.gameVersionUrl.value_or(""), here + "/nyitem/get_version.php");
    EXPECT_EQ(k.nypDownloadUrl.value_or(""), here + "/nyitem/get_nyp.php");
    EXPECT_EQ(k.nypVersionCheckUrl.value_or(""), here + "/nyitem/get_version_nyp.php");
    // Comparing with an engaged optional demands that the key is written and false; an absent key
    // would be nullopt and fail.
    EXPECT_EQ(k.failback, std::optional<bool>(false));
    EXPECT_EQ(k.dht, std::optional<bool>(false));
    EXPECT_EQ(k.lsd, std::optional<bool>(false));
    EXPECT_EQ(k.portMapping, std::optional<bool>(false));
    ASSERT_TRUE(k.firstPort.has_value());
    EXPECT_GT(*k.firstPort, 1023);
    // Leaves room for nine more ports above the first: 65526 + 9 is still 65535.
    EXPECT_LE(*k.firstPort, 65535 - 9);

    const DataBlock *d = cfg.getBlockByName(cfg.getNameId("demo"));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->getStr("project", ""), "game");
    EXPECT_EQ(std::string(d->getStr("gameFolder", "")), (fs::absolute(dir) / "game").lexically_normal().string());
    EXPECT_EQ(std::string(d->getStr("newsUrl", "")), here + "/demo/news.blk");
    EXPECT_STREQ(d->getStr("gameArgs", ""), "-demo -windowed");
    const DataBlock *v = cfg.getBlockByName(cfg.getNameId("video"));
    if (!r.resolution)
    {
      EXPECT_EQ(v, nullptr);
    }
    else
    {
      ASSERT_NE(v, nullptr);
      EXPECT_STREQ(v->getStr("resolution", ""), r.resolution);
      EXPECT_STREQ(v->getStr("mode", ""), r.mode);
    }
    // Written twice, the blocks stay single.
    ASSERT_TRUE(services.writeLauncherConfig(dir, err)) << err;
    // A fresh block, so the counts come from the file after the second write and not from what cfg
    // already holds.
    DataBlock again;
    ASSERT_TRUE(again.load((dir + "/config.blk").c_str()));
    for (const char *b : {"services", "torrent", "demo"})
      EXPECT_EQ(again.blockCountById(again.getNameId(b)), 1) << b;
    EXPECT_EQ(again.blockCountById(again.getNameId("video")), r.resolution ? 1 : 0);
  }
}

TEST_F(DemoEndpoints, NewsFeedHasThreeLinkedItemsAndIsCounted)
{
  start();
  auto [status, body] = http_get(services.httpPort(), "/demo/news.blk");
  ASSERT_EQ(status, 200);
  DataBlock news;
  ASSERT_TRUE(news.loadText(body.c_str(), int(body.size()))) << body;
  ASSERT_EQ(news.blockCount(), 3) << body;
  const std::string prefix = "http://127.0.0.1:" + std::to_string(services.httpPort()) + "/";
  for (int i = 0; i < 3; i++)
  {
    const DataBlock *item = news.getBlock(i);
    EXPECT_STREQ(item->getBlockName(), "newsItem");
    // Ids count from 1 while blocks count from 0: block 0 must be news_item_1.
    EXPECT_EQ(std::string(item->getStr("id", "")), "news_item_" + std::to_string(i + 1)) << "the id the launcher looks for";
    ASSERT_EQ(item->blockCount(), 1);
    const DataBlock *title = item->getBlock(0);
    EXPECT_STREQ(title->getBlockName(), "newsTitle");
    const std::string text = title->getStr("text", ""), link = title->getStr("link", "");
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 24u) << "a short title fits the panel";
    EXPECT_EQ(link.rfind(prefix, 0), 0u) << link;
    EXPECT_EQ(http_get(services.httpPort(), link.substr(prefix.size() - 1)).first, 200) << link;
  }
  // With the fetch at the start of the test this makes two feed requests. The linked pages fetched
  // between them must raise neither this counter nor the web seed's.
  http_get(services.httpPort(), "/demo/news.blk");
  auto [st, json] = http_get(services.httpPort(), "/demo/stats");
  ASSERT_EQ(st, 200);
  EXPECT_EQ(json_number(json, "newsRequests"), 2) << json;
  EXPECT_EQ(json_number(json, "webSeedBytes"), 0) << json;
  EXPECT_EQ(json_number(json, "seederBytes"), 0) << json;
}

TEST_F(DemoEndpoints, HoldStopsTheWebSeedUntilReleased)
{
  // 400 KB at 200 KB/s: about two seconds of sending without a hold.
  start(200000);
  const std::string path = bigSeedPath();
  ASSERT_FALSE(path.empty());
  // Dropping the 6 characters of "/seed/" leaves the path below the web folder.
  const auto size = int64_t(fs::file_size(o.folder + "/web/" + path.substr(6)));
  // Above 300000 bytes the sending lasts at least 1.5 seconds at this rate, which leaves time to
  // place the hold in the middle.
  ASSERT_GT(size, 300000);
  // A missing value, a number other than 0 or 1, and a word are each refused.
  for (const char *bad : {"/demo/hold", "/demo/hold?on=2", "/demo/hold?on=yes"})
    EXPECT_EQ(http_get(services.httpPort(), bad).first, 400) << bad;

  // http_get blocks until the answer ends, so it needs its own thread. Without launch::async the
  // call might be deferred, and wait_for would then report neither timeout nor ready.
  auto download = std::async(std::launch::async, [&] { return http_get(services.httpPort(), path); });
  // Wait until some of the body is out, then hold.
  for (int i = 0; i < 500 && services.webSeedSent() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(services.webSeedSent(), 0);
  ASSERT_EQ(http_get(services.httpPort(), "/demo/hold?on=1").first, 200);
  EXPECT_NE(http_get(services.httpPort(), "/demo/stats").second.find("\"held\":true"), std::string::npos);
  // A write already under way may still finish; after it nothing more goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int64_t atHold = services.webSeedSent();
  EXPECT_EQ(download.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout) << "a held answer must not end";
  // The unchanged counter is the stronger proof: unheld, 1.5 seconds at 200000 bytes a second
  // could add up to 300000 bytes.
  EXPECT_EQ(services.webSeedSent(), atHold);
  // Shows that the hold fell before the end of the file, or the checks above would pass on a
  // finished transfer.
  EXPECT_LT(atHold, size);

  ASSERT_EQ(http_get(services.httpPort(), "/demo/hold?on=0").first, 200);
  ASSERT_EQ(download.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [status, body] = download.get();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(int64_t(body.size()), size) << "released, the whole file arrives";
  EXPECT_EQ(json_number(http_get(services.httpPort(), "/demo/stats").second, "webSeedBytes"), size);
}

TEST_F(DemoEndpoints, StopEndsAHeldAnswer)
{
  start(200000);
  const std::string path = bigSeedPath();
  auto download = std::async(std::launch::async, [&] { return http_get(services.httpPort(), path); });
  for (int i = 0; i < 500 && services.webSeedSent() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Set directly on the services, so the stop below meets an answer that is under way and held.
  services.hold(true);
  const auto t0 = std::chrono::steady_clock::now();
  services.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "a held answer must not keep the server";
  // The client must see its connection end too. The body is cut short, so its content isn't
  // checked; the future's destructor would wait for the thread in any case.
  ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A separate downloader process fetches from the seeder alone, so its progress depends on the
// hold. The hold is set before the process starts, so that no block slips out first.
TEST_F(DemoEndpoints, HoldStopsTheSeederUntilReleased)
{
  start(0, true);
  services.offer(true, false); // the seeder alone
  services.hold(true);
  // Set before the fork, because the child inherits the environment and must keep its project
  // store in the scratch folder.
  setenv("XDG_CONFIG_HOME", tmp.path("config").c_str(), 1);
  const std::string launcherDir = tmp.path("launcher"), trace = tmp.path("trace.txt");
  std::string err;
  ASSERT_TRUE(services.writeLauncherConfig(launcherDir, err)) << err;
  std::error_code ec;
  fs::copy(LAUNCHER_RES, launcherDir + "/launcher.rofs.bin", fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string port = std::to_string(demo::free_loopback_port());
  const pid_t pid = fork();
  if (pid == 0)
  {
    // The copies made by dup2 don't inherit O_CLOEXEC, so output and error stay open in the new
    // program while this descriptor closes.
    const int log = open((trace + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    dup2(log, 1);
    dup2(log, 2);
    execl(DOWNLOAD_CHILD_EXE, "demo_download_child", launcherDir.c_str(), tmp.path("inst/game").c_str(), trace.c_str(),
      port.c_str(), (char *)nullptr);
    // Reached only when execl fails. _exit skips the exit handlers and destructors of the copied
    // test process, which would otherwise act on the parent's scratch folder.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Polls for up to ms milliseconds and reaps the child when it ends; death by a signal gives code
  // -1. Once it has returned true the pid is spent, so later calls are guarded by ended.
  auto exited = [&](int ms, int &code) {
    for (int i = 0; i < ms / 10; i++)
    {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid)
      {
        code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  int code = -1;
  // Held, the downloader finds the seeder and gets next to nothing from it.
  bool connected = false;
  // Waits up to 30 seconds, 3000 rounds of 10 ms, for the peer connection. Without it, the low
  // upload count below would prove nothing about the hold.
  for (int i = 0; i < 3000 && !connected; i++)
  {
    connected = services.seederPeers() > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(connected) << "see " << trace << ".log";
  bool ended = exited(2000, code);
  EXPECT_FALSE(ended) << "a held seeder must not complete the download";
  EXPECT_LT(services.seederUploaded(), 16384) << "less than one block while held";
  services.hold(false);
  if (!ended)
    ended = exited(60000, code);
  if (!ended)
  {
    // The child is killed and reaped before the assertion below can leave the test, so it doesn't
    // outlive the scratch folder.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "released, the download must end";
  EXPECT_EQ(code, 0) << "the game is complete";
  // The big file alone has 400000 bytes, so a real download passes this mark.
  EXPECT_GT(services.seederUploaded(), 300000);
  EXPECT_EQ(json_number(http_get(services.httpPort(), "/demo/stats").second, "seederBytes"), services.seederUploaded());
}

// The program: --rate reaches the options, a bad value is refused, the endpoints file appears once all is up.
TEST(DemoServicesProgram, RateOptionAndEndpointsFile)
{
  vesta_test::TempDir tmp{"demo_program_"};
  ASSERT_FALSE(tmp.root.empty());
  // Not a number, a negative one, digits with letters after them, and no value: each must end the
  // program with code 2.
  for (const char *bad : {"--rate x", "--rate -5", "--rate 12abc", "--rate"})
  {
    const std::string cmd = std::string(DEMO_SERVICES_EXE) + " " + tmp.path("bad") + " " + bad + " >/dev/null 2>&1";
    const int st = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << bad;
  }
  const std::string folder = tmp.path("run");
  const pid_t pid = fork();
  if (pid == 0)
  {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(DEMO_SERVICES_EXE, DEMO_SERVICES_EXE, folder.c_str(), "--small", "--rate", "131072", (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const std::string endpoints = folder + "/endpoints.txt";
  int st = 0;
  bool exited = false;
  // Waits up to 30 seconds, 600 rounds of 50 ms, and stops early if the program exits, so a failed
  // start is reported at once.
  for (int i = 0; i < 600 && !fs::exists(endpoints) && !exited; i++)
  {
    exited = waitpid(pid, &st, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(exited) << "demoServices ended early";
  ASSERT_TRUE(fs::exists(endpoints));
  std::ifstream in(endpoints);
  std::map<std::string, std::string> e;
  for (std::string k, v; in >> k >> v;)
    e[k] = v;
  // Indexing a key that the file lacks yields "", which fails the comparison instead of throwing.
  EXPECT_EQ(e["rate"], "131072");
  EXPECT_EQ(e["published"], "1");
  ASSERT_EQ(e["web"].rfind("http://127.0.0.1:", 0), 0u) << e["web"];
  // atoi stops at the first character that isn't a digit, so anything after the port does no harm.
  const int port = atoi(e["web"].c_str() + strlen("http://127.0.0.1:"));
  EXPECT_EQ(http_get(port, "/demo/stats").first, 200);
  EXPECT_TRUE(fs::exists(folder + "/launcher/config.blk"));
  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  // WIFEXITED is false for a process that the signal itself killed, so this demands that SIGTERM
  // leads to an orderly exit.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}
