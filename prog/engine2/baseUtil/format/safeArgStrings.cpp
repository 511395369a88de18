#include <baseUtil/vestaSafeArg.h>
#include <baseUtil/vestaString.h>
#include <baseUtil/simpleString.h>

// An empty engine string has no characters at all; it prints as "".
VestaSafeArg::VestaSafeArg(const String &s) : kind(TYPE_STR) { value.s = s.str(); }
VestaSafeArg::VestaSafeArg(const SimpleString &s) : kind(TYPE_STR) { value.s = s.str(); }
