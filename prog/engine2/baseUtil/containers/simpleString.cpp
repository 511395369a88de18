/*
 * Replaces or drops an owned strmem string. Both setters copy the source before freeing the old
 * block, so it may lie inside the current text; null or zero-length input leaves a null pointer.
 */
#include <baseUtil/simpleString.h>
#include <memory/vestaMem.h>

void SimpleString::setStr(const char *s)
{
  if (s == string)
    return;
  char *copy = (s && *s) ? str_dup(s, strmem) : nullptr; // before the free: s may point into the old copy
  if (string)
    strmem->free(string);
  string = copy;
}

void SimpleString::setStr(const char *s, size_t len)
{
  char *copy = nullptr;
  if (s && len)
  {
    copy = (char *)strmem->alloc(len + 1);
    memcpy(copy, s, len);
    copy[len] = 0;
  }
  if (string)
    strmem->free(string);
  string = copy;
}

void SimpleString::clear()
{
  if (string)
    strmem->free(string);
  string = nullptr;
}
