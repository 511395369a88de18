#pragma once

// The local status page: the two pages of the resource pack over HTTP and, for every WebSocket frame a
// page sends, a JSON snapshot of the download (state, sizes, speeds, peers). Every change the driver
// reports goes out to every open WebSocket as it happens, and the last snapshot goes to each before the
// server stops. Listens on 127.0.0.1 only.

#include <cstddef>
#include <string>

#include "embeddedWebServer.h"

class INyvora2DownloaderProject;

class StatWebServer
{
public:
  static void start(int port);
  // Sends the last snapshot to every open WebSocket, closes them and stops.
  static void stop();
  // The project's state, progress or network status changed: a snapshot goes to every open WebSocket.
  // Cheap and safe from any thread; does nothing while the server is stopped.
  static void notify();

  static int onRequestBegin(webserver::Connection *conn);
  static int onWebsocketGetsData(webserver::Connection *conn, int bits, char *data, size_t len);
  static char *nyloadStateToString(int state, char *buf, size_t size);

  // The WebSocket message for the project: compact JSON, no line feed at the end.
  static std::string statusMessage(INyvora2DownloaderProject *project);

  static bool active;
  static webserver::Context *pContext;
};
