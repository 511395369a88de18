#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nyvora2/nyLocks.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyThread.h>

// Installed copies of each project for this user, recorded in the user's configuration folder,
// and an index from a file's content hash to the places where installed copies should lie.
class NydStorage
{
public:
  // A file of an installed copy; its folder, the same for thousands of files, is kept once in folders.
  struct File
  {
    uint32_t folder = 0; // index into folders
    NyPath path;
    int64_t mtime = 0;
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
  // Indexes a file of an installed copy by its content hash; the first entry for a folder and path stays.
  void addFile(const std::string &hash, const NyPath &folder, const NyPath &path, int64_t mtime);
  void shutdown();
  void loadProjectNyps(const std::string &project);

  // "$XDG_CONFIG_HOME/Halden/downloads", else the home folder's ".config/Halden/downloads".
  static NyPath chooseStoreFolder();
  // Whether a project name may become a folder of the store.
  static bool isValidProjectName(const std::string &project);
  // Whether a file name has the form of a record the store writes (40 lower-case hex digits).
  static bool isRecordName(const std::string &name);

  NyPath storeFolder;
  std::vector<NyPath> folders;
  std::multimap<std::string, File> filesByHash;
  NyCriticalSection lock;
  ProjectLoader loader;

private:
  void addFileLocked(const std::string &hash, const NyPath &folder, const NyPath &path, int64_t mtime);
  std::atomic<bool> shutDown{false};
};
