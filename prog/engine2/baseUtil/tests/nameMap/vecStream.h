/*
 * Backs the save and load interfaces with byte vectors, so that a test can write data, take the
 * bytes and read them back or feed in its own. Saving appends at the end, while loading moves one
 * cursor that the read and seek methods keep between 0 and the vector's size. Blocks are not
 * modelled: those calls do nothing or report 0.
 */
#pragma once

// Byte-vector streams for the name-map tests: the name maps only need read/tryRead/tell/seekrel
// and write/tell, and baseUtil must not depend on the stream library above it.
#include <ioSys/genIo.h>
#include <stdint.h>
#include <string.h>
#include <vector>

class VecSave : public IGenSave
{
public:
  std::vector<uint8_t> bytes;

  void write(const void *ptr, int size) override
  {
    const uint8_t *p = (const uint8_t *)ptr;
    bytes.insert(bytes.end(), p, p + size);
  }
  int tell() override { return (int)bytes.size(); }
  void seekto(int) override {}
  void seektoend(int) override {}
  const char *getTargetName() override { return "(vec)"; }
  void beginBlock() override {}
  void endBlock(unsigned) override {}
  int getBlockLevel() override { return 0; }
  void flush() override {}
};

class VecLoad : public IGenLoad
{
public:
  std::vector<uint8_t> bytes;
  int pos = 0;

  VecLoad() = default;
  explicit VecLoad(std::vector<uint8_t> b) : bytes(static_cast<std::vector<uint8_t> &&>(b)) {}
  VecLoad(const uint8_t *p, size_t n) : bytes(p, p + n) {}

  void read(void *ptr, int size) override
  {
    // A short read throws only after tryRead has copied what was left and moved pos. With 3 bytes
    // left and 4 asked for, 3 are copied and the exception carries the end position.
    if (tryRead(ptr, size) != size)
      throw LoadException("read error", pos);
  }
  int tryRead(void *ptr, int size) override
  {
    int avail = (int)bytes.size() - pos;
    int n = size < avail ? size : avail;
    if (n < 0)
      n = 0;
    if (n)
      memcpy(ptr, bytes.data() + pos, n);
    pos += n;
    return n;
  }
  int tell() override { return pos; }
  void seekto(int p) override
  {
    if (p < 0 || p > (int)bytes.size())
      throw LoadException("seek error", pos);
    pos = p;
  }
  void seekrel(int d) override { seekto(pos + d); }
  const char *getTargetName() override { return "(vec)"; }
  int beginBlock(unsigned *) override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }
};
