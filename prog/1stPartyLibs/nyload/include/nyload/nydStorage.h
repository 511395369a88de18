#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include <nyvora2/nyLocks.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyThread.h>

// Installed copies of each project for this user, recorded in the user's configuration folder,
// and an index from a file's content hash to the places where installed copies should lie.
class NydStorage
{
public:
  struct File
  {
    NyPath folder;
    NyPath path;
    int64_t mtime = 0;

    bool operator<(const File &o) const { return folder < o.folder || (folder == o.folder && path < o.path); }
  };

  // Loads the queued projects' manifests in the background.
  class ProjectLoader : public NyBetterThread
  {
  public:
    explicit ProjectLoader(NydStorage &storage) : NyBetterThread("Shared projects loader"), storage(storage) {}
    ~ProjectLoader() override;
    void action() override;

    NydStorage &storage;
    std::list<std::string> projectQueue;
    NyCriticalSection lock;
  };

  NydStorage();
  ~NydStorage();
  NydStorage(const NydStorage &) = delete;
  NydStorage &operator=(const NydStorage &) = delete;

  void registerFolder(const NyPath &folder, const std::string &project);
  void loadProject(const std::string &project);
  // An existing file of that content outside folder (whose own copies are never offered), or an empty path.
  NyPath findFile(const std::string &hash, const NyPath &folder, uint64_t size) const;
  size_t getDbSize() const;
  void shutdown();
  void loadProjectNyps(const std::string &project);

  // "$XDG_CONFIG_HOME/Halden/downloads", else the home folder's ".config/Halden/downloads".
  static NyPath chooseStoreFolder();
  // Whether a project name may become a folder of the store.
  static bool isValidProjectName(const std::string &project);
  // Whether a file name has the form of a record the store writes (40 lower-case hex digits).
  static bool isRecordName(const std::string &name);

  NyPath storeFolder;
  std::map<std::string, std::set<File>> filesByHash;
  NyCriticalSection lock;
  ProjectLoader loader;

private:
  std::atomic<bool> shutDown{false};
};
