#pragma once
// One thread of script execution: the value stack, call frames and exception traps.

#include "sdobject.h"
#include "sdopcodes.h"

struct SDGenerator;
struct SDConstStringsCollection;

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

// Language flags tested while code runs (the compiler sets them per function).
#define LF_STRICT_BOOL         0x01
#define LF_NO_ROOT_FALLBACK    0x02
#define LF_NO_FUNC_DECL_SUGAR  0x04
#define LF_NO_CLASS_DECL_SUGAR 0x08
#define LF_NO_PLUS_CONCAT      0x10
#define LF_EXPLICIT_THIS       0x20

// Lookup flags of SDVM::Get.
#define GETF_RAW                 1
#define GETF_NO_ERROR            2
#define GETF_NO_DEFAULT_DELEGATE 4

// Self index that never falls back to the root table.
#define DONT_FALL_BACK 666

// Native functions ask for these by their result.
#define SD_SUSPEND_FLAG  -666
#define SD_TAILCALL_FLAG -777

constexpr SDInteger SD_MAX_NATIVE_CALLS = 100;
constexpr SDInteger SD_STACK_HEADROOM = 15;
constexpr SDInteger SD_STACK_GROWTH = 60;
// Script frames allowed at once; runaway recursion becomes a script error, not an exhausted heap.
constexpr SDInteger SD_MAX_CALL_FRAMES = 200000;

struct SDClass;
struct SDClosure;
struct SDNativeClosure;
struct SDStackInfos
{
  const SDChar *funcname;
  const SDChar *source;
  SDInteger line;
};
struct SDFunctionInfo
{
  SDUserPointer funcid;
  const SDChar *name;
  const SDChar *source;
  SDInteger line;
};

typedef void (*SDDEBUGHOOK)(HSDORADIVVM, SDInteger type, const SDChar *sourcename, SDInteger line, const SDChar *funcname);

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
  // While a debug hook is set, each frame that a tail call replaced, with the line of that call: its 'r'
  // comes when the reused frame returns and must name that function and line, not the callee's.
  struct TailCallLine
  {
    SDObjectPtr _function; // the prototype
    SDInteger _line;
    SDInteger _depth; // the reused frame's place on the call stack
  };
  sdvector<TailCallLine> _tailcalllines;
  CallInfo *ci = nullptr;
  SDUserPointer _foreignptr = nullptr;
  SDSharedState *_sharedstate_vm; // same as the collectable's owner
  SDInteger _nnativecalls = 0;
  SDInteger _nmetamethodscall = 0;
  SDRELEASEHOOK _releasehook = nullptr; // called by Finalize with the foreign pointer
  SDBool _suspended = SDFalse;
  SDBool _suspended_root = SDFalse;
  SDInteger _suspended_target = -1;
  SDInteger _suspended_traps = -1;
  SDConstStringsCollection *_const_strings = nullptr; // source names of compiled code, freed with the VM

  // The VM whose Execute runs (innermost); shared with the script heap's large-allocation hook.
  static SDVM *&_current_vm;

  explicit SDVM(SDSharedState *ss);
  ~SDVM() override;
  // A VM without a friend gets a new root table and the base library; with one it shares its root.
  bool Init(SDVM *friendvm, SDInteger stacksize);

  enum
  {
    FALLBACK_FOUND = 0,
    FALLBACK_NONE = 1,
    FALLBACK_FAILED = 2
  };

  // Interpreter loop and frames
  bool Execute(SDObjectPtr &func, SDInteger nargs, SDInteger stackbase, SDObjectPtr &outres, SDBool raiseerror,
    ExecutionType et = EXEC_CALL);
  bool Call(SDObjectPtr &closure, SDInteger nparams, SDInteger stackbase, SDObjectPtr &outres, SDBool raiseerror);
  bool StartCall(SDClosure *closure, SDInteger target, SDInteger nargs, SDInteger stackbase, bool tailcall);
  bool EnterFrame(SDInteger newbase, SDInteger newtop, bool tailcall);
  void LeaveFrame();
  // LeaveFrame, inlined where the loop returns.
  inline void PopFrame();
  // The frame of a script call that needs none of StartCall's extra work (exact argument count, no bound
  // environment, no generator, no debug hook, room on both stacks); false, with nothing done, otherwise.
  inline bool EnterScriptFrameFast(SDClosure *closure, int32_t target, SDInteger nargs, SDInteger newbase);
  // The same for a tail call from the current frame.
  inline bool TailCallFast(SDClosure *closure, SDInteger firstarg, SDInteger nargs);
  bool Return(SDInteger _arg0, SDInteger _arg1, SDObjectPtr &retval);
  bool CallNative(SDNativeClosure *nclosure, SDInteger nargs, SDInteger newbase, SDObjectPtr &retval, int32_t target,
    bool &suspend, bool &tailcall);
  bool TailCall(SDClosure *closure, SDInteger firstparam, SDInteger nparams);
  SDRESULT Suspend();
  bool CallMetaMethod(SDObjectPtr &closure, SDMetaMethod mm, SDInteger nparams, SDObjectPtr &outres);

  // Slots
  bool Get(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &dest, SDUnsignedInteger getflags, SDInteger selfidx);
  SDInteger FallBackGet(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &dest);
  bool InvokeDefaultDelegate(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &dest);
  bool Set(const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val, SDInteger selfidx);
  SDInteger FallBackSet(const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val);
  bool NewSlot(const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val, bool bstatic);
  bool NewSlotA(const SDObjectPtr &self, const SDObjectPtr &key, const SDObjectPtr &val, bool bstatic, bool raw);
  bool DeleteSlot(const SDObjectPtr &self, const SDObjectPtr &key, SDObjectPtr &res);
  bool CreateClassInstance(SDClass *theclass, SDObjectPtr &inst, SDObjectPtr &constructor);
  bool CLASS_OP(SDObjectPtr &target, SDInteger base);
  bool CLOSURE_OP(SDObjectPtr &target, SDFunctionProto *func);

  // Arithmetic, comparison, conversion
  bool ARITH_OP(SDUnsignedInteger op, SDObjectPtr &trg, const SDObjectPtr &o1, const SDObjectPtr &o2);
  bool ArithMetaMethod(SDInteger op, const SDObjectPtr &o1, const SDObjectPtr &o2, SDObjectPtr &dest);
  bool BW_OP(SDUnsignedInteger op, SDObjectPtr &trg, const SDObjectPtr &o1, const SDObjectPtr &o2);
  bool NEG_OP(SDObjectPtr &trg, const SDObjectPtr &o1);
  bool ObjCmp(const SDObjectPtr &o1, const SDObjectPtr &o2, SDInteger &res);
  bool CMP_OP(CmpOP op, const SDObjectPtr &o1, const SDObjectPtr &o2, SDObjectPtr &res);
  // ObjCmp made a strict weak order for sorting: numbers by value with 0.0 == -0.0, NaN after every
  // other number and equal to itself; every other pair as ObjCmp.
  bool SortCmp(const SDObjectPtr &o1, const SDObjectPtr &o2, SDInteger &res);
  bool IsEqual(const SDObjectPtr &o1, const SDObjectPtr &o2, bool &res);
  static bool IsFalse(const SDObject &o);
  static int ResolveBooleanResult(const SDObject &o);
  bool ToString(const SDObjectPtr &o, SDObjectPtr &res);
  bool StringCat(const SDObjectPtr &str, const SDObjectPtr &obj, SDObjectPtr &dest);
  bool TypeOf(const SDObjectPtr &obj1, SDObjectPtr &dest);
  bool Clone(const SDObjectPtr &self, SDObjectPtr &target);
  bool FOREACH_OP(SDObjectPtr &o1, SDObjectPtr &o2, SDObjectPtr &o3, SDObjectPtr &o4, SDInteger arg_2, int exitpos, int &jump);
  bool PLOCAL_INC(SDInteger op, SDObjectPtr &target, SDObjectPtr &a, SDObjectPtr &incr);
  bool DerefInc(SDInteger op, SDObjectPtr &target, SDObjectPtr &self, SDObjectPtr &key, SDObjectPtr &incr, bool postfix,
    SDInteger selfidx);

  // Errors and the debug hook
  SDString *Raise_Error(const SDChar *s, ...) __attribute__((format(printf, 2, 3)));
  void Raise_Error(const SDObjectPtr &desc);
  void Raise_IdxError(const SDObject &o);
  void Raise_CompareError(const SDObject &o1, const SDObject &o2);
  void Raise_ParamTypeError(SDInteger nparam, SDInteger typemask, SDInteger type);
  SDString *PrintObjVal(const SDObject &o);
  void CallErrorHandler(SDObjectPtr &e);
  SDInteger CallDebugHook(SDInteger type, SDInteger forcedline = 0, SDFunctionProto *forcedfunc = nullptr);
  void CallReturnHooks();

  // Suspension and captured variables
  void FindOuter(SDObjectPtr &target, SDObjectPtr *stackindex);
  void CloseOuters(SDObjectPtr *stackindex);
  void RelocateOuters();

  void Push(const SDObject &o) { _stack[uint64_t(_top++)] = o; }
  void PushNull() { _stack[uint64_t(_top++)].Null(); }
  SDObjectPtr &PopGet() { return _stack[uint64_t(--_top)]; }
  void Remove(SDInteger n)
  {
    n = (n >= 0) ? n + _stackbase - 1 : _top + n;
    for (SDInteger i = n; i < _top; i++)
      _stack[uint64_t(i)] = _stack[uint64_t(i + 1)];
    _stack[uint64_t(_top)].Null();
    _top--;
  }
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

  SDObjectPtr &STK(SDInteger a) { return _stack._vals[_stackbase + a]; }
  SDInteger LangFeatures() const;

  void Release() override;
  SDObjectType GetType() override { return OT_THREAD; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override;
};

SDRESULT sd_stackinfos(HSDORADIVVM v, SDInteger level, SDStackInfos *si);
SDRESULT sd_getfunctioninfo(HSDORADIVVM v, SDInteger level, SDFunctionInfo *fi);
