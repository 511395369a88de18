#pragma once
// Interned byte strings: one object per distinct byte sequence in a shared state.

#include "sdobject.h"

// Hash of the bytes, walked from the end; long strings sample every (len>>5)+1-th byte.
inline SDHash _hashstr(const SDChar *s, size_t len)
{
  SDHash h = 2166136261u;
  size_t step = (len >> 5) + 1;
  for (size_t l = len; l >= step; l -= step)
    h = (h ^ SDHash(int64_t(int8_t(s[l - 1])))) * 16777619u;
  return h;
}

struct SDString : public SDRefCounted
{
  SDSharedState *_sharedstate;
  SDString *_next; // next in the same bucket of the string table
  SDInteger _len;
  SDHash _hash;
  SDChar _val[1]; // the bytes and a terminating 0, in the same block

  // Not counted yet: the value record that takes it adds the reference. len < 0: up to the first 0 byte.
  static SDString *Create(SDSharedState *ss, const SDChar *s, SDInteger len = -1);
  // The same for a string whose size the script decided: null when the heap cannot give it.
  static SDString *TryCreate(SDSharedState *ss, const SDChar *s, SDInteger len);
  SDInteger Next(const SDObjectPtr &refpos, SDObjectPtr &outkey, SDObjectPtr &outval);
  void Release() override;

  static size_t BlockSize(SDInteger len) { return sizeof(SDString) + size_t(len); }
};

struct SDStringTable
{
  SDString **_strings;
  SDInteger _numofslots; // a power of two
  SDUnsignedInteger _slotused;
  SDSharedState *_sharedstate;

  explicit SDStringTable(SDSharedState *ss);
  ~SDStringTable();
  SDStringTable(const SDStringTable &) = delete;
  SDStringTable &operator=(const SDStringTable &) = delete;
  SDString *Add(const SDChar *s, SDInteger len, bool mayFail = false);
  void Remove(SDString *s);
  void Resize(SDInteger size);
  void AllocNodes(SDInteger size);
};
