// Size and position passes over a generated tree of about 10,000 objects (a v-flow of h-flow groups of
// fixed-width v-flow columns of leaves; a fifth of the leaves sized by 'pw' or height springs), against a
// hand-written loop doing the same fixed-size arithmetic on plain structs, in the same run. Also reports
// how many heap blocks a warm pass leaves behind, and the blocks live across 100,000 evaluations.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/calculator.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include "../tests/layoutTestElem.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <stdlib.h>
#include <vector>

using namespace vegui;

namespace
{
// Times the GUI's size and position passes over a generated tree and sets them against two
// hand-written versions of the same arithmetic, one over plain Node structs and one over the GUI
// objects themselves. Both trees take their shape from the same constants and leaf_kind(), so the
// results can be compared before the timed loop starts. With these values a tree has 1 + 50 + 500
// + 9500 = 10,051 nodes. Sizes have to be computed before positions, because the position walk
// advances by the children's finished sizes.
enum
{
  GROUPS = 50,
  COLUMNS = 10,
  LEAVES = 19,
  COL_W = 40,
};

enum LeafKind
{
  LEAF_FIXED,
  LEAF_PW,
  LEAF_SPRING,
};

// Goes by the running leaf number, not the place in the column. 19 is not a multiple of 10, so the
// pattern shifts from column to column: column 0 has springs at 7 and 17, while column 2 (leaves
// 38 to 56) has just 47.
LeafKind leaf_kind(int i)
{
  int k = i % 10;
  return k == 3 ? LEAF_PW : k == 7 ? LEAF_SPRING : LEAF_FIXED;
}

// The plain tree: every node's size follows from its kind, positions from the running cursor.
struct Node
{
  int x = 0, y = 0, w = 0, h = 0;
  int kind = LEAF_FIXED;
  bool vertical = false, fixedW = false;
  std::vector<Node> kids;
};

// Works bottom-up: children are sized first, then summed along the flow, with the largest taken
// across it. A column with two springs is 17 * 10 = 170 high and one with a single spring 180,
// which makes each group 400 by 180 and the root 400 by 9000.
void hand_size(Node &n, int parentContentW)
{
  if (n.kids.empty())
  {
    if (n.kind == LEAF_FIXED)
      n.w = 20, n.h = 10;
    else if (n.kind == LEAF_PW)
      n.w = (int)(parentContentW * 0.5f + 0.5f), n.h = 10;
    else
      n.w = 10, n.h = 0; // the column's free height is 0
    return;
  }
  int along = 0, across = 0;
  for (Node &k : n.kids)
  {
    // Only a fixed width is known before the children are sized, so only that is passed down. A
    // 'pw' leaf in a 40-wide column gets (int)(20 + 0.5) = 20.
    hand_size(k, n.fixedW ? n.w : 0);
    int a = n.vertical ? k.h : k.w, c = n.vertical ? k.w : k.h;
    along += a;
    across = std::max(across, c);
  }
  int w = n.vertical ? across : along, h = n.vertical ? along : across;
  // A column keeps its 40 although its widest leaf is 20.
  if (!n.fixedW)
    n.w = w;
  n.h = h;
}

// x and y arrive as the node's own corner and then serve as the cursor for its children, so they
// must be stored before the loop moves them.
void hand_pos(Node &n, int x, int y)
{
  n.x = x, n.y = y;
  for (Node &k : n.kids)
  {
    hand_pos(k, x, y);
    if (n.vertical)
      y += k.h;
    else
      x += k.w;
  }
}

Node make_hand_tree()
{
  Node root;
  root.vertical = true;
  int leaf = 0;
  for (int g = 0; g < GROUPS; g++)
  {
    Node grp;
    for (int c = 0; c < COLUMNS; c++)
    {
      Node col;
      col.vertical = true, col.fixedW = true, col.w = COL_W;
      for (int l = 0; l < LEAVES; l++)
      {
        Node lf;
        lf.kind = leaf_kind(leaf++);
        col.kids.push_back(lf);
      }
      grp.kids.push_back(col);
    }
    root.kids.push_back(grp);
  }
  return root;
}

// The same arithmetic by hand over the GUI objects themselves (their children arrays and elements), so that
// the walk over the real tree's memory is in both sides of the comparison.
void obj_size(Object *o, int depth, int parentContentW)
{
  IRenderElem *re = o->rendElem;
  if (!o->children.size())
  {
    // The GuiTree constructor keeps the kind in userData, so this walk reads no properties.
    int kind = (int)(intptr_t)o->userData;
    if (kind == LEAF_FIXED)
      re->width = 20, re->height = 10;
    else if (kind == LEAF_PW)
      re->width = (int)(parentContentW * 0.5f + 0.5f), re->height = 10;
    else
      re->width = 10, re->height = 0;
    return;
  }
  // The level stands in for the flow properties: 0 is the root, 1 a group, 2 a column, 3 a leaf. A
  // change to the tree's nesting has to be repeated here and in obj_pos().
  const bool vertical = depth != 1, fixedW = depth == 2;
  int along = 0, across = 0;
  for (Object *k : o->children)
  {
    obj_size(k, depth + 1, fixedW ? COL_W : 0);
    IRenderElem *ke = k->rendElem;
    int a = vertical ? ke->height : ke->width, c = vertical ? ke->width : ke->height;
    along += a;
    across = std::max(across, c);
  }
  re->width = fixedW ? COL_W : (vertical ? across : along);
  re->height = vertical ? along : across;
}

void obj_pos(Object *o, int depth, int x, int y)
{
  IRenderElem *re = o->rendElem;
  re->x = x, re->y = y;
  const bool vertical = depth != 1;
  for (Object *k : o->children)
  {
    obj_pos(k, depth + 1, x, y);
    if (vertical)
      y += k->rendElem->height;
    else
      x += k->rendElem->width;
  }
}

struct GuiTree
{
  ObjScene scene{nullptr, 1 << 20};
  Object *root = nullptr;
  int count = 0;

  // Links the object by hand, into the parent's children or, for the first one, as scene.root. A
  // flow of 0 leaves the property unset, as for the leaves.
  Object *make(Object *parent, int flow)
  {
    Object *o = new Object(scene, parent, -1, -1);
    if (parent)
      parent->children.push_back(o);
    else
      scene.root = o;
    o->rendElem = new vegui_test::LayoutElem;
    o->rendElem->addRef();
    if (flow)
      o->stProps.setProp(PROPID_FLOW, flow);
    count++;
    return o;
  }
  GuiTree()
  {
    root = make(nullptr, 32);
    int leaf = 0;
    for (int g = 0; g < GROUPS; g++)
    {
      Object *grp = make(root, 16);
      for (int c = 0; c < COLUMNS; c++)
      {
        Object *col = make(grp, 32);
        col->finalProps.setProp(PROPID_WIDTH, "40");
        for (int l = 0; l < LEAVES; l++)
        {
          Object *o = make(col, 0);
          // Reads the leaf number without advancing it; the switch below does that, so both see
          // the same kind.
          o->userData = (void *)(intptr_t)leaf_kind(leaf);
          switch (leaf_kind(leaf++))
          {
            case LEAF_FIXED: o->finalProps.setProp(PROPID_SIZE, "20, 10"); break;
            case LEAF_PW:
              o->finalProps.setProp(PROPID_WIDTH, "50%pw");
              o->finalProps.setProp(PROPID_HEIGHT, "10");
              break;
            case LEAF_SPRING:
              o->finalProps.setProp(PROPID_WIDTH, "10");
              o->finalProps.setProp(PROPID_HEIGHT, "100%fh");
              break;
          }
        }
      }
    }
  }
  void pass()
  {
    root->recalcSize(false);
    root->recalcPos(IPoint2(0, 0), -1, -1, false);
  }
};

void setup()
{
  static bool once = (vd_init_local_conv(), init_prop_names(), true);
  (void)once;
}

// Returns the shortest of n runs in seconds, since interruptions can only lengthen a run.
template <class F>
double best_of(int n, F f)
{
  double best = 1e9;
  for (int i = 0; i < n; i++)
  {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}
} // namespace

static void BM_LayoutPasses(benchmark::State &st)
{
  setup();
  GuiTree gui;
  Node hand = make_hand_tree();
  gui.pass(); // parses and caches every expression
  hand_size(hand, 0);
  hand_pos(hand, 0, 0);
  IRenderElem *re = gui.root->rendElem;
  // SkipWithError does not leave the function; it keeps the timed loop below from running.
  if (re->width != hand.w || re->height != hand.h)
    st.SkipWithError("the two layouts disagree");
  obj_size(gui.root, 0, 0);
  obj_pos(gui.root, 0, 0, 0);
  // The last leaf's position depends on the groups, columns and leaves before it: x = 9 * 40 =
  // 360, y = 49 * 180 + 160 = 8980. It is saved in hx and hy because the next pass writes to the
  // same elements.
  Object *probe = gui.root->children[GROUPS - 1]->children[COLUMNS - 1]->children[LEAVES - 1];
  IRenderElem *pe = probe->rendElem;
  int hx = pe->x, hy = pe->y;
  gui.pass();
  if (re->width != hand.w || re->height != hand.h || pe->x != hx || pe->y != hy)
    st.SkipWithError("the hand loop over the objects disagrees");
  // Blocks that a pass allocates and frees again cancel out in the difference, so only those still
  // alive are counted.
  int c0 = vesta_memory_stat::get_memchunk_count(true);
  gui.pass();
  int passBlocks = vesta_memory_stat::get_memchunk_count(true) - c0;
  // Evaluation of a chain form ('p.p.w + margin.x') and a spring form on a leaf.
  Object *leaf = gui.root->children[0]->children[0]->children[7];
  const char *exprs[2] = {gui.scene.strTable->addStr("p.p.w + margin.x - 50%pw"), gui.scene.strTable->addStr("100%fh")};
  // Parsing is done before the count is taken, so the loop below covers evaluation alone.
  const Calculator::PpCoefs &f0 = gui.scene.calc->getCoefs(gui.scene.calc->parseStrToCoefs(exprs[0])[0]);
  const Calculator::PpCoefs &f1 = gui.scene.calc->getCoefs(gui.scene.calc->parseStrToCoefs(exprs[1])[0]);
  float sum = 0;
  c0 = vesta_memory_stat::get_memchunk_count(true);
  for (int i = 0; i < 100000; i++)
    sum += f0.calcMore(leaf) + f1.calcMore(leaf);
  int calcBlocks = vesta_memory_stat::get_memchunk_count(true) - c0;
  benchmark::DoNotOptimize(sum);
  double guiBest = 1e9, handBest = 1e9, handObjBest = 1e9;
  for (auto _ : st)
  {
    // The three sides are timed within one iteration, so a slow spell of the machine tends to
    // touch them all.
    double g = best_of(3, [&] { gui.pass(); });
    double h = best_of(3, [&] {
      hand_size(hand, 0);
      hand_pos(hand, 0, 0);
      benchmark::DoNotOptimize(hand.h);
    });
    double ho = best_of(3, [&] {
      obj_size(gui.root, 0, 0);
      obj_pos(gui.root, 0, 0, 0);
      benchmark::DoNotOptimize(gui.root->rendElem->height);
    });
    guiBest = std::min(guiBest, g), handBest = std::min(handBest, h), handObjBest = std::min(handObjBest, ho);
    // Only the GUI time becomes the reported time; the hand loops show up through the counters.
    st.SetIterationTime(g);
  }
  st.counters["objects"] = gui.count;
  st.counters["hand_ms"] = handBest * 1e3;
  st.counters["ratio"] = handBest > 0 ? guiBest / handBest : 0;
  st.counters["hand_on_objects_ms"] = handObjBest * 1e3;
  st.counters["ratio_on_objects"] = handObjBest > 0 ? guiBest / handObjBest : 0;
  st.counters["blocks_left_by_pass"] = passBlocks;
  st.counters["blocks_left_by_calcMore"] = calcBlocks;
}
// UseManualTime relies on the SetIterationTime call in each iteration. Ten iterations of
// best_of(3) put 30 runs behind each minimum in the counters.
BENCHMARK(BM_LayoutPasses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
