#pragma once
// What all VMs of one script environment share.

#include "sdobject.h"
#include "sdstring.h"

struct SDSharedState
{
  SDAllocContextT *_alloc_ctx;
  SDObjectPtrVec *_metamethods;
  SDStringTable *_stringtable;
  SDCollectable *_gc_chain = nullptr;

  explicit SDSharedState(SDAllocContextT *ctx);
  ~SDSharedState();
  SDSharedState(const SDSharedState &) = delete;
  SDSharedState &operator=(const SDSharedState &) = delete;
  void Init();

  // Marks a value's object and what it refers to, moving it to the given chain.
  static void MarkObject(SDObjectPtr &o, SDCollectable **chain);
};

#define _ss(o) ((o)->_sharedstate)
#define _ctx(ss) ((ss)->_alloc_ctx)
