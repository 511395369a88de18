/*
 * Implements load and save streams over a file handle, and the full-file variants that open and
 * close that handle themselves. A save that rewrites a whole file goes through a FileReplacer, and
 * finish() decides at the end whether the new contents are kept. Failed writes are remembered in
 * writeFailed, and uncaughtAtOpen lets the destructor notice that it runs because of an exception.
 * Both make finish() drop the replacement.
 */
#include <ioSys/fileIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/fileReplace.h>

#include <exception>

#include <limits.h>

static char *dup_name(const char *name) { return (name && *name) ? str_dup(name, strmem) : nullptr; }

// Stream positions are int: a file position beyond that is reported as a tell failure rather
// than as a wrapped value.
static bool fits_int(int64_t v) { return v >= 0 && v <= INT_MAX; }

// The load and save sides share these and differ only in the exception they throw.
static void replace_name(char *&slot, const char *name)
{
  // When name is the stored pointer itself, it must stay valid, because the open methods may go on
  // using it as their fname.
  if (name == slot)
    return;
  // Copy before freeing, as name may point into the old string.
  char *n = dup_name(name);
  if (slot)
    strmem->free(slot);
  slot = n;
}

static void free_name(char *&slot)
{
  if (slot)
    strmem->free(slot);
  slot = nullptr;
}

template <class Exc>
static void require_open(file_ptr_t fh)
{
  if (!fh)
    throw Exc("file not open", 0);
}

template <class Exc>
static int checked_tell(file_ptr_t fh)
{
  require_open<Exc>(fh);
  int64_t pos = vf_tell(fh);
  if (!fits_int(pos))
    throw Exc("tell returns error", 0);
  return int(pos);
}

// The error position comes from the stream's own tell(), as a caller would see it. On a stream
// that cannot tell (a pipe) the failure itself is reported, with position 0.
template <class Exc, class CB>
static int error_pos(CB &cb)
{
  try
  {
    return cb.tell();
  }
  catch (const Exc &)
  {
    return 0;
  }
}

// Here seek is a callable that gets the handle and returns -1 on failure, which lets load and save
// seeks share one check.
template <class Exc, class CB, class Seek>
static void checked_seek(CB &cb, file_ptr_t fh, Seek seek)
{
  require_open<Exc>(fh);
  if (seek(fh) == -1)
    throw Exc("seek error", error_pos<Exc>(cb));
}

void LFileGeneralLoadCB::setTargetName(const char *name) { replace_name(targetFilename, name); }

LFileGeneralLoadCB::~LFileGeneralLoadCB() { free_name(targetFilename); }

void LFileGeneralLoadCB::read(void *ptr, int size)
{
  require_open<LoadException>(fileHandle);
  if (vf_read(fileHandle, ptr, size) != size)
    throw LoadException("read error", error_pos<LoadException>(*this));
}

int LFileGeneralLoadCB::tryRead(void *ptr, int size)
{
  // A closed stream looks like one at its end, whereas read() throws.
  if (!fileHandle)
    return 0;
  return vf_read(fileHandle, ptr, size);
}

int LFileGeneralLoadCB::tell() { return checked_tell<LoadException>(fileHandle); }

void LFileGeneralLoadCB::seekto(int pos)
{
  checked_seek<LoadException>(*this, fileHandle, [pos](file_ptr_t fh) { return vf_seek_to(fh, pos); });
}

void LFileGeneralLoadCB::seekrel(int delta)
{
  checked_seek<LoadException>(*this, fileHandle, [delta](file_ptr_t fh) { return vf_seek_rel(fh, delta); });
}

void LFileGeneralSaveCB::setTargetName(const char *name) { replace_name(targetFilename, name); }

LFileGeneralSaveCB::~LFileGeneralSaveCB() { free_name(targetFilename); }

void LFileGeneralSaveCB::write(const void *ptr, int size)
{
  require_open<SaveException>(fileHandle);
  if (vf_write(fileHandle, ptr, size) != size)
    throw SaveException("write error", error_pos<SaveException>(*this));
}

int LFileGeneralSaveCB::tryWrite(const void *ptr, int size)
{
  // Returns -1, not 0, so a closed stream differs from one that accepted no bytes.
  if (!fileHandle)
    return -1;
  return vf_write(fileHandle, ptr, size);
}

int LFileGeneralSaveCB::tell() { return checked_tell<SaveException>(fileHandle); }

void LFileGeneralSaveCB::seekto(int pos)
{
  checked_seek<SaveException>(*this, fileHandle, [pos](file_ptr_t fh) { return vf_seek_to(fh, pos); });
}

void LFileGeneralSaveCB::seektoend(int delta)
{
  checked_seek<SaveException>(*this, fileHandle, [delta](file_ptr_t fh) { return vf_seek_end(fh, delta); });
}

// Flushing a closed stream does nothing and is no error.
void LFileGeneralSaveCB::flush()
{
  if (fileHandle && vf_flush(fileHandle) != 0)
    throw SaveException("write error", error_pos<SaveException>(*this));
}

// A file that can't be opened does not throw; it leaves a null handle and targetDataSz at -1.
FullFileLoadCB::FullFileLoadCB(const char *fname)
{
  if (!fname)
    return;
  targetFilename = dup_name(fname);
  fileHandle = vf_open(fname, VF_READ);
  targetDataSz = fileHandle ? vf_length(fileHandle) : -1;
}

FullFileLoadCB::~FullFileLoadCB() { close(); }

bool FullFileLoadCB::open(const char *fname, int flags)
{
  close();
  if (!fname)
  {
    setTargetName(nullptr);
    targetDataSz = -1;
    return false;
  }
  setTargetName(fname);
  targetDataSz = -1;
  fileHandle = vf_open(fname, flags);
  targetDataSz = fileHandle ? vf_length(fileHandle) : -1;
  return fileHandle != nullptr;
}

// Clearing the handle makes a second close, or the destructor after it, do nothing. The name and
// targetDataSz are kept.
void FullFileLoadCB::close()
{
  if (fileHandle)
    vf_close(fileHandle);
  fileHandle = nullptr;
}

// Pushes the whole file as the outermost block, so getBlockLength() and getBlockRest() work
// without a stored length word. It reads nothing from the file.
void FullFileLoadCB::beginFullFileBlock()
{
  if (!blocks.empty() && vesta_assert_failed(true, __FILE__, __LINE__, __func__, "blocks.count() == 0", nullptr))
    VES_DEBUG_BREAK();
  int64_t len = fileHandle ? vf_length(fileHandle) : 0;
  Block b;
  b.ofs = 0;
  // A failed length query counts as 0, and a length beyond int is cut to INT_MAX.
  b.len = fits_int(len) ? int32_t(len) : (len < 0 ? 0 : INT_MAX);
  blocks.push_back(b);
}

// Tells whether the old contents are dropped entirely, so that a replacement can be written
// instead. Write-only access qualifies even without VF_TRUNCATE. Read-write access needs
// VF_TRUNCATE, since otherwise the old bytes remain, and appending never qualifies.
static bool rewrites_whole(int flags)
{
  if (flags & VF_APPEND)
    return false;
  int rw = flags & VF_RDWR;
  return rw == VF_WRITE || (rw == VF_RDWR && (flags & VF_TRUNCATE));
}

FullFileSaveCB::FullFileSaveCB(const char *fname)
{
  if (fname)
    open(fname, VF_WRITE | VF_TRUNCATE);
}

// Exception counts are compared, not just tested for zero, so a stream opened while another
// exception is unwinding can still save: opened at 1 and destroyed at 1 is kept, destroyed at 2 is
// dropped. Failures are logged because a destructor must not throw.
FullFileSaveCB::~FullFileSaveCB()
{
  // Unwinding past an unfinished save must not put the half-written file in place.
  bool keep = std::uncaught_exceptions() <= uncaughtAtOpen;
  if (!finish(keep) && keep)
    logerr("couldn't save '%s'", getTargetName());
}

bool FullFileSaveCB::open(const char *fname, int flags)
{
  // The previous file is finished while its name, replacer and writeFailed still describe it.
  if (!finish(true))
    logerr("couldn't save '%s'", getTargetName());
  if (fname && *fname && rewrites_whole(flags))
  {
    replacer = new FileReplacer;
    fileHandle = vf_open_replacement(fname, (flags & VF_RDWR) == VF_RDWR, *replacer);
    if (!fileHandle)
    {
      // finish() takes a non-null replacer to mean that a replacement is under way, so none may
      // remain after a failed open.
      delete replacer;
      replacer = nullptr;
    }
  }
  else
    fileHandle = fname ? vf_open(fname, flags) : nullptr;
  writeFailed = false;
  uncaughtAtOpen = std::uncaught_exceptions();
  setTargetName(fname);
  return fileHandle != nullptr;
}

// Ends the current save and returns false only for a failure not yet reported. The keep argument
// matters just for replacements; a file opened directly is closed either way.
bool FullFileSaveCB::finish(bool keep)
{
  file_ptr_t fh = fileHandle;
  // Detached before closing, so that a failed close is not tried again by the destructor.
  fileHandle = nullptr;
  bool ok = true;
  if (replacer)
  {
    ok = vf_close_replacement(fh, *replacer, keep && !writeFailed) == 0;
    delete replacer;
    replacer = nullptr;
  }
  else if (fh)
    ok = vf_close(fh) == 0;
  else
    return true;
  // A failure already thrown by a write is not reported a second time.
  return ok || writeFailed;
}

// Callers that must know whether the file was saved call this explicitly, since the destructor
// only logs.
void FullFileSaveCB::close()
{
  if (!finish(true))
    throw SaveException("write error", 0);
}

void FullFileSaveCB::write(const void *ptr, int size)
{
  try
  {
    LFileGeneralSaveCB::write(ptr, size);
  }
  catch (const SaveException &)
  {
    // Recorded here so that the replacement is dropped even if the caller swallows the exception.
    writeFailed = true;
    throw;
  }
}

int FullFileSaveCB::tryWrite(const void *ptr, int size)
{
  int n = LFileGeneralSaveCB::tryWrite(ptr, size);
  // A partial write, say 3 of 10 bytes, marks the save as failed until the next open(). Requests
  // of zero or fewer bytes don't count.
  if (n != size && size > 0)
    writeFailed = true;
  return n;
}

void FullFileSaveCB::flush()
{
  try
  {
    LFileGeneralSaveCB::flush();
  }
  catch (const SaveException &)
  {
    writeFailed = true;
    throw;
  }
}
