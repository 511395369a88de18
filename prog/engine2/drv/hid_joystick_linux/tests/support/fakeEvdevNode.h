#pragma once
// An evdev node in memory that answers the kernel's query ioctls the way the kernel does: requests are
// decoded from their _IOC fields, bit sets and names are cut to the caller's buffer and answer the byte
// count, EVIOCGABS answers for any code once the node has absolute axes, anything else is EINVAL. Its
// state changes only through input_event records written to it, applied at SYN_REPORT.
//
// FakeEvdevNodes puts a table of such nodes behind the room's EvdevIo table.
#include "evdevIo.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <map>
#include <memory>
#include <stdint.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace hid_test
{
class FakeEvdevNode
{
public:
  static constexpr size_t KEY_BYTES = 96, ABS_BYTES = 8, REL_BYTES = 8, EV_BYTES = 8; // kernel sizes (64-bit longs)

  std::string path;
  input_id id = {};
  std::string name;
  bool readable = true; // false: open fails with EACCES
  bool hasName = true;  // false: the name query fails like a device without one (ENOENT)
  int ioctlCalls = 0;   // every request, answered or not

  FakeEvdevNode(std::string p, uint16_t vendor = 0x045e, uint16_t product = 0x028e, std::string n = "Fake Pad") :
    path(std::move(p)), name(std::move(n))
  {
    id.bustype = BUS_USB, id.vendor = vendor, id.product = product, id.version = 0x110;
  }

  void addKey(int code) { setBit(keyBits, code), setBit(evBits, EV_KEY); }
  void addAbs(int code, int minimum, int maximum, int value = 0, int fuzz = 0, int flat = 0)
  {
    setBit(absBits, code), setBit(evBits, EV_ABS);
    abs[code] = input_absinfo{value, minimum, maximum, fuzz, flat, 0};
    pendingAbs[code] = value;
  }
  // What a configuration tool's EVIOCSABS would change: the range, not the state.
  void setRange(int code, int minimum, int maximum) { abs[code].minimum = minimum, abs[code].maximum = maximum; }
  void addRel(int code) { setBit(relBits, code), setBit(evBits, EV_REL); }
  bool hasAbs() const
  {
    for (uint8_t b : absBits)
      if (b)
        return true;
    return false;
  }

  // Records in the kernel's format; whole records only, like the evdev write path.
  long write(const void *data, size_t len)
  {
    if (len < sizeof(input_event))
      return errno = EINVAL, -1;
    const size_t n = len / sizeof(input_event);
    for (size_t i = 0; i < n; i++)
    {
      input_event ev;
      memcpy(&ev, (const char *)data + i * sizeof(ev), sizeof(ev));
      apply(ev);
    }
    return long(n * sizeof(input_event));
  }
  void write(const std::vector<input_event> &evs) { write(evs.data(), evs.size() * sizeof(input_event)); }

  int ioctl(unsigned long req, void *arg)
  {
    ioctlCalls++;
    if (_IOC_TYPE(req) != 'E' || _IOC_DIR(req) != _IOC_READ)
      return errno = EINVAL, -1;
    const unsigned nr = _IOC_NR(req), size = _IOC_SIZE(req);
    if (nr == _IOC_NR(EVIOCGID) && size == sizeof(input_id))
      return memcpy(arg, &id, sizeof(id)), 0;
    if (nr == _IOC_NR(EVIOCGNAME(0)))
      return hasName ? copyStr(arg, size) : (errno = ENOENT, -1);
    if (nr == _IOC_NR(EVIOCGKEY(0)))
      return copyBits(arg, size, keyState, KEY_BYTES);
    if ((nr & ~ABS_MAX) == _IOC_NR(EVIOCGABS(0)))
    {
      if (!hasAbs())
        return errno = EINVAL, -1;
      const size_t n = size < sizeof(input_absinfo) ? size : sizeof(input_absinfo);
      return memcpy(arg, &abs[nr & ABS_MAX], n), 0;
    }
    if ((nr & ~EV_MAX) == _IOC_NR(EVIOCGBIT(0, 0)))
    {
      switch (nr & EV_MAX)
      {
        case 0: return copyBits(arg, size, evBits, EV_BYTES);
        case EV_KEY: return copyBits(arg, size, keyBits, KEY_BYTES);
        case EV_ABS: return copyBits(arg, size, absBits, ABS_BYTES);
        case EV_REL: return copyBits(arg, size, relBits, REL_BYTES);
        default: return copyBits(arg, size, nullptr, 0);
      }
    }
    return errno = EINVAL, -1;
  }

private:
  static void setBit(uint8_t *bits, int code) { bits[code / 8] |= uint8_t(1u << (code % 8)); }
  static bool getBit(const uint8_t *bits, int code) { return (bits[code / 8] >> (code % 8)) & 1; }
  static int copyBits(void *arg, unsigned size, const uint8_t *bits, size_t have)
  {
    const size_t n = size < have ? size : have;
    if (n)
      memcpy(arg, bits, n);
    return int(n);
  }
  int copyStr(void *arg, unsigned size)
  {
    const size_t len = name.size() + 1;
    const size_t n = size < len ? size : len;
    memcpy(arg, name.c_str(), n);
    return int(n);
  }
  // The input core drops events of codes the device does not report.
  void apply(const input_event &ev)
  {
    if (ev.type == EV_KEY && ev.code <= KEY_MAX && getBit(keyBits, ev.code))
      pendingKeys[ev.code] = ev.value != 0;
    else if (ev.type == EV_ABS && ev.code <= ABS_MAX && getBit(absBits, ev.code))
      pendingAbs[ev.code] = ev.value;
    else if (ev.type == EV_SYN && ev.code == SYN_REPORT)
    {
      for (auto &[code, down] : pendingKeys)
        if (down)
          setBit(keyState, code);
        else
          keyState[code / 8] &= uint8_t(~(1u << (code % 8)));
      for (auto &[code, value] : pendingAbs)
        abs[code].value = value;
      pendingKeys.clear();
    }
  }

  uint8_t evBits[EV_BYTES] = {}, keyBits[KEY_BYTES] = {}, absBits[ABS_BYTES] = {}, relBits[REL_BYTES] = {};
  uint8_t keyState[KEY_BYTES] = {};
  input_absinfo abs[ABS_MAX + 1] = {};
  std::map<int, bool> pendingKeys;
  std::map<int, int> pendingAbs;
};

// One event record; frame() ends a list with SYN_REPORT.
inline input_event ev(int type, int code, int value)
{
  input_event e = {};
  e.type = uint16_t(type), e.code = uint16_t(code), e.value = value;
  return e;
}
inline std::vector<input_event> frame(std::vector<input_event> evs)
{
  evs.push_back(ev(EV_SYN, SYN_REPORT, 0));
  return evs;
}

// The nodes by path, served through the room's EvdevIo table while installed. Descriptors are numbers
// far above any real one.
class FakeEvdevNodes
{
public:
  FakeEvdevNodes() { current() = this; }
  ~FakeEvdevNodes()
  {
    restore();
    current() = nullptr;
  }
  void install() { HumanInput::evdev_io = HumanInput::EvdevIo{&f_open, &f_close, &f_stat, &f_ioctl}; }
  void restore() { HumanInput::evdev_io = HumanInput::evdev_system_io; }

  FakeEvdevNode &add(FakeEvdevNode n)
  {
    auto &slot = nodes[n.path];
    slot.reset(new FakeEvdevNode(std::move(n)));
    return *slot;
  }
  FakeEvdevNode *find(const std::string &p)
  {
    auto it = nodes.find(p);
    return it == nodes.end() ? nullptr : it->second.get();
  }
  // Unplugging: the node is gone, descriptors on it fail from now on.
  void remove(const std::string &p)
  {
    for (auto &[fd, node] : fds)
      if (node && node->path == p)
        node = nullptr;
    nodes.erase(p);
  }
  int openCount() const { return int(fds.size()); }
  int opens = 0, closes = 0;

private:
  static FakeEvdevNodes *&current()
  {
    static FakeEvdevNodes *c = nullptr;
    return c;
  }
  static int f_open(const char *path, int)
  {
    FakeEvdevNodes *s = current();
    FakeEvdevNode *n = s && path ? s->find(path) : nullptr;
    if (!n)
      return errno = ENOENT, -1;
    if (!n->readable)
      return errno = EACCES, -1;
    const int fd = s->nextFd++;
    s->fds[fd] = n;
    s->opens++;
    return fd;
  }
  static int f_close(int fd)
  {
    FakeEvdevNodes *s = current();
    if (!s || !s->fds.erase(fd))
      return errno = EBADF, -1;
    s->closes++;
    return 0;
  }
  static int f_stat(const char *path, struct stat *st)
  {
    FakeEvdevNodes *s = current();
    if (!s || !path || !s->find(path))
      return errno = ENOENT, -1;
    memset(st, 0, sizeof(*st));
    st->st_mode = S_IFCHR | 0660;
    return 0;
  }
  static int f_ioctl(int fd, unsigned long req, void *arg)
  {
    FakeEvdevNodes *s = current();
    if (!s)
      return errno = EBADF, -1;
    auto it = s->fds.find(fd);
    if (it == s->fds.end())
      return errno = EBADF, -1;
    if (!it->second)
      return errno = ENODEV, -1;
    return it->second->ioctl(req, arg);
  }

  std::map<std::string, std::unique_ptr<FakeEvdevNode>> nodes;
  std::map<int, FakeEvdevNode *> fds;
  int nextFd = 1 << 20;
};
} // namespace hid_test
