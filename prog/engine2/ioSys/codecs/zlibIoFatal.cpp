/*
 * Unsupported zlib stream operations end here in an unconditional assertion.
 */
#include <ioSys/zlibIo.h>
#include <kernel/vestaAssert.h>

void ZlibLoadCB::issueFatal() { VES_ASSERT(0 && "restricted by design"); }
void ZlibSaveCB::issueFatal() { VES_ASSERT(0 && "restricted by design"); }
