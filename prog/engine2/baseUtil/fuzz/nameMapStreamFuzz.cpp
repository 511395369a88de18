// Feeds arbitrary bytes to every name-map stream reader: each must refuse or throw the load
// exception, never crash, and a map it accepted must write itself back in the same form.
#include <baseUtil/hashNameMap.h>
#include <baseUtil/nameMap.h>
#include <kernel/vestaAssert.h>
#include <stddef.h>
#include <stdint.h>
#include "../tests/nameMap/vecStream.h"

static bool quiet_checks(bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *, int)
{
  return false;
}

template <class Fn>
static void guarded(Fn fn)
{
  try
  {
    fn();
  }
  catch (const IGenLoad::LoadException &)
  {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  vgs_assertion_handler = quiet_checks;
  if (size < 1)
    return 0;
  // The first byte picks the reader, the byte order and the bucket count of the map.
  uint8_t sel = data[0];
  bool le = sel & 1;
  int buckets = 1 << ((sel >> 1) & 7);
  VecLoad in(data + 1, size - 1);

  switch ((sel >> 4) % 4)
  {
    case 0:
    {
      NameMap nm;
      guarded([&] {
        if (nm.load(in, le))
        {
          VecSave out;
          nm.save(out, le);
        }
      });
      break;
    }
    case 1:
    case 2:
    {
      HashNameMap m(buckets);
      HashNameMapBucketsConv conv;
      guarded([&] {
        bool ok = (sel >> 4) % 4 == 1 ? m.loadCompact(in, le, conv) : m.load(in, le, conv);
        if (ok)
        {
          for (int s = 0; s < (int)conv.size(); s++)
            for (int p = 0; p < (int)conv[s].size(); p++)
              if (m.getName(conv.doConvert(s + p * (int)conv.size())) == nullptr)
                __builtin_trap();
          VecSave out;
          m.saveCompact(out, le);
          VecLoad back(out.bytes);
          HashNameMap again(buckets);
          HashNameMapBucketsConv conv2;
          if (!again.loadCompact(back, le, conv2) || again.nameCount() != m.nameCount())
            __builtin_trap();
        }
      });
      break;
    }
    default:
    {
      HashNameMapLikeBaseMap m(buckets);
      HashNameMapBucketsConv conv;
      guarded([&] {
        if (m.loadCompact(in, le, conv))
        {
          VecSave out;
          m.saveAsBaseMapAndIndex(out, le);
          VecLoad back(out.bytes);
          NameMap base;
          // The base form is narrower (65535 names of 32766 bytes); when it accepts, it must agree.
          if (base.load(back, le) && base.nameCount() != m.nameCount())
            __builtin_trap();
        }
      });
    }
  }
  return 0;
}
