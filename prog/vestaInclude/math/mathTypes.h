#pragma once

// All the value types of the math room in one include.
#include <math/point2.h>
#include <math/point3.h>
#include <math/point4.h>
#include <math/ipoint2.h>
#include <math/ipoint3.h>
#include <math/ipoint4.h>
#include <math/ibbox.h>
#include <math/color.h>
#include <math/matrix3.h>
#include <math/tmatrix.h>
#include <math/tmatrix4.h>
#include <math/bbox.h>
#include <math/plane3.h>
