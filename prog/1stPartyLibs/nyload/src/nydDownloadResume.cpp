// Resume data of the download action: the resume file next to the manifest, the dictionary built
// from checked files, its request from libtorrent and its removal.
#include "nydDownload.h"

#include "nydLoader.h"
#include "nydPieceChecker.h"

#include <nyload/nydLook.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unistd.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/write_resume_data.hpp>

const char *const NYD_RESUME_RUNNING_KEY = "nyload-running";

namespace
{
const uint32_t STOP_WAIT_MS = 5000;
// How many of the files not on disk a summary line names.
const unsigned ABSENT_NAMED = 3;

lt::entry decodeOrEmpty(const std::vector<uint8_t> &data)
{
  lt::error_code ec;
  const lt::bdecode_node node =
    lt::bdecode(lt::span<const char>(reinterpret_cast<const char *>(data.data()), (std::ptrdiff_t)data.size()), ec);
  lt::entry e;
  if (!ec)
    e = node;
  if (e.type() != lt::entry::dictionary_t)
    e = lt::entry::dictionary_type();
  return e;
}

// Writes the bytes of every file of the torrent that exists through to the disk.
void syncFiles(const NydProject::Download &d)
{
  for (int i = 0; i < d.downloadStorage.num_files(); i++)
  {
    if (d.downloadStorage.pad_file_at(lt::file_index_t(i)))
      continue;
    const NyPath p = d.storageFilePath(i);
    if (p.empty())
      continue;
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    if (fsync(fd) != 0)
      NyDebug::out("Couldn't sync file %s", p.c_str());
    ::close(fd);
  }
}
} // namespace

// ---- the resume dictionary ----

bool nyd_create_lt_resume_entry(lt::entry &e, const NyPath &folder, const lt::torrent_info &torrent, const lt::file_storage &storage,
  const NydBitset &wanted, const NydBitset &givenPieces, const NyEvent &stop)
{
  const int pieceCount = torrent.num_pieces();
  NydBitset own;
  const bool markFromFiles = givenPieces.size() == 0;
  if (markFromFiles)
    own.resize((uint64_t)std::max(pieceCount, 0));
  NydBitset &pieces = markFromFiles ? own : const_cast<NydBitset &>(givenPieces);

  const int pieceLength = torrent.piece_length();
  e = lt::entry::dictionary_type();
  e["active_time"] = 0;
  e["allocation"] = "sparse";
  e["auto_managed"] = 0;
  e["blocks per piece"] = pieceLength > 0 ? pieceLength / std::min(pieceLength, 16384) : 0;
  e["download_rate_limit"] = 0;
  e["file-format"] = "libtorrent resume file";
  e["file-version"] = 1;
  e["finished_time"] = 0;
  e["info-hash"] = torrent.info_hashes().v1.to_string();
  e["libtorrent-version"] = "1.1.13.0";
  e["max_connections"] = 2147483647;
  e["max_uploads"] = 2147483647;
  e["num_downloaders"] = 0;
  e["num_seeds"] = 0;
  e["paused"] = 0;
  e["seed_mode"] = 0;
  e["seeding_time"] = 0;
  e["sequential_download"] = 0;
  e["super_seeding"] = 0;
  e["total_downloaded"] = 0;
  e["total_uploaded"] = 0;
  e["trackers"] = lt::entry::list_type();
  e["upload_rate_limit"] = 0;
  if (stop.check())
    return false;

  lt::entry::list_type mapped, sizes, prio;
  const int fileCount = storage.num_files();
  mapped.reserve((size_t)std::max(fileCount, 0));
  sizes.reserve((size_t)std::max(fileCount, 0));
  prio.reserve((size_t)std::max(fileCount, 0));
  // One fstatat a file through the kept folder; the files not there (all of them on a first Install)
  // are told in one line, not one each.
  NydLooker looker(folder);
  unsigned absent = 0;
  std::string firstAbsent;
  // The manifest index of each storage file is counted along, not again for each file.
  unsigned idx = 0;
  for (int i = 0; i < fileCount; i++)
  {
    const lt::file_index_t fi(i);
    const bool pad = storage.pad_file_at(fi);
    std::string inTorrent = storage.file_path(fi);
    int64_t size = 0, time = 0;
    if (pad)
    {
      size = storage.file_size(fi);
      time = storage.mtime(fi);
    }
    else
    {
      const NyPath onDisk = NyPath::combine(folder, NyPath(inTorrent, NyPath::keepTilde).shift().str());
      // Only a file inside the folder counts as present: a link out, a pipe or a folder at the name is
      // no part of the game, and its pieces are fetched.
      const NydLook look = looker.at(onDisk);
      if (look.isFile())
      {
        size = (int64_t)look.st.st_size;
        time = (int64_t)look.st.st_mtime;
      }
      else if (++absent <= ABSENT_NAMED)
        firstAbsent += (absent > 1 ? ", " : "") + onDisk.str();
    }
    mapped.emplace_back(std::move(inTorrent));
    lt::entry::list_type pair;
    pair.emplace_back(size);
    pair.emplace_back(time);
    sizes.emplace_back(pair);
    const bool want = !pad && wanted[idx];
    prio.emplace_back(want ? 1 : 0);
    // Bytes on disk beyond the file's own length belong to no piece of it.
    const int64_t present = std::min<int64_t>(size, storage.file_size(fi));
    if (want && markFromFiles && present > 0)
    {
      const int first = static_cast<int>(storage.map_file(fi, 0, 1).piece);
      const int last = static_cast<int>(storage.map_file(fi, present - 1, 1).piece);
      for (int p = first; p <= last; p++)
        pieces.set((uint64_t)p, true);
    }
    if (!pad)
      idx++;
    if (stop.check())
      return false;
  }
  if (absent)
    NyDebug::out("Couldn't get stat for %u files: %s%s", absent, firstAbsent.c_str(), absent > ABSENT_NAMED ? ", ..." : "");
  std::string bytes((size_t)std::max(pieceCount, 0), '\0');
  for (int p = 0; p < pieceCount; p++)
    bytes[(size_t)p] = pieces[(uint64_t)p] ? 3 : 0;
  e["pieces"] = bytes;
  e["file sizes"] = sizes;
  e["file_priority"] = prio;
  e["mapped_files"] = mapped;
  return true;
}

bool nyd_create_lt_resume(std::vector<char> &out, const NyPath &folder, const lt::torrent_info &torrent, const lt::file_storage &storage,
  const NydBitset &wanted, const NydBitset &pieces, const NyEvent &stop)
{
  lt::entry e;
  if (!nyd_create_lt_resume_entry(e, folder, torrent, storage, wanted, pieces, stop))
    return false;
  lt::bencode(std::back_inserter(out), e);
  return !stop.check();
}

bool nyd_create_lt_resume(std::vector<char> &out, const NyPath &folder, const lt::torrent_info &torrent, const lt::file_storage &storage,
  const NydBitset &wanted, const NyEvent &stop)
{
  return nyd_create_lt_resume(out, folder, torrent, storage, wanted, NydBitset(), stop);
}

// ---- the resume file ----
// Only what the launcher can rebuild: a resume file that does not read or decode is replaced, and the files are checked.

bool NydProject::Download::getResumeInfo(std::vector<char> &out)
{
  const NyPath path = nyd_get_resume_file_path(project.nypPath);
  if (!NyFs::fileExists(path))
    return false;
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(path, data))
  {
    NyDebug::out("Couldn't load resume info from %s", path.c_str());
    return false;
  }
  try
  {
    lt::entry e = decodeOrEmpty(data);
    if (e.find_key("save_path"))
      e["save_path"] = project.folder.str();
    const lt::entry *prio = e.find_key("file_priority");
    const lt::entry *mapped = e.find_key("mapped_files");
    if (prio && mapped)
    {
      const lt::entry::list_type &pl = prio->list(), &ml = mapped->list();
      if (pl.size() != ml.size())
      {
        NyDebug::out("Wrong resume: file priority and path arrays size mismatch");
        return false;
      }
      const std::vector<NydNyp::File> &files = project.manifest.files;
      // Each path's first manifest file, found once for all of the resume's entries; the keys are the
      // manifest's own paths, not copies.
      std::unordered_map<std::string_view, size_t> firstOf;
      firstOf.reserve(files.size());
      for (size_t f = 0; f < files.size(); f++)
        firstOf.emplace(files[f].path.str(), f);
      for (size_t i = 0; i < pl.size(); i++)
      {
        const NyPath rel = NyPath(ml[i].string(), NyPath::keepTilde).shift();
        const bool resumeWants = pl[i].integer() != 0;
        const auto found = firstOf.find(rel.str());
        if (found == firstOf.end())
          continue;
        const size_t f = found->second;
        if (bool(filesOfInterest[f]) != resumeWants)
        {
          NyDebug::out("File %s resume info priority mismatch (%s vs %s in resume)", files[f].path.c_str(), filesOfInterest[f] ? "download" : "skip",
            resumeWants ? "download" : "skip");
          return false;
        }
      }
    }
    // Written while its torrent ran and never replaced by a clean stop: the process died.
    const bool unclean = e.find_key(NYD_RESUME_RUNNING_KEY) != nullptr;
    if (unclean)
      e.dict().erase(NYD_RESUME_RUNNING_KEY);
    if (!checkResumeClaims(e, unclean))
      return false;
    lt::bencode(std::back_inserter(out), e);
    return true;
  }
  catch (const std::exception &ex)
  {
    NyDebug::out("LT error: %s", ex.what());
    return false;
  }
}

namespace
{
struct FileRecord
{
  int64_t size = -1, sec = 0, nsec = 0;
  bool operator==(const FileRecord &o) const { return size == o.size && sec == o.sec && nsec == o.nsec; }
};

// How the file looks on disk: nanoseconds too, so that a change within the second of the stop shows.
FileRecord recordOf(const NyPath &p)
{
  FileRecord r;
  struct stat st;
  if (!p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
  {
    r.size = st.st_size;
    r.sec = st.st_mtim.tv_sec;
    r.nsec = st.st_mtim.tv_nsec;
  }
  return r;
}
} // namespace

lt::entry::list_type NydProject::Download::fileRecords() const
{
  // [size, seconds, nanoseconds]; a file that is not there is [0, 0, 0], as the format has it.
  lt::entry::list_type out;
  for (int i = 0; i < downloadStorage.num_files(); i++)
  {
    const lt::file_index_t fi(i);
    FileRecord r;
    if (downloadStorage.pad_file_at(fi))
      r = {downloadStorage.file_size(fi), downloadStorage.mtime(fi), 0};
    else
      r = recordOf(storageFilePath(i));
    lt::entry::list_type rec;
    rec.emplace_back(r.size < 0 ? 0 : r.size);
    rec.emplace_back(r.size < 0 ? 0 : r.sec);
    rec.emplace_back(r.size < 0 ? 0 : r.nsec);
    out.emplace_back(rec);
  }
  return out;
}

namespace
{
// The record a clean stop wrote for one file; a malformed one counts as a file that was not there.
FileRecord savedRecord(const lt::entry &rec)
{
  FileRecord r;
  if (rec.type() != lt::entry::list_t || rec.list().size() < 2 || rec.list()[0].type() != lt::entry::int_t ||
    rec.list()[1].type() != lt::entry::int_t)
    return r;
  const lt::entry::list_type &l = rec.list();
  r = {l[0].integer(), l[1].integer(), l.size() > 2 && l[2].type() == lt::entry::int_t ? l[2].integer() : 0};
  return r;
}

// A file that is not there now agrees with the record of one that was not there at the stop
// ([0, 0, 0]): an optional file never asked for, or one whose data lies in the part file.
bool agrees(const FileRecord &now, const FileRecord &saved)
{
  if (now.size < 0)
    return saved.size <= 0 && saved.sec == 0 && saved.nsec == 0;
  return now == saved;
}

// The pieces of libtorrent's half-finished list: blocks written, the piece not hashed yet.
int unfinishedPiece(const lt::entry &u)
{
  const lt::entry *piece = u.type() == lt::entry::dictionary_t ? u.find_key("piece") : nullptr;
  return piece && piece->type() == lt::entry::int_t ? int(piece->integer()) : -1;
}
} // namespace

bool NydProject::Download::checkResumeClaims(lt::entry &e, bool unclean)
{
  if (!torrentInfo)
    return true;
  lt::entry *pieces = e.find_key("pieces");
  std::string noBits;
  std::string &bits = pieces && pieces->type() == lt::entry::string_t ? pieces->string() : noBits;
  lt::entry *unfinishedEntry = e.find_key("unfinished");
  lt::entry::list_type noList;
  lt::entry::list_type &unfinished = unfinishedEntry && unfinishedEntry->type() == lt::entry::list_t ? unfinishedEntry->list() : noList;
  const int pieceCount = torrentInfo->num_pieces();
  std::vector<bool> halfDone(size_t(std::max(pieceCount, 0)), false);
  for (const lt::entry &u : unfinished)
    if (const int p = unfinishedPiece(u); p >= 0 && p < pieceCount)
      halfDone[size_t(p)] = true;
  // The records a clean stop wrote, one per storage file; a resume file without them (an older
  // build's, or one written while running) has every claim read again and no half-finished block kept.
  const lt::entry *records = unclean ? nullptr : e.find_key("file sizes");
  const bool haveRecords = records && records->type() == lt::entry::list_t && records->list().size() == size_t(downloadStorage.num_files());
  std::vector<bool> suspect(size_t(std::max(pieceCount, 0)), !haveRecords);
  unsigned changedFiles = 0;
  for (int i = 0; i < downloadStorage.num_files(); i++)
  {
    const lt::file_index_t fi(i);
    const int64_t size = downloadStorage.file_size(fi);
    if (downloadStorage.pad_file_at(fi) || size <= 0)
      continue;
    const NyPath path = storageFilePath(i);
    FileRecord now = recordOf(path);
    // Bytes past the manifest's size belong to no piece: a hash never sees them, and the file would
    // be called complete at the wrong size.
    const int first = static_cast<int>(downloadStorage.map_file(fi, 0, 1).piece);
    const int last = static_cast<int>(downloadStorage.map_file(fi, size - 1, 1).piece);
    bool changed = false;
    if (now.size > size && filesOfInterest[storageIdxToNypIdx(i)] && !path.empty())
    {
      NyDebug::out("File %s is longer than %lld bytes, it is cut to that size", path.c_str(), (long long)size);
      if (!nyd_force_file_size(path, size))
      {
        // Its pieces are fetched again instead: their writes meet the same fault and report it.
        NyDebug::out("Couldn't cut file %s to %lld bytes: its pieces are fetched again", path.c_str(), (long long)size);
        for (int p = first; p <= last && p < pieceCount; p++)
          if (size_t(p) < bits.size())
            bits[size_t(p)] = 0;
      }
      now = recordOf(path);
      changed = true;
    }
    if (!haveRecords)
      continue;
    bool hasData = false;
    for (int p = first; p <= last && !hasData && p < pieceCount; p++)
      hasData = (size_t(p) < bits.size() && (bits[size_t(p)] & 1)) || halfDone[size_t(p)];
    if (!hasData)
      continue;
    changed = changed || !agrees(now, savedRecord(records->list()[size_t(i)]));
    if (!changed)
      continue;
    NyDebug::out("File %s changed since its resume info was saved: its claimed pieces are checked again", path.c_str());
    changedFiles++;
    for (int p = first; p <= last && p < pieceCount; p++)
      suspect[size_t(p)] = true;
    if (stopEvent.check())
      return false;
  }
  // Blocks of a half-finished piece cannot be checked before the piece is whole: one that touches a
  // changed file is fetched again, not hashed later over what is no longer there.
  const size_t unfinishedBefore = unfinished.size();
  unfinished.erase(std::remove_if(unfinished.begin(), unfinished.end(),
                     [&](const lt::entry &u) {
                       const int p = unfinishedPiece(u);
                       return p < 0 || p >= pieceCount || suspect[size_t(p)];
                     }),
    unfinished.end());
  const size_t dropped = unfinishedBefore - unfinished.size();
  if (haveRecords && changedFiles == 0)
    return true;
  NydPieceChecker checker(*torrentInfo, project.folder);
  checker.partFileFiles = partFileFiles();
  unsigned claimed = 0, bad = 0;
  for (size_t p = 0; p < bits.size() && p < (size_t)pieceCount; p++)
  {
    if (!(bits[p] & 1) || !suspect[p])
      continue;
    if (stopEvent.check())
      return false;
    claimed++;
    if (!checker.checkPiece((unsigned)p))
    {
      bits[p] = 0;
      bad++;
    }
  }
  if (unclean)
    NyDebug::out("Resume info left by an unclean stop: %u claimed pieces checked again, %u bad", claimed, bad);
  else if (!haveRecords)
    NyDebug::out("Resume info without records of its files: %u claimed pieces checked again, %u bad", claimed, bad);
  else
    NyDebug::out("%u files changed since the resume info was saved: %u claimed pieces checked again, %u bad", changedFiles, claimed, bad);
  if (dropped > 0)
    NyDebug::out("%zu half-finished pieces dropped: their blocks are fetched again", dropped);
  return true;
}

void NydProject::Download::markResumeRunning()
{
  const NyPath path = nyd_get_resume_file_path(project.nypPath);
  if (!NyFs::fileExists(path))
    return; // nothing on disk claims a piece yet
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(path, data))
    return;
  lt::entry e = decodeOrEmpty(data);
  e[NYD_RESUME_RUNNING_KEY] = 1;
  std::vector<uint8_t> buf;
  lt::bencode(std::back_inserter(buf), e);
  if (!NyFs::saveOwnFile(path, buf))
  {
    // Unmarked claims could outlive a crash unchecked: better no resume file than that.
    NyDebug::out("Couldn't mark resume info %s as in use, removing it", path.c_str());
    NyFs::removeFile(path);
  }
}

void NydProject::Download::onResumeData(const NydAlert &a)
{
  const NyPath path = nyd_get_resume_file_path(project.nypPath);
  if (resumeDropped)
  {
    NyDebug::out("Resume info not saved: a file error made its claims uncertain");
    deleteTorrentResume(true);
    return;
  }
  try
  {
    lt::add_torrent_params params = a.resume;
    // A failed write's upload mode is no state to start in again.
    params.flags &= ~lt::torrent_flags::upload_mode;
    // The files as the resume format has always named them (the project folder, then the path), not as
    // libtorrent's copy places them below it.
    params.renamed_files.clear();
    const lt::file_storage &orig = torrentInfo->orig_files();
    for (const lt::file_index_t i : downloadStorage.file_range())
      if (downloadStorage.file_path(i) != orig.file_path(i))
        params.renamed_files[i] = downloadStorage.file_path(i);
    lt::entry e = lt::write_resume_data(params);
    // Only the save of a stopping torrent is final; any other is marked as written while running.
    if (!stopEvent.check())
      e[NYD_RESUME_RUNNING_KEY] = 1;
    // The pieces it claims reach the disk before the claim does.
    syncFiles(*this);
    // What the files look like now, so that the next start sees a file changed in between.
    if (stopEvent.check())
      e["file sizes"] = fileRecords();
    std::vector<uint8_t> buf;
    lt::bencode(std::back_inserter(buf), e);
    if (NyFs::saveOwnFile(path, buf))
      NyDebug::out("Resume info has been saved into %s", path.c_str());
    else
    {
      // A stale file would hide what was verified since it was written; without one the next
      // start checks the files and finds it all.
      NyDebug::out("Couldn't save resume info into %s", path.c_str());
      deleteTorrentResume(true);
    }
  }
  catch (const std::exception &ex)
  {
    NyDebug::out("LT error: %s", ex.what());
  }
}

bool NydProject::Download::getCheckedResumeInfo(std::vector<char> &out, const lt::torrent_info &torrent, const NydBitset &wanted,
  const NydBitset &pieces) const
{
  lt::entry e;
  if (!nyd_create_lt_resume_entry(e, project.folder, torrent, downloadStorage, wanted, pieces, stopEvent))
    return false;
  e["max_connections"] = project.loader.getSession()->get_settings().get_int(lt::settings_pack::connections_limit);
  lt::bencode(std::back_inserter(out), e);
  return !stopEvent.check();
}

bool NydProject::Download::getSeedingResumeInfo(std::vector<char> &out, const lt::torrent_info &torrent, const NydBitset &wanted) const
{
  return getCheckedResumeInfo(out, torrent, wanted, NydBitset());
}

void NydProject::Download::saveTorrentResume(bool wait)
{
  NyDebug::out("Saving resume data...");
  if (!torrentHandle.is_valid())
  {
    NyDebug::out("Torrent handle invalid, nothing to resume");
    resumeDataEvent.set();
    return;
  }
  if (!torrentHandle.need_save_resume_data())
  {
    NyDebug::out("Torrent have no reason to save resume data");
    resumeDataEvent.set();
    return;
  }
  resumeDataEvent.reset();
  // libtorrent writes out what it holds first, so no claim can run ahead of the data.
  torrentHandle.save_resume_data(lt::torrent_handle::flush_disk_cache);
  if (!wait)
    return;
  const uint32_t t0 = nyd_monotonic_ms();
  if (!stopEvent.check())
    waitLtAlert(resumeDataEvent);
  else if (!waitLtAlert(resumeDataEvent, STOP_WAIT_MS))
  {
    NyDebug::out("Torrent haven't generated resume info for reasonable time");
    resumeDataEvent.set();
  }
  const uint32_t ms = nyd_elapsed_ms(t0);
  NyDebug::out("Waited %u.%03u seconds for resume", ms / 1000, ms % 1000);
}

void NydProject::Download::deleteTorrentResume(bool logRemoval)
{
  const NyPath path = nyd_get_resume_file_path(project.nypPath);
  if (!NyFs::fileExists(path))
    return;
  if (!NyFs::removeFile(path))
    NyDebug::out("Couldn't remove file %s", path.c_str());
  else if (logRemoval)
    NyDebug::out("Obsolete resume info has been removed");
}
