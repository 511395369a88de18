/*
 * Keeps one script value alive for native code by holding a reference on it for the life of the
 * handle. Operations push the held value onto the stack of SdoradivVM::_VM, run the matching sd_
 * call there, and carry results out in new handles or plain values. Copies share the same object,
 * so a write through one handle is seen through the others. The stack is left balanced except by
 * the GetSlot family and between BeginIteration and EndIteration.
 */
#pragma once
// A counted handle on one script value of the calling thread's machine.

#include <sdoradiv.h>

class SdoradivObject
{
public:
  SdoradivObject();
  SdoradivObject(const SdoradivObject &o);
  SdoradivObject(const SDObject &o);
  virtual ~SdoradivObject();

  SdoradivObject &operator=(const SdoradivObject &o);
  SdoradivObject &operator=(int n);
  void Reset();
  // Replaces the held value with the one at idx and takes a reference, so the stack slot may be
  // popped afterwards.
  void AttachToStackObject(int idx);
  SdoradivObject Clone() const;

  SDObjectType GetType() const { return _o._type; }
  bool IsNull() const { return _o._type == OT_NULL; }
  bool IsNumeric() const { return _o._type == OT_INTEGER || _o._type == OT_FLOAT; }
  // Gives null unless the value is a string; numbers are not formatted.
  const SDChar *ToString() const;
  SDInteger ToInteger() const;
  SDFloat ToFloat() const;
  bool ToBool() const;
  bool GetTypeTag(SDUserPointer *typeTag) const;
  int Len() const;
  // The record is lent without a new reference. Copy it into another handle if it must outlast
  // this one.
  const SDObject &GetObjectHandle() const { return _o; }

  bool SetValue(SDInteger key, const SdoradivObject &val);
  bool SetValue(const SDChar *key, const SdoradivObject &val);
  bool SetValue(const SdoradivObject &key, const SdoradivObject &val);
  bool SetValue(SDInteger key, int n);
  bool SetValue(const SDChar *key, int n);
  bool SetValue(SDInteger key, SDInteger n);
  bool SetValue(const SDChar *key, SDInteger n);
  bool SetValue(SDInteger key, float f);
  bool SetValue(const SDChar *key, float f);
  bool SetValue(SDInteger key, const SDChar *s);
  bool SetValue(const SDChar *key, const SDChar *s);
  bool SetValue(SDInteger key, bool b);
  bool SetValue(const SDChar *key, bool b);
  bool SetUserPointer(SDInteger key, SDUserPointer p);
  bool SetUserPointer(const SDChar *key, SDUserPointer p);
  // The address of *typeTag itself, when given, becomes the block's type tag.
  bool NewUserData(const SDChar *key, int size, SDUserPointer *typeTag = nullptr);
  bool NewBlob(SDInteger key, int size);
  bool NewBlob(const SDChar *key, int size);

  SdoradivObject GetValue(SDInteger key) const;
  SdoradivObject GetValue(const SDChar *key) const;
  SDInteger GetInt(SDInteger key) const;
  SDInteger GetInt(const SDChar *key, SDInteger def = 0) const;
  SDFloat GetFloat(SDInteger key) const;
  SDFloat GetFloat(const SDChar *key, SDFloat def = 0.0f) const;
  const SDChar *GetString(SDInteger key) const;
  const SDChar *GetString(const SDChar *key, const SDChar *def = nullptr) const;
  bool GetBool(SDInteger key) const;
  bool GetBool(const SDChar *key, bool def = false) const;
  SDUserPointer GetUserPointer(SDInteger key) const;
  SDUserPointer GetUserPointer(const SDChar *key) const;
  bool Exists(const SDChar *key) const;
  bool GetUserData(const SDChar *key, SDUserPointer *data, SDUserPointer *typeTag) const;
  bool RawGetUserData(const SDChar *key, SDUserPointer *data, SDUserPointer *typeTag) const;
  bool GetBlob(SDInteger key, SDUserPointer *data, SDInteger *size = nullptr) const;
  bool GetBlob(const SDChar *key, SDUserPointer *data, SDInteger *size = nullptr) const;

  // These leave the held value (and on success the slot's value) on the stack for the caller.
  bool GetSlot(SDInteger key) const;
  bool GetSlot(const SDChar *key) const;
  bool RawGetSlot(const SDChar *key) const;

  void ArrayAppend(const SdoradivObject &o);
  void ArrayAppend(bool b);
  void ArrayAppend(int n);
  void ArrayAppend(SDInteger n);
  void ArrayAppend(float f);
  void ArrayAppend(const SDChar *s);
  void ArrayAppendStr(const SDChar *s);
  bool ArrayResize(int newSize);
  bool ArrayExtend(int amount);
  bool ArrayReverse();
  SdoradivObject ArrayPop(bool returnValue = true);

  bool SetDelegate(const SdoradivObject &o);
  SdoradivObject GetDelegate();
  SDUserPointer GetInstanceUP(SDUserPointer typeTag) const;
  bool SetInstanceUP(SDUserPointer p);
  bool BeginIteration();
  // Call it only after BeginIteration returned true, and leave the stack balanced in the loop
  // body, because the container and the iterator lie on top between calls.
  bool Next(SdoradivObject &key, SdoradivObject &value);
  void EndIteration();
  const SDChar *GetTypeName(const SDChar *varName);

private:
  void store(const SDObject &o); // reference on the new value first, then release the old one
  template <class K>
  bool pushGet(const K &key, bool raw) const;
  template <class K, class F>
  bool setSlot(const K &key, F pushValue);

  // Owns one reference whenever the type is counted. Assign it through store or Reset, since
  // writing it directly would skip the count.
  SDObject _o;
};
