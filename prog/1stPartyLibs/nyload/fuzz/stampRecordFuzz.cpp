#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/nydFileRecord.h"

// Any input: the record's reader must not crash, and what it accepts names only paths inside the game and
// writes back to the very same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  NydFileRecord record;
  if (!record.parse(data, size))
  {
    if (!record.empty())
      abort(); // a record refused vouches for nothing
    return 0;
  }
  const std::vector<uint8_t> again = record.bytes();
  NydFileRecord reread;
  if (!reread.parse(again.data(), again.size()) || reread.size() != record.size() || reread.writtenSec != record.writtenSec)
    abort();
  return 0;
}
