#pragma once

// zlib (and raw deflate) streams over the engine's stream interfaces. The packing itself is
// zlib's; these wrappers only feed it from and to streams.

#include <ioSys/genIo.h>
#include <memory/vestaMem.h>
#include <stdint.h>

class ZLibGeneralWriter;

// Called just before each fatal zlib error of a load stream: source name (may be null) and
// (zlib result & 0xFF) | stage (0x10000 inflateInit, 0x20000 inflate, 0x30000 inflateEnd).
extern void (*ves_on_zlib_error_cb)(const char *source_name, int code);

// Inflates packed data read from another stream; the source is left right behind the packed bytes.
class ZlibLoadCB : public IGenLoad
{
public:
  // A packed size above this value means "unknown": the data runs to the end of the deflate stream.
  static constexpr int32_t UNKNOWN_SIZE_LIMIT = 0x70000000;
  static constexpr int IN_BUF_SZ = 16384;

  explicit ZlibLoadCB(bool fatal_errors = true) : fatalErrors(fatal_errors) {}
  ZlibLoadCB(IGenLoad &in_crd, int in_size, bool raw_inflate = false, bool fatal_errors = true) : fatalErrors(fatal_errors)
  {
    open(in_crd, in_size, raw_inflate);
  }
  ~ZlibLoadCB() override;
  ZlibLoadCB(const ZlibLoadCB &) = delete;
  ZlibLoadCB &operator=(const ZlibLoadCB &) = delete;

  bool ceaseReading() override;
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int ofs) override;
  const char *getTargetName() override { return loadCb ? loadCb->getTargetName() : nullptr; }

  int beginBlock(unsigned *block_flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override;

  void open(IGenLoad &in_crd, int in_size, bool raw_inflate = false);
  void close();

  // One decoding attempt: bytes decoded, 0 for size 0, -1 when finished or on error.
  int tryReadImpl(void *ptr, int size);
  // Input refill for the decoder: stream is this object, zstrm its zlib state; returns bytes delivered.
  static int fetchInput(void *stream, void *zstrm);

  static void operator delete(void *p) { memfree_anywhere(p); }

protected:
  bool isFinished = false;
  bool isStarted = false;
  bool rawInflate = false;
  bool fatalErrors = true;
  IGenLoad *loadCb = nullptr;
  int32_t inLeft = 0;
  alignas(8) unsigned char strm[112]; // z_stream, kept opaque so that users need not include zlib.h
  unsigned char inBuf[IN_BUF_SZ];

  void issueFatal();
  void endInflate(bool report);
  // Moves the source behind the packed data; throws what the source throws.
  void skipRest();
};

// ZlibLoadCB with 4096 decoded bytes held for callers that read many small pieces.
class BufferedZlibLoadCB : public ZlibLoadCB
{
public:
  BufferedZlibLoadCB(IGenLoad &in_crd, int in_size) : ZlibLoadCB(in_crd, in_size, false, true) {}

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;

protected:
  unsigned char outBuf[4096];
  int32_t curPos = 0;
  int32_t totalOut = 0;
};

// Deflates what is written to it into another stream; finish() must be called before destruction.
class ZlibSaveCB : public IGenSave
{
public:
  ZlibSaveCB(IGenSave &dest_cwr, int compression_level, bool raw = false);
  ~ZlibSaveCB() override;
  ZlibSaveCB(const ZlibSaveCB &) = delete;
  ZlibSaveCB &operator=(const ZlibSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seektoend(int ofs = 0) override;
  const char *getTargetName() override { return target ? target->getTargetName() : nullptr; }
  void beginBlock() override;
  void endBlock(unsigned block_flags = 0) override;
  int getBlockLevel() override;
  void flush() override {}

  // Ends the deflate stream and writes its tail.
  void finish();
  float getCompressionRatio();

  static void operator delete(void *p) { memfree_anywhere(p); }

protected:
  IGenSave *target = nullptr;
  ZLibGeneralWriter *packer = nullptr;
  bool isFinished = false;

  void issueFatal();
};

// Deflates size bytes of the source (zlib format) into the destination; returns the packed bytes written.
int zlib_compress_data(IGenSave &dest, int compression_level, IGenLoad &src, int size);

// zlib allocation hooks over the default heap (not installed by the streams).
extern "C" void *zcalloc(void *opaque, unsigned items, unsigned size);
extern "C" void zcfree(void *opaque, void *ptr);
