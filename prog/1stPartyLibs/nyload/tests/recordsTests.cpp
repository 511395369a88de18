/*
 * Checks the value records and callback defaults that pass between the downloader and its caller:
 * optional callbacks, the string and peer lists, the state and error names, and the ETA computed
 * from a network status. The lists are built as concrete types but read and released through their
 * interfaces, as a caller would do it. Most of the checks sit on the edges, where an index or code
 * out of range must give null rather than a neighbouring value.
 */
#include <gtest/gtest.h>

#include <nyload/nydProjectCB.h>

#include <cstring>

namespace
{
// A caller that implements only the pure operations.
struct MinimalCB : INyvora2DownloaderProjectCB
{
  void onProjectState(int32_t, int32_t) override {}
  void onProgress(float) override {}
  void onNetworkStatus(const Nyvora2DownloaderNetStatus *) override {}
  void onPackComplete(const char *) override {}
  void onActionTerminated() override {}
  void onBrokenFiles(const INyvora2Strings *) override {}
  void onFilesCheckDone() override {}
  void onDownloadDone() override {}
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t) override {}
  void onTorrentPause(bool) override {}
  void onFilesToDownload(const INyvora2Strings *) override {}
};
} // namespace

TEST(ProjectCB, DefaultsOfTheOptionalOperations)
{
  MinimalCB cb;
  INyvora2DownloaderProjectCB &i = cb;
  EXPECT_FALSE(i.usePoll());
  EXPECT_EQ(i.onFileUnpack("target/file.bin", "file.bin", NYD_UNPACK_BIN), nullptr);
  NydStrings list({"a", "b"});
  i.onOldNypUpdateFiles(&list); // ignored
}

TEST(ProjectCB, StringListBounds)
{
  // Allocated with new because the list is released by free() through the interface; the pointer
  // must not be used after that call.
  INyvora2Strings *list = new NydStrings({"first", "", "third"});
  ASSERT_EQ(list->count(), 3u);
  EXPECT_STREQ(list->get(0), "first");
  EXPECT_STREQ(list->get(1), "");
  EXPECT_STREQ(list->get(2), "third");
  EXPECT_EQ(list->get(3), nullptr);
  // The largest 32-bit index catches a bounds check that adds one to the index, since that sum
  // would wrap to 0 and pass.
  EXPECT_EQ(list->get(0xFFFFFFFFu), nullptr);
  list->free();

  INyvora2Strings *empty = new NydStrings;
  EXPECT_EQ(empty->count(), 0u);
  EXPECT_EQ(empty->get(0), nullptr);
  empty->free();
}

TEST(ProjectCB, PeerListBounds)
{
  NydPeers *peers = new NydPeers;
  peers->peers.resize(2);
  strcpy(peers->peers[1].address, "127.0.0.1");
  peers->peers[1].port = 6881;
  INyvora2DownloaderPeers *i = peers;
  ASSERT_EQ(i->count(), 2u);
  ASSERT_NE(i->at(1), nullptr);
  EXPECT_STREQ(i->at(1)->address, "127.0.0.1");
  EXPECT_EQ(i->at(1)->port, 6881);
  EXPECT_EQ(i->at(2), nullptr);
  i->free();
}

TEST(ProjectCB, StateAndErrorNames)
{
  const char *states[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding", "Other"};
  for (int s = 0; s < 8; s++)
    EXPECT_STREQ(nyd_state_name(s), states[s]);
  EXPECT_EQ(nyd_state_name(8), nullptr);
  EXPECT_EQ(nyd_state_name(-1), nullptr);

  const char *errors[] = {"unknown", "access", "space", "running", "nyp", "disk", "unzip", "locked", "network"};
  for (int e = 0; e < 9; e++)
    EXPECT_STREQ(nyd_error_name(e), errors[e]);
  // NYD_ERR_NONE has no name either, so a caller must handle null before printing the result.
  EXPECT_EQ(nyd_error_name(NYD_ERR_NONE), nullptr);
  EXPECT_EQ(nyd_error_name(9), nullptr);
  EXPECT_EQ(NYD_ERR_NYP, 4);
  EXPECT_EQ(NYD_STATE_SEEDING, 6);
}

TEST(ProjectCB, EtaOfTheNetworkStatus)
{
  struct Case
  {
    int64_t toDownload, p2p, web;
    int32_t peers;
    int64_t eta;
  };
  // The division truncates: 1000 / (60 + 40) = 10 and 999 / 100 = 9. Without peers the result is
  // -1 even at a speed of 100, while nothing left to download gives 0 as long as a peer is there.
  const Case cases[] = {
    {1000, 0, 0, 0, -1},   // nothing connected
    {1000, 0, 0, 3, -1},   // connected but idle
    {1000, 100, 0, 0, -1}, // a speed left over from peers now gone
    {1000, 60, 40, 2, 10},
    {999, 0, 100, 1, 9},
    {0, 50, 0, 1, 0},
  };
  for (const Case &c : cases)
  {
    Nyvora2DownloaderNetStatus st;
    st.toDownload = c.toDownload;
    st.p2pDownloadSpeed = c.p2p;
    st.webDownloadSpeed = c.web;
    st.totalPeersUsed = c.peers;
    EXPECT_EQ(nyd_net_status_eta(st), c.eta) << c.toDownload << " " << c.p2p << " " << c.web << " " << c.peers;
  }
  EXPECT_EQ(Nyvora2DownloaderNetStatus().eta, -1); // a fresh record tells of no peers
}
