/*
 * Wraps strings, string lists, bytes and user data as objects that can be handed across the
 * library's interface. Each copies or takes over its data when built and offers no way to change
 * it, so the pointers it returns stay valid until free(). The private destructors rule out stack
 * objects and a plain delete: create them with new and call free() exactly once.
 */
#pragma once

#include <nyvora2/nyvora2Results.h>

#include <set>
#include <string>
#include <vector>

// The session's result objects. free() deletes through the concrete type.

class NySessionString final : public INyvora2String
{
public:
  explicit NySessionString(const std::string &text) : text(text) {}
  void free() override { delete this; }
  uint32_t length() const override { return uint32_t(text.size()); }
  const char *string() const override { return text.c_str(); }

private:
  ~NySessionString() = default;
  const std::string text;
};

class NySessionStrings final : public INyvora2Strings
{
public:
  explicit NySessionStrings(std::vector<std::string> items) : items(std::move(items)) {}
  void free() override { delete this; }
  uint32_t count() const override { return uint32_t(items.size()); }
  // An index past the end gives null, so a loop may stop at count() or at the first null.
  const char *get(uint32_t index) const override { return index < items.size() ? items[index].c_str() : nullptr; }

private:
  ~NySessionStrings() = default;
  const std::vector<std::string> items;
};

class NyBinary final : public INyvora2Binary
{
public:
  explicit NyBinary(const std::vector<uint8_t> &bytes) : bytes(bytes.begin(), bytes.end()) {}
  NyBinary(const void *data, size_t size);
  void free() override { delete this; }
  int32_t size() const override { return int32_t(bytes.size()); }
  // Empty data always reads as null with size 0, whichever constructor was used.
  const void *data() const override { return bytes.empty() ? nullptr : bytes.data(); }

private:
  ~NyBinary() = default;
  const std::vector<uint8_t> bytes;
};

class NyBasicUserInfo final : public INyvora2UserInfo
{
public:
  NyBasicUserInfo(const std::string &idText, const std::string &nick, const std::string &token,
    const std::string &tagsText);
  int64_t getId() const override { return id; }
  const char *getNick() const override { return nick.c_str(); }
  const char *getToken() const override { return token.c_str(); }
  // The list is a separate object that outlives this one and needs its own free().
  INyvora2Strings *getTags() const override;
  uint32_t getPaymentMethods() const override { return paymentMethods; }
  void free() override { delete this; }

private:
  ~NyBasicUserInfo() = default;

  int64_t id;
  std::string nick;
  std::string token;
  std::set<std::string> tags;
  uint32_t paymentMethods;
};
