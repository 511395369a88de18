#pragma once

// Start-up services: the fatal-error box and the routines acting on all input devices at once.

// Fatal-error reporter for vgs_report_fatal_error: shows the message and the head of the call stack in a
// message box (nothing under vgs_execute_quiet).
void messagebox_report_fatal_error(const char *title, const char *msg, const char *call_stack);

// Acquires the devices of every present input class driver.
void acquire_all_inpdev();
// Releases every held key and button of all devices; with notify the devices' clients hear the releases.
void reset_all_inpdev(bool notify = true);
// Destroys the keyboard, pointing and joystick class drivers and clears their globals.
void destroy_all_inpdev();
