#pragma once
// The stream interface shared by blobs and files, the blob, and the declaration of stream classes.

#include <sdoradiv.h>
#include <sdoradiv/sdmem.h>

// Seek origins of SDStream::Seek.
#define SD_SEEK_CUR 0
#define SD_SEEK_END 1
#define SD_SEEK_SET 2

#define SDSTD_STREAM_TYPE_TAG ((SDUserPointer)(uintptr_t)0x80000000u)
#define SDSTD_FILE_TYPE_TAG   ((SDUserPointer)(uintptr_t)0x80000001u)
#define SDSTD_BLOB_TYPE_TAG   ((SDUserPointer)(uintptr_t)0x80000002u)

struct SDStream
{
  virtual ~SDStream() = default;
  virtual SDInteger Read(void *buffer, SDInteger size) = 0;
  virtual SDInteger Write(const void *buffer, SDInteger size) = 0;
  virtual SDInteger Flush() = 0;
  virtual SDInteger Tell() = 0;
  virtual SDInteger Len() = 0;
  virtual SDInteger Seek(SDInteger offset, SDInteger origin) = 0;
  virtual bool IsValid() = 0;
  virtual bool EOS() = 0;
};

// A growable byte buffer in the VM's memory.
struct SDBlob : public SDStream
{
  explicit SDBlob(SDAllocContextT *ctx, SDInteger size);
  ~SDBlob() override;
  SDInteger Read(void *buffer, SDInteger size) override;
  SDInteger Write(const void *buffer, SDInteger size) override;
  SDInteger Flush() override { return 0; }
  SDInteger Tell() override { return _ptr; }
  SDInteger Len() override { return _size; }
  SDInteger Seek(SDInteger offset, SDInteger origin) override;
  bool IsValid() override { return _size == 0 || _buf != nullptr; }
  bool EOS() override { return _ptr == _size; }
  bool Resize(SDInteger n);
  void Swap2();
  void Swap4();
  unsigned char *GetBuf() { return _buf; }

  SDAllocContextT *_alloc;
  SDInteger _size;
  SDInteger _allocated;
  SDInteger _ptr;
  unsigned char *_buf;
  bool _owns;

private:
  bool GrowBufOf(SDInteger n);
};

struct tagSDRegFunction;
// Declares a stream class derived from the stream class, stores it in the registry and in the
// table on top of the stack, and adds the global functions there.
SDRESULT declare_stream(HSDORADIVVM v, const SDChar *name, SDUserPointer typetag, const SDChar *reg_name,
  const SDRegFunction *methods, const SDRegFunction *globals);
void init_streamclass(HSDORADIVVM v);

SDInteger sdstd_register_bloblib(HSDORADIVVM v);
// Pushes a new blob instance and returns its buffer, or null with the stack as it was.
SDUserPointer sdstd_createblob(HSDORADIVVM v, SDInteger size);
SDRESULT sdstd_getblob(HSDORADIVVM v, SDInteger idx, SDUserPointer *ptr);
SDInteger sdstd_getblobsize(HSDORADIVVM v, SDInteger idx);
