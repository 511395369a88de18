// The context's side of the inscription atlas while it does not exist: the atlas never has a chunk to play.
#include "guiRenderCache.h"

namespace StdGuiRender
{
void play_pending_inscriptions(const GuiContext &) {}
void reset_inscription_frame() {}
} // namespace StdGuiRender
