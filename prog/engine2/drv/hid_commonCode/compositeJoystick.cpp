// The composite joystick: the devices of up to four member drivers shown as one joystick, with one id
// space for their buttons, axes and hats, merged states and per-control names.
#include <humanInput/hiGlobals.h>
#include <humanInput/hiJoyCreate.h>
#include <humanInput/hiJoystick.h>

#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <new>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace HumanInput
{
// One member device ever seen; device is null while it is absent (the record is disconnected).
struct Device
{
  // Borrowed from the member driver that lists it and never deleted here. Each refresh clears it
  // and sets it again if the device is still listed.
  IGenJoystick *device = nullptr;
  bool gamepad = false;
  // Own copies of the texts, so they can still be reported after the device is gone. The struct
  // has no destructor and copies share the pointers, so resetRecords has to free them.
  char *name = nullptr;
  char *devId = nullptr;
  int16_t btnCnt = 0, povCnt = 0, axesCnt = 0;
  // Start of this device's range in the composite id space: composite id = offset + the device's
  // own id.
  int16_t btnOfs = 0, povOfs = 0, axesOfs = 0;

  // A half-open range: with btnOfs 16 and btnCnt 10 it accepts 16 to 25. A count of 0 covers
  // nothing.
  bool coversButton(int id) const { return id >= btnOfs && id < btnOfs + btnCnt; }
  bool coversAxis(int id) const { return id >= axesOfs && id < axesOfs + axesCnt; }
  bool coversPov(int id) const { return id >= povOfs && id < povOfs + povCnt; }
};

static const char *nz(const char *s) { return s ? s : ""; }

// A copy from strmem, or null for an empty text.
static char *dup_or_null(const char *s) { return s && *s ? str_dup(s, strmem) : nullptr; }
static void free_str(char *&s)
{
  if (s)
    strmem->free(s);
  s = nullptr;
}
// Replaces an owned text. An empty or null source stores null, so readers go through nz.
static void set_str(char *&dst, const char *src)
{
  if (dst == src)
    return;
  // Copied before the old text is freed, so src may point into the text being replaced.
  char *copy = dup_or_null(src);
  free_str(dst);
  dst = copy;
}

static bool is_x360(const char *id) { return id && vd_stricmp(id, "x360") == 0; }

// Presents the member devices as one joystick. Queries by id find the records covering that id,
// subtract the record's offset and ask the device itself; getRawState and getPovHatAngle instead
// read the state that updateDevices merged.
class CompositeJoystickDevice final : public IGenJoystick
{
public:
  // Upper bounds of the name tables and not the number of controls present. Controls beyond them
  // get no name.
  static constexpr int MAX_BUTTONS = ButtonBits::FULL_SZ, MAX_AXES = 64, MAX_POVS = JoystickRawState::MAX_POV_HATS;

  std::vector<Device> devices;
  JoystickRawState state;
  IGenJoystickClient *client = nullptr;
  char *buttonNames[MAX_BUTTONS];
  char *axisNames[MAX_AXES];
  char *povNames[MAX_POVS];
  int buttonCount = 0, axisCount = 0, povHatCount = 0;
  // Record of the first x360 pad found in the last refresh, or -1. Later x360 pads take over its
  // offsets, so all of them drive the same ids.
  int x360DevIdx = -1;
  // An index into devices, or negative for all of them.
  int rumbleTargetIdx = -1;

  // Fills every table entry, so each id has a name before any device is seen. setupControlNames
  // replaces the entries that devices cover.
  CompositeJoystickDevice()
  {
    char buf[32];
    for (int i = 0; i < MAX_BUTTONS; i++)
      snprintf(buf, sizeof(buf), "Button%d", i + 1), buttonNames[i] = str_dup(buf, strmem);
    for (int i = 0; i < MAX_AXES; i++)
      snprintf(buf, sizeof(buf), "Axis%d", i + 1), axisNames[i] = str_dup(buf, strmem);
    for (int i = 0; i < MAX_POVS; i++)
      snprintf(buf, sizeof(buf), "POV%d", i + 1), povNames[i] = str_dup(buf, strmem);
  }
  ~CompositeJoystickDevice()
  {
    resetRecords();
    for (char *&n : buttonNames)
      free_str(n);
    for (char *&n : axisNames)
      free_str(n);
    for (char *&n : povNames)
      free_str(n);
  }
  // Forgets absent devices as well, so record indices start from 0 again. Counts and x360DevIdx
  // keep their old values until a refresh, which is why resetDevicesList runs one straight away.
  void resetRecords()
  {
    for (Device &d : devices)
    {
      free_str(d.name);
      free_str(d.devId);
    }
    devices.clear();
  }
  int getNumDevices() const { return int(devices.size()); }

  const char *getName() const override { return "CompositeJoystick"; }
  const char *getDeviceID() const override { return "composite"; }
  bool getDeviceDesc(DataBlock &) const override { return false; }
  unsigned short getUserId() const override { return 0; }
  const JoystickRawState &getRawState() const override { return state; }
  void setClient(IGenJoystickClient *cli) override
  {
    swap_device_client(client, cli, this);
  }
  IGenJoystickClient *getClient() const override { return client; }
  int getButtonCount() const override { return buttonCount; }
  const char *getButtonName(int i) const override { return i >= 0 && i < MAX_BUTTONS ? buttonNames[i] : "?"; }
  int getAxisCount() const override { return axisCount; }
  const char *getAxisName(int i) const override { return i >= 0 && i < MAX_AXES ? axisNames[i] : "?"; }
  int getPovHatCount() const override { return povHatCount; }
  const char *getPovHatName(int i) const override { return i >= 0 && i < MAX_POVS ? povNames[i] : "?"; }
  // Ignores case and returns the first match. It searches the whole table and not just the ids in
  // use, so the result can be at or above the current control count.
  static int findName(char *const *names, int n, const char *name)
  {
    if (!name)
      return -1;
    for (int i = 0; i < n; i++)
      if (vd_stricmp(names[i], name) == 0)
        return i;
    return -1;
  }
  int getButtonId(const char *name) const override { return findName(buttonNames, MAX_BUTTONS, name); }
  int getAxisId(const char *name) const override { return findName(axisNames, MAX_AXES, name); }
  int getPovHatId(const char *name) const override { return findName(povNames, MAX_POVS, name); }
  // Pads that share ids all receive the limits, so this does not stop at the first match.
  void setAxisLimits(int axis_id, float min_val, float max_val) override
  {
    for (const Device &d : devices)
      if (d.device && d.coversAxis(axis_id))
        d.device->setAxisLimits(axis_id - d.axesOfs, min_val, max_val);
  }
  bool getButtonState(int btn_id) const override
  {
    bool on = false;
    // The device test is needed because a record keeps its last offsets and counts while its
    // device is absent. For shared ids the button is down if it is down on at least one pad.
    for (const Device &d : devices)
      if (d.device && d.coversButton(btn_id))
        on = d.device->getButtonState(btn_id - d.btnOfs) || on;
    return on;
  }
  // Positions of pads sharing an axis add up: 0.5 on one and 0.25 on another read as 0.75.
  float getAxisPos(int axis_id) const override
  {
    float v = 0;
    for (const Device &d : devices)
      if (d.device && d.coversAxis(axis_id))
        v += d.device->getAxisPos(axis_id - d.axesOfs);
    return v;
  }
  int getAxisPosRaw(int axis_id) const override
  {
    int v = 0;
    for (const Device &d : devices)
      if (d.device && d.coversAxis(axis_id))
        v += d.device->getAxisPosRaw(axis_id - d.axesOfs);
    return v;
  }
  // The argument is a hat id despite its name. The answer comes from the merged state, so it is as
  // old as the last updateDevices call.
  int getPovHatAngle(int axis_id) const override
  {
    VES_ASSERT_RETURN(axis_id >= 0 && axis_id < JoystickRawState::MAX_POV_HATS, -1);
    return state.povValues[axis_id];
  }
  bool isStickDeadZoneSetupSupported() const override { return true; }
  // Translates twice: the axis id goes to the device as its own id, and the button it returns is
  // moved into the composite button range. With axesOfs 6 and btnOfs 10, axis 8 is asked as 2, and
  // an answer of 3 becomes 13. The first connected device covering the axis decides.
  int getPairedButtonForAxis(int axis_id) const override
  {
    for (const Device &d : devices)
      if (d.device && d.coversAxis(axis_id))
      {
        int r = d.device->getPairedButtonForAxis(axis_id - d.axesOfs);
        return r < 0 ? -1 : r + d.btnOfs;
      }
    return -1;
  }
  int getPairedAxisForButton(int btn_id) const override
  {
    for (const Device &d : devices)
      if (d.device && d.coversButton(btn_id))
      {
        int r = d.device->getPairedAxisForButton(btn_id - d.btnOfs);
        // Adding the offset to a negative answer would turn "none" into a plausible id, so that
        // case is passed on as -1.
        return r < 0 ? -1 : r + d.axesOfs;
      }
    return -1;
  }
  int getJointAxisForAxis(int axis_id) const override
  {
    for (const Device &d : devices)
      if (d.device && d.coversAxis(axis_id))
      {
        int r = d.device->getJointAxisForAxis(axis_id - d.axesOfs);
        return r < 0 ? -1 : r + d.axesOfs;
      }
    return -1;
  }
  // Calls f for every connected device when no target is chosen, otherwise for the chosen record
  // alone. A target that is out of range or absent means no call at all, not a fallback to the
  // others.
  template <class F>
  void forTargets(F f)
  {
    if (rumbleTargetIdx < 0)
    {
      for (Device &d : devices)
        if (d.device)
          f(d.device);
    }
    else if (rumbleTargetIdx < getNumDevices() && devices[rumbleTargetIdx].device)
      f(devices[rumbleTargetIdx].device);
  }
  void doRumble(float l, float r) override
  {
    forTargets([&](IGenJoystick *j) { j->doRumble(l, r); });
  }
  void setLight(bool set, unsigned char r, unsigned char g, unsigned char b) override
  {
    forTargets([&](IGenJoystick *j) { j->setLight(set, r, g, b); });
  }
  bool isConnected() override
  {
    for (Device &d : devices)
      if (d.device && d.device->isConnected())
        return true;
    return false;
  }

  void setupControlNames(int k, ICompositeLocalization *loc);
};

// "Button7" or "Button 7" with the generic part cut (cut = its length), else null.
static const char *generic_tail(const char *name, const char *base, int cut)
{
  // After a match the first cut characters are known to exist, so name[cut] is readable, at worst
  // the terminator. "Button" alone and "ButtonA" both return null and are then treated as whole
  // names.
  if (strncmp(name, base, size_t(cut)) != 0)
    return nullptr;
  char c = name[cut];
  return (c == ' ' || (c >= '0' && c <= '9')) ? name + cut : nullptr;
}

// Writes the display text for one control. "Button7" is looked up under kind and has "7" appended
// to the answer, whereas a name without a number is looked up whole under kind 0. Without a
// localisation object the base text is copied as it is.
static void localise(char *out, int sz, ICompositeLocalization *loc, const char *base, const char *generic, int cut, int kind)
{
  if (!loc)
  {
    snprintf(out, size_t(sz), "%s", base);
    return;
  }
  if (const char *tail = generic_tail(base, generic, cut))
    snprintf(out, size_t(sz), "%s%s", nz(loc->getLocalizedName(kind, base)), tail);
  else
    snprintf(out, size_t(sz), "%s", nz(loc->getLocalizedName(0, base)));
}

// Writes the names for record k into the shared tables at the record's offsets. It depends on
// x360DevIdx and the total number of records, so a refresh calls it only after all devices are
// placed.
void CompositeJoystickDevice::setupControlNames(int k, ICompositeLocalization *loc)
{
  Device &d = devices[k];
  if (!d.device)
    return;
  // A copy: the localisation may answer every call from one buffer.
  char devName[256];
  snprintf(devName, sizeof(devName), "%s", nz(d.name));
  if (loc)
  {
    const char *l = loc->getLocalizedName(1, devName);
    if (l && *l)
      snprintf(devName, sizeof(devName), "%s", l);
  }
  if (k != x360DevIdx && is_x360(d.devId))
    return; // shares the first x360 pad's ids and names
  // The first record, if it is a gamepad, and a sole device go unprefixed; others carry their
  // record number. Absent records count here as well.
  const bool prefix = !((k == 0 && d.gamepad) || getNumDevices() == 1);

  char base[256], text[256], full[600];
  // Gamepads supply their own button names, while other devices are numbered from 1 within the
  // device. For record 1 with btnOfs 16 and no localisation, composite button 16 becomes
  // "C2:Button1".
  for (int i = 0; i < d.btnCnt && d.btnOfs + i < MAX_BUTTONS; i++)
  {
    if (d.gamepad)
      snprintf(base, sizeof(base), "%s", nz(d.device->getButtonName(i)));
    else
      snprintf(base, sizeof(base), "Button%d", i + 1);
    localise(text, sizeof(text), loc, base, "Button", 6, 4);
    if (prefix)
      snprintf(full, sizeof(full), "C%d:%s", k + 1, text);
    set_str(buttonNames[d.btnOfs + i], prefix ? full : text);
  }
  // Axis names also carry the device name, giving the form "C2:devName:Axis 1" for the second
  // record.
  for (int i = 0; i < d.axesCnt && d.axesOfs + i < MAX_AXES; i++)
  {
    if (d.gamepad)
      snprintf(base, sizeof(base), "%s", nz(d.device->getAxisName(i)));
    else
      snprintf(base, sizeof(base), "Axis %d", i + 1);
    localise(text, sizeof(text), loc, base, "Axis", 4, 2);
    if (prefix)
      snprintf(full, sizeof(full), "C%d:%s:%s", k + 1, devName, text);
    set_str(axisNames[d.axesOfs + i], prefix ? full : text);
  }
  for (int i = 0; i < d.povCnt && d.povOfs + i < MAX_POVS; i++)
  {
    if (d.gamepad)
      snprintf(base, sizeof(base), "%s", nz(d.device->getPovHatName(i)));
    else
      snprintf(base, sizeof(base), "POV%d", i + 1);
    localise(text, sizeof(text), loc, base, "POV", 3, 3);
    if (prefix)
      snprintf(full, sizeof(full), "C%d:%s", k + 1, text);
    set_str(povNames[d.povOfs + i], prefix ? full : text);
  }
}

namespace
{
// The concrete type behind create. destroy casts back to it, which is valid because create makes
// no other type.
struct CompositeDriverImpl final : CompositeJoystickClassDriver
{
  CompositeDriverImpl() = default;
  ~CompositeDriverImpl() = default;
};
} // namespace

// The object has to be ended with destroy, which deletes it.
CompositeJoystickClassDriver *CompositeJoystickClassDriver::create() { return new CompositeDriverImpl; }

CompositeJoystickClassDriver::CompositeJoystickClassDriver() :
  compositeDevice(new CompositeJoystickDevice), lastUpdateTicks(ref_time_ticks())
{}

CompositeJoystickClassDriver::~CompositeJoystickClassDriver() { delete compositeDevice; }

// Null and already registered drivers are ignored. A driver that finds no free slot is only
// logged: it is not kept, so destroy will not reach it either.
void CompositeJoystickClassDriver::addClassDrv(IGenJoystickClassDrv *drv, bool gamepad)
{
  if (!drv)
    return;
  for (const Slot &s : classDrv)
    if (s.drv == drv)
      return;
  for (Slot &s : classDrv)
    if (!s.drv)
    {
      s.drv = drv;
      s.gamepad = gamepad;
      deviceConfigChanged = true;
      refreshCompositeDevicesList();
      return;
    }
  debug("[ERROR] CompositeJoystickClassDriver: Too many class drivers.");
}

// Rebuilds the id space from what the member drivers list now. Records are kept for absent devices
// so that a returning one gets its old index back, but the offsets are handed out afresh in slot
// order and may shift.
void CompositeJoystickClassDriver::refreshCompositeDevicesList()
{
  bool gamepadFound = false;
  if (CompositeJoystickDevice *cd = compositeDevice)
  {
    // A null device marks a record as free to be claimed in this pass. That also lets two
    // identical devices take two separate records.
    for (Device &d : cd->devices)
      d.device = nullptr;
    cd->buttonCount = cd->axisCount = cd->povHatCount = 0;
    cd->x360DevIdx = -1;

    for (const Slot &s : classDrv)
    {
      if (!s.drv)
        continue;
      for (int i = 0, n = s.drv->getDeviceCount(); i < n; i++)
      {
        IGenJoystick *joy = s.drv->getDevice(i);
        if (!joy)
          continue;
        const char *id = joy->getDeviceID();
        int k = -1;
        for (int r = 0; r < cd->getNumDevices() && k < 0; r++)
        {
          const Device &d = cd->devices[r];
          // Matches a free record by device id, ignoring case. A gamepad may also take over any
          // free gamepad record, so swapping one pad model for another keeps the index.
          if (!d.device && (vd_stricmp(nz(d.devId), nz(id)) == 0 || (d.gamepad && s.gamepad)))
            k = r;
        }
        if (k < 0)
        {
          k = cd->getNumDevices();
          cd->devices.emplace_back();
        }
        // Taken only after emplace_back, since growing the vector would leave an earlier reference
        // dangling.
        Device &d = cd->devices[k];
        if (cd->x360DevIdx < 0 && is_x360(id))
          cd->x360DevIdx = k;
        // Only the first x360 pad and devices of other kinds claim new ids. If that pad has 14
        // buttons at offset 0, a second one also gets offset 0, and the next joystick starts at 14
        // and not at 28.
        if (k == cd->x360DevIdx || !is_x360(id))
        {
          d.btnOfs = int16_t(cd->buttonCount);
          d.povOfs = int16_t(cd->povHatCount);
          d.axesOfs = int16_t(cd->axisCount);
          cd->buttonCount += joy->getButtonCount();
          cd->povHatCount += joy->getPovHatCount();
          cd->axisCount += joy->getAxisCount();
        }
        else
        {
          const Device &owner = cd->devices[cd->x360DevIdx];
          d.btnOfs = owner.btnOfs;
          d.povOfs = owner.povOfs;
          d.axesOfs = owner.axesOfs;
        }
        d.device = joy;
        // Name and id are copied because they have to remain readable after the device has gone.
        set_str(d.name, joy->getName());
        set_str(d.devId, id);
        d.gamepad = s.gamepad;
        d.btnCnt = int16_t(joy->getButtonCount());
        d.povCnt = int16_t(joy->getPovHatCount());
        d.axesCnt = int16_t(joy->getAxisCount());
      }
      if (s.gamepad && s.drv->getDeviceCount() != 0)
        gamepadFound = true;
    }
    // A separate pass, because the choice of prefix needs the final number of records.
    for (int k = 0; k < cd->getNumDevices(); k++)
      cd->setupControlNames(k, locClient);
  }
  gamepadPresent = gamepadFound;
}

// Unlike a plain refresh this drops the records of absent devices, so stored record indices are no
// longer valid afterwards.
void CompositeJoystickClassDriver::resetDevicesList()
{
  if (compositeDevice)
    compositeDevice->resetRecords();
  refreshCompositeDevicesList();
}

// The object is kept as a pointer and used on every refresh. With refresh false the present names
// stay until the next one.
void CompositeJoystickClassDriver::setLocClient(ICompositeLocalization *loc, bool refresh)
{
  locClient = loc;
  if (refresh)
    refreshCompositeDevicesList();
}

// Stored without a check; forTargets tests the index at each use, so a target may be set before
// its device appears.
void CompositeJoystickClassDriver::setRumbleTargetRealDevIdx(int idx)
{
  if (compositeDevice)
    compositeDevice->rumbleTargetIdx = idx;
}

// With records set it counts absent devices too, which is the range the real_dev_idx arguments run
// over. Otherwise it counts what the drivers list at present.
int CompositeJoystickClassDriver::getRealDeviceCount(bool records) const
{
  if (records)
    return compositeDevice ? compositeDevice->getNumDevices() : 0;
  int n = 0;
  for (const Slot &s : classDrv)
    if (s.drv)
      n += s.drv->getDeviceCount();
  return n;
}

// Uses the caller's real_dev_idx and compositeDevice by name, and hands ret over as the value to
// return when the index is out of range.
#define CHECK_REAL_DEV_IDX(ret) \
  VES_ASSERT_RETURN(real_dev_idx >= 0 && real_dev_idx < compositeDevice->getNumDevices(), ret)

const char *CompositeJoystickClassDriver::getRealDeviceName(int real_dev_idx) const
{
  CHECK_REAL_DEV_IDX("");
  return nz(compositeDevice->devices[real_dev_idx].name);
}

const char *CompositeJoystickClassDriver::getRealDeviceID(int real_dev_idx) const
{
  CHECK_REAL_DEV_IDX("");
  return nz(compositeDevice->devices[real_dev_idx].devId);
}

// An absent device still succeeds: the block then holds "disconnected" and the last known name, id
// and ranges.
bool CompositeJoystickClassDriver::getRealDeviceDesc(int real_dev_idx, DataBlock &blk) const
{
  CHECK_REAL_DEV_IDX(false);
  const Device &d = compositeDevice->devices[real_dev_idx];
  if (d.device)
  {
    // A device without a description may have left something in the block, so it is emptied. The
    // common fields are written afterwards for that reason.
    if (!d.device->getDeviceDesc(blk))
      blk.clearData();
  }
  else
  {
    blk.clearData();
    blk.setBool("disconnected", true);
  }
  blk.setStr("name", nz(d.name));
  blk.setStr("devId", nz(d.devId));
  blk.setInt("btnOfs", d.btnOfs);
  blk.setInt("btnCnt", d.btnCnt);
  blk.setInt("axesOfs", d.axesOfs);
  blk.setInt("axesCnt", d.axesCnt);
  return true;
}

// The name the device itself uses, without the localisation and "C2:" prefix that getAxisName
// shows. It is null for a device that is absent.
const char *CompositeJoystickClassDriver::getNativeAxisName(int axis_id) const
{
  if (axis_id < 0 || !compositeDevice)
    return nullptr;
  for (const Device &d : compositeDevice->devices)
    if (d.coversAxis(axis_id))
      return d.device ? d.device->getAxisName(axis_id - d.axesOfs) : nullptr;
  return nullptr;
}

const char *CompositeJoystickClassDriver::getNativeButtonName(int btn_id) const
{
  if (btn_id < 0 || !compositeDevice)
    return nullptr;
  for (const Device &d : compositeDevice->devices)
    if (d.coversButton(btn_id))
      return d.device ? d.device->getButtonName(btn_id - d.btnOfs) : nullptr;
  return nullptr;
}

// Shared search behind the three remapAbs calls. It returns the id within the device and stores
// the record index; if nothing covers the id, both are -1. For a record at offset 16, id 19
// becomes 3. Where pads share ids, the first record wins.
template <class Cover, class Ofs>
static int remap_abs(const CompositeJoystickDevice *cd, int abs_id, int &real_dev_idx, Cover cover, Ofs ofs)
{
  if (cd)
    for (int k = 0; k < cd->getNumDevices(); k++)
      if (cover(cd->devices[k], abs_id))
      {
        real_dev_idx = k;
        return abs_id - ofs(cd->devices[k]);
      }
  real_dev_idx = -1;
  return -1;
}

int CompositeJoystickClassDriver::remapAbsButtonId(int abs_id, int &real_dev_idx) const
{
  return remap_abs(
    compositeDevice, abs_id, real_dev_idx, [](const Device &d, int id) { return d.coversButton(id); },
    [](const Device &d) { return int(d.btnOfs); });
}
int CompositeJoystickClassDriver::remapAbsAxisId(int abs_id, int &real_dev_idx) const
{
  return remap_abs(
    compositeDevice, abs_id, real_dev_idx, [](const Device &d, int id) { return d.coversAxis(id); },
    [](const Device &d) { return int(d.axesOfs); });
}
int CompositeJoystickClassDriver::remapAbsPovHatId(int abs_id, int &real_dev_idx) const
{
  return remap_abs(
    compositeDevice, abs_id, real_dev_idx, [](const Device &d, int id) { return d.coversPov(id); },
    [](const Device &d) { return int(d.povOfs); });
}

// The reverse of remapAbsButtonId. Only the device index is checked, so the caller has to pass a
// rel_id within that device's range.
int CompositeJoystickClassDriver::remapRelButtonId(int rel_id, int real_dev_idx) const
{
  if (!compositeDevice || real_dev_idx < 0 || real_dev_idx >= compositeDevice->getNumDevices())
    return -1;
  return rel_id + compositeDevice->devices[real_dev_idx].btnOfs;
}
int CompositeJoystickClassDriver::remapRelAxisId(int rel_id, int real_dev_idx) const
{
  if (!compositeDevice || real_dev_idx < 0 || real_dev_idx >= compositeDevice->getNumDevices())
    return -1;
  return rel_id + compositeDevice->devices[real_dev_idx].axesOfs;
}
int CompositeJoystickClassDriver::remapRelPovHatId(int rel_id, int real_dev_idx) const
{
  if (!compositeDevice || real_dev_idx < 0 || real_dev_idx >= compositeDevice->getNumDevices())
    return -1;
  return rel_id + compositeDevice->devices[real_dev_idx].povOfs;
}

bool CompositeJoystickClassDriver::isAxisDigital(int axis_id) const
{
  if (axis_id < 0 || !compositeDevice)
    return false;
  // Treats the last two axes per hat as digital, which relies on devices listing their hat axes at
  // the end. With axesOfs 6, axesCnt 8 and povCnt 1 the limit is 12, so axes 12 and 13 are digital
  // and 6 to 11 are not.
  for (const Device &d : compositeDevice->devices)
    if (d.coversAxis(axis_id))
      return axis_id >= d.axesOfs + d.axesCnt - 2 * d.povCnt;
  return false;
}

void CompositeJoystickClassDriver::enable(bool on)
{
  enabled = on;
  stg_joy.enabled = on;
  // Restarts the clock, so the time before this call is not added to button hold times by the next
  // update.
  lastUpdateTicks = ref_time_ticks();
}

void CompositeJoystickClassDriver::acquireDevices()
{
  for (const Slot &s : classDrv)
    if (s.drv)
      s.drv->acquireDevices();
  // Acquiring can change what the drivers list, so the records are rebuilt afterwards.
  refreshCompositeDevicesList();
}

void CompositeJoystickClassDriver::unacquireDevices()
{
  for (const Slot &s : classDrv)
    if (s.drv)
      s.drv->unacquireDevices();
  refreshCompositeDevicesList();
}

void CompositeJoystickClassDriver::destroy()
{
  // Has to come first, while the slots still hold their drivers and the composite device exists.
  unacquireDevices();
  stg_joy.devicesPresent = false;
  for (Slot &s : classDrv)
  {
    if (s.drv)
      s.drv->destroy();
    s = Slot();
  }
  delete compositeDevice;
  // The destructor deletes compositeDevice again, which is harmless only because it is null by
  // then.
  compositeDevice = nullptr;
  // The object is gone after this line, so nothing may follow that touches a member.
  delete static_cast<CompositeDriverImpl *>(this);
}

// Updates the member drivers, rebuilds the records if a device list changed, then merges the raw
// states into one. The merged state is published to raw_state_joy before the client is told.
void CompositeJoystickClassDriver::updateDevices()
{
  // Microseconds since the previous update or enable call. It feeds the hold times below.
  const int interval = get_time_usec(lastUpdateTicks);
  lastUpdateTicks = ref_time_ticks();
  // The flag describes this update only, so a change noted by addClassDrv is visible just until
  // here.
  deviceConfigChanged = false;
  const bool mainThread = is_main_thread();

  for (const Slot &s : classDrv)
  {
    if (!s.drv)
      continue;
    s.drv->updateDevices();
    // Lists are rebuilt on the main thread only. On another thread the update goes on with the
    // devices already known.
    if (s.drv->isDeviceConfigChanged() && mainThread)
    {
      s.drv->refreshDeviceList();
      if (s.drv->getDeviceCount() > 0)
        s.drv->enable(true);
      // A refreshed list may contain new devices that have never been given the stored scales.
      // Entries 0 and 1 are for main pads, 2 and 3 for the others.
      for (int stick = 0; stick < 2; stick++)
      {
        s.drv->setStickDeadZoneScale(stick, true, stickDeadZoneScale[stick]);
        s.drv->setStickDeadZoneScale(stick, false, stickDeadZoneScale[stick + 2]);
      }
      deviceConfigChanged = true;
    }
  }
  if (deviceConfigChanged && mainThread)
    refreshCompositeDevicesList();
  if (!compositeDevice)
    return;

  JoystickRawState &st = compositeDevice->state;
  // Pointers to the eight axis fields, so that saving, clearing, adding and comparing can be
  // loops.
  int *axes[8] = {&st.x, &st.y, &st.z, &st.rx, &st.ry, &st.rz, &st.slider[0], &st.slider[1]};
  int oldAxes[8];
  for (int a = 0; a < 8; a++)
    oldAxes[a] = *axes[a], *axes[a] = 0;
  // Saved before the buttons are cleared, because the press detection and hold times below compare
  // the two.
  st.buttonsLast = st.buttons;
  memcpy(st.povValuesLast, st.povValues, sizeof(st.povValues));
  // -1 stands for a hat that is not pressed; 0 would be a direction.
  for (int &p : st.povValues)
    p = -1;
  st.buttons.reset();

  for (const Device &d : compositeDevice->devices)
  {
    if (!d.device)
      continue;
    const JoystickRawState &m = d.device->getRawState();
    // Buttons are placed at the record's offset: button 3 of a device with btnOfs 16 sets bit 19.
    // Those beyond the bit set's size are dropped.
    for (int j = 0; j < d.btnCnt && d.btnOfs + j < ButtonBits::FULL_SZ; j++)
      if (m.buttons.get(unsigned(j)))
        st.buttons.set(unsigned(d.btnOfs + j));
    for (int h = 0, n = d.device->getPovHatCount(); h < n && d.povOfs + h < JoystickRawState::MAX_POV_HATS; h++)
      if (h < JoystickRawState::MAX_POV_HATS)
        st.povValues[d.povOfs + h] = m.povValues[h];
    // Unlike buttons, the axes are added field by field without offsets, so the x of every device
    // lands in the same x.
    const int mAxes[8] = {m.x, m.y, m.z, m.rx, m.ry, m.rz, m.slider[0], m.slider[1]};
    for (int a = 0; a < 8; a++)
      *axes[a] += mAxes[a];
  }

  bool changed = st.buttons != st.buttonsLast;
  for (int a = 0; a < 8; a++)
    changed = changed || *axes[a] != oldAxes[a];
  // Hold time starts at 0 in the update that sees the press and grows from the next one, since the
  // loop below covers only buttons that were already down. At 16 ms per update it reads 0, 16, 32.
  if (st.buttons != st.buttonsLast)
    for (int b : st.getNewButtonsClicked())
      st.holdTimeMs[b] = 0;
  for (int b : st.buttonsLast)
    st.holdTimeMs[b] = int16_t(st.holdTimeMs[b] + interval / 1000);

  // Hold times advance even if nothing else moved, so they are copied on their own and the client
  // is not called.
  if (!changed)
  {
    memcpy(raw_state_joy.holdTimeMs, st.holdTimeMs, sizeof(st.holdTimeMs));
    return;
  }
  // Published first, so a client that reads the global state inside stateChanged sees the new
  // values.
  raw_state_joy = st;
  if (compositeDevice->client)
    compositeDevice->client->stateChanged(compositeDevice, 0);
}

IGenJoystick *CompositeJoystickClassDriver::getDevice(int idx) const { return idx == 0 ? compositeDevice : nullptr; }

IGenJoystick *CompositeJoystickClassDriver::getDeviceByUserId(unsigned short userId) const
{
  VES_ASSERT(userId == 0);
  return compositeDevice;
}

void CompositeJoystickClassDriver::useDefClient(IGenJoystickClient *cli)
{
  VES_ASSERT_RETURN(compositeDevice);
  client = cli;
  compositeDevice->setClient(cli);
}

IGenJoystick *CompositeJoystickClassDriver::getDefaultJoystick() { return compositeDevice; }

IGenJoystickClassDrv *CompositeJoystickClassDriver::setSecondaryClassDrv(IGenJoystickClassDrv *)
{
  // Members join through addClassDrv, so a secondary driver has no meaning here.
  VES_ASSERT(0);
  return nullptr;
}

// Pads of the kinds that take the gamepad dead zones.
static bool is_main_dev(IGenJoystick *joy)
{
  const char *id = joy->getDeviceID();
  return id && (strcmp(id, "x360") == 0 || strcmp(id, "ds4") == 0);
}

float CompositeJoystickClassDriver::getStickDeadZoneScale(int stick_idx, bool main_dev) const
{
  VES_ASSERT_RETURN(stick_idx>=0 && stick_idx<2, 0.0f);
  // Main pads use entries 0 and 1, other devices 2 and 3: stick 1 of a non-main device is entry 3.
  return stickDeadZoneScale[main_dev ? stick_idx : stick_idx + 2];
}

void CompositeJoystickClassDriver::setStickDeadZoneScale(int stick_idx, bool main_dev, float scale)
{
  VES_ASSERT_RETURN(stick_idx>=0 && stick_idx<2);
  // Stored before any device is touched, so updateDevices can give the same scale to devices that
  // appear later.
  stickDeadZoneScale[main_dev ? stick_idx : stick_idx + 2] = scale;
  if (!compositeDevice)
    return;
  for (const Slot &s : classDrv)
    if (s.drv && s.drv->isStickDeadZoneSetupSupported())
      for (int i = 0, n = s.drv->getDeviceCount(); i < n; i++)
        if (IGenJoystick *joy = s.drv->getDevice(i))
          if (is_main_dev(joy) == main_dev)
            joy->setStickDeadZoneScale(stick_idx, scale);
}

// Asks the first listed device of the wanted class, or only joy if one is given.
float CompositeJoystickClassDriver::getStickDeadZoneAbs(int stick_idx, bool main_dev, IGenJoystick *joy) const
{
  if (!compositeDevice)
    return 0.0f;
  for (const Slot &s : classDrv)
    if (s.drv && s.drv->isStickDeadZoneSetupSupported())
      for (int i = 0, n = s.drv->getDeviceCount(); i < n; i++)
      {
        IGenJoystick *d = s.drv->getDevice(i);
        if (d && (!joy || d == joy) && is_main_dev(d) == main_dev)
          return d->getStickDeadZoneAbs(stick_idx);
      }
  // With no matching device, a driver that has none connected can still answer for itself. The
  // final fallback is no dead zone.
  for (const Slot &s : classDrv)
    if (s.drv && s.drv->isStickDeadZoneSetupSupported() && s.drv->getDeviceCount() == 0)
      return s.drv->getStickDeadZoneAbs(stick_idx, main_dev, nullptr);
  return 0.0f;
}
} // namespace HumanInput
