#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nyvora2/nyDebug.h>

#include <vestaTest/tempDir.h>
#include <vestaTest/textFiles.h>

// Collects the debug log's lines (without the separate line-feed calls) while it lives.
class LogCapture
{
public:
  LogCapture() : prev(NyDebug::setExternalDebug(&LogCapture::sink))
  {
    std::lock_guard<std::mutex> g(installed());
    current() = this;
  }
  ~LogCapture()
  {
    NyDebug::setExternalDebug(prev);
    // A line from another thread may be on its way into this capture: it ends before we do.
    std::lock_guard<std::mutex> g(installed());
    current() = nullptr;
  }

  std::vector<std::string> lines() const
  {
    std::lock_guard<std::mutex> g(mutex);
    return stored;
  }
  bool has(const std::string &line) const
  {
    for (const auto &l : lines())
      if (l == line)
        return true;
    return false;
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex);
    stored.clear();
  }

private:
  static LogCapture *&current()
  {
    static LogCapture *c = nullptr;
    return c;
  }
  static std::mutex &installed()
  {
    static std::mutex m;
    return m;
  }
  static void sink(const char *text)
  {
    std::lock_guard<std::mutex> g(installed());
    LogCapture *self = current();
    if (!self || strcmp(text, "\n") == 0)
      return;
    std::lock_guard<std::mutex> own(self->mutex);
    self->stored.push_back(text);
  }

  NyDebugOutFunc prev;
  mutable std::mutex mutex;
  std::vector<std::string> stored;
};

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir : public vesta_test::TempDir
{
public:
  TempDir() : vesta_test::TempDir("nytest") {}
  const std::string &dir = root;
};

// Runs a command and returns what it wrote to standard output; status gets its exit status.
inline std::string runCommand(const std::string &cmd, int *status = nullptr)
{
  return run_command(cmd, status);
}

// Debian's Python, which has the modules the oracles need.
inline std::string runPython(const TempDir &tmp, const std::string &script, int *status = nullptr)
{
  tmp.write("oracle.py", script);
  return runCommand("/usr/bin/python3 " + tmp.path("oracle.py"), status);
}

inline std::vector<uint8_t> bytesOf(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
inline std::string str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }
