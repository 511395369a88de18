/*
 * Gives OodleLoadCB its forward-only load operations and an asserting issueFatal.
 */
#include <ioSys/oodleIo.h>
#include <kernel/vestaAssert.h>
#include "codecs/forwardOnlyLoad.h"

void OodleLoadCB::issueFatal() { VES_ASSERT(0 && "restricted by design"); }

VES_FORWARD_ONLY_LOAD_OPS(OodleLoadCB)
