#include <nyvora2/nySystem.h>

#include <cstdio>
#include <unistd.h>

namespace NySystem
{
void sleep(uint32_t ms)
{
  // A zero pause still gives other threads a chance to run.
  if (ms == 0)
  {
    usleep(30);
    return;
  }
  usleep(static_cast<useconds_t>(static_cast<uint32_t>(ms * 1000u)));
}

std::string getSystemId()
{
  char buf[64];
  snprintf(buf, sizeof(buf), "%s_%s", "unknown", "");
  return buf;
}
} // namespace NySystem
