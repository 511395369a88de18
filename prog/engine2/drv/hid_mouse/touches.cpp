// Touch records of a pointing raw state: a table of 32 touch ids maps each live touch to its slot.
#include <humanInput/hiMouse.h>
#include <kernel/vestaTime.h>

#include <math.h>

namespace
{
using HumanInput::PointingRawState;

// A touch's index here is also its index in touches and its bit in activeTouchMask. The table is
// shared by the raw states passed to the functions below, so an id keeps one slot across them.
intptr_t touch_ids[PointingRawState::MAX_TOUCHES] = {}; // 0: free
int touch_counter = 0;

int find_touch(intptr_t id)
{
  // A free entry holds 0, so searching for 0 would return a free slot as if it were a live touch.
  if (!id)
    return -1;
  for (int i = 0; i < PointingRawState::MAX_TOUCHES; i++)
    if (touch_ids[i] == id)
      return i;
  return -1;
}

void move_touch(PointingRawState::Touch &t, float x, float y)
{
  // The deltas need the old position, so they are taken before x and y are overwritten.
  t.deltaX = x - t.x;
  t.deltaY = y - t.y;
  t.x = x;
  t.y = y;
  // Straight distance from the start, not path length: start (10, 20) and now (15, 24) gives
  // hypot(5, 4), about 6.4. Moving back does not lower the maximum.
  const float d = hypotf(x - t.startX, y - t.startY);
  if (d > t.maxDistance)
    t.maxDistance = d;
}

// The global touch takes the device's, except that its deltas add up the movements (dx, dy) since its
// consumer last cleared them.
void copy_to_global(const PointingRawState &rs, int n, float dx, float dy, bool add)
{
  PointingRawState &g = HumanInput::raw_state_pnt;
  if (&g == &rs)
    return;
  // Saved first, because the struct copy below overwrites them. Moves of 3 and then 2 leave 2 in
  // the device's delta and 5 in the global one.
  const float gx = g.touches[n].deltaX, gy = g.touches[n].deltaY;
  g.touches[n] = rs.touches[n];
  if (add)
  {
    g.touches[n].deltaX = gx + dx;
    g.touches[n].deltaY = gy + dy;
  }
  g.activeTouchMask = rs.activeTouchMask;
}
} // namespace

bool hid::gpcm_TouchBegan(PointingRawState &rs, HumanInput::IGenPointing *dev, HumanInput::IGenPointingClient *cli, float x,
  float y, intptr_t touch_id, int source_kind)
{
  if (!touch_id)
    return false;
  int n = -1;
  for (int i = 0; i < PointingRawState::MAX_TOUCHES; i++)
  {
    if (touch_ids[i] == touch_id)
    {
      n = i;
      break;
    }
    // The first free slot is only remembered, since the same id may still be live further on. A
    // repeated begin then restarts its own slot with a new serial.
    if (!touch_ids[i] && n < 0)
      n = i;
  }
  if (n < 0)
    return false;
  touch_ids[n] = touch_id;

  const bool first = rs.activeTouchMask == 0;
  rs.activeTouchMask |= 1u << n;
  PointingRawState::Touch &t = rs.touches[n];
  t.serial = ++touch_counter;
  t.sourceKind = source_kind;
  t.startTimeMs = t.lastTimeMs = uint32_t(get_time_msec());
  t.x = t.startX = x;
  t.y = t.startY = y;
  t.deltaX = t.deltaY = t.maxDistance = 0;
  copy_to_global(rs, n, 0, 0, false);
  if (cli)
    cli->gmcTouchBegan(dev, n, t);
  return first;
}

void hid::gpcm_TouchMoved(PointingRawState &rs, HumanInput::IGenPointing *dev, HumanInput::IGenPointingClient *cli, float x,
  float y, intptr_t touch_id)
{
  const int n = find_touch(touch_id);
  if (n < 0)
    return;
  PointingRawState::Touch &t = rs.touches[n];
  t.lastTimeMs = uint32_t(get_time_msec());
  move_touch(t, x, y);
  copy_to_global(rs, n, t.deltaX, t.deltaY, true);
  if (cli && (t.deltaX != 0 || t.deltaY != 0))
    cli->gmcTouchMoved(dev, n, t);
}

void hid::gpcm_TouchEnded(PointingRawState &rs, HumanInput::IGenPointing *dev, HumanInput::IGenPointingClient *cli, float x,
  float y, intptr_t touch_id, bool pos_not_valid)
{
  const int n = find_touch(touch_id);
  if (n < 0)
    return;
  rs.activeTouchMask &= ~(1u << n);
  PointingRawState::Touch &t = rs.touches[n];
  t.lastTimeMs = uint32_t(get_time_msec());
  if (!pos_not_valid)
    move_touch(t, x, y);
  // an end without a valid position moved nothing: its old delta is not counted twice
  copy_to_global(rs, n, pos_not_valid ? 0.0f : t.deltaX, pos_not_valid ? 0.0f : t.deltaY, true);
  if (cli)
    cli->gmcTouchEnded(dev, n, t);
  // Freed after the callback, so a touch begun inside it under another id cannot take this slot
  // while t is still being reported.
  touch_ids[n] = 0;
}
