// The physical-device report: what the driver saw of a device, written to the log line by line.
#include "format_store.h"
#include "physical_device_set.h"
#include <kernel/vestaLog.h>
#include <stdio.h>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
#include "device_report_tables.inc"

const char *yes_no(VkBool32 b) { return b ? "yes" : "no"; }

// Appends the names of the set bits, each followed by " | ", then cuts the last separator ("None" when empty).
void flags_text(String &out, uint32_t flags, const char *const *names, int count, const char *unknown = nullptr)
{
  // Cleared first, so callers can reuse one String throughout a loop.
  out.clear();
  for (int i = 0; i < count; ++i)
    if (flags & (1u << i))
    {
      out.append(names[i]);
      out.append(" | ");
    }
  // All bits beyond the named ones share one entry: 0x41 with six memory names gives "Device Local
  // | Unknown". count must stay below 32, since a wider shift is undefined.
  if (unknown && (flags >> count))
  {
    out.append(unknown);
    out.append(" | ");
  }
  // Any appended name leaves at least the three characters of the separator, so a shorter text
  // means that no bit matched.
  if (out.length() >= 3)
    out = String(out.str(), out.length() - 3);
  else
    out.setStr("None");
}

// kind decides how p is read, so it must match the real type of the member; any kind not tested
// for is read as a VkBool32. A negative index prints the name without brackets.
void print_limit(const char *name, int index, const char *kind, const void *p)
{
  char label[96];
  if (index >= 0)
    snprintf(label, sizeof(label), "%s[%d]", name, index);
  else
    snprintf(label, sizeof(label), "%s", name);
  // Formats twice: the first pass turns the label into "maxViewports[0]: %u", the second fills in
  // the value. The label becomes part of a format string, so it must not contain a percent sign.
  if (strcmp(kind, "U32") == 0)
    debug(String(0, "%s: %%u", label).str(), *(const uint32_t *)p);
  else if (strcmp(kind, "I32") == 0)
    debug(String(0, "%s: %%d", label).str(), *(const int32_t *)p);
  else if (strcmp(kind, "U64") == 0)
    debug(String(0, "%s: %%llu", label).str(), (unsigned long long)*(const uint64_t *)p);
  else if (strcmp(kind, "F32") == 0)
    debug(String(0, "%s: %%f", label).str(), (double)*(const float *)p);
  else
    debug(String(0, "%s: %%s", label).str(), yes_no(*(const VkBool32 *)p));
}
} // namespace

void PhysicalDeviceSet::print(const VkPhysicalDeviceProperties &props) const
{
  debug("Device: %s", props.deviceName);
  // The major number starts at bit 22, the minor takes 10 bits and the patch the low 12:
  // 0x00402083 prints as 1.2.131.
  debug("API version: %u.%u.%u", props.apiVersion >> 22, (props.apiVersion >> 12) & 0x3FF, props.apiVersion & 0xFFF);
  // Vulkan leaves the encoding of driverVersion to the vendor; it is shown here in the same split
  // as the API version.
  debug("Driver version: %u.%u.%u", props.driverVersion >> 22, (props.driverVersion >> 12) & 0x3FF, props.driverVersion & 0xFFF);
  debug("VendorID: 0x%X", props.vendorID);
  debug("DeviceID: 0x%X", props.deviceID);
  // Stays in place for device types that the switch does not name.
  const char *type = "Other";
  switch (props.deviceType)
  {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: type = "Integrated GPU"; break;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: type = "Discrete GPU"; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: type = "Virtual GPU"; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: type = "CPU"; break;
    default: break;
  }
  debug("Device Type: %s", type);
  // Room for the prefix, two hex digits per byte and the terminator. Each snprintf below writes
  // from the current terminator and is given only the space that is left.
  char uuid[2 + VK_UUID_SIZE * 2 + 1] = "0x";
  for (uint32_t i = 0; i < VK_UUID_SIZE; ++i)
    snprintf(uuid + strlen(uuid), sizeof(uuid) - strlen(uuid), "%X", props.pipelineCacheUUID[i]);
  debug("Device UUID: %s", uuid);
  print(props.limits);
  const VkPhysicalDeviceSparseProperties &sp = props.sparseProperties;
  debug("residencyStandard2DBlockShape: %s", yes_no(sp.residencyStandard2DBlockShape));
  debug("residencyStandard2DMultisampleBlockShape: %s", yes_no(sp.residencyStandard2DMultisampleBlockShape));
  debug("residencyStandard3DBlockShape: %s", yes_no(sp.residencyStandard3DBlockShape));
  debug("residencyAlignedMipSize: %s", yes_no(sp.residencyAlignedMipSize));
  debug("residencyNonResidentStrict: %s", yes_no(sp.residencyNonResidentStrict));
}

void PhysicalDeviceSet::print(const VkPhysicalDeviceLimits &limits) const
{
  // Each member with its own format: signed and 64-bit members would print wrong through "%u".
#define PRINT_LIMIT(name, kind, count)                                                     \
  if (count == 0)                                                                          \
    print_limit(#name, -1, #kind, &limits.name);                                           \
  else                                                                                     \
    for (int i = 0; i < (count ? count : 1); ++i)                                          \
      print_limit(#name, i, #kind, (const char *)&limits.name + i * (sizeof(limits.name) / (count ? count : 1)));
  // A count of 0 marks a plain member, otherwise the member is an array. The stride is its size
  // divided by the count: a uint32_t[3] of 12 bytes is read at 0, 4 and 8 and labelled [0] to [2].
  // Both branches compile for every member, so the inner conditional avoids a division by zero.
  VK_LIMIT_MEMBERS(PRINT_LIMIT)
#undef PRINT_LIMIT
}

void PhysicalDeviceSet::print(const VkPhysicalDeviceFeatures &f) const
{
// The member name serves as both label and field access, so the printed name cannot drift from the
// value.
#define PRINT_FEATURE(name) debug(#name ": %s", yes_no(f.name));
  VK_FEATURE_MEMBERS(PRINT_FEATURE)
#undef PRINT_FEATURE
}

void PhysicalDeviceSet::print(const Tab<VkQueueFamilyProperties> &families) const
{
  // Listed in the bit order of VkQueueFlagBits, since flags_text uses the bit number as the index.
  static const char *const names[] = {"Graphics", "Compute", "Transfer", "Sparse Binding"};
  String text;
  for (uint32_t i = 0; i < (uint32_t)families.size(); ++i)
  {
    const VkQueueFamilyProperties &q = families[i];
    // The mask drops queue bits above the four names, so a family with only such bits prints
    // "None".
    flags_text(text, q.queueFlags & 0xF, names, 4);
    debug("Queue %u:", i);
    debug("Flags: %s", text);
    debug("Count: %u", q.queueCount);
    debug("Timestamp Valid Bits: %u", q.timestampValidBits);
    debug("Min Image Transfer Granularity: %u, %u, %u", q.minImageTransferGranularity.width, q.minImageTransferGranularity.height,
      q.minImageTransferGranularity.depth);
  }
}

void PhysicalDeviceSet::print(uint32_t index, const VkMemoryType &type) const
{
  // The order follows the bits of VkMemoryPropertyFlagBits. Flags 0x7 print as "Device Local |
  // Host Visible | Host Coherent", and 0 prints as "None".
  static const char *const names[] = {"Device Local", "Host Visible", "Host Coherent", "Host Cached", "Lazily Allocated",
    "Protected"};
  String text;
  flags_text(text, type.propertyFlags, names, 6, "Unknown");
  debug("Memory type %u: %s(0x%08lX), heap %u", index, text, (unsigned long)type.propertyFlags, type.heapIndex);
}

void PhysicalDeviceSet::printHeaps() const
{
  // The second bound keeps the index inside the fixed array, whatever count is stored.
  for (uint32_t i = 0; i < memoryProperties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i)
  {
    const VkMemoryHeap &h = memoryProperties.memoryHeaps[i];
    const char *kind = (h.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) ? "Device Local" : "None";
    // The same size in four units, each rounded down, not parts to be added: an 8 GiB heap prints
    // 8, 8192, 8388608 and 8589934592.
    debug("Heap %i: %s, %llu Gib, %llu Mib, %llu Kib, %llu b", (int)i, kind, (unsigned long long)(h.size >> 30),
      (unsigned long long)(h.size >> 20), (unsigned long long)(h.size >> 10), (unsigned long long)h.size);
  }
}

void PhysicalDeviceSet::formatFlagsToString(String &out, VkFormatFeatureFlags flags)
{
  // One name per feature bit from 0 to 15. An inserted or moved entry would shift the meaning of
  // those after it.
  static const char *const names[] = {"Samplerd Image", "Storage Image", "Storage Image Atomic", "Uniform Texel Buffer",
    "Storage Texel Buffer", "Storage Texel Buffer Atomic", "Vertex Buffer", "Color Attachment", "Color Attachment Blend",
    "Depth Stencil Attachment", "Blit Source", "Blit Destination", "Sampled Image Filter Linear", "Sampled Image Filter Cubic",
    "Transfer Source", "Transfer Destination"};
  // Feature bits above the sixteen named ones are masked off and leave no trace in the text.
  flags_text(out, flags & 0xFFFF, names, 16);
}

void PhysicalDeviceSet::print(const VkFormatProperties *formats, uint32_t count) const
{
  String text;
  for (uint32_t i = 0; i < count; ++i)
  {
    // The array index doubles as the VkFormat value, as core formats are numbered from zero
    // without gaps. The prefix is skipped by its length, so format_name must return a name that
    // carries it: index 9 prints "R8_UNORM".
    const char *name = i < CORE_FORMAT_COUNT ? format_name((VkFormat)i) + strlen("VK_FORMAT_") : "Unknown";
    debug("%s:", name);
    formatFlagsToString(text, formats[i].linearTilingFeatures);
    debug("Linear Layout: %s", text);
    formatFlagsToString(text, formats[i].optimalTilingFeatures);
    debug("Optimal Layout: %s", text);
    formatFlagsToString(text, formats[i].bufferFeatures);
    debug("Buffer Features: %s", text);
  }
}

// Only reads fields of the set, so they must be filled in beforehand, with formatProperties
// holding at least CORE_FORMAT_COUNT entries.
void print_device_report(const PhysicalDeviceSet &set)
{
  debug("Vulkan: considering %s", set.properties.deviceName);
  set.print(set.properties);
  for (uint32_t i = 0; i < set.memoryProperties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i)
    set.print(i, set.memoryProperties.memoryTypes[i]);
  set.printHeaps();
  set.print(set.features);
  set.print(set.queueFamilyProperties);
  set.print(set.formatProperties, CORE_FORMAT_COUNT);
  set.printExt();
}

void PhysicalDeviceSet::printExt() const
{
  debug("VK_EXT_conditional_rendering:");
  debug("conditionalRendering: %s", yes_no(conditionalRendering));
  debug("VK_KHR_imageless_framebuffer:");
  debug("imagelessFramebuffer: %s", yes_no(imagelessFramebuffer));
  debug("memoryBudget: %s", yes_no(memoryBudget));
  // Budget figures mean something only when the device reports them, hence the test. The shift to
  // megabytes comes before the cast to 32 bits, so a 6 GiB budget prints as 6144 instead of losing
  // its high bits.
  if (memoryBudget)
    for (uint32_t i = 0; i < memoryProperties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i)
      debug("Heap %u budget: %u Mb Used: %u Mb", i, (uint32_t)(memoryBudgetProperties.heapBudget[i] >> 20),
        (uint32_t)(memoryBudgetProperties.heapUsage[i] >> 20));
  debug("Raytracing:");
  debug("shaderHeaderSize: %u", shaderHeaderSize);
  debug("maxRecursionDepth: %u", maxRecursionDepth);
  debug("topAccelerationInstanceElementSize: %u", topAccelerationInstanceElementSize);
  debug("WarpSize: %u", WarpSize);
}
} // namespace drv3d_vulkan
