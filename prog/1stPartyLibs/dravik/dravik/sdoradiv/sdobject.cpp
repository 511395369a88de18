#include "sdarray.h"
#include "sdclass.h"
#include "sdclosure.h"
#include "sdobject.h"
#include "sdstate.h"
#include "sdtable.h"
#include "sduserdata.h"

#include <kernel/vestaAssert.h>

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

SDInteger TranslateIndex(const SDObject &idx)
{
  switch (sd_type(idx))
  {
    case OT_NULL: return 0;
    case OT_INTEGER: return _integer(idx);
    default: VES_ASSERT_FAIL(nullptr); return 0;
  }
}

SDRefCounted::~SDRefCounted()
{
  if (_weakref)
  {
    _weakref->_obj._type = OT_NULL;
    _weakref->_obj._unVal.raw = 0;
  }
}

SDWeakRef *SDRefCounted::GetWeakRef(SDAllocContextT *ctx, SDObjectType type, uint8_t flags)
{
  if (!_weakref)
  {
    _weakref = sd_new<SDWeakRef>(ctx);
    _weakref->_obj._type = type;
    _weakref->_obj._flags = flags;
    _weakref->_obj._unVal.raw = 0;
    _weakref->_obj._unVal.pRefCounted = this;
    _weakref->_alloc_ctx = ctx;
  }
  return _weakref;
}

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

void SDCollectable::AddToChain(SDCollectable **chain, SDCollectable *c)
{
  c->_prev = nullptr;
  c->_next = *chain;
  if (*chain)
    (*chain)->_prev = c;
  *chain = c;
}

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

bool SDDelegable::SetDelegate(SDTable *t)
{
  if (t == this)
    return false;
  if (t)
  {
    for (SDTable *d = t->_delegate; d; d = d->_delegate)
      if (d == this)
        return false;
    t->_uiRef++;
  }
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
  SDInteger total = size + 8;
  void *mem = sd_vm_malloc(ss->_alloc_ctx, HeaderSize() + size_t(total));
  return new (mem) SDUserData(ss, total);
}

void SDUserData::Release()
{
  if (_hook)
    _hook(Payload(), _size);
  SDInteger size = _size; // the hook may have changed it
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
    _delegate->Mark(chain);
}

// Function prototypes

SDFunctionProto::SDFunctionProto(SDSharedState *ss) : SDCollectable(ss), _alloc_ctx(ss->_alloc_ctx) {}

size_t SDFunctionProto::BlockSize(SDInteger ninstructions, SDInteger nliterals, SDInteger nparameters, SDInteger nfunctions,
  SDInteger noutervalues, SDInteger nlineinfos, SDInteger nlocalvarinfos, SDInteger ndefaultparams)
{
  return sizeof(SDFunctionProto) + size_t(ninstructions) * sizeof(SDInstruction) +
         size_t(nliterals + nparameters + nfunctions) * sizeof(SDObjectPtr) + size_t(noutervalues) * sizeof(SDOuterVar) +
         size_t(nlineinfos) * sizeof(SDLineInfo) + size_t(nlocalvarinfos) * sizeof(SDLocalVarInfo) +
         size_t(ndefaultparams) * sizeof(SDInteger);
}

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

void SDFunctionProto::Release()
{
  destroy_array(_literals, _nliterals);
  destroy_array(_parameters, _nparameters);
  destroy_array(_functions, _nfunctions);
  destroy_array(_outervalues, _noutervalues);
  destroy_array(_localvarinfos, _nlocalvarinfos);
  size_t size = BlockSize(_ninstructions, _nliterals, _nparameters, _nfunctions, _noutervalues, _nlineinfos, _nlocalvarinfos,
    _ndefaultparams);
  SDAllocContextT *ctx = _alloc_ctx;
  this->~SDFunctionProto();
  sd_vm_free(ctx, this, size);
}

void SDFunctionProto::Finalize()
{
  for (SDInteger i = 0; i < _nliterals; i++)
    _literals[i].Null();
}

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

SDClosure::SDClosure(SDSharedState *ss, SDFunctionProto *func, SDWeakRef *root) : SDCollectable(ss), _root(root), _function(func)
{
  func->_uiRef++;
  root->_uiRef++;
}

SDClosure *SDClosure::Create(SDSharedState *ss, SDFunctionProto *func, SDWeakRef *root)
{
  SDClosure *c = new (sd_vm_malloc(ss->_alloc_ctx, BlockSize(func))) SDClosure(ss, func, root);
  char *p = (char *)c + sizeof(SDClosure);
  c->_outervalues = place_array<SDObjectPtr>(p, func->_noutervalues);
  c->_defaultparams = place_array<SDObjectPtr>(p, func->_ndefaultparams);
  return c;
}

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
    _base->Mark(chain);
  _function->Mark(chain);
  for (SDInteger i = 0; i < _function->_noutervalues; i++)
    SDSharedState::MarkObject(_outervalues[i], chain);
  for (SDInteger i = 0; i < _function->_ndefaultparams; i++)
    SDSharedState::MarkObject(_defaultparams[i], chain);
}

SDNativeClosure::SDNativeClosure(SDSharedState *ss, SDFUNCTION func, SDInteger nouters) :
  SDCollectable(ss), _typecheck(ss->_alloc_ctx), _noutervalues(SDUnsignedInteger(nouters)), _function(func)
{}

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
  SDInteger size = v->_top - v->_stackbase;
  _stack.resize(uint64_t(size));
  SDObject self = v->_stack[uint64_t(v->_stackbase)];
  // a suspended generator does not keep its `this` alive
  if (ISREFCOUNTED(sd_type(self)))
    _stack._vals[0] = SDObjectPtr(_refcounted(self)->GetWeakRef(_sharedstate->_alloc_ctx, sd_type(self), self._flags));
  else
    _stack._vals[0] = self;
  for (SDInteger n = 1; n < target && n < size; n++)
    _stack._vals[n] = v->_stack[uint64_t(v->_stackbase + n)];
  for (SDInteger j = 0; j < size; j++)
    v->_stack[uint64_t(v->_stackbase + j)].Null();
  _ci = *v->ci;
  _ci._generator = nullptr;
  for (SDInteger i = 0; i < _ci._etraps; i++)
  {
    _etraps.push_back(v->_etraps.top());
    v->_etraps.pop_back();
    SDExceptionTrap &et = _etraps.back();
    et._stackbase -= v->_stackbase;
    et._stacksize -= v->_stackbase;
  }
  _state = eSuspended;
  return true;
}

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
    target = SDInteger(&dest - &(v->_stack._vals[v->_stackbase]));
    VES_ASSERT(target>=0 && target<=255);
  }
  SDInteger newbase = v->_top;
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
  SDObject self = _stack._vals[0];
  v->_stack[uint64_t(v->_stackbase)] = sd_type(self) == OT_WEAKREF ? _weakref(self)->_obj : self;
  for (SDInteger n = 1; n < size; n++)
  {
    v->_stack[uint64_t(v->_stackbase + n)] = _stack._vals[n];
    _stack._vals[n].Null();
  }
  _state = eRunning;
  if (v->_debughook)
    v->CallDebugHook('c');
  return true;
}
