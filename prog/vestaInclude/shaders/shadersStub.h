#pragma once

// Shader start-up as the application calls it. A small stand-in until the shader system lands: the restart
// procedure only records the dump's name.

// Registers the restart procedure that loads the shader dump at start-up.
void startup_shaders(const char *dump_name, unsigned flags);
// Name given to startup_shaders, empty before.
const char *get_shaders_dump_name();
