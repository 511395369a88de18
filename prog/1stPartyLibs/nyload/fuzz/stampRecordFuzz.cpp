#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <zlib.h>

#include "src/nydFileRecord.h"

namespace
{
// What the reader accepts names only paths inside the game and writes back to a record read the same.
void readOne(const uint8_t *data, size_t size)
{
  NydFileRecord record;
  if (!record.parse(data, size))
  {
    if (!record.empty())
      abort(); // a record refused vouches for nothing
    return;
  }
  const std::vector<uint8_t> again = record.bytes();
  NydFileRecord reread;
  if (!reread.parse(again.data(), again.size()) || reread.size() != record.size() || reread.writtenSec != record.writtenSec ||
      reread.bytes() != again)
    abort();
}
} // namespace

// Any input as it is, and again with its checksum made right, so that the reader's checks past the
// checksum (counts, lengths, names) meet every shape of input too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  readOne(data, size);
  std::vector<uint8_t> sealed(data, data + size);
  const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), data, uInt(size)));
  for (int i = 0; i < 4; i++)
    sealed.push_back(uint8_t(crc >> (8 * i)));
  readOne(sealed.data(), sealed.size());
  return 0;
}
