// The text area's formatting pass: markup into measured pieces, pieces into lines of the width the object's
// sizes allow, the lines handed to the element, and the sizes written back for layout and scrolling.
#include "bhvTextArea.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/calculator.h>
#include <veGUI/propNames.h>
#include <veGUI/rendElemUtils.h>
#include <gui/ves_font.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>

#include <limits.h>
#include <string.h>
#include <strings.h>
#include <string>
#include <vector>

namespace vegui
{
namespace
{
// Formats a text in one pass over an object. The splitter cuts the markup into measured pieces,
// each with its style, word id and source position; formatPass works out the usable width from the
// properties, fills lines with the pieces and shortens what cannot fit. The finished lines go to
// the render element through specDataIo, and the resulting sizes go to the element and the
// object's properties. Until the hand-over the pass data owns the pieces and lines. A horizontally
// scrolling text may be laid out a second time, at its widest line.
typedef RendElemTextArea::TextChunk Chunk;
typedef RendElemTextArea::TextLines Line;

constexpr uint32_t DEFAULT_COLOR = 0xFF000000u;
constexpr int MAX_CONST_NAME = 127;
constexpr int MAX_LINK = 511;
constexpr int MAX_INDENT = 127;
constexpr int PARE_BUF = 2048;

// A size property: false when absent or when the calculator cannot read it.
bool eval_size(Object *obj, int pid, int comp, int &out)
{
  const char *s = obj->finalProps.getProp(pid);
  float v;
  if (!s || !obj->scene || !obj->scene->calc || !obj->scene->calc->calcComponent(s, comp, obj, v))
    return false;
  out = Calculator::round(v);
  return true;
}

bool eval_value(Object *obj, int pid, float &out)
{
  const char *s = obj->finalProps.getProp(pid);
  return s && obj->scene && obj->scene->calc && obj->scene->calc->calcComponent(s, 0, obj, out);
}

// The pieces and lines of one pass; whatever was not handed over goes with it.
struct PassData
{
  std::vector<TextPiece> pieces;
  std::vector<Line *> lines;
  std::vector<int> firstSrc; // source position of each line's first text piece, -1 while none

  // A piece put into a line has unplaced cleared and goes with that line; the rest, such as text
  // dropped after a shortened piece, still belongs to the pass and is deleted here.
  ~PassData()
  {
    for (TextPiece &p : pieces)
      if (p.unplaced)
        delete p.chunk;
    for (Line *l : lines)
      delete l;
  }
};

class Splitter
{
public:
  Splitter(Object *o, const char *t, const FontAttr &a, int font_id, int bold_id, bool no_word_wrap, PassData &d) :
    obj(o), text(t), attr(a), fontId(font_id), boldId(bold_id), noWordWrap(no_word_wrap), data(d)
  {}

  // Reads from left to right: style tags first, then line breaks, then ordinary text, which is cut
  // where words and spaces meet. "ab cd" gives "ab", " " and "cd" with word ids 0, 1 and 2.
  void run()
  {
    int i = 0;
    while (text[i])
    {
      const char c = text[i];
      if (c == '<')
      {
        const int n = tag(i);
        if (n > 0)
        {
          i += n;
          continue;
        }
      }
      int br = 0;
      if (c == '<' && !strncasecmp(text + i, "<br>", 4))
        br = 4;
      else if (c == '<' && !strncasecmp(text + i, "<br/>", 5))
        br = 5;
      else if (c == '\n')
        br = 1;
      else if (c == '\r' && text[i + 1] == '\n')
        br = 2;
      else if (c == '\\' && text[i + 1] == 'n')
        br = 2;
      if (br)
      {
        // A break with nothing before it needs a piece to carry it: "a", two newlines and "b" give
        // "a", a single space and "b", so the empty line is kept.
        if (buf.empty())
        {
          buf.assign(1, ' ');
          bufWs = true, bufColor = color, bufDef = defColor, bufBold = bold;
        }
        flush(true, i + br);
        word++;
        i += br;
        continue;
      }
      const int cls = (c == ' ' || c == '\t') ? 1 : 0;
      if (lastClass >= 0 && cls != lastClass && !noWordWrap)
      {
        flush(false, i);
        word++;
      }
      lastClass = cls;
      buf += c;
      bufWs = cls == 1, bufColor = color, bufDef = defColor, bufBold = bold;
      i++;
    }
    flush(false, i);
  }

private:
  Object *obj;
  const char *text;
  const FontAttr &attr;
  int fontId, boldId;
  bool noWordWrap;
  PassData &data;

  std::string buf;
  bool bufWs = false, bufDef = true, bufBold = false;
  uint32_t bufColor = DEFAULT_COLOR;

  uint32_t color = DEFAULT_COLOR;
  bool defColor = true;
  std::vector<uint32_t> colorStack;
  int boldDepth = 0;
  bool bold = false;
  int linkDepth = 0;
  std::string link;
  int word = 0, lastClass = -1, lastEnd = 0;

  void error(const char *fmt, int pos)
  {
    obj->scene->errorMessageF(ObjScene::MSG_ERROR, fmt, (const void *)obj, pos);
  }

  // Characters up to the next '>' (or the end), at most limit of them.
  int valueLen(int from, int limit) const
  {
    int n = 0;
    while (n < limit && text[from + n] && text[from + n] != '>')
      n++;
    return n;
  }
  // The tag's length, without stepping over the end of the text.
  int clampLen(int i, int len) const
  {
    for (int k = 0; k < len; k++)
      if (!text[i + k])
        return k;
    return len;
  }

  // The length of the style tag at i, 0 when there is none.
  int tag(int i)
  {
    const char *s = text + i;
    if (!strncasecmp(s, "<b>", 3))
    {
      // Nested bold tags are counted and only the outermost pair cuts the text, since the inner
      // ones change nothing.
      if (boldDepth == 0)
        flush(false, i);
      boldDepth++;
      bold = true;
      return 3;
    }
    if (!strncasecmp(s, "</b>", 4))
    {
      if (boldDepth <= 0)
      {
        error("invalid tag </b> in TextArea[%p] at position %d", i);
        boldDepth = 0;
        bold = false;
      }
      else if (--boldDepth == 0)
      {
        flush(false, i);
        bold = false;
      }
      return 4;
    }
    if (!strncasecmp(s, "<color=#", 8))
    {
      flush(false, i);
      // Pushed before the new color is read, so the closing tag finds the one to return to.
      colorStack.push_back(color);
      int digits = 0;
      color = string_to_color(s + 8, &digits);
      defColor = false;
      return clampLen(i, 8 + digits + 1);
    }
    if (!strncasecmp(s, "<color=@", 8))
    {
      flush(false, i);
      // Pushed even if the name turns out empty or unknown, so that the closing tag still has its
      // partner; the color then stays as it was.
      colorStack.push_back(color);
      const int n = valueLen(i + 8, MAX_CONST_NAME);
      const std::string name(s + 8, n);
      if (n == 0)
        obj->scene->errorMessageF(ObjScene::MSG_ERROR, "syntaxes error in constant name in TextArea[%p]", (const void *)obj);
      else if (const char *v = obj->scene->getConstantValue(name.c_str()))
      {
        color = v[0] == '#' ? string_to_color(v + 1, nullptr) : 0u;
        defColor = false;
      }
      else
        obj->scene->errorMessageF(ObjScene::MSG_ERROR, "unrecognized constant in TextArea[%p]: [%s]", (const void *)obj,
          name.c_str());
      return clampLen(i, 9 + n);
    }
    if (!strncasecmp(s, "</color>", 8))
    {
      flush(false, i);
      if (colorStack.empty())
        error("invalid tag </color> in TextArea[%p] at position %d", i);
      else
      {
        color = colorStack.back();
        colorStack.pop_back();
        // Only leaving the outermost tag brings back the default color; inside an outer tag the
        // color is still a chosen one.
        if (colorStack.empty())
          defColor = true;
      }
      return 8;
    }
    if (!strncasecmp(s, "<link=", 6))
    {
      // What was read before the tag is outside the link.
      flush(false, i);
      const int n = valueLen(i + 6, MAX_LINK);
      link.assign(s + 6, n);
      if (n == 0)
        obj->scene->errorMessageF(ObjScene::MSG_ERROR, "link value is empty in TextArea[%p]", (const void *)obj);
      if (++linkDepth > 1)
        error("nested links in TextArea[%p] at position %d", i);
      return clampLen(i, 7 + n);
    }
    if (!strncasecmp(s, "</link>", 7))
    {
      // The characters before the tag still belong to the link.
      flush(false, i);
      if (linkDepth <= 0)
      {
        error("invalid tag </link> in TextArea[%p] at position %d", i);
        linkDepth = 0; // an unmatched close must not swallow the next link
      }
      else if (--linkDepth == 0)
        link.clear();
      return 7;
    }
    return 0;
  }

  // The collected characters become a piece; next is where the following piece's span starts.
  void flush(bool line_break, int next)
  {
    // With nothing collected lastEnd stays put as well, so the characters of a tag count toward
    // the piece that follows it.
    if (buf.empty())
      return;
    TextPiece p;
    p.chunk = new Chunk;
    p.chunk->setText(buf.c_str());
    if (linkDepth != 0 && !link.empty())
      p.chunk->setLink(link.c_str());
    p.chunk->attr = attr;
    p.chunk->attr.font = (int16_t)(bufBold ? boldId : fontId);
    p.chunk->color = bufColor;
    p.chunk->defColor = bufDef;
    int desc = 0;
    const IPoint2 sz = get_text_size_ex(p.chunk->text, p.chunk->attr, desc);
    p.chunk->width = (int16_t)sz.x;
    p.height = (int16_t)sz.y;
    p.descent = (int16_t)desc;
    p.wordId = word;
    p.srcPos = lastEnd;
    p.lineBreak = line_break;
    p.whitespace = bufWs;
    data.pieces.push_back(p);
    lastEnd = next;
    buf.clear();
  }
};

// A missing name quietly means font 0; a name that cannot be found also ends there, but with an
// error.
int font_or_zero(Object *obj, const char *name)
{
  if (!name)
    return 0;
  const int id = StdGuiRender::get_font_id(name);
  if (id >= 0)
    return id;
  obj->scene->errorMessageF(ObjScene::MSG_ERROR, "[textArea]: incorrect font: '%s'", name);
  return 0;
}
} // namespace

int TextAreaBhv::textFormatting(Object *obj, const char *text, bool append, int width)
{
  return formatPass(obj, text, append, width, 0);
}

// One whole pass, from properties to written sizes. It returns early, with nothing changed, if
// there is no element or no text. depth is 0 for a caller's request and 1 for the repeat made for
// horizontal scrolling.
int TextAreaBhv::formatPass(Object *obj, const char *text_in, bool append, int width, int depth)
{
  IRenderElem *re = obj->rendElem;
  if (!re)
    return FORMAT_NO_ELEMENT;
  if (!text_in)
    return FORMAT_NULL_TEXT;
  // The pass may rewrite "text", which the caller may have handed in.
  const std::string source(text_in);
  const char *text = source.c_str();
  ObjDynProps &fp = obj->finalProps;

  // Font attributes.
  FontAttr attr;
  attr.font = 0;
  attr.fontHt = 0;
  attr.kerning = (int16_t)fp.getPropInt(PROPID_FONT_KERNING, 0);
  attr.monoWidth = 0;
  attr.scale = 1.f;
  attr.angle = 0.f;
  int v;
  if (eval_size(obj, PROPID_FONT_PIXHT, 0, v))
    attr.fontHt = (int16_t)v;
  const int fontId = font_or_zero(obj, fp.getProp(PROPID_FONT));
  attr.font = (int16_t)fontId;
  const char *boldName = fontBoldId >= 0 ? fp.getProp(fontBoldId) : nullptr;
  int boldId = 0;
  if (boldName)
    boldId = font_or_zero(obj, boldName);
  float fv;
  if (eval_value(obj, PROPID_FONT_HT, fv))
  {
    StdGuiFontContext ctx;
    const float ls = StdGuiRender::get_font_context(ctx, fontId, 0, 0, attr.fontHt & 0xFFF) ?
      StdGuiRender::get_font_line_spacing(ctx) : 0.f;
    // The wanted height over the font's own line spacing: 30 over 20 gives 1.5. A font without a
    // usable context gives 0 and keeps the scale at 1.
    attr.scale = ls > 0 ? fv / ls : 1.f;
  }
  else if (eval_value(obj, PROPID_FONT_SCALE, fv))
    attr.scale = fv;
  if (eval_value(obj, PROPID_FONT_ANGLE, fv))
    attr.angle = fv;

  // Widths.
  int minW = 0, maxW = 0, W = 0;
  if (!eval_size(obj, PROPID_MIN_WIDTH, 0, minW))
    minW = 0;
  if (minW < 0)
    minW = 50;
  if (!eval_size(obj, PROPID_MAX_WIDTH, 0, maxW) || maxW < 1 || maxW < minW)
    maxW = 16384;
  if (!eval_size(obj, PROPID_WIDTH, 0, W) || W < 1)
    if (!eval_size(obj, PROPID_SIZE, 0, W))
      W = 0;
  const int padX = re->paddingL + re->paddingR;
  const bool scrollH = (re->flags & IRenderElem::RE_OVERFLOW_X) != 0;
  const bool scrollV = (re->flags & IRenderElem::RE_OVERFLOW_Y) != 0;
  int vs = 0;
  if (scrollV && !scrollH)
  {
    vs = get_vertical_scroll_size(obj, true);
    maxW -= vs, minW -= vs, W -= vs;
  }
  const int textMaxW = maxW - padX;
  const int textMinW = minW - padX > 0 ? minW - padX : 0;
  const bool autoW = W <= 0 || scrollH;
  int wrap;
  // With a width of 200 and paddings of 5 and 5 the text wraps at 190, unless the caller asks for
  // a width. An object without a width of its own normally gets wrap 0 here, and the content sets
  // it at the end.
  if (W > 0 && width < 1)
    wrap = W - padX;
  else
  {
    wrap = width >= 1 ? width : re->width - padX - vs;
    if (W < 1 && textMaxW > 0)
      wrap = 0;
  }
  const int lineLimit = autoW ? textMaxW : wrap;

  const char *ww = wordWrapId >= 0 ? fp.getProp(wordWrapId) : nullptr;
  const bool noWordWrap = ww && !strcmp(ww, "no");
  const int wrapIndent = wrapIndentId >= 0 ? fp.getPropInt(wrapIndentId, 0) : 0;
  const int paraIndent = paragraphIndentId >= 0 ? fp.getPropInt(paragraphIndentId, 0) : 0;

  PassData d;
  Splitter(obj, text, attr, fontId, boldId, noWordWrap, d).run();

  // Lines.
  std::vector<TextPiece> &pcs = d.pieces;
  const intptr_t n = (intptr_t)pcs.size();
  const int ellipsisW = n ? get_text_size("...", pcs[0].chunk->attr).x : 0;
  FontAttr spaceAttr = attr;
  int spaceW = get_text_size(" ", spaceAttr).x;
  const int spaceFullH = get_text_size_full(" ", attr).y;
  const bool noWrap = !autoW && !scrollH && noWordWrap;
  // Reads spaceW by reference, so an indent in another font changes the limit. With wrap 190, a
  // wrap indent of 2 and 5 px spaces it is 190 - 10 - 4 = 176, and never above the maximum width.
  auto fitLimit = [&]() {
    if (autoW)
      return textMaxW;
    int w = wrap - wrapIndent * spaceW - 4;
    if (w < 0)
      w = 0;
    return textMaxW < w ? textMaxW : w;
  };

  Line *cur = nullptr;
  // lineW includes the indent; measured leaves it out but counts spaces skipped at a wrap. The
  // wider of the two maxima becomes the content width.
  int lineW = 0, measured = 0, widestLine = textMinW, widestMeasured = 0;
  bool firstWord = true, afterBreak = true, dropping = false;
  int prevWord = INT_MIN;
  for (intptr_t k = 0; k < n; k++)
  {
    // After a shortened piece the rest of its source line is left out, up to and including the
    // piece with the break; these stay unplaced and are freed with the pass.
    if (dropping)
    {
      if (pcs[k].lineBreak)
      {
        dropping = false;
        cur = nullptr;
        afterBreak = true;
      }
      continue;
    }
    bool open = cur == nullptr;
    const bool newWord = pcs[k].wordId != prevWord;
    prevWord = pcs[k].wordId;
    if (!open && newWord && !noWrap)
    {
      int wordW = 0;
      // The whole word is measured ahead, over all its pieces: at 150 px, with parts of 30 and 20
      // and a limit of 176, 200 is too much, so both go to the next line.
      for (intptr_t j = k; j < n && pcs[j].wordId == pcs[k].wordId; j++)
        wordW += pcs[j].chunk->width;
      open = lineW + wordW > fitLimit();
    }
    if (open)
    {
      const bool wrapped = cur != nullptr && !afterBreak;
      cur = new Line;
      // A line starts at the full height of a space, so small text cannot make it lower.
      cur->height = (int16_t)spaceFullH;
      cur->descent = 0;
      d.lines.push_back(cur);
      d.firstSrc.push_back(-1);
      const int indent = (afterBreak || d.lines.size() == 1) ? paraIndent : wrapIndent;
      afterBreak = false;
      lineW = measured = 0;
      firstWord = true;
      // The last piece is never skipped, so that the new line has something in it.
      if (wrapped && pcs[k].whitespace && k + 1 < n)
      {
        // Spaces at a wrap point are not drawn; a hard break among them still ends the line.
        while (k + 1 < n && pcs[k].whitespace && !pcs[k].lineBreak)
          measured += pcs[k++].chunk->width;
        prevWord = pcs[k].wordId;
      }
      if (indent >= 1)
      {
        const int cnt = indent < MAX_INDENT ? indent : MAX_INDENT;
        Chunk *ic = new Chunk;
        ic->setText(std::string(cnt, ' ').c_str());
        ic->color = DEFAULT_COLOR;
        ic->defColor = false;
        ic->attr = pcs[k].chunk->attr;
        spaceAttr = ic->attr;
        spaceW = get_text_size(" ", spaceAttr).x;
        ic->width = (int16_t)(cnt * spaceW);
        cur->chunks.push_back(ic);
        lineW += ic->width;
      }
    }
    TextPiece &p = pcs[k];
    bool shortened = false;
    // Wrapping cannot help the first word of a line, so it is cut to fit with room for "...";
    // without wrapping this applies to any piece. The text has then changed, so its size is
    // measured again.
    if ((firstWord || noWrap) && lineW + p.chunk->width > lineLimit)
    {
      char out[PARE_BUF];
      const char *t = p.chunk->text ? p.chunk->text : "";
      pareText(t, (int)strlen(t), p.chunk->width, lineLimit - lineW - ellipsisW, p.chunk->attr, out, PARE_BUF);
      p.chunk->setText(out);
      int desc = 0;
      const IPoint2 sz = get_text_size_ex(p.chunk->text, p.chunk->attr, desc);
      p.chunk->width = (int16_t)sz.x;
      p.height = (int16_t)sz.y;
      p.descent = (int16_t)desc;
      shortened = true;
    }
    // From here the line owns the chunk and the pass must not delete it.
    p.unplaced = 0;
    cur->chunks.push_back(p.chunk);
    if (d.firstSrc.back() < 0)
      d.firstSrc.back() = p.srcPos;
    if (p.descent > cur->descent)
      cur->descent = p.descent;
    if (p.descent + p.height > cur->height)
      cur->height = (int16_t)(p.descent + p.height);
    lineW += p.chunk->width;
    measured += p.chunk->width;
    if (p.whitespace)
      firstWord = false;
    if (lineW > widestLine)
      widestLine = lineW;
    if (measured > widestMeasured)
      widestMeasured = measured;
    if (p.lineBreak)
    {
      cur = nullptr;
      afterBreak = true;
    }
    else if (shortened && noWordWrap)
      dropping = true;
  }

  // Finishing the lines.
  const intptr_t lc = (intptr_t)d.lines.size();
  const int textLen = (int)source.size();
  for (intptr_t i = 0; i < lc; i++)
  {
    Line *l = d.lines[i];
    if (l->chunks.empty() && vesta_assert_failed(false, __FILE__, __LINE__, __func__, "!fText[i]->lineBlock.isEmpty()", nullptr))
      VES_DEBUG_BREAK();
    // A line runs to the start of the next, including breaks and skipped spaces, so the lengths
    // add up to the whole text: "ab", a newline and "cd" give 3 and 2.
    const int next = i + 1 < lc ? d.firstSrc[i + 1] : textLen;
    l->srcLen = next - (d.firstSrc[i] < 0 ? next : d.firstSrc[i]);
    l->caches.resize(l->chunks.size());
  }

  // Totals.
  const bool fixedH = (re->flags & IRenderElem::RE_FIXED_H) != 0;
  int totalHeight = 0, minLineH = 0;
  if (!fixedH || scrollV)
  {
    int maxDesc = 0;
    for (Line *l : d.lines)
    {
      // 2 px of spacing per line: heights 20 and 24 make 48.
      totalHeight += l->height + 2;
      if (l->height > 0 && (minLineH == 0 || l->height < minLineH))
        minLineH = l->height;
      if (l->descent > maxDesc)
        maxDesc = l->descent;
    }
    if (append)
    {
      // For added lines only the growth of the largest descent counts: 3 before and 5 now adds 2,
      // while a smaller one adds nothing and keeps 3.
      int old = 0;
      re->specDataIo(RETEXTAREA_GET_DESCENT, &old, nullptr);
      if (maxDesc > old)
        totalHeight += maxDesc - old;
      else
        maxDesc = old;
    }
    re->specDataIo(RETEXTAREA_SET_DESCENT, &maxDesc, nullptr);
  }

  // Horizontal scrolling lays the text out again at its widest line.
  if (scrollH && width < widestMeasured && depth == 0)
  {
    for (Line *l : d.lines)
      delete l;
    d.lines.clear();
    // depth + 1 makes the repeat the last one. It runs before the hand-over, so the element never
    // sees the lines of the first pass.
    return formatPass(obj, text, append, widestMeasured, depth + 1);
  }

  // Hand-over.
  Tab<Line *> out(uimem);
  out.reserve(lc);
  for (Line *l : d.lines)
    out.push_back(l);
  // The lines are in out now; left in the pass as well, they would be deleted while the element
  // uses them.
  d.lines.clear();
  if (!re->specDataIo(append ? RETEXTAREA_APPEND_LINES : RETEXTAREA_REPLACE_LINES, &out, obj))
    for (Line *l : out) // not a text-area element: nobody takes them
      delete l;
  out.clear_and_shrink();

  const int maxLines = maxLinesId >= 0 ? fp.getPropInt(maxLinesId, 0) : 0;
  if (maxLines > 0)
  {
    // keep goes in as the number of lines and comes back as the height removed; bytes is the
    // length of text that went with them.
    int keep = maxLines, bytes = 0;
    if (re->specDataIo(RETEXTAREA_TRIM_LINES, &keep, &bytes))
    {
      if (bytes > 0)
      {
        const char *curText = fp.getProp(PROPID_TEXT);
        // Copied before setProp, which may replace the string curText points to. Cutting from the
        // front keeps the property in step with the lines that are left.
        const std::string rest = curText && (int)strlen(curText) > bytes ? std::string(curText + bytes) : std::string();
        const char *r = rest.empty() ? nullptr : rest.c_str();
        obj->props.setProp(PROPID_TEXT, r);
        fp.setProp(PROPID_TEXT, r);
      }
      totalHeight -= keep;
    }
  }

  // Sizes.
  ObjStProps &st = obj->stProps;
  const bool fixedW = (re->flags & IRenderElem::RE_FIXED_W) != 0;
  const int content = widestMeasured > widestLine ? widestMeasured : widestLine;
  if (autoW && !fixedW)
  {
    // An unset wrap takes the content width, a set one only shrinks to it.
    wrap = wrap < 1 ? content : (wrap < content ? wrap : content);
    const int full = wrap + vs + padX;
    const int mw = re->readMultiVal(obj, PROPID_MAX_WIDTH);
    // The maximum limits the element, while the property keeps the full size: 130 with a maximum
    // of 100 gives 100 and 130.
    re->width = mw >= 1 && mw < full ? mw : full;
    st.setProp(PROPID_WIDTH, full);
    re->flags &= ~IRenderElem::RE_AUTO_W;
  }
  if (scrollH)
    st.setProp(PROPID_TEXT_SIZE_X, fixedW ? content + padX : wrap + vs + padX);
  if (!fixedH)
  {
    const int full = totalHeight + get_scroll_cont_area_offset(obj) + re->paddingT + re->paddingB;
    const int mh = re->readMultiVal(obj, PROPID_MAX_HEIGHT);
    if (append)
    {
      const int grown = re->height + full;
      re->height = mh >= 1 && mh < grown ? mh : grown;
      st.incProp(PROPID_HEIGHT, full);
    }
    else
    {
      re->height = mh >= 1 && mh < full ? mh : full;
      st.setProp(PROPID_HEIGHT, full);
    }
    re->flags &= ~IRenderElem::RE_AUTO_H;
  }
  if (scrollV)
  {
    if (append)
      st.incProp(PROPID_NEED_SIZE_Y, totalHeight);
    else
      st.setProp(PROPID_NEED_SIZE_Y, totalHeight);
    if (lc == 0)
      st.delProp(PROPID_STEP);
    else
    {
      // One scroll step is the lowest line plus its spacing. Once stored, appending can only lower
      // it: 22 becomes 20 for a new line of 18, but a line of 24 leaves it at 22.
      int step;
      if (!append || !st.getPropEx(PROPID_STEP, step) || minLineH + 2 < step)
        st.setProp(PROPID_STEP, minLineH + 2);
    }
  }
  return FORMAT_DONE;
}
} // namespace vegui
