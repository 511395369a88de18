#pragma once

// Front-to-back reader of large files: six 96 KiB buffers kept filled ahead of the reading position by
// asynchronous reads. Seeking forward skips ahead; seeking back works only within the window fixed
// when the file is assigned. Optional ranges limit what is fetched (widened to 32 KiB boundaries).
// A reader belongs to one thread at a time.

#include <ioSys/baseIo.h>
#include <baseUtil/genSlice.h>

class FastSeqReader : public IBaseLoad
{
public:
  static constexpr int BUF_SZ = 0x18000;
  static constexpr int BUF_CNT = 6;

  struct Range
  {
    int32_t start, end; // end exclusive
  };
  struct Buf
  {
    int32_t sa, ea; // file range held (or being read)
    char *data;
    uint16_t mask;
    int16_t handle; // asynchronous request index, held for the reader's life
  };

  FastSeqReader();
  ~FastSeqReader() override;
  FastSeqReader(const FastSeqReader &) = delete;
  FastSeqReader &operator=(const FastSeqReader &) = delete;

  // Takes a file opened with vfa_open_for_read (not closed by the reader). Nothing is read yet.
  void assignFile(int handle, const char *name, int size, int min_chunk_size, int max_back_seek);
  void reset();
  void closeData();

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override { return file.pos; }
  void seekto(int pos) override;
  void seekrel(int delta) override { seekto(file.pos + delta); }
  const char *getTargetName() override { return targetName ? targetName : ""; }
  int64_t getTargetDataSize() override { return file.size; }

  void placeRequests();
  void waitForDone(int mask);
  void waitForBuffersFull();
  void checkThreadSanity();

  // Ranges the caller will read, sorted and not overlapping; the owner keeps the array alive.
  GenSlice<const Range> ranges;

  // State, for diagnostics.
  const Buf &getBuf(int i) const { return buf[i]; }
  int getPendMask() const { return pendMask; }
  int getDoneMask() const { return doneMask; }
  int getNextRequestPos() const { return readPos; }

protected:
  struct
  {
    int32_t pos, size;
    int handle;
  } file = {0, 0, 0};
  int32_t chunkSize = 0;
  Buf buf[BUF_CNT];
  Buf *cBuf = nullptr;
  char *bufBlocks[BUF_CNT];
  int32_t pendMask = 0, doneMask = 0;
  int32_t readPos = 0;     // where the next read starts
  int32_t releaseMark = 0; // position of the last release check
  int32_t maxBackSeek = 0;
  char *targetName = nullptr;
  int64_t curThreadId = -1;

  void waitPendingAndReset();
  void releaseBuf(Buf *b) { doneMask &= ~b->mask; }
  int copyFrom(Buf *b, char *&dst, int n);
  const Range *rangeAt(int pos) const;
  bool coveredBySomeBuffer(int pos) const;
};

// The same reader with the file opened and closed by name (disk files only, not mounted images).
class FastSeqReadCB : public FastSeqReader
{
public:
  ~FastSeqReadCB() override { close(); }
  bool open(const char *name, int max_back_seek = 0, const char *unused = nullptr);
  void close();
};
