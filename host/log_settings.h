// The log's settings: the log.* cvars and the step that makes the log ready.
#pragma once

// Registers the log cvars (defaults from the game metadata; file name, level and ignored
// subsystems locked), applies them and publishes what was queued that passes them.
bool log_ready();
// Ends logging at once on a fatal path: makes the log ready first when it never was, so the
// last lines reach the log file, then publishes the queue and closes the file.
void log_emergency_quit();
