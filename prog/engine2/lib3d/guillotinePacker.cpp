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

struct GuillotineBinPack::Changes
{
  std::vector<Rect> removed, added;
  void clear()
  {
    removed.clear();
    added.clear();
  }
};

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

void GuillotineBinPack::addFree(Rect r, bool merge, Changes *log)
{
  // The list is kept joined, so only pairs with the new rectangle can join; it may grow several times.
  for (bool grew = merge; grew;)
  {
    grew = false;
    for (size_t j = 0; j < freeRects.size(); j++)
      if (joinable(r, freeRects[j]))
      {
        r = join(r, freeRects[j]);
        if (log)
          log->removed.push_back(freeRects[j]);
        freeRects[j] = freeRects.back();
        freeRects.pop_back();
        grew = true;
        break;
      }
  }
  freeRects.push_back(r);
  if (log)
    log->added.push_back(r);
}

Rect GuillotineBinPack::placeAt(int i, int w, int h, bool merge, Changes *log)
{
  const Rect f = freeRects[i];
  if (log)
    log->removed.push_back(f);
  freeRects[i] = freeRects.back();
  freeRects.pop_back();

  // Of the two cuts, take the one that leaves the smaller leftover smallest, and so the larger one
  // as large as it can be: the cut runs along the side whose strip alone is the larger.
  long long lw = f.width - w, lh = f.height - h;
  bool cutAlongWidth = lw * h < w * lh; // the piece below spans the whole free width
  Rect below{f.x, f.y + h, cutAlongWidth ? f.width : w, f.height - h};
  Rect right{f.x + w, f.y, f.width - w, cutAlongWidth ? h : f.height};
  if (!below.isEmpty())
    addFree(below, merge, log);
  if (!right.isEmpty())
    addFree(right, merge, log);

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
  // Each request keeps its best free rectangle. A placement changes only a few free rectangles, so a
  // request looks at the added ones, and scans the whole list again only when its own was taken.
  struct Best
  {
    Rect f; // empty: nothing fits
    long long score = 0, tie = 0;
  };
  auto better = [](long long s, long long t, const Best &b) {
    return b.f.isEmpty() || s < b.score || (s == b.score && t < b.tie);
  };
  auto rescan = [&](const RectSize &q, Best &b) {
    b = Best{};
    if (q.width <= 0 || q.height <= 0)
      return;
    int i = findFreeRect(q.width, q.height, choice, b.score, b.tie);
    if (i >= 0)
      b.f = freeRects[i];
  };

  std::vector<Best> best(requests.size());
  for (size_t k = 0; k < requests.size(); k++)
    rescan(requests[k], best[k]);

  std::vector<PlacedRect> placed;
  Changes log;
  for (;;)
  {
    size_t pick = best.size();
    for (size_t k = 0; k < best.size(); k++)
      if (!best[k].f.isEmpty() && (pick == best.size() || better(best[k].score, best[k].tie, best[pick])))
        pick = k;
    if (pick == best.size())
      break;
    const RectSize q = requests[pick];
    const int i = int(std::find(freeRects.begin(), freeRects.end(), best[pick].f) - freeRects.begin());
    requests.erase(requests.begin() + pick);
    best.erase(best.begin() + pick);

    log.clear();
    placed.push_back({placeAt(i, q.width, q.height, merge, &log), q.id});
    for (size_t k = 0; k < requests.size(); k++)
    {
      const RectSize &r = requests[k];
      Best &b = best[k];
      if (!b.f.isEmpty() && std::find(log.removed.begin(), log.removed.end(), b.f) != log.removed.end())
      {
        rescan(r, b);
        continue;
      }
      if (r.width <= 0 || r.height <= 0)
        continue;
      for (const Rect &f : log.added)
      {
        if (r.width > f.width || r.height > f.height)
          continue;
        long long s, t;
        scoreFit(f, r.width, r.height, choice, s, t);
        if (better(s, t, b))
          b = {f, s, t};
      }
    }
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
