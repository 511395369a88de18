#pragma once
// Input devices found through libudev, which is bound at run time: one enumeration of the "input"
// subsystem and a netlink monitor for hot-plug, each node classified and handed to one owner callback.
#include <stdint.h>

struct udev;
struct udev_device;
struct udev_monitor;
struct udev_enumerate;
struct udev_list_entry;

namespace HumanInput
{
class UDev
{
public:
  enum Type
  {
    KEYBOARD = 0,
    MOUSE = 1,
    JOYSTICK = 2,
  };
  enum Action
  {
    ADD = 0,
    REMOVE = 1,
  };

  // Strings from strmem; an empty text is kept as null.
  struct Device
  {
    uint16_t inputId[4] = {}; // bus type, vendor, product, version
    char *name = nullptr;
    char *devnode = nullptr;
    char *model = nullptr;
    int type = KEYBOARD;

    Device() = default;
    Device(const Device &o);
    Device &operator=(const Device &o);
    ~Device();
  };

  typedef void (*Callback)(const Device &dev, Action action, void *user);

  UDev(Callback cb, void *user) : callback(cb), userData(user) {}
  ~UDev();
  UDev(const UDev &) = delete;
  UDev &operator=(const UDev &) = delete;

  bool init();
  bool loadLibrary();
  void enumerateDevices();
  // Never blocks; the result of the last readiness test.
  int poll();

private:
  void onDeviceAction(udev_device *dev, Action action);

  struct udev *context = nullptr;
  udev_monitor *monitor = nullptr;
  void *library = nullptr;
  Callback callback;
  void *userData;
};

extern const char *const UDEV_LIBS[2];

// The bound entry points, named after the library's functions.
extern udev *(*udev_new)();
extern udev *(*udev_unref)(udev *);
extern udev_device *(*udev_device_new_from_syspath)(udev *, const char *);
extern const char *(*udev_device_get_action)(udev_device *);
extern const char *(*udev_device_get_devnode)(udev_device *);
extern const char *(*udev_device_get_property_value)(udev_device *, const char *);
extern udev_device *(*udev_device_unref)(udev_device *);
extern udev_monitor *(*udev_monitor_new_from_netlink)(udev *, const char *);
extern udev_monitor *(*udev_monitor_unref)(udev_monitor *);
extern int (*udev_monitor_filter_add_match_subsystem_devtype)(udev_monitor *, const char *, const char *);
extern int (*udev_monitor_enable_receiving)(udev_monitor *);
extern int (*udev_monitor_get_fd)(udev_monitor *);
extern udev_device *(*udev_monitor_receive_device)(udev_monitor *);
extern udev_enumerate *(*udev_enumerate_new)(udev *);
extern udev_enumerate *(*udev_enumerate_unref)(udev_enumerate *);
extern int (*udev_enumerate_add_match_subsystem)(udev_enumerate *, const char *);
extern int (*udev_enumerate_scan_devices)(udev_enumerate *);
extern udev_list_entry *(*udev_enumerate_get_list_entry)(udev_enumerate *);
extern const char *(*udev_list_entry_get_name)(udev_list_entry *);
extern udev_list_entry *(*udev_list_entry_get_next)(udev_list_entry *);

// Resolves the 20 entry points from an open library; false at the first one missing.
bool load_udev_api(void *lib);
// The node reports at least one absolute axis.
bool is_device_joystick(const char *devnode);
} // namespace HumanInput
