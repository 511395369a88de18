#pragma once

namespace folders
{
namespace platform
{
// Creates a location's folder; folders below the shared temporary folder are made private to the user.
bool create_location_dir(const char *path);
// Creates every missing folder of path below root with mode 0700; false when an existing part is a
// link, not a folder, or owned by someone else.
bool make_private_dirs_below(const char *root, const char *path);
} // namespace platform
} // namespace folders
