#pragma once
// The maker's side of a download, for demos, benchmarks and tests on the loopback: nyp manifests
// built from a folder of game files, and a BitTorrent session that seeds them on 127.0.0.1 only.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// What a manifest is built from: every file below folder/name, in path order.
struct NydNypSpec
{
  std::string folder; // holds the game folder
  std::string name;   // the game folder, also the torrent's name (the install folder has the same name)
  std::string project, version;
  // Tag ("pack_maps") to the path masks of its files, relative to the game folder.
  std::map<std::string, std::vector<std::string>> tags;
  std::set<std::string> executables; // relative paths installed with the executable bit
  std::vector<uint8_t> respatch;     // the resource patch image for "res", none when empty
  int pieceSize = 16384;
  int64_t mtime = 0; // the time of this version's files
  // The manifest of the version before, if any: a file it lists at the same path with the same bytes keeps
  // the time it has there, the time of the version that last changed it, as a real maker's manifest does.
  std::vector<uint8_t> previous;
};

// The bencoded manifest; false with a reason when a file cannot be read or is empty (no manifest lists one).
bool nyd_make_nyp(const NydNypSpec &spec, std::vector<uint8_t> &out, std::string &err);
// The manifest's info-hash in lower-case hex, empty when it does not decode.
std::string nyd_nyp_info_hash(const std::vector<uint8_t> &nyp);

// A seeding session on 127.0.0.1 (no DHT, LSD, UPnP or NAT-PMP) that announces to the given trackers.
class NydSeeder
{
public:
  NydSeeder();
  ~NydSeeder();
  NydSeeder(const NydSeeder &) = delete;
  NydSeeder &operator=(const NydSeeder &) = delete;

  // Seeds the manifest's files found below savePath (the folder that holds the game folder).
  bool add(const std::vector<uint8_t> &nyp, const std::string &savePath, const std::vector<std::string> &trackers);
  int port() const;
  // Payload bytes sent to peers since start, all torrents together.
  int64_t uploaded() const;
  // Peers connected to any torrent right now.
  int peers() const;
  // Caps the upload rate in bytes per second (0: none), loopback peers included.
  void setUploadLimit(int bytesPerSecond);
  // Waits until a tracker has answered an announce of every torrent; false after ms.
  bool waitAnnounced(int ms);

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
