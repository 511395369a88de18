#pragma once

// The least the launcher uses of the client library's HTTP transport and service session until they
// land: the session object's life and the transport's per-host CA bundle map.

#include <map>
#include <mutex>
#include <string>

class INyvora2Session
{
public:
  virtual void free() = 0;

protected:
  virtual ~INyvora2Session() = default;
};

// Creates the service session (id: null for none); released through its own free().
INyvora2Session *nyvora2_create_session(const char *id);

class NyHttp
{
public:
  static NyHttp &self();

  // Requests to the host verify the server against this CA bundle file; a later call replaces the entry.
  void setHostCaFile(const std::string &host, const std::string &ca_file);
  // Empty when the host has no entry.
  std::string getHostCaFile(const std::string &host) const;

private:
  mutable std::mutex lock;
  std::map<std::string, std::string> hostCa;
};
