#pragma once
// Script classes and their instances.

#include "sdtable.h"

typedef SDObjectPtr SDClassMember;
typedef sdvector<SDClassMember> SDClassMemberVec;

// Member index stored in a class's members table.
#define MEMBER_TYPE_METHOD 0x01000000
#define MEMBER_TYPE_FIELD  0x02000000
#define MEMBER_MAX_COUNT   0x00FFFFFF

#define _ismethod(o)     (_integer(o) & MEMBER_TYPE_METHOD)
#define _isfield(o)      (_integer(o) & MEMBER_TYPE_FIELD)
#define _make_method_idx(i) (SDInteger(MEMBER_TYPE_METHOD | (i)))
#define _make_field_idx(i)  (SDInteger(MEMBER_TYPE_FIELD | (i)))
#define _member_type(o)  (_integer(o) & 0xFF000000)
#define _member_idx(o)   (_integer(o) & 0x00FFFFFF)

struct SDInstance;

struct SDClass : public SDCollectable
{
  SDTable *_members;
  SDClass *_base;
  SDClassMemberVec _defaultvalues;
  SDClassMemberVec _methods;
  SDObjectPtr _metamethods[MT_LAST];
  SDUserPointer _typetag = nullptr;
  SDRELEASEHOOK _hook = nullptr;
  bool _locked = false;
  SDInteger _constructoridx = -1;
  SDInteger _udsize = 0;

  static SDClass *Create(SDSharedState *ss, SDClass *base);
  // False when the class is locked and the member is neither static nor a function.
  bool NewSlot(SDSharedState *ss, const SDObjectPtr &key, const SDObjectPtr &val, bool bstatic);
  bool Get(const SDObjectPtr &key, SDObjectPtr &val) const
  {
    if (_members->Get(key, val))
    {
      if (_isfield(val))
        val = _realval(_defaultvalues[uint64_t(_member_idx(val))]);
      else
        val = _methods[uint64_t(_member_idx(val))];
      return true;
    }
    return false;
  }
  SDInteger Next(const SDObjectPtr &refpos, SDObjectPtr &outkey, SDObjectPtr &outval);
  SDInstance *CreateInstance();
  void Lock()
  {
    _locked = true;
    if (_base)
      _base->Lock();
  }

  void Release() override;
  SDObjectType GetType() override { return OT_CLASS; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override;

  SDClass(SDSharedState *ss, SDClass *base);
  ~SDClass() override;
};

struct SDInstance : public SDDelegable
{
  SDClass *_class;
  SDUserPointer _userpointer = nullptr;
  SDRELEASEHOOK _hook = nullptr;
  SDAllocContextT *_alloc_ctx;
  SDInteger _memsize;
  SDObjectPtr _values[1]; // one per field of the class, at least one, in the same block

  static size_t BlockSize(SDUnsignedInteger nfields, SDInteger udsize)
  {
    return sizeof(SDInstance) + size_t(nfields ? nfields - 1 : 0) * sizeof(SDObjectPtr) + size_t(udsize);
  }
  SDInstance(SDSharedState *ss, SDClass *c, SDInteger memsize);
  SDInstance(SDSharedState *ss, SDInstance *c, SDInteger memsize);
  ~SDInstance() override;

  bool Get(const SDObjectPtr &key, SDObjectPtr &val) const
  {
    if (_class && _class->_members->Get(key, val))
    {
      if (_isfield(val))
        val = _realval(Values()[_member_idx(val)]);
      else
        val = _class->_methods[uint64_t(_member_idx(val))];
      return true;
    }
    return false;
  }
  bool Set(const SDObjectPtr &key, const SDObjectPtr &val)
  {
    SDObjectPtr idx;
    if (_class && _class->_members->Get(key, idx) && _isfield(idx))
    {
      Values()[_member_idx(idx)] = val;
      return true;
    }
    return false;
  }
  SDObjectPtr *Values() { return _values; }
  const SDObjectPtr *Values() const { return _values; }
  bool InstanceOf(SDClass *trg) const;
  bool GetMetaMethod(SDVM *v, SDMetaMethod mm, SDObjectPtr &res) override;

  void Release() override;
  SDObjectType GetType() override { return OT_INSTANCE; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override;

private:
  void Init(SDSharedState *ss);
};
