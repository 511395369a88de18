#pragma once
// GUI objects as seen by scripts: the script class "VeGuiObject" of weak object handles, the error hook
// through which every GUI binding reports misuse by a script, and the record of a script value attached
// to an object.

#include <sdoradiv.h>
#include <sdplus/sdoradivObject.h>

namespace vegui
{
class Object;
class ProxyObject;
class ObjScene;
} // namespace vegui

// The host owns the error hook of every GUI binding.
#include <veGUISd/ves_scriptedGuiScene.h>

// A script value attached to a GUI object with setUserData; holds one counted reference to the value.
// The object owns the record; its scene's user-event notifier deletes it (onUserDataDelete).
struct GuiUserData
{
  GuiUserData() = default;
  virtual ~GuiUserData() = default;
  GuiUserData(const GuiUserData &) = delete;
  GuiUserData &operator=(const GuiUserData &) = delete;

  SdoradivObject value;
};

// Creates the class "VeGuiObject" with its methods, the "VEGUI_PROPID_" constants, the table "vegui_propid" and
// the root functions of the gamepad cursor and of the under-window state on the current script machine.
void register_vegui_script_classes();

// Set by the scripted scene host: true when the value at idx is one of its scene handles, with scene its veGUI
// scene (null when it has none). While unset, only null counts as a scene argument.
extern bool (*scripted_gui_scene_lookup)(HSDORADIVVM v, SDInteger idx, vegui::ObjScene *&scene);

// Pushes obj as a VeGuiObject handle sharing the object's proxy, or null for no object. Throws
// SdoradivError "Push(): could not create INSTANCE of VeGuiObject" when no instance can be made.
void push_vegui_object(HSDORADIVVM v, vegui::Object *obj);
// The proxy of the VeGuiObject handle at idx, or null when the value is no such handle.
vegui::ProxyObject *get_vegui_proxy(HSDORADIVVM v, SDInteger idx);
