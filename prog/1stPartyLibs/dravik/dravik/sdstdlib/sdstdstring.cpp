// The string library: formatting, trimming, splitting, escaping, prefix tests and the regexp class.

#include "sdstdlib.h"
#include "sdstdrex.h"

#include <sdoradiv/sdarray.h>
#include <sdoradiv/sdbaselib.h>
#include <sdoradiv/sdclass.h>
#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdtable.h>

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

using namespace sdlib;

namespace
{
constexpr SDInteger MAX_FORMAT_LEN = 20;
constexpr SDInteger MAX_WFORMAT_LEN = 3;
constexpr SDInteger ADDITIONAL_FORMAT_SPACE = 100;

inline bool is_space(SDChar c) { return c >= 0 && isspace(c); }
inline bool isfmtchr(SDChar c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

SDInteger fail(HSDORADIVVM v, const char *text) { return throwerror(v, text); }

// Copies one conversion ("%" flags width . precision conversion) into fmt; n is the byte after "%".
SDInteger validate_format(HSDORADIVVM v, SDChar *fmt, const SDChar *src, SDInteger n, SDInteger &width)
{
  SDChar swidth[MAX_WFORMAT_LEN];
  SDInteger wc = 0, start = n;
  fmt[0] = '%';
  while (isfmtchr(src[n]))
    n++;
  while (src[n] >= '0' && src[n] <= '9')
  {
    swidth[wc++] = src[n++];
    if (wc >= MAX_WFORMAT_LEN)
      return fail(v, "width format too long");
  }
  swidth[wc] = 0;
  width = wc > 0 ? strtol(swidth, nullptr, 10) : 0;
  if (src[n] == '.')
  {
    n++;
    wc = 0;
    while (src[n] >= '0' && src[n] <= '9')
    {
      swidth[wc++] = src[n++];
      if (wc >= MAX_WFORMAT_LEN)
        return fail(v, "precision format too long");
    }
    swidth[wc] = 0;
    if (wc > 0)
      width += strtol(swidth, nullptr, 10);
  }
  if (n - start > MAX_FORMAT_LEN)
    return fail(v, "format too long");
  memcpy(&fmt[1], &src[start], size_t(n - start + 1));
  fmt[n - start + 2] = 0;
  return n;
}
} // namespace

SDRESULT sdstd_format(HSDORADIVVM v, SDInteger nformatstringidx, SDInteger *outlen, SDChar **output)
{
  const SDObjectPtr &fo = arg(v, nformatstringidx);
  if (sd_type(fo) != OT_STRING)
  {
    SDObjectPtr shown(v->PrintObjVal(fo));
    v->Raise_Error("wrong argument type, expected '%s' got '%.50s'", "string", _stringval(shown));
    return SD_ERROR;
  }
  SDObjectPtr fmtstr(fo);
  const SDChar *format = _stringval(fmtstr);
  SDInteger format_size = _string(fmtstr)->_len;
  SDInteger allocated = format_size + 2;
  SDChar *dest = v->_sharedstate->TryGetScratchPad(allocated);
  if (!dest)
    return nomem(v, "a string", allocated, "bytes");
  SDChar fmt[MAX_FORMAT_LEN + 8];
  SDInteger n = 0, i = 0, nparam = nformatstringidx + 1, w = 0;
  while (n < format_size)
  {
    if (format[n] != '%')
    {
      dest[i++] = format[n++];
      continue;
    }
    if (format[n + 1] == '%')
    {
      dest[i++] = '%';
      n += 2;
      continue;
    }
    n++;
    if (nparam > gettop(v))
      return fail(v, "not enough parameters for the given format string");
    n = validate_format(v, fmt, format, n, w);
    if (n < 0)
      return SD_ERROR;
    SDInteger addlen = 0, ti = 0;
    SDChar valtype = 0;
    SDObjectPtr ts;
    SDFloat tf = 0;
    const SDObjectPtr &a = arg(v, nparam);
    switch (format[n])
    {
      case 's':
        if (sd_type(a) != OT_STRING)
          return fail(v, "string expected for the specified format");
        ts = a;
        addlen = _string(a)->_len + w + 1;
        valtype = 's';
        break;
      case 'i':
      case 'd':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      {
        // 64-bit values: "ll" goes in before the conversion byte
        size_t fpos = strlen(fmt) - 1;
        SDChar f = fmt[fpos];
        fmt[fpos++] = 'l';
        fmt[fpos++] = 'l';
        fmt[fpos++] = f;
        fmt[fpos] = 0;
        if (!toint(a, ti))
          return fail(v, "integer expected for the specified format");
        addlen = ADDITIONAL_FORMAT_SPACE + w + 1;
        valtype = 'i';
        break;
      }
      case 'c':
        if (!toint(a, ti))
          return fail(v, "integer expected for the specified format");
        addlen = ADDITIONAL_FORMAT_SPACE + w + 1;
        valtype = 'c';
        break;
      case 'f':
      case 'g':
      case 'G':
      case 'e':
      case 'E':
        if (sd_type(a) == OT_FLOAT)
          tf = _float(a);
        else if (sd_type(a) == OT_INTEGER)
          tf = SDFloat(_integer(a));
        else
          return fail(v, "float expected for the specified format");
        addlen = ADDITIONAL_FORMAT_SPACE + w + 1;
        valtype = 'f';
        break;
      default: return fail(v, "invalid format");
    }
    n++;
    allocated += addlen + 1;
    dest = v->_sharedstate->TryGetScratchPad(allocated);
    if (!dest)
      return nomem(v, "a string", allocated, "bytes");
    size_t room = size_t(allocated - i);
    int written = 0;
    switch (valtype)
    {
      case 's': written = snprintf(&dest[i], room, fmt, _stringval(ts)); break;
      case 'i': written = snprintf(&dest[i], room, fmt, (long long)ti); break;
      case 'c': written = snprintf(&dest[i], room, fmt, int(ti)); break; // %c takes an int
      case 'f': written = snprintf(&dest[i], room, fmt, double(tf)); break;
      default: break;
    }
    if (written < 0)
      return fail(v, "invalid format");
    i += written;
    nparam++;
  }
  dest[i] = 0;
  *outlen = i;
  *output = dest;
  return SD_OK;
}

void sdstd_pushstringf(HSDORADIVVM v, const SDChar *fmt, ...)
{
  SDInteger size = 256;
  for (;;)
  {
    SDChar *buf = v->_sharedstate->GetScratchPad(size);
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, size_t(size), fmt, ap);
    va_end(ap);
    if (r < 0)
    {
      v->PushNull();
      return;
    }
    if (r < size)
    {
      v->Push(SDObjectPtr(newstr(v, buf, r)));
      return;
    }
    size = r + 1;
  }
}

namespace
{
SDInteger str_format(HSDORADIVVM v)
{
  SDChar *dest = nullptr;
  SDInteger len = 0;
  if (SD_FAILED(sdstd_format(v, 2, &len, &dest)))
    return SD_ERROR;
  SDString *r = SDString::TryCreate(v->_sharedstate, dest, len);
  if (!r)
    return nomem(v, "a string", len, "bytes");
  return push(v, SDObjectPtr(r));
}

SDInteger str_printf(HSDORADIVVM v)
{
  SDChar *dest = nullptr;
  SDInteger len = 0;
  if (SD_FAILED(sdstd_format(v, 2, &len, &dest)))
    return SD_ERROR;
  if (SDPRINTFUNCTION pf = v->_sharedstate->_printfunc)
    pf(v, "%s", dest);
  return 0;
}

void strip_ends(SDString *s, const SDChar **start, const SDChar **end)
{
  const SDChar *str = s->_val;
  SDInteger len = s->_len;
  if (len == 0)
  {
    *start = *end = str;
    return;
  }
  const SDChar *t = str;
  while (*t && is_space(*t))
    t++;
  *start = t;
  const SDChar *e = str + len - 1;
  while (e >= t && is_space(*e))
    e--;
  *end = e + 1;
}

SDInteger str_strip(HSDORADIVVM v)
{
  const SDChar *s, *e;
  strip_ends(_string(arg(v, 2)), &s, &e);
  return push(v, SDObjectPtr(newstr(v, s, e > s ? e - s : 0)));
}

SDInteger str_lstrip(HSDORADIVVM v)
{
  const SDChar *t = _stringval(arg(v, 2));
  while (*t && is_space(*t))
    t++;
  return push(v, SDObjectPtr(newstr(v, t)));
}

SDInteger str_rstrip(HSDORADIVVM v)
{
  SDString *s = _string(arg(v, 2));
  const SDChar *e = s->_val + s->_len - 1;
  while (e >= s->_val && is_space(*e))
    e--;
  return push(v, SDObjectPtr(newstr(v, s->_val, e + 1 - s->_val)));
}

SDInteger str_split(HSDORADIVVM v)
{
  SDObjectPtr subj(arg(v, 2)), seps(arg(v, 3));
  bool skipempty = gettop(v) > 3 && !SDVM::IsFalse(arg(v, 4));
  if (_string(seps)->_len == 0)
    return fail(v, "empty separators string");
  const SDChar *str = _stringval(subj), *sep = _stringval(seps);
  SDArray *a = SDArray::Create(v->_sharedstate, 0);
  SDObjectPtr hold(a);
  const SDChar *start = str;
  for (; *str; str++)
  {
    if (!strchr(sep, *str))
      continue;
    if (!(skipempty && str == start))
      a->Append(SDObjectPtr(newstr(v, start, str - start)));
    start = str + 1;
  }
  if (str > start)
    a->Append(SDObjectPtr(newstr(v, start, str - start)));
  return push(v, hold);
}

SDInteger str_escape(HSDORADIVVM v)
{
  SDObjectPtr so(arg(v, 2));
  SDString *s = _string(so);
  if (s->_len == 0)
    return push(v, so);
  SDChar *dest = v->_sharedstate->TryGetScratchPad(s->_len * 4 + 1);
  if (!dest)
    return nomem(v, "a string", s->_len * 4 + 1, "bytes");
  SDInteger o = 0;
  bool changed = false;
  static const char hex[] = "0123456789abcdef";
  for (SDInteger i = 0; i < s->_len; i++)
  {
    unsigned char c = (unsigned char)s->_val[i];
    SDChar esc = 0;
    switch (c)
    {
      case 0: esc = '0'; break;
      case 0x07: esc = 'a'; break;
      case 0x08: esc = 'b'; break;
      case 0x09: esc = 't'; break;
      case 0x0A: esc = 'n'; break;
      case 0x0B: esc = 'v'; break;
      case 0x0C: esc = 'f'; break;
      case 0x0D: esc = 'r'; break;
      case '"':
      case '\'':
      case '\\': esc = SDChar(c); break;
      default: break;
    }
    if (esc)
    {
      dest[o++] = '\\';
      dest[o++] = esc;
      changed = true;
    }
    else if (c >= 0x20 && c <= 0x7E)
      dest[o++] = SDChar(c);
    else
    {
      dest[o++] = '\\';
      dest[o++] = 'x';
      dest[o++] = hex[c >> 4];
      dest[o++] = hex[c & 15];
      changed = true;
    }
  }
  if (!changed)
    return push(v, so);
  return push(v, SDObjectPtr(newstr(v, dest, o)));
}

SDInteger str_startswith(HSDORADIVVM v)
{
  SDString *s = _string(arg(v, 2)), *p = _string(arg(v, 3));
  return push(v, SDObjectPtr(p->_len <= s->_len && memcmp(s->_val, p->_val, size_t(p->_len)) == 0));
}

SDInteger str_endswith(HSDORADIVVM v)
{
  SDString *s = _string(arg(v, 2)), *p = _string(arg(v, 3));
  return push(v, SDObjectPtr(p->_len <= s->_len && memcmp(s->_val + s->_len - p->_len, p->_val, size_t(p->_len)) == 0));
}

// ---- regexp class ----

int rex_typetag_storage;
SDUserPointer const rex_typetag = &rex_typetag_storage;

bool has_rex_tag(const SDObjectPtr &o)
{
  if (sd_type(o) != OT_INSTANCE)
    return false;
  for (SDClass *c = _instance(o)->_class; c; c = c->_base)
    if (c->_typetag == rex_typetag)
      return true;
  return false;
}

SDInteger rex_release_hook(SDUserPointer p, SDInteger)
{
  sdstd_rex_free((SDRex *)p);
  return 1;
}

// The compiled expression of `this`; an instance whose constructor never ran is an error.
SDRex *get_rex(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  if (!has_rex_tag(self))
  {
    throwerror(v, "invalid type tag");
    return nullptr;
  }
  SDRex *rex = (SDRex *)_instance(self)->_userpointer;
  if (!rex)
    throwerror(v, "regexp object has no compiled pattern");
  return rex;
}

SDInteger rex_constructor(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  if (!has_rex_tag(self))
    return fail(v, "invalid type tag");
  if (_instance(self)->_userpointer)
    return fail(v, "invalid regexp object");
  const SDChar *error = nullptr;
  SDRex *rex = sdstd_rex_compile(v->_sharedstate->_alloc_ctx, _stringval(arg(v, 2)), &error);
  if (!rex)
    return fail(v, error ? error : "invalid regexp");
  _instance(self)->_userpointer = rex;
  _instance(self)->_hook = rex_release_hook;
  return 0;
}

SDObjectPtr range_table(HSDORADIVVM v, SDInteger b, SDInteger e)
{
  SDObjectPtr t(SDTable::Create(v->_sharedstate, 2));
  _table(t)->NewSlot(SDObjectPtr(newstr(v, "begin")), SDObjectPtr(b));
  _table(t)->NewSlot(SDObjectPtr(newstr(v, "end")), SDObjectPtr(e));
  return t;
}

// The subject from the start offset, clamped to the string.
const SDChar *subject_from(HSDORADIVVM v, SDString *s)
{
  SDInteger start = 0;
  if (gettop(v) > 2)
    toint(arg(v, 3), start);
  if (start < 0)
    start = 0;
  if (start > s->_len)
    start = s->_len;
  return s->_val + start;
}

SDInteger rex_search(HSDORADIVVM v)
{
  SDRex *rex = get_rex(v);
  if (!rex)
    return SD_ERROR;
  SDObjectPtr so(arg(v, 2));
  SDString *s = _string(so);
  const SDChar *b, *e;
  if (!sdstd_rex_search(rex, subject_from(v, s), &b, &e))
    return 0;
  return push(v, range_table(v, b - s->_val, e - s->_val));
}

SDInteger rex_match(HSDORADIVVM v)
{
  SDRex *rex = get_rex(v);
  if (!rex)
    return SD_ERROR;
  return push(v, SDObjectPtr(bool(sdstd_rex_match(rex, _stringval(arg(v, 2))))));
}

SDInteger rex_capture(HSDORADIVVM v)
{
  SDRex *rex = get_rex(v);
  if (!rex)
    return SD_ERROR;
  SDObjectPtr so(arg(v, 2));
  SDString *s = _string(so);
  const SDChar *b, *e;
  if (!sdstd_rex_search(rex, subject_from(v, s), &b, &e))
    return 0;
  SDInteger n = sdstd_rex_getsubexpcount(rex);
  SDArray *a = SDArray::Create(v->_sharedstate, 0);
  SDObjectPtr hold(a);
  for (SDInteger i = 0; i < n; i++)
  {
    SDRexMatch m;
    sdstd_rex_getsubexp(rex, i, &m);
    if (m.len > 0)
      a->Append(range_table(v, m.begin - s->_val, m.begin - s->_val + m.len));
    else
      a->Append(range_table(v, 0, 0));
  }
  return push(v, hold);
}

SDInteger rex_subexpcount(HSDORADIVVM v)
{
  SDRex *rex = get_rex(v);
  if (!rex)
    return SD_ERROR;
  return push(v, SDObjectPtr(sdstd_rex_getsubexpcount(rex)));
}

SDInteger rex_typeof(HSDORADIVVM v) { return push(v, SDObjectPtr(newstr(v, "regexp"))); }

const SDRegFunction rexobj_funcs[] = {{"constructor", rex_constructor, 2, ".s"}, {"search", rex_search, -2, "xsn"},
  {"match", rex_match, 2, "xs"}, {"capture", rex_capture, -2, "xsn"}, {"subexpcount", rex_subexpcount, 1, "x"},
  {"_typeof", rex_typeof, 1, "x"}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction stringlib_funcs[] = {{"format", str_format, -2, ".s"}, {"printf", str_printf, -2, ".s"},
  {"strip", str_strip, 2, ".s"}, {"lstrip", str_lstrip, 2, ".s"}, {"rstrip", str_rstrip, 2, ".s"},
  {"split", str_split, -3, ".ssb"}, {"escape", str_escape, 2, ".s"}, {"startswith", str_startswith, 3, ".ss"},
  {"endswith", str_endswith, 3, ".ss"}, {nullptr, nullptr, 0, nullptr}};
} // namespace

SDInteger sdstd_register_stringlib(HSDORADIVVM v)
{
  SDObjectPtr t(v->Top());
  SDObjectPtr cls(SDClass::Create(v->_sharedstate, nullptr));
  _class(cls)->_typetag = rex_typetag;
  sdlib_register(v, cls, rexobj_funcs);
  v->NewSlot(t, SDObjectPtr(newstr(v, "regexp")), cls, false);
  sdlib_register(v, t, stringlib_funcs);
  return 0;
}
