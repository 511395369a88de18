#include <kernel/restartProc.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <baseUtil/tab.h>

static constexpr int RSRT_TAG = vesta_log_tag("RSRT");

void (*loading_progress_point_cb)() = nullptr;

static Tab<RestartProc *> restart_procs(inimem);
static unsigned restart_flags = 0;

void SRestartProc::startupf(int f)
{
  if (inited != 0 || !(unsigned(f) & flags))
    return;
  inited = -1;
  startup();
  inited = 1;
  logmessage(RSRT_TAG, "  * %s initialized", procname());
}

void SRestartProc::shutdownf(int f)
{
  if (inited <= 0 || !(unsigned(f) & flags))
    return;
  inited = -1;
  shutdown();
  inited = 0;
  logmessage(RSRT_TAG, "  * %s uninitialized", procname());
}

void SRestartProc::destroy()
{
  if (inited == 0)
    return;
  inited = 0;
  shutdown();
}

static intptr_t find_index(RestartProc *p)
{
  for (intptr_t i = 0; i < restart_procs.size(); i++)
    if (restart_procs[i] == p)
      return i;
  return -1;
}

bool find_restart_proc(RestartProc *p) { return p && find_index(p) >= 0; }

bool remove_restart_proc(RestartProc *p)
{
  intptr_t i = p ? find_index(p) : -1;
  if (i < 0)
    return false;
  restart_procs.erase(i);
  return true;
}

bool del_restart_proc(RestartProc *p)
{
  if (!remove_restart_proc(p))
    return false;
  p->destroy();
  return true;
}

void add_restart_proc(RestartProc *p)
{
  if (!p)
    return;
  remove_restart_proc(p);
  int prio = p->priority;
  intptr_t n = restart_procs.size();
  intptr_t at = n;
  if (n > 0 && prio > restart_procs[0]->priority)
    at = 0;
  else
    for (intptr_t j = 1; j < n; j++)
      if (restart_procs[j - 1]->priority >= prio && restart_procs[j]->priority < prio)
      {
        at = j;
        break;
      }
  restart_procs.insert(at, 1, &p);
}

void set_restart_flags(int flags) { restart_flags |= unsigned(flags); }
int is_restart_required(int mask) { return int(restart_flags & unsigned(mask)); }

void startup_game(int flags, void (*before)(const char *), void (*after)(const char *))
{
  restart_flags &= ~0x80000000u;
  logmessage(RSRT_TAG, "@ start up, flags=%08X", flags & 0x7FFFFFFF);
  int t0 = get_time_msec();
  // The count is read again every time: a procedure may register others while it starts.
  for (intptr_t i = 0; i < restart_procs.size(); i++)
  {
    RestartProc *p = restart_procs[i];
    if (before)
      before(p->procname());
    int t1 = get_time_msec();
    if (loading_progress_point_cb)
      loading_progress_point_cb();
    p->startupf(flags);
    int dt = get_time_msec() - t1;
    if (dt > 0)
      logmessage(RSRT_TAG, "@ started %s in %d ms", p->procname(), dt);
    if (after)
      after(p->procname());
  }
  logmessage(RSRT_TAG, "@ start up in %d ms", get_time_msec() - t0);
  restart_flags &= ~(unsigned(flags) | 0x80000000u);
  if (loading_progress_point_cb)
    loading_progress_point_cb();
}

void shutdown_game(int flags)
{
  logmessage(RSRT_TAG, "@ shut down, flags=%08X", flags & 0x7FFFFFFF);
  int t0 = get_time_msec();
  for (intptr_t i = restart_procs.size() - 1; i >= 0; i--)
  {
    if (i >= restart_procs.size()) // a shutdown may have taken procedures out
      continue;
    RestartProc *p = restart_procs[i];
    int t1 = get_time_msec();
    p->shutdownf(flags);
    int dt = get_time_msec() - t1;
    if (dt > 0)
      logmessage(RSRT_TAG, "@ shut down %s in %d ms", p->procname(), dt);
    if (flags & RESTART_REMOVE_PROCS)
      remove_restart_proc(p);
  }
  logmessage(RSRT_TAG, "@ shutdown in %d ms", get_time_msec() - t0);
}
