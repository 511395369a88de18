#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nyvora2/nyBencode.h>

// Any input: the reader must not crash; an accepted tree writes canonical bencode that reads back
// to the same text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<uint8_t> bytes(data, data + size);
  std::vector<uint8_t> digest;
  NyBencoder t;
  bool torrent = t.decodeTorrent(bytes, digest);
  NyBencoder b;
  bool plain = b.decode(bytes);
  if (torrent != plain)
    abort();
  if (!plain)
    return 0;
  std::string once;
  if (!b.save(once))
    abort(); // everything bencode reads, it can write
  NyBencoder again;
  std::string twice;
  if (!again.decode(once) || !again.save(twice) || twice != once)
    abort();
  return 0;
}
