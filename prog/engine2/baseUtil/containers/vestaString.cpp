// Engine strings: insertion, formatting, case changes, tests, replacement and search.
#include <baseUtil/vestaString.h>
#include <kernel/vestaAssert.h>
#include <kernel/stackHlp.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <stdio.h>
#include <string.h>

// dcnt counts the terminator, so "abc" has dcnt 4 and valid positions 0 to 3; a larger position is
// clamped to 3, just before the terminator. A null p inserts n spaces. The result is the position
// used, or -1 when nothing is inserted into a string with dcnt 0.
int String::insert(int at, const char *p, int n)
{
  if (n <= 0)
    return dcnt > 0 ? (at < 0 ? 0 : (at >= dcnt ? (int)dcnt - 1 : at)) : -1;
  if (dcnt <= 0)
  {
    // A source inside our own (empty) storage stays valid: resize only grows with realloc, which keeps the bytes.
    intptr_t ofs = (p && dptr && p >= dptr && p < dptr + total) ? p - dptr : -1;
    resize(n + 1);
    if (ofs >= 0)
      p = dptr + ofs;
    if (p)
      memmove(dptr, p, (size_t)n);
    else
      memset(dptr, ' ', (size_t)n);
    dptr[n] = 0;
    return 0;
  }
  if (at < 0)
    at = 0;
  else if (at >= dcnt)
    at = (int)dcnt - 1;
  int64_t out = at;
  // The terminator moves up with the tail, so it needs no rewrite. Step 0 selects growth by half,
  // and the call also copes with p inside this string.
  dptr = (char *)ves_tab_insert2(dptr, total, dcnt, mem, at, n, 1, p, 0, out);
  if (!p)
    memset(dptr + out, ' ', (size_t)n);
  return (int)out;
}

int String::appendGrowing(const char *p, int n)
{
  // With nothing to add this returns the current length, or -1 when dcnt is 0; otherwise the
  // result is where the new text starts.
  if (n <= 0)
    return (int)dcnt - 1;
  return insert(dcnt > 0 ? (int)dcnt - 1 : 0, p, n);
}

int String::append(const char *p)
{
  if (!p)
    return (int)dcnt - 1;
  return append(p, (int)strlen(p));
}

void String::setStr(const char *p)
{
  if (!p || !*p)
  {
    // The block is kept for reuse; only the count and the first character are reset.
    dcnt = 0;
    if (dptr)
      dptr[0] = 0;
    return;
  }
  size_t len = strlen(p);
  // p may point into this string and resize may move the block, so the offset is saved first;
  // memmove then copes with the overlap.
  intptr_t ofs = (dptr && p >= dptr && p < dptr + total) ? p - dptr : -1;
  resize((intptr_t)len + 1);
  if (ofs >= 0)
    p = dptr + ofs;
  memmove(dptr, p, len + 1);
}

int String::cvprintf(int reserve, const char *fmt, va_list ap)
{
  resize(reserve > 0 ? reserve : 0);
  va_list cp;
  // vsnprintf uses up its va_list, so the first try works on a copy and leaves ap for the second.
  va_copy(cp, ap);
  int len = vsnprintf(dptr, (size_t)total, fmt, cp);
  va_end(cp);
  // vsnprintf returns the full length even when it cuts the text: a length of 16 in 16 bytes lost
  // its last character and needs 17.
  if (len >= 0 && len >= total)
  {
    resize(len + 1);
    len = vsnprintf(dptr, (size_t)total, fmt, ap);
  }
  dcnt = len >= 0 ? len + 1 : 0;
  return len;
}

int String::cvprintf(int at, int reserve, const char *fmt, va_list ap)
{
  // Formatting goes to a temporary string, so arguments that point into this one are read before
  // insert shifts it.
  String tmp(mem);
  int len = tmp.cvprintf(reserve, fmt, ap);
  if (len > 0)
    insert(at, tmp.dptr, len);
  return len;
}

int String::cvaprintf(int reserve, const char *fmt, va_list ap)
{
  return cvprintf(dcnt > 0 ? (int)dcnt - 1 : 0, reserve, fmt, ap);
}

int String::ctor_vprintf(int hint, const char *fmt, const VestaSafeArg *args, int nargs)
{
  if (mem != strmem)
  {
    if (dptr)
    {
      // The old block must go back through the allocator it came from, so it is copied and freed
      // before mem is switched to strmem.
      char *nb = (char *)strmem->alloc((size_t)dcnt);
      memcpy(nb, dptr, (size_t)dcnt);
      mem->free(dptr);
      dptr = nb;
      total = dcnt;
    }
    mem = strmem;
  }
  return vprintf(hint, fmt, args, nargs);
}

int String::vprintf(int /*hint*/, const char *fmt, const VestaSafeArg *args, int nargs)
{
  int len = VestaSafeArg::count_len(fmt, args, nargs);
  if (len < 0)
    len = 0;
  resize(len + 1);
  return VestaSafeArg::print_fmt(dptr, len + 1, fmt, args, nargs);
}

int String::vprintf(int at, int /*hint*/, const char *fmt, const VestaSafeArg *args, int nargs)
{
  int len = VestaSafeArg::count_len(fmt, args, nargs);
  if (len < 0)
    len = 0;
  size_t bsz = len + 1 > 64 ? (size_t)len + 1 : 64;
  char *buf = (char *)strmem->alloc(bsz);
  int r = VestaSafeArg::print_fmt(buf, len + 1, fmt, args, nargs);
  if (r > 0)
    insert(at, buf, r);
  strmem->free(buf);
  return r;
}

int String::avprintf(int /*hint*/, const char *fmt, const VestaSafeArg *args, int nargs)
{
  // The length is taken from the first zero byte, not from dcnt, so text shortened in place is
  // continued where it ends. With 3 characters present and 4 to add, resize gets 8 and printing
  // starts over the old terminator.
  int clen = dcnt > 1 ? (int)strnlen(dptr, (size_t)dcnt) : 0;
  int len = VestaSafeArg::count_len(fmt, args, nargs);
  if (len < 0)
    len = 0;
  resize(clen + len + 1);
  return VestaSafeArg::print_fmt(dptr + clen, len + 1, fmt, args, nargs);
}

String &String::toLower()
{
  if (dcnt > 0 && dptr)
    vd_strlwr(dptr);
  return *this;
}

String &String::toUpper()
{
  if (dcnt > 0 && dptr)
    vd_strupr(dptr);
  return *this;
}

bool String::prefix(const char *s) const
{
  if (!s)
    return true;
  return strncmp(str(), s, strlen(s)) == 0;
}

bool String::suffix(const char *s) const
{
  if (!s)
    return true;
  size_t sl = strlen(s);
  const char *t = str();
  size_t cl = strlen(t);
  // Without this test a longer suffix would make the memcmp start before the text.
  if (sl > cl)
    return false;
  return memcmp(t + cl - sl, s, sl) == 0;
}

// The result is built in a separate string, so from and to may point into this one. An empty from
// is a match here: "ab" with "-" becomes "-a-b-".
String &String::replace(const char *from, const char *to)
{
  if (!from)
    from = "";
  if (!to)
    to = "";
  String res(strmem);
  const char *text = str();
  size_t fl = strlen(from);
  if (fl == 0)
  {
    // The empty pattern matches before every character and once at the end.
    res.append(to);
    for (const char *p = text; *p; p++)
    {
      res.append(p, 1);
      res.append(to);
    }
  }
  else
  {
    const char *p = text;
    // The search resumes behind each match, so matches do not overlap: replacing "aa" by "b" in
    // "aaa" gives "ba".
    for (const char *q; (q = strstr(p, from)) != nullptr; p = q + fl)
    {
      res.append(p, (int)(q - p));
      res.append(to);
    }
    res.append(p);
  }
  setStr(res.str());
  return *this;
}

// Differs from replace for an empty from, which leaves the text unchanged here. pending marks the
// start of the text not yet copied to the result.
String &String::replaceAll(const char *from, const char *to)
{
  if (!from)
    from = "";
  if (!to)
    to = "";
  String res(strmem);
  if (dcnt > 0)
    res.reserve(dcnt);
  const char *text = str();
  size_t fl = strlen(from);
  const char *pending = text, *p = text;
  while (*p)
  {
    if (fl && *p == from[0] && strncmp(p + 1, from + 1, fl - 1) == 0)
    {
      res.append(pending, (int)(p - pending));
      res.append(to);
      p += fl;
      pending = p;
    }
    else
      p++;
  }
  res.append(pending, (int)(p - pending));
  setStr(res.str());
  return *this;
}

const char *String::find(const char *pattern, const char *start, bool forward) const
{
  if (!forward && vesta_assert_failed(false, __FILE__, __LINE__, __func__, "forward==true", nullptr))
    VES_DEBUG_BREAK();
  if (!pattern)
    return nullptr;
  return strstr(start ? start : str(), pattern);
}

const char *String::find(char ch, const char *start, bool forward) const
{
  if (dcnt <= 0 || !dptr)
    return nullptr;
  if (forward)
  {
    // The terminator is excluded, so searching for a zero character returns null.
    const char *end = dptr + dcnt - 1;
    for (const char *p = start ? start : dptr; p < end; p++)
      if (*p == ch)
        return p;
    return nullptr;
  }
  // A null start stands for the terminator; the scan begins just before it.
  for (const char *p = (start ? start : dptr + dcnt - 1) - 1; p >= dptr; p--)
    if (*p == ch)
      return p;
  return nullptr;
}

String stackhlp_get_call_stack_str(const void *const *stack, int max_size)
{
  char buf[8188];
  stackhlp_get_call_stack(buf, sizeof(buf), stack, max_size);
  return String(buf, (int)strlen(buf), strmem);
}
