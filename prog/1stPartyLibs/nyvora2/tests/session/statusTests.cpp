#include <gtest/gtest.h>

#include "src/session/nySessionStatus.h"

namespace
{
std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
} // namespace

TEST(SessionStatus, JsonStatusWordsExactAndCaseSensitive)
{
  struct Case
  {
    const char *body;
    uint32_t status;
  } cases[] = {
    {"{\"status\":\"OK\"}", 0},
    {"{\"status\":\"ok\"}", 0xffff},
    {"{\"status\":\"OK \"}", 0xffff},
    {"{\"status\":\"ERROR\"}", 0xffff},
    {"{\"status\":\"LOGINERROR\"}", 3},
    {"{\"status\":\"NOITEM\"}", 5},
    {"{\"status\":\"ALREADY\"}", 6},
    {"{\"status\":\"LOGININUSE\"}", 6},
    {"{\"status\":\"NOTFOUND\"}", 7},
    {"{\"status\":\"EXPIRED\"}", 9},
    {"{\"status\":\"NOMONEY\"}", 10},
    {"{\"status\":\"FROZEN\"}", 11},
    {"{\"status\":\"NOTOWNER\"}", 13},
    {"{\"status\":\"ERASED\"}", 14},
    {"{\"status\":\"PSNUNKNOWN\"}", 15},
    {"{\"status\":\"PSN_RESTRICTED\"}", 16},
    {"{\"status\":\"NOEULA\"}", 17},
    {"{\"status\":\"2STEP\"}", 18},
    {"{\"status\":\"BADPAYMENT\"}", 19},
    {"{\"status\":\"2STEPERROR\"}", 22},
    {"{\"status\":\"PAYLIMIT\"}", 28},
    {"{\"status\":\"BADDOMAIN\"}", 29},
    {"{\"status\":\"WRONGEMAIL\"}", 30},
    {"{\"status\":\"DOIINCOMPLETE\"}", 31},
    {"{\"status\":\"NEED_2STEP\"}", 32},
    {"{\"status\":\"SOMETHING\"}", 0xffff},
    {"{\"other\":\"OK\"}", 0xffff},
    {"{\"status\":0}", 0xffff},
    {"[\"OK\"]", 0xffff},
    {"not json", 0xffff},
    {"", 0xffff},
    {"{\"status\":\"OK\"", 0xffff},
  };
  for (const auto &c : cases)
    EXPECT_EQ(uint32_t(ny_json_answer_status(bytes(c.body))), c.status) << c.body;
}

TEST(SessionStatus, TransportCodes)
{
  struct Case
  {
    int code;
    uint32_t status;
  } cases[] = {
    {6, 24}, {28, 23}, {35, 27}, {51, 27}, {60, 25}, {77, 26}, {78, 5},
    {7, 0xffff}, {22, 0xffff}, {42, 0xffff}, {23, 0xffff}, {0, 0xffff}, {-1, 0xffff},
  };
  for (const auto &c : cases)
    EXPECT_EQ(uint32_t(ny_transport_status(c.code)), c.status) << c.code;
}
