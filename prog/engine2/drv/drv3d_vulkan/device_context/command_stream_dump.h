#pragma once
// The post-mortem of a failed Vulkan call: live resources, how far the GPU got by the execution
// checkpoints, and every retained command of the recent works, each marked executed or not.
#include "device_context.h"

namespace drv3d_vulkan
{
// Printable enumerator names, as the Vulkan headers spell them; "<unknown>" outside the table.
const char *primitive_topology_name(uint32_t value);
const char *index_type_name(uint32_t value);

// Logs the fields of one recorded command (kind byte already read) and returns its payload size.
uint32_t dump_command(uint8_t kind, const uint8_t *payload, const RenderWork &work, const DeviceContext &ctx);

// Points the fatal-error dump at this device context (null: dump nothing).
void install_command_stream_dump(DeviceContext *ctx);
// Undoes the install when it still names this context.
void uninstall_command_stream_dump(DeviceContext *ctx);
} // namespace drv3d_vulkan
