// The engine's math value types as script classes.

#include <bindDravik/bindDravik.h>

#include <kernel/vestaFatal.h>
#include <math/bbox.h>
#include <math/bezierSpline.h>
#include <math/color.h>
#include <math/colorMatrix.h>
#include <math/point2.h>
#include <math/point3.h>
#include <math/tmatrix.h>
#include <math/vestaRandom.h>
#include <kernel/vestaTime.h>
#include <sdplus/sdplusCall.h>
#include <memory/vestaMem.h>
#include <sdplus/sdplus.h>

#include <math.h>
#include <stddef.h>
#include <string.h>
#include <new>
#include <vector>

using SdPlus::ClassType;

namespace
{
// A box with corners (left, top) and (right, bottom); the empty box is (E, E) - (-E, -E).
struct Box2
{
  // Aggregate initialisers throughout the code fill these in the order left, top, right, bottom,
  // so reordering them would silently swap sides.
  float l, t, r, b;
};
// The value is finite and a quarter of FLT_MAX, so the extent of an empty box, -2E, does not
// overflow to infinity.
const float EMPTY_BOX = [] {
  uint32_t bits = 0x7E7FFFFF;
  float f;
  memcpy(&f, &bits, 4);
  return f;
}();
// Reversed infinite-like sides make this the neutral start for a union: adding point (3, 4) gives
// min(E, 3) = 3 and max(-E, 3) = 3, so the result is exactly that point.
Box2 empty_box() { return {EMPTY_BOX, EMPTY_BOX, -EMPTY_BOX, -EMPTY_BOX}; }
// The comparison is strict, so a box of zero size, such as one holding a single point, is not
// empty. One reversed axis is enough to make a box empty.
bool is_empty(const Box2 &b) { return b.l > b.r || b.t > b.b; }

// r2 is stored beside r rather than computed on reading; the constructor that takes a radius sets
// it to r * r. A sphere made without arguments has -1 in both.
struct SphereVal
{
  Point3 c;
  float r, r2;
};

const char BAD_TYPE[] = "GetInstance: Invalid argument type";
const char BAD_ARG[] = "Incorrect function argument";

// Returns the native value behind a script instance, or null if the slot holds something else. The
// pointer aims at the script object's own storage, so writing through it changes that object. The
// error is reset because callers use a null result to probe for one operand type and then try the
// next.
template <class T>
T *get(HSDORADIVVM v, SDInteger idx)
{
  SDUserPointer p = nullptr;
  if (sd_gettype(v, idx) != OT_INSTANCE || SD_FAILED(sd_getinstanceup(v, idx, &p, ClassType<T>::type())))
  {
    sd_reseterror(v);
    return nullptr;
  }
  return (T *)p;
}

// The receiver or an operand that must be of class T.
template <class T>
T *need(HSDORADIVVM v, SDInteger idx)
{
  // An instance with no native value attached yields null and is rejected too, so callers
  // dereference the result without a check.
  T *p = get<T>(v, idx);
  if (!p)
    throw SdoradivError(BAD_TYPE);
  return p;
}

// Tests the type before converting, so a value that isn't numeric returns false and leaves out as
// it was. Callers with a mandatory number turn false into a script error.
bool number(HSDORADIVVM v, SDInteger idx, float &out)
{
  return (sd_gettype(v, idx) & SDOBJECT_NUMERIC) && SD_SUCCEEDED(sd_getfloat(v, idx, &out));
}
// A non-number quietly becomes 0 instead of an error: Point3("a", 2, 3) gives (0, 2, 3).
float number_or_zero(HSDORADIVVM v, SDInteger idx)
{
  float f = 0.0f;
  number(v, idx, f);
  return f;
}

// The reported count includes the receiver in slot 1, so Point3(1, 2) reports 3.
SDInteger bad_count(HSDORADIVVM v)
{
  VES_FATAL("Invalid param count %d", int(sd_gettop(v)));
  return sd_throwerror(v, "Invalid param count");
}

// A new instance of T made through its own constructor, then given the value; nothing pushed on failure.
template <class T>
bool push_new(HSDORADIVVM v, const T &value)
{
  // Remembered so that each failing path can drop whatever has been pushed so far.
  SDInteger top = sd_gettop(v);
  SdoradivObject *classes = SdoradivVM::GetNativeClassesTable();
  if (!classes)
    return false;
  sd_pushobject(v, classes->GetObjectHandle());
  // The address of the type descriptor is the key under which make_class stored the class, so a
  // type must be registered before values of it can be returned.
  sd_pushinteger(v, SDInteger((intptr_t)ClassType<T>::type()));
  if (SD_FAILED(sd_rawget(v, -2)))
  {
    sd_settop(v, top);
    return false;
  }
  // The root table is the call's single parameter, its "this"; the constructor therefore runs with
  // no script arguments and its initial value is overwritten by the copy below.
  sd_pushroottable(v);
  if (SD_FAILED(sd_call(v, 1, SDTrue, SDFalse)))
  {
    sd_settop(v, top);
    return false;
  }
  // The stack now holds classes table, class, instance. Removing the slot below the top twice
  // drops the class and then the table, leaving just the instance.
  sd_remove(v, -2);
  sd_remove(v, -2);
  T *p = get<T>(v, -1);
  if (!p)
  {
    sd_settop(v, top);
    return false;
  }
  *p = value;
  return true;
}
// On failure the script function returns no value instead of raising an error; bound_result is the
// variant that throws.
template <class T>
SDInteger result(HSDORADIVVM v, const T &value)
{
  return push_new(v, value) ? 1 : 0;
}
// Results of bound methods: a failure to make the instance is an exception.
template <class T>
SDInteger bound_result(HSDORADIVVM v, const T &value, const char *what)
{
  if (!push_new(v, value))
    throw SdoradivError(what);
  return 1;
}
SDInteger push_float(HSDORADIVVM v, float f)
{
  sd_pushfloat(v, f);
  return 1;
}

// Frees the block without running a destructor, so T must be plain data. Splines own more than
// that and use spline_release.
template <class T>
SDInteger release_value(SDUserPointer p, SDInteger)
{
  memfree_anywhere(p);
  return 0;
}

// Attaches a new native value to the receiver.
template <class T>
T *attach(HSDORADIVVM v, const T &value)
{
  // The new block is filled before the old one is freed, and the instance then owns it through the
  // release hook. Constructors call this last, after their arguments are checked, so a rejected
  // call leaves an existing value in place.
  T *p = (T *)memalloc(sizeof(T));
  *p = value;
  SDUserPointer old = nullptr;
  if (SD_SUCCEEDED(sd_getinstanceup(v, 1, &old, nullptr)) && old)
    memfree_anywhere(old); // a second constructor call replaces the value
  sd_setinstanceup(v, 1, p);
  sd_setreleasehook(v, 1, release_value<T>);
  return p;
}

// Default constructors, reached only through the native classes table.
template <class T>
SDInteger default_construct(HSDORADIVVM v);
template <>
SDInteger default_construct<Point2>(HSDORADIVVM v)
{
  return attach(v, Point2(0, 0)), 0;
}
template <>
SDInteger default_construct<Point3>(HSDORADIVVM v)
{
  return attach(v, Point3(0, 0, 0)), 0;
}
template <>
SDInteger default_construct<Color3>(HSDORADIVVM v)
{
  return attach(v, Color3(0, 0, 0)), 0;
}
template <>
SDInteger default_construct<Color4>(HSDORADIVVM v)
{
  return attach(v, Color4(0, 0, 0, 0)), 0;
}
// The zero matrix here differs from the script constructor, which starts from identity when given
// no arguments.
template <>
SDInteger default_construct<TMatrix>(HSDORADIVVM v)
{
  return attach(v, TMatrix::ZERO), 0;
}
template <>
SDInteger default_construct<SphereVal>(HSDORADIVVM v)
{
  return attach(v, SphereVal{Point3(0, 0, 0), -1, -1}), 0;
}
template <>
SDInteger default_construct<Box2>(HSDORADIVVM v)
{
  return attach(v, empty_box()), 0;
}

// Vectors

template <class P>
constexpr int DIM = sizeof(P) / sizeof(float);

// Views a value as an array of DIM floats, so one template serves points and colours. This holds
// only while the type consists of consecutive floats with no padding or other members.
template <class P>
float *comps(P &p)
{
  return (float *)&p;
}

// Returns a unit-length copy: (3, 4) has squared length 25, is scaled by 0.2 and becomes (0.6,
// 0.8). Vectors no longer than about 4e-19 become zero, which avoids dividing by zero.
template <class P>
P normalized(const P &p)
{
  P r = p;
  float sq = 0;
  for (int i = 0; i < DIM<P>; i++)
    sq += comps(r)[i] * comps(r)[i];
  if (sq <= 1.6e-37f)
  {
    memset(&r, 0, sizeof(r));
    return r;
  }
  float inv = 1.0f / sqrtf(sq);
  for (int i = 0; i < DIM<P>; i++)
    comps(r)[i] *= inv;
  return r;
}

template <class P>
float length_sq(P p)
{
  float sq = 0;
  for (int i = 0; i < DIM<P>; i++)
    sq += comps(p)[i] * comps(p)[i];
  return sq;
}

// Counts include the receiver: 1 means a zero vector, 2 a copy of another vector, and 1 + DIM the
// separate components. Point3(1, 2, 3) arrives with a count of 4.
template <class P>
SDInteger vec_constructor(HSDORADIVVM v)
{
  SDInteger n = sd_gettop(v);
  P val;
  memset(&val, 0, sizeof(val));
  if (n == 2)
    val = *need<P>(v, 2);
  else if (n == 1 + DIM<P>)
    for (int i = 0; i < DIM<P>; i++)
      comps(val)[i] = number_or_zero(v, 2 + i);
  else if (n != 1)
    return bad_count(v);
  attach(v, val);
  return 0;
}

// Works on copies, so neither operand changes. The colour classes bind it as well, and sums are
// not clamped: 0.8 + 0.5 stays 1.3.
template <class P>
SDInteger vec_add(HSDORADIVVM v)
{
  P a = *need<P>(v, 1), b = *need<P>(v, 2);
  for (int i = 0; i < DIM<P>; i++)
    comps(a)[i] += comps(b)[i];
  return result(v, a);
}
template <class P>
SDInteger vec_sub(HSDORADIVVM v)
{
  P a = *need<P>(v, 1), b = *need<P>(v, 2);
  for (int i = 0; i < DIM<P>; i++)
    comps(a)[i] -= comps(b)[i];
  return result(v, a);
}
template <class P>
SDInteger vec_unm(HSDORADIVVM v)
{
  P a = *need<P>(v, 1);
  for (int i = 0; i < DIM<P>; i++)
    comps(a)[i] = -comps(a)[i];
  return result(v, a);
}
// The right operand picks the meaning: a vector of the same class gives the dot product as a
// float, so (1, 2, 3) * (4, 5, 6) is 32. Anything else is taken as a scale factor, and a
// non-number scales by 0.
template <class P>
SDInteger vec_mul(HSDORADIVVM v)
{
  P a = *need<P>(v, 1);
  if (P *b = get<P>(v, 2))
  {
    float dot = 0;
    for (int i = 0; i < DIM<P>; i++)
      dot += comps(a)[i] * comps(*b)[i];
    return push_float(v, dot);
  }
  float k = number_or_zero(v, 2);
  for (int i = 0; i < DIM<P>; i++)
    comps(a)[i] *= k;
  return result(v, a);
}
// Bound to the % operator of Point3. Operand order sets the sign: (1, 0, 0) % (0, 1, 0) is (0, 0,
// 1), and swapping them gives (0, 0, -1).
SDInteger p3_cross(HSDORADIVVM v)
{
  Point3 a = *need<Point3>(v, 1), b = *need<Point3>(v, 2);
  return result(v, Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x));
}
// Leaves the receiver alone and returns a new vector, whereas vec_normalize changes the receiver
// and returns nothing.
template <class P>
SDInteger vec_norm(HSDORADIVVM v)
{
  return result(v, normalized(*need<P>(v, 1)));
}
template <class P>
SDInteger vec_normalize(HSDORADIVVM v)
{
  P *a = need<P>(v, 1);
  *a = normalized(*a);
  return 0;
}
template <class P>
SDInteger vec_length(HSDORADIVVM v)
{
  return push_float(v, sqrtf(length_sq(*need<P>(v, 1))));
}
template <class P>
SDInteger vec_length_sq(HSDORADIVVM v)
{
  return push_float(v, length_sq(*need<P>(v, 1)));
}
// Accepts the same forms as the constructor except the empty one: set() without arguments is a
// count error, and the receiver keeps its value.
template <class P>
SDInteger vec_set(HSDORADIVVM v)
{
  P *a = need<P>(v, 1);
  SDInteger n = sd_gettop(v);
  if (n == 2)
    *a = *need<P>(v, 2);
  else if (n == 1 + DIM<P>)
    for (int i = 0; i < DIM<P>; i++)
      comps(*a)[i] = number_or_zero(v, 2 + i);
  else
    return bad_count(v);
  return 0;
}
// Compares exactly, without tolerance, so a NaN component makes the result false. An operand of
// another class throws instead of comparing unequal.
template <class P>
SDInteger vec_eq(HSDORADIVVM v)
{
  P a = *need<P>(v, 1), b = *need<P>(v, 2);
  bool eq = true;
  for (int i = 0; i < DIM<P>; i++)
    eq = eq && comps(a)[i] == comps(b)[i];
  sd_pushbool(v, eq);
  return 1;
}

// Colours

template <class C>
SDInteger color_constructor(HSDORADIVVM v)
{
  SDInteger n = sd_gettop(v);
  C val;
  // Components start at 1, so those not supplied stay 1. Color4(0.2, 0.4, 0.6) has a count of 4,
  // the loop writes three values, and alpha remains 1.
  for (int i = 0; i < DIM<C>; i++)
    comps(val)[i] = 1.0f;
  if (n == 2)
    val = *need<C>(v, 2);
  else if (n == 4 || n == 1 + DIM<C>)
    for (int i = 0; i < int(n) - 1; i++)
      comps(val)[i] = number_or_zero(v, 2 + i);
  else if (n != 1)
    return bad_count(v);
  attach(v, val);
  return 0;
}
// Two colours multiply component by component and give a colour, unlike vec_mul, which gives a dot
// product. A number scales every component, alpha included.
template <class C>
SDInteger color_mul(HSDORADIVVM v)
{
  C a = *need<C>(v, 1);
  if (C *b = get<C>(v, 2))
  {
    for (int i = 0; i < DIM<C>; i++)
      comps(a)[i] *= comps(*b)[i];
    return result(v, a);
  }
  float k = number_or_zero(v, 2);
  for (int i = 0; i < DIM<C>; i++)
    comps(a)[i] *= k;
  return result(v, a);
}
template <class C>
SDInteger color_set(HSDORADIVVM v)
{
  C *a = need<C>(v, 1);
  for (int i = 0; i < DIM<C>; i++)
    comps(*a)[i] = number_or_zero(v, 2 + i);
  return 0;
}

// Matrices

TMatrix identity_tm()
{
  // Elements are indexed as m[column][row], with three rows and four columns. Column 3 is the
  // translation and stays zero here.
  TMatrix m = TMatrix::ZERO;
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
  return m;
}

// Builds a * b column by column. The first three columns of b are directions and go through
// transformVec; the fourth is a position and goes through operator*. Without translation the last
// column is zeroed.
TMatrix compose(const TMatrix &a, const TMatrix &b, bool withTranslation)
{
  TMatrix r;
  for (int c = 0; c < 3; c++)
    r.setcol(c, a.transformVec(b.getcol(c)));
  r.setcol(3, withTranslation ? a * b.getcol(3) : Point3(0, 0, 0));
  return r;
}

// Takes nothing for identity, one matrix to copy, or four Point3 columns with the translation
// last. A column of another type throws before attach is reached.
SDInteger tm_constructor(HSDORADIVVM v)
{
  SDInteger n = sd_gettop(v);
  TMatrix m = identity_tm();
  if (n == 2)
    m = *need<TMatrix>(v, 2);
  else if (n == 5)
    for (int c = 0; c < 4; c++)
      m.setcol(c, *need<Point3>(v, 2 + c));
  else if (n != 1)
    return bad_count(v);
  attach(v, m);
  return 0;
}
SDInteger tm_identity(HSDORADIVVM v)
{
  *need<TMatrix>(v, 1) = identity_tm();
  return 0;
}
// Tries the operand as a point, then as a matrix, and only then as a number. A scale factor
// multiplies all twelve elements, translation included, and a non-number gives the zero matrix.
SDInteger tm_mul(HSDORADIVVM v)
{
  TMatrix a = *need<TMatrix>(v, 1);
  if (Point3 *p = get<Point3>(v, 2))
    return result(v, a * *p);
  if (TMatrix *b = get<TMatrix>(v, 2))
    return result(v, compose(a, *b, true));
  float k = number_or_zero(v, 2);
  for (auto &col : a.m)
    for (float &x : col)
      x *= k;
  return result(v, a);
}
template <int SIGN>
SDInteger tm_addsub(HSDORADIVVM v)
{
  TMatrix a = *need<TMatrix>(v, 1), b = *need<TMatrix>(v, 2);
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 3; r++)
      a.m[c][r] += SIGN * b.m[c][r];
  return result(v, a);
}
// The % operator is multiplication without translation: a Point3 is transformed as a direction,
// and a matrix product gets a zero fourth column.
SDInteger tm_modulo(HSDORADIVVM v)
{
  TMatrix a = *need<TMatrix>(v, 1);
  if (Point3 *p = get<Point3>(v, 2))
    return result(v, a.transformVec(*p));
  return result(v, compose(a, *need<TMatrix>(v, 2), false));
}
// Column indices are checked: a matrix has four columns.
bool column(HSDORADIVVM v, SDInteger idx, int &col)
{
  SDInteger i = 0;
  if (!(sd_gettype(v, idx) & SDOBJECT_NUMERIC) || SD_FAILED(sd_getinteger(v, idx, &i)))
    return false;
  col = int(int32_t(uint32_t(uint64_t(i))));
  return col >= 0 && col < 4;
}
// Also bound as _set, so m[i] = p arrives as receiver, index and Point3. Five or more slots mean
// that the column was passed as x, y, z instead.
SDInteger tm_setcol(HSDORADIVVM v)
{
  TMatrix *m = need<TMatrix>(v, 1);
  int col = 0;
  if (!column(v, 2, col))
    return sd_throwerror(v, BAD_ARG);
  if (sd_gettop(v) >= 5)
    m->setcol(col, Point3(number_or_zero(v, 3), number_or_zero(v, 4), number_or_zero(v, 5)));
  else
    m->setcol(col, *need<Point3>(v, 3));
  return 0;
}
// Also serves m[i]. The returned Point3 is a copy, so changing m[3].x leaves the matrix alone; the
// column has to be assigned back.
SDInteger tm_get(HSDORADIVVM v)
{
  TMatrix *m = need<TMatrix>(v, 1);
  int col = 0;
  if (!column(v, 2, col))
    return sd_throwerror(v, BAD_ARG);
  return bound_result(v, m->getcol(col), "Push(): could not create INSTANCE copy of Point3");
}
SDInteger tm_inverse(HSDORADIVVM v)
{
  // Inverts the 3x3 part by dividing its cofactors by the determinant. The lambda e takes row then
  // column, the reverse of the storage order of m.
  const TMatrix &m = *need<TMatrix>(v, 1);
  auto e = [&](int r, int c) { return m.m[c][r]; };
  float det = e(0, 0) * e(1, 1) * e(2, 2) + e(1, 0) * e(2, 1) * e(0, 2) - (e(1, 1) * e(2, 0) * e(0, 2) + e(1, 0) * e(0, 1) * e(2, 2)) +
              (e(0, 1) * e(1, 2) * e(2, 0) - e(0, 0) * e(2, 1) * e(1, 2));
  // Written as a negated comparison so that a NaN determinant is refused as well. The limit is
  // absolute: a uniform scale of 0.00001 has determinant 1e-15 and counts as singular.
  if (!(fabsf(det) > 1e-12f))
    return sd_throwerror(v, "matrix cannot be inverted");
  TMatrix r;
  auto set = [&](int row, int col, float x) { r.m[col][row] = x / det; };
  set(0, 0, e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1));
  set(0, 1, e(0, 2) * e(2, 1) - e(0, 1) * e(2, 2));
  set(0, 2, e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1));
  set(1, 0, e(1, 2) * e(2, 0) - e(1, 0) * e(2, 2));
  set(1, 1, e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0));
  set(1, 2, e(0, 2) * e(1, 0) - e(0, 0) * e(1, 2));
  set(2, 0, e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  set(2, 1, e(0, 1) * e(2, 0) - e(0, 0) * e(2, 1));
  set(2, 2, e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0));
  // The inverse of Rp + t has translation -R't, where R' is the inverted 3x3 part, so that part
  // must be filled first. With scale 2 and translation (4, 0, 0) the result has scale 0.5 and
  // translation (-2, 0, 0).
  Point3 t = r.transformVec(m.getcol(3));
  r.setcol(3, Point3(-t.x, -t.y, -t.z));
  return result(v, r);
}

// Spheres

SDInteger sphere_constructor(HSDORADIVVM v)
{
  SDInteger n = sd_gettop(v);
  SphereVal s{Point3(0, 0, 0), -1, -1};
  if (n == 2)
    s = *need<SphereVal>(v, 2);
  else if (n == 3)
  {
    s.c = *need<Point3>(v, 2);
    s.r = number_or_zero(v, 3);
    // Kept in step with the radius just read: a radius of 3 stores 9.
    s.r2 = s.r * s.r;
  }
  else if (n != 1)
    return bad_count(v);
  attach(v, s);
  return 0;
}

// Boxes

Box2 *box(HSDORADIVVM v) { return need<Box2>(v, 1); }

// With two arguments, a second Point2 is the opposite corner, while a float is the side of a
// square centred on the first point: (10, 20) with 4.0 gives (8, 18) - (12, 22). An integer side
// is refused here. Corners are not sorted, so reversed ones make an empty box.
SDInteger box_constructor(HSDORADIVVM v)
{
  SDInteger n = sd_gettop(v);
  Box2 b = empty_box();
  if (n == 2)
    b = *need<Box2>(v, 2);
  else if (n == 3)
  {
    Point2 p = *need<Point2>(v, 2);
    float s = 0;
    if (Point2 *q = get<Point2>(v, 3))
      b = {p.x, p.y, q->x, q->y};
    else if (sd_gettype(v, 3) == OT_FLOAT && number(v, 3, s))
      b = {p.x - s / 2, p.y - s / 2, p.x + s / 2, p.y + s / 2};
    else
      throw SdoradivError(BAD_TYPE);
  }
  else if (n == 5)
    b = {number_or_zero(v, 2), number_or_zero(v, 3), number_or_zero(v, 4), number_or_zero(v, 5)};
  else if (n != 1)
    return bad_count(v);
  attach(v, b);
  return 0;
}
// Returns the union of the box with another box or a point, leaving the receiver unchanged. Any
// other operand returns no value.
SDInteger box_add(HSDORADIVVM v)
{
  Box2 a = *box(v);
  if (sd_gettype(v, 2) != OT_INSTANCE)
    return 0;
  if (Box2 *o = get<Box2>(v, 2))
  {
    // An empty operand must be skipped because it may have ordinary coordinates: (5, 0) - (2, 3)
    // is empty, yet its left side would stretch (6, 0) - (8, 3) out to 5.
    if (!is_empty(*o))
      a = {fminf(a.l, o->l), fminf(a.t, o->t), fmaxf(a.r, o->r), fmaxf(a.b, o->b)};
  }
  else if (Point2 *p = get<Point2>(v, 2))
    a = {fminf(a.l, p->x), fminf(a.t, p->y), fmaxf(a.r, p->x), fmaxf(a.b, p->y)};
  else
    return 0;
  return result(v, a);
}
SDInteger box_setempty(HSDORADIVVM v)
{
  *box(v) = empty_box();
  return 0;
}
SDInteger box_isempty(HSDORADIVVM v)
{
  sd_pushbool(v, is_empty(*box(v)));
  return 1;
}
// Unlike the constructor, this takes an integer or a float as the side, and bad arguments give a
// script error with the box untouched.
SDInteger box_makebox(HSDORADIVVM v)
{
  Box2 *b = box(v);
  Point2 *c = get<Point2>(v, 2);
  float s = 0;
  if (!c || !number(v, 3, s))
    return sd_throwerror(v, BAD_ARG);
  *b = {c->x - s / 2, c->y - s / 2, c->x + s / 2, c->y + s / 2};
  return 0;
}
// Moves each side by d, so both extents grow by 2d. A negative d can turn the box empty: sides 0
// and 4 with -3 become 3 and 1.
SDInteger box_inflate(HSDORADIVVM v)
{
  Box2 *b = box(v);
  float d = 0;
  if (!number(v, 2, d))
    return sd_throwerror(v, BAD_ARG);
  *b = {b->l - d, b->t - d, b->r + d, b->b + d};
  return 0;
}
SDInteger box_scale(HSDORADIVVM v)
{
  Box2 *b = box(v);
  float k = 0;
  if (!number(v, 2, k))
    return sd_throwerror(v, BAD_ARG);
  // The centre is computed first because all four sides are scaled about it: (0, 0) - (4, 2) with
  // k = 2 has centre (2, 1) and becomes (-2, -1) - (6, 3). A negative k swaps opposite sides.
  float cx = (b->l + b->r) / 2, cy = (b->t + b->b) / 2;
  *b = {cx + k * (b->l - cx), cy + k * (b->t - cy), cx + k * (b->r - cx), cy + k * (b->b - cy)};
  return 0;
}
// WHICH indexes the local array in the order left, top, right, bottom; the registration list
// relies on these numbers.
template <int WHICH>
SDInteger box_side(HSDORADIVVM v)
{
  const Box2 &b = *box(v);
  const float s[] = {b.l, b.t, b.r, b.b};
  return push_float(v, s[WHICH]);
}
enum Corner
{
  CENTER,
  WIDTH,
  MIN,
  MAX,
  RIGHT_TOP,
  LEFT_BOTTOM
};
template <int WHICH>
SDInteger box_point(HSDORADIVVM v)
{
  const Box2 &b = *box(v);
  Point2 p;
  switch (WHICH)
  {
    case CENTER: p = Point2((b.l + b.r) / 2, (b.t + b.b) / 2); break;
    // Both extents come back in one Point2, horizontal in x and vertical in y; an empty box gives
    // negative ones.
    case WIDTH: p = Point2(b.r - b.l, b.b - b.t); break;
    case MIN: p = Point2(b.l, b.t); break;
    case MAX: p = Point2(b.r, b.b); break;
    case RIGHT_TOP: p = Point2(b.r, b.t); break;
    // Handles LEFT_BOTTOM, the one enumerator without its own case.
    default: p = Point2(b.l, b.b); break;
  }
  return bound_result(v, p, "Push(): could not create INSTANCE copy of Point2");
}

// Splines

SDInteger spline_release(SDUserPointer p, SDInteger)
{
  // The spline was built with placement new in midmem, so its destructor is called by hand and the
  // block goes back to the same heap.
  if (BezierSpline3d *s = (BezierSpline3d *)p)
  {
    s->~BezierSpline3d();
    midmem->free(s);
  }
  return 0;
}

// Takes an array of Point3 and an optional flag for a closed curve, open by default. All points
// are checked before the spline is allocated, so bad input leaks nothing and leaves an earlier
// spline attached.
SDInteger spline_constructor(HSDORADIVVM v)
{
  SDBool closed = SDFalse;
  if (sd_gettop(v) >= 3)
    sd_getbool(v, 3, &closed);
  if (sd_gettop(v) < 2 || sd_gettype(v, 2) != OT_ARRAY)
    return sd_throwerror(v, BAD_ARG);
  SDInteger n = sd_getsize(v, 2);
  // a spline needs two points to have a segment to walk along
  if (n < 2)
    return sd_throwerror(v, "BezierSpline needs at least 2 points");
  std::vector<Point3> pts((size_t)n);
  SDInteger top = sd_gettop(v);
  sd_push(v, 2);
  // The null is the iterator's starting state. Each sd_next adds a key and a value, which must be
  // popped before the next step so that the iterator is back on top.
  sd_pushnull(v);
  while (SD_SUCCEEDED(sd_next(v, -2)))
  {
    SDInteger idx = -1;
    sd_getinteger(v, -2, &idx);
    Point3 *p = get<Point3>(v, -1);
    if (!p || idx < 0 || idx >= n)
    {
      // Drops the array, iterator, key and value before the exception leaves, restoring the stack
      // to the caller's arguments.
      sd_settop(v, top);
      throw SdoradivError(BAD_TYPE);
    }
    pts[size_t(idx)] = *p;
    sd_pop(v, 2);
  }
  sd_settop(v, top);
  void *mem = midmem->alloc(sizeof(BezierSpline3d));
  BezierSpline3d *s = new (mem) BezierSpline3d();
  s->calculateCatmullRom(pts.data(), int(n), closed != 0);
  SDUserPointer old = nullptr;
  if (SD_SUCCEEDED(sd_getinstanceup(v, 1, &old, nullptr)) && old)
    spline_release(old, 0);
  sd_setinstanceup(v, 1, s);
  sd_setreleasehook(v, 1, spline_release);
  sd_pushinteger(v, 1);
  return 1;
}
// TANGENT selects interp_tang for getDir and interp_pt for getPoint. The tangent is returned as
// the spline gives it, without normalising here.
template <bool TANGENT>
SDInteger spline_at(HSDORADIVVM v)
{
  BezierSpline3d *s = need<BezierSpline3d>(v, 1);
  float d = 0;
  if (!number(v, 2, d))
    return sd_throwerror(v, BAD_ARG);
  return bound_result(v, TANGENT ? s->interp_tang(d) : s->interp_pt(d), "Push(): could not create INSTANCE copy of Point3");
}

} // namespace

// The table "math"

namespace
{
// Advances the linear congruential generator, whose state wraps modulo 2^32, and returns bits 16
// to 30, a value from 0 to 32767. The higher bits are used because the low ones repeat with short
// periods. All the random functions share this state, so a call to one shifts the sequence of the
// others.
uint32_t random_step()
{
  binddravik::script_rnd_seed = binddravik::script_rnd_seed * 1103515245u + 12345u;
  return (binddravik::script_rnd_seed >> 16) & 0x7FFF;
}

// Wraps an angle in radians into -PI to PI. fmodf keeps the sign of its input, so both directions
// need correcting: 4 becomes about -2.283 and -4 becomes about 2.283.
float norm_s_ang(float a)
{
  const float TWO_PI = 6.2831855f, PI = 3.1415927f;
  float r = fmodf(a, TWO_PI);
  if (r > PI)
    return r - TWO_PI;
  if (r < -PI)
    return r + TWO_PI;
  return r;
}
// Gives values in [0, 1): the largest step, 32767, yields 32767 / 32768.
float script_frnd() { return float(random_step()) * (1.0f / 32768.0f); }
// Gives values in [-1, 1): step 0 yields -1, and step 32767 yields 32766 / 32768.
float script_srnd() { return float(int(random_step()) * 2 - 32768) * (1.0f / 32768.0f); }
int script_rnd() { return int(random_step()); }
void script_randomize() { binddravik::script_rnd_seed = uint32_t(get_time_msec()); }
void script_init_rnd(int seed) { binddravik::script_rnd_seed = uint32_t(seed); }

// The table number is optional and defaults to 0.
SDInteger script_gauss_rnd(HSDORADIVVM v)
{
  SDInteger n = 0;
  if (sd_gettop(v) >= 2 && SD_FAILED(sd_getinteger(v, 2, &n)))
    return sd_throwerror(v, BAD_ARG);
  int table = int(int32_t(uint32_t(uint64_t(n))));
  // there are three tables
  if (table < 0 || table > 2)
    return sd_throwerror(v, "gauss_rnd: no such table");
  // The return value is ignored because the same fifteen bits are taken from the state in two
  // parts below.
  random_step();
  uint32_t st = binddravik::script_rnd_seed;
  // Bits 23 to 30 choose one of the 256 entries of the table. Bits 16 to 22 give a position from 0
  // to 127 along that entry, with seg[0] as slope and seg[1] as base.
  const float *seg = vesta_random::_gauss_table[table * 256 + ((st >> 23) & 0xFF)];
  return push_float(v, float((st >> 16) & 0x7F) * seg[0] + seg[1]);
}

// Builds a rotation about the axis by an angle in radians, with no translation. The axis need not
// be unit length; a zero or NaN one gives identity. A quarter turn about (0, 0, 1) makes the first
// column (0, 1, 0), so x turns into y.
TMatrix script_makeTM(const Point3 &axis, float angle)
{
  float l2 = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
  if (!(l2 != 0.0f) || l2 != l2)
    return identity_tm();
  float inv = 1.0f / sqrtf(l2);
  float x = axis.x * inv, y = axis.y * inv, z = axis.z * inv;
  float c = cosf(angle), s = sinf(angle), t = 1 - c;
  TMatrix m;
  m.setcol(0, Point3(c + t * x * x, t * x * y + s * z, t * x * z - s * y));
  m.setcol(1, Point3(t * x * y - s * z, c + t * y * y, t * y * z + s * x));
  m.setcol(2, Point3(t * x * z + s * y, t * y * z - s * x, c + t * z * z));
  m.setcol(3, Point3(0, 0, 0));
  return m;
}
} // namespace

namespace SdPlus
{
template <class T>
struct BoundArg
{
  static bool get(HSDORADIVVM v, SDInteger idx, T &out)
  {
    // The global qualifier is needed because this member's own name hides the free function.
    T *p = ::get<T>(v, idx);
    if (!p)
      return false;
    out = *p;
    return true;
  }
};
// These specialisations must stay ahead of the RegisterFunction calls that use the types as
// parameters, since a specialisation has to be declared before its first use.
template <>
struct Arg<Point3> : BoundArg<Point3>
{
};
template <>
struct Arg<Color3> : BoundArg<Color3>
{
};
} // namespace SdPlus

// Matrix results of bound functions, found by the dispatcher through the argument's namespace.
static SDInteger push_result(HSDORADIVVM v, const TMatrix &m)
{
  return bound_result(v, m, "Push(): could not create INSTANCE copy of TMatrix");
}

namespace
{
// Registration

struct Member
{
  const char *name;
  SDFUNCTION f;
};

struct Field
{
  const char *name;
  // Byte offset of a float inside the native value; make_class binds every field as a float.
  size_t offset;
};

template <class T>
void make_class(const char *name, std::initializer_list<Member> members, std::initializer_list<Field> fields,
  SDFUNCTION defaultConstructor)
{
  HSDORADIVVM v = SdoradivVM::_VM;
  SDInteger top = sd_gettop(v);
  SdoradivObject cls;
  if (!SdPlus::CreateClass(v, cls, ClassType<T>::type(), name))
    return;
  SdoradivVM::CreateFunction(cls, defaultConstructor, "constructor");
  // Stores the class under its type address, which is where push_new looks it up.
  SdoradivVM::GetNativeClassesTable()->SetValue(SDInteger((intptr_t)ClassType<T>::type()), cls);
  sd_settop(v, top);
  for (const Member &m : members)
    SdoradivVM::CreateFunction(cls, m.f, m.name, "*");
  // Checked after the members are added, so a class with its own _set keeps it. Otherwise the
  // shared accessors are installed once, at the first field.
  bool hasSet = cls.Exists("_set");
  for (const Field &f : fields)
  {
    if (!hasSet)
    {
      SdoradivVM::CreateFunction(cls, SdPlus::setInstanceVarFunc, "_set", "sn|b|s|x");
      SdoradivVM::CreateFunction(cls, SdPlus::getInstanceVarFunc, "_get", "s");
      hasSet = true;
    }
    SdPlus::VarRef *vr = SdPlus::createVarRef(cls, f.name);
    // Holds an offset from the start of the native value, not a real address, although the member
    // has pointer type.
    vr->offsetOrAddrOrConst = (void *)f.offset;
    vr->instanceType = ClassType<T>::type();
    vr->varType = ClassType<float>::type();
    vr->copyFunc = ClassType<float>::copy;
    vr->typeName = "float";
    vr->type = SdPlus::VAR_TYPE_FLOAT;
    vr->size = 4;
    vr->access = SdPlus::VAR_ACCESS_READ_WRITE;
  }
  sd_settop(v, top);
}
} // namespace

namespace binddravik
{
// A fixed start, so scripts draw the same sequence in each run until randomize or init_rnd
// replaces it.
uint32_t script_rnd_seed = 1233453241u;

void register_math_classes()
{
  if (!SdoradivVM::_VM)
    return;
  make_class<Point2>("Point2",
    {{"normalize", vec_normalize<Point2>}, {"constructor", vec_constructor<Point2>}, {"_add", vec_add<Point2>},
      {"_sub", vec_sub<Point2>}, {"_mul", vec_mul<Point2>}, {"_unm", vec_unm<Point2>}, {"norm", vec_norm<Point2>},
      {"set", vec_set<Point2>}, {"eq", vec_eq<Point2>}, {"length", vec_length<Point2>}, {"lengthSq", vec_length_sq<Point2>}},
    {{"x", offsetof(Point2, x)}, {"y", offsetof(Point2, y)}}, default_construct<Point2>);
  make_class<Point3>("Point3",
    {{"normalize", vec_normalize<Point3>}, {"constructor", vec_constructor<Point3>}, {"_add", vec_add<Point3>},
      {"_sub", vec_sub<Point3>}, {"_mul", vec_mul<Point3>}, {"_modulo", p3_cross}, {"_unm", vec_unm<Point3>},
      {"norm", vec_norm<Point3>}, {"set", vec_set<Point3>}, {"eq", vec_eq<Point3>}, {"length", vec_length<Point3>},
      {"lengthSq", vec_length_sq<Point3>}},
    {{"x", offsetof(Point3, x)}, {"y", offsetof(Point3, y)}, {"z", offsetof(Point3, z)}}, default_construct<Point3>);
  // Colours share the vector addition and subtraction but have their own constructor, product and
  // set, because of the default of 1 and the component-wise product.
  make_class<Color3>("Color3",
    {{"constructor", color_constructor<Color3>}, {"_mul", color_mul<Color3>}, {"_add", vec_add<Color3>},
      {"_sub", vec_sub<Color3>}, {"set", color_set<Color3>}},
    {{"r", offsetof(Color3, r)}, {"g", offsetof(Color3, g)}, {"b", offsetof(Color3, b)}}, default_construct<Color3>);
  make_class<Color4>("Color4",
    {{"constructor", color_constructor<Color4>}, {"_mul", color_mul<Color4>}, {"_add", vec_add<Color4>},
      {"_sub", vec_sub<Color4>}, {"set", color_set<Color4>}},
    {{"r", offsetof(Color4, r)}, {"g", offsetof(Color4, g)}, {"b", offsetof(Color4, b)}, {"a", offsetof(Color4, a)}},
    default_construct<Color4>);
  // No fields are listed because _get and _set here address columns by index.
  make_class<TMatrix>("TMatrix",
    {{"identity", tm_identity}, {"constructor", tm_constructor}, {"_mul", tm_mul}, {"_add", tm_addsub<1>},
      {"_sub", tm_addsub<-1>}, {"_modulo", tm_modulo}, {"_set", tm_setcol}, {"setcol", tm_setcol}, {"inverse", tm_inverse},
      {"_get", tm_get}},
    {}, default_construct<TMatrix>);

  // the sphere's centre is a Point3 view into the sphere
  make_class<SphereVal>("BSphere3", {}, {{"r", offsetof(SphereVal, r)}, {"r2", offsetof(SphereVal, r2)}},
    default_construct<SphereVal>);
  // A Field can describe only floats, so the centre is bound by hand. The accessors it depends on
  // were already installed for r and r2.
  SdoradivObject sphere = SdoradivVM::GetRootTable()->GetValue("BSphere3");
  if (!sphere.IsNull())
  {
    SdPlus::VarRef *c = SdPlus::createVarRef(sphere, "c");
    c->offsetOrAddrOrConst = (void *)offsetof(SphereVal, c);
    c->instanceType = ClassType<SphereVal>::type();
    c->varType = ClassType<Point3>::type();
    c->copyFunc = ClassType<Point3>::copy;
    c->typeName = "Point3";
    c->type = SdPlus::VAR_TYPE_INSTANCE;
    c->size = sizeof(Point3);
    c->access = SdPlus::VAR_ACCESS_READ_WRITE;
    // The member list above is empty, so the script constructor is added here.
    SdoradivVM::CreateFunction(sphere, sphere_constructor, "constructor", "*");
  }

  // The default constructor attaches nothing; only spline_constructor creates a native spline.
  make_class<BezierSpline3d>("BezierSpline",
    {{"constructor", spline_constructor}, {"getPoint", spline_at<false>}, {"getDir", spline_at<true>}},
    {{"len", offsetof(BezierSpline3d, leng)}}, [](HSDORADIVVM) -> SDInteger { return 0; });

  // Several names share one function: width and size both return the two extents, leftTop equals
  // getMin, and rightBottom equals getMax.
  make_class<Box2>("BBox2",
    {{"constructor", box_constructor}, {"_add", box_add}, {"setempty", box_setempty}, {"isempty", box_isempty},
      {"makebox", box_makebox}, {"center", box_point<CENTER>}, {"width", box_point<WIDTH>}, {"inflate", box_inflate},
      {"scale", box_scale}, {"left", box_side<0>}, {"right", box_side<2>}, {"top", box_side<1>}, {"bottom", box_side<3>},
      {"getMin", box_point<MIN>}, {"getMax", box_point<MAX>}, {"size", box_point<WIDTH>}, {"leftTop", box_point<MIN>},
      {"rightTop", box_point<RIGHT_TOP>}, {"leftBottom", box_point<LEFT_BOTTOM>}, {"rightBottom", box_point<MAX>}},
    {}, default_construct<Box2>);

  HSDORADIVVM v = SdoradivVM::_VM;
  SDInteger top = sd_gettop(v);
  // An existing "math" table is extended, so functions placed there earlier survive.
  SdoradivObject mathTable = SdoradivVM::GetRootTable()->GetValue("math");
  if (mathTable.IsNull())
  {
    mathTable = SdoradivVM::CreateTable();
    SdoradivVM::GetRootTable()->SetValue("math", mathTable);
  }
  sd_pushobject(v, mathTable.GetObjectHandle());
  SdPlus::RegisterFunction(v, &norm_s_ang, "norm_s_ang");
  SdPlus::RegisterFunction(v, &script_frnd, "frnd");
  SdPlus::RegisterFunction(v, &script_srnd, "srnd");
  SdPlus::RegisterFunction(v, &script_rnd, "rnd");
  // Registered as a raw VM function because it reads its optional argument from the stack itself.
  SdoradivVM::CreateFunction(script_gauss_rnd, "gauss_rnd", "*");
  SdPlus::RegisterFunction(v, &script_randomize, "randomize");
  SdPlus::RegisterFunction(v, &script_init_rnd, "init_rnd");
  SdPlus::RegisterFunction(v, &script_makeTM, "makeTM");
  SdPlus::RegisterFunction(v, &make_brightness_color_matrix, "make_brightness_color_matrix");
  SdPlus::RegisterFunction(v, &make_contrast_color_matrix, "make_contrast_color_matrix");
  SdPlus::RegisterFunction(v, &make_saturation_color_matrix, "make_saturation_color_matrix");
  SdPlus::RegisterFunction(v, &make_hue_shift_color_matrix, "make_hue_shift_color_matrix");
  SdPlus::RegisterFunction(v, &make_blend_to_color_matrix, "make_blend_to_color_matrix");
  sd_settop(v, top);
}
} // namespace binddravik
