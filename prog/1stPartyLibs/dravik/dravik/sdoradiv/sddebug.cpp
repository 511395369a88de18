// Errors raised by the VM, the error notification, the debug hook and stack information.

#include "sdclosure.h"
#include "sdstate.h"
#include "sdtable.h"
#include "sdvm.h"

#include <stdarg.h>
#include <stdio.h>

// Formats into the shared scratch pad and copies the text into a new string, so the pad is free
// again on return. The string becomes _lasterror, whose reference keeps the returned pointer valid
// until another error replaces it.
SDString *SDVM::Raise_Error(const SDChar *s, ...)
{
  va_list vl;
  va_start(vl, s);
  SDInteger buffersize = SDInteger(strlen(s)) + 100; // longer results are cut
  SDChar *buf = _sharedstate->GetScratchPad(buffersize);
  vsnprintf(buf, size_t(buffersize), s, vl);
  va_end(vl);
  SDString *str = SDString::Create(_sharedstate, buf, -1);
  _lasterror = str;
  return str;
}

void SDVM::Raise_Error(const SDObjectPtr &desc) { _lasterror = desc; }

// A string comes back as the very object passed in, the rest as a new string that nothing owns
// yet, so callers put the result in an SDObjectPtr at once. Types other than string, integer and
// float are shown by their type name alone.
SDString *SDVM::PrintObjVal(const SDObject &o)
{
  char buf[64];
  switch (sd_type(o))
  {
    case OT_STRING: return _string(o);
    case OT_INTEGER:
      snprintf(buf, sizeof(buf), "%ld", long(_integer(o)));
      return SDString::Create(_sharedstate, buf);
    case OT_FLOAT:
      snprintf(buf, sizeof(buf), "%.14g", double(_float(o)));
      return SDString::Create(_sharedstate, buf);
    default: return SDString::Create(_sharedstate, GetTypeName(o));
  }
}

void SDVM::Raise_IdxError(const SDObject &o)
{
  SDObjectPtr oval(PrintObjVal(o));
  // The precision bounds the message: 27 fixed characters and at most 50 of the value make 77,
  // well under the 132 bytes that Raise_Error reserves for this 32-character format.
  Raise_Error("the index '%.50s' does not exist", _stringval(oval));
}

void SDVM::Raise_CompareError(const SDObject &o1, const SDObject &o2)
{
  SDObjectPtr oval1(PrintObjVal(o1)), oval2(PrintObjVal(o2));
  Raise_Error("comparison between '%.50s' and '%.50s'", _stringval(oval1), _stringval(oval2));
}

void SDVM::Raise_ParamTypeError(SDInteger nparam, SDInteger typemask, SDInteger type)
{
  SDObjectPtr exptypes(SDString::Create(_sharedstate, "", -1));
  SDInteger found = 0;
  // Each of the low 16 bits that is set is taken as a type of its own and named, with a bar before
  // all but the first. A mask of 0x5 visits bits 0 and 2 and joins two names; 0 leaves the list
  // empty.
  for (SDInteger i = 0; i < 16; i++)
  {
    SDInteger mask = SDInteger(1) << i;
    if (typemask & mask)
    {
      if (found > 0)
        StringCat(exptypes, SDObjectPtr(SDString::Create(_sharedstate, "|", -1)), exptypes);
      found++;
      StringCat(exptypes, SDObjectPtr(SDString::Create(_sharedstate, IdType2Name(SDObjectType(mask)), -1)), exptypes);
    }
  }
  Raise_Error("parameter %d has an invalid type '%s' ; expected: '%s'", int(nparam), IdType2Name(SDObjectType(type)),
    _stringval(exptypes));
}

void SDVM::CallErrorHandler(SDObjectPtr &error)
{
  if (_debughook_native)
  {
    const SDChar *text = sd_type(error) == OT_STRING ? _stringval(error) : nullptr;
    // The native hook gets line -1 when there is no frame, 0 for a frame that is not a script
    // function, and otherwise the line of the current instruction.
    if (!ci)
      _debughook_native(this, 'e', "", -1, text);
    else if (sd_type(ci->_closure) == OT_CLOSURE)
    {
      SDFunctionProto *p = _closure(ci->_closure)->_function;
      const SDChar *src = sd_type(p->_sourcename) == OT_STRING ? _stringval(p->_sourcename) : nullptr;
      _debughook_native(this, 'e', src, p->GetLine(ci->_ip), text);
    }
    else
      _debughook_native(this, 'e', "", 0, text);
  }
  if (sd_type(_errorhandler) != OT_NULL)
  {
    SDObjectPtr out;
    // This copy holds the handler alive even if the call replaces _errorhandler. The root table
    // and the error are its two arguments, and what it returns is dropped.
    SDObjectPtr handler(_errorhandler);
    Push(_roottable);
    Push(error);
    Call(handler, 2, _top - 2, out, SDFalse);
    Pop(2);
  }
}

void SDVM::CallReturnHooks()
{
  // records of frames already left without a hook belong to no frame now
  SDInteger depth = _callsstacksize;
  while (!_tailcalllines.empty() && _tailcalllines.back()._depth > depth)
    _tailcalllines.pop_back();
  // the running function's own 'r', then one for each function that handed this frame on, latest first
  SDInteger ncalls = ci->_ncalls;
  // With f tail calling g and g tail calling h, _ncalls is 3 and the records are f, g: the hook
  // hears h from the running frame, then g, then f. A call with no record at this depth is
  // reported as the running function.
  for (SDInteger i = 0; i < ncalls; i++)
  {
    if (i > 0 && !_tailcalllines.empty() && _tailcalllines.back()._depth == depth)
    {
      TailCallLine rec = _tailcalllines.back();
      _tailcalllines.pop_back();
      CallDebugHook('r', rec._line, _funcproto(rec._function));
    }
    else
      CallDebugHook('r');
  }
  // Leftovers must go too, or the next frame at this depth would report them as its own.
  while (!_tailcalllines.empty() && _tailcalllines.back()._depth == depth)
    _tailcalllines.pop_back();
}

SDInteger SDVM::CallDebugHook(SDInteger type, SDInteger forcedline, SDFunctionProto *forcedfunc)
{
  // Cleared while the hook runs, then worked out afresh at the end, so a hook that removed itself
  // stays off.
  _debughook = false;
  if (forcedfunc || (ci && sd_type(ci->_closure) == OT_CLOSURE))
  {
    SDFunctionProto *func = forcedfunc ? forcedfunc : _closure(ci->_closure)->_function;
    // A forced line of 0 means the line of the running instruction, so a caller that forces a
    // function has to pass its line as well.
    SDInteger line = forcedline ? forcedline : func->GetLine(ci->_ip);
    if (_debughook_native)
    {
      const SDChar *src = sd_type(func->_sourcename) == OT_STRING ? _stringval(func->_sourcename) : nullptr;
      const SDChar *fname = sd_type(func->_name) == OT_STRING ? _stringval(func->_name) : nullptr;
      _debughook_native(this, type, src, line, fname);
    }
    else if (sd_type(_debughook_closure) != OT_NULL)
    {
      SDObjectPtr temp_reg2;
      SDObjectPtr hook(_debughook_closure);
      SDInteger nparams = 5;
      // Call finds the five arguments at _top - 5, in the order pushed here, and Pop takes them
      // off again.
      Push(_roottable);
      Push(SDObjectPtr(type));
      Push(func->_sourcename);
      Push(SDObjectPtr(line));
      Push(func->_name);
      Call(hook, nparams, _top - nparams, temp_reg2, SDFalse);
      Pop(nparams);
    }
  }
  else
  {
    if (_debughook_native)
      _debughook_native(this, type, "", -1, "");
    else if (sd_type(_debughook_closure) != OT_NULL)
    {
      SDObjectPtr temp_reg2;
      SDObjectPtr hook(_debughook_closure);
      SDObjectPtr empty(SDString::Create(_sharedstate, "", 0));
      Push(_roottable);
      Push(SDObjectPtr(type));
      Push(empty);
      Push(SDObjectPtr(SDInteger(-1)));
      Push(empty);
      Call(hook, 5, _top - 5, temp_reg2, SDFalse);
      Pop(5);
    }
  }
  _debughook = (_debughook_native != nullptr) || (sd_type(_debughook_closure) != OT_NULL);
  return 0;
}

SDRESULT sd_stackinfos(HSDORADIVVM v, SDInteger level, SDStackInfos *si)
{
  SDInteger cssize = v->_callsstacksize;
  if (level < 0 || cssize <= level)
    return -1;
  // Fields not filled below stay zero, such as funcname for a script function without a name.
  memset(si, 0, sizeof(SDStackInfos));
  // Level 0 is the newest frame: with 5 frames, level 1 reads index 3.
  SDVM::CallInfo &ci = v->_callsstack[cssize - level - 1];
  switch (sd_type(ci._closure))
  {
    case OT_CLOSURE:
    {
      SDFunctionProto *func = _closure(ci._closure)->_function;
      if (sd_type(func->_name) == OT_STRING)
        si->funcname = _stringval(func->_name);
      if (sd_type(func->_sourcename) == OT_STRING)
        si->source = _stringval(func->_sourcename);
      si->line = func->GetLine(ci._ip);
      break;
    }
    case OT_NATIVECLOSURE:
      si->source = "NATIVE";
      si->funcname = "unknown";
      if (sd_type(_nativeclosure(ci._closure)->_name) == OT_STRING)
        si->funcname = _stringval(_nativeclosure(ci._closure)->_name);
      si->line = -1;
      break;
    default: break;
  }
  return 0;
}

// Unlike sd_stackinfos, accepts script functions only and gives the line of the first line record,
// not the one being executed. A native frame and a level out of range end in the same raised
// error, with fi untouched.
SDRESULT sd_getfunctioninfo(HSDORADIVVM v, SDInteger level, SDFunctionInfo *fi)
{
  if (level >= 0 && v->_callsstacksize > level)
  {
    SDVM::CallInfo &ci = v->_callsstack[v->_callsstacksize - level - 1];
    if (sd_type(ci._closure) == OT_CLOSURE)
    {
      SDFunctionProto *proto = _closure(ci._closure)->_function;
      fi->funcid = proto;
      fi->name = sd_type(proto->_name) == OT_STRING ? _stringval(proto->_name) : "unknown";
      fi->source = sd_type(proto->_sourcename) == OT_STRING ? _stringval(proto->_sourcename) : "unknown";
      fi->line = proto->_nlineinfos > 0 ? proto->_lineinfos[0]._line : -1;
      return SD_OK;
    }
  }
  v->Raise_Error("%s", "the object is not a closure");
  return SD_ERROR;
}
