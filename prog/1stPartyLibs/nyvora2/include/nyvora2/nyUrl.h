#pragma once

#include <cstddef>
#include <string>

// Web address held as plain text; its parts are found anew by byte scanning on every call,
// so any text, well-formed or not, is accepted.
class NyUrl
{
public:
  NyUrl() = default;
  NyUrl(const std::string &text) : text(text) {}
  NyUrl(const char *text) : text(text ? text : "") {}

  const std::string &str() const { return text; }
  const char *c_str() const { return text.c_str(); }
  operator const std::string &() const { return text; }
  bool empty() const { return text.empty(); }
  bool operator==(const NyUrl &other) const { return text == other.text; }

  std::string proto() const;
  std::string host() const;
  std::string site() const;
  std::string uri() const;
  std::string noProto() const;
  int port(int def) const;

  // Both outputs are npos (all bits set) for an empty text; the port ones also when there is no port.
  void getHostPos(size_t &start, size_t &end) const;
  void getPortPos(size_t &start, size_t &end) const;

  NyUrl &setProto(const std::string &scheme);
  NyUrl &setSite(const std::string &site);
  NyUrl &setHost(const std::string &host);
  NyUrl &setUri(const std::string &uri);
  NyUrl &setPort(unsigned port);
  NyUrl &append(const std::string &part);

  static NyUrl combine(const NyUrl &address, const std::string &part);
  // Letters, digits and "." stay, a blank becomes "+", every other byte "%xx" (lower-case hex).
  static std::string urlencode(const std::string &text);

private:
  std::string text;
};
