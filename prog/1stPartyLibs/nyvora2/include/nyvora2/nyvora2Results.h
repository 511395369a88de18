#pragma once

#include <cstdint>

// Result objects handed out by the service session. Each belongs to its receiver, who releases
// it with its own free() exactly once; none has a virtual destructor.

enum Nyvora2PaymentMethods : uint32_t
{
  NYVORA2_PAY_QIWI = 1,
  NYVORA2_PAY_YAM = 2,
  NYVORA2_PAY_PP = 4,
  NYVORA2_PAY_WM = 8,
  NYVORA2_PAY_AMZN = 16,
  NYVORA2_PAY_HDN = 32,
};

class INyvora2String
{
public:
  virtual void free() = 0;
  virtual uint32_t length() const = 0;
  virtual const char *string() const = 0;

protected:
  ~INyvora2String() = default;
};

class INyvora2Strings
{
public:
  virtual void free() = 0;
  virtual uint32_t count() const = 0;
  // Null when index is not below count().
  virtual const char *get(uint32_t index) const = 0;

protected:
  ~INyvora2Strings() = default;
};

class INyvora2Binary
{
public:
  virtual void free() = 0;
  virtual int32_t size() const = 0;
  // Null when the buffer is empty.
  virtual const void *data() const = 0;

protected:
  ~INyvora2Binary() = default;
};

class INyvora2UserBase
{
public:
  virtual int64_t getId() const = 0;
  virtual const char *getNick() const = 0;
  virtual const char *getToken() const = 0;

protected:
  ~INyvora2UserBase() = default;
};

class INyvora2UserInfo : public INyvora2UserBase
{
public:
  // A new list; the caller frees it.
  virtual INyvora2Strings *getTags() const = 0;
  virtual uint32_t getPaymentMethods() const = 0;
  virtual void free() = 0;

protected:
  ~INyvora2UserInfo() = default;
};
