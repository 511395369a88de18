/*
 * Turns a skip that LzmaLoadCB::seekrel cannot do into an assertion.
 */
#include <ioSys/lzmaIo.h>
#include <kernel/vestaAssert.h>

void LzmaLoadCB::issueFatal() { VES_ASSERT(0 && "restricted by design"); }
