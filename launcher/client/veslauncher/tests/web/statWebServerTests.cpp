/*
 * Tests the launcher's local status server from the text of its messages up to a real browser
 * showing its page. The message tests call StatWebServer directly on a fake project, while the
 * others start it on a free loopback port and talk to it through LoopbackClient over HTTP or
 * WebSocket. The server is static and reads the globals app::file_manager and
 * app::downloader_project from its workers, so the fixture sets them up for each test and stops
 * the server before freeing them. The last tests cover stopping: callbacks finish first, and open
 * pages still receive the final state.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <vestaTest/childProcess.h>
#include <vestaTest/headlessBrowser.h>
#include <vestaTest/textFiles.h>
#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <csignal>
#include <unistd.h>

#include "app.h"
#include "fileManager.h"
#include "statWebServer.h"
#include "statusFakes.h"

namespace
{
// The two pages differ in text and length, so a route that served the wrong one would fail on the
// body.
const std::string INDEX_PAGE = "<html><body>index</body></html>";
const std::string STATUS_PAGE = "<html><body>status page</body></html>";

// A port that nobody listens on right now.
int free_port()
{
  // The port in the address stays zero, so the kernel picks a free one on bind, and getsockname
  // reads back which it was.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr *)&a, sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, (sockaddr *)&a, &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Only the address and port are set; the other fields keep the struct's defaults, so each test
// names just the flags it is about.
Nyvora2DownloaderPeerInfo peer(const char *address, int port)
{
  Nyvora2DownloaderPeerInfo p;
  snprintf(p.address, sizeof(p.address), "%s", address);
  p.port = port;
  return p;
}

// Text that is not JSON marks the test as failed together with the parser's message, and the
// caller goes on with whatever value was read.
Json::Value parse(const std::string &text)
{
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string err;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err << ": " << text;
  return v;
}

// Runs each server test in its own temporary folder with two pages and an unused port. The server
// is not started here, because tests first decide on the project or take the file manager away.
class StatWebServerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(dir.root.empty());
    oldCwd = std::filesystem::current_path();
    std::filesystem::create_directories(dir.root + "/pages");
    // page() is virtual and is asked before the working directory changes; a derived fixture can
    // supply the real file in place of the short text.
    std::ofstream(dir.root + "/pages/webui.html", std::ios::binary) << page(LAUNCHER_RES "/webui.html", INDEX_PAGE);
    std::ofstream(dir.root + "/pages/launcher-status.html", std::ios::binary) << page(LAUNCHER_RES "/launcher-status.html", STATUS_PAGE);
    std::filesystem::current_path(dir.root);
    app::file_manager = new FileManager("pages");
    port = free_port();
  }
  void TearDown() override
  {
    // Stop comes first: it returns once no callback is running, and only then can the file manager
    // and the project that callbacks read be deleted.
    StatWebServer::stop();
    delete app::file_manager;
    app::file_manager = nullptr;
    delete app::downloader_project;
    app::downloader_project = nullptr;
    // The process leaves the temporary folder before dir, a member of the fixture, is destroyed.
    std::filesystem::current_path(oldCwd);
  }
  // The launcher's own pages where a test wants them, else the short stand-ins.
  virtual std::string page(const char *, const std::string &standIn) { return standIn; }

  // The driver object is the fixture's own member, so a test can change project while the server
  // is reading it through the global pointer.
  void withProject()
  {
    app::downloader_project = new DownloaderProject;
    app::downloader_project->nyloadProject = &project;
  }
  // Sends one frame and takes the next one as its answer. Opcode 1 is a text frame in the
  // WebSocket protocol; a close frame would be 8.
  std::string exchange(LoopbackClient &c, const std::string &frame = "status")
  {
    int op = 0;
    std::string payload;
    EXPECT_TRUE(c.wsSendText(frame));
    EXPECT_TRUE(c.wsRead(op, payload));
    EXPECT_EQ(op, 1);
    return payload;
  }

  vesta_test::TempDir dir{"statweb_test_"};
  std::filesystem::path oldCwd;
  int port = 0;
  // Read by the server's workers during a test; it outlives them because TearDown stops the server
  // before members are destroyed.
  StatusProject project;
};
} // namespace

TEST(StatWebServerNames, StateNames)
{
  const char *names[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding", "Other"};
  char buf[64];
  for (int s = 0; s < 8; s++)
    EXPECT_STREQ(StatWebServer::nyloadStateToString(s, buf, sizeof(buf)), names[s]);
  // Numbers outside 0 to 7 give an empty string, not a leftover of the previous name in the
  // buffer.
  EXPECT_STREQ(StatWebServer::nyloadStateToString(12, buf, sizeof(buf)), "");
  EXPECT_STREQ(StatWebServer::nyloadStateToString(-1, buf, sizeof(buf)), "");
  char small[4];
  // Four bytes hold three letters and the terminator.
  EXPECT_STREQ(StatWebServer::nyloadStateToString(4, small, sizeof(small)), "Dow"); // cut, still terminated
}

// In state 1 the rest is left out even though the project has a peer to report.
TEST(StatWebServerMessage, CheckingHoldsOnlyTheState)
{
  StatusProject p;
  p.state = 1;
  p.peers.push_back(peer("10.0.0.1", 1));
  EXPECT_EQ(StatWebServer::statusMessage(&p), "[{\"state\":\"Checking\"}]");
}

// Compares the whole text, so a renamed, added or reordered key fails. JsonCpp keeps object
// members sorted by name, which gives the alphabetical order. total_peers is the length of the
// peer list, 1 here, while total_peers_used is the driver's own number, 3.
TEST(StatWebServerMessage, CompactJsonInKeyOrder)
{
  StatusProject p;
  p.state = 4;
  // 0.75 has an exact binary form, so the text shows no rounding digits.
  p.net.progress = 0.75f;
  // This does not fit in 32 bits, so a narrowing on the way to JSON would change the number.
  p.net.projectSize = 5000000000LL;
  p.net.wanted = 4000;
  p.net.downloaded = 3000;
  p.net.toDownload = 1000;
  p.net.uploaded = 7;
  p.net.uploadSpeed = 8;
  p.net.p2pDownloadSpeed = 100;
  p.net.webDownloadSpeed = 200;
  p.net.p2pPeers = 1;
  p.net.webPeers = 0;
  p.net.totalPeersUsed = 3;
  p.net.activeTime = 11;
  p.net.finishedTime = 12;
  p.net.eta = -1;
  Nyvora2DownloaderPeerInfo a = peer("127.0.0.1", 6881); // we choke it, it chokes us, we opened it
  // With both sides choked and the connection opened by us no state word applies, hence the empty
  // peer_state below.
  a.choked = a.remoteChoked = a.localConnection = true;
  a.downloadSpeed = 5;
  a.uploadSpeed = 6;
  a.downloaded = 1 << 20;
  a.uploaded = 2;
  a.fromTracker = a.fromResumeData = true;
  snprintf(a.client, sizeof(a.client), "libtorrent/2.0.8.0");
  a.failCount = 1;
  a.sendQuota = 9;
  a.peakDownloadRate = 10;
  a.rtt = 40;
  p.peers.push_back(a);
  EXPECT_EQ(StatWebServer::statusMessage(&p),
    "[{\"active_time\":11,\"downloaded\":3000,\"eta\":-1,\"finished_time\":12,\"http_download_speed\":200,"
    "\"http_peers_available\":0,\"p2p_download_speed\":100,\"p2p_peers_available\":1,\"peers\":[{\"peer_client\":"
    "\"libtorrent/2.0.8.0\",\"peer_download_rate_peak\":10,\"peer_download_speed\":5,\"peer_downloaded\":1048576,"
    "\"peer_failcount\":1,\"peer_ip\":\"127.0.0.1:6881\",\"peer_protocol\":\"TCP\",\"peer_round_trip_time\":40,"
    "\"peer_send_quota\":9,\"peer_source\":\"TRACKER RESUMED \",\"peer_state\":\"\",\"peer_upload_speed\":6,"
    "\"peer_uploaded\":2}],\"progress\":0.75,\"project_size\":5000000000,\"state\":\"Downloading\",\"to_download\":1000,"
    "\"total_peers\":1,\"total_peers_used\":3,\"upload_speed\":8,\"uploaded\":7,\"wanted\":4000}]");
}

// JsonCpp's own fast writer, told to leave the line feed out, is the oracle for the text.
TEST(StatWebServerMessage, SameTextAsTheFastWriter)
{
  StatusProject p;
  // 0.1f has no exact binary form, so the digits written for it are compared too.
  p.net.progress = 0.1f;
  p.net.eta = 3;
  Nyvora2DownloaderPeerInfo a = peer("::1", 1);
  snprintf(a.client, sizeof(a.client), "%s", "\xc2\xb5Torrent \"3\"\t");
  p.peers = {a};
  const std::string text = StatWebServer::statusMessage(&p);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter fast;
  fast.omitEndingLineFeed();
  // The text is parsed and written again by the other writer; equal results mean that spacing,
  // number format and escapes all agree.
  EXPECT_EQ(text, fast.write(parse(text)));
#pragma GCC diagnostic pop
  EXPECT_NE(text.find("\"peer_client\":\"\\u00b5Torrent \\\"3\\\"\\t\""), std::string::npos) << text;
}

// Four peers cover the words built from flags. Each word ends with a space, so several can simply
// follow one another. The connection kinds map to text: 1 is UTP, 2 is HTTP BEP19, 3 is HTTP
// BEP17, and the unknown 9 gives an empty string.
TEST(StatWebServerMessage, PeerWords)
{
  StatusProject p;
  Nyvora2DownloaderPeerInfo seed = peer("10.0.0.2", 2); // outgoing, nobody chokes, a seed
  seed.localConnection = seed.seed = true;
  seed.connectionKind = 3;
  // localConnection stays false, which is what makes a peer INCOMING.
  Nyvora2DownloaderPeerInfo incoming0 = peer("10.0.0.3", 3);
  incoming0.choked = incoming0.remoteChoked = true;
  incoming0.connectionKind = 9;
  // A copy that differs in round trip time and kind: an incoming peer with time 0 shows "N/A", but
  // with 40 the member is missing altogether.
  Nyvora2DownloaderPeerInfo incoming40 = incoming0;
  incoming40.rtt = 40;
  incoming40.connectionKind = 1;
  Nyvora2DownloaderPeerInfo connecting = peer("10.0.0.4", 4);
  // Sets nearly every flag at once to fix the order of the words. The time of 5 is not reported
  // while the connection is still being made, unlike the time 0 of the connected first peer.
  connecting.localConnection = connecting.connecting = connecting.handshake = connecting.queued = true;
  connecting.onParole = connecting.snubbed = connecting.holepunched = true;
  connecting.fromDht = connecting.fromPex = connecting.fromLsd = true;
  connecting.connectionKind = 2;
  connecting.rtt = 5;
  p.peers = {seed, incoming0, incoming40, connecting};
  const Json::Value v = parse(StatWebServer::statusMessage(&p));
  ASSERT_TRUE(v.isArray());
  ASSERT_EQ(v.size(), 1u);
  const Json::Value &peers = v[0]["peers"];
  ASSERT_EQ(peers.size(), 4u);
  EXPECT_EQ(peers[0]["peer_state"].asString(), "UNCHOKED R-UNCHOKED SEED ");
  EXPECT_EQ(peers[0]["peer_protocol"].asString(), "HTTP BEP17");
  EXPECT_EQ(peers[0]["peer_round_trip_time"].asInt(), 0);
  EXPECT_EQ(peers[1]["peer_state"].asString(), "INCOMING ");
  EXPECT_EQ(peers[1]["peer_protocol"].asString(), "");
  EXPECT_EQ(peers[1]["peer_round_trip_time"].asString(), "N/A");
  EXPECT_FALSE(peers[2].isMember("peer_round_trip_time"));
  EXPECT_EQ(peers[2]["peer_protocol"].asString(), "UTP");
  EXPECT_EQ(peers[3]["peer_state"].asString(), "UNCHOKED R-UNCHOKED HANDSHAKE CONNECTING QUEUED ON-PAROLE SNUBBED NAT ");
  EXPECT_EQ(peers[3]["peer_source"].asString(), "DHT PEX LSD ");
  EXPECT_EQ(peers[3]["peer_protocol"].asString(), "HTTP BEP19");
  EXPECT_FALSE(peers[3].isMember("peer_round_trip_time")); // ours, still connecting
  EXPECT_EQ(peers[0]["peer_ip"].asString(), "10.0.0.2:2");
}

// The peers member is left out both for an empty list and with withPeers off, while total_peers is
// still sent as 0, so a reader has to accept a message without the list.
TEST(StatWebServerMessage, NoPeersNoPeersMember)
{
  for (bool withList : {true, false})
  {
    StatusProject p;
    p.withPeers = withList;
    p.state = 6;
    const Json::Value v = parse(StatWebServer::statusMessage(&p));
    EXPECT_FALSE(v[0].isMember("peers"));
    EXPECT_EQ(v[0]["total_peers"].asUInt(), 0u);
    EXPECT_EQ(v[0]["state"].asString(), "Seeding");
  }
}

// The two routes match differently: "/" accepts no query, while "/launcher-status" accepts one but
// no trailing slash. The file names themselves are not routes, so "/webui.html" gives 404.
TEST_F(StatWebServerTest, ServesThePagesOnTheirRoutesOnly)
{
  StatWebServer::start(port);
  ASSERT_TRUE(StatWebServer::active);
  ASSERT_NE(StatWebServer::pContext, nullptr);
  struct Case
  {
    const char *target;
    int status;
    const std::string *body;
  } cases[] = {
    {"/", 200, &INDEX_PAGE},
    {"/?a=1", 404, nullptr},
    {"/launcher-status", 200, &STATUS_PAGE},
    {"/launcher-status?x=1", 200, &STATUS_PAGE},
    {"/webui.html", 404, nullptr},
    {"/launcher-status/", 404, nullptr},
  };
  for (const Case &c : cases)
  {
    LoopbackClient cl(port);
    ASSERT_TRUE(cl.connected);
    std::string head, body;
    ASSERT_TRUE(cl.httpGet(c.target, head, body)) << c.target;
    // The status code follows "HTTP/1.1 ", which is nine characters long.
    EXPECT_EQ(head.substr(9, 3), std::to_string(c.status)) << c.target << "\n" << head;
    if (c.body)
    {
      EXPECT_EQ(body, *c.body) << c.target;
      EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos);
      EXPECT_NE(head.find("Content-Length: " + std::to_string(c.body->size())), std::string::npos);
    }
  }
}

TEST_F(StatWebServerTest, ListensOnLoopbackOnly)
{
  StatWebServer::start(port);
  EXPECT_EQ(webserver::port(StatWebServer::pContext), port);
  LoopbackClient other(port, "127.0.0.2"); // another address of this machine
  EXPECT_FALSE(other.connected);
  LoopbackClient local(port);
  EXPECT_TRUE(local.connected);
}

TEST_F(StatWebServerTest, StartTwiceAndStop)
{
  LogCapture log;
  StatWebServer::start(port);
  webserver::Context *first = StatWebServer::pContext;
  // A second start is ignored while the first server runs: the context stays the same although
  // another port was asked for.
  StatWebServer::start(port + 1);
  EXPECT_EQ(StatWebServer::pContext, first);
  StatWebServer::stop();
  EXPECT_FALSE(StatWebServer::active);
  EXPECT_EQ(StatWebServer::pContext, nullptr);
  LoopbackClient gone(port);
  EXPECT_FALSE(gone.connected);

  // A port that is taken: active all the same, no context, and stop only clears the flag.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The test now holds the port itself with a listening socket, so the server cannot bind it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  StatWebServer::start(port);
  // active means that start was called, not that the server listens; only pContext tells that.
  EXPECT_TRUE(StatWebServer::active);
  EXPECT_EQ(StatWebServer::pContext, nullptr);
  StatWebServer::stop();
  EXPECT_FALSE(StatWebServer::active);
  close(fd);
}

TEST_F(StatWebServerTest, WithoutFileManagerNoPage)
{
  LogCapture log;
  // Removed before start, since that is when the missing file manager is reported. The server
  // still listens, but "/" has no page and answers 404.
  delete app::file_manager;
  app::file_manager = nullptr;
  StatWebServer::start(port);
  EXPECT_EQ(log.count("StatWebServer warning: file_manager was not provided"), 1);
  LoopbackClient cl(port);
  std::string head, body;
  ASSERT_TRUE(cl.httpGet("/", head, body));
  EXPECT_EQ(head.substr(9, 3), "404");
}

// The content of a frame does not matter, and even an empty one gets the status. Each answer is
// built when its frame arrives, so the change to state 1 shows in the next answer on the same
// socket.
TEST_F(StatWebServerTest, WebSocketAnswersEveryFrame)
{
  withProject();
  project.state = 4;
  project.net.toDownload = 123;
  project.peers = {peer("127.0.0.1", 1000), peer("127.0.0.1", 1001)};
  StatWebServer::start(port);
  LoopbackClient ws(port);
  ASSERT_TRUE(ws.wsHandshake(""));
  for (const char *frame : {"status", "", "anything at all"})
  {
    const std::string msg = exchange(ws, frame);
    EXPECT_EQ(msg, StatWebServer::statusMessage(&project));
    EXPECT_NE(msg.back(), '\n');
  }
  project.state = 1;
  EXPECT_EQ(exchange(ws), "[{\"state\":\"Checking\"}]");
}

// Two gaps in turn: first no downloader project at all, then one without a driver behind it. Each
// logs its own line and ends the socket, while the server stays up for the next client.
TEST_F(StatWebServerTest, WebSocketClosedWithoutDriverOrProject)
{
  LogCapture log;
  StatWebServer::start(port);
  {
    LoopbackClient ws(port);
    ASSERT_TRUE(ws.wsHandshake(""));
    ASSERT_TRUE(ws.wsSendText("status"));
    int op = 0;
    std::string payload;
    // Either a close frame or the end of the stream, never a message.
    if (ws.wsRead(op, payload))
    {
      // Opcode 8 is a close frame.
      EXPECT_EQ(op, 8);
    }
    EXPECT_EQ(log.count("StatWebServer::onWebsocketGetsData: no downloader project! Closing web socket"), 1);
  }
  // The global is set while the server runs, but the first client has gone out of scope and the
  // next has not connected yet.
  app::downloader_project = new DownloaderProject;
  {
    LoopbackClient ws(port);
    ASSERT_TRUE(ws.wsHandshake(""));
    ASSERT_TRUE(ws.wsSendText("status"));
    int op = 0;
    std::string payload;
    if (ws.wsRead(op, payload))
    {
      EXPECT_EQ(op, 8);
    }
    EXPECT_EQ(log.count("StatWebServer: Couldn't get project info. Closing web socket"), 1);
  }
}

// Browsers let a page of any site open a WebSocket to this machine and name that site in Origin,
// so the handshake has to check it. The whole origin must match, port included: a longer host that
// merely begins with ours is refused, as are port 1 and "null". An empty origin is accepted.
TEST_F(StatWebServerTest, WebSocketOnlyFromOurOwnPages)
{
  withProject();
  StatWebServer::start(port);
  const std::string p = std::to_string(port);
  struct Case
  {
    std::string origin;
    bool accepted;
  } cases[] = {
    {"", true},
    {"http://127.0.0.1:" + p, true},
    {"http://localhost:" + p, true},
    {"http://evil.example", false},
    {"http://127.0.0.1:" + p + ".evil.example", false},
    {"null", false},
    {"http://127.0.0.1:1", false},
  };
  for (const Case &c : cases)
  {
    LoopbackClient ws(port);
    std::string head;
    EXPECT_EQ(ws.wsHandshake(c.origin, &head), c.accepted) << c.origin << "\n" << head;
    if (c.accepted)
    {
      EXPECT_EQ(exchange(ws), StatWebServer::statusMessage(&project)) << c.origin;
    }
  }
}

// Many pages at once while the project changes state underneath.
TEST_F(StatWebServerTest, ConcurrentClients)
{
  withProject();
  project.peers = {peer("127.0.0.1", 1)};
  StatWebServer::start(port);
  // The client threads only set this flag, and the main thread checks it after joining them.
  std::atomic<bool> failed{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; t++)
    clients.emplace_back([&] {
      LoopbackClient ws(port);
      if (!ws.wsHandshake(""))
      {
        failed = true;
        return;
      }
      for (int i = 0; i < 30; i++)
      {
        int op = 0;
        std::string payload;
        // Only the start of the message is compared, because the state may change between request
        // and answer and both forms begin alike.
        if (!ws.wsSendText("s") || !ws.wsRead(op, payload) || op != 1 || payload.compare(0, 3, "[{\"") != 0)
          failed = true;
      }
    });
  // Flips between states 1 and 4, so the answers switch between the short form and the full one
  // with peers while clients are reading.
  for (int i = 0; i < 200; i++)
    project.state = i % 2 ? 4 : 1;
  for (auto &c : clients)
    c.join();
  EXPECT_FALSE(failed);
}

// Shutdown stops the server before it frees the project driver: stop returns only once no worker is
// inside a callback any more.
TEST_F(StatWebServerTest, StopWaitsForMessagesBeingBuilt)
{
  withProject();
  // Two signals hold a worker in the middle of a message: entered tells the test that it is there,
  // and release lets it go on.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> once{false};
  project.onNetStatus = [&] {
    // Only the first call blocks. A second set_value on the same promise would throw, so later
    // calls pass straight through.
    if (!once.exchange(true))
    {
      entered.set_value();
      released.wait();
    }
  };
  StatWebServer::start(port);
  LoopbackClient ws(port);
  ASSERT_TRUE(ws.wsHandshake(""));
  ASSERT_TRUE(ws.wsSendText("status"));
  // The stop must not begin before a worker is inside the callback, or there would be nothing to
  // wait for; the limit keeps a broken server from hanging the test.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::atomic<bool> stopped{false};
  // stop() blocks, so it runs in its own thread while this one watches the flag and later releases
  // the worker.
  std::thread stopper([&] {
    StatWebServer::stop();
    stopped = true;
  });
  // Not a wait for an event: a short look that nothing happens while the message is still being built.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(stopped);
  // The release has to come before the join, as stop() is waiting for the worker that this signal
  // frees.
  release.set_value();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(StatWebServer::active);
}

// The launcher's own page in a headless browser on a closed network: it opens the WebSocket and shows
// the state and the peers that the feed carries.
class StatusPageBrowserTest : public StatWebServerTest
{
protected:
  // Returns the launcher's real page from its path and ignores the short text, so the fixture's
  // SetUp serves what users get.
  std::string page(const char *path, const std::string &) override
  {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};

TEST_F(StatusPageBrowserTest, PageShowsTheFeed)
{
  if (access(HeadlessBrowser::BROWSER, X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed";
  withProject();
  project.state = 4;
  project.net.progress = 0.5f;
  project.net.webDownloadSpeed = 2048;
  Nyvora2DownloaderPeerInfo seed = peer("127.0.0.1", 8080);
  seed.connectionKind = 2;
  snprintf(seed.client, sizeof(seed.client), "seed-client-xyz");
  project.peers = {seed};
  StatWebServer::start(port);
  HeadlessBrowser browser(dir.root + "/profile", "http://127.0.0.1:" + std::to_string(port) + "/");
  // Port 0 means that the browser did not come up; its error output is shown instead of a puzzling
  // empty page.
  ASSERT_NE(browser.devtoolsPort, 0) << read_file(dir.root + "/profile.err");
  // The peer's name appears only after the page has drawn a message from the socket, so finding it
  // means that the other values can be checked in the same snapshot. A progress of 0.5 is shown as
  // "50.0 %".
  const std::string dom = browser.domWith("seed-client-xyz", 20000);
  EXPECT_NE(dom.find("<span id=\"state\">Downloading</span>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("50.0 %"), std::string::npos);
  EXPECT_NE(dom.find("seed-client-xyz"), std::string::npos);
  EXPECT_NE(dom.find("HTTP BEP19"), std::string::npos);
}

namespace
{
// Frames from the server until it closes, as a browser reads them: the text frames' payloads; closed tells
// whether a close frame came, which is answered with one.
std::vector<std::string> frames_until_close(LoopbackClient &c, bool &closed)
{
  std::vector<std::string> texts;
  closed = false;
  int op = 0;
  std::string payload;
  // The loop also ends when a read fails or times out; closed then stays false, which tells a
  // dropped connection from a proper close.
  while (!closed && c.wsRead(op, payload, 5000))
  {
    if (op == 1)
      texts.push_back(payload);
    closed = op == 8;
  }
  // 0x88 is a final close frame, and 0x80 sets the mask bit with length 0. The four mask bytes
  // follow because the protocol requires clients to mask their frames.
  if (closed)
    c.sendAll(std::string("\x88\x80\x01\x02\x03\x04", 6)); // masked, no payload
  return texts;
}
} // namespace

// Every open page sees the driver's changes as they happen, unasked, and the last state before the server
// goes away; then the server closes the socket.
TEST_F(StatWebServerTest, EveryOpenSocketGetsTheChangesAndTheLastStateBeforeTheStop)
{
  withProject();
  project.state = 4;
  project.net.progress = 0.5f;
  StatWebServer::start(port);
  std::vector<std::unique_ptr<LoopbackClient>> pages;
  for (int i = 0; i < 3; i++)
  {
    pages.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(pages.back()->wsHandshake(""));
    // Waiting for an answer makes sure that the server knows this socket before the change is
    // announced; otherwise notify() could miss it.
    exchange(*pages.back()); // open: the server has answered it
  }
  project.state = 5;
  project.net.progress = 1.0f;
  // The fake driver does not announce changes itself, so the fields are set first and notify()
  // then sends them to the open sockets.
  StatWebServer::notify();
  for (auto &p : pages)
  {
    int op = 0;
    std::string payload;
    ASSERT_TRUE(p->wsRead(op, payload)) << "the change was not sent";
    EXPECT_EQ(op, 1);
    EXPECT_EQ(parse(payload)[0]["state"].asString(), "Finished");
  }
  // The last change comes just before the stop: it reaches every page all the same.
  project.state = 0;
  // No notify() follows this change, so only stop() can deliver it.
  project.net.toDownload = 0;
  std::vector<std::future<std::pair<std::vector<std::string>, bool>>> reads;
  // The pages read in threads of their own because stop() blocks this one, and each page has to
  // take the last message and answer the close frame meanwhile.
  for (auto &p : pages)
    reads.push_back(std::async(std::launch::async, [c = p.get()] {
      bool closed = false;
      std::vector<std::string> texts = frames_until_close(*c, closed);
      return std::make_pair(texts, closed);
    }));
  StatWebServer::stop();
  for (auto &r : reads)
  {
    const auto [texts, closed] = r.get();
    ASSERT_FALSE(texts.empty()) << "no last state";
    // Other messages may come before it, so only the final text counts: state 0 is "Idle", with
    // the progress of 1.0 set earlier.
    const Json::Value last = parse(texts.back());
    EXPECT_EQ(last[0]["state"].asString(), "Idle");
    EXPECT_DOUBLE_EQ(last[0]["progress"].asDouble(), 1.0);
    EXPECT_TRUE(closed) << "the server did not close the socket";
  }
}
