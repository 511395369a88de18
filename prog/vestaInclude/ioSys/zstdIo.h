#pragma once

// Zstandard streams over the engine's stream interfaces. The packing itself is libzstd's; these
// wrappers only feed it from and to streams.

#include <ioSys/genIo.h>
#include <memory/vestaMem.h>
#include <stddef.h>
#include <stdint.h>

struct ZSTD_DCtx_s;

// Decodes one Zstandard frame read from another stream. The source is left right behind the
// packed bytes of this stream once reading is ceased (or the frame is read to its end).
// Broken packed data is fatal by default; with fatal_errors false it is logged with the source name
// and read as a LoadException, for callers that refuse damaged outside data.
class ZstdLoadCB : public IGenLoad
{
public:
  // A packed size above this value means "unknown": the data runs to the end of the frame.
  static constexpr int64_t UNKNOWN_SIZE_LIMIT = 0x70000000;
  static constexpr int IN_BUF_SZ = 32768;

  explicit ZstdLoadCB(bool fatal_errors = true) : fatalErrors(fatal_errors) {}
  ZstdLoadCB(IGenLoad &in_crd, int in_size, bool fatal_errors = true) : fatalErrors(fatal_errors) { open(in_crd, in_size); }
  ~ZstdLoadCB() override;
  ZstdLoadCB(const ZstdLoadCB &) = delete;
  ZstdLoadCB &operator=(const ZstdLoadCB &) = delete;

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

  void open(IGenLoad &in_crd, int in_size);
  void close();

  static void operator delete(void *p) { memfree_anywhere(p); }

protected:
  // Same layout as the library's ZSTD_inBuffer / ZSTD_outBuffer.
  struct InDesc
  {
    const void *src;
    size_t size;
    size_t pos;
  };
  struct OutDesc
  {
    void *dst;
    size_t size;
    size_t pos;
  };

  InDesc inDesc = {nullptr, 0, 0};
  OutDesc outDesc = {nullptr, 0, 0};
  ZSTD_DCtx_s *dstrm = nullptr;
  IGenLoad *loadCb = nullptr;
  int64_t inLeft = 0;
  bool isFinished = false;
  bool isStarted = false;
  bool frameEnded = false; // the frame is decoded completely: nothing after it is fed to the decoder
  bool fatalErrors = true;
  bool decodeFailed = false; // a non-fatal decoder error ended this stream: every later read fails too
  unsigned char inBuf[IN_BUF_SZ];

  int decodePass(void *ptr, int size);
  int refill();
  // Moves the source behind the packed data; throws what the source throws.
  void skipRest();
  // Non-fatal decoder error: logs it, releases the decoder and throws the read error.
  [[noreturn]] void failDecode(const char *call, size_t code);
  void issueFatal();
};

// One-shot buffer calls; the result is the library's (a size or an error code).
uint64_t zstd_compress(void *dst, uint64_t dst_capacity, const void *src, uint64_t src_size, int compression_level);
uint64_t zstd_decompress(void *dst, uint64_t dst_capacity, const void *src, uint64_t src_size);

// Moves packed_size bytes of the input through the decoder into the output; returns the bytes
// written or a library error code.
int zstd_decompress_data(IGenSave &dest, IGenLoad &src, int compr_data_size);
// Compresses size bytes of the input; inputs below block_size are packed in one call at level 18.
// Returns the packed bytes written or a library error code.
int zstd_compress_data(IGenSave &dest, IGenLoad &src, int size, uint64_t block_size = 1 << 20, int compression_level = 18);
