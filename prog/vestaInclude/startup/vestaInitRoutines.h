#pragma once

// Start-up routines that main calls right after vgs_init_argv (see kernel/vestaArgv.h).

// Kernel start-up: profile timer, quit lock, thread-safe heaps, processor check, case tables, and the
// calling thread becomes the main thread.
void default_crt_init_kernel_lib();
// Core start-up: seeds the engine's random generator from the clocks and initialises the math tables.
void default_crt_init_core_lib();
// Hands the application instance handle to the window layer; the second pointer is ignored.
void apply_hinstance(void *hinstance, void *unused);

namespace vesta_random
{
// Seed of the engine's random generator.
extern unsigned g_rnd_seed;
} // namespace vesta_random
