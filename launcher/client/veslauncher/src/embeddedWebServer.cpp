#include "embeddedWebServer.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace webserver
{
namespace
{
struct Server
{
  mg_context *ctx = nullptr;
  Callbacks callbacks;
  int port = 0;
  // The open WebSockets. A connection leaves the set in its close handler, before civetweb reuses it,
  // so a write under the lock never reaches a connection that is gone.
  std::mutex socketsLock;
  std::set<mg_connection *> sockets;
};

mg_connection *mg(Connection *c) { return reinterpret_cast<mg_connection *>(c); }
const mg_connection *mg(const Connection *c) { return reinterpret_cast<const mg_connection *>(c); }
Connection *ours(mg_connection *c) { return reinterpret_cast<Connection *>(c); }

Server *server_of(const mg_connection *conn) { return static_cast<Server *>(mg_get_user_data(mg_get_context(conn))); }

int on_begin_request(mg_connection *conn)
{
  Server *s = server_of(conn);
  return s && s->callbacks.beginRequest ? s->callbacks.beginRequest(ours(conn)) : 0;
}

// A web page of any other site could otherwise open a WebSocket to this machine and read the peers.
bool origin_allowed(const mg_connection *conn, int port)
{
  const char *origin = mg_get_header(conn, "Origin");
  if (!origin)
    return true; // not a browser page
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

int on_ws_connect(const mg_connection *conn, void *cbdata)
{
  return origin_allowed(conn, static_cast<Server *>(cbdata)->port) ? 0 : 1;
}

void on_ws_ready(mg_connection *conn, void *cbdata)
{
  Server *s = static_cast<Server *>(cbdata);
  std::lock_guard<std::mutex> g(s->socketsLock);
  s->sockets.insert(conn);
}

void on_ws_close(const mg_connection *conn, void *cbdata)
{
  Server *s = static_cast<Server *>(cbdata);
  std::lock_guard<std::mutex> g(s->socketsLock);
  s->sockets.erase(const_cast<mg_connection *>(conn));
}

// civetweb's listening thread sees a stop only between two polls of its sockets, up to two seconds
// apart: connections to it end the poll at once. Loopback only, until the stop is done.
void knock_while_stopping(int port, const std::atomic<bool> &done)
{
  while (!done)
  {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return;
    // Reset on close: a knock leaves no local port in TIME_WAIT that a later bind could trip over.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0;
    close(fd);
    if (refused)
      return; // nothing listens any more
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int on_ws_data(mg_connection *conn, int bits, char *data, size_t len, void *cbdata)
{
  Server *s = static_cast<Server *>(cbdata);
  const int opcode = bits & 0x0F;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE)
    return 0;
  if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG)
    return 1;
  return s->callbacks.websocketData ? s->callbacks.websocketData(ours(conn), bits, data, len) : 1;
}

std::once_flag library_once;
} // namespace

Context *start(const Callbacks &callbacks, const char *listen, const char *const *extraOptions)
{
  std::call_once(library_once, [] { mg_init_library(0); });
  Server *s = new Server;
  s->callbacks = callbacks;
  mg_callbacks cb;
  memset(&cb, 0, sizeof(cb));
  cb.begin_request = on_begin_request;
  std::vector<const char *> options{"listening_ports", listen};
  for (const char *const *o = extraOptions; o && o[0] && o[1]; o += 2)
  {
    options.push_back(o[0]);
    options.push_back(o[1]);
  }
  options.push_back(nullptr);
  s->ctx = mg_start(&cb, s, options.data());
  if (!s->ctx)
  {
    delete s;
    return nullptr;
  }
  mg_server_port ports[4];
  memset(ports, 0, sizeof(ports));
  if (mg_get_server_ports(s->ctx, 4, ports) > 0)
    s->port = ports[0].port;
  // Every URI: the pages pick their own.
  mg_set_websocket_handler(s->ctx, "**", on_ws_connect, on_ws_ready, on_ws_data, on_ws_close, s);
  return reinterpret_cast<Context *>(s);
}

void stop(Context *ctx)
{
  Server *s = reinterpret_cast<Server *>(ctx);
  if (!s)
    return;
  {
    // "Going away": the clients close their end, so the worker threads reading them are free at once.
    static const char goingAway[2] = {char(1001 >> 8), char(1001 & 0xFF)};
    std::lock_guard<std::mutex> g(s->socketsLock);
    for (mg_connection *conn : s->sockets)
      mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, goingAway, sizeof(goingAway));
  }
  std::atomic<bool> done{false};
  std::thread knocker;
  if (s->port > 0)
    knocker = std::thread(knock_while_stopping, s->port, std::cref(done));
  mg_stop(s->ctx); // returns once every worker thread has left its callback
  done = true;
  if (knocker.joinable())
    knocker.join();
  delete s;
}

int port(const Context *ctx) { return ctx ? reinterpret_cast<const Server *>(ctx)->port : 0; }

RequestInfo get_request_info(const Connection *conn)
{
  RequestInfo info;
  if (const mg_request_info *ri = mg_get_request_info(mg(conn)))
  {
    info.uri = ri->local_uri_raw ? ri->local_uri_raw : ri->local_uri;
    info.queryString = ri->query_string;
    info.method = ri->request_method;
  }
  return info;
}

const char *get_header(const Connection *conn, const char *name) { return mg_get_header(mg(conn), name); }

int read(Connection *conn, void *buf, size_t len) { return mg_read(mg(conn), buf, len); }

int send_head(Connection *conn, int status, const char *const *headers)
{
  if (mg_response_header_start(mg(conn), status) != 0)
    return -1;
  for (const char *const *h = headers; h && h[0] && h[1]; h += 2)
    mg_response_header_add(mg(conn), h[0], h[1], -1);
  return mg_response_header_send(mg(conn));
}

int write(Connection *conn, const void *data, size_t len) { return mg_write(mg(conn), data, len); }

int printf(Connection *conn, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  const int n = vsnprintf(small, sizeof(small), fmt, copy);
  va_end(copy);
  int res;
  if (n < 0)
    res = -1;
  else if (size_t(n) < sizeof(small))
    res = mg_write(mg(conn), small, size_t(n));
  else
  {
    std::vector<char> big(size_t(n) + 1);
    vsnprintf(big.data(), big.size(), fmt, ap);
    res = mg_write(mg(conn), big.data(), size_t(n));
  }
  va_end(ap);
  return res;
}

int websocket_broadcast_text(Context *ctx, const char *data, size_t len)
{
  Server *s = reinterpret_cast<Server *>(ctx);
  if (!s)
    return 0;
  int reached = 0;
  std::lock_guard<std::mutex> g(s->socketsLock);
  for (mg_connection *conn : s->sockets)
    if (mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, data, len) > 0)
      reached++;
  return reached;
}

int websocket_write_text(Connection *conn, const char *data, size_t len)
{
  return mg_websocket_write(mg(conn), MG_WEBSOCKET_OPCODE_TEXT, data, len);
}
} // namespace webserver
