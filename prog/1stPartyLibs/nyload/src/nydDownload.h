#pragma once
// Helpers shared by the download action's sources.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <libtorrent/entry.hpp>

#include "nydProject.h"

// Milliseconds of the monotonic clock, wrapping at 2^32.
uint32_t nyd_monotonic_ms();
// Milliseconds since start on the same clock.
uint32_t nyd_elapsed_ms(uint32_t start);

// libtorrent's resume dictionary for a torrent whose files were checked here (or, with an empty
// pieces set, whose wanted files count as present as far as they exist on disk).
bool nyd_create_lt_resume_entry(lt::entry &e, const NyPath &folder, const lt::torrent_info &torrent, const lt::file_storage &storage,
  const NydBitset &wanted, const NydBitset &pieces, const NyEvent &stop);
bool nyd_create_lt_resume(std::vector<char> &out, const NyPath &folder, const lt::torrent_info &torrent, const lt::file_storage &storage,
  const NydBitset &wanted, const NydBitset &pieces, const NyEvent &stop);
bool nyd_create_lt_resume(std::vector<char> &out, const NyPath &folder, const lt::torrent_info &torrent, const lt::file_storage &storage,
  const NydBitset &wanted, const NyEvent &stop);

// The bytes of one file by the pieces it lies in: total gets all of them, present those in the pieces
// that have says the torrent holds. A piece that the file shares with others counts only the file's part.
struct NydFileBytes
{
  int64_t total = 0, present = 0;
};
template <class Have>
void nyd_count_file_bytes(int64_t offset, int64_t size, int64_t pieceLen, const Have &have, NydFileBytes &out)
{
  if (size <= 0 || pieceLen <= 0)
    return;
  const int64_t end = offset + size;
  for (int64_t p = offset / pieceLen; p * pieceLen < end; p++)
  {
    const int64_t from = std::max(offset, p * pieceLen), to = std::min(end, (p + 1) * pieceLen);
    out.total += to - from;
    if (have(int(p)))
      out.present += to - from;
  }
}

// The key that marks a resume file written while its torrent was still running.
extern const char *const NYD_RESUME_RUNNING_KEY;
