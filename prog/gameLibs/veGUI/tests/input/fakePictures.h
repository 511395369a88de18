#pragma once
// A picture loader with pictures made up by name: every name loads as a 32 x 32 texture with a fresh id,
// except those marked missing; loads and frees are recorded.
#include <veGUI/pictureLoad.h>
#include <set>
#include <string>
#include <vector>

namespace vegui_test
{
struct FakePictures : vegui::IPictureLoader
{
  std::vector<std::string> loads;
  std::vector<int> freed;
  std::set<std::string> missing;
  int nextTex = 100;
  int nextPic = 500;
  bool atlas = false; // pictures come with picture ids

  vegui::IPictureLoader *prev;
  FakePictures() : prev(vegui::set_picture_loader(this)) {}
  ~FakePictures() { vegui::set_picture_loader(prev); }

  bool load(const char *name, vegui::PictureDescLight &pic) override
  {
    loads.push_back(name);
    if (missing.count(name)) return false;
    pic.texId = nextTex++;
    pic.picId = atlas ? nextPic++ : -1;
    pic.size = Point2(32, 32);
    return true;
  }
  void free(int &tex, int &pic) override
  {
    freed.push_back(tex);
    tex = pic = -1;
  }
  bool pictureTc(int, Point2 &lt, Point2 &rb) override
  {
    lt = Point2(0.25f, 0.5f);
    rb = Point2(0.75f, 1.f);
    return true;
  }
};
} // namespace vegui_test
