#pragma once

// The display's video modes for the interface script: parsing, a default choice, and a GUI list of options.

class String;
template <class T>
class DynTab;

// Width in the low 32 bits and height in the high 32 bits, or -1 for a text that is not "W x H" or "W x H :R";
// marked is set by the ":R" form.
long resolutionStrToInt(const char *text, bool &marked);
// The default mode text, or "" when none fits; the first one chosen is kept for the run.
const char *getDefaultResolution(int min_width, int min_height);
// Replaces the element's children with a hidden empty option, "auto" and one option per fitting mode.
void fillVideoModes(const char *element_id, int min_width, int min_height);

namespace video_modes_internal
{
// Where the mode list comes from; d3d::get_video_modes_list unless a test puts its own list here.
using ModesSource = void (*)(DynTab<String> &modes);
ModesSource &modes_source();
// Tests only: the next getDefaultResolution chooses again.
void forget_default_resolution();
} // namespace video_modes_internal
