#include "sdclass.h"

#include "sdclosure.h"
#include "sdstate.h"

#include <kernel/vestaAssert.h>

SDClass::SDClass(SDSharedState *ss, SDClass *base) :
  SDCollectable(ss), _members(nullptr), _base(nullptr), _defaultvalues(ss->_alloc_ctx), _methods(ss->_alloc_ctx)
{
  if (base)
  {
    _constructoridx = base->_constructoridx;
    _udsize = base->_udsize;
    _defaultvalues.copy(base->_defaultvalues);
    _methods.copy(base->_methods);
    for (int i = 0; i < MT_LAST; i++)
      _metamethods[i] = base->_metamethods[i];
    _base = base;
    base->_uiRef++;
    _members = base->_members->Clone(); // member indices keep their meaning
  }
  else
    _members = SDTable::Create(ss, 0);
  _members->_uiRef++;
}

SDClass *SDClass::Create(SDSharedState *ss, SDClass *base) { return sd_new<SDClass>(ss->_alloc_ctx, ss, base); }

SDClass::~SDClass() { Finalize(); }

void SDClass::Finalize()
{
  for (uint64_t i = 0; i < _defaultvalues.size(); i++)
    _defaultvalues[i].Null(); // the count stays: instances release their own values by it
  _methods.resize(0);
  for (int i = 0; i < MT_LAST; i++)
    _metamethods[i].Null();
  if (_members)
  {
    SDTable *m = _members;
    _members = nullptr;
    SDObjectValue v;
    v.raw = 0;
    v.pTable = m;
    __Release(OT_TABLE, v);
  }
  if (_base)
  {
    SDClass *b = _base;
    _base = nullptr;
    SDObjectValue v;
    v.raw = 0;
    v.pClass = b;
    __Release(OT_CLASS, v);
  }
}

void SDClass::Release()
{
  if (_hook)
    _hook(_typetag, 0);
  sd_delete(_sharedstate->_alloc_ctx, this);
}

void SDClass::Mark(SDCollectable **chain)
{
  if (_uiRef & MARK_FLAG)
    return;
  _uiRef |= MARK_FLAG;
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
  if (_members)
    SDSharedState::MarkCollectable(_members, chain);
  if (_base)
    SDSharedState::MarkCollectable(_base, chain);
  for (uint64_t i = 0; i < _defaultvalues.size(); i++)
    SDSharedState::MarkObject(_defaultvalues[i], chain);
  for (uint64_t i = 0; i < _methods.size(); i++)
    SDSharedState::MarkObject(_methods[i], chain);
  for (int i = 0; i < MT_LAST; i++)
    SDSharedState::MarkObject(_metamethods[i], chain);
}

bool SDClass::NewSlot(SDSharedState *ss, const SDObjectPtr &key, const SDObjectPtr &val, bool bstatic)
{
  bool belongs_to_static_table = sd_type(val) == OT_CLOSURE || sd_type(val) == OT_NATIVECLOSURE || bstatic;
  if (_locked && !belongs_to_static_table)
    return false;
  SDObjectPtr temp;
  if (_members->Get(key, temp) && _isfield(temp))
  {
    _defaultvalues[uint64_t(_member_idx(temp))] = val;
    return true;
  }
  if (!belongs_to_static_table)
  {
    _members->NewSlot(key, SDObjectPtr(_make_field_idx(SDInteger(_defaultvalues.size()))));
    _defaultvalues.push_back(val);
    return true;
  }
  if (sd_type(val) == OT_CLOSURE || sd_type(val) == OT_NATIVECLOSURE)
  {
    SDInteger mmidx = ss->GetMetaMethodIdxByName(key);
    if (mmidx != -1)
    {
      _metamethods[mmidx] = val;
      return true;
    }
  }
  SDObjectPtr theval = val;
  if (_base && sd_type(val) == OT_CLOSURE)
  {
    SDClosure *c = _closure(val)->Clone(); // the copy knows where `base` points for this class
    c->_base = _base;
    _base->_uiRef++;
    theval = c;
  }
  if (sd_type(temp) == OT_NULL)
  {
    if (sd_type(key) == OT_STRING && _string(key) == _string(ss->_constructoridx))
      _constructoridx = SDInteger(_methods.size());
    _members->NewSlot(key, SDObjectPtr(_make_method_idx(SDInteger(_methods.size()))));
    _methods.push_back(theval);
  }
  else
    _methods[uint64_t(_member_idx(temp))] = theval;
  return true;
}

SDInteger SDClass::Next(const SDObjectPtr &refpos, SDObjectPtr &outkey, SDObjectPtr &outval)
{
  SDObjectPtr oval;
  SDInteger idx = _members->Next(false, refpos, outkey, oval);
  if (idx != -1)
  {
    if (_ismethod(oval))
      outval = _methods[uint64_t(_member_idx(oval))];
    else
      outval = _realval(_defaultvalues[uint64_t(_member_idx(oval))]);
  }
  return idx;
}

SDInstance *SDClass::CreateInstance()
{
  if (!_locked)
    Lock();
  size_t size = SDInstance::BlockSize(_defaultvalues.size(), _udsize);
  SDInstance *inst = new (sd_vm_malloc(_sharedstate->_alloc_ctx, size)) SDInstance(_sharedstate, this, SDInteger(size));
  if (_udsize)
    inst->_userpointer = (char *)inst + size - size_t(_udsize);
  return inst;
}

// Instances

void SDInstance::Init(SDSharedState *ss)
{
  _userpointer = nullptr;
  _hook = nullptr;
  _alloc_ctx = ss->_alloc_ctx;
  _class->_uiRef++;
  _delegate = _class->_members; // not counted: the class holds it
}

SDInstance::SDInstance(SDSharedState *ss, SDClass *c, SDInteger memsize) : SDDelegable(ss), _memsize(memsize)
{
  _class = c;
  SDObjectPtr *vals = Values();
  uint64_t nvalues = _class->_defaultvalues.size();
  for (uint64_t n = 1; n < nvalues; n++) // slot 0 is built with the record
    new (&vals[n]) SDObjectPtr;
  for (uint64_t n = 0; n < nvalues; n++)
    vals[n] = _class->_defaultvalues[n];
  Init(ss);
}

SDInstance::SDInstance(SDSharedState *ss, SDInstance *i, SDInteger memsize) : SDDelegable(ss), _memsize(memsize)
{
  _class = i->_class;
  SDObjectPtr *vals = Values();
  uint64_t nvalues = _class->_defaultvalues.size();
  for (uint64_t n = 1; n < nvalues; n++)
    new (&vals[n]) SDObjectPtr;
  for (uint64_t n = 0; n < nvalues; n++)
    vals[n] = i->Values()[n];
  Init(ss);
}

void SDInstance::Finalize()
{
  if (!_class)
    return;
  uint64_t nvalues = _class->_defaultvalues.size();
  SDClass *c = _class;
  _class = nullptr;
  _delegate = nullptr;
  SDObjectValue v;
  v.raw = 0;
  v.pClass = c;
  __Release(OT_CLASS, v); // may run the class's release hook
  SDObjectPtr *vals = Values();
  for (uint64_t i = 0; i < nvalues; i++)
    vals[i].Null();
}

SDInstance::~SDInstance()
{
  if (_class)
  {
    uint64_t nvalues = _class->_defaultvalues.size();
    Finalize();
    SDObjectPtr *vals = Values();
    for (uint64_t n = 1; n < nvalues; n++)
      vals[n].~SDObjectPtr();
  }
  _delegate = nullptr; // the class's table, never counted here
}

void SDInstance::Release()
{
  _uiRef++; // kept alive while the hook runs
  if (_hook)
    _hook(_userpointer, 0);
  _uiRef--;
  if (_uiRef > 0)
    return; // the hook stored a new reference
  SDInteger size = _memsize;
  SDAllocContextT *ctx = _alloc_ctx;
  this->~SDInstance();
  sd_vm_free(ctx, this, size_t(size));
}

bool SDInstance::InstanceOf(SDClass *trg) const
{
  for (SDClass *parent = _class; parent; parent = parent->_base)
    if (parent == trg)
      return true;
  return false;
}

bool SDInstance::GetMetaMethod(SDVM *, SDMetaMethod mm, SDObjectPtr &res)
{
  if (_class && sd_type(_class->_metamethods[mm]) != OT_NULL)
  {
    res = _class->_metamethods[mm];
    return true;
  }
  return false;
}

void SDInstance::Mark(SDCollectable **chain)
{
  if (_uiRef & MARK_FLAG)
    return;
  _uiRef |= MARK_FLAG;
  RemoveFromChain(&_sharedstate->_gc_chain, this);
  AddToChain(chain, this);
  if (!_class)
    return;
  SDSharedState::MarkCollectable(_class, chain);
  uint64_t nvalues = _class->_defaultvalues.size();
  for (uint64_t i = 0; i < nvalues; i++)
    SDSharedState::MarkObject(Values()[i], chain);
}
