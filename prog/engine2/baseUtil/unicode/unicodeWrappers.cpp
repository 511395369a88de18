/*
 * Builds string conversions on the low-level UTF converters. The calls with a fixed output buffer
 * keep one element for the terminator, cut text that does not fit at a character boundary, and
 * report refused input as null or 0. The converting Tab forms size the buffer from the input, call
 * those same functions and then shrink it to the result. The wildcard matcher stands apart and
 * works by two helpers that call each other.
 */
#include <baseUtil/unicode.h>
#include <baseUtil/tab.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaProcess.h>
#include <string.h>
#include <wchar.h>

// The casts between wchar_t and utf32_t pointers below depend on this.
static_assert(sizeof(wchar_t) == sizeof(utf32_t), "wide strings are UTF-32 here");

// A full target counts as success, which is what makes the callers truncate. Illegal or cut-off
// input does not.
static inline bool conv_ok(int r) { return r == UTF_CONVERSION_OK || r == UTF_TARGET_EXHAUSTED; }

// Converts len bytes into at most out_len - 1 wide characters; -1 on failure, else the count.
static int utf8_to_wide(const char *utf8, int len, wchar_t *out, int out_len)
{
  if (!utf8 || !out || out_len < 1 || len < 0)
    return -1;
  const utf8_t *s = (const utf8_t *)utf8;
  utf32_t *t = (utf32_t *)out;
  // The end pointer stops one element short, so a caller can always store its terminator at the
  // returned count.
  if (!conv_ok(cvt_UTF8toUTF32(s, s + len, t, (utf32_t *)out + out_len - 1, UTF_STRICT_CONVERSION)))
    return -1;
  return int(t - (utf32_t *)out);
}

wchar_t *utf8_to_wcs(const char *utf8, wchar_t *out, int out_len)
{
  int n = utf8 ? utf8_to_wide(utf8, (int)strlen(utf8), out, out_len) : -1;
  if (n < 0)
    return nullptr;
  out[n] = 0;
  return out;
}

int utf8_to_wcs_ex(const char *utf8, int len, wchar_t *out, int out_len)
{
  // 0 stands for a refusal as well as for empty text. After a refusal out is not terminated, so
  // callers that go on using the buffer must do that themselves.
  int n = utf8_to_wide(utf8, len, out, out_len);
  if (n < 0)
    return 0;
  out[n] = 0;
  return n;
}

char *wcs_to_utf8(const wchar_t *wide, char *out, int out_len)
{
  if (!wide || !out || out_len < 1)
    return nullptr;
  const utf32_t *s = (const utf32_t *)wide;
  utf8_t *t = (utf8_t *)out;
  if (!conv_ok(cvt_UTF32toUTF8(s, s + wcslen(wide), t, (utf8_t *)out + out_len - 1, UTF_STRICT_CONVERSION)))
    return nullptr;
  *t = 0;
  return out;
}

char *wchar_to_utf8(wchar_t ch, char *out, int out_len)
{
  if (!out || out_len < 1)
    return nullptr;
  utf32_t c = utf32_t(ch);
  const utf32_t *s = &c;
  utf8_t *t = (utf8_t *)out;
  int r = cvt_UTF32toUTF8(s, s + 1, t, (utf8_t *)out + out_len - 1, UTF_STRICT_CONVERSION);
  if (r == UTF_TARGET_EXHAUSTED)
  {
    out[0] = 0;
    return out;
  }
  if (r != UTF_CONVERSION_OK)
    return nullptr;
  *t = 0;
  return out;
}

char *wchar_to_acp(wchar_t ch, char *out, int)
{
  // Only ASCII passes through. out must hold two characters, as the size parameter is ignored.
  out[0] = (ch >= 0 && ch < 0x80) ? char(ch) : '?';
  out[1] = 0;
  return out;
}

int utf8_to_utf16(const char *utf8, int len, uint16_t *out, int out_len)
{
  if (!utf8 || !out || out_len < 1 || len < 0)
    return 0;
  const utf8_t *s = (const utf8_t *)utf8;
  utf16_t *t = out;
  if (!conv_ok(cvt_UTF8toUTF16(s, s + len, t, out + out_len - 1, UTF_STRICT_CONVERSION)))
    return 0;
  *t = 0;
  return int(t - out);
}

int utf8_strlen(const char *utf8)
{
  if (!utf8)
    return 0;
  int n = 0;
  for (const unsigned char *p = (const unsigned char *)utf8; *p; p++)
    if ((*p & 0xC0) != 0x80)
      n++;
  return n;
}

wchar_t *convert_utf8_to_u16_buf(Tab<wchar_t> &dest, const char *s, int len)
{
  if (!s)
    return nullptr;
  len = len < 0 ? (int)strlen(s) : (int)strnlen(s, (size_t)len);
  if (len == 0)
    return nullptr;
  // Each wide character takes at least one UTF-8 byte, so len elements and a terminator are
  // enough.
  dest.resize(len + 1);
  int used = utf8_to_wcs_ex(s, len, dest.data(), len + 1);
  VES_ASSERT(used<=len); // spelled as the check is reported
  if (used > len)
    used = len;
  dest[used] = 0;
  dest.resize(used + 1);
  return dest.data();
}

wchar_t *convert_utf8_to_u16(const char *s, int len)
{
  if (!is_main_thread())
  {
    VES_ASSERT(is_main_thread());
    static wchar_t question[] = L"???";
    return question;
  }
  // One buffer serves all calls, so the next call replaces the text returned by the last one. That
  // is why other threads are turned away above.
  static Tab<wchar_t> buf(strmem);
  return convert_utf8_to_u16_buf(buf, s, len);
}

wchar_t *convert_path_to_u16(Tab<wchar_t> &dest, const char *s, int len)
{
  if (!s)
    len = 0;
  else if (len < 0)
    len = (int)strlen(s);
  dest.resize(len + 1);
  int n = len > 0 ? utf8_to_wcs_ex(s, len, dest.data(), len + 1) : 0;
  dest[n] = 0;
  // The zero is stored before the size drops, so it sits just past the counted characters.
  dest.resize(n);
  return dest.data();
}

wchar_t *convert_path_to_u16_c(wchar_t *out, int out_len, const char *s, int len)
{
  if (!out || out_len < 1)
    return nullptr;
  if (!s)
    len = 0;
  else if (len < 0)
    len = (int)strlen(s);
  if (len == 0)
  {
    out[0] = 0;
    return out;
  }
  return utf8_to_wcs_ex(s, len, out, out_len) > 0 ? out : nullptr;
}

void convert_to_utf8(Tab<char> &dest, const wchar_t *wide, int len)
{
  if (!wide)
    wide = L"";
  if (len < 0)
    len = (int)wcslen(wide);
  dest.resize(len * 6 + 1);
  // A refused character leaves the empty text rather than an unterminated buffer.
  if (!wcs_to_utf8(wide, dest.data(), len * 6 + 1))
    dest[0] = 0;
  dest.resize((intptr_t)strlen(dest.data()) + 1);
}

char *acp_to_utf8(const char *s, Tab<char> &dest, int)
{
  if (!s)
    s = "";
  intptr_t n = (intptr_t)strlen(s) + 1;
  dest.resize(n);
  memcpy(dest.data(), s, (size_t)n);
  return dest.data();
}

// '?' after '*' still needs a character of its own.
static bool wildcard_star(const char *w, const char *t);

// Compares character by character up to the first star, then leaves the rest to wildcard_star.
static bool wildcard_run(const char *w, const char *t)
{
  while (*w && *t)
  {
    if (*w == '*')
      return wildcard_star(w, t);
    if (*w != '?' && *w != *t)
      return false;
    w++, t++;
  }
  // Stars left over at the end of the text match nothing, so "a*" fits "a".
  while (*w == '*')
    w++;
  return !*w && !*t;
}

// Takes a whole group of stars and question marks at once, with each '?' using up a character. It
// then tries every place where the next literal occurs: "*ab" on "aab" fails at the first 'a' and
// fits at the second.
static bool wildcard_star(const char *w, const char *t)
{
  while (*w == '*' || *w == '?')
  {
    if (*w == '?')
    {
      if (!*t)
        return false;
      t++;
    }
    w++;
  }
  if (!*w)
    return true;
  for (; *t; t++)
    if (*t == *w && wildcard_run(w, t))
      return true;
  return false;
}

bool wildcardfit(const char *wildcard, const char *test)
{
  if (!wildcard || !test)
    return false;
  return wildcard_run(wildcard, test);
}
