// Files of a game opened with its folder as the root: every name is relative, and every
// folder along it is opened with openat and O_NOFOLLOW, so neither ".." nor a symbolic link
// inside the folder can lead a write, a delete or a listing outside it. The root itself is
// trusted (the game, base or write folder the host chose).
#pragma once
#include <cstddef>

// Writes (or appends) the bytes to root/name, creating missing folders with mode 0700; the
// file itself must be a regular file or absent. False when anything failed, with errno saying
// why (EINVAL: not a regular file).
bool rooted_write(const char *root, const char *name, const void *bytes, size_t len, bool append);
// Writes root/name whole or not at all: the bytes go to name + ".tmp" beside it, which is
// flushed to disk and then renamed over name. False (and the previous file kept) on failure,
// with errno saying why (ENOSPC for a full disk).
bool rooted_replace(const char *root, const char *name, const void *bytes, size_t len);
// As rooted_replace, for a file edited in place (a game's source): a symbolic link (ELOOP), a
// folder (EISDIR) or anything else but a regular file (EINVAL) at name is refused, never
// replaced, and the new file keeps the old one's permission bits.
bool rooted_replace_edited(const char *root, const char *name, const void *bytes, size_t len);
// Removes the file, symbolic link or empty folder root/name; 0, or the errno value of the failure.
int rooted_remove(const char *root, const char *name);
// The entry names of the folder root/dir ("" for the root itself) in byte order, without
// "." and "..", as one SDL_malloc'd nullptr-terminated block (a single SDL_free releases it);
// nullptr with *error set when the folder cannot be opened.
char **rooted_list(const char *root, const char *dir, int *error);
