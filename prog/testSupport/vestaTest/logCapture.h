/*
 * Swaps in a log callback that formats each message and appends it to a list, then puts the
 * previous callback back on destruction. The callback is a plain function pointer, so the list and
 * its mutex are static and shared by all instances; a new capture starts by clearing them.
 */
#pragma once

// Records every log message of the process (level or tag and formatted text) while alive.
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>

#include <mutex>
#include <string>
#include <vector>

class LogCapture
{
public:
  struct Line
  {
    int tag;
    std::string text;
  };

  LogCapture()
  {
    std::lock_guard<std::mutex> g(mtx());
    lines().clear();
    // The previous callback is saved for the destructor, so nested captures must end in reverse
    // order.
    prev = debug_set_log_callback(&LogCapture::cb);
  }
  ~LogCapture() { debug_set_log_callback(prev); }

  std::vector<Line> all() const
  {
    std::lock_guard<std::mutex> g(mtx());
    return lines();
  }
  std::vector<std::string> texts(int tag) const
  {
    std::vector<std::string> r;
    // all() returns a copy, so this loop runs without holding the lock.
    for (const Line &l : all())
      if (l.tag == tag)
        r.push_back(l.text);
    return r;
  }
  int count(const std::string &text) const
  {
    int n = 0;
    for (const Line &l : all())
      n += l.text == text;
    return n;
  }
  int countPrefix(const std::string &prefix) const
  {
    int n = 0;
    for (const Line &l : all())
      n += l.text.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(mtx());
    lines().clear();
  }

private:
  static int cb(int tag, const char *fmt, const void *arg, int anum, const char *, int)
  {
    // Longer messages are limited by this buffer, so tests should not match text beyond it.
    char buf[2048];
    VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, arg, anum);
    std::lock_guard<std::mutex> g(mtx());
    lines().push_back(Line{tag, buf});
    return 0; // keep test output quiet
  }
  static std::mutex &mtx()
  {
    static std::mutex m;
    return m;
  }
  static std::vector<Line> &lines()
  {
    static std::vector<Line> l;
    return l;
  }
  debug_log_callback_t prev = nullptr;
};
