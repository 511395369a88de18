#pragma once

// The local status page: the two pages of the resource pack over HTTP and, for every WebSocket frame a
// page sends, a JSON snapshot of the download (state, sizes, speeds, peers). Listens on 127.0.0.1 only.

#include <cstddef>
#include <string>

#include "embeddedWebServer.h"

class INyvora2DownloaderProject;

class StatWebServer
{
public:
  static void start(int port);
  static void stop();

  static int onRequestBegin(webserver::Connection *conn);
  static int onWebsocketGetsData(webserver::Connection *conn, int bits, char *data, size_t len);
  static char *nyloadStateToString(int state, char *buf, size_t size);

  // The WebSocket message for the project: compact JSON, no line feed at the end.
  static std::string statusMessage(INyvora2DownloaderProject *project);

  static bool active;
  static webserver::Context *pContext;
};
