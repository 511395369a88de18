#include "nydSourceGuard.h"

#include <algorithm>

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/torrent_peer.hpp>
#include <libtorrent/version.hpp>

// The guard works on libtorrent's internals as 2.0 has them: the connection's torrent_peer, its four-bit
// trust, and a failed piece reaching the plug-ins before the trust is taken. Another series may keep
// them otherwise, and the guard would then quietly do nothing or harm: it is not built there.
#if LIBTORRENT_VERSION_MAJOR != 2 || LIBTORRENT_VERSION_MINOR != 0
#error "The source guard was written against libtorrent 2.0; check its trust handling before building it with another version"
#endif

// Named, not anonymous: the unity build puts this file beside others.
namespace nyd_source_guard
{
// What libtorrent takes from each source of a failed piece, and the trust at which it bans one.
const int FAIL_COST = 2;
const int BAN_TRUST = -7;
const int MAX_TRUST = 7; // the largest the four-bit field holds
const int WRAPPED = -8;  // what 8 becomes in it; libtorrent itself never goes below -7

// libtorrent exports no type information of its connection classes, which the sanitizer's check of the
// dynamic type needs: this file is built without that check (see the room's CMakeLists), since an
// attribute here would not cover libtorrent's inline functions that the compiler emits on their own.
lt::torrent_peer *peer_of(const lt::peer_connection_handle &pc)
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

// Every hook runs on libtorrent's network thread.
class SourcePlugin final : public lt::peer_plugin
{
public:
  explicit SourcePlugin(const lt::peer_connection_handle &pc) : pc(pc) {}

  // Right after libtorrent added the point of a passed piece.
  void on_piece_pass(lt::piece_index_t) override
  {
    if (lt::torrent_peer *p = peer_of(pc))
      p->trust_points = unwrapped(*p);
  }

  // Right before libtorrent takes the trust of this source of a failed piece.
  void on_piece_failed(lt::piece_index_t piece) override
  {
    lt::torrent_peer *p = peer_of(pc);
    if (!p)
      return;
    // A peer that sent the piece alone is banned by libtorrent whatever its trust. A web seed that
    // did has just been told it lacks the piece (libtorrent's way of giving up on a file of it).
    const bool webSeedAlone = pc.type() != lt::connection_type::bittorrent && !pc.has_piece(piece);
    p->trust_points = webSeedAlone ? BAN_TRUST + FAIL_COST : std::min(MAX_TRUST, unwrapped(*p) + FAIL_COST);
  }

private:
  lt::peer_connection_handle pc;
};

class SourceGuard final : public lt::torrent_plugin
{
public:
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle &pc) override
  {
    return std::make_shared<SourcePlugin>(pc);
  }
};
} // namespace nyd_source_guard

std::shared_ptr<lt::torrent_plugin> nyd_create_source_guard(const lt::torrent_handle &, lt::client_data_t)
{
  return std::make_shared<nyd_source_guard::SourceGuard>();
}
