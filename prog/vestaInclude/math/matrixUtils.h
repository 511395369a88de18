#pragma once

#include <math/tmatrix4.h>
#include <math/plane3.h>

double det4x4(const TMatrix4 &m);
// False for a singular matrix (|det| < 1e-15); result and det are then left untouched.
bool inverse44(const TMatrix4 &m, TMatrix4 &result, float &det);
bool inverse44(const TMatrix4D &m, TMatrix4D &result, double &det);
// Reports a singular matrix through the assertion handler and answers the identity then.
TMatrix4 inverse44(const TMatrix4 &m);

TMatrix4 matrix_reflect(const Plane3 &plane);
