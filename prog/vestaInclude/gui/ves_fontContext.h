#pragma once
// The font context measurement and drawing get: the font and a packed word of pixel height (bits 0-11),
// monospace width (12-23) and signed spacing (24-31).
#include <stdint.h>

struct VestaFontBinDump;

struct StdGuiFontContext
{
  VestaFontBinDump *font = nullptr;
  uint32_t word = 0;

  int fontHt() const { return word & 0xFFF; }
  int monoW() const { return (word >> 12) & 0xFFF; }
  int spacing() const { return int8_t(word >> 24); }
};
