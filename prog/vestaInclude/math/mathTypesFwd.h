#pragma once

// Forward declarations for headers that only pass the math types by pointer or reference.
struct Point2;
struct Point3;
struct Point4;
struct IPoint2;
struct IPoint3;
struct IPoint4;
struct IBBox2;
struct IBBox3;
struct Color3;
struct Color4;
struct E3DCOLOR;
struct Matrix3;
struct TMatrix;
struct TMatrix4;
struct TMatrix4D;
struct BBox2;
struct BBox3;
struct BSphere3;
struct Plane3;
