#pragma once

#include <ioSys/genIo.h>
#include <osApiWrappers/critSec.h>

// Writer over a window of a circular buffer it does not own. Blocks carry a 16-bit little-endian
// body length and nest up to MAX_BLOCKS levels; a message is one top-level block.
class SimpleBlockSave : public IGenSave
{
public:
  static constexpr int MAX_BLOCKS = 32;

  SimpleBlockSave() = default;
  ~SimpleBlockSave() override {}

  void setCircularBuffer(void *buf, int size);
  void setLimits(int start, int end);

  void write(const void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seektoend(int delta = 0) override;
  const char *getTargetName() override { return "(msg)"; }
  void beginBlock() override;
  void endBlock(unsigned block_flags = 0) override;
  int getBlockLevel() override { return blkUsed; }
  void flush() override {}

  int getMsgCount() const { return msgCount; }

protected:
  friend class ThreadSafeMsgIo;

  int blkOfs[MAX_BLOCKS] = {};
  int blkUsed = 0;
  int msgCount = 0;
  unsigned char *buf = nullptr;
  int bufSize = 0;
  int wStart = 0, wEnd = 0, wLen = 0;
  int cur = 0;
};

// Reader over a window of a circular buffer it does not own; the counterpart of SimpleBlockSave.
class SimpleBlockLoad : public IGenLoad
{
public:
  static constexpr int MAX_BLOCKS = 32;

  SimpleBlockLoad() = default;
  ~SimpleBlockLoad() override {}

  void setCircularBuffer(const void *buf, int size);
  void setLimits(int start, int end);

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int delta) override;
  const char *getTargetName() override { return "(msg)"; }
  int beginBlock(unsigned *block_flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override { return blkUsed; }

protected:
  friend class ThreadSafeMsgIo;

  int blkOfs[MAX_BLOCKS] = {};
  int blkLen[MAX_BLOCKS] = {};
  int blkUsed = 0;
  const unsigned char *buf = nullptr;
  int bufSize = 0;
  int wStart = 0, wEnd = 0, wLen = 0;
  int cur = 0;
};

// Message pipe between one producer thread and one consumer thread over one owned circular buffer.
// Messages written in a batch become visible at endWrite(); endRead() releases the whole read batch.
class ThreadSafeMsgIo
{
public:
  // The writer's window stops this many bytes before the read index.
  static constexpr int WRITE_GAP = 8;

  explicit ThreadSafeMsgIo(int size);
  virtual ~ThreadSafeMsgIo();

  ThreadSafeMsgIo(const ThreadSafeMsgIo &) = delete;
  ThreadSafeMsgIo &operator=(const ThreadSafeMsgIo &) = delete;

  IGenSave *startWrite();
  void endWrite();

  IGenLoad *startRead(int &msg_count);
  void endRead();

  int getBufferSize() const { return bufSize; }

protected:
  WinCritSec cc;
  unsigned char *buf = nullptr;
  int bufSize = 0;
  int writeIdx = 0;
  int readIdx = 0;
  int msgAvail = 0;
  int msgInReading = 0;
  SimpleBlockSave cwr;
  SimpleBlockLoad crd;
};
