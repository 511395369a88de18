#pragma once

// The Steam layer: binds "libsteam_api.so" at run time when it is there and answers as "not running
// under Steam" when it is not. Main thread only; Steam callbacks run inside update().

#include <baseUtil/dynTab.h>
#include <baseUtil/simpleString.h>
#include <baseUtil/tab.h>

#include <stdint.h>

class DataBlock;

namespace steamworks
{
class CCallbackBase;
class ISteamClient;
class ISteamUser;
class ISteamFriends;
class ISteamUtils;
class ISteamMatchmaking;
class ISteamUserStats;
class ISteamApps;
class ISteamNetworking;
class ISteamMatchmakingServers;
class ISteamRemoteStorage;
class ISteamScreenshots;
class ISteamHTTP;
class ISteamUnifiedMessages;
class ISteamController;
class ISteamUGC;
} // namespace steamworks

namespace steamapi
{
// Bindings: the Steamworks functions of the same name, or the "missing" answer (false, nothing, null).
bool SteamAPI_Init();
bool SteamAPI_IsSteamRunning();
void SteamAPI_Shutdown();
void SteamAPI_RunCallbacks();
void SteamAPI_RegisterCallback(steamworks::CCallbackBase *callback, int id);
void SteamAPI_UnregisterCallback(steamworks::CCallbackBase *callback);
void SteamAPI_RegisterCallResult(steamworks::CCallbackBase *callback, uint64_t api_call);
void SteamAPI_UnregisterCallResult(steamworks::CCallbackBase *callback, uint64_t api_call);
void SteamAPI_WriteMiniDump(uint32_t exception_code, void *exception_info, uint32_t build_id);
void SteamAPI_SetMiniDumpComment(const char *msg);
steamworks::ISteamClient *SteamClient();
steamworks::ISteamUser *SteamUser();
steamworks::ISteamFriends *SteamFriends();
steamworks::ISteamUtils *SteamUtils();
steamworks::ISteamMatchmaking *SteamMatchmaking();
steamworks::ISteamUserStats *SteamUserStats();
steamworks::ISteamApps *SteamApps();
steamworks::ISteamNetworking *SteamNetworking();
steamworks::ISteamMatchmakingServers *SteamMatchmakingServers();
steamworks::ISteamRemoteStorage *SteamRemoteStorage();
steamworks::ISteamScreenshots *SteamScreenshots();
steamworks::ISteamHTTP *SteamHTTP();
steamworks::ISteamUnifiedMessages *SteamUnifiedMessages();
steamworks::ISteamController *SteamController();
steamworks::ISteamUGC *SteamUGC();

typedef void (*ime_finish_cb_t)(void *userdata, const char *text, int status);
typedef bool (*show_ime_cb_t)(const DataBlock &options, ime_finish_cb_t finish, void *userdata);
// The input system's on-screen keyboard registration, which lives in a higher room: start-up sets this
// hook before init. Null: show_ime is not offered to anyone.
extern void (*register_screen_keyboard)(show_ime_cb_t provider);

enum OverlayNotificationPosition
{
  TOP_LEFT = 0,
  TOP_RIGHT = 1,
  BOTTOM_LEFT = 2,
  BOTTOM_RIGHT = 3,
};

void init(int app_id);
void shutdown();
// Runs Steam's callbacks and sends queued achievements; call once per main-loop iteration.
void update();
int get_app_id();
bool is_running();

bool is_overlay_active();
bool is_overlay_enabled();
bool is_overlay_need_redraw();
bool is_big_picture_active();
void set_overlay_notification_position(OverlayNotificationPosition pos);
bool show_ime(const DataBlock &options, ime_finish_cb_t finish, void *userdata);
void open_web(const char *url);

void begin_auth();
void end_auth();
// state: 0 waiting, 1 ticket copied into buf (size in ticket_size), 2 failed or no ticket.
void get_auth_result(int &state, void *buf, int buf_size, int &ticket_size);

uint64_t get_my_id();
const char *get_my_name();
const char *get_name_by_steamid(uint64_t steam_id);
bool request_name_by_steamid(uint64_t steam_id);
void get_friends(DynTab<SimpleString> &list);
const Tab<uint32_t> *get_dlc_list();
const char *get_current_game_language();
const char *remap_steam_lang_to_vesta(const char *steam_lang);
void mark_content_corrupt(bool missing_files_only);

// Achievements and statistics.
void init_achievements();
bool unlock_achievement(const char *name);
bool is_achievement_list_received();
bool is_achievement_unlocked(const char *name);
bool set_stat(const char *name, int32_t value);
bool get_stat(const char *name, int32_t &value);
bool flush_user_stats();

// Steam controllers (indexes 0..3), for the Steam gamepad driver. Only meaningful while Steam runs;
// without the controller interface they answer false and do nothing.
enum SteamControllerPad
{
  LEFT_PAD = 0,
  RIGHT_PAD = 1,
};
// One controller state as Steam reports it.
struct SteamControllerRecord
{
  uint32_t packetNum; // unchanged since the last query: nothing new
  uint64_t buttons;
  int16_t leftPadX, leftPadY;
  int16_t rightPadX, rightPadY;
};
bool init_controller(const char *vdf_path);
void shutdown_controller();
void trigger_haptic_pulse(unsigned controller, SteamControllerPad pad, unsigned short duration);
// Whether the controller answers; its state goes into *rec when rec is given.
bool read_controller(unsigned controller, SteamControllerRecord *rec);
} // namespace steamapi
