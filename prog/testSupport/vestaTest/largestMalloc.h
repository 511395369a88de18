#pragma once
// The largest malloc of the process within one scope, noted through the sanitizer's allocation hooks:
// for tests that a size word alone does not decide an allocation. Standard library only.

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t), void (*)(const volatile void *))
  __attribute__((weak));

namespace vesta_test
{
class LargestMalloc
{
public:
  // Whether allocations can be noted at all: only a sanitizer's runtime has the hooks.
  static bool available()
  {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_install_malloc_and_free_hooks(
                                    [](const volatile void *, size_t sz) {
                                      if (!noting().load(std::memory_order_relaxed))
                                        return;
                                      size_t was = largest().load(std::memory_order_relaxed);
                                      while (sz > was && !largest().compare_exchange_weak(was, sz))
                                      {
                                      }
                                    },
                                    [](const volatile void *) {}) != 0;
    return installed;
  }

  LargestMalloc()
  {
    largest() = 0;
    noting() = true;
  }
  ~LargestMalloc() { noting() = false; }
  LargestMalloc(const LargestMalloc &) = delete;
  LargestMalloc &operator=(const LargestMalloc &) = delete;

  // The largest block asked for since the scope began.
  size_t bytes() const { return largest().load(); }

private:
  static std::atomic<bool> &noting()
  {
    static std::atomic<bool> on{false};
    return on;
  }
  static std::atomic<size_t> &largest()
  {
    static std::atomic<size_t> most{0};
    return most;
  }
};
} // namespace vesta_test
