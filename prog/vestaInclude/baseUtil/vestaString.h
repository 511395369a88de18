#pragma once

#include <baseUtil/tab.h>
#include <baseUtil/vestaSafeArg.h>
#include <stdarg.h>
#include <string.h>

// Engine character string: a Tab of characters ending in a zero byte while non-empty
// (count = length + 1; an empty string has count 0). Positions and lengths are int.
class String : public Tab<char>
{
public:
  String() : Tab<char>(strmem) {}
  explicit String(IMemAlloc *m) : Tab<char>(m) {}
  String(const char *s, IMemAlloc *m = strmem) : Tab<char>(m) { setStr(s); }
  String(const char *s, int len, IMemAlloc *m = strmem) : Tab<char>(m) { append(s, len); }
  // Formatted construction (engine dialect); the result lives on strmem.
  template <class... A>
  String(int hint, const char *fmt, const A &...a) : Tab<char>(midmem)
  {
    vesta_with_safe_args([&](const VestaSafeArg *args, int n) { return ctor_vprintf(hint, fmt, args, n); }, a...);
  }
  String(const String &) = default;
  String(String &&) noexcept = default;
  String &operator=(const String &) = default;
  String &operator=(String &&) noexcept = default;
  String &operator=(const char *s)
  {
    setStr(s);
    return *this;
  }

  const char *str() const { return dcnt > 0 ? dptr : ""; }
  const char *c_str() const { return str(); }
  int length() const { return dcnt > 0 ? (int)(dcnt - 1) : 0; }
  bool empty() const { return dcnt <= 1; }

  // Inserts n characters from p (n spaces for null p); the position is clamped into the text.
  // Returns where the characters now start.
  int insert(int at, const char *p, int n);
  int append(const char *p, int n)
  {
    // Fits behind the text: no growth and nothing to move but the terminator. memmove, since p may
    // point into this very text (its terminator included).
    if (n > 0 && dcnt > 0 && total - dcnt >= n)
    {
      char *at = dptr + dcnt - 1;
      if (p)
        memmove(at, p, (size_t)n);
      else
        memset(at, ' ', (size_t)n);
      dcnt += n;
      dptr[dcnt - 1] = 0;
      return (int)(at - dptr);
    }
    return appendGrowing(p, n);
  }
  int append(const char *p);
  void setStr(const char *p);

  // C library dialect.
  int cvprintf(int reserve, const char *fmt, va_list ap);
  int cvprintf(int at, int reserve, const char *fmt, va_list ap);
  int cvaprintf(int reserve, const char *fmt, va_list ap);

  // Engine dialect (typed arguments); the hint is not used.
  int ctor_vprintf(int hint, const char *fmt, const VestaSafeArg *args, int nargs);
  int vprintf(int hint, const char *fmt, const VestaSafeArg *args, int nargs);
  int vprintf(int at, int hint, const char *fmt, const VestaSafeArg *args, int nargs);
  // Appends at the C length of the text (its first zero byte).
  int avprintf(int hint, const char *fmt, const VestaSafeArg *args, int nargs);

  template <class... A>
  int printf(int hint, const char *fmt, const A &...a)
  {
    return vesta_with_safe_args([&](const VestaSafeArg *args, int n) { return vprintf(hint, fmt, args, n); }, a...);
  }
  template <class... A>
  int aprintf(int hint, const char *fmt, const A &...a)
  {
    return vesta_with_safe_args([&](const VestaSafeArg *args, int n) { return avprintf(hint, fmt, args, n); }, a...);
  }

  String &toLower();
  String &toUpper();
  bool prefix(const char *s) const;
  bool suffix(const char *s) const;
  // Replaces every non-overlapping occurrence; an empty `from` matches before every character and at the end.
  String &replace(const char *from, const char *to);
  // Replaces every occurrence; an empty `from` matches nothing.
  String &replaceAll(const char *from, const char *to);

  // Only forward substring search exists; forward = false is a failed check and searches forward.
  const char *find(const char *pattern, const char *start = nullptr, bool forward = true) const;
  const char *find(char ch, const char *start = nullptr, bool forward = true) const;

  String &operator+=(const char *s)
  {
    append(s);
    return *this;
  }
  String &operator+=(const String &s)
  {
    append(s.str(), s.length());
    return *this;
  }
  String &operator+=(char c)
  {
    // Room behind the terminator: the byte goes in place, without the general insert.
    if (dcnt > 0 && dcnt < total)
    {
      dptr[dcnt - 1] = c;
      dptr[dcnt++] = 0;
    }
    else
      append(&c, 1);
    return *this;
  }
  bool operator==(const char *s) const { return strcmp(str(), s ? s : "") == 0; }
  bool operator==(const String &s) const { return strcmp(str(), s.str()) == 0; }
  bool operator<(const String &s) const { return strcmp(str(), s.str()) < 0; }

private:
  int appendGrowing(const char *p, int n);
};

inline String operator+(const String &a, const char *b)
{
  String r(a);
  r += b;
  return r;
}
inline String operator+(const String &a, const String &b)
{
  String r(a);
  r += b;
  return r;
}
