#pragma once

// The X11 mouse driver and the touch helpers of pointing devices.

#include <humanInput/hiPointing.h>

#include <stdint.h>

namespace HumanInput
{
// Clears raw_state_pnt and makes the driver with its one device, enabled.
IGenPointingClassDrv *createWinMouseClassDriver();
} // namespace HumanInput

namespace hid
{
// Touches are tracked in a table of 32 ids (0 is never a touch). Began answers true when it is the first
// active touch; false when the id is 0 or the table is full.
bool gpcm_TouchBegan(HumanInput::PointingRawState &rs, HumanInput::IGenPointing *dev, HumanInput::IGenPointingClient *cli,
  float x, float y, intptr_t touch_id, int source_kind);
void gpcm_TouchMoved(HumanInput::PointingRawState &rs, HumanInput::IGenPointing *dev, HumanInput::IGenPointingClient *cli,
  float x, float y, intptr_t touch_id);
void gpcm_TouchEnded(HumanInput::PointingRawState &rs, HumanInput::IGenPointing *dev, HumanInput::IGenPointingClient *cli,
  float x, float y, intptr_t touch_id, bool pos_not_valid = false);
} // namespace hid
