#pragma once

#include <string.h>

// Owned C string: one pointer, null when empty; copies live on strmem.
class SimpleString
{
public:
  SimpleString() = default;
  SimpleString(const char *s) { setStr(s); }
  SimpleString(const char *s, size_t len) { setStr(s, len); }
  SimpleString(const SimpleString &s) { setStr(s.string); }
  SimpleString(SimpleString &&s) noexcept : string(s.string) { s.string = nullptr; }
  ~SimpleString() { clear(); }

  SimpleString &operator=(const char *s)
  {
    setStr(s);
    return *this;
  }
  SimpleString &operator=(const SimpleString &s)
  {
    if (this != &s)
      setStr(s.string);
    return *this;
  }
  SimpleString &operator=(SimpleString &&s) noexcept
  {
    if (this != &s)
    {
      clear();
      string = s.string;
      s.string = nullptr;
    }
    return *this;
  }

  // Frees the previous copy and keeps a copy of s (null for null or empty s); the same pointer does nothing.
  void setStr(const char *s);
  void setStr(const char *s, size_t len);
  void clear();

  const char *str() const { return string ? string : ""; }
  const char *c_str() const { return str(); }
  const char *get() const { return string; } // null when empty
  bool empty() const { return !string || !*string; }
  int length() const { return string ? (int)strlen(string) : 0; }

  bool operator==(const char *s) const { return strcmp(str(), s ? s : "") == 0; }
  bool operator==(const SimpleString &s) const { return strcmp(str(), s.str()) == 0; }
  bool operator<(const SimpleString &s) const { return strcmp(str(), s.str()) < 0; }

private:
  char *string = nullptr;
};
