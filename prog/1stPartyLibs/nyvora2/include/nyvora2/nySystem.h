#pragma once

#include <cstdint>
#include <string>

// Operating-system helpers of the client library.
namespace NySystem
{
// Blocks the calling thread for ms milliseconds; 0 still yields for 30 microseconds.
void sleep(uint32_t ms);

// Client identification sent to the web services ("unknown_").
std::string getSystemId();
} // namespace NySystem
