// Feeds arbitrary bytes to the BLK text parser. Includes are kept as params so that the input
// never opens files; whatever parses must survive the binary form unchanged.

#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>
#include <kernel/vestaAssert.h>
#include <stdint.h>
#include <stdlib.h>

namespace
{
struct QuietPipe : DataBlock::IErrorReporterPipe
{
  void reportError(const char *, bool) override {}
};

void setup()
{
  DataBlock::fatalOnLoadFailed = false;
  DataBlock::fatalOnBadVarType = false;
  DataBlock::fatalOnMissingFile = false;
  DataBlock::parseIncludesAsParams = true;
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
  QuietPipe pipe;
  DataBlock::InstallReporterRAII rep(&pipe);
  // the first byte picks the optional syntax so that both forms get covered
  DataBlock::allowSimpleString = size > 0 && (data[0] & 1);
  DataBlock::allowVarTypeChange = size > 0 && (data[0] & 2);

  DataBlock blk;
  if (!blk.loadText((const char *)data, int(size), "fuzz.blk"))
    return 0;

  DynamicMemGeneralSaveCB text(tmpmem, 0, 4096);
  blk.saveText(text, 0);

  DynamicMemGeneralSaveCB bin(tmpmem, 0, 4096);
  blk.saveToStream(bin, (size & 1) != 0);
  InPlaceMemLoadCB crd(bin.data(), bin.size());
  DataBlock back;
  if (!back.loadFromStream(crd, "fuzz.bin", unsigned(bin.size())) || !(back == blk))
    abort();
  return 0;
}
