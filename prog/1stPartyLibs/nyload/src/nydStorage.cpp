/*
 * Keeps an index from content hash to files that other installs already hold, so that a copy can
 * be found on disk. Registering a folder writes a small record below the store folder. Loading a
 * project queues its name for the loader thread, which reads the project's records, parses the
 * manifest in each recorded folder and adds the listed files to the index. A look-up walks the
 * copies of one hash and checks them on disk before it offers one. The index is shared between
 * threads under the storage's lock, the queue under the loader's own; without a store folder these
 * steps do nothing.
 */
#include <nyload/nydStorage.h>

#include <nyload/nydNyp.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyBencode.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "nydFileWrite.h"

namespace
{
// Deletes the record alone, never the folder it names; folder is empty when the record itself
// couldn't be decoded.
bool dropBadRecord(const NyPath &folder, const NyPath &record)
{
  NyDebug::out("Folder %s from %s doesn't exist or have no proper .nyp file", folder.c_str(), record.c_str());
  return NyFs::removeFile(record);
}
} // namespace

// ---- ProjectLoader ----

NydStorage::ProjectLoader::~ProjectLoader()
{
  // The stop has to be set before the wait, since action() leaves its loop on nothing else.
  stopEvent.set();
  wait(0xFFFFFFFFu);
  projectQueue.clear();
}

void NydStorage::ProjectLoader::action()
{
  while (!stopEvent.check())
  {
    std::string name;
    bool got = false;
    {
      std::lock_guard<NyCriticalSection> g(lock);
      if (!projectQueue.empty())
      {
        name = projectQueue.front();
        projectQueue.pop_front();
        got = true;
      }
    }
    if (!got)
    {
      stopEvent.wait(100); // polls the queue, but a stop ends the wait at once
      continue;
    }
    // Runs without the queue's lock, so loadProject() can add names while manifests are being
    // parsed.
    storage.loadProjectNyps(name);
    // The manifests parsed here are gone; the window may idle from now on, and the project's own
    // release may have come before this thread was done.
    bool idle;
    {
      std::lock_guard<NyCriticalSection> g(lock);
      idle = projectQueue.empty();
    }
    if (idle)
      nyd_release_idle_memory();
  }
}

// ---- NydStorage ----

NyPath NydStorage::chooseStoreFolder()
{
  // With XDG_CONFIG_HOME=/cfg the result is /cfg/Halden/downloads; when it is unset or empty,
  // .config in the home directory takes its place. An empty result turns the store off.
  NyPath base;
  const char *xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg)
    base = NyPath(std::string(xdg));
  else
  {
    base = NyFs::getHomeDir();
    if (!base.empty())
      base.append(".config");
  }
  if (base.empty())
    return base;
  base.append("Halden");
  base.append("downloads");
  return base;
}

bool NydStorage::isValidProjectName(const std::string &project)
{
  // The name becomes a single path component below the store folder, so separators and the dot
  // names are refused. The explicit length 3 puts the NUL character into the searched set; without
  // it the literal would end before the NUL.
  return !project.empty() && project != "." && project != ".." && project[0] != '~' &&
         project.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Accepts the form registerFolder() gives its record names: 40 lowercase hex digits. Uppercase
// digits fail. findFile() uses the same test to tell whether a hash can be compared with a file's
// SHA-1.
bool NydStorage::isRecordName(const std::string &name)
{
  if (name.size() != 40)
    return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

NydStorage::NydStorage() : storeFolder(chooseStoreFolder()), loader(*this)
{
  if (storeFolder.empty())
  {
    NyDebug::out(".nyp DB folder not used");
    return;
  }
  if (!NyFs::dirExists(storeFolder))
    NyFs::createTree(storeFolder);
  NyDebug::out(".nyp DB folder %s", storeFolder.c_str());
}

NydStorage::~NydStorage() { shutdown(); }

// Signals and returns without waiting for the loader thread; the wait is in the ProjectLoader
// destructor. From here on loadProject() ignores new names.
void NydStorage::shutdown()
{
  shutDown = true;
  loader.stopEvent.set();
}

void NydStorage::registerFolder(const NyPath &folder, const std::string &project)
{
  if (folder.empty() || project.empty() || storeFolder.empty())
    return;
  if (!isValidProjectName(project))
  {
    NyDebug::out("Invalid project name \"%s\" for the .nyp DB", project.c_str());
    return;
  }
  const NyPath projectFolder = NyPath::combine(storeFolder, project);
  // Named by the SHA-1 of the folder's path, so the same folder registered twice for a project
  // leads to the same record.
  const NyPath record = NyPath::combine(projectFolder, nyd_sha1_string(folder.str().data(), folder.str().size()));
  struct stat st;
  // lstat doesn't follow links, so even a dangling link under this name counts as an existing
  // record.
  if (lstat(record.c_str(), &st) == 0)
    return; // a record is never rewritten
  if (!NyFs::dirExists(projectFolder) && !NyFs::createDir(projectFolder))
  {
    NyDebug::out("Couldn't create folder %s", projectFolder.c_str());
    return;
  }
  NyBencoder enc;
  enc.root.at("folder").assign(folder.str());
  std::string text;
  if (enc.save(text))
    nyd_save_file_durably(record, text.data(), text.size(), true);
}

void NydStorage::loadProject(const std::string &project)
{
  if (storeFolder.empty() || shutDown)
    return;
  {
    // Queued before the thread is started, so that a new thread finds the name on its first pass.
    std::lock_guard<NyCriticalSection> g(loader.lock);
    loader.projectQueue.push_back(project);
  }
  if (loader.check())
    loader.start();
}

void NydStorage::loadProjectNyps(const std::string &project)
{
  if (storeFolder.empty())
    return;
  if (!isValidProjectName(project))
  {
    NyDebug::out("Invalid project name \"%s\" for the .nyp DB", project.c_str());
    return;
  }
  const NyPath projectFolder = NyPath::combine(storeFolder, project);
  if (!NyFs::dirExists(projectFolder))
    return;
  for (const NyPath &record : NyFs::findFiles(projectFolder, "*", false))
  {
    // Only what the store itself wrote is read, and deleted when bad.
    if (!isRecordName(record.file().str()))
      continue;
    NyBencode reader;
    if (!reader.decode(record))
    {
      dropBadRecord(NyPath(), record);
      continue;
    }
    const NyPath folder(reader.root.at("folder").s());
    if (folder.empty() || !NyFs::dirExists(folder))
    {
      dropBadRecord(folder, record);
      continue;
    }
    // For folder /games/foo and project foo this is /games/foo/foo.nyp.
    NyPath nypPath = NyPath::combine(folder, project);
    nypPath.setExt(".nyp");
    // Checked on both sides of the parse, which may take long. A stop leaves the record in place
    // and keeps what earlier records added to the index.
    if (loader.stopEvent.check())
      return;
    NydNyp nyp;
    if (!nyd_parse_nyp(nypPath, nyp, 0))
    {
      dropBadRecord(folder, record);
      continue;
    }
    if (loader.stopEvent.check())
      return;
    // Taken after the parse, so look-ups wait for the insertions alone. getDbSize() locks again on
    // this thread, so the lock has to be recursive.
    std::lock_guard<NyCriticalSection> g(lock);
    const size_t before = getDbSize();
    files.reserve(files.size() + nyp.files.size());
    for (const NydNyp::File &f : nyp.files)
      addFileLocked(f.hash, folder, f.path, f.mtime);
    const size_t after = getDbSize();
    if (after > before)
      NyDebug::out("Registered %zu files from %s", after - before, nypPath.c_str());
  }
}

size_t NydStorage::getDbSize() const
{
  std::lock_guard<const NyCriticalSection> g(lock);
  return files.size();
}

void NydStorage::addFile(const std::string &hash, const NyPath &folder, const NyPath &path, int64_t mtime)
{
  std::lock_guard<NyCriticalSection> g(lock);
  addFileLocked(hash, folder, path, mtime);
}

// Copies the text into blocks whose bytes don't move when textBlocks grows, so the returned views
// stay valid. A text that doesn't fit opens a new block and the old remainder is left unused: with
// 10 bytes left, a 41-byte path starts a 65536-byte block and leaves 65495. Call it with the lock
// held.
std::string_view NydStorage::keep(std::string_view text)
{
  const size_t BLOCK = size_t(64) << 10;
  if (text.size() > textLeft)
  {
    const size_t size = std::max(BLOCK, text.size());
    textBlocks.push_back(std::make_unique<char[]>(size));
    textAt = textBlocks.back().get();
    textLeft = size;
  }
  char *at = textAt;
  std::copy(text.begin(), text.end(), at);
  textAt += text.size();
  textLeft -= text.size();
  return std::string_view(at, text.size());
}

void NydStorage::addFileLocked(const std::string &hash, const NyPath &folder, const NyPath &path, int64_t mtime)
{
  // Entries link to each other by 32-bit index and UINT32_MAX ends a chain, so no entry may ever
  // get that index.
  if (files.size() >= UINT32_MAX - 1)
    return;
  // Each folder is stored once and entries refer to it by position, so positions in folders must
  // not change.
  uint32_t at = 0;
  while (at < folders.size() && !(folders[at] == folder))
    ++at;
  if (at == folders.size())
    folders.push_back(folder);
  // The copies of one content stay in the order of their folders and paths, the order they are offered in.
  const std::string_view rel = path.str();
  auto first = firstByHash.find(std::string_view(hash));
  const uint32_t head = first == firstByHash.end() ? UINT32_MAX : first->second;
  // A path already listed for this hash and folder keeps the time it was first added with.
  for (uint32_t i = head; i != UINT32_MAX; i = files[i].next)
    if (files[i].folder == at && files[i].path == rel)
      return;
  // Finds the first entry that sorts after the new one. With copies in /a and /c, adding /b ends
  // with prev at /a and next at /c.
  uint32_t prev = UINT32_MAX, next = head;
  for (; next != UINT32_MAX; prev = next, next = files[next].next)
  {
    const File &f = files[next];
    const NyPath &in = folders[f.folder];
    if (folder < in || (folder == in && rel < f.path))
      break;
  }
  const uint32_t idx = uint32_t(files.size());
  files.push_back(File{at, next, keep(rel), mtime});
  // A new hash gets its own kept key text, as the caller's string may not outlive the map entry.
  // Otherwise the new entry becomes the head or is linked in behind prev.
  if (head == UINT32_MAX)
    firstByHash.emplace(keep(hash), idx);
  else if (prev == UINT32_MAX)
    first->second = idx;
  else
    files[prev].next = idx;
}

// Returns the first copy outside the given folder that passes the checks on disk, or an empty path
// when none does.
NyPath NydStorage::findFile(const std::string &hash, const NyPath &folder, uint64_t size) const
{
  if (storeFolder.empty())
    return NyPath();
  struct Candidate
  {
    NyPath folder, full;
    int64_t mtime;
  };
  // Holds copies of the paths, because the loader thread may change the index once the lock is
  // released.
  std::vector<Candidate> candidates;
  {
    std::lock_guard<const NyCriticalSection> g(lock);
    auto first = firstByHash.find(std::string_view(hash));
    for (uint32_t i = first == firstByHash.end() ? UINT32_MAX : first->second; i != UINT32_MAX; i = files[i].next)
    {
      const File &f = files[i];
      const NyPath &in = folders[f.folder];
      if (!(in == folder))
        candidates.push_back({in, NyPath::combine(in, std::string(f.path)), f.mtime});
    }
  }
  // Checked outside the lock: hashing a large file must not hold up other projects' look-ups.
  for (const Candidate &f : candidates)
  {
    const NyPath &full = f.full;
    struct stat st;
    // The cheap checks come first, so a file is hashed only when its size and time already fit.
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != size)
      continue;
    if (!nyd_compare_file_time(f.mtime, int64_t(st.st_mtime), nyd_is_fat32(f.folder)))
      continue;
    // Same size and time is no proof of the same content; a file whose hash is a SHA-1 text
    // is only offered when its content has that digest.
    if (hash.size() == 40 && NydStorage::isRecordName(hash) && nyd_file_sha1_string(full) != hash)
    {
      NyDebug::out("File %s has the size and time of %s but not its content", full.c_str(), hash.c_str());
      continue;
    }
    return full;
  }
  return NyPath();
}
