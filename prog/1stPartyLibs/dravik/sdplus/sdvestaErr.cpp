// Call-stack imprints and the engine's compile-error and run-time error handlers.

#include <sdplus/sdvestaErr.h>

#include <kernel/vestaAssert.h>
#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdvm.h>
#include <sdoradiv/sdfuncproto.h>
#include <sdoradiv/sdclosure.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
constexpr int WORK_BUFFER = 12288;

SDVestaSavedErrorStack saved_stack = {};

// Bounded writer: a piece that does not fit ends the text, cut, with the terminator in the last byte.
struct Writer
{
  SDChar *buf;
  SDInteger size;
  SDInteger pos = 0;
  bool cut = false;

  bool put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    if (cut)
      return false;
    SDInteger room = size - pos;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + pos, size_t(room), fmt, ap);
    va_end(ap);
    if (n < 0 || n >= room)
    {
      cut = true;
      return false;
    }
    pos += n;
    return true;
  }
  SDInteger result() const { return cut ? size - 1 : pos; }
};

// Length of s without a final suffix, dropped only when its first occurrence is at the very end.
int trimmed_len(const char *s, const char *suffix)
{
  int len = int(strlen(s));
  const char *at = strstr(s, suffix);
  if (at && at - s + int(strlen(suffix)) == len)
    return int(at - s);
  return len;
}

void put_local(Writer &w, HSDORADIVVM v, const SDChar *name, bool compact)
{
  SDObject o;
  sd_getstackobj(v, -1, &o);
  const void *addr = o._unVal.pRefCounted;
  switch (o._type)
  {
    case OT_NULL: w.put(compact ? "%s=null\n" : "[%s] NULL\n", name); break;
    case OT_INTEGER: w.put(compact ? "%s=%ld\n" : "[%s] %ld\n", name, long(o._unVal.nInteger)); break;
    case OT_FLOAT: w.put(compact ? "%s=%g\n" : "[%s] %.14g\n", name, double(o._unVal.fFloat)); break;
    case OT_BOOL: w.put(compact ? "%s=%s\n" : "[%s] %s\n", name, o._unVal.nInteger ? "true" : "false"); break;
    case OT_USERPOINTER:
      w.put(compact ? "%s=ptr %p\n" : "[%s] USERPOINTER 0x%p\n", name, o._unVal.pUserPointer);
      break;
    case OT_STRING:
    {
      const SDChar *s = sd_objtostring(&o);
      SDInteger len = sd_getsize(v, -1);
      const int limit = compact ? 100 : 1000;
      const bool whole = len <= limit + 6;
      if (!w.put(compact ? "%s=\"%.*s%s" : "[%s] \"%.*s%s", name, limit, s, whole ? "\"" : ""))
        break;
      if (whole)
        w.put("\n");
      else
        w.put("...(%d)\n", int(len));
      break;
    }
    default:
    {
      const char *c = nullptr, *f = nullptr;
      switch (o._type)
      {
        case OT_ARRAY: c = "%s:[]\n", f = "[%s] ARRAY 0x%p\n"; break;
        case OT_CLOSURE: c = "%s:fn\n", f = "[%s] CLOSURE 0x%p\n"; break;
        case OT_NATIVECLOSURE: c = "%s:C++\n", f = "[%s] NATIVECLOSURE 0x%p\n"; break;
        case OT_GENERATOR: c = "%s:gen\n", f = "[%s] GENERATOR 0x%p\n"; break;
        case OT_THREAD: c = "%s:thread\n", f = "[%s] THREAD 0x%p\n"; break;
        case OT_CLASS: c = "%s:class\n", f = "[%s] CLASS 0x%p\n"; break;
        case OT_WEAKREF: c = "%s:ref\n", f = "[%s] WEAKREF 0x%p\n"; break;
        case OT_TABLE: c = "%s:{}\n", f = "[%s] TABLE 0x%p\n"; break;
        case OT_USERDATA: c = "%s:userdata\n", f = "[%s] USERDATA 0x%p\n"; break;
        case OT_INSTANCE: c = "%s:inst\n", f = "[%s] INSTANCE 0x%p\n"; break;
        default: return;
      }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
      if (compact)
        w.put(c, name);
      else
        w.put(f, name, addr);
#pragma GCC diagnostic pop
    }
  }
}

SDInteger imprint_callstack(HSDORADIVVM v, SDChar *buf, SDInteger size, bool compact)
{
  if (size <= 0)
    return size - 1;
  Writer w{buf, size};
  buf[0] = 0;
  if (!w.put("CALLSTACK:\n"))
    return w.result();
  SDStackInfos si;
  for (SDInteger level = 1; SD_SUCCEEDED(sd_stackinfos(v, level, &si)); level++)
  {
    const char *fn = si.funcname ? si.funcname : "unknown";
    const char *src = si.source ? si.source : "unknown";
    const int line = int(si.line);
    if (!compact)
    {
      if (!w.put("*FUNCTION [%s()] %s line [%d]\n", fn, src, line))
        return w.result();
      continue;
    }
    const int fnLen = trimmed_len(fn, "()");
    if (level <= 11)
    {
      const char *shown = src;
      int srcLen = int(strlen(src));
      if (level >= 2 && si.source)
      {
        if (const char *slash = strrchr(src, '/'))
          shown = slash + 1;
        srcLen = trimmed_len(shown, ".nut");
      }
      if (!w.put("%.*s %.*s:%d\n", fnLen, fn, srcLen, shown, line))
        return w.result();
    }
    else if (!w.put("%.*s ?:%d\n", fnLen, fn, line))
      return w.result();
    if (level == 23)
    {
      if (!w.put("?\n"))
        return w.result();
      break;
    }
  }
  if (!w.put("\nLOCALS\n"))
    return w.result();
  for (SDUnsignedInteger level = 0; level < 10; level++)
    for (SDUnsignedInteger idx = 0;; idx++)
    {
      const SDChar *name = sd_getlocal(v, level, idx);
      if (!name)
        break;
      put_local(w, v, name, compact);
      sd_pop(v, 1);
      if (w.cut)
        return w.result();
    }
  return w.result();
}

// A registry slot on top of the stack; false (nothing pushed) when it is absent.
bool push_registry_slot(HSDORADIVVM v, const char *key)
{
  SDInteger top = sd_gettop(v);
  sd_pushregistrytable(v);
  sd_pushstring(v, key, -1);
  if (SD_FAILED(sd_rawget(v, -2)))
  {
    sd_reseterror(v);
    sd_settop(v, top);
    return false;
  }
  sd_remove(v, -2);
  return true;
}

SDUserPointer registry_pointer(HSDORADIVVM v, const char *key, const char *func, const char *cond)
{
  SDUserPointer p = nullptr;
  if (!push_registry_slot(v, key))
    return nullptr;
  if (SD_FAILED(sd_getuserpointer(v, -1, &p)))
  {
    p = nullptr;
    if (vesta_assert_failed(true, __FILE__, __LINE__, func, cond, nullptr))
      VES_DEBUG_BREAK();
  }
  sd_pop(v, 1);
  return p;
}

// Header and full imprint into buf; the text ends at the last byte when either was cut.
void write_report(HSDORADIVVM v, SDChar *buf, SDInteger size)
{
  if (size <= 0)
    return;
  buf[0] = 0;
  if (sd_gettop(v) == 0)
    return;
  const SDChar *err = nullptr;
  int n;
  if (sd_gettop(v) >= 2 && sd_gettype(v, 2) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, 2, &err)))
    n = snprintf(buf, size_t(size), "AN ERROR HAS OCCURED [%s]\n", err);
  else
    n = snprintf(buf, size_t(size), "AN ERROR HAS OCCURED [unknown]\n");
  if (n < 0 || n >= size)
    return;
  imprint_callstack(v, buf + n, size - n, false);
}

void sdvesta_printerror(HSDORADIVVM v)
{
  SDPRINTFUNCTION pf = sd_getprintfunc(v);
  if (!pf)
    return;
  static thread_local SDChar work[WORK_BUFFER];
  write_report(v, work, WORK_BUFFER);
  pf(v, "%s", work);
}

void _sdvesta_compiler_error(HSDORADIVVM v, const SDChar *desc, const SDChar *source, SDInteger line, SDInteger column,
  const SDChar *)
{
  if (SDPRINTFUNCTION ef = sd_geterrorfunc(v))
    ef(v, "%s line = (%d) column = (%d) : error %s\n", source ? source : "", int(line), int(column), desc ? desc : "");
}

SDInteger _ves_handle_err_wrapper(HSDORADIVVM v)
{
  sdvesta_savelasterrorstack(v);
  sdvesta_printerror(v);
  if (!push_registry_slot(v, "__error_handler"))
    return 0;
  sd_pop(v, 1);
  SDVestaErrorHandler handler = (SDVestaErrorHandler)registry_pointer(v, "__error_handler", "_get_error_handler",
    "SD_SUCCEEDED(sd_getuserpointer(vm, -1, &errorHandler))");
  if (!handler)
    return 0;
  SDChar *buf = (SDChar *)registry_pointer(v, "__error_buffer", "_get_error_buffer",
    "SD_SUCCEEDED(sd_getuserpointer(vm, -1, &errorBuffer))");
  SDInteger bufSize = 0;
  if (push_registry_slot(v, "__error_buffer_size"))
  {
    if (SD_FAILED(sd_getinteger(v, -1, &bufSize)))
    {
      bufSize = 0;
      if (vesta_assert_failed(true, __FILE__, __LINE__, "_get_error_buffer_size",
            "SD_SUCCEEDED(sd_getinteger(vm, -1, &errorBufferSize))", nullptr))
        VES_DEBUG_BREAK();
    }
    sd_pop(v, 1);
  }
  if (buf)
    write_report(v, buf, bufSize);
  if (v->_debughook_native)
    return 0;
  const SDChar *source = "unknown";
  int line = -1;
  if (v->_callsstacksize >= 2)
  {
    SDVM::CallInfo &ci = v->_callsstack[v->_callsstacksize - 2];
    if (sd_type(ci._closure) == OT_CLOSURE)
    {
      SDFunctionProto *proto = _closure(ci._closure)->_function;
      if (sd_type(proto->_sourcename) == OT_STRING)
      {
        source = _stringval(proto->_sourcename);
        line = int(proto->GetLine(ci._ip));
      }
    }
  }
  handler(buf && bufSize > 0 ? buf : "", source, line);
  return 0;
}
} // namespace

const SDVestaSavedErrorStack &sdvesta_saved_error_stack() { return saved_stack; }

extern "C" SDInteger sdvesta_printcallstack(HSDORADIVVM v, SDChar *buf, int size, bool compact)
{
  if (buf)
    return imprint_callstack(v, buf, size, compact);
  SDPRINTFUNCTION pf = sd_getprintfunc(v);
  if (!pf)
    return 0;
  static thread_local SDChar work[WORK_BUFFER];
  SDInteger res = imprint_callstack(v, work, WORK_BUFFER, compact);
  pf(v, "%s", work);
  return res;
}

extern "C" SDInteger sdvesta_imprint_exception_stack(HSDORADIVVM v, SDChar *buf, int size, bool compact)
{
  if (!buf)
  {
    sdvesta_printcallstack(v, nullptr, 0, compact);
    return 0;
  }
  if (size <= 0)
    return 0;
  imprint_callstack(v, buf, size, compact);
  return SDInteger(strlen(buf));
}

extern "C" SDRESULT sdvesta_savelasterrorstack(HSDORADIVVM v)
{
  memset(&saved_stack, 0, sizeof(saved_stack));
  SDRESULT res = SD_ERROR;
  SDStackInfos si;
  for (int level = 0; level < SDVestaSavedErrorStack::MAX_LEVELS; level++)
  {
    res = sd_stackinfos(v, level, &si);
    if (SD_FAILED(res))
      break;
    // copies: the machine's strings may be gone by the time anyone reads the record
    SDVestaSavedErrorStack::Level &l = saved_stack.levels[level];
    snprintf(l.funcName, sizeof(l.funcName), "%s", si.funcname ? si.funcname : "");
    snprintf(l.source, sizeof(l.source), "%s", si.source ? si.source : "");
    l.line = si.line;
    saved_stack.count = level + 1;
  }
  return res;
}

extern "C" void sdvesta_seterrorhandlers(HSDORADIVVM v)
{
  sd_setcompilererrorhandler(v, _sdvesta_compiler_error);
  sd_newclosure(v, _ves_handle_err_wrapper, 0);
  sd_seterrorhandler(v);
}

extern "C" void sdvesta_override_error_handler(HSDORADIVVM v, SDVestaErrorHandler handler, SDChar *buf, SDInteger bufSize)
{
  if (!(handler && buf && bufSize) &&
      vesta_assert_failed(false, __FILE__, __LINE__, "sdvesta_override_error_handler", "handler && buf && buf_size", nullptr))
    VES_DEBUG_BREAK();
  SDInteger top = sd_gettop(v);
  sd_pushregistrytable(v);
  sd_pushstring(v, "__error_handler", -1);
  sd_pushuserpointer(v, (SDUserPointer)handler);
  sd_newslot(v, -3, SDFalse);
  sd_pushstring(v, "__error_buffer", -1);
  sd_pushuserpointer(v, buf);
  sd_newslot(v, -3, SDFalse);
  sd_pushstring(v, "__error_buffer_size", -1);
  sd_pushinteger(v, bufSize);
  sd_newslot(v, -3, SDFalse);
  sd_settop(v, top);
  sdvesta_seterrorhandlers(v);
}

extern "C" bool ves_sd_is_errhandler_overriden(HSDORADIVVM v)
{
  SDUserPointer p = nullptr;
  if (!push_registry_slot(v, "__error_handler"))
    return false;
  bool ok = SD_SUCCEEDED(sd_getuserpointer(v, -1, &p)) && p;
  sd_pop(v, 1);
  return ok;
}
