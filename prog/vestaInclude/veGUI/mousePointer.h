#pragma once
// The GUI's own mouse cursor: named cursor pictures from a block, one of them current, drawn at the pointer.

#include <baseUtil/tab.h>
#include <math/ipoint2.h>
#include <baseUtil/vestaString.h>

class DataBlock;
template <class T, long DEF>
class FastStrMapT;

namespace vegui
{
class MousePointer
{
public:
  static constexpr int MAX_PATH_LENGTH = 128;

  struct Cursor
  {
    int texId = -1;
    int picId = -1;
    int width = 0, height = 0;
    IPoint2 nullPos = IPoint2(0, 0);
    bool blend2 = false;
    bool isSvg = false;
    char path[MAX_PATH_LENGTH] = {};
  };

  MousePointer();
  ~MousePointer();
  MousePointer(const MousePointer &) = delete;
  MousePointer &operator=(const MousePointer &) = delete;

  // Adds the cursors of a block (one sub-block per name); the number of names afterwards.
  int loadData(const DataBlock *blk);
  bool addCursor(const char *path, const IPoint2 &size, const IPoint2 &null_pos);
  // A null name means "normal".
  bool setCursor(const char *name, bool force);
  bool setCursor(int index, bool force);
  void setSizeMul(float mul);
  static String getSvgTexPath(const char *path, const IPoint2 &size);
  void render(const IPoint2 &pos);

  int findName(const char *name) const;

  FastStrMapT<int, -1> *names;
  Tab<Cursor> cursors;
  int curTexId = -1;
  int curPicId = -1;
  IPoint2 curSize = IPoint2(0, 0);
  IPoint2 curNullPos = IPoint2(0, 0);
  bool hidden = false;
  int curIdx = -1;
  int normalIdx = 0;
  bool forced = false;
  bool curBlend2 = true;
  float sizeMul = 1.f;

private:
  void copyCurrent();
};
} // namespace vegui
