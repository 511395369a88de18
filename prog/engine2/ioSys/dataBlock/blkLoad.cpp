// Loading front-end: files by name (with the .blk/.bin variants and the image-only patch file),
// streams of any form (text, binary, packed, wrapped text) and text in memory.

#include "blkParser.h"
#include "blkFmtPriv.h"
#include <ioSys/genIo.h>
#include <ioSys/fileIo.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/romFsMount.h>

// Largest text a stream may hold.
static constexpr int64_t MAX_STREAM_TEXT = int64_t(512) << 20;

// A constructor has no result to return, so a caller that must know whether the file loaded has to
// look at the block's valid state afterwards.
DataBlock::DataBlock(const char *filename, IMemAlloc *allocator, unsigned hash_bucket_exp) : DataBlock(allocator, hash_bucket_exp)
{
  load(filename);
}

// Parses the caller's buffer in place: the text is cut at its first NUL, gets a tail, and grows
// when the parser splices includes into it, so its contents can't be relied on afterwards. The
// name ".patch" is special: it skips reset(), so the statements apply to the tree already loaded.
bool DataBlock::loadText(Tab<char> &text, const char *filename)
{
  if (binaryOnly)
    return false;
  if (!filename)
  {
    reset();
    // text from memory is named by its first bytes
    int n = int(text.size());
    const char *nul = n ? (const char *)memchr(text.data(), 0, size_t(n)) : nullptr;
    if (nul)
      n = int(nul - text.data());
    String fn("BLK\n");
    fn.append(text.data(), n < 512 ? n : 512);
    nameMap->setFilename(fn.str());
  }
  else if (strcmp(filename, ".patch") != 0)
  {
    reset();
    nameMap->setFilename(filename);
  }

  // Text ends at its first NUL byte. Data that starts with one is no text: it keeps its first run
  // of bytes so that the parser rejects it instead of taking it for an empty tree.
  if (text.size())
  {
    size_t from = text[0] == 0 ? 1 : 0;
    if (void *nul = memchr(text.data() + from, 0, size_t(text.size()) - from))
      text.resize(intptr_t((char *)nul - text.data()));
  }
  // The newline ends a last line that lacks one. parseEnd counts it but not the two NULs: "a:i=1"
  // has 5 bytes, becomes 8, and parsing stops at 6, where a byte can still be read.
  static const char tailBytes[3] = {'\n', 0, 0};
  text.append(3, tailBytes);
  int parseEnd = int(text.size()) - 2;

  DataBlockParser parser(text, parseEnd, filename ? filename : "", robustLoad);
  if (parser.parse(*this, true))
  {
    valid = 1;
    compact();
    return true;
  }
  if (subBlock)
    clearData();
  valid = 0;
  return false;
}

// The bytes are copied because the other overload writes to its buffer. The 3 extra bytes of
// capacity are for the tail appended there.
bool DataBlock::loadText(const char *text, int text_len, const char *filename)
{
  if (binaryOnly)
    return false;
  bool patch = filename && strcmp(filename, ".patch") == 0;
  if (text_len <= 0 || !text)
  {
    // an empty patch changes nothing; any other empty text is an empty tree
    if (!patch)
      reset();
    valid = 1;
    return true;
  }
  Tab<char> buf(tmpmem, intptr_t(text_len) + 3);
  buf.append(text_len, text);
  return loadText(buf, filename);
}

namespace
{
// Each byte is widened before its shift, so a top byte of 0x80 or more can't run into the sign bit
// of an int, and the result doesn't depend on the host's byte order.
inline uint32_t le32(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline bool has_bom(const unsigned char *p, int n) { return n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF; }
} // namespace

// The first 12 bytes decide the form. Text and wrapped text go on to loadText(), a binary body to
// doLoadFromStream(), and packed data is unpacked and sent through this method again. hint_size
// only sizes the first text reservation and limits nothing.
bool DataBlock::loadFromStream(IGenLoad &crd, const char *filename, unsigned hint_size)
{
  if (sharedNameMap)
  {
    // names must land in the shared map only through a copy
    DataBlock tmp(tmpmem, unsigned(defaultHashBucketSizeExp));
    tmp.robustLoad = robustLoad;
    tmp.binaryOnly = binaryOnly;
    bool ok = tmp.loadFromStream(crd, filename, hint_size);
    setFrom(&tmp);
    valid = ok ? 1 : 0;
    return ok;
  }

  reset();
  if (filename)
    nameMap->setFilename(filename);
  const char *fn = filename ? filename : "";

  // The stream may be handed over at any position, so the rewind below has to be relative to this
  // one.
  int start = crd.tell();
  unsigned char h[12];
  int got = crd.tryRead(h, 12);
  // Data too short for a header can only be text. It is read again from behind a BOM: 3 BOM bytes
  // and "a:i=1" give 8 at first, then 5 from start + 3.
  if (got < 12)
  {
    if (binaryOnly)
    {
      valid = 0;
      return false;
    }
    crd.seekto(start + (has_bom(h, got) ? 3 : 0));
    got = crd.tryRead(h, 12);
    return loadText((const char *)h, got < 0 ? 0 : got, filename);
  }

  uint32_t h0 = le32(h), h1 = le32(h + 4), h2 = le32(h + 8);
  enum
  {
    TEXT,
    BINARY,
    PACKED,
    WRAPPED
  } form = TEXT;
  // Text may well open with a block called blk, as in "blk {", so these four bytes alone prove
  // nothing and only the full eight are refused.
  if (memcmp(h, "blk ", 4) == 0)
  {
    if (memcmp(h + 4, "\0" "1.1", 4) == 0)
    {
      BLK_REPORT(*this, fatalOnLoadFailed, "obsolete binary BLK: format 1.1, <%s>", fn);
      valid = 0;
      return false;
    }
  }
  else if (h0 == 0x46424200u)
    form = BINARY;
  else if (h0 == 0x7A424200u || h0 == 0x5A424200u)
    form = PACKED;
  else if (h0 == 0x42530000u && memcmp(h + 8, "\0blk", 4) == 0)
    form = WRAPPED;

  if (form == WRAPPED)
  {
    if (binaryOnly)
    {
      valid = 0;
      return false;
    }
    int64_t total = crd.getTargetDataSize();
    if (h1 > uint32_t(MAX_STREAM_TEXT))
    {
      BLK_REPORT(*this, fatalOnLoadFailed, "BLK read error: '%s'", fn);
      valid = 0;
      return false;
    }
    // text the stream can't hold is a short read, known before allocating for it
    if (total >= 0 && int64_t(h1) > total - crd.tell())
    {
      valid = 0;
      return false;
    }
    Tab<char> buf(tmpmem);
    buf.resize(intptr_t(h1));
    if (h1 && crd.tryRead(buf.data(), int(h1)) != int(h1))
    {
      valid = 0;
      return false;
    }
    return loadText(buf.data(), int(h1), filename);
  }

  if (form == TEXT)
  {
    if (binaryOnly)
    {
      valid = 0;
      return false;
    }
    // The 12 bytes already taken are the start of the text, so they are put into the buffer
    // instead of seeking back; behind a BOM only 9 of them count.
    int skip = has_bom(h, 12) ? 3 : 0;
    // At most 64 MB is reserved ahead, whatever the hint says; longer text grows the buffer as it
    // arrives.
    int64_t reserve = int64_t(hint_size) + 12;
    if (reserve > (64 << 20))
      reserve = 64 << 20;
    Tab<char> buf(tmpmem, intptr_t(reserve));
    buf.append(12 - skip, (const char *)h + skip);
    for (;;)
    {
      // Tested before the buffer grows, counting a full chunk, so the text can't pass the limit in
      // the middle of a read.
      if (int64_t(buf.size()) + 65536 > MAX_STREAM_TEXT)
      {
        BLK_REPORT(*this, fatalOnLoadFailed, "BLK read error: '%s'", fn);
        valid = 0;
        return false;
      }
      intptr_t at = buf.size();
      buf.resize(at + 65536);
      int n = crd.tryRead(buf.data() + at, 65536);
      if (n < 0)
        n = 0;
      buf.resize(at + n);
      // A chunk that comes back short is taken as the end of the stream.
      if (n < 65536)
        break;
    }
    return loadText(buf, filename);
  }

  if (form == BINARY)
  {
    // h1 is read as little-endian for both byte orders and holds three fields: the top bit marks a
    // big-endian body, bits 16 to 30 give the name pool in KB, the low 16 bits the version.
    // 0x80020003 is big-endian, 2048 bytes of pool, version 3. The body length follows the body's
    // own byte order.
    bool le = !(h1 & 0x80000000u);
    uint32_t bodyLen = le ? h2 : __builtin_bswap32(h2);
    int version = int(h1 & 0xFFFFu);
    if (version < 1 || version > 3)
    {
      BLK_REPORT(*this, fatalOnLoadFailed, "wrong format: %d, required %d, <%s>", version, 3, fn);
      valid = 0;
      return false;
    }
    bool ok = false;
    try
    {
      int pos = crd.tell();
      if (version == 3)
      {
        // the size hint of the header is trusted only as far as the body could need it
        int64_t pool = int64_t((h1 >> 16) & 0x7FFFu) * 1024;
        if (pool > int64_t(bodyLen) + 1024)
          pool = int64_t(bodyLen) + 1024;
        nameMap->clearAndPrealloc(int(pool));
      }
      // The body has to end exactly bodyLen bytes after the header; a tree that was read but used
      // more or fewer bytes is refused.
      ok = doLoadFromStream(crd, le, version) && int64_t(crd.tell()) == int64_t(pos) + bodyLen;
    }
    catch (const IGenLoad::LoadException &)
    {
      reset();
      valid = 0;
      BLK_REPORT(*this, fatalOnLoadFailed, "BLK read error: '%s'", fn);
      return false;
    }
    valid = ok ? 1 : 0;
    if (!ok)
    {
      BLK_REPORT(*this, fatalOnLoadFailed, "BLK read error: '%s'", fn);
      return false;
    }
    if (filename)
      nameMap->setFilename(filename);
    compact();
    return true;
  }

  // packed
  if (!unpackHandler)
  {
    // Zero bytes of the signature are shown as spaces, since a zero would end the message text
    // early.
    char sig[5] = {char(h[0] ? h[0] : ' '), char(h[1] ? h[1] : ' '), char(h[2] ? h[2] : ' '), char(h[3]), 0};
    String msg(0, "wrong format: %s, unpackHandler not installed", sig);
    BLK_REPORT(*this, fatalOnLoadFailed, "%s", msg.str());
    valid = 0;
    return false;
  }
  bool bigEndian = h[3] == 'Z';
  uint32_t unpacked = bigEndian ? __builtin_bswap32(h1) : h1;
  uint32_t packed = bigEndian ? __builtin_bswap32(h2) : h2;
  // the declared sizes are checked before anything is allocated for them, and packed data that
  // unpacks to packed data again is followed only a few levels deep
  static thread_local int packedDepth = 0;
  // A negative total skips the test against what is left in the stream; the fixed limits still
  // hold.
  int64_t total = crd.getTargetDataSize();
  if (unpacked > uint32_t(blkfmt::MAX_UNPACKED_SIZE) || packed > 0x7FFFFFFFu ||
      (total >= 0 && int64_t(packed) > total - crd.tell()) || packedDepth >= blkfmt::MAX_PACKED_NESTING)
  {
    BLK_REPORT(*this, fatalOnLoadFailed, "BLK read error: '%s'", fn);
    valid = 0;
    return false;
  }
  // At least one byte is requested even for an empty result. The zero fill gives a defined value
  // to bytes the handler leaves unwritten, as nothing it returns is looked at.
  void *buf = tmpmem->alloc(unpacked ? unpacked : 1);
  memset(buf, 0, unpacked);
  bool ok = false;
  // Nesting runs through recursive calls of this method, so the count lives outside them, one for
  // each thread. Both the normal path and the catch have to lower it again.
  packedDepth++;
  try
  {
    unpackHandler(buf, int(unpacked), crd, int(packed));
    InPlaceMemLoadCB mem(buf, int(unpacked));
    ok = loadFromStream(mem, filename, 128);
  }
  catch (const IGenLoad::LoadException &)
  {
    packedDepth--;
    tmpmem->free(buf);
    reset();
    valid = 0;
    BLK_REPORT(*this, fatalOnLoadFailed, "BLK read error: '%s'", fn);
    return false;
  }
  packedDepth--;
  tmpmem->free(buf);
  return ok;
}

bool DataBlock::load(const char *fname)
{
  reset();
  if (!fname || !*fname)
  {
    valid = 0;
    BLK_REPORT(*this, fatalOnMissingFile, "invalid BLK filename: '%s'", fname ? fname : "");
    return false;
  }

  String found;
  // Tried in order, and the first that exists wins: for "a", a file "a" hides "a.blk".
  const char *variants[] = {"%s", "%s.blk", "%s.bin", "%s.blk.bin"};
  for (const char *v : variants)
  {
    String cand(0, v, fname);
    if (vd_file_exist(cand.str()))
    {
      found = cand;
      break;
    }
  }
  if (found.empty())
  {
    if (!robustLoad)
      debug("Unable to load BLK from files \"%s\", \"%s.blk\", \"%s.bin\", \"%s.blk.bin\"", fname, fname, fname, fname);
    valid = 0;
    if (!robustLoad && ves_on_file_not_found && fatalOnMissingFile)
      ves_on_file_not_found(fname);
    BLK_REPORT(*this, fatalOnMissingFile, "BLK not found: '%s'", fname);
    return false;
  }

  // A shared name map also serves other blocks, so it isn't renamed after this file.
  if (!sharedNameMap)
    nameMap->setFilename(found.str());
  FullFileLoadCB crd(found.str());
  if (!crd.fileHandle)
  {
    valid = 0;
    BLK_REPORT(*this, fatalOnLoadFailed, "BLK not found: '%s'", found.str());
    return false;
  }
  int64_t len = vf_length(crd.fileHandle);
  if (len < 0)
  {
    valid = 0;
    BLK_REPORT(*this, fatalOnLoadFailed, "Bad BLK file: '%s'", found.str());
    return false;
  }
  if (fnotify)
    fnotify->onFileLoaded(found.str());
  if (len == 0)
    return true;

  if (!loadFromStream(crd, found.str(), unsigned(len > 0x7FFFFFFF ? 0x7FFFFFFF : len)))
    return false;

  // a patch comes only from the mounted images, never from a loose file on disk
  bool ok = true;
  // Built from the name that was found, suffix included: "a" loaded from "a.blk" looks for
  // "a.blk.patch".
  String patchName(0, "%s.patch", found.str());
  GenSlice<const char> patch = rofs_get_file_data(patchName.str());
  if (patch.ptr)
  {
    // The size is tested first because the count is cut to int for the call. The name ".patch" is
    // what makes loadText() keep the tree just loaded.
    ok = patch.cnt <= MAX_STREAM_TEXT && loadText(patch.ptr, int(patch.cnt), ".patch");
    if (!ok)
      valid = 0;
    if (ok)
      debug("patched BLK after loading with: %s", patchName.str());
    else
      logerr("failed to patch BLK after loading with: %s", patchName.str());
  }
  crd.close();
  return ok;
}
