/*
 * Formats debug messages and hands the text to up to two output functions, redirectDbg and extDbg;
 * with neither set it goes nowhere. The printf-style calls meet in emitMessage, under the lock
 * from dbgCritSect (outVaList) or without it (pushVaList). Raw text goes through outTab or
 * outFilteredJson, which hold that lock and collect output in a ChunkWriter; finish() must come
 * last, as it sends the remainder and the line end. outFilteredJson also shortens or hides the
 * values of listed JSON keys.
 */
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyLocks.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

NyDebugOutFunc NyDebug::redirectDbg = nullptr;
NyDebugOutFunc NyDebug::extDbg = nullptr;
bool NyDebug::appendNewLine = true;
bool NyDebug::appendNewLineExternal = true;
bool NyDebug::debugThreads = false;

namespace
{
// Built on first use and never destroyed, so logging from static destructors stays safe.
NyCriticalSection &dbgCritSect()
{
  static NyCriticalSection *cs = new NyCriticalSection;
  return *cs;
}
// Created before main so the first log call never races on the construction.
[[maybe_unused]] NyCriticalSection &dbgCritSectInit = dbgCritSect();

// Both the chunk size and the budget of a dump: outTab reads at most this many characters, and
// outFilteredJson takes up no further input once it has produced as many.
const unsigned CHUNK = 1024;

// The output functions are set under the lock, but push() reads them without it while they change.
NyDebugOutFunc outFunc(NyDebugOutFunc &f) { return __atomic_load_n(&f, __ATOMIC_ACQUIRE); }

std::string formatVa(const char *fmt, va_list args)
{
  if (!fmt)
    return std::string();
  va_list copy;
  // vsnprintf uses up the list it is given, and a text of 512 characters or more needs a second
  // pass, so each pass gets its own copy.
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof(small), fmt, copy);
  va_end(copy);
  if (n <= 0)
    return std::string();
  if (size_t(n) < sizeof(small))
    return std::string(small, size_t(n));
  std::string res(size_t(n) + 1, '\0');
  va_copy(copy, args);
  vsnprintf(&res[0], res.size(), fmt, copy);
  va_end(copy);
  res.resize(size_t(n));
  return res;
}

void emitMessage(const char *fmt, va_list args)
{
  std::string text = formatVa(fmt, args);
  // An empty or failed format sends nothing, not even a line end. The test must come before the
  // thread prefix, which would make every text non-empty.
  if (text.empty())
    return;
  if (NyDebug::debugThreads)
  {
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "[Thread %x] ", unsigned(uint64_t(pthread_self()) & 0xFFFFFFFFu));
    text.insert(0, prefix);
  }
  if (NyDebugOutFunc f = outFunc(NyDebug::redirectDbg))
  {
    f(text.c_str());
    if (NyDebug::appendNewLine)
      f("\n");
  }
  if (NyDebugOutFunc f = outFunc(NyDebug::extDbg))
  {
    f(text.c_str());
    if (NyDebug::appendNewLineExternal)
      f("\n");
  }
}

// Collects output in chunks of CHUNK characters; full chunks go out without a line end.
class ChunkWriter
{
public:
  void put(char c)
  {
    if (buf.size() >= CHUNK)
      flushRaw();
    buf.push_back(c);
  }
  // Keeps a replacement text in one chunk when it fits in an empty one.
  void putBlock(const std::string &s)
  {
    if (buf.size() + s.size() > CHUNK && !buf.empty())
      flushRaw();
    buf += s;
  }
  void finish()
  {
    // put() flushes only when another character arrives, so exactly 1024 characters are still held
    // here: they go out first and the line end follows in its own call.
    if (buf.size() >= CHUNK)
      flushRaw();
    if (NyDebugOutFunc f = outFunc(NyDebug::redirectDbg))
      f(NyDebug::appendNewLine ? (buf + "\n").c_str() : buf.c_str());
    if (NyDebugOutFunc f = outFunc(NyDebug::extDbg))
      f(NyDebug::appendNewLineExternal ? (buf + "\n").c_str() : buf.c_str());
    buf.clear();
  }

private:
  void flushRaw()
  {
    if (NyDebugOutFunc f = outFunc(NyDebug::redirectDbg))
      f(buf.c_str());
    if (NyDebugOutFunc f = outFunc(NyDebug::extDbg))
      f(buf.c_str());
    buf.clear();
  }
  std::string buf;
};

inline bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finds the end of a JSON value starting at pos: for a string the index of its closing quote
// (escapes honoured, len when unterminated), else the end of the bare token.
size_t valueEnd(const char *text, size_t len, size_t pos, bool &isString)
{
  isString = pos < len && text[pos] == '"';
  if (isString)
  {
    size_t i = pos + 1;
    while (i < len && text[i] != '"')
      i += (text[i] == '\\') ? 2 : 1;
    // A backslash skips the character after it, which can carry i past len, hence the clamp.
    return i < len ? i : len;
  }
  // Objects and arrays are hidden as a whole, brackets balanced, strings inside skipped.
  if (pos < len && (text[pos] == '{' || text[pos] == '['))
  {
    // Both bracket kinds share one counter. For {"a":[1]} it goes 1, 2, 1, 0, and the result is
    // the index after the last bracket.
    int depth = 0;
    size_t i = pos;
    while (i < len)
    {
      char c = text[i];
      if (c == '"')
      {
        i++;
        while (i < len && text[i] != '"')
          i += (text[i] == '\\') ? 2 : 1;
      }
      else if (c == '{' || c == '[')
        depth++;
      else if (c == '}' || c == ']')
      {
        if (--depth == 0)
          return i + 1;
      }
      i++;
    }
    return len;
  }
  size_t i = pos;
  while (i < len && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isJsonBlank(text[i]))
    i++;
  return i;
}
} // namespace

void NyDebug::out(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  outVaList(fmt, args);
  va_end(args);
}

void NyDebug::outVaList(const char *fmt, va_list args)
{
  NyCriticalSection &cs = dbgCritSect();
  cs.lock();
  emitMessage(fmt, args);
  cs.unlock();
}

void NyDebug::push(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  pushVaList(fmt, args);
  va_end(args);
}

// Takes no lock, so it never waits for a thread inside out(), but the texts and line ends of
// concurrent messages can mix.
void NyDebug::pushVaList(const char *fmt, va_list args) { emitMessage(fmt, args); }

void NyDebug::outTab(const char *text, unsigned len)
{
  if (!text || !len)
    return;
  NyCriticalSection &cs = dbgCritSect();
  cs.lock();
  if (len > CHUNK)
    len = CHUNK;
  ChunkWriter w;
  // Bytes from 0x80 up are negative as signed char, so they become blanks like control characters.
  // A zero byte does too and cannot cut the text short at c_str().
  for (unsigned i = 0; i < len; i++)
    w.put(static_cast<signed char>(text[i]) <= 32 ? ' ' : text[i]);
  w.finish();
  cs.unlock();
}

void NyDebug::outFilteredJson(const char *text, unsigned len, const JsonFilter *filters, unsigned count)
{
  if (!text || !len)
    return;
  if (!filters || !count)
  {
    // Called before the lock is taken, because outTab takes it itself.
    outTab(text, len);
    return;
  }
  NyCriticalSection &cs = dbgCritSect();
  cs.lock();
  ChunkWriter w;
  // Counts characters written, not read, so a long hidden value costs only the length of its
  // replacement.
  size_t produced = 0;
  size_t i = 0;
  while (i < len && produced < CHUNK)
  {
    if (text[i] == '"')
    {
      // Match "name" then optional blanks, a colon and optional blanks.
      const JsonFilter *hit = nullptr;
      size_t valuePos = 0;
      for (unsigned f = 0; f < count && !hit; f++)
      {
        const char *name = filters[f].name;
        size_t nameLen = name ? strlen(name) : 0;
        // The name and both its quotes must lie within len. A null or empty name never matches,
        // and the first matching filter wins.
        if (!nameLen || i + 1 + nameLen + 1 > len)
          continue;
        if (memcmp(text + i + 1, name, nameLen) != 0 || text[i + 1 + nameLen] != '"')
          continue;
        size_t p = i + 2 + nameLen;
        while (p < len && isJsonBlank(text[p]))
          p++;
        if (p >= len || text[p] != ':')
          continue;
        p++;
        while (p < len && isJsonBlank(text[p]))
          p++;
        if (p >= len)
          continue;
        hit = &filters[f];
        valuePos = p;
      }
      if (hit)
      {
        bool isString = false;
        size_t end = valueEnd(text, len, valuePos, isString);
        size_t valueStart = isString ? valuePos + 1 : valuePos;
        size_t valueLen = (end > valueStart) ? end - valueStart : 0;
        size_t after = isString ? (end < len ? end + 1 : len) : end;
        // Only strings with a divisor of 2 or more are shown in part; other values become a byte
        // count, so "id": 1234 turns into "id":[4 bytes].
        if (hit->divisor >= 2 && isString)
        {
          // Key and its separator as written, then the visible beginning and stars.
          for (size_t k = i; k < valueStart; k++, produced++)
            w.put(static_cast<signed char>(text[k]) < 32 ? ' ' : text[k]);
          // An odd length shows one character more: 9 characters with divisor 3 give 3 + 1 = 4
          // visible and 5 stars.
          size_t visible = valueLen / size_t(hit->divisor) + valueLen % 2;
          for (size_t k = 0; k < valueLen && produced < CHUNK; k++, produced++)
          {
            char c = text[valueStart + k];
            w.put(k < visible ? (static_cast<signed char>(c) < 32 ? ' ' : c) : '*');
          }
          if (end < len && produced < CHUNK)
          {
            w.put('"');
            produced++;
          }
          i = after;
        }
        else
        {
          char buf[64];
          std::string rep = "\"";
          rep += hit->name;
          snprintf(buf, sizeof(buf), "\":[%u bytes]", unsigned(valueLen));
          rep += buf;
          w.putBlock(rep);
          produced += rep.size();
          i = after;
        }
        continue;
      }
    }
    w.put(static_cast<signed char>(text[i]) < 32 ? ' ' : text[i]);
    produced++;
    i++;
  }
  w.finish();
  cs.unlock();
}

NyDebugOutFunc NyDebug::setExternalDebug(NyDebugOutFunc func)
{
  NyCriticalSection &cs = dbgCritSect();
  cs.lock();
  // Read under the lock so that concurrent setters each get the function they replaced. A thread
  // in push() may still be running the old one after this returns.
  NyDebugOutFunc prev = extDbg;
  __atomic_store_n(&extDbg, func, __ATOMIC_RELEASE);
  cs.unlock();
  return prev;
}

NyDebugOutFunc NyDebug::redirectDebug(NyDebugOutFunc func)
{
  NyCriticalSection &cs = dbgCritSect();
  cs.lock();
  NyDebugOutFunc prev = redirectDbg;
  // Release pairs with the acquire load in outFunc: a thread that sees the new pointer also sees
  // what was written before it was set.
  __atomic_store_n(&redirectDbg, func, __ATOMIC_RELEASE);
  cs.unlock();
  return prev;
}
