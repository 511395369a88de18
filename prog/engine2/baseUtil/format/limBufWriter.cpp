#include <baseUtil/limBufWriter.h>

#include <stdio.h>
#include <string.h>

void LimitedBufferWriter::append(const char *s, int len)
{
  if (left <= 0 || len < 0)
    return;
  if (len < left)
  {
    memcpy(pos, s, len);
    pos += len;
    left -= len;
    return;
  }
  memcpy(pos, s, left - 1);
  pos[left - 1] = 0;
  left = 0;
}

void LimitedBufferWriter::avprintf(const char *fmt, va_list ap)
{
  if (left <= 0)
    return;
  int r = vsnprintf(pos, left, fmt, ap);
  if (r < 0)
  {
    pos[left - 1] = 0;
    left = 0;
    return;
  }
  // A truncated write leaves left at 0 or below, which ends all further output; pos stops at the
  // terminator instead of pointing past the buffer.
  if (r < left)
    pos += r;
  else
    pos += left - 1;
  left -= r;
}

void LimitedBufferWriter::aprintf(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  avprintf(fmt, ap);
  va_end(ap);
}
