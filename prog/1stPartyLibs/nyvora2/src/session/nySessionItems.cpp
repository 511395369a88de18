// Items, purchases and user tags.
#include "nySessionItems.h"
#include "nySessionArgs.h"

#include "nySession.h"
#include "nySessionStatus.h"

#include <nyvora2/nyJson.h>

#include <cctype>
#include <iterator>

namespace
{
using nysession::given;
using nysession::text;

// A list of non-empty strings as a set; false when one is missing.
bool toSet(const char **list, uint32_t n, std::set<std::string> &out)
{
  // A null list or a zero count is refused, so the callers answer NYVORA2_WRONG_ARGS without
  // starting an action.
  if (!list || !n)
    return false;
  for (uint32_t i = 0; i < n; i++)
  {
    // One null or empty entry rejects the whole list. The set may already hold earlier entries by
    // then, but the callers return without using it.
    if (!given(list[i]))
      return false;
    // Duplicates merge: "a", "b", "a" gives two entries, so the set can be smaller than n.
    out.insert(list[i]);
  }
  return true;
}

// The decoded answer and its status; only an OK answer is read further.
Nyvora2Status decodeAnswer(const std::vector<uint8_t> &data, NyJson &json)
{
  if (!json.decode(data))
    return NYVORA2_ERROR;
  return ny_json_answer_status(json.root);
}

// Lets a caller list the keys by counting up from 0 until it gets nullptr. Each call walks from
// the start of the map, and the returned pointer belongs to the key stored there, so it must not
// outlive the map's entry.
template <class Map>
const char *keyAt(const Map &m, uint32_t index)
{
  if (index >= m.size())
    return nullptr;
  auto it = m.begin();
  std::advance(it, index);
  return it->first.c_str();
}
} // namespace

// Compares without regard to letter case: "AB-1" matches "ab-1", but not "AB-10".
bool ny_same_guid(const std::string &a, const std::string &b)
{
  // Equal lengths are required first, which also keeps b[i] within range in the loop.
  if (a.size() != b.size())
    return false;
  // The casts matter: tolower is undefined for negative values other than EOF, which a plain char
  // may hold.
  for (size_t i = 0; i < a.size(); i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
      return false;
  return true;
}

// ---- results

void NyItemInfo::assign(const std::string &guid_, const NyParserVal &item)
{
  guid = guid_;
  // Cleared first because the bit below is only ever added; a reused object would otherwise keep
  // its old flag.
  flags = 0;
  // Tiny and negative prices both become 0: 0.005 and -1 turn into 0, while 0.5 is kept.
  price = item.at("price").f();
  if (price <= 0.01f)
    price = 0; // such an item reads as free
  title = item.at("title").s();
  url = item.at("url").s();
  shortDesc = item.at("short_desc").s();
  if (item.at("multi_purch").b())
    flags |= 1;
}

NyItemsInfo::NyItemsInfo(const NyParserVal &answer, const std::set<std::string> &guids)
{
  // Entries are stored under the requested spelling, not the server's: if "abc" was asked for and
  // the answer says "ABC", the key is "abc". Items nobody asked for are dropped, and a requested
  // item absent from the answer gets no entry, so itemInfo gives nullptr for it.
  for (const auto &[key, value] : answer.at("items").o())
    for (const std::string &g : guids)
      if (ny_same_guid(key, g))
      {
        NyItemInfo info;
        info.assign(g, value);
        items[g] = info;
      }
}

const INyvora2ItemInfoBase *NyItemsInfo::itemInfo(const char *guid) const
{
  if (!guid)
    return nullptr;
  auto it = items.find(guid);
  // The pointer leads into this object's own map, so it is good only while this result exists.
  return it == items.end() ? nullptr : &it->second;
}

const char *NyItemsInfo::getGuid(uint32_t index) const { return keyAt(items, index); }

NyItemPurchases::NyItemPurchases(const NyParserVal &answer, const std::set<std::string> &guids)
{
  // Every requested guid starts at zero, so one the server leaves out still appears in getGuid
  // with a count of 0. NyItemsInfo differs here: it holds only what was answered.
  for (const std::string &g : guids)
    counts[g] = 0;
  for (const auto &[key, value] : answer.at("items").o())
    for (const std::string &g : guids)
      if (ny_same_guid(key, g))
        counts[g] = int32_t(value.i());
}

int32_t NyItemPurchases::purchaseCount(const char *guid) const
{
  if (!guid)
    return 0;
  auto it = counts.find(guid);
  // An unknown guid and an item with no purchases both read as 0; getGuid tells which guids are
  // held.
  return it == counts.end() ? 0 : it->second;
}

const char *NyItemPurchases::getGuid(uint32_t index) const { return keyAt(counts, index); }

// ---- actions

bool NySession::PurchCountAction::run(const std::string &guid_, int *out)
{
  doneEvent.reset();
  guid = guid_;
  // The synchronous call passes its caller's integer here and the asynchronous one passes nullptr,
  // so onHttpResponse must check it before writing.
  syncOut = out;
  NyHttp::StrMap fields{{"token", session.field(&NySession::token)}, {"guid", guid}};
  if (started(NyHttp::self()->post(session.field(&NySession::purchaseCountUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

Nyvora2Status NySession::PurchCountAction::parseServerAnswer(const std::vector<uint8_t> &data)
{
  NyJson json;
  Nyvora2Status st = decodeAnswer(data, json);
  if (st != NYVORA2_OK)
    return st;
  // Zero is the answer when the item is not listed: an OK reply without the guid is a success with
  // no purchases, not an error.
  count = 0;
  for (const auto &[key, value] : json.root.at("items").o())
    if (ny_same_guid(key, guid))
    {
      count = int(value.i());
      break;
    }
  return NYVORA2_OK;
}

void NySession::PurchCountAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  Nyvora2Status st = parseServerAnswer(data);
  // Written before done, so the caller's integer is filled by the time the outcome is reported. On
  // failure it keeps its old value.
  if (st == NYVORA2_OK && syncOut)
    *syncOut = count;
  done(st, st == NYVORA2_OK ? &count : nullptr);
}

bool NySession::MultiPurchCountAction::run(const std::set<std::string> &guids_)
{
  doneEvent.reset();
  // Kept for the answer, where the result object matches the server's keys against these
  // spellings.
  guids = guids_;
  NyHttp::StrMap fields{{"token", session.field(&NySession::token)}};
  // The set joins the form fields here and travels in the POST, whatever the helper's name
  // suggests.
  NyHttp::addArrayToUri(fields, "guids", guids);
  if (started(NyHttp::self()->post(session.field(&NySession::purchaseCountUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

void NySession::MultiPurchCountAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  NyJson json;
  Nyvora2Status st = decodeAnswer(data, json);
  // The cast to the interface comes before the pointer turns into a plain const void *. Both
  // dropResult and the synchronous call cast it back to that same interface, and a pointer to the
  // concrete class need not have the same address.
  done(st, st == NYVORA2_OK ? static_cast<INyvora2ItemPurchases *>(new NyItemPurchases(json.root, guids)) : nullptr);
}

// Expects exactly the interface pointer given to done, and releases the object through its own
// free rather than with delete.
void NySession::MultiPurchCountAction::dropResult(const void *r)
{
  const_cast<INyvora2ItemPurchases *>(static_cast<const INyvora2ItemPurchases *>(r))->free();
}

bool NySession::PurchaseAction::run(const std::string &guid, uint32_t method)
{
  doneEvent.reset();
  NyHttp::StrMap fields{{"token", session.field(&NySession::token)}, {"guid", guid}};
  static const struct
  {
    uint32_t method;
    const char *pay;
  } pays[] = {{NYVORA2_PAY_QIWI, "qiwi"}, {NYVORA2_PAY_YAM, "yam"}, {NYVORA2_PAY_PP, "pp"}, {NYVORA2_PAY_WM, "wm"},
    {NYVORA2_PAY_AMZN, "amzn"}, {NYVORA2_PAY_HDN, "hdn"}};
  // A method that matches no row adds no "pay" field, and the purchase is still posted without it.
  for (const auto &p : pays)
    if (p.method == method)
      fields["pay"] = p.pay;
  // A plain action: a purchase is never repeated at the failback address.
  if (started(NyHttp::self()->post(session.field(&NySession::itemPurchaseUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

bool NySession::ItemInfoAction::run(const std::string &guid)
{
  doneEvent.reset();
  NyHttp::StrMap fields{{"guid", guid}};
  const std::string t = session.field(&NySession::token);
  // The token is optional: without one the field is left out and the item is still asked for. The
  // multi-item request below always sends the field, even when it is empty.
  if (!t.empty())
    fields["token"] = t;
  if (started(NyHttp::self()->post(session.field(&NySession::itemInfoUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

void NySession::ItemInfoAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  NyJson json;
  Nyvora2Status st = decodeAnswer(data, json);
  if (st != NYVORA2_OK)
  {
    done(st, nullptr);
    return;
  }
  const auto &items = json.root.at("items").o();
  // An OK status with no items counts as an error; this check also protects the begin()
  // dereferences below.
  if (items.empty())
  {
    done(NYVORA2_ERROR, nullptr);
    return;
  }
  NyItemInfo *info = new NyItemInfo;
  // Only the first item is read, since the request named a single guid, and it keeps the server's
  // spelling of that guid.
  info->assign(items.begin()->first, items.begin()->second);
  done(NYVORA2_OK, static_cast<INyvora2ItemInfo *>(info));
}

void NySession::ItemInfoAction::dropResult(const void *r)
{
  const_cast<INyvora2ItemInfo *>(static_cast<const INyvora2ItemInfo *>(r))->free();
}

bool NySession::MultiItemInfoAction::run(const std::set<std::string> &guids_)
{
  doneEvent.reset();
  guids = guids_;
  NyHttp::StrMap fields{{"token", session.field(&NySession::token)}};
  NyHttp::addArrayToUri(fields, "guids", guids);
  if (started(NyHttp::self()->post(session.field(&NySession::itemInfoUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

void NySession::MultiItemInfoAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  NyJson json;
  Nyvora2Status st = decodeAnswer(data, json);
  done(st, st == NYVORA2_OK ? static_cast<INyvora2ItemsInfo *>(new NyItemsInfo(json.root, guids)) : nullptr);
}

void NySession::MultiItemInfoAction::dropResult(const void *r)
{
  const_cast<INyvora2ItemsInfo *>(static_cast<const INyvora2ItemsInfo *>(r))->free();
}

// The item page: the item's address, then a short token to sign the browser in there.
bool NySession::OpenItemPageAction::run(const std::string &guid_)
{
  doneEvent.reset();
  // Stage 0 waits for the item's address, stage 1 for the short token, and stage 2 means the
  // outcome has been reported. onHttpEnd relies on stage 2 to know that the action may complete.
  stage = 0;
  guid = guid_;
  // Read once and kept, so both requests use the same token even if the session's token changes
  // between them.
  userToken = session.field(&NySession::token);
  NyHttp::StrMap fields{{"guid", guid}};
  if (!userToken.empty())
    fields["token"] = userToken;
  if (started(NyHttp::self()->post(session.field(&NySession::itemInfoUrl), fields, this)))
    return true;
  doneEvent.set();
  return false;
}

void NySession::OpenItemPageAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  // Routes each answer by stage; at stage 2 there is nothing left to handle and it is ignored.
  if (stage == 0)
    onItemInfoReceived(data);
  else if (stage == 1)
    onUserStokenReceived(data);
}

void NySession::OpenItemPageAction::onItemInfoReceived(const std::vector<uint8_t> &data)
{
  NyJson json;
  Nyvora2Status st = decodeAnswer(data, json);
  const std::string url = st == NYVORA2_OK ? json.root.at("items").at(guid).at("url").s() : std::string();
  // An OK answer without an address leaves no page to open, so it becomes an error.
  if (st == NYVORA2_OK && url.empty())
    st = NYVORA2_ERROR;
  if (st != NYVORA2_OK)
  {
    stage = 2;
    done(st, nullptr);
    return;
  }
  itemUrl = NyUrl(url);
  // The short token signs in only on the services' own hosts.
  if (userToken.empty() || !session.isServiceHost(itemUrl.host()))
  {
    openUrlInBrowser(itemUrl.str());
    return;
  }
  // Set before the post, so the second answer is routed to onUserStokenReceived however soon it
  // arrives.
  stage = 1;
  NyHttp::StrMap fields{{"token", userToken}};
  // Counted before the post, while the first request's end is still to come. With 1 live the count
  // becomes 2, so the first end brings it to 1 and cannot complete the action while the second
  // request is running.
  liveRequests++;
  if (void *h = NyHttp::self()->post(session.field(&NySession::userStokenUrl), fields, this))
    request = h;
  else
  {
    // Takes back the count for the request that never started; otherwise the first request's end
    // could not bring it to zero and the action would not complete.
    liveRequests--;
    stage = 2;
    done(NYVORA2_ERROR, nullptr);
  }
}

void NySession::OpenItemPageAction::onUserStokenReceived(const std::vector<uint8_t> &data)
{
  NyJson json;
  Nyvora2Status st = decodeAnswer(data, json);
  if (st == NYVORA2_OK)
  {
    shortToken = json.root.at("stoken").s();
    if (shortToken.empty())
      st = NYVORA2_ERROR;
  }
  // Only this status ends the action with a failure. After other errors, an undecodable answer or
  // an empty short token the plain item address is used, so the user merely is not signed in and
  // the call still reports OK.
  if (st == NYVORA2_PSN_RESTRICTED)
  {
    stage = 2;
    done(st, nullptr);
    return;
  }
  openUrlInBrowser(st == NYVORA2_OK ? getLoginUrl() : itemUrl.str());
}

void NySession::OpenItemPageAction::onHttpError(const std::string &, int code)
{
  // At stage 1 the item's address is already known, so losing the token request costs only the
  // sign-in and the action ends with OK. At stage 0 there is no address to fall back on, and the
  // transport error is reported.
  if (stage == 1)
  {
    openUrlInBrowser(itemUrl.str());
    return;
  }
  stage = 2;
  done(ny_transport_status(code), nullptr);
}

// The decrement stands first in the condition so that every end is counted, even at stages 0 and
// 1. With two requests the count goes 2, 1, 0, and the base handler runs only at 0.
void NySession::OpenItemPageAction::onHttpEnd(const std::string &url)
{
  // Finished once both requests have ended, in whichever order their ends come.
  if (--liveRequests == 0 && stage == 2)
    AsyncHttpAction::onHttpEnd(url);
}

std::string NySession::OpenItemPageAction::getLoginUrl() const
{
  // Both values are encoded because the item's address may carry its own query: an "&" in it
  // becomes "%26" and stays inside ret instead of starting a new parameter.
  const std::string path =
    "/nyvora/token_login.php?stoken=" + NyUrl::urlencode(shortToken) + "&ret=" + NyUrl::urlencode(itemUrl.str());
  // Built on the item's own site, so the short token goes to the host that isServiceHost accepted
  // before the token was requested.
  return NyUrl::combine(NyUrl(itemUrl.site()), path).str();
}

// The common successful end of the action: stage 2 lets onHttpEnd complete it, and done carries a
// status without a result.
void NySession::OpenItemPageAction::openUrlInBrowser(const std::string &)
{
  // Starts nothing: the caller opens pages itself.
  stage = 2;
  done(NYVORA2_OK, nullptr);
}

bool NySession::TagUserAction::run(const std::set<std::string> &tags)
{
  doneEvent.reset();
  // The path and the form are kept in members, because postFields receives only the main address.
  path = "/tag.php";
  fields = {{"token", session.field(&NySession::token)}};
  NyHttp::addArrayToUri(fields, "tags", tags);
  return postFields(session.field(&NySession::tagUserUrl));
}

void NySession::TagUserAction::onHttpResponse(const std::string &, const std::vector<uint8_t> &data)
{
  failbackInProgress = false;
  NyJson json;
  Nyvora2Status st = decodeAnswer(data, json);
  // The session takes the tags from the answer before done, so they are already updated when the
  // caller learns of the success. A failed answer leaves them alone.
  if (st == NYVORA2_OK)
    session.onNewTags(json.root.at("tags").s());
  done(st, nullptr);
}

// ---- entry points

Nyvora2Status NySession::getPurchasesCountSync(const char *guid, int *count)
{
  if (!given(guid) || !count)
    return NYVORA2_WRONG_ARGS;
  // The count is copied while the action still exists: its result points into it.
  return doAction<true, PurchCountAction, PURCH_COUNT>(nullptr, nullptr, text(guid), count);
}

Nyvora2Status NySession::getPurchasesCountAsync(const char *guid, Nyvora2AsyncCall *call)
{
  if (!given(guid) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, PurchCountAction, PURCH_COUNT>(call, nullptr, text(guid), static_cast<int *>(nullptr));
}

Nyvora2Status NySession::getMultiPurchasesCountSync(const char **guids, uint32_t n, INyvora2ItemPurchases **out)
{
  std::set<std::string> set;
  if (!out || !toSet(guids, n, set))
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<true, MultiPurchCountAction, MULTI_PURCH_COUNT>(nullptr, &res, set);
  // Only success writes *out, handing over the object the action created; after an error the
  // caller must not read it.
  if (st == NYVORA2_OK)
    *out = const_cast<INyvora2ItemPurchases *>(static_cast<const INyvora2ItemPurchases *>(res));
  return st;
}

Nyvora2Status NySession::getMultiPurchasesCountAsync(const char **guids, uint32_t n, Nyvora2AsyncCall *call)
{
  std::set<std::string> set;
  if (!call || !toSet(guids, n, set))
    return NYVORA2_WRONG_ARGS;
  return doAction<true, MultiPurchCountAction, MULTI_PURCH_COUNT>(call, nullptr, set);
}

Nyvora2Status NySession::buyItemSync(const char *guid, Nyvora2PaymentMethods method)
{
  if (!given(guid))
    return NYVORA2_WRONG_ARGS;
  // The guid is checked but the method is not: PurchaseAction::run looks it up in its own table.
  return doAction<true, PurchaseAction, PURCHASE>(nullptr, nullptr, text(guid), uint32_t(method));
}

Nyvora2Status NySession::buyItemAsync(const char *guid, Nyvora2PaymentMethods method, Nyvora2AsyncCall *call)
{
  if (!given(guid) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, PurchaseAction, PURCHASE>(call, nullptr, text(guid), uint32_t(method));
}

Nyvora2Status NySession::getItemInfoSync(const char *guid, INyvora2ItemInfo **info)
{
  if (!given(guid) || !info)
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, ItemInfoAction, ITEM_INFO>(nullptr, &res, text(guid));
  // The object behind *info was allocated by the action for this call; on failure *info is not
  // written.
  if (st == NYVORA2_OK)
    *info = const_cast<INyvora2ItemInfo *>(static_cast<const INyvora2ItemInfo *>(res));
  return st;
}

Nyvora2Status NySession::getItemInfoAsync(const char *guid, Nyvora2AsyncCall *call)
{
  if (!given(guid) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, ItemInfoAction, ITEM_INFO>(call, nullptr, text(guid));
}

Nyvora2Status NySession::openItemPageSync(const char *guid)
{
  if (!given(guid))
    return NYVORA2_WRONG_ARGS;
  // No result pointer is passed, since the action reports nothing but a status.
  return doAction<false, OpenItemPageAction, OPEN_ITEM_PAGE>(nullptr, nullptr, text(guid));
}

Nyvora2Status NySession::openItemPageAsync(const char *guid, Nyvora2AsyncCall *call)
{
  if (!given(guid) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<false, OpenItemPageAction, OPEN_ITEM_PAGE>(call, nullptr, text(guid));
}

Nyvora2Status NySession::getMultiItemsInfoSync(const char **guids, uint32_t n, INyvora2ItemsInfo **info)
{
  std::set<std::string> set;
  if (!info || !toSet(guids, n, set))
    return NYVORA2_WRONG_ARGS;
  const void *res = nullptr;
  Nyvora2Status st = doAction<false, MultiItemInfoAction, MULTI_ITEM_INFO>(nullptr, &res, set);
  // The set above merges repeated guids, so the result may list fewer items than n even when each
  // one was found.
  if (st == NYVORA2_OK)
    *info = const_cast<INyvora2ItemsInfo *>(static_cast<const INyvora2ItemsInfo *>(res));
  return st;
}

Nyvora2Status NySession::getMultiItemsInfoAsync(const char **guids, uint32_t n, Nyvora2AsyncCall *call)
{
  std::set<std::string> set;
  if (!call || !toSet(guids, n, set))
    return NYVORA2_WRONG_ARGS;
  return doAction<false, MultiItemInfoAction, MULTI_ITEM_INFO>(call, nullptr, set);
}

Nyvora2Status NySession::addUserTagSync(const char *tag)
{
  if (!given(tag))
    return NYVORA2_WRONG_ARGS;
  // A single tag is wrapped in a set so that it takes the same route as a list of tags.
  return doAction<true, TagUserAction, TAG_USER>(nullptr, nullptr, std::set<std::string>{tag});
}

Nyvora2Status NySession::addUserTagAsync(const char *tag, Nyvora2AsyncCall *call)
{
  if (!given(tag) || !call)
    return NYVORA2_WRONG_ARGS;
  return doAction<true, TagUserAction, TAG_USER>(call, nullptr, std::set<std::string>{tag});
}

Nyvora2Status NySession::addUserTagsSync(const char **tags, uint32_t n)
{
  std::set<std::string> set;
  // A null or empty list is an error here, not a request that does nothing.
  if (!toSet(tags, n, set))
    return NYVORA2_WRONG_ARGS;
  return doAction<true, TagUserAction, TAG_USER>(nullptr, nullptr, set);
}

Nyvora2Status NySession::addUserTagsAsync(const char **tags, uint32_t n, Nyvora2AsyncCall *call)
{
  std::set<std::string> set;
  // The call object is tested first, so the list is not copied when there is nobody to report to.
  if (!call || !toSet(tags, n, set))
    return NYVORA2_WRONG_ARGS;
  return doAction<true, TagUserAction, TAG_USER>(call, nullptr, set);
}
