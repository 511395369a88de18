#pragma once
// The driver's transform set: world, view and projection, the combined world-view-projection ("globtm")
// and the matrices derived from them, read back by the shader system while it fills constants.
// Row vectors: v' = v * M, so A * B applies A first.
struct TMatrix;
struct TMatrix4;

struct Driver3dPerspective
{
  float wk = 0, hk = 0, zn = 0, zf = 0, ox = 0, oy = 0;
};

struct ViewProjMatrixContainer;

enum
{
  TM_WORLD = 0,
  TM_VIEW = 1,
  TM_PROJ = 2,
  TM_LOCAL2VIEW = 3,
  TM_VIEW2LOCAL = 4,
  TM__NUM = 6,
};

namespace d3d
{
// which: 0 world, 1 view, 2 projection.
bool settm(int which, const TMatrix4 *m);
bool settm(int which, const TMatrix &m);
// which: 0 to 5; 5 is always the identity.
bool gettm(int which, TMatrix4 *out_m);
bool gettm(int which, TMatrix &out_m);
const TMatrix4 &gettm_cref(int which);
bool getm2vtm(TMatrix &out_m);
bool getglobtm(TMatrix4 &m, float *abs_sum4 = nullptr);
bool setglobtm(TMatrix4 &m);
// Builds a projection with a reversed depth range (1 at zn, 0 at zf).
bool setpersp(const Driver3dPerspective &p);
// False when the projection is not one that setpersp could have written with zero offsets.
bool getpersp(Driver3dPerspective &p);
} // namespace d3d

bool d3d_get_view_proj(ViewProjMatrixContainer &vp);
void d3d_set_view_proj(const ViewProjMatrixContainer &vp);
