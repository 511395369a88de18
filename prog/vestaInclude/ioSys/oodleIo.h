#pragma once

// Entry points of the Oodle codec, which this program does not contain: every use fails a check
// ("not implemented") or, for a non-empty read, throws a load error.

#include <ioSys/genIo.h>

class OodleLoadCB : public IGenLoad
{
public:
  OodleLoadCB(IGenLoad &in, int enc_size, int dec_size);
  ~OodleLoadCB() override {}

  bool ceaseReading() override { return true; }
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int delta) override;
  const char *getTargetName() override { return loadCb ? loadCb->getTargetName() : nullptr; }
  int beginBlock(unsigned *block_flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override;

  void open(IGenLoad &in, int enc_size, int dec_size);
  void close() {}

protected:
  IGenLoad *loadCb = nullptr;
  int encDataLeft = 0;
  int decDataSize = 0;
  int decDataPos = 0;

  void issueFatal();
};

unsigned long oodle_compress(void *dest, unsigned long dest_sz, const void *src, unsigned long src_sz, int level);
unsigned long oodle_decompress(void *dest, unsigned long dest_sz, const void *src, unsigned long src_sz);
int oodle_compress_data(IGenSave &dest, IGenLoad &src, int sz, int level);
int oodle_decompress_data(IGenSave &dest, IGenLoad &src, int compr_sz, int decompr_sz);
