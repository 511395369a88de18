// Direct3D-style format codes (as DEZo headers store them) to the engine's texture format words.
#include <drv3d/d3dCommon.h>

#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

namespace
{
constexpr unsigned fourcc(char a, char b, char c, char d)
{
  return (unsigned)(uint8_t)a | ((unsigned)(uint8_t)b << 8) | ((unsigned)(uint8_t)c << 16) | ((unsigned)(uint8_t)d << 24);
}
} // namespace

unsigned d3dformat_to_texfmt(unsigned fmt)
{
  switch (fmt)
  {
    case 21:
    case 22: return 0;
    case 23: return 0x15000000;
    case 25: return 0x13000000;
    case 26:
    case 30: return 0x14000000;
    case 28: return 0x11000000;
    case 31: return 0x02000000;
    case 32: return 0x1C000000;
    case 34: return 0x06000000;
    case 35: return 0x01000000;
    case 36: return 0x03000000;
    case 50: return 0x12000000;
    case 51: return 0x16000000;
    case 64: return 0x0F000000;
    case 81: return 0x10000000;
    case 111: return 0x09000000;
    case 112: return 0x07000000;
    case 113: return 0x04000000;
    case 114: return 0x0A000000;
    case 115: return 0x08000000;
    case 116: return 0x05000000;
    case fourcc('D', 'X', 'T', '1'): return 0x0B000000;
    case fourcc('D', 'X', 'T', '3'): return 0x0C000000;
    case fourcc('D', 'X', 'T', '5'): return 0x0D000000;
    case fourcc('A', 'T', 'I', '1'): return 0x1A000000;
    case fourcc('A', 'T', 'I', '2'): return 0x1B000000;
    case fourcc('B', 'C', '6', 'H'): return 0x21000000;
    case fourcc('B', 'C', '7', ' '): return 0x22000000;
    case fourcc('P', 'C', '2', 'X'): return 0x29000000;
    case fourcc('P', 'C', '2', 'A'): return 0x2A000000;
    case fourcc('P', 'C', '4', 'X'): return 0x2B000000;
    case fourcc('P', 'C', '4', 'A'): return 0x2C000000;
    case fourcc('A', 'S', 'T', '4'): return 0x2D000000;
    case fourcc('A', 'S', 'T', '8'): return 0x2E000000;
    case fourcc('A', 'S', 'T', 'C'): return 0x2F000000;
    case 0x0E000000:
    case 0x17000000:
    case 0x18000000:
    case 0x19000000:
    case 0x1A000000:
    case 0x1B000000:
    case 0x1D000000:
    case 0x1E000000:
    case 0x1F000000:
    case 0x20000000: return fmt;
    default: break;
  }
  // An unknown code must not pass as format 0 (ARGB8): the caller refuses the data instead.
  logerr("can't convert d3d format 0x%08X", fmt);
  VES_ASSERT_FAIL("can't convert d3d format");
  return D3DFORMAT_UNKNOWN_TEXFMT;
}
