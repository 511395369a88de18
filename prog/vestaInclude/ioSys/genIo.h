#pragma once

// The engine's load and save stream interfaces. read/write move exactly the requested size or
// throw; tryRead/tryWrite report what they moved. A stream belongs to one thread at a time and
// never owns the stream it wraps.

#include <kernel/vestaException.h>
#include <stdint.h>

class IGenSave;
typedef void *file_ptr_t;

class IGenLoad
{
public:
  class LoadException : public VestaException
  {
  public:
    int32_t fileOffset; // stream position at the failure, or a fixed value where none is known

    LoadException(const char *desc, int ofs) : VestaException(2, desc), fileOffset(ofs) {}
    ~LoadException() override {}
  };

  virtual ~IGenLoad() {}

  // Called when the reader stops before the end of the data.
  virtual bool ceaseReading() { return true; }
  virtual void read(void *ptr, int size) = 0;
  virtual int tryRead(void *ptr, int size) = 0;
  virtual int tell() = 0;
  virtual void seekto(int pos) = 0;
  virtual void seekrel(int delta) = 0;
  virtual const char *getTargetName() = 0;
  virtual int64_t getTargetDataSize() { return -1; }

  // Enters the next block; stores its two flag bits through block_flags and returns the body length.
  virtual int beginBlock(unsigned *block_flags = nullptr) = 0;
  // Leaves the innermost block, landing right behind it.
  virtual void endBlock() = 0;
  virtual int getBlockLength() = 0;
  virtual int getBlockRest() = 0;
  virtual int getBlockLevel() = 0;

  // Reads the whole size through tryRead, repeating short reads; false (and a failed check) when
  // the data ends first. Never throws by itself.
  bool readExact(void *ptr, int size);
};

class IGenSave
{
public:
  class SaveException : public VestaException
  {
  public:
    int32_t fileOffset;

    SaveException(const char *desc, int ofs) : VestaException(1, desc), fileOffset(ofs) {}
    ~SaveException() override {}
  };

  virtual ~IGenSave() {}

  virtual void write(const void *ptr, int size) = 0;
  // Stores what it can and returns the count, -1 when nothing can be written.
  virtual int tryWrite(const void *ptr, int size)
  {
    write(ptr, size);
    return size;
  }
  virtual int tell() = 0;
  virtual void seekto(int pos) = 0;
  virtual void seektoend(int delta = 0) = 0;
  virtual const char *getTargetName() = 0;
  virtual void beginBlock() = 0;
  // Closes the innermost block, recording flags (0..3) in its word.
  virtual void endBlock(unsigned block_flags = 0) = 0;
  virtual int getBlockLevel() = 0;
  virtual void flush() = 0;
};

// Writes size zero bytes in 32 KiB chunks.
void write_zeros(IGenSave &cwr, int size);
// Moves size bytes from the source's read to the target's write in 32 KiB chunks.
void copy_stream_to_stream(IGenLoad &crd, IGenSave &cwr, int size);
void copy_file_to_stream(file_ptr_t fp, IGenSave &cwr, int64_t size);
void copy_file_to_stream(file_ptr_t fp, IGenSave &cwr);
// Throws SaveException "file not found" when the file cannot be opened.
void copy_file_to_stream(const char *fname, IGenSave &cwr);

#include <ioSys/baseIo.h>
