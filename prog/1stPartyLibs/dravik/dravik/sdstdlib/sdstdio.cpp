// The io library.

#include "sdstdio.h"

#include <osApiWrappers/fileReplace.h>
#include <sdoradiv/sdbaselib.h>

#include <string.h>
#include <unistd.h>

bool sdstd_has_tag(const SDObject &o, SDUserPointer tag);

// Returns -1 for an unknown origin, which callers test before they use the result.
static int to_whence(SDInteger origin)
{
  switch (origin)
  {
    case SD_SEEK_CUR: return SEEK_CUR;
    case SD_SEEK_END: return SEEK_END;
    case SD_SEEK_SET: return SEEK_SET;
    default: return -1;
  }
}

SDInteger SDFile::Read(void *buffer, SDInteger size)
{
  if (!_handle || size <= 0)
    return 0;
  return SDInteger(fread(buffer, 1, size_t(size), _handle));
}

SDInteger SDFile::Write(const void *buffer, SDInteger size)
{
  if (!_handle || size <= 0)
    return 0;
  return SDInteger(fwrite(buffer, 1, size_t(size), _handle));
}

// Like fflush, this gives 0 on success; -1 also stands for a closed file.
SDInteger SDFile::Flush() { return _handle ? fflush(_handle) : -1; }
SDInteger SDFile::Tell() { return _handle ? SDInteger(ftell(_handle)) : -1; }

// Measures by seeking to the end and back, so the position is the same afterwards. Tell comes
// first: its negative result also covers a missing handle, which therefore never reaches fseek.
SDInteger SDFile::Len()
{
  SDInteger prev = Tell();
  if (prev < 0 || fseek(_handle, 0, SEEK_END) != 0)
    return -1; // pipes and terminals have no length
  SDInteger len = Tell();
  fseek(_handle, long(prev), SEEK_SET);
  return len;
}

SDInteger SDFile::Seek(SDInteger offset, SDInteger origin)
{
  int whence = to_whence(origin);
  if (whence < 0 || !_handle)
    return -1;
  return fseek(_handle, long(offset), whence);
}

// Closes the stream only when this object owns it and otherwise just lets go of it. Clearing both
// fields makes a second call harmless.
void SDFile::Close()
{
  if (_handle && _owns)
    fclose(_handle);
  _handle = nullptr;
  _owns = false;
}

namespace
{
// The one handle a script-visible constructor may wrap: the one sdstd_createfile hands over. Scripts
// cannot make the library adopt a pointer of their own.
thread_local FILE *handle_on_offer = nullptr;

SDInteger file_release_hook(SDUserPointer p, SDInteger)
{
  SDFile *f = (SDFile *)p;
  SDAllocContextT *ctx = f->_alloc;
  sd_delete(ctx, f, sizeof(SDFile));
  return 1;
}

// Accepts a path with a mode, or a user pointer with an ownership mark. The instance must not have
// a file yet, or the earlier one would be lost.
SDInteger _file_constructor(HSDORADIVVM v)
{
  SDUserPointer up = nullptr;
  if (SD_FAILED(sd_getinstanceup(v, 1, &up, SDSTD_FILE_TYPE_TAG)))
    return SD_ERROR;
  if (up)
    return sd_throwerror(v, "the file is already initialized");
  FILE *h = nullptr;
  bool owns = true;
  const SDChar *path = nullptr, *mode = nullptr;
  if (sd_gettype(v, 2) == OT_STRING && sd_gettype(v, 3) == OT_STRING)
  {
    sd_getstring(v, 2, &path);
    sd_getstring(v, 3, &mode);
    h = fopen(path, mode);
    if (!h)
      return sd_throwerror(v, "cannot open file");
  }
  else if (sd_gettype(v, 2) == OT_USERPOINTER)
  {
    SDUserPointer p = nullptr;
    sd_getuserpointer(v, 2, &p);
    if (!p || p != handle_on_offer)
      return sd_throwerror(v, "wrong parameter");
    // Withdrawn as soon as it is taken, so one offer yields one file object.
    handle_on_offer = nullptr;
    h = (FILE *)p;
    // Matches what sdstd_createfile pushes: null for a borrowed handle, an integer for an owned
    // one.
    owns = sd_gettype(v, 3) != OT_NULL;
  }
  else
    return sd_throwerror(v, "wrong parameter");
  SDAllocContextT *ctx = sd_getallocctx(v);
  SDFile *f = sd_new<SDFile>(ctx, ctx, h, owns);
  sd_setinstanceup(v, 1, f);
  sd_setreleasehook(v, 1, file_release_hook);
  return 0;
}

SDInteger _file__typeof(HSDORADIVVM v)
{
  sd_pushstring(v, "file", -1);
  return 1;
}

// Closing twice, or closing something that is not a file, does nothing, and the error left by the
// failed lookup is cleared. A borrowed handle such as stdout is not detached, so the object goes
// on working after close().
SDInteger _file_close(HSDORADIVVM v)
{
  SDUserPointer up = nullptr;
  if (SD_SUCCEEDED(sd_getinstanceup(v, 1, &up, SDSTD_FILE_TYPE_TAG)) && up)
  {
    SDFile *f = (SDFile *)up;
    if (f->_owns)
      f->Close();
  }
  sd_reseterror(v);
  return 0;
}

const SDRegFunction _file_methods[] = {{"constructor", _file_constructor, 3, "x"}, {"_typeof", _file__typeof, 1, "x"},
  {"close", _file_close, 1, "x"}, {nullptr, nullptr, 0, nullptr}};

// An optional trailing bool: false when the script left it out.
bool read_flag(HSDORADIVVM v, SDInteger idx)
{
  SDBool b = SDFalse;
  if (sd_gettop(v) >= idx)
    sd_getbool(v, idx, &b);
  return b != 0;
}

SDInteger _g_io_loadfile(HSDORADIVVM v)
{
  const SDChar *path = nullptr;
  sd_getstring(v, 2, &path);
  if (SD_FAILED(sdstd_loadfile(v, path, read_flag(v, 3))))
    return SD_ERROR;
  return 1;
}

SDInteger _g_io_dofile(HSDORADIVVM v)
{
  const SDChar *path = nullptr;
  sd_getstring(v, 2, &path);
  bool raise = read_flag(v, 3);
  // sdstd_dofile takes its environment from the top of the stack, so the receiver is copied there.
  sd_push(v, 1); // the environment
  if (SD_FAILED(sdstd_dofile(v, path, SDTrue, raise)))
    return SD_ERROR;
  return 1;
}

SDInteger _g_io_writeclosuretofile(HSDORADIVVM v)
{
  const SDChar *path = nullptr;
  sd_getstring(v, 2, &path);
  sd_push(v, 3);
  if (SD_FAILED(sdstd_writeclosuretofile(v, path)))
    return SD_ERROR;
  return 1;
}

const SDRegFunction iolib_funcs[] = {{"loadfile", _g_io_loadfile, -2, ".sb"}, {"dofile", _g_io_dofile, -2, ".sb"},
  {"writeclosuretofile", _g_io_writeclosuretofile, 3, ".sc"}, {nullptr, nullptr, 0, nullptr}};

// Source text read through a 2048-byte buffer.
struct SourceBuffer
{
  unsigned char buffer[2048];
  SDInteger size = 0;
  SDInteger ptr = 0;
  FILE *file = nullptr;

  // To be called only when the buffer is used up, since it overwrites the contents. End of file
  // and a read error both give false.
  bool refill()
  {
    size = SDInteger(fread(buffer, 1, sizeof(buffer), file));
    ptr = 0;
    return size > 0;
  }
};

// A result of 0 means the end of the text, so a zero byte in the source reads as the end too.
SDInteger feed_plain(SDUserPointer p)
{
  SourceBuffer *b = (SourceBuffer *)p;
  if (b->ptr >= b->size && !b->refill())
    return 0;
  return b->buffer[b->ptr++];
}

template <bool bigEndian>
SDInteger feed_utf16(SDUserPointer p)
{
  SourceBuffer *b = (SourceBuffer *)p;
  if (b->ptr >= b->size && !b->refill())
    return 0;
  // A pair is never split between two refills: the buffer size is even and fread comes up short
  // only at the end or on an error. A single byte left over is therefore treated as the end.
  if (b->size - b->ptr < 2)
    return 0;
  unsigned char first = b->buffer[b->ptr], second = b->buffer[b->ptr + 1];
  b->ptr += 2;
  // For the little-endian form the bytes 41 00 give 0x0041, the letter A.
  return bigEndian ? SDInteger(first) << 8 | second : SDInteger(second) << 8 | first;
}

SDInteger read_file(SDUserPointer file, SDUserPointer buf, SDInteger size)
{
  SDInteger n = size > 0 ? SDInteger(fread(buf, 1, size_t(size), (FILE *)file)) : 0;
  // Nothing read is reported as -1, not 0, to the closure reader.
  return n > 0 ? n : -1;
}

SDInteger write_file(SDUserPointer file, SDUserPointer buf, SDInteger size)
{
  return size > 0 ? SDInteger(fwrite(buf, 1, size_t(size), (FILE *)file)) : 0;
}
} // namespace

// Picks the reader by the first bytes: FA FA is a written closure, FF FE and FE FF are the two
// UTF-16 orders, EF BB BF is UTF-8, and anything else is plain text. After a recognised text mark
// the file is left just behind it, so the compiler never sees the mark.
extern "C" SDRESULT sdstd_loadfile(HSDORADIVVM v, const SDChar *filename, SDBool printerror)
{
  FILE *file = filename ? fopen(filename, "rb") : nullptr;
  if (!file)
    return sd_throwerror(v, "cannot open the file");
  SDLEXREADFUNC feed = feed_plain;
  unsigned char mark[2];
  // A file of no bytes or one byte has no mark; rewind also clears the end-of-file state set by
  // the short read.
  if (fread(mark, 1, 2, file) < 2)
    rewind(file);
  else if (mark[0] == 0xFA && mark[1] == 0xFA)
  {
    // The closure reader expects the two mark bytes as well, so they are given back.
    rewind(file);
    SDRESULT res = sd_readclosure(v, read_file, file);
    fclose(file);
    return res;
  }
  else if (mark[0] == 0xFF && mark[1] == 0xFE)
    feed = feed_utf16<false>;
  else if (mark[0] == 0xFE && mark[1] == 0xFF)
    feed = feed_utf16<true>;
  else if (mark[0] == 0xEF && mark[1] == 0xBB)
  {
    unsigned char third;
    if (fread(&third, 1, 1, file) != 1)
    {
      fclose(file);
      return sd_throwerror(v, "io error");
    }
    // EF BB with any other third byte is refused instead of being read as plain text.
    if (third != 0xBF)
    {
      fclose(file);
      return sd_throwerror(v, "Unrecognized encoding");
    }
  }
  else
    rewind(file);
  SourceBuffer *buffer = new SourceBuffer;
  buffer->file = file;
  SDRESULT res = sd_compile(v, feed, buffer, filename, printerror, nullptr);
  delete buffer;
  fclose(file);
  return res;
}

// Expects the environment on top of the stack and leaves it there. With retval the result ends up
// above it; without, the stack is as before.
extern "C" SDRESULT sdstd_dofile(HSDORADIVVM v, const SDChar *filename, SDBool retval, SDBool printerror)
{
  if (sd_gettop(v) < 1)
    return sd_throwerror(v, "environment table expected");
  if (SD_FAILED(sdstd_loadfile(v, filename, printerror)))
    return SD_ERROR;
  // The closure now lies above the environment, so -2 copies the environment as the call's only
  // argument.
  sd_push(v, -2);
  if (SD_FAILED(sd_call(v, 1, retval, SDTrue)))
  {
    sd_pop(v, 1);
    return SD_ERROR;
  }
  // Takes out the closure, which lies under the result if there is one and is on top otherwise.
  sd_remove(v, retval ? -2 : -1);
  return 1;
}

extern "C" SDRESULT sdstd_writeclosuretofile(HSDORADIVVM v, const SDChar *filename)
{
  // written beside the old file and renamed over it, so a failed write leaves the old file whole
  FileReplacer out;
  if (!filename || !out.prepare(filename))
    return sd_throwerror(v, "cannot open the file");
  FILE *file = fdopen(out.handle(), "wb");
  if (!file)
    return sd_throwerror(v, "cannot open the file");
  // From here on fclose closes the descriptor, so the replacer has to give it up, but only once
  // fdopen has succeeded.
  out.detachHandle();
  SDRESULT res = sd_writeclosure(v, write_file, file);
  // The data is forced to disk before the rename, so that the new name never refers to contents
  // that are not yet stored.
  bool ok = SD_SUCCEEDED(res) && fflush(file) == 0 && fsync(fileno(file)) == 0;
  // fclose stands first so that it runs even when an earlier step failed.
  ok = fclose(file) == 0 && ok;
  // Keeps the error raised by the closure writer, which would otherwise be replaced by the general
  // "io error".
  if (SD_FAILED(res))
  {
    out.discard();
    return res;
  }
  if (!ok || !out.putInPlace())
  {
    out.discard();
    return sd_throwerror(v, "io error");
  }
  return SD_OK;
}

// Calls the registered class with the root table, the handle and the ownership mark, and leaves
// the new object on the stack. On failure the stack goes back to its old height.
extern "C" SDRESULT sdstd_createfile(HSDORADIVVM v, FILE *file, SDBool own)
{
  SDInteger top = sd_gettop(v);
  sd_pushregistrytable(v);
  sd_pushstring(v, "std_file", -1);
  if (SD_FAILED(sd_get(v, -2)))
  {
    sd_settop(v, top);
    return SD_ERROR;
  }
  sd_remove(v, -2);
  sd_pushroottable(v);
  sd_pushuserpointer(v, file);
  if (own)
    sd_pushinteger(v, 1);
  else
    sd_pushnull(v);
  // Offered only for the length of this call and withdrawn afterwards, whether or not the
  // constructor took it.
  handle_on_offer = file;
  SDRESULT res = sd_call(v, 3, SDTrue, SDFalse);
  handle_on_offer = nullptr;
  if (SD_FAILED(res))
  {
    sd_settop(v, top);
    return SD_ERROR;
  }
  sd_remove(v, -2); // the class
  return SD_OK;
}

// The file object keeps its ownership of the returned handle, so the caller should not close it.
extern "C" SDRESULT sdstd_getfile(HSDORADIVVM v, SDInteger idx, FILE **file)
{
  SDObject o;
  SDUserPointer up = nullptr;
  if (SD_FAILED(sd_getstackobj(v, idx, &o)) || !sdstd_has_tag(o, SDSTD_FILE_TYPE_TAG) ||
      SD_FAILED(sd_getinstanceup(v, idx, &up, SDSTD_FILE_TYPE_TAG)) || !up)
    return sd_throwerror(v, "not a file");
  *file = ((SDFile *)up)->GetHandle();
  return SD_OK;
}

// Expects the table that receives the library on top of the stack. The class has to be declared
// first, because sdstd_createfile looks up "std_file" in the registry.
extern "C" SDInteger sdstd_register_iolib(HSDORADIVVM v)
{
  SDInteger top = sd_gettop(v);
  SDRESULT res = declare_stream(v, "file", SDSTD_FILE_TYPE_TAG, "std_file", _file_methods, iolib_funcs);
  if (SD_FAILED(res))
  {
    sd_settop(v, top);
    return res;
  }
  const struct
  {
    const char *name;
    FILE *handle;
  } standard[] = {{"stdout", stdout}, {"stdin", stdin}, {"stderr", stderr}};
  for (auto &s : standard)
  {
    sd_pushstring(v, s.name, -1);
    // The streams are created as borrowed, so that scripts cannot close those of the process.
    // After a success the object is at -1, its name at -2 and the table at -3; after a failure the
    // settop below drops the name and the slot is skipped.
    if (SD_SUCCEEDED(sdstd_createfile(v, s.handle, SDFalse)))
      sd_newslot(v, -3, SDFalse);
    sd_settop(v, top);
  }
  sd_settop(v, top);
  return SD_OK;
}

extern "C" FILE *sdstd_fopen(const SDChar *path, const SDChar *mode) { return fopen(path, mode); }
// Counts whole items, not bytes: asking for 10 items of 4 bytes with 22 bytes left returns 5.
extern "C" SDInteger sdstd_fread(void *buffer, SDInteger size, SDInteger count, FILE *file)
{
  return SDInteger(fread(buffer, size_t(size), size_t(count), file));
}
extern "C" SDInteger sdstd_fwrite(const void *buffer, SDInteger size, SDInteger count, FILE *file)
{
  return SDInteger(fwrite(buffer, size_t(size), size_t(count), file));
}
extern "C" SDInteger sdstd_fseek(FILE *file, SDInteger offset, SDInteger origin)
{
  int whence = to_whence(origin);
  return whence < 0 ? -1 : fseek(file, long(offset), whence);
}
extern "C" SDInteger sdstd_ftell(FILE *file) { return SDInteger(ftell(file)); }
extern "C" SDInteger sdstd_fflush(FILE *file) { return fflush(file); }
extern "C" SDInteger sdstd_fclose(FILE *file) { return fclose(file); }
extern "C" SDInteger sdstd_feof(FILE *file) { return feof(file); }
