#pragma once
// A guillotine bin packer for atlas layouts. The free space is a list of disjoint rectangles; a placed
// rectangle takes the top-left corner of one of them and the rest is cut in two with one straight cut.
// Rectangles are never rotated: an atlas item keeps its orientation.
#include <vector>

namespace rbp
{
struct Rect
{
  int x = 0, y = 0, width = 0, height = 0;

  bool isEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect &) const = default;
};

// A request of a list insert; id is the caller's and comes back with the placed rectangle.
struct RectSize
{
  int width = 0, height = 0;
  int id = -1;
};

struct PlacedRect
{
  Rect rect;
  int id = -1;
};

class GuillotineBinPack
{
public:
  // How a free rectangle is chosen for a request that fits it.
  enum class FreeRectChoice
  {
    BestShortSideFit, // the smallest leftover along the shorter side
    BestAreaFit,      // the smallest leftover area
  };

  GuillotineBinPack() = default;
  GuillotineBinPack(int width, int height) { Init(width, height); }

  // Empties the bin and sets its size; a size of zero or less gives a bin that takes nothing.
  void Init(int width, int height);

  // Places one rectangle; a zero-sized rectangle when it is refused (bad size or no room), leaving
  // the bin as it was. With merge, free rectangles that share a whole edge are joined afterwards.
  Rect Insert(int width, int height, bool merge = true, FreeRectChoice choice = FreeRectChoice::BestShortSideFit);

  // Places as many requests as fit, best pair of request and free rectangle first, and returns them
  // in the order they were placed. Requests of a bad size or that found no room stay in `requests`.
  std::vector<PlacedRect> Insert(std::vector<RectSize> &requests, bool merge = true,
    FreeRectChoice choice = FreeRectChoice::BestAreaFit);

  // Returns a placed rectangle to the free space, joined with its free neighbours (once nothing is
  // placed, the bin is one free rectangle again). False, changing nothing, when `r` is not exactly a
  // rectangle this bin has placed.
  bool freeUsedRect(const Rect &r);

  int binWidth() const { return binW; }
  int binHeight() const { return binH; }
  const std::vector<Rect> &freeRectangles() const { return freeRects; }
  const std::vector<Rect> &usedRectangles() const { return usedRects; }

private:
  struct Changes; // free rectangles removed and added by one placement

  // Index of the chosen free rectangle for w x h, or -1; `score` and `tie` get its score (lower is better).
  int findFreeRect(int w, int h, FreeRectChoice choice, long long &score, long long &tie) const;
  // Takes w x h from the top-left of free rectangle `i` and cuts the rest in two.
  Rect placeAt(int i, int w, int h, bool merge, Changes *log = nullptr);
  // Adds a free rectangle, with merge first joined with every neighbour it comes to share a whole edge with.
  void addFree(Rect r, bool merge, Changes *log = nullptr);

  int binW = 0, binH = 0;
  std::vector<Rect> freeRects;
  std::vector<Rect> usedRects;
};
} // namespace rbp
