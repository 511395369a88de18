// The context's embedded draw list drawn as a raw layer: each command with its own clip rectangle and
// texture, its vertices copied once into the GUI buffer.
#include "guiRenderCache.h"

#include <gui/ves_imgui_drawlist.h>

#include <math.h>

namespace StdGuiRender
{
using namespace ves_imgui_drawlist;

static_assert(sizeof(GuiVertex) <= sizeof(ImDrawVert), "the conversion runs in place, front to back");

namespace
{
bool is_full_screen(const Point4 &c, const Point4 &full)
{
  return c.x <= full.x && c.y <= full.y && c.z >= full.z && c.w >= full.w;
}
} // namespace

void GuiContext::render_imgui_list()
{
  ImDrawList &dl = *drawList;
  const int vtxCount = (int)dl.VtxBuffer.size();
  GuiVertex *gv = (GuiVertex *)(void *)dl.VtxBuffer.begin();
  for (int i = 0; i < vtxCount; i++)
  {
    const ImDrawVert src = dl.VtxBuffer[i];
    GuiVertex &v = gv[i];
    v.setPos(vtm, src.pos);
    v.color = E3DCOLOR(src.col);
    v.setTc0(src.uv);
    v.tc1u = v.tc1v = 1;
  }

  start_raw_layer();
  const int64_t idxTotal = dl.IdxBuffer.size() / 3 * 3;
  // The buffer copies its own stride per vertex: only buffers of GUI vertices can take the list.
  if (!viewport.isNull && vtxCount > 0 && idxTotal > 0 && currentBuffer >= 0 && strideFits(sizeof(GuiVertex)))
  {
    // The texture state of the context comes back as it was once the list is drawn.
    const LayerParams savedParams = state.params;
    const int16_t savedMode[2] = {texMode[0], texMode[1]};
    const uint8_t savedOpaque = opaqueBlend;
    const bool savedFontTex = fontTexActive;
    float pixTm[2][3];
    vtm.getViewTm(pixTm, true);

    int64_t idxOfs = 0;
    for (const ImDrawCmd &cmd : dl.CmdBuffer)
    {
      const int64_t first = idxOfs;
      int64_t count = cmd.ElemCount;
      idxOfs += count;
      if (first >= idxTotal)
        break;
      if (first + count > idxTotal)
        count = idxTotal - first;
      count = count / 3 * 3;
      if (count <= 0)
        continue;

      // The indices of a command are rebased to its own vertex range, which is all that is copied.
      ImDrawIdx *idx = dl.IdxBuffer.begin() + first;
      uint32_t vmin = UINT32_MAX, vmax = 0;
      for (int64_t k = 0; k < count; k++)
      {
        vmin = idx[k] < vmin ? idx[k] : vmin;
        vmax = idx[k] > vmax ? idx[k] : vmax;
      }
      if (vmax >= (uint32_t)vtxCount)
        continue; // broken indices are never handed to the GPU
      for (int64_t k = 0; k < count; k++)
        idx[k] -= vmin;

      set_textures(cmd.TextureId, -1, false);
      for (uint32_t k = vmin; k <= vmax; k++)
        gv[k].tc1u = texMode[0], gv[k].tc1v = texMode[1];

      const bool clipped = !is_full_screen(cmd.ClipRect, dl._Data.ClipRectFullscreen);
      if (clipped)
      {
        // Clip rectangles are in the list's coordinates: mapped to pixels like its vertices.
        const Point2 c[4] = {Point2(cmd.ClipRect.x, cmd.ClipRect.y), Point2(cmd.ClipRect.z, cmd.ClipRect.y),
                             Point2(cmd.ClipRect.z, cmd.ClipRect.w), Point2(cmd.ClipRect.x, cmd.ClipRect.w)};
        Point2 lo(INFINITY, INFINITY), hi(-INFINITY, -INFINITY);
        for (const Point2 &p : c)
        {
          const Point2 q(pixTm[0][0] * p.x + pixTm[0][1] * p.y + pixTm[0][2], pixTm[1][0] * p.x + pixTm[1][1] * p.y + pixTm[1][2]);
          lo = Point2(fminf(lo.x, q.x), fminf(lo.y, q.y));
          hi = Point2(fmaxf(hi.x, q.x), fmaxf(hi.y, q.y));
        }
        set_viewport(GuiViewPort(lo.x, lo.y, hi.x, hi.y));
      }
      draw_faces(gv + vmin, int(vmax - vmin + 1), (const int32_t *)idx, int(count / 3));
      if (clipped)
        restore_viewport();
    }

    if (!(state.params.texId == savedParams.texId && state.params.texId2 == savedParams.texId2 &&
          state.params.fontTexId == savedParams.fontTexId && state.params.blendMode == savedParams.blendMode &&
          state.params.isFontFxLayer == savedParams.isFontFxLayer))
      changed |= GUI_STATE_CHANGED;
    state.params.texId = savedParams.texId;
    state.params.texId2 = savedParams.texId2;
    state.params.fontTexId = savedParams.fontTexId;
    state.params.blendMode = savedParams.blendMode;
    state.params.isFontFxLayer = savedParams.isFontFxLayer;
    texMode[0] = savedMode[0], texMode[1] = savedMode[1];
    opaqueBlend = savedOpaque;
    fontTexActive = savedFontTex;
  }
  end_raw_layer();
  dl.Clear();
}
} // namespace StdGuiRender
