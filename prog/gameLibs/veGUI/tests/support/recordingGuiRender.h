#pragma once
// The GUI renderer as the veGUI code sees it, recording every call as one text line (into a call log shared
// with the recording behaviours and elements) and keeping the view transform so that saved and restored
// transforms can be compared. The screen size is the test's.
#include "recorders.h"
#include <veGUI/guiRenderSeam.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace vegui_test
{
struct RecordingGuiRender : vegui::IGuiRenderer
{
  CallLog *log;
  float width, height;
  float tm[2][3] = {{1, 0, 0}, {0, 1, 0}};

  RecordingGuiRender(CallLog *l, float w = 256, float h = 256) : log(l), width(w), height(h) {}

  static std::string num(float v)
  {
    char b[32];
    snprintf(b, sizeof(b), "%.4g", fabsf(v) < 5e-5f ? 0.f : v);
    return b;
  }
  static std::string mat(const float m[2][3])
  {
    std::string s = "[";
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 3; j++)
        s += num(m[i][j]) + (j < 2 ? " " : (i == 0 ? "; " : "]"));
    return s;
  }

  float screenWidth() override
  {
    log->add("gui.screen_width");
    return width;
  }
  float screenHeight() override
  {
    log->add("gui.screen_height");
    return height;
  }
  // Keeps one matrix in pixels for both forms.
  void getViewTm(float m[2][3], bool in_pixels) override
  {
    log->add(std::string("gui.getViewTm(") + (in_pixels ? "true" : "false") + ") = " + mat(tm));
    memcpy(m, tm, sizeof(tm));
  }
  void setViewTm(const float m[2][3]) override
  {
    log->add("gui.setViewTm(" + mat(m) + ")");
    memcpy(tm, m, sizeof(tm));
  }
  void resetViewTm() override
  {
    log->add("gui.resetViewTm");
    static const float id[2][3] = {{1, 0, 0}, {0, 1, 0}};
    memcpy(tm, id, sizeof(tm));
  }
  void setRotViewTm(float cx, float cy, float angle, float skew, bool add) override
  {
    log->add("gui.setRotViewTm(" + num(cx) + ", " + num(cy) + ", " + num(angle) + ", " + num(skew) + ", " +
             (add ? "true" : "false") + ")");
    vegui::rot_view_tm(tm, cx, cy, angle, add);
  }
};
} // namespace vegui_test
