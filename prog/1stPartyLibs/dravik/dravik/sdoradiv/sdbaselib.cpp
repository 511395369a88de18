// The base library: the global functions and constants of every VM, and the default delegates
// (the methods that tables, arrays, strings, numbers, functions, threads, classes, instances and
// weak references answer to).

#include "sdbaselib.h"

#include "sdarray.h"
#include "sdclass.h"
#include "sdclosure.h"
#include "sdcompiler.h"
#include "sdfuncproto.h"
#include "sdstate.h"
#include "sdtable.h"
#include "sduserdata.h"
#include "sdvm.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

using namespace sdlib;

// Stack access and the small services every native function of the libraries uses.

SDInteger sdlib::throwerror(HSDORADIVVM v, const SDChar *text)
{
  // Stores the text as the VM's last error and returns SD_ERROR, so a native function can raise
  // and leave in one statement: return throwerror(v, "...").
  v->_lasterror = SDString::Create(v->_sharedstate, text);
  return SD_ERROR;
}

SDInteger sdlib::nomem(HSDORADIVVM v, const SDChar *what, SDInteger count, const SDChar *unit)
{
  // The count is cast to long long because the format says %lld; the caller passes the size that
  // was asked for, not the size reached.
  v->Raise_Error("not enough memory for %s of %lld %s", what, (long long)count, unit);
  return SD_ERROR;
}

// Makes sure that n more values can be pushed above _top with SD_STACK_HEADROOM slots to spare.
// When the stack is long enough already, nothing is touched. Call it before a run of pushes whose
// length depends on script data.
void sdlib::reserve(HSDORADIVVM v, SDInteger n)
{
  SDInteger want = v->_top + n + SD_STACK_HEADROOM;
  if (want <= SDInteger(v->_stack.size()))
    return;
  // SD_STACK_GROWTH is added on top of the need, and the capacity at least doubles when it has to
  // grow, so repeated small requests do not each reallocate. With a capacity of 1000 and w = 1100,
  // 2000 slots are reserved; with w = 2500, 2500 are.
  uint64_t w = uint64_t(want + SD_STACK_GROWTH);
  if (w > v->_stack.capacity())
    v->_stack.reserve(w > v->_stack.capacity() * 2 ? w : v->_stack.capacity() * 2);
  v->_stack.resize(w);
  // Outer variables are reached through raw _valptr pointers, which can point into the stack. The
  // resize may have moved the storage, so they are relocated before anything reads them.
  v->RelocateOuters();
}

// Calls fn with n values, the first of which becomes the callee's `this`, and leaves _top where it
// was on entry whether the call succeeds or fails. The result goes to res, not to the stack.
// call_cb, call_reduce, sort_compare, string_join and others build on this.
bool sdlib::callv(HSDORADIVVM v, const SDObjectPtr &fn, const SDObject *vals, SDInteger n, SDObjectPtr &res, bool raise)
{
  reserve(v, n);
  // Taken as an index, not a pointer, so it stays valid if the stack is reallocated during the
  // call.
  SDInteger base = v->_top;
  for (SDInteger i = 0; i < n; i++)
    v->Push(vals[i]);
  SDObjectPtr f(fn);
  bool ok = v->Call(f, n, base, res, raise ? SDTrue : SDFalse);
  // A failed call may leave _top elsewhere, so it is first set to the end of the arguments and
  // then they are popped. With base 10 and n 3, _top becomes 13 and then 10.
  v->_top = base + n;
  v->Pop(n);
  return ok;
}

// Converts integers, bools and floats; a float loses its fraction toward zero, so 2.9 gives 2 and
// -2.9 gives -2. For other types it returns false and leaves out untouched. Callers use that: they
// preset a default and ignore the result, as base_getstackinfos does with level 0.
bool sdlib::toint(const SDObject &o, SDInteger &out)
{
  switch (sd_type(o))
  {
    case OT_INTEGER:
    case OT_BOOL: out = _integer(o); return true;
    case OT_FLOAT: out = SDInteger(_float(o)); return true;
    default: return false;
  }
}

SDString *sdlib::newstr(HSDORADIVVM v, const SDChar *s, SDInteger len) { return SDString::Create(v->_sharedstate, s, len); }

namespace
{
inline SDSharedState *SS(HSDORADIVVM v) { return v->_sharedstate; }

// Numbered as the VM's own parameter check numbers them: `this` is parameter 0.
SDInteger typeerror(HSDORADIVVM v, SDInteger n, SDInteger mask)
{
  // Positions in this code start at 1 for `this`, while the error message counts from 0, so a bad
  // arg(v, 3) is reported as parameter 2.
  v->Raise_ParamTypeError(n - 1, mask, sd_type(arg(v, n)));
  return SD_ERROR;
}

// Script and native closures count as functions here. A class or an instance that can be called
// does not, so base_assert, for instance, converts such a message to text and does not call it.
bool is_function(const SDObject &o) { return sd_type(o) == OT_CLOSURE || sd_type(o) == OT_NATIVECLOSURE; }

// Raw lookup: no delegates and no metamethods; an instance also sees its class's members.
bool raw_get(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &val)
{
  switch (sd_type(self))
  {
    case OT_TABLE: return _table(self)->Get(key, val);
    case OT_CLASS: return _class(self)->Get(key, val);
    case OT_INSTANCE: return _instance(self)->Get(key, val);
    case OT_ARRAY:
    {
      SDInteger idx;
      // A numeric key is truncated to an index, so 1.7 reads element 1. Negative indexes do not
      // count from the end: -1 is simply not found.
      if (!sd_isnumeric(key) || !toint(key, idx) || idx < 0 || idx >= _array(self)->Size())
        return false;
      val = _realval(_array(self)->_values[uint64_t(idx)]);
      return true;
    }
    default: return false;
  }
}

// Writes without delegates or metamethods. On every failing path it raises the error itself, so
// the caller just returns SD_ERROR.
bool raw_set(HSDORADIVVM v, const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val)
{
  if (sd_type(key) == OT_NULL)
  {
    v->Raise_Error("null key");
    return false;
  }
  // The immutable flag is read from the value self, not from the object it refers to. The same
  // table may be writable through one reference and refused through another; see base_freeze.
  if (sd_isimmutable(self))
  {
    v->Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  switch (sd_type(self))
  {
    case OT_TABLE: _table(self)->NewSlot(key, val); return true;
    case OT_CLASS:
      // NewSlot on a class reports failure, which is turned into the error about a class that
      // already has instances.
      if (!_class(self)->NewSlot(SS(v), key, val, false))
      {
        v->Raise_Error("trying to modify a class that has already been instantiated");
        return false;
      }
      return true;
    case OT_INSTANCE:
      // An instance accepts a write to a member it has. An unknown name is not added but falls
      // through to the index error after the switch.
      if (_instance(self)->Set(key, val))
        return true;
      break;
    case OT_ARRAY:
    {
      SDInteger idx;
      // An array is not extended by a raw write: with 3 elements, index 3 is an index error.
      if (sd_isnumeric(key) && toint(key, idx) && idx >= 0 && idx < _array(self)->Size())
      {
        _array(self)->_values[uint64_t(idx)] = val;
        return true;
      }
      break;
    }
    default: v->Raise_Error("rawset works only on array/table/class and instance"); return false;
  }
  v->Raise_IdxError(key);
  return false;
}

// One step of the VM's iteration of a container; false at the end.
bool container_next(const SDObjectPtr &o, SDObjectPtr &iter, SDObjectPtr &key, SDObjectPtr &val)
{
  // For tables, classes and instances, n carries the position that Next returned, and -1 marks the
  // end. The array case keeps its own position and returns directly. A null iter starts the walk.
  SDInteger n = -1;
  switch (sd_type(o))
  {
    case OT_TABLE: n = _table(o)->Next(false, iter, key, val); break;
    case OT_CLASS: n = _class(o)->Next(iter, key, val); break;
    case OT_ARRAY:
    {
      SDInteger idx = sd_type(iter) == OT_NULL ? 0 : _integer(iter);
      // The size is read again at each step, so a callback that shortens the array ends the walk
      // early and does not read past the end. Elements appended during the walk are visited too.
      if (idx >= _array(o)->Size())
        return false;
      key = idx;
      val = _realval(_array(o)->_values[uint64_t(idx)]);
      // iter holds the index of the next element, while key already holds the current one.
      iter = SDInteger(idx + 1);
      return true;
    }
    case OT_INSTANCE:
    {
      SDClass *c = _instance(o)->_class;
      if (!c)
        return false;
      SDObjectPtr idxv;
      // The class's member table gives names and encoded member indexes, not values. The index
      // then selects the slot: a field is read from this instance's own values, anything else from
      // the method list shared by the class.
      n = c->_members->Next(false, iter, key, idxv);
      if (n != -1)
        val = _isfield(idxv) ? SDObjectPtr(_realval(_instance(o)->Values()[_member_idx(idxv)]))
                             : c->_methods[uint64_t(_member_idx(idxv))];
      break;
    }
    default: return false;
  }
  if (n == -1)
    return false;
  iter = n;
  return true;
}

// Counts the used slots of a table or the elements of an array. Other types give 0;
// default_delegate_len handles strings before it gets here.
SDInteger container_size(const SDObjectPtr &o)
{
  switch (sd_type(o))
  {
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    default: return 0;
  }
}

// ---- Root functions ----

SDInteger base_seterrorhandler(HSDORADIVVM v)
{
  // A closure or native closure installs a handler and null removes it. A value of another type is
  // ignored without an error and the old handler stays.
  SDObjectType t = sd_type(arg(v, 2));
  if (t == OT_CLOSURE || t == OT_NATIVECLOSURE || t == OT_NULL)
    v->_errorhandler = arg(v, 2);
  return 0;
}

SDInteger base_setdebughook(HSDORADIVVM v)
{
  SDObjectType t = sd_type(arg(v, 2));
  if (t == OT_CLOSURE || t == OT_NATIVECLOSURE || t == OT_NULL)
  {
    v->_debughook_closure = arg(v, 2);
    // The flag covers both kinds of hook. Passing null drops the script hook, yet the flag stays
    // set as long as a native hook is installed.
    v->_debughook = (v->_debughook_native != nullptr) || (t != OT_NULL);
  }
  return 0;
}

SDInteger base_enabledebuginfo(HSDORADIVVM v)
{
  // The switch lives in the shared state, so it affects every VM that shares it, not just the
  // calling one.
  SS(v)->_debuginfo = !SDVM::IsFalse(arg(v, 2));
  return 0;
}

// Frame base of a call-stack level counted from the newest frame.
SDInteger frame_base(HSDORADIVVM v, SDInteger level)
{
  // Frames store their base as a distance from the previous frame's base, so the walk starts at
  // the current base and subtracts one distance per level. With _stackbase 40 and a newest frame
  // whose _prevstkbase is 12, level 1 starts at 28.
  SDInteger base = v->_stackbase;
  for (SDInteger i = 0; i < level; i++)
    base -= v->_callsstack[v->_callsstacksize - 1 - i]._prevstkbase;
  return base;
}

// Pushes entry n of a level (outer variables first, then the active locals) and returns its name.
const SDChar *get_local(HSDORADIVVM v, SDInteger level, SDUnsignedInteger n)
{
  // A null return tells push_callstack_infos to stop and means there is nothing to pop. After a
  // name is returned, the caller takes the value from the top of the stack and pops it.
  if (level < 0 || level >= v->_callsstacksize)
    return nullptr;
  SDVM::CallInfo &ci = v->_callsstack[v->_callsstacksize - 1 - level];
  if (sd_type(ci._closure) != OT_CLOSURE)
    return nullptr;
  SDClosure *c = _closure(ci._closure);
  SDFunctionProto *func = c->_function;
  // One running index covers both groups. With two outer variables, n = 0 and 1 select those and n
  // = 2 becomes local 0 after the subtraction below.
  if (SDUnsignedInteger(func->_noutervalues) > n)
  {
    v->Push(*_outer(c->_outervalues[n])->_valptr);
    return sd_type(func->_outervalues[n]._name) == OT_STRING ? _stringval(func->_outervalues[n]._name) : "unknown";
  }
  n -= SDUnsignedInteger(func->_noutervalues);
  // The saved _ip is taken as one past the instruction being executed, so one is subtracted to ask
  // which locals are active there. At the start of a function this would be -1 and is raised to 0.
  SDInteger ip = SDInteger(ci._ip - func->_instructions) - 1;
  return func->GetLocal(v, SDUnsignedInteger(frame_base(v, level)), n, SDUnsignedInteger(ip < 0 ? 0 : ip));
}

// Builds a table with func, src, line and locals for one call-stack level and leaves it on the
// stack of v. Returns 1 when the table was pushed and 0 when the level does not exist.
// thread_getstackinfos runs it on another VM, so the result appears on that VM's stack.
SDInteger push_callstack_infos(HSDORADIVVM v, SDInteger level)
{
  SDStackInfos si;
  if (SD_FAILED(sd_stackinfos(v, level, &si)))
    return 0;
  SDObjectPtr t(SDTable::Create(SS(v), 4));
  SDTable *tb = _table(t);
  tb->NewSlot(SDObjectPtr(newstr(v, "func")), SDObjectPtr(newstr(v, si.funcname ? si.funcname : "unknown")));
  tb->NewSlot(SDObjectPtr(newstr(v, "src")), SDObjectPtr(newstr(v, si.source ? si.source : "unknown")));
  tb->NewSlot(SDObjectPtr(newstr(v, "line")), SDObjectPtr(si.line));
  SDObjectPtr locals(SDTable::Create(SS(v), 0));
  // The level is counted from the caller of this helper; its own frame is not on the call stack.
  for (SDUnsignedInteger n = 0;; n++)
  {
    const SDChar *name = get_local(v, level, n);
    if (!name)
      break;
    // The value is stored in the table before it is popped, so it stays referenced throughout.
    _table(locals)->NewSlot(SDObjectPtr(newstr(v, name)), v->Top());
    v->Pop();
  }
  tb->NewSlot(SDObjectPtr(newstr(v, "locals")), locals);
  v->Push(t);
  return 1;
}

SDInteger base_getstackinfos(HSDORADIVVM v)
{
  SDInteger level = 0;
  toint(arg(v, 2), level);
  return push_callstack_infos(v, level);
}

SDInteger base_getroottable(HSDORADIVVM v) { return push(v, v->_roottable); }

SDInteger base_setroottable(HSDORADIVVM v)
{
  // The old root is copied before the assignment below replaces it; the copy keeps it alive and is
  // what the script gets back.
  SDObjectPtr old(v->_roottable);
  const SDObjectPtr &o = arg(v, 2);
  if (sd_type(o) == OT_TABLE)
    v->_roottable = SDObjectPtr(_table(o)); // the root table is never held frozen
  else if (sd_type(o) == OT_NULL)
    v->_roottable.Null();
  else
    return throwerror(v, "invalid type");
  return push(v, old);
}

SDInteger base_getconsttable(HSDORADIVVM v) { return push(v, SS(v)->_consts); }

// Replaces the constant table in the shared state and returns the old one. Unlike setroottable,
// null is refused. The value is rebuilt from the bare table pointer, so an immutable flag on the
// argument is not carried over.
SDInteger base_setconsttable(HSDORADIVVM v)
{
  SDObjectPtr old(SS(v)->_consts);
  const SDObjectPtr &o = arg(v, 2);
  if (sd_type(o) != OT_TABLE)
    return throwerror(v, "invalid type, expected table");
  SS(v)->_consts = SDObjectPtr(_table(o));
  return push(v, old);
}

SDInteger base_assert(HSDORADIVVM v)
{
  if (!SDVM::IsFalse(arg(v, 2)))
    return 0;
  // The count includes `this`, so fewer than 3 means that no message was given.
  if (gettop(v) < 3)
    return throwerror(v, "assertion failed");
  SDObjectPtr msg(arg(v, 3));
  // A message given as a function is called only after the condition has failed, which lets
  // scripts avoid building costly texts for assertions that hold. It gets the root table as
  // `this`, and if it fails itself the plain text "assertion failed" is reported.
  if (is_function(msg))
  {
    SDObjectPtr self(v->_roottable), res;
    if (!callv(v, msg, &self, 1, res, false))
      return throwerror(v, "assertion failed");
    msg = res;
  }
  SDObjectPtr s;
  if (!v->ToString(msg, s))
    return throwerror(v, "assertion failed");
  v->_lasterror = s;
  return SD_ERROR;
}

SDInteger print_to(HSDORADIVVM v, SDPRINTFUNCTION f)
{
  SDObjectPtr s;
  // The conversion runs even when no print function is installed, so an error in it still reaches
  // the script.
  if (!v->ToString(arg(v, 2), s))
    return SD_ERROR;
  if (f)
    f(v, "%s", _stringval(s));
  return 0;
}

SDInteger base_print(HSDORADIVVM v) { return print_to(v, SS(v)->_printfunc); }
SDInteger base_error(HSDORADIVVM v) { return print_to(v, SS(v)->_errorfunc); }

SDInteger base_compilestring(HSDORADIVVM v)
{
  const SDObjectPtr &src = arg(v, 2);
  const SDChar *name = gettop(v) > 2 ? _stringval(arg(v, 3)) : "unnamedbuffer";
  // The compiler is reached through a hook pointer, so a null hook gives a script error at this
  // point. When the hook itself fails, SD_ERROR is returned without setting a text here.
  if (!sdlib_compile_hook)
    return throwerror(v, "compilestring: no compiler in this VM");
  SDObjectPtr res;
  if (!sdlib_compile_hook(v, _stringval(src), _string(src)->_len, name, res))
    return SD_ERROR;
  return push(v, res);
}

SDInteger base_newthread(HSDORADIVVM v)
{
  const SDObjectPtr &func = arg(v, 2);
  // The new stack has at least 17 slots; a script function gets twice its own need plus 2 if that
  // is more. A _stacksize of 20 gives 42, while 5 gives 12 and so stays at 17.
  SDInteger stksize = 17;
  if (sd_type(func) == OT_CLOSURE)
  {
    SDInteger want = _closure(func)->_function->_stacksize * 2 + 2;
    if (want > stksize)
      stksize = want;
  }
  SDVM *t = sd_new<SDVM>(SS(v)->_alloc_ctx, SS(v));
  // The thread is put into a counted value before it is initialised, so it is owned from then on.
  SDObjectPtr th(t);
  t->Init(v, stksize);
  // The function stays at the bottom of the thread's stack. thread_call finds it below the
  // arguments it pushes, and settop(t, 1) in wakeup_impl keeps it there for a later call.
  t->Push(func);
  return push(v, th);
}

SDInteger base_suspend(HSDORADIVVM v) { return v->Suspend(); }

SDInteger base_array(HSDORADIVVM v)
{
  SDInteger size = 0;
  toint(arg(v, 2), size);
  if (size < 0)
    return throwerror(v, "array size must not be negative");
  // The array is created empty and then grown with try_resize, so a size the heap cannot supply
  // becomes a script error. The holder releases the array on that path. A table or array given as
  // fill value is shared by the elements, not copied for each.
  SDArray *a = SDArray::Create(SS(v), 0);
  SDObjectPtr hold(a);
  if (!a->_values.try_resize(uint64_t(size), gettop(v) > 2 ? arg(v, 3) : SDObjectPtr()))
    return nomem(v, "an array", size, "elements");
  return push(v, hold);
}

SDInteger base_type(HSDORADIVVM v) { return push(v, SDObjectPtr(newstr(v, GetTypeName(arg(v, 2))))); }

SDInteger base_callee(HSDORADIVVM v)
{
  // The newest frame belongs to callee() itself, so the function that called it is one below, and
  // two frames are needed.
  if (v->_callsstacksize < 2)
    return throwerror(v, "no closure in the calls stack");
  return push(v, v->_callsstack[v->_callsstacksize - 2]._closure);
}

SDInteger base_collectgarbage(HSDORADIVVM v)
{
  if (!sdlib_gc_hooks.collect)
    return throwerror(v, "the cycle collector is not available");
  return push(v, SDObjectPtr(sdlib_gc_hooks.collect(v)));
}

SDInteger base_resurectureachable(HSDORADIVVM v)
{
  if (!sdlib_gc_hooks.resurrect)
    return throwerror(v, "the cycle collector is not available");
  SDObjectPtr res;
  if (!sdlib_gc_hooks.resurrect(v, res))
    return SD_ERROR;
  return push(v, res);
}

SDInteger base_getreferencers(HSDORADIVVM v)
{
  // Values that are not reference counted, such as integers, have no referencers to list, which is
  // reported as an error and not as an empty result.
  if (!ISREFCOUNTED(sd_type(arg(v, 2))))
    return throwerror(v, "Can't get references for given object");
  if (!sdlib_gc_hooks.referencers)
    return throwerror(v, "the cycle collector is not available");
  SDObjectPtr res;
  if (!sdlib_gc_hooks.referencers(v, arg(v, 2), res))
    return SD_ERROR;
  return push(v, res);
}

// D is the comparison result that makes a candidate win: -1 for min, 1 for max. On a tie the
// earlier argument stays, including its type. For max(3, 7, 5), best goes from 3 to 7, and 5
// compared with 7 gives -1, so 7 remains.
template <SDInteger D>
SDInteger base_min_max(HSDORADIVVM v)
{
  SDInteger top = gettop(v);
  SDObjectPtr best(arg(v, 2));
  for (SDInteger i = 3; i <= top; i++)
  {
    const SDObjectPtr &o = arg(v, i);
    // The typemask spells out `this` and eight numbers, so arguments beyond that are checked here.
    if (!sd_isnumeric(o))
      return typeerror(v, i, _RT_INTEGER | _RT_FLOAT);
    SDInteger r;
    if (!v->ObjCmp(o, best, r))
      return throwerror(v, "Internal error, comparison failed");
    if (r == D)
      best = o;
  }
  return push(v, best);
}

SDInteger base_clamp(HSDORADIVVM v)
{
  const SDObjectPtr &x = arg(v, 2), &lo = arg(v, 3), &hi = arg(v, 4);
  SDInteger r;
  // The range is checked before x is looked at, so clamp(5, 10, 1) is an error whatever x is. For
  // clamp(15, 0, 10), x is not below 0 and compares above 10, so 10 is returned.
  if (!v->ObjCmp(lo, hi, r))
    return throwerror(v, "Internal error, comparison failed");
  if (r > 0)
    return throwerror(v, "Invalid clamp range: min>max");
  if (!v->ObjCmp(x, lo, r))
    return throwerror(v, "Internal error, comparison failed");
  if (r < 0)
    return push(v, lo);
  if (!v->ObjCmp(x, hi, r))
    return throwerror(v, "Internal error, comparison failed");
  return push(v, r <= 0 ? x : hi);
}

SDInteger base_freeze(HSDORADIVVM v)
{
  const SDObjectPtr &o = arg(v, 2);
  switch (sd_type(o))
  {
    case OT_ARRAY:
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_CLASS:
    case OT_USERDATA:
    {
      // The flag is set on a copy of the reference, not inside the object. Scripts must use the
      // returned value: the variable passed in can still modify the same object. Values held
      // inside the container are not frozen with it.
      SDObjectPtr f(o);
      f._flags |= SDOBJ_FLAG_IMMUTABLE;
      return push(v, f);
    }
    default: v->Raise_Error("Cannot freeze %s", GetTypeName(o)); return SD_ERROR;
  }
}

SDInteger base_getobjflags(HSDORADIVVM v) { return push(v, SDObjectPtr(SDInteger(arg(v, 2)._flags))); }

// Each row holds a name, the function, a parameter count and a typemask. The count includes
// `this`; a negative count is a minimum, used where optional arguments follow, and 0 leaves the
// count unchecked. A null mask skips the type check, and the row with a null name ends the loop in
// sdlib_register.
const SDRegFunction base_funcs[] = {{"seterrorhandler", base_seterrorhandler, 2, nullptr},
  {"setdebughook", base_setdebughook, 2, nullptr}, {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
  {"getstackinfos", base_getstackinfos, 2, ".n"}, {"getroottable", base_getroottable, 1, nullptr},
  {"setroottable", base_setroottable, 2, nullptr}, {"getconsttable", base_getconsttable, 1, nullptr},
  {"setconsttable", base_setconsttable, 2, nullptr}, {"assert", base_assert, -2, nullptr}, {"print", base_print, 2, nullptr},
  {"error", base_error, 2, nullptr}, {"compilestring", base_compilestring, -2, ".ss"}, {"newthread", base_newthread, 2, ".c"},
  {"suspend", base_suspend, -1, nullptr}, {"array", base_array, -2, ".n"}, {"type", base_type, 2, nullptr},
  {"callee", base_callee, 0, nullptr}, {"collectgarbage", base_collectgarbage, 0, nullptr},
  {"resurrectunreachable", base_resurectureachable, 0, nullptr}, {"getreferencers", base_getreferencers, 2, nullptr},
  {"min", base_min_max<-1l>, -3, ".nnnnnnnn"}, {"max", base_min_max<1l>, -3, ".nnnnnnnn"}, {"clamp", base_clamp, 4, ".nnn"},
  {"freeze", base_freeze, 2, nullptr}, {"getobjflags", base_getobjflags, 2, nullptr}, {nullptr, nullptr, 0, nullptr}};

// ---- Shared delegate functions ----

SDInteger default_delegate_len(HSDORADIVVM v)
{
  const SDObjectPtr &o = arg(v, 1);
  // For a string this is the stored length in bytes, so embedded zero bytes are counted.
  SDInteger n = sd_type(o) == OT_STRING ? _string(o)->_len : container_size(o);
  return push(v, SDObjectPtr(n));
}

SDInteger default_delegate_tostring(HSDORADIVVM v)
{
  SDObjectPtr s;
  if (!v->ToString(arg(v, 1), s))
    return SD_ERROR;
  return push(v, s);
}

SDInteger obj_delegate_weakref(HSDORADIVVM v)
{
  const SDObjectPtr &o = arg(v, 1);
  // Integers, floats and other uncounted values have no object to refer to weakly, so they are
  // returned unchanged.
  if (!ISREFCOUNTED(sd_type(o)))
    return push(v, o);
  return push(v, SDObjectPtr(_refcounted(o)->GetWeakRef(SS(v)->_alloc_ctx, sd_type(o), o._flags)));
}

SDInteger obj_clear(HSDORADIVVM v)
{
  const SDObjectPtr &o = arg(v, 1);
  if (sd_type(o) == OT_TABLE)
    _table(o)->Clear();
  else if (sd_type(o) == OT_ARRAY)
    _array(o)->_values.resize(0);
  else
    return throwerror(v, "clear only works on table and array");
  return push(v, o);
}

SDInteger container_rawget(HSDORADIVVM v)
{
  SDObjectPtr val;
  // A missing key raises an error instead of giving null. Scripts that are not sure use rawin,
  // which makes the same lookup and returns a bool.
  if (!raw_get(arg(v, 1), arg(v, 2), val))
    return throwerror(v, "the index doesn't exist");
  return push(v, val);
}

SDInteger container_rawset(HSDORADIVVM v)
{
  // Held by value, because it is also the result once the write is done.
  SDObjectPtr self(arg(v, 1));
  if (!raw_set(v, self, arg(v, 2), arg(v, 3)))
    return SD_ERROR;
  return push(v, self);
}

SDInteger container_rawexists(HSDORADIVVM v)
{
  SDObjectPtr val;
  return push(v, SDObjectPtr(raw_get(arg(v, 1), arg(v, 2), val)));
}

SDInteger table_rawdelete(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  if (sd_isimmutable(self))
  {
    v->Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return SD_ERROR;
  }
  // The old value is fetched before the slot is removed, so this copy keeps it alive as the
  // result. For an absent key nothing is removed and null is returned.
  SDObjectPtr old;
  if (_table(self)->Get(arg(v, 2), old))
    _table(self)->Remove(arg(v, 2));
  return push(v, old);
}

SDInteger table_setdelegate(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1), &d = arg(v, 2);
  if (sd_type(self) != OT_TABLE && sd_type(self) != OT_USERDATA)
  {
    v->Raise_Error("unexpected type %s", GetTypeName(self));
    return SD_ERROR;
  }
  // Null as argument detaches the delegate. SetDelegate refuses a table that would close a loop of
  // delegates, and the refusal is turned into a script error.
  if (!_delegable(self)->SetDelegate(sd_type(d) == OT_TABLE ? _table(d) : nullptr))
    return throwerror(v, "delagate cycle");
  return push(v, self);
}

SDInteger table_getdelegate(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  if (!sd_isdelegable(self))
    return throwerror(v, "wrong type");
  SDTable *d = _delegable(self)->_delegate;
  return push(v, d ? SDObjectPtr(d) : SDObjectPtr());
}

// The argument count a callback is called with: its declared parameters, or the supported maximum.
SDInteger allowed_args_count(const SDObjectPtr &f, SDInteger maxcount)
{
  // f must be a script or native closure, since the second half reads it as native without
  // testing. A native count of 0 or less names no exact number, so the most that can be supplied
  // is assumed.
  if (sd_type(f) == OT_CLOSURE)
    return _closure(f)->_function->_nparameters;
  SDInteger n = _nativeclosure(f)->_nparamscheck;
  return n > 0 ? n : maxcount;
}

// Callbacks get (value[, key[, container]]), or for reduce (acc, value[, key[, container]]).
SDInteger check_arity(HSDORADIVVM v, const SDObjectPtr &f, bool reduce)
{
  // `this` is counted, so function(v) needs 2 and is accepted, while a function without parameters
  // needs 1 and is refused. For reduce, function(acc, v) needs 3. The result goes to call_cb or
  // call_reduce as the number of arguments to pass; -1 means the error has been raised.
  SDInteger n = allowed_args_count(f, reduce ? 5 : 4);
  SDInteger lo = reduce ? 3 : 2, hi = reduce ? 5 : 4;
  if (n < lo || n > hi)
  {
    v->Raise_Error("callback must take %d to %d parameters (this included), it takes %d", int(lo), int(hi), int(n));
    return -1;
  }
  return n;
}

bool call_cb(HSDORADIVVM v, const SDObjectPtr &f, SDInteger n, const SDObjectPtr &self, const SDObjectPtr &val,
  const SDObjectPtr &key, SDObjectPtr &res)
{
  // The container serves both as `this` and as the last argument. n cuts the list short: 2 passes
  // this and the value, 3 adds the key, 4 adds the container. n must come from check_arity, which
  // keeps it within the array.
  SDObject args[4] = {self, val, key, self};
  return callv(v, f, args, n, res, true);
}

bool call_reduce(HSDORADIVVM v, const SDObjectPtr &f, SDInteger n, const SDObjectPtr &self, const SDObjectPtr &acc,
  const SDObjectPtr &val, const SDObjectPtr &key, SDObjectPtr &res)
{
  // The same scheme as call_cb with the accumulator put before the value, so n runs from 3 to 5.
  SDObject args[5] = {self, acc, val, key, self};
  return callv(v, f, args, n, res, true);
}

SDInteger container_each(HSDORADIVVM v)
{
  // Both values are held by value, which keeps the container and the callback alive even if the
  // script drops its own references during the loop.
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger n = check_arity(v, f, false);
  if (n < 0)
    return SD_ERROR;
  SDObjectPtr it, key, val, res;
  while (container_next(self, it, key, val))
    if (!call_cb(v, f, n, self, val, key, res))
      return SD_ERROR;
  return 0;
}

SDInteger container_findindex(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger n = check_arity(v, f, false);
  if (n < 0)
    return SD_ERROR;
  SDObjectPtr it, key, val, res;
  while (container_next(self, it, key, val))
  {
    if (!call_cb(v, f, n, self, val, key, res))
      return SD_ERROR;
    // The first truthy answer ends the search, and later elements are not visited. Without a match
    // the function returns 0, that is, no result.
    if (!SDVM::IsFalse(res))
      return push(v, key);
  }
  return 0;
}

SDInteger container_findvalue(HSDORADIVVM v)
{
  SDInteger top = gettop(v);
  if (top > 3)
    return throwerror(v, "Too many arguments for findvalue()");
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger n = check_arity(v, f, false);
  if (n < 0)
    return SD_ERROR;
  SDObjectPtr it, key, val, res;
  while (container_next(self, it, key, val))
  {
    if (!call_cb(v, f, n, self, val, key, res))
      return SD_ERROR;
    if (!SDVM::IsFalse(res))
      return push(v, val);
  }
  // The optional third argument is the value to return when nothing matched. It lets a script tell
  // a found null from a failed search.
  return top > 2 ? push(v, arg(v, 3)) : 0;
}

SDInteger container_update(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  // Only the flag on `this` matters; frozen sources may be read.
  if (sd_isimmutable(self))
    return throwerror(v, "Cannot update immutable object");
  SDInteger top = gettop(v);
  // Sources are applied from left to right, directly to `this`. Each source's type is checked when
  // its turn comes, so what earlier arguments added stays in place if a later one raises an error.
  for (SDInteger i = 2; i <= top; i++)
  {
    SDObjectPtr src(arg(v, i));
    SDObjectType t = sd_type(src);
    if (t != OT_TABLE && t != OT_CLASS && t != OT_INSTANCE)
      return typeerror(v, i, _RT_TABLE | _RT_CLASS | _RT_INSTANCE);
    SDObjectPtr it, key, val;
    while (container_next(src, it, key, val))
      if (!v->NewSlot(self, key, val, false))
        return SD_ERROR;
  }
  return push(v, self);
}

SDInteger container_merge(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  SDObjectPtr dst;
  // The result is a new container of the same kind as `this`, and a class result gets no base
  // class. Instances can be sources but not the first operand.
  if (sd_type(self) == OT_CLASS)
    dst = SDObjectPtr(SDClass::Create(SS(v), nullptr));
  else if (sd_type(self) == OT_TABLE)
    dst = SDObjectPtr(SDTable::Create(SS(v), _table(self)->CountUsed()));
  else
    return throwerror(v, "merge() only works on tables and classes");
  SDInteger top = gettop(v);
  // Starts at 1, not 2: `this` is copied into the result first and the arguments follow, so the
  // original is left unmodified.
  for (SDInteger i = 1; i <= top; i++)
  {
    SDObjectPtr src(arg(v, i));
    SDObjectType t = sd_type(src);
    if (t != OT_TABLE && t != OT_CLASS && t != OT_INSTANCE)
      return typeerror(v, i, _RT_TABLE | _RT_CLASS | _RT_INSTANCE);
    SDObjectPtr it, key, val;
    while (container_next(src, it, key, val))
      if (!v->NewSlot(dst, key, val, false))
        return SD_ERROR;
  }
  return push(v, dst);
}

SDInteger push_funcinfos(HSDORADIVVM v, const SDObjectPtr &f);

SDInteger delegable_getfuncinfos(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  SDObjectPtr mm;
  // A table, instance or userdata has function infos only through its call metamethod. Without one
  // there is no result.
  if (sd_isdelegable(self) && _delegable(self)->GetMetaMethod(v, MT_CALL, mm))
    return push_funcinfos(v, mm);
  return 0;
}

// ---- Table delegate ----

SDInteger table_map(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger n = check_arity(v, f, false);
  if (n < 0)
    return SD_ERROR;
  // Sized for one slot per source slot; keys that the callback leaves out make the result smaller.
  SDObjectPtr dst(SDTable::Create(SS(v), _table(self)->CountUsed()));
  SDObjectPtr it, key, val, res;
  while (container_next(self, it, key, val))
  {
    if (!call_cb(v, f, n, self, val, key, res))
    {
      if (sd_type(v->_lasterror) == OT_NULL)
        continue; // the callback threw null: leave the key out
      return SD_ERROR;
    }
    _table(dst)->NewSlot(key, res);
  }
  return push(v, dst);
}

SDInteger table_filter(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger n = check_arity(v, f, false);
  if (n < 0)
    return SD_ERROR;
  // Starts empty because the number of slots that pass is unknown. Keys are kept and values are
  // stored as the callback saw them.
  SDObjectPtr dst(SDTable::Create(SS(v), 0));
  SDObjectPtr it, key, val, res;
  while (container_next(self, it, key, val))
  {
    if (!call_cb(v, f, n, self, val, key, res))
      return SD_ERROR;
    if (!SDVM::IsFalse(res))
      _table(dst)->NewSlot(key, val);
  }
  return push(v, dst);
}

SDInteger table_reduce(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger n = check_arity(v, f, true);
  if (n < 0)
    return SD_ERROR;
  SDObjectPtr it, key, val, acc, res;
  // With an initial value, all slots go through the callback. Without one, the first slot's value
  // becomes the accumulator and `it` already points past it, so the loop goes on with the second
  // slot. An empty table without an initial value gives no result.
  if (gettop(v) > 2)
    acc = arg(v, 3);
  else if (!container_next(self, it, key, acc))
    return 0;
  while (container_next(self, it, key, val))
  {
    if (!call_reduce(v, f, n, self, acc, val, key, res))
      return SD_ERROR;
    acc = res;
  }
  return push(v, acc);
}

// keys(), values() and topairs(): one array entry per slot, in the table's order.
enum class TableListing
{
  Keys,
  Values,
  Pairs
};

// One walk serves three listings, chosen at compile time. For {a = 1}, Keys gives ["a"], Values
// gives [1] and Pairs gives [["a", 1]], the form that pairs_to_table turns back into a table.
template <TableListing what>
SDInteger table_list(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SDArray *a = SDArray::Create(SS(v), 0);
  SDObjectPtr hold(a);
  a->_values.reserve(uint64_t(_table(self)->CountUsed()));
  SDObjectPtr it, key, val;
  while (container_next(self, it, key, val))
  {
    if constexpr (what == TableListing::Keys)
      a->Append(key);
    else if constexpr (what == TableListing::Values)
      a->Append(val);
    else
    {
      // Created with size 2 so that both elements exist and can be assigned by index.
      SDArray *p = SDArray::Create(SS(v), 2);
      SDObjectPtr ph(p);
      p->_values[0] = key;
      p->_values[1] = val;
      a->Append(ph);
    }
  }
  return push(v, hold);
}



// ---- Array delegate ----

SDInteger array_append(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SDInteger top = gettop(v);
  SDObjectPtrVec &vals = _array(self)->_values;
  // top counts `this`, so top - 1 values are added. Appending one value to a full array of 10
  // wants 11 and reserves 20; appending 15 wants 25 and reserves 25.
  uint64_t old = vals.size(), want = old + uint64_t(top - 1);
  // the storage grows as push_back grows it; an exact resize would move the array at every append
  if (want > vals.capacity())
    vals.reserve(want > vals.capacity() * 2 ? want : vals.capacity() * 2);
  vals.resize(want);
  for (SDInteger i = 2; i <= top; i++)
    vals[old + uint64_t(i - 2)] = arg(v, i);
  return push(v, self);
}

SDInteger array_extend(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SDInteger top = gettop(v);
  for (SDInteger i = 2; i <= top; i++)
  {
    // Checked one argument at a time, so arrays before the wrong one have already been appended
    // when the error is raised.
    if (sd_type(arg(v, i)) != OT_ARRAY)
      return throwerror(v, "only arrays can be used to extend array");
    _array(self)->Extend(_array(arg(v, i)));
  }
  return push(v, self);
}

SDInteger array_pop(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SDObjectPtrVec &vals = _array(self)->_values;
  if (vals.empty())
    return throwerror(v, "empty array");
  // Copied before pop_back, so that the value stays alive until it has been pushed as the result.
  SDObjectPtr last(vals.back());
  vals.pop_back();
  return push(v, last);
}

SDInteger array_top(HSDORADIVVM v)
{
  SDObjectPtrVec &vals = _array(arg(v, 1))->_values;
  if (vals.empty())
    return throwerror(v, "top() on a empty array");
  return push(v, SDObjectPtr(vals.back()));
}

SDInteger array_insert(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  // Preset to -1 so that an index that does not convert fails the range test. An index equal to
  // the size is accepted and adds the value at the end.
  SDInteger idx = -1;
  toint(arg(v, 2), idx);
  SDObjectPtrVec &vals = _array(self)->_values;
  if (idx < 0 || idx > SDInteger(vals.size()))
    return throwerror(v, "index out of range");
  vals.insert(uint64_t(idx), arg(v, 3));
  return push(v, self);
}

SDInteger array_remove(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SDInteger idx;
  if (!sd_isnumeric(arg(v, 2)) || !toint(arg(v, 2), idx))
    return throwerror(v, "wrong type");
  SDObjectPtrVec &vals = _array(self)->_values;
  // Unlike insert, the size itself is out of range here, and negative indexes do not count from
  // the end.
  if (idx < 0 || idx >= SDInteger(vals.size()))
    return throwerror(v, "idx out of range");
  SDObjectPtr val(vals[uint64_t(idx)]);
  vals.remove(uint64_t(idx));
  return push(v, val);
}

SDInteger array_resize(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SDInteger size;
  if (!sd_isnumeric(arg(v, 2)) || !toint(arg(v, 2), size))
    return throwerror(v, "size must be a number");
  if (size < 0)
    return throwerror(v, "resizing to negative length");
  // Elements added by growing get the third argument or null. An impossible size is reported
  // through nomem as a script error.
  if (!_array(self)->_values.try_resize(uint64_t(size), gettop(v) > 2 ? arg(v, 3) : SDObjectPtr()))
    return nomem(v, "an array", size, "elements");
  return push(v, self);
}

SDInteger array_reverse(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SDObjectPtrVec &vals = _array(self)->_values;
  uint64_t n = vals.size();
  // Swapped as plain SDObject records, which leaves the reference counts alone: the array holds
  // the same values before and after. With 5 elements, 0 and 4 then 1 and 3 change places and the
  // middle one stays.
  for (uint64_t i = 0; i < n / 2; i++)
    std::swap(static_cast<SDObject &>(vals[i]), static_cast<SDObject &>(vals[n - 1 - i]));
  return push(v, self);
}

// Heap sort whose order of equal elements is part of the behaviour scripts see.
struct SortCtx
{
  HSDORADIVVM v;
  // A bare pointer; the `self` copy in array_sort keeps the array alive while script compare
  // functions run.
  SDArray *a;
  SDObjectPtr func; // null: the VM's ordering
};

// Compares the elements at two positions. A positive ret means that the first belongs after the
// second. A false return means that an error stopped the comparison and the sort must end.
bool sort_compare(SortCtx &c, SDInteger ia, SDInteger ib, SDInteger &ret)
{
  SDObjectPtrVec &vals = c.a->_values;
  if (sd_type(c.func) == OT_NULL)
  {
    if (!c.v->ObjCmp(vals[uint64_t(ia)], vals[uint64_t(ib)], ret))
      return false;
    return true;
  }
  // Size and storage address are noted before script code runs. The sort works with positions
  // computed from the original length, so a compare function that resized the array would leave
  // them pointing past its end; the check after the call catches this.
  uint64_t size = vals.size();
  SDObjectPtr *storage = vals._vals;
  SDObject args[3] = {c.v->_roottable, vals[uint64_t(ia)], vals[uint64_t(ib)]};
  SDObjectPtr res;
  if (!callv(c.v, c.func, args, 3, res, true))
  {
    // An error value that is not a string is replaced by a general message, so the script gets a
    // readable text from the sort.
    if (sd_type(c.v->_lasterror) != OT_STRING)
      c.v->Raise_Error("compare func failed");
    return false;
  }
  // Bools convert too, so a function returning a > b gives 1 or 0. Null or a string is refused.
  if (!toint(res, ret))
  {
    c.v->Raise_Error("numeric value expected as return value of the compare function");
    return false;
  }
  if (vals.size() != size || vals._vals != storage)
  {
    c.v->Raise_Error("array resized during sort operation");
    return false;
  }
  return true;
}

void swap_elems(SDArray *a, SDInteger i, SDInteger j)
{
  std::swap(static_cast<SDObject &>(a->_values[uint64_t(i)]), static_cast<SDObject &>(a->_values[uint64_t(j)]));
}

// Moves the element at root down until neither child is greater. Children of i are 2i and 2i + 1
// although positions start at 0: 3 has 6 and 7, while 0 has itself and 1. Position 0 thus sits on
// top of a heap that is rooted at 1.
bool sift_down(SortCtx &c, SDInteger root, SDInteger bottom)
{
  while (root * 2 <= bottom)
  {
    SDInteger maxChild, ret;
    if (root * 2 == bottom)
      maxChild = root * 2;
    else
    {
      if (!sort_compare(c, root * 2, root * 2 + 1, ret))
        return false;
      // On a tie the second child is taken. Changing this choice would change the final order of
      // equal elements.
      maxChild = ret > 0 ? root * 2 : root * 2 + 1;
    }
    if (!sort_compare(c, root, maxChild, ret))
      return false;
    if (ret >= 0)
      return true;
    // root can equal maxChild at position 0 only, where the element was just compared with itself.
    // Reaching this point means that the compare function called it less than itself, and without
    // the test the loop would not advance.
    if (root == maxChild)
    {
      c.v->Raise_Error("inconsistent compare function");
      return false;
    }
    swap_elems(c.a, root, maxChild);
    root = maxChild;
  }
  return true;
}

SDInteger array_sort(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SortCtx c{v, _array(self), gettop(v) > 1 ? arg(v, 2) : SDObjectPtr()};
  SDInteger n = c.a->Size();
  if (n > 1)
  {
    // The first loop builds the heap from the middle down to 0. The second moves the greatest
    // element from position 0 to the end and repairs the shorter rest. [3, 1, 2] becomes [3, 2, 1]
    // as a heap, then [1, 2, 3] after the first swap, [2, 1, 3] after repair, and [1, 2, 3]. An
    // error on the way leaves the array partly sorted.
    for (SDInteger i = n / 2; i >= 0; i--)
      if (!sift_down(c, i, n - 1))
        return SD_ERROR;
    for (SDInteger i = n - 1; i >= 1; i--)
    {
      swap_elems(c.a, 0, i);
      if (!sift_down(c, 0, i - 1))
        return SD_ERROR;
    }
  }
  return push(v, self);
}

// Clamps start and end the way slices of arrays and strings do.
void clamp_slice(SDInteger len, SDInteger &s, SDInteger &e)
{
  // Negative bounds count from the end and what is still outside is cut to 0..len. With length 5,
  // (-2, 9) becomes (3, 5) and -9 becomes 0. The start may still lie after the end, so callers
  // test s < e before copying.
  if (s < 0)
    s += len;
  if (s < 0)
    s = 0;
  if (s > len)
    s = len;
  if (e < 0)
    e += len;
  if (e < 0)
    e = 0;
  if (e > len)
    e = len;
}

SDInteger array_slice(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  SDInteger len = _array(self)->Size();
  SDInteger s = 0, e = len;
  if (gettop(v) > 1)
    toint(arg(v, 2), s);
  if (gettop(v) > 2)
    toint(arg(v, 3), e);
  clamp_slice(len, s, e);
  SDArray *r = SDArray::Create(SS(v), 0);
  SDObjectPtr hold(r);
  // Crossed or equal bounds give a new empty array, not an error. Elements are copied as stored,
  // without the _realval step that array callbacks get.
  if (len > 0 && s < e)
  {
    r->_values.reserve(uint64_t(e - s));
    for (SDInteger i = s; i < e; i++)
      r->Append(_array(self)->_values[uint64_t(i)]);
  }
  return push(v, hold);
}

// The element a callback sees at position i; a position past the current end has no element.
bool array_elem(SDArray *a, SDInteger i, SDObjectPtr &val)
{
  if (i >= a->Size())
    return false;
  val = _realval(a->_values[uint64_t(i)]);
  return true;
}

SDInteger array_map(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger cnt = check_arity(v, f, false);
  if (cnt < 0)
    return SD_ERROR;
  SDArray *src = _array(self);
  // The length is fixed before the loop, so elements that the callback appends are not visited.
  // array_elem checks each position again in case the callback shortened the array.
  SDInteger n = src->Size();
  SDArray *dst = SDArray::Create(SS(v), 0);
  SDObjectPtr hold(dst);
  dst->_values.reserve(uint64_t(n ? n : 4));
  SDObjectPtr val, res;
  for (SDInteger i = 0; i < n; i++)
  {
    if (!array_elem(src, i, val))
      break; // the callback shortened the array
    if (!call_cb(v, f, cnt, self, val, SDObjectPtr(i), res))
    {
      // A callback that throws null leaves its element out, so the result can be shorter than the
      // source and positions may not correspond.
      if (sd_type(v->_lasterror) == OT_NULL)
        continue;
      return SD_ERROR;
    }
    dst->Append(res);
  }
  // The reserve assumed one result per element. If 100 slots were reserved and 20 results kept,
  // 100 >= 80 and the spare memory is returned; with 30 kept, 100 < 120 and it stays.
  if (dst->_values.capacity() >= dst->_values.size() * 4)
    dst->_values.shrinktofit();
  return push(v, hold);
}

SDInteger array_apply(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger cnt = check_arity(v, f, false);
  if (cnt < 0)
    return SD_ERROR;
  SDArray *a = _array(self);
  SDInteger n = a->Size();
  SDObjectPtr val, res;
  for (SDInteger i = 0; i < n; i++)
  {
    if (!array_elem(a, i, val))
      break;
    if (!call_cb(v, f, cnt, self, val, SDObjectPtr(i), res))
      return SD_ERROR;
    // The callback may have shortened the array, so the position is tested again before the write.
    // Results are written at once: later callbacks see them, and an error leaves the elements
    // handled so far replaced.
    if (i < a->Size())
      a->_values[uint64_t(i)] = res;
  }
  return push(v, self);
}

SDInteger array_reduce(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger cnt = check_arity(v, f, true);
  if (cnt < 0)
    return SD_ERROR;
  SDArray *a = _array(self);
  SDInteger n = a->Size(), i = 0;
  SDObjectPtr acc, val, res;
  if (gettop(v) > 2)
    acc = arg(v, 3);
  else
  {
    if (n == 0)
      return 0;
    // The first element becomes the accumulator and the loop starts at 1. Summing [1, 2, 3] passes
    // (1, 2) with key 1 and then (3, 3) with key 2. An empty array gives no result unless an
    // initial value was passed, which is then returned as it is.
    acc = _realval(a->_values[0]);
    i = 1;
  }
  for (; i < n; i++)
  {
    if (!array_elem(a, i, val))
      break;
    if (!call_reduce(v, f, cnt, self, acc, val, SDObjectPtr(i), res))
      return SD_ERROR;
    acc = res;
  }
  return push(v, acc);
}

SDInteger array_filter(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1)), f(arg(v, 2));
  SDInteger cnt = check_arity(v, f, false);
  if (cnt < 0)
    return SD_ERROR;
  SDArray *a = _array(self);
  SDInteger n = a->Size();
  SDArray *dst = SDArray::Create(SS(v), 0);
  SDObjectPtr hold(dst);
  SDObjectPtr val, res;
  for (SDInteger i = 0; i < n; i++)
  {
    if (!array_elem(a, i, val))
      break;
    if (!call_cb(v, f, cnt, self, val, SDObjectPtr(i), res))
      return SD_ERROR;
    // The value from before the call is appended, so a change the callback makes to that position
    // does not alter what is kept.
    if (!SDVM::IsFalse(res))
      dst->Append(val);
  }
  return push(v, hold);
}

// The return value is true or false held in an integer, not a count of pushed results;
// array_indexof and array_contains turn it into one. idx is set on success only.
SDInteger array_find(HSDORADIVVM v, SDInteger &idx)
{
  SDArray *a = _array(arg(v, 1));
  SDInteger n = a->Size();
  for (SDInteger i = 0; i < n; i++)
  {
    bool eq = false;
    SDObjectPtr e(_realval(a->_values[uint64_t(i)]));
    // IsEqual returns whether the comparison worked and eq what it found. Both are needed, so a
    // failed comparison counts as not equal.
    if (v->IsEqual(e, arg(v, 2), eq) && eq)
    {
      idx = i;
      return true;
    }
  }
  return false;
}

SDInteger array_indexof(HSDORADIVVM v)
{
  SDInteger idx;
  return array_find(v, idx) ? push(v, SDObjectPtr(idx)) : 0;
}

SDInteger array_contains(HSDORADIVVM v)
{
  SDInteger idx;
  // The cast to bool makes the script see true or false and not an integer.
  return push(v, SDObjectPtr(bool(array_find(v, idx))));
}

SDInteger pairs_to_table(HSDORADIVVM v)
{
  SDArray *a = _array(arg(v, 1));
  SDInteger n = a->Size();
  SDObjectPtr t(SDTable::Create(SS(v), n));
  for (SDInteger i = 0; i < n; i++)
  {
    SDObjectPtr e(_realval(a->_values[uint64_t(i)]));
    // Each entry must be an array of at least two elements; further elements are ignored. [["a",
    // 1], ["b", 2]] becomes {a = 1, b = 2}. An error drops the table built so far.
    if (sd_type(e) != OT_ARRAY || _array(e)->Size() < 2)
      return throwerror(v, "totable() expected array of pairs [[key, value], ...]");
    SDObjectPtr key(_realval(_array(e)->_values[0]));
    if (sd_type(key) == OT_NULL)
      return throwerror(v, "totable(): null is not a valid key");
    _table(t)->NewSlot(key, _realval(_array(e)->_values[1]));
  }
  return push(v, t);
}

SDInteger array_replace(HSDORADIVVM v)
{
  SDObjectPtr self(arg(v, 1));
  // Replaces the contents of `this` and keeps its identity, so other references to the array see
  // the new elements.
  _array(self)->_values.copy(_array(arg(v, 2))->_values);
  return push(v, self);
}



// ---- Numbers and string conversion ----

SDInteger default_delegate_tointeger(HSDORADIVVM v);
SDInteger default_delegate_tofloat(HSDORADIVVM v);
SDInteger number_delegate_tochar(HSDORADIVVM v);



// A floating-point text is read as a double and truncated from it, so that the integer form of
// "12345678901.0" is exact; tofloat narrows the same double to the script's float.
SDInteger parse_string_number(HSDORADIVVM v, bool wantint)
{
  const SDObjectPtr &o = arg(v, 1);
  // The base argument is read for integer conversion only; tofloat works in base 10.
  SDInteger base = 10;
  if (wantint && gettop(v) > 1)
    toint(arg(v, 2), base);
  const SDChar *s = _stringval(o);
  bool isfloat = false;
  // A dot or an exponent letter selects the floating-point path. From base 14 on, 'e' no longer
  // counts as an exponent: "1e3" gives 1000 in base 10 but 483 in base 16.
  for (const SDChar *p = s; *p; p++)
    if (*p == '.' || (base <= 13 && (*p == 'e' || *p == 'E')))
    {
      isfloat = true;
      break;
    }
  char *end;
  if (isfloat)
  {
    double d = strtod(s, &end);
    // end equal to s means that no character was converted. Text after a valid number is ignored,
    // so "12abc" gives 12.
    if (end == s)
      return throwerror(v, "cannot convert the string");
    if (wantint)
      return push(v, SDObjectPtr(SDInteger(d)));
    return push(v, SDObjectPtr(SDFloat(d)));
  }
  // strtoll accepts base 0, where it reads the prefix to choose the base, and 2 to 36. Other bases
  // are refused before the call. A number too large for 64 bits comes back as strtoll's limit
  // value.
  if (base < 0 || base == 1 || base > 36)
    return throwerror(v, "cannot convert the string");
  SDInteger n = strtoll(s, &end, int(base));
  if (end == s)
    return throwerror(v, "cannot convert the string");
  return push(v, wantint ? SDObjectPtr(n) : SDObjectPtr(SDFloat(n)));
}

SDInteger default_delegate_tointeger(HSDORADIVVM v)
{
  const SDObjectPtr &o = arg(v, 1);
  switch (sd_type(o))
  {
    case OT_INTEGER:
    case OT_BOOL: return push(v, SDObjectPtr(SDInteger(_integer(o))));
    // The fraction is cut toward zero, not rounded.
    case OT_FLOAT: return push(v, SDObjectPtr(SDInteger(_float(o))));
    case OT_STRING: return parse_string_number(v, true);
    default: return 0;
  }
}

SDInteger default_delegate_tofloat(HSDORADIVVM v)
{
  const SDObjectPtr &o = arg(v, 1);
  switch (sd_type(o))
  {
    case OT_INTEGER:
    case OT_BOOL: return push(v, SDObjectPtr(SDFloat(_integer(o))));
    case OT_FLOAT: return push(v, o);
    case OT_STRING: return parse_string_number(v, false);
    default: return 0;
  }
}

SDInteger number_delegate_tochar(HSDORADIVVM v)
{
  SDInteger n = 0;
  toint(arg(v, 1), n);
  // Keeps the low 8 bits, so 65 and 321 both give "A". The length 1 is passed explicitly, so 0
  // gives a string of one zero byte and not an empty one.
  SDChar c = SDChar(n & 0xFF);
  return push(v, SDObjectPtr(newstr(v, &c, 1)));
}

// ---- Functions ----

SDInteger push_funcinfos(HSDORADIVVM v, const SDObjectPtr &f)
{
  SDObjectPtr t(SDTable::Create(SS(v), 8));
  SDTable *tb = _table(t);
  // Adds one named slot to the result; both kinds of function use it, with different sets of
  // names.
  auto slot = [&](const char *k, const SDObjectPtr &val) { tb->NewSlot(SDObjectPtr(newstr(v, k)), val); };
  if (sd_type(f) == OT_CLOSURE)
  {
    SDClosure *c = _closure(f);
    SDFunctionProto *p = c->_function;
    slot("native", SDObjectPtr(false));
    slot("name", sd_type(p->_name) == OT_STRING ? SDObjectPtr(p->_name) : SDObjectPtr());
    slot("src", p->_sourcename);
    SDArray *params = SDArray::Create(SS(v), 0);
    SDObjectPtr ph(params);
    for (SDInteger i = 0; i < p->_nparameters; i++)
      params->Append(p->_parameters[i]);
    // A variable argument list shows up as an extra "..." entry after the declared names, as well
    // as in the varargs slot.
    if (p->_varparams)
      params->Append(SDObjectPtr(newstr(v, "...")));
    slot("parameters", ph);
    slot("varargs", SDObjectPtr(SDInteger(p->_varparams ? 1 : 0)));
    SDArray *defs = SDArray::Create(SS(v), 0);
    SDObjectPtr dh(defs);
    // Default values are read from the closure and not from the shared prototype, since they
    // belong to the single closure.
    for (SDInteger i = 0; i < p->_ndefaultparams; i++)
      defs->Append(c->_defaultparams[i]);
    slot("defparams", dh);
    slot("freevars", SDObjectPtr(p->_noutervalues));
    slot("docstring", sd_type(p->_docstring) == OT_STRING ? SDObjectPtr(p->_docstring) : SDObjectPtr());
  }
  else if (sd_type(f) == OT_NATIVECLOSURE)
  {
    SDNativeClosure *nc = _nativeclosure(f);
    slot("native", SDObjectPtr(true));
    slot("name", sd_type(nc->_name) == OT_STRING ? SDObjectPtr(nc->_name) : SDObjectPtr());
    slot("paramscheck", SDObjectPtr(nc->_nparamscheck));
    slot("freevars", SDObjectPtr(SDInteger(nc->_noutervalues)));
    // Stays null when the native function has no type check, which scripts can tell from a list of
    // masks.
    SDObjectPtr tc;
    if (nc->_typecheck.size())
    {
      SDArray *a = SDArray::Create(SS(v), 0);
      tc = SDObjectPtr(a);
      for (uint64_t i = 0; i < nc->_typecheck.size(); i++)
        a->Append(SDObjectPtr(nc->_typecheck[i]));
    }
    slot("typecheck", tc);
  }
  else
    return 0;
  return push(v, t);
}

SDInteger closure_call_impl(HSDORADIVVM v, bool raise)
{
  SDObjectPtr f(arg(v, 1));
  // Position 1 is the function itself and position 2 is the callee's `this`. f.call(self, 1, 2)
  // has a top of 4, so 3 arguments are passed, self included.
  SDInteger nargs = gettop(v) - 1;
  // The tail call needs the interpreter loop of a calling script frame to run the function; when
  // native code called this method directly, the function is called normally instead.
  bool fromscript = v->_callsstacksize >= 2 && sd_type(v->_callsstack[v->_callsstacksize - 2]._closure) == OT_CLOSURE;
  // pcall needs the outcome of the call back here, so it does not use the tail call; generators,
  // classes and native functions take the ordinary path too.
  if (raise && fromscript && sd_type(f) == OT_CLOSURE && !_closure(f)->_function->_bgenerator)
  {
    // Replace this native frame by the function's: the arguments from position 2 on become its frame.
    if (!v->TailCall(_closure(f), 1, nargs))
      return SD_ERROR;
    // Tells the interpreter that this frame has already been replaced, so there is no result to
    // fetch from it.
    return SD_TAILCALL_FLAG;
  }
  SDObjectPtr res;
  if (!callv(v, f, &arg(v, 2), nargs, res, raise))
    return SD_ERROR;
  return push(v, res);
}
} // namespace

namespace
{
SDInteger closure_call(HSDORADIVVM v) { return closure_call_impl(v, true); }
SDInteger closure_pcall(HSDORADIVVM v) { return closure_call_impl(v, false); }

SDInteger closure_acall_impl(HSDORADIVVM v, bool raise)
{
  // The argument array supplies everything, `this` included: its first element becomes the
  // callee's `this`. Elements are pushed straight from the array, and the stack is restored as in
  // callv.
  SDObjectPtr f(arg(v, 1)), args(arg(v, 2));
  SDArray *a = _array(args);
  SDInteger n = a->Size();
  reserve(v, n);
  SDInteger base = v->_top;
  for (SDInteger i = 0; i < n; i++)
    v->Push(a->_values[uint64_t(i)]);
  SDObjectPtr res;
  bool ok = v->Call(f, n, base, res, raise ? SDTrue : SDFalse);
  v->_top = base + n;
  v->Pop(n);
  if (!ok)
    return SD_ERROR;
  return push(v, res);
}

SDInteger closure_acall(HSDORADIVVM v) { return closure_acall_impl(v, true); }
SDInteger closure_pacall(HSDORADIVVM v) { return closure_acall_impl(v, false); }

// Replaces a counted weak reference held by a closure.
void set_weak(SDWeakRef *&slot, SDWeakRef *w)
{
  // The new reference is counted before the old one is dropped. If both are the same object, the
  // reverse order could release it while it is still needed.
  w->_uiRef++;
  if (slot && --slot->_uiRef == 0)
    slot->Release();
  slot = w;
}

SDInteger closure_bindenv(HSDORADIVVM v)
{
  const SDObjectPtr &f = arg(v, 1), &env = arg(v, 2);
  SDObjectType et = sd_type(env);
  if (et != OT_TABLE && et != OT_CLASS && et != OT_INSTANCE && et != OT_ARRAY)
    return throwerror(v, "invalid environment");
  // The environment is held through a weak reference, so binding does not keep it alive; the
  // script has to hold it elsewhere.
  SDWeakRef *w = _refcounted(env)->GetWeakRef(SS(v)->_alloc_ctx, sd_type(env), env._flags);
  if (sd_type(f) == OT_CLOSURE)
  {
    // The environment is set on a clone, so the original function and its other users keep the
    // binding they had.
    SDClosure *c = _closure(f)->Clone();
    SDObjectPtr h(c);
    set_weak(c->_env, w);
    return push(v, h);
  }
  if (sd_type(f) == OT_NATIVECLOSURE)
  {
    SDNativeClosure *c = _nativeclosure(f)->Clone();
    SDObjectPtr h(c);
    set_weak(c->_env, w);
    return push(v, h);
  }
  return throwerror(v, "the target is not a closure");
}

SDInteger closure_getfuncinfos(HSDORADIVVM v) { return push_funcinfos(v, arg(v, 1)); }

SDInteger closure_getroot(HSDORADIVVM v)
{
  const SDObjectPtr &f = arg(v, 1);
  if (sd_type(f) != OT_CLOSURE)
    return throwerror(v, "closure expected");
  SDWeakRef *r = _closure(f)->_root;
  // The root is held weakly, so the object is read from the weak reference. A closure without one
  // gives null.
  return push(v, r ? SDObjectPtr(r->_obj) : SDObjectPtr());
}

SDInteger closure_setroot(HSDORADIVVM v)
{
  const SDObjectPtr &f = arg(v, 1), &t = arg(v, 2);
  if (sd_type(f) != OT_CLOSURE)
    return throwerror(v, "closure expected");
  if (sd_type(t) != OT_TABLE)
    return throwerror(v, "invalid type");
  // Changes the closure itself, unlike bindenv, so every reference to this closure sees the new
  // root. The table is held weakly here as well.
  set_weak(_closure(f)->_root, _table(t)->GetWeakRef(SS(v)->_alloc_ctx, OT_TABLE, 0));
  return push(v, f);
}

SDInteger closure_getfreevar(HSDORADIVVM v)
{
  const SDObjectPtr &f = arg(v, 1);
  SDInteger idx = _integer(arg(v, 2));
  SDObjectPtr name, val;
  if (sd_type(f) == OT_CLOSURE)
  {
    SDClosure *c = _closure(f);
    if (idx < 0 || idx >= c->_function->_noutervalues)
      return throwerror(v, "Invalid free variable index");
    name = c->_function->_outervalues[idx]._name;
    // Reads through the pointer and so gives the variable's present value, not the one it had when
    // the closure was created.
    val = *_outer(c->_outervalues[idx])->_valptr;
  }
  else
  {
    SDNativeClosure *c = _nativeclosure(f);
    if (idx < 0 || SDUnsignedInteger(idx) >= c->_noutervalues)
      return throwerror(v, "Invalid free variable index");
    // Native closures store values without names, so a fixed name fills the slot and the result
    // has the same shape for both kinds.
    name = newstr(v, "@NATIVE");
    val = c->_outervalues[idx];
  }
  SDObjectPtr t(SDTable::Create(SS(v), 2));
  _table(t)->NewSlot(SDObjectPtr(newstr(v, "name")), name);
  _table(t)->NewSlot(SDObjectPtr(newstr(v, "value")), val);
  return push(v, t);
}

SDInteger generator_getstatus(HSDORADIVVM v)
{
  static const char *const names[] = {"running", "suspended", "dead"};
  int32_t s = _generator(arg(v, 1))->_state;
  // A state outside 0 to 2 is reported as "dead", which keeps the index inside the name list.
  return push(v, SDObjectPtr(newstr(v, names[s >= 0 && s <= 2 ? s : 2])));
}

// ---- Threads ----

enum
{
  // These values index the name list in thread_getstatus, so both must keep the same order.
  VMSTATE_IDLE = 0,
  VMSTATE_RUNNING = 1,
  VMSTATE_SUSPENDED = 2
};

SDInteger vm_state(SDVM *t)
{
  // Tested first, because a suspended thread that still has call frames would otherwise be
  // reported as running.
  if (t->_suspended)
    return VMSTATE_SUSPENDED;
  return t->_callsstacksize != 0 ? VMSTATE_RUNNING : VMSTATE_IDLE;
}

void settop(SDVM *t, SDInteger top)
{
  // top is counted from the frame base of t. Surplus values are popped one at a time and missing
  // ones are filled with null.
  SDInteger want = t->_stackbase + top;
  while (t->_top > want)
    t->Pop();
  while (t->_top < want)
    t->PushNull();
}

SDInteger thread_call(HSDORADIVVM v)
{
  SDObjectPtr o(arg(v, 1));
  if (sd_type(o) != OT_THREAD)
    return throwerror(v, "wrong parameter");
  SDVM *t = _thread(o);
  // The thread in position 1 is replaced by its root table as `this`, so the count stays the same.
  // For th.call(a, b) it is 3: root, a and b are pushed on the thread's stack and the function
  // left by newthread lies at -4.
  SDInteger nparams = gettop(v);
  reserve(t, nparams + 1);
  t->Push(t->_roottable);
  for (SDInteger i = 2; i <= nparams; i++)
    t->Push(arg(v, i));
  SDObjectPtr res;
  SDObjectPtr fn(t->GetUp(-(nparams + 1)));
  bool ok = t->Call(fn, nparams, t->_top - nparams, res, SDTrue);
  if (!ok)
  {
    t->Pop(nparams);
    // The error was raised in the other VM and has to be copied for the caller to see it.
    v->_lasterror = t->_lasterror;
    return SD_ERROR;
  }
  // If the function suspended itself, its arguments are still part of its frame and must stay
  // until it finishes. wakeup_impl clears them with settop(t, 1).
  if (!t->_suspended)
    t->Pop(nparams);
  return push(v, res);
}

SDInteger wakeup_impl(HSDORADIVVM v, bool throwing)
{
  SDObjectPtr o(arg(v, 1));
  if (sd_type(o) != OT_THREAD)
    return throwerror(v, "wrong parameter");
  SDVM *t = _thread(o);
  SDInteger state = vm_state(t);
  if (state != VMSTATE_SUSPENDED)
    return throwerror(v, state == VMSTATE_IDLE ? "cannot wakeup a idle thread" : "cannot wakeup a running thread");
  bool rethrow = true;
  // The stack slot, counted from the frame base, that receives what suspend() returns inside the
  // thread. -1 means that the value is not wanted and nothing is written.
  SDInteger target = t->_suspended_target;
  if (throwing)
  {
    // The value to throw is placed as the thread's last error before Execute resumes it in throw
    // mode.
    t->_lasterror = arg(v, 2);
    if (gettop(v) > 2)
      rethrow = !SDVM::IsFalse(arg(v, 3));
    if (target != -1)
      t->GetAt(t->_stackbase + target).Null();
  }
  else if (target != -1)
    t->GetAt(t->_stackbase + target) = gettop(v) > 1 ? arg(v, 2) : SDObjectPtr();
  SDObjectPtr dummy, res;
  if (!t->Execute(dummy, -1, -1, res, SDTrue, throwing ? SDVM::EXEC_RESUME_VM_THROW : SDVM::EXEC_RESUME_VM))
  {
    // The failed run is removed from the stack and the function at the bottom stays, ready for
    // another call.
    settop(t, 1);
    // When wakeupthrow got a false third argument, an error that the thread did not catch ends
    // here and the caller gets no result. By default it is passed on.
    if (throwing && !rethrow)
      return 0;
    v->_lasterror = t->_lasterror;
    return SD_ERROR;
  }
  // Idle means that the function returned, so its leftovers are dropped. If it suspended again,
  // the stack must stay as it is for the next wakeup.
  if (vm_state(t) == VMSTATE_IDLE)
    settop(t, 1);
  return push(v, res);
}

SDInteger thread_wakeup(HSDORADIVVM v) { return wakeup_impl(v, false); }
SDInteger thread_wakeupthrow(HSDORADIVVM v) { return wakeup_impl(v, true); }

SDInteger thread_getstatus(HSDORADIVVM v)
{
  static const char *const names[] = {"idle", "running", "suspended"};
  return push(v, SDObjectPtr(newstr(v, names[vm_state(_thread(arg(v, 1)))])));
}

SDInteger thread_getstackinfos(HSDORADIVVM v)
{
  SDObjectPtr o(arg(v, 1));
  SDVM *t = _thread(o);
  SDInteger level = 0;
  toint(arg(v, 2), level);
  // The work is done on the stack of t, whose height is noted first. The result is copied out and
  // everything above that height is popped, so the inspected thread is left as it was.
  SDInteger top = t->_top;
  reserve(t, 4);
  SDInteger r = push_callstack_infos(t, level);
  SDObjectPtr res;
  if (r > 0)
    res = t->Top();
  while (t->_top > top)
    t->Pop();
  return r > 0 ? push(v, res) : 0;
}

// ---- Classes, instances, weak references ----

SDInteger class_instance(HSDORADIVVM v) { return push(v, SDObjectPtr(_class(arg(v, 1))->CreateInstance())); }

SDInteger class_getbase(HSDORADIVVM v)
{
  SDClass *b = _class(arg(v, 1))->_base;
  return push(v, b ? SDObjectPtr(b) : SDObjectPtr());
}

SDInteger newmember_impl(HSDORADIVVM v, bool raw)
{
  SDObjectPtr self(arg(v, 1)), key(arg(v, 2));
  SDInteger top = gettop(v);
  SDObjectPtr val(top >= 3 ? arg(v, 3) : SDObjectPtr());
  // The static flag is the fifth argument counted with `this`; when it is missing, the member is
  // not static.
  bool bstatic = top >= 5 && !SDVM::IsFalse(arg(v, 5));
  if (sd_type(key) == OT_NULL)
    return throwerror(v, "null key");
  if (!v->NewSlotA(self, key, val, bstatic, raw))
    return SD_ERROR;
  return 0;
}

SDInteger class_newmember(HSDORADIVVM v) { return newmember_impl(v, false); }
SDInteger class_rawnewmember(HSDORADIVVM v) { return newmember_impl(v, true); }

SDInteger class_getfuncinfos(HSDORADIVVM v)
{
  SDObjectPtr mm(_class(arg(v, 1))->_metamethods[MT_CALL]);
  return sd_type(mm) == OT_NULL ? 0 : push_funcinfos(v, mm);
}

SDInteger get_class_metamethod(HSDORADIVVM v)
{
  const SDObjectPtr &self = arg(v, 1);
  SDClass *c = sd_type(self) == OT_CLASS ? _class(self) : _instance(self)->_class;
  // A name that is no metamethod raises an error, while a known metamethod that the class does not
  // define is returned as null.
  SDInteger idx = SS(v)->GetMetaMethodIdxByName(arg(v, 2));
  if (idx < 0)
    return throwerror(v, "Unknown metamethod");
  if (!c)
    return 0;
  return push(v, c->_metamethods[idx]);
}

SDInteger instance_getclass(HSDORADIVVM v)
{
  SDClass *c = _instance(arg(v, 1))->_class;
  return push(v, c ? SDObjectPtr(c) : SDObjectPtr());
}

SDInteger weakref_ref(HSDORADIVVM v) { return push(v, SDObjectPtr(_weakref(arg(v, 1))->_obj)); }

// ---- Strings ----

SDInteger string_hash(HSDORADIVVM v)
{
  SDHash h = _string(arg(v, 1))->_hash;
  // Complementing, unlike negating, maps every negative value into the range from 0 up without
  // overflow: -1 becomes 0 and the smallest value becomes the largest.
  if (SDInteger(h) < 0)
    h = ~h;
  return push(v, SDObjectPtr(SDInteger(h)));
}

SDInteger string_slice(HSDORADIVVM v)
{
  SDString *s = _string(arg(v, 1));
  SDInteger len = s->_len, st = 0, en = len;
  if (gettop(v) > 1)
    toint(arg(v, 2), st);
  // An end that does not convert to a number is treated as 0, so the slice is empty. Positions
  // count bytes.
  if (gettop(v) > 2 && !(sd_isnumeric(arg(v, 3)) && toint(arg(v, 3), en)))
    en = 0;
  clamp_slice(len, st, en);
  if (st < en && len > 0)
    return push(v, SDObjectPtr(newstr(v, s->_val + st, en - st)));
  return push(v, SDObjectPtr(newstr(v, "", 0)));
}

// Offset of the substring at or after start (both end at their first NUL), or -1.
bool string_find(HSDORADIVVM v, SDInteger &pos)
{
  if (gettop(v) < 2 || sd_type(arg(v, 1)) != OT_STRING || sd_type(arg(v, 2)) != OT_STRING)
  {
    throwerror(v, "invalid param");
    return false;
  }
  SDString *s = _string(arg(v, 1));
  SDInteger start = 0;
  if (gettop(v) > 2)
    toint(arg(v, 3), start);
  pos = -1;
  // A start outside the text means not found and is no error. An empty text therefore contains
  // nothing, not even an empty string.
  if (start < 0 || start >= s->_len)
    return true;
  const char *hit = strstr(s->_val + start, _stringval(arg(v, 2)));
  // The offset is counted from the beginning of the text and not from start: searching "abcabc"
  // for "b" from 2 gives 4.
  if (hit)
    pos = SDInteger(hit - s->_val);
  return true;
}

SDInteger string_indexof(HSDORADIVVM v)
{
  SDInteger pos;
  if (!string_find(v, pos))
    return SD_ERROR;
  // Not found gives no result instead of -1, so a script can tell it from offset 0 by testing for
  // null.
  return pos < 0 ? 0 : push(v, SDObjectPtr(pos));
}

SDInteger string_contains(HSDORADIVVM v)
{
  SDInteger pos;
  if (!string_find(v, pos))
    return SD_ERROR;
  return push(v, SDObjectPtr(pos >= 0));
}

SDInteger string_case(HSDORADIVVM v, int (*conv)(int))
{
  SDString *s = _string(arg(v, 1));
  SDInteger len = s->_len, st = 0, en = len;
  if (gettop(v) > 1)
    toint(arg(v, 2), st);
  if (gettop(v) > 2 && !(sd_isnumeric(arg(v, 3)) && toint(arg(v, 3), en)))
    en = 0;
  // Negative bounds count from the end, but bounds that are still outside raise an error, unlike
  // in slice. "hello".toupper(1, 3) gives "hELlo", and an end of 9 is refused.
  if (st < 0)
    st += len;
  if (en < 0)
    en += len;
  if (en < st)
    return throwerror(v, "wrong indexes");
  if (en > len || st < 0)
    return throwerror(v, "slice out of range");
  SDChar *buf = SS(v)->GetScratchPad(len + 1);
  memcpy(buf, s->_val, size_t(len));
  for (SDInteger i = st; i < en; i++)
    buf[i] = SDChar(conv((unsigned char)buf[i]));
  return push(v, SDObjectPtr(newstr(v, buf, len)));
}

SDInteger string_tolower(HSDORADIVVM v) { return string_case(v, tolower); }
SDInteger string_toupper(HSDORADIVVM v) { return string_case(v, toupper); }

// A byte buffer from the script heap, freed when it goes out of scope.
struct HeapBuf
{
  SDAllocContextT *ctx;
  SDChar *p = nullptr;
  // size is the number of bytes in use and cap the number allocated. The allocator is given cap
  // when the block is resized or freed.
  SDInteger size = 0, cap = 0;
  explicit HeapBuf(SDAllocContextT *c) : ctx(c) {}
  ~HeapBuf()
  {
    if (p)
      sd_vm_free(ctx, p, size_t(cap));
  }
  HeapBuf(const HeapBuf &) = delete;
  HeapBuf &operator=(const HeapBuf &) = delete;
  // false, the buffer as it was, when the heap cannot give n bytes (the text grows as the script says)
  bool resize(SDInteger n)
  {
    if (n > cap)
    {
      SDInteger nc = n < 16 ? 16 : n;
      void *np = sd_vm_try_realloc(ctx, p, size_t(cap), size_t(nc));
      if (!np)
        return false;
      p = (SDChar *)np;
      cap = nc;
    }
    size = n;
    return true;
  }
  // Replaces bytes [at, at + oldlen) by len bytes of s.
  bool splice(SDInteger at, SDInteger oldlen, const SDChar *s, SDInteger len)
  {
    // Saved because resize changes size, while the tail length must be computed from the old one.
    // Replacing 3 bytes at 1 by 5 in a text of 5 moves the last byte from 4 to 6 and gives size 7.
    // s must not point into this buffer, which may move and be overwritten before the copy.
    SDInteger oldsize = size;
    if (len > oldlen && !resize(oldsize + len - oldlen))
      return false;
    memmove(p + at + len, p + at + oldlen, size_t(oldsize - at - oldlen));
    memcpy(p + at, s, size_t(len));
    size = oldsize + len - oldlen;
    return true;
  }
  SDInteger fail(HSDORADIVVM v, SDInteger want) { return nomem(v, "a string", want, "bytes"); }
  // The first len bytes as the function's string result.
  SDInteger push(HSDORADIVVM v, SDInteger len)
  {
    SDString *r = SDString::TryCreate(SS(v), p, len);
    // The name is qualified because this member function hides the library's push. A null string
    // means that the heap refused, and fail reports the wanted length.
    return r ? sdlib::push(v, SDObjectPtr(r)) : fail(v, len);
  }
};

bool all_digits(const SDChar *s, SDInteger n)
{
  for (SDInteger i = 0; i < n; i++)
    if (s[i] < '0' || s[i] > '9')
      return false;
  // An empty name is not a number, so the loop finding no wrong character is not enough.
  return n > 0;
}

SDInteger string_substitute(HSDORADIVVM v)
{
  SDString *src = _string(arg(v, 1));
  // The shortest placeholder, such as {0}, has 3 characters, so shorter texts are returned
  // unchanged.
  if (src->_len <= 2)
    return push(v, arg(v, 1));
  SDInteger nargs = gettop(v) - 1;
  HeapBuf w(SS(v)->_alloc_ctx);
  if (!w.resize(src->_len))
    return w.fail(v, src->_len);
  memcpy(w.p, src->_val, size_t(src->_len));
  for (SDInteger i = 0; i < w.size - 2; i++)
  {
    if (w.p[i] != '{')
      continue;
    // Finds the brace that closes this one and counts inner pairs, so the name in "{a{b}c}" is
    // "a{b}c". An unclosed brace or an empty {} stays in the text.
    SDInteger depth = 0, close = -1;
    for (SDInteger j = i + 1; j < w.size; j++)
    {
      if (w.p[j] == '{')
        depth++;
      else if (w.p[j] == '}' && --depth < 0)
      {
        close = j;
        break;
      }
    }
    if (close < 0 || close == i + 1)
      continue;
    const SDChar *name = w.p + i + 1;
    SDInteger namelen = close - i - 1;
    SDObjectPtr val;
    bool found = false;
    if (all_digits(name, namelen))
    {
      SDInteger n = 0;
      for (SDInteger k = 0; k < namelen && n < nargs; k++)
        n = n * 10 + (name[k] - '0'); // stops growing once past the argument count, so it never wraps
      // {0} is the first argument after `this`, which sits at position 2. A number past the last
      // argument is not an error: it goes on to the table lookup below as a name.
      if (n < nargs)
      {
        val = arg(v, 2 + n);
        found = true;
      }
    }
    // A name is looked up in the table arguments from left to right and the first hit wins.
    // "{0}-{x}".subst(5, {x = "ab"}) gives "5-ab". Unknown names stay in the text with their
    // braces.
    for (SDInteger a = 0; !found && a < nargs; a++)
    {
      const SDObjectPtr &t = arg(v, 2 + a);
      if (sd_type(t) == OT_TABLE && _table(t)->GetStr(name, namelen, val))
        found = true;
    }
    if (!found)
      continue;
    SDObjectPtr s;
    if (!v->ToString(val, s))
      return throwerror(v, "subst: Failed to convert value to string");
    SDString *ss = _string(s);
    if (!w.splice(i, close - i + 1, ss->_val, ss->_len))
      return w.fail(v, w.size + ss->_len - (close - i + 1));
    i += ss->_len - 1; // scanning goes on right after the inserted text
  }
  return w.push(v, w.size);
}

SDInteger string_replace(HSDORADIVVM v)
{
  SDString *s = _string(arg(v, 1)), *what = _string(arg(v, 2)), *with = _string(arg(v, 3));
  // An empty search text would match at every position, so the text is returned unchanged.
  if (what->_len == 0)
    return push(v, arg(v, 1));
  HeapBuf w(SS(v)->_alloc_ctx);
  if (!w.resize(s->_len))
    return w.fail(v, s->_len);
  memcpy(w.p, s->_val, size_t(s->_len));
  SDInteger i = 0;
  while (i + what->_len <= w.size)
  {
    if (memcmp(w.p + i, what->_val, size_t(what->_len)) == 0)
    {
      if (!w.splice(i, what->_len, with->_val, with->_len))
        return w.fail(v, w.size + with->_len - what->_len);
      // Continues after the inserted text, so replacing "a" by "aa" ends. Matches do not overlap:
      // "aaa" with "aa" replaced by "b" gives "ba".
      i += with->_len;
    }
    else
      i++;
  }
  return w.push(v, w.size);
}

// Joins already converted strings with the separator into one exactly sized buffer.
SDInteger push_joined(HSDORADIVVM v, SDString *sep, const SDObjectPtrVec &parts)
{
  // Also keeps parts.size() - 1 below from wrapping around at zero.
  if (parts.empty())
    return push(v, SDObjectPtr(newstr(v, "", 0)));
  SDInteger total = sep->_len * SDInteger(parts.size() - 1);
  for (uint64_t i = 0; i < parts.size(); i++)
    total += _string(parts[i])->_len;
  HeapBuf w(SS(v)->_alloc_ctx);
  if (!w.resize(total))
    return w.fail(v, total);
  SDInteger at = 0;
  for (uint64_t i = 0; i < parts.size(); i++)
  {
    if (i)
    {
      memcpy(w.p + at, sep->_val, size_t(sep->_len));
      at += sep->_len;
    }
    memcpy(w.p + at, _stringval(parts[i]), size_t(_string(parts[i])->_len));
    at += _string(parts[i])->_len;
  }
  return w.push(v, total);
}

SDInteger string_join(HSDORADIVVM v)
{
  if (gettop(v) > 3)
    return throwerror(v, "Too many arguments");
  SDObjectPtr sep(arg(v, 1)), arr(arg(v, 2)), filter(gettop(v) > 2 ? arg(v, 3) : SDObjectPtr());
  SDObjectPtrVec parts(SS(v)->_alloc_ctx);
  SDArray *a = _array(arr);
  // The size is read at each pass, because a filter function or a conversion to text runs script
  // code that may change the array.
  for (SDInteger i = 0; i < a->Size(); i++)
  {
    SDObjectPtr e(_realval(a->_values[uint64_t(i)]));
    // A filter of true drops null and empty strings, and false keeps everything. A function is
    // called with the separator as `this` and the element as argument, and a falsy answer drops
    // the element.
    if (sd_type(filter) == OT_BOOL && _integer(filter))
    {
      if (sd_type(e) == OT_NULL || (sd_type(e) == OT_STRING && _string(e)->_len == 0))
        continue;
    }
    else if (is_function(filter))
    {
      SDObject args[2] = {sep, e};
      SDObjectPtr res;
      if (!callv(v, filter, args, 2, res, true))
        return SD_ERROR;
      if (SDVM::IsFalse(res))
        continue;
    }
    SDObjectPtr s;
    if (!v->ToString(e, s))
      return throwerror(v, "Failed to convert array item to string");
    // Converted strings are held here, so they stay alive until push_joined has measured and
    // copied them.
    parts.push_back(s);
  }
  return push_joined(v, _string(sep), parts);
}

SDInteger string_concat(HSDORADIVVM v)
{
  SDObjectPtrVec parts(SS(v)->_alloc_ctx);
  // `this` is the separator, so ", ".concat(1, 2) gives "1, 2".
  for (SDInteger i = 2; i <= gettop(v); i++)
  {
    SDObjectPtr s;
    if (!v->ToString(arg(v, i), s))
      return throwerror(v, "Failed to convert array item to string");
    parts.push_back(s);
  }
  return push_joined(v, _string(arg(v, 1)), parts);
}

SDInteger string_split(HSDORADIVVM v)
{
  SDString *s = _string(arg(v, 1));
  SDArray *res = SDArray::Create(SS(v), 0);
  SDObjectPtr hold(res);
  const SDChar *p = s->_val;
  SDInteger len = s->_len;
  if (gettop(v) < 2)
  {
    // Without a separator the text is cut at runs of white space and no empty pieces arise: " a  b
    // " gives ["a", "b"].
    SDInteger i = 0;
    while (i < len)
    {
      while (i < len && isspace((unsigned char)p[i]))
        i++;
      SDInteger st = i;
      while (i < len && !isspace((unsigned char)p[i]))
        i++;
      if (i > st)
        res->Append(SDObjectPtr(newstr(v, p + st, i - st)));
    }
    return push(v, hold);
  }
  SDString *sep = _string(arg(v, 2));
  // An empty separator would match without moving forward, so it is refused.
  if (sep->_len == 0)
    return throwerror(v, "empty separator");
  SDInteger st = 0, i = 0;
  while (len - i >= sep->_len)
  {
    if (memcmp(p + i, sep->_val, size_t(sep->_len)) == 0)
    {
      res->Append(SDObjectPtr(newstr(v, p + st, i - st)));
      i += sep->_len;
      st = i;
    }
    else
      i++;
  }
  // The rest after the last separator is added even when it is empty, and so are empty pieces in
  // between: "a,,b" split at "," gives ["a", "", "b"], and an empty text gives one empty piece.
  res->Append(SDObjectPtr(newstr(v, p + st, len - st)));
  return push(v, hold);
}
} // namespace

// ---- Registration tables ----

const SDRegFunction SDSharedState::_table_default_delegate_funcz[] = {{"len", default_delegate_len, 1, "t"},
  {"rawget", container_rawget, 2, "t"}, {"rawset", container_rawset, 3, "t"}, {"rawdelete", table_rawdelete, 2, "t"},
  {"rawin", container_rawexists, 2, "t"}, {"weakref", obj_delegate_weakref, 1, nullptr},
  {"tostring", default_delegate_tostring, 1, "."}, {"clear", obj_clear, 1, "."}, {"setdelegate", table_setdelegate, 2, ".t|o"},
  {"getdelegate", table_getdelegate, 1, "."}, {"map", table_map, 2, "tc"}, {"filter", table_filter, 2, "tc"},
  {"reduce", table_reduce, -2, "tc"}, {"getfuncinfos", delegable_getfuncinfos, 1, "t"}, {"each", container_each, 2, "tc"},
  {"findindex", container_findindex, 2, "tc"}, {"findvalue", container_findvalue, -2, "tc."}, {"keys", table_list<TableListing::Keys>, 1, "t"},
  {"values", table_list<TableListing::Values>, 1, "t"}, {"__update", container_update, -2, "t|yt|y|x"},
  {"__merge", container_merge, -2, "t|yt|y|x"}, {"topairs", table_list<TableListing::Pairs>, 1, "t"}, {nullptr, nullptr, 0, nullptr}};

// The masks guard the first positions, which is why these functions read arg(v, 1) as an array
// without a test. The mask of extend names a limited number of arguments, and array_extend checks
// the type of each one itself.
const SDRegFunction SDSharedState::_array_default_delegate_funcz[] = {{"len", default_delegate_len, 1, "a"},
  {"append", array_append, -2, "a"}, {"extend", array_extend, -2, "aaaaaaaa"}, {"pop", array_pop, 1, "a"},
  {"top", array_top, 1, "a"}, {"insert", array_insert, 3, "an"}, {"remove", array_remove, 2, "an"},
  {"resize", array_resize, -2, "an"}, {"reverse", array_reverse, 1, "a"}, {"sort", array_sort, -1, "ac"},
  {"slice", array_slice, -1, "ann"}, {"weakref", obj_delegate_weakref, 1, nullptr},
  {"tostring", default_delegate_tostring, 1, "."}, {"clear", obj_clear, 1, "."}, {"map", array_map, 2, "ac"},
  {"apply", array_apply, 2, "ac"}, {"reduce", array_reduce, -2, "ac."}, {"filter", array_filter, 2, "ac"},
  {"indexof", array_indexof, 2, "a."}, {"contains", array_contains, 2, "a."}, {"each", container_each, 2, "ac"},
  {"findindex", container_findindex, 2, "ac"}, {"findvalue", container_findvalue, -2, "ac."},
  {"totable", pairs_to_table, 1, "a"}, {"replace", array_replace, 2, "aa"}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_string_default_delegate_funcz[] = {{"len", default_delegate_len, 1, "s"},
  {"tointeger", default_delegate_tointeger, -1, "sn"}, {"tofloat", default_delegate_tofloat, 1, "s"},
  {"tostring", default_delegate_tostring, 1, "."}, {"hash", string_hash, 1, "s"}, {"slice", string_slice, -1, "s n  n"},
  {"indexof", string_indexof, -2, "s s n"}, {"contains", string_contains, -2, "s s n"},
  {"tolower", string_tolower, -1, "s n n"}, {"toupper", string_toupper, -1, "s n n"},
  {"subst", string_substitute, -2, "s"}, {"replace", string_replace, 3, "s s s"}, {"join", string_join, -2, "s a b|c"},
  {"concat", string_concat, -2, "s"}, {"split", string_split, -1, "s s"}, {"weakref", obj_delegate_weakref, 1, nullptr},
  {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_number_default_delegate_funcz[] = {
  {"tointeger", default_delegate_tointeger, 1, "n|b"}, {"tofloat", default_delegate_tofloat, 1, "n|b"},
  {"tostring", default_delegate_tostring, 1, "."}, {"tochar", number_delegate_tochar, 1, "n|b"},
  {"weakref", obj_delegate_weakref, 1, nullptr}, {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_generator_default_delegate_funcz[] = {{"getstatus", generator_getstatus, 1, "g"},
  {"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
  {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_closure_default_delegate_funcz[] = {{"call", closure_call, -1, "c"},
  {"pcall", closure_pcall, -1, "c"}, {"acall", closure_acall, 2, "ca"}, {"pacall", closure_pacall, 2, "ca"},
  {"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
  {"bindenv", closure_bindenv, 2, "c x|y|t"}, {"getfuncinfos", closure_getfuncinfos, 1, "c"},
  {"getroot", closure_getroot, 1, "c"}, {"setroot", closure_setroot, 2, "ct"}, {"getfreevar", closure_getfreevar, 2, "ci"},
  {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_thread_default_delegate_funcz[] = {{"call", thread_call, -1, "v"},
  {"wakeup", thread_wakeup, -1, "v"}, {"wakeupthrow", thread_wakeupthrow, -2, "v.b"},
  {"getstatus", thread_getstatus, 1, "v"}, {"weakref", obj_delegate_weakref, 1, nullptr},
  {"getstackinfos", thread_getstackinfos, 2, "vn"}, {"tostring", default_delegate_tostring, 1, "."},
  {nullptr, nullptr, 0, nullptr}};

// call, pcall, acall and pacall are the same functions that closures use. They take a class as
// well, because closure_call_impl passes whatever is not a script closure to an ordinary VM call.
const SDRegFunction SDSharedState::_class_default_delegate_funcz[] = {{"rawget", container_rawget, 2, "y"},
  {"rawset", container_rawset, 3, "y"}, {"rawin", container_rawexists, 2, "y"}, {"weakref", obj_delegate_weakref, 1, nullptr},
  {"tostring", default_delegate_tostring, 1, "."}, {"instance", class_instance, 1, "y"}, {"getbase", class_getbase, 1, "y"},
  {"newmember", class_newmember, -3, "y"}, {"rawnewmember", class_rawnewmember, -3, "y"},
  {"getfuncinfos", class_getfuncinfos, 1, "y"}, {"call", closure_call, -1, "y"}, {"pcall", closure_pcall, -1, "y"},
  {"acall", closure_acall, 2, "ya"}, {"pacall", closure_pacall, 2, "ya"}, {"__update", container_update, -2, "t|yt|y|x"},
  {"__merge", container_merge, -2, "t|yt|y|x"}, {"getmetamethod", get_class_metamethod, 2, "ys"},
  {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_instance_default_delegate_funcz[] = {{"getclass", instance_getclass, 1, "x"},
  {"rawget", container_rawget, 2, "x"}, {"rawset", container_rawset, 3, "x"}, {"rawin", container_rawexists, 2, "x"},
  {"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
  {"getfuncinfos", delegable_getfuncinfos, 1, "x"}, {"getmetamethod", get_class_metamethod, 2, "xs"},
  {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_weakref_default_delegate_funcz[] = {{"ref", weakref_ref, 1, "r"},
  {"weakref", obj_delegate_weakref, 1, nullptr}, {"tostring", default_delegate_tostring, 1, "."},
  {nullptr, nullptr, 0, nullptr}};

const SDRegFunction SDSharedState::_userdata_default_delegate_funcz[] = {{"getfuncinfos", delegable_getfuncinfos, 1, "u"},
  {nullptr, nullptr, 0, nullptr}};

// Set to the compiler at start-up. base_compilestring tests the pointer at each call, so clearing
// it turns compilestring into a script error.
SDCompileBufferHook sdlib_compile_hook = CompileBuffer;
// The collector leaves its answers on the stack; the library wants them as values.
static SDInteger gc_collect(HSDORADIVVM v) { return _ss(v)->CollectGarbage(v); }

static bool gc_take_result(HSDORADIVVM v, SDInteger n, SDObjectPtr &res)
{
  // A negative count means failure, and then nothing is taken from the stack. Otherwise the answer
  // is on top and is copied before it is popped, which leaves the stack balanced.
  if (n < 0)
    return false;
  res = v->Top();
  v->Pop();
  return true;
}

static bool gc_resurrect(HSDORADIVVM v, SDObjectPtr &res) { return gc_take_result(v, _ss(v)->ResurrectUnreachable(v), res); }

static bool gc_referencers(HSDORADIVVM v, const SDObjectPtr &o, SDObjectPtr &res)
{
  return gc_take_result(v, _ss(v)->GetReferencers(v, o), res);
}

// The entries are positional and must keep the order collect, resurrect, referencers.
// base_collectgarbage and its neighbours test each pointer before using it.
SDGcHooks sdlib_gc_hooks = {gc_collect, gc_resurrect, gc_referencers};

// Creates the rows of a function table as named native closures in the table or class at `self`.
bool sdlib_register(HSDORADIVVM v, const SDObjectPtr &self, const SDRegFunction *funcs)
{
  SDSharedState *ss = v->_sharedstate;
  for (const SDRegFunction *r = funcs; r->name; r++)
  {
    SDNativeClosure *nc = SDNativeClosure::Create(ss, r->f, 0);
    // Owns the closure until the slot does, so it is released on the early returns.
    SDObjectPtr hold(nc);
    nc->_name = SDString::Create(ss, r->name);
    nc->_nparamscheck = r->nparamscheck;
    // A null mask leaves _typecheck empty, which push_funcinfos shows as null. If a mask does not
    // compile, the rows registered before it remain.
    if (r->typemask && !CompileTypemask(nc->_typecheck, r->typemask))
    {
      v->Raise_Error("invalid typemask");
      return false;
    }
    if (!v->NewSlot(self, SDObjectPtr(SDString::Create(ss, r->name)), hold, false))
      return false;
  }
  return true;
}

void sd_base_register(HSDORADIVVM v)
{
  SDSharedState *ss = v->_sharedstate;
  // The root table must exist and be a table at this point, since it is read as one below without
  // a test.
  SDObjectPtr root(v->_roottable);
  sdlib_register(v, root, base_funcs);
  SDTable *rt = _table(root);
  rt->NewSlot(SDObjectPtr(SDString::Create(ss, "_version_")), SDObjectPtr(SDString::Create(ss, "4.2.0")));
  rt->NewSlot(SDObjectPtr(SDString::Create(ss, "_charsize_")), SDObjectPtr(SDInteger(1)));
  rt->NewSlot(SDObjectPtr(SDString::Create(ss, "_intsize_")), SDObjectPtr(SDInteger(8)));
  rt->NewSlot(SDObjectPtr(SDString::Create(ss, "_floatsize_")), SDObjectPtr(SDInteger(4)));
  // Placed in the shared constant table, so that scripts can test the result of getobjflags
  // against a name.
  _table(ss->_consts)->NewSlot(SDObjectPtr(SDString::Create(ss, "SDOBJ_FLAG_IMMUTABLE")), SDObjectPtr(SDInteger(SDOBJ_FLAG_IMMUTABLE)));
}
