#include "nydDiskIo.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <libtorrent/torrent_status.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/session.hpp>

#include <nyload/nydLook.h>
#include <nyload/nydUtils.h>

namespace
{
using HashHandler = std::function<void(lt::piece_index_t, const lt::sha1_hash &, const lt::storage_error &)>;

// The reads of one piece in flight at once. Each holds a buffer of libtorrent's pool until it is hashed;
// a whole large piece of them would push the pool past the mark at which libtorrent holds back writes.
const int NYD_HASH_READS = 16;
// How often the check of one piece may meet a file of it gone before that counts as the disk's error.
const int NYD_GONE_TRIES = 3;
// Bytes written to a file before their write-back starts: a large file is on its way to the disk while
// the download runs, and the sync before it is called done waits only for its last stretch.
const int64_t NYD_WRITE_BACK_BYTES = 8 << 20;
// How long a look at a file's name holds before a job on the file looks at it again: libtorrent may open
// the name anew at any time (its pool lets go of files), and what stands there may have changed.
const std::chrono::milliseconds NYD_NAME_LOOK_HOLDS(1000);

// The pieces whose check met a file gone, by torrent, until its download takes them.
std::mutex goneLock;
std::map<lt::sha1_hash, std::vector<NydGoneRead>> goneReads;
// The file each torrent vouches for at every path, by file index; read by the download's final look.
std::mutex identityLock;
std::map<lt::sha1_hash, std::unordered_map<int, NydFileIdentity>> identities;

// With replace (the check's look), or for the first write, the file at the path is the one vouched for; a
// later write to that same inode moves its change time on.
void recordIdentity(const lt::sha1_hash &h, int file, const struct stat &st, bool replace)
{
  std::lock_guard<std::mutex> g(identityLock);
  NydFileIdentity &id = identities[h][file];
  if (replace || (id.dev == 0 && id.ino == 0))
  {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.ctime = st.st_ctim;
  }
  else if (id.dev == st.st_dev && id.ino == st.st_ino)
    id.ctime = st.st_ctim;
}
// The files each torrent wrote into (or gave an inode of their own) since it was added, by file index:
// what the completion has to sync.
std::mutex writtenLock;
std::map<lt::sha1_hash, std::unordered_set<int>> writtenFiles;
void noteFileWritten(const lt::sha1_hash &h, int file)
{
  std::lock_guard<std::mutex> g(writtenLock);
  writtenFiles[h].insert(file);
}

void forgetIdentities(const lt::sha1_hash &h)
{
  std::lock_guard<std::mutex> g(identityLock);
  identities.erase(h);
}

// The file is not there, or ends before the piece does: the user or a cleaner removed or cut it. A read
// that fails otherwise (EIO and the like) is the disk's.
bool fileGone(const lt::error_code &ec)
{
  return ec == boost::system::errc::no_such_file_or_directory || ec == boost::asio::error::eof;
}

// Starts the write-back of stretches of files on a thread of its own: the start waits when the disk's
// queue is full, which neither the network thread nor the download's may. Only a head start: what is
// still queued at the end is left to the syncs.
class WriteBack
{
public:
  ~WriteBack()
  {
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
    }
    wake.notify_one();
    if (worker.joinable())
      worker.join();
  }
  void start(std::string path, int64_t offset, int64_t length)
  {
    {
      std::lock_guard<std::mutex> g(lock);
      if (!worker.joinable())
        worker = std::thread([this] { run(); });
      queue.push_back({std::move(path), offset, length});
    }
    wake.notify_one();
  }

private:
  struct Stretch
  {
    std::string path;
    int64_t offset, length;
  };
  void run()
  {
    std::unique_lock<std::mutex> g(lock);
    for (;;)
    {
      wake.wait(g, [this] { return stopping || !queue.empty(); });
      if (stopping)
        return;
      const Stretch s = std::move(queue.front());
      queue.pop_front();
      g.unlock();
      nyd_start_write_back(NyPath(s.path), s.offset, s.length);
      g.lock();
    }
  }
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Stretch> queue;
  bool stopping = false;
  std::thread worker;
};

class NydDiskIo final : public lt::disk_interface
{
public:
  NydDiskIo(lt::io_context &ios, const lt::settings_interface &sett, lt::counters &cnt)
    : ios(ios), inner(lt::default_disk_io_constructor(ios, sett, cnt))
  {
  }

  lt::storage_holder new_torrent(const lt::storage_params &p, const std::shared_ptr<void> &torrent) override
  {
    lt::storage_holder held = inner->new_torrent(p, torrent);
    const lt::storage_index_t idx = held;
    Storage s;
    s.held = std::move(held);
    s.generation = ++generations;
    s.pieceLength = p.files.piece_length();
    s.pieces = p.files.num_pieces();
    s.totalSize = p.files.total_size();
    s.infoHash = p.info_hash;
    s.files = &p.files;
    s.places = p.mapped_files ? p.mapped_files : &p.files;
    s.savePath = p.path;
    s.priorities = p.priorities;
    std::ostringstream partName;
    partName << "/." << p.info_hash << ".parts"; // libtorrent's name for it, in the save path
    s.partFile = s.savePath + partName.str();
    {
      std::lock_guard<std::mutex> g(writtenLock);
      writtenFiles.erase(p.info_hash);
    }
    storages[static_cast<int>(idx)] = std::move(s);
    return lt::storage_holder(idx, *this);
  }

  // The inner storage goes with its entry.
  void remove_torrent(lt::storage_index_t idx) override
  {
    auto it = storages.find(static_cast<int>(idx));
    if (it != storages.end())
    {
      forgetIdentities(it->second.infoHash);
      // Read only while the torrent runs: kept, its node for each file would stay scattered over the heap
      // that the finished run freed.
      std::lock_guard<std::mutex> g(writtenLock);
      writtenFiles.erase(it->second.infoHash);
    }
    storages.erase(static_cast<int>(idx));
    // The torrent goes after its storage, on this thread: once it is gone, what a finished download of many
    // files freed goes back to the system, even when the download's own release came first.
    if (storages.empty())
      boost::asio::post(ios, [] { nyd_release_idle_memory(); });
  }

  // The handlers of reads and writes run on the network thread, as this object's own do.
  void async_read(lt::storage_index_t st, const lt::peer_request &r, std::function<void(lt::disk_buffer_holder, const lt::storage_error &)> h,
    lt::disk_job_flags_t flags) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, r, h = std::move(h), flags]() mutable { async_read(st, r, std::move(h), flags); });
      return;
    }
    const uint64_t gen = generationOf(st);
    lt::storage_error refused;
    if (!namesUsable(st, r.piece, r.start, r.length, refused))
    {
      boost::asio::post(ios, [h = std::move(h), refused] { h(lt::disk_buffer_holder(), refused); });
      return;
    }
    inner->async_read(
      st, r,
      [this, st, gen, piece = r.piece, h = std::move(h)](lt::disk_buffer_holder buf, const lt::storage_error &error) {
        h(std::move(buf), error ? ownFileChanged(st, gen, piece, error) : error);
      },
      flags);
  }
  bool async_write(lt::storage_index_t st, const lt::peer_request &r, const char *buf, std::shared_ptr<lt::disk_observer> o,
    std::function<void(const lt::storage_error &)> h, lt::disk_job_flags_t flags) override
  {
    const uint64_t gen = generationOf(st);
    auto it = storages.find(static_cast<int>(st));
    if (it != storages.end() && it->second.files && r.length > 0)
    {
      Storage &s = it->second;
      lt::storage_error refused = s.ownFailed;
      const Gate gate = s.owning ? Gate::Own : refused ? Gate::Refuse : writesGate(s, r, refused);
      if (gate == Gate::Refuse)
      {
        boost::asio::post(ios, [h = std::move(h), refused] { h(refused); });
        return false;
      }
      if (gate == Gate::Own)
      {
        // The caller's buffer is gone once this returns.
        auto data = std::make_shared<std::vector<char>>(buf, buf + r.length);
        s.waiting.push_back([this, st, r, data, o = std::move(o), h = std::move(h), flags]() mutable {
          async_write(st, r, data->data(), std::move(o), std::move(h), flags);
        });
        startOwning(st, s);
        return false;
      }
    }
    return inner->async_write(
      st, r, buf, std::move(o),
      [this, st, gen, r, h = std::move(h)](const lt::storage_error &error) {
        if (!error)
          noteWritten(st, gen, r);
        h(error ? ownFileChanged(st, gen, r.piece, error) : error);
      },
      flags);
  }

  void async_hash(lt::storage_index_t st, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2, lt::disk_job_flags_t flags,
    HashHandler h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, piece, v2, flags, h = std::move(h)]() mutable { async_hash(st, piece, v2, flags, std::move(h)); });
      return;
    }
    auto it = storages.find(static_cast<int>(st));
    if (it != storages.end())
    {
      const int p = static_cast<int>(piece);
      const Storage &s = it->second;
      const int size = p == s.pieces - 1 ? int(s.totalSize - int64_t(s.pieceLength) * p) : s.pieceLength;
      lt::storage_error refused;
      if (!namesUsable(st, piece, 0, size, refused))
      {
        boost::asio::post(ios, [h = std::move(h), piece, refused] { h(piece, lt::sha1_hash(), refused); });
        return;
      }
    }
    // The check of the files at the start, v2 hashes and a job without a v1 hash stay libtorrent's.
    if (it == storages.end() || !v2.empty() || !(flags & v1_hash) || (flags & sequential_access))
    {
      inner->async_hash(st, piece, v2, flags, std::move(h));
      return;
    }
    const Storage &s = it->second;
    const int p = static_cast<int>(piece);
    const int size = p == s.pieces - 1 ? int(s.totalSize - int64_t(s.pieceLength) * p) : s.pieceLength;
    auto job = std::make_shared<PieceHash>(st, s.generation, piece, size, flags & volatile_read, std::move(h));
    readMore(job);
  }

  void async_hash2(lt::storage_index_t st, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
    std::function<void(lt::piece_index_t, const lt::sha256_hash &, const lt::storage_error &)> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, piece, offset, flags, h = std::move(h)]() mutable { async_hash2(st, piece, offset, flags, std::move(h)); });
      return;
    }
    inner->async_hash2(st, piece, offset, flags, std::move(h));
  }
  void async_move_storage(lt::storage_index_t st, std::string p, lt::move_flags_t flags,
    std::function<void(lt::status_t, const std::string &, const lt::storage_error &)> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, p = std::move(p), flags, h = std::move(h)]() mutable { async_move_storage(st, std::move(p), flags, std::move(h)); });
      return;
    }
    dropLookers(st);
    inner->async_move_storage(st, std::move(p), flags, std::move(h));
  }
  // With its handles let go, libtorrent opens the files at their paths again: what was written through
  // the old ones is no measure of them.
  void async_release_files(lt::storage_index_t st, std::function<void()> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, h = std::move(h)]() mutable { async_release_files(st, std::move(h)); });
      return;
    }
    forgetWritten(st);
    dropLookers(st);
    inner->async_release_files(st, std::move(h));
  }
  void async_check_files(lt::storage_index_t st, const lt::add_torrent_params *resume, lt::aux::vector<std::string, lt::file_index_t> links,
    std::function<void(lt::status_t, const lt::storage_error &)> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, resume, links = std::move(links), h = std::move(h)]() mutable {
        async_check_files(st, resume, std::move(links), std::move(h));
      });
      return;
    }
    forgetWritten(st);
    dropLookers(st);
    // The check opens every wanted file: what stands at each name is looked at first.
    auto it = storages.find(static_cast<int>(st));
    if (it != storages.end())
      it->second.bytesWritten.clear();
    if (it != storages.end() && it->second.files)
    {
      Storage &s = it->second;
      s.ownFailed = lt::storage_error();
      // libtorrent writes a file nobody asked for at its name, not into the part file, when it finds one
      // of some size there (through a link too): such a name is written as a wanted one is.
      s.namesUsed.clear();
      for (const lt::file_index_t f : s.files->file_range())
      {
        struct stat st;
        if (!s.files->pad_file_at(f) && s.inPartFile(f) && stat(s.places->file_path(f, s.savePath).c_str(), &st) == 0 && st.st_size > 0)
          s.namesUsed.insert(static_cast<int>(f));
      }
      NydLooker looker{NyPath(it->second.savePath, NyPath::keepTilde)};
      for (const lt::file_index_t f : it->second.files->file_range())
      {
        lt::storage_error refused;
        if (!nameUsable(it->second, f, refused, &looker))
        {
          boost::asio::post(ios, [h = std::move(h), refused] { h(lt::status_t::fatal_disk_error, refused); });
          return;
        }
      }
    }
    const uint64_t gen = generationOf(st);
    if (Storage *s = storageOf(st, gen))
      forgetIdentities(s->infoHash);
    // What the check finds at the paths is what it vouches for: a file replaced later is another inode.
    inner->async_check_files(st, resume, std::move(links), [this, st, gen, h = std::move(h)](lt::status_t status, const lt::storage_error &e) {
      recordFound(st, gen);
      h(status, e);
    });
  }
  void async_stop_torrent(lt::storage_index_t st, std::function<void()> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, h = std::move(h)]() mutable { async_stop_torrent(st, std::move(h)); });
      return;
    }
    dropLookers(st);
    inner->async_stop_torrent(st, std::move(h));
  }
  void async_rename_file(lt::storage_index_t st, lt::file_index_t index, std::string name,
    std::function<void(const std::string &, lt::file_index_t, const lt::storage_error &)> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, index, name = std::move(name), h = std::move(h)]() mutable {
        async_rename_file(st, index, std::move(name), std::move(h));
      });
      return;
    }
    dropLookers(st);
    inner->async_rename_file(st, index, std::move(name), std::move(h));
  }
  void async_delete_files(lt::storage_index_t st, lt::remove_flags_t options, std::function<void(const lt::storage_error &)> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, options, h = std::move(h)]() mutable { async_delete_files(st, options, std::move(h)); });
      return;
    }
    dropLookers(st);
    inner->async_delete_files(st, options, std::move(h));
  }
  void async_set_file_priority(lt::storage_index_t st, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
    std::function<void(const lt::storage_error &, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, prio = std::move(prio), h = std::move(h)]() mutable { async_set_file_priority(st, std::move(prio), std::move(h)); });
      return;
    }
    auto it = storages.find(static_cast<int>(st));
    if (it != storages.end())
    {
      Storage &s = it->second;
      for (lt::file_index_t f(0); f < prio.end_index(); f++)
      {
        if (s.inPartFile(f) == (prio[f] == lt::dont_download) || (s.files && s.files->pad_file_at(f)))
          continue;
        const int fi = static_cast<int>(f);
        // A file moved in or out of the part file: what was written to it before is no measure of its path.
        s.written.erase(fi);
        s.bytesWritten.erase(fi);
        s.notWrittenBack.erase(fi);
        s.gates.erase(fi);
        if (!s.files)
          continue;
        const std::string path = s.places->file_path(f, s.savePath);
        if (prio[f] == lt::dont_download)
        {
          // libtorrent keeps writing at the name of a file that is there.
          struct stat at;
          if (stat(path.c_str(), &at) == 0)
            s.namesUsed.insert(fi);
          else
            s.namesUsed.erase(fi);
          continue;
        }
        // Asked for now: libtorrent opens the name for writing and moves the file's share of the part file
        // into it. Nothing of its own holds the name open for writing yet, so the copy is made here.
        lt::storage_error refused;
        std::string own;
        Gate gate = nameGate(s, f, path, refused, own);
        if (gate == Gate::Own && !ownInode(s, fi, own, refused))
          gate = Gate::Refuse;
        if (gate == Gate::Refuse)
        {
          boost::asio::post(ios, [h = std::move(h), refused, prio = s.priorities] { h(refused, prio); });
          return;
        }
        s.namesUsed.erase(fi);
      }
      s.priorities = prio;
    }
    inner->async_set_file_priority(st, std::move(prio), std::move(h));
  }
  void async_clear_piece(lt::storage_index_t st, lt::piece_index_t index, std::function<void(lt::piece_index_t)> h) override
  {
    if (Storage *s = owning(st))
    {
      s->waiting.push_back([this, st, index, h = std::move(h)]() mutable { async_clear_piece(st, index, std::move(h)); });
      return;
    }
    inner->async_clear_piece(st, index, std::move(h));
  }
  void update_stats_counters(lt::counters &c) const override { inner->update_stats_counters(c); }
  std::vector<lt::open_file_state> get_status(lt::storage_index_t st) const override { return inner->get_status(st); }
  void abort(bool wait) override { inner->abort(wait); }
  void submit_jobs() override { inner->submit_jobs(); }
  void settings_updated() override { inner->settings_updated(); }

private:
  struct Storage
  {
    lt::storage_holder held; // the inner storage, removed with this entry
    uint64_t generation = 0; // tells a storage from a later one at the same index
    int pieceLength = 0, pieces = 0;
    int64_t totalSize = 0;
    lt::sha1_hash infoHash;
    const lt::file_storage *files = nullptr; // the torrent's, alive while its storage is
    const lt::file_storage *places = nullptr; // where the files lie below the save path
    std::string savePath;
    // A file not to be downloaded has its pieces' blocks in libtorrent's part file, not at its path.
    lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
    bool inPartFile(lt::file_index_t f) const { return f < priorities.end_index() && priorities[f] == lt::dont_download; }
    std::unordered_map<int, int> goneTries;  // by piece
    std::unordered_set<int> notedGone;       // pieces noted gone since libtorrent's handles were let go
    // What was written to each file through libtorrent's handles: how far, and the inode at the path then.
    struct Written
    {
      int64_t end = 0;
      bool inode = false;
      dev_t dev = 0;
      ino_t ino = 0;
    };
    std::unordered_map<int, Written> written; // by file
    // All bytes written to each file since the files were checked, a block written twice counted twice. Kept
    // while libtorrent lets go of its handles (a cache flush does): the writes before still count.
    std::unordered_map<int, int64_t> bytesWritten; // by file
    // Written since the last write-back of the file started: how much, and the stretch it lies in.
    struct NotWrittenBack
    {
      int64_t bytes = 0, begin = 0, end = 0;
    };
    std::unordered_map<int, NotWrittenBack> notWrittenBack; // by file
    std::unordered_map<int, std::chrono::steady_clock::time_point> looked; // by file: its name last seen fit
    // Files nobody asked for that libtorrent writes at their names all the same (see async_check_files).
    std::unordered_set<int> namesUsed;
    bool written_at_name(lt::file_index_t f) const { return !inPartFile(f) || namesUsed.count(static_cast<int>(f)) > 0; }
    std::string partFile; // libtorrent's part file, written for the files nobody asked for
    // The inode last seen at a written name as the game's alone (one name, inside), by file; -1 the part file.
    struct Seen
    {
      dev_t dev = 0;
      ino_t ino = 0;
    };
    std::unordered_map<int, Seen> gates;
    // While libtorrent lets go of its handles, so that the files below get inodes of their own before
    // anything more is written (a handle still open would write into the shared one), every later job of
    // the torrent waits, in order: a hash must see the writes before it, a stop come after them.
    std::vector<std::function<void()>> waiting;
    std::map<int, std::string> toOwn; // by file (-1 the part file): the path to give an inode of its own
    bool owning = false;
    lt::storage_error ownFailed; // every later write fails with it, until the files are checked again
    // Lookers kept over the jobs of a short while, so that a run of new files in one folder costs one
    // fstatat a name; made anew once as old as a look may hold, and let go with libtorrent's handles.
    struct KeptLooker
    {
      std::unique_ptr<NydLooker> looker;
      std::string root;
      std::chrono::steady_clock::time_point made;
    };
    KeptLooker atSavePath, atTop; // below the save path (the write gate's root), below the game folder
  };

  static NydLooker &kept(Storage::KeptLooker &k, const std::string &root)
  {
    const auto now = std::chrono::steady_clock::now();
    if (!k.looker || k.root != root || now - k.made >= NYD_NAME_LOOK_HOLDS)
    {
      k.looker.reset();
      k.looker = std::make_unique<NydLooker>(NyPath(root, NyPath::keepTilde));
      k.root = root;
      k.made = now;
    }
    return *k.looker;
  }
  void dropLookers(lt::storage_index_t st)
  {
    auto it = storages.find(static_cast<int>(st));
    if (it == storages.end())
      return;
    it->second.atSavePath = Storage::KeptLooker();
    it->second.atTop = Storage::KeptLooker();
  }

  // What a write may do at a name: go on, wait for the name's own inode, or not be made at all.
  enum class Gate
  {
    Pass,
    Own,
    Refuse,
  };

  // Every name a write goes to, the part file included: a file that shares its inode with another name
  // (a backup made of links, a user's ln) is given one of its own first, and a link out, a special file or
  // a broken link ends the torrent at that name. Costs one lstat a name while it stays the inode last seen.
  Gate writesGate(Storage &s, const lt::peer_request &r, lt::storage_error &e)
  {
    Gate gate = Gate::Pass;
    bool partFile = false;
    std::string own;
    for (const lt::file_slice &f : s.files->map_block(r.piece, r.start, r.length))
    {
      if (s.files->pad_file_at(f.file_index))
        continue;
      if (!s.written_at_name(f.file_index))
      {
        partFile = true;
        continue;
      }
      const Gate g = nameGate(s, f.file_index, s.places->file_path(f.file_index, s.savePath), e, own);
      if (g == Gate::Refuse)
        return g;
      if (g == Gate::Own)
      {
        s.toOwn[static_cast<int>(f.file_index)] = own;
        gate = g;
      }
    }
    if (partFile)
    {
      const Gate g = nameGate(s, lt::torrent_status::error_file_partfile, s.partFile, e, own);
      if (g == Gate::Refuse)
        return g;
      if (g == Gate::Own)
      {
        s.toOwn[-1] = own;
        gate = g;
      }
    }
    return gate;
  }

  Gate nameGate(Storage &s, lt::file_index_t f, const std::string &path, lt::storage_error &e, std::string &own)
  {
    const int key = f == lt::torrent_status::error_file_partfile ? -1 : static_cast<int>(f);
    struct stat st;
    auto seen = s.gates.find(key);
    if (seen != s.gates.end() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == seen->second.dev &&
        st.st_ino == seen->second.ino)
      return Gate::Pass;
    NydLook look;
    switch (nyd_write_gate(kept(s.atSavePath, s.savePath), NyPath(path, NyPath::keepTilde), look))
    {
    case NydGate::Write:
      if (look.kind == NydKind::File && !look.viaLink)
        s.gates[key] = {look.st.st_dev, look.st.st_ino};
      else
        s.gates.erase(key);
      if (key >= 0)
        s.looked[key] = std::chrono::steady_clock::now(); // nothing there or a file: what the read's look asks
      return Gate::Pass;
    case NydGate::OwnFirst:
      own = look.where;
      return Gate::Own;
    default:
      refuse(look, f, e);
      return Gate::Refuse;
    }
  }

  static void refuse(const NydLook &look, lt::file_index_t f, lt::storage_error &e)
  {
    int err = nyd_look_errno(look);
    if (err == 0)
      err = look.kind == NydKind::LinkOut ? EXDEV : ENODEV;
    e.ec = lt::error_code(err, boost::system::system_category());
    e.file(f);
    e.operation = lt::operation_t::file_open;
  }

  // The copy that takes the name's place: what libtorrent wrote or the check found there is the same file
  // for the download, under its new inode.
  bool ownInode(Storage &s, int f, const std::string &path, lt::storage_error &e)
  {
    struct stat before, after;
    const bool had = lstat(path.c_str(), &before) == 0;
    if (!nyd_own_inode(NyPath(path, NyPath::keepTilde)))
    {
      e.ec = lt::error_code(errno ? errno : EIO, boost::system::system_category());
      e.file(f < 0 ? lt::torrent_status::error_file_partfile : lt::file_index_t(f));
      e.operation = lt::operation_t::file_copy;
      return false;
    }
    if (f < 0 || !had || lstat(path.c_str(), &after) != 0)
      return true;
    noteFileWritten(s.infoHash, f);
    auto w = s.written.find(f);
    if (w != s.written.end() && w->second.inode && w->second.dev == before.st_dev && w->second.ino == before.st_ino)
    {
      w->second.dev = after.st_dev;
      w->second.ino = after.st_ino;
    }
    NydFileIdentity id;
    if (nyd_file_identity(s.infoHash, f, id) && id.dev == before.st_dev && id.ino == before.st_ino)
      recordIdentity(s.infoHash, f, after, true);
    return true;
  }

  // libtorrent lets go of the torrent's handles once the jobs before have run; then the names get their
  // own inodes, and the held writes go on, through handles opened anew at the names.
  void startOwning(lt::storage_index_t st, Storage &s)
  {
    if (s.owning)
      return;
    s.owning = true;
    inner->async_release_files(st, [this, st, gen = s.generation] { ownAndGoOn(st, gen); });
    inner->submit_jobs();
  }
  void ownAndGoOn(lt::storage_index_t st, uint64_t generation)
  {
    Storage *s = storageOf(st, generation);
    if (!s)
      return;
    std::vector<std::function<void()>> held = std::move(s->waiting);
    s->waiting.clear();
    const std::map<int, std::string> toOwn = std::move(s->toOwn);
    s->toOwn.clear();
    s->owning = false;
    for (const auto &[f, path] : toOwn)
      if (!ownInode(*s, f, path, s->ownFailed))
        break;
    // A job that finds another name to give its own inode queues itself and those after it again.
    for (std::function<void()> &job : held)
      job();
    inner->submit_jobs();
  }
  Storage *owning(lt::storage_index_t st)
  {
    auto it = storages.find(static_cast<int>(st));
    return it != storages.end() && it->second.owning ? &it->second : nullptr;
  }

  // What stands at the names of the files a job touches, before libtorrent opens one of them: a pipe
  // would hold its disk thread in the open, a device or a link out would take or give the game's bytes.
  // False, with the error that stops the torrent at that file, when one is no file.
  bool namesUsable(lt::storage_index_t st, lt::piece_index_t piece, int start, int length, lt::storage_error &e)
  {
    auto it = storages.find(static_cast<int>(st));
    if (it == storages.end() || !it->second.files || length <= 0)
      return true;
    Storage &s = it->second;
    for (const lt::file_slice &f : s.files->map_block(piece, start, length))
      if (!nameUsable(s, f.file_index, e))
        return false;
    return true;
  }
  bool nameUsable(Storage &s, lt::file_index_t f, lt::storage_error &e, NydLooker *looker = nullptr)
  {
    if (s.files->pad_file_at(f) || !s.written_at_name(f))
      return true;
    const auto now = std::chrono::steady_clock::now();
    auto seen = s.looked.find(static_cast<int>(f));
    if (seen != s.looked.end() && now - seen->second < NYD_NAME_LOOK_HOLDS)
      return true;
    const NyPath path(s.places->file_path(f, s.savePath), NyPath::keepTilde);
    const NydLook look = (looker ? *looker : kept(s.atSavePath, s.savePath)).at(path);
    if (look.kind == NydKind::Nothing || look.kind == NydKind::File)
    {
      s.looked[static_cast<int>(f)] = now;
      return true;
    }
    refuse(look, f, e);
    return false;
  }

  // One piece being read for its hash. Its blocks come back in any order, some at once (from the store
  // buffer), the rest later on the network thread; they are hashed in order as the gaps fill.
  struct PieceHash
  {
    PieceHash(lt::storage_index_t st, uint64_t generation, lt::piece_index_t piece, int size, lt::disk_job_flags_t flags, HashHandler h)
      : storage(st), generation(generation), piece(piece), size(size), flags(flags),
        blocks(size_t((size + lt::default_block_size - 1) / lt::default_block_size)), handler(std::move(h))
    {
    }
    int blockLength(size_t i) const { return std::min(lt::default_block_size, size - int(i) * lt::default_block_size); }

    const lt::storage_index_t storage;
    const uint64_t generation;
    const lt::piece_index_t piece;
    const int size;
    const lt::disk_job_flags_t flags;
    std::vector<lt::disk_buffer_holder> blocks;
    size_t issued = 0, next = 0; // blocks asked for, blocks hashed
    lt::hasher hasher;
    HashHandler handler;
    bool done = false, reading = false;
  };

  // Asks for the piece's next blocks, up to the window. The handlers run where libtorrent runs this
  // object's own (on the network thread, or at once), so it is alive when they call back.
  void readMore(const std::shared_ptr<PieceHash> &job)
  {
    if (job->reading)
      return; // a block that came at once: the loop below goes on
    auto it = storages.find(static_cast<int>(job->storage));
    if (it == storages.end() || it->second.generation != job->generation)
    {
      // The torrent went while its piece was read: nothing waits for the hash.
      lt::storage_error e;
      e.ec = boost::asio::error::operation_aborted;
      e.operation = lt::operation_t::file_read;
      finish(*job, lt::sha1_hash(), e);
      return;
    }
    job->reading = true;
    bool asked = false;
    while (!job->done && job->issued < job->blocks.size() && job->issued - job->next < size_t(NYD_HASH_READS))
    {
      const size_t i = job->issued++;
      lt::peer_request r;
      r.piece = job->piece;
      r.start = int(i) * lt::default_block_size;
      r.length = job->blockLength(i);
      asked = true;
      inner->async_read(
        job->storage, r, [this, job, i](lt::disk_buffer_holder buf, const lt::storage_error &e) { onBlock(job, i, std::move(buf), e); },
        job->flags);
    }
    job->reading = false;
    if (asked)
      inner->submit_jobs();
  }

  void onBlock(const std::shared_ptr<PieceHash> &job, size_t i, lt::disk_buffer_holder buf, const lt::storage_error &error)
  {
    if (job->done)
      return;
    if (error)
    {
      lt::storage_error e = error;
      if (e.operation == lt::operation_t::unknown)
        e.operation = lt::operation_t::file_read; // libtorrent leaves it unset for a failed pread
      if (fileGone(e.ec) ? noteGone(*job, e) : fileChanged(job->storage, job->generation, e.file()) && noteGone(*job, e, changedText(e)))
        e.ec = boost::asio::error::operation_aborted;
      finish(*job, lt::sha1_hash(), e);
      return;
    }
    job->blocks[i] = std::move(buf);
    while (job->next < job->blocks.size() && job->blocks[job->next])
    {
      job->hasher.update(job->blocks[job->next].data(), job->blockLength(job->next));
      job->blocks[job->next].reset();
      job->next++;
    }
    if (job->next == job->blocks.size())
    {
      // A file of the piece removed, cut or replaced took blocks written before with it: the hash over
      // what is left would fail and blame the sources that sent them right.
      lt::storage_error e;
      e.ec = boost::asio::error::operation_aborted;
      e.operation = lt::operation_t::file_read;
      if (pieceFileChanged(*job, e))
        finish(*job, lt::sha1_hash(), e);
      else
        finish(*job, job->hasher.final(), lt::storage_error());
    }
    else
      readMore(job);
  }

  // A piece whose blocks are gone with their file cannot be hashed, and no source sent anything wrong.
  // Failed as aborted, the piece is left to the download, which checks the files again: libtorrent
  // neither stops the torrent nor blames the sources, as it would for a disk error or a wrong hash.
  // The same piece meeting a gone file again and again is the disk's error after all.
  bool noteGone(const PieceHash &job, const lt::storage_error &e, const std::string &why = std::string())
  {
    return noteGone(job.storage, job.generation, job.piece, e, why);
  }
  bool noteGone(lt::storage_index_t st, uint64_t generation, lt::piece_index_t piece, const lt::storage_error &e, const std::string &why)
  {
    Storage *found = storageOf(st, generation);
    if (!found)
      return false;
    Storage &s = *found;
    // Every block of a piece in flight may meet the same change: the piece counts once until the files
    // are checked again (its handles let go).
    if (!s.notedGone.insert(static_cast<int>(piece)).second)
      return true;
    if (++s.goneTries[static_cast<int>(piece)] > NYD_GONE_TRIES)
      return false;
    NydGoneRead r;
    r.piece = static_cast<int>(piece);
    const lt::file_index_t f = e.file();
    if (s.files && f >= lt::file_index_t(0) && f < s.files->end_file())
      r.file = s.files->file_path(f);
    r.error = why.empty() ? e.ec.message() : why;
    std::lock_guard<std::mutex> g(goneLock);
    goneReads[s.infoHash].push_back(std::move(r));
    return true;
  }

  Storage *storageOf(lt::storage_index_t st, uint64_t generation)
  {
    auto it = storages.find(static_cast<int>(st));
    return it == storages.end() || it->second.generation != generation ? nullptr : &it->second;
  }
  uint64_t generationOf(lt::storage_index_t st) const
  {
    auto it = storages.find(static_cast<int>(st));
    return it == storages.end() ? 0 : it->second.generation;
  }

  void noteWritten(lt::storage_index_t st, uint64_t generation, const lt::peer_request &r)
  {
    Storage *s = storageOf(st, generation);
    if (!s || !s->files)
      return;
    for (const lt::file_slice &f : s->files->map_block(r.piece, r.start, r.length))
    {
      if (s->files->pad_file_at(f.file_index) || s->inPartFile(f.file_index))
        continue;
      Storage::Written &w = s->written[static_cast<int>(f.file_index)];
      if (w.end == 0)
        noteFileWritten(s->infoHash, static_cast<int>(f.file_index));
      w.end = std::max(w.end, f.offset + f.size);
      int64_t &bytes = s->bytesWritten[static_cast<int>(f.file_index)];
      bytes += f.size;
      if (!w.inode)
      {
        const NydLook at = lookAt(*s, f.file_index, &s->atTop);
        if (at.isFile())
        {
          w.inode = true;
          w.dev = at.st.st_dev;
          w.ino = at.st.st_ino;
          recordIdentity(s->infoHash, static_cast<int>(f.file_index), at.st, false);
        }
      }
      else if (bytes >= s->files->file_size(f.file_index))
      {
        // Every byte of it written once: each write from now on may be its last, and its change time is
        // what a copy into the file in place moves on. Before that, a stat a write would cost more than
        // the check of the few files that end written in part.
        struct stat st;
        if (fstatat(AT_FDCWD, s->places->file_path(f.file_index, s->savePath).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
          recordIdentity(s->infoHash, static_cast<int>(f.file_index), st, false);
      }
      Storage::NotWrittenBack &b = s->notWrittenBack[static_cast<int>(f.file_index)];
      b.begin = b.bytes ? std::min(b.begin, f.offset) : f.offset;
      b.end = b.bytes ? std::max(b.end, f.offset + f.size) : f.offset + f.size;
      b.bytes += f.size;
      if (b.bytes >= NYD_WRITE_BACK_BYTES)
      {
        writeBack.start(s->places->file_path(f.file_index, s->savePath), b.begin, b.end - b.begin);
        b = Storage::NotWrittenBack();
      }
    }
  }
  void forgetWritten(lt::storage_index_t st)
  {
    auto it = storages.find(static_cast<int>(st));
    if (it != storages.end())
    {
      it->second.written.clear();
      it->second.notWrittenBack.clear();
      it->second.notedGone.clear();
      it->second.looked.clear();
      it->second.gates.clear();
    }
  }

  // The file at the path is not the one libtorrent wrote: gone, shorter than what was written to it (or,
  // one not written through the handles held, than its size, where a read of it failed), or another inode.
  // A file that is all there failed for the disk.
  bool fileChanged(lt::storage_index_t st, uint64_t generation, lt::file_index_t f, bool failed = true)
  {
    Storage *s = storageOf(st, generation);
    if (!s || !s->files || f < lt::file_index_t(0) || f >= s->files->end_file() || s->files->pad_file_at(f) || s->inPartFile(f))
      return false;
    // A piece hashed from blocks still waiting to be written may come before its file exists.
    auto w = s->written.find(static_cast<int>(f));
    if (w == s->written.end() && !failed)
      return false;
    const NydLook look = lookAt(*s, f);
    switch (look.kind)
    {
    case NydKind::File:
      break;
    case NydKind::Nothing:
    case NydKind::FileOnWay:
    case NydKind::Folder:
    case NydKind::Special:
    case NydKind::LinkOut:
    case NydKind::LinkBroken:
      return true; // no file of the torrent's there any more
    default:
      return false; // the disk or the network folder failed: its error
    }
    // Bytes past what was written (a file appended to) take nothing the torrent wrote: only a file that is
    // shorter, or another one, lost written blocks.
    const struct stat &at = look.st;
    if (w == s->written.end())
      return int64_t(at.st_size) < s->files->file_size(f);
    return int64_t(at.st_size) < w->second.end || (w->second.inode && (at.st_dev != w->second.dev || at.st_ino != w->second.ino));
  }

  // What stands at a file's path, looked at below the game folder (the first folder of its place).
  // A pass over many files hands in its looker and the root it was made for.
  // Or the storage's kept looker of that root.
  static NydLook lookAt(const Storage &s, lt::file_index_t f, NydLooker *looker = nullptr, const std::string *lookerRoot = nullptr)
  {
    return lookAt(s, f, nullptr, looker, lookerRoot);
  }
  static NydLook lookAt(const Storage &s, lt::file_index_t f, Storage::KeptLooker *keptLooker, NydLooker *looker = nullptr,
    const std::string *lookerRoot = nullptr)
  {
    const std::string place = s.places->file_path(f);
    const NyPath path(s.places->file_path(f, s.savePath), NyPath::keepTilde);
    const size_t slash = place.find('/');
    if (place.empty() || place[0] == '/' || slash == std::string::npos)
      return nyd_look_at(path.base(), path);
    const std::string root = s.savePath + "/" + place.substr(0, slash);
    if (looker && lookerRoot && *lookerRoot == root)
      return looker->at(path);
    if (keptLooker)
      return kept(*keptLooker, root).at(path);
    return nyd_look_at(NyPath(root, NyPath::keepTilde), path);
  }

  // Every file the check found at its path is vouched for as that inode.
  void recordFound(lt::storage_index_t st, uint64_t generation)
  {
    Storage *s = storageOf(st, generation);
    if (!s || !s->files)
      return;
    // The files lie below the torrent's one top folder: one looker for the pass.
    std::string top;
    if (s->files->num_files() > 0)
    {
      const std::string place = s->places->file_path(lt::file_index_t(0));
      const size_t slash = place.find('/');
      if (!place.empty() && place[0] != '/' && slash != std::string::npos)
        top = s->savePath + "/" + place.substr(0, slash);
    }
    NydLooker looker{NyPath(top, NyPath::keepTilde)};
    for (const lt::file_index_t f : s->files->file_range())
    {
      if (s->files->pad_file_at(f) || s->inPartFile(f))
        continue;
      const NydLook look = lookAt(*s, f, top.empty() ? nullptr : &looker, &top);
      if (look.isFile())
        recordIdentity(s->infoHash, static_cast<int>(f), look.st, true);
    }
  }

  static std::string changedText(const lt::storage_error &e) { return "changed since it was written: " + e.ec.message(); }

  // A failed read or write of a file that changed under the torrent: no disk fault. Failed as aborted,
  // libtorrent neither stops the torrent nor tells an error; the download checks the files again.
  lt::storage_error ownFileChanged(lt::storage_index_t st, uint64_t generation, lt::piece_index_t piece, const lt::storage_error &error)
  {
    lt::storage_error e = error;
    if (e.ec == boost::asio::error::operation_aborted)
      return e;
    const bool gone = fileGone(e.ec) ? noteGone(st, generation, piece, e, std::string())
                                     : fileChanged(st, generation, e.file()) && noteGone(st, generation, piece, e, changedText(e));
    if (gone)
      e.ec = boost::asio::error::operation_aborted;
    return e;
  }

  // A file of the hashed piece changed since it was written: noted as gone, with the file in the error.
  bool pieceFileChanged(const PieceHash &job, lt::storage_error &e)
  {
    Storage *s = storageOf(job.storage, job.generation);
    if (!s || !s->files)
      return false;
    for (const lt::file_slice &f : s->files->map_block(job.piece, 0, job.size))
    {
      if (!fileChanged(job.storage, job.generation, f.file_index, false))
        continue;
      e.file(f.file_index);
      return noteGone(job.storage, job.generation, job.piece, e, "changed since it was written");
    }
    return false;
  }

  // Posted, never called from inside async_hash: libtorrent marks the piece as being hashed only once
  // async_hash has returned.
  void finish(PieceHash &job, const lt::sha1_hash &hash, const lt::storage_error &error)
  {
    job.done = true;
    job.blocks.clear();
    boost::asio::post(ios, [h = std::move(job.handler), p = job.piece, hash, error] { h(p, hash, error); });
  }

  lt::io_context &ios;
  WriteBack writeBack;
  std::unique_ptr<lt::disk_interface> inner;
  // Declared after the inner disk I/O: the entries let go of its storages before it goes.
  std::unordered_map<int, Storage> storages;
  uint64_t generations = 0;
};
} // namespace

std::vector<NydGoneRead> nyd_take_gone_reads(const lt::sha1_hash &infoHash)
{
  std::lock_guard<std::mutex> g(goneLock);
  auto it = goneReads.find(infoHash);
  if (it == goneReads.end())
    return {};
  std::vector<NydGoneRead> out = std::move(it->second);
  goneReads.erase(it);
  return out;
}

bool nyd_file_identity(const lt::sha1_hash &infoHash, int fileIndex, NydFileIdentity &out)
{
  std::lock_guard<std::mutex> g(identityLock);
  auto it = identities.find(infoHash);
  if (it == identities.end())
    return false;
  auto f = it->second.find(fileIndex);
  if (f == it->second.end() || (f->second.dev == 0 && f->second.ino == 0))
    return false;
  out = f->second;
  return true;
}

bool nyd_file_written(const lt::sha1_hash &infoHash, int fileIndex)
{
  std::lock_guard<std::mutex> g(writtenLock);
  auto it = writtenFiles.find(infoHash);
  return it != writtenFiles.end() && it->second.count(fileIndex) > 0;
}

void nyd_file_identity_reused_for_test(const lt::sha1_hash &infoHash, int fileIndex, dev_t dev, ino_t ino)
{
  std::lock_guard<std::mutex> g(identityLock);
  auto it = identities.find(infoHash);
  if (it == identities.end())
    return;
  auto f = it->second.find(fileIndex);
  if (f != it->second.end())
  {
    f->second.dev = dev;
    f->second.ino = ino;
  }
}

std::unique_ptr<lt::disk_interface> nyd_disk_io_constructor(lt::io_context &ios, const lt::settings_interface &sett, lt::counters &cnt)
{
  return std::make_unique<NydDiskIo>(ios, sett, cnt);
}
