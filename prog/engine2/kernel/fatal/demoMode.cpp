// Idle time-out of unattended demonstration stations.
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>

static bool launchedAsDemo = false;
static int demoIdleTimeout = 0;
static int idleStartT = 0;

void vesta_force_demo_mode(bool demo, int timeout_ms)
{
  measure_cpu_freq();
  launchedAsDemo = demo;
  demoIdleTimeout = timeout_ms;
  // The idle period counts from this call, so forcing the mode again restarts it.
  idleStartT = get_time_msec();
  logmessage(LOGLEVEL_DEBUG, "force %s mode, timeout=%d ms, idleStartT=%d", demo ? "DEMO" : "normal", timeout_ms, idleStartT);
}

bool vesta_is_demo_mode() { return launchedAsDemo; }
void vesta_demo_reset_idle_timer() { idleStartT = get_time_msec(); }

bool vesta_demo_check_idle_timeout()
{
  // A timeout of 0 means that demo mode never expires.
  if (!launchedAsDemo || demoIdleTimeout == 0)
    return false;
  // With idleStartT at 5000 and a timeout of 60000 this turns true at 65000 ms.
  return get_time_msec() >= (int)((unsigned)idleStartT + (unsigned)demoIdleTimeout);
}

void vesta_demo_idle_timer_set_IS(bool) {}
void vesta_demo_final_quit(const char *) {}
