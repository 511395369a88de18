#pragma once
// A d3d-level recording double, linked in place of the 3D driver: each call the work cycle and the
// window layer make is recorded as one line of text, and the answers are scripted.
#include <deque>
#include <string>
#include <vector>

namespace workcycle_test
{
struct D3dDouble
{
  std::vector<std::string> calls;

  bool inited = true;
  bool initDriverResult = true;
  bool initVideoResult = true;
  bool initVideoWindowed = true; // what init_video leaves in its windowed argument
  bool beginSceneResult = true;
  bool targetSizeResult = true;
  int targetWidth = 64, targetHeight = 64;
  int screenWidth = 64, screenHeight = 64;
  int command18Answer = 0;          // "the driver cannot draw now" when above 0
  std::deque<bool> updateScreenAnswers; // taken one per update_screen; empty: updateScreenDefault
  bool updateScreenDefault = true;
  bool swapCallbackOnPresent = true; // a true update_screen calls vgs_on_swap_callback, as the driver does
  bool recordLocks = true;           // commands 11 and 12
  // What the last init_video was given.
  bool windowedArg = false;
  std::string windowClassArg;
  int showCommandArg = 0;
  const void *initCallbackArg = nullptr;

  // Calls the test adds (a scene's draw, a GUI manager's steps) go into the same log.
  void note(const std::string &line) { calls.push_back(line); }
  void clear() { calls.clear(); }
  // Everything back to the defaults; installs the double's driver commands.
  void reset();
  std::string joined(const char *sep = "\n") const;
  int count(const std::string &line) const;
};

D3dDouble &d3d_double();
} // namespace workcycle_test
