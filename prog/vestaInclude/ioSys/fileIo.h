#pragma once

// Streams over the synchronous file API. The LFileGeneral classes wrap a handle the caller opened
// and still owns; the FullFile classes open by name and close on close() or destruction.

#include <ioSys/baseIo.h>
#include <osApiWrappers/vestaFiles.h>

class LFileGeneralLoadCB : public IBaseLoad
{
public:
  file_ptr_t fileHandle = nullptr;

  explicit LFileGeneralLoadCB(file_ptr_t handle = nullptr) : fileHandle(handle) {}
  ~LFileGeneralLoadCB() override;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int delta) override;
  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }

protected:
  char *targetFilename = nullptr; // on strmem
  void setTargetName(const char *name);
};

class LFileGeneralSaveCB : public IBaseSave
{
public:
  file_ptr_t fileHandle = nullptr;

  explicit LFileGeneralSaveCB(file_ptr_t handle = nullptr) : fileHandle(handle) {}
  ~LFileGeneralSaveCB() override;

  void write(const void *ptr, int size) override;
  int tryWrite(const void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seektoend(int delta = 0) override;
  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }
  void flush() override;

protected:
  char *targetFilename = nullptr; // on strmem
  void setTargetName(const char *name);
};

class FullFileLoadCB : public LFileGeneralLoadCB
{
public:
  explicit FullFileLoadCB(const char *fname = nullptr);
  ~FullFileLoadCB() override;

  bool open(const char *fname, int flags = VF_READ);
  void close();
  // Makes the whole file one open block.
  void beginFullFileBlock();

  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }
  int64_t getTargetDataSize() override { return targetDataSz; }

protected:
  int64_t targetDataSz = -1;
};

class FileReplacer;

// A whole-file write (VF_WRITE, or VF_RDWR with VF_TRUNCATE) goes to a temporary file beside the
// target that close() puts in place, so that a failed save leaves the old file as it was; appends
// and in-place updates write the file itself. Failed writes, flushes and closes throw SaveException.
class FullFileSaveCB : public LFileGeneralSaveCB
{
public:
  explicit FullFileSaveCB(const char *fname = nullptr);
  ~FullFileSaveCB() override;

  bool open(const char *fname, int flags = VF_WRITE | VF_TRUNCATE);
  // Puts a whole-file write in place; throws SaveException when the data did not reach the file,
  // and then the old file stays. After a failed write the new file is dropped without a throw.
  void close();

  void write(const void *ptr, int size) override;
  int tryWrite(const void *ptr, int size) override;
  void flush() override;

  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }

protected:
  FileReplacer *replacer = nullptr; // set while a whole-file write is open
  bool writeFailed = false;
  int uncaughtAtOpen = 0;

  bool finish(bool keep);
};
