// The system library, over the C library.

#include "sdstdsystem.h"

#include <sdoradiv/sdbaselib.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace
{
SDInteger _system_getenv(HSDORADIVVM v)
{
  const SDChar *name = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &name)))
    return SD_ERROR;
  const char *value = getenv(name);
  if (!value)
    return 0;
  sd_pushstring(v, value, -1);
  return 1;
}

SDInteger _system_system(HSDORADIVVM v)
{
  const SDChar *cmd = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &cmd)))
    return SD_ERROR;
  sd_pushinteger(v, system(cmd));
  return 1;
}

SDInteger _system_clock(HSDORADIVVM v)
{
  sd_pushfloat(v, SDFloat(float(clock()) * 1e-6f));
  return 1;
}

SDInteger _system_time(HSDORADIVVM v)
{
  sd_pushinteger(v, SDInteger(time(nullptr)));
  return 1;
}

void set_slot(HSDORADIVVM v, const char *name, SDInteger value)
{
  sd_pushstring(v, name, -1);
  sd_pushinteger(v, value);
  sd_rawset(v, -3);
}

SDInteger _system_date(HSDORADIVVM v)
{
  time_t t;
  SDInteger format = 'l';
  if (sd_gettop(v) > 1)
  {
    SDInteger it = 0;
    sd_getinteger(v, 2, &it);
    t = time_t(it);
    if (sd_gettop(v) > 2)
      sd_getinteger(v, 3, &format);
  }
  else
    t = time(nullptr);
  // the reentrant forms: same results without the shared buffers
  struct tm tmv;
  const struct tm *date = format == 'u' ? gmtime_r(&t, &tmv) : localtime_r(&t, &tmv);
  if (!date)
    return sd_throwerror(v, "crt api failure");
  sd_newtable(v);
  set_slot(v, "sec", date->tm_sec);
  set_slot(v, "min", date->tm_min);
  set_slot(v, "hour", date->tm_hour);
  set_slot(v, "day", date->tm_mday);
  set_slot(v, "month", date->tm_mon);
  set_slot(v, "year", SDInteger(date->tm_year) + 1900);
  set_slot(v, "wday", date->tm_wday);
  set_slot(v, "yday", date->tm_yday);
  return 1;
}

SDInteger _system_remove(HSDORADIVVM v)
{
  const SDChar *path = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &path)))
    return SD_ERROR;
  if (remove(path) == -1)
    return sd_throwerror(v, "remove() failed");
  return 0;
}

SDInteger _system_rename(HSDORADIVVM v)
{
  const SDChar *oldname = nullptr, *newname = nullptr;
  if (SD_FAILED(sd_getstring(v, 2, &oldname)) || SD_FAILED(sd_getstring(v, 3, &newname)))
    return SD_ERROR;
  if (rename(oldname, newname) == -1)
    return sd_throwerror(v, "rename() failed");
  return 0;
}

const SDRegFunction systemlib_funcs[] = {{"getenv", _system_getenv, 2, ".s"}, {"system", _system_system, 2, ".s"},
  {"clock", _system_clock, 0, nullptr}, {"time", _system_time, 1, nullptr}, {"date", _system_date, -1, ".nn"},
  {"remove", _system_remove, 2, ".s"}, {"rename", _system_rename, 3, ".ss"}, {nullptr, nullptr, 0, nullptr}};
} // namespace

extern "C" SDInteger sdstd_register_systemlib(HSDORADIVVM v)
{
  SDInteger top = sd_gettop(v);
  for (const SDRegFunction *r = systemlib_funcs; r->name; r++)
  {
    sd_pushstring(v, r->name, -1);
    sd_newclosure(v, r->f, 0);
    sd_setparamscheck(v, r->nparamscheck, r->typemask);
    sd_setnativeclosurename(v, -1, r->name);
    sd_newslot(v, -3, SDFalse);
  }
  sd_settop(v, top);
  return 0;
}

extern "C" SDInteger sdstd_register_command_line_args(HSDORADIVVM v, int argc, char **argv)
{
  SDInteger top = sd_gettop(v);
  sd_pushroottable(v);
  sd_pushstring(v, "__argv", -1);
  sd_newarray(v, 0);
  for (int i = 0; i < argc; i++)
  {
    sd_pushstring(v, argv[i], -1);
    sd_arrayappend(v, -2);
  }
  sd_newslot(v, -3, SDFalse);
  sd_settop(v, top);
  return 0;
}
