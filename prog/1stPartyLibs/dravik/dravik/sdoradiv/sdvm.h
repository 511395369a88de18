#pragma once
// One thread of script execution: the value stack, call frames and exception traps.

#include "sdobject.h"
#include "sdopcodes.h"

struct SDGenerator;

struct SDExceptionTrap
{
  SDExceptionTrap() = default;
  SDExceptionTrap(SDInteger stackbase, SDInteger stacksize, SDInstruction *ip, SDInteger ex_target) :
    _stackbase(stackbase), _stacksize(stacksize), _ip(ip), _extarget(ex_target)
  {}
  SDInteger _stackbase = 0; // frame base to restore
  SDInteger _stacksize = 0; // top to restore
  SDInstruction *_ip = nullptr;
  SDInteger _extarget = 0;
};

typedef void (*SDDEBUGHOOK)(HSDORADIVVM, SDInteger type, const SDChar *sourcename, SDInteger line, const SDChar *funcname);
typedef void (*SDVMRELEASEHOOK)(HSDORADIVVM);

struct SDVM : public SDCollectable
{
  struct CallInfo
  {
    SDInstruction *_ip = nullptr;
    SDObjectPtr *_literals = nullptr;
    SDObjectPtr _closure;
    SDGenerator *_generator = nullptr;
    int32_t _etraps = 0;
    int32_t _prevstkbase = 0;
    int32_t _prevtop = 0;
    int32_t _target = -1;
    int32_t _ncalls = 0;
    SDBool _root = SDFalse;
  };

  enum ExecutionType
  {
    EXEC_CALL = 0,
    EXEC_RESUME_GENERATOR = 1,
    EXEC_RESUME_VM = 2,
    EXEC_RESUME_VM_THROW = 3
  };

  SDObjectPtrVec _stack;
  SDInteger _top = 0;
  SDInteger _stackbase = 0;
  SDOuter *_openouters = nullptr;
  SDObjectPtr _roottable;
  SDObjectPtr _lasterror;
  SDObjectPtr _errorhandler;
  bool _debughook = false;
  SDDEBUGHOOK _debughook_native = nullptr;
  SDObjectPtr _debughook_closure;
  SDObjectPtr temp_reg;
  CallInfo *_callsstack = nullptr;
  SDInteger _callsstacksize = 0;
  SDInteger _alloccallsstacksize = 0;
  sdvector<CallInfo> _callstackdata;
  sdvector<SDExceptionTrap> _etraps;
  CallInfo *ci = nullptr;
  SDUserPointer _foreignptr = nullptr;
  SDSharedState *_sharedstate_vm; // same as the collectable's owner
  SDInteger _nnativecalls = 0;
  SDInteger _nmetamethodscall = 0;
  SDVMRELEASEHOOK _releasehook = nullptr;
  SDBool _suspended = SDFalse;
  SDBool _suspended_root = SDFalse;
  SDInteger _suspended_target = -1;
  SDInteger _suspended_traps = -1;

  // The VM whose Execute runs (innermost); shared with the script heap's large-allocation hook.
  static SDVM *&_current_vm;

  explicit SDVM(SDSharedState *ss);
  ~SDVM() override;
  // A VM without a friend gets a new root table and the base library; with one it shares its root.
  bool Init(SDVM *friendvm, SDInteger stacksize);

  void Push(const SDObject &o) { _stack[uint64_t(_top++)] = o; }
  void Pop()
  {
    _stack[uint64_t(--_top)].Null();
  }
  void Pop(SDInteger n)
  {
    for (SDInteger i = 0; i < n; i++)
      _stack[uint64_t(--_top)].Null();
  }
  SDObjectPtr &Top() { return _stack[uint64_t(_top - 1)]; }
  SDObjectPtr &GetUp(SDInteger n) { return _stack[uint64_t(_top + n)]; }
  SDObjectPtr &GetAt(SDInteger n) { return _stack[uint64_t(n)]; }

  void Release() override;
  SDObjectType GetType() override { return OT_THREAD; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override;
};
