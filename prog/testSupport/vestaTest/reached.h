#pragma once
// For a state that another thread reaches without an event of its own: polled until it holds or the time
// is up. Standard library only.

#include <chrono>
#include <functional>
#include <thread>

namespace vesta_test
{
inline bool reached(const std::function<bool()> &cond, int ms, int step_ms = 5)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond())
  {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return true;
}
} // namespace vesta_test
