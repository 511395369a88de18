#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace lt = libtorrent;

// One torrent alert as the download action needs it. libtorrent's alerts belong to the session and
// die at its next pop, so the loader copies what the handlers read into this record first.
struct NydAlert
{
  int type = 0;          // libtorrent's alert type number
  uint32_t category = 0; // libtorrent's category bits
  std::string message;
  lt::torrent_handle handle;

  int newState = 0, prevState = 0; // state_changed_alert
  int fileIndex = -1;              // file_completed_alert, file_error_alert
  lt::error_code error;            // file_error_alert, torrent_error_alert, fastresume_rejected_alert, save_resume_data_failed_alert
  std::string fileName;            // file_error_alert, torrent_error_alert: the failing file
  lt::operation_t operation = lt::operation_t::unknown; // file_error_alert: what failed on it
  lt::add_torrent_params resume;   // save_resume_data_alert
  bool hasResume = false;
  lt::tcp::endpoint endpoint;      // peer_ban_alert: the banned source
  std::string url;                 // url_seed_alert: the web seed
};

// The alerts of one torrent, filled by the loader's pump and drained by the torrent's action.
class NydAlertQueue
{
public:
  void push(NydAlert &&a)
  {
    std::lock_guard<std::mutex> g(m);
    q.push_back(std::move(a));
  }
  std::deque<NydAlert> takeAll()
  {
    std::lock_guard<std::mutex> g(m);
    std::deque<NydAlert> out;
    out.swap(q);
    return out;
  }

private:
  std::mutex m;
  std::deque<NydAlert> q;
};
