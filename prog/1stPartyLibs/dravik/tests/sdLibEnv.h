#pragma once
// A VM with the base library, and helpers that call its functions and methods as a script would.

#include "sdAsm.h"

#include <sdoradiv/sdbaselib.h>
#include <sdoradiv/sduserdata.h>

#include <initializer_list>
#include <string>

namespace dravik_test
{
struct LibFixture : public VmFixture
{
  SDObjectPtr I64(SDInteger n) { return SDObjectPtr(n); }
  SDObjectPtr F(float f) { return SDObjectPtr(SDFloat(f)); }
  SDObjectPtr B(bool b) { return SDObjectPtr(b); }
  SDObjectPtr arr(std::initializer_list<SDObjectPtr> vals)
  {
    SDObjectPtr a(SDArray::Create(ss, 0));
    for (auto &x : vals)
      _array(a)->Append(x);
    return a;
  }
  SDObjectPtr tab(std::initializer_list<std::pair<const char *, SDObjectPtr>> slots)
  {
    SDObjectPtr t(SDTable::Create(ss, 0));
    for (auto &s : slots)
      _table(t)->NewSlot(str(s.first), s.second);
    return t;
  }
  SDObjectPtr rootGet(const char *name)
  {
    SDObjectPtr r;
    EXPECT_TRUE(_table(v->_roottable)->Get(str(name), r)) << name;
    return r;
  }
  // Calls a global with `this` = the root table.
  bool global(const char *name, std::vector<SDObjectPtr> args, SDObjectPtr &res)
  {
    return call(rootGet(name), std::move(args), res, false);
  }
  // Calls a method found through the value's default delegate, with `this` = self.
  bool method(const SDObjectPtr &self, const char *name, std::vector<SDObjectPtr> args, SDObjectPtr &res)
  {
    SDObjectPtr fn;
    if (!v->Get(self, str(name), fn, 0, DONT_FALL_BACK))
    {
      ADD_FAILURE() << "no method " << name;
      return false;
    }
    args.insert(args.begin(), self);
    return call(fn, std::move(args), res, false, true);
  }
  // The result as text, or "error: <message>".
  std::string m(const SDObjectPtr &self, const char *name, std::vector<SDObjectPtr> args = {})
  {
    SDObjectPtr res;
    if (!method(self, name, std::move(args), res))
      return "error: " + lastError();
    return show(res);
  }
  std::string g(const char *name, std::vector<SDObjectPtr> args = {})
  {
    SDObjectPtr res;
    if (!global(name, std::move(args), res))
      return "error: " + lastError();
    return show(res);
  }
  // Integers plain, floats with an f, strings in quotes, arrays in brackets.
  static std::string show(const SDObject &o)
  {
    char buf[64];
    switch (sd_type(o))
    {
      case OT_NULL: return "null";
      case OT_INTEGER: return std::to_string(_integer(o));
      case OT_FLOAT: snprintf(buf, sizeof(buf), "%gf", double(_float(o))); return buf;
      case OT_BOOL: return _integer(o) ? "true" : "false";
      case OT_STRING: return "'" + std::string(_stringval(o), size_t(_string(o)->_len)) + "'";
      case OT_ARRAY:
      {
        std::string s = "[";
        for (uint64_t i = 0; i < _array(o)->_values.size(); i++)
          s += (i ? ", " : "") + show(_array(o)->_values[i]);
        return s + "]";
      }
      default: return GetTypeName(o);
    }
  }
};
} // namespace dravik_test
