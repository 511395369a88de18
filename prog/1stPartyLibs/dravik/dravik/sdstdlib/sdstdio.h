#pragma once
// The io library: files as streams, the standard streams, and loading, running and saving script files.

#include "sdstdstream.h"

#include <stdio.h>

// A C stream as a script stream; the handle is closed with the file only when it is owned.
struct SDFile : public SDStream
{
  SDFile(SDAllocContextT *ctx, FILE *handle, bool owns) : _alloc(ctx), _handle(handle), _owns(owns) {}
  ~SDFile() override { Close(); }
  SDInteger Read(void *buffer, SDInteger size) override;
  SDInteger Write(const void *buffer, SDInteger size) override;
  SDInteger Flush() override;
  SDInteger Tell() override;
  SDInteger Len() override;
  SDInteger Seek(SDInteger offset, SDInteger origin) override;
  bool IsValid() override { return _handle != nullptr; }
  bool EOS() override { return Tell() == Len(); }
  void Close();
  FILE *GetHandle() { return _handle; }

  SDAllocContextT *_alloc;
  FILE *_handle;
  bool _owns;
};

extern "C"
{
  SDInteger sdstd_register_iolib(HSDORADIVVM v);
  // Pushes a file instance over the handle; -1 with the stack as it was on failure.
  SDRESULT sdstd_createfile(HSDORADIVVM v, FILE *file, SDBool own);
  SDRESULT sdstd_getfile(HSDORADIVVM v, SDInteger idx, FILE **file);
  // Compiles a source file (plain, UTF-8 or UTF-16 with a mark) or reads a compiled one; the closure is
  // left on top of the stack.
  SDRESULT sdstd_loadfile(HSDORADIVVM v, const SDChar *filename, SDBool printerror);
  // Runs the file with the value on top of the stack as `this`; 1 on success.
  SDRESULT sdstd_dofile(HSDORADIVVM v, const SDChar *filename, SDBool retval, SDBool printerror);
  // Saves the closure on top of the stack; the old file stays until the new one is complete.
  SDRESULT sdstd_writeclosuretofile(HSDORADIVVM v, const SDChar *filename);

  FILE *sdstd_fopen(const SDChar *path, const SDChar *mode);
  SDInteger sdstd_fread(void *buffer, SDInteger size, SDInteger count, FILE *file);
  SDInteger sdstd_fwrite(const void *buffer, SDInteger size, SDInteger count, FILE *file);
  SDInteger sdstd_fseek(FILE *file, SDInteger offset, SDInteger origin);
  SDInteger sdstd_ftell(FILE *file);
  SDInteger sdstd_fflush(FILE *file);
  SDInteger sdstd_fclose(FILE *file);
  SDInteger sdstd_feof(FILE *file);
}
