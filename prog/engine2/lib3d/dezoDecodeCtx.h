#pragma once

// Decoder threads for texture data already read into memory: a pack load pass takes a free job, fills it
// with one texture's packed bytes, queues it and wakes the workers; the job uploads the data and marks
// the record loaded.

#include "ringQueue.h"

#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/event.h>
#include <osApiWrappers/spinlock.h>
#include <osApiWrappers/vestaThreads.h>

#include <atomic>
#include <stdint.h>

class BaseTexture;
namespace dezo
{
struct Header;
}

struct DEZoDecodeCtx
{
  static constexpr int MAX_WORKERS = 8;
  static constexpr int PRIO_COUNT = 3;

  struct TexCreateJob : cpujobs::IJob
  {
    std::atomic<int> done{1}; // 1 free, 0 taken or running
    BaseTexture *tex = nullptr;
    const dezo::Header *hdr = nullptr;
    char *data = nullptr; // tmpmem, owned by the job once filled
    const char *texName = nullptr;
    const char *packPath = nullptr;
    int dataSz = 0;
    int qId = -1;
    int *ldState = nullptr;   // the record's: 0 before, 1 once loaded
    int *hqLdState = nullptr; // the high-quality part's, cleared when the base part is in
    int texId = -1;
    int baseTexId = -1; // reference given back at the job's next allocation
    int prio = -1;
    bool loaded = false; // the last run uploaded its data

    void initJob(BaseTexture *t, const dezo::Header *h, char *d, int sz, const char *name, const char *pack, int qid, int *ld,
      int *hq_ld, int tex_id, int base_tex_id, int priority);
    void doJob() override;
  };

  struct DecThread final : VeThread
  {
    os_event_t event;
    DEZoDecodeCtx *ctx = nullptr;
    int idx = -1;
    DecThread();
    ~DecThread() override;
    void execute() override;
  };

  texmgr_internal::RingQueue<TexCreateJob *, false> queue;
  DecThread *workers[MAX_WORKERS] = {};
  TexCreateJob *jobs = nullptr;
  int count = 0;
  OSSpinlock jobsLock;

  TexCreateJob *allocJob();
  // False when the queue is full; then nothing was queued.
  bool pushJob(TexCreateJob *j);
  void wakeUp();

  static uint32_t prioWorkerUsedMask[PRIO_COUNT];
  static OSSpinlock prioMaskSL[PRIO_COUNT];
};

extern DEZoDecodeCtx *dCtx;
// Pack passes using the context; the worker count changes only while it is 0.
extern std::atomic<int> dezo_factory_uses_dctx;
