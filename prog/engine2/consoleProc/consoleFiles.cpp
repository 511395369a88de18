// Command files and batch files.

#include <consoleProc/console.h>

#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaFiles.h>

#include <limits.h>
#include <string.h>

static void con_print(const char *fmt, const char *arg = nullptr)
{
  VestaSafeArg a(arg ? arg : "");
  console::vprintf(fmt, &a, arg ? 1 : 0);
}

bool console::process_file(const char *filename)
{
  con_print("\nProcessing commands from %s", filename ? filename : "");
  file_ptr_t fp = filename && *filename ? vf_open(filename, VF_READ) : nullptr;
  if (!fp)
  {
    con_print("\nCan't open file");
    return false;
  }
  const int64_t len = vf_length(fp);
  char *buf = (len >= 0 && len < INT_MAX) ? (char *)tmpmem->tryAlloc(size_t(len) + 1) : nullptr;
  if (!buf)
  {
    vf_close(fp);
    con_print(len < 0 ? "\nError reading file" : "\nNot enough memory");
    return false;
  }
  const int got = len > 0 ? vf_read(fp, buf, (int)len) : 0;
  vf_close(fp);
  if (got < len)
  {
    tmpmem->free(buf);
    con_print("\nError reading file");
    return false;
  }
  buf[len] = 0;

  for (char *p = buf, *end = buf + len; p < end;)
  {
    char *e = p;
    while (e < end && *e != '\n' && *e != '\r' && *e != '\x1A')
      e++;
    *e = 0;
    if (e > p)
      console::command(p);
    p = e + 1;
  }
  tmpmem->free(buf);
  return true;
}

bool run_con_batch(const char *filename)
{
  if (!filename || !*filename)
  {
    logwarn("run_con_batch: not specified");
    return false;
  }
  file_ptr_t fp = vf_open(filename, VF_READ | VF_QUIET_MISSING);
  if (!fp)
  {
    logwarn("run_con_batch: not found - %s", filename);
    return false;
  }
  char buf[512];
  while (vf_gets(buf, sizeof(buf), fp))
  {
    buf[strcspn(buf, "\r\n")] = 0;
    if (buf[0] == '/' && buf[1] == '/')
      continue;
    debug("run_con_batch: [%s]", buf);
    console::command(buf);
  }
  vf_close(fp);
  return true;
}
