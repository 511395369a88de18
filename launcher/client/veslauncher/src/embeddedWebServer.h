#pragma once

// The embedded HTTP and WebSocket server under the local status page: a thin layer over civetweb with the
// calls the status server makes (start, stop, request information, raw and formatted writes, WebSocket
// text frames) and its two callbacks.

#include <cstddef>

namespace webserver
{
struct Context;
struct Connection;

struct Callbacks
{
  // Every request, WebSocket upgrades included: 1 when answered, 0 to leave it to the server (which
  // upgrades WebSocket requests and answers the rest with its not-found page).
  int (*beginRequest)(Connection *conn) = nullptr;
  // Every data frame a WebSocket client sends: 1 keeps the connection, 0 closes it.
  int (*websocketData)(Connection *conn, int bits, char *data, size_t len) = nullptr;
};

struct RequestInfo
{
  const char *uri = nullptr;
  const char *queryString = nullptr; // null without one
  const char *method = nullptr;
};

// listen: civetweb's "listening_ports" text. The server serves no files and accepts WebSocket clients only
// from pages of its own address (or clients that send no Origin). Null when the port cannot be opened.
// extraOptions: more civetweb option name and value pairs, ended by a null name.
Context *start(const Callbacks &callbacks, const char *listen, const char *const *extraOptions = nullptr);
// Sends every open WebSocket a close frame, then stops; returns once every worker thread has left its
// callback.
void stop(Context *ctx);
// The port the server listens on (the first one), 0 when unknown.
int port(const Context *ctx);

RequestInfo get_request_info(const Connection *conn);
// A request header's value, null when the request has none of that name.
const char *get_header(const Connection *conn, const char *name);
// Up to len bytes of the request body; 0 at its end, negative on error.
int read(Connection *conn, void *buf, size_t len);
// The status line and headers of an answer (name and value pairs, ended by a null name); the server adds
// its own connection handling, so a kept-alive connection serves the next request. 0 when sent.
int send_head(Connection *conn, int status, const char *const *headers);
int write(Connection *conn, const void *data, size_t len);
int printf(Connection *conn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// One WebSocket text frame; the bytes sent, 0 when the connection was closed, negative on error.
int websocket_write_text(Connection *conn, const char *data, size_t len);
// One text frame to every open WebSocket of the server; the number of them it reached.
int websocket_broadcast_text(Context *ctx, const char *data, size_t len);
} // namespace webserver
