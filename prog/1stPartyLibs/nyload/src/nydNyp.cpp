/*
 * Reads a manifest into a NydNyp and refuses it when its file list is unusable or can be read in
 * two ways. nyd_parse_nyp loads the file and passes its bytes to nyd_parse_nyp_from_buf, which
 * decodes them, copies the header fields and picks one of two file-list formats. Both formats
 * apply the same path checks, and both end in a comparison with libtorrent's own reading of the
 * same bytes. A refusal logs its reason and hands it back through the optional why. NydNypStatus
 * then takes a copy of the parsed result for status use.
 */
#include <nyload/nydNyp.h>

#include <nyload/nydUtils.h>
#include <nyvora2/nyBencode.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <chrono>
#include <cstdarg>
#include <cstring>

#include <libtorrent/torrent_info.hpp>

namespace
{
const char PACK_PREFIX[] = "pack_";
// The closing NUL is not counted: 6 bytes less 1 gives 5.
const size_t PACK_PREFIX_LEN = sizeof(PACK_PREFIX) - 1;

// Two strings count as equal when neither sorts before the other in the case-blind order.
bool iequal(const std::string &a, const char *b) { return !NyStrILess()(a, b) && !NyStrILess()(b, a); }

bool isPackTag(const std::string &tag) { return tag.size() >= PACK_PREFIX_LEN && iequal(tag.substr(0, PACK_PREFIX_LEN), PACK_PREFIX); }

// A manifest path must stay inside the install folder: relative, no empty, "." or ".." component,
// nothing that would cut it short (a NUL byte). A leading "~" is a name: manifest paths are never
// expanded to the home folder.
bool safeRelativePath(const std::string &raw)
{
  if (raw.empty() || raw[0] == '/' || raw[0] == '\\' || raw.find('\0') != std::string::npos)
    return false;
  // Each turn cuts off one component at either kind of slash. "a/../b" gives "a", then "..", and
  // is refused; "a/b/" is refused too, because its last component is empty.
  size_t start = 0;
  for (;;)
  {
    size_t end = raw.find_first_of("/\\", start);
    const std::string part = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (end == std::string::npos)
      return true;
    start = end + 1;
  }
}

// Logs why a manifest is refused and keeps the text for the caller, who passes it on.
bool refuse(std::string *why, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The result is false in all cases, so callers can return the call itself. A text longer than 1023
// characters is cut, and why may be null.
bool refuse(std::string *why, const char *fmt, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  NyDebug::out("%s", buf);
  if (why)
    *why = buf;
  return false;
}

bool isPadEntry(const NyParserVal &entry) { return entry.at("attr").s().find('p') != std::string::npos; }

// The components of a file-list entry joined with "/".
std::string joinedPath(const NyParserVal &entry)
{
  std::string res;
  const NyParserVal::Array &parts = entry.at("path").a();
  for (size_t i = 0; i < parts.size(); i++)
  {
    if (i)
      res.push_back('/');
    res += parts[i].s();
  }
  return res;
}

bool refusePath(size_t idx, const std::string &path, std::string *why)
{
  return refuse(why, "Unsafe file path \"%s\" for file #%zu: it must stay inside the install folder", path.c_str(), idx);
}

// One place written by two entries: the download would never agree with itself on its bytes. Entries
// are numbered as in the reader's other lines; seen maps each normalised path to its entry.
bool pathIsNew(std::map<std::string, size_t> &seen, const NyPath &path, size_t idx, std::string *why)
{
  // emplace leaves an existing entry untouched, so for a repeated path at->second is still the
  // number of the first file that used it.
  const auto [at, added] = seen.emplace(path.str(), idx);
  return added || refuse(why, "File path \"%s\" is given twice: file #%zu and file #%zu", path.c_str(), at->second, idx);
}

// The first format keeps its own list beside the torrent's; the torrent maps files by position,
// so the two must list the same files (padding aside) in the same order.
bool torrentListAgrees(const NyParserVal &info, const std::vector<NydNyp::File> &files, std::string *why)
{
  struct Entry
  {
    std::string path;
    int64_t size;
  };
  // Paths are normalised with the same NyPath mode as the reader's list, so plain string
  // comparison works. A torrent of one file has no path list, and its name serves as the path.
  std::vector<Entry> torrent;
  if (info.in("files"))
  {
    for (const NyParserVal &e : info.at("files").a())
      if (!isPadEntry(e))
        torrent.push_back({NyPath(joinedPath(e), NyPath::keepTilde).str(), e.at("length").i()});
  }
  else if (info.in("length"))
    torrent.push_back({NyPath(info.at("name").s(), NyPath::keepTilde).str(), info.at("length").i()});
  else
    return true; // no torrent file list to map onto

  if (torrent.size() != files.size())
    return refuse(why, "File list has %zu files, the torrent's file list %zu", files.size(), torrent.size());
  for (size_t i = 0; i < files.size(); i++)
    if (torrent[i].path != files[i].path.str() || torrent[i].size != files[i].size)
      return refuse(why, "File #%zu %s doesn't match the torrent's file %s of size %lld", i, files[i].path.c_str(), torrent[i].path.c_str(),
        (long long)torrent[i].size);
  return true;
}

// libtorrent places the files that a download writes; check, status, purify and uninstall go by this
// reader's list. Where the two read the bytes differently (a path part holding a separator, a key
// given twice, a name that is not UTF-8), files would be reported that are not on disk, so such a
// manifest is refused. One that libtorrent cannot read at all places nothing: its download fails.
bool torrentReadingAgrees(const std::vector<uint8_t> &data, const NyParserVal &info, const NydNyp &nyp, unsigned flags, std::string *why)
{
  lt::error_code ec;
  const lt::torrent_info ti(lt::span<const char>(reinterpret_cast<const char *>(data.data()), (std::ptrdiff_t)data.size()), ec, lt::from_span);
  if (ec)
    return true;
  const lt::file_storage &fs = ti.orig_files();
  const bool multi = info.in("files");
  size_t k = 0;
  for (lt::file_index_t i : fs.file_range())
  {
    if (fs.pad_file_at(i))
      continue;
    std::string path = fs.file_path(i, "");
    if (multi)
    {
      // In a torrent with a file list libtorrent puts the torrent's name first, while this reader
      // leaves it out: "game/data/a.bin" has to become "data/a.bin" before the comparison.
      const size_t slash = path.find('/');
      path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    }
    // k counts files without padding, as nyp.files does, and must be checked before it is used as
    // an index.
    if (k >= nyp.files.size())
      return refuse(why, "The torrent reading of the manifest has more files than its file list: \"%s\" is file #%zu", path.c_str(), k);
    const NydNyp::File &f = nyp.files[k];
    if (path != f.path.str() || fs.file_size(i) != f.size)
      return refuse(why, "The manifest reads two ways: file #%zu is \"%s\" of %lld bytes in its file list, \"%s\" of %lld bytes as a torrent", k,
        f.path.c_str(), (long long)f.size, path.c_str(), (long long)fs.file_size(i));
    k++;
  }
  if (k != nyp.files.size())
    return refuse(why, "The manifest reads two ways: its file list has %zu files, the torrent %zu", nyp.files.size(), k);
  if (ti.piece_length() != nyp.pieceLength)
    return refuse(why, "The manifest reads two ways: piece length %d in its file list, %d as a torrent", nyp.pieceLength, ti.piece_length());
  // The digests can be compared only when the caller asked to keep them; otherwise pieceHashes is
  // empty.
  if (flags & NYD_NYP_KEEP_PIECES)
  {
    const size_t n = (size_t)ti.num_pieces();
    // A digest takes 20 bytes, so 3 pieces need exactly 60, and piece 2 starts at byte 40. The
    // length test comes first because it keeps memcmp within the buffer.
    bool same = nyp.pieceHashes.size() == n * 20;
    for (size_t i = 0; same && i < n; i++)
      same = memcmp(ti.hash_for_piece_ptr(lt::piece_index_t(int(i))), nyp.pieceHashes.data() + i * 20, 20) == 0;
    if (!same)
      return refuse(why, "The manifest reads two ways: its piece digests differ from the torrent's");
  }
  return true;
}
} // namespace

// packTags holds whole tags, prefix included, since they are looked up in the file's tags as they
// stand. One match is enough, and an empty set gives false.
bool NydNyp::File::inPackTags(const NyStrISet &packTags) const
{
  for (const std::string &t : packTags)
    if (tags.count(t))
      return true;
  return false;
}

void NydNyp::reset()
{
  project.clear();
  version.clear();
  name.clear();
  packs.clear();
  files.clear();
  tagFiles.clear();
  infoHash.clear();
  pieceHashes.clear();
  extraKeys.clear();
  folder = NyPath();
  pieceLength = 0;
  hasPadFiles = false;
}

// Reads the second format, where the torrent's own list supplies the files and "nyp" supplies
// masks that give them tags. The masks are gathered first, so that each file can be tagged as it
// is read.
bool parseNypFiles2(const NyParserVal &info, const NyParserVal &nypNode, NydNyp &nyp, std::string *why)
{
  std::map<NyPath, NyStrISet> maskTags;
  for (const auto &[tag, platforms] : nypNode.at("tags").o())
  {
    // A "linux" list replaces the general one; the two are not merged. A tag with neither is
    // skipped.
    const NyParserVal *list = platforms.in("linux") ? &platforms.at("linux") : platforms.in("") ? &platforms.at("") : nullptr;
    if (!list)
      continue;
    for (const NyParserVal &mask : list->a())
    {
      maskTags[NyPath(mask.s(), NyPath::keepTilde)].insert(tag);
      // "pack_hd" registers the pack "hd". This happens inside the mask loop, so a tag with an
      // empty mask list registers no pack.
      if (isPackTag(tag))
        nyp.packs.insert(tag.substr(PACK_PREFIX_LEN));
    }
  }

  nyp.hasPadFiles = false;
  std::map<std::string, size_t> seen;
  const NyParserVal::Array &entries = info.at("files").a();
  nyp.files.reserve(entries.size() / 2);
  for (size_t idx = 0; idx < entries.size(); idx++)
  {
    const NyParserVal &entry = entries[idx];
    if (isPadEntry(entry))
    {
      nyp.hasPadFiles = true;
      continue;
    }
    const std::string raw = joinedPath(entry);
    if (raw.empty())
      return refuse(why, "No file name found for file #%zu", idx);
    if (!safeRelativePath(raw))
      return refusePath(idx, raw, why);

    NydNyp::File file;
    file.path = NyPath(raw, NyPath::keepTilde);
    if (!pathIsNew(seen, file.path, idx, why))
      return false;
    // This is the position the file will get at the push_back below. It differs from idx once
    // padding was skipped: with entries file, padding, file, the last has idx 2 but fileIdx 1.
    // Refusals in between return at once, so no later file can take the number.
    const uint64_t fileIdx = nyp.files.size();
    for (const auto &[mask, tags] : maskTags)
      if (file.path.match(mask) || file.path.fileMatch(mask))
        for (const std::string &tag : tags)
        {
          file.tags.insert(tag);
          nyp.tagFiles[tag].push_back(fileIdx);
        }
    // unpackType holds a single value, so a file with several of the unpackable tags keeps the
    // type of the one visited last.
    for (const std::string &tag : file.tags)
    {
      if (iequal(tag, "bin"))
        file.unpackable = true, file.unpackType = 1;
      else if (iequal(tag, "exe"))
        file.unpackable = true, file.unpackType = 2;
      else if (iequal(tag, "sign"))
        file.unpackable = true, file.unpackType = 3;
      else if (isPackTag(tag))
        file.inPack = true;
      else if (iequal(tag, "ignorable"))
        file.ignorable = true;
    }

    // The digest is raw here and turned into 40 hexadecimal characters for File::hash.
    const NyParserVal::Bytes &sha1 = entry.at("sha1").t();
    if (sha1.size() != 20)
      return refuse(why, "Wrong hash entry size %zu for file #%zu %s", sha1.size(), idx, file.path.c_str());
    file.hash = nyd_hex_string(sha1);
    file.size = entry.at("length").i();
    if (file.size <= 0)
      return refuse(why, "No file size found for file #%zu %s", idx, file.path.c_str());
    file.mtime = entry.at("mtime").i();
    nyp.files.push_back(std::move(file));
  }
  return true;
}

// Fills nyp in place after clearing it, so a reused object carries nothing over, but after a
// refusal it holds whatever had been read by then. Use it only when the result is true. flags
// decides whether piece digests and extra root keys are kept.
bool nyd_parse_nyp_from_buf(const std::vector<uint8_t> &data, NydNyp &nyp, unsigned flags, std::string *why)
{
  const auto started = std::chrono::steady_clock::now();
  nyp.reset();
  if (why)
    why->clear();
  NyBencode reader;
  if (!reader.decodeTorrent(data, nyp.infoHash))
  {
    if (why)
      *why = "The manifest is not a valid torrent file";
    return false;
  }
  // root, info and nypNode refer into reader, which therefore has to live until the parse ends.
  const NyParserVal &root = reader.root;
  const NyParserVal &info = root.at("info");
  nyp.name = info.at("name").s();
  nyp.pieceLength = (int32_t)info.at("piece length").i();
  if (flags & NYD_NYP_KEEP_PIECES)
    nyp.pieceHashes = info.at("pieces").t();
  if (flags & NYD_NYP_KEEP_EXTRA)
    for (const auto &[key, value] : root.o())
      if (key != "info" && key != "nyp" && key != "created by" && key != "creation date")
        nyp.extraKeys[key] = value.t();

  const NyParserVal &nypNode = root.at("nyp");
  nyp.project = nypNode.at("project").s();
  nyp.version = nypNode.at("version").s();
  nyp.folder = NyPath(nypNode.at("folder").s(), NyPath::keepTilde);

  // A missing "nyp_version" counts as the first format, just like a value of 1 or less.
  if (nypNode.in("nyp_version") && nypNode.at("nyp_version").i() > 1)
  {
    if (!parseNypFiles2(info, nypNode, nyp, why))
      return false;
  }
  else
  {
    // The first format lists its files under "nyp". The hash is taken as text, and neither tags
    // nor times are read, so those fields keep their defaults.
    const NyParserVal::Array &entries = nypNode.at("files").a();
    if (entries.empty())
      return refuse(why, "No files node found");
    nyp.files.reserve(entries.size());
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < entries.size(); i++)
    {
      const NyParserVal &e = entries[i];
      const std::string raw = e.at("path").s();
      if (raw.empty())
        return refuse(why, "No file name found for file #%zu", i);
      if (!safeRelativePath(raw))
        return refusePath(i, raw, why);
      NydNyp::File file;
      file.path = NyPath(raw, NyPath::keepTilde);
      if (!pathIsNew(seen, file.path, i, why))
        return false;
      file.hash = e.at("hash").s();
      if (file.hash.empty())
        return refuse(why, "No hash found for file #%zu %s", i, file.path.c_str());
      file.size = e.at("size").i();
      if (file.size <= 0)
        return refuse(why, "No file size found for file #%zu %s", i, file.path.c_str());
      nyp.files.push_back(std::move(file));
    }
    if (!torrentListAgrees(info, nyp.files, why))
      return false;
  }
  if (!torrentReadingAgrees(data, info, nyp, flags, why))
    return false;

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  NyDebug::out(".nyp parsed for %u.%03u seconds", unsigned(ms / 1000), unsigned(ms % 1000));
  return true;
}

// If loading fails, nyp keeps its former content, since the clearing happens in
// nyd_parse_nyp_from_buf.
bool nyd_parse_nyp(const NyPath &path, NydNyp &nyp, unsigned flags, std::string *why)
{
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(path, data))
    return refuse(why, "Couldn't load file %s", path.c_str());
  NyDebug::out("Parsing %s...", path.c_str());
  return nyd_parse_nyp_from_buf(data, nyp, flags, why);
}

// ---- status copy ----

void NydNypStatus::File::init(const NydNyp::File &f)
{
  path = f.path.str();
  hash = f.hash;
  size = f.size;
  unpackable = f.unpackable;
  unpackType = f.unpackType;
  status = f.status;
  tags = f.tags;
  // These pointers refer to the strings in this object's own tags, not to those of f, so they must
  // be rebuilt whenever tags is replaced.
  tagPtrs.clear();
  for (const std::string &t : tags)
    tagPtrs.push_back(t.c_str());
}

// Takes the name without its prefix: "hd" looks for the tag "pack_hd". A null or empty name gives
// false.
bool NydNypStatus::File::isInPack(const char *pack) const
{
  if (!pack || !*pack)
    return false;
  return tags.count(std::string(PACK_PREFIX) + pack) != 0;
}

void NydNypStatus::init(const NydNyp &nyp)
{
  project = nyp.project;
  version = nyp.version;
  pieceLength = nyp.pieceLength;
  files.clear();
  // The vector gets its full size before any element is filled, so no element moves after its
  // tagPtrs are set. Indexes match those of nyp.files.
  files.resize(nyp.files.size());
  for (size_t i = 0; i < files.size(); i++)
    files[i].init(nyp.files[i]);
}
