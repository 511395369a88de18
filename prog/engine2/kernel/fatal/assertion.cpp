// The default reaction to a failed check: a formatted report raised as a fatal error.
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <stdio.h>
#include <string.h>

vgs_assertion_handler_t vgs_assertion_handler = &default_assertion_handler;

// Copies s doubling every '%', so that the text is not read as conversions when it becomes a format.
static const char *escape_percent(const char *s, char *buf, int size)
{
  if (!s)
    s = "";
  if (!strchr(s, '%'))
    return s;
  int o = 0;
  for (; *s && o < size - 1; s++)
  {
    if (*s == '%')
    {
      if (o + 2 > size - 1)
        break;
      buf[o++] = '%';
    }
    buf[o++] = *s;
  }
  buf[o] = 0;
  return buf;
}

bool default_assertion_handler(bool verify, const char *file, int line, const char *func, const char *cond, const char *fmt,
  const VestaSafeArg *args, int nargs)
{
  // With typed arguments the whole text is read as a format; escape the parts that come from the source.
  char efile[512], efunc[256], econd[1024];
  const char *f = file ? file : "", *fn = func ? func : "", *c = cond ? cond : "";
  if (nargs > 0)
  {
    f = escape_percent(f, efile, sizeof(efile));
    fn = escape_percent(fn, efunc, sizeof(efunc));
    c = escape_percent(c, econd, sizeof(econd));
  }

  char buf[1024];
  int r = snprintf(buf, sizeof(buf), "%s failed in %s:%d,%s() :\n\"%s\"%s%s\n", verify ? "verify" : "assert", f, line, fn, c,
    fmt ? "\n\n" : "", fmt ? fmt : "");
  if (r >= (int)sizeof(buf))
    memcpy(buf + sizeof(buf) - 4, "...", 4);

  _core_fatal_fmt(file, line, true, buf, args, nargs);
  return false;
}
