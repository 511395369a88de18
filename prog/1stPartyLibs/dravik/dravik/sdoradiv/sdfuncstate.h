/*
 * Pairs a set of growing arrays with the rules for filling them. A pushed target is a register
 * that is to receive a result, and it is popped once that result is taken over. Instruction
 * positions are indexes into _instructions, so a remembered position can be patched later through
 * SetInstructionParam. Child states are owned by the state that pushed them, while _parent is only
 * the way back up.
 */
#pragma once
// What the compiler collects for one function: code, literals, stack slots and captured names.

#include "sdfuncproto.h"
#include "sdlexer.h"

// Process-wide switch for tests: with it off no instruction pair is merged, which must not change
// what compiled code does.
extern bool sd_compiler_merge_instructions;

// Registers are bytes; a function has at most this many stack slots.
constexpr SDInteger SD_MAX_FUNC_STACKSIZE = 256;

struct SDFuncState
{
  SDFuncState(SDSharedState *ss, SDFuncState *parent, SDLEXERRORFUNC efunc, void *ed);
  ~SDFuncState();
  // A copy would delete the same child states a second time.
  SDFuncState(const SDFuncState &) = delete;
  SDFuncState &operator=(const SDFuncState &) = delete;

  SDFuncState *PushChildState(SDSharedState *ss);
  void PopChildState();

  SDInteger GetNumericConstant(SDInteger cons);
  SDInteger GetNumericConstant(SDFloat cons);
  SDInteger GetConstant(const SDObject &cons);
  SDObjectPtr CreateString(const SDChar *s, SDInteger len = -1);
  SDObjectPtr CreateTable();

  SDInteger PushTarget(SDInteger n = -1);
  SDInteger PopTarget();
  SDInteger TopTarget() { return _targetstack.back(); }
  // n counts down from the top: 0 is the same register as TopTarget.
  SDInteger GetUpTarget(SDInteger n) { return _targetstack[_targetstack.size() - 1 - uint64_t(n)]; }
  void DiscardTarget();

  SDInteger AllocStackPos();
  // Slots in use now; the largest number so far is _stacksize.
  SDInteger GetStackSize() { return SDInteger(_vlocals.size()); }
  void SetStackSize(SDInteger n);
  SDInteger PushLocalVariable(const SDObject &name);
  void AddParameter(const SDObject &name);
  SDInteger GetLocalVariable(const SDObject &name);
  bool IsLocal(SDUnsignedInteger stkpos);
  bool IsTemporary(SDUnsignedInteger stkpos) { return !IsLocal(stkpos); }
  void MarkLocalAsOuter(SDInteger pos);
  SDInteger CountOuters(SDInteger stacksize);
  SDInteger GetOuterVariable(const SDObject &name);

  void AddInstruction(SDOpcode op, SDInteger arg0 = 0, SDInteger arg1 = 0, SDInteger arg2 = 0, SDInteger arg3 = 0)
  {
    SDInstruction i(op, arg0, arg1, arg2, arg3);
    AddInstruction(i);
  }
  void AddInstruction(SDInstruction &i);
  void SetInstructionParams(SDInteger pos, SDInteger arg0, SDInteger arg1, SDInteger arg2 = 0, SDInteger arg3 = 0);
  void SetInstructionParam(SDInteger pos, SDInteger arg, SDInteger val);
  SDInstruction &GetInstruction(SDInteger pos) { return _instructions[uint64_t(pos)]; }
  // Takes back code only: literals and line records added along with it stay.
  void PopInstructions(SDInteger size)
  {
    for (SDInteger i = 0; i < size; i++)
      _instructions.pop_back();
  }
  // Index of the last instruction, or -1 when there is none.
  SDInteger GetCurrentPos() { return SDInteger(_instructions.size()) - 1; }
  void AddLineInfos(SDInteger line, bool lineop, bool force = false);

  SDFunctionProto *BuildProto();
  [[noreturn]] void Error(const SDChar *err);

  SDInteger _lang_features = 0;
  SDInteger _returnexp = 0;
  // The index of an entry is its register number; an _end_op of -1 marks a captured local.
  sdvector<SDLocalVarInfo> _vlocals;
  SDIntVec _targetstack;
  SDInteger _stacksize = 0;
  bool _varparams = false;
  bool _bgenerator = false;
  SDIntVec _unresolvedbreaks;
  SDIntVec _unresolvedcontinues;
  SDObjectPtrVec _functions;
  SDObjectPtrVec _parameters;
  sdvector<SDOuterVar> _outervalues;
  sdvector<SDInstruction> _instructions;
  // Filled by SetStackSize when it releases named locals.
  sdvector<SDLocalVarInfo> _localvarinfos;
  SDObjectPtr _literals;
  SDObjectPtr _strings;
  SDObjectPtr _name;
  SDObjectPtr _docstring;
  const SDChar *_sourcename_ptr = nullptr;
  SDObjectPtr _sourcename;
  SDInteger _nliterals = 0;
  sdvector<SDLineInfo> _lineinfos;
  SDFuncState *_parent;
  SDIntVec _breaktargets;
  SDIntVec _continuetargets;
  SDIntVec _blockstacksizes;
  SDIntVec _defaultparams;
  // Lets AddLineInfos skip a line it has just recorded.
  SDInteger _lastline = 0;
  SDInteger _traps = 0;
  SDInteger _outers = 0;
  // False while the last instruction has to stay as it is.
  bool _optimization = true;
  SDSharedState *_sharedstate;
  sdvector<SDFuncState *> _childstates;
  SDLEXERRORFUNC _errfunc;
  void *_errtarget;
};

// Prints a literal to the standard output, for debugging.
void DumpLiteral(const SDObjectPtr &o);
