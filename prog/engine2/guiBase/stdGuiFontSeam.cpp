// The context's side of fonts and inscriptions while neither exists: no font is ever selected, no glyph
// waits and the inscription atlas never has a chunk to play.
#include "guiRenderCache.h"

namespace StdGuiRender
{
void select_start_font(GuiContext &ctx) { ctx.fontId = -1; }
void generate_pending_glyphs() {}
void play_pending_inscriptions(const GuiContext &) {}
void reset_inscription_frame() {}
} // namespace StdGuiRender
