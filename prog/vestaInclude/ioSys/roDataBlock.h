#pragma once

// Read-only configuration tree prepared off line as one relocatable image: blocks, params, names and values
// live in a single allocation whose stored offsets are turned into pointers after loading.

#include <stdint.h>
#include <math/point2.h>
#include <math/point3.h>
#include <math/point4.h>
#include <math/ipoint2.h>
#include <math/ipoint3.h>
#include <math/color.h>
#include <math/tmatrix.h>

class IGenLoad;

class RoDataBlock
{
public:
  // Value word (number, or offset of the value counted from the block's name table), name id, type id
  // (DataBlock::ParamType).
  struct Param
  {
    uint32_t v;
    uint16_t nameId;
    uint16_t type;
  };
  // Sorted names; a name's id is its index.
  struct NameMap
  {
    const char **names;
    int64_t count;
  };

  // Reads an image of sz bytes (sz == -1: a 32-bit size first) from tmpmem and prepares it. Returns the root
  // block, which the caller frees as one allocation (tmpmem->free), or null when the image is malformed.
  // A short stream throws the stream's exception; nothing is leaked then.
  static RoDataBlock *load(IGenLoad &crd, int sz = -1);
  // Turns this record's offsets into pointers (base is the image start) and recurses into its sub-blocks.
  // Trusts the image: prepareImage checks it first.
  void patchData(void *base);

  int getNameId(const char *name) const;
  // Name of an id, or null without a name table or for an id outside it.
  const char *getName(int name_id) const;

  int blockCount() const { return (int)blockCnt; }
  const RoDataBlock *getBlock(int i) const { return (i >= 0 && i < blockCnt) ? &blocks[i] : nullptr; }
  RoDataBlock *getBlock(int i) { return (i >= 0 && i < blockCnt) ? &blocks[i] : nullptr; }
  int getBlockNameId() const { return nameId; }
  const char *getBlockName() const { return getName(nameId); }
  const RoDataBlock *getBlockByName(int name_id, int start_after = -1) const;
  RoDataBlock *getBlockByName(int name_id, int start_after = -1);

  int paramCount() const { return (int)paramCnt; }
  int findParam(int name_id, int start_after = -1) const;
  int getParamType(int i) const { return (i >= 0 && i < paramCnt) ? params[i].type : 0; }
  int getParamNameId(int i) const { return (i >= 0 && i < paramCnt) ? params[i].nameId : -1; }
  const char *getParamName(int i) const { return getName(getParamNameId(i)); }

  // Values by param index; the caller picks the getter of the param's type.
  const char *getStr(int i) const;
  int getInt(int i) const;
  float getReal(int i) const;
  bool getBool(int i) const;
  E3DCOLOR getE3dcolor(int i) const;
  Point2 getPoint2(int i) const;
  Point3 getPoint3(int i) const;
  Point4 getPoint4(int i) const;
  IPoint2 getIPoint2(int i) const;
  IPoint3 getIPoint3(int i) const;
  TMatrix getTm(int i) const;
  int64_t getInt64(int i) const;

  // The image is one allocation owned by whoever loaded it.
  ~RoDataBlock() {}

  static RoDataBlock emptyBlock;

  // The record as stored (48 bytes; offsets become pointers on loading).
  Param *params;
  int64_t paramCnt;
  RoDataBlock *blocks;
  int64_t blockCnt;
  NameMap *nameMap;
  int32_t nameId;
  int32_t reserved;

private:
  const void *valuePtr(int i) const;
};
static_assert(sizeof(RoDataBlock) == 48, "block record is 48 bytes");
static_assert(sizeof(RoDataBlock::Param) == 8, "param record is 8 bytes");
static_assert(sizeof(RoDataBlock::NameMap) == 16, "name table header is 16 bytes");
