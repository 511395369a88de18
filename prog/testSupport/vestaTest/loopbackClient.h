#pragma once
// A TCP client for servers on 127.0.0.1 in tests: plain HTTP requests and a WebSocket client side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// A TCP connection to 127.0.0.1 with reads bounded by a deadline.
class LoopbackClient
{
public:
  explicit LoopbackClient(int port, const char *address = "127.0.0.1")
  {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    connected = connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
  }
  ~LoopbackClient() { close(fd); }

  bool sendAll(const std::string &s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // Appends what arrives to buf until n bytes are there; false at the deadline or at the end of the stream.
  bool readAtLeast(size_t n, int ms = 5000)
  {
    while (buf.size() < n)
    {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0)
        return false;
      char tmp[65536];
      ssize_t got = recv(fd, tmp, sizeof(tmp), 0);
      if (got <= 0)
      {
        closedByPeer = true;
        return false;
      }
      buf.append(tmp, size_t(got));
    }
    return true;
  }
  bool readUntil(const std::string &marker, int ms = 5000)
  {
    while (buf.find(marker) == std::string::npos)
      if (!readAtLeast(buf.size() + 1, ms))
        return false;
    return true;
  }

  // A whole HTTP answer: its head and, by Content-Length, its body.
  bool httpGet(const std::string &target, std::string &head, std::string &body)
  {
    if (!sendAll("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") || !readUntil("\r\n\r\n"))
      return false;
    const size_t end = buf.find("\r\n\r\n");
    head = buf.substr(0, end);
    const size_t cl = head.find("Content-Length:");
    if (cl == std::string::npos)
    {
      // Without a length the body ends with the connection.
      while (readAtLeast(buf.size() + 1))
        ;
      body = buf.substr(end + 4);
      return closedByPeer;
    }
    const size_t len = std::stoul(head.substr(cl + 15)); // the blank after the colon is optional
    if (!readAtLeast(end + 4 + len))
      return false;
    body = buf.substr(end + 4, len);
    return true;
  }

  // The WebSocket upgrade; origin empty sends none. True when the server switched protocols.
  bool wsHandshake(const std::string &origin, std::string *headOut = nullptr, const std::string &path = "/status")
  {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
      req += "Origin: " + origin + "\r\n";
    req += "\r\n";
    if (!sendAll(req) || !readUntil("\r\n\r\n"))
      return false;
    const size_t end = buf.find("\r\n\r\n");
    const std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    if (headOut)
      *headOut = head;
    return head.compare(0, 12, "HTTP/1.1 101") == 0;
  }
  bool wsSendText(const std::string &text)
  {
    std::string f;
    f.push_back(char(0x81));
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (text.size() < 126)
      f.push_back(char(0x80 | text.size()));
    else
    {
      f.push_back(char(0x80 | 126));
      f.push_back(char(text.size() >> 8));
      f.push_back(char(text.size() & 0xff));
    }
    f.append(reinterpret_cast<const char *>(mask), 4);
    for (size_t i = 0; i < text.size(); i++)
      f.push_back(char(text[i] ^ mask[i % 4]));
    return sendAll(f);
  }
  // The next frame from the server: its opcode and payload; false when none arrives.
  bool wsRead(int &opcode, std::string &payload, int ms = 5000)
  {
    if (!readAtLeast(2, ms))
      return false;
    opcode = uint8_t(buf[0]) & 0x0F;
    uint64_t len = uint8_t(buf[1]) & 0x7F;
    size_t at = 2;
    if (len == 126)
    {
      if (!readAtLeast(4, ms))
        return false;
      len = (uint64_t(uint8_t(buf[2])) << 8) | uint8_t(buf[3]);
      at = 4;
    }
    else if (len == 127)
    {
      if (!readAtLeast(10, ms))
        return false;
      len = 0;
      for (int i = 0; i < 8; i++)
        len = (len << 8) | uint8_t(buf[2 + i]);
      at = 10;
    }
    if (!readAtLeast(at + len, ms))
      return false;
    payload = buf.substr(at, len);
    buf.erase(0, at + len);
    return true;
  }

  int fd = -1;
  bool connected = false;
  bool closedByPeer = false;
  std::string buf;
};
