/*
 * Compares 4x4 determinants and inverses in float and double with NumPy's results for 60 random
 * matrices. The matrices go out as text, one per line in row order, and the script answers each
 * with the determinant followed by 16 inverse entries. Reading must follow that order.
 */
#include <math/matrixUtils.h>
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include <stdlib.h>
#include <string>
#include <unistd.h>

// Determinants and inverses against NumPy.
TEST(Matrix4, AgreesWithNumpy)
{
  char dir[] = "/tmp/mat4_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/m.txt", out = std::string(dir) + "/r.txt", py = std::string(dir) + "/np.py";
  std::mt19937 g(31);
  std::uniform_real_distribution<float> u(-3, 3);
  std::vector<TMatrix4> ms(60);
  {
    std::ofstream f(in);
    // Nine significant digits are enough to restore a float exactly, so both sides work on the
    // same matrix.
    f.precision(9);
    for (auto &m : ms)
    {
      for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
          f << (m[i][j] = u(g)) << " ";
      f << "\n";
    }
  }
  std::ofstream(py) << "import numpy as np, sys\n"
                       "out = open(sys.argv[2], 'w')\n"
                       "for line in open(sys.argv[1]):\n"
                       "    m = np.array([float(v) for v in line.split()], dtype=np.float32).astype(np.float64).reshape(4, 4)\n"
                       "    inv = np.linalg.inv(m)\n"
                       "    out.write(repr(float(np.linalg.det(m))) + ' ' + ' '.join(repr(float(v)) for v in inv.flat) + "
                       "'\\n')\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py + "' '" + in + "' '" + out + "'").c_str()), 0);
  std::ifstream res(out);
  for (auto &m : ms)
  {
    double det, inv[16];
    res >> det;
    for (double &v : inv)
      res >> v;
    // Adding 1 keeps the tolerance useful when the determinant is near 0.
    EXPECT_NEAR(det4x4(m), det, 1e-9 * (1 + fabs(det)));
    TMatrix4 r;
    float fd;
    ASSERT_TRUE(inverse44(m, r, fd));
    EXPECT_NEAR(fd, det, 1e-5 * (1 + fabs(det)));
    TMatrix4 one = inverse44(m);
    for (int k = 0; k < 16; k++)
    {
      double tol = 1e-5 * (1 + fabs(inv[k]));
      EXPECT_NEAR(r[k / 4][k % 4], inv[k], tol);
      EXPECT_NEAR(one[k / 4][k % 4], inv[k], tol);
    }
    TMatrix4D md, rd;
    // Widening the float entries keeps the matrix identical to NumPy's, so the double inverse can
    // be held to 1e-10 instead of 1e-5.
    for (int k = 0; k < 16; k++)
      md[k / 4][k % 4] = m[k / 4][k % 4];
    double dd;
    ASSERT_TRUE(inverse44(md, rd, dd));
    for (int k = 0; k < 16; k++)
      EXPECT_NEAR(rd[k / 4][k % 4], inv[k], 1e-10 * (1 + fabs(inv[k])));
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}
