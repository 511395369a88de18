#pragma once
// The demo game of the maker's side: two versions of a small game with files of several sizes, a pack
// of tagged files, zip archives that the downloader unpacks, resource packs that the patcher rebuilds, and a game program that records its start;
// and the nyp manifest of each version.

#include <map>
#include <string>
#include <vector>

namespace demo
{
struct GameSpec
{
  std::string project = "game";
  int smallFiles = 240;         // 1 byte to 4 KiB each; the benchmarks' large games have tens of thousands
  int midFiles = 40;            // 16 to 160 KiB each
  int64_t bigSize = 8 << 20;    // one large file
  int pieceSize = 64 * 1024;

  // The small game of the programs' --small option: a quick run that still has every kind of file.
  static GameSpec small()
  {
    GameSpec s;
    s.smallFiles = 20;
    s.midFiles = 4;
    s.bigSize = 300000;
    return s;
  }
};

struct GameVersion
{
  std::string version;
  std::string root;             // the folder that holds the game folder (named like the project)
  std::vector<uint8_t> nyp;     // the manifest
  std::string nypPath;          // where it was written
  std::string infoHash;
  // What the downloader unpacks from the version's archives: path relative to the game folder, bytes.
  std::map<std::string, std::string> unpacked;
};

// What version 2 does to version 1, by relative path.
struct GameChanges
{
  std::vector<std::string> changed, moved, movedTo, removed, added;
  std::string patchedPack;      // a resource pack that the patcher rebuilds
  std::vector<std::string> unpackedChanged; // unpacked files of a changed archive that are new or differ
};

// Writes both versions below folder (folder/web/<project>/<version>/<project>/...) and their manifests
// (folder/nyp/<project>_<version>.nyp); false with a reason on failure.
bool make_demo_game(const std::string &folder, const GameSpec &spec, const char *mkrofs, GameVersion &v1, GameVersion &v2,
  GameChanges &changes, std::string &err);

// The relative path of the game program inside the game folder.
constexpr const char *GAME_PROGRAM = "bin/game";
} // namespace demo
