// Feeds arbitrary bytes as a font binary file to the dump loader: the label, font count and group count
// words, then each font's dump (a size word and the dump, or an LZMA-packed block for "VFz"), as the file
// loader reads them. Every dump either loads, and is then queried and cleared, or is refused. The textures
// behind the dumps are DEZo data, fuzzed by the driver's own target. Any read outside a dump is caught by
// ASan; a dictionary or buffer the input cannot fill shows up as an allocation over -malloc_limit_mb.
#include <gui/ves_font.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>

#include <stdint.h>
#include <string.h>

namespace
{
constexpr uint32_t LABEL_VFB5 = 'V' | 'F' << 8 | 'B' << 16 | 5u << 24;
constexpr uint32_t LABEL_VFB6 = 'V' | 'F' << 8 | 'B' << 16 | 6u << 24;
constexpr uint32_t LABEL_VFZ7 = 'V' | 'F' << 8 | 'z' << 16 | 7u << 24;

volatile int sink;

void query(VestaFontBinDump &f)
{
  int sum = 0;
  for (int c = 0; c < 0x500; c += 5)
  {
    const VestaFontBinDump::GlyphData &g = f.getGlyphU(uint16_t(c));
    sum += f.getDx(g, 'V') + f.glyphIndex(g);
    int x0, y0, x1, y1;
    f.getGlyphBox(g, x0, y0, x1, y1);
    sum += x0 + y0 + x1 + y1;
  }
  if (f.name)
    sum += int(strlen(f.name));
  sink = sink + sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool inited = [] {
    // refused dumps and cut streams report checks and errors that are expected here: go on after them
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *, int) {
      return false;
    };
    vgs_fatal_handler = [](const char *, const char *, const char *, int) { return false; };
    debug_set_log_callback([](int, const char *, const void *, int, const char *, int) { return 0; });
    return true;
  }();
  (void)inited;
  if (size < 12 || size > (1 << 20))
    return 0;
  InPlaceMemLoadCB crd(data, int(size));
  try
  {
    uint32_t label = 0;
    int32_t count = 0;
    crd.read(&label, 4);
    crd.read(&count, 4);
    if (label == LABEL_VFZ7)
      crd.seekrel(4); // the group count
    else if (label != LABEL_VFB5 && label != LABEL_VFB6)
      return 0;
    for (int i = 0; i < count && i < 8; i++)
    {
      VestaFontBinDump f;
      f.ttfIdx = -1;
      f.label = label;
      const bool loaded = f.loadDumpData(crd) > 0 && f.dumpData;
      if (loaded)
        query(f);
      f.clear();
      if (!loaded)
        break;
    }
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  return 0;
}
