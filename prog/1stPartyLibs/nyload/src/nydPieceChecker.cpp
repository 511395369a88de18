#include "nydPieceChecker.h"

#include <kernel/vestaAssert.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const size_t SHA1_LEN = 20;
// The workers' piece buffers together stay within this, whatever the piece length, so that a check
// stays well below 64 MiB.
const size_t WORKER_BUFFERS_BUDGET = 24u << 20;
// As many workers as cores, up to this: past it the page cache, not the hashing, is what waits.
const unsigned MAX_WORKERS = 32;
const uint32_t NO_SLOT = 0xffffffffu;

uint32_t big_endian_u32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

bool pread_all(int fd, void *dest, size_t len, int64_t at)
{
  uint8_t *d = static_cast<uint8_t *>(dest);
  while (len)
  {
    const ssize_t n = ::pread(fd, d, len, (off_t)at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    d += n;
    len -= (size_t)n;
    at += n;
  }
  return true;
}
} // namespace

NydPieceChecker::NydPieceChecker(const lt::torrent_info &info, const NyPath &folder)
  : info(info), folder(folder), pieceBuffer((size_t)std::max(info.piece_length(), 0), 0)
{
  pieceHashes.reserve((size_t)info.num_pieces() * SHA1_LEN);
  for (lt::piece_index_t p : info.piece_range())
  {
    const char *h = info.hash_for_piece_ptr(p);
    pieceHashes.insert(pieceHashes.end(), h, h + SHA1_LEN);
  }
}

NydPieceChecker::NydPieceChecker(const NydPieceChecker &digestsOf, const NyPath &folder)
  : info(digestsOf.info), folder(folder), pieceBuffer((size_t)std::max(info.piece_length(), 0), 0), hashes(digestsOf.hashes)
{
}

NydPieceChecker::~NydPieceChecker()
{
  nyd_clear_zero_filled_sha1_buf();
  reader.closeLastFile();
  if (partFd >= 0)
    ::close(partFd);
}

void NydPieceChecker::loadPartFile()
{
  partLoaded = true;
  std::ostringstream name;
  name << "." << info.info_hashes().get_best() << ".parts";
  const NyPath path = NyPath::combine(folder, name.str());
  // Only a regular file at the name is read; a pipe there never holds the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return;
  struct stat st;
  const uint32_t pieces = (uint32_t)std::max(info.num_pieces(), 0), pieceLen = (uint32_t)std::max(info.piece_length(), 0);
  // Its header: the piece count and length it was made for, then each piece's slot (big-endian), the
  // whole rounded up to 1 KiB; slot n holds its piece's bytes at the header's end + n piece lengths.
  uint8_t head[8];
  std::vector<uint8_t> table((size_t)pieces * 4);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !pread_all(fd, head, sizeof(head), 0) || big_endian_u32(head) != pieces ||
      big_endian_u32(head + 4) != pieceLen || !pread_all(fd, table.data(), table.size(), 8))
  {
    ::close(fd);
    return;
  }
  partSlots.resize(pieces);
  for (uint32_t p = 0; p < pieces; p++)
    partSlots[p] = big_endian_u32(table.data() + (size_t)p * 4);
  partHeaderSize = ((int64_t)pieces * 4 + 8 + 1023) & ~int64_t(1023);
  partFd = fd;
}

bool NydPieceChecker::readFromPartFile(unsigned piece, size_t bufOffset, int64_t len)
{
  if (!partLoaded)
    loadPartFile();
  if (partFd < 0 || piece >= partSlots.size() || partSlots[piece] == NO_SLOT || bufOffset + (size_t)len > pieceBuffer.size())
    return false;
  const int64_t at = partHeaderSize + (int64_t)partSlots[piece] * info.piece_length() + (int64_t)bufOffset;
  return pread_all(partFd, pieceBuffer.data() + bufOffset, (size_t)len, at);
}

bool NydPieceChecker::readSlice(unsigned piece, const lt::file_slice &s, size_t bufOffset)
{
  const int index = static_cast<int>(s.file_index);
  if (readFilePiece(index, s.offset, s.size, bufOffset))
    return true;
  // Not at its path: a file not wanted has its share of a piece in the part file (a wanted one's bytes
  // there are never its own). They are only a candidate; the piece's hash says whether they are right.
  if (!reader.error || (size_t)index >= partFileFiles.size() || !partFileFiles[(size_t)index])
    return false;
  if (bufOffset == 0)
    memset(pieceBuffer.data() + s.size, 0, pieceBuffer.size() - (size_t)s.size);
  return readFromPartFile(piece, bufOffset, s.size);
}

NyPath NydPieceChecker::getInTorrentPath(int fileIndex) const
{
  return NyPath(info.files().file_path(lt::file_index_t(fileIndex)), NyPath::keepTilde).shift();
}

int64_t NydPieceChecker::getFileSize(int fileIndex) const { return info.files().file_size(lt::file_index_t(fileIndex)); }

bool NydPieceChecker::openFileToCheck(int fileIndex)
{
  if (fileIndex == openFileIndex)
    return true;
  const bool ok = reader.open(NyPath::combine(folder, getInTorrentPath(fileIndex).str()), getFileSize(fileIndex), -1);
  openFileIndex = ok ? fileIndex : -1;
  return ok;
}

bool NydPieceChecker::readFilePiece(int fileIndex, int64_t fileOffset, int64_t len, size_t bufOffset)
{
  if (!openFileToCheck(fileIndex))
    return false;
  if (bufOffset + (size_t)len > pieceBuffer.size())
    return false;
  if (bufOffset == 0)
    memset(pieceBuffer.data() + len, 0, pieceBuffer.size() - (size_t)len);
  return reader.read(pieceBuffer.data() + bufOffset, fileOffset, len);
}

bool NydPieceChecker::checkPiece(unsigned piece)
{
  if (piece >= (unsigned)info.num_pieces())
  {
    NyDebug::out("Wrong piece id %u", piece);
    return false;
  }
  const lt::file_storage &fs = info.files();
  const int size = info.piece_size(lt::piece_index_t(int(piece)));
  const std::vector<lt::file_slice> slices = fs.map_block(lt::piece_index_t(int(piece)), 0, size);
  if (slices.empty())
  {
    NyDebug::out("Wrong piece id %u", piece);
    return false;
  }
  if (slices.size() > 2 || (slices.size() == 2 && !fs.pad_file_at(slices[1].file_index)))
    return checkPieceWithManyFiles(piece);
  const lt::file_slice &s = slices[0];
  if (!readSlice(piece, s, 0))
    return false;
  return checkPiece(*hashes, piece, pieceBuffer.data(), (size_t)s.size, (size_t)size);
}

bool NydPieceChecker::checkPieceWithManyFiles(unsigned piece)
{
  const lt::file_storage &fs = info.files();
  const int size = info.piece_size(lt::piece_index_t(int(piece)));
  size_t len = 0;
  for (const lt::file_slice &s : fs.map_block(lt::piece_index_t(int(piece)), 0, size))
  {
    if (!fs.pad_file_at(s.file_index))
    {
      // The first real slice zero-fills the buffer behind it, so later pad slices read as zeros.
      if (!readSlice(piece, s, len))
        return false;
    }
    else if (len == 0)
      memset(pieceBuffer.data(), 0, pieceBuffer.size());
    len += (size_t)s.size;
  }
  return checkPiece(*hashes, piece, pieceBuffer.data(), len, (size_t)size);
}

bool NydPieceChecker::checkPiece(const std::vector<uint8_t> &hashes, unsigned piece, const uint8_t *data, size_t dataLen, size_t pieceLen)
{
  VES_ASSERTF_RETURN(dataLen <= pieceLen, false, "len <= piece_len");
  if (hashes.size() < SHA1_LEN || (uint64_t)piece * SHA1_LEN > hashes.size() - SHA1_LEN)
  {
    NyDebug::out("Piece #%u lays out of %zu bytes piece hash", piece, hashes.size());
    return false;
  }
  const std::vector<uint8_t> digest = dataLen == pieceLen ? nyd_sha1(data, dataLen) : nyd_zero_filled_sha1(data, dataLen, pieceLen);
  return digest.size() == SHA1_LEN && memcmp(digest.data(), hashes.data() + (size_t)piece * SHA1_LEN, SHA1_LEN) == 0;
}

NydParallelPieceChecker::NydParallelPieceChecker(const lt::torrent_info &info, const NyPath &folder, std::vector<unsigned> list, unsigned threads,
  std::vector<bool> partFileFiles)
  : checker(info, folder), info(info), folder(folder), pieces(std::move(list)), verdicts(pieces.size(), 0)
{
  checker.partFileFiles = std::move(partFileFiles);
  if (threads == 0)
  {
    const size_t pieceLen = (size_t)std::max(info.piece_length(), 1);
    threads = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WORKERS);
    threads = (unsigned)std::clamp(WORKER_BUFFERS_BUDGET / pieceLen, (size_t)1, (size_t)threads);
  }
  threads = (unsigned)std::min((size_t)threads, pieces.size());
  try
  {
    for (unsigned i = 0; i < threads; i++)
      workers.emplace_back([this] { work(); });
  }
  catch (const std::system_error &e)
  {
    // Fewer workers, or none: the caller then checks the rest itself.
    NyDebug::out("Couldn't start a piece check thread: %s", e.what());
  }
}

NydParallelPieceChecker::~NydParallelPieceChecker()
{
  {
    std::lock_guard<std::mutex> g(mutex);
    cancelled = true;
  }
  for (std::thread &t : workers)
    t.join();
}

void NydParallelPieceChecker::work()
{
  NydPieceChecker own(checker, folder);
  own.partFileFiles = checker.partFileFiles;
  std::unique_lock<std::mutex> lock(mutex);
  while (!cancelled && next < pieces.size())
  {
    const size_t i = next++;
    lock.unlock();
    const bool ok = own.checkPiece(pieces[i]);
    lock.lock();
    verdicts[i] = ok ? 2 : 1;
    done.notify_all();
  }
}

bool NydParallelPieceChecker::checkPiece(unsigned piece)
{
  const auto it = std::lower_bound(pieces.begin(), pieces.end(), piece);
  if (workers.empty() || it == pieces.end() || *it != piece)
    return checker.checkPiece(piece);
  const size_t i = (size_t)(it - pieces.begin());
  std::unique_lock<std::mutex> lock(mutex);
  if (next == i)
  {
    // The workers are all busy behind it: hash it here rather than wait.
    next++;
    lock.unlock();
    const bool ok = checker.checkPiece(piece);
    lock.lock();
    verdicts[i] = ok ? 2 : 1;
    return ok;
  }
  done.wait(lock, [&] { return verdicts[i] != 0; });
  return verdicts[i] == 2;
}
