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

#include <charconv>
#include <cstdint>
#include <string>

namespace nyparse
{
// A number token that the readers have already delimited, read as strtod would read it; from_chars
// needs no copy and no locale, and only out-of-range or odd tokens go through the C library.
inline double readDouble(const char *first, const char *last)
{
  double v = 0;
  auto r = std::from_chars(first, last, v);
  if (r.ec == std::errc() && r.ptr == last)
    return v;
  return ny_strtod_c(std::string(first, last).c_str());
}

} // namespace nyparse
