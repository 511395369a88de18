#pragma once
// The scene's input pipe: a message pipe that can tell how much room is left.
#include <ioSys/msgIo.h>

namespace vegui
{
class SceneMsgLine : public ThreadSafeMsgIo
{
public:
  explicit SceneMsgLine(int size) : ThreadSafeMsgIo(size) {}

  // Bytes from the write position up to the gap before the read position, less what the writer holds.
  int freeSpace()
  {
    WinAutoLock lock(cc);
    if (bufSize <= WRITE_GAP) return 0;
    int f = (readIdx - WRITE_GAP - writeIdx) % bufSize;
    if (f < 0) f += bufSize;
    return f - cwr.tell();
  }
};

// The millisecond clock of double-click detection; tests put a scripted one in.
extern int (*input_clock_msec)();

// Whether a message of n payload bytes after the event word fits.
bool check_input_buffer_capacity(ThreadSafeMsgIo *pipe, int n);
} // namespace vegui
