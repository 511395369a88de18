#pragma once
// Calling convention helpers shared by the base library and the standard libraries, and the hooks
// through which the libraries reach the compiler and the cycle collector.

#include "sdvm.h"

namespace sdlib
{
// Stack position n of the running native frame: 1 is `this`, negative counts from the top.
inline SDObjectPtr &arg(HSDORADIVVM v, SDInteger n) { return n > 0 ? v->_stack._vals[v->_stackbase + n - 1] : v->GetUp(n); }
inline SDInteger gettop(HSDORADIVVM v) { return v->_top - v->_stackbase; }
inline SDInteger push(HSDORADIVVM v, const SDObject &o)
{
  v->Push(o);
  return 1;
}
// Sets the last error to a new string and returns the error result.
SDInteger throwerror(HSDORADIVVM v, const SDChar *text);
// The script error of a size request that the heap cannot meet ("not enough memory for an array of 5 elements").
SDInteger nomem(HSDORADIVVM v, const SDChar *what, SDInteger count, const SDChar *unit);
// Makes room for n more values on the stack.
void reserve(HSDORADIVVM v, SDInteger n);
// Calls fn with vals[0] as `this` and the rest as arguments; the stack is left as it was.
bool callv(HSDORADIVVM v, const SDObjectPtr &fn, const SDObject *vals, SDInteger n, SDObjectPtr &res, bool raise);
// Integer, float (truncated toward zero) or bool as an integer; false for other types.
bool toint(const SDObject &o, SDInteger &out);
SDString *newstr(HSDORADIVVM v, const SDChar *s, SDInteger len = -1);
} // namespace sdlib

// Compiles source text into a closure without raising; set by the compiler at start-up.
typedef bool (*SDCompileBufferHook)(HSDORADIVVM v, const SDChar *src, SDInteger len, const SDChar *sourcename, SDObjectPtr &res);
extern SDCompileBufferHook sdlib_compile_hook;

// The cycle collector's entry points, set by the collector at start-up.
struct SDGcHooks
{
  SDInteger (*collect)(HSDORADIVVM v) = nullptr;
  bool (*resurrect)(HSDORADIVVM v, SDObjectPtr &res) = nullptr;
  bool (*referencers)(HSDORADIVVM v, const SDObjectPtr &o, SDObjectPtr &res) = nullptr;
};
extern SDGcHooks sdlib_gc_hooks;

// Creates each row of a function table as a named native closure slot of the table or class `self`.
bool sdlib_register(HSDORADIVVM v, const SDObjectPtr &self, const SDRegFunction *funcs);
