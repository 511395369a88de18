#include "nydPieceChecker.h"

#include <kernel/vestaAssert.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace
{
const size_t SHA1_LEN = 20;
// The workers' piece buffers together stay within this, whatever the piece length, so that a check
// stays well below 64 MiB.
const size_t WORKER_BUFFERS_BUDGET = 24u << 20;
const unsigned MAX_WORKERS = 8;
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

NydPieceChecker::~NydPieceChecker()
{
  nyd_clear_zero_filled_sha1_buf();
  reader.closeLastFile();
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
  if (!readFilePiece(int(static_cast<int>(s.file_index)), s.offset, s.size, 0))
    return false;
  return checkPiece(pieceHashes, piece, pieceBuffer.data(), (size_t)s.size, (size_t)size);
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
      if (!readFilePiece(static_cast<int>(s.file_index), s.offset, s.size, len))
        return false;
    }
    else if (len == 0)
      memset(pieceBuffer.data(), 0, pieceBuffer.size());
    len += (size_t)s.size;
  }
  return checkPiece(pieceHashes, piece, pieceBuffer.data(), len, (size_t)size);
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

NydParallelPieceChecker::NydParallelPieceChecker(const lt::torrent_info &info, const NyPath &folder, std::vector<unsigned> list, unsigned threads)
  : checker(info, folder), info(info), folder(folder), pieces(std::move(list)), verdicts(pieces.size(), 0)
{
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
  NydPieceChecker own(info, folder);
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
