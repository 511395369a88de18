#pragma once

// The launcher's own files: the resource pack mounted at the root, or an assets folder of the same name
// read whole into memory. Main thread only.

#include <nyvora2/nyPath.h>

#include <map>

class MemGeneralLoadCB;

class FileManager
{
public:
  explicit FileManager(const char *pack_name);
  ~FileManager();
  FileManager(const FileManager &) = delete;
  FileManager &operator=(const FileManager &) = delete;

  // The stream of the file rewound to its start (shared by every caller of the name), or null.
  MemGeneralLoadCB *getFileHandle(const char *name);
  bool mountVrom(const char *pack_name, const char *mount_folder);
  void unmountVrom(const char *pack_name);
  void clear();

private:
  std::map<NyPath, MemGeneralLoadCB *> files;
};
