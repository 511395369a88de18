// The error hook shared by the GUI script bindings.
#include <veGUISd/ves_guiSdBind.h>

#include <kernel/vestaFatal.h>

ScriptedGuiScene::ErrorHandler ScriptedGuiScene::sdErrorHandler = &ScriptedGuiScene::defaultErrorHandler;

void ScriptedGuiScene::defaultErrorHandler(const char *text) { VES_FATAL("%s", text ? text : ""); }
