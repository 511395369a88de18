#pragma once
// The 3D driver's initialisation callback of the video start-up. Without a VR device every value stays 0.
#include <drv3d/driver3dInitCallback.h>

#include <stdint.h>

struct Driver3dDesc;

class MyD3dInitCB final : public Driver3dInitCallback
{
public:
  // Any of the bits 0x20000101 of the first capability word.
  bool validate_desc(Driver3dDesc &desc) const;
  // Descriptors with bit 0x4000000 come first.
  int compare_desc(Driver3dDesc &a, Driver3dDesc &b) const;
  void start_zbuf_enum() { bestFormat = bestBits = 0; }
  // More than 7 bits wins; among those the fewest; with equal bits the higher format number.
  bool zbuf_enum(int format, int bits);
  void *desired_adapter() const { return adapter; }
  int desired_window_width() const { return windowWidth; }
  int desired_window_height() const { return windowHeight; }
  int desired_renderer_width() const { return rendererWidth; }
  int desired_renderer_height() const { return rendererHeight; }
  char *desired_renderer_device_extensions() const override;
  char *desired_renderer_instance_extensions() const override;
  void desired_renderer_version_range(uint64_t &lo, uint64_t &hi) const { lo = versionLo, hi = versionHi; }

  int bestFormat = 0, bestBits = 0;
  void *adapter = nullptr;
  int windowWidth = 0, windowHeight = 0;
  int rendererWidth = 0, rendererHeight = 0;
  char *deviceExtensions = nullptr;
  char *instanceExtensions = nullptr;
  uint64_t versionLo = 0, versionHi = 0;
};
