#pragma once

#include <stddef.h>
#include <stdint.h>

template <class T>
class Tab;

// Result codes of the converters.
enum
{
  UTF_CONVERSION_OK = 0,
  UTF_SOURCE_EXHAUSTED = 1, // input ends inside a sequence or after a high surrogate
  UTF_TARGET_EXHAUSTED = 2, // no room for the next character
  UTF_SOURCE_ILLEGAL = 3,
};
// Flags of the converters: 0 strict, anything else lenient.
enum
{
  UTF_STRICT_CONVERSION = 0,
  UTF_LENIENT_CONVERSION = 1,
};

typedef uint8_t utf8_t;
typedef uint16_t utf16_t;
typedef uint32_t utf32_t;

// Low-level converters with cursors: both are left just past what was converted; on a stop the
// source cursor rests at the start of the character that was not converted. t_end is exclusive.
int cvt_UTF8toUTF16(const utf8_t *&s, const utf8_t *s_end, utf16_t *&t, utf16_t *t_end, int flags);
int cvt_UTF8toUTF32(const utf8_t *&s, const utf8_t *s_end, utf32_t *&t, utf32_t *t_end, int flags);
int cvt_UTF16toUTF8(const utf16_t *&s, const utf16_t *s_end, utf8_t *&t, utf8_t *t_end, int flags);
int cvt_UTF16toUTF32(const utf16_t *&s, const utf16_t *s_end, utf32_t *&t, utf32_t *t_end, int flags);
int cvt_UTF32toUTF8(const utf32_t *&s, const utf32_t *s_end, utf8_t *&t, utf8_t *t_end, int flags);
int cvt_UTF32toUTF16(const utf32_t *&s, const utf32_t *s_end, utf16_t *&t, utf16_t *t_end, int flags);

// Wide strings are UTF-32 here (wchar_t is 4 bytes); the "u16" names below produce them too.
// Strict wrappers: a full target truncates silently; illegal or cut input fails.
wchar_t *utf8_to_wcs(const char *utf8, wchar_t *out, int out_len);
int utf8_to_wcs_ex(const char *utf8, int len, wchar_t *out, int out_len);
char *wcs_to_utf8(const wchar_t *wide, char *out, int out_len);
char *wchar_to_utf8(wchar_t ch, char *out, int out_len);
char *wchar_to_acp(wchar_t ch, char *out, int ignored = 0);
int utf8_to_utf16(const char *utf8, int len, uint16_t *out, int out_len);
int utf8_strlen(const char *utf8);

wchar_t *convert_utf8_to_u16_buf(Tab<wchar_t> &dest, const char *s, int len = -1);
// Main thread only: the result lives in one shared buffer until the next call.
wchar_t *convert_utf8_to_u16(const char *s, int len = -1);
wchar_t *convert_path_to_u16(Tab<wchar_t> &dest, const char *s, int len = -1);
wchar_t *convert_path_to_u16_c(wchar_t *out, int out_len, const char *s, int len = -1);
void convert_to_utf8(Tab<char> &dest, const wchar_t *wide, int len = -1);
char *acp_to_utf8(const char *s, Tab<char> &dest, int ignored = 0);

// Whole-text match: '*' any run (also empty), '?' one character; no classes, no escapes.
bool wildcardfit(const char *wildcard, const char *test);
