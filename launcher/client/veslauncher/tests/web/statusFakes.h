#pragma once
// A downloader project whose state, network record and peers the test sets, and small loopback HTTP and
// WebSocket clients for the status server.

#include "downloaderProject.h"
#include "tests/nullDownloaderProject.h"

#include <vestaTest/loopbackClient.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class StatusProject final : public NullDownloaderProject
{
public:
  int32_t getState() const override
  {
    stateCalls++;
    return state;
  }
  bool getNetStatus(Nyvora2DownloaderNetStatus *st) const override
  {
    if (onNetStatus)
      onNetStatus();
    *st = net;
    return true;
  }
  INyvora2DownloaderPeers *getPeersInfo() const override
  {
    if (!withPeers)
      return nullptr;
    auto *p = new NydPeers;
    p->peers = peers;
    return p;
  }

  std::atomic<int32_t> state{4};
  mutable std::atomic<int> stateCalls{0};
  Nyvora2DownloaderNetStatus net;
  std::vector<Nyvora2DownloaderPeerInfo> peers;
  bool withPeers = true;
  std::function<void()> onNetStatus;
};

