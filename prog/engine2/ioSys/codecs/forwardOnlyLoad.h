#pragma once
// Decoding load streams read forward only: positioning and blocks are refused through the
// class's issueFatal(). Expands to the member definitions, inside a .cpp that includes the class.

#include <ioSys/genIo.h>

// Moves forward by reading and dropping ofs bytes; false (nothing read) for a move back.
inline bool skip_by_reading(IGenLoad &in, int ofs)
{
  if (ofs < 0)
    return false;
  char buf[4096];
  while (ofs > 0)
  {
    int chunk = ofs < int(sizeof(buf)) ? ofs : int(sizeof(buf));
    in.read(buf, chunk);
    ofs -= chunk;
  }
  return true;
}

#define VES_FORWARD_ONLY_LOAD_OPS(Cls) \
  int Cls::tell()                      \
  {                                    \
    issueFatal();                      \
    return 0;                          \
  }                                    \
  void Cls::seekto(int) { issueFatal(); } \
  int Cls::beginBlock(unsigned *)      \
  {                                    \
    issueFatal();                      \
    return 0;                          \
  }                                    \
  void Cls::endBlock() { issueFatal(); } \
  int Cls::getBlockLength()            \
  {                                    \
    issueFatal();                      \
    return 0;                          \
  }                                    \
  int Cls::getBlockRest()              \
  {                                    \
    issueFatal();                      \
    return 0;                          \
  }                                    \
  int Cls::getBlockLevel()             \
  {                                    \
    issueFatal();                      \
    return 0;                          \
  }
