#pragma once
// The edit render elements: a single-line text field ("edit") that scrolls horizontally to keep its cursor
// in view and masks passwords, and a multi-line one ("multiEdit") that wraps its text at word boundaries.
// The edit behaviour writes the cursor position and asks for hit tests through specDataIo (codes 14-17).
#include <veGUI/stdRendElems.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace vegui
{
class Object;

// specDataIo codes of the edit elements.
enum
{
  REEDIT_SET_CURSOR = 14, // in: const int* byte position
  REEDIT_HIT_TEST = 15,   // out: int[2] / IPoint2, screen point in, byte position out in the first int
  REEDIT_LINE_UP = 16,    // out: IPoint2, byte position of the cursor one line up in x (multi-line)
  REEDIT_LINE_DOWN = 17,  // out: IPoint2, one line down (multi-line)
};

// The flag-word bit of the cursor's blink phase, written by the edit behaviour.
constexpr uint32_t OBJFLAG_EDIT_CURSOR_VISIBLE = 0x800000;

class RendElemEdit : public RendElemBaseFg
{
public:
  E3DCOLOR cursorColor = 0xFF000000u;
  // Cursor x from the element's left edge; y: the text offset (single line) or the cursor line's top.
  int cursorX = 0, cursorY = 0;
  bool cursorVisible = false;
  // The last updatePos computed the viewport and scrolled the text.
  bool scrolled = false;
  // Byte offset of the first visible character.
  int scrollStart = 0;
  // Cursor position in bytes.
  int cursorPos = 0;

  ~RendElemEdit() override;
  const char *class_name() const override { return "RendElemEdit"; }

  // The text element's blend record: an edit element does not blend its foreground colour.
  void *getBlendBuffer() override { return RendElemText::getBlendBuffer(); }
  void blendBuffers(Object *obj, void *begin, void *end, float t) override { RendElemText::blendBuffers(obj, begin, end, t); }
  void delBlendBuffer(void *buf) override { RendElemText::delBlendBuffer(buf); }
  void renderText(int alpha) override;
  bool updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y) override;
  bool updateData(Object *obj) override;
  bool specDataIo(int kind, const void *in, void *out) override;

  // Steps 2 and 3 of the viewport: the first visible character for the current cursorX.
  void calcViewPort(int cursor_pos);
  // The real text of a masked field (the element's text then holds the mask); null otherwise.
  const char *plainText() const { return plain; }

protected:
  // Draws the one-pixel cursor line from (x, y0) to (x, y1) in the cursor colour faded by alpha.
  void drawCursorLine(int x, int y0, int y1, int alpha) const;
  uint32_t fadedTextColor(int alpha) const;

private:
  char *plain = nullptr;
  // The scrollStart the glyph cache was built from.
  int cachedFrom = 0;
};

class RendElemMultiEdit : public RendElemEdit
{
public:
  struct FLine
  {
    std::string text; // the line's characters without its newline
    int bytes = 0;    // bytes of the field's text the line covers, its newline included
    int16_t width = 0, height = 0;
    int16_t x = 0; // offset of the line inside the content box
  };

  uint16_t cursorHeight = 0;
  uint16_t descent = 0;
  FontAttr cachedFont;
  int textHeight = 0, textWidth = 0;
  bool scrollToCursor = false;
  std::vector<FLine> lines;
  std::vector<GuiTextCache> lineCaches;

  ~RendElemMultiEdit() override;
  const char *class_name() const override { return "RendElemMultiEdit"; }

  void renderText(int alpha) override;
  bool updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y) override;
  bool updateData(Object *obj) override;
  bool specDataIo(int kind, const void *in, void *out) override;

  void addFline(const char *text, int bytes, int align);
  // Maps a screen point to a byte position (into pt.x); false for a point below the lines left of x 1.
  bool setCursor(IPoint2 &pt);
  // The byte position that x reaches on line `line` starting at byte `line_start`; line_x gets the pixel x.
  int getCursorPosInLen(int x, int line, int line_start, int &line_x);

private:
  void reformat(Object *obj);
  // The line holding the cursor's top (cursorY), or -1.
  int lineAtCursorY() const;
};
} // namespace vegui
