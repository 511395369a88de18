// The interpreter loop, call frames, native calls, exception traps, suspension and captured variables.

#include "sdvm.h"

#include "sdarray.h"
#include "sdclass.h"
#include "sdclosure.h"
#include "sdcompiler.h"
#include "sdstate.h"
#include "sdtable.h"

#include <kernel/vestaAssert.h>
#include <kernel/vestaException.h>

#include <exception>

// Runs compiled script functions on a register stack. StartCall settles the arguments, EnterFrame
// pushes a call record, and the loop in Execute runs nested script calls without recursing, while
// CallNative leaves it for C++ code. A result goes to a register of the calling frame, or to
// outres when the frame is the root of its run. A failure is reported as false, on which the loop
// drops frames until a trap takes the error or the root frame is gone. Open captured variables
// point into the stack, so its storage must not move without a call of RelocateOuters.
SDVM *&SDVM::_current_vm = sd_mem_current_vm;

SDVM::SDVM(SDSharedState *ss) :
  SDCollectable(ss), _stack(ss->_alloc_ctx), _callstackdata(ss->_alloc_ctx), _etraps(ss->_alloc_ctx), _tailcalllines(ss->_alloc_ctx),
  _sharedstate_vm(ss)
{}

SDVM::~SDVM()
{
  Finalize();
  sd_release_const_strings(this);
}

// Gives the VM its value stack and room for four call records, then either builds a new root table
// or, with friendvm, shares that VM's root table object and copies its error handler and debug
// hook settings. A slot added to the root table through one of two such VMs is therefore seen by
// the other.
bool SDVM::Init(SDVM *friendvm, SDInteger stacksize)
{
  _stack.resize(uint64_t(stacksize));
  _alloccallsstacksize = 4;
  _callstackdata.resize(uint64_t(_alloccallsstacksize));
  _callsstacksize = 0;
  // This caches the address of the records' storage, so it has to be set again after a resize of
  // _callstackdata, as EnterFrame and Finalize do.
  _callsstack = &_callstackdata[0];
  _stackbase = 0;
  _top = 0;
  if (!friendvm)
  {
    _roottable = SDTable::Create(_sharedstate, 0);
    sd_base_register(this);
  }
  else
  {
    _roottable = friendvm->_roottable;
    _errorhandler = friendvm->_errorhandler;
    _debughook = friendvm->_debughook;
    _debughook_native = friendvm->_debughook_native;
    _debughook_closure = friendvm->_debughook_closure;
  }
  return true;
}

void SDVM::Finalize()
{
  // The debug hook hears of the end first, while the stack and the root table are still there to
  // be looked at.
  if (_debughook)
    CallDebugHook('x');
  if (_releasehook)
  {
    SDRELEASEHOOK hook = _releasehook;
    // The hook is cleared before it is called, so that it runs once even if Finalize is entered
    // again, as it is from the destructor.
    _releasehook = nullptr;
    hook(_foreignptr, 0);
  }
  // Captured variables that are still open point into the stack. They take their values over here,
  // before the slots are cleared below, so that a closure which outlives this VM keeps what it
  // captured. The test of _vals covers a VM whose stack has no storage yet.
  if (_openouters && _stack._vals)
    CloseOuters(&_stack._vals[0]);
  _roottable.Null();
  _lasterror.Null();
  _errorhandler.Null();
  _debughook = false;
  _debughook_native = nullptr;
  _debughook_closure.Null();
  _tailcalllines.resize(0);
  temp_reg.Null();
  _callstackdata.resize(0);
  _callsstack = _callstackdata._vals;
  _callsstacksize = 0;
  ci = nullptr;
  // The slots are set to null but the stack keeps its size, so the values are released here and
  // not when the storage goes.
  for (uint64_t i = 0; i < _stack.size(); i++)
    _stack[i].Null();
  _top = 0;
  _stackbase = 0;
}

void SDVM::Release() { sd_delete(_sharedstate->_alloc_ctx, this); }

void SDVM::Mark(SDCollectable **chain)
{
  // A VM already marked in this pass is skipped, which also ends cycles, such as a stack slot that
  // leads back to this VM.
  if (_uiRef & MARK_FLAG)
    return;
  // The flag is set before the references are followed; otherwise a cycle back to this VM would
  // recurse without end.
  _uiRef |= MARK_FLAG;
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
  SDSharedState::MarkObject(_lasterror, chain);
  SDSharedState::MarkObject(_errorhandler, chain);
  SDSharedState::MarkObject(_debughook_closure, chain);
  for (uint64_t i = 0; i < _tailcalllines.size(); i++)
    SDSharedState::MarkObject(_tailcalllines[i]._function, chain);
  SDSharedState::MarkObject(_roottable, chain);
  SDSharedState::MarkObject(temp_reg, chain);
  // The whole stack is visited, not just the part below _top, so a value left in a slot above the
  // top counts as reachable too and the slot cannot be left with a freed object.
  for (uint64_t i = 0; i < _stack.size(); i++)
    SDSharedState::MarkObject(_stack[i], chain);
  for (SDInteger k = 0; k < _callsstacksize; k++)
    SDSharedState::MarkObject(_callsstack[k]._closure, chain);
}

// The flags belong to the function in the current frame, so they can change with a call or a
// return. Without a frame, or while a native closure is on top, the result is 0 and the optional
// checks read as off.
SDInteger SDVM::LangFeatures() const
{
  if (ci && sd_type(ci->_closure) == OT_CLOSURE)
    return _closure(ci->_closure)->_function->_lang_features;
  return 0;
}

// Frames

inline void SDVM::PopFrame()
{
  // The caller's frame is restored before anything is dropped: a count change is a store the compiler cannot
  // tell from the VM's own fields, and would make it read them all again.
  CallInfo *c = ci;
  // The way back is computed from the two offsets stored on entry. For a frame at base 14 with
  // _prevstkbase 4 and _prevtop 6, the caller gets back base 10 and top 16. There must be a frame
  // to leave: ci is read without a test.
  SDInteger last_top = _top;
  SDInteger last_stackbase = _stackbase;
  SDInteger css = --_callsstacksize;
  SDInteger base = last_stackbase - c->_prevstkbase;
  SDObject clo = c->_closure;
  // The closure is taken out of the record by hand and released further down through the copy. The
  // record is thus left null for its next use and the count is given back once.
  c->_closure._type = OT_NULL;
  c->_closure._flags = 0;
  c->_closure._unVal.raw = 0;
  _stackbase = base;
  _top = base + c->_prevtop;
  ci = css ? &_callsstack[css - 1] : nullptr;
  __Release(clo._type, clo._unVal);
  // _stackbase already belongs to the caller here, so the old base is passed. This has to come
  // before the loop below, or the captured variables would take over nulls in place of their
  // values.
  if (_openouters)
    CloseOuters(&_stack._vals[last_stackbase]);
  // Bounds and storage read once: dropping a value runs no script code on this VM. Only counted values
  // are dropped; a number left above the top holds nothing and is overwritten before it is read.
  SDObjectPtr *vals = _stack._vals;
  // The loop stops at the caller's top, not at the base of the frame left. With a caller top of 16
  // and a callee at base 14 with top 22, slots 22 down to 16 are dropped, while 14 and 15 are
  // registers of the caller as well and keep their values.
  for (SDInteger i = last_top, end = _top; i >= end; i--)
    if (ISREFCOUNTED(sd_type(vals[i])))
      vals[i].Null();
}

// Reuses the current frame for closure, or returns false with nothing changed when the call needs
// more than that: defaults, a vararg array, a bound `this`, a generator, the debug hook or a
// larger stack. The frame's _target is left as it is, so the new function answers straight to the
// original caller.
inline bool SDVM::TailCallFast(SDClosure *closure, SDInteger firstarg, SDInteger nargs)
{
  SDFunctionProto *func = closure->_function;
  SDInteger newtop = _stackbase + func->_stacksize;
  if (func->_nparameters != nargs || func->_varparams || closure->_env || func->_bgenerator || _debughook ||
      newtop + SD_STACK_HEADROOM > SDInteger(_stack.size()))
    return false;
  closure->_uiRef++; // the arguments may overwrite the register that holds it; the frame takes this count
  SDInteger last_top = _top;
  // Variables captured from this frame are closed before the arguments overwrite their registers.
  // Otherwise a closure made by the old function would see the new function's arguments as its own
  // variables.
  if (_openouters)
    CloseOuters(&_stack._vals[_stackbase]);
  // read once: dropping the values overwritten runs no script code on this VM
  SDObjectPtr *frame = &_stack._vals[_stackbase];
  // A source lies firstarg slots above its destination, so copying in rising order reads a value
  // before a later step overwrites its slot.
  for (SDInteger i = 0; i < nargs; i++)
    frame[i] = frame[firstarg + i];
  // what StartCall and EnterFrame would set for a tail call
  ci->_ncalls++;
  // The higher of the two tops is kept so that PopFrame later clears what the old function left
  // behind. With an old top of 30 and a new one of 24, the slots from 24 to 30 may still hold
  // counted values.
  _top = newtop > last_top ? newtop : last_top;
  SDObject old = ci->_closure;
  // The fields are written one by one because the count was already taken above. An ordinary
  // assignment would take a second one that nothing gives back.
  ci->_closure._type = OT_CLOSURE;
  ci->_closure._flags = 0;
  ci->_closure._unVal.raw = 0;
  ci->_closure._unVal.pClosure = closure;
  __Release(old._type, old._unVal);
  ci->_literals = func->_literals;
  ci->_ip = func->_instructions;
  return true;
}

// The arguments already lie where the callee's first registers will be, so nothing is copied: for
// a caller at base 10 with arguments from register 4 on, newbase is 14. On false nothing has been
// changed, and the call handler goes on to StartCall, which deals with the cases refused here.
inline bool SDVM::EnterScriptFrameFast(SDClosure *closure, int32_t target, SDInteger nargs, SDInteger newbase)
{
  SDFunctionProto *func = closure->_function;
  SDInteger newtop = newbase + func->_stacksize;
  if (func->_nparameters != nargs || func->_varparams || closure->_env || func->_bgenerator || _debughook ||
      _callsstacksize >= _alloccallsstacksize || newtop + SD_STACK_HEADROOM > SDInteger(_stack.size()))
    return false;
  // what StartCall and EnterFrame would set
  CallInfo *c = &_callsstack[_callsstacksize++];
  c->_prevstkbase = int32_t(newbase - _stackbase);
  c->_prevtop = int32_t(_top - _stackbase);
  c->_etraps = 0;
  c->_ncalls = 1;
  c->_generator = nullptr;
  c->_root = SDFalse;
  c->_closure = closure;
  c->_literals = func->_literals;
  c->_ip = func->_instructions;
  c->_target = target;
  ci = c;
  _stackbase = newbase;
  _top = newtop;
  return true;
}

// Pushes a call record, or reuses the current one for a tail call, and sees to it that
// SD_STACK_HEADROOM slots stay free above newtop. On false the error has been raised and an
// ordinary call has left no frame behind. Both the records and the value stack may have moved
// afterwards, so a CallInfo pointer or register address taken earlier must not be used again.
bool SDVM::EnterFrame(SDInteger newbase, SDInteger newtop, bool tailcall)
{
  if (!tailcall)
  {
    if (_callsstacksize >= SD_MAX_CALL_FRAMES)
    {
      Raise_Error("call stack overflow (%d frames)", int(_callsstacksize));
      return false;
    }
    if (_callsstacksize == _alloccallsstacksize)
    {
      // never past the limit, so that the quick frame entry needs to compare with the allocation alone
      _alloccallsstacksize = _alloccallsstacksize ? _alloccallsstacksize * 2 : 4;
      if (_alloccallsstacksize > SD_MAX_CALL_FRAMES)
        _alloccallsstacksize = SD_MAX_CALL_FRAMES;
      _callstackdata.resize(uint64_t(_alloccallsstacksize));
      _callsstack = _callstackdata._vals;
    }
    ci = &_callsstack[_callsstacksize++];
    ci->_prevstkbase = int32_t(newbase - _stackbase);
    ci->_prevtop = int32_t(_top - _stackbase);
    ci->_etraps = 0;
    ci->_ncalls = 1;
    ci->_generator = nullptr;
    ci->_root = SDFalse;
    // -1 says that no register takes the result. StartCall and CallNative put the real target in
    // once the frame exists.
    ci->_target = -1;
  }
  else
    ci->_ncalls++;

  _stackbase = newbase;
  _top = newtop;
  if (newtop + SD_STACK_HEADROOM > SDInteger(_stack.size()))
  {
    // An operation that runs a metamethod may still hold references to registers, as the
    // arithmetic handlers do for their operands, so the storage has to stay where it is until that
    // operation is over.
    if (_nmetamethodscall)
    {
      Raise_Error("stack overflow, cannot resize stack while in a metamethod");
      if (!tailcall)
      {
        // undo the frame just pushed, so the caller sees the VM as it was
        _callsstacksize--;
        _stackbase -= ci->_prevstkbase;
        _top = _stackbase + ci->_prevtop;
        ci = _callsstacksize ? &_callsstack[_callsstacksize - 1] : nullptr;
      }
      return false;
    }
    // the size grows by the head-room rule; the storage doubles, so deep recursion stays linear
    uint64_t want = uint64_t(newtop + SD_STACK_GROWTH);
    // With a capacity of 1000, a wish for 1100 slots reserves 2000, and a wish for 2500 reserves
    // 2500. The size itself is set to the wish alone.
    if (want > _stack.capacity())
      _stack.reserve(want > _stack.capacity() * 2 ? want : _stack.capacity() * 2);
    _stack.resize(want);
    RelocateOuters();
  }
  return true;
}

void SDVM::LeaveFrame() { PopFrame(); }

// Brings the arguments into the shape the function expects, enters its frame and points it at the
// first instruction. The body is run later by the loop in Execute, not here. target is a register
// of the caller, or -1 when the result is dropped; args counts `this`, which lies at stackbase.
bool SDVM::StartCall(SDClosure *closure, SDInteger target, SDInteger args, SDInteger stackbase, bool tailcall)
{
  SDFunctionProto *func = closure->_function;
  SDInteger paramssize = func->_nparameters;
  const SDInteger newtop = stackbase + func->_stacksize;
  SDInteger nargs = args;
  if (func->_varparams)
  {
    // The vararg array is itself the last parameter, so it is not required of the caller. With 3
    // parameters and 5 arguments, 2 stay in place and 3 move into an array that is stored in the
    // slot stackbase + 2. With just 2 arguments the array is empty.
    paramssize--;
    if (nargs < paramssize)
    {
      Raise_Error("wrong number of parameters (%d passed, at least %d required)", int(nargs), int(paramssize));
      return false;
    }
    SDInteger nvargs = nargs - paramssize;
    SDArray *arr = SDArray::Create(_sharedstate, nvargs);
    SDObjectPtr hold(arr);
    SDInteger pbase = stackbase + paramssize;
    for (SDInteger n = 0; n < nvargs; n++)
    {
      arr->_values[uint64_t(n)] = _stack._vals[pbase];
      _stack._vals[pbase].Null();
      pbase++;
    }
    _stack._vals[stackbase + paramssize] = hold;
  }
  else if (paramssize != nargs)
  {
    SDInteger ndef = func->_ndefaultparams;
    SDInteger diff;
    // The defaults belong to the last ndef parameters, so the missing ones are taken from the end
    // of the list. With 5 parameters, 3 defaults and 3 arguments, diff is 2, and defaults 1 and 2
    // go into slots 3 and 4. Too many arguments, or more missing than there are defaults, is an
    // error.
    if (ndef && nargs < paramssize && (diff = paramssize - nargs) <= ndef)
    {
      for (SDInteger n = ndef - diff; n < ndef; n++)
        _stack._vals[stackbase + (nargs++)] = closure->_defaultparams[n];
    }
    else
    {
      Raise_Error("wrong number of parameters (%d passed, %d required)", int(nargs), int(paramssize));
      return false;
    }
  }

  // A bound environment takes the place of whatever `this` the caller put into slot 0.
  if (closure->_env)
    _stack._vals[stackbase] = closure->_env->_obj;

  SDObjectPtr hold(closure);
  if (!EnterFrame(stackbase, newtop, tailcall))
    return false;

  ci->_closure = hold;
  ci->_literals = func->_literals;
  ci->_ip = func->_instructions;
  ci->_target = int32_t(target);

  // The record is complete at this point, so the hook finds the new function as the current frame.
  if (_debughook)
    CallDebugHook('c');

  // Calling a generator function does not run its body. The fresh frame is handed to a new
  // generator object and left at once, and that object is the value of the call.
  if (func->_bgenerator)
  {
    SDObjectPtr gen(SDGenerator::Create(_sharedstate, closure));
    if (!_generator(gen)->Yield(this, func->_stacksize))
      return false;
    SDObjectPtr temp;
    // With 0xFF as its first operand, Return sets the target register to null and restores the
    // caller's base. The generator can therefore be stored in the target only after it.
    Return(0xFF, 0, temp);
    // the call's result is the generator; Execute picks it up from the temporary register
    if (target >= 0 && _stackbase + target < SDInteger(_stack.size()))
      _stack._vals[_stackbase + target] = gen;
    temp_reg = gen;
  }
  return true;
}

// Hands the value out, leaves the frame and returns true if it was the root of its run, which
// tells the loop to end. An _arg0 of 0xFF means that there is no value and the result is null;
// otherwise the value is in register _arg1.
bool SDVM::Return(SDInteger _arg0, SDInteger _arg1, SDObjectPtr &retval)
{
  SDBool isroot = ci->_root;
  if (_debughook)
    CallReturnHooks();
  SDInteger callerbase = _stackbase - ci->_prevstkbase;
  SDObjectPtr *dest;
  // The root flag is tested before the target: a root frame has no script caller in this run, so
  // its value goes to retval whatever _target says.
  if (isroot)
    dest = &retval;
  else if (ci->_target == -1)
    dest = nullptr;
  else
    dest = &_stack._vals[callerbase + ci->_target];
  if (dest)
  {
    if (_arg0 != 0xFF)
      *dest = _stack._vals[_stackbase + _arg1];
    else
      dest->Null();
  }
  // The frame is left after the value has been copied, because leaving it clears its registers.
  // For the same reason the root flag was read into a local first.
  LeaveFrame();
  return isroot != SDFalse;
}

// Checks the arguments, runs the C++ function in a frame of its own and puts its value into
// retval. When tailcall comes back true, retval has not been set and the value arrives later in
// the register target. When suspend comes back true, retval holds the value to hand out with the
// suspension.
bool SDVM::CallNative(SDNativeClosure *nclosure, SDInteger nargs, SDInteger newbase, SDObjectPtr &retval, int32_t target,
  bool &suspend, bool &tailcall)
{
  // Test mode: a collection before every native call shows a value that only a native local keeps.
  if (_sharedstate->_gc_stress)
    _sharedstate->CollectGarbage(this);
  SDInteger nparamscheck = nclosure->_nparamscheck;
  SDInteger newtop = newbase + nargs + SDInteger(nclosure->_noutervalues);
  if (_sharedstate->_nnativecalls > SD_MAX_NATIVE_CALLS - 1)
  {
    Raise_Error("Native stack overflow");
    return false;
  }
  // A positive number is exact, a negative one a minimum: 3 wants 3 arguments, -2 accepts 2 or
  // more, and 0 turns the test off. `this` is counted in both.
  if (nparamscheck && (((nparamscheck > 0) && (nparamscheck != nargs)) || ((nparamscheck < 0) && (nargs < (-nparamscheck)))))
  {
    if (nparamscheck > 0)
      Raise_Error("wrong number of parameters (%d passed, %d required)", int(nargs), int(nparamscheck));
    else
      Raise_Error("wrong number of parameters (%d passed, at least %d required)", int(nargs), int(-nparamscheck));
    return false;
  }
  // The list has one type mask per argument, and -1 admits every type. Arguments beyond the end of
  // the list go unchecked, as do masks for arguments that were not passed.
  SDIntVec &tc = nclosure->_typecheck;
  SDInteger tcs = SDInteger(tc.size());
  for (SDInteger i = 0; i < nargs && i < tcs; i++)
    if (tc._vals[i] != -1 && !(_RAW_TYPE(sd_type(_stack._vals[newbase + i])) & tc._vals[i]))
    {
      Raise_ParamTypeError(i, tc._vals[i], sd_type(_stack._vals[newbase + i]));
      return false;
    }

  // These marks are taken before the native frame is pushed. That is why the unwinding below stops
  // at frames_before + 1: the native frame has to stay, since the error path leaves it itself.
  SDInteger frames_before = _callsstacksize;
  uint64_t traps_before = _etraps.size();
  SDInteger metacalls_before = _nmetamethodscall;
  SDObjectPtr hold(nclosure);
  if (!EnterFrame(newbase, newtop, false))
    return false;
  ci->_closure = hold;
  ci->_target = target;
  // The values captured by the native closure go right behind the arguments; newtop has already
  // made room for them.
  for (SDUnsignedInteger i = 0; i < nclosure->_noutervalues; i++)
    _stack._vals[newbase + nargs + SDInteger(i)] = nclosure->_outervalues[i];
  if (nclosure->_env)
    _stack._vals[newbase] = nclosure->_env->_obj;

  _nnativecalls++;
  _sharedstate->_nnativecalls++;
  // The counts are saved after the increments. Restoring them after an exception still leaves this
  // call counted, so the decrements further down come out even.
  SDInteger nnative_after = _nnativecalls, shared_after = _sharedstate->_nnativecalls;
  SDInteger ret;
  const char *exc = nullptr;
  try
  {
    ret = (nclosure->_function)(this);
  }
  catch (const VestaException &e)
  {
    exc = e.desc()[0] ? e.desc() : "unknown error";
    ret = SD_ERROR;
  }
  catch (const std::exception &e)
  {
    exc = e.what();
    ret = SD_ERROR;
  }
  catch (...)
  {
    exc = "native function failed with an exception";
    ret = SD_ERROR;
  }
  if (exc)
  {
    // The exception may have left frames, traps and counts of deeper runs: unwind down to this
    // native frame, so that the failure is an ordinary script error.
    _nnativecalls = nnative_after;
    _sharedstate->_nnativecalls = shared_after;
    _nmetamethodscall = metacalls_before;
    while (_callsstacksize > frames_before + 1)
      LeaveFrame();
    while (_etraps.size() > traps_before)
      _etraps.pop_back();
    _current_vm = this;
    Raise_Error("%s", exc);
  }
  _nnativecalls--;
  _sharedstate->_nnativecalls--;

  suspend = false;
  tailcall = false;
  // The native frame has been taken over by the function to run next, so it must not be left here.
  // The loop goes on with that function, and the value reaches target when it returns.
  if (ret == SD_TAILCALL_FLAG)
  {
    tailcall = true;
    return true;
  }
  else if (ret == SD_SUSPEND_FLAG)
    suspend = true;
  else if (ret < 0)
  {
    LeaveFrame();
    Raise_Error(SDObjectPtr(_lasterror));
    return false;
  }
  // A non-zero answer says that the value on top of the stack is the result; it is not a number of
  // results. The value has to be read before the frame is left.
  if (ret)
    retval = _stack._vals[_top - 1];
  else
    retval.Null();
  LeaveFrame();
  return true;
}

// Replaces the function running in the current frame by closure, with the arguments moved down to
// the frame's base. The frame keeps its target. CallNative expects SD_TAILCALL_FLAG from a native
// function whose frame was handed over like this.
bool SDVM::TailCall(SDClosure *closure, SDInteger parambase, SDInteger nparams)
{
  SDInteger last_top = _top;
  // The arguments copied below may overwrite the register that holds closure, so it gets a count
  // of its own until the frame has taken one.
  SDObjectPtr clo(closure);
  if (ci->_root)
  {
    Raise_Error("root calls cannot invoke tailcalls");
    return false;
  }
  for (SDInteger i = 0; i < nparams; i++)
    STK(i) = STK(parambase + i);
  bool ret = StartCall(closure, ci->_target, nparams, _stackbase, true);
  // As in TailCallFast, the top is not lowered, so that registers left by the old function are
  // cleared when the frame ends.
  if (last_top >= _top)
    _top = last_top;
  return ret;
}

// Calls a value from C++ and returns when the call is over. The arguments, with `this` first, must
// already lie at stackbase. On false the error is in _lasterror.
bool SDVM::Call(SDObjectPtr &closure, SDInteger nparams, SDInteger stackbase, SDObjectPtr &outres, SDBool raiseerror)
{
  switch (sd_type(closure))
  {
    case OT_CLOSURE: return Execute(closure, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE:
    {
      bool dummy;
      return CallNative(_nativeclosure(closure), nparams, stackbase, outres, -1, dummy, dummy);
    }
    case OT_CLASS:
    {
      SDObjectPtr constr, temp;
      // For a class the new instance is the result. It goes into outres, then replaces `this` in
      // the first argument slot, and the constructor's own return value ends up in temp and is
      // dropped. Without a callable constructor the arguments are not used.
      CreateClassInstance(_class(closure), outres, constr);
      SDObjectType ctype = sd_type(constr);
      if (ctype == OT_NATIVECLOSURE || ctype == OT_CLOSURE)
      {
        _stack._vals[stackbase] = outres;
        return Call(constr, nparams, stackbase, temp, raiseerror);
      }
      return true;
    }
    default: Raise_Error("attempt to call '%s'", GetTypeName(closure)); return false;
  }
}

// The caller has pushed nparams arguments, and they are popped here on success and on failure
// alike.
bool SDVM::CallMetaMethod(SDObjectPtr &closure, SDMetaMethod, SDInteger nparams, SDObjectPtr &outres)
{
  SDObjectPtr clo(closure);
  _nmetamethodscall++;
  // While the count is raised, EnterFrame refuses to grow the stack. raiseerror is off because the
  // failure is passed back to the operation that asked for the metamethod, and its own loop
  // decides whether the error handler is told.
  bool ok = Call(clo, nparams, _top - nparams, outres, SDFalse);
  _nmetamethodscall--;
  Pop(nparams);
  return ok;
}

SDRESULT SDVM::Suspend()
{
  if (_suspended)
  {
    Raise_Error("cannot suspend an already suspended vm");
    return SD_ERROR;
  }
  // One Execute and the one native function it called make a count of 2. A higher number means
  // that further native calls or metamethod runs lie between them on the C++ stack, and these
  // could not be left now and entered again later.
  if (_nnativecalls != 2)
  {
    Raise_Error("cannot suspend through native calls/metamethods");
    return SD_ERROR;
  }
  return SD_SUSPEND_FLAG;
}

// Captured variables

void SDVM::FindOuter(SDObjectPtr &target, SDObjectPtr *stackindex)
{
  // The list of open variables is ordered by stack address, highest first. If slots 12 and 7 are
  // open and 9 is asked for, the search passes 12, stops at 7 and links the new entry between
  // them. A slot found in the list gives the existing object, so closures that capture the same
  // variable share it.
  SDOuter **pp = &_openouters;
  SDOuter *p;
  while ((p = *pp) != nullptr && p->_valptr >= stackindex)
  {
    if (p->_valptr == stackindex)
    {
      target = SDObjectPtr(p);
      return;
    }
    pp = &p->_next;
  }
  SDOuter *otr = SDOuter::Create(_sharedstate, stackindex);
  otr->_next = *pp;
  // The index stays right when the stack storage moves, while the address in _valptr does not.
  // RelocateOuters computes one from the other.
  otr->_idx = SDInteger(stackindex - _stack._vals);
  otr->_uiRef++; // the open list holds one reference
  *pp = otr;
  target = SDObjectPtr(otr);
}

// Cuts the variables at stackindex and above loose from the stack. The value moves into the
// SDOuter and _valptr is turned to that copy, so a closure reads and writes through the same
// pointer before and after. As the list is ordered, the loop may end at the first lower address.
void SDVM::CloseOuters(SDObjectPtr *stackindex)
{
  SDOuter *p;
  while ((p = _openouters) != nullptr && p->_valptr >= stackindex)
  {
    p->_value = *(p->_valptr);
    p->_valptr = &p->_value;
    // The entry is unlinked before the list's reference is dropped, because it is freed then if no
    // closure holds it any more.
    _openouters = p->_next;
    SDObjectValue v;
    v.raw = 0;
    v.pOuter = p;
    __Release(OT_OUTER, v);
  }
}

// Needed after a resize of _stack, before an open variable is read or written: the resize may have
// moved the storage, and _valptr would still lead to the old place.
void SDVM::RelocateOuters()
{
  for (SDOuter *p = _openouters; p; p = p->_next)
    p->_valptr = &_stack._vals[p->_idx];
}

// The loop

namespace
{
// Restores the current VM and the nesting count on every way out of Execute.
struct ExecScope
{
  SDVM *v;
  SDVM *prev;
  // This stays false until both counters have been raised, so that the early return on a native
  // stack overflow does not lower them.
  bool counted = false;
  explicit ExecScope(SDVM *vm) : v(vm), prev(SDVM::_current_vm) { SDVM::_current_vm = vm; }
  ~ExecScope()
  {
    if (counted)
    {
      v->_nnativecalls--;
      v->_sharedstate->_nnativecalls--;
    }
    SDVM::_current_vm = prev;
  }
};

// Hands a finished call's value on from temp_reg. A metamethod's caller may have given temp_reg itself as
// the result slot; clearing it then would lose the value.
inline void hand_on_result(SDObjectPtr &temp, SDObjectPtr &outres)
{
  if (&outres == &temp)
    return;
  outres = temp;
  temp.Null();
}
} // namespace

// An ordinary goto, so the counted locals of the handler it leaves are destroyed on the way. The
// error has to be raised first, because exception_trap takes it from _lasterror.
#define SD_THROW() goto exception_trap
#define _GUARD(exp) \
  {                 \
    if (!(exp))     \
      SD_THROW();   \
  }
// The instruction is held as one 64-bit word and each field taken out where it is used: five separate
// fields live across every handler would not fit the registers of the loop and get stored to memory at
// each fetch. Byte order as stored: operand1 (i32), op, operand0, operand2, operand3.
static_assert(sizeof(SDInstruction) == sizeof(uint64_t), "an instruction is loaded as one word");
static inline uint64_t load_instruction(const SDInstruction *p)
{
  uint64_t w;
  memcpy(&w, p, sizeof(w));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = (w >> 32) | (w << 32); // operand1 in the low half, the bytes after it in order from bit 32
  // After the halves have been exchanged, op lies in bits 56 to 63. Reversing the four upper bytes
  // brings it to bits 32 to 39, where OPCODE looks for it on both kinds of machine.
  w = (w & 0xFFFFFFFFull) | (uint64_t(__builtin_bswap32(uint32_t(w >> 32))) << 32);
#endif
  return w;
}
// These macros cut their field out of _i_ at the moment of use, so after the next fetch they speak
// of the next instruction.
#define OPCODE (int(uint8_t(_i_ >> 32)))
#define arg0 (int(uint8_t(_i_ >> 40)))
#define arg1 (static_cast<int32_t>(uint32_t(_i_)))
#define arg2 (int(uint8_t(_i_ >> 48)))
#define arg3 (int(uint8_t(_i_ >> 56)))
// operand3 read as a signed step: the byte 0xFF is -1, so a decrement is an increment by -1 and
// needs no instruction of its own.
#define sarg3 (SDInteger(int8_t(uint8_t(_i_ >> 56))))
// The address is worked out anew at each use. General handlers need this, because a call in
// between may have run script code that moved the stack.
#define TARGET _stack._vals[_stackbase + arg0]
// The frame's registers as the fast handlers last set them (see SD_FAST_NEXT). Nothing on their paths moves
// the stack or the frame base, so they need not read both from the VM at every access.
#define FSTK(a) (frame[a])
#define FTARGET (frame[arg0])
#define L(a) (ci->_literals[a])
// The literals as the fast handlers see them, through fci, which they keep in a register.
#define FL(a) (fci->_literals[a])
// The type is tested first: a bool never needs the frame's language flags.
#define STRICT_BOOL_CHECK(o)                                                          \
  if (sd_type(o) != OT_BOOL && (LangFeatures() & LF_STRICT_BOOL))                      \
  {                                                                                   \
    Raise_Error("Expression type is %s, not bool as expected", GetTypeName(o));       \
    SD_THROW();                                                                       \
  }

// Dispatch: under gcc and clang the hot handlers jump straight to the next one through a table of label
// addresses (one indirect jump per handler predicts far better than the single one of a switch); elsewhere
// the switch alone. Codes above 63 go to the handler that does nothing. A computed goto runs no destructors,
// so SD_FAST_NEXT is only for handlers with no counted value alive in their scope; SD_NEXT leaves the scope
// by an ordinary jump.
#if defined(__GNUC__)
#define SD_THREADED_DISPATCH 1
#define SD_CODE_AT(name, code) code,
constexpr int sd_listed_codes[] = {SD_OPCODES(SD_CODE_AT)};
#undef SD_CODE_AT
constexpr bool sd_codes_in_order()
{
  for (int i = 0; i < int(sizeof(sd_listed_codes) / sizeof(sd_listed_codes[0])); i++)
    if (sd_listed_codes[i] != i)
      return false;
  return true;
}
static_assert(sd_codes_in_order(), "the dispatch table is indexed by the opcode");
#define SD_CASE(op) case op: L_##op:
#define SD_UNKNOWN_OP_LABEL L_unknown_op:
// ip points past the fetched instruction and is stored in the record at once. A general handler,
// the debug hook or an error thus finds the right place, and jump distances count from the
// instruction after the jump.
#define SD_FAST_NEXT                \
  {                                 \
    _i_ = load_instruction(ip++);   \
    fci->_ip = ip;                  \
    goto *sd_dispatch[OPCODE];      \
  }
#define SD_NEXT goto sd_fetch
#else
#define SD_THREADED_DISPATCH 0
#define SD_CASE(op) case op:
#define SD_UNKNOWN_OP_LABEL
#define SD_FAST_NEXT continue
#define SD_NEXT continue
#endif

// Reads the bits of operand1 as a float without converting the number: 0x3F800000 gives 1.0 in
// IEEE single precision. SDFloat must not be wider than the 32 bits copied.
static inline SDFloat float_of_bits(int32_t bits)
{
  SDFloat f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

// Fast paths of the loop. Each either does exactly what the general operation would do, without running
// any script code, or reports a miss and leaves everything untouched for the general operation.

// A member found in the object's own storage under a string key: a table slot, an instance field or
// method, a class default or method. The value comes as Get gives it (weak references resolved, the
// immutable mark of self carried over); it is kept alive by self.
static inline bool get_own_member(const SDObject &self, const SDObject &key, SDObject &out)
{
  // out takes no count. The caller has to put it into a counted register, or hold it, before it
  // changes anything that keeps self alive.
  if (sd_type(key) != OT_STRING)
    return false;
  SDHash h = _string(key)->_hash;
  switch (sd_type(self))
  {
    case OT_INSTANCE:
    {
      SDInstance *inst = _instance(self);
      SDClass *c = inst->_class;
      if (!c)
        return false;
      const SDTable::_HashNode *n = c->_members->_Get(key, h);
      if (!n)
        return false;
      // The entry found is not the value but an index. It leads to a field, whose value is in the
      // instance, or to a method, which is kept in the class.
      if (_isfield(n->val))
        out = _realval(inst->Values()[_member_idx(n->val)]);
      else
        out = c->_methods[uint64_t(_member_idx(n->val))];
      break;
    }
    case OT_TABLE:
    {
      const SDTable::_HashNode *n = _table(self)->_Get(key, h);
      if (!n)
        return false;
      out = _realval(n->val);
      break;
    }
    case OT_CLASS:
    {
      SDClass *c = _class(self);
      const SDTable::_HashNode *n = c->_members->_Get(key, h);
      if (!n)
        return false;
      if (_isfield(n->val))
        out = _realval(c->_defaultvalues[uint64_t(_member_idx(n->val))]);
      else
        out = c->_methods[uint64_t(_member_idx(n->val))];
      break;
    }
    default: return false;
  }
  if (sd_isimmutable(self))
    out._flags |= SDOBJ_FLAG_IMMUTABLE;
  return true;
}

// The record that Set would overwrite without a fallback: an existing table slot or an instance field
// under a string key, of a mutable self.
static inline SDObjectPtr *own_settable_slot(const SDObject &self, const SDObject &key)
{
  if (sd_type(key) != OT_STRING || sd_isimmutable(self))
    return nullptr;
  SDHash h = _string(key)->_hash;
  switch (sd_type(self))
  {
    case OT_INSTANCE:
    {
      SDInstance *inst = _instance(self);
      if (!inst->_class)
        return nullptr;
      const SDTable::_HashNode *n = inst->_class->_members->_Get(key, h);
      // Methods are kept in the class and not in the instance, so an assignment to one is left to
      // the general Set, as is an unknown name.
      if (!n || !_isfield(n->val))
        return nullptr;
      return &inst->Values()[_member_idx(n->val)];
    }
    case OT_TABLE:
    {
      SDTable::_HashNode *n = _table(self)->_Get(key, h);
      return n ? &n->val : nullptr;
    }
    default: return nullptr;
  }
}

// A method of an array or a string under a string key, as Get finds it: neither has members of its own
// nor a fallback, so the lookup goes straight to the type's default delegate.
static inline bool default_delegate_member(SDSharedState *ss, const SDObject &self, const SDObject &key, SDObject &out)
{
  if (sd_type(key) != OT_STRING)
    return false;
  const SDObjectPtr *d;
  switch (sd_type(self))
  {
    case OT_ARRAY: d = &ss->_array_default_delegate; break;
    case OT_STRING: d = &ss->_string_default_delegate; break;
    default: return false;
  }
  if (sd_type(*d) != OT_TABLE)
    return false;
  const SDTable::_HashNode *n = _table(*d)->_Get(key, _string(key)->_hash);
  if (!n)
    return false;
  out = _realval(n->val);
  if (sd_isimmutable(self))
    out._flags |= SDOBJ_FLAG_IMMUTABLE;
  return true;
}

// The method and its `this` in the frame's registers, as PREPARE_CALL leaves them: `this` is stored first,
// then the member, which is held across that store (it may be a weak reference's target).
static inline bool prepare_call_own(SDVM *v, SDObjectPtr *frame, const SDObject &key, int target, int obj, int self)
{
  SDObject m;
  if (!get_own_member(frame[obj], key, m) && !default_delegate_member(v->_sharedstate, frame[obj], key, m))
    return false;
  // The counted copy is needed because self and obj may be registers whose old contents were the
  // last thing keeping the member alive.
  SDObjectPtr hold(m);
  frame[self] = frame[obj];
  frame[target].MoveFrom(hold);
  return true;
}

// Integer '+', '-' and '*' wrap as ARITH_OP's do; false for every other operator.
static inline bool int_arith(unsigned op, SDInteger a, SDInteger b, SDInteger &res)
{
  switch (op)
  {
    // Signed overflow is undefined in C++. The detour through the unsigned type makes it wrap, so
    // the largest integer plus 1 gives the smallest.
    case '+': res = SDInteger(SDUnsignedInteger(a) + SDUnsignedInteger(b)); return true;
    case '-': res = SDInteger(SDUnsignedInteger(a) - SDUnsignedInteger(b)); return true;
    case '*': res = SDInteger(SDUnsignedInteger(a) * SDUnsignedInteger(b)); return true;
    default: return false;
  }
}

// Relational results of ObjCmp for two integers or two floats (equal bits compare equal first, as there);
// false for any other pair or comparison kind.
static inline bool same_type_compare(CmpOP op, const SDObject &a, const SDObject &b, bool &res)
{
  // The pair is first reduced to -1, 0 or 1. For 3 against 5, r is -1, so CMP_LESS gives true and
  // CMP_GREATER_EQUAL gives false. A return value of false is a miss and not the answer to the
  // comparison; res is then unset.
  SDInteger r;
  if (sd_type(a) == OT_INTEGER && sd_type(b) == OT_INTEGER)
    r = _integer(a) == _integer(b) ? 0 : (_integer(a) < _integer(b) ? -1 : 1);
  else if (sd_type(a) == OT_FLOAT && sd_type(b) == OT_FLOAT)
    r = _rawval(a) == _rawval(b) ? 0 : (_float(b) > _float(a) ? -1 : 1);
  else
    return false;
  switch (op)
  {
    case CMP_GREATER: res = r > 0; return true;
    case CMP_GREATER_EQUAL: res = r >= 0; return true;
    case CMP_LESS: res = r < 0; return true;
    case CMP_LESS_EQUAL: res = r <= 0; return true;
    default: return false;
  }
}

// A comparison whose operand3 has this bit compares with the integer carried in the instruction (operand1 of
// OP_COMPARE, the signed byte operand0 of OP_COMPARE_JUMP) instead of a register.
constexpr int CMP_WITH_INTEGER = 0x80;

static inline SDObject integer_object(SDInteger n)
{
  SDObject o;
  o._type = OT_INTEGER;
  o._flags = 0;
  o._unVal.raw = 0;
  o._unVal.nInteger = n;
  return o;
}

// The two sets of flags look at the default delegate from opposite sides: the instruction asks for
// it, while Get has to be told to leave it out. Bits of 0 therefore give GETF_NO_DEFAULT_DELEGATE,
// and both bits together give just GETF_NO_ERROR.
static inline SDUnsignedInteger access_to_getflags(unsigned bits)
{
  SDUnsignedInteger f = 0;
  if (!(bits & ACCESS_DEFAULT_DELEGATE))
    f |= GETF_NO_DEFAULT_DELEGATE;
  if (bits & ACCESS_NULL_SAFE)
    f |= GETF_NO_ERROR;
  return f;
}

// Runs one script call, a resumed generator or a resumed VM until its root frame ends. Script
// functions called on the way get frames in the same loop, without C++ recursion. Returns true
// with the value in outres, also when a native function suspends the VM, and false with the error
// in _lasterror once the frames of this run have been dropped.
bool SDVM::Execute(SDObjectPtr &closure, SDInteger nargs, SDInteger stackbase, SDObjectPtr &outres, SDBool raiseerror,
  ExecutionType et)
{
#if SD_THREADED_DISPATCH
#define SD_LABEL_ADDRESS(name, code) &&L_##name,
#define SD_UNKNOWN4 &&L_unknown_op, &&L_unknown_op, &&L_unknown_op, &&L_unknown_op
#define SD_UNKNOWN16 SD_UNKNOWN4, SD_UNKNOWN4, SD_UNKNOWN4, SD_UNKNOWN4
#define SD_UNKNOWN64 SD_UNKNOWN16, SD_UNKNOWN16, SD_UNKNOWN16, SD_UNKNOWN16
  // With an entry for all 256 values of the opcode byte, the jump through the table needs no range
  // check.
  static const void *const sd_dispatch[256] = {SD_OPCODES(SD_LABEL_ADDRESS) SD_UNKNOWN64, SD_UNKNOWN64, SD_UNKNOWN64};
  static_assert(SD_OPCODE_COUNT == 64, "the dispatch table lists 64 handlers and 192 unknown codes");
#undef SD_UNKNOWN64
#undef SD_UNKNOWN16
#undef SD_UNKNOWN4
#undef SD_LABEL_ADDRESS
#endif
  uint64_t _i_;
  // The frame's instruction pointer, kept in a register by the fast handlers and stored to ci->_ip at every
  // fetch; the general handlers work on ci->_ip, and the next fetch after them reads it back.
  SDInstruction *ip = nullptr;
  CallInfo *fci = nullptr; // ci as the fast handlers last set or read it
  SDObjectPtr *frame = nullptr; // &_stack._vals[_stackbase], likewise
  ExecScope scope(this);
  if (_sharedstate->_nnativecalls > SD_MAX_NATIVE_CALLS - 1)
  {
    Raise_Error("Native stack overflow");
    return false;
  }
  _nnativecalls++;
  _sharedstate->_nnativecalls++;
  scope.counted = true;
  // Counts the traps opened by the frames of this run and not yet closed. At zero, an error raised
  // here will not be caught by this run, which decides below whether the error handler is told.
  SDInteger traps = 0;
  CallInfo *prevci = ci;
  SDInteger prevdepth = _callsstacksize;

  switch (et)
  {
    case EXEC_CALL:
    {
      temp_reg = closure;
      if (!StartCall(_closure(temp_reg), _top - nargs, nargs, stackbase, false))
      {
        // A call that fails to start returns from here and does not pass exception_trap. If there
        // is no outer frame either, this is the last chance to tell the error handler.
        if (ci == nullptr)
          CallErrorHandler(_lasterror);
        return false;
      }
      // StartCall has already left the generator function's frame, so ci is the caller's frame or
      // null. It must not be marked as a root below.
      if (_callsstacksize == prevdepth)
      {
        hand_on_result(temp_reg, outres); // a generator function: the call made the generator
        (void)prevci;
        return true;
      }
      ci->_root = SDTrue;
      break;
    }
    case EXEC_RESUME_GENERATOR:
      if (!_generator(closure)->Resume(this, outres))
        return false;
      ci->_root = SDTrue;
      // A generator may have been put to sleep inside a try block. Its frame comes back with those
      // traps, so this run has to count them as its own.
      traps += ci->_etraps;
      break;
    case EXEC_RESUME_VM:
    case EXEC_RESUME_VM_THROW:
      // Takes up the trap count and the root flag that the call handler saved when the VM was
      // suspended; both belonged to the run that ended then.
      traps = _suspended_traps;
      ci->_root = _suspended_root;
      _suspended = SDFalse;
      if (et == EXEC_RESUME_VM_THROW)
        SD_THROW();
      break;
    default: break;
  }

exception_restore:
  for (;;)
  {
#if SD_THREADED_DISPATCH
  sd_fetch:
    // The three cached values are read from the VM again on this path, because a general handler
    // may have entered or left a frame, taken a jump or moved the stack.
    fci = ci;
    ip = fci->_ip;
    frame = &_stack._vals[_stackbase];
    _i_ = load_instruction(ip++);
    fci->_ip = ip;
    goto *sd_dispatch[OPCODE];
#else
    fci = ci;
    ip = fci->_ip;
    frame = &_stack._vals[_stackbase];
    _i_ = load_instruction(ip++);
    fci->_ip = ip;
#endif
    switch (OPCODE)
    {
      SD_CASE(OP_SOURCE_LINE)
        if (_debughook)
          CallDebugHook('l', arg1);
        SD_NEXT;
      SD_CASE(OP_LOAD_LITERAL) FTARGET = FL(arg1); SD_FAST_NEXT;
      SD_CASE(OP_LOAD_INT) FTARGET = SDInteger(arg1); SD_FAST_NEXT;
      SD_CASE(OP_LOAD_FLOAT) FTARGET = float_of_bits(arg1); SD_FAST_NEXT;
      SD_CASE(OP_LOAD_TWO_LITERALS)
        TARGET = L(arg1);
        STK(arg2) = L(arg3);
        SD_NEXT;
      // Tries the quick reuse of the frame, then the general one. Native closures, classes and
      // generator functions cannot take over a script frame; they fall through and are handled as
      // an ordinary call with the same operands.
      SD_CASE(OP_TAIL_CALL)
        if (sd_type(FSTK(arg1)) == OT_CLOSURE && TailCallFast(_closure(FSTK(arg1)), arg2, arg3))
        {
          fci = ci;
          ip = fci->_ip;
          frame = &_stack._vals[_stackbase];
          SD_FAST_NEXT;
        }
      {
        // The copy keeps the function alive while the arguments are moved down, as they may
        // overwrite the register it came from.
        SDObjectPtr t = STK(arg1);
        if (sd_type(t) == OT_CLOSURE && !_closure(t)->_function->_bgenerator)
        {
          SDInteger last_top = _top;
          if (_openouters)
            CloseOuters(&_stack._vals[_stackbase]);
          for (SDInteger i = 0; i < arg3; i++)
            STK(i) = STK(arg2 + i);
          // The line of the tail call is recorded before StartCall, since the debug hook runs
          // inside it. A failure before EnterFrame leaves both depth and _ncalls unchanged, and
          // that is how an entry made for nothing is recognised and removed.
          SDInteger depth = _callsstacksize, ncalls = ci->_ncalls;
          bool recorded = _debughook;
          if (recorded)
          {
            SDFunctionProto *caller = _closure(ci->_closure)->_function;
            _tailcalllines.push_back({SDObjectPtr(caller), caller->GetLine(ci->_ip), depth});
          }
          bool started = StartCall(_closure(t), ci->_target, arg3, _stackbase, true);
          if (recorded && depth == _callsstacksize && ci->_ncalls == ncalls && !_tailcalllines.empty())
            _tailcalllines.pop_back(); // the frame was not reused
          _GUARD(started);
          if (last_top >= _top)
            _top = last_top;
          SD_NEXT;
        }
      }
        [[fallthrough]];
      // operand1 is the register of the function, operand2 the first argument and operand3 their
      // number. An operand0 of 0xFF means that the result is not wanted and becomes the target -1.
      SD_CASE(OP_CALL)
      SD_CASE(OP_NULL_SAFE_CALL)
        if (sd_type(FSTK(arg1)) == OT_CLOSURE && EnterScriptFrameFast(_closure(FSTK(arg1)), arg0 == 0xFF ? -1 : int32_t(arg0), arg3, _stackbase + arg2))
        {
          fci = ci;
          ip = fci->_ip;
          frame = &_stack._vals[_stackbase];
          SD_FAST_NEXT;
        }
      {
        // A counted copy, because the register may be overwritten during the call. For a native
        // function the same variable then receives the result.
        SDObjectPtr clo = STK(arg1);
        int32_t tgt = arg0 == 0xFF ? -1 : int32_t(arg0);
        switch (sd_type(clo))
        {
          case OT_CLOSURE: _GUARD(StartCall(_closure(clo), tgt, arg3, _stackbase + arg2, false)); SD_NEXT;
          case OT_NATIVECLOSURE:
          {
            bool suspend, tailcall;
            _GUARD(CallNative(_nativeclosure(clo), arg3, _stackbase + arg2, clo, tgt, suspend, tailcall));
            // The native frame has been left already, and ci is the script frame that made the
            // call, with its _ip behind the call instruction. The frames stay on the VM, so that a
            // later Execute with EXEC_RESUME_VM can go on from there.
            if (suspend)
            {
              _suspended = SDTrue;
              _suspended_target = tgt;
              _suspended_root = ci->_root;
              _suspended_traps = traps;
              outres = clo;
              return true;
            }
            // After a tail call the current frame is that of the new function, so STK would name
            // one of its registers. The value is delivered when that function returns.
            if (tgt != -1 && !tailcall)
              STK(tgt) = clo;
            SD_NEXT;
          }
          case OT_CLASS:
          {
            SDObjectPtr inst;
            // The constructor comes back in clo, over the class it held. The instance goes to the
            // target register before the constructor runs, and the constructor is called with
            // target -1, so that its own return value does not replace the instance.
            _GUARD(CreateClassInstance(_class(clo), inst, clo));
            if (tgt != -1)
              STK(tgt) = inst;
            SDInteger stkbase = _stackbase + arg2;
            switch (sd_type(clo))
            {
              case OT_CLOSURE:
                _stack._vals[stkbase] = inst;
                _GUARD(StartCall(_closure(clo), -1, arg3, stkbase, false));
                break;
              case OT_NATIVECLOSURE:
              {
                bool dummy;
                _stack._vals[stkbase] = inst;
                _GUARD(CallNative(_nativeclosure(clo), arg3, stkbase, clo, -1, dummy, dummy));
                break;
              }
              default: break;
            }
            SD_NEXT;
          }
          case OT_TABLE:
          case OT_USERDATA:
          case OT_INSTANCE:
          {
            SDObjectPtr mm;
            if (_delegable(clo)->_delegate && _delegable(clo)->GetMetaMethod(this, MT_CALL, mm))
            {
              // The room for the pushes is made here, while it is still allowed. Once
              // CallMetaMethod has raised its count, EnterFrame may not grow the stack. The object
              // itself is pushed first, so the metamethod gets arg3 + 1 arguments.
              if (_top + arg3 + 1 + SD_STACK_HEADROOM > SDInteger(_stack.size()))
              {
                _stack.resize(uint64_t(_top + arg3 + 1 + SD_STACK_GROWTH));
                RelocateOuters();
              }
              Push(clo);
              for (SDInteger i = 0; i < arg3; i++)
                Push(STK(arg2 + i));
              SDObjectPtr res;
              _GUARD(CallMetaMethod(mm, MT_CALL, arg3 + 1, res));
              if (tgt != -1)
                STK(tgt) = res;
              SD_NEXT;
            }
            Raise_Error("attempt to call '%s'", GetTypeName(clo));
            SD_THROW();
          }
          // Calling null is an error, except for the null-safe call, which gives null and leaves
          // the arguments unused.
          case OT_NULL:
            if (OPCODE == OP_NULL_SAFE_CALL)
            {
              if (tgt != -1)
                STK(tgt).Null();
              SD_NEXT;
            }
            [[fallthrough]];
          default: Raise_Error("attempt to call '%s'", GetTypeName(clo)); SD_THROW();
        }
      }
      SD_CASE(OP_PREPARE_CALL)
      SD_CASE(OP_PREPARE_CALL_LITERAL_KEY)
        if (prepare_call_own(this, frame, OPCODE == OP_PREPARE_CALL ? FSTK(arg1) : FL(arg1), arg0, arg2, arg3))
          SD_FAST_NEXT;
      {
        // Key and object are copied because Get may run script code. The member waits in temp_reg
        // until `this` is stored, which keeps the order of the quick path: the target is written
        // last.
        SDObjectPtr key = OPCODE == OP_PREPARE_CALL ? STK(arg1) : L(arg1);
        SDObjectPtr o = STK(arg2);
        _GUARD(Get(o, key, temp_reg, 0, arg2));
        STK(arg3) = o;
        TARGET = temp_reg;
        temp_reg.Null();
        SD_NEXT;
      }
      SD_CASE(OP_GET_LITERAL_KEY)
      SD_CASE(OP_GET_SLOT)
      {
        // The operands change places between the two instructions. With a literal key, operand1 is
        // the number of the literal and operand2 the object; with a key in a register, operand1 is
        // the object and operand2 the key.
        SDObject m;
        if (get_own_member(FSTK(OPCODE == OP_GET_LITERAL_KEY ? arg2 : arg1), OPCODE == OP_GET_LITERAL_KEY ? FL(arg1) : FSTK(arg2), m))
        {
          FTARGET = m;
          SD_FAST_NEXT;
        }
      }
      {
        bool lit = OPCODE == OP_GET_LITERAL_KEY;
        SDInteger objreg = lit ? arg2 : arg1;
        SDObjectPtr o = STK(objreg);
        SDObjectPtr key = lit ? L(arg1) : STK(arg2);
        bool nullsafe = (arg3 & ACCESS_NULL_SAFE) != 0;
        // Null-safe access also passes DONT_FALL_BACK in place of the object's register. If the
        // member is missing, the target becomes null, or keeps its value when ACCESS_KEEP_ON_MISS
        // is set.
        if (!Get(o, key, temp_reg, access_to_getflags(arg3), nullsafe ? DONT_FALL_BACK : objreg))
        {
          if (!nullsafe)
            SD_THROW();
          _lasterror.Null(); // the miss (or a failing _get) is dropped
          if (!(arg3 & ACCESS_KEEP_ON_MISS))
            TARGET.Null();
          SD_NEXT;
        }
        TARGET = temp_reg;
        temp_reg.Null();
        SD_NEXT;
      }
      SD_CASE(OP_COPY) FTARGET = FSTK(arg1); SD_FAST_NEXT;
      SD_CASE(OP_NEW_SLOT)
        _GUARD(NewSlot(STK(arg1), STK(arg2), STK(arg3), false));
        // As a target, 0xFF says that the value of the expression is not used, so no register is
        // written.
        if (arg0 != 0xFF)
          TARGET = STK(arg3);
        SD_NEXT;
      SD_CASE(OP_DELETE_SLOT)
      {
        SDObjectPtr res;
        _GUARD(DeleteSlot(SDObjectPtr(STK(arg1)), SDObjectPtr(STK(arg2)), res));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_SET_SLOT)
        if (SDObjectPtr *slot = own_settable_slot(FSTK(arg1), FSTK(arg2)))
        {
          *slot = FSTK(arg3);
          if (arg0 != 0xFF)
            FTARGET = FSTK(arg3);
          SD_FAST_NEXT;
        }
        _GUARD(Set(STK(arg1), STK(arg2), STK(arg3), arg1));
        if (arg0 != 0xFF)
          TARGET = STK(arg3);
        SD_NEXT;
      SD_CASE(OP_EQUAL)
      SD_CASE(OP_NOT_EQUAL)
      {
        const SDObjectPtr &a = FSTK(arg2), &b = arg3 ? FL(arg1) : FSTK(arg1);
        // For two values of the same type the raw payloads decide; for counted types that means
        // the same object. Floats are left to IsEqual because their bits do not settle the matter:
        // 0.0 and -0.0 differ in them.
        if (sd_type(a) == sd_type(b) && sd_type(a) != OT_FLOAT)
        {
          FTARGET = (_rawval(a) == _rawval(b)) == (OPCODE == OP_EQUAL);
          SD_FAST_NEXT;
        }
      }
      {
        bool res;
        IsEqual(STK(arg2), arg3 ? L(arg1) : STK(arg1), res);
        TARGET = OPCODE == OP_EQUAL ? res : !res;
        SD_NEXT;
      }
      SD_CASE(OP_ADD)
      SD_CASE(OP_SUBTRACT)
        if (arg3) // the second operand is the integer operand1 itself
        {
          const SDObjectPtr &o1 = FSTK(arg2);
          if (sd_type(o1) == OT_INTEGER)
          {
            SDUnsignedInteger a = SDUnsignedInteger(_integer(o1)), b = SDUnsignedInteger(SDInteger(arg1));
            FTARGET = SDInteger(OPCODE == OP_ADD ? a + b : a - b);
            SD_FAST_NEXT;
          }
          // Falling through would take operand1 for a register number, so that adding the constant
          // 1000 would read register 1000.
          goto arith_general;
        }
        [[fallthrough]];
      SD_CASE(OP_MULTIPLY)
      SD_CASE(OP_DIVIDE)
      {
        const SDObjectPtr &o1 = FSTK(arg2), &o2 = FSTK(arg1);
        SDObjectType t1 = sd_type(o1), t2 = sd_type(o2);
        if (t1 == OT_INTEGER && t2 == OT_INTEGER)
        {
          SDInteger i1 = _integer(o1), i2 = _integer(o2), r;
          switch (OPCODE)
          {
            case OP_ADD: r = SDInteger(SDUnsignedInteger(i1) + SDUnsignedInteger(i2)); break;
            case OP_SUBTRACT: r = SDInteger(SDUnsignedInteger(i1) - SDUnsignedInteger(i2)); break;
            case OP_MULTIPLY: r = SDInteger(SDUnsignedInteger(i1) * SDUnsignedInteger(i2)); break;
            default: goto arith_general; // zero and INT64_MIN / -1 have their own errors
          }
          FTARGET = r;
          SD_FAST_NEXT;
        }
        // Division is left to the general path, which tests for zero first. Mixed pairs of integer
        // and float go there too.
        if (t1 == OT_FLOAT && t2 == OT_FLOAT && OPCODE != OP_DIVIDE)
        {
          // the same extended intermediate as ARITH_OP, so the rounding is the same
          long double f1 = _float(o1), f2 = _float(o2);
          FTARGET = SDFloat(OPCODE == OP_ADD ? f1 + f2 : (OPCODE == OP_SUBTRACT ? f1 - f2 : f1 * f2));
          SD_FAST_NEXT;
        }
      }
      arith_general:
      {
        // operand3 has this meaning for addition and subtraction alone, so the opcode is tested
        // along with it.
        bool immediate = arg3 && (OPCODE == OP_ADD || OPCODE == OP_SUBTRACT);
        SDObjectPtr imm(SDInteger(immediate ? arg1 : 0));
        const SDObjectPtr &o1 = STK(arg2), &o2 = immediate ? imm : STK(arg1);
        SDObjectType t1 = sd_type(o1), t2 = sd_type(o2);
        if (OPCODE == OP_ADD && (t1 == OT_STRING || t2 == OT_STRING) && (LangFeatures() & LF_NO_PLUS_CONCAT))
        {
          Raise_Error("'+' cannot be applied to string");
          SD_THROW();
        }
        // The test covers floats as well, so 1.0 / 0.0 raises an error here and does not give
        // infinity.
        if (OPCODE == OP_DIVIDE && sd_isnumeric(o1) && sd_isnumeric(o2))
        {
          bool zero = t2 == OT_INTEGER ? _integer(o2) == 0 : _float(o2) == 0.0f;
          if (zero)
          {
            Raise_Error("division by zero");
            SD_THROW();
          }
        }
        static const char ops[] = {'+', '-', '*', '/'};
        // o1 and o2 refer straight to registers, and the target may be one of them. The result is
        // built in res and stored when the operands are no longer needed.
        SDObjectPtr res;
        // The index into ops relies on the opcodes for add, subtract, multiply and divide
        // following one another in this order.
        _GUARD(ARITH_OP(SDUnsignedInteger(ops[OPCODE - OP_ADD]), res, o1, o2));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_MODULO)
      {
        SDObjectPtr res;
        _GUARD(ARITH_OP('%', res, STK(arg2), STK(arg1)));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_BITWISE)
      {
        SDObjectPtr res;
        _GUARD(BW_OP(arg3, res, STK(arg2), STK(arg1)));
        TARGET = res;
        SD_NEXT;
      }
      // The quick path is for a plain script frame called from this same loop. A generator, a root
      // frame or an active debug hook needs the full Return.
      SD_CASE(OP_RETURN)
        if (!ci->_generator && !ci->_root && !_debughook)
        {
          // Return and LeaveFrame for a frame that ends inside this loop
          CallInfo *c = ci;
          if (c->_target != -1)
          {
            SDInteger callerbase = _stackbase - c->_prevstkbase;
            SDObjectPtr &dest = _stack._vals[callerbase + c->_target];
            // A register at or above the caller's top is about to be cleared, so its value may be
            // moved out. With a caller at base 10 and top 16 and a callee at base 14, register 5
            // is slot 19 and is moved, while register 1 is slot 15, which belongs to the caller as
            // well and has to be copied.
            if (arg0 == 0xFF)
              dest.Null();
            else if (_stackbase + arg1 >= callerbase + c->_prevtop && &STK(arg1) != &dest)
              dest.MoveFrom(STK(arg1)); // PopFrame would drop the register's reference anyway
            else
              dest = STK(arg1);
          }
          PopFrame();
          fci = ci;
          ip = fci->_ip;
          frame = &_stack._vals[_stackbase];
          SD_FAST_NEXT;
        }
        // A return, unlike a yield, ends the generator for good.
        if (ci->_generator)
          ci->_generator->Kill();
        if (Return(arg0, arg1, temp_reg))
        {
          VES_ASSERT(traps == 0);
          hand_on_result(temp_reg, outres);
          return true;
        }
        SD_NEXT;
      SD_CASE(OP_LOAD_NULLS)
        for (SDInteger n = 0; n < arg1; n++)
          FSTK(arg0 + n).Null();
        SD_FAST_NEXT;
      SD_CASE(OP_LOAD_ROOT)
      {
        // A closure may carry a root table of its own through a weak reference. If there is none,
        // or it holds null, the VM's root table is used.
        SDWeakRef *w = _closure(ci->_closure)->_root;
        if (w && sd_type(w->_obj) != OT_NULL)
          TARGET = w->_obj;
        else
          TARGET = _roottable;
        SD_NEXT;
      }
      SD_CASE(OP_LOAD_BOOL) FTARGET = bool(arg1 != 0); SD_FAST_NEXT;
      SD_CASE(OP_COPY_TWO)
        FTARGET = FSTK(arg1);
        FSTK(arg2) = FSTK(arg3);
        SD_FAST_NEXT;
      // Both places are written because the two kinds of dispatch differ: the threaded one goes on
      // from ip, the plain switch reads _ip from the record again. A distance of 0 leads to the
      // next instruction.
      SD_CASE(OP_JUMP) fci->_ip = (ip += arg1); SD_FAST_NEXT;
      // Jumps when the comparison is false. operand1 holds the distance, so a constant has to fit
      // into the signed byte operand0, from -128 to 127. For `i < 10` with operand0 10, an i of 9
      // goes on and an i of 10 jumps.
      SD_CASE(OP_COMPARE_JUMP)
      {
        bool r;
        if (arg3 & CMP_WITH_INTEGER)
        {
          if (same_type_compare(CmpOP(arg3 & ~CMP_WITH_INTEGER), FSTK(arg2), integer_object(int8_t(arg0)), r))
          {
            if (!r)
              fci->_ip = (ip += arg1);
            SD_FAST_NEXT;
          }
        }
        else if (same_type_compare(CmpOP(arg3), FSTK(arg2), FSTK(arg0), r))
        {
          if (!r)
            fci->_ip = (ip += arg1);
          SD_FAST_NEXT;
        }
      }
      {
        bool imm = (arg3 & CMP_WITH_INTEGER) != 0;
        SDObjectPtr b(imm ? integer_object(int8_t(arg0)) : STK(arg0));
        _GUARD(CMP_OP(CmpOP(arg3 & ~CMP_WITH_INTEGER), STK(arg2), b, temp_reg));
      }
        STRICT_BOOL_CHECK(temp_reg);
        if (IsFalse(temp_reg))
          ci->_ip += arg1;
        SD_NEXT;
      SD_CASE(OP_JUMP_IF_FALSE)
        if (sd_type(FSTK(arg0)) == OT_BOOL)
        {
          if (!_integer(FSTK(arg0)))
            fci->_ip = (ip += arg1);
          SD_FAST_NEXT;
        }
        STRICT_BOOL_CHECK(STK(arg0));
        if (IsFalse(STK(arg0)))
          ci->_ip += arg1;
        SD_NEXT;
      SD_CASE(OP_GET_OUTER)
      {
        // _valptr leads to the stack slot while the variable is open and to the SDOuter's own copy
        // afterwards, so the handler need not tell the two apart.
        SDOuter *otr = _outer(_closure(ci->_closure)->_outervalues[arg1]);
        TARGET = *(otr->_valptr);
        SD_NEXT;
      }
      SD_CASE(OP_SET_OUTER)
      {
        SDOuter *otr = _outer(_closure(ci->_closure)->_outervalues[arg1]);
        *(otr->_valptr) = STK(arg2);
        if (arg0 != 0xFF)
          TARGET = STK(arg2);
        SD_NEXT;
      }
      SD_CASE(OP_NEW_OBJECT)
        switch (arg3)
        {
          case NEW_TABLE: TARGET = SDTable::Create(_sharedstate, arg1); SD_NEXT;
          case NEW_ARRAY:
          {
            SDArray *a = SDArray::Create(_sharedstate, 0);
            // The register takes the array before anything else is done with it. operand1 is just
            // a hint for the capacity: the length starts at 0, and without a hint there is room
            // for 4.
            TARGET = a;
            a->_values.reserve(uint64_t(arg1 > 0 ? arg1 : 4));
            SD_NEXT;
          }
          case NEW_CLASS:
          {
            SDObjectPtr c;
            _GUARD(CLASS_OP(c, arg1));
            TARGET = c;
            SD_NEXT;
          }
          default: VES_ASSERT_FAIL("unknown object kind %d", int(arg3)); SD_NEXT;
        }
      SD_CASE(OP_ARRAY_APPEND)
      {
        SDObjectPtr val;
        switch (arg2)
        {
          case APPEND_FROM_STACK: val = STK(arg1); break;
          case APPEND_LITERAL: val = L(arg1); break;
          case APPEND_INT: val = SDInteger(arg1); break;
          case APPEND_FLOAT: val = float_of_bits(arg1); break;
          case APPEND_BOOL:
            val = true;
            val._unVal.nInteger = arg1; // the payload as it stands
            break;
          default: VES_ASSERT_FAIL("unknown append kind %d", int(arg2)); val = SDInteger(0); break;
        }
        _array(STK(arg0))->Append(val);
        SD_NEXT;
      }
      SD_CASE(OP_COMPOUND_ARITH)
      {
        // an integer field or slot changed by an integer, in place; operand3's high bit: the key is a literal
        uint32_t a1 = uint32_t(arg1);
        // operand1 packs two register numbers, the object in the upper 16 bits and the value in
        // the lower 16. 0x00030005 means the object in register 3 and the value in register 5. The
        // lower bits of operand3 hold the operator's character.
        const SDObjectPtr &val = FSTK(SDInteger(a1 & 0xFFFF));
        SDObjectPtr *slot;
        SDInteger r;
        if (sd_type(val) == OT_INTEGER &&
            (slot = own_settable_slot(FSTK(SDInteger(a1 >> 16)), (arg3 & 0x80) ? FL(arg2) : FSTK(arg2))) != nullptr &&
            sd_type(*slot) == OT_INTEGER && int_arith(arg3 & 0x7F, _integer(*slot), _integer(val), r))
        {
          *slot = r;
          FTARGET = r;
          SD_FAST_NEXT;
        }
      }
      {
        uint32_t a1 = uint32_t(arg1);
        SDInteger selfidx = SDInteger(a1 >> 16), validx = SDInteger(a1 & 0xFFFF);
        // The operands are copied because DerefInc works through the general get and set, which
        // may run script code that changes the registers.
        SDObjectPtr res, self(STK(selfidx)), key((arg3 & 0x80) ? L(arg2) : STK(arg2)), val(STK(validx));
        _GUARD(DerefInc(arg3 & 0x7F, res, self, key, val, false, selfidx));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_INCREMENT_SLOT)
      SD_CASE(OP_POST_INCREMENT_SLOT)
      {
        SDObjectPtr incr(sarg3), res, self(STK(arg1)), key(STK(arg2));
        // Reading the member first costs an extra lookup, so it is done just under the flag that
        // forbids '+' on strings.
        if (LangFeatures() & LF_NO_PLUS_CONCAT)
        {
          SDObjectPtr cur;
          _GUARD(Get(self, key, cur, 0, arg1));
          if (sd_type(cur) == OT_STRING)
          {
            Raise_Error("'+' cannot be applied to string");
            SD_THROW();
          }
        }
        _GUARD(DerefInc('+', res, self, key, incr, OPCODE == OP_POST_INCREMENT_SLOT, arg1));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_INCREMENT_LOCAL)
        if (sd_type(FSTK(arg1)) == OT_INTEGER)
        {
          // The integer is changed inside its register, without touching type or count. A step of
          // -1 becomes the largest unsigned number, and adding it wraps round to one less.
          _integer(FSTK(arg1)) = SDInteger(SDUnsignedInteger(_integer(FSTK(arg1))) + SDUnsignedInteger(sarg3));
          SD_FAST_NEXT;
        }
      {
        SDObjectPtr &o = STK(arg1);
        if (sd_type(o) == OT_INTEGER)
          _integer(o) = SDInteger(SDUnsignedInteger(_integer(o)) + SDUnsignedInteger(sarg3));
        else if (sd_type(o) == OT_FLOAT)
          o = SDFloat((long double)_float(o) + sarg3);
        else
        {
          if (sd_type(o) == OT_STRING && (LangFeatures() & LF_NO_PLUS_CONCAT))
          {
            Raise_Error("'+' cannot be applied to string");
            SD_THROW();
          }
          SDObjectPtr res, cur(o);
          _GUARD(ARITH_OP('+', res, cur, SDObjectPtr(sarg3)));
          STK(arg1) = res;
        }
        SD_NEXT;
      }
      SD_CASE(OP_POST_INCREMENT_LOCAL)
        if (sd_type(FSTK(arg1)) == OT_INTEGER)
        {
          SDInteger old = _integer(FSTK(arg1));
          // The old value is copied out before the addition. If both operands name the same
          // register, the copy is left out and the register ends up with the incremented value.
          if (arg0 != arg1)
            FTARGET = FSTK(arg1);
          _integer(FSTK(arg1)) = SDInteger(SDUnsignedInteger(old) + SDUnsignedInteger(sarg3));
          SD_FAST_NEXT;
        }
      {
        SDObjectPtr &o = STK(arg1);
        if (sd_type(o) == OT_INTEGER)
        {
          SDObjectPtr old(o);
          TARGET = old;
          _integer(STK(arg1)) = SDInteger(SDUnsignedInteger(_integer(old)) + SDUnsignedInteger(sarg3));
          SD_NEXT;
        }
        if (sd_type(o) == OT_STRING && (LangFeatures() & LF_NO_PLUS_CONCAT))
        {
          Raise_Error("'+' cannot be applied to string");
          SD_THROW();
        }
        SDObjectPtr incr(sarg3), old;
        _GUARD(PLOCAL_INC('+', old, STK(arg1), incr));
        TARGET = old;
        SD_NEXT;
      }
      SD_CASE(OP_COMPARE)
      {
        bool r;
        bool imm = (arg3 & CMP_WITH_INTEGER) != 0;
        // Here the constant sits in operand1 and has 32 bits, since there is no jump distance to
        // carry as in OP_COMPARE_JUMP.
        if (same_type_compare(CmpOP(arg3 & ~CMP_WITH_INTEGER), FSTK(arg2), imm ? integer_object(arg1) : FSTK(arg1), r))
        {
          FTARGET = r;
          SD_FAST_NEXT;
        }
      }
      {
        bool imm = (arg3 & CMP_WITH_INTEGER) != 0;
        SDObjectPtr res, b(imm ? integer_object(arg1) : STK(arg1));
        _GUARD(CMP_OP(CmpOP(arg3 & ~CMP_WITH_INTEGER), STK(arg2), b, res));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_HAS_SLOT)
      {
        SDObjectPtr res;
        // The default delegate is left out, so the built-in methods of a type do not count as
        // slots. No error is raised for a missing key; the answer is plain false.
        bool found = Get(SDObjectPtr(STK(arg1)), SDObjectPtr(STK(arg2)), res, GETF_NO_ERROR | GETF_NO_DEFAULT_DELEGATE, DONT_FALL_BACK);
        TARGET = found;
        SD_NEXT;
      }
      SD_CASE(OP_INSTANCE_OF)
      {
        const SDObjectPtr &c = STK(arg1), &o = STK(arg2);
        if (sd_type(c) != OT_CLASS)
        {
          Raise_Error("cannot apply instanceof between a %s and a %s", GetTypeName(c), GetTypeName(o));
          SD_THROW();
        }
        TARGET = bool(sd_type(o) == OT_INSTANCE ? _instance(o)->InstanceOf(_class(c)) : false);
        SD_NEXT;
      }
      // The result is the left operand itself, not a bool made from it. If it counts as false, it
      // goes to the target and the jump skips the right operand; otherwise the code for the right
      // operand follows.
      SD_CASE(OP_LOGICAL_AND)
        STRICT_BOOL_CHECK(STK(arg2));
        if (IsFalse(STK(arg2)))
        {
          TARGET = STK(arg2);
          ci->_ip += arg1;
        }
        SD_NEXT;
      SD_CASE(OP_LOGICAL_OR)
        STRICT_BOOL_CHECK(STK(arg2));
        if (!IsFalse(STK(arg2)))
        {
          TARGET = STK(arg2);
          ci->_ip += arg1;
        }
        SD_NEXT;
      SD_CASE(OP_NEGATE)
      {
        SDObjectPtr res;
        _GUARD(NEG_OP(res, STK(arg1)));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_LOGICAL_NOT)
        STRICT_BOOL_CHECK(STK(arg1));
        TARGET = IsFalse(STK(arg1));
        SD_NEXT;
      SD_CASE(OP_BITWISE_NOT)
        if (sd_type(STK(arg1)) == OT_INTEGER)
        {
          TARGET = SDInteger(~_integer(STK(arg1)));
          SD_NEXT;
        }
        Raise_Error("attempt to perform a bitwise op on a %s", GetTypeName(STK(arg1)));
        SD_THROW();
      SD_CASE(OP_MAKE_CLOSURE)
      {
        SDFunctionProto *fp = _closure(ci->_closure)->_function;
        SDObjectPtr res;
        _GUARD(CLOSURE_OP(res, _funcproto(fp->_functions[arg1])));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_YIELD)
        if (ci->_generator)
        {
          // The value is parked in temp_reg because Yield hands the frame's registers over to the
          // generator. It is put back afterwards, so that Return finds it in register arg1.
          if (arg1 != 0xFF)
            temp_reg = STK(arg1);
          // The registers are about to leave the stack, so captured variables must take their
          // values now.
          if (_openouters)
            CloseOuters(&_stack._vals[_stackbase]);
          _GUARD(ci->_generator->Yield(this, arg2));
          // The frame's traps sleep with the generator and no longer count for this run. Resuming
          // adds them again, so the two sides have to match.
          traps -= ci->_etraps;
          if (arg1 != 0xFF)
          {
            STK(arg1) = temp_reg;
            temp_reg.Null();
          }
        }
        else
        {
          Raise_Error("trying to yield a '%s',only genenerator can be yielded", "generator");
          SD_THROW();
        }
        if (Return(arg0, arg1, temp_reg))
        {
          VES_ASSERT(traps == 0);
          hand_on_result(temp_reg, outres);
          return true;
        }
        SD_NEXT;
      SD_CASE(OP_RESUME)
      {
        SDObjectPtr g = STK(arg1);
        if (sd_type(g) != OT_GENERATOR)
        {
          Raise_Error("trying to resume a '%s',only genenerator can be resumed", GetTypeName(g));
          SD_THROW();
        }
        _GUARD(_generator(g)->Resume(this, TARGET));
        // ci is now the generator's frame, which runs on in this same loop. The traps it was put
        // to sleep with count for this run again.
        traps += ci->_etraps;
        SD_NEXT;
      }
      SD_CASE(OP_FOREACH_NEXT)
      {
        int tojump = 0;
        SDInteger depth = _callsstacksize;
        _GUARD(FOREACH_OP(STK(arg0), STK(arg2), STK(arg2 + 1), STK(arg2 + 2), arg2, arg1, tojump));
        // A greater depth means that the container is a generator and its frame is now the current
        // one. The jump must be left out then, as it would shift the generator's _ip and not that
        // of the loop.
        if (_callsstacksize != depth)
          traps += ci->_etraps; // a generator was resumed into its own frame
        else
          ci->_ip += tojump;
        SD_NEXT;
      }
      SD_CASE(OP_FOREACH_GENERATOR_CHECK)
        if (sd_type(STK(arg0)) != OT_GENERATOR)
        {
          VES_ASSERT_FAIL("foreach generator check on a %s", GetTypeName(STK(arg0)));
          SD_NEXT;
        }
        // The distance is counted from one instruction earlier. With arg1 10, a check at 21 goes
        // on at 22 + 9 = 31, the place which a plain jump by 10 at 20 would reach. This ends a
        // foreach whose generator has just finished.
        if (_generator(STK(arg0))->_state == SDGenerator::eDead)
          ci->_ip += (arg1 - 1);
        SD_NEXT;
      SD_CASE(OP_CLONE)
      {
        SDObjectPtr res;
        _GUARD(Clone(STK(arg1), res));
        TARGET = res;
        SD_NEXT;
      }
      SD_CASE(OP_TYPE_OF)
      {
        SDObjectPtr res;
        _GUARD(TypeOf(STK(arg1), res));
        TARGET = res;
        SD_NEXT;
      }
      // The trap remembers base and top, the address of the handler, and operand0, the register
      // for the error. The stack of traps, the frame's count and the run's count have to change
      // together, or an error would later be given to the wrong frame.
      SD_CASE(OP_PUSH_TRAP)
        _etraps.push_back(SDExceptionTrap(_stackbase, _top, ci->_ip + arg1, arg0));
        traps++;
        ci->_etraps++;
        SD_NEXT;
      SD_CASE(OP_POP_TRAPS)
        // never below the traps this frame opened
        for (SDInteger i = 0; i < arg0 && ci->_etraps > 0; i++)
        {
          _etraps.pop_back();
          traps--;
          ci->_etraps--;
        }
        SD_NEXT;
      SD_CASE(OP_THROW) Raise_Error(SDObjectPtr(STK(arg0))); SD_THROW();
      SD_CASE(OP_NEW_CLASS_MEMBER)
        _GUARD(NewSlotA(STK(arg1), STK(arg2), STK(arg3), (arg0 & 2) != 0, false));
        SD_NEXT;
      SD_CASE(OP_GET_BASE)
      {
        SDClosure *clo = _closure(fci->_closure);
        if (clo->_base)
          FTARGET = clo->_base;
        else
          FTARGET.Null();
        SD_FAST_NEXT;
      }
      // Closes the captured variables from register arg1 upwards and leaves lower ones open. A
      // closure made in one pass of a loop body so keeps its own variable when the next pass uses
      // the register again.
      SD_CASE(OP_CLOSE_OUTERS)
        if (_openouters)
          CloseOuters(&STK(arg1));
        SD_NEXT;
      SD_CASE(OP_NULL_COALESCE)
        if (sd_type(STK(arg2)) != OT_NULL)
        {
          TARGET = STK(arg2);
          ci->_ip += arg1;
        }
        SD_NEXT;
      SD_CASE(OP_LOAD_CALLEE) FTARGET = fci->_closure; SD_FAST_NEXT;
      default:
      SD_UNKNOWN_OP_LABEL
        SD_NEXT; // codes above 63 do nothing
    }
  }

exception_trap:
{
  // The error is kept in a local, since the handler, the hooks and the leaving of frames may run
  // code that changes _lasterror. It is written back at the end.
  SDObjectPtr currerror = _lasterror;
  SDInteger last_top = _top;
  // The handler is called before any frame is dropped, so it can still look at the place of the
  // error. Normally it is told just when no trap of this run will catch the error and the caller
  // asked for it. A null error is passed on in silence.
  if (sd_type(currerror) != OT_NULL && (_sharedstate->_notifyallexceptions || (!traps && raiseerror)))
    CallErrorHandler(currerror);
  while (ci)
  {
    if (ci->_etraps > 0)
    {
      // The trap on top of the stack belongs to this frame, because deeper frames with traps would
      // have been found first.
      SDExceptionTrap et2 = _etraps.top();
      ci->_ip = et2._ip;
      _top = et2._stacksize;
      _stackbase = et2._stackbase;
      _stack._vals[_stackbase + et2._extarget] = currerror;
      _etraps.pop_back();
      traps--;
      ci->_etraps--;
      // The slots between the two tops hold values of the abandoned code. With an old top of 30
      // and a trap top of 24, slots 30 down to 24 are cleared. The error is in a register below
      // that, as the trap's target is part of the frame.
      while (last_top >= _top)
        _stack._vals[last_top--].Null();
      goto exception_restore;
    }
    if (_debughook)
      CallReturnHooks();
    if (ci->_generator)
      ci->_generator->Kill();
    // The flag is read before the frame is gone. Unwinding ends with the root frame of this run:
    // frames below belong to an outer run, which gets false from here and searches its own traps.
    bool mustbreak = ci->_root != SDFalse;
    LeaveFrame();
    if (mustbreak)
      break;
  }
  _lasterror = currerror;
  return false;
}
}
