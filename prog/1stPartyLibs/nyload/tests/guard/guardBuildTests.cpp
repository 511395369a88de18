// The source guard built on its own at the optimisation of a release build (see the room's CMakeLists):
// that this program links at all is most of the check; what it runs shows the hooks stay harmless on a
// connection that has already gone.
#include <gtest/gtest.h>

#include "src/nydSourceGuard.h"

#include <libtorrent/peer_connection_handle.hpp>

TEST(SourceGuardBuild, HooksLeaveAConnectionThatHasGoneAlone)
{
  const std::shared_ptr<lt::torrent_plugin> guard = nyd_create_source_guard(lt::torrent_handle(), lt::client_data_t());
  ASSERT_TRUE(guard);
  const lt::peer_connection_handle gone{std::weak_ptr<lt::peer_connection>()};
  const std::shared_ptr<lt::peer_plugin> peer = guard->new_connection(gone);
  ASSERT_TRUE(peer);
  peer->on_piece_pass(lt::piece_index_t(0));
  peer->on_piece_failed(lt::piece_index_t(0));
  EXPECT_FALSE(gone.native_handle());
}
