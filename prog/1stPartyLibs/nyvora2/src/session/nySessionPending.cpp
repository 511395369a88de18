// Operations whose service calls are not available in this build: each reports a failure
// without sending anything.
#include "nySession.h"

Nyvora2Status NySession::buyOrchidGoldAsync(uint32_t, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::buyOrchidGoldSync(uint32_t) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getOrchidGoldRateAsync(Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getOrchidGoldRateSync(float *) { return NYVORA2_ERROR; }
