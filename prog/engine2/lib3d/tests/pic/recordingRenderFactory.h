#pragma once
// A render factory that records what the picture manager asks of it. It accepts descriptions with
// "w" and "h" (unless told to refuse), answers renderPic from a list (true once the list runs out)
// and hands the drawing itself to an optional function.
#include <3d/ves_picMgr.h>
#include <drv3d/vestaFrameNo.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct RecordingRenderFactory final : PictureRenderFactory
{
  struct Call
  {
    BaseTexture *tex;
    int x, y, w, h, pic;
    int tag; // the description's "tag"
    uint32_t frame;
    bool onMainThread;
  };
  int registered = 0, unregistered = 0, prepared = 0, perFrame = 0;
  std::atomic<int> matchAsked{0};
  bool accept = true;
  std::deque<bool> answers;
  std::vector<Call> calls;
  std::vector<int> discarded;
  std::function<void(BaseTexture *, int, int, int, int, const DataBlock &)> draw;

  ~RecordingRenderFactory() { PictureManager::unregister_pic_render_factory(this); }

  void onRegister() override { registered++; }
  void onUnregister() override { unregistered++; }
  void prepareToRelease() override { prepared++; }
  bool matchPic(const DataBlock &blk, int &w, int &h) override
  {
    matchAsked++;
    if (!accept || blk.getInt("w", 0) <= 0 || blk.getInt("h", 0) <= 0)
      return false;
    w = blk.getInt("w", 0);
    h = blk.getInt("h", 0);
    return true;
  }
  bool renderPic(BaseTexture *tex, int x, int y, int w, int h, const DataBlock &blk, int pic) override
  {
    calls.push_back({tex, x, y, w, h, pic, blk.getInt("tag", -1), vesta_frame_no, is_main_thread()});
    bool ok = true;
    if (!answers.empty())
    {
      ok = answers.front();
      answers.pop_front();
    }
    if (ok && draw)
      draw(tex, x, y, w, h, blk);
    return ok;
  }
  void discard(int pic) override { discarded.push_back(pic); }
  void updatePerFrame() override { perFrame++; }
};
