// The embedding interface: native code drives the machine through these functions only.

#include "sdarray.h"
#include "sdclass.h"
#include "sdclosure.h"
#include "sdcompilerentry.h"
#include "sdstate.h"
#include "sdtable.h"
#include "sduserdata.h"
#include "sdvm.h"

#include <kernel/vestaAssert.h>

#include <stdarg.h>
#include <stdio.h>

// Indices and pushes come from native code that may be wrong; a bad one is a failed check and reads or writes a
// scratch slot, never memory outside the stack.
static SDObjectPtr &api_slot(SDVM *v, SDInteger idx)
{
  // Positive indices count from 1 at the frame base, negative ones from the top. With _stackbase
  // 10 and _top 14, index 1 is slot 10 and index -1 is slot 13. The check is against the used part
  // of the whole stack, so a negative index can reach below the current frame.
  SDInteger abs = idx >= 0 ? v->_stackbase + idx - 1 : v->_top + idx;
  if (abs >= 0 && abs < v->_top)
    return v->_stack[uint64_t(abs)];
  VES_ASSERT_FAIL("stack index %d outside the frame", int(idx));
  // The scratch slot is cleared on each bad access, so the caller sees null and not what an
  // earlier bad write left there. sd_remove recognizes the failure by this slot's address.
  v->temp_reg.Null();
  return v->temp_reg;
}
// Yields a reference into the stack itself. Code that pops, pushes or calls into the machine while
// still needing the value takes an SDObjectPtr copy first, which also keeps the object alive.
#define stack_get(v, idx) api_slot(v, idx)

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
static SDInteger float_to_int(SDFloat f) { return SDInteger(HashFloatKey(f)); }

// Tells whether n more values fit in the slots already allocated. It does not grow the stack;
// native code does that beforehand with sd_reservestack. After false the caller must not push.
static bool api_room(SDVM *v, SDInteger n)
{
  if (v->_top + n <= SDInteger(v->_stack.size()))
    return true;
  VES_ASSERT_FAIL("push beyond the reserved stack (%d slots)", int(v->_stack.size()));
  return false;
}

// The checked push used by the functions below. When there is no room the value is dropped after
// the failed check and the stack stays as it was.
static void api_push(SDVM *v, const SDObject &o)
{
  if (api_room(v, 1))
    v->Push(o);
}

// Popping more than the stack holds is a failed check, and the count is then cut to _top. The
// limit is the whole stack, not the current frame.
static void api_pop(SDVM *v, SDInteger n)
{
  if (v->_top < n)
  {
    // The assert handler is called directly so that the reported condition can name the count as
    // the public caller knows it; the debugger break follows if the handler asks for it.
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, n == 1 ? "v->_top >= 1" : "v->_top >= nelemstopop", nullptr))
      VES_DEBUG_BREAK();
    n = v->_top;
  }
  v->Pop(n);
}

// Counts values from the frame base, so those of the calling frames do not help to satisfy n. Too
// few is a script error here, not a failed check.
static bool frame_has(SDVM *v, SDInteger n)
{
  if (v->_top - v->_stackbase < n)
  {
    v->Raise_Error("not enough params in the stack");
    return false;
  }
  return true;
}

// Returns the stack slot if it has the wanted type, or null with the error already raised, so the
// caller needs to add no message of its own.
static SDObjectPtr *typed_arg(SDVM *v, SDInteger idx, SDObjectType type)
{
  SDObjectPtr *o = &stack_get(v, idx);
  if (sd_type(*o) != type)
  {
    // The printed value is held in oval so that its text lives until Raise_Error has formatted it.
    // The message shows at most 50 characters of the value.
    SDObjectPtr oval(v->PrintObjVal(*o));
    v->Raise_Error("wrong argument type, expected '%s' got '%.50s'", IdType2Name(type), _stringval(oval));
    return nullptr;
  }
  return o;
}

// Declares o as a reference to the checked slot, or leaves the enclosing function with SD_ERROR.
// It expands to several statements, so it cannot be the unbraced body of an if. The reference
// follows the slot, not the object, and goes stale once the slot is popped or the stack moves.
#define _GETSAFE_OBJ(v, idx, type, o) \
  SDObjectPtr *o##_p = typed_arg(v, idx, type); \
  if (!o##_p)                                   \
    return SD_ERROR;                            \
  SDObjectPtr &o = *o##_p;

SDRESULT sd_aux_invalidtype(HSDORADIVVM v, SDObjectType type)
{
  // The message is built in the shared scratch pad, cut to 99 characters, and sd_throwerror makes
  // a string object from it. Text that the caller kept in the pad is overwritten.
  SDChar *buf = _ss(v)->GetScratchPad(100);
  snprintf(buf, 100, "unexpected type %s", IdType2Name(type));
  return sd_throwerror(v, buf);
}

// Lifetime, hooks and switches

HSDORADIVVM sd_open(SDInteger initialstacksize)
{
  // The order matters: the context supplies the memory for the shared state, and the shared state
  // must be initialized before a machine is built on it.
  SDAllocContextT *ctx = nullptr;
  sd_vm_init_alloc_context(&ctx);
  SDSharedState *ss = new (sd_vm_malloc(ctx, sizeof(SDSharedState))) SDSharedState(ctx);
  ss->Init();
  SDVM *v = sd_new<SDVM>(ctx, ss);
  // sd_close finds the main machine through _root_vm, so it is set before Init, whose failure path
  // already calls sd_close.
  ss->_root_vm = v;
  if (v->Init(nullptr, initialstacksize))
    return v;
  sd_close(v);
  return nullptr;
}

HSDORADIVVM sd_newthread(HSDORADIVVM friendvm, SDInteger initialstacksize)
{
  // The new thread uses the shared state of friendvm, and with it the same registry, constants and
  // print functions, but has a stack of its own.
  SDSharedState *ss = _ss(friendvm);
  SDVM *v = sd_new<SDVM>(ss->_alloc_ctx, ss);
  // This reference frees the thread if Init fails. On success the value pushed on friendvm's stack
  // takes over, so the returned pointer is good only while that value or another reference keeps
  // the thread alive.
  SDObjectPtr hold(v);
  if (!v->Init(friendvm, initialstacksize))
    return nullptr;
  api_push(friendvm, hold);
  return v;
}

void sd_close(HSDORADIVVM v)
{
  // Both pointers are read first, because v itself does not outlive the calls below. Whichever
  // thread is passed, the whole shared state goes down, with the threads that use it.
  SDSharedState *ss = _ss(v);
  SDAllocContextT *ctx = ss->_alloc_ctx;
  if (sd_type(ss->_root_vm) == OT_THREAD)
    _thread(ss->_root_vm)->Finalize();
  sd_delete(ctx, ss);
  // The context goes last, since deleting the shared state still returns memory to it.
  sd_vm_destroy_alloc_context(&ctx);
}

SDInteger sd_getvmstate(HSDORADIVVM v)
{
  // Tested first so that a suspended machine is reported as suspended whatever its call depth.
  if (v->_suspended)
    return SD_VMSTATE_SUSPENDED;
  return v->_callsstacksize != 0 ? SD_VMSTATE_RUNNING : SD_VMSTATE_IDLE;
}

void sd_setforeignptr(HSDORADIVVM v, SDUserPointer p) { v->_foreignptr = p; }
SDUserPointer sd_getforeignptr(HSDORADIVVM v) { return v->_foreignptr; }
void sd_setsharedforeignptr(HSDORADIVVM v, SDUserPointer p) { _ss(v)->_foreignptr = p; }
SDUserPointer sd_getsharedforeignptr(HSDORADIVVM v) { return _ss(v)->_foreignptr; }
void sd_setvmreleasehook(HSDORADIVVM v, SDRELEASEHOOK hook) { v->_releasehook = hook; }
SDRELEASEHOOK sd_getvmreleasehook(HSDORADIVVM v) { return v->_releasehook; }
void sd_setsharedreleasehook(HSDORADIVVM v, SDRELEASEHOOK hook) { _ss(v)->_releasehook = hook; }
SDRELEASEHOOK sd_getsharedreleasehook(HSDORADIVVM v) { return _ss(v)->_releasehook; }

// Null is accepted next to the two closure types so that a handler or hook can be removed by
// setting null.
static bool is_hook_value(const SDObject &o)
{
  return sd_type(o) == OT_CLOSURE || sd_type(o) == OT_NATIVECLOSURE || sd_type(o) == OT_NULL;
}

// Takes the handler from the top of the stack and pops it. A value of another type is ignored and
// stays on the stack, with no error raised.
void sd_seterrorhandler(HSDORADIVVM v)
{
  if (v->_top < 1)
    return;
  SDObjectPtr &o = stack_get(v, -1);
  if (!is_hook_value(o))
    return;
  v->_errorhandler = o;
  v->Pop();
}

SDObject sd_geterrorhandler(HSDORADIVVM v) { return v->_errorhandler; }

void sd_setdebughook(HSDORADIVVM v)
{
  if (v->_top < 1)
    return;
  SDObjectPtr &o = stack_get(v, -1);
  if (!is_hook_value(o))
    return;
  // The script hook and the native hook exclude each other, so setting one clears the other.
  // _debughook is the common switch, and a null closure turns it off.
  v->_debughook_closure = o;
  v->_debughook_native = nullptr;
  v->_debughook = sd_type(o) != OT_NULL;
  v->_tailcalllines.resize(0); // what an earlier hook saw of the frames is no longer complete
  v->Pop();
}

// Takes nothing from the stack. A null hook turns debugging off and also drops a script hook set
// before.
void sd_setnativedebughook(HSDORADIVVM v, SDDEBUGHOOK hook)
{
  v->_debughook_native = hook;
  v->_debughook_closure.Null();
  v->_debughook = hook != nullptr;
  v->_tailcalllines.resize(0); // what an earlier hook saw of the frames is no longer complete
}

void sd_setprintfunc(HSDORADIVVM v, SDPRINTFUNCTION printfunc, SDPRINTFUNCTION errfunc)
{
  // Kept in the shared state, so the change applies to every thread of this machine and not just
  // to v.
  _ss(v)->_printfunc = printfunc;
  _ss(v)->_errorfunc = errfunc;
}
SDPRINTFUNCTION sd_getprintfunc(HSDORADIVVM v) { return _ss(v)->_printfunc; }
SDPRINTFUNCTION sd_geterrorfunc(HSDORADIVVM v) { return _ss(v)->_errorfunc; }
void sd_setcompilererrorhandler(HSDORADIVVM v, SDCOMPILERERROR f) { _ss(v)->_compilererrorhandler = f; }
SDCOMPILERERROR sd_getcompilererrorhandler(HSDORADIVVM v) { return _ss(v)->_compilererrorhandler; }
// sd_compile hands this switch to the compiler, so it affects code compiled afterwards and not
// closures that already exist.
void sd_enabledebuginfo(HSDORADIVVM v, SDBool enable) { _ss(v)->_debuginfo = enable != 0; }
void sd_lineinfo_in_expressions(HSDORADIVVM v, SDBool enable) { _ss(v)->_lineInfoInExpressions = enable != 0; }
void sd_notifyallexceptions(HSDORADIVVM v, SDBool enable) { _ss(v)->_notifyallexceptions = enable != 0; }
void sd_enablevartrace(HSDORADIVVM v, SDBool enable) { _ss(v)->_varTraceEnabled = enable != 0; }
SDBool sd_isvatracesupported() { return SDFalse; }

// Tracing is not available here, so the buffer gets a fixed notice and the result is 0. A bufsize
// below 1 leaves buf untouched, which allows a null buffer with size 0.
SDRESULT sd_tracevar(HSDORADIVVM, const SDObject *, const SDObject *, SDChar *buf, int bufsize)
{
  if (bufsize < 1)
    return 0;
  strncpy(buf, "vartrace is disabled - use build with SD_VAR_TRACE_ENABLED=1 option set", size_t(bufsize));
  // strncpy leaves out the terminator when the text is cut, so the last byte is set by hand.
  buf[bufsize - 1] = 0;
  return 0;
}

SDAllocContextT *sd_getallocctx(HSDORADIVVM v) { return _ss(v)->_alloc_ctx; }
void *sd_malloc(SDAllocContextT *ctx, SDUnsignedInteger size) { return sd_vm_malloc(ctx, size_t(size)); }
void *sd_realloc(SDAllocContextT *ctx, void *p, SDUnsignedInteger oldsize, SDUnsignedInteger newsize)
{
  return sd_vm_realloc(ctx, p, size_t(oldsize), size_t(newsize));
}
void sd_free(SDAllocContextT *ctx, void *p, SDUnsignedInteger size) { sd_vm_free(ctx, p, size_t(size)); }
SDChar *sd_getscratchpad(HSDORADIVVM v, SDInteger minsize) { return _ss(v)->GetScratchPad(minsize); }

// Stack and values

SDInteger sd_gettop(HSDORADIVVM v) { return v->_top - v->_stackbase; }

// Brings the frame to exactly newtop values. From 5 to 2 pops three, from 2 to 5 pushes three
// nulls. Growing stops early, after a failed check, when the reserved slots run out.
void sd_settop(HSDORADIVVM v, SDInteger newtop)
{
  SDInteger top = sd_gettop(v);
  if (top > newtop)
    api_pop(v, top - newtop);
  else
    while (top++ < newtop && api_room(v, 1))
      v->PushNull();
}

void sd_pop(HSDORADIVVM v, SDInteger nelemstopop) { api_pop(v, nelemstopop); }
void sd_poptop(HSDORADIVVM v) { api_pop(v, 1); }

void sd_remove(HSDORADIVVM v, SDInteger idx)
{
  // A bad index comes back as the scratch slot. Comparing addresses catches it before Remove,
  // which works on the index itself, could shift the wrong slots.
  SDObjectPtr &o = stack_get(v, idx);
  if (&o == &v->temp_reg)
    return;
  v->Remove(idx);
}

void sd_push(HSDORADIVVM v, SDInteger idx)
{
  // The value is copied before the push, because a negative idx is relative to the top as it was
  // when the caller passed it.
  SDObjectPtr o = stack_get(v, idx);
  api_push(v, o);
}

// Copies the value rather than moving it: src keeps its own, and dest gets another reference. Both
// must be threads of one machine, as objects belong to a shared state.
void sd_move(HSDORADIVVM dest, HSDORADIVVM src, SDInteger idx)
{
  SDObjectPtr o = stack_get(src, idx);
  api_push(dest, o);
}

// Makes sure that nsize values can be pushed above the current top. With 100 slots and _top at 90,
// a request for 10 changes nothing and one for 20 resizes to 110.
SDRESULT sd_reservestack(HSDORADIVVM v, SDInteger nsize)
{
  if (v->_top + nsize <= SDInteger(v->_stack.size()))
    return SD_OK;
  // Growing may move the slots, so it is refused while a metamethod runs. The request can still
  // succeed there if the room already exists, as that test comes first.
  if (v->_nmetamethodscall)
    return sd_throwerror(v, "cannot resize stack while in a metamethod");
  v->_stack.resize(uint64_t(v->_top + nsize));
  // Captured variables that are still on the stack are reached through pointers to their slots,
  // which must be set anew after the storage has moved.
  v->RelocateOuters();
  return SD_OK;
}

// Compares the top value with the one below it, in that order, and leaves both on the stack.
SDInteger sd_cmp(HSDORADIVVM v)
{
  SDInteger res = 0;
  SDObjectPtr a = stack_get(v, -1), b = stack_get(v, -2);
  v->ObjCmp(a, b, res);
  return res;
}

void sd_pushnull(HSDORADIVVM v) { api_push(v, SDObjectPtr()); }

// With a null s the length decides: 0 pushes a string object, while any other length, -1 included,
// pushes null.
void sd_pushstring(HSDORADIVVM v, const SDChar *s, SDInteger len)
{
  if (s)
    api_push(v, SDObjectPtr(SDString::Create(_ss(v), s, len)));
  else if (len == 0)
    api_push(v, SDObjectPtr(SDString::Create(_ss(v), "", 0)));
  else
    api_push(v, SDObjectPtr());
}

void sd_pushinteger(HSDORADIVVM v, SDInteger n) { api_push(v, SDObjectPtr(n)); }
void sd_pushbool(HSDORADIVVM v, SDBool b) { api_push(v, SDObjectPtr(b != 0)); }
void sd_pushfloat(HSDORADIVVM v, SDFloat f) { api_push(v, SDObjectPtr(f)); }
void sd_pushuserpointer(HSDORADIVVM v, SDUserPointer p) { api_push(v, SDObjectPtr(p)); }
void sd_pushthread(HSDORADIVVM v, HSDORADIVVM thread) { api_push(v, SDObjectPtr(thread)); }
void sd_pushobject(HSDORADIVVM v, SDObject obj) { api_push(v, obj); }
void sd_pushroottable(HSDORADIVVM v) { api_push(v, v->_roottable); }
void sd_pushregistrytable(HSDORADIVVM v) { api_push(v, _ss(v)->_registry); }
void sd_pushconsttable(HSDORADIVVM v) { api_push(v, _ss(v)->_consts); }

// Null is accepted and leaves the thread without a root table, but sd_compile then fails until a
// table is set. The value is popped only on success.
SDRESULT sd_setroottable(HSDORADIVVM v)
{
  SDObjectPtr o = stack_get(v, -1);
  if (sd_type(o) != OT_TABLE && sd_type(o) != OT_NULL)
    return sd_throwerror(v, "invalid type");
  v->_roottable = o;
  v->Pop();
  return SD_OK;
}

// The constants belong to the shared state, so other threads see the new table too. Unlike the
// root table, it cannot be null.
SDRESULT sd_setconsttable(HSDORADIVVM v)
{
  SDObjectPtr o = stack_get(v, -1);
  if (sd_type(o) != OT_TABLE)
    return sd_throwerror(v, "invalid type, expected table");
  _ss(v)->_consts = o;
  v->Pop();
  return SD_OK;
}

SDObjectType sd_gettype(HSDORADIVVM v, SDInteger idx) { return sd_type(stack_get(v, idx)); }

// Pushes the result above the existing values and leaves the one at idx in place. On failure
// nothing is pushed.
SDRESULT sd_typeof(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx), res;
  if (!v->TypeOf(o, res))
    return SD_ERROR;
  api_push(v, res);
  return SD_OK;
}

SDRESULT sd_tostring(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx), res;
  if (!v->ToString(o, res))
    return SD_ERROR;
  api_push(v, res);
  return SD_OK;
}

// Applies the script's own notion of truth to a value of whatever type, while sd_getbool accepts
// nothing but a real bool.
void sd_tobool(HSDORADIVVM v, SDInteger idx, SDBool *b) { *b = SDVM::IsFalse(stack_get(v, idx)) ? SDFalse : SDTrue; }

// Floats are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, and bools give 0 or 1. Other types
// return SD_ERROR without raising a message and leave *i unset.
SDRESULT sd_getinteger(HSDORADIVVM v, SDInteger idx, SDInteger *i)
{
  SDObjectPtr &o = stack_get(v, idx);
  switch (sd_type(o))
  {
    case OT_INTEGER: *i = _integer(o); return SD_OK;
    case OT_FLOAT: *i = float_to_int(_float(o)); return SD_OK;
    case OT_BOOL: *i = SDVM::IsFalse(o) ? 0 : 1; return SD_OK;
    default: return SD_ERROR;
  }
}

// Integers are converted, but bools are refused here, although sd_getinteger takes them.
SDRESULT sd_getfloat(HSDORADIVVM v, SDInteger idx, SDFloat *f)
{
  SDObjectPtr &o = stack_get(v, idx);
  switch (sd_type(o))
  {
    case OT_FLOAT: *f = _float(o); return SD_OK;
    case OT_INTEGER: *f = SDFloat(_integer(o)); return SD_OK;
    default: return SD_ERROR;
  }
}

SDRESULT sd_getbool(HSDORADIVVM v, SDInteger idx, SDBool *b)
{
  SDObjectPtr &o = stack_get(v, idx);
  if (sd_type(o) != OT_BOOL)
    return SD_ERROR;
  *b = _integer(o) ? SDTrue : SDFalse;
  return SD_OK;
}

SDRESULT sd_getstringandsize(HSDORADIVVM v, SDInteger idx, const SDChar **c, SDInteger *size)
{
  // The text belongs to the string object and is not copied, so the pointer is good only while
  // that string stays referenced, for instance by its stack slot.
  _GETSAFE_OBJ(v, idx, OT_STRING, o);
  *c = _stringval(o);
  *size = _string(o)->_len;
  return SD_OK;
}

SDRESULT sd_getstring(HSDORADIVVM v, SDInteger idx, const SDChar **c)
{
  _GETSAFE_OBJ(v, idx, OT_STRING, o);
  *c = _stringval(o);
  return SD_OK;
}

SDRESULT sd_getthread(HSDORADIVVM v, SDInteger idx, HSDORADIVVM *thread)
{
  _GETSAFE_OBJ(v, idx, OT_THREAD, o);
  *thread = _thread(o);
  return SD_OK;
}

SDRESULT sd_getuserpointer(HSDORADIVVM v, SDInteger idx, SDUserPointer *p)
{
  _GETSAFE_OBJ(v, idx, OT_USERPOINTER, o);
  *p = _userpointer(o);
  return SD_OK;
}

// The meaning depends on the type: length of a string, used slots of a table, elements of an
// array, bytes of user data. For a class or instance it is the user data size set on the class. A
// wrong type returns SD_ERROR through the same integer.
SDInteger sd_getsize(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr &o = stack_get(v, idx);
  switch (sd_type(o))
  {
    case OT_STRING: return _string(o)->_len;
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    case OT_USERDATA: return _userdata(o)->_size;
    case OT_INSTANCE: return _instance(o)->_class->_udsize;
    case OT_CLASS: return _class(o)->_udsize;
    default: return sd_aux_invalidtype(v, sd_type(o));
  }
}

SDHash sd_gethash(HSDORADIVVM v, SDInteger idx) { return HashObj(stack_get(v, idx)); }

// A plain SDObject holds no reference. Native code that keeps it after the stack slot is gone must
// call sd_addref first and sd_release when done.
SDRESULT sd_getstackobj(HSDORADIVVM v, SDInteger idx, SDObject *po)
{
  *po = stack_get(v, idx);
  return SD_OK;
}

// Overwrites the fields without releasing anything. It is for preparing a handle, not for giving
// up one that still holds a reference.
void sd_resetobject(SDObject *po)
{
  po->_type = OT_NULL;
  po->_flags = 0;
  po->_unVal.raw = 0;
}

const SDChar *sd_objtostring(const SDObject *o) { return sd_type(*o) == OT_STRING ? _stringval(*o) : nullptr; }

// Reads a handle without touching a machine, so no error can be raised. Types other than integer
// and float give 0, and that includes bools.
SDInteger sd_objtointeger(const SDObject *o)
{
  if (sd_type(*o) == OT_INTEGER)
    return _integer(*o);
  return sd_type(*o) == OT_FLOAT ? float_to_int(_float(*o)) : 0;
}

SDFloat sd_objtofloat(const SDObject *o)
{
  if (sd_type(*o) == OT_FLOAT)
    return _float(*o);
  return sd_type(*o) == OT_INTEGER ? SDFloat(_integer(*o)) : 0.0f;
}

SDBool sd_objtobool(const SDObject *o) { return sd_type(*o) == OT_BOOL ? SDBool(_integer(*o)) : SDFalse; }
SDUserPointer sd_objtouserpointer(const SDObject *o) { return sd_type(*o) == OT_USERPOINTER ? _userpointer(*o) : nullptr; }

// Containers and slots

void sd_newtable(HSDORADIVVM v) { api_push(v, SDObjectPtr(SDTable::Create(_ss(v), 0))); }
void sd_newtableex(HSDORADIVVM v, SDInteger initialcapacity)
{
  api_push(v, SDObjectPtr(SDTable::Create(_ss(v), initialcapacity)));
}

void sd_newarray(HSDORADIVVM v, SDInteger size)
{
  // A negative size is a failed check and then counts as 0, so an array is still created and the
  // stack keeps the shape the caller expects.
  if (size < 0)
  {
    VES_ASSERT_FAIL("negative array size %d", int(size));
    size = 0;
  }
  api_push(v, SDObjectPtr(SDArray::Create(_ss(v), size)));
}

SDUserPointer sd_newuserdata(HSDORADIVVM v, SDUnsignedInteger size)
{
  SDUserData *ud = SDUserData::Create(_ss(v), SDInteger(size));
  // Holds the object across the push. The returned payload address is good only while the user
  // data is referenced, and after return that is the job of the pushed value.
  SDObjectPtr hold(ud);
  api_push(v, hold);
  return ud->Payload();
}

SDRESULT sd_getuserdata(HSDORADIVVM v, SDInteger idx, SDUserPointer *p, SDUserPointer *typetag)
{
  _GETSAFE_OBJ(v, idx, OT_USERDATA, o);
  *p = _userdata(o)->Payload();
  // The tag is optional. It is the means to tell one kind of user data from another before casting
  // the payload.
  if (typetag)
    *typetag = _userdata(o)->_typetag;
  return SD_OK;
}

static void shrink_if_needed(SDArray *a)
{
  // Gives memory back once no more than a quarter is in use. With capacity 16, size 4 shrinks and
  // size 5 does not. The gap keeps alternate appends and pops from reallocating each time.
  if (a->_values.size() <= a->_values.capacity() / 4)
    a->_values.shrinktofit();
}

SDRESULT sd_arrayappend(HSDORADIVVM v, SDInteger idx)
{
  // Two values are needed, the array and the item on top. The item is popped after it has been
  // appended.
  if (!frame_has(v, 2))
    return SD_ERROR;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  // arr refers to a stack slot. The copy keeps the array referenced whatever happens to that slot
  // afterwards.
  SDObjectPtr a = arr;
  _array(a)->Append(v->GetUp(-1));
  v->Pop();
  return SD_OK;
}

SDRESULT sd_arraypop(HSDORADIVVM v, SDInteger idx, SDBool pushval)
{
  if (!frame_has(v, 1))
    return SD_ERROR;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SDObjectPtr a = arr;
  SDArray *ar = _array(a);
  if (ar->Size() == 0)
    return sd_throwerror(v, "empty array");
  // The last item is pushed before it is removed, so the stack already holds a reference when the
  // array drops its own.
  if (pushval)
    api_push(v, ar->_values.back());
  ar->_values.pop_back();
  shrink_if_needed(ar);
  return SD_OK;
}

SDRESULT sd_arrayresize(HSDORADIVVM v, SDInteger idx, SDInteger newsize)
{
  if (!frame_has(v, 1))
    return SD_ERROR;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  if (newsize < 0)
    return sd_throwerror(v, "negative size");
  SDObjectPtr a = arr;
  SDArray *ar = _array(a);
  // Capacity is reserved for exactly newsize before growing. A smaller size drops the items at the
  // end and may then release memory through shrink_if_needed.
  if (uint64_t(newsize) > ar->_values.capacity())
    ar->_values.reserve(uint64_t(newsize));
  ar->_values.resize(uint64_t(newsize));
  shrink_if_needed(ar);
  return SD_OK;
}

SDRESULT sd_arrayreverse(HSDORADIVVM v, SDInteger idx)
{
  if (!frame_has(v, 1))
    return SD_ERROR;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SDObjectPtrVec &vals = _array(arr)->_values;
  SDInteger size = SDInteger(vals.size());
  // Swaps from both ends toward the middle. Five items need two swaps and the third stays where it
  // is; sizes 0 and 1 need none.
  for (SDInteger i = 0; i < size / 2; i++)
  {
    SDObjectPtr t = vals[uint64_t(i)];
    vals[uint64_t(i)] = vals[uint64_t(size - 1 - i)];
    vals[uint64_t(size - 1 - i)] = t;
  }
  return SD_OK;
}

SDRESULT sd_arrayremove(HSDORADIVVM v, SDInteger idx, SDInteger itemidx)
{
  if (!frame_has(v, 1))
    return SD_ERROR;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SDObjectPtr a = arr;
  SDArray *ar = _array(a);
  // Items count from 0 and negative positions are refused; there is no counting from the end.
  if (itemidx < 0 || itemidx >= ar->Size())
    return sd_throwerror(v, "index out of range");
  SDObjectPtr removed = ar->_values[uint64_t(itemidx)]; // dropped after the array is consistent again
  ar->_values.remove(uint64_t(itemidx));
  shrink_if_needed(ar);
  return SD_OK;
}

SDRESULT sd_arrayinsert(HSDORADIVVM v, SDInteger idx, SDInteger destpos)
{
  if (!frame_has(v, 1))
    return SD_ERROR;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SDObjectPtr a = arr;
  SDArray *ar = _array(a);
  // A position equal to the size is allowed and appends the value.
  if (destpos < 0 || destpos > ar->Size())
  {
    v->Raise_Error("index out of range");
    // An index out of range still consumes the value, as success does, so the caller finds the
    // same stack depth in both cases.
    v->Pop();
    return SD_ERROR;
  }
  if (ar->_values.size() == ar->_values.capacity())
    ar->_values.reserve(ar->_values.size() + 1);
  ar->_values.insert(uint64_t(destpos), v->GetUp(-1));
  v->Pop();
  return SD_OK;
}

SDRESULT sd_clear(HSDORADIVVM v, SDInteger idx)
{
  // Takes a copy because dropping the content can release other objects. The container itself
  // stays on the stack, and an array keeps its capacity.
  SDObjectPtr o = stack_get(v, idx);
  switch (sd_type(o))
  {
    case OT_TABLE: _table(o)->Clear(); return SD_OK;
    case OT_ARRAY: _array(o)->_values.resize(0); return SD_OK;
    default: return sd_throwerror(v, "clear only works on table and array");
  }
}

static SDRESULT get_impl(SDVM *v, SDInteger idx, SDUnsignedInteger flags)
{
  // The key is on top, and idx is resolved while it is still there, so a container just below the
  // key is at -2. On success the result replaces the key; on failure the key is popped and the
  // stack ends one shorter.
  SDObjectPtr self = stack_get(v, idx), key = v->GetUp(-1), res;
  if (v->Get(self, key, res, flags, DONT_FALL_BACK))
  {
    v->GetUp(-1) = res;
    return SD_OK;
  }
  v->Pop();
  return SD_ERROR;
}

SDRESULT sd_get(HSDORADIVVM v, SDInteger idx) { return get_impl(v, idx, 0); }
// For lookups where a missing key is normal: it fails in the same way as sd_get, with the same
// stack effect, but asks Get not to raise an error.
SDRESULT sd_get_noerr(HSDORADIVVM v, SDInteger idx) { return get_impl(v, idx, GETF_NO_ERROR); }

SDRESULT sd_set(HSDORADIVVM v, SDInteger idx)
{
  if (!frame_has(v, 2))
    return SD_ERROR;
  // Expects the key at -2 and the value at -1. Both are popped on success and both stay on
  // failure, so the caller has to clean up after an error.
  SDObjectPtr self = stack_get(v, idx), key = v->GetUp(-2), val = v->GetUp(-1);
  if (v->Set(self, key, val, DONT_FALL_BACK))
  {
    v->Pop(2);
    return SD_OK;
  }
  return SD_ERROR;
}

SDRESULT sd_newslot(HSDORADIVVM v, SDInteger idx, SDBool bstatic)
{
  if (!frame_has(v, 3))
    return SD_ERROR;
  // Slots can be added to tables and classes only. The container, key and value must be in the
  // current frame, and the last two are popped only when the slot was created.
  SDObjectPtr self = stack_get(v, idx);
  if (sd_type(self) != OT_TABLE && sd_type(self) != OT_CLASS)
    return v->Raise_Error("cannot add slot to '%s'", GetTypeName(self)), SD_ERROR;
  SDObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
  if (sd_type(key) == OT_NULL)
    return sd_throwerror(v, "null is not a valid key");
  if (!v->NewSlot(self, key, val, bstatic != 0))
    return SD_ERROR;
  v->Pop(2);
  return SD_OK;
}

SDRESULT sd_deleteslot(HSDORADIVVM v, SDInteger idx, SDBool pushval)
{
  if (!frame_has(v, 2))
    return SD_ERROR;
  _GETSAFE_OBJ(v, idx, OT_TABLE, t);
  // The container is copied along with the key, so both stay referenced while DeleteSlot runs.
  SDObjectPtr self = t, key = v->GetUp(-1), res;
  if (sd_type(key) == OT_NULL)
    return sd_throwerror(v, "null is not a valid key");
  if (!v->DeleteSlot(self, key, res))
  {
    v->Pop();
    return SD_ERROR;
  }
  // The removed value takes the place of the key. Without pushval the key is popped, so the stack
  // ends one shorter.
  if (pushval)
    v->GetUp(-1) = res;
  else
    v->Pop();
  return SD_OK;
}

// Looks into the container directly, without delegates or metamethods. The key is replaced by the
// value when found and popped in every other case.
static SDRESULT rawget_impl(SDVM *v, SDInteger idx, bool reporterr)
{
  SDObjectPtr self = stack_get(v, idx), key = v->GetUp(-1), res;
  bool found = false;
  switch (sd_type(self))
  {
    case OT_TABLE: found = _table(self)->Get(key, res); break;
    case OT_CLASS: found = _class(self)->Get(key, res); break;
    case OT_INSTANCE: found = _instance(self)->Get(key, res); break;
    case OT_ARRAY:
      if (!sd_isnumeric(key))
      {
        v->Pop();
        return sd_throwerror(v, "invalid index type for an array");
      }
      {
        // A float key is cut to an integer, so 1.9 reads item 1. A number outside the array counts
        // as not found, while a key that is not numeric is a type error.
        SDInteger i = sd_type(key) == OT_FLOAT ? float_to_int(_float(key)) : _integer(key);
        if (i >= 0 && i < _array(self)->Size())
        {
          res = _realval(_array(self)->_values[uint64_t(i)]);
          found = true;
        }
      }
      break;
    default: v->Pop(); return sd_throwerror(v, "rawget works only on array/table/instance and class");
  }
  if (found)
  {
    // A stored weak reference is followed, so the caller gets the object it refers to and not the
    // reference.
    v->GetUp(-1) = sd_type(res) == OT_WEAKREF ? SDObjectPtr(_weakref(res)->_obj) : res;
    return SD_OK;
  }
  v->Pop();
  if (reporterr)
    return sd_throwerror(v, "the index doesn't exist");
  return SD_ERROR;
}

SDRESULT sd_rawget(HSDORADIVVM v, SDInteger idx) { return rawget_impl(v, idx, true); }
SDRESULT sd_rawget_noerr(HSDORADIVVM v, SDInteger idx) { return rawget_impl(v, idx, false); }

SDRESULT sd_rawset(HSDORADIVVM v, SDInteger idx)
{
  if (!frame_has(v, 2))
    return SD_ERROR;
  SDObjectPtr self = stack_get(v, idx), key = v->GetUp(-2), val = v->GetUp(-1);
  // The stack effect differs by failure. A null key or an unsuitable container pops key and value;
  // a frozen container or a refused write leaves both.
  if (sd_type(key) == OT_NULL)
  {
    v->Pop(2);
    return sd_throwerror(v, "null key");
  }
  // The raw paths below write to the container directly, so the frozen flag has to be tested here.
  // It sits on the value that refers to the container, as sd_freeze sets it.
  if (sd_isimmutable(self))
    return v->Raise_Error("trying to modify immutable '%s'", GetTypeName(self)), SD_ERROR;
  switch (sd_type(self))
  {
    case OT_TABLE: _table(self)->NewSlot(key, val); v->Pop(2); return SD_OK;
    case OT_CLASS: _class(self)->NewSlot(_ss(v), key, val, false); v->Pop(2); return SD_OK;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val))
      {
        v->Pop(2);
        return SD_OK;
      }
      v->Raise_IdxError(key);
      return SD_ERROR;
    // Arrays go through the machine's Set, which deals with the index; the other containers are
    // written directly.
    case OT_ARRAY:
      if (v->Set(self, key, val, 0))
      {
        v->Pop(2);
        return SD_OK;
      }
      v->Raise_IdxError(key);
      return SD_ERROR;
    default: v->Pop(2); return sd_throwerror(v, "rawset works only on array/table/class and instance");
  }
}

SDRESULT sd_rawdeleteslot(HSDORADIVVM v, SDInteger idx, SDBool pushval)
{
  if (!frame_has(v, 2))
    return SD_ERROR;
  _GETSAFE_OBJ(v, idx, OT_TABLE, t);
  if (sd_isimmutable(t))
    return v->Raise_Error("trying to modify immutable '%s'", GetTypeName(t)), SD_ERROR;
  SDObjectPtr self = t, key = v->GetUp(-1), old;
  // Deleting a missing key is not an error. old then stays null, and with pushval that null
  // replaces the key.
  if (_table(self)->Get(key, old))
    _table(self)->Remove(key);
  if (pushval)
    v->GetUp(-1) = old;
  else
    v->Pop();
  return SD_OK;
}

// One step of a foreach driven from native code. The iterator is on top and the container at idx;
// a step updates the iterator in place and pushes key and value, which the caller pops before the
// next call.
SDRESULT sd_next(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx), realkey, val;
  if (sd_type(o) == OT_GENERATOR)
    return sd_throwerror(v, "cannot iterate a generator");
  // Checked before the iteration, so the two plain pushes below cannot run past the reserved slots
  // once the iterator has moved on.
  if (!api_room(v, 2))
    return SD_ERROR;
  SDObjectPtr iter = v->GetUp(-1);
  // FOREACH_OP reports the end of the loop as a jump. It is given 666 as the exit target, so
  // getting that number back means there are no more items. The end returns SD_ERROR, just like a
  // failure, with the stack unchanged.
  int faketojump = 0;
  if (!v->FOREACH_OP(o, realkey, val, iter, 0, 666, faketojump))
    return SD_ERROR;
  if (faketojump != 666)
  {
    v->GetUp(-1) = iter;
    v->Push(realkey);
    v->Push(val);
    return SD_OK;
  }
  return SD_ERROR;
}

SDRESULT sd_setdelegate(HSDORADIVVM v, SDInteger idx)
{
  // The new delegate is on top: a table sets it and null removes it. It is popped on success and
  // stays on the stack after an error.
  SDObjectPtr self = stack_get(v, idx), mt = v->GetUp(-1);
  SDObjectType type = sd_type(self);
  switch (type)
  {
    case OT_TABLE:
    case OT_USERDATA:
      if (sd_type(mt) == OT_TABLE)
      {
        // A table that would end up delegating to itself through the chain is refused, since
        // lookups follow that chain.
        if (!_delegable(self)->SetDelegate(_table(mt)))
          return sd_throwerror(v, "delagate cycle");
        v->Pop();
        return SD_OK;
      }
      if (sd_type(mt) == OT_NULL)
      {
        _delegable(self)->SetDelegate(nullptr);
        v->Pop();
        return SD_OK;
      }
      return sd_aux_invalidtype(v, type);
    default: return sd_aux_invalidtype(v, type);
  }
}

// An object without a delegate gives null and SD_OK. An error means that the type cannot have one.
SDRESULT sd_getdelegate(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr self = stack_get(v, idx);
  switch (sd_type(self))
  {
    case OT_TABLE:
    case OT_USERDATA:
      if (_delegable(self)->_delegate)
        api_push(v, SDObjectPtr(_delegable(self)->_delegate));
      else
        api_push(v, SDObjectPtr());
      return SD_OK;
    default: return sd_throwerror(v, "wrong type");
  }
}

SDRESULT sd_getdefaultdelegate(HSDORADIVVM v, SDObjectType t)
{
  SDSharedState *ss = _ss(v);
  // Some types share a table: integers with floats, and script closures with native ones. A change
  // made to the pushed table shows for both.
  switch (t)
  {
    case OT_TABLE: api_push(v, ss->_table_default_delegate); break;
    case OT_ARRAY: api_push(v, ss->_array_default_delegate); break;
    case OT_STRING: api_push(v, ss->_string_default_delegate); break;
    case OT_INTEGER:
    case OT_FLOAT: api_push(v, ss->_number_default_delegate); break;
    case OT_GENERATOR: api_push(v, ss->_generator_default_delegate); break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: api_push(v, ss->_closure_default_delegate); break;
    case OT_THREAD: api_push(v, ss->_thread_default_delegate); break;
    case OT_CLASS: api_push(v, ss->_class_default_delegate); break;
    case OT_INSTANCE: api_push(v, ss->_instance_default_delegate); break;
    case OT_WEAKREF: api_push(v, ss->_weakref_default_delegate); break;
    default: return sd_throwerror(v, "the type doesn't have a default delegate");
  }
  return SD_OK;
}

SDRESULT sd_clone(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx), res;
  // Room is checked first, so no clone is made that could not be pushed.
  if (!api_room(v, 1) || !v->Clone(o, res))
    return SD_ERROR;
  v->Push(res);
  return SD_OK;
}

void sd_weakref(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx);
  // Values that are not reference counted, such as numbers, have nothing to refer to weakly and
  // are pushed as they are.
  if (ISREFCOUNTED(sd_type(o)))
    api_push(v, SDObjectPtr(_refcounted(o)->GetWeakRef(_ss(v)->_alloc_ctx, sd_type(o), o._flags)));
  else
    api_push(v, o);
}

SDRESULT sd_getweakrefval(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx);
  if (sd_type(o) != OT_WEAKREF)
    return sd_throwerror(v, "the object must be a weakref");
  api_push(v, _weakref(o)->_obj);
  return SD_OK;
}

// Pushes a second value for the same object with the immutable flag set. The object is not copied
// or locked: the value at idx, and other references taken before, can still change it.
SDRESULT sd_freeze(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx);
  switch (sd_type(o))
  {
    case OT_ARRAY:
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_CLASS:
    case OT_USERDATA:
    {
      SDObjectPtr frozen = o;
      frozen._flags |= SDOBJ_FLAG_IMMUTABLE;
      api_push(v, frozen);
      return SD_OK;
    }
    default: return v->Raise_Error("Cannot freeze %s", GetTypeName(o)), SD_ERROR;
  }
}

// Calls and frames

SDRESULT sd_call(HSDORADIVVM v, SDInteger params, SDBool retval, SDBool raiseerror)
{
  // The closure lies just below the parameters. A frame with 3 values allows params from 0 to 3,
  // and the last test keeps the closure's slot from falling below 0.
  if (params < 0 || params >= v->_top - v->_stackbase + 1 || v->_top - params - 1 < 0)
  {
    VES_ASSERT_FAIL("sd_call with %d parameters outside the frame", int(params));
    return sd_throwerror(v, "not enough params in the stack");
  }
  // The closure is copied and also stays on the stack after the call, on success and failure
  // alike. Only the parameters are popped, so repeated calls can reuse it.
  SDObjectPtr closure = v->GetUp(-(params + 1)), res;
  if (v->Call(closure, params, v->_top - params, res, raiseerror ? SDTrue : SDFalse))
  {
    // A suspended call is not finished, so its parameters are left in place for the time it
    // resumes.
    if (!v->_suspended)
      v->Pop(params);
    if (retval)
      api_push(v, res);
    return SD_OK;
  }
  v->Pop(params);
  return SD_ERROR;
}

SDRESULT sd_tailcall(HSDORADIVVM v, SDInteger nparams)
{
  SDObjectPtr res = stack_get(v, -(nparams + 1));
  if (sd_type(res) != OT_CLOSURE)
    return sd_throwerror(v, "only closure can be tail called");
  SDClosure *clo = _closure(res);
  if (clo->_function->_bgenerator)
    return sd_throwerror(v, "generators cannot be tail called");
  // The position of the first parameter relative to the frame base. With _top 20, _stackbase 12
  // and 3 parameters it is 5.
  SDInteger stackbase = (v->_top - nparams) - v->_stackbase;
  if (!v->TailCall(clo, stackbase, nparams))
    return SD_ERROR;
  return SD_TAILCALL_FLAG;
}

// The generator is on top and stays there. A null is pushed as a place for the result, which is
// then filled in, or popped when retval is off.
SDRESULT sd_resume(HSDORADIVVM v, SDBool retval, SDBool raiseerror)
{
  SDObjectPtr gen = stack_get(v, -1), res;
  if (sd_type(gen) != OT_GENERATOR)
    return sd_throwerror(v, "only generators can be resumed");
  if (!api_room(v, 1))
    return SD_ERROR;
  v->PushNull();
  if (!v->Execute(gen, 0, v->_top, res, raiseerror ? SDTrue : SDFalse, SDVM::EXEC_RESUME_GENERATOR))
  {
    v->Raise_Error(v->_lasterror);
    return SD_ERROR;
  }
  v->GetUp(-1) = res;
  if (!retval)
    v->Pop();
  return SD_OK;
}

SDRESULT sd_suspendvm(HSDORADIVVM v) { return v->Suspend(); }

SDRESULT sd_wakeupvm(HSDORADIVVM v, SDBool wakeupret, SDBool retval, SDBool raiseerror, SDBool throwerror)
{
  if (!v->_suspended)
    return sd_throwerror(v, "cannot resume a vm that is not running any code");
  // The frame slot that waits for the result of the suspended call, or -1 if the script does not
  // use it.
  SDInteger target = v->_suspended_target;
  // The top value becomes the result of the suspended call and is popped even when nobody waits
  // for it. Without one the waiting slot is set to null, so the script does not read what was
  // there before.
  if (wakeupret)
  {
    if (target != -1)
      v->GetAt(v->_stackbase + target) = v->GetUp(-1);
    api_pop(v, 1);
  }
  else if (target != -1)
    v->GetAt(v->_stackbase + target).Null();
  SDObjectPtr dummy, ret;
  // Execution goes on from the saved state, so the closure and positions are placeholders.
  // throwerror makes the script continue with an exception at the point where it was suspended.
  if (!v->Execute(dummy, -1, -1, ret, raiseerror ? SDTrue : SDFalse,
        throwerror ? SDVM::EXEC_RESUME_VM_THROW : SDVM::EXEC_RESUME_VM))
    return SD_ERROR;
  if (retval)
    api_push(v, ret);
  return SD_OK;
}

// The last entry of the call stack is the running native function, so its caller is one below:
// with 3 entries, index 1. A single entry has no caller and is an error.
SDRESULT sd_getcallee(HSDORADIVVM v)
{
  if (v->_callsstacksize > 1)
  {
    api_push(v, v->_callsstack[v->_callsstacksize - 2]._closure);
    return SD_OK;
  }
  return sd_throwerror(v, "no closure in the calls stack");
}

// Pushes a variable of the frame at the given level, 0 being the innermost, and returns its name.
// Frames of native functions and levels beyond the call stack give null.
const SDChar *sd_getlocal(HSDORADIVVM v, SDUnsignedInteger level, SDUnsignedInteger idx)
{
  SDUnsignedInteger cstksize = SDUnsignedInteger(v->_callsstacksize);
  if (level >= cstksize)
    return nullptr;
  SDUnsignedInteger lvl = (cstksize - level) - 1;
  SDInteger stackbase = v->_stackbase;
  // A frame records the distance to the base before it. With bases 0, 10 and 25, level 2 computes
  // 25 - 15 - 10 = 0.
  for (SDUnsignedInteger i = 0; i < level; i++)
    stackbase -= v->_callsstack[(cstksize - i) - 1]._prevstkbase;
  SDVM::CallInfo &ci = v->_callsstack[lvl];
  if (sd_type(ci._closure) != OT_CLOSURE)
    return nullptr;
  SDClosure *c = _closure(ci._closure);
  SDFunctionProto *func = c->_function;
  // Captured variables come first in the numbering and the locals follow. With two captured, idx 2
  // is the first local, hence the subtraction further down.
  if (SDUnsignedInteger(func->_noutervalues) > idx)
  {
    const SDObjectPtr &ov = c->_outervalues[idx];
    if (sd_type(ov) != OT_OUTER || !api_room(v, 1))
      return nullptr;
    v->Push(*_outer(ov)->_valptr);
    return sd_type(func->_outervalues[idx]._name) == OT_STRING ? _stringval(func->_outervalues[idx]._name) : nullptr;
  }
  idx -= SDUnsignedInteger(func->_noutervalues);
  if (!api_room(v, 1))
    return nullptr;
  // The instruction pointer has already moved past the current instruction, so one is subtracted
  // to find the locals alive at that point.
  return func->GetLocal(v, SDUnsignedInteger(stackbase), idx, SDUnsignedInteger(ci._ip - func->_instructions) - 1);
}

// Errors

SDRESULT sd_throwerror(HSDORADIVVM v, const SDChar *err)
{
  // Only records the message and returns SD_ERROR; nothing is unwound here. Native functions
  // return this result to make the error take effect.
  v->_lasterror = SDString::Create(_ss(v), err);
  return SD_ERROR;
}

// The same as sd_throwerror for a value of whatever type, which is taken from the top of the stack
// and popped.
SDRESULT sd_throwobject(HSDORADIVVM v)
{
  v->_lasterror = stack_get(v, -1);
  api_pop(v, 1);
  return SD_ERROR;
}

void sd_reseterror(HSDORADIVVM v) { v->_lasterror.Null(); }
void sd_getlasterror(HSDORADIVVM v) { api_push(v, v->_lasterror); }

// Compilation

SDRESULT sd_compile(HSDORADIVVM v, SDLEXREADFUNC read, SDUserPointer p, const SDChar *sourcename, SDBool raiseerror,
  const SDObject *bindings)
{
  // The compiler is reached through a pointer, so a program can link the machine without it and
  // run just closures that were loaded. Compiling then fails with this error.
  if (!sd_compiler_entry)
    return sd_throwerror(v, "no compiler");
  SDObjectPtr o;
  if (!sd_compiler_entry(v, read, p, bindings, sourcename, o, raiseerror != 0, _ss(v)->_debuginfo))
    return SD_ERROR;
  if (sd_type(v->_roottable) != OT_TABLE)
    return sd_throwerror(v, "invalid root table");
  // The closure refers to the root table weakly, so it does not keep the table alive. This is why
  // the type is checked first: null has no weak reference to give.
  SDWeakRef *root = _table(v->_roottable)->GetWeakRef(_ss(v)->_alloc_ctx, OT_TABLE, 0);
  api_push(v, SDObjectPtr(SDClosure::Create(_ss(v), _funcproto(o), root)));
  return SD_OK;
}

// Read position over a text in memory for buf_lexfeed. It does not own the text, and ptr runs from
// 0 to size.
struct BufState
{
  const SDChar *buf;
  SDInteger ptr;
  SDInteger size;
};

SDInteger buf_lexfeed(SDUserPointer file)
{
  BufState *buf = (BufState *)file;
  // Returns 0 at the end and keeps doing so if called again. A zero byte inside the text therefore
  // reads as its end.
  if (buf->size < buf->ptr + 1)
    return 0;
  // Bytes are passed on as signed, so 0xE9 arrives as -23.
  return SDInteger(int8_t(buf->buf[buf->ptr++]));
}

SDRESULT sd_compilebuffer(HSDORADIVVM v, const SDChar *s, SDInteger size, const SDChar *sourcename, SDBool raiseerror,
  const SDObject *bindings)
{
  // The state can live on the native stack, because sd_compile reads the text to its end or to an
  // error before it returns.
  BufState buf{s, 0, size};
  return sd_compile(v, buf_lexfeed, &buf, sourcename, raiseerror, bindings);
}

// Serialization

static constexpr uint16_t SD_BYTECODE_STREAM_TAG = 0xFAFA;

SDRESULT sd_writeclosure(HSDORADIVVM v, SDWRITEFUNC w, SDUserPointer up)
{
  _GETSAFE_OBJ(v, -1, OT_CLOSURE, o);
  uint16_t tag = SD_BYTECODE_STREAM_TAG;
  // Captured variables live outside the function's own code and have no form in the stream, so
  // such a closure is refused before a byte is written.
  if (_closure(o)->_function->_noutervalues)
    return sd_throwerror(v, "a closure with free variables bound cannot be serialized");
  if (w(up, &tag, 2) != 2)
    return sd_throwerror(v, "io error");
  // Keeps the closure referenced while Save runs the caller's write function.
  SDObjectPtr hold = o;
  if (!_closure(hold)->Save(v, up, w))
    return SD_ERROR;
  return SD_OK;
}

SDRESULT sd_readclosure(HSDORADIVVM v, SDREADFUNC r, SDUserPointer up)
{
  SDObjectPtr closure;
  // The tag is read in the machine's byte order, as it was written, and rejects foreign data
  // before Load sees it.
  uint16_t tag;
  if (r(up, &tag, 2) != 2)
    return sd_throwerror(v, "io error");
  if (tag != SD_BYTECODE_STREAM_TAG)
    return sd_throwerror(v, "invalid stream");
  if (!api_room(v, 1))
    return SD_ERROR;
  if (!SDClosure::Load(v, up, r, closure))
    return SD_ERROR;
  v->Push(closure);
  return SD_OK;
}

// References held by native code and the collector

void sd_addref(HSDORADIVVM v, SDObject *po)
{
  // Native references are counted in a table of the shared state. Each sd_addref needs an
  // sd_release; values that are not reference counted need neither and are skipped.
  if (ISREFCOUNTED(sd_type(*po)))
    _ss(v)->_refs_table.AddRef(*po);
}

SDBool sd_release(HSDORADIVVM v, SDObject *po)
{
  // There is nothing to count for such a value, so it is reported as released.
  if (!ISREFCOUNTED(sd_type(*po)))
    return SDTrue;
  return _ss(v)->_refs_table.Release(*po) ? SDTrue : SDFalse;
}

// The number of references that native code took with sd_addref. sd_getvmrefcount gives the
// object's own count instead, which includes those held by the stack and by containers.
SDUnsignedInteger sd_getrefcount(HSDORADIVVM v, SDObject *po)
{
  if (!ISREFCOUNTED(sd_type(*po)))
    return 0;
  return _ss(v)->_refs_table.GetRefCount(*po);
}

SDUnsignedInteger sd_getvmrefcount(HSDORADIVVM, const SDObject *po)
{
  if (!ISREFCOUNTED(sd_type(*po)))
    return 0;
  return po->_unVal.pRefCounted->_uiRef;
}

SDInteger sd_collectgarbage(HSDORADIVVM v) { return _ss(v)->CollectGarbage(v); }

SDRESULT sd_resurrectunreachable(HSDORADIVVM v)
{
  if (!api_room(v, 1))
    return SD_ERROR;
  _ss(v)->ResurrectUnreachable(v);
  return SD_OK;
}

SDRESULT sd_getreferencers(HSDORADIVVM v, SDObject *po)
{
  // A null object, a full stack and a failed search end in the same message. The room test comes
  // before the search, because its result is pushed.
  if (!po || !api_room(v, 1) || _ss(v)->GetReferencers(v, SDObjectPtr(*po)) < 0)
    return sd_throwerror(v, "Can't get references for given object");
  return SD_OK;
}

// Classes and instances

SDRESULT sd_newclass(HSDORADIVVM v, SDBool hasbase)
{
  // With hasbase the base class is taken from the top of the stack and the new class replaces it,
  // so the depth stays the same; otherwise it grows by one.
  SDClass *baseclass = nullptr;
  if (hasbase)
  {
    SDObjectPtr &base = stack_get(v, -1);
    if (sd_type(base) != OT_CLASS)
      return sd_throwerror(v, "invalid base type");
    baseclass = _class(base);
  }
  // The class is created before the pop, as baseclass is a plain pointer and the stack slot keeps
  // the base alive until then.
  SDObjectPtr newclass(SDClass::Create(_ss(v), baseclass));
  if (baseclass)
    v->Pop();
  api_push(v, newclass);
  return SD_OK;
}

SDBool sd_instanceof(HSDORADIVVM v)
{
  // The instance is on top and the class below it. Neither is popped.
  SDObjectPtr &inst = stack_get(v, -1);
  SDObjectPtr &cl = stack_get(v, -2);
  if (sd_type(inst) != OT_INSTANCE || sd_type(cl) != OT_CLASS)
    return SDBool(sd_throwerror(v, "invalid param type"));
  return _instance(inst)->InstanceOf(_class(cl)) ? SDTrue : SDFalse;
}

SDRESULT sd_getbase(HSDORADIVVM v, SDInteger idx)
{
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  if (_class(o)->_base)
    api_push(v, SDObjectPtr(_class(o)->_base));
  else
    api_push(v, SDObjectPtr());
  return SD_OK;
}

SDRESULT sd_getclass(HSDORADIVVM v, SDInteger idx)
{
  _GETSAFE_OBJ(v, idx, OT_INSTANCE, o);
  api_push(v, SDObjectPtr(_instance(o)->_class));
  return SD_OK;
}

SDRESULT sd_createinstance(HSDORADIVVM v, SDInteger idx)
{
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  // The copy keeps the class referenced while the instance is made and pushed.
  SDObjectPtr cl = o;
  api_push(v, SDObjectPtr(_class(cl)->CreateInstance()));
  return SD_OK;
}

static SDRESULT newmember_impl(SDVM *v, SDInteger idx, SDBool bstatic, bool raw)
{
  if (!frame_has(v, 3))
    return SD_ERROR;
  // The class may lie anywhere in the frame, with key and value on top. Tables are refused, unlike
  // in sd_newslot.
  SDObjectPtr self = stack_get(v, idx);
  if (sd_type(self) != OT_CLASS)
    return sd_throwerror(v, "new member only works with classes");
  SDObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
  if (sd_type(key) == OT_NULL)
    return sd_throwerror(v, "null key");
  bool ok = v->NewSlotA(self, key, val, bstatic != 0, raw);
  // Once the arguments are accepted, key and value are popped whether or not the member could be
  // added. sd_newslot leaves them after a failure.
  v->Pop(2);
  return ok ? SD_OK : SD_ERROR;
}

SDRESULT sd_newmember(HSDORADIVVM v, SDInteger idx, SDBool bstatic) { return newmember_impl(v, idx, bstatic, false); }
SDRESULT sd_rawnewmember(HSDORADIVVM v, SDInteger idx, SDBool bstatic) { return newmember_impl(v, idx, bstatic, true); }

SDRESULT sd_setclassudsize(HSDORADIVVM v, SDInteger idx, SDInteger udsize)
{
  SDObjectPtr &o = stack_get(v, idx);
  if (sd_type(o) != OT_CLASS)
    return sd_throwerror(v, "the object is not a class");
  // The size applies to every instance of the class, as sd_getsize shows, so it has to be set
  // before the class is locked.
  if (_class(o)->_locked)
    return sd_throwerror(v, "the class is locked");
  _class(o)->_udsize = udsize;
  return SD_OK;
}

SDRESULT sd_settypetag(HSDORADIVVM v, SDInteger idx, SDUserPointer typetag)
{
  SDObjectPtr &o = stack_get(v, idx);
  // An instance has no tag of its own and cannot be given one; reading its tag gives that of its
  // class.
  switch (sd_type(o))
  {
    case OT_USERDATA: _userdata(o)->_typetag = typetag; return SD_OK;
    case OT_CLASS: _class(o)->_typetag = typetag; return SD_OK;
    default: return sd_throwerror(v, "invalid object type");
  }
}

SDRESULT sd_getobjtypetag(const SDObject *o, SDUserPointer *typetag)
{
  switch (sd_type(*o))
  {
    case OT_INSTANCE: *typetag = _instance(*o)->_class->_typetag; return SD_OK;
    case OT_USERDATA: *typetag = _userdata(*o)->_typetag; return SD_OK;
    case OT_CLASS: *typetag = _class(*o)->_typetag; return SD_OK;
    default: return SD_ERROR;
  }
}

SDRESULT sd_gettypetag(HSDORADIVVM v, SDInteger idx, SDUserPointer *typetag)
{
  // Unlike most calls here, an unsuitable type returns SD_ERROR without setting a message.
  return sd_getobjtypetag(&stack_get(v, idx), typetag);
}

SDRESULT sd_setinstanceup(HSDORADIVVM v, SDInteger idx, SDUserPointer p)
{
  SDObjectPtr &o = stack_get(v, idx);
  if (sd_type(o) != OT_INSTANCE)
    return sd_throwerror(v, "the object is not a class instance");
  _instance(o)->_userpointer = p;
  return SD_OK;
}

SDRESULT sd_getinstanceup(HSDORADIVVM v, SDInteger idx, SDUserPointer *p, SDUserPointer typetag)
{
  // The pointer is stored before the tag is compared, so the caller may use *p only after SD_OK.
  SDObjectPtr &o = stack_get(v, idx);
  if (sd_type(o) != OT_INSTANCE)
    return sd_throwerror(v, "the object is not a class instance");
  *p = _instance(o)->_userpointer;
  if (typetag)
  {
    // The walk goes from the instance's class up through its bases, so an instance of a derived
    // class passes for the tag of a base. A null typetag skips the check.
    for (SDClass *cl = _instance(o)->_class; cl; cl = cl->_base)
      if (cl->_typetag == typetag)
        return SD_OK;
    return sd_throwerror(v, "invalid type tag");
  }
  return SD_OK;
}

void sd_setreleasehook(HSDORADIVVM v, SDInteger idx, SDRELEASEHOOK hook)
{
  SDObjectPtr &o = stack_get(v, idx);
  // Types that cannot hold a hook are ignored without an error. A hook on a class is stored apart
  // from those of its instances.
  switch (sd_type(o))
  {
    case OT_USERDATA: _userdata(o)->_hook = hook; break;
    case OT_INSTANCE: _instance(o)->_hook = hook; break;
    case OT_CLASS: _class(o)->_hook = hook; break;
    default: break;
  }
}

SDRELEASEHOOK sd_getreleasehook(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr &o = stack_get(v, idx);
  switch (sd_type(o))
  {
    case OT_USERDATA: return _userdata(o)->_hook;
    case OT_INSTANCE: return _instance(o)->_hook;
    case OT_CLASS: return _class(o)->_hook;
    default: return nullptr;
  }
}

// Member handles

SDRESULT sd_getmemberhandle(HSDORADIVVM v, SDInteger idx, SDMemberHandle *handle)
{
  // The class is at idx and the member's name on top. The name is popped on success only.
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  SDObjectPtr &key = v->GetUp(-1);
  SDObjectPtr val;
  if (_class(o)->_members->Get(key, val))
  {
    // Whatever is not a field counts as static, methods included. The flag decides which list of
    // the class the index refers to, so the two are meaningful only together.
    handle->_static = _isfield(val) ? SDFalse : SDTrue;
    handle->_index = _member_idx(val);
    v->Pop();
    return SD_OK;
  }
  return sd_throwerror(v, "wrong index");
}

// The member's slot, or null after a failure; an index outside the class is a failed check, not a stray write.
static SDObjectPtr *member_by_handle(SDVM *v, SDObjectPtr &self, const SDMemberHandle *handle)
{
  // The result points into the class or instance, so callers hold self in a copy while they use
  // it. The handle carries no record of its class; an index that is in range is taken as it is.
  SDClass *cl;
  switch (sd_type(self))
  {
    case OT_INSTANCE: cl = _instance(self)->_class; break;
    case OT_CLASS: cl = _class(self); break;
    default: sd_throwerror(v, "wrong type(expected class or instance)"); return nullptr;
  }
  SDInteger i = handle->_index;
  if (handle->_static)
  {
    // Methods and static members live in the class, so an instance and its class give the same
    // slot.
    if (i < 0 || uint64_t(i) >= cl->_methods.size())
    {
      VES_ASSERT_FAIL("member handle %d outside the class", int(i));
      sd_throwerror(v, "wrong index");
      return nullptr;
    }
    return &cl->_methods[uint64_t(i)];
  }
  if (i < 0 || uint64_t(i) >= cl->_defaultvalues.size())
  {
    VES_ASSERT_FAIL("member handle %d outside the class", int(i));
    sd_throwerror(v, "wrong index");
    return nullptr;
  }
  // An instance keeps its own field values in the order of the class defaults, which is why the
  // size of _defaultvalues bounds both cases. Through a class, the default itself is reached.
  if (sd_type(self) == OT_INSTANCE)
    return &_instance(self)->Values()[i];
  return &cl->_defaultvalues[uint64_t(i)];
}

SDRESULT sd_getbyhandle(HSDORADIVVM v, SDInteger idx, const SDMemberHandle *handle)
{
  SDObjectPtr self = stack_get(v, idx);
  SDObjectPtr *val = member_by_handle(v, self, handle);
  if (!val)
    return SD_ERROR;
  api_push(v, _realval(*val));
  return SD_OK;
}

SDRESULT sd_setbyhandle(HSDORADIVVM v, SDInteger idx, const SDMemberHandle *handle)
{
  if (!frame_has(v, 2))
    return SD_ERROR;
  SDObjectPtr self = stack_get(v, idx);
  // The slot is found before anything is popped, so on failure the value stays on the stack.
  SDObjectPtr *val = member_by_handle(v, self, handle);
  if (!val)
    return SD_ERROR;
  *val = v->GetUp(-1);
  v->Pop();
  return SD_OK;
}

// Native closures

void sd_newclosure(HSDORADIVVM v, SDFUNCTION func, SDUnsignedInteger nfreevars)
{
  // More free variables than stack values is a failed check, and the count is cut to what exists,
  // so the loop below cannot pop an empty stack.
  if (SDInteger(nfreevars) > v->_top)
  {
    VES_ASSERT_FAIL("%d free variables, fewer values on the stack", int(nfreevars));
    nfreevars = SDUnsignedInteger(v->_top);
  }
  SDNativeClosure *nc = SDNativeClosure::Create(_ss(v), func, SDInteger(nfreevars));
  SDObjectPtr hold(nc);
  for (SDUnsignedInteger i = 0; i < nfreevars; i++)
  {
    // Values are taken from the top down, so the last one pushed becomes variable 0: after pushing
    // a, b and c, index 0 holds c and index 2 holds a.
    nc->_outervalues[i] = v->Top();
    v->Pop();
  }
  api_push(v, hold);
}

SDRESULT sd_setparamscheck(HSDORADIVVM v, SDInteger nparamscheck, const SDChar *typemask)
{
  // Works on the native closure on top of the stack, which stays there, so it can be called right
  // after sd_newclosure.
  SDObjectPtr o = stack_get(v, -1);
  if (sd_type(o) != OT_NATIVECLOSURE)
    return sd_throwerror(v, "native closure expected");
  SDNativeClosure *nc = _nativeclosure(o);
  nc->_nparamscheck = nparamscheck;
  if (typemask)
  {
    SDIntVec res(_ss(v)->_alloc_ctx);
    // The mask is compiled into a temporary list, so an invalid one leaves the closure's present
    // type check as it was. A null mask removes the check.
    if (!CompileTypemask(res, typemask))
      return sd_throwerror(v, "invalid typemask");
    nc->_typecheck.copy(res);
  }
  else
    nc->_typecheck.resize(0);
  // This value asks for the count to be taken from the mask: a mask with 3 entries sets it to 3.
  // It must come after the mask is stored.
  if (nparamscheck == -99999)
    nc->_nparamscheck = SDInteger(nc->_typecheck.size());
  return SD_OK;
}

SDRESULT sd_setnativeclosurename(HSDORADIVVM v, SDInteger idx, const SDChar *name)
{
  SDObjectPtr &o = stack_get(v, idx);
  if (sd_type(o) != OT_NATIVECLOSURE)
    return sd_throwerror(v, "the object is not a nativeclosure");
  _nativeclosure(o)->_name = SDString::Create(_ss(v), name);
  return SD_OK;
}

// Counts the new weak reference before dropping the old one.
static void set_weakref(SDWeakRef *&slot, SDWeakRef *w)
{
  // The order matters when w is already in the slot. A count of 1 goes to 2 and back to 1, while
  // releasing first would free the object that is about to be stored.
  w->_uiRef++;
  SDWeakRef *old = slot;
  slot = w;
  if (old)
  {
    SDObjectValue ov;
    ov.raw = 0;
    ov.pWeakRef = old;
    __Release(OT_WEAKREF, ov);
  }
}

SDRESULT sd_bindenv(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx);
  if (sd_type(o) != OT_NATIVECLOSURE && sd_type(o) != OT_CLOSURE)
    return sd_throwerror(v, "the target is not a closure");
  // The environment is on top and must be a table, array, class or instance. It is held weakly, so
  // the bound closure does not keep it alive.
  SDObjectPtr env = v->GetUp(-1);
  SDObjectType et = sd_type(env);
  if (et != OT_TABLE && et != OT_ARRAY && et != OT_CLASS && et != OT_INSTANCE)
    return sd_throwerror(v, "invalid environment");
  SDWeakRef *w = _refcounted(env)->GetWeakRef(_ss(v)->_alloc_ctx, sd_type(env), env._flags);
  SDObjectPtr ret;
  if (sd_type(o) == OT_CLOSURE)
  {
    // The binding goes to a clone, so other holders of the original closure are not affected. The
    // clone ends up on the stack in place of the environment.
    SDClosure *c = _closure(o)->Clone();
    ret = c;
    set_weakref(c->_env, w);
    if (_closure(o)->_base)
    {
      c->_base = _closure(o)->_base;
      // _base is a plain pointer, so its reference is counted by hand.
      c->_base->_uiRef++;
    }
  }
  else
  {
    SDNativeClosure *c = _nativeclosure(o)->Clone();
    ret = c;
    set_weakref(c->_env, w);
  }
  v->Pop();
  api_push(v, ret);
  return SD_OK;
}

SDRESULT sd_getclosureinfo(HSDORADIVVM v, SDInteger idx, SDInteger *nparams, SDInteger *nfreevars)
{
  SDObjectPtr &o = stack_get(v, idx);
  if (sd_type(o) == OT_CLOSURE)
  {
    SDFunctionProto *proto = _closure(o)->_function;
    *nparams = proto->_nparameters;
    *nfreevars = proto->_noutervalues;
    return SD_OK;
  }
  // For a native closure the first number is the value set by sd_setparamscheck, not a count of
  // declared parameters.
  if (sd_type(o) == OT_NATIVECLOSURE)
  {
    *nparams = _nativeclosure(o)->_nparamscheck;
    *nfreevars = SDInteger(_nativeclosure(o)->_noutervalues);
    return SD_OK;
  }
  return sd_throwerror(v, "the object is not a closure");
}

// Pushes the stored name and leaves the closure in place.
SDRESULT sd_getclosurename(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr o = stack_get(v, idx);
  if (sd_type(o) == OT_NATIVECLOSURE)
    api_push(v, _nativeclosure(o)->_name);
  else if (sd_type(o) == OT_CLOSURE)
    api_push(v, _closure(o)->_function->_name);
  else
    return sd_throwerror(v, "the target is not a closure");
  return SD_OK;
}

SDRESULT sd_setclosureroot(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr &c = stack_get(v, idx);
  if (sd_type(c) != OT_CLOSURE)
    return sd_throwerror(v, "closure expected");
  SDObjectPtr o = v->GetUp(-1);
  if (sd_type(o) != OT_TABLE)
    return sd_throwerror(v, "invalid type");
  // Changes the closure itself, so everyone who holds it sees the new root, in contrast to
  // sd_bindenv. The table is held weakly and must be kept alive elsewhere.
  SDWeakRef *w = _table(o)->GetWeakRef(_ss(v)->_alloc_ctx, OT_TABLE, o._flags);
  set_weakref(_closure(c)->_root, w);
  v->Pop();
  return SD_OK;
}

SDRESULT sd_getclosureroot(HSDORADIVVM v, SDInteger idx)
{
  SDObjectPtr &c = stack_get(v, idx);
  if (sd_type(c) != OT_CLOSURE)
    return sd_throwerror(v, "closure expected");
  api_push(v, _closure(c)->_root->_obj);
  return SD_OK;
}

// Pushes the variable and returns its name. For a closure of the wrong kind or an index beyond the
// last variable nothing is pushed and null is returned.
const SDChar *sd_getfreevariable(HSDORADIVVM v, SDInteger idx, SDUnsignedInteger nval)
{
  SDObjectPtr self = stack_get(v, idx);
  if (sd_type(self) == OT_CLOSURE)
  {
    SDClosure *clo = _closure(self);
    SDFunctionProto *fp = clo->_function;
    if (SDUnsignedInteger(fp->_noutervalues) > nval && sd_type(clo->_outervalues[nval]) == OT_OUTER)
    {
      // Read through the pointer of the captured variable, so this is its current value, even if
      // the script changed it after the closure was made.
      api_push(v, *_outer(clo->_outervalues[nval])->_valptr);
      const SDObjectPtr &name = fp->_outervalues[nval]._name;
      return sd_type(name) == OT_STRING ? _stringval(name) : nullptr;
    }
  }
  else if (sd_type(self) == OT_NATIVECLOSURE)
  {
    SDNativeClosure *clo = _nativeclosure(self);
    if (clo->_noutervalues > nval)
    {
      api_push(v, clo->_outervalues[nval]);
      // Native closures store values without names, so a fixed text marks that a value was pushed.
      return "@NATIVE";
    }
  }
  return nullptr;
}

SDRESULT sd_setfreevariable(HSDORADIVVM v, SDInteger idx, SDUnsignedInteger nval)
{
  SDObjectPtr self = stack_get(v, idx);
  switch (sd_type(self))
  {
    case OT_CLOSURE:
    {
      SDFunctionProto *fp = _closure(self)->_function;
      // The write below goes through the captured variable, so code that shares it sees the new
      // value. A native closure owns its values, and there the change stays local.
      if (SDUnsignedInteger(fp->_noutervalues) <= nval || sd_type(_closure(self)->_outervalues[nval]) != OT_OUTER)
        return sd_throwerror(v, "invalid free var index");
      *(_outer(_closure(self)->_outervalues[nval])->_valptr) = stack_get(v, -1);
      break;
    }
    case OT_NATIVECLOSURE:
      if (_nativeclosure(self)->_noutervalues <= nval)
        return sd_throwerror(v, "invalid free var index");
      _nativeclosure(self)->_outervalues[nval] = stack_get(v, -1);
      break;
    default: return sd_aux_invalidtype(v, sd_type(self));
  }
  // Reached after a successful write only; an error leaves the new value on the stack.
  v->Pop();
  return SD_OK;
}
