#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nyvora2/nyPath.h>

struct stat;

// What the disk had at a file's name right after the launcher stamped it. No copy tool can set a change
// time: a file whose inode, device or change time differs was touched by someone else since.
struct NydStamp
{
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  int64_t mtimeSec = 0, ctimeSec = 0;
  uint32_t mtimeNsec = 0, ctimeNsec = 0;

  static NydStamp of(const struct stat &st);
  bool sameFile(const struct stat &st) const; // device, inode and change time
  bool operator==(const NydStamp &o) const;
};

// The launcher's record of the game files it stamped, kept beside the manifest as one file for the whole
// game. The start's check trusts a file only as far as its entry vouches; a file with no entry is checked
// by size and time.
class NydFileRecord
{
public:
  enum class Word
  {
    None,    // no entry: the size and time say
    Same,    // the file the launcher stamped
    Changed, // someone else's since: to be checked piece by piece
  };

  // The record's file beside the manifest: the manifest's name followed by ".stamps".
  static NyPath pathFor(const NyPath &nypPath);

  // False, and an empty record, for a missing file or one that is cut, damaged, too large or names a path
  // outside the game: such a record vouches for nothing.
  bool load(const NyPath &file);
  bool parse(const uint8_t *data, size_t len);
  std::vector<uint8_t> bytes() const;
  // Written beside the old one and renamed over it; a link at the name is replaced, never followed. The
  // write time is the change time the file system gives the record's bytes; with settle, the write waits
  // until that time has passed the last stamp's, so that no entry is racily clean.
  bool save(const NyPath &file, bool settle = false);

  // The file at rel, as it stands: an entry of the same inode and change time vouches only when that change
  // time lies before the record's write time (a change as late may be a later one that kept the time).
  Word word(const std::string &rel, const struct stat &st) const;
  // An entry put here is this run's own until disownAll; one read from the file never is.
  void put(const std::string &rel, const struct stat &st);
  void put(const std::string &rel, const NydStamp &s);
  void forget(const std::string &rel) { entries.erase(rel); }
  const NydStamp *find(const std::string &rel) const;
  // The entry only when this run put it since the last disownAll: what this run's own stamp left.
  const NydStamp *findOwn(const std::string &rel) const;
  // The entries stay (each still vouches as far as its inode and change time do), none is this run's own.
  void disownAll();
  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  void clear();

  int64_t writtenSec = 0; // when the record was written, by the file system's clock
  uint32_t writtenNsec = 0;

private:
  struct Entry
  {
    NydStamp stamp;
    bool own = false;
  };
  // By path relative to the game folder; each path once, the run's own stamps among the rest.
  std::unordered_map<std::string, Entry> entries;
};

// A path fit for an entry: relative, no empty, "." or ".." component, no backslash.
bool nyd_record_name_ok(const std::string &rel);
