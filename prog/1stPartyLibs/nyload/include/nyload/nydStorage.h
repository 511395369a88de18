#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nyvora2/nyLocks.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyThread.h>

// Installed copies of each project for this user, recorded in the user's configuration folder,
// and an index from a file's content hash to the places where installed copies should lie.
class NydStorage
{
public:
  // A file of an installed copy; its folder, the same for thousands of files, is kept once in folders, and
  // its path and content hash once in the store's text.
  struct File
  {
    uint32_t folder = 0;        // index into folders
    uint32_t next = UINT32_MAX; // the next copy of the same content, in the order they are offered in
    std::string_view path;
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
  std::vector<File> files;
  std::unordered_map<std::string_view, uint32_t> firstByHash; // a content's first copy in files

private:
  // The texts that files and firstByHash view, end to end in blocks that never move. Before the loader: its
  // thread may add to them until the loader's end.
  std::vector<std::unique_ptr<char[]>> textBlocks;
  char *textAt = nullptr;
  size_t textLeft = 0;

public:
  NyCriticalSection lock;
  ProjectLoader loader;

private:
  void addFileLocked(const std::string &hash, const NyPath &folder, const NyPath &path, int64_t mtime);
  // A lasting copy of the text, in textBlocks.
  std::string_view keep(std::string_view text);
  std::atomic<bool> shutDown{false};
};
