#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nyvora2/nyPath.h>

// Writes a whole file beside its target (temporary name, write, fsync, close), then puts it in
// place and fsyncs the folder, so a crash or a full disk never leaves half a file. With
// keepExisting an existing target is left as it is and the result is false. written, when given, sees the
// temporary file's descriptor once its bytes are in, before the sync; false from it fails the save.
bool nyd_save_file_durably(const NyPath &path, const void *data, size_t len, bool keepExisting,
  const std::function<bool(int fd)> &written = nullptr);

// Gives a regular file the executable attribute: execute for owner, group and others (0644 becomes
// 0755). A link is not followed. False, logged, when the file cannot be changed.
bool nyd_make_executable(const NyPath &path);

// Whole-file SHA-1 as lower-case hex; empty when the file cannot be read.
std::string nyd_file_sha1_string(const NyPath &path);
