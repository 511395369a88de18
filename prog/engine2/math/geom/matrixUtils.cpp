/*
 * Computes determinants and inverses of 4x4 matrices and builds plane reflections. Inversion
 * divides the adjugate by the determinant, and one template serves both the float and the double
 * matrix types. The bool overloads report a singular input to the caller, while the overload that
 * returns a matrix asserts and falls back to identity.
 */
#include <math/matrixUtils.h>
#include <kernel/vestaAssert.h>
#include <math.h>

namespace
{
// Adjugate (transposed cofactors) and determinant of a 4x4 matrix, in double precision.
template <class M>
double adjugate44(const M &m, double adj[4][4])
{
  // Widened before any product is taken, so the cancelling differences below are formed in double
  // even for a float matrix.
  double a[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      a[i][j] = double(m[i][j]);

  // 2x2 minors of rows 0-1 and of rows 2-3.
  double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

  // Columns 0 and 1 of the adjugate use the minors of rows 2-3 (c0 to c5), columns 2 and 3 those
  // of rows 0-1 (s0 to s5). Swapping the two sets or a sign yields a wrong inverse while the
  // determinant still looks right.
  adj[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
  adj[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
  adj[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
  adj[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;
  adj[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
  adj[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
  adj[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
  adj[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;
  adj[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
  adj[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
  adj[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
  adj[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;
  adj[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
  adj[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
  adj[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
  adj[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;

  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

template <class M, class T>
bool inverse44_impl(const M &m, M &result, T &det)
{
  double adj[4][4];
  double d = adjugate44(m, adj);
  // The limit is absolute, so it depends on scale: an affine matrix scaled evenly by 0.001 has
  // determinant 1e-9 and passes, one scaled by 1e-6 has 1e-18 and is refused. On refusal neither
  // result nor det is written.
  if (fabs(d) < 1e-15)
    return false;
  det = T(d);
  double inv = 1.0 / d;
  // The input was copied in full before this point, so result may be the same object as m.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      result[i][j] = T(adj[i][j] * inv);
  return true;
}
} // namespace

double det4x4(const TMatrix4 &m)
{
  double a[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      a[i][j] = m[i][j];
  // Cofactor expansion along the first row with the 2x2 minors of the lower rows.
  double m23_01 = a[2][0] * a[3][1] - a[2][1] * a[3][0];
  double m23_02 = a[2][0] * a[3][2] - a[2][2] * a[3][0];
  double m23_03 = a[2][0] * a[3][3] - a[2][3] * a[3][0];
  double m23_12 = a[2][1] * a[3][2] - a[2][2] * a[3][1];
  double m23_13 = a[2][1] * a[3][3] - a[2][3] * a[3][1];
  double m23_23 = a[2][2] * a[3][3] - a[2][3] * a[3][2];
  double c0 = a[1][1] * m23_23 - a[1][2] * m23_13 + a[1][3] * m23_12;
  double c1 = a[1][0] * m23_23 - a[1][2] * m23_03 + a[1][3] * m23_02;
  double c2 = a[1][0] * m23_13 - a[1][1] * m23_03 + a[1][3] * m23_01;
  double c3 = a[1][0] * m23_12 - a[1][1] * m23_02 + a[1][2] * m23_01;
  return a[0][0] * c0 - a[0][1] * c1 + a[0][2] * c2 - a[0][3] * c3;
}

bool inverse44(const TMatrix4 &m, TMatrix4 &result, float &det) { return inverse44_impl(m, result, det); }

bool inverse44(const TMatrix4D &m, TMatrix4D &result, double &det) { return inverse44_impl(m, result, det); }

TMatrix4 inverse44(const TMatrix4 &m)
{
  TMatrix4 r;
  float det;
  if (!inverse44(m, r, det))
  {
    // Callers that must handle singular input themselves need the bool overload, since identity is
    // also a valid inverse.
    VES_ASSERT_FAIL("Non-singular matrix, no inverse!");
    return TMatrix4::IDENT;
  }
  return r;
}

TMatrix4 matrix_reflect(const Plane3 &plane)
{
  const Point3 &n = plane.n;
  TMatrix4 r;
  for (int i = 0; i < 3; i++)
  {
    for (int j = 0; j < 3; j++)
      r[i][j] = (i == j ? 1.f : 0.f) - 2.f * n[i] * n[j];
    r[i][3] = 0;
  }
  // Row 3 is the translation for row vectors, and n must have unit length. With n = (0, 1, 0) and
  // d = -3, the y row gives -1 and this row gives 6, so y = 1 lands on 5, mirrored about y = 3.
  r[3][0] = -2.f * plane.d * n.x;
  r[3][1] = -2.f * plane.d * n.y;
  r[3][2] = -2.f * plane.d * n.z;
  r[3][3] = 1;
  return r;
}
