// "@loc:key@" substitution. The block-text form keeps the configuration syntax intact: a text is
// escaped for the quoted string it lands in, quoted where it stands alone, and replaced by its key
// where it cannot be written safely.

#include "locPriv.h"

#include <coreUtil/localize.h>
#include <baseUtil/vestaString.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>

#include <string.h>

// Holds the latest result of localize_text and is overwritten by the next one. Streams handed out
// get their own copy.
Tab<char> localizedMem(tmpmem);

namespace
{
const char LOC_PREFIX[] = "@loc:";
constexpr int LOC_PREFIX_LEN = 5;

// Grows by half or to the needed size, whichever is larger: from a capacity of 64, a need of 65
// reserves 96 and a need of 200 reserves 200.
void mem_append(const char *p, intptr_t n)
{
  if (n <= 0)
    return;
  intptr_t need = localizedMem.size() + n;
  if (localizedMem.capacity() < need)
  {
    intptr_t cap = localizedMem.capacity() > 0 ? localizedMem.capacity() + localizedMem.capacity() / 2 : 64;
    localizedMem.reserve(cap > need ? cap : need);
  }
  localizedMem.append(n, p);
}
void mem_append(char c) { mem_append(&c, 1); }

const char *find_prefix(const char *p, const char *end)
{
  // Stops when fewer than five bytes are left, so memcmp stays inside the text, which needs no
  // terminator.
  for (; end - p >= LOC_PREFIX_LEN; p++)
    if (*p == '@' && memcmp(p, LOC_PREFIX, LOC_PREFIX_LEN) == 0)
      return p;
  return nullptr;
}

bool has_quote(const char *s) { return s && (strchr(s, '"') || strchr(s, '\'')); }

// Lexical position in block text, followed byte by byte through the output.
class BlkContext
{
public:
  enum State
  {
    STMT,        // between statements, names and blocks
    VALUE_START, // after '=', before the value
    VALUE,       // inside an unquoted value
    LINE_COMMENT,
    BLOCK_COMMENT,
    QUOTE_OPEN,  // right after an opening quote
    QUOTE_TWO,   // after two quotes: an empty value or the start of a triple-quoted one
    QUOTED,
    TRIPLE,
  };

  State state = STMT;

  void feed(const char *p, intptr_t n)
  {
    for (intptr_t i = 0; i < n; i++)
      feed(p[i]);
  }

  void feed(char c)
  {
    // A slash can't be judged alone, so it is held until the next byte. After "a=", the bytes "/x"
    // start a value, while "//" starts a line comment. When no comment begins, the current byte
    // goes on to the switch below as usual.
    if (pendingSlash)
    {
      pendingSlash = false;
      if (c == '/')
      {
        state = LINE_COMMENT;
        return;
      }
      if (c == '*')
      {
        afterComment = state;
        state = BLOCK_COMMENT;
        depth = 1;
        prev = 0;
        commentBroke = false;
        return;
      }
      if (state == VALUE_START)
        state = VALUE;
    }
    switch (state)
    {
      case STMT:
        if (c == '/')
          pendingSlash = true;
        else if (c == '=')
          state = VALUE_START;
        else if (c == '"' || c == '\'')
          openQuote(c);
        break;
      case VALUE_START:
        if (c == ' ' || c == '\t')
          break;
        if (c == '/')
          pendingSlash = true;
        else if (c == '"' || c == '\'')
          openQuote(c);
        else if (c == '\r' || c == '\n' || c == ';')
          state = STMT;
        else
          state = VALUE;
        break;
      // Quotes have no meaning here, so the apostrophe in a=it's doesn't open a string.
      case VALUE:
        if (c == '/')
          pendingSlash = true;
        else if (c == ';' || c == '\r' || c == '\n')
          state = STMT;
        break;
      case LINE_COMMENT:
        if (c == '\r' || c == '\n')
          state = STMT;
        break;
      case BLOCK_COMMENT:
        if (c == '\n' || c == '\r')
          commentBroke = true;
        if (prev == '/' && c == '*')
        {
          depth++;
          c = 0;
        }
        else if (prev == '*' && c == '/')
        {
          // A comment spanning lines ends an unquoted value; one before a value leaves it to come.
          if (--depth == 0)
            state = (afterComment == VALUE && commentBroke) ? STMT : afterComment;
          c = 0;
        }
        prev = c;
        break;
      case QUOTE_OPEN:
        if (c == quote)
          state = QUOTE_TWO;
        else
        {
          state = QUOTED;
          feed(c);
        }
        break;
      case QUOTE_TWO:
        if (c == quote)
        {
          state = TRIPLE;
          run = 0;
          escaped = false;
        }
        else
        {
          // Two quotes followed by anything else were an empty string, which is now over, so the
          // byte is read again as ordinary text. In a=""; the semicolon arrives here.
          state = STMT;
          feed(c);
        }
        break;
      case QUOTED:
        if (escaped)
          escaped = false;
        else if (c == '~')
          escaped = true;
        else if (c == quote || c == '\r' || c == '\n')
          state = STMT;
        break;
      case TRIPLE:
        if (escaped)
        {
          escaped = false;
          run = 0;
        }
        else if (c == '~')
        {
          escaped = true;
          run = 0;
        }
        else if (c == quote)
        {
          // Only three quotes in a row close the string. In ""a""" the count goes 1, 2, back to 0
          // at the letter, then reaches 3.
          if (++run == 3)
            state = STMT;
        }
        else
          run = 0;
        break;
    }
  }

  // Writes the text into the output as this position needs; false when it cannot be written safely.
  bool put(const char *r)
  {
    size_t n = strlen(r);
    if (!n)
      return true;
    // A slash just written would join the first byte of the text into a comment mark. Every false
    // return comes before anything is written, so the caller can try another text at the same
    // position.
    if (pendingSlash && (r[0] == '/' || r[0] == '*'))
      return false;
    switch (state)
    {
      case QUOTE_OPEN:
      case QUOTED:
      case TRIPLE: putEscaped(r, quote); return true;
      case LINE_COMMENT:
        for (const char *p = r; *p; p++)
          putRaw((*p == '\r' || *p == '\n') ? ' ' : *p);
        return true;
      case BLOCK_COMMENT:
        for (const char *p = r; *p; p++)
          putRaw((*p == '*' || *p == '/') ? ' ' : *p);
        return true;
      case VALUE:
        // An unquoted value can't be escaped, so a text that would end it or start a comment is
        // refused. A slash at the end is refused too, since the source byte that follows might
        // complete a comment mark.
        if (strpbrk(r, ";\r\n") || strstr(r, "//") || strstr(r, "/*") || r[n - 1] == '/' || hasControl(r))
          return false;
        for (const char *p = r; *p; p++)
          putRaw(*p);
        return true;
      case STMT:
        // A plain word may be part of a longer name, so it goes in bare: Gold stays Gold, but Gold
        // ore becomes "Gold ore". After '=' even a single word is quoted.
        if (isWord(r))
        {
          for (const char *p = r; *p; p++)
            putRaw(*p);
          return true;
        }
        [[fallthrough]];
      case VALUE_START:
        // Anything else stands alone as one quoted string.
        putRaw('"');
        putEscaped(r, '"');
        putRaw('"');
        return true;
      case QUOTE_TWO: return false; // an empty string or the start of a triple-quoted one
    }
    return false;
  }

private:
  bool pendingSlash = false;
  char quote = '"';
  State afterComment = STMT;
  int depth = 0;
  bool commentBroke = false;
  char prev = 0;
  bool escaped = false;
  int run = 0;

  void openQuote(char c)
  {
    quote = c;
    state = QUOTE_OPEN;
    escaped = false;
  }
  // Feeding each written byte back keeps the state in step with the output, so the next reference
  // is judged by what was really written.
  void putRaw(char c)
  {
    mem_append(c);
    feed(c);
  }
  // With a double quote as q, the text say "hi" is written as say ~"hi~", while single quotes pass
  // unchanged. Line breaks become ~n and ~r because a raw one would end a QUOTED string.
  void putEscaped(const char *r, char q)
  {
    for (const char *p = r; *p; p++)
    {
      char c = *p;
      if (c == '~' || c == q)
        putRaw('~'), putRaw(c);
      else if (c == '\n')
        putRaw('~'), putRaw('n');
      else if (c == '\r')
        putRaw('~'), putRaw('r');
      else
        putRaw(c);
    }
  }
  static bool hasControl(const char *r)
  {
    for (const unsigned char *p = (const unsigned char *)r; *p; p++)
      if (*p < 0x20 && *p != '\t')
        return true;
    return false;
  }
  // A run of bytes that can only ever read as (part of) one name.
  static bool isWord(const char *r)
  {
    // Read as unsigned so that the bytes of non-ASCII UTF-8 letters compare as 0x80 and up and are
    // accepted.
    for (const unsigned char *p = (const unsigned char *)r; *p; p++)
      if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' || *p == '-' ||
            *p == '.' || *p >= 0x80 || *p == '!' || *p == ',' || *p == '?'))
        return false;
    return true;
  }
};

// Replacement text of one key: its localized text, or the key itself when missing.
const char *replacement_for(const char *key)
{
  LocalizedTextEntry *e = get_localized_text_id(key, false);
  return e ? get_localized_text(e) : get_fake_loc_for_missing_key(key);
}

// Rebuilds text in localizedMem with each reference replaced. In "x @loc:ui/ok@ y" the key is
// ui/ok, "x " is copied before the replacement, and the search goes on at " y". With blk set,
// BlkContext decides how a replacement is written; otherwise it is inserted as it is.
void localize_text(const char *text, intptr_t len, bool safe_mode, bool blk)
{
  const char *end = text + len;
  const char *ref = find_prefix(text, end);
  if (!ref)
  {
    if (localizedMem.size() != len || (len == 0 && localizedMem.data()))
    {
      localizedMem.clear_and_shrink();
      if (len > 0)
        localizedMem.reserve(len);
    }
    localizedMem.resize(len);
    if (len > 0)
      memcpy(localizedMem.data(), text, len);
    return;
  }

  localizedMem.clear_and_shrink();
  Tab<char> key(strmem);
  BlkContext ctx;
  const char *cur = text;
  for (; ref; ref = find_prefix(cur, end))
  {
    const char *ks = ref + LOC_PREFIX_LEN;
    const char *ke = (const char *)memchr(ks, '@', end - ks);
    if (!ke)
      break; // no closing at-sign: the rest is copied as it stands
    intptr_t kl = ke - ks;
    if (key.capacity() < kl + 1)
    {
      intptr_t cap = key.capacity() > 0 ? key.capacity() + key.capacity() / 2 : 64;
      key.reserve(cap > kl + 1 ? cap : kl + 1);
    }
    key.resize(kl + 1);
    memcpy(key.data(), ks, kl);
    key[kl] = 0;

    const char *r = replacement_for(key.data());
    mem_append(cur, ref - cur);
    // The context must see the source text before the reference first, or put() would judge the
    // wrong position.
    if (blk)
      ctx.feed(cur, ref - cur);

    const char *put = r;
    if (safe_mode && has_quote(r))
      put = key.data();
    if (!blk)
      mem_append(put ? put : "", put ? (intptr_t)strlen(put) : 0);
    else if (put && !ctx.put(put) && put != key.data())
      ctx.put(key.data());
    // The search continues in the source, not in the output, so a reference inside a replacement
    // text is not expanded.
    cur = ke + 1;
  }
  mem_append(cur, end - cur);
}

class LocalizedMemLoadCB final : public InPlaceMemLoadCB
{
public:
  LocalizedMemLoadCB(char *owned, int size) : InPlaceMemLoadCB(owned, size), buf(owned) {}
  ~LocalizedMemLoadCB() override
  {
    if (buf)
      memfree_anywhere(buf);
  }
  // Matches the placement new on memalloc in make_result_stream, so a plain delete of the stream
  // returns the memory to the right place.
  static void operator delete(void *p) { memfree_anywhere(p); }

private:
  char *buf;
};

// A stream over its own copy of localizedMem.
InPlaceMemLoadCB *make_result_stream()
{
  int sz = (int)localizedMem.size();
  char *copy = nullptr;
  if (sz > 0)
  {
    copy = (char *)memalloc(sz);
    memcpy(copy, localizedMem.data(), sz);
  }
  return new (memalloc(sizeof(LocalizedMemLoadCB))) LocalizedMemLoadCB(copy, sz);
}

// Text of a source buffer up to its first NUL.
intptr_t text_length(const char *p, intptr_t n)
{
  const char *z = p ? (const char *)memchr(p, 0, n) : nullptr;
  return p ? (z ? z - p : n) : 0;
}
} // namespace

// Reads text and leaves the result in localizedMem, without the rules for block text.
void localizeString(String &text, bool safe_mode) { localize_text(text.str(), text.length(), safe_mode, false); }

InPlaceMemLoadCB *localize_mem(MemGeneralLoadCB *src, bool safe_mode)
{
  const char *d = src ? (const char *)src->data() : nullptr;
  intptr_t n = (src && d && src->size() > 0) ? src->size() : 0;
  localize_text(d ? d : "", text_length(d, n), safe_mode, true);
  return make_result_stream();
}

InPlaceMemLoadCB *localize_stream(IGenLoad *src, String *out)
{
  Tab<char> buf(strmem);
  bool doneReading = src == nullptr;
  // Each round asks for twice as much as the last, 5120 bytes and then 10240, and a short read
  // marks the end. Thirteen rounds allow 41937920 bytes; if even the last is filled, the assertion
  // below fires. A stream of exactly 5120 bytes needs a second round that reads nothing.
  for (int i = 0, ask = 5120; src && i < 13; i++, ask *= 2)
  {
    intptr_t at = buf.size();
    buf.resize(at + ask);
    int got = src->tryRead(buf.data() + at, ask);
    if (got < 0)
      got = 0;
    buf.resize(at + got);
    if (got < ask)
    {
      doneReading = true;
      break;
    }
  }
  VES_ASSERT(doneReading);
  localize_text(buf.size() ? buf.data() : "", text_length(buf.data(), buf.size()), false, true);
  if (out)
  {
    if (localizedMem.size() > 0 && localizedMem[0] != 0)
    {
      out->setStr("");
      out->append(localizedMem.data(), (int)localizedMem.size());
    }
    else
      out->setStr("");
  }
  return make_result_stream();
}
