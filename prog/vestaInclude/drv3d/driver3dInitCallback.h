#pragma once
// What video start-up asks of the application while the driver comes up. The Vulkan driver uses only the
// two extension lists: writable texts of names separated by single blanks (the driver splits them in place).
class Driver3dInitCallback
{
public:
  virtual ~Driver3dInitCallback() = default;
  virtual char *desired_renderer_instance_extensions() const { return empty(); }
  virtual char *desired_renderer_device_extensions() const { return empty(); }

private:
  static char *empty()
  {
    static char none[1] = {0};
    none[0] = 0;
    return none;
  }
};
