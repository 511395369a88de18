#pragma once

#include <stdarg.h>

// A bounded text writer: pos is where the next character goes, left the bytes still available there
// (terminator included). Once left reaches 0 or below, nothing more is written.
struct LimitedBufferWriter
{
  char *pos = nullptr;
  int left = 0;

  LimitedBufferWriter() = default;
  LimitedBufferWriter(char *buf, int size) : pos(buf), left(size) {}

  void append(const char *s, int len);
  void avprintf(const char *fmt, va_list ap);
  void aprintf(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
};
