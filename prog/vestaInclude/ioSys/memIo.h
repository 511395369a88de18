#pragma once

// Streams over memory: an input stream over an owned copy (globmem) or over borrowed memory, and
// an output stream into a buffer that grows in whole steps over a given allocator.

#include <ioSys/baseIo.h>

class MemGeneralLoadCB : public IBaseLoad
{
public:
  // Copies size bytes of data into globmem.
  MemGeneralLoadCB(const void *data, int size);
  ~MemGeneralLoadCB() override;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int delta) override;
  const char *getTargetName() override { return "(mem)"; }
  int64_t getTargetDataSize() override { return datasize; }

  int size() const { return datasize; }
  const unsigned char *data() const { return dataptr; }
  // New globmem copy of the data (owned by the caller), null when empty.
  void *copy() const;
  // Owning form only: reallocates to size bytes keeping min(old, size) of them.
  void resize(int size);
  void clear();
  void close();

protected:
  MemGeneralLoadCB() = default;

  const unsigned char *dataptr = nullptr;
  int32_t datasize = 0;
  int32_t curptr = 0;
};

// Input stream over memory the caller keeps alive and unchanged; nothing is copied or freed.
class InPlaceMemLoadCB : public MemGeneralLoadCB
{
public:
  InPlaceMemLoadCB(const void *data, int size);
  ~InPlaceMemLoadCB() override;
};

class DynamicMemGeneralSaveCB : public IBaseSave
{
public:
  DynamicMemGeneralSaveCB(IMemAlloc *allocator, int initial_size = 0, int step = 4096);
  ~DynamicMemGeneralSaveCB() override;

  void write(const void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seektoend(int delta = 0) override;
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

  // Reallocates to size rounded up to the step; never drops written data.
  void resize(int size);
  void setsize(int size);
  // New copy of the written bytes from the stream's allocator (owned by the caller), null when empty.
  void *copy() const;

  unsigned char *data() const { return dataPtr; }
  int size() const { return datasize; }
  int getAvail() const { return data_avail; }
  int getStep() const { return step; }
  IMemAlloc *getMem() const { return mem; }

  // The owner reads the written bytes in place.
  unsigned char *dataPtr = nullptr;
  int32_t datasize = 0;
  int32_t data_avail = 0;
  int32_t step;
  int32_t curptr = 0;
  IMemAlloc *mem;
};
