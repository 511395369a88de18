#pragma once
// Compiled function prototypes: code, literals, debug information and nested prototypes in one block.

#include "sdobject.h"
#include "sdopcodes.h"

enum SDOuterType
{
  otLOCAL = 0,
  otOUTER = 1
};

struct SDOuterVar
{
  SDOuterVar() = default;
  SDOuterVar(const SDObjectPtr &name, const SDObjectPtr &src, SDOuterType t) : _type(t), _name(name), _src(src) {}
  SDInteger _type = otLOCAL;
  SDObjectPtr _name;
  SDObjectPtr _src; // stack position of the enclosing local, or index of the enclosing closure's outer
};

struct SDLocalVarInfo
{
  SDObjectPtr _name;
  SDUnsignedInteger _start_op = 0; // visible from _start_op to _end_op, both included
  SDUnsignedInteger _end_op = 0;
  SDUnsignedInteger _pos = 0;
};

struct SDLineInfo
{
  SDInteger _line;
  SDInteger _op; // first instruction of the line
};

struct SDFunctionProto : public SDCollectable
{
  SDObjectPtr _sourcename;
  const char *_sourcename_ptr = nullptr; // lives as long as the VM
  SDObjectPtr _name;
  SDObjectPtr _docstring;
  SDInteger _lang_features = 0;
  SDInteger _stacksize = 0;
  bool _bgenerator = false;
  SDInteger _varparams = 0;
  SDAllocContextT *_alloc_ctx;

  SDInteger _nlocalvarinfos = 0;
  SDLocalVarInfo *_localvarinfos = nullptr;
  SDInteger _nlineinfos = 0;
  SDLineInfo *_lineinfos = nullptr;
  SDInteger _nliterals = 0;
  SDObjectPtr *_literals = nullptr;
  SDInteger _nparameters = 0;
  SDObjectPtr *_parameters = nullptr;
  SDInteger _nfunctions = 0;
  SDObjectPtr *_functions = nullptr;
  SDInteger _noutervalues = 0;
  SDOuterVar *_outervalues = nullptr;
  SDInteger _ndefaultparams = 0;
  SDInteger *_defaultparams = nullptr;
  SDInteger _ninstructions = 0;
  SDInstruction *_instructions = nullptr;

  static size_t BlockSize(SDInteger ninstructions, SDInteger nliterals, SDInteger nparameters, SDInteger nfunctions,
    SDInteger noutervalues, SDInteger nlineinfos, SDInteger nlocalvarinfos, SDInteger ndefaultparams);
  static SDFunctionProto *Create(SDSharedState *ss, SDInteger ninstructions, SDInteger nliterals, SDInteger nparameters,
    SDInteger nfunctions, SDInteger noutervalues, SDInteger nlineinfos, SDInteger nlocalvarinfos, SDInteger ndefaultparams);

  // Pushes the n-th local visible at instruction ip (from stackbase) and returns its name, or null.
  const SDChar *GetLocal(SDVM *v, SDUnsignedInteger stackbase, SDUnsignedInteger n, SDUnsignedInteger ip);
  // Source line of an instruction; -1 when the prototype carries no line information.
  SDInteger GetLine(const SDInstruction *curr);

  // The compiled-script stream; every failure is raised on v.
  bool Save(SDVM *v, SDUserPointer up, SDWRITEFUNC write);
  static bool Load(SDVM *v, SDUserPointer up, SDREADFUNC read, SDObjectPtr &ret);

  void Release() override;
  SDObjectType GetType() override { return OT_FUNCPROTO; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override;

  explicit SDFunctionProto(SDSharedState *ss);
  ~SDFunctionProto() override = default;
};
