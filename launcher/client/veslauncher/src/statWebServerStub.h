#pragma once

// Stand-in for the local web status server until it lands: only its life cycle, as start-up and
// shutdown drive it.

namespace StatWebServer
{
extern bool active;
void start(int port);
void stop();
} // namespace StatWebServer
