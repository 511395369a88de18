/*
 * Keeps the world, view and projection matrices in one array with the products derived from them.
 * A derived slot may be read only while its bit in flags is set, so code that changes an input
 * must also clear the bits that depend on it.
 */
#pragma once
// The transform state behind the d3d matrix calls: the seven matrix slots with lazily computed derived
// ones, guarded by validity flags.
#include <drv3d/transformMatrices.h>
#include <math/tmatrix.h>
#include <math/tmatrix4.h>
#include <stdint.h>

struct ViewProjMatrixContainer
{
  TMatrix4 view;
  TMatrix4 proj;
  Driver3dPerspective persp;
  bool persp_ok = false;
};

class FrameStateTM
{
public:
  enum : uint32_t
  {
    F_LOCAL2VIEW_VALID = 1u << 0,
    F_GLOBTM_VALID = 1u << 1,
    F_PERSP_VALID = 1u << 2,
    F_PROJ_CHANGED = 1u << 3,
    F_VIEW2LOCAL_VALID = 1u << 4,
    F_WORLD_IDENT = 1u << 5,
  };
  // The public slot numbers end at 5, the identity, so the combined matrix takes the extra seventh
  // place.
  static constexpr int SLOT_GLOBTM = 6;

  alignas(16) TMatrix4 tm[7];
  alignas(16) float globtmAbsSum[4];
  Driver3dPerspective persp;
  uint32_t flags;

  FrameStateTM();

  bool settm(int which, const TMatrix4 *m);
  bool settm(int which, const TMatrix &m);
  // Not const, because a read may first have to compute a derived slot.
  bool gettm(int which, TMatrix4 *out_m);
  bool gettm(int which, TMatrix &out_m);
  const TMatrix4 &gettm_cref(int which);
  bool getm2vtm(TMatrix &out_m);
  bool getglobtm(TMatrix4 &m, float *abs_sum4 = nullptr);
  bool setglobtm(const TMatrix4 &m);
  bool setpersp(const Driver3dPerspective &p);
  bool getpersp(Driver3dPerspective &p);

  void calc_globtm();
  void calc_v2mtm();

private:
  void storeMatrix(int which, const TMatrix4 &m, bool ident_pointer);
  void updateAbsSum();
};

TMatrix4 tmatrix_to_4x4(const TMatrix &m);
// The fourth column is lost, so a perspective projection does not survive this.
TMatrix tmatrix4_to_4x3(const TMatrix4 &m);
