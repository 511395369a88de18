// Forwarding of DEZo data stored smallest level first.
#include <lib3d/dezoFormat.h>

#include <kernel/vestaLog.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

// Reorders the levels to largest first through a temporary copy. True also covers data that needs
// no change; on false neither the data nor the flag was touched.
bool dezo_forward_mips_inplace(dezo::Header &hdr, char *data, int data_size)
{
  using dezo::Header;
  if (!(hdr.flags & Header::FLG_REVERSED_MIPS) || hdr.isGenMip() || hdr.levels < 2)
    return true;
  if (data_size < 0 || hdr.memSz != (uint32_t)data_size || dezo::stored_chain_size(hdr) > hdr.memSz)
  {
    // Left reversed, so the caller must not take it for forward data.
    logerr("DEZo forwarding: data size %d does not match memSz=%u (chain %llu)", data_size, hdr.memSz,
      (unsigned long long)dezo::stored_chain_size(hdr));
    return false;
  }
  std::vector<char> tmp(hdr.memSz > 64 ? hdr.memSz : 64);
  const char *src = data;
  if (hdr.flags & Header::FLG_CUBE)
  {
    // One face's size and each level's offset in it. Levels of 64, 16 and 4 bytes give offsets 0,
    // 64 and 80 and a face of 84, so level 1 of face 2 goes to 2 * 84 + 64 = 232.
    uint64_t face = 0, before[dezo::MAX_LEVELS + 1] = {};
    for (int l = 0; l < hdr.levels; ++l)
    {
      before[l] = face;
      face += (uint32_t)hdr.getSurfaceSz(l);
    }
    for (int l = hdr.levels - 1; l >= 0; --l)
      for (int f = 0; f < 6; ++f)
      {
        const uint32_t sz = (uint32_t)hdr.getSurfaceSz(l);
        memcpy(tmp.data() + f * face + before[l], src, sz);
        src += sz;
      }
  }
  else
  {
    // Fills from the end of the chain backwards: with the same sizes, 4 bytes go to 80, 16 to 64
    // and 64 to 0.
    char *dst = tmp.data() + dezo::stored_chain_size(hdr);
    for (int l = hdr.levels - 1; l >= 0; --l)
    {
      const uint64_t sz = (uint64_t)(uint32_t)hdr.getSurfaceSz(l) * (uint32_t)hdr.levelSlices(l);
      dst -= sz;
      memcpy(dst, src, sz);
      src += sz;
    }
  }
  hdr.flags &= ~Header::FLG_REVERSED_MIPS;
  memcpy(data, tmp.data(), hdr.memSz);
  return true;
}
