// The GUI's mouse cursor: loading the named cursors, choosing one, and drawing it at the pointer.
#include <veGUI/mousePointer.h>
#include <veGUI/pictureLoad.h>
#include <veGUI/guiRenderSeam.h>
#include <coreUtil/fastNameMap.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>
#include <math.h>
#include <string.h>

namespace vegui
{
namespace
{
// The match is case-sensitive and accepts ".svg" anywhere in the path, not just at its end.
bool is_svg_path(const char *path) { return strlen(path) >= 5 && strstr(path, ".svg") != nullptr; }

// The multiplier is applied as a float: 1.5 enlarges, below 1 shrinks; a non-zero size stays at least 1 pixel.
int mul_px(int v, float m)
{
  if (v == 0) return 0;
  int r = (int)lrintf(v * m);
  return r < 1 ? 1 : r;
}
// Unlike a size, a position has no minimum and may be 0 or negative.
int mul_pos(int v, float m) { return (int)lrintf(v * m); }
} // namespace

// The map answers -1 for an unknown name, the same value that findName gives for null. This object
// owns the map and deletes it.
MousePointer::MousePointer() : names(new FastStrMapT<int, -1>(tmpmem)), cursors(uimem) {}

MousePointer::~MousePointer()
{
  for (Cursor &c : cursors)
    free_texture(c.texId, c.picId);
  cursors.clear_and_shrink();
  delete names;
}

int MousePointer::findName(const char *name) const { return name ? names->getStrId(name) : -1; }

// The size is part of the texture name, so each size of an SVG is requested as a different
// picture: "a.svg" at 32 by 32 becomes "a.svg:32:32:K".
String MousePointer::getSvgTexPath(const char *path, const IPoint2 &size)
{
  return String(0, "%s:%d:%d:K", path, size.x, size.y);
}

// Returns the number of all names known so far, not just those added by this call.
int MousePointer::loadData(const DataBlock *blk)
{
  if (!blk) return 0;
  for (int i = 0; i < blk->blockCount(); i++)
  {
    const DataBlock *b = blk->getBlock(i);
    const char *path = b->getStr("path", nullptr);
    if (!path) continue;
    const char *name = b->getBlockName();
    if (findName(name) != -1) continue; // the first definition of a name wins
    // A cursor that fails to load keeps no name, so every name reaches its own record.
    if (addCursor(path, b->getIPoint2("size", IPoint2(0, 0)), b->getIPoint2("nullPos", IPoint2(0, 0))))
      names->addStrId(name, cursors.size() - 1);
  }
  int n = findName("normal");
  // Without a "normal" cursor the first one loaded takes its role; -1 means none is loaded.
  normalIdx = n != -1 ? n : (names->size() > 0 ? 0 : -1);
  return names->size();
}

// The record is appended only after its texture has loaded, so a failure leaves the cursor list
// unchanged.
bool MousePointer::addCursor(const char *path, const IPoint2 &size, const IPoint2 &null_pos)
{
  if (!path) return false;
  bool isSvg = is_svg_path(path);
  bool hasSize = size.x != 0 && size.y != 0;
  VES_ASSERT(!isSvg || hasSize);
  // The strcpy into the record below relies on this length check.
  VES_ASSERT_RETURN(strlen(path) < MAX_PATH_LENGTH, false);

  PictureDescLight pic;
  int blend = 1;
  bool ok = isSvg ? update_texture_by_name(getSvgTexPath(path, size).str(), pic, &blend, IPoint2(0, 0))
                  : update_texture_by_name(path, pic, &blend, IPoint2(0, 0));
  if (!ok) return false;

  Cursor c;
  c.texId = pic.texId;
  c.picId = pic.picId;
  // A configured size counts only if both sides are non-zero; otherwise an SVG gets 32 by 32 and
  // other pictures keep their own size.
  if (hasSize)
    c.width = size.x, c.height = size.y;
  else if (isSvg)
    c.width = c.height = 32;
  else
    c.width = (int)pic.size.x, c.height = (int)pic.size.y;
  c.nullPos = null_pos;
  c.blend2 = blend == 2;
  c.isSvg = isSvg;
  strcpy(c.path, path);
  cursors.push_back(c);
  return true;
}

bool MousePointer::setCursor(const char *name, bool force)
{
  int id = findName(name ? name : "normal");
  if (id == -1) return false;
  return setCursor(id, force);
}

bool MousePointer::setCursor(int index, bool force)
{
  // While a forced cursor is active, unforced requests are refused. Selecting the normal cursor
  // with force releases the hold, because it never counts as forced.
  if (forced && !force) return false;
  if (index < 0 || index >= (int)cursors.size()) return false;
  curIdx = index;
  forced = index == normalIdx ? false : force;
  copyCurrent();
  return true;
}

// render() draws from these copies, so they must be refreshed whenever the current record or
// sizeMul changes. A width of 24 at 1.5 gives 36, and a nullPos of 4 gives 6.
void MousePointer::copyCurrent()
{
  const Cursor &c = cursors[curIdx];
  curTexId = c.texId;
  curPicId = c.picId;
  curBlend2 = c.blend2;
  curSize = IPoint2(mul_px(c.width, sizeMul), mul_px(c.height, sizeMul));
  curNullPos = IPoint2(mul_pos(c.nullPos.x, sizeMul), mul_pos(c.nullPos.y, sizeMul));
}

void MousePointer::setSizeMul(float mul)
{
  for (intptr_t i = (intptr_t)cursors.size() - 1; i >= 0; i--)
  {
    Cursor &c = cursors[i];
    // Other pictures keep their texture and are merely stretched when drawn.
    if (!c.isSvg) continue;
    PictureDescLight pic;
    // The stored size stays unscaled, so multipliers do not add up: 32 at 2 and later at 1.5 gives
    // 64, then 48.
    String name = getSvgTexPath(c.path, IPoint2(mul_px(c.width, mul), mul_px(c.height, mul)));
    if (update_texture_by_name(name.str(), pic, nullptr, IPoint2(0, 0)))
    {
      // The old texture is released only once the new one has loaded; on failure the cursor keeps
      // the old one.
      free_texture(c.texId, c.picId);
      c.texId = pic.texId;
      c.picId = pic.picId;
    }
  }
  // copyCurrent() scales with sizeMul, so the new value must be set first.
  sizeMul = mul;
  if (curIdx >= 0 && curIdx < (int)cursors.size())
  {
    if (curIdx == normalIdx) forced = false;
    copyCurrent();
  }
}

void MousePointer::render(const IPoint2 &pos)
{
  if (hidden || curSize.x == 0 || curSize.y == 0) return;
  IGuiRenderer *r = gui_renderer();
  // Rendering is ended here only if it was started here, so a caller already drawing can go on.
  bool own = !r->isRenderStarted();
  if (own) r->startRender();
  // Puts the nullPos point on the pointer: position 100 with a nullPos of 4 starts the picture at
  // 96.
  float x0 = float(pos.x - curNullPos.x), y0 = float(pos.y - curNullPos.y);
  Point2 lt(0, 0), rb(1, 1);
  // A picture id of -1 keeps the full 0 to 1 texture range.
  if (curPicId != -1) get_picture_tc(curPicId, lt, rb);
  r->renderTexturedRect(x0, y0, x0 + curSize.x, y0 + curSize.y, lt.x, lt.y, rb.x, rb.y, 0xFFFFFFFFu, curTexId,
    curBlend2 ? 2 : 1);
  if (own) r->endRender();
}
} // namespace vegui
