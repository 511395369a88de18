#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nyvora2/nyJson.h>

// Any input: the reader must not crash; what it accepts and the writer can write must read back
// to a tree that writes the same text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  NyJsoner j;
  if (!j.decode(std::string((const char *)data, size)))
    return 0;
  std::string once;
  if (!j.save(once))
    return 0;
  NyJsoner again;
  if (!again.decode(once))
    abort();
  std::string twice;
  if (!again.save(twice) || twice != once)
    abort();
  return 0;
}
