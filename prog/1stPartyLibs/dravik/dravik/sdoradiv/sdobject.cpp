#include "sdarray.h"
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
