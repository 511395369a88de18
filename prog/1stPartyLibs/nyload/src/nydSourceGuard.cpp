#include "nydSourceGuard.h"

#include <algorithm>
#include <map>
#include <set>

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/torrent_peer.hpp>

// Named, not anonymous: the unity build puts this file beside others.
namespace nyd_source_guard
{
const int BLOCK = 16 * 1024;
// What libtorrent takes from each source of a failed piece, and the trust at which it bans one.
const int FAIL_COST = 2;
const int BAN_TRUST = -7;
const int MAX_TRUST = 7; // the largest the four-bit field holds
const int WRAPPED = -8;  // what 8 becomes in it; libtorrent itself never goes below -7

// Network thread only: every hook below runs there.
struct Pieces
{
  // The first sender of each block of the pieces being downloaded (a later copy is dropped unwritten).
  std::map<lt::piece_index_t, std::map<int, lt::tcp::endpoint>> senders;
  // The senders of the last failure of a piece, for the sources' own hooks that follow it.
  std::map<lt::piece_index_t, std::set<lt::tcp::endpoint>> failed;
};

// libtorrent exports no type information of its connection classes: the sanitizer's check of the
// dynamic type, which needs it, is left out of this one call.
__attribute__((no_sanitize("vptr"))) lt::torrent_peer *peer_of(const lt::peer_connection_handle &pc)
{
  const std::shared_ptr<lt::peer_connection> c = pc.native_handle();
  return c ? c->peer_info_struct() : nullptr;
}

// A trust that the four-bit field wrapped back to where libtorrent meant it.
int unwrapped(const lt::torrent_peer &p)
{
  const int t = p.trust_points;
  return t == WRAPPED ? MAX_TRUST : t;
}

class SourcePlugin final : public lt::peer_plugin
{
public:
  SourcePlugin(const lt::peer_connection_handle &pc, std::shared_ptr<Pieces> pieces) : pc(pc), pieces(std::move(pieces)) {}

  bool on_piece(const lt::peer_request &r, lt::span<const char>) override
  {
    pieces->senders[r.piece].emplace(r.start / BLOCK, pc.remote());
    return false;
  }

  void on_piece_pass(lt::piece_index_t) override
  {
    if (lt::torrent_peer *p = peer_of(pc))
      p->trust_points = unwrapped(*p);
  }

  // Called for each source of a failed piece right before libtorrent takes its trust.
  void on_piece_failed(lt::piece_index_t piece) override
  {
    lt::torrent_peer *p = peer_of(pc);
    if (!p)
      return;
    // Only what the records tell for sure: nothing when they missed this source's blocks.
    const auto f = pieces->failed.find(piece);
    if (f == pieces->failed.end() || !f->second.count(pc.remote()))
      return;
    if (f->second.size() > 1)
      p->trust_points = std::min(MAX_TRUST, unwrapped(*p) + FAIL_COST);
    else if (pc.type() != lt::connection_type::bittorrent)
      p->trust_points = BAN_TRUST + FAIL_COST; // libtorrent bans it with its own word on it
  }

private:
  lt::peer_connection_handle pc;
  std::shared_ptr<Pieces> pieces;
};

class SourceGuard final : public lt::torrent_plugin
{
public:
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle &pc) override
  {
    return std::make_shared<SourcePlugin>(pc, pieces);
  }

  // Runs before the hooks of the piece's sources.
  void on_piece_failed(lt::piece_index_t piece) override
  {
    std::set<lt::tcp::endpoint> &from = pieces->failed[piece];
    from.clear();
    const auto s = pieces->senders.find(piece);
    if (s == pieces->senders.end())
      return;
    for (const auto &[block, sender] : s->second)
      from.insert(sender);
    pieces->senders.erase(s);
  }

  void on_piece_pass(lt::piece_index_t piece) override
  {
    pieces->senders.erase(piece);
    pieces->failed.erase(piece);
  }

private:
  std::shared_ptr<Pieces> pieces = std::make_shared<Pieces>();
};
} // namespace nyd_source_guard

std::shared_ptr<lt::torrent_plugin> nyd_create_source_guard(const lt::torrent_handle &, lt::client_data_t)
{
  return std::make_shared<nyd_source_guard::SourceGuard>();
}
