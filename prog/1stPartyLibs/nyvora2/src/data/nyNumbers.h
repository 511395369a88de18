#pragma once

#include <clocale>
#include <cstdlib>
#include <locale.h>

// strtod in the "C" locale: numbers in JSON and in stored texts always use "." as the decimal
// point, whatever locale the host process has chosen.
inline double ny_strtod_c(const char *text)
{
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c ? strtod_l(text, nullptr, c) : strtod(text, nullptr);
}
