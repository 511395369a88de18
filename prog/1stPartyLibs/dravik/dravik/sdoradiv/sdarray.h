#pragma once
// Script arrays: one vector of value records.

#include "sdobject.h"

struct SDArray : public SDCollectable
{
  SDObjectPtrVec _values;

  SDArray(SDSharedState *ss, SDInteger nsize);
  ~SDArray() override;
  static SDArray *Create(SDSharedState *ss, SDInteger nInitialSize);

  SDInteger Size() const { return SDInteger(_values.size()); }
  // Appends copies of other's elements; the count is taken first, so a.Extend(a) doubles a.
  void Extend(const SDArray *other);
  void Append(const SDObject &o) { _values.push_back(o); }

  void Release() override;
  SDObjectType GetType() override { return OT_ARRAY; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override { _values.resize(0); }
};
