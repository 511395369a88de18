#include "udevMonitor.h"
#include "evdevIo.h"

#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>

namespace HumanInput
{
const char *const UDEV_LIBS[2] = {"libudev.so.1", "libudev.so.0"};

udev *(*udev_new)() = nullptr;
udev *(*udev_unref)(udev *) = nullptr;
udev_device *(*udev_device_new_from_syspath)(udev *, const char *) = nullptr;
const char *(*udev_device_get_action)(udev_device *) = nullptr;
const char *(*udev_device_get_devnode)(udev_device *) = nullptr;
const char *(*udev_device_get_property_value)(udev_device *, const char *) = nullptr;
udev_device *(*udev_device_unref)(udev_device *) = nullptr;
udev_monitor *(*udev_monitor_new_from_netlink)(udev *, const char *) = nullptr;
udev_monitor *(*udev_monitor_unref)(udev_monitor *) = nullptr;
int (*udev_monitor_filter_add_match_subsystem_devtype)(udev_monitor *, const char *, const char *) = nullptr;
int (*udev_monitor_enable_receiving)(udev_monitor *) = nullptr;
int (*udev_monitor_get_fd)(udev_monitor *) = nullptr;
udev_device *(*udev_monitor_receive_device)(udev_monitor *) = nullptr;
udev_enumerate *(*udev_enumerate_new)(udev *) = nullptr;
udev_enumerate *(*udev_enumerate_unref)(udev_enumerate *) = nullptr;
int (*udev_enumerate_add_match_subsystem)(udev_enumerate *, const char *) = nullptr;
int (*udev_enumerate_scan_devices)(udev_enumerate *) = nullptr;
udev_list_entry *(*udev_enumerate_get_list_entry)(udev_enumerate *) = nullptr;
const char *(*udev_list_entry_get_name)(udev_list_entry *) = nullptr;
udev_list_entry *(*udev_list_entry_get_next)(udev_list_entry *) = nullptr;

template <class F>
static bool bind(void *lib, F &fn, const char *name)
{
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

bool load_udev_api(void *lib)
{
#define UDEV_BIND(f) \
  if (!bind(lib, f, #f)) \
    return false;
  UDEV_BIND(udev_new)
  UDEV_BIND(udev_unref)
  UDEV_BIND(udev_device_new_from_syspath)
  UDEV_BIND(udev_device_get_action)
  UDEV_BIND(udev_device_get_devnode)
  UDEV_BIND(udev_device_get_property_value)
  UDEV_BIND(udev_device_unref)
  UDEV_BIND(udev_monitor_new_from_netlink)
  UDEV_BIND(udev_monitor_unref)
  UDEV_BIND(udev_monitor_filter_add_match_subsystem_devtype)
  UDEV_BIND(udev_monitor_enable_receiving)
  UDEV_BIND(udev_monitor_get_fd)
  UDEV_BIND(udev_monitor_receive_device)
  UDEV_BIND(udev_enumerate_new)
  UDEV_BIND(udev_enumerate_unref)
  UDEV_BIND(udev_enumerate_add_match_subsystem)
  UDEV_BIND(udev_enumerate_scan_devices)
  UDEV_BIND(udev_enumerate_get_list_entry)
  UDEV_BIND(udev_list_entry_get_name)
  UDEV_BIND(udev_list_entry_get_next)
#undef UDEV_BIND
  return true;
}

static char *dup_or_null(const char *s) { return s && *s ? str_dup(s, strmem) : nullptr; }
static void free_str(char *&s)
{
  if (s)
    strmem->free(s);
  s = nullptr;
}
static const char *nz(const char *s) { return s ? s : ""; }

UDev::Device::Device(const Device &o) : type(o.type)
{
  memcpy(inputId, o.inputId, sizeof(inputId));
  name = dup_or_null(o.name);
  devnode = dup_or_null(o.devnode);
  model = dup_or_null(o.model);
}

UDev::Device &UDev::Device::operator=(const Device &o)
{
  if (this == &o)
    return *this;
  char *n = dup_or_null(o.name), *d = dup_or_null(o.devnode), *m = dup_or_null(o.model);
  free_str(name);
  free_str(devnode);
  free_str(model);
  name = n, devnode = d, model = m;
  memcpy(inputId, o.inputId, sizeof(inputId));
  type = o.type;
  return *this;
}

UDev::Device::~Device()
{
  free_str(name);
  free_str(devnode);
  free_str(model);
}

UDev::~UDev()
{
  if (monitor)
    udev_monitor_unref(monitor);
  if (context)
    udev_unref(context);
  if (library)
    dlclose(library);
}

// Opens and binds the first library of the list that has every entry point.
static void *open_udev_library()
{
  for (const char *name : UDEV_LIBS)
  {
    void *lib = dlopen(name, RTLD_LAZY);
    if (!lib)
      continue;
    if (load_udev_api(lib))
      return lib;
    dlclose(lib);
  }
  return nullptr;
}

bool UDev::loadLibrary()
{
  if (library)
    return false;
  library = open_udev_library();
  return library != nullptr;
}

bool UDev::init()
{
  if (context)
    return true;
  if (library) // an earlier attempt got this far and failed: no retry
    return false;
  library = open_udev_library();
  if (!library)
  {
    debug("UDEV library not-found in system. joystick disabled");
    return false;
  }
  context = udev_new();
  if (!context)
    return false;
  monitor = udev_monitor_new_from_netlink(context, "udev");
  if (monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) >= 0 &&
      udev_monitor_enable_receiving(monitor) >= 0)
    return true;
  // Half a start is no start: without the context a later init answers false instead of true with a
  // monitor that never reports.
  if (monitor)
    udev_monitor_unref(monitor);
  udev_unref(context);
  monitor = nullptr;
  context = nullptr;
  return false;
}

void UDev::enumerateDevices()
{
  if (!context)
    return;
  udev_enumerate *en = udev_enumerate_new(context);
  if (!en)
    return;
  udev_enumerate_add_match_subsystem(en, "input");
  udev_enumerate_scan_devices(en);
  for (udev_list_entry *e = udev_enumerate_get_list_entry(en); e; e = udev_list_entry_get_next(e))
  {
    const char *path = udev_list_entry_get_name(e);
    udev_device *dev = path ? udev_device_new_from_syspath(context, path) : nullptr;
    if (!dev)
      continue;
    onDeviceAction(dev, ADD);
    udev_device_unref(dev);
  }
  udev_enumerate_unref(en);
}

int UDev::poll()
{
  if (!monitor)
    return 0;
  const int fd = udev_monitor_get_fd(monitor);
  if (fd < 0 || fd >= FD_SETSIZE)
    return -1;
  int ret;
  for (;;)
  {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval tv = {0, 0};
    ret = select(fd + 1, &fds, nullptr, nullptr, &tv);
    if (ret <= 0 || !FD_ISSET(fd, &fds))
      break;
    udev_device *dev = udev_monitor_receive_device(monitor);
    if (!dev)
      break;
    const char *action = udev_device_get_action(dev);
    if (action && strcmp(action, "add") == 0)
      onDeviceAction(dev, ADD);
    else if (action && strcmp(action, "remove") == 0)
      onDeviceAction(dev, REMOVE);
    udev_device_unref(dev);
  }
  return ret;
}

static bool prop_is_one(udev_device *dev, const char *key)
{
  const char *v = udev_device_get_property_value(dev, key);
  return v && strcmp(v, "1") == 0;
}

// Any absolute axis bit set on an open node.
static bool has_abs_axes(int fd)
{
  unsigned char bits[63];
  memset(bits, 0, sizeof(bits));
  if (evdev_io.ioctl(fd, EVIOCGBIT(EV_ABS, sizeof(bits)), bits) < 0)
    return false;
  for (unsigned char b : bits)
    if (b)
      return true;
  return false;
}

bool is_device_joystick(const char *devnode)
{
  const int fd = devnode ? evdev_io.open(devnode, O_RDONLY) : -1;
  if (fd < 0)
    return false;
  const bool abs = has_abs_axes(fd);
  evdev_io.close(fd);
  return abs;
}

void UDev::onDeviceAction(udev_device *dev, Action action)
{
  const char *node = udev_device_get_devnode(dev);
  if (!node)
    return;

  int type;
  if (prop_is_one(dev, "ID_INPUT_JOYSTICK"))
    type = JOYSTICK;
  else if (prop_is_one(dev, "ID_INPUT_MOUSE"))
    type = MOUSE;
  else if (prop_is_one(dev, "ID_INPUT_KEYBOARD"))
    type = KEYBOARD;
  else if (is_device_joystick(node))
    type = JOYSTICK;
  else
    return;

  Device d;
  d.devnode = dup_or_null(node);
  d.type = type;
  d.model = dup_or_null(udev_device_get_property_value(dev, "ID_MODEL"));

  if (action == REMOVE)
  {
    debug("[UDEV] removed added %s (%s)", nz(d.model), node);
    callback(d, action, userData);
    return;
  }

  struct stat st;
  if (evdev_io.stat(node, &st) != 0)
    return;
  const int fd = evdev_io.open(node, O_RDONLY);
  if (fd < 0)
  {
    char err[128];
    const int e = errno;
    const char *text = strerror_r(e, err, sizeof(err)); // GNU form: may answer a static text
    char buf[128];
    strncpy(buf, text ? text : "", sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = '\0';
    debug("failed to open device node: %s", buf);
    return;
  }
  input_id id;
  if (evdev_io.ioctl(fd, EVIOCGID, &id) < 0)
  {
    evdev_io.close(fd);
    return;
  }
  d.inputId[0] = id.bustype, d.inputId[1] = id.vendor, d.inputId[2] = id.product, d.inputId[3] = id.version;

  char name[256];
  memset(name, 0, sizeof(name));
  if (evdev_io.ioctl(fd, EVIOCGNAME(sizeof(name)), name) >= 0)
  {
    name[sizeof(name) - 1] = '\0'; // the kernel does not terminate a name it cuts
    d.name = dup_or_null(name);
  }
  else if (const char *enc = udev_device_get_property_value(dev, "ID_MODEL_ENC"))
    d.name = dup_or_null(enc);
  else
  {
    debug("[UDEV] failed to get device name %s", nz(d.model));
    evdev_io.close(fd);
    return;
  }
  evdev_io.close(fd);
  debug("[UDEV] device added %s (%s)", nz(d.model), node);
  callback(d, action, userData);
}
} // namespace HumanInput
