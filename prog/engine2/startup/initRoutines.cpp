// Kernel and core start-up sequences, and the instance handle hand-over.
#include <startup/vestaInitRoutines.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <math/mathBase.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <stdint.h>
#include <time.h>

// The texture and window layers live above this room; they are called when the program links them.
void check_cpuid() __attribute__((weak));
void win32_set_instance(void *hinstance) __attribute__((weak));

unsigned vesta_random::g_rnd_seed = 1;

void default_crt_init_kernel_lib()
{
  init_profile_timer();
  init_quit_crit_sec();
  set_memory_thread_safe(true);
  if (check_cpuid)
    check_cpuid();
  vd_init_local_conv();
  init_main_thread_id();
}

void default_crt_init_core_lib()
{
  uint32_t x = uint32_t(uint64_t(time(nullptr)) + uint64_t(ref_time_ticks()));
  x *= 1759714724u;
  x ^= x >> 8;
  x -= 1255572915u;
  x ^= x << 8;
  x *= 458671337u;
  x ^= x >> 8;
  vesta_random::g_rnd_seed = x;
  init_math();
}

void apply_hinstance(void *hinstance, void * /*unused*/)
{
  if (win32_set_instance)
    win32_set_instance(hinstance);
}
