/*
 * Provides streams over memory: load streams that walk a buffer with curptr, and a save stream
 * that grows its buffer as data arrives. MemGeneralLoadCB holds its own copy in globmem, while
 * InPlaceMemLoadCB reads the caller's memory directly. The save stream separates datasize, the
 * bytes that count as written, from data_avail, the capacity, and keeps curptr within datasize.
 */
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>

#include <stdint.h>
#include <string.h>

#define MEM_INVARIANT() VES_ASSERT((dataptr&&datasize)||(!dataptr&&!datasize))

// Null data with a positive size gives a zero-filled buffer; a size of zero or less allocates
// nothing.
MemGeneralLoadCB::MemGeneralLoadCB(const void *data, int size)
{
  if (size > 0)
  {
    unsigned char *p = (unsigned char *)globmem->alloc(size);
    if (data)
      memcpy(p, data, size);
    else
      memset(p, 0, size);
    dataptr = p;
    datasize = size;
  }
}

MemGeneralLoadCB::~MemGeneralLoadCB()
{
  if (dataptr)
    globmem->free(const_cast<unsigned char *>(dataptr));
  dataptr = nullptr;
}

// All or nothing: with 10 bytes and the cursor at 8, asking for 4 throws and leaves the cursor at
// 8, where tryRead() returns the remaining 2.
void MemGeneralLoadCB::read(void *ptr, int size)
{
  if (size == 0 || !ptr)
    return;
  if (size < 0 || int64_t(curptr) + size > datasize)
    throw LoadException("read error", tell());
  memcpy(ptr, dataptr + curptr, size);
  curptr += size;
}

int MemGeneralLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return 0;
  int rest = datasize - curptr;
  if (size > rest)
    size = rest;
  if (size <= 0)
    return 0;
  memcpy(ptr, dataptr + curptr, size);
  curptr += size;
  return size;
}

int MemGeneralLoadCB::tell()
{
  if (curptr < 0 || curptr > datasize)
    throw LoadException("invalid curptr", 0);
  return curptr;
}

void MemGeneralLoadCB::seekto(int pos)
{
  // The end itself is a valid position, from which tryRead() returns 0.
  if (pos < 0 || pos > datasize)
    throw LoadException("seek ofs out of range", tell());
  curptr = pos;
}

void MemGeneralLoadCB::seekrel(int delta)
{
  int64_t pos = int64_t(curptr) + delta;
  if (pos < 0 || pos > datasize)
    throw LoadException("seek ofs out of range", tell());
  curptr = int32_t(pos);
}

// Copies the whole buffer whatever the cursor position. The caller owns the result and must
// release it through globmem.
void *MemGeneralLoadCB::copy() const
{
  if (!dataptr || datasize <= 0)
    return nullptr;
  void *p = globmem->alloc(datasize);
  memcpy(p, dataptr, datasize);
  return p;
}

void MemGeneralLoadCB::resize(int size)
{
  MEM_INVARIANT();
  if (size <= 0)
  {
    clear();
    return;
  }
  unsigned char *p = (unsigned char *)globmem->alloc(size);
  if (dataptr)
    memcpy(p, dataptr, datasize < size ? datasize : size);
  if (dataptr)
    globmem->free(const_cast<unsigned char *>(dataptr));
  dataptr = p;
  datasize = size;
  // The cursor must not stay past the end: shrinking from 10 to 4 with the cursor at 7 moves it to
  // 4.
  if (curptr > size)
    curptr = size;
}

void MemGeneralLoadCB::clear()
{
  MEM_INVARIANT();
  if (dataptr && datasize)
    globmem->free(const_cast<unsigned char *>(dataptr));
  dataptr = nullptr;
  datasize = 0;
  curptr = 0;
}

// Frees nothing, so the data stays readable until clear() or destruction.
void MemGeneralLoadCB::close() { MEM_INVARIANT(); }

// The data is not copied, so it must outlive the stream.
InPlaceMemLoadCB::InPlaceMemLoadCB(const void *data, int size)
{
  dataptr = (const unsigned char *)data;
  datasize = size > 0 ? size : 0;
  if (!dataptr)
    datasize = 0;
  curptr = 0;
}

// The memory belongs to the caller, so the pointer is dropped and not freed.
InPlaceMemLoadCB::~InPlaceMemLoadCB() { dataptr = nullptr; }

// The step falls back to 1 because resize() divides by it. A null allocator selects tmpmem.
DynamicMemGeneralSaveCB::DynamicMemGeneralSaveCB(IMemAlloc *allocator, int initial_size, int step_) :
  step(step_ > 0 ? step_ : 1), mem(allocator ? allocator : tmpmem)
{
  VES_ASSERT(step_ > 0);
  resize(initial_size);
}

DynamicMemGeneralSaveCB::~DynamicMemGeneralSaveCB()
{
  if (dataPtr)
    mem->free(dataPtr);
  dataPtr = nullptr;
}

void DynamicMemGeneralSaveCB::write(const void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return;
  if (int64_t(curptr) + size > 0x7FFFFFFF)
    throw SaveException("write error", curptr);
  if (curptr + size > data_avail)
  {
    // bytes taken from this stream's own buffer must be read from where growing moved them
    uintptr_t off = uintptr_t(ptr) - uintptr_t(dataPtr);
    // Unsigned subtraction wraps for addresses below the buffer, so this one comparison tests both
    // ends.
    bool own = dataPtr && off < uintptr_t(data_avail);
    resize(curptr + size);
    if (own)
      ptr = dataPtr + off;
  }
  // The source may overlap the target within this buffer, which memcpy doesn't allow.
  memmove(dataPtr + curptr, ptr, size);
  curptr += size;
  // Overwriting earlier bytes leaves the size alone; only writing past the end extends it.
  if (datasize < curptr)
    datasize = curptr;
}

int DynamicMemGeneralSaveCB::tell()
{
  if (curptr < 0 || curptr > datasize)
    throw SaveException("invalid curptr", 0);
  return curptr;
}

void DynamicMemGeneralSaveCB::seekto(int pos)
{
  if (pos < 0 || pos > datasize)
    throw SaveException("seek pos out of range", tell());
  curptr = pos;
}

void DynamicMemGeneralSaveCB::seektoend(int delta)
{
  int64_t pos = int64_t(datasize) + delta;
  // Only zero or negative offsets are valid: with 10 bytes, -4 moves to 6.
  if (delta > 0 || pos < 0)
    throw SaveException("seek pos out of range", tell());
  curptr = int32_t(pos);
}

void DynamicMemGeneralSaveCB::resize(int size)
{
  // Rounds up to a multiple of step, in 64 bits to avoid overflow: step 16 and size 20 give 32,
  // and size 32 stays 32.
  int64_t n64 = int64_t(step) * ((int64_t(size) + step - 1) / step);
  if (size <= 0 || n64 <= 0)
    n64 = 0;
  if (n64 > 0x7FFFFFFF)
    throw SaveException("size out of range", size);
  int32_t n = int32_t(n64);
  if (n == 0)
  {
    if (dataPtr)
      mem->free(dataPtr);
    dataPtr = nullptr;
    curptr = datasize = data_avail = 0;
    return;
  }
  int32_t sz = n;
  VES_ASSERT(sz >= datasize);
  if (n == data_avail)
    return;
  unsigned char *p = (unsigned char *)mem->alloc(n);
  if (dataPtr)
    memcpy(p, dataPtr, datasize < n ? datasize : n);
  if (n <= datasize)
  {
    if (curptr > n)
      curptr = n;
    datasize = n;
  }
  if (dataPtr)
    mem->free(dataPtr);
  dataPtr = p;
  data_avail = n;
}

void DynamicMemGeneralSaveCB::setsize(int size)
{
  if (size < 0)
    throw SaveException("size out of range", size);
  // Grow before changing datasize, because resize() copies datasize bytes out of the old buffer.
  if (size > data_avail)
    resize(size);
  int32_t sz = size;
  VES_ASSERT_RETURN(sz <= data_avail);
  if (curptr > size)
    curptr = size;
  datasize = size;
}

void *DynamicMemGeneralSaveCB::copy() const
{
  if (datasize <= 0)
    return nullptr;
  // Taken from the stream's own allocator, so the caller must free it there.
  void *p = mem->alloc(datasize);
  memcpy(p, dataPtr, datasize);
  return p;
}
