#pragma once

namespace vegui
{
class Object;

// Reports "isChanged: [tag][text]" for an object whose look changed, as an information message of its scene.
// The text of a password field is shown as "***".
void report_changed(Object *obj);
} // namespace vegui
