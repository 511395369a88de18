// DataBlock sub-blocks, clearing, name lookups in both directions and deep equality.

#include "blkPriv.h"
#include <memory/vestaMem.h>
#include <new>

// The block is built in memory from this block's allocator, the same one removeBlock and clearData
// pass to destroyBlock. It gets its name before it is linked into the array, and the parent owns
// it from then on.
DataBlock *DataBlock::addNewBlock(const char *name)
{
  VES_ASSERT_RETURN(this != &emptyBlock, nullptr);
  if (DataBlockPriv::refuseWrite(*this))
    return nullptr;
  IMemAlloc *mem = getAllocator();
  DataBlock *blk = new (mem->alloc(sizeof(DataBlock))) DataBlock(this);
  blk->setBlockName(name);
  addBlock(blk);
  return blk;
}

bool DataBlock::removeBlock(int i)
{
  if (i < 0 || i >= blocks.count())
    return false;
  DataBlock *blk = blocks[i];
  // The gap is closed before the block is destroyed, so the array never lists a dying block. With
  // five blocks and i = 1, three pointers move down, and the old indices 2 to 4 become 1 to 3.
  memmove((void *)(blocks.dptr + i), (const void *)(blocks.dptr + i + 1), size_t(blocks.used - i - 1) * sizeof(DataBlock *));
  blocks.used--;
  DataBlockPriv::destroyBlock(blk, getAllocator());
  return true;
}

bool DataBlock::removeBlock(const char *name)
{
  if (!name || !nameMap)
    return false;
  int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Going from the end means each removal shifts only slots that were already visited, so no match
  // is skipped.
  for (int i = blocks.count() - 1; i >= 0; i--)
  {
    DataBlock *blk = blocks[i];
    if (!blk || blk->nameId != id)
      continue;
    removeBlock(i);
    removed = true;
  }
  return removed;
}

// Params, complex values and sub-blocks go, but the name map and this block's own name id are left
// alone, so ids obtained earlier still resolve.
void DataBlock::clearData()
{
  params.clear();
  if (complexParams.dptr)
    complexParams.mem->free(complexParams.dptr);
  complexParams.dptr = nullptr;
  // A zero total makes the next growComplex start again from its initial capacity.
  complexParams.used = complexParams.total = 0;

  // Detach the array first so that a sub-block's destruction never sees a half-cleared parent.
  DataBlock **arr = blocks.dptr;
  int64_t cnt = blocks.used;
  blocks.dptr = nullptr;
  blocks.used = blocks.total = 0;
  IMemAlloc *mem = getAllocator();
  for (int64_t i = 0; i < cnt; i++)
    DataBlockPriv::destroyBlock(arr[i], mem);
  if (arr)
    mem->free(arr);
  valid = 1;
}

// A pure lookup: an unknown name gives -1 and isn't added. Writers use addNameId when the name has
// to exist.
int DataBlock::getNameId(const char *name) const
{
  if (!nameMap || !name)
    return -1;
  return nameMap->getNameId(name);
}

const char *DataBlock::getName(int name_id) const
{
  if (name_id < 0 || !nameMap)
    return nullptr;
  return nameMap->getName(name_id);
}

// Null equals only null, so a missing name differs from an empty one.
static bool same_text(const char *a, const char *b)
{
  if (!a || !b)
    return a == b;
  return strcmp(a, b) == 0;
}

// The run indices may differ between the blocks; only the words they lead to count. The comparison
// is bitwise, so 0.0f and -0.0f differ.
static bool same_words(const DataBlock &a, const DataBlock::Param &pa, const DataBlock &b, const DataBlock::Param &pb, int n)
{
  int64_t ia = pa.value.u, ib = pb.value.u;
  if (ia + n > a.complexParams.used || ib + n > b.complexParams.used)
    return false; // a broken run never equals anything
  return memcmp(a.complexParams.dptr + ia, b.complexParams.dptr + ib, size_t(n) * 4) == 0;
}

bool DataBlock::operator==(const DataBlock &rhs) const
{
  if (this == &rhs)
    return true;
  // Equal counts are required first, since the loops below index rhs with this block's range.
  if (paramCount() != rhs.paramCount() || blockCount() != rhs.blockCount())
    return false;
  if (!same_text(getBlockName(), rhs.getBlockName()))
    return false;

  for (int i = 0; i < params.count(); i++)
  {
    const Param &a = params[i], &b = rhs.params[i];
    if (a.type() != b.type())
      return false;
    // Names are compared as text because the two blocks may use different maps, where one id can
    // mean different names. Order matters too: the same params in another order are unequal.
    if (!same_text(getName(a.nameId()), rhs.getName(b.nameId())))
      return false;
    switch (a.type())
    {
      case TYPE_STRING:
        // References depend on where each pool placed the text, so the strings themselves are
        // compared.
        if (strcmp(nameMap->getStr(a.value.u), rhs.nameMap->getStr(b.value.u)) != 0)
          return false;
        break;
      case TYPE_POINT2:
      case TYPE_IPOINT2:
      case TYPE_INT64:
        if (!same_words(*this, a, rhs, b, 2))
          return false;
        break;
      case TYPE_POINT3:
      case TYPE_IPOINT3:
        if (!same_words(*this, a, rhs, b, 3))
          return false;
        break;
      case TYPE_POINT4:
        if (!same_words(*this, a, rhs, b, 4))
          return false;
        break;
      case TYPE_MATRIX:
        if (!same_words(*this, a, rhs, b, 12))
          return false;
        break;
      default:
        if (a.value.u != b.value.u)
          return false;
        break;
    }
  }

  for (int i = 0; i < blocks.count(); i++)
  {
    const DataBlock *a = blocks[i], *b = rhs.blocks[i];
    // Two empty slots match, but an empty slot never matches a block.
    if (!a || !b)
    {
      if (a != b)
        return false;
      continue;
    }
    if (!(*a == *b))
      return false;
  }
  return true;
}
