#pragma once
// What all VMs of one script environment share.

#include "sdobject.h"
#include "sdstring.h"

// Counted handles that native code holds on script values; its entries are roots of the marking.
struct RefTable
{
  struct RefNode
  {
    SDObjectPtr obj;
    SDUnsignedInteger refs;
    RefNode *next;
  };

  SDUnsignedInteger _numofslots = 0;
  SDUnsignedInteger _slotused = 0;
  RefNode *_nodes = nullptr;
  RefNode *_freelist = nullptr;
  RefNode **_buckets = nullptr;
  SDAllocContextT *_alloc_ctx;

  explicit RefTable(SDAllocContextT *ctx);
  ~RefTable();
  RefTable(const RefTable &) = delete;
  RefTable &operator=(const RefTable &) = delete;
  void AddRef(const SDObject &obj);
  bool Release(const SDObject &obj);
  SDUnsignedInteger GetRefCount(const SDObject &obj);
  void Finalize();
  void Mark(SDCollectable **chain);

private:
  RefNode *Get(const SDObject &obj, SDHash &mainpos, RefNode **prev, bool add);
  RefNode *Add(SDHash mainpos, const SDObject &obj);
  void Resize(SDUnsignedInteger size);
  void AllocNodes(SDUnsignedInteger size);
  static size_t BlockSize(SDUnsignedInteger size) { return size_t(size) * (sizeof(RefNode *) + sizeof(RefNode)); }
};

struct SDSharedState
{
  SDAllocContextT *_alloc_ctx;
  SDObjectPtrVec *_metamethods = nullptr;
  SDObjectPtr _metamethodsmap;
  SDObjectPtrVec *_systemstrings = nullptr;
  SDStringTable *_stringtable = nullptr;
  SDObjectPtr _registry;
  SDObjectPtr _consts;
  SDObjectPtr _constructoridx;
  SDCollectable *_gc_chain = nullptr;
  RefTable _refs_table;
  // Objects waiting to be marked; set only while a marking runs, so deep chains never recurse.
  sdvector<SDCollectable *> *_markstack = nullptr;
  SDObjectPtr _root_vm;
  SDObjectPtr _table_default_delegate;
  SDObjectPtr _array_default_delegate;
  SDObjectPtr _string_default_delegate;
  SDObjectPtr _number_default_delegate;
  SDObjectPtr _generator_default_delegate;
  SDObjectPtr _closure_default_delegate;
  SDObjectPtr _thread_default_delegate;
  SDObjectPtr _class_default_delegate;
  SDObjectPtr _instance_default_delegate;
  SDObjectPtr _weakref_default_delegate;
  SDObjectPtr _userdata_default_delegate;
  SDCOMPILERERROR _compilererrorhandler = nullptr;
  SDPRINTFUNCTION _printfunc = nullptr;
  SDPRINTFUNCTION _errorfunc = nullptr;
  bool _debuginfo = false;
  bool _notifyallexceptions = false;
  bool _lineInfoInExpressions = false;
  bool _varTraceEnabled = false;
  bool _gc_stress = false; // collect before every native call (tests)
  // Native nesting of all the VMs of this state: a thread's call runs on the caller's native stack,
  // so a count per VM alone would let recursion through threads overflow it.
  SDInteger _nnativecalls = 0;
  SDInteger defaultLangFeatures = 0;
  SDUserPointer _foreignptr = nullptr;
  SDRELEASEHOOK _releasehook = nullptr;
  SDChar *_scratchpad = nullptr;
  SDInteger _scratchpadsize = 0;

  // The base library's method tables of the default delegates.
  static const SDRegFunction _table_default_delegate_funcz[];
  static const SDRegFunction _array_default_delegate_funcz[];
  static const SDRegFunction _string_default_delegate_funcz[];
  static const SDRegFunction _number_default_delegate_funcz[];
  static const SDRegFunction _generator_default_delegate_funcz[];
  static const SDRegFunction _closure_default_delegate_funcz[];
  static const SDRegFunction _thread_default_delegate_funcz[];
  static const SDRegFunction _class_default_delegate_funcz[];
  static const SDRegFunction _instance_default_delegate_funcz[];
  static const SDRegFunction _weakref_default_delegate_funcz[];
  static const SDRegFunction _userdata_default_delegate_funcz[];

  explicit SDSharedState(SDAllocContextT *ctx);
  ~SDSharedState();
  SDSharedState(const SDSharedState &) = delete;
  SDSharedState &operator=(const SDSharedState &) = delete;
  void Init();

  SDInteger GetMetaMethodIdxByName(const SDObjectPtr &name);
  SDChar *GetScratchPad(SDInteger size);
  // The same for a size the script decided: null, the pad as it was, when the heap cannot give it.
  SDChar *TryGetScratchPad(SDInteger size);

  // Marks a value's object and what it refers to, moving it to the given chain.
  static void MarkObject(SDObjectPtr &o, SDCollectable **chain);
  static void MarkCollectable(SDCollectable *c, SDCollectable **chain);
  void RunMark(SDVM *vm, SDCollectable **chain);
  SDInteger CollectGarbage(SDVM *vm);
  SDInteger ResurrectUnreachable(SDVM *vm);
  SDInteger GetReferencers(SDVM *vm, const SDObjectPtr &value);
};

// A table of native closures made from a function table; null when a type mask does not compile.
SDTable *CreateDefaultDelegate(SDSharedState *ss, const SDRegFunction *funcz);
// Appends one entry per parameter; false for a malformed mask (entries made before the error stay).
bool CompileTypemask(SDIntVec &res, const SDChar *typemask);

#define _ss(o) ((o)->_sharedstate)
#define _ctx(ss) ((ss)->_alloc_ctx)
