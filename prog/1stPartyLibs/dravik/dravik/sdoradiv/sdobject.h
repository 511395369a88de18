#pragma once
// The value record, the object base classes and their counting rules.

#include <sdoradiv.h>

#include "sdutils.h"

struct SDSharedState;

// Index of a metamethod: classes keep theirs in an array in this order.
enum SDMetaMethod
{
  MT_ADD = 0,
  MT_SUB = 1,
  MT_MUL = 2,
  MT_DIV = 3,
  MT_UNM = 4,
  MT_MODULO = 5,
  MT_SET = 6,
  MT_GET = 7,
  MT_TYPEOF = 8,
  MT_NEXTI = 9,
  MT_CMP = 10,
  MT_CALL = 11,
  MT_CLONED = 12,
  MT_NEWSLOT = 13,
  MT_DELSLOT = 14,
  MT_TOSTRING = 15,
  MT_NEWMEMBER = 16,
  MT_INHERITED = 17,
  MT_LAST = 18
};

// Mark bit of the reference count while a collection runs; a marked count never reads 1.
constexpr SDUnsignedInteger MARK_FLAG = 0x80000000u;

#define sd_type(o)           ((o)._type)
#define sd_isnumeric(o)      ((o)._type & SDOBJECT_NUMERIC)
#define sd_iscanbefalse(o)   ((o)._type & SDOBJECT_CANBEFALSE)
#define sd_isdelegable(o)    ((o)._type & SDOBJECT_DELEGABLE)
#define sd_isimmutable(o)    (((o)._flags & SDOBJ_FLAG_IMMUTABLE) != 0)
#define _rawval(o)           ((o)._unVal.raw)
#define _integer(o)          ((o)._unVal.nInteger)
#define _float(o)            ((o)._unVal.fFloat)
#define _string(o)           ((o)._unVal.pString)
#define _table(o)            ((o)._unVal.pTable)
#define _array(o)            ((o)._unVal.pArray)
#define _userdata(o)         ((o)._unVal.pUserData)
#define _userpointer(o)      ((o)._unVal.pUserPointer)
#define _closure(o)          ((o)._unVal.pClosure)
#define _nativeclosure(o)    ((o)._unVal.pNativeClosure)
#define _generator(o)        ((o)._unVal.pGenerator)
#define _funcproto(o)        ((o)._unVal.pFunctionProto)
#define _class(o)            ((o)._unVal.pClass)
#define _instance(o)         ((o)._unVal.pInstance)
#define _weakref(o)          ((o)._unVal.pWeakRef)
#define _outer(o)            ((o)._unVal.pOuter)
#define _thread(o)           ((o)._unVal.pThread)
#define _refcounted(o)       ((o)._unVal.pRefCounted)
#define _delegable(o)        ((o)._unVal.pDelegable)
#define _stringval(o)        (_string(o)->_val)
#define _realval(o)          (sd_type(o) != OT_WEAKREF ? (SDObject)(o) : _weakref(o)->_obj)

struct SDWeakRef;

// The counting of value records is on every path of the interpreter; these stay inline even in its
// (large) loop function, where gcc would otherwise call them.
#if defined(__GNUC__)
#define SD_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SD_ALWAYS_INLINE inline
#endif

struct SDRefCounted
{
  SDUnsignedInteger _uiRef = 0;
  SDWeakRef *_weakref = nullptr;

  SDRefCounted() = default;
  SDRefCounted(const SDRefCounted &) = delete;
  SDRefCounted &operator=(const SDRefCounted &) = delete;
  virtual ~SDRefCounted();
  virtual void Release() = 0;

  // The first request fixes the type tag and flags byte of the weak reference for the object's life.
  SDWeakRef *GetWeakRef(SDAllocContextT *ctx, SDObjectType type, uint8_t flags);
};

SD_ALWAYS_INLINE void __AddRef(SDObjectType type, const SDObjectValue &v)
{
  if (ISREFCOUNTED(type))
    v.pRefCounted->_uiRef++;
}

SD_ALWAYS_INLINE void __Release(SDObjectType type, const SDObjectValue &v)
{
  if (ISREFCOUNTED(type) && --v.pRefCounted->_uiRef == 0)
    v.pRefCounted->Release();
}

// Counted value record; same layout as SDObject.
struct SDObjectPtr : public SDObject
{
  SD_ALWAYS_INLINE SDObjectPtr()
  {
    _type = OT_NULL;
    _flags = 0;
    _unVal.raw = 0;
  }
  SD_ALWAYS_INLINE SDObjectPtr(const SDObjectPtr &o) { set_raw(o); }
  SD_ALWAYS_INLINE SDObjectPtr(const SDObject &o) { set_raw(o); }
  SDObjectPtr(SDObjectType t, SDRefCounted *p)
  {
    _type = t;
    _flags = 0;
    _unVal.raw = 0;
    _unVal.pRefCounted = p;
    __AddRef(_type, _unVal);
  }
#define SD_OBJECT_PTR_FROM(cls, tag, field) \
  SDObjectPtr(cls *x)                       \
  {                                         \
    _type = tag;                            \
    _flags = 0;                             \
    _unVal.raw = 0;                         \
    _unVal.field = x;                       \
    __AddRef(_type, _unVal);                \
  }                                         \
  SD_ALWAYS_INLINE SDObjectPtr &operator=(cls *x) \
  {                                         \
    SDObjectType ot = _type;                \
    SDObjectValue ov = _unVal;              \
    _type = tag;                            \
    _flags = 0;                             \
    _unVal.raw = 0;                         \
    _unVal.field = x;                       \
    __AddRef(tag, _unVal);                  \
    __Release(ot, ov);                      \
    return *this;                           \
  }
  SD_OBJECT_PTR_FROM(SDTable, OT_TABLE, pTable)
  SD_OBJECT_PTR_FROM(SDClass, OT_CLASS, pClass)
  SD_OBJECT_PTR_FROM(SDInstance, OT_INSTANCE, pInstance)
  SD_OBJECT_PTR_FROM(SDArray, OT_ARRAY, pArray)
  SD_OBJECT_PTR_FROM(SDClosure, OT_CLOSURE, pClosure)
  SD_OBJECT_PTR_FROM(SDNativeClosure, OT_NATIVECLOSURE, pNativeClosure)
  SD_OBJECT_PTR_FROM(SDOuter, OT_OUTER, pOuter)
  SD_OBJECT_PTR_FROM(SDGenerator, OT_GENERATOR, pGenerator)
  SD_OBJECT_PTR_FROM(SDString, OT_STRING, pString)
  SD_OBJECT_PTR_FROM(SDUserData, OT_USERDATA, pUserData)
  SD_OBJECT_PTR_FROM(SDWeakRef, OT_WEAKREF, pWeakRef)
  SD_OBJECT_PTR_FROM(SDVM, OT_THREAD, pThread)
  SD_OBJECT_PTR_FROM(SDFunctionProto, OT_FUNCPROTO, pFunctionProto)
#undef SD_OBJECT_PTR_FROM
  SD_ALWAYS_INLINE SDObjectPtr(SDInteger n) { set_scalar(OT_INTEGER, uint64_t(n)); }
  SD_ALWAYS_INLINE SDObjectPtr(int32_t n) { set_scalar(OT_INTEGER, uint64_t(SDInteger(n))); }
  SD_ALWAYS_INLINE SDObjectPtr(SDFloat f)
  {
    set_scalar(OT_FLOAT, 0);
    _unVal.fFloat = f;
  }
  SD_ALWAYS_INLINE SDObjectPtr(bool b) { set_scalar(OT_BOOL, b ? 1 : 0); }
  SDObjectPtr(SDUserPointer p)
  {
    set_scalar(OT_USERPOINTER, 0);
    _unVal.pUserPointer = p;
  }
  SD_ALWAYS_INLINE ~SDObjectPtr() { __Release(_type, _unVal); }

  // The new reference is added before the old one is dropped, so self-assignment is safe. A register
  // written again with the object it holds (a loop's `this`, the method it calls) needs no counting.
  SD_ALWAYS_INLINE SDObjectPtr &operator=(const SDObject &o)
  {
    SDObjectType ot = _type;
    SDObjectValue ov = _unVal;
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    if (ISREFCOUNTED(ot) && ot == _type && ov.raw == _unVal.raw)
      return *this;
    __AddRef(_type, _unVal);
    __Release(ot, ov);
    return *this;
  }
  SD_ALWAYS_INLINE SDObjectPtr &operator=(const SDObjectPtr &o) { return *this = static_cast<const SDObject &>(o); }
  SD_ALWAYS_INLINE SDObjectPtr &operator=(SDInteger n) { return *this = SDObjectPtr(n); }
  SD_ALWAYS_INLINE SDObjectPtr &operator=(int32_t n) { return *this = SDObjectPtr(n); }
  SD_ALWAYS_INLINE SDObjectPtr &operator=(SDFloat f) { return *this = SDObjectPtr(f); }
  SD_ALWAYS_INLINE SDObjectPtr &operator=(bool b) { return *this = SDObjectPtr(b); }
  SDObjectPtr &operator=(SDUserPointer p) { return *this = SDObjectPtr(p); }

  // Takes the reference o holds and leaves o null; o must be another record.
  SD_ALWAYS_INLINE void MoveFrom(SDObjectPtr &o)
  {
    SDObjectType ot = _type;
    SDObjectValue ov = _unVal;
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._flags = 0;
    o._unVal.raw = 0;
    __Release(ot, ov);
  }

  SD_ALWAYS_INLINE void Null()
  {
    SDObjectType ot = _type;
    SDObjectValue ov = _unVal;
    _type = OT_NULL;
    _flags = 0;
    _unVal.raw = 0;
    __Release(ot, ov);
  }

private:
  SD_ALWAYS_INLINE void set_raw(const SDObject &o)
  {
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    __AddRef(_type, _unVal);
  }
  SD_ALWAYS_INLINE void set_scalar(SDObjectType t, uint64_t raw)
  {
    _type = t;
    _flags = 0;
    _unVal.raw = raw;
  }
};

// Does not count the object it refers to; the object's destructor turns the referred value to null.
struct SDWeakRef : public SDRefCounted
{
  SDObject _obj;
  SDAllocContextT *_alloc_ctx;
  void Release() override;
};

struct SDCollectable : public SDRefCounted
{
  SDCollectable *_next = nullptr;
  SDCollectable *_prev = nullptr;
  SDSharedState *_sharedstate;

  explicit SDCollectable(SDSharedState *ss);
  ~SDCollectable() override;
  virtual SDObjectType GetType() = 0;
  virtual void Mark(SDCollectable **chain) = 0;
  // Drops every reference the object holds; it stays usable as an empty shell.
  virtual void Finalize() = 0;

  void UnMark() { _uiRef &= ~MARK_FLAG; }
  static void AddToChain(SDCollectable **chain, SDCollectable *c);
  static void RemoveFromChain(SDCollectable **chain, SDCollectable *c);
};

struct SDDelegable : public SDCollectable
{
  SDTable *_delegate = nullptr;

  explicit SDDelegable(SDSharedState *ss) : SDCollectable(ss) {}
  bool SetDelegate(SDTable *t);
  virtual bool GetMetaMethod(SDVM *v, SDMetaMethod mm, SDObjectPtr &res);
};

const char *IdType2Name(SDObjectType type);
const char *GetTypeName(const SDObject &o);
SDInteger TranslateIndex(const SDObject &idx);

typedef sdvector<SDObjectPtr> SDObjectPtrVec;
typedef sdvector<SDInteger> SDIntVec;
