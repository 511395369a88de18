// Feeds arbitrary bytes to the stream front-end (binary versions 1 to 3, packed and wrapped
// forms, text). Whatever loads must write and read back unchanged.

#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>
#include <kernel/vestaAssert.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <initializer_list>

namespace
{
struct QuietPipe : DataBlock::IErrorReporterPipe
{
  void reportError(const char *, bool) override {}
};

// "Packing" for the fuzzer: the packed bytes are the unpacked ones.
void copy_unpack(void *dst, int unpacked, IGenLoad &crd, int packed)
{
  int n = packed < unpacked ? packed : unpacked;
  if (n > 0)
    crd.read(dst, n);
}

void setup()
{
  DataBlock::fatalOnLoadFailed = false;
  DataBlock::fatalOnBadVarType = false;
  DataBlock::fatalOnMissingFile = false;
  DataBlock::parseIncludesAsParams = true;
  DataBlock::unpackHandler = &copy_unpack;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *, int) {
    return false;
  };
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool once = (setup(), true);
  (void)once;
  if (size > (1 << 20))
    return 0;
  // huge declared unpacked sizes are legal but only make the run slow
  if (size >= 12 && data[0] == 0 && data[1] == 'B' && data[2] == 'B' && (data[3] == 'z' || data[3] == 'Z'))
  {
    uint32_t u;
    memcpy(&u, data + 4, 4);
    if (data[3] == 'Z')
      u = __builtin_bswap32(u);
    if (u > (1u << 20))
      return 0;
  }
  QuietPipe pipe;
  DataBlock::InstallReporterRAII rep(&pipe);

  DataBlock blk;
  {
    InPlaceMemLoadCB crd(data, int(size));
    if (!blk.loadFromStream(crd, "fuzz.bin", unsigned(size)))
      return 0;
  }
  for (bool le : {true, false})
  {
    DynamicMemGeneralSaveCB bin(tmpmem, 0, 4096);
    blk.saveToStream(bin, le);
    if (!bin.size())
      continue; // a tree the format can't hold is refused
    InPlaceMemLoadCB crd(bin.data(), bin.size());
    DataBlock back;
    if (!back.loadFromStream(crd, "fuzz.bin", unsigned(bin.size())) || !(back == blk))
      abort();
  }
  DynamicMemGeneralSaveCB text(tmpmem, 0, 4096);
  blk.saveText(text, 0);
  return 0;
}
