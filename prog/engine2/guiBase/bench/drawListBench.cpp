// A frame of rounded, bordered boxes through the draw list: with the list's memory kept from frame to
// frame (the GUI's case) and with it returned after every frame.
#include <gui/ves_imgui_drawlist.h>

#include <benchmark/benchmark.h>

using namespace ves_imgui_drawlist;

static void draw_boxes(ImDrawList &dl, int boxes)
{
  for (int i = 0; i < boxes; i++)
  {
    const float x = (float)(i % 32) * 40, y = (float)(i / 32) * 30;
    const float r = (float)(i % 12);
    dl._Path.clear();
    dl.PathRect(Point2(x, y), Point2(x + 36, y + 26), Point4(r, r, r * 0.5f, 0));
    dl.AddConvexPolyFilled(dl._Path.begin(), (int)dl._Path.size(), 0xFF305070u, 0xFF000000u);
    dl.AddPolyline(dl._Path.begin(), (int)dl._Path.size(), 0xFFFFFFFFu, 0, true, 2, 0xFF000000u);
  }
}

static void BM_BoxesMemoryKept(benchmark::State &st)
{
  ImDrawList dl(midmem);
  for (auto _ : st)
  {
    dl.Clear();
    draw_boxes(dl, (int)st.range(0));
    benchmark::DoNotOptimize(dl.VtxBuffer.begin());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_BoxesMemoryKept)->Arg(64)->Arg(1024);

static void BM_BoxesMemoryFreed(benchmark::State &st)
{
  ImDrawList dl(midmem);
  for (auto _ : st)
  {
    dl.Clear();
    draw_boxes(dl, (int)st.range(0));
    benchmark::DoNotOptimize(dl.VtxBuffer.begin());
    dl.ClearFreeMemory();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_BoxesMemoryFreed)->Arg(64)->Arg(1024);

BENCHMARK_MAIN();
