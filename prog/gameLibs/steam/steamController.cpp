// The controller interface of Steamworks: one call of the interface per function.
#include "steamworks.h"
#include <steam/steamapi.h>

namespace steamapi
{
using namespace steamworks;

bool init_controller(const char *vdf_path)
{
  ISteamController *c = SteamController();
  return c && c->Init(vdf_path);
}

void shutdown_controller()
{
  if (ISteamController *c = SteamController())
    c->Shutdown();
}

void trigger_haptic_pulse(unsigned controller, SteamControllerPad pad, unsigned short duration)
{
  if (ISteamController *c = SteamController())
    c->TriggerHapticPulse(controller, pad == RIGHT_PAD ? k_ESteamControllerPad_Right : k_ESteamControllerPad_Left, duration);
}

bool read_controller(unsigned controller, SteamControllerRecord *out)
{
  ISteamController *c = SteamController();
  if (!c)
    return false;
  SteamControllerState001_t rec = {};
  if (!c->GetControllerState(controller, &rec))
    return false;
  if (out)
    *out = {rec.unPacketNum, rec.ulButtons, rec.sLeftPadX, rec.sLeftPadY, rec.sRightPadX, rec.sRightPadY};
  return true;
}
} // namespace steamapi
