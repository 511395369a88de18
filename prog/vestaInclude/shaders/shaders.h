#pragma once
// Shader system start-up as the application calls it: the restart procedure "shaders" loads the dump for
// the name prefix at the best shader level the driver supports, and registers its driver-reset procedure.

// Registers (or moves) the restart procedure; the prefix is copied, an empty one loads no dump. Level 255
// takes the driver's best, any other is where the search starts.
void startup_shaders(const char *name_prefix, int level);
// The prefix given to startup_shaders, empty before or when none.
const char *get_shaders_dump_name();

// The level limit (255: not set); start-up stores the level it loaded.
int getMaxFSHVersion();
void limitMaxFSHVersion(int level);
