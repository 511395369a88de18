#pragma once
// What the stand-in Steam library answers and what it was asked; the tests reach it through
// fakesteam_state() of the loaded library.

#include "../steamworks.h"

#include <map>
#include <stdint.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

struct FakeSteamState
{
  bool initResult = true;
  bool utilsNull = false;
  bool appsNull = false;
  bool loggedOn = true;
  uint32_t appId = 480;
  uint64_t steamId = 76561197960287930ull;
  std::string personaName = "Tester";
  std::string language = "english";
  struct Dlc
  {
    uint32_t id;
    bool available, installed, dataOk;
  };
  std::vector<Dlc> dlcs;

  bool overlayEnabled = true, needsPresent = false;
  int notificationPosition = -1;
  std::vector<std::string> overlayDialogs, webPages;

  uint32_t nextTicketHandle = 7;
  std::string ticketBytes = "TICKET-BYTES";
  std::vector<uint32_t> cancelledTickets;

  bool showTextInputResult = true;
  int textInputCalls = 0, lastInputMode = -1, lastLineMode = -1;
  std::string lastDescription;
  uint32_t lastCharMax = 0;
  std::string enteredText;
  bool enteredTextOk = true;

  std::vector<uint64_t> friends;
  bool requestUserInfoResult = true;
  std::vector<uint64_t> requestedUsers;
  int markCorrupt = -1;

  bool requestStatsResult = true;
  int requestStatsCalls = 0;
  std::vector<std::string> setAchievements;
  std::vector<std::string> achieved;
  bool setAchievementResult = true;
  int storeStatsCalls = 0;
  bool storeStatsResult = true;
  std::map<std::string, int32_t> stats;
  bool setStatResult = true;

  std::vector<std::pair<steamworks::CCallbackBase *, int>> registered;
  std::vector<int> registerOrder, unregisterOrder;
  int sizeMismatches = 0;
  int initCalls = 0, shutdownCalls = 0, runCallbacksCalls = 0;
  std::vector<std::pair<int, std::string>> queued;

  // The controller interface: what each index 0..3 answers, and a log of the calls that change
  // something ("init <path>", "shutdown", "pulse <index> <pad> <duration>").
  struct Controller
  {
    bool answers = false;
    steamworks::SteamControllerState001_t st = {};
  };
  Controller controllers[4];
  bool controllerNull = false;
  bool controllerInitResult = true;
  std::vector<std::string> controllerLog;
  int controllerInits = 0, controllerShutdowns = 0, stateQueries = 0;

  template <class P>
  void post(const P &p)
  {
    queued.emplace_back(int(P::k_iCallback), std::string((const char *)&p, sizeof(p)));
  }
};

extern "C" FakeSteamState *fakesteam_state();
extern "C" void fakesteam_reset();
