#pragma once

// What the launcher's resource pack patcher needs of the texture manager besides the DEZo header: the
// split of a texture name at its parameter suffix. A small stand-in until the texture manager lands;
// only the parameters' validity is kept, nothing is applied to a texture.

#include <lib3d/dezoFormat.h>
#include <stdint.h>

class String;

class TextureMetaData
{
public:
  // The part of the name before its last '?', written to out (a shared buffer when out is null);
  // the name itself when it has no '?'; null when the parameters after the '?' do not decode.
  const char *decode(const char *name, String *out);
  // Parses the suffix after the last '?' of text; true when it is valid (or there is none).
  bool decodeData(const char *text);
  bool isValid() const;
  void setDefaults();

  uint8_t addrU = 0, addrV = 0, addrW = 0;
  uint8_t hqMip = 0, mqMip = 1, lqMip = 2;
  uint8_t aniFunc = 1;
  uint16_t anisotropy = 1;
  uint16_t flags = 6;
  uint32_t borderColor = 0;
  int16_t lodBias = 0;
  uint8_t texFilterMode = 0, mipFilterMode = 0, stubTexIdx = 0;
  bool lowHalf = false, highHalf = false;
};
