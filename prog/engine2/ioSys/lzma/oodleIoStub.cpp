/*
 * Stands in for the Oodle codec: calls assert, and those with a result return 0, so a caller that
 * runs on past the assertion sees no data. Construction goes through open and therefore asserts
 * too.
 */
#include <ioSys/oodleIo.h>
#include <kernel/vestaAssert.h>

#define NOT_IMPLEMENTED(name) VES_ASSERTF(false, "%s(...) not implemented", name)

OodleLoadCB::OodleLoadCB(IGenLoad &in, int enc_size, int dec_size) : encDataLeft(enc_size), decDataSize(dec_size)
{
  open(in, enc_size, dec_size);
}

void OodleLoadCB::open(IGenLoad &, int, int) { NOT_IMPLEMENTED("open"); }

int OodleLoadCB::tryRead(void *, int)
{
  NOT_IMPLEMENTED("tryRead");
  return 0;
}

void OodleLoadCB::read(void *, int size)
{
  // A nonzero request throws before the assertion, because a void return could not tell the caller
  // that its buffer was left unfilled.
  if (size != 0)
    throw LoadException("Oodle read error", -1);
  NOT_IMPLEMENTED("read");
}

void OodleLoadCB::seekrel(int) { NOT_IMPLEMENTED("seekrel"); }

unsigned long oodle_compress(void *, unsigned long, const void *, unsigned long, int)
{
  NOT_IMPLEMENTED("oodle_compress");
  return 0;
}

unsigned long oodle_decompress(void *, unsigned long, const void *, unsigned long)
{
  NOT_IMPLEMENTED("oodle_decompress");
  return 0;
}

int oodle_compress_data(IGenSave &, IGenLoad &, int, int)
{
  NOT_IMPLEMENTED("oodle_compress_data");
  return 0;
}

int oodle_decompress_data(IGenSave &, IGenLoad &, int, int)
{
  NOT_IMPLEMENTED("oodle_decompress_data");
  return 0;
}
