#pragma once

// The root of every driver resource of the 3D driver interface, and the resource type codes.

enum
{
  RES3D_TEX = 0,     // 2D texture
  RES3D_CUBETEX = 1, // cube texture (6 faces)
  RES3D_VOLTEX = 2,  // volume texture
  RES3D_ARRTEX = 3,  // 2D array texture (a cube array with its cube-array flag)
  RES3D_SBUF = 5,    // buffer
};

class D3dResource
{
public:
  virtual ~D3dResource() = default;
  // Releases the resource; the object is gone afterwards.
  virtual void destroy() = 0;
  virtual int restype() const = 0;
  // Bytes of all levels, faces and layers.
  virtual int ressize() const = 0;
};
