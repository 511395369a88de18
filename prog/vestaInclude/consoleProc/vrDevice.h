#pragma once

// Virtual-reality device interface; this build has no VR device.

class VRDevice
{
public:
  enum RenderingAPI : int
  {
    Default = 0,
    Vulkan = 1,
  };

  static void create(RenderingAPI rendering_api, void *application_data);
  static VRDevice *getInstance();
  static void deleteInstance();
};
