// The log's lines to standard output, without ever blocking. Standard output may be a pipe that
// nobody reads or a terminal whose output is stopped: a plain write there waits for ever, and so
// would the thread that publishes the log and every quit that waits for it. Lines wait in a
// bounded buffer and go out as the stream takes them; when the buffer is full, a line is dropped
// and counted instead.
//
// The buffer belongs to whoever publishes the log (host/log, under its publishing lock).
#pragma once
#include <cstddef>
#include <cstdint>

enum { LOG_STREAM_BUFFER_MAX = 1024 * 1024 };

// Room left in the buffer, in bytes.
size_t log_stream_room();
// Appends one line and its line end; false, and the line counted as dropped, when it does not fit.
bool log_stream_line(const char *text, size_t len);
// Lines dropped since the count was last said on the stream, and in the whole run.
uint64_t log_stream_dropped_unsaid();
void log_stream_clear_unsaid();
uint64_t log_stream_dropped_total();
// Writes what the buffer holds as far as standard output takes it, waiting at most `wait_ms` for
// it to take more (0: not at all). True when the buffer is empty afterwards.
bool log_stream_flush(int wait_ms);
// Writes text to a descriptor (1 or 2) straight away, outside the buffer, taking no lock and
// waiting at most `wait_ms` for the stream to take it: the fatal path's last words. Returns the
// bytes written.
size_t log_stream_write_fd(int fd, const char *text, size_t len, int wait_ms);
// Empties the buffer and the counts (start-up, tests).
void log_stream_reset();
