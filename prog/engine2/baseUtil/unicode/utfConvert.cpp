/*
 * Converts between UTF-8, UTF-16 and UTF-32 with one loop per direction over helpers that handle a
 * single character. Source and target pointers are passed by reference and stop at character
 * boundaries, so after running out of input or room a caller can go on from where they stand.
 * Decoding UTF-8 is strict whatever the flags say; in the other directions the flags decide how
 * surrogates without a partner are treated.
 */
#include <baseUtil/unicode.h>

// Bytes that follow a UTF-8 lead byte; F8..FF only ever lead to a refusal.
static inline int utf8_trailing(utf8_t b)
{
  // Continuation bytes 80..BF also land here. They pass as one-byte characters until utf8_legal
  // refuses them.
  if (b < 0xC0)
    return 0;
  if (b < 0xE0)
    return 1;
  if (b < 0xF0)
    return 2;
  if (b < 0xF8)
    return 3;
  if (b < 0xFC)
    return 4;
  return 5;
}

// Well-formed UTF-8 as the Unicode Standard defines it (no overlongs, surrogates or values past U+10FFFF).
static bool utf8_legal(const utf8_t *s, int len)
{
  if (len > 4)
    return false;
  // Walks back from the last byte, so that in case 2 a holds the second byte, the one whose range
  // depends on the lead.
  const utf8_t *p = s + len;
  utf8_t a;
  switch (len)
  {
    case 4:
      if ((a = *--p) < 0x80 || a > 0xBF)
        return false;
      [[fallthrough]];
    case 3:
      if ((a = *--p) < 0x80 || a > 0xBF)
        return false;
      [[fallthrough]];
    case 2:
      // Every lead needs a continuation byte here, E0/ED/F0/F4 narrow its range further.
      if ((a = *--p) < 0x80 || a > 0xBF)
        return false;
      // E0 and F0 raise the lower bound to shut out overlong forms. ED and F4 reduce the upper
      // one: ED A0 80 would decode to U+D800 and F4 90 80 80 to U+110000.
      switch (*s)
      {
        case 0xE0:
          if (a < 0xA0)
            return false;
          break;
        case 0xED:
          if (a > 0x9F)
            return false;
          break;
        case 0xF0:
          if (a < 0x90)
            return false;
          break;
        case 0xF4:
          if (a > 0x8F)
            return false;
          break;
        default: break;
      }
      [[fallthrough]];
    case 1:
      // Refuses lone continuation bytes, and also C0 and C1, which could only encode values that
      // fit in one byte.
      if (*s >= 0x80 && *s < 0xC2)
        return false;
  }
  return *s <= 0xF4;
}

static inline utf32_t utf8_decode(const utf8_t *s, int len)
{
  if (len == 1)
    return *s;
  // The shift leaves the payload bits of the lead. For E2 82 AC the mask is 0x0F, and the value
  // grows from 2 to 0x82 to 0x20AC.
  utf32_t ch = *s & (0x7F >> len);
  for (int i = 1; i < len; i++)
    ch = (ch << 6) | (s[i] & 0x3F);
  return ch;
}

// Decodes one UTF-8 character; returns 0 and advances, or the stop code leaving s alone.
static inline int utf8_next(const utf8_t *&s, const utf8_t *s_end, utf32_t &ch)
{
  int len = utf8_trailing(*s) + 1;
  // Length is tested before validity, so a bad sequence near the end of the input can be reported
  // as exhausted instead of illegal.
  if (len > s_end - s)
    return UTF_SOURCE_EXHAUSTED;
  if (!utf8_legal(s, len))
    return UTF_SOURCE_ILLEGAL;
  // s stays on the lead byte even on success. The callers step over the character after storing
  // it, so a full target does not lose it.
  ch = utf8_decode(s, len);
  return UTF_CONVERSION_OK;
}

int cvt_UTF8toUTF16(const utf8_t *&s, const utf8_t *s_end, utf16_t *&t, utf16_t *t_end, int)
{
  while (s < s_end)
  {
    utf32_t ch;
    if (int r = utf8_next(s, s_end, ch))
      return r;
    int len = utf8_trailing(*s) + 1;
    if (ch > 0xFFFF)
    {
      // A pair is written whole or not at all.
      if (t_end - t < 2)
        return UTF_TARGET_EXHAUSTED;
      ch -= 0x10000;
      *t++ = utf16_t(0xD800 + (ch >> 10));
      *t++ = utf16_t(0xDC00 + (ch & 0x3FF));
    }
    else
    {
      if (t >= t_end)
        return UTF_TARGET_EXHAUSTED;
      *t++ = utf16_t(ch);
    }
    s += len;
  }
  return UTF_CONVERSION_OK;
}

int cvt_UTF8toUTF32(const utf8_t *&s, const utf8_t *s_end, utf32_t *&t, utf32_t *t_end, int)
{
  while (s < s_end)
  {
    utf32_t ch;
    if (int r = utf8_next(s, s_end, ch))
      return r;
    if (t >= t_end)
      return UTF_TARGET_EXHAUSTED;
    *t++ = ch;
    s += utf8_trailing(*s) + 1;
  }
  return UTF_CONVERSION_OK;
}

// Reads one UTF-16 character (a surrogate pair or a single unit); returns a stop code or 0.
static inline int utf16_next(const utf16_t *&s, const utf16_t *s_end, utf32_t &ch, int flags)
{
  const utf16_t *start = s;
  ch = *s++;
  if (ch >= 0xD800 && ch <= 0xDBFF)
  {
    // A high surrogate at the very end asks for more input in both modes, since its partner may
    // still follow.
    if (s >= s_end)
    {
      s = start;
      return UTF_SOURCE_EXHAUSTED;
    }
    utf32_t lo = *s;
    if (lo >= 0xDC00 && lo <= 0xDFFF)
    {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. In lenient mode a high surrogate
      // without a partner is kept as it is, and the unit after it is read on the next turn.
      ch = 0x10000 + ((ch - 0xD800) << 10) + (lo - 0xDC00);
      s++;
    }
    else if (flags == UTF_STRICT_CONVERSION)
    {
      s = start;
      return UTF_SOURCE_ILLEGAL;
    }
  }
  else if (ch >= 0xDC00 && ch <= 0xDFFF && flags == UTF_STRICT_CONVERSION)
  {
    s = start;
    return UTF_SOURCE_ILLEGAL;
  }
  return UTF_CONVERSION_OK;
}

static inline int utf8_size(utf32_t ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

static inline void utf8_put(utf8_t *&t, utf32_t ch, int n)
{
  static const utf8_t firstMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  // Moves t past the character first and then fills in backwards, because the low six bits come
  // off first. What is left at the end joins the length mark in the lead byte.
  t += n;
  utf8_t *p = t;
  switch (n)
  {
    case 4: *--p = utf8_t((ch | 0x80) & 0xBF), ch >>= 6; [[fallthrough]];
    case 3: *--p = utf8_t((ch | 0x80) & 0xBF), ch >>= 6; [[fallthrough]];
    case 2: *--p = utf8_t((ch | 0x80) & 0xBF), ch >>= 6; [[fallthrough]];
    case 1: *--p = utf8_t(ch | firstMark[n]);
  }
}

int cvt_UTF16toUTF8(const utf16_t *&s, const utf16_t *s_end, utf8_t *&t, utf8_t *t_end, int flags)
{
  while (s < s_end)
  {
    const utf16_t *start = s;
    utf32_t ch;
    if (int r = utf16_next(s, s_end, ch, flags))
      return r;
    int n = utf8_size(ch);
    if (t_end - t < n)
    {
      // utf16_next has already moved s, so it goes back to let the character be read again when
      // there is room.
      s = start;
      return UTF_TARGET_EXHAUSTED;
    }
    utf8_put(t, ch, n);
  }
  return UTF_CONVERSION_OK;
}

int cvt_UTF16toUTF32(const utf16_t *&s, const utf16_t *s_end, utf32_t *&t, utf32_t *t_end, int flags)
{
  while (s < s_end)
  {
    const utf16_t *start = s;
    utf32_t ch;
    if (int r = utf16_next(s, s_end, ch, flags))
      return r;
    if (t >= t_end)
    {
      s = start;
      return UTF_TARGET_EXHAUSTED;
    }
    *t++ = ch;
  }
  return UTF_CONVERSION_OK;
}

int cvt_UTF32toUTF8(const utf32_t *&s, const utf32_t *s_end, utf8_t *&t, utf8_t *t_end, int flags)
{
  int result = UTF_CONVERSION_OK;
  while (s < s_end)
  {
    utf32_t ch = *s;
    if (ch >= 0xD800 && ch <= 0xDFFF && flags == UTF_STRICT_CONVERSION)
      return UTF_SOURCE_ILLEGAL;
    int res = UTF_CONVERSION_OK;
    // A value past the Unicode range becomes U+FFFD in both modes and the loop goes on. The
    // illegal code is kept and returned at the end, unless a later stop returns its own.
    if (ch > 0x10FFFF)
      ch = 0xFFFD, res = UTF_SOURCE_ILLEGAL;
    int n = utf8_size(ch);
    if (t_end - t < n)
      return UTF_TARGET_EXHAUSTED;
    utf8_put(t, ch, n);
    s++;
    if (res)
      result = res;
  }
  return result;
}

int cvt_UTF32toUTF16(const utf32_t *&s, const utf32_t *s_end, utf16_t *&t, utf16_t *t_end, int flags)
{
  int result = UTF_CONVERSION_OK;
  while (s < s_end)
  {
    if (t >= t_end)
      return UTF_TARGET_EXHAUSTED;
    utf32_t ch = *s;
    if (ch <= 0xFFFF)
    {
      if (ch >= 0xD800 && ch <= 0xDFFF)
      {
        if (flags == UTF_STRICT_CONVERSION)
          return UTF_SOURCE_ILLEGAL;
        *t++ = 0xFFFD;
      }
      else
        *t++ = utf16_t(ch);
    }
    else if (ch > 0x10FFFF)
    {
      // Strict mode writes nothing for this value but still steps over it: 0x110000 followed by
      // 'b' gives just 'b' and the illegal code. A surrogate in strict mode stops the loop
      // instead.
      if (flags == UTF_STRICT_CONVERSION)
        result = UTF_SOURCE_ILLEGAL;
      else
        *t++ = 0xFFFD;
    }
    else
    {
      if (t_end - t < 2)
        return UTF_TARGET_EXHAUSTED;
      ch -= 0x10000;
      *t++ = utf16_t(0xD800 + (ch >> 10));
      *t++ = utf16_t(0xDC00 + (ch & 0x3FF));
    }
    s++;
  }
  return result;
}
