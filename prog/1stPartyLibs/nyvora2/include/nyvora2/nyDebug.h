#pragma once

#include <cstdarg>

typedef void (*NyDebugOutFunc)(const char *text);

// Debug log of the client library. Without an installed output function every message is dropped.
class NyDebug
{
public:
  struct JsonFilter
  {
    const char *name; // JSON key whose value is hidden
    int divisor;      // 2 or more keeps the first part of the value visible; less hides it all
  };

  static NyDebugOutFunc redirectDbg;
  static NyDebugOutFunc extDbg;
  static bool appendNewLine;
  static bool appendNewLineExternal;
  static bool debugThreads;

  // Formatted message under the log's lock.
  static void out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
  static void outVaList(const char *fmt, va_list args);
  // The same without the lock (for stop, exit and kill paths).
  static void push(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
  static void pushVaList(const char *fmt, va_list args);

  // Raw buffer as one line (at most 1024 bytes, control and non-ASCII bytes as blanks).
  static void outTab(const char *text, unsigned len);
  // JSON text with the values of the listed keys hidden.
  static void outFilteredJson(const char *text, unsigned len, const JsonFilter *filters, unsigned count);

  // Both return the function installed before.
  static NyDebugOutFunc setExternalDebug(NyDebugOutFunc func);
  static NyDebugOutFunc redirectDebug(NyDebugOutFunc func);
};
