/*
 * Serves two HTML pages to this machine and feeds the download project's state to WebSockets as
 * JSON. start() copies the pages into memory, opens the server and starts a push thread. notify()
 * marks a change and wakes that thread, which broadcasts a snapshot if its text differs from the
 * last one sent. Data arriving from a client is answered directly with a snapshot. stop() ends the
 * thread before it closes the server, because the thread broadcasts through the server's context.
 */
#include "statWebServer.h"

#include <ioSys/memIo.h>
#include <kernel/vestaLog.h>
#include <nyload/nydLoader.h>

#include <json/json.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "app.h"
#include "downloaderProject.h"
#include "fileManager.h"

bool StatWebServer::active = false;
webserver::Context *StatWebServer::pContext = nullptr;

namespace
{
const char *const PAGE_INDEX = "webui.html";
const char *const PAGE_STATUS = "launcher-status.html";

// The pages as the file manager had them at start: the file manager belongs to the main thread, the
// requests arrive on the server's worker threads.
struct Page
{
  bool present = false;
  std::string bytes;
};
// Written in start() before the server opens and only read by the request handler, so the worker
// threads take no lock for them.
Page index_page, status_page;

// The thread that sends the driver's changes to the open WebSockets; woken by notify().
struct Pusher
{
  std::mutex lock;
  std::condition_variable wake;
  // changed is a flag and not a queue: ten notify() calls during one push lead to one further
  // snapshot. running is true only between a successful start() and stop(); outside that, notify()
  // does nothing.
  bool changed = false, quit = false, running = false;
  std::thread thread;
};
Pusher pusher;

// Null when there is no driver or the driver has no project; push_snapshot() then sends nothing.
INyvora2DownloaderProject *current_project()
{
  DownloaderProject *driver = app::downloader_project;
  return driver ? driver->nyloadProject.load() : nullptr;
}

// A snapshot of the project to every open WebSocket; sent is the text sent last, unchanged ones are not sent again.
void push_snapshot(webserver::Context *ctx, std::string &sent, bool always)
{
  INyvora2DownloaderProject *project = current_project();
  if (!ctx || !project)
    return;
  const std::string text = StatWebServer::statusMessage(project);
  if (!always && text == sent)
    return;
  webserver::websocket_broadcast_text(ctx, text.data(), text.size());
  sent = text;
}

void push_loop(webserver::Context *ctx)
{
  std::string sent;
  for (;;)
  {
    {
      std::unique_lock<std::mutex> g(pusher.lock);
      // The predicate also catches a notify() that came before the wait began, and ignores
      // spurious wake-ups.
      pusher.wake.wait(g, [] { return pusher.changed || pusher.quit; });
      if (pusher.quit)
        return;
      // Cleared before the snapshot is taken, so a change that arrives during the push sets it
      // again and causes another round. The lock is released before sending, so notify() never
      // waits for the network.
      pusher.changed = false;
    }
    push_snapshot(ctx, sent, false);
  }
}

// Copies the whole file. Without a file manager or the file, present stays false and requests for
// the page get no answer from onRequestBegin().
Page read_page(const char *name)
{
  Page p;
  if (!app::file_manager)
    return p;
  if (MemGeneralLoadCB *f = app::file_manager->getFileHandle(name))
  {
    p.present = true;
    p.bytes.assign(reinterpret_cast<const char *>(f->data()), size_t(f->size()));
  }
  return p;
}

// strnlen stops at the field's size, so a field filled to its last byte with no terminator is not
// read past its end.
std::string fixed_text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// Each word brings its own trailing space: a peer known from the tracker and DHT gives "TRACKER
// DHT ", one with no flag set an empty string.
std::string peer_source(const Nyvora2DownloaderPeerInfo &p)
{
  std::string s;
  if (p.fromTracker)
    s += "TRACKER ";
  if (p.fromDht)
    s += "DHT ";
  if (p.fromPex)
    s += "PEX ";
  if (p.fromLsd)
    s += "LSD ";
  if (p.fromResumeData)
    s += "RESUMED ";
  return s;
}

// The first three words report a flag that is off. A connection opened from here, choked on both
// sides and with no other flag set, therefore gives an empty string.
std::string peer_state(const Nyvora2DownloaderPeerInfo &p)
{
  std::string s;
  if (!p.choked)
    s += "UNCHOKED ";
  if (!p.remoteChoked)
    s += "R-UNCHOKED ";
  if (!p.localConnection)
    s += "INCOMING ";
  if (p.handshake)
    s += "HANDSHAKE ";
  if (p.connecting)
    s += "CONNECTING ";
  if (p.queued)
    s += "QUEUED ";
  if (p.onParole)
    s += "ON-PAROLE ";
  if (p.seed)
    s += "SEED ";
  if (p.snubbed)
    s += "SNUBBED ";
  if (p.holepunched)
    s += "NAT ";
  return s;
}

const char *peer_protocol(int kind)
{
  switch (kind)
  {
    case 0: return "TCP";
    case 1: return "UTP";
    case 2: return "HTTP BEP19";
    case 3: return "HTTP BEP17";
    default: return "";
  }
}

Json::Value peer_json(const Nyvora2DownloaderPeerInfo &p)
{
  Json::Value v(Json::objectValue);
  v["peer_download_speed"] = Json::Int(p.downloadSpeed);
  v["peer_upload_speed"] = Json::Int(p.uploadSpeed);
  char ip[64];
  snprintf(ip, sizeof(ip), "%s:%d", fixed_text(p.address, sizeof(p.address)).c_str(), p.port);
  v["peer_ip"] = ip;
  v["peer_downloaded"] = Json::Int64(p.downloaded);
  v["peer_uploaded"] = Json::Int64(p.uploaded);
  v["peer_source"] = peer_source(p);
  v["peer_state"] = peer_state(p);
  v["peer_protocol"] = peer_protocol(p.connectionKind);
  v["peer_failcount"] = Json::Int(p.failCount);
  v["peer_client"] = fixed_text(p.client, sizeof(p.client));
  v["peer_send_quota"] = Json::Int(p.sendQuota);
  v["peer_download_rate_peak"] = Json::Int(p.peakDownloadRate);
  // A reader of the feed must accept a number, the text "N/A" or no key at all; the key is absent
  // while an outgoing connection is still being made.
  if (p.localConnection && !p.connecting)
    v["peer_round_trip_time"] = Json::Int(p.rtt);
  else if (!p.localConnection && p.rtt == 0)
    v["peer_round_trip_time"] = "N/A";
  return v;
}

std::string compact(const Json::Value &v)
{
  Json::StreamWriterBuilder b;
  // Empty indentation makes the writer put everything on one line.
  b["indentation"] = "";
  return Json::writeString(b, v);
}
} // namespace

char *StatWebServer::nyloadStateToString(int state, char *buf, size_t size)
{
  static const char *const names[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding", "Other"};
  if (!buf || size == 0)
    return buf;
  // The eight names cover states 0 to 7: 4 gives "Downloading", while -1 or 8 gives an empty
  // string.
  const char *name = state >= 0 && state < int(sizeof(names) / sizeof(names[0])) ? names[state] : "";
  snprintf(buf, size, "%s", name);
  return buf;
}

// The project must not be null; both callers check that first. The message is an array holding one
// object, and it is built on the push thread, on server workers and in stop().
std::string StatWebServer::statusMessage(INyvora2DownloaderProject *project)
{
  INyvora2DownloaderPeers *peers = project->getPeersInfo();
  Nyvora2DownloaderNetStatus st;
  project->getNetStatus(&st);
  char name[64];
  nyloadStateToString(project->getState(), name, sizeof(name));

  Json::Value root(Json::arrayValue);
  Json::Value &o = root.append(Json::Value(Json::objectValue));
  o["state"] = name;
  // While the project is being checked only the state name goes out, so a reader must cope with a
  // message that has no figures.
  if (project->getState() != NYD_STATE_CHECKING)
  {
    // A null peer list counts as zero peers, and with zero the "peers" key is left out instead of
    // being an empty array.
    const uint32_t count = peers ? peers->count() : 0;
    o["progress"] = double(st.progress);
    o["project_size"] = Json::Int64(st.projectSize);
    o["wanted"] = Json::Int64(st.wanted);
    o["downloaded"] = Json::Int64(st.downloaded);
    o["to_download"] = Json::Int64(st.toDownload);
    o["uploaded"] = Json::Int64(st.uploaded);
    o["upload_speed"] = Json::Int64(st.uploadSpeed);
    o["p2p_download_speed"] = Json::Int64(st.p2pDownloadSpeed);
    o["http_download_speed"] = Json::Int64(st.webDownloadSpeed);
    o["p2p_peers_available"] = Json::Int(st.p2pPeers);
    o["http_peers_available"] = Json::Int(st.webPeers);
    o["total_peers"] = Json::UInt(count);
    o["total_peers_used"] = Json::UInt(uint32_t(st.totalPeersUsed));
    o["active_time"] = Json::Int64(st.activeTime);
    o["finished_time"] = Json::Int64(st.finishedTime);
    o["eta"] = Json::Int64(st.eta);
    if (count)
    {
      Json::Value &list = o["peers"] = Json::Value(Json::arrayValue);
      for (uint32_t i = 0; i < count; i++)
        if (const Nyvora2DownloaderPeerInfo *p = peers->at(i))
          list.append(peer_json(*p));
    }
  }
  // The list is released through its own free(). peer_json() has already copied what it needs, so
  // the text can be built afterwards.
  if (peers)
    peers->free();
  return compact(root);
}

void StatWebServer::start(int port)
{
  if (active)
    return;
  if (!app::file_manager)
    debug("StatWebServer warning: file_manager was not provided");
  index_page = read_page(PAGE_INDEX);
  status_page = read_page(PAGE_STATUS);
  webserver::Callbacks cb;
  cb.beginRequest = onRequestBegin;
  cb.websocketData = onWebsocketGetsData;
  // This machine only: the feed lists the peers' addresses.
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  pContext = webserver::start(cb, listen.c_str());
  if (pContext)
  {
    debug("StatWebServer listening on %s", listen.c_str());
    std::lock_guard<std::mutex> g(pusher.lock);
    // Flags left from an earlier run must be reset before the thread starts: with quit still set,
    // push_loop() would return at once.
    pusher.changed = pusher.quit = false;
    pusher.running = true;
    pusher.thread = std::thread(push_loop, pContext);
  }
  else
    debug("StatWebServer: couldn't listen on %s", listen.c_str());
  // Set even when listening failed: further start() calls then do nothing until stop() has run,
  // and stop() skips the server part because pContext is null.
  active = true;
}

void StatWebServer::stop()
{
  if (!active)
    return;
  {
    std::lock_guard<std::mutex> g(pusher.lock);
    // Set under the lock, so that push_loop() cannot miss it between testing its predicate and
    // going to sleep.
    pusher.quit = true;
    pusher.running = false;
  }
  pusher.wake.notify_all();
  // Not joinable when listening failed, as no thread was made. The join has to precede
  // webserver::stop(), since a push may still be using the context.
  if (pusher.thread.joinable())
    pusher.thread.join();
  if (pContext)
  {
    // The page shows the end too: the last state and progress reach every open socket before it closes.
    std::string sent;
    push_snapshot(pContext, sent, true);
    webserver::stop(pContext);
  }
  pContext = nullptr;
  active = false;
}

// Only sets a flag and wakes the push thread, so the caller does not wait for the JSON to be built
// or sent.
void StatWebServer::notify()
{
  {
    std::lock_guard<std::mutex> g(pusher.lock);
    if (!pusher.running)
      return;
    pusher.changed = true;
  }
  pusher.wake.notify_one();
}

// Returns 1 after writing a complete response, and 0 when it has written nothing.
int StatWebServer::onRequestBegin(webserver::Connection *conn)
{
  const webserver::RequestInfo ri = webserver::get_request_info(conn);
  if (!ri.uri)
    return 0;
  const Page *page = nullptr;
  // A query string rules out the index page, while the status page is matched with or without one.
  if (strcmp(ri.uri, "/") == 0 && !ri.queryString)
    page = &index_page;
  else if (strcmp(ri.uri, "/launcher-status") == 0)
    page = &status_page;
  if (!page || !page->present)
    return 0;
  webserver::printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n", int(page->bytes.size()));
  // The size is passed explicitly, so a page with zero bytes inside it still goes out whole and
  // matches Content-Length.
  webserver::write(conn, page->bytes.data(), page->bytes.size());
  return 1;
}

// The content of the client's message is ignored: any data counts as a request for a snapshot.
// Returning 0 closes the socket, which happens when there is no driver or no project.
int StatWebServer::onWebsocketGetsData(webserver::Connection *conn, int, char *, size_t)
{
  DownloaderProject *driver = app::downloader_project;
  if (!driver)
  {
    debug("StatWebServer::onWebsocketGetsData: no downloader project! Closing web socket");
    return 0;
  }
  INyvora2DownloaderProject *project = driver->nyloadProject.load();
  if (!project)
  {
    debug("StatWebServer: Couldn't get project info. Closing web socket");
    return 0;
  }
  const std::string text = statusMessage(project);
  const int res = webserver::websocket_write_text(conn, text.data(), text.size());
  if (res == 0)
    debug("StatWebServer: mg_websocket_write: Connection was closed");
  else if (res < 0)
    debug("StatWebServer: mg_websocket_write error");
  return 1;
}
