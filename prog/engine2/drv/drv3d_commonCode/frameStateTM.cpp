// World, view and projection with the derived matrices computed on first read after a change.
#include <drv3d/frameStateTM.h>
#include <kernel/vestaAssert.h>
#include <math.h>
#include <string.h>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace
{
// 1 / d from the single-precision estimate and one Newton-Raphson step (r' = 2r - d r^2).
inline float reciprocal(float d)
{
#if defined(__SSE__) || defined(__x86_64__)
  const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
#else
  const float r = 1.f / d;
#endif
  return r + r - d * r * r;
}

inline void cross(const float *a, const float *b, float *out)
{
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Inverse of the upper-left 3 x 3 of m: the columns are cross products of the rows over the determinant.
void inverse3(const TMatrix4 &m, float out[3][3])
{
  float c[3][3];
  cross(m.m[1], m.m[2], c[0]);
  cross(m.m[2], m.m[0], c[1]);
  cross(m.m[0], m.m[1], c[2]);
  const float det = m.m[0][0] * c[0][0] + m.m[0][1] * c[0][1] + m.m[0][2] * c[0][2];
  const float r = reciprocal(det);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = c[j][i] * r;
}

void mul4(const TMatrix4 &a, const TMatrix4 &b, TMatrix4 &out)
{
  TMatrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  out = r;
}
} // namespace

TMatrix4 tmatrix_to_4x4(const TMatrix &m)
{
  TMatrix4 r;
  for (int i = 0; i < 4; ++i)
  {
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = m.m[i][j];
    r.m[i][3] = i == 3 ? 1.f : 0.f;
  }
  return r;
}

TMatrix tmatrix4_to_4x3(const TMatrix4 &m)
{
  TMatrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = m.m[i][j];
  return r;
}

FrameStateTM::FrameStateTM()
{
  for (TMatrix4 &m : tm)
    m = TMatrix4::IDENT;
  for (float &v : globtmAbsSum)
    v = 1.f;
  flags = F_WORLD_IDENT;
}

void FrameStateTM::storeMatrix(int which, const TMatrix4 &m, bool ident_pointer)
{
  if (which == TM_WORLD)
  {
    if (ident_pointer)
    {
      if (flags & F_WORLD_IDENT)
        return;
      flags = (flags & ~(F_LOCAL2VIEW_VALID | F_GLOBTM_VALID | F_VIEW2LOCAL_VALID)) | F_WORLD_IDENT;
    }
    else
      flags &= ~(F_LOCAL2VIEW_VALID | F_GLOBTM_VALID | F_VIEW2LOCAL_VALID | F_WORLD_IDENT);
  }
  else if (which == TM_VIEW)
    flags &= ~(F_LOCAL2VIEW_VALID | F_GLOBTM_VALID | F_VIEW2LOCAL_VALID);
  else
    flags &= ~(F_GLOBTM_VALID | F_PERSP_VALID | F_PROJ_CHANGED);
  tm[which] = m;
}

bool FrameStateTM::settm(int which, const TMatrix4 *m)
{
  if (which < 0 || which > TM_PROJ)
  {
    VES_ASSERT_FAIL("settm(%d) is not allowed", which);
    return true;
  }
  VES_ASSERT_RETURN(m, true);
  storeMatrix(which, *m, m == &TMatrix4::IDENT);
  return true;
}

bool FrameStateTM::settm(int which, const TMatrix &m)
{
  if (which < 0 || which > TM_PROJ)
  {
    VES_ASSERT_FAIL("settm(%d) is not allowed", which);
    return true;
  }
  storeMatrix(which, tmatrix_to_4x4(m), &m == &TMatrix::IDENT);
  return true;
}

const TMatrix4 &FrameStateTM::gettm_cref(int which)
{
  if ((uint32_t)which >= TM__NUM)
  {
    VES_ASSERTF((uint32_t)which < TM__NUM, "gettm(%d)", which);
    return TMatrix4::IDENT;
  }
  if (which == TM_LOCAL2VIEW || which == 5)
    calc_globtm();
  else if (which == TM_VIEW2LOCAL)
    calc_v2mtm();
  return tm[which];
}

bool FrameStateTM::gettm(int which, TMatrix4 *out_m)
{
  VES_ASSERT_RETURN(out_m, true);
  *out_m = gettm_cref(which);
  return true;
}

bool FrameStateTM::gettm(int which, TMatrix &out_m)
{
  out_m = tmatrix4_to_4x3(gettm_cref(which));
  return true;
}

bool FrameStateTM::getm2vtm(TMatrix &out_m)
{
  calc_globtm();
  out_m = tmatrix4_to_4x3(tm[TM_LOCAL2VIEW]);
  return true;
}

bool FrameStateTM::getglobtm(TMatrix4 &m, float *abs_sum4)
{
  calc_globtm();
  m = tm[SLOT_GLOBTM];
  if (abs_sum4)
    memcpy(abs_sum4, globtmAbsSum, sizeof(globtmAbsSum));
  return true;
}

void FrameStateTM::updateAbsSum()
{
  const TMatrix4 &g = tm[SLOT_GLOBTM];
  for (int j = 0; j < 4; ++j)
    globtmAbsSum[j] = fabsf(g.m[0][j]) + fabsf(g.m[1][j]) + fabsf(g.m[2][j]);
}

bool FrameStateTM::setglobtm(const TMatrix4 &m)
{
  tm[SLOT_GLOBTM] = m;
  updateAbsSum();
  flags = (flags & ~(F_LOCAL2VIEW_VALID | F_GLOBTM_VALID | F_PERSP_VALID | F_PROJ_CHANGED)) | F_GLOBTM_VALID;
  return true;
}

bool FrameStateTM::setpersp(const Driver3dPerspective &p)
{
  persp = p;
  const long double zn = p.zn, zf = p.zf;
  TMatrix4 &m = tm[TM_PROJ];
  m = TMatrix4::ZERO;
  m.m[0][0] = p.wk;
  m.m[1][1] = p.hk;
  m.m[2][0] = p.ox;
  m.m[2][1] = p.oy;
  m.m[2][2] = (float)(zn / (zn - zf));
  m.m[2][3] = 1.f;
  m.m[3][2] = (float)(zn * zf / (zf - zn));
  flags = (flags & ~(F_GLOBTM_VALID | F_PROJ_CHANGED)) | F_PERSP_VALID;
  return true;
}

bool FrameStateTM::getpersp(Driver3dPerspective &p)
{
  if (!(flags & F_PERSP_VALID))
  {
    const TMatrix4 &m = tm[TM_PROJ];
    const float wk = m.m[0][0], hk = m.m[1][1], a = m.m[2][2], b = m.m[3][2];
    const bool shape = m.m[0][1] == 0 && m.m[0][2] == 0 && m.m[0][3] == 0 && m.m[1][0] == 0 && m.m[1][2] == 0 && m.m[1][3] == 0 &&
                       m.m[2][0] == 0 && m.m[2][1] == 0 && m.m[2][3] == 1 && m.m[3][0] == 0 && m.m[3][1] == 0 && m.m[3][3] == 0;
    if (!shape || wk == 0 || hk == 0 || a == 0 || b == 0)
      return false;
    persp.wk = wk;
    persp.hk = hk;
    persp.zn = b / (1 - a);
    persp.zf = -b / a;
    persp.ox = persp.oy = 0;
    flags |= F_PERSP_VALID;
  }
  p = persp;
  return true;
}

void FrameStateTM::calc_globtm()
{
  if (flags & F_GLOBTM_VALID)
    return;
  flags |= F_LOCAL2VIEW_VALID | F_GLOBTM_VALID;
  mul4(tm[TM_WORLD], tm[TM_VIEW], tm[TM_LOCAL2VIEW]);
  mul4(tm[TM_LOCAL2VIEW], tm[TM_PROJ], tm[SLOT_GLOBTM]);
  updateAbsSum();
}

void FrameStateTM::calc_v2mtm()
{
  if (flags & F_VIEW2LOCAL_VALID)
    return;
  flags |= F_VIEW2LOCAL_VALID;
  float vi[3][3], wi[3][3];
  inverse3(tm[TM_VIEW], vi);
  inverse3(tm[TM_WORLD], wi);
  TMatrix4 &out = tm[TM_VIEW2LOCAL];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out.m[i][j] = vi[i][0] * wi[0][j] + vi[i][1] * wi[1][j] + vi[i][2] * wi[2][j];
  const float *t = tm[TM_VIEW].m[3];
  for (int j = 0; j < 3; ++j)
    out.m[3][j] = -(t[0] * out.m[0][j] + t[1] * out.m[1][j] + t[2] * out.m[2][j]);
  for (int i = 0; i < 4; ++i)
    out.m[i][3] = 0.f;
}
