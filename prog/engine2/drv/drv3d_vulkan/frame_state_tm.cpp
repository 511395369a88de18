// The d3d matrix calls over the driver's one transform state.
#include <drv3d/frameStateTM.h>

namespace drv3d_vulkan
{
// Forwards the d3d transform calls unchanged to one shared object, and builds on them a pair of
// functions that save the view and projection and put them back.
FrameStateTM g_frameState;
} // namespace drv3d_vulkan

using drv3d_vulkan::g_frameState;

bool d3d::settm(int which, const TMatrix4 *m) { return g_frameState.settm(which, m); }
bool d3d::settm(int which, const TMatrix &m) { return g_frameState.settm(which, m); }
bool d3d::gettm(int which, TMatrix4 *out_m) { return g_frameState.gettm(which, out_m); }
bool d3d::gettm(int which, TMatrix &out_m) { return g_frameState.gettm(which, out_m); }
const TMatrix4 &d3d::gettm_cref(int which) { return g_frameState.gettm_cref(which); }
bool d3d::getm2vtm(TMatrix &out_m) { return g_frameState.getm2vtm(out_m); }
bool d3d::getglobtm(TMatrix4 &m, float *abs_sum4) { return g_frameState.getglobtm(m, abs_sum4); }
bool d3d::setglobtm(TMatrix4 &m) { return g_frameState.setglobtm(m); }
bool d3d::setpersp(const Driver3dPerspective &p) { return g_frameState.setpersp(p); }
bool d3d::getpersp(Driver3dPerspective &p) { return g_frameState.getpersp(p); }

bool d3d_get_view_proj(ViewProjMatrixContainer &vp)
{
  d3d::gettm(TM_VIEW, &vp.view);
  // The result of getpersp is kept because it decides which form d3d_set_view_proj restores. The
  // matrix is saved as well, for the case without perspective parameters.
  vp.persp_ok = d3d::getpersp(vp.persp);
  d3d::gettm(TM_PROJ, &vp.proj);
  return true;
}

void d3d_set_view_proj(const ViewProjMatrixContainer &vp)
{
  d3d::settm(TM_VIEW, &vp.view);
  // Only one form is written back: the perspective parameters if they were valid when saved,
  // otherwise the projection matrix.
  if (vp.persp_ok)
    d3d::setpersp(vp.persp);
  else
    d3d::settm(TM_PROJ, &vp.proj);
}
