// Steam integration: run-time bindings of the Steamworks library, start and end, overlay, on-screen
// keyboard, authentication tickets, user names, friends, DLC and language.

#include "steamInternal.h"

#include <coreUtil/localization.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/dynLib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace steamapi
{
using namespace steamworks;

void *steam_dll_handle = nullptr;
int steamAppId = 0;
uint64_t mySteamId = 0;
char *myName = nullptr;
SteamCallback *steam_callback = nullptr;
CSteamAchievements *csa = nullptr;
Tab<uint32_t> steam_dlcs(midmem);
uint64_t current_steamid_request = 0;
bool steamid_request_done = false;
ime_finish_cb_t ime_finish_cb = nullptr;
void *ime_finish_userdata = nullptr;
bool ime_started = false;
bool hack_ui_show_settings_first = false;
char vesta_lang_nm[64];
void (*register_screen_keyboard)(show_ime_cb_t provider) = nullptr;

static const char STEAM_LIBRARY[] = "libsteam_api.so";

// Every cached symbol, so that none outlives the library it came from.
static void **bound_symbols[64];
static int bound_symbol_count = 0;

static void *lookup(void *&cache, const char *name)
{
  if (!steam_dll_handle)
    return nullptr;
  if (!cache)
  {
    cache = os_dll_get_symbol(steam_dll_handle, name);
    if (cache && bound_symbol_count < int(sizeof(bound_symbols) / sizeof(bound_symbols[0])))
    {
      bool known = false;
      for (int i = 0; i < bound_symbol_count; i++)
        known = known || bound_symbols[i] == &cache;
      if (!known)
        bound_symbols[bound_symbol_count++] = &cache;
    }
  }
  return cache;
}

static void forget_symbols()
{
  for (int i = 0; i < bound_symbol_count; i++)
    *bound_symbols[i] = nullptr;
  bound_symbol_count = 0;
}

#define STEAM_BIND(ret, name, params, args, missing)                  \
  static void *func##name = nullptr;                                  \
  ret name params                                                     \
  {                                                                   \
    typedef ret(*Fn) params;                                          \
    Fn fn = (Fn)lookup(func##name, #name);                            \
    return fn ? fn args : missing;                                    \
  }
#define STEAM_BIND_VOID(name, params, args)                           \
  static void *func##name = nullptr;                                  \
  void name params                                                    \
  {                                                                   \
    typedef void(*Fn) params;                                         \
    if (Fn fn = (Fn)lookup(func##name, #name))                        \
      fn args;                                                        \
  }

STEAM_BIND(bool, SteamAPI_Init, (), (), false)
STEAM_BIND(bool, SteamAPI_IsSteamRunning, (), (), false)
STEAM_BIND_VOID(SteamAPI_Shutdown, (), ())
STEAM_BIND_VOID(SteamAPI_RunCallbacks, (), ())
STEAM_BIND_VOID(SteamAPI_RegisterCallback, (CCallbackBase * cb, int id), (cb, id))
STEAM_BIND_VOID(SteamAPI_UnregisterCallback, (CCallbackBase * cb), (cb))
STEAM_BIND_VOID(SteamAPI_RegisterCallResult, (CCallbackBase * cb, uint64_t call), (cb, call))
STEAM_BIND_VOID(SteamAPI_UnregisterCallResult, (CCallbackBase * cb, uint64_t call), (cb, call))
STEAM_BIND_VOID(SteamAPI_WriteMiniDump, (uint32_t code, void *info, uint32_t build), (code, info, build))
STEAM_BIND_VOID(SteamAPI_SetMiniDumpComment, (const char *msg), (msg))
STEAM_BIND(ISteamClient *, SteamClient, (), (), nullptr)
STEAM_BIND(ISteamUser *, SteamUser, (), (), nullptr)
STEAM_BIND(ISteamFriends *, SteamFriends, (), (), nullptr)
STEAM_BIND(ISteamUtils *, SteamUtils, (), (), nullptr)
STEAM_BIND(ISteamMatchmaking *, SteamMatchmaking, (), (), nullptr)
STEAM_BIND(ISteamUserStats *, SteamUserStats, (), (), nullptr)
STEAM_BIND(ISteamApps *, SteamApps, (), (), nullptr)
STEAM_BIND(ISteamNetworking *, SteamNetworking, (), (), nullptr)
STEAM_BIND(ISteamMatchmakingServers *, SteamMatchmakingServers, (), (), nullptr)
STEAM_BIND(ISteamRemoteStorage *, SteamRemoteStorage, (), (), nullptr)
STEAM_BIND(ISteamScreenshots *, SteamScreenshots, (), (), nullptr)
STEAM_BIND(ISteamHTTP *, SteamHTTP, (), (), nullptr)
STEAM_BIND(ISteamUnifiedMessages *, SteamUnifiedMessages, (), (), nullptr)
STEAM_BIND(ISteamController *, SteamController, (), (), nullptr)
STEAM_BIND(ISteamUGC *, SteamUGC, (), (), nullptr)

// The utilities interface, or the fatal error its absence is while running under Steam.
static ISteamUtils *utils_or_fatal()
{
  ISteamUtils *u = SteamUtils();
  if (!u)
    VES_FATAL("SteamUtils() returned NULL");
  return u;
}

static void close_library()
{
  if (steam_dll_handle)
    os_dll_close(steam_dll_handle);
  steam_dll_handle = nullptr;
  forget_symbols();
}

static bool tenfoot_set()
{
  const char *v = getenv("SteamTenfoot");
  return v && *v && *v != '0';
}

SteamCallback::SteamCallback() :
  authCb(this, &SteamCallback::OnGetAuthSessionTicketResponse),
  personaCb(this, &SteamCallback::OnPersonaStateChange),
  overlayCb(this, &SteamCallback::OnGameOverlayActivated),
  textInputCb(this, &SteamCallback::OnGamepadTextInputDismissed)
{
  authCb.registerCallback();
  personaCb.registerCallback();
  overlayCb.registerCallback();
  textInputCb.registerCallback();
}

SteamCallback::~SteamCallback()
{
  textInputCb.unregisterCallback();
  overlayCb.unregisterCallback();
  personaCb.unregisterCallback();
  authCb.unregisterCallback();
}

void init(int /*app_id*/)
{
  steam_dll_handle = os_dll_load(STEAM_LIBRARY);
  if (!steam_dll_handle)
  {
    debug("Running NOT from steam - couldn't load library %s", STEAM_LIBRARY);
    return;
  }
  if (!SteamAPI_Init())
  {
    debug("Running NOT from steam");
    close_library();
    return;
  }
  ISteamUtils *utils = utils_or_fatal();
  if (!utils)
  {
    // The fatal path was cancelled: leave Steam as if it had not started.
    SteamAPI_Shutdown();
    close_library();
    return;
  }
  steamAppId = int(utils->GetAppID());
  debug("Running from steam - appId %d", steamAppId);

  uint64_t id = SteamUser()->GetSteamID().id;
  const char *name = SteamFriends()->GetPersonaName();
  if (name && *name)
    myName = str_dup(name, strmem);
  debug("Unique Steam ID %d (%llu), name %s", int(uint32_t(id)), (unsigned long long)id, myName ? myName : "");
  mySteamId = id;

  steam_callback = new SteamCallback;
  csa = new CSteamAchievements;

  ISteamApps *apps = SteamApps();
  debug("SteamApps()->GetDLCCount() = %d", apps->GetDLCCount());
  for (int i = 0; i < apps->GetDLCCount(); i++)
  {
    AppId_t dlc = 0;
    bool available = false;
    char dlc_name[64] = "";
    if (!apps->BGetDLCDataByIndex(i, &dlc, &available, dlc_name, sizeof(dlc_name)))
      continue;
    debug("Steam DLC found: AppId %u", dlc);
    if (available)
      debug("Steam DLC available: AppId %u", dlc);
    if (apps->BIsDlcInstalled(dlc))
    {
      debug("Steam DLC installed: AppId %u", dlc);
      steam_dlcs.push_back(dlc);
    }
  }

  if (register_screen_keyboard)
    register_screen_keyboard(show_ime);

  const char *lang = apps->GetCurrentGameLanguage();
  if (lang && *lang)
    set_default_lang_override(remap_steam_lang_to_vesta(lang));
}

void shutdown()
{
  if (register_screen_keyboard)
    register_screen_keyboard(nullptr);
  if (mySteamId)
  {
    steam_dlcs.clear();
    delete csa;
    csa = nullptr;
    delete steam_callback;
    steam_callback = nullptr;
    SteamAPI_Shutdown();
    mySteamId = 0;
  }
  if (myName)
    strmem->free(myName);
  myName = nullptr;
  steamAppId = 0;
  current_steamid_request = 0;
  steamid_request_done = false;
  ime_finish_cb = nullptr;
  ime_finish_userdata = nullptr;
  ime_started = false;
  close_library();
}

void update()
{
  if (!mySteamId)
    return;
  SteamAPI_RunCallbacks();
  if (csa)
    csa->flushQueue();
}

int get_app_id() { return steamAppId; }
bool is_running() { return mySteamId != 0; }

bool is_overlay_active() { return mySteamId && steam_callback && steam_callback->overlayActive; }

bool is_overlay_enabled()
{
  if (!mySteamId)
    return false;
  ISteamUtils *u = utils_or_fatal();
  return u && u->IsOverlayEnabled();
}

bool is_overlay_need_redraw()
{
  if (!mySteamId)
    return false;
  ISteamUtils *u = utils_or_fatal();
  return u && u->BOverlayNeedsPresent();
}

void set_overlay_notification_position(OverlayNotificationPosition pos)
{
  if (!mySteamId)
    return;
  int p = (pos == TOP_LEFT || pos == TOP_RIGHT || pos == BOTTOM_LEFT) ? int(pos) : int(BOTTOM_RIGHT);
  if (ISteamUtils *u = utils_or_fatal())
    u->SetOverlayNotificationPosition(p);
}

bool is_big_picture_active() { return mySteamId && tenfoot_set(); }

void open_web(const char *url)
{
  if (!mySteamId)
    return;
  hack_ui_show_settings_first = true;
  SteamFriends()->ActivateGameOverlayToWebPage(url);
}

bool show_ime(const DataBlock &options, ime_finish_cb_t finish, void *userdata)
{
  if (mySteamId && tenfoot_set() && !hack_ui_show_settings_first)
  {
    hack_ui_show_settings_first = true;
    SteamFriends()->ActivateGameOverlay("Settings");
    return false;
  }
  if (options.paramCount() == 0 && !finish && userdata)
  {
    if (ime_started && ime_finish_userdata == userdata)
    {
      ime_finish_cb = nullptr;
      ime_finish_userdata = nullptr;
      ime_started = false;
      return true;
    }
    return false;
  }
  if (ime_started)
  {
    logwarn("IME double start prevented");
    return true;
  }
  if (!mySteamId)
    return false; // no Steam, no keyboard (and no fatal error over the missing utilities)
  ime_finish_cb = finish;
  ime_finish_userdata = userdata;
  ime_started = true;
  bool passw = options.getBool("optPassw", false);
  bool multi_line = options.getBool("optMultiLine", false);
  int max_chars = options.getInt("maxChars", 512);
  const char *hint = options.getStr("hint", "");
  ISteamUtils *u = utils_or_fatal();
  if (!u)
    return false;
  return u->ShowGamepadTextInput(passw ? k_EGamepadTextInputModePassword : k_EGamepadTextInputModeNormal,
    multi_line ? k_EGamepadTextInputLineModeMultipleLines : k_EGamepadTextInputLineModeSingleLine, hint, uint32_t(max_chars), "");
}

void SteamCallback::OnGamepadTextInputDismissed(GamepadTextInputDismissed_t *p)
{
  if (ime_finish_cb)
  {
    if (!p->m_bSubmitted)
      ime_finish_cb(ime_finish_userdata, "", -1);
    else if (ISteamUtils *u = utils_or_fatal())
    {
      uint32_t n = p->m_unSubmittedText + 1;
      char *buf = n ? (char *)strmem->alloc(n < 64 ? 64 : n) : nullptr;
      bool ok = buf && u->GetEnteredGamepadTextInput(buf, n);
      if (ok)
        buf[n - 1] = 0; // Steam's text always fits n, but never trust its terminator
      ime_finish_cb(ime_finish_userdata, ok ? buf : "", 1);
      if (buf)
        strmem->free(buf);
    }
  }
  ime_finish_cb = nullptr;
  ime_finish_userdata = nullptr;
  ime_started = false;
}

void SteamCallback::OnGameOverlayActivated(GameOverlayActivated_t *p) { overlayActive = p->m_bActive != 0; }

void begin_auth()
{
  if (!mySteamId || !steam_callback)
    return;
  SteamCallback &c = *steam_callback;
  c.ticketHandle = SteamUser()->GetAuthSessionTicket(c.ticket, sizeof(c.ticket), &c.ticketSize);
  debug("GetAuthSessionTicket returned %d", int(c.ticketHandle));
  c.authState = c.ticketHandle ? 0 : 2;
}

void SteamCallback::OnGetAuthSessionTicketResponse(GetAuthSessionTicketResponse_t *p)
{
  WinAutoLock guard(lock);
  debug("GetAuthSessionTicketResponse : hTicket %d, result %d", int(p->m_hAuthTicket), int(p->m_eResult));
  if (authState != 0 || p->m_hAuthTicket != ticketHandle)
    return;
  if (p->m_eResult == k_EResultOK)
  {
    authState = 1;
    debug("Ticket received, sz = %d", int(ticketSize));
  }
  else
    authState = 2;
}

void get_auth_result(int &state, void *buf, int buf_size, int &ticket_size)
{
  if (!mySteamId || !steam_callback)
  {
    state = 2;
    return;
  }
  const SteamCallback &c = *steam_callback;
  state = c.authState;
  if (state != 1)
    return;
  if (buf_size < 0 || c.ticketSize > uint32_t(buf_size) || c.ticketSize > sizeof(c.ticket))
  {
    state = 2;
    return;
  }
  memcpy(buf, c.ticket, c.ticketSize);
  ticket_size = int(c.ticketSize);
}

void end_auth()
{
  if (steam_callback)
    SteamUser()->CancelAuthTicket(steam_callback->ticketHandle);
}

uint64_t get_my_id() { return mySteamId; }
const char *get_my_name() { return myName ? myName : ""; }

const char *get_name_by_steamid(uint64_t steam_id)
{
  if (!mySteamId)
    return "";
  const char *n = SteamFriends()->GetFriendPersonaName(CSteamID{steam_id});
  return n ? n : "";
}

bool request_name_by_steamid(uint64_t steam_id)
{
  if (!mySteamId || !steam_id)
    return false;
  if (steam_id == current_steamid_request)
  {
    if (steamid_request_done)
    {
      current_steamid_request = 0;
      return false;
    }
    return true;
  }
  if (SteamFriends()->RequestUserInformation(CSteamID{steam_id}, true))
  {
    current_steamid_request = steam_id;
    steamid_request_done = false;
    return true;
  }
  return false;
}

void SteamCallback::OnPersonaStateChange(PersonaStateChange_t *p)
{
  if (p->m_ulSteamID == current_steamid_request)
    steamid_request_done = true;
}

void get_friends(DynTab<SimpleString> &list)
{
  if (!mySteamId)
    return;
  ISteamFriends *f = SteamFriends();
  int count = f->GetFriendCount(k_EFriendFlagImmediate);
  for (int i = 0; i < count; i++)
  {
    char id[24];
    snprintf(id, sizeof(id), "%llu", (unsigned long long)f->GetFriendByIndex(i, k_EFriendFlagImmediate).id);
    list.push_back(SimpleString(id));
  }
}

const Tab<uint32_t> *get_dlc_list() { return mySteamId ? &steam_dlcs : nullptr; }

const char *get_current_game_language()
{
  if (!mySteamId)
    return "";
  const char *l = SteamApps()->GetCurrentGameLanguage();
  return l ? l : "";
}

const char *remap_steam_lang_to_vesta(const char *steam_lang)
{
  static const struct
  {
    const char *steam, *vesta;
  } table[] = {{"schinese", "Chinese"}, {"tchinese", "TChinese"}, {"koreana", "Korean"}, {"brazilian", "Portuguese"},
    {"latam", "Spanish"}};
  const char *s = steam_lang ? steam_lang : "";
  for (const auto &e : table)
    if (strcmp(s, e.steam) == 0)
      return e.vesta;
  strncpy(vesta_lang_nm, s, sizeof(vesta_lang_nm) - 1);
  vesta_lang_nm[sizeof(vesta_lang_nm) - 1] = 0;
  if (vesta_lang_nm[0] >= 'a' && vesta_lang_nm[0] <= 'z') // the C locale's upper case, whatever the process locale
    vesta_lang_nm[0] = char(vesta_lang_nm[0] - 'a' + 'A');
  return vesta_lang_nm;
}

void mark_content_corrupt(bool missing_files_only)
{
  if (!mySteamId)
    return;
  if (ISteamApps *a = SteamApps())
    a->MarkContentCorrupt(missing_files_only);
}
} // namespace steamapi
