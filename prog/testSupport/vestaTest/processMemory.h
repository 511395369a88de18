#pragma once
// What the process holds now: its resident memory and its count of memory mappings, read from /proc/self
// after freed blocks went back to the system (the address sanitizer's quarantine included), so that two
// readings differ by what is really still held, not by what the allocator keeps for later.
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VESTA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESTA_TEST_ASAN 1
#endif
#endif
#ifdef VESTA_TEST_ASAN
// Empties the quarantine and returns free blocks; GCC ships no header that declares it.
extern "C" void __sanitizer_purge_allocator(void);
#endif

namespace vesta_test
{
struct ProcessMemory
{
  long long residentBytes = -1; // -1 when /proc could not be read
  long mappings = -1;
};

inline ProcessMemory process_memory()
{
#ifdef VESTA_TEST_ASAN
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
  ProcessMemory m;
  long long pages = 0, resident = 0;
  if (std::ifstream statm("/proc/self/statm"); statm >> pages >> resident)
    m.residentBytes = resident * sysconf(_SC_PAGESIZE);
  if (std::ifstream maps("/proc/self/maps"); maps)
  {
    m.mappings = 0;
    for (std::string line; std::getline(maps, line);) m.mappings++;
  }
  return m;
}
} // namespace vesta_test
