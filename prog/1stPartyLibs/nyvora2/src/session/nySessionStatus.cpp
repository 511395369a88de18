#include "nySessionStatus.h"

#include <nyvora2/nyJson.h>

#include <curl/curl.h>

namespace
{
const struct
{
  const char *word;
  Nyvora2Status status;
} jsonStatuses[] = {
  {"OK", NYVORA2_OK},
  {"ERROR", NYVORA2_ERROR},
  {"LOGINERROR", NYVORA2_LOGIN_ERROR},
  {"EXPIRED", NYVORA2_EXPIRED},
  {"NOMONEY", NYVORA2_NO_MONEY},
  {"NOITEM", NYVORA2_NO_ITEM},
  {"FROZEN", NYVORA2_FROZEN},
  {"NOTOWNER", NYVORA2_NOT_OWNER},
  {"ERASED", NYVORA2_ERASED},
  {"PSNUNKNOWN", NYVORA2_PSN_UNKNOWN},
  {"PSN_RESTRICTED", NYVORA2_PSN_RESTRICTED},
  {"NOEULA", NYVORA2_NO_EULA},
  {"2STEP", NYVORA2_TWO_STEP},
  {"BADPAYMENT", NYVORA2_BAD_PAYMENT},
  {"2STEPERROR", NYVORA2_TWO_STEP_ERROR},
  {"ALREADY", NYVORA2_ALREADY},
  {"PAYLIMIT", NYVORA2_PAY_LIMIT},
  {"NOTFOUND", NYVORA2_NOT_FOUND},
  {"BADDOMAIN", NYVORA2_BAD_DOMAIN},
  {"WRONGEMAIL", NYVORA2_WRONG_EMAIL},
  {"LOGININUSE", NYVORA2_ALREADY},
  {"DOIINCOMPLETE", NYVORA2_DOI_INCOMPLETE},
  {"NEED_2STEP", NYVORA2_NEED_TWO_STEP},
};
} // namespace

Nyvora2Status ny_json_status(const std::string &statusWord)
{
  for (const auto &row : jsonStatuses)
    if (statusWord == row.word)
      return row.status;
  return NYVORA2_ERROR;
}

Nyvora2Status ny_json_answer_status(const NyParserVal &answer) { return ny_json_status(answer.at("status").s()); }

Nyvora2Status ny_json_answer_status(const std::vector<uint8_t> &body)
{
  NyJson json;
  if (!json.decode(body))
    return NYVORA2_ERROR;
  return ny_json_answer_status(json.root);
}

Nyvora2Status ny_transport_status(int code)
{
  switch (code)
  {
    case CURLE_COULDNT_RESOLVE_HOST: return NYVORA2_HOST_NOT_RESOLVED;
    case CURLE_OPERATION_TIMEDOUT: return NYVORA2_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR: return NYVORA2_SSL_ERROR;
    case 51: return NYVORA2_SSL_ERROR; // peer verification failed; libcurl now reports it as 60
    case CURLE_PEER_FAILED_VERIFICATION: return NYVORA2_SSL_CA_CERT;
    case CURLE_SSL_CACERT_BADFILE: return NYVORA2_SSL_CA_FILE;
    case CURLE_REMOTE_FILE_NOT_FOUND: return NYVORA2_NO_ITEM;
    default: return NYVORA2_ERROR;
  }
}
