// The download's local files: the storage map, start priorities, file preparation and the
// check of what is already on disk.
#include "nydProject.h"
#include "nydDownload.h"

#include "nydFileWrite.h"
#include "nydPieceChecker.h"
#include "nydRemoveActions.h"

#include <nyload/nydStorage.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

unsigned storage_idx_to_nyp_idx(int idx, const lt::file_storage &fs)
{
  if (idx < 0 || idx > fs.num_files())
  {
    NyDebug::out("Wrong torrent file index %d", idx);
    return 0;
  }
  unsigned n = 0;
  for (int i = 0; i < idx; i++)
    if (!fs.pad_file_at(lt::file_index_t(i)))
      n++;
  return n;
}

unsigned NydProject::Download::storageIdxToNypIdx(int idx) const
{
  if (storageToNyp.size() != size_t(downloadStorage.num_files()) + 1 || idx < 0 || size_t(idx) >= storageToNyp.size())
    return storage_idx_to_nyp_idx(idx, downloadStorage); // also logs a wrong index
  return storageToNyp[size_t(idx)];
}

int NydProject::Download::nypIdxToStorageIdx(uint64_t idx) const
{
  if (idx > project.manifest.files.size())
  {
    NyDebug::out("Wrong torrent file index %zu", (size_t)idx);
    return 0;
  }
  if (idx == 0)
    return 0;
  if (idx < nypToStorage.size())
    return nypToStorage[size_t(idx)];
  NyDebug::out("End of storage files list reached");
  return 0;
}

namespace
{
// Where libtorrent puts storage file idx: its path below the save path (the project folder's
// parent), or the path itself when it is absolute.
NyPath placeOf(const lt::file_storage &fs, const NyPath &folder, int idx)
{
  return NyPath::makeFullPath(folder.base(), NyPath(fs.file_path(lt::file_index_t(idx)), NyPath::keepTilde));
}

bool placeInside(const NyPath &place, const NyPath &folder) { return folder.isRootOf(place) && !(NyPath(place).simplify() == NyPath(folder).simplify()); }
} // namespace

NyPath NydProject::Download::storageFilePath(int idx) const
{
  NyPath p = placeOf(downloadStorage, project.folder, idx);
  // The manifest's paths are checked when it is read; the storage is built from the same list,
  // and a path that still leads out is never touched.
  if (!placeInside(p, project.folder))
  {
    NyDebug::out("File %s lies outside %s", p.c_str(), project.folder.c_str());
    return NyPath();
  }
  return p;
}

bool NydProject::Download::placesStayInside()
{
  for (int i = 0; i < downloadStorage.num_files(); i++)
  {
    if (downloadStorage.pad_file_at(lt::file_index_t(i)))
      continue;
    const NyPath p = placeOf(downloadStorage, project.folder, i);
    if (placeInside(p, project.folder))
      continue;
    NyDebug::out("File %s lies outside %s; nothing is downloaded", p.c_str(), project.folder.c_str());
    project.errorDesc = "File " + p.str() + " lies outside the install folder " + project.folder.str();
    onError(NYD_ERR_NYP);
    return false;
  }
  return true;
}

bool NydProject::Download::pathsStayInside()
{
  // libtorrent's disk I/O follows links: one planted below the install folder would lead the writes
  // (and the reads a seed hands out) out of it.
  return lookAtWantedNames();
}

bool NydProject::Download::noSpecialFiles()
{
  // libtorrent opens a game file by its name: a pipe there would hold its disk thread for good, a device
  // would take the game's bytes.
  return lookAtWantedNames();
}

std::vector<uint8_t> NydProject::Download::startPriorities() const
{
  std::vector<uint8_t> prio;
  filePrioToStartTorrent(prio);
  for (const auto &[pack, priority] : project.packPriorities)
    for (int i : packFiles(pack))
      if (size_t(i) < prio.size())
        prio[size_t(i)] = uint8_t(std::min(priority, 7u));
  return prio;
}

bool NydProject::Download::lookAtWantedNames(int most)
{
  lastNamesLookMs = nyd_monotonic_ms();
  // A file nobody asked for is never opened by libtorrent (its pieces' blocks go to the part file): what
  // stands at its name is left alone.
  std::vector<uint8_t> wanted;
  if (torrentHandle.is_valid())
  {
    for (const lt::download_priority_t p : torrentHandle.get_file_priorities())
      wanted.push_back(uint8_t(static_cast<std::uint8_t>(p)));
  }
  else
    wanted = startPriorities();
  const int n = downloadStorage.num_files();
  if (n <= 0)
    return true;
  // A part of the names at a time, from where the last look ended: a game of many files is looked at whole
  // over a few calls, each costing little.
  const int count = most > 0 && most < n ? most : n;
  NydLooker looker(project.folder);
  int i = most > 0 && most < n ? namesLookNext % n : 0;
  for (int k = 0; k < count; k++, i = (i + 1) % n)
  {
    if (downloadStorage.pad_file_at(lt::file_index_t(i)) || size_t(i) >= wanted.size() || wanted[size_t(i)] == 0)
      continue;
    const NyPath path = storageFilePath(i);
    if (path.empty())
      continue;
    const NydLook look = looker.at(path);
    if (look.kind == NydKind::Nothing || look.kind == NydKind::File)
      continue;
    return refuseLook(look);
  }
  namesLookNext = i;
  return true;
}

bool NydProject::Download::refuseLook(const NydLook &look)
{
  const bool running = torrentHandle.is_valid();
  const char *consequence = running ? "the download stops" : "nothing is downloaded";
  switch (look.kind)
  {
    case NydKind::LinkOut:
      NyDebug::out("Link %s leads out of %s%s%s; %s", look.where.c_str(), project.folder.c_str(), look.target.empty() ? "" : " to ",
        look.target.c_str(), consequence);
      project.errorDesc = running ? nyd_link_out_incomplete_text(look.where, project.folder) : nyd_link_out_text(look.where, project.folder);
      project.errorErrno = 0;
      break;
    case NydKind::Special:
      NyDebug::out("File %s is a pipe, socket or device%s; %s", look.where.c_str(), look.viaLink ? " (through a link)" : "", consequence);
      project.errorDesc = nyd_special_file_text(NyPath(look.where, NyPath::keepTilde));
      project.errorErrno = 0;
      if (S_ISFIFO(look.st.st_mode))
        releasePipes();
      break;
    default:
      NyDebug::out("What stands at %s is no file of the game (errno %d); %s", look.where.c_str(), nyd_look_errno(look), consequence);
      project.errorDesc = look.where;
      project.errorErrno = nyd_look_errno(look);
      break;
  }
  onError(NYD_ERR_DISK);
  stopEvent.set();
  return false;
}

void NydProject::Download::releasePipes() const
{
  // A reader's open of a pipe waits for a writer: one that opens and closes at once lets it go on, to a
  // pipe with nothing in it. Only a pipe inside the folder is opened (never through a link out). One
  // looker for the pass: a stop of a game of many files does not walk each file's folders from the root.
  NydLooker looker(project.folder);
  for (int i = 0; i < downloadStorage.num_files(); i++)
  {
    if (downloadStorage.pad_file_at(lt::file_index_t(i)))
      continue;
    const NyPath path = storageFilePath(i);
    if (path.empty())
      continue;
    const NydLook look = looker.at(path);
    if (look.kind != NydKind::Special || !S_ISFIFO(look.st.st_mode))
      continue;
    const std::string at = look.viaLink ? look.target : path.str();
    if (look.viaLink)
    {
      // The target is a real path: it is inside when it lies below the folder's own real path.
      char *real = realpath(project.folder.c_str(), nullptr);
      const bool inside = real && placeInside(NyPath(at, NyPath::keepTilde), NyPath(std::string(real), NyPath::keepTilde));
      ::free(real);
      if (!inside)
        continue; // another program's pipe, reached through a link out: not ours to open
    }
    const int fd = open(at.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
    {
      NyDebug::out("Pipe %s opened and closed: a reader waiting in its open goes on", at.c_str());
      close(fd);
    }
  }
}

bool NydProject::Download::linkLeadsOut(const std::string &link, const std::string &target, const char *consequence)
{
  NyDebug::out("Link %s leads out of %s%s%s; %s", link.c_str(), project.folder.c_str(), target.empty() ? "" : " to ", target.c_str(), consequence);
  project.errorDesc = nyd_link_out_text(link, project.folder);
  onError(NYD_ERR_DISK);
  return false;
}

bool NydProject::Download::ownInodeFailed(const NyPath &path)
{
  project.errorDesc = "Couldn't give file " + path.str() + " an inode of its own: its other names would be written";
  onError(NYD_ERR_DISK);
  return false;
}

void NydProject::Download::initTorrentStorage()
{
  const lt::file_storage &orig = torrentInfo->orig_files();
  downloadStorage = lt::file_storage();
  downloadStorage.set_piece_length(orig.piece_length());
  downloadStorage.set_num_pieces(orig.num_pieces());
  const NyPath root = project.folder.file();
  for (lt::file_index_t i : orig.file_range())
  {
    const NyPath rel = NyPath(orig.file_path(i, ""), NyPath::keepTilde).shift();
    const lt::file_flags_t flags = orig.file_flags(i);
    downloadStorage.add_file(NyPath::combine(root, rel.str()).str(), orig.file_size(i), flags, orig.mtime(i),
      (flags & lt::file_storage::flag_symlink) ? orig.symlink(i) : std::string());
  }
  storageToNyp.assign(size_t(downloadStorage.num_files()) + 1, 0);
  nypToStorage.clear();
  for (int i = 0; i < downloadStorage.num_files(); i++)
  {
    const bool pad = downloadStorage.pad_file_at(lt::file_index_t(i));
    if (!pad)
      nypToStorage.push_back(i);
    storageToNyp[size_t(i) + 1] = storageToNyp[size_t(i)] + (pad ? 0 : 1);
  }
}

void NydProject::Download::filePrioToStartTorrent(std::vector<uint8_t> &prio) const
{
  prio.resize((size_t)downloadStorage.num_files(), 0);
  for (int i = 0; i < downloadStorage.num_files(); i++)
    prio[(size_t)i] = !downloadStorage.pad_file_at(lt::file_index_t(i)) && filesOfInterest[storageIdxToNypIdx(i)] ? 1 : 0;
}

void NydProject::Download::manageFilesOnStart()
{
  const int n = downloadStorage.num_files();
  // The priorities as the torrent starts, in one call: the pass sets only files it has already passed.
  const std::vector<lt::download_priority_t> prios = torrentHandle.get_file_priorities();
  for (int i = 0; i < n && !stopEvent.check();)
  {
    const lt::file_index_t fi(i);
    if ((size_t(i) < prios.size() ? prios[size_t(i)] : lt::default_priority) == lt::dont_download || downloadStorage.pad_file_at(fi) ||
        filesOfInterest[storageIdxToNypIdx(i)])
    {
      i++;
      continue;
    }
    torrentHandle.file_priority(fi, lt::dont_download);
    const int64_t size = downloadStorage.file_size(fi);
    const lt::peer_request last = downloadStorage.map_file(fi, size > 0 ? size - 1 : 0, 1);
    const std::vector<lt::file_slice> slices = downloadStorage.map_block(last.piece, 0, downloadStorage.piece_size(last.piece));
    if (slices.size() == 2 && i + 1 < n && downloadStorage.pad_file_at(lt::file_index_t(i + 1)))
    {
      torrentHandle.file_priority(lt::file_index_t(i + 1), lt::dont_download);
      i += 2;
    }
    else
      i++;
  }
}

void NydProject::Download::removeReadOnlyFromFile(const NyPath &path, const struct stat &st) const
{
  // Our own file with its owner's write bit needs no access call: nearly every file of a game.
  if ((st.st_uid == geteuid() || geteuid() == 0) && (st.st_mode & S_IWUSR))
    return;
  if (access(path.c_str(), W_OK) == 0)
    return;
  mode_t mode = st.st_mode & 07777;
  for (mode_t bit : {mode_t(0200), mode_t(0020), mode_t(0002)})
  {
    mode |= bit;
    if (chmod(path.c_str(), mode) != 0)
      NyDebug::out("Couldn't add Writable attribute to %s", path.c_str());
    if (access(path.c_str(), W_OK) == 0)
      return;
  }
  NyDebug::out("File %s still isn't writable", path.c_str());
}

void NydProject::Download::removeReadOnlyFromFiles() const
{
  // A link is left alone: its target may lie anywhere. So is a file with other names, whose mode is
  // theirs too: it is given an inode of its own, writable, if it is to be written.
  NydLooker looker(project.folder);
  for (int i = 0; i < downloadStorage.num_files(); i++)
  {
    const NyPath p = storageFilePath(i);
    if (p.empty())
      continue;
    const NydLook look = looker.at(p);
    if (look.isFile() && !look.viaLink && look.st.st_nlink <= 1)
      removeReadOnlyFromFile(p, look.st);
  }
}

bool NydProject::Download::tryStorageFile(uint64_t nypIdx, const NyPath &target, bool &copying) const
{
  const NydNyp::File &f = project.manifest.files[nypIdx];
  const NyPath found = storage.findFile(f.hash, project.folder, (uint64_t)f.size);
  if (found.empty())
    return false;
  // The copy follows the links on its way: it is made only where the download itself may write.
  std::string link, leadsTo;
  if (!NydLinkCheck(project.folder).staysInside(target, link, leadsTo))
  {
    NyDebug::out("Link %s leads out of %s%s%s; %s is not copied", link.c_str(), project.folder.c_str(), leadsTo.empty() ? "" : " to ",
      leadsTo.c_str(), target.c_str());
    return false;
  }
  if (NyFs::fileExists(target))
  {
    if (NyFs::getFileSize(target) == f.size && nyd_compare_file_time(f.mtime, NyFs::getFileTime(target), project.coarseTime))
      return false;
    if (!nyd_remove_inside(target, project.folder))
    {
      NyDebug::out("Couldn't remove file %s", target.c_str());
      return false;
    }
  }
  if (!copying)
  {
    copying = true;
    project.onState(NYD_STATE_COPYING, false);
  }
  if (!NyFs::copyFile(found, target, true))
  {
    NyDebug::out("Couldn't copy %s to %s", found.c_str(), target.c_str());
    return false;
  }
  NyDebug::out("Copied %s to %s", found.c_str(), target.c_str());
  // The copy is a new file with no execute bits, whatever the store's file has: it takes the
  // manifest's attributes as a downloaded file would, before the time that marks it complete.
  setFileAttributes(nypIdx, target);
  NyFs::setFileTime(target, f.mtime);
  return true;
}

void NydProject::Download::prepareToDownload()
{
  removeReadOnlyFromFiles();
  std::vector<NydNyp::File> &files = project.manifest.files;
  const size_t n = files.size();
  const long double step = n ? 100.0L / (long double)n : 0;
  bool copying = false;
  for (size_t i = 0; i < n; i++)
  {
    if (filesOfInterest[i])
      tryStorageFile(i, NyPath::combine(project.folder, files[i].path.str()), copying);
    else
      files[i].status = 2;
    if (stopEvent.check())
      return;
    if (copying)
      project.onProgress(float(step * (long double)i));
  }
  if (stopEvent.check())
    return;
  if (copying)
    project.onProgress(100.0f);
}

bool NydProject::Download::checkFiles(const NydBitset &wanted, const lt::torrent_info &torrent, NydBitset &completeFiles, NydBitset &goodPieces,
  NydBitset &partlyPresent) const
{
  const size_t nypCount = project.manifest.files.size();
  NyDebug::out("Checking %zu of %zu files...", (size_t)wanted.countSet(), nypCount);
  const auto t0 = std::chrono::steady_clock::now();
  completeFiles.resize(nypCount);
  partlyPresent.resize(nypCount);
  goodPieces.resize((uint64_t)std::max(downloadStorage.num_pieces(), 0));
  const int n = downloadStorage.num_files();
  auto pieceRange = [&](int i) {
    const lt::file_index_t fi(i);
    const int64_t size = downloadStorage.file_size(fi);
    const int first = static_cast<int>(downloadStorage.map_file(fi, 0, 1).piece);
    return std::pair<int, int>(first, size > 0 ? static_cast<int>(downloadStorage.map_file(fi, size - 1, 1).piece) : first - 1);
  };
  // The pieces of the files present now, each once, hashed ahead on several threads. Each name is looked
  // at once, through the folder kept from the name before.
  std::vector<unsigned> toHash;
  std::vector<bool> present(size_t(std::max(n, 0)), false);
  NydLooker looker(project.folder);
  for (int i = 0; i < n; i++)
  {
    if (downloadStorage.pad_file_at(lt::file_index_t(i)) || !wanted[storageIdxToNypIdx(i)])
      continue;
    const NyPath path = storageFilePath(i);
    if (path.empty() || !looker.at(path).isFile())
      continue;
    present[size_t(i)] = true;
    const auto [first, last] = pieceRange(i);
    for (int p = std::max(first, toHash.empty() ? 0 : (int)toHash.back() + 1); p <= last; p++)
      toHash.push_back((unsigned)p);
  }
  NydParallelPieceChecker checker(torrent, project.folder, std::move(toHash), 0, partFileFiles());
  if (n > 0)
  {
    int64_t total = 0, done = 0;
    for (int i = 0; i < n; i++)
      if (!downloadStorage.pad_file_at(lt::file_index_t(i)) && wanted[storageIdxToNypIdx(i)])
        total += downloadStorage.file_size(lt::file_index_t(i));
    const long double step = total > 0 ? 100.0L / (long double)total : 0;
    for (int i = 0; i < n; i++)
    {
      const lt::file_index_t fi(i);
      const unsigned nypIdx = storageIdxToNypIdx(i);
      if (downloadStorage.pad_file_at(fi) || !wanted[nypIdx])
        continue;
      project.onProgress(float((long double)done * step));
      const int64_t size = downloadStorage.file_size(fi);
      const auto [first, last] = pieceRange(i);
      if (present[size_t(i)])
      {
        bool any = false, all = true;
        for (int p = first; p <= last; p++)
        {
          if (stopEvent.check())
            return false;
          const bool ok = checker.checkPiece((unsigned)p);
          goodPieces.set((uint64_t)p, ok);
          any = any || ok;
          all = all && ok;
        }
        bool complete = false;
        if (all)
        {
          checker.checker.reader.closeLastFile();
          checker.checker.openFileIndex = -1;
          complete = nyd_force_file_size(storageFilePath(i), project.manifest.files[nypIdx].size);
          if (!complete && last >= first)
          {
            goodPieces.set((uint64_t)last, false);
            any = any || last != first;
          }
        }
        partlyPresent.set(nypIdx, any);
        completeFiles.set(nypIdx, complete);
      }
      else
      {
        partlyPresent.set(nypIdx, false);
        completeFiles.set(nypIdx, false);
        for (int p = first; p <= last; p++)
          goodPieces.set((uint64_t)p, false);
      }
      done += size;
    }
  }
  const uint32_t ms = (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  NyDebug::out("Files checked for %u.%03u seconds", ms / 1000, ms % 1000);
  project.onProgress(100.0f);
  return true;
}

bool NydProject::Download::checkWritableTree(NyPath *firstNotWritable, int *firstErrno) const
{
  std::set<NyPath> folders{project.folder};
  for (int i = 0; i < downloadStorage.num_files(); i++)
  {
    const NyPath p = storageFilePath(i);
    if (!p.empty() && NyFs::dirExists(p.base()))
      folders.insert(p.base());
  }
  bool ok = true;
  for (const NyPath &f : folders)
    if (access(f.c_str(), W_OK | X_OK) != 0)
    {
      // The cause goes with the folder: access rights, a read-only disk and a dropped mount are told apart.
      const int err = errno;
      NyDebug::out("No write permissions on folder %s: %s", f.c_str(), strerror(err));
      if (ok && firstNotWritable)
        *firstNotWritable = f;
      if (ok && firstErrno)
        *firstErrno = err;
      ok = false;
    }
  return ok;
}

bool NydProject::Download::setFileTime(uint64_t nypIdx, const NyPath &path)
{
  const int64_t t = project.manifest.files[nypIdx].mtime;
  // One look serves the time's test, the names' count and, when nothing is to change, the record.
  struct stat st;
  const bool file = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (t == 0)
  {
    NyDebug::out("File %s time is 0, nothing to set", path.c_str());
    if (file)
      noteStamped(path, st);
    return true;
  }
  if (file && int64_t(st.st_mtime) == t)
  {
    noteStamped(path, st);
    return true;
  }
  // The time of a file with other names is theirs too: it goes to an inode of its own.
  if (!(file && st.st_nlink <= 1 ? true : nyd_own_inode_before_stamp(path)) || !NyFs::setFileTime(path, t))
  {
    const int err = errno;
    NyDebug::out("Couldn't set time for file %s: %s", path.c_str(), strerror(err));
    errno = err;
    return false;
  }
  NyDebug::out("Set file %s time %lld", path.c_str(), (long long)t);
  nyd_disk_event_stamp(path);
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    noteStamped(path, st);
  return true;
}

bool NydProject::Download::manifestExecutable(uint64_t nypIdx) const
{
  if (nypIdx >= nypToStorage.size() || nypToStorage[size_t(nypIdx)] >= downloadStorage.num_files())
    return false;
  return bool(downloadStorage.file_flags(lt::file_index_t(nypToStorage[size_t(nypIdx)])) & lt::file_storage::flag_executable);
}

void NydProject::Download::setFileAttributes(uint64_t nypIdx, const NyPath &path) const
{
  // Execute bits beyond the manifest's are left alone, as libtorrent leaves those of a file present.
  if (manifestExecutable(nypIdx))
    nyd_make_executable(path);
}

bool NydProject::Download::unzip(uint64_t nypIdx, const NyPath &path)
{
  if (!filesOfInterest[nypIdx])
    return true;
  // What an earlier archive ran into is not this one's reason.
  unpackError = NYD_ERR_UNZIP;
  unpackRefusal.clear();
  unpackFailedAt.clear();
  unpackErrno = 0;
  if (processZip(path, (UnpackType)project.manifest.files[nypIdx].unpackType))
    return true;
  if (stopEvent.check())
    return true;
  if (!unpackRefusal.empty())
    project.errorDesc = unpackRefusal; // the link's sentence alone, as the torrent's links are refused
  else if (unpackErrno != 0)
  {
    project.errorDesc = unpackFailedAt;
    project.errorErrno = unpackErrno;
  }
  else if (project.errorDesc.empty())
    project.errorDesc = path.str(); // the archive, unless a file of it that could not be placed is named
  project.onError(unpackError);
  return false;
}
