#pragma once
// The optional C strings that the session's calls take: given when non-empty, read as empty when null.
#include <string>

namespace nysession
{
inline bool given(const char *s) { return s && *s; }
inline std::string text(const char *s) { return s ? s : ""; }
} // namespace nysession
