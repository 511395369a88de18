#pragma once
// Hash table with all nodes in one array: a collision goes to a free node linked from its main position.

#include "sdstring.h"

#include <math.h>

// Floats hash by their value truncated toward zero; NaN hashes as 0 and values out of range saturate.
inline SDHash HashFloatKey(SDFloat f)
{
  if (f != f)
    return 0;
  if (f >= 9223372036854775808.0f)
    return SDHash(INT64_MAX);
  if (f < -9223372036854775808.0f)
    return SDHash(INT64_MIN);
  return SDHash(SDInteger(f));
}

inline SDHash HashObj(const SDObject &key)
{
  switch (sd_type(key))
  {
    case OT_STRING: return _string(key)->_hash;
    case OT_FLOAT: return HashFloatKey(_float(key));
    case OT_BOOL:
    case OT_INTEGER: return SDHash(_integer(key));
    default: return SDHash(SDInteger(_rawval(key)) >> 4);
  }
}

struct SDTable : public SDDelegable
{
  struct _HashNode
  {
    SDObjectPtr val;
    SDObjectPtr key;
    _HashNode *next = nullptr;
  };

  _HashNode *_firstfree;
  _HashNode *_nodes;
  SDUnsignedInteger _numofnodes_minus_one;
  SDUnsignedInteger _usednodes;
  SDAllocContextT *_alloc_ctx;

  SDTable(SDSharedState *ss, SDInteger nInitialSize);
  ~SDTable() override;
  static SDTable *Create(SDSharedState *ss, SDInteger nInitialSize);

  SDUnsignedInteger NodeCount() const { return _numofnodes_minus_one + 1; }
  SDInteger CountUsed() const { return SDInteger(_usednodes); }

  inline _HashNode *_Get(const SDObject &key, SDHash hash) const
  {
    _HashNode *n = &_nodes[hash & _numofnodes_minus_one];
    do
    {
      if (sd_type(n->key) == sd_type(key) && _rawval(n->key) == _rawval(key))
        return n;
    } while ((n = n->next) != nullptr);
    return nullptr;
  }
  // String lookup by bytes, without interning the key.
  _HashNode *_GetStr(const SDChar *key, SDInteger keylen) const;

  bool Get(const SDObject &key, SDObjectPtr &val) const;
  bool GetStr(const SDChar *key, SDInteger keylen, SDObjectPtr &val) const;
  void NewSlot(const SDObject &key, const SDObject &val);
  bool Set(const SDObject &key, const SDObject &val);
  void Remove(const SDObject &key);
  SDInteger Next(bool getweakrefs, const SDObject &refpos, SDObjectPtr &outkey, SDObjectPtr &outval);
  SDTable *Clone();
  void Clear();
  void _ClearNodes();
  void Rehash(bool force);
  void AllocNodes(SDUnsignedInteger nSize);

  void Release() override;
  SDObjectType GetType() override { return OT_TABLE; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override;
};
