// Copying read-only image blocks into ordinary blocks.
#include <ioSys/dataBlock.h>
#include <ioSys/roDataBlock.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>

// Replaces the params but leaves existing sub-blocks as they are.
void DataBlock::setParamsFrom(const RoDataBlock &blk)
{
  VES_ASSERT_RETURN(this != &emptyBlock);
  params.clear();
  if (complexParams.dptr)
    complexParams.mem->free(complexParams.dptr);
  // Pointer and counts are reset together so that the adds below start from an empty buffer, not
  // from the one just freed.
  complexParams.dptr = nullptr;
  complexParams.used = complexParams.total = 0;

  for (int i = 0; i < blk.paramCount(); i++)
  {
    const char *name = blk.getParamName(i);
    switch (blk.getParamType(i))
    {
      case TYPE_STRING: addStr(name, blk.getStr(i)); break;
      case TYPE_INT: addInt(name, blk.getInt(i)); break;
      case TYPE_REAL: addReal(name, blk.getReal(i)); break;
      case TYPE_POINT2: addPoint2(name, blk.getPoint2(i)); break;
      case TYPE_POINT3: addPoint3(name, blk.getPoint3(i)); break;
      case TYPE_POINT4: addPoint4(name, blk.getPoint4(i)); break;
      case TYPE_IPOINT2: addIPoint2(name, blk.getIPoint2(i)); break;
      case TYPE_IPOINT3: addIPoint3(name, blk.getIPoint3(i)); break;
      case TYPE_BOOL: addBool(name, blk.getBool(i)); break;
      case TYPE_E3DCOLOR: addE3dcolor(name, blk.getE3dcolor(i)); break;
      case TYPE_MATRIX: addTm(name, blk.getTm(i)); break;
      case TYPE_INT64: addInt64(name, blk.getInt64(i)); break;
      // Image loading lets unknown types through, so they arrive here and are not copied.
      default: VES_ASSERT(0); break;
    }
  }
}

// Drops the old contents, then copies the tree recursively, params before sub-blocks.
void DataBlock::setFrom(const RoDataBlock &blk)
{
  VES_ASSERT_RETURN(this != &emptyBlock);
  clearData();
  setParamsFrom(blk);
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const RoDataBlock *sub = blk.getBlock(i);
    const char *name = blk.getName(sub->getBlockNameId());
    // The parent's name table is tried first; the sub-block's own serves when that yields no name.
    if (!name)
      name = sub->getBlockName();
    // When no child is returned, its whole subtree is left out.
    if (DataBlock *child = addNewBlock(name))
      child->setFrom(*sub);
  }
}
