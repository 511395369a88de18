// Whole-block operations: finding or creating sub-blocks, deep copies within and between trees,
// renaming, the copy constructor, resetting a root and sharing another root's name map.
// Copies always carry names as texts, so each name gets the id of the receiving tree's map.

#include "blkFmtPriv.h"
#include <memory/vestaMem.h>
#include <new>

using blkfmt::param_run;
using blkfmt::param_str;

bool blkfmt::subtree_contains(const DataBlock *outer, const DataBlock *inner)
{
  if (!outer || !inner)
    return false;
  if (outer == inner)
    return true;
  for (int i = 0; i < outer->blockCount(); i++)
    if (subtree_contains(outer->getBlock(i), inner))
      return true;
  return false;
}

// Copying between blocks of one tree where one holds the other would read what it is writing (or
// destroy it first); such copies go through a private snapshot instead.
static bool copy_overlaps(const DataBlock *dst, const DataBlock *src)
{
  if (!src || src->nameMap != dst->nameMap)
    return false;
  return blkfmt::subtree_contains(src, dst) || blkfmt::subtree_contains(dst, src);
}

static IMemAlloc *tmp_heap() { return tmpmem ? tmpmem : inimem; }

static void copy_param(DataBlock &dst, const DataBlock &src, const DataBlock::Param &p)
{
  const char *name = p.nameId() < 0 ? nullptr : src.getName(p.nameId());
  switch (p.type())
  {
    case DataBlock::TYPE_STRING: dst.addStr(name, param_str(src, p)); break;
    case DataBlock::TYPE_INT: dst.addInt(name, p.value.i); break;
    case DataBlock::TYPE_REAL: dst.addReal(name, p.value.r); break;
    case DataBlock::TYPE_POINT2: dst.addPoint2(name, param_run<Point2>(src, p)); break;
    case DataBlock::TYPE_POINT3: dst.addPoint3(name, param_run<Point3>(src, p)); break;
    case DataBlock::TYPE_POINT4: dst.addPoint4(name, param_run<Point4>(src, p)); break;
    case DataBlock::TYPE_IPOINT2: dst.addIPoint2(name, param_run<IPoint2>(src, p)); break;
    case DataBlock::TYPE_IPOINT3: dst.addIPoint3(name, param_run<IPoint3>(src, p)); break;
    case DataBlock::TYPE_BOOL: dst.addBool(name, (p.value.u & 0xFFu) != 0); break;
    case DataBlock::TYPE_E3DCOLOR: dst.addE3dcolor(name, E3DCOLOR(p.value.u)); break;
    case DataBlock::TYPE_MATRIX: dst.addTm(name, param_run<TMatrix>(src, p)); break;
    case DataBlock::TYPE_INT64: dst.addInt64(name, param_run<int64_t>(src, p)); break;
    default: VES_ASSERT(0); break;
  }
}

// Appends a deep copy of src (named as_name, or by its own name) under dst; src must not hold dst.
static DataBlock *append_copy(DataBlock &dst, const DataBlock *src, const char *as_name)
{
  const char *name = as_name ? as_name : src->getBlockName();
  DataBlock *nb = dst.addNewBlock(name);
  BLK_CHECK_RETURN(nb, "newBlk", nullptr);
  nb->setParamsFrom(src);
  for (int i = 0, n = src->blockCount(); i < n; i++)
    append_copy(*nb, src->getBlock(i), nullptr);
  return nb;
}

DataBlock *DataBlock::addBlock(const char *name)
{
  BLK_CHECK_NOT_EMPTY(*this, nullptr);
  int id = name ? getNameId(name) : -1;
  // a name the map doesn't know names no block yet; only a null name matches an unnamed one
  if (name && id < 0)
    return addNewBlock(name);
  for (int i = 0; i < blocks.count(); i++)
    if (blocks[i] && blocks[i]->nameId == id)
      return blocks[i];
  return addNewBlock(name);
}

DataBlock *DataBlock::addNewBlock(const DataBlock *blk, const char *as_name)
{
  BLK_CHECK_NOT_EMPTY(*this, nullptr);
  if (!blk)
    return nullptr;
  if (blkfmt::subtree_contains(blk, this))
  {
    // copying a block into itself (or into one of its own sub-blocks) would copy the copy
    DataBlock snapshot(tmp_heap(), hashBucketSizeExp);
    DataBlock *s = append_copy(snapshot, blk, nullptr);
    return s ? append_copy(*this, s, as_name ? as_name : blk->getBlockName()) : nullptr;
  }
  return append_copy(*this, blk, as_name);
}

void DataBlock::appendParamsFrom(const DataBlock *blk)
{
  BLK_CHECK_NOT_EMPTY(*this, );
  if (!blk)
    return;
  // the count is taken first, so appending a block's params to itself doubles them once
  int n = blk->params.count();
  for (int i = 0; i < n; i++)
  {
    Param p = blk->params[i]; // the array may move while this block grows
    copy_param(*this, *blk, p);
  }
}

void DataBlock::setParamsFrom(const DataBlock *blk)
{
  BLK_CHECK_NOT_EMPTY(*this, );
  if (!blk || blk == this)
    return;
  params.clear();
  if (complexParams.dptr)
    complexParams.mem->free(complexParams.dptr);
  complexParams.dptr = nullptr;
  complexParams.used = complexParams.total = 0;
  appendParamsFrom(blk);
}

void DataBlock::setFrom(const DataBlock *from)
{
  BLK_CHECK_NOT_EMPTY(*this, );
  if (from == this)
    return;
  if (copy_overlaps(this, from))
  {
    // the source lies inside this block (clearing would destroy it) or holds it: copy it aside first
    DataBlock snapshot(tmp_heap(), hashBucketSizeExp);
    snapshot.setFrom(from);
    setFrom(&snapshot);
    return;
  }
  clearData();
  if (!from)
    return;
  setParamsFrom(from);
  for (int i = 0, n = from->blockCount(); i < n; i++)
    append_copy(*this, from->getBlock(i), nullptr);
}

void DataBlock::changeBlockName(const char *name)
{
  BLK_CHECK_NOT_EMPTY(*this, );
  BLK_CHECK_RETURN(name && *name, "name && *name", );
  nameId = addNameId(nameMap, name);
}

void DataBlock::changeParamName(int idx, const char *name)
{
  BLK_CHECK_NOT_EMPTY(*this, );
  BLK_CHECK_RETURN(name && *name, "name && *name", );
  BLK_CHECK_RETURN(idx >= 0 && idx < params.count(), "idx >= 0 && idx < params.count()", );
  params[idx].setNameId(addNameId(nameMap, name));
}

DataBlock::DataBlock(const DataBlock &from) : blocks(tmp_heap()), params(nullptr), complexParams(tmp_heap())
{
  valid = from.valid, isRoot = from.isRoot, subBlock = from.subBlock, sharedNameMap = from.sharedNameMap;
  robustLoad = from.robustLoad, binaryOnly = from.binaryOnly;
  allocStep = from.allocStep, hashBucketSizeExp = from.hashBucketSizeExp, flagsReserved = 0;
  nameId = from.nameId;
  if (!from.nameMap || !from.nameMap->strPool)
  {
    // the empty block's map can take no names: the copy gets a writable map of its own
    IMemAlloc *mem = tmp_heap();
    nameMap = new (mem->alloc(sizeof(DataBlockNM))) DataBlockNM(mem, hashBucketSizeExp, true);
  }
  else
    nameMap = from.nameMap;
  nameMap->addRef();
  params.nm = nameMap;

  setParamsFrom(&from);
  for (int i = 0, n = from.blockCount(); i < n; i++)
    append_copy(*this, from.getBlock(i), nullptr);
}

// A fresh, empty map for a root that gives up a map others still use.
static DataBlockNM *new_own_map(DataBlock &b)
{
  IMemAlloc *heap = tmpmem ? tmpmem : inimem;
  DataBlockNM *nm = new (b.getAllocator()->alloc(sizeof(DataBlockNM))) DataBlockNM(heap, b.getHashBucketSizeExp(), tmpmem != nullptr);
  nm->addRef();
  return nm;
}

void DataBlock::reset()
{
  BLK_CHECK_NOT_EMPTY(*this, );
  VES_ASSERTF_RETURN(isRoot, , "trying to reset child datablock");
  nameId = -1;
  clearData();
  if (sharedNameMap || !nameMap)
    return;
  if (nameMap->getRefCount() <= 1)
  {
    nameMap->clearAndPrealloc(DataBlockNM::FIRST_PAGE_SIZE);
    return;
  }
  // a copy or a detached part of this tree still reads the old names
  DataBlockNM *nm = new_own_map(*this);
  DataBlockPriv::releaseNameMap(*this);
  nameMap = nm;
  params.nm = nm;
}

void DataBlock::setSharedNameMapAndClearData(DataBlock *other)
{
  BLK_CHECK_NOT_EMPTY(*this, );
  VES_ASSERTF_RETURN(isRoot, , "shared nameMap must be set on root datablock");
  reset();
  if (other && other != this)
  {
    DataBlockNM *nm = other->nameMap;
    if (!nm)
      return;
    nm->addRef();
    DataBlockPriv::releaseNameMap(*this);
    nameMap = nm;
    sharedNameMap = 1;
  }
  else if (!other && sharedNameMap)
  {
    DataBlockNM *nm = new_own_map(*this);
    DataBlockPriv::releaseNameMap(*this);
    nameMap = nm;
    sharedNameMap = 0;
  }
  params.nm = nameMap;
}
