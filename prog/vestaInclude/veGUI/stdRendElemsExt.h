#pragma once
// The standard elements that place the inherited background and foreground their own way: the nine-box frame
// and the combo header, check boxes, tab panels, tables, progress bars, and the rich text area that draws the
// lines its behaviour formats.
#include <veGUI/stdRendElems.h>
#include <baseUtil/tab.h>
#include <baseUtil/dynTab.h>

namespace vegui
{
// A caption with one foreground picture over the whole box, always centred; usually a nine-slice frame.
class RendElem9BlockRect : public RendElemText
{
public:
  E3DCOLOR fgColor = 0u;
  float fgSaturate = 1.f;
  PictureDescLight fgPic;
  Indentions fgPos;
  Point2 fgTcInsetLt = Point2(0, 0), fgTcInsetRb = Point2(0, 0);
  int fgBlend = 1;

  RendElem9BlockRect() { fgPic.re = this; }
  ~RendElem9BlockRect() override;
  const char *class_name() const override { return "RendElem9BlockRect"; }

  void *getBlendBuffer() override;
  void blendBuffers(Object *obj, void *begin, void *end, float t) override;
  void delBlendBuffer(void *buf) override;
  void renderFg(int alpha) override;
  void onTexSizeChange() override;
  void afterSizeRecalc(Object *obj) override;
  bool update(Object *obj) override;

  void calcFgTexData(Object *obj);

private:
  void calcFgInsets();
};

// The drop-down selector's header; a second colour and picture only tell whether its data changed.
class RendElemCombo : public RendElem9BlockRect
{
public:
  E3DCOLOR fgColor2 = 0u;
  PictureDescLight fgPic2;

  RendElemCombo() { fgPic2.re = this; }
  ~RendElemCombo() override;
  const char *class_name() const override { return "RendElemCombo"; }

  bool updateData(Object *obj) override;
};

// Check boxes and radio buttons: sized to their pictures, which are drawn at their own size at the left edge,
// centred vertically.
class RendElemCheck : public RendElemBaseFg
{
public:
  const char *class_name() const override { return "RendElemCheck"; }

  void renderBg(int alpha) override;
  void renderFg(int alpha) override;
  bool updateData(Object *obj) override;

private:
  void sizeToPictures();
};

// A tab panel whose background starts below and right of its tab row.
class RendElemTabs : public RendElemBaseFg
{
public:
  IPoint2 tabPos = IPoint2(0, 0);

  const char *class_name() const override { return "RendElemTabs"; }

  void renderBg(int alpha) override;
  void renderFg(int alpha) override;
  bool updateData(Object *obj) override;
};

// One column or row of a table: its end from the start of the content area and the spacing after it.
struct TableSpan
{
  int end = 0, spacing = 0;
};

// Draws the separator lines of a table from the column and row spans its layout hands in (specDataIo 0 and 1,
// a Tab<IPoint2> of (size, spacing)), and answers the layout's queries 2 to 7 about them.
class RendElemTable : public RendElemBase
{
public:
  Tab<TableSpan> columns{uimem}, rows{uimem};

  const char *class_name() const override { return "RendElemTable"; }

  void renderFg(int alpha) override;
  bool specDataIo(int kind, const void *in, void *out) override;
};

enum
{
  // Progress fill: in a const int* direction (> 0 forward), out two floats (width and height fractions).
  REPROGRESS_SET_FILL = 18,
};

// Draws its foreground picture as a fill over a fraction of the content area, under the children.
class RendElemProgress : public RendElemBaseFg
{
public:
  Point2 fraction = Point2(0, 0);
  bool forward = true;

  const char *class_name() const override { return "RendElemProgress"; }

  void renderBg(int alpha) override;
  // The fill goes under the children; nothing is drawn over them.
  void renderFg(int) override {}
  bool specDataIo(int kind, const void *in, void *out) override;
  virtual void renderFgUnderChilds(int alpha);
};

// Data kinds of the text area's specDataIo.
enum
{
  RETEXTAREA_REPLACE_LINES = 8, // in Tab<TextLines *>* (taken over, left empty), out Object*
  RETEXTAREA_APPEND_LINES = 9,  // the same, appended
  RETEXTAREA_SET_DESCENT = 10,  // in const int*
  RETEXTAREA_GET_DESCENT = 11,  // in int* (written)
  RETEXTAREA_GET_LINES = 12,    // out Tab<TextLines *>**
  RETEXTAREA_TRIM_LINES = 13,   // in int*: lines to keep, then the pixels removed; out int*: source bytes removed
};

// Rich text: lines of runs with their own fonts, colours and links, formatted by the text-area behaviour and
// only aligned and drawn here.
class RendElemTextArea : public RendElemBase
{
public:
  struct TextChunk
  {
    char *text = nullptr; // owned (strmem)
    char *link = nullptr; // owned (strmem), or null
    FontAttr attr;        // font -1: not drawn
    E3DCOLOR color = 0u;
    int16_t width = 0;
    bool defColor = false; // drawn in the element's text colour

    TextChunk() = default;
    TextChunk(const TextChunk &) = delete;
    TextChunk &operator=(const TextChunk &) = delete;
    ~TextChunk();
    void setText(const char *s);
    void setLink(const char *s);
  };

  struct TextLines
  {
    Tab<TextChunk *> chunks{uimem}; // owned
    DynTab<GuiTextCache> caches{uimem}; // one per chunk
    int x = 0;
    int16_t height = 0, descent = 0;
    int srcLen = 0;

    TextLines() = default;
    TextLines(const TextLines &) = delete;
    TextLines &operator=(const TextLines &) = delete;
    ~TextLines();
  };

  E3DCOLOR textColor = 0xFF000000u;
  E3DCOLOR shadeColor = 0xFF000000u;
  uint8_t shade = 0, shadeSize = 0;
  uint8_t shadeOfsX = 1, shadeOfsY = 1;
  uint8_t maxDescent = 0;
  Tab<TextLines *> lines{uimem}; // owned

  ~RendElemTextArea() override;
  const char *class_name() const override { return "RendElemTextArea"; }

  void renderText(int alpha) override;
  bool updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y) override;
  bool specDataIo(int kind, const void *in, void *out) override;
  bool update(Object *obj) override;

  // Places every line horizontally by "text-align".
  void reformatText(Object *obj);

private:
  void freeLines(intptr_t from, intptr_t n);
  // The shortened last run, kept while it does not change.
  GuiTextCache paredCache;
  char *paredText = nullptr;
  FontAttr paredAttr;
};
} // namespace vegui
