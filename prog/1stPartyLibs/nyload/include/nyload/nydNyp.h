#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nyvora2/nyParserVal.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyStr.h>

// Parse flags of nyd_parse_nyp.
enum : unsigned
{
  NYD_NYP_KEEP_PIECES = 1, // keep "info"."pieces" in pieceHashes
  NYD_NYP_KEEP_EXTRA = 2,  // keep the other top-level keys in extraKeys
};

// A parsed nyp manifest: a torrent metainfo dictionary with a "nyp" extension.
struct NydNyp
{
  struct File
  {
    NyPath path; // relative to the install folder
    int64_t size = 0;
    int64_t mtime = 0;
    std::string hash;
    NyStrISet tags;
    bool unpackable = false;
    bool inPack = false;
    bool ignorable = false;
    int32_t unpackType = 0;
    int32_t status = 0;

    bool inPackTags(const NyStrISet &packTags) const;
  };

  std::string project;
  std::string version;
  std::string name;
  NyStrISet packs;
  int32_t pieceLength = 0;
  bool hasPadFiles = false;
  std::vector<File> files;
  std::map<std::string, std::vector<uint64_t>, NyStrILess> tagFiles;
  std::vector<uint8_t> infoHash;
  std::vector<uint8_t> pieceHashes;
  std::map<std::string, std::vector<uint8_t>> extraKeys;
  NyPath folder;

  void reset();
};

// False for a manifest that cannot be used; why, when given, then tells the reason as the log does.
bool nyd_parse_nyp(const NyPath &path, NydNyp &nyp, unsigned flags, std::string *why = nullptr);
bool nyd_parse_nyp_from_buf(const std::vector<uint8_t> &data, NydNyp &nyp, unsigned flags, std::string *why = nullptr);
// The file list of the second format ("info"."files" with digests, times, padding and tags).
bool parseNypFiles2(const NyParserVal &info, const NyParserVal &nypNode, NydNyp &nyp, std::string *why = nullptr);

// One file of a manifest as the launcher sees it; lives and dies with its INyvora2Nyp.
class INyvora2NypFile
{
public:
  virtual const char *getPath() const = 0;
  virtual const char *getHash() const = 0;
  virtual int64_t getSize() const = 0;
  virtual uint32_t getTagsCount() const = 0;
  virtual const char *getTag(uint32_t index) const = 0;
  virtual bool isUnpackable() const = 0;
  virtual int32_t getUnpackType() const = 0;
  virtual bool isInPack(const char *pack) const = 0;
  virtual int32_t getStatus() const = 0;

protected:
  ~INyvora2NypFile() = default;
};

// A manifest as the launcher sees it, released with free().
class INyvora2Nyp
{
public:
  virtual const char *getProject() const = 0;
  virtual const char *getVersion() const = 0;
  virtual int32_t getPieceSize() const = 0;
  virtual uint32_t getFileCount() const = 0;
  virtual const INyvora2NypFile *getFile(uint32_t index) const = 0;
  virtual void free() = 0;

protected:
  ~INyvora2Nyp() = default;
};

// Detached copy of a manifest's public part.
class NydNypStatus final : public INyvora2Nyp
{
public:
  class File final : public INyvora2NypFile
  {
  public:
    File() = default;
    File(File &&) = default; // the set's nodes, and so the tag pointers, move along
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    void init(const NydNyp::File &f);

    const char *getPath() const override { return path.c_str(); }
    const char *getHash() const override { return hash.c_str(); }
    int64_t getSize() const override { return size; }
    uint32_t getTagsCount() const override { return (uint32_t)tagPtrs.size(); }
    const char *getTag(uint32_t index) const override { return index < tagPtrs.size() ? tagPtrs[index] : nullptr; }
    bool isUnpackable() const override { return unpackable; }
    int32_t getUnpackType() const override { return unpackType; }
    bool isInPack(const char *pack) const override;
    int32_t getStatus() const override { return status; }

    std::string path;
    std::string hash;
    int64_t size = 0;
    NyStrISet tags;
    bool unpackable = false;
    int32_t unpackType = 0;
    int32_t status = 0;
    std::vector<const char *> tagPtrs;
  };

  void init(const NydNyp &nyp);

  const char *getProject() const override { return project.c_str(); }
  const char *getVersion() const override { return version.c_str(); }
  int32_t getPieceSize() const override { return pieceLength; }
  uint32_t getFileCount() const override { return (uint32_t)files.size(); }
  const INyvora2NypFile *getFile(uint32_t index) const override { return index < files.size() ? &files[index] : nullptr; }
  void free() override { delete this; }

  std::string project;
  std::string version;
  int32_t pieceLength = 0;
  std::vector<File> files;
};
