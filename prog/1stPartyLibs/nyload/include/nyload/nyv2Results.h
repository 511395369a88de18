#pragma once

#include <cstdint>

// The client library's text and text-list result interfaces, as the service session hands them out.
// Held here until the session's own result header lands in nyvora2; then this header includes that
// one instead. Released only through their own free(); no virtual destructor.
class INyvora2String
{
public:
  virtual void free() = 0;
  virtual uint32_t length() const = 0;
  virtual const char *string() const = 0;
};

class INyvora2Strings
{
public:
  virtual void free() = 0;
  virtual uint32_t count() const = 0;
  // Null when index is not below count().
  virtual const char *get(uint32_t index) const = 0;
};
