#pragma once
// The "textarea" behaviour and its formatting pass; shared by their sources, the tests and the benchmark.
#include <veGUI/behaviour.h>
#include <veGUI/stdRendElemsExt.h>
#include <stdint.h>

namespace vegui
{
// One run of text while a formatting pass builds its lines. The drawn part (text, link, font, colour, width,
// default-colour flag) is the element's own record; it passes to the line that places it.
struct TextPiece
{
  RendElemTextArea::TextChunk *chunk = nullptr; // owned while unplaced
  int32_t wordId = 0;
  int32_t srcPos = 0;
  int16_t height = 0;
  int16_t descent = 0;
  uint8_t lineBreak = 0;
  uint8_t whitespace = 0;
  uint8_t unplaced = 1;
};

class TextAreaBhv final : public IBehaviour
{
public:
  enum : int
  {
    FORMAT_NULL_TEXT = 0,
    FORMAT_DONE = 6,
    FORMAT_NO_ELEMENT = 34,
  };
  enum : uint32_t
  {
    ST2_FORMAT_PENDING = 0x8000000,
  };

  TextAreaBhv();
  bool init() override;

  int mouseLBtn(Object *obj, short x, short y, bool up, int btns) override;
  int mouseExtBtn(Object *obj, short x, short y, int btn_bit, bool up, int btns) override;
  int onAttach(Object *obj) override;
  void onDetach(Object *obj) override;
  void timerEvent(Object *, float) override {}
  int notifyEvent(Object *obj, BhvNotifys n, Object *sender, InitializerType init) override;
  void afterRecalc(Object *obj, int code) override;
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *obj, int cmd, int type, void *data) override;
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  // Lays text out into the object's text-area element: 6 done, 34 no element (nothing done), 0 null text.
  // append adds the lines under the present ones; width is a wrap width asked for (-1: from the object).
  int textFormatting(Object *obj, const char *text, bool append, int width);
  int mouseBtn(Object *obj, short x, short y, bool right);

  int lastWidthId = -1, lastMaxWidthId = -1, recalcCounterId = -1;
  int pendingCount = 0;
  int maxLinesId = -1, wrapIndentId = -1, paragraphIndentId = -1, wordWrapId = -1, punctuationExceptionId = -1;
  int fontBoldId = -1;

private:
  int formatPass(Object *obj, const char *text, bool append, int width, int depth);
  void pendingUpdate(Object *obj, int res);
  void leavePending(Object *obj);
  void setText(Object *obj, int cmd, const char *s);
};

TextAreaBhv &text_area_bhv();
} // namespace vegui
