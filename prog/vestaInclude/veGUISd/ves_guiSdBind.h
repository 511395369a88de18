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

// Creates the class "VeGuiObject" with its methods in the root table of the current script machine.
void register_vegui_script_classes();

// Pushes obj as a VeGuiObject handle sharing the object's proxy, or null for no object. Throws
// SdoradivError "Push(): could not create INSTANCE of VeGuiObject" when no instance can be made.
void push_vegui_object(HSDORADIVVM v, vegui::Object *obj);
// The proxy of the VeGuiObject handle at idx, or null when the value is no such handle.
vegui::ProxyObject *get_vegui_proxy(HSDORADIVVM v, SDInteger idx);
