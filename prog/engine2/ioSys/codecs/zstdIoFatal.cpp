/*
 * ZstdLoadCB::seekrel lands on this assertion when skip_by_reading refuses the move.
 */
#include <ioSys/zstdIo.h>
#include <kernel/vestaAssert.h>

void ZstdLoadCB::issueFatal() { VES_ASSERT(0 && "restricted by design"); }
