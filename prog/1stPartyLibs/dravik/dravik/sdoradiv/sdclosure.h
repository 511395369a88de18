#pragma once
// Closures of script and native functions, the cells of captured variables, and generators.

#include "sdfuncproto.h"
#include "sdvm.h"



struct SDClosure : public SDCollectable
{
  SDWeakRef *_env = nullptr;  // bound `this`, counted
  SDWeakRef *_root;           // the root table it sees, counted
  SDClass *_base = nullptr;   // for methods of derived classes, counted
  SDFunctionProto *_function; // counted
  SDObjectPtr *_outervalues;
  SDObjectPtr *_defaultparams;

  static size_t BlockSize(const SDFunctionProto *f)
  {
    return sizeof(SDClosure) + size_t(f->_noutervalues + f->_ndefaultparams) * sizeof(SDObjectPtr);
  }
  static SDClosure *Create(SDSharedState *ss, SDFunctionProto *func, SDWeakRef *root);
  // Same prototype, root, environment, outer and default values.
  SDClosure *Clone();
  bool Save(SDVM *v, SDUserPointer up, SDWRITEFUNC write);
  static bool Load(SDVM *v, SDUserPointer up, SDREADFUNC read, SDObjectPtr &ret);

  void Release() override;
  SDObjectType GetType() override { return OT_CLOSURE; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override;

  SDClosure(SDSharedState *ss, SDFunctionProto *func, SDWeakRef *root);
  ~SDClosure() override = default;
};

struct SDNativeClosure : public SDCollectable
{
  SDInteger _nparamscheck = 0; // 0 none, n > 0 exactly n, n < 0 at least -n
  SDIntVec _typecheck;
  SDObjectPtr *_outervalues;
  SDUnsignedInteger _noutervalues;
  SDWeakRef *_env = nullptr;
  SDFUNCTION _function;
  SDObjectPtr _name;

  static size_t BlockSize(SDUnsignedInteger nouters) { return sizeof(SDNativeClosure) + size_t(nouters) * sizeof(SDObjectPtr); }
  static SDNativeClosure *Create(SDSharedState *ss, SDFUNCTION func, SDInteger nouters);
  SDNativeClosure *Clone();

  void Release() override;
  SDObjectType GetType() override { return OT_NATIVECLOSURE; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override;

  SDNativeClosure(SDSharedState *ss, SDFUNCTION func, SDInteger nouters);
  ~SDNativeClosure() override = default;
};

struct SDOuter : public SDCollectable
{
  SDObjectPtr *_valptr; // the stack slot while open, _value once closed
  SDInteger _idx;       // stack index while open
  SDObjectPtr _value;
  SDOuter *_next = nullptr;

  static SDOuter *Create(SDSharedState *ss, SDObjectPtr *outer);

  void Release() override;
  SDObjectType GetType() override { return OT_OUTER; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override { _value.Null(); }

  SDOuter(SDSharedState *ss, SDObjectPtr *outer) : SDCollectable(ss), _valptr(outer), _idx(0) {}
  ~SDOuter() override = default;
};

struct SDGenerator : public SDCollectable
{
  enum SDGeneratorState
  {
    eRunning = 0,
    eSuspended = 1,
    eDead = 2
  };

  SDObjectPtr _closure;
  SDObjectPtrVec _stack;
  SDVM::CallInfo _ci;
  sdvector<SDExceptionTrap> _etraps;
  int32_t _state = eRunning;

  static SDGenerator *Create(SDSharedState *ss, SDClosure *closure);
  bool Yield(SDVM *v, SDInteger target);
  bool Resume(SDVM *v, SDObjectPtr &dest);
  void Kill()
  {
    _state = eDead;
    _stack.resize(0);
    _closure.Null();
  }

  void Release() override;
  SDObjectType GetType() override { return OT_GENERATOR; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override
  {
    _stack.resize(0);
    _closure.Null();
  }

  SDGenerator(SDSharedState *ss, SDClosure *closure);
  ~SDGenerator() override = default;
};
