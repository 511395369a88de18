// Operations whose service calls are not available in this build: each reports a failure
// without sending anything.
#include "nySession.h"

Nyvora2Status NySession::addUserTagSync(const char *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::addUserTagAsync(const char *, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::addUserTagsSync(const char **, uint32_t) { return NYVORA2_ERROR; }
Nyvora2Status NySession::addUserTagsAsync(const char **, uint32_t, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getPurchasesCountSync(const char *, int *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getPurchasesCountAsync(const char *, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getMultiPurchasesCountSync(const char **, uint32_t, INyvora2ItemPurchases **) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getMultiPurchasesCountAsync(const char **, uint32_t, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::buyItemSync(const char *, Nyvora2PaymentMethods) { return NYVORA2_ERROR; }
Nyvora2Status NySession::buyItemAsync(const char *, Nyvora2PaymentMethods, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getItemInfoSync(const char *, INyvora2ItemInfo **) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getItemInfoAsync(const char *, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::openItemPageSync(const char *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::openItemPageAsync(const char *, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getMultiItemsInfoSync(const char **, uint32_t, INyvora2ItemsInfo **) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getMultiItemsInfoAsync(const char **, uint32_t, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::buyOrchidGoldAsync(uint32_t, Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::buyOrchidGoldSync(uint32_t) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getOrchidGoldRateAsync(Nyvora2AsyncCall *) { return NYVORA2_ERROR; }
Nyvora2Status NySession::getOrchidGoldRateSync(float *) { return NYVORA2_ERROR; }
