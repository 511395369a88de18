/*
 * Keeps a script array alive for native code: it is either created on the VM stack and taken over
 * from there, or named by an existing value, and the base handle's destructor gives the reference
 * back.
 */
#pragma once
// Handles on script arrays.

#include <sdrat/sdratObject.h>

namespace Sdrat
{
class ArrayBase : public Object
{
public:
  ArrayBase() = default;
  ArrayBase(HSDORADIVVM v, const SDObject &o) : Object(v, o) {}
  ~ArrayBase() override = default;
  const SDObject &GetObject() const override { return obj; }
  SDObject &GetObject() override { return obj; }
};

class Array : public ArrayBase
{
public:
  Array() = default;
  // A new array of size nulls.
  Array(HSDORADIVVM v, SDInteger size)
  {
    sd_newarray(v, size);
    SDObject o;
    sd_getstackobj(v, -1, &o);
    vm = v;
    obj = o;
    release = true;
    // Taken before the pop, because until now only the stack slot has held the new array.
    sd_addref(vm, &obj);
    sd_pop(v, 1);
  }
  ~Array() override = default;
  const SDObject &GetObject() const override { return obj; }
  SDObject &GetObject() override { return obj; }
};
} // namespace Sdrat
