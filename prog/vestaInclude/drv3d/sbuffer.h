#pragma once

// The GPU buffer object of the 3D driver interface: vertex, index, constant, structured and staging
// buffers, with their creation and lock flags. The driver implements it; callers use only the virtual
// operations below (their order is fixed).

#include <drv3d/d3dResource.h>
#include <stdint.h>

// Creation flags.
enum : uint32_t
{
  SBCF_READABLE = 0x1,
  SBCF_DYNAMIC = 0x4,
  SBCF_INDEX32 = 0x20,
  SBCF_CPU_ACCESS_WRITE = 0x4000,
  SBCF_CPU_ACCESS_READ = 0x8000,
  SBCF_BIND_MASK = 0xFF0000,
  SBCF_BIND_VERTEX = 0x10000,
  SBCF_BIND_INDEX = 0x20000,
  SBCF_BIND_CONSTANT = 0x40000,
  SBCF_BIND_SHADER_RES = 0x80000,
  SBCF_BIND_UNORDERED = 0x800000,
  SBCF_MISC_DRAWINDIRECT = 0x1000000,
  SBCF_MISC_RAW = 0x2000000,
  SBCF_MISC_STRUCTURED = 0x4000000,
};

// Lock flags.
enum : uint32_t
{
  VBLOCK_READONLY = 0x2,
  VBLOCK_WRITEONLY = 0x4,
  VBLOCK_DISCARD = 0x10,
  VBLOCK_NOOVERWRITE = 0x20,
};

class Sbuffer : public D3dResource
{
public:
  // Reloads the contents after a device loss; buffers of this driver never take one.
  class IReloadData;

  int restype() const override { return RES3D_SBUF; }
  virtual bool setReloadCallback(IReloadData *) { return false; }
  virtual int discardReadableFlag() = 0;
  // 1 when the range is locked (and *ptr, when asked, points at it); 0 when nothing was locked.
  virtual int lock(uint32_t ofs_bytes, uint32_t size_bytes, void **ptr, int flags) = 0;
  virtual int unlock() = 0;
  virtual int getFlags() const = 0;
  virtual int getElementSize() const = 0;
  virtual int getNumElements() const = 0;
  virtual bool copyTo(Sbuffer *dest) = 0;
  virtual bool copyTo(Sbuffer *dest, uint32_t dst_ofs_bytes, uint32_t src_ofs_bytes, uint32_t size_bytes) = 0;
  virtual bool updateData(uint32_t ofs_bytes, uint32_t size_bytes, const void *src, uint32_t lock_flags) = 0;
};
