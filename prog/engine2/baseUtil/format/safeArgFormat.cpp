// The engine's printf dialect over typed arguments. Every conversion the C library can do is handed to
// snprintf with a value of exactly the type the conversion reads, so a wrong argument kind never makes
// the C library misread memory.

#include <baseUtil/vestaSafeArg.h>
#include <kernel/vestaAssert.h>

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <wchar.h>

namespace
{
constexpr int CONV_SPAN = 30;   // characters searched after '%' for the conversion character
constexpr int CONV_TEXT_MAX = 32; // conversion text with its terminator

// Fills a conversion for the C library; the piece writers below take (format, values...).
struct BufOut
{
  char *buf;
  int size;
  int pos = 0;
  bool full = false;

  BufOut(char *b, int s) : buf(b), size(s) {}

  void text(const char *s, int n)
  {
    if (full || n <= 0)
      return;
    int room = size - 1 - pos;
    if (n > room)
    {
      memcpy(buf + pos, s, room);
      pos += room;
      full = true;
      return;
    }
    memcpy(buf + pos, s, n);
    pos += n;
  }
  template <class... A>
  void fmt(const char *f, A... a)
  {
    if (full)
      return;
    int room = size - pos;
    int r = snprintf(buf + pos, room, f, a...);
    if (r < 0)
    {
      buf[pos] = 0;
      return;
    }
    if (r >= room)
    {
      pos = size - 1;
      full = true;
      return;
    }
    pos += r;
  }
  int finish()
  {
    buf[pos] = 0;
    return pos;
  }
};

struct CountOut
{
  long long total = 0;
  bool full = false;
  void text(const char *, int n) { total += n > 0 ? n : 0; }
  template <class... A>
  void fmt(const char *f, A... a)
  {
    int r = snprintf(nullptr, 0, f, a...);
    if (r > 0)
      total += r;
  }
  int finish() { return total > INT_MAX ? INT_MAX : (int)total; }
};

struct FileOut
{
  FILE *fp;
  long long total = 0;
  bool full = false;
  explicit FileOut(FILE *f) : fp(f) {}
  void text(const char *s, int n)
  {
    if (n > 0)
      total += fwrite(s, 1, n, fp);
  }
  template <class... A>
  void fmt(const char *f, A... a)
  {
    int r = fprintf(fp, f, a...);
    if (r > 0)
      total += r;
  }
  int finish() { return total > INT_MAX ? INT_MAX : (int)total; }
};

inline bool is_conv_char(char c)
{
  switch (c)
  {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'f': case 'F': case 'e': case 'E':
    case 'g': case 'G': case 'a': case 'A': case 'c': case 's': case 'p': case '%': case ' ': return true;
    default: return false;
  }
}
inline bool is_flag_char(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'' || c == 'I'; }
// What may stand between '%' and the conversion character of a C conversion we hand on. Anything else
// ("%n", positional "$", stray letters) is not a conversion: the C library would write memory or read
// arguments that were never passed.
// Checks that a conversion text is one the C library reads with exactly the values we pass:
// "%" [flags] [width|*] ["." [digits|*]] [length] conversion. Anything else ("%n", positional "$",
// repeated stars, stray letters) is not a conversion here: the C library would store through an
// argument or read values that were never passed.
bool valid_c_conversion(const char *p, int n)
{
  int i = 1, end = n - 1;
  while (i < end && is_flag_char(p[i]))
    i++;
  if (i < end && p[i] == '*')
    i++;
  else
    while (i < end && p[i] >= '0' && p[i] <= '9')
      i++;
  if (i < end && p[i] == '.')
  {
    i++;
    if (i < end && p[i] == '*')
      i++;
    else
      while (i < end && p[i] >= '0' && p[i] <= '9')
        i++;
  }
  if (i < end && (p[i] == 'h' || p[i] == 'l') && i + 1 < end && p[i + 1] == p[i])
    i += 2;
  else if (i < end && strchr("hlLqjzt", p[i]))
    i++;
  return i == end;
}

const float *fptr(const VestaSafeArg &a) { return (const float *)a.value.p; }
const int *iptr(const VestaSafeArg &a) { return (const int *)a.value.p; }

// Prints an argument in the form of its kind ("%@" and the "%~" tags). Returns false for an invalid kind.
template <class Out>
bool print_kind_form(Out &o, const VestaSafeArg &a)
{
  if (a.kind >= VestaSafeArg::TYPE_COLOR4 && a.kind <= VestaSafeArg::TYPE_LAST && !a.value.p)
  {
    o.text("(null)", 6);
    return true;
  }
  switch (a.kind)
  {
    case VestaSafeArg::TYPE_STR: o.fmt("%s", a.value.s); return true;
    case VestaSafeArg::TYPE_INT: o.fmt("%ld", (long)a.value.i); return true;
    case VestaSafeArg::TYPE_DOUBLE: o.fmt("%g", a.value.d); return true;
    case VestaSafeArg::TYPE_E3DCOLOR:
    {
      uint32_t c = a.value.c;
      o.fmt("(%hhu,%hhu,%hhu,%hhu)", (unsigned char)(c >> 16), (unsigned char)(c >> 8), (unsigned char)c,
        (unsigned char)(c >> 24));
      return true;
    }
    case VestaSafeArg::TYPE_PTR: o.fmt("%p", a.value.p); return true;
    case VestaSafeArg::TYPE_COLOR4:
    {
      const float *f = fptr(a);
      o.fmt("(%.2f,%.2f,%.2f,%.2f)", (double)f[0], (double)f[1], (double)f[2], (double)f[3]);
      return true;
    }
    case VestaSafeArg::TYPE_COLOR3:
    {
      const float *f = fptr(a);
      o.fmt("(%.2f,%.2f,%.2f)", (double)f[0], (double)f[1], (double)f[2]);
      return true;
    }
    case VestaSafeArg::TYPE_POINT2:
    {
      const float *f = fptr(a);
      o.fmt("(%.3f,%.3f)", (double)f[0], (double)f[1]);
      return true;
    }
    case VestaSafeArg::TYPE_POINT3:
    {
      const float *f = fptr(a);
      o.fmt("(%.3f,%.3f,%.3f)", (double)f[0], (double)f[1], (double)f[2]);
      return true;
    }
    case VestaSafeArg::TYPE_POINT4:
    {
      const float *f = fptr(a);
      o.fmt("(%.3f,%.3f,%.3f,%.3f)", (double)f[0], (double)f[1], (double)f[2], (double)f[3]);
      return true;
    }
    case VestaSafeArg::TYPE_IPOINT2:
    {
      const int *v = iptr(a);
      o.fmt("(%d,%d)", v[0], v[1]);
      return true;
    }
    case VestaSafeArg::TYPE_IPOINT3:
    {
      const int *v = iptr(a);
      o.fmt("(%d,%d,%d)", v[0], v[1], v[2]);
      return true;
    }
    case VestaSafeArg::TYPE_IPOINT4:
    {
      const int *v = iptr(a);
      o.fmt("(%d,%d,%d,%d)", v[0], v[1], v[2], v[3]);
      return true;
    }
    case VestaSafeArg::TYPE_TMATRIX:
    {
      const float *f = fptr(a);
      o.fmt("{(%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f) (%.3f,%.3f,%.3f)}", (double)f[0], (double)f[1],
        (double)f[2], (double)f[3], (double)f[4], (double)f[5], (double)f[6], (double)f[7], (double)f[8], (double)f[9],
        (double)f[10], (double)f[11]);
      return true;
    }
    case VestaSafeArg::TYPE_BBOX2:
    {
      const float *f = fptr(a);
      o.fmt("(%.3f,%.3f)-(%.3f,%.3f)", (double)f[0], (double)f[1], (double)f[2], (double)f[3]);
      return true;
    }
    case VestaSafeArg::TYPE_BBOX3:
    {
      const float *f = fptr(a);
      o.fmt("(%.3f,%.3f,%.3f)-(%.3f,%.3f,%.3f)", (double)f[0], (double)f[1], (double)f[2], (double)f[3], (double)f[4],
        (double)f[5]);
      return true;
    }
    case VestaSafeArg::TYPE_IBBOX2:
    {
      const int *v = iptr(a);
      o.fmt("(%d,%d)-(%d,%d)", v[0], v[1], v[2], v[3]);
      return true;
    }
    case VestaSafeArg::TYPE_IBBOX3:
    {
      const int *v = iptr(a);
      o.fmt("(%d,%d,%d)-(%d,%d,%d)", v[0], v[1], v[2], v[3], v[4], v[5]);
      return true;
    }
    default: return false;
  }
}

struct TagRule
{
  const char *tag;
  int len;
  int kindA, kindB;
};
const TagRule tag_rules[] = {
  {"p2", 2, VestaSafeArg::TYPE_POINT2, VestaSafeArg::TYPE_IPOINT2},
  {"p3", 2, VestaSafeArg::TYPE_POINT3, VestaSafeArg::TYPE_IPOINT3},
  {"p4", 2, VestaSafeArg::TYPE_POINT4, VestaSafeArg::TYPE_IPOINT4},
  {"bb2", 3, VestaSafeArg::TYPE_BBOX2, VestaSafeArg::TYPE_IBBOX2},
  {"bb3", 3, VestaSafeArg::TYPE_BBOX3, VestaSafeArg::TYPE_IBBOX3},
  {"tm", 2, VestaSafeArg::TYPE_TMATRIX, VestaSafeArg::TYPE_TMATRIX},
  {"c4", 2, VestaSafeArg::TYPE_E3DCOLOR, VestaSafeArg::TYPE_COLOR4},
  {"c3", 2, VestaSafeArg::TYPE_COLOR3, VestaSafeArg::TYPE_COLOR3},
};

// Length modifier of a C conversion text, as far as it decides the type the C library reads.
enum LenMod
{
  LM_NONE,
  LM_L,  // l
  LM_LL, // ll, q
  LM_J,
  LM_Z,
  LM_T,
  LM_BIG_L, // L
};
LenMod len_mod(const char *ct, int n)
{
  LenMod m = LM_NONE;
  for (int i = 1; i < n - 1; i++)
    switch (ct[i])
    {
      case 'l': m = (m == LM_L) ? LM_LL : (m == LM_NONE ? LM_L : m); break;
      case 'q': m = LM_LL; break;
      case 'j': m = LM_J; break;
      case 'z': m = LM_Z; break;
      case 't': m = LM_T; break;
      case 'L': m = LM_BIG_L; break;
      default: break;
    }
  return m;
}

// Calls the C formatter with 0, 1 or 2 star values before the argument.
template <class Out, class T>
void c_fmt(Out &o, const char *ct, int nstars, const int *sv, T v)
{
  if (nstars == 0)
    o.fmt(ct, v);
  else if (nstars == 1)
    o.fmt(ct, sv[0], v);
  else
    o.fmt(ct, sv[0], sv[1], v);
}

template <class Out>
void c_fmt_int(Out &o, const char *ct, int n, int nstars, const int *sv, int64_t v)
{
  char conv = ct[n - 1];
  bool is_unsigned = conv == 'u' || conv == 'o' || conv == 'x' || conv == 'X';
  if (conv == 'c')
  {
    if (len_mod(ct, n) == LM_L)
      c_fmt(o, ct, nstars, sv, (wint_t)v);
    else
      c_fmt(o, ct, nstars, sv, (int)v);
    return;
  }
  switch (len_mod(ct, n))
  {
    case LM_NONE:
      if (is_unsigned)
        c_fmt(o, ct, nstars, sv, (unsigned)v);
      else
        c_fmt(o, ct, nstars, sv, (int)v);
      break;
    case LM_L:
      if (is_unsigned)
        c_fmt(o, ct, nstars, sv, (unsigned long)v);
      else
        c_fmt(o, ct, nstars, sv, (long)v);
      break;
    case LM_J:
      if (is_unsigned)
        c_fmt(o, ct, nstars, sv, (uintmax_t)v);
      else
        c_fmt(o, ct, nstars, sv, (intmax_t)v);
      break;
    case LM_Z: c_fmt(o, ct, nstars, sv, (size_t)v); break;
    case LM_T: c_fmt(o, ct, nstars, sv, (ptrdiff_t)v); break;
    default:
      if (is_unsigned)
        c_fmt(o, ct, nstars, sv, (unsigned long long)v);
      else
        c_fmt(o, ct, nstars, sv, (long long)v);
      break;
  }
}

template <class Out>
void c_fmt_float(Out &o, const char *ct, int n, int nstars, const int *sv, double v)
{
  if (len_mod(ct, n) == LM_BIG_L)
    c_fmt(o, ct, nstars, sv, (long double)v);
  else
    c_fmt(o, ct, nstars, sv, v);
}

// A double truncated to a 32-bit int the way the processor does it: out of range (or NaN) gives INT_MIN.
int trunc_to_int(double d)
{
  if (!(d > -2147483649.0 && d < 2147483648.0))
    return INT_MIN;
  return (int)d;
}

void report_bad_kind()
{
  if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "0", nullptr))
    VES_DEBUG_BREAK();
}
void report_star_with_p()
{
  if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "cwp[0] == 0", nullptr))
    VES_DEBUG_BREAK();
}

// Integer and string conversions of the plain forms ("%d", "%-8s", "%08x", "%lld", "%.20s") are written
// here without the C library: they are most of what logs print. The text is the one snprintf makes;
// everything else still goes to snprintf.
struct PlainConv
{
  bool left = false, zero = false;
  int width = 0;
  int prec = -1;
  bool wide = false; // a 64-bit length modifier
};

constexpr int PLAIN_WIDTH_MAX = 64;

bool parse_plain_conv(const char *ct, int n, PlainConv &pc)
{
  int i = 1, end = n - 1;
  for (; i < end; i++)
    if (ct[i] == '-')
      pc.left = true;
    else if (ct[i] == '0')
      pc.zero = true;
    else
      break;
  while (i < end && ct[i] >= '0' && ct[i] <= '9')
  {
    pc.width = pc.width * 10 + (ct[i++] - '0');
    if (pc.width > PLAIN_WIDTH_MAX)
      return false;
  }
  if (i < end && ct[i] == '.')
  {
    pc.prec = 0;
    for (i++; i < end && ct[i] >= '0' && ct[i] <= '9'; i++)
      if ((pc.prec = pc.prec * 10 + (ct[i] - '0')) > 100000)
        return false;
  }
  if (i < end)
  {
    // 64-bit modifiers only: "h" and "hh" narrow the value and "L" is for floats.
    if (ct[i] == 'l' && i + 1 < end && ct[i + 1] == 'l')
      i += 2;
    else if (ct[i] == 'l' || ct[i] == 'q' || ct[i] == 'j' || ct[i] == 'z' || ct[i] == 't')
      i++;
    else
      return false;
    pc.wide = true;
  }
  return i == end;
}

template <class Out>
void put_padded(Out &o, const char *s, int n, const PlainConv &pc, int sign_len)
{
  char pad[PLAIN_WIDTH_MAX];
  int fill = pc.width - n;
  if (fill <= 0)
  {
    o.text(s, n);
    return;
  }
  if (pc.left)
  {
    o.text(s, n);
    memset(pad, ' ', (size_t)fill);
    o.text(pad, fill);
  }
  else if (pc.zero)
  {
    // Zeros go between the sign and the digits.
    o.text(s, sign_len);
    memset(pad, '0', (size_t)fill);
    o.text(pad, fill);
    o.text(s + sign_len, n - sign_len);
  }
  else
  {
    memset(pad, ' ', (size_t)fill);
    o.text(pad, fill);
    o.text(s, n);
  }
}

template <class Out>
bool plain_int(Out &o, const char *ct, int n, char conv, int64_t v)
{
  PlainConv pc;
  if (!parse_plain_conv(ct, n, pc) || pc.prec >= 0)
    return false;
  char buf[24];
  char *end = buf + sizeof(buf), *p = end;
  if (conv == 'd' || conv == 'i')
  {
    int64_t sv = pc.wide ? v : (int64_t)(int)v;
    uint64_t mag = sv < 0 ? 0 - (uint64_t)sv : (uint64_t)sv;
    do
      *--p = char('0' + mag % 10);
    while (mag /= 10);
    if (sv < 0)
      *--p = '-';
    put_padded(o, p, int(end - p), pc, sv < 0 ? 1 : 0);
    return true;
  }
  uint64_t u = pc.wide ? (uint64_t)v : (uint64_t)(unsigned)v;
  if (conv == 'u')
    do
      *--p = char('0' + u % 10);
    while (u /= 10);
  else
  {
    const char *digits = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    do
      *--p = digits[u & 15];
    while (u >>= 4);
  }
  put_padded(o, p, int(end - p), pc, 0);
  return true;
}

template <class Out>
bool plain_str(Out &o, const char *ct, int n, const char *s)
{
  PlainConv pc;
  if (!s || !parse_plain_conv(ct, n, pc) || pc.zero || pc.wide)
    return false;
  int len = pc.prec >= 0 ? (int)strnlen(s, (size_t)pc.prec) : (int)strlen(s);
  put_padded(o, s, len, pc, 0);
  return true;
}

template <class Out>
int format_impl(Out &o, const char *fmt, const VestaSafeArg *arg, int anum)
{
  if (!fmt)
    fmt = "";
  if (anum <= 0 || !arg)
  {
    o.text(fmt, (int)strlen(fmt));
    return o.finish();
  }

  int ai = 0;
  const char *run = fmt; // start of the pending run of plain text
  const char *p = fmt;
  while (*p && !o.full)
  {
    if (*p != '%')
    {
      p++;
      continue;
    }
    o.text(run, int(p - run));
    if (o.full)
      break;

    if (p[1] == '%')
    {
      run = p + 1; // the second '%' starts the next run
      p += 2;
      continue;
    }

    if (p[1] == '@')
    {
      if (ai >= anum)
      {
        run = p; // '%' is copied, scanning goes on with '@'
        p++;
        continue;
      }
      const VestaSafeArg &a = arg[ai++];
      if (!print_kind_form(o, a))
        report_bad_kind();
      p += 2;
      run = p;
      continue;
    }

    if (p[1] == '~')
    {
      const TagRule *rule = nullptr;
      for (const TagRule &r : tag_rules)
        if (strncmp(p + 2, r.tag, r.len) == 0)
        {
          rule = &r;
          break;
        }
      if (rule && ai < anum)
      {
        const VestaSafeArg &a = arg[ai++];
        if (a.kind == rule->kindA || a.kind == rule->kindB)
        {
          print_kind_form(o, a);
          p += 2 + rule->len;
          run = p;
          continue;
        }
      }
      run = p; // '%' copied, scanning goes on with '~'
      p++;
      continue;
    }

    // A C conversion: the first conversion character within the span.
    int n = 0;
    for (int i = 1; i <= CONV_SPAN && p[i]; i++)
      if (is_conv_char(p[i]))
      {
        n = i + 1;
        break;
      }
    char conv = n ? p[n - 1] : 0;
    bool to_c = conv && conv != '%' && conv != ' ';
    if (to_c && !valid_c_conversion(p, n))
      n = 0;
    if (!n)
    {
      run = p + 1; // '%' dropped, what follows is plain text
      p++;
      continue;
    }

    // Conversion text; its stars (at most two: width and precision) take integer arguments.
    char ct[CONV_TEXT_MAX];
    int sv[2] = {0, 0};
    int nstars = 0, cn = 0;
    for (int i = 0; i < n; i++)
    {
      if (p[i] == '*')
      {
        if (nstars >= 2)
          continue;
        if (ai < anum && arg[ai].kind == VestaSafeArg::TYPE_INT)
          sv[nstars] = (int)arg[ai].value.i;
        ai++;
        nstars++;
      }
      ct[cn++] = p[i];
    }
    ct[cn] = 0;
    int full_n = n;
    n = cn;
    p += full_n;
    run = p;

    if (ai >= anum || !to_c)
    {
      ai++;
      o.fmt("~(%.*s)~", full_n, p - full_n);
      continue;
    }

    const VestaSafeArg &a = arg[ai++];
    int k = a.kind;
    // A star has no meaning for "%p", whatever the argument turns out to be.
    if (conv == 'p' && nstars)
      report_star_with_p();
    if (k == VestaSafeArg::TYPE_E3DCOLOR || k <= VestaSafeArg::TYPE_NONE || k > VestaSafeArg::TYPE_LAST)
      continue;

    if (nstars == 0)
    {
      if (k == VestaSafeArg::TYPE_INT && (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X') &&
          plain_int(o, ct, n, conv, a.value.i))
        continue;
      if ((k == VestaSafeArg::TYPE_STR || k == VestaSafeArg::TYPE_PTR) && conv == 's' && plain_str(o, ct, n, a.value.s))
        continue;
    }

    switch (conv)
    {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      case 'c':
        if (k == VestaSafeArg::TYPE_STR)
          o.fmt("%s", a.value.s);
        else if (k == VestaSafeArg::TYPE_INT)
          c_fmt_int(o, ct, n, nstars, sv, a.value.i);
        else if (k == VestaSafeArg::TYPE_DOUBLE)
          c_fmt_int(o, ct, n, nstars, sv, trunc_to_int(a.value.d));
        else
          o.fmt("%p", a.value.p);
        break;
      case 'a':
      case 'A':
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        if (k == VestaSafeArg::TYPE_STR)
          o.fmt("%s", a.value.s);
        else if (k == VestaSafeArg::TYPE_INT)
          c_fmt_float(o, ct, n, nstars, sv, (double)a.value.i);
        else if (k == VestaSafeArg::TYPE_DOUBLE)
          c_fmt_float(o, ct, n, nstars, sv, a.value.d);
        else
          o.fmt("%p", a.value.p);
        break;
      case 's':
        if (k == VestaSafeArg::TYPE_STR || k == VestaSafeArg::TYPE_PTR)
        {
          // Narrow text only: "%ls" would read the bytes as wide characters.
          if (len_mod(ct, n) != LM_NONE)
          {
            int w = 1;
            for (int i = 1; i < n; i++)
              if (!strchr("hlLqjzt", ct[i]))
                ct[w++] = ct[i];
            ct[w] = 0;
            n = w;
          }
          c_fmt(o, ct, nstars, sv, (const char *)a.value.p);
        }
        else if (k == VestaSafeArg::TYPE_INT)
          o.fmt("%ld", (long)a.value.i);
        else if (k == VestaSafeArg::TYPE_DOUBLE)
          o.fmt("%g", a.value.d);
        else
          o.fmt("%p", a.value.p);
        break;
      case 'p':
        if (k == VestaSafeArg::TYPE_DOUBLE)
          o.fmt("%g", a.value.d);
        else if (k == VestaSafeArg::TYPE_INT)
          c_fmt(o, ct, nstars, sv, (const void *)(intptr_t)a.value.i);
        else
          c_fmt(o, ct, nstars, sv, a.value.p);
        break;
      default: break;
    }
  }
  if (!o.full)
    o.text(run, int(p - run));
  return o.finish();
}
} // namespace

int VestaSafeArg::count_len(const char *fmt, const VestaSafeArg *arg, int anum)
{
  CountOut o;
  return format_impl(o, fmt, arg, anum);
}

int VestaSafeArg::print_fmt(char *buf, int len, const char *fmt, const VestaSafeArg *arg, int anum)
{
  if (!buf || len <= 0)
    return 0;
  BufOut o(buf, len);
  return format_impl(o, fmt, arg, anum);
}

int VestaSafeArg::fprint_fmt(FILE *fp, const char *fmt, const VestaSafeArg *arg, int anum)
{
  if (!fp)
    return 0;
  FileOut o(fp);
  return format_impl(o, fmt, arg, anum);
}

int VestaSafeArg::mixed_print_fmt(char *buf, int len, const char *fmt, const void *arg, int anum)
{
  if (anum >= 0)
    return print_fmt(buf, len, fmt, (const VestaSafeArg *)arg, anum);
  if (!buf || len <= 0)
    return 0;
  va_list ap;
  va_copy(ap, *(va_list *)const_cast<void *>(arg));
  int r = vsnprintf(buf, len, fmt ? fmt : "", ap);
  va_end(ap);
  if (r < 0)
  {
    buf[0] = 0;
    return 0;
  }
  if (r < len)
    return r;
  buf[len - 1] = 0;
  return len - 1;
}

int VestaSafeArg::mixed_fprint_fmt(FILE *fp, const char *fmt, const void *arg, int anum)
{
  if (anum >= 0)
    return fprint_fmt(fp, fmt, (const VestaSafeArg *)arg, anum);
  if (!fp)
    return 0;
  va_list ap;
  va_copy(ap, *(va_list *)const_cast<void *>(arg));
  int r = vfprintf(fp, fmt ? fmt : "", ap);
  va_end(ap);
  return r;
}
