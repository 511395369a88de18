#pragma once
// The GUI renderer as the veGUI code sees it, recording every call as one text line (into a call log shared
// with the recording behaviours and elements) and keeping the view transform so that saved and restored
// transforms can be compared. The screen size, spacing, viewport and whether built text quads may be kept
// are the test's.
#include "recorders.h"
#include <veGUI/guiRenderSeam.h>
#include <veGUI/rendElemUtils.h>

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
  int spacing = 0;
  float vp[4] = {0, 0, 256, 256};
  bool mayKeepText = true;
  // The atlas generation text quads are recorded in (StdGuiRender::dyn_font_atlas_reset_generation for
  // tests of the text cache; not referenced here, so that other tests link no fonts).
  const uint16_t *generation = nullptr;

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
  static std::string hex(unsigned v)
  {
    char b[16];
    snprintf(b, sizeof(b), "%08X", v);
    return b;
  }
  static std::string pt(const Point2 &p) { return "(" + num(p.x) + "," + num(p.y) + ")"; }
  void setDrawStrAttr(int fx, int dx, int dy, unsigned c, int f) override
  {
    log->add("gui.setDrawStrAttr(" + std::to_string(fx) + ", " + std::to_string(dx) + ", " + std::to_string(dy) + ", " +
             hex(c) + ", " + std::to_string(f) + ")");
  }
  void setColor(unsigned c) override { log->add("gui.setColor(" + hex(c) + ")"); }
  void setAlphaBlend(int m) override { log->add("gui.setAlphaBlend(" + std::to_string(m) + ")"); }
  void renderRectT(float x0, float y0, float x1, float y1, const Point2 &t0, const Point2 &t1) override
  {
    log->add("gui.renderRectT(" + num(x0) + "," + num(y0) + " " + num(x1) + "," + num(y1) + " " + pt(t0) + pt(t1) + ")");
  }
  void renderQuad(const Point2 &p0, const Point2 &p1, const Point2 &p2, const Point2 &p3, const Point2 &t0,
    const Point2 &t1, const Point2 &t2, const Point2 &t3) override
  {
    log->add("gui.renderQuad(" + pt(p0) + pt(p1) + pt(p2) + pt(p3) + " " + pt(t0) + pt(t1) + pt(t2) + pt(t3) + ")");
  }
  void renderFrame(float x0, float y0, float x1, float y1, float th) override
  {
    log->add("gui.renderFrame(" + num(x0) + "," + num(y0) + " " + num(x1) + "," + num(y1) + " " + num(th) + ")");
  }
  void getViewport(float &l, float &t, float &r, float &b) override
  {
    log->add("gui.getViewport");
    l = vp[0], t = vp[1], r = vp[2], b = vp[3];
  }
  void setFont(int f, int sp, int mono) override
  {
    log->add("gui.setFont(" + std::to_string(f) + ", " + std::to_string(sp) + ", " + std::to_string(mono) + ")");
  }
  void setFontHt(int ht) override { log->add("gui.setFontHt(" + std::to_string(ht) + ")"); }
  int getSpacing() override
  {
    log->add("gui.getSpacing = " + std::to_string(spacing));
    return spacing;
  }
  void setSpacing(int s) override
  {
    log->add("gui.setSpacing(" + std::to_string(s) + ")");
    spacing = s;
  }
  void setMonoWidth(int w) override { log->add("gui.setMonoWidth(" + std::to_string(w) + ")"); }
  void gotoXY(float x, float y) override { log->add("gui.gotoXY(" + num(x) + ", " + num(y) + ")"); }
  void startFontStr(float sc) override { log->add("gui.startFontStr(" + num(sc) + ")"); }
  // One quad per character, recorded in the current atlas generation as the renderer does.
  bool buildStrBuf(vegui::GuiTextCache &c, int flags, float sc, const wchar_t *s, int len) override
  {
    std::string t;
    for (int i = 0; i < len; i++)
      if (s[i] >= 32 && s[i] < 127)
        t += (char)s[i];
      else
        t += "<U+" + hex((unsigned)s[i]).substr(4) + ">";
    log->add("gui.buildStrBuf(" + std::to_string(flags) + ", " + num(sc) + ", \"" + t + "\", " + std::to_string(len) + ")" +
             (mayKeepText ? "" : " = may not keep"));
    c.quads.assign(4 * len, StdGuiRender::GuiVertex{});
    c.texCounts = {generation ? *generation : (uint16_t)0, 0, (uint16_t)len};
    return mayKeepText;
  }
  void renderStrBuf(const vegui::GuiTextCache &c, int flags) override
  {
    log->add("gui.renderStrBuf(" + std::to_string(c.quads.size() / 4) + " quads, " + std::to_string(flags) + ")");
  }
};
} // namespace vegui_test
