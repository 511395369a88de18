#pragma once

#include <memory>

#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace lt = libtorrent;

// A torrent plug-in that keeps a good source from being banned for corrupt data that another source
// sent. libtorrent lowers the trust of every source of a failed piece and bans one whose trust falls
// low enough; beside a corrupt source, a good one that shared a few failed pieces with it was banned
// too, and the download could end with no source left.
// - A failed piece that several sources filled costs none of them trust: who sent the wrong blocks
//   is not known yet. Parole (each of them then takes whole pieces alone) and the smart-ban plug-in
//   name the culprit soon after.
// - A failed piece that one source sent alone names it: a peer libtorrent bans at once; a web seed
//   is banned here too (libtorrent would only stop asking it for that file), since a seed serves
//   exactly the published version.
// - libtorrent 2.0 keeps the trust in a four-bit field that wraps from 7 to -8 on the next passed
//   piece, which put a good source with many passed pieces one shared failure away from a ban; the
//   wrap is undone.
std::shared_ptr<lt::torrent_plugin> nyd_create_source_guard(const lt::torrent_handle &handle, lt::client_data_t);
