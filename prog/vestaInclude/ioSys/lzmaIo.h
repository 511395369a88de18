#pragma once

// Input streams that decode LZMA-packed data read from another stream. The packed form is the 5
// LZMA property bytes followed by the LZMA stream; the packed size given to open counts those 5
// bytes, and a size above 0x70000000 means unknown. The unpacked size is not stored: callers read
// what they know to be there. ceaseReading leaves the source right behind the packed data.
// Broken packed data is fatal by default; with fatal_errors false it is logged with the source name
// and read as a LoadException, for callers that refuse damaged outside data.

#include <ioSys/genIo.h>

class LzmaLoadCB : public IGenLoad
{
public:
  explicit LzmaLoadCB(bool fatal_errors = true) : fatalErrors(fatal_errors) {}
  LzmaLoadCB(IGenLoad &in, int in_size, bool fatal_errors = true) : fatalErrors(fatal_errors) { open(in, in_size); }
  ~LzmaLoadCB() override
  {
    try
    {
      close();
    }
    catch (...) // a destructor never throws
    {
    }
  }
  LzmaLoadCB(const LzmaLoadCB &) = delete;
  LzmaLoadCB &operator=(const LzmaLoadCB &) = delete;

  bool ceaseReading() override;
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override { return tryReadImpl(ptr, size); }
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int delta) override;
  const char *getTargetName() override { return loadCb ? loadCb->getTargetName() : nullptr; }
  int beginBlock(unsigned *block_flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override;

  void open(IGenLoad &in, int in_size);
  // Closing a stream whose LZMA data has ended (only its end marker was left) skips the rest of the packed data.
  void close();
  // The most output the rest of the packed data can make, counted from the smaller of the declared packed
  // size and the bytes the source really has left (when it can tell); with an unknown declared size never
  // more than a fixed ceiling. The dictionary is never allocated larger.
  uint64_t maxUnpackedSize() const;

protected:
  static constexpr int IN_BUF_SZ = 16384;

  bool isFinished = false;
  bool isStarted = false;
  bool fatalErrors = true;
  bool decodeFailed = false; // a non-fatal decoder error ended this stream: every later read fails too
  IGenLoad *loadCb = nullptr;
  uint64_t inLeft = 0;
  alignas(8) unsigned char dec[136]; // the LZMA SDK's decoder state
  unsigned char inBuf[IN_BUF_SZ];
  uint64_t inSize = 0;
  uint64_t inPos = 0;

  // One decoding attempt into ptr; the bytes produced.
  int tryReadImpl(void *ptr, int size);
  void freeDecoder();
  // Bytes the source holds behind its position, -1 when it cannot tell its size or position.
  int64_t sourceBytesLeft() const;
  // Looks for the end marker right at the decoder's position; true when the LZMA data has ended there.
  bool atDataEnd();
  // Moves the source behind the packed data; a source shorter than declared just stops.
  void skipRest();
  // Non-fatal decoder error: logs it, releases the decoder and throws the read error.
  [[noreturn]] void failDecode(const char *call, int res, int status);
  void issueFatal();
};

// Keeps 4096 decoded bytes for callers that read many small pieces.
class BufferedLzmaLoadCB : public LzmaLoadCB
{
public:
  BufferedLzmaLoadCB(IGenLoad &in, int in_size, bool fatal_errors = true) : LzmaLoadCB(in, in_size, fatal_errors) {}

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;

protected:
  static constexpr int OUT_BUF_SZ = 4096;
  unsigned char outBuf[OUT_BUF_SZ];
  int32_t curPos = 0;
  int32_t totalOut = 0;
};
