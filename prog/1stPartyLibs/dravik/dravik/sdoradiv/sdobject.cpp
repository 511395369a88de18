/*
 * Implements the garbage-collected and reference-counted objects of a script runtime, and the
 * binary stream that saves and reloads compiled functions. Collectable objects join a chain in the
 * shared state when constructed; marking moves the reachable ones to the collector's chain.
 * Prototypes, closures and userdata keep a header and its trailing data in one block, so creation
 * and release must compute the same size. Generators copy a call frame out of the VM on yield and
 * rebuild it on resume. Loading a stream first rebuilds the tree of prototypes, then checks the
 * operands of its instructions before a closure is made.
 */
#include "sdarray.h"
#include "sdclass.h"
#include "sdclosure.h"
#include "sdobject.h"
#include "sdstate.h"
#include "sdtable.h"
#include "sduserdata.h"

#include <kernel/vestaAssert.h>

// The three function-like tags share one name, as do the two userdata tags, so the result cannot
// be mapped back to a type. An unknown tag gives nullptr, which ReadObject depends on when the tag
// came from a stream.
const char *IdType2Name(SDObjectType type)
{
  switch (_RAW_TYPE(type))
  {
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_GENERATOR: return "generator";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE:
    case _RT_FUNCPROTO: return "function";
    case _RT_USERDATA:
    case _RT_USERPOINTER: return "userdata";
    case _RT_THREAD: return "thread";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
    case _RT_OUTER: return "outer";
    default: return nullptr;
  }
}

const char *GetTypeName(const SDObject &o) { return IdType2Name(sd_type(o)); }

// Null counts as index 0. A type other than null or integer trips the assertion, and the result is
// 0 if execution continues.
SDInteger TranslateIndex(const SDObject &idx)
{
  switch (sd_type(idx))
  {
    case OT_NULL: return 0;
    case OT_INTEGER: return _integer(idx);
    default: VES_ASSERT_FAIL(nullptr); return 0;
  }
}

// The weak reference can outlive its target, so it is turned into a null object here. Holders then
// read null instead of a dangling pointer, and SDWeakRef::Release sees a type that is not
// refcounted and leaves the dead target alone.
SDRefCounted::~SDRefCounted()
{
  if (_weakref)
  {
    _weakref->_obj._type = OT_NULL;
    _weakref->_obj._unVal.raw = 0;
  }
}

// The weak reference is created on first request and then reused, so an object has at most one at
// a time. The object's own _weakref pointer adds no count, and no count is taken for the caller
// either; a holder such as the SDClosure constructor adds its own.
SDWeakRef *SDRefCounted::GetWeakRef(SDAllocContextT *ctx, SDObjectType type, uint8_t flags)
{
  if (!_weakref)
  {
    _weakref = sd_new<SDWeakRef>(ctx);
    _weakref->_obj._type = type;
    _weakref->_obj._flags = flags;
    // Clearing raw first leaves no stray bits where a pointer is narrower than the whole value.
    _weakref->_obj._unVal.raw = 0;
    _weakref->_obj._unVal.pRefCounted = this;
    _weakref->_alloc_ctx = ctx;
  }
  return _weakref;
}

// A live target must forget this weak reference before the memory goes, or its next GetWeakRef
// would hand out a freed pointer.
void SDWeakRef::Release()
{
  if (ISREFCOUNTED(_obj._type))
    _obj._unVal.pRefCounted->_weakref = nullptr;
  sd_delete(_alloc_ctx, this);
}

SDCollectable::SDCollectable(SDSharedState *ss) : _sharedstate(ss) { AddToChain(&ss->_gc_chain, this); }

SDCollectable::~SDCollectable()
{
  // A marked object lies in the collector's temporary chain, which unlinks it itself.
  if (!(_uiRef & MARK_FLAG))
    RemoveFromChain(&_sharedstate->_gc_chain, this);
}

// Inserts at the head in constant time. The old links of c are overwritten without being followed,
// so c must already be out of its previous chain.
void SDCollectable::AddToChain(SDCollectable **chain, SDCollectable *c)
{
  c->_prev = nullptr;
  c->_next = *chain;
  if (*chain)
    (*chain)->_prev = c;
  *chain = c;
}

// The chain argument must be the one that holds c: when c is the head it has no _prev, and the
// head pointer itself is rewritten. For a chain A, B, C, removing A sets the head to B and clears
// B's _prev; removing B joins A and C directly.
void SDCollectable::RemoveFromChain(SDCollectable **chain, SDCollectable *c)
{
  if (c->_prev)
    c->_prev->_next = c->_next;
  else
    *chain = c->_next;
  if (c->_next)
    c->_next->_prev = c->_prev;
  c->_next = nullptr;
  c->_prev = nullptr;
}

// Replaces the delegate, with null meaning none, and refuses a change that would close a loop. If
// A already delegates to B, then B.SetDelegate(A) walks from A to B, meets itself and returns
// false with nothing changed. Without this, a walk along the delegates would not end.
bool SDDelegable::SetDelegate(SDTable *t)
{
  if (t == this)
    return false;
  if (t)
  {
    for (SDTable *d = t->_delegate; d; d = d->_delegate)
      if (d == this)
        return false;
    // The new delegate is counted before the old one is released. When both are the same table,
    // the count goes up and down again without touching zero in between.
    t->_uiRef++;
  }
  // The field is switched before the release, because that release may destroy the old table and,
  // through it, run further code.
  SDTable *old = _delegate;
  _delegate = t;
  if (old)
  {
    SDObjectValue v;
    v.raw = 0;
    v.pTable = old;
    __Release(OT_TABLE, v);
  }
  return true;
}

// The metamethod number indexes the shared list of names, and that name is the key looked up in
// the delegate. False means there is no delegate or the delegate has no such entry.
bool SDDelegable::GetMetaMethod(SDVM *, SDMetaMethod mm, SDObjectPtr &res)
{
  if (_delegate)
    return _delegate->Get((*_sharedstate->_metamethods)[mm], res);
  return false;
}

// Arrays

SDArray::SDArray(SDSharedState *ss, SDInteger nsize) : SDCollectable(ss), _values(ss->_alloc_ctx) { _values.resize(nsize); }

SDArray::~SDArray() {}

SDArray *SDArray::Create(SDSharedState *ss, SDInteger nInitialSize) { return sd_new<SDArray>(ss->_alloc_ctx, ss, nInitialSize); }

void SDArray::Extend(const SDArray *other)
{
  uint64_t n = other->_values.size();
  for (uint64_t i = 0; i < n; i++)
    _values.push_back(other->_values[i]);
}

void SDArray::Release() { sd_delete(_sharedstate->_alloc_ctx, this); }

// MARK_FLAG shares the _uiRef word with the reference count, so the word is not a plain count
// while an object is marked. The flag is set before the elements are visited, which ends the
// recursion when an array contains itself directly or through other objects.
void SDArray::Mark(SDCollectable **chain)
{
  if (_uiRef & MARK_FLAG)
    return;
  _uiRef |= MARK_FLAG;
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
  for (uint64_t i = 0; i < _values.size(); i++)
    SDSharedState::MarkObject(_values[i], chain);
}

// Userdata

SDUserData *SDUserData::Create(SDSharedState *ss, SDInteger size)
{
  // Header and payload share a single allocation, with the payload placed HeaderSize() bytes in.
  // Release computes the block size from the same two parts.
  SDInteger total = size + 8;
  void *mem = sd_vm_malloc(ss->_alloc_ctx, HeaderSize() + size_t(total));
  return new (mem) SDUserData(ss, total);
}

void SDUserData::Release()
{
  // The hook runs while the object is still fully constructed, so it can work on the payload
  // before anything is torn down.
  if (_hook)
    _hook(Payload(), _size);
  SDInteger size = _size; // the hook may have changed it
  // The allocator context is reached through a member, so it is fetched before the destructor ends
  // the object's lifetime.
  SDAllocContextT *ctx = _sharedstate->_alloc_ctx;
  this->~SDUserData();
  sd_vm_free(ctx, this, HeaderSize() + size_t(size));
}

void SDUserData::Mark(SDCollectable **chain)
{
  if (_uiRef & MARK_FLAG)
    return;
  _uiRef |= MARK_FLAG;
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
  if (_delegate)
    SDSharedState::MarkCollectable(_delegate, chain);
}

// Function prototypes

SDFunctionProto::SDFunctionProto(SDSharedState *ss) : SDCollectable(ss), _alloc_ctx(ss->_alloc_ctx) {}

// Gives the bytes for the header plus the eight arrays behind it. Create carves the block in these
// element sizes and Release recomputes the same total from the stored counts, so a new array has
// to be added in all three places, and the counts must not change during the object's life.
size_t SDFunctionProto::BlockSize(SDInteger ninstructions, SDInteger nliterals, SDInteger nparameters, SDInteger nfunctions,
  SDInteger noutervalues, SDInteger nlineinfos, SDInteger nlocalvarinfos, SDInteger ndefaultparams)
{
  return sizeof(SDFunctionProto) + size_t(ninstructions) * sizeof(SDInstruction) +
         size_t(nliterals + nparameters + nfunctions) * sizeof(SDObjectPtr) + size_t(noutervalues) * sizeof(SDOuterVar) +
         size_t(nlineinfos) * sizeof(SDLineInfo) + size_t(nlocalvarinfos) * sizeof(SDLocalVarInfo) +
         size_t(ndefaultparams) * sizeof(SDInteger);
}

// Constructs n elements at p and moves p just past them, so successive calls lay arrays end to
// end. No padding is added between them, so the order of calls must leave p suitably aligned for
// the next element type. With n of 0 the result points at the next array and must not be read.
template <class T>
static T *place_array(char *&p, SDInteger n)
{
  T *a = (T *)p;
  for (SDInteger i = 0; i < n; i++)
    new (&a[i]) T;
  p += size_t(n) * sizeof(T);
  return a;
}

SDFunctionProto *SDFunctionProto::Create(SDSharedState *ss, SDInteger ninstructions, SDInteger nliterals, SDInteger nparameters,
  SDInteger nfunctions, SDInteger noutervalues, SDInteger nlineinfos, SDInteger nlocalvarinfos, SDInteger ndefaultparams)
{
  size_t size = BlockSize(ninstructions, nliterals, nparameters, nfunctions, noutervalues, nlineinfos, nlocalvarinfos, ndefaultparams);
  // Allocation and construction are separate because the block is larger than the class;
  // sizeof(SDFunctionProto) is the offset of the first trailing array.
  SDFunctionProto *f = new (sd_vm_malloc(ss->_alloc_ctx, size)) SDFunctionProto(ss);
  char *p = (char *)f + sizeof(SDFunctionProto);
  f->_ninstructions = ninstructions;
  f->_instructions = place_array<SDInstruction>(p, ninstructions);
  f->_nliterals = nliterals;
  f->_literals = place_array<SDObjectPtr>(p, nliterals);
  f->_nparameters = nparameters;
  f->_parameters = place_array<SDObjectPtr>(p, nparameters);
  f->_nfunctions = nfunctions;
  f->_functions = place_array<SDObjectPtr>(p, nfunctions);
  f->_noutervalues = noutervalues;
  f->_outervalues = place_array<SDOuterVar>(p, noutervalues);
  f->_nlineinfos = nlineinfos;
  f->_lineinfos = place_array<SDLineInfo>(p, nlineinfos);
  f->_nlocalvarinfos = nlocalvarinfos;
  f->_localvarinfos = place_array<SDLocalVarInfo>(p, nlocalvarinfos);
  f->_ndefaultparams = ndefaultparams;
  f->_defaultparams = place_array<SDInteger>(p, ndefaultparams);
  return f;
}

template <class T>
static void destroy_array(T *a, SDInteger n)
{
  for (SDInteger i = 0; i < n; i++)
    a[i].~T();
}

// The class destructor knows nothing of the trailing arrays, so those holding object references
// are destroyed by hand first. Instructions, line records and default parameter indices are
// treated as plain data and need no such step.
void SDFunctionProto::Release()
{
  destroy_array(_literals, _nliterals);
  destroy_array(_parameters, _nparameters);
  destroy_array(_functions, _nfunctions);
  destroy_array(_outervalues, _noutervalues);
  destroy_array(_localvarinfos, _nlocalvarinfos);
  // Size and allocator are read from members, so both must be taken before the destructor call.
  size_t size = BlockSize(_ninstructions, _nliterals, _nparameters, _nfunctions, _noutervalues, _nlineinfos, _nlocalvarinfos,
    _ndefaultparams);
  SDAllocContextT *ctx = _alloc_ctx;
  this->~SDFunctionProto();
  sd_vm_free(ctx, this, size);
}

// Drops the references held by the literals, which lets go of cycles running through them. The
// slots stay constructed as null objects, so Release can still destroy them as usual.
void SDFunctionProto::Finalize()
{
  for (SDInteger i = 0; i < _nliterals; i++)
    _literals[i].Null();
}

// Shared start of the Mark methods below. It contains a return that leaves the enclosing method
// when the object is already marked, and it expects that method's parameter to be called chain.
// Setting the flag before the children are visited is what stops cycles.
#define SD_START_MARK()                              \
  if (_uiRef & MARK_FLAG)                            \
    return;                                          \
  _uiRef |= MARK_FLAG;                               \
  RemoveFromChain(&_sharedstate->_gc_chain, this);   \
  AddToChain(chain, this);

void SDFunctionProto::Mark(SDCollectable **chain)
{
  SD_START_MARK()
  for (SDInteger i = 0; i < _nliterals; i++)
    SDSharedState::MarkObject(_literals[i], chain);
  for (SDInteger i = 0; i < _nfunctions; i++)
    SDSharedState::MarkObject(_functions[i], chain);
}

// Finds the last line record whose _op is strictly below the instruction's index, or the first
// record if there is none. The records must be sorted by _op. With records at 0, 3 and 7, index 5
// gives the record at 3, and index 3 hits that record exactly but steps back to the one at 0.
SDInteger SDFunctionProto::GetLine(const SDInstruction *curr)
{
  if (_nlineinfos <= 0)
    return -1; // no line information: unknown
  SDInteger op = SDInteger(curr - _instructions);
  SDInteger low = 0, high = _nlineinfos - 1, mid = 0;
  while (low <= high)
  {
    mid = low + ((high - low) >> 1);
    SDInteger curop = _lineinfos[mid]._op;
    if (curop > op)
      high = mid - 1;
    else if (curop < op)
    {
      // The wanted record is found when the next one already starts at or beyond op; without this
      // test the search would move past it.
      if (mid < (_nlineinfos - 1) && _lineinfos[mid + 1]._op >= op)
        break;
      low = mid + 1;
    }
    else
      break;
  }
  while (mid > 0 && _lineinfos[mid]._op >= op)
    mid--;
  return _lineinfos[mid]._line;
}

// Finds the nseq-th local in scope at instruction nop, counting from 0, with both ends of a scope
// included. For scopes 0-9, 3-5 and 4-9 with nop 7 and nseq 1, the first uses up the count, the
// second is out of scope and the third is returned. Success also pushes the local's value on the
// VM stack, which the caller must account for; nullptr pushes nothing.
const SDChar *SDFunctionProto::GetLocal(SDVM *vm, SDUnsignedInteger stackbase, SDUnsignedInteger nseq, SDUnsignedInteger nop)
{
  if (_nlocalvarinfos <= 0 || SDUnsignedInteger(_nlocalvarinfos) < nseq)
    return nullptr;
  for (SDInteger i = 0; i < _nlocalvarinfos; i++)
  {
    const SDLocalVarInfo &lvi = _localvarinfos[i];
    if (lvi._start_op <= nop && lvi._end_op >= nop)
    {
      if (nseq == 0)
      {
        vm->Push(vm->_stack[stackbase + lvi._pos]);
        return sd_type(lvi._name) == OT_STRING ? _stringval(lvi._name) : "unknown";
      }
      nseq--;
    }
  }
  return nullptr;
}

// Closures

static inline void release_ref(SDObjectType t, SDRefCounted *p)
{
  if (!p)
    return;
  SDObjectValue v;
  v.raw = 0;
  v.pRefCounted = p;
  __Release(t, v);
}

// Both pointers are bare, so their counts are raised by hand and Release gives them back. Neither
// argument may be null.
SDClosure::SDClosure(SDSharedState *ss, SDFunctionProto *func, SDWeakRef *root) : SDCollectable(ss), _root(root), _function(func)
{
  func->_uiRef++;
  root->_uiRef++;
}

// The numbers of captured values and default values come from the prototype, not from the closure.
// The prototype therefore has to live at least as long as the closure, which the constructor's
// reference ensures.
SDClosure *SDClosure::Create(SDSharedState *ss, SDFunctionProto *func, SDWeakRef *root)
{
  SDClosure *c = new (sd_vm_malloc(ss->_alloc_ctx, BlockSize(func))) SDClosure(ss, func, root);
  char *p = (char *)c + sizeof(SDClosure);
  c->_outervalues = place_array<SDObjectPtr>(p, func->_noutervalues);
  c->_defaultparams = place_array<SDObjectPtr>(p, func->_ndefaultparams);
  return c;
}

// Create already counts the function and the root; the environment is another bare pointer and
// needs its own increment. Captured values and defaults are assigned slot by slot into arrays that
// Create has constructed.
SDClosure *SDClosure::Clone()
{
  SDClosure *c = Create(_sharedstate, _function, _root);
  if (_env)
  {
    c->_env = _env;
    _env->_uiRef++;
  }
  for (SDInteger i = 0; i < _function->_noutervalues; i++)
    c->_outervalues[i] = _outervalues[i];
  for (SDInteger i = 0; i < _function->_ndefaultparams; i++)
    c->_defaultparams[i] = _defaultparams[i];
  return c;
}

// The order matters: the prototype supplies both the array lengths and the block size, so it is
// released only after they have been used. The other pointers are copied to locals because they
// cannot be read once the block is freed, and the releases come last since they may destroy
// further objects.
void SDClosure::Release()
{
  SDFunctionProto *f = _function;
  size_t size = BlockSize(f);
  destroy_array(_outervalues, f->_noutervalues);
  destroy_array(_defaultparams, f->_ndefaultparams);
  SDWeakRef *root = _root, *env = _env;
  SDClass *base = _base;
  SDAllocContextT *ctx = _sharedstate->_alloc_ctx;
  this->~SDClosure();
  sd_vm_free(ctx, this, size);
  release_ref(OT_FUNCPROTO, f);
  release_ref(OT_WEAKREF, root);
  release_ref(OT_WEAKREF, env);
  release_ref(OT_CLASS, base);
}

// Empties the slots but keeps them constructed, so that the later Release still finds valid
// objects to destroy.
void SDClosure::Finalize()
{
  for (SDInteger i = 0; i < _function->_noutervalues; i++)
    _outervalues[i].Null();
  for (SDInteger i = 0; i < _function->_ndefaultparams; i++)
    _defaultparams[i].Null();
}

void SDClosure::Mark(SDCollectable **chain)
{
  SD_START_MARK()
  if (_base)
    SDSharedState::MarkCollectable(_base, chain);
  SDSharedState::MarkCollectable(_function, chain);
  for (SDInteger i = 0; i < _function->_noutervalues; i++)
    SDSharedState::MarkObject(_outervalues[i], chain);
  for (SDInteger i = 0; i < _function->_ndefaultparams; i++)
    SDSharedState::MarkObject(_defaultparams[i], chain);
}

SDNativeClosure::SDNativeClosure(SDSharedState *ss, SDFUNCTION func, SDInteger nouters) :
  SDCollectable(ss), _typecheck(ss->_alloc_ctx), _noutervalues(SDUnsignedInteger(nouters)), _function(func)
{}

// The block size depends on nouters, which the constructor keeps in _noutervalues. Release
// computes the size from that field, so it must stay unchanged.
SDNativeClosure *SDNativeClosure::Create(SDSharedState *ss, SDFUNCTION func, SDInteger nouters)
{
  SDNativeClosure *c = new (sd_vm_malloc(ss->_alloc_ctx, BlockSize(SDUnsignedInteger(nouters)))) SDNativeClosure(ss, func, nouters);
  char *p = (char *)c + sizeof(SDNativeClosure);
  c->_outervalues = place_array<SDObjectPtr>(p, nouters);
  return c;
}

SDNativeClosure *SDNativeClosure::Clone()
{
  SDNativeClosure *c = Create(_sharedstate, _function, SDInteger(_noutervalues));
  if (_env)
  {
    c->_env = _env;
    _env->_uiRef++;
  }
  c->_name = _name;
  for (SDUnsignedInteger i = 0; i < _noutervalues; i++)
    c->_outervalues[i] = _outervalues[i];
  c->_typecheck.copy(_typecheck);
  c->_nparamscheck = _nparamscheck;
  return c;
}

// As with script closures, the environment reference is saved first and given back only once the
// block is gone.
void SDNativeClosure::Release()
{
  size_t size = BlockSize(_noutervalues);
  destroy_array(_outervalues, SDInteger(_noutervalues));
  SDWeakRef *env = _env;
  SDAllocContextT *ctx = _sharedstate->_alloc_ctx;
  this->~SDNativeClosure(); // drops the name and the type-mask buffer
  sd_vm_free(ctx, this, size);
  release_ref(OT_WEAKREF, env);
}

void SDNativeClosure::Finalize()
{
  for (SDUnsignedInteger i = 0; i < _noutervalues; i++)
    _outervalues[i].Null();
}

void SDNativeClosure::Mark(SDCollectable **chain)
{
  SD_START_MARK()
  for (SDUnsignedInteger i = 0; i < _noutervalues; i++)
    SDSharedState::MarkObject(_outervalues[i], chain);
}

SDOuter *SDOuter::Create(SDSharedState *ss, SDObjectPtr *outer) { return sd_new<SDOuter>(ss->_alloc_ctx, ss, outer); }

void SDOuter::Release() { sd_delete(_sharedstate->_alloc_ctx, this); }

void SDOuter::Mark(SDCollectable **chain)
{
  SD_START_MARK()
  if (_valptr == &_value) // only a closed outer owns its value
    SDSharedState::MarkObject(_value, chain);
}

// Generators

SDGenerator::SDGenerator(SDSharedState *ss, SDClosure *closure) : SDCollectable(ss), _stack(ss->_alloc_ctx), _etraps(ss->_alloc_ctx)
{
  _closure = closure;
}

SDGenerator *SDGenerator::Create(SDSharedState *ss, SDClosure *closure) { return sd_new<SDGenerator>(ss->_alloc_ctx, ss, closure); }

void SDGenerator::Release() { sd_delete(_sharedstate->_alloc_ctx, this); }

void SDGenerator::Mark(SDCollectable **chain)
{
  SD_START_MARK()
  for (uint64_t i = 0; i < _stack.size(); i++)
    SDSharedState::MarkObject(_stack[i], chain);
  SDSharedState::MarkObject(_closure, chain);
}

// Moves the running frame from the VM stack into the generator and leaves it suspended. A
// generator that is already suspended or dead has no running frame to save, so those states raise
// an error before anything is changed.
bool SDGenerator::Yield(SDVM *v, SDInteger target)
{
  if (_state == eSuspended)
  {
    v->Raise_Error("internal vm error, yielding dead generator");
    return false;
  }
  if (_state == eDead)
  {
    v->Raise_Error("internal vm error, yielding a dead generator");
    return false;
  }
  // The frame spans from the stack base to the current top, and this size is also what Resume
  // reserves later.
  SDInteger size = v->_top - v->_stackbase;
  _stack.resize(uint64_t(size));
  SDObject self = v->_stack[uint64_t(v->_stackbase)];
  // a suspended generator does not keep its `this` alive
  if (ISREFCOUNTED(sd_type(self)))
    _stack._vals[0] = SDObjectPtr(_refcounted(self)->GetWeakRef(_sharedstate->_alloc_ctx, sd_type(self), self._flags));
  else
    _stack._vals[0] = self;
  // Slot 0 was handled above, and registers from target upward are not carried over. With a frame
  // of 8 and target 5, registers 1 to 4 are copied and 5 to 7 are not.
  for (SDInteger n = 1; n < target && n < size; n++)
    _stack._vals[n] = v->_stack[uint64_t(v->_stackbase + n)];
  // Clearing the VM slots drops their references, so values of the suspended frame are not kept
  // alive by stale stack entries.
  for (SDInteger j = 0; j < size; j++)
    v->_stack[uint64_t(v->_stackbase + j)].Null();
  _ci = *v->ci;
  // The saved frame keeps no pointer back to its own generator; Resume sets that link again in the
  // new frame.
  _ci._generator = nullptr;
  // Popping from one stack and pushing on the other reverses the traps, and Resume reverses them
  // again, so the innermost trap ends up on top.
  for (SDInteger i = 0; i < _ci._etraps; i++)
  {
    _etraps.push_back(v->_etraps.top());
    v->_etraps.pop_back();
    SDExceptionTrap &et = _etraps.back();
    // Trap positions are stored relative to the frame, as it may resume elsewhere. A trap with
    // base 40 and size 52 in a frame at 40 is kept as 0 and 12; resumed at 100 it becomes 100 and
    // 112.
    et._stackbase -= v->_stackbase;
    et._stacksize -= v->_stackbase;
  }
  _state = eSuspended;
  return true;
}

// Rebuilds the saved frame on top of the caller's and marks the generator as running. It only
// prepares the frame; the saved instruction pointer says where execution goes on.
bool SDGenerator::Resume(SDVM *v, SDObjectPtr &dest)
{
  if (_state == eDead)
  {
    v->Raise_Error("resuming dead generator");
    return false;
  }
  if (_state == eRunning)
  {
    v->Raise_Error("resuming active generator");
    return false;
  }
  SDInteger size = SDInteger(_stack.size());
  SDInteger target = -1; // a destination outside the stack: a root run that returns into it directly
  if (&dest >= v->_stack._vals && &dest < v->_stack._vals + v->_stack.size())
  {
    // The destination is kept as an offset from the caller's frame base, so it must be computed
    // before EnterFrame changes that base. An offset also stays valid if the stack memory moves.
    target = SDInteger(&dest - &(v->_stack._vals[v->_stackbase]));
    VES_ASSERT(target>=0 && target<=255);
  }
  // The new frame begins at the present top. It is noted before EnterFrame, which moves the top,
  // because the traps below are shifted by it.
  SDInteger newbase = v->_top;
  // If no frame can be entered, the saved stack, the traps and the suspended state are still
  // untouched.
  if (!v->EnterFrame(v->_top, v->_top + size, false))
    return false;
  v->ci->_generator = this;
  v->ci->_target = int32_t(target);
  v->ci->_closure = _ci._closure;
  v->ci->_ip = _ci._ip;
  v->ci->_literals = _ci._literals;
  v->ci->_ncalls = _ci._ncalls;
  v->ci->_etraps = _ci._etraps;
  v->ci->_root = _ci._root;
  for (SDInteger i = 0; i < _ci._etraps; i++)
  {
    v->_etraps.push_back(_etraps.top());
    _etraps.pop_back();
    SDExceptionTrap &et = v->_etraps.back();
    et._stackbase += newbase;
    et._stacksize += newbase;
  }
  // Yield stored a refcounted `this` as a weak reference, which is unwrapped here. If the object
  // has died meanwhile, its weak reference holds null and the generator resumes with a null
  // `this`.
  SDObject self = _stack._vals[0];
  v->_stack[uint64_t(v->_stackbase)] = sd_type(self) == OT_WEAKREF ? _weakref(self)->_obj : self;
  for (SDInteger n = 1; n < size; n++)
  {
    v->_stack[uint64_t(v->_stackbase + n)] = _stack._vals[n];
    // The saved copy is cleared as it is handed over, so a running generator holds no second
    // reference to its registers.
    _stack._vals[n].Null();
  }
  _state = eRunning;
  if (v->_debughook)
    v->CallDebugHook('c');
  return true;
}

// Compiled-script stream

#include "sdcompiler.h"
#include "sdcompilerentry.h"

static const SDChar *perpetuate_source_name(SDVM *vm, const SDChar *text) { return sd_const_strings(vm)->perpetuate(text); }

// Both entries are plain global pointers that can be replaced at run time. load_proto accepts a
// null sd_perpetuate_entry, while the default returns text kept by the VM's constant strings.
SDCompileEntry sd_compiler_entry = Compile;
SDPerpetuateEntry sd_perpetuate_entry = perpetuate_source_name;

// Tags are written as raw 32-bit memory, so a stream made with the other byte order already fails
// at the first one.
static constexpr uint32_t SD_CLOSURESTREAM_HEAD = 0x53444952; // 'SDIR'
static constexpr uint32_t SD_CLOSURESTREAM_PART = 0x50415254; // 'PART'
static constexpr uint32_t SD_CLOSURESTREAM_TAIL = 0x5441494C; // 'TAIL'

// Bounds a crafted stream cannot exceed; far above anything the compiler makes.
static constexpr SDInteger SD_STREAM_MAX_COUNT = SDInteger(1) << 22;
// 67108864 characters, tested before the scratch buffer is sized from a length found in the
// stream.
static constexpr SDInteger SD_STREAM_MAX_STRING = SDInteger(1) << 26;
static constexpr SDInteger SD_STREAM_MAX_STACK = SDInteger(1) << 20;
// Limits the recursion of load_proto, and with it that of verify_tree, which walks the same tree.
// The outermost prototype has depth 0, so depth 200 still loads and 201 is refused.
static constexpr int SD_STREAM_MAX_DEPTH = 200;

static const char *const msg_write_fail = "io error (write function failure)";
static const char *const msg_read_fail = "io error, read function failure, the origin stream could be corrupted/trucated";
static const char *const msg_corrupted = "invalid or corrupted closure stream";

// A short count from the callback is treated as failure. The error is raised here, so callers just
// return false and must not raise a second one.
static bool safe_write(SDVM *v, SDWRITEFUNC write, SDUserPointer up, const void *dest, SDInteger size)
{
  if (write(up, SDUserPointer(dest), size) != size)
  {
    v->Raise_Error("%s", msg_write_fail);
    return false;
  }
  return true;
}

// A size of 0 succeeds without calling the callback, which covers empty strings and empty arrays.
static bool safe_read(SDVM *v, SDREADFUNC read, SDUserPointer up, void *dest, SDInteger size)
{
  if (size && read(up, dest, size) != size)
  {
    v->Raise_Error("%s", msg_read_fail);
    return false;
  }
  return true;
}

static bool write_tag(SDVM *v, SDWRITEFUNC write, SDUserPointer up, uint32_t tag)
{
  return safe_write(v, write, up, &tag, sizeof(tag));
}

// Tags stand between the sections, so a reader that has lost its place stops at the next boundary
// instead of taking unrelated bytes for data.
static bool CheckTag(SDVM *v, SDREADFUNC read, SDUserPointer up, uint32_t tag)
{
  uint32_t t;
  if (!safe_read(v, read, up, &t, sizeof(t)))
    return false;
  if (t != tag)
  {
    v->Raise_Error("%s", msg_corrupted);
    return false;
  }
  return true;
}

// Writes the type tag and then the payload: a length and characters for a string, a full SDInteger
// for a bool or integer, nothing for null. Other types raise an error, so a prototype whose
// literals, names or parameters hold them cannot be saved.
static bool WriteObject(SDVM *v, SDUserPointer up, SDWRITEFUNC write, const SDObjectPtr &o)
{
  uint32_t t = uint32_t(sd_type(o));
  switch (sd_type(o))
  {
    case OT_STRING:
    {
      SDInteger len = _string(o)->_len;
      return safe_write(v, write, up, &t, sizeof(t)) && safe_write(v, write, up, &len, sizeof(len)) &&
             safe_write(v, write, up, _stringval(o), len);
    }
    case OT_BOOL:
    case OT_INTEGER: return safe_write(v, write, up, &t, sizeof(t)) && safe_write(v, write, up, &_integer(o), sizeof(SDInteger));
    case OT_FLOAT: return safe_write(v, write, up, &t, sizeof(t)) && safe_write(v, write, up, &_float(o), sizeof(SDFloat));
    case OT_NULL: return safe_write(v, write, up, &t, sizeof(t));
    default: v->Raise_Error("cannot serialize a %s", GetTypeName(o)); return false;
  }
}

static bool ReadObject(SDVM *v, SDUserPointer up, SDREADFUNC read, SDObjectPtr &o)
{
  uint32_t t;
  if (!safe_read(v, read, up, &t, sizeof(t)))
    return false;
  switch (SDObjectType(t))
  {
    case OT_STRING:
    {
      SDInteger len;
      if (!safe_read(v, read, up, &len, sizeof(len)))
        return false;
      // The length is tested before it is used as a buffer size; a negative one would otherwise
      // reach the allocation.
      if (len < 0 || len > SD_STREAM_MAX_STRING)
      {
        v->Raise_Error("%s", msg_corrupted);
        return false;
      }
      SDSharedState *ss = v->_sharedstate;
      // The scratch buffer belongs to the shared state and may be reused by the next caller, so
      // the string is created from it straight away.
      SDChar *buf = ss->GetScratchPad(len);
      if (!safe_read(v, read, up, buf, len))
        return false;
      o = SDString::Create(ss, buf, len);
      return true;
    }
    case OT_INTEGER:
    {
      SDInteger i;
      if (!safe_read(v, read, up, &i, sizeof(i)))
        return false;
      o = i;
      return true;
    }
    case OT_BOOL:
    {
      SDInteger i;
      if (!safe_read(v, read, up, &i, sizeof(i)))
        return false;
      o = true;
      o._unVal.nInteger = i;
      return true;
    }
    case OT_FLOAT:
    {
      SDFloat f;
      if (!safe_read(v, read, up, &f, sizeof(f)))
        return false;
      o = f;
      return true;
    }
    case OT_NULL: o.Null(); return true;
    default:
    {
      // The tag comes from the stream and may match no type, in which case the name is null and
      // must not reach the %s format.
      const char *name = IdType2Name(SDObjectType(t));
      v->Raise_Error("cannot serialize a %s", name ? name : "unknown type");
      return false;
    }
  }
}

// Saves the code alone: the closure's captured values, default values and environment are not
// written. The header records the sizes of the basic types because the rest of the stream consists
// of their raw memory.
bool SDClosure::Save(SDVM *v, SDUserPointer up, SDWRITEFUNC write)
{
  uint32_t sizes[3] = {uint32_t(sizeof(SDChar)), uint32_t(sizeof(SDInteger)), uint32_t(sizeof(SDFloat))};
  return write_tag(v, write, up, SD_CLOSURESTREAM_HEAD) && safe_write(v, write, up, sizes, sizeof(sizes)) &&
         _function->Save(v, up, write) && write_tag(v, write, up, SD_CLOSURESTREAM_TAIL);
}

// Produces a new closure bound to the root table of the loading VM, whatever root the saved one
// had. ret is assigned only on success.
bool SDClosure::Load(SDVM *v, SDUserPointer up, SDREADFUNC read, SDObjectPtr &ret)
{
  // One read of four words covers the tag and the three sizes that Save writes in two steps, 4 and
  // 12 bytes.
  uint32_t head[4];
  if (!safe_read(v, read, up, head, sizeof(head)))
    return false;
  if (head[0] != SD_CLOSURESTREAM_HEAD || head[1] != sizeof(SDChar) || head[2] != sizeof(SDInteger) ||
      head[3] != sizeof(SDFloat))
  {
    v->Raise_Error("%s", msg_corrupted);
    return false;
  }
  // Holding the prototype in an SDObjectPtr frees the whole tree if the closing tag or the root
  // table check fails.
  SDObjectPtr func;
  if (!SDFunctionProto::Load(v, up, read, func) || !CheckTag(v, read, up, SD_CLOSURESTREAM_TAIL))
    return false;
  if (sd_type(v->_roottable) != OT_TABLE)
  {
    v->Raise_Error("the root table is not a table");
    return false;
  }
  SDWeakRef *root = _table(v->_roottable)->GetWeakRef(v->_sharedstate->_alloc_ctx, OT_TABLE, 0);
  ret = SDClosure::Create(v->_sharedstate, _funcproto(func), root);
  return true;
}

// The order written here is the format itself: load_proto must read the same fields in the same
// order and widths, and a change to one needs the same change in the other.
bool SDFunctionProto::Save(SDVM *v, SDUserPointer up, SDWRITEFUNC write)
{
  // The counts go ahead of the arrays because the reader has to allocate one block for all of them
  // at once. load_proto picks them out by position.
  SDInteger counts[9] = {_lang_features, _nliterals, _nparameters, _noutervalues, _nlocalvarinfos, _nlineinfos,
    _ndefaultparams, _ninstructions, _nfunctions};
  if (!write_tag(v, write, up, SD_CLOSURESTREAM_PART) || !WriteObject(v, up, write, _sourcename) ||
      !WriteObject(v, up, write, _name) || !write_tag(v, write, up, SD_CLOSURESTREAM_PART) ||
      !safe_write(v, write, up, counts, sizeof(counts)) || !write_tag(v, write, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < _nliterals; i++)
    if (!WriteObject(v, up, write, _literals[i]))
      return false;
  if (!write_tag(v, write, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < _nparameters; i++)
    if (!WriteObject(v, up, write, _parameters[i]))
      return false;
  if (!write_tag(v, write, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < _noutervalues; i++)
  {
    const SDOuterVar &ov = _outervalues[i];
    if (!safe_write(v, write, up, &ov._type, sizeof(SDInteger)) || !WriteObject(v, up, write, ov._src) ||
        !WriteObject(v, up, write, ov._name))
      return false;
  }
  if (!write_tag(v, write, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < _nlocalvarinfos; i++)
  {
    const SDLocalVarInfo &lvi = _localvarinfos[i];
    if (!WriteObject(v, up, write, lvi._name) || !safe_write(v, write, up, &lvi._pos, sizeof(SDInteger)) ||
        !safe_write(v, write, up, &lvi._start_op, sizeof(SDInteger)) || !safe_write(v, write, up, &lvi._end_op, sizeof(SDInteger)))
      return false;
  }
  if (!write_tag(v, write, up, SD_CLOSURESTREAM_PART) ||
      !safe_write(v, write, up, _lineinfos, SDInteger(sizeof(SDLineInfo)) * _nlineinfos) ||
      !write_tag(v, write, up, SD_CLOSURESTREAM_PART) ||
      !safe_write(v, write, up, _defaultparams, SDInteger(sizeof(SDInteger)) * _ndefaultparams) ||
      !write_tag(v, write, up, SD_CLOSURESTREAM_PART) ||
      !safe_write(v, write, up, _instructions, SDInteger(sizeof(SDInstruction)) * _ninstructions) ||
      !write_tag(v, write, up, SD_CLOSURESTREAM_PART))
    return false;
  // Nested prototypes follow recursively as complete records, without the header and closing tag
  // that wrap the outermost one.
  for (SDInteger i = 0; i < _nfunctions; i++)
    if (!_funcproto(_functions[i])->Save(v, up, write))
      return false;
  uint8_t gen = _bgenerator ? 1 : 0;
  return safe_write(v, write, up, &_stacksize, sizeof(_stacksize)) && safe_write(v, write, up, &gen, sizeof(gen)) &&
         safe_write(v, write, up, &_varparams, sizeof(_varparams));
}

// A loaded prototype runs without further checks, so every operand must name a register, literal, outer,
// nested function or instruction that exists.
static bool verify_code(const SDFunctionProto *f, const SDFunctionProto *parent)
{
  // The stack size is the upper limit for the register checks below, so it is itself limited
  // first. At least one instruction is required because the last one is read at the end.
  const SDInteger ss = f->_stacksize, n = f->_ninstructions;
  if (ss < 1 || ss > SD_STREAM_MAX_STACK || f->_nparameters < 1 || f->_nparameters > ss || n < 1 ||
      f->_ndefaultparams > f->_nparameters || (f->_varparams != 0 && f->_varparams != 1))
    return false;
  // Default parameters are stored as register numbers, so they are held to the same range as
  // operands.
  for (SDInteger i = 0; i < f->_ndefaultparams; i++)
    if (f->_defaultparams[i] < 0 || f->_defaultparams[i] >= ss)
      return false;
  // The comparison is unsigned, so a negative position read from the stream becomes a huge number
  // and is refused too.
  for (SDInteger i = 0; i < f->_nlocalvarinfos; i++)
    if (f->_localvarinfos[i]._pos >= SDUnsignedInteger(ss))
      return false;
  for (SDInteger i = 0; i < f->_nfunctions; i++)
    if (sd_type(f->_functions[i]) != OT_FUNCPROTO)
      return false;
  for (SDInteger i = 0; i < f->_noutervalues; i++)
  {
    const SDOuterVar &ov = f->_outervalues[i];
    // Captures are taken from the enclosing function, so a prototype without a parent may not
    // declare any.
    if (sd_type(ov._src) != OT_INTEGER || !parent)
      return false;
    SDInteger src = _integer(ov._src);
    // The source is an index into the parent: one of its registers for otLOCAL, one of its own
    // captured values for otOUTER. Other kinds are refused.
    if (ov._type == otLOCAL ? (src < 0 || src >= parent->_stacksize)
                            : (ov._type != otOUTER || src < 0 || src >= parent->_noutervalues))
      return false;
  }

  auto reg = [ss](SDInteger r) { return r >= 0 && r < ss; };
  // 255 stands for no destination register and passes even when the frame is smaller than that.
  auto reg_or_none = [&](SDInteger r) { return r == 255 || reg(r); };
  auto lit = [f](SDInteger l) { return l >= 0 && l < f->_nliterals; };
  // Jump offsets count from the instruction after the jump. With 10 instructions, a jump at 4 with
  // offset -5 lands on 0 and passes, while offset 5 gives 10, one past the end, and is refused.
  auto dest = [n](SDInteger at) { return at >= 0 && at < n; };
  for (SDInteger i = 0; i < n; i++)
  {
    const SDInstruction &ins = f->_instructions[i];
    const SDInteger a0 = ins.operand0, a1 = ins.operand1, a2 = ins.operand2, a3 = ins.operand3;
    bool ok = true;
    switch (ins.op)
    {
      case OP_SOURCE_LINE: break;
      case OP_LOAD_LITERAL: ok = reg(a0) && lit(a1); break;
      case OP_LOAD_INT:
      case OP_LOAD_FLOAT:
      case OP_LOAD_BOOL:
      case OP_LOAD_ROOT:
      case OP_GET_BASE:
      case OP_LOAD_CALLEE: ok = reg(a0); break;
      case OP_NEW_OBJECT:
        // For a class, operand 1 names the base register or is -1 for none. For the other kinds it
        // is not a register, so it gets a numeric limit instead.
        ok = reg(a0) && (a3 == NEW_CLASS ? (a1 == -1 || reg(a1)) : (a3 <= NEW_ARRAY && a1 >= 0 && a1 <= SD_STREAM_MAX_COUNT));
        break;
      case OP_LOAD_TWO_LITERALS: ok = reg(a0) && lit(a1) && reg(a2) && lit(a3); break;
      case OP_COPY:
      case OP_NEGATE:
      case OP_LOGICAL_NOT:
      case OP_BITWISE_NOT:
      case OP_CLONE:
      case OP_TYPE_OF:
      case OP_RESUME: ok = reg(a0) && reg(a1); break;
      case OP_COPY_TWO: ok = reg(a0) && reg(a1) && reg(a2) && reg(a3); break;
      case OP_LOAD_NULLS: ok = reg(a0) && (a1 < 1 || a0 + a1 <= ss); break;
      case OP_GET_OUTER: ok = reg(a0) && a1 >= 0 && a1 < f->_noutervalues; break;
      case OP_SET_OUTER: ok = reg_or_none(a0) && a1 >= 0 && a1 < f->_noutervalues && reg(a2); break;
      case OP_CALL:
      case OP_NULL_SAFE_CALL:
      // The arguments occupy a run of registers, so its end is tested as well as its start. With a
      // stack size of 10, a start of 7 with 3 arguments ends exactly at 10 and passes; with 4 it
      // fails.
      case OP_TAIL_CALL: ok = reg_or_none(a0) && reg(a1) && reg(a2) && a3 >= 1 && a2 + a3 <= ss; break;
      case OP_PREPARE_CALL: ok = reg(a0) && reg(a1) && reg(a2) && reg(a3); break;
      case OP_PREPARE_CALL_LITERAL_KEY: ok = reg(a0) && lit(a1) && reg(a2) && reg(a3); break;
      case OP_GET_SLOT: ok = reg(a0) && reg(a1) && reg(a2); break;
      case OP_GET_LITERAL_KEY: ok = reg(a0) && lit(a1) && reg(a2); break;
      case OP_SET_SLOT:
      case OP_NEW_SLOT: ok = reg_or_none(a0) && reg(a1) && reg(a2) && reg(a3); break;
      case OP_NEW_CLASS_MEMBER: ok = reg(a1) && reg(a2) && reg(a3); break;
      case OP_DELETE_SLOT:
      case OP_HAS_SLOT:
      case OP_INSTANCE_OF:
      case OP_MULTIPLY:
      case OP_DIVIDE:
      case OP_MODULO:
      case OP_BITWISE: ok = reg(a0) && reg(a1) && reg(a2); break;
      // With bit 0x80 set, operand 1 is not checked as a register number.
      case OP_COMPARE: ok = reg(a0) && ((a3 & 0x80) || reg(a1)) && reg(a2); break;
      case OP_EQUAL:
      case OP_NOT_EQUAL: ok = reg(a0) && (a3 ? lit(a1) : reg(a1)) && reg(a2); break;
      case OP_ADD:
      case OP_SUBTRACT: ok = reg(a0) && (a3 ? a3 == 1 : reg(a1)) && reg(a2); break;
      case OP_ARRAY_APPEND: ok = reg(a0) && a2 <= APPEND_BOOL && (a2 != APPEND_FROM_STACK || reg(a1)) &&
                                 (a2 != APPEND_LITERAL || lit(a1)); break;
      // Operand 1 packs two registers, one in each half: 0x00030005 means registers 3 and 5. Bit
      // 0x80 of operand 3 decides whether operand 2 is a literal or a register.
      case OP_COMPOUND_ARITH: ok = reg(a0) && reg(a1 >> 16) && reg(a1 & 0xFFFF) && ((a3 & 0x80) ? lit(a2) : reg(a2)); break;
      case OP_INCREMENT_SLOT:
      case OP_POST_INCREMENT_SLOT: ok = reg(a0) && reg(a1) && reg(a2); break;
      case OP_INCREMENT_LOCAL:
      case OP_POST_INCREMENT_LOCAL: ok = reg(a0) && reg(a1); break;
      case OP_RETURN: ok = a0 == 255 || reg(a1); break;
      case OP_MAKE_CLOSURE: ok = reg(a0) && a1 >= 0 && a1 < f->_nfunctions; break;
      case OP_YIELD: ok = (a1 == 255 || reg(a1)) && a2 <= ss; break;
      case OP_JUMP: ok = dest(i + 1 + a1); break;
      case OP_JUMP_IF_FALSE: ok = reg(a0) && dest(i + 1 + a1); break;
      case OP_COMPARE_JUMP: ok = ((a3 & 0x80) || reg(a0)) && reg(a2) && dest(i + 1 + a1); break;
      case OP_LOGICAL_AND:
      case OP_LOGICAL_OR:
      case OP_NULL_COALESCE: ok = reg(a0) && reg(a2) && dest(i + 1 + a1); break;
      // Three neighbouring registers starting at operand 2 must fit in the frame. Besides the jump
      // target, the instruction two places on must exist.
      case OP_FOREACH_NEXT: ok = reg(a0) && a2 + 3 <= ss && dest(i + 1 + a1) && dest(i + 2); break;
      case OP_FOREACH_GENERATOR_CHECK: ok = reg(a0) && dest(i + a1); break;
      case OP_PUSH_TRAP: ok = reg(a0) && dest(i + 1 + a1); break;
      case OP_POP_TRAPS: break;
      case OP_THROW: ok = reg(a0); break;
      case OP_CLOSE_OUTERS: ok = reg(a1); break;
      default: break; // codes above 63 execute as nothing
    }
    if (!ok)
      return false;
  }
  // Control must never run past the last instruction.
  const uint8_t last = f->_instructions[n - 1].op;
  // A closing jump is acceptable because its target has already been checked above. Other final
  // instructions could fall through to an index that does not exist.
  return last == OP_RETURN || last == OP_JUMP || last == OP_THROW;
}

static bool load_proto(SDVM *v, SDUserPointer up, SDREADFUNC read, SDObjectPtr &ret, int depth)
{
  if (depth > SD_STREAM_MAX_DEPTH)
  {
    v->Raise_Error("%s", msg_corrupted);
    return false;
  }
  SDObjectPtr sourcename, name, o;
  if (!CheckTag(v, read, up, SD_CLOSURESTREAM_PART) || !ReadObject(v, up, read, sourcename) ||
      !ReadObject(v, up, read, name) || !CheckTag(v, read, up, SD_CLOSURESTREAM_PART))
    return false;
  SDInteger c[9];
  if (!safe_read(v, read, up, c, sizeof(c)))
    return false;
  const SDInteger flags = c[0], nliterals = c[1], nparameters = c[2], noutervalues = c[3], nlocalvarinfos = c[4],
                  nlineinfos = c[5], ndefaultparams = c[6], ninstructions = c[7], nfunctions = c[8];
  // Starts at 1 because the first entry holds feature flags, not a count. The limits keep the size
  // arithmetic and the casts in BlockSize within a sensible range.
  for (int i = 1; i < 9; i++)
    if (c[i] < 0 || c[i] > SD_STREAM_MAX_COUNT)
    {
      v->Raise_Error("%s", msg_corrupted);
      return false;
    }

  // Create constructs the reference arrays as empty objects, so a record that breaks off halfway
  // can still be released normally.
  SDFunctionProto *f = SDFunctionProto::Create(v->_sharedstate, ninstructions, nliterals, nparameters, nfunctions,
    noutervalues, nlineinfos, nlocalvarinfos, ndefaultparams);
  SDObjectPtr proto(f); // released on any failure below
  f->_lang_features = flags;
  // These arrays hold plain data that construction may leave unset; zeroing gives them defined
  // contents until the stream fills them.
  memset((void *)f->_instructions, 0, size_t(ninstructions) * sizeof(SDInstruction));
  memset((void *)f->_lineinfos, 0, size_t(nlineinfos) * sizeof(SDLineInfo));
  memset((void *)f->_defaultparams, 0, size_t(ndefaultparams) * sizeof(SDInteger));
  f->_sourcename = sourcename;
  f->_name = name;
  const SDChar *src = sd_type(sourcename) == OT_STRING ? _stringval(sourcename) : "";
  // This is a bare pointer that owns nothing. Without an entry function it points into the string
  // that _sourcename keeps alive.
  f->_sourcename_ptr = sd_perpetuate_entry ? sd_perpetuate_entry(v, src) : src;

  if (!CheckTag(v, read, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < nliterals; i++)
    if (!ReadObject(v, up, read, f->_literals[i]))
      return false;
  if (!CheckTag(v, read, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < nparameters; i++)
    if (!ReadObject(v, up, read, f->_parameters[i]))
      return false;
  if (!CheckTag(v, read, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < noutervalues; i++)
  {
    SDInteger type;
    SDObjectPtr osrc, oname;
    if (!safe_read(v, read, up, &type, sizeof(type)) || !ReadObject(v, up, read, osrc) || !ReadObject(v, up, read, oname))
      return false;
    f->_outervalues[i]._name = oname;
    f->_outervalues[i]._src = osrc;
    f->_outervalues[i]._type = type;
  }
  if (!CheckTag(v, read, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < nlocalvarinfos; i++)
  {
    SDLocalVarInfo &lvi = f->_localvarinfos[i];
    if (!ReadObject(v, up, read, lvi._name) || !safe_read(v, read, up, &lvi._pos, sizeof(SDInteger)) ||
        !safe_read(v, read, up, &lvi._start_op, sizeof(SDInteger)) || !safe_read(v, read, up, &lvi._end_op, sizeof(SDInteger)))
      return false;
  }
  if (!CheckTag(v, read, up, SD_CLOSURESTREAM_PART) ||
      !safe_read(v, read, up, f->_lineinfos, SDInteger(sizeof(SDLineInfo)) * nlineinfos) ||
      !CheckTag(v, read, up, SD_CLOSURESTREAM_PART) ||
      !safe_read(v, read, up, f->_defaultparams, SDInteger(sizeof(SDInteger)) * ndefaultparams) ||
      !CheckTag(v, read, up, SD_CLOSURESTREAM_PART) ||
      !safe_read(v, read, up, f->_instructions, SDInteger(sizeof(SDInstruction)) * ninstructions) ||
      !CheckTag(v, read, up, SD_CLOSURESTREAM_PART))
    return false;
  for (SDInteger i = 0; i < nfunctions; i++)
  {
    // The result passes through o, so a slot in _functions is filled only with a prototype that
    // has loaded completely.
    if (!load_proto(v, up, read, o, depth + 1))
      return false;
    f->_functions[i] = o;
  }
  uint8_t gen;
  if (!safe_read(v, read, up, &f->_stacksize, sizeof(SDInteger)) || !safe_read(v, read, up, &gen, sizeof(gen)) ||
      !safe_read(v, read, up, &f->_varparams, sizeof(SDInteger)))
    return false;
  // The flag is written as 0 or 1, so another value means damaged data and is refused instead of
  // being read as true.
  if (gen > 1)
  {
    v->Raise_Error("%s", msg_corrupted);
    return false;
  }
  f->_bgenerator = gen != 0;
  ret = proto;
  return true;
}

// Nested prototypes are checked against their parent, whose stack size the stream gives only after them.
static bool verify_tree(const SDFunctionProto *f, const SDFunctionProto *parent)
{
  // The parent is checked before its children, so the stack size and capture count they are
  // compared with have already been accepted. This check also confirms that the entries of
  // _functions are prototypes, which the cast below relies on.
  if (!verify_code(f, parent))
    return false;
  for (SDInteger i = 0; i < f->_nfunctions; i++)
    if (!verify_tree(_funcproto(f->_functions[i]), f))
      return false;
  return true;
}

// Loading and checking are separate passes, and ret is set only after both succeed, so a caller
// does not receive a prototype that failed the checks. verify_tree reports no error of its own, so
// it is raised here; load_proto has already raised one when it fails.
bool SDFunctionProto::Load(SDVM *v, SDUserPointer up, SDREADFUNC read, SDObjectPtr &ret)
{
  SDObjectPtr proto;
  if (!load_proto(v, up, read, proto, 0))
    return false;
  if (!verify_tree(_funcproto(proto), nullptr))
  {
    v->Raise_Error("%s", msg_corrupted);
    return false;
  }
  ret = proto;
  return true;
}
