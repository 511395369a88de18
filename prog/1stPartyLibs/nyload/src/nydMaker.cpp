/*
 * Packs a folder into a manifest, a version 1 torrent file with extra keys, and seeds such
 * manifests over the loopback. nyd_make_nyp lists and hashes the files, lets libtorrent build the
 * torrent, then adds digests, times, tags and project data before encoding. The resulting bytes
 * can go to NydSeeder::add, which hands them to the seeder's own libtorrent session. After that
 * waitAnnounced collects tracker replies and uploaded and peers sum over the added torrents,
 * sharing their state under one mutex.
 */
#include <nyload/nydMaker.h>
#include <nyload/nydNyp.h>
#include <nyload/nydUtils.h>

#include <nyvora2/nyFs.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

// On failure err holds the reason and the result is false; out is written only at the very end, so
// it then keeps its old content.
bool nyd_make_nyp(const NydNypSpec &spec, std::vector<uint8_t> &out, std::string &err)
{
  const fs::path base = fs::path(spec.folder) / spec.name;
  std::vector<std::string> rels;
  std::error_code ec;
  // A failing increment turns the iterator into the end iterator, so ec must be tested after the
  // loop, or a partial list would pass as complete.
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file())
      rels.push_back(fs::relative(it->path(), base).generic_string());
  if (ec)
  {
    err = "cannot list " + base.string() + ": " + ec.message();
    return false;
  }
  if (rels.empty())
  {
    err = "no files below " + base.string();
    return false;
  }
  // Directory iteration has no fixed order, and file order decides how files fall into pieces, so
  // sorting keeps the layout repeatable.
  std::sort(rels.begin(), rels.end());

  lt::file_storage files;
  for (const std::string &rel : rels)
  {
    const auto size = fs::file_size(base / rel, ec);
    if (ec)
    {
      err = "cannot read " + (base / rel).string();
      return false;
    }
    // The reader refuses an entry of no bytes (its size is what tells a listed file from a broken
    // entry): a manifest holding one could never be installed.
    if (size == 0)
    {
      err = "empty file " + (base / rel).string() + ": a manifest cannot list a file of 0 bytes";
      return false;
    }
    // The stored paths start with spec.name, which is why the hashing below starts from
    // spec.folder and not from base.
    files.add_file(spec.name + "/" + rel, int64_t(size), spec.executables.count(rel) ? lt::file_storage::flag_executable : lt::file_flags_t{});
  }
  lt::create_torrent ct(files, spec.pieceSize, lt::create_torrent::v1_only);
  lt::error_code hashErr;
  lt::set_piece_hashes(ct, spec.folder, hashErr);
  if (hashErr)
  {
    err = "cannot hash " + base.string() + ": " + hashErr.message();
    return false;
  }
  // Path to (hash, time) in the version before.
  std::map<std::string, std::pair<std::string, int64_t>> before;
  if (!spec.previous.empty())
  {
    NydNyp prev;
    if (!nyd_parse_nyp_from_buf(spec.previous, prev, 0))
    {
      err = "the previous manifest does not decode";
      return false;
    }
    for (const NydNyp::File &f : prev.files)
      before[f.path.str()] = {f.hash, f.mtime};
  }
  lt::entry e = ct.generate();
  for (lt::entry &f : e["info"]["files"].list())
  {
    if (const lt::entry *attr = f.find_key("attr"); attr && attr->string().find('p') != std::string::npos)
      continue; // padding
    // The torrent's path lists leave out the root name: "game/data/a.bin" is held as "data" and
    // "a.bin", so rel becomes "data/a.bin", ready to be joined to base.
    std::string rel;
    for (const lt::entry &part : f["path"].list())
      rel += (rel.empty() ? "" : "/") + part.string();
    std::vector<uint8_t> content;
    if (!NyFs::loadFile(NyPath((base / rel).string()), content))
    {
      err = "cannot read " + (base / rel).string();
      return false;
    }
    const std::vector<uint8_t> h = nyd_sha1(content.data(), content.size());
    // Stored as 20 raw bytes, the exact length the reader demands. Both this key and "mtime" lie
    // inside "info", so they feed the info hash.
    f["sha1"] = std::string(h.begin(), h.end());
    auto was = before.find(rel);
    // A file whose digest is unchanged keeps its earlier time; a new or changed one gets
    // spec.mtime.
    f["mtime"] = was != before.end() && was->second.first == nyd_hex_string(h) ? was->second.second : spec.mtime;
  }
  // This dictionary sits beside "info", so project, version and tags can change without changing
  // the info hash.
  lt::entry &nyp = e["nyp"];
  nyp["project"] = spec.project;
  nyp["version"] = spec.version;
  nyp["nyp_version"] = 2;
  nyp["tags"] = lt::entry::dictionary_type();
  for (const auto &[tag, masks] : spec.tags)
  {
    lt::entry::list_type l;
    for (const std::string &m : masks)
      l.emplace_back(m);
    nyp["tags"][tag][""] = l;
  }
  if (!spec.respatch.empty())
    nyp["respatch"] = std::string(spec.respatch.begin(), spec.respatch.end());
  out.clear();
  lt::bencode(std::back_inserter(out), e);
  return true;
}

std::string nyd_nyp_info_hash(const std::vector<uint8_t> &nyp)
{
  lt::error_code ec;
  lt::torrent_info ti(lt::span<const char>(reinterpret_cast<const char *>(nyp.data()), std::ptrdiff_t(nyp.size())), ec, lt::from_span);
  if (ec)
    return std::string();
  std::ostringstream s;
  s << ti.info_hashes().v1;
  return s.str();
}

// The mutex guards the two containers, not the session. Members are destroyed in reverse order, so
// the handles go before their session.
struct NydSeeder::Impl
{
  std::unique_ptr<lt::session> session;
  mutable std::mutex lock;
  std::vector<lt::torrent_handle> torrents;
  // Being a set, it counts a torrent once even when several trackers answer for it.
  std::set<lt::torrent_handle> announced;
};

NydSeeder::NydSeeder() : impl(std::make_unique<Impl>())
{
  lt::settings_pack sp;
  sp.set_bool(lt::settings_pack::enable_dht, false);
  sp.set_bool(lt::settings_pack::enable_lsd, false);
  sp.set_bool(lt::settings_pack::enable_upnp, false);
  sp.set_bool(lt::settings_pack::enable_natpmp, false);
  sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  // Every peer of the loopback shares one address.
  sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // TCP only: uTP's congestion control holds a loopback transfer to a few MB/s.
  sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
  // waitAnnounced depends on the tracker category: without it no tracker_reply_alert would be
  // posted.
  sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::tracker);
  // Announces leave at once, and a stopping seeder does not wait for the tracker's goodbye.
  sp.set_int(lt::settings_pack::stop_tracker_timeout, 0);
  sp.set_bool(lt::settings_pack::announce_to_all_trackers, true);
  impl->session = std::make_unique<lt::session>(sp);
}

NydSeeder::~NydSeeder() = default;

bool NydSeeder::add(const std::vector<uint8_t> &nyp, const std::string &savePath, const std::vector<std::string> &trackers)
{
  lt::error_code ec;
  auto ti = std::make_shared<lt::torrent_info>(
    lt::span<const char>(reinterpret_cast<const char *>(nyp.data()), std::ptrdiff_t(nyp.size())), ec, lt::from_span);
  if (ec)
    return false;
  lt::add_torrent_params atp;
  atp.ti = ti;
  atp.save_path = savePath;
  // Assigning replaces libtorrent's default flags, paused and auto-managed among them, so the
  // torrent starts at once. Seed mode takes the files as complete without a full check first.
  atp.flags = lt::torrent_flags::seed_mode;
  for (const std::string &t : trackers)
    atp.trackers.push_back(t);
  lt::torrent_handle h = impl->session->add_torrent(atp, ec);
  if (ec)
    return false;
  std::lock_guard<std::mutex> g(impl->lock);
  impl->torrents.push_back(h);
  return true;
}

int NydSeeder::port() const { return impl->session->listen_port(); }

int64_t NydSeeder::uploaded() const
{
  std::lock_guard<std::mutex> g(impl->lock);
  int64_t sum = 0;
  for (const lt::torrent_handle &h : impl->torrents)
    sum += h.status().total_payload_upload;
  return sum;
}

int NydSeeder::peers() const
{
  std::lock_guard<std::mutex> g(impl->lock);
  int n = 0;
  for (const lt::torrent_handle &h : impl->torrents)
    n += h.status().num_peers;
  return n;
}

// True once as many torrents have a tracker reply as were added, which holds at once when there
// are none. Replies are remembered between calls, and with ms at 0 no new alerts are read.
bool NydSeeder::waitAnnounced(int ms)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;)
  {
    {
      // The inner scope frees the mutex before the wait; holding it on would block other methods
      // and deadlock at the second lock below.
      std::lock_guard<std::mutex> g(impl->lock);
      if (impl->announced.size() >= impl->torrents.size())
        return true;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0))
      return false;
    impl->session->wait_for_alert(std::chrono::duration_cast<lt::time_duration>(left));
    std::vector<lt::alert *> alerts;
    impl->session->pop_alerts(&alerts);
    std::lock_guard<std::mutex> g(impl->lock);
    for (lt::alert *a : alerts)
      if (auto *r = lt::alert_cast<lt::tracker_reply_alert>(a))
        impl->announced.insert(r->handle);
  }
}

void NydSeeder::setUploadLimit(int bytesPerSecond)
{
  // Peers of the local network are in a class of their own that no limit reaches: put them all in the
  // global class, so the limit counts for the loopback too.
  lt::ip_filter classes;
  classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), 1u << lt::session::global_peer_class_id);
  impl->session->set_peer_class_filter(classes);
  lt::settings_pack sp;
  // To libtorrent a limit of 0 means unlimited.
  sp.set_int(lt::settings_pack::upload_rate_limit, bytesPerSecond);
  impl->session->apply_settings(sp);
}
