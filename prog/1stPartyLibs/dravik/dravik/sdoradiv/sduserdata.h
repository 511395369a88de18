#pragma once
// Native memory owned by the VM: record and payload in one block, with a release hook and a type tag.

#include "sdobject.h"



struct SDUserData : public SDDelegable
{
  SDInteger _size; // payload bytes: the requested size plus 8
  SDRELEASEHOOK _hook = nullptr;
  SDUserPointer _typetag = nullptr;

  static constexpr size_t HeaderSize() { return (sizeof(SDUserData) + 7) & ~size_t(7); }
  static SDUserData *Create(SDSharedState *ss, SDInteger size);

  SDUserPointer Payload() { return (char *)this + HeaderSize(); }

  void Release() override;
  SDObjectType GetType() override { return OT_USERDATA; }
  void Mark(SDCollectable **chain) override;
  void Finalize() override { SetDelegate(nullptr); }

private:
  SDUserData(SDSharedState *ss, SDInteger size) : SDDelegable(ss), _size(size) {}
  ~SDUserData() override { SetDelegate(nullptr); }
};
