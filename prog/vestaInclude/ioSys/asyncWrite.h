#pragma once

// Append-only output stream over POSIX asynchronous IO: one request in flight while further
// writes gather in a pending buffer up to a limit. It cannot seek and holds no blocks.

#include <ioSys/genIo.h>
#include <baseUtil/tab.h>
#include <aio.h>

class FileReplacer;

class AsyncWriterCB : public IGenSave
{
public:
  static constexpr int INVALID_FILE_HANDLE = -1;

  explicit AsyncWriterCB(int buffer_limit);
  ~AsyncWriterCB() override;

  // Writes beside the file: the bytes go to a temporary file in its folder, which close() syncs and renames over
  // it. Until then, and for good once a write has failed, the old file stays whole. A link at the path is refused
  // (ELOOP), never followed. Written in place as FileReplacer does: devices, pipes, and a writable old file in a
  // folder that takes no new file.
  bool open(const char *fname);
  // Creates or truncates the file and writes it itself, readable while it grows (the log's files).
  bool openInPlace(const char *fname);
  // mkstemp on the caller's writable template, which receives the unique name.
  bool openTemp(char *fname_template);
  // Writes what is left and ends the file; true when every accepted byte reached it and, after open(), the
  // file was put in place (otherwise the old one is still there and hasFailed() is true). A failed close() of
  // the descriptor (a late write error of NFS, FUSE and the like) is a failed close, never a failed check.
  bool close();

  // The log's own files: a short or failed write is not reported through the log (which writes through
  // this writer and would meet the same full disk again). The data of a failed request is dropped and its
  // writes counted; the writer then tries again with the next write, at the end of what reached the file.
  void setLogFile(bool on) { logFile = on; }
  // The writes dropped so far, once a later request reached the file whole (the disk has room again);
  // each is counted once. 0 while the disk still takes nothing.
  int takeLostWrites();

  // Never throws; data written after a failure is dropped, and tell() then counts only the bytes
  // that reached the file.
  void write(const void *ptr, int size) override;
  // -1 when the data was dropped (writer closed or failed), else size.
  int tryWrite(const void *ptr, int size) override;
  int tell() override;
  const char *getTargetName() override { return ""; }
  // Returns once every accepted byte is written (or the writer has failed).
  void flush() override;

  void seekto(int pos) override;
  void seektoend(int delta = 0) override;
  void beginBlock() override;
  void endBlock(unsigned block_flags = 0) override;
  int getBlockLevel() override;

  // One non-blocking check of the request in flight.
  void poll_aio_result();

  bool isOpen() const { return fileHandle != INVALID_FILE_HANDLE; }
  bool hasFailed() const { return reqState == 1; }
  int64_t getWrittenOffset() const { return offs; }

protected:
  int32_t reqState = -1; // -1 idle, 0 request in flight, 1 failed (drops all further data)
  int fileHandle = INVALID_FILE_HANDLE;
  int64_t offs = 0;      // file offset of the next request: bytes of all completed requests
  int64_t position = 0;  // bytes accepted by write
  Tab<char> buf;         // data of the request in flight
  Tab<char> pending;     // data accepted while a request was in flight
  int32_t bufLimit;
  struct aiocb cb;
  FileReplacer *replacer = nullptr; // the temporary file of open(), put in place by close()
  bool logFile = false;
  int inFlightWrites = 0; // writes whose data is in the request in flight
  int pendingWrites = 0;  // writes whose data waits in pending
  int lostWrites = 0;     // writes dropped since the last report
  bool wroteSinceLoss = false;

  void startRequest();
  void setFailed();
  void dropFailedRequest();
  void requestDone();
  void waitRequest();
  void resetCounters();
};

// A writer on the file opened with open(): written beside it and put in place when the writer is closed or
// deleted; null when it cannot be opened.
AsyncWriterCB *create_async_writer(const char *fname, int buffer_limit);
// mkstemp on the caller's writable template; null when it fails.
AsyncWriterCB *create_async_writer_temp(char *fname_template, int buffer_limit);

// Makes the log write its files through asynchronous writers (C streams stay the fallback when a
// writer cannot be opened); false goes back to plain C streams for files opened afterwards.
// Programs that link this library get it installed by a static initialiser as well.
void vesta_log_use_async_writer(bool on = true);
