#pragma once

// Processor feature check of start-up; nothing to check on this platform.
void check_cpuid();
