#pragma once
// Helpers shared by the download action's sources.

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

// The key that marks a resume file written while its torrent was still running.
extern const char *const NYD_RESUME_RUNNING_KEY;
