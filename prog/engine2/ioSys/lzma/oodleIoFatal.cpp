#include <ioSys/oodleIo.h>
#include <kernel/vestaAssert.h>

void OodleLoadCB::issueFatal() { VES_ASSERT(0 && "restricted by design"); }

int OodleLoadCB::tell()
{
  issueFatal();
  return 0;
}
void OodleLoadCB::seekto(int) { issueFatal(); }
int OodleLoadCB::beginBlock(unsigned *)
{
  issueFatal();
  return 0;
}
void OodleLoadCB::endBlock() { issueFatal(); }
int OodleLoadCB::getBlockLength()
{
  issueFatal();
  return 0;
}
int OodleLoadCB::getBlockRest()
{
  issueFatal();
  return 0;
}
int OodleLoadCB::getBlockLevel()
{
  issueFatal();
  return 0;
}
