/*
 * Turns raw input into result objects: a pointer and size become an owned copy of the bytes, and
 * the texts of an account become a number, a tag set and payment flags.
 */
#include "nySessionResults.h"

#include <nyvora2/nyStr.h>

#include <cstdlib>

NyBinary::NyBinary(const void *data, size_t size) :
  bytes(data && size ? std::vector<uint8_t>(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size)
                     : std::vector<uint8_t>())
{}

NyBasicUserInfo::NyBasicUserInfo(const std::string &idText, const std::string &nick, const std::string &token,
  const std::string &tagsText) :
  id(strtoll(idText.c_str(), nullptr, 10)),
  nick(nick),
  token(token),
  tags(NyStr::explodeSet(tagsText, ',')),
  paymentMethods(NYVORA2_PAY_HDN)
{
  static const struct
  {
    uint32_t flag;
    const char *tag;
  } flags[] = {
    {NYVORA2_PAY_QIWI, "autopay_qiwi"},
    {NYVORA2_PAY_YAM, "autopay_yam"},
    {NYVORA2_PAY_PP, "autopay_pp"},
    {NYVORA2_PAY_WM, "autopay_wm"},
    {NYVORA2_PAY_AMZN, "autopay_amzn"},
  };
  // Only whole tags match, and NYVORA2_PAY_HDN is always set. The tags "autopay_qiwi,autopay_wm"
  // add NYVORA2_PAY_QIWI and NYVORA2_PAY_WM to it.
  for (const auto &f : flags)
    if (tags.count(f.tag))
      paymentMethods |= f.flag;
}

// Makes a new list on each call, sorted by the set, which the caller must free().
INyvora2Strings *NyBasicUserInfo::getTags() const
{
  return new NySessionStrings(std::vector<std::string>(tags.begin(), tags.end()));
}
