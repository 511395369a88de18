// Orchid gold: the rate from the payment configuration, and gold purchases.
#include "nySession.h"

#include "nySessionStatus.h"

#include <nyvora2/nyJson.h>

#include <cstdio>
#include <mutex>

// Answers gold rate requests from the stored rate once it is above zero, and otherwise fetches it
// over HTTP; gold purchases are posted as a form. The public calls check their arguments and pass
// an action type to doAction; the action's run starts the work and its onHttpResponse handles the
// answer. The rate lives in the session, shared by these calls, and is written and copied under
// the session lock.
typedef std::lock_guard<NyCriticalSection> Guard;

void NySession::onOrchidPaymentConf(float rate)
{
  Guard g(lock);
  orchidGoldRate = rate;
}

bool NySession::OrchidPaymentConfAction::run()
{
  doneEvent.reset();
  float rate;
  {
    // The guard covers only the copy, so done and finish below run after it is released.
    Guard g(session.lock);
    rate = session.orchidGoldRate;
  }
  if (rate > 0)
  {
    // Fixed once known: answered here, on the caller's thread.
    done(NYVORA2_OK, &session.orchidGoldRate);
    finish();
    return true;
  }
  path = "/payment_conf.php";
  usePost = true; // the failback call is a POST of the (empty) form
  if (started(NyHttp::self()->get(session.field(&NySession::orchidPaymentConfUrl), this)))
    return true;
  // No request was started, so the event reset above is set again here.
  doneEvent.set();
  return false;
}

void NySession::OrchidPaymentConfAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  failbackInProgress = false;
  NyJson json;
  if (!json.decode(data))
  {
    done(NYVORA2_ERROR, nullptr);
    return;
  }
  Nyvora2Status st = ny_json_answer_status(json.root);
  if (st != NYVORA2_OK)
  {
    done(st, nullptr);
    return;
  }
  // Stored before done, because the result points at the session's field and not at a copy.
  session.onOrchidPaymentConf(json.root.at("itc_plumes").f());
  done(NYVORA2_OK, &session.orchidGoldRate);
}

bool NySession::OrchidBuyGoldAction::run(uint32_t gold)
{
  doneEvent.reset();
  path = "/purchase_gold.php";
  char amount[16];
  // The largest amount, 4294967295, takes ten digits and a terminator, so it fits.
  snprintf(amount, sizeof(amount), "%u", gold);
  fields = {{"token", session.field(&NySession::token)}, {"gold", amount}};
  return postFields(session.field(&NySession::orchidBuyGoldUrl));
}

void NySession::OrchidBuyGoldAction::onHttpResponse(const std::string &url, const std::vector<uint8_t> &data)
{
  failbackInProgress = false;
  AsyncHttpAction::onHttpResponse(url, data);
}

Nyvora2Status NySession::getOrchidGoldRateSync(float *rate)
{
  if (!rate)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, OrchidPaymentConfAction, ORCHID_PAYMENT_CONF>(nullptr, &res);
  if (st == NYVORA2_OK && res)
  {
    // The result points at the shared field, so it is copied under the lock its writer takes; on
    // failure *rate stays untouched.
    Guard g(lock);
    *rate = *static_cast<const float *>(res);
  }
  return st;
}

Nyvora2Status NySession::getOrchidGoldRateAsync(Nyvora2AsyncCall *call)
{
  if (!call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, OrchidPaymentConfAction, ORCHID_PAYMENT_CONF>(call, nullptr);
}

Nyvora2Status NySession::buyOrchidGoldSync(uint32_t gold)
{
  if (!gold)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, OrchidBuyGoldAction, ORCHID_BUY_GOLD>(nullptr, nullptr, gold);
}

Nyvora2Status NySession::buyOrchidGoldAsync(uint32_t gold, Nyvora2AsyncCall *call)
{
  if (!gold || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, OrchidBuyGoldAction, ORCHID_BUY_GOLD>(call, nullptr, gold);
}
