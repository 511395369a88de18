#include <3d/guillotinePacker.h>

#include <algorithm>

namespace rbp
{
namespace
{
long long area(int w, int h) { return (long long)w * h; }

bool joinable(const Rect &a, const Rect &b)
{
  if (a.x == b.x && a.width == b.width)
    return a.y + a.height == b.y || b.y + b.height == a.y;
  if (a.y == b.y && a.height == b.height)
    return a.x + a.width == b.x || b.x + b.width == a.x;
  return false;
}

Rect join(const Rect &a, const Rect &b)
{
  int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

// Lower is better; `tie` settles equal scores, so a perfect fit (0, 0) beats a fit of one side only.
void scoreFit(const Rect &f, int w, int h, GuillotineBinPack::FreeRectChoice choice, long long &score, long long &tie)
{
  long long lw = f.width - w, lh = f.height - h;
  if (choice == GuillotineBinPack::FreeRectChoice::BestShortSideFit)
  {
    score = std::min(lw, lh);
    tie = std::max(lw, lh);
  }
  else
  {
    score = area(f.width, f.height) - area(w, h);
    tie = std::min(lw, lh);
  }
}
} // namespace

void GuillotineBinPack::Init(int width, int height)
{
  binW = std::max(width, 0);
  binH = std::max(height, 0);
  freeRects.clear();
  usedRects.clear();
  if (binW > 0 && binH > 0)
    freeRects.push_back({0, 0, binW, binH});
}

int GuillotineBinPack::findFreeRect(int w, int h, FreeRectChoice choice, long long &score, long long &tie) const
{
  int best = -1;
  for (size_t i = 0; i < freeRects.size(); i++)
  {
    const Rect &f = freeRects[i];
    if (w > f.width || h > f.height)
      continue;
    long long s, t;
    scoreFit(f, w, h, choice, s, t);
    if (best < 0 || s < score || (s == score && t < tie))
    {
      best = int(i);
      score = s;
      tie = t;
      if (s == 0 && t == 0)
        break;
    }
  }
  return best;
}

void GuillotineBinPack::addFree(Rect r, bool merge)
{
  // The list is kept joined, so only pairs with the new rectangle can join; it may grow several times.
  for (bool grew = merge; grew;)
  {
    grew = false;
    for (size_t j = 0; j < freeRects.size(); j++)
      if (joinable(r, freeRects[j]))
      {
        r = join(r, freeRects[j]);
        freeRects[j] = freeRects.back();
        freeRects.pop_back();
        grew = true;
        break;
      }
  }
  freeRects.push_back(r);
}

Rect GuillotineBinPack::placeAt(int i, int w, int h, bool merge)
{
  const Rect f = freeRects[i];
  freeRects[i] = freeRects.back();
  freeRects.pop_back();

  // Of the two cuts, take the one that leaves the smaller leftover smallest, and so the larger one
  // as large as it can be: the cut runs along the side whose strip alone is the larger.
  long long lw = f.width - w, lh = f.height - h;
  bool cutAlongWidth = lw * h < w * lh; // the piece below spans the whole free width
  Rect below{f.x, f.y + h, cutAlongWidth ? f.width : w, f.height - h};
  Rect right{f.x + w, f.y, f.width - w, cutAlongWidth ? h : f.height};
  if (!below.isEmpty())
    addFree(below, merge);
  if (!right.isEmpty())
    addFree(right, merge);

  Rect placed{f.x, f.y, w, h};
  usedRects.push_back(placed);
  return placed;
}

Rect GuillotineBinPack::Insert(int width, int height, bool merge, FreeRectChoice choice)
{
  if (width <= 0 || height <= 0)
    return {};
  long long score = 0, tie = 0;
  int i = findFreeRect(width, height, choice, score, tie);
  if (i < 0)
    return {};
  return placeAt(i, width, height, merge);
}

std::vector<PlacedRect> GuillotineBinPack::Insert(std::vector<RectSize> &requests, bool merge, FreeRectChoice choice)
{
  std::vector<PlacedRect> placed;
  for (;;)
  {
    int bestFree = -1;
    size_t bestReq = 0;
    long long bestScore = 0, bestTie = 0;
    for (size_t k = 0; k < requests.size(); k++)
    {
      const RectSize &q = requests[k];
      if (q.width <= 0 || q.height <= 0)
        continue;
      long long s = 0, t = 0;
      int i = findFreeRect(q.width, q.height, choice, s, t);
      if (i >= 0 && (bestFree < 0 || s < bestScore || (s == bestScore && t < bestTie)))
      {
        bestFree = i;
        bestReq = k;
        bestScore = s;
        bestTie = t;
        if (s == 0 && t == 0)
          break;
      }
    }
    if (bestFree < 0)
      break;
    const RectSize q = requests[bestReq];
    requests.erase(requests.begin() + bestReq);
    placed.push_back({placeAt(bestFree, q.width, q.height, merge), q.id});
  }
  return placed;
}

bool GuillotineBinPack::freeUsedRect(const Rect &r)
{
  auto it = std::find(usedRects.begin(), usedRects.end(), r);
  if (r.isEmpty() || it == usedRects.end())
    return false;
  *it = usedRects.back();
  usedRects.pop_back();
  // Joining pairs cannot always undo the cuts (four pieces may lock like a pinwheel), but an empty bin is whole.
  if (usedRects.empty())
    Init(binW, binH);
  else
    addFree(r, true);
  return true;
}
} // namespace rbp
