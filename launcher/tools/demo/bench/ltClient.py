#!/usr/bin/env python3
# A plain libtorrent client for the benchmarks: libtorrent's default settings, except that it stays on the
# loopback (no DHT, local peer discovery, UPnP or NAT-PMP). Downloads one torrent into a folder and
# prints the seconds it took once every piece is there.
# Usage: ltClient.py <torrent (nyp) file> <save folder> [tracker URL]
import sys
import time

import libtorrent as lt

settings = {
    "listen_interfaces": "127.0.0.1:0",
    "enable_dht": False,
    "enable_lsd": False,
    "enable_upnp": False,
    "enable_natpmp": False,
}
ses = lt.session(settings)
info = lt.torrent_info(sys.argv[1])
start = time.monotonic()
params = {"ti": info, "save_path": sys.argv[2]}
if len(sys.argv) > 3:
    params["trackers"] = [sys.argv[3]]
h = ses.add_torrent(params)
while True:
    s = h.status()
    if s.is_seeding or s.is_finished:
        break
    if s.errc.value() != 0:
        print("error", s.errc.message(), file=sys.stderr)
        sys.exit(1)
    time.sleep(0.01)
print("%.3f" % (time.monotonic() - start))
