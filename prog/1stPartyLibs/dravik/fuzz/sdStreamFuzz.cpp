// Feeds arbitrary bytes to the compiled-closure reader: it must refuse or load, never touch memory it must not.
// A stream that loads must write back to the very same bytes it was read from.

#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdvm.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace
{
struct Input
{
  const uint8_t *data;
  size_t size, pos;
};

SDInteger read_input(SDUserPointer up, SDUserPointer p, SDInteger size)
{
  Input *in = (Input *)up;
  size_t n = in->size - in->pos < size_t(size) ? in->size - in->pos : size_t(size);
  memcpy(p, in->data + in->pos, n);
  in->pos += n;
  return SDInteger(n);
}

SDInteger write_output(SDUserPointer up, SDUserPointer p, SDInteger size)
{
  ((std::string *)up)->append((const char *)p, size_t(size));
  return size;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static HSDORADIVVM v = sd_open(1024);
  Input in{data, size, 0};
  SDInteger top = sd_gettop(v);
  if (SD_SUCCEEDED(sd_readclosure(v, read_input, &in)))
  {
    std::string out;
    if (SD_FAILED(sd_writeclosure(v, write_output, &out)) || out.size() != in.pos || memcmp(out.data(), data, out.size()))
      abort();
  }
  sd_settop(v, top);
  sd_collectgarbage(v);
  return 0;
}
