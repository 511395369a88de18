#pragma once
// Texture and picture managers that count references per id. Names ending in a known size are textures
// ("ui/a.png" => known when added to sizes); names with '#' are pictures of an atlas texture. Background
// picture loads wait until finishLoads(), which calls their callbacks on the main thread.
#include <veGUI/rendElemTex.h>

#include <map>
#include <string>
#include <vector>

namespace vegui_test
{
struct CountingTexMgr : vegui::IElemTexBackend
{
  std::map<std::string, int> ids;
  std::map<int, int> texRefs;
  std::map<int, Point2> texSizes; // ids with a texture
  std::map<std::string, Point2> sizes; // names whose texture exists
  std::vector<std::string> requested, unregistered;
  std::map<std::string, int> picIds;
  std::map<int, int> picRefs;
  std::map<int, int> picTex;
  Point2 picSize = Point2(-24, 16); // the picture manager may answer mirrored sizes
  bool asyncPictures = true;
  struct Pending
  {
    std::string name;
    LoadDoneCb cb;
    void *arg;
  };
  std::vector<Pending> pending;
  static constexpr int STUB_TEX = 2;
  int nextId = 10;
  char fakeTex[8];
  // Makes a 1 x 1 texture for any record.
  struct DefaultFactory : TextureFactory
  {
    CountingTexMgr *mgr = nullptr;
    bool changeTextureQuality(int, int) override { return false; }
    bool setTextureLoadPriority(int, int) override { return false; }
    BaseTexture *createTexture(int id) override
    {
      mgr->texSizes[id] = Point2(1, 1);
      return mgr->texOf(id);
    }
    void releaseTexture(BaseTexture *, int) override {}
  } defaultFactory;
  CountingTexMgr() { defaultFactory.mgr = this; }

  BaseTexture *texOf(int id) { return texSizes.count(id) ? (BaseTexture *)(fakeTex + (id & 7)) : nullptr; }

  int getManagedResId(const char *name) override
  {
    auto it = ids.find(name);
    return it == ids.end() ? -1 : it->second;
  }
  int addManagedTexture(const char *name, TextureFactory *) override
  {
    requested.push_back(name);
    int id = ids[name] = nextId += 2;
    texRefs[id] = 0;
    auto s = sizes.find(name);
    if (s != sizes.end())
      texSizes[id] = s->second;
    return id;
  }
  BaseTexture *acquireManagedTex(int id) override
  {
    texRefs[id]++;
    return texOf(id);
  }
  void releaseManagedRes(int id) override { texRefs[id]--; }
  int getManagedResRefcount(int id) override { return texRefs[id]; }
  void unregisterManagedRes(int id) override
  {
    for (auto it = ids.begin(); it != ids.end(); ++it)
      if (it->second == id)
      {
        unregistered.push_back(it->first);
        ids.erase(it);
        break;
      }
    texRefs.erase(id);
  }
  void changeManagedTexture(int, BaseTexture *) override {}
  TextureFactory *defaultTexFactory() override { return &defaultFactory; }
  Point2 texSize(BaseTexture *t) override
  {
    for (auto &kv : texSizes)
      if (texOf(kv.first) == t)
        return kv.second;
    return Point2(0, 0);
  }
  int picture(const std::string &name)
  {
    auto it = picIds.find(name);
    int pic = it != picIds.end() ? it->second : (picIds[name] = 1000 + (int)picIds.size());
    picRefs[pic]++;
    picTex[pic] = 500 + pic;
    return pic;
  }
  bool getPictureEx(const char *name, int &pic, int &tex, Point2 *size, LoadDoneCb cb, void *arg) override
  {
    requested.push_back(std::string("pic:") + name);
    if (cb && asyncPictures)
    {
      pending.push_back({name, cb, arg});
      pic = -1, tex = STUB_TEX; // the one-pixel stub until the picture arrives
      return false;
    }
    pic = picture(name);
    tex = picTex[pic];
    if (size)
      *size = picSize;
    return true;
  }
  void freePicture(int pic) override { picRefs[pic]--; }

  void finishLoads()
  {
    std::vector<Pending> p;
    p.swap(pending);
    for (Pending &l : p)
    {
      int pic = picture(l.name);
      Point2 lt(0, 0), rb(1, 1);
      l.cb(pic, picTex[pic], &lt, &rb, &picSize, l.arg);
    }
  }
  int heldTextures() const
  {
    int n = 0;
    for (auto &kv : texRefs)
      n += kv.second;
    return n;
  }
  int heldPictures() const
  {
    int n = 0;
    for (auto &kv : picRefs)
      n += kv.second;
    return n;
  }
};
} // namespace vegui_test
