// The context's side of the inscription atlas while it does not exist, and of the start font until text is
// drawn: no font is selected at a chunk's start and the atlas never has a chunk to play.
#include "guiRenderCache.h"

namespace StdGuiRender
{
void select_start_font(GuiContext &ctx) { ctx.fontId = -1; }
void play_pending_inscriptions(const GuiContext &) {}
void reset_inscription_frame() {}
} // namespace StdGuiRender
