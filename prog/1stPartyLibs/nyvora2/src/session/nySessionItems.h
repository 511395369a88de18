/*
 * Holds the item answers a session hands out: one result keeps full item records by guid, the
 * other a number by guid. Both are built in one step from a parsed answer and a set of guids, and
 * are then only read, by guid or by index below getGuidsCount(). Their destructors are private, so
 * they must be created with new and ended with free().
 */
#pragma once

#include <nyvora2/nyParserVal.h>
#include <nyvora2/nyvora2Session.h>

#include <map>
#include <set>
#include <string>

// Item results of the session. free() deletes through the concrete type.

class NyItemInfo final : public INyvora2ItemInfo
{
public:
  NyItemInfo() = default;
  // Fills every field from one item object of an answer.
  void assign(const std::string &guid, const NyParserVal &item);

  // The text getters return pointers into the fields, so they last only until the field changes or
  // the item goes away.
  const char *getGuid() const override { return guid.c_str(); }
  const char *getTitle() const override { return title.c_str(); }
  const char *getUrl() const override { return url.c_str(); }
  const char *getShortDesc() const override { return shortDesc.c_str(); }
  float getPrice() const override { return price; }
  uint32_t getFlags() const override { return flags; }
  // Only for an item created with new. The items inside NyItemsInfo belong to its map and go with
  // it.
  void free() override { delete this; }

  std::string guid, title, url, shortDesc;
  float price = 0;
  uint32_t flags = 0;
};

class NyItemsInfo final : public INyvora2ItemsInfo
{
public:
  NyItemsInfo(const NyParserVal &answer, const std::set<std::string> &guids);
  void free() override { delete this; }
  const INyvora2ItemInfoBase *itemInfo(const char *guid) const override;
  uint32_t getGuidsCount() const override { return uint32_t(items.size()); }
  const char *getGuid(uint32_t index) const override;

private:
  ~NyItemsInfo() = default;
  std::map<std::string, NyItemInfo> items;
};

class NyItemPurchases final : public INyvora2ItemPurchases
{
public:
  NyItemPurchases(const NyParserVal &answer, const std::set<std::string> &guids);
  void free() override { delete this; }
  int32_t purchaseCount(const char *guid) const override;
  uint32_t getGuidsCount() const override { return uint32_t(counts.size()); }
  const char *getGuid(uint32_t index) const override;

private:
  ~NyItemPurchases() = default;
  std::map<std::string, int32_t> counts;
};

// ASCII letters compared without their case, same length.
bool ny_same_guid(const std::string &a, const std::string &b);
