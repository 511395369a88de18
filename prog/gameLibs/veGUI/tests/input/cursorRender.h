#pragma once
// A GUI renderer that records the cursor's textured rectangles and its render starts and ends.
#include "../support/recordingGuiRender.h"
#include <stdio.h>

namespace vegui_test
{
struct CursorRender : RecordingGuiRender
{
  bool started = false;
  explicit CursorRender(CallLog *l, float w = 256, float h = 256) : RecordingGuiRender(l, w, h) {}
  bool isRenderStarted() override { return started; }
  void startRender() override
  {
    started = true;
    log->add("start");
  }
  void endRender() override
  {
    started = false;
    log->add("end");
  }
  void renderTexturedRect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, unsigned color,
    int tex, int blend) override
  {
    char b[160];
    snprintf(b, sizeof(b), "rect(%g,%g-%g,%g tc %g,%g-%g,%g c %08X tex %d blend %d)", x0, y0, x1, y1, u0, v0, u1, v1, color,
      tex, blend);
    log->add(b);
  }
  // The drawing lines only.
  std::vector<std::string> draws()
  {
    std::vector<std::string> r;
    for (const std::string &s : log->lines)
      if (s.rfind("gui.", 0) != 0) r.push_back(s);
    log->lines.clear();
    return r;
  }
};
} // namespace vegui_test
