// Game files under a root folder, walked one folder at a time with openat and O_NOFOLLOW.
#include "natives/rooted_file.h"

#include <SDL.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/util.h"

static const int rooted_dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder below root that the first `segments` segments of path name (path is
// edited in place and restored), creating missing folders when asked; -1 with errno set.
static int rooted_open_folder(const char *root, char *path, int segments, bool create)
{
    int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char *segment = path;
    for (int i = 0; fd >= 0 && i < segments; i++) {
        char *slash = strchr(segment, '/');
        if (slash) *slash = '\0';
        if (create && mkdirat(fd, segment, 0700) != 0 && errno != EEXIST) {
            int err = errno;
            close(fd);
            fd = -1;
            errno = err;
        } else {
            int next = openat(fd, segment, rooted_dir_flags);
            int err = errno;
            // A link to a folder fails as "not a folder": name the link as the reason.
            struct stat st;
            if (next < 0 && err == ENOTDIR && fstatat(fd, segment, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
            close(fd);
            fd = next;
            errno = err;
        }
        if (slash) *slash = '/';
        if (slash) segment = slash + 1;
    }
    return fd;
}

static int rooted_segment_count(const char *name)
{
    int n = 1;
    for (const char *p = name; *p; p++) n += *p == '/';
    return n;
}

// The folder holding the last segment of name, and that segment; -1 with errno set. *copy
// (SDL_malloc'd) owns the text *leaf points into.
static int rooted_open_parent(const char *root, const char *name, bool create, char **copy, const char **leaf)
{
    *copy = nullptr;
    if (!root || !util_safe_relative_path(name)) {
        errno = EINVAL;
        return -1;
    }
    *copy = SDL_strdup(name);
    if (!*copy) {
        errno = ENOMEM;
        return -1;
    }
    const char *last = strrchr(*copy, '/');
    *leaf = last ? last + 1 : *copy;
    return rooted_open_folder(root, *copy, rooted_segment_count(name) - 1, create);
}

static bool rooted_write_all(int fd, const void *bytes, size_t len)
{
    const char *p = (const char *)bytes;
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

// Opens leaf in folder for writing; only a regular file is written (O_NONBLOCK keeps a FIFO
// from blocking the open).
static int rooted_open_file(int folder, const char *leaf, int mode_flags)
{
    int fd = openat(folder, leaf, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | mode_flags, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// errno holds the first failure's reason when false.
static bool rooted_write_and_close(int fd, const void *bytes, size_t len, bool sync)
{
    bool ok = rooted_write_all(fd, bytes, len);
    if (ok && sync) ok = fsync(fd) == 0;
    int err = errno;
    bool closed = close(fd) == 0;
    if (!ok) errno = err;
    return closed && ok;
}

bool rooted_write(const char *root, const char *name, const void *bytes, size_t len, bool append)
{
    if (len && !bytes) {
        errno = EINVAL;
        return false;
    }
    char *copy;
    const char *leaf;
    int folder = rooted_open_parent(root, name, true, &copy, &leaf);
    int fd = folder >= 0 ? rooted_open_file(folder, leaf, append ? O_APPEND : O_TRUNC) : -1;
    int err = errno;
    if (folder >= 0) close(folder);
    SDL_free(copy);
    errno = err;
    return fd >= 0 && rooted_write_and_close(fd, bytes, len, false);
}

// For an edit in place: what stands at leaf must be a regular file (or nothing), and the new
// file takes over its permission bits. 0, or the errno value that names what is in the way.
static int rooted_check_edited(int folder, const char *leaf, mode_t *mode)
{
    struct stat st;
    if (fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // A file the process may not write is not replaced behind its permission bits either.
    if (faccessat(folder, leaf, W_OK, AT_EACCESS) != 0) return errno;
    *mode = st.st_mode & 07777;
    return 0;
}

static bool rooted_replace_in(const char *root, const char *name, const void *bytes, size_t len, bool edit)
{
    if (len && !bytes) {
        errno = EINVAL;
        return false;
    }
    char *copy;
    const char *leaf;
    int folder = rooted_open_parent(root, name, true, &copy, &leaf);
    int err = folder >= 0 ? 0 : errno;
    mode_t mode = 0;
    bool keep_mode = false;
    if (!err && edit) {
        mode = (mode_t)-1;
        err = rooted_check_edited(folder, leaf, &mode);
        keep_mode = mode != (mode_t)-1;
    }
    char *tmp = nullptr;
    if (!err) {
        tmp = sprintf_alloc("%s.tmp", leaf);
        if (!tmp) err = ENOMEM;
    }
    if (!err) {
        int fd = rooted_open_file(folder, tmp, O_TRUNC);
        if (fd < 0) {
            err = errno;
        } else if (keep_mode && fchmod(fd, mode) != 0) {
            err = errno;
            close(fd);
        } else if (!rooted_write_and_close(fd, bytes, len, true)) {
            err = errno;
        } else if (renameat(folder, tmp, folder, leaf) != 0) {
            err = errno;
        }
        // Only a temporary file this call made is removed.
        if (err && fd >= 0) unlinkat(folder, tmp, 0);
    }
    if (folder >= 0) close(folder);
    SDL_free(tmp);
    SDL_free(copy);
    errno = err;
    return err == 0;
}

bool rooted_replace(const char *root, const char *name, const void *bytes, size_t len)
{
    return rooted_replace_in(root, name, bytes, len, false);
}

bool rooted_replace_edited(const char *root, const char *name, const void *bytes, size_t len)
{
    return rooted_replace_in(root, name, bytes, len, true);
}

int rooted_remove(const char *root, const char *name)
{
    char *copy;
    const char *leaf;
    int folder = rooted_open_parent(root, name, false, &copy, &leaf);
    int err = 0;
    if (folder < 0) {
        err = errno;
    } else if (unlinkat(folder, leaf, 0) != 0) {
        err = errno;
        if (err == EISDIR) err = unlinkat(folder, leaf, AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    if (folder >= 0) close(folder);
    SDL_free(copy);
    return err;
}

static int rooted_compare_names(const void *a, const void *b)
{
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

static bool rooted_skip_entry(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

char **rooted_list(const char *root, const char *dir, int *error)
{
    *error = 0;
    size_t dir_len = dir ? strlen(dir) : 0;
    while (dir_len > 0 && dir[dir_len - 1] == '/') dir_len--;
    char *path = (char *)SDL_malloc(dir_len + 1);
    if (!root || !path) {
        SDL_free(path);
        *error = root ? ENOMEM : EINVAL;
        return nullptr;
    }
    memcpy(path, dir ? dir : "", dir_len);
    path[dir_len] = '\0';
    int fd = -1;
    if (dir_len == 0) {
        fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (util_safe_relative_path(path)) {
        fd = rooted_open_folder(root, path, rooted_segment_count(path), false);
    } else {
        errno = EINVAL;
    }
    SDL_free(path);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        *error = errno;
        if (fd >= 0) close(fd);
        return nullptr;
    }
    // Two passes: the sizes first, then the names packed after the pointer table.
    size_t count = 0, bytes = 0;
    for (struct dirent *e = readdir(d); e; e = readdir(d)) {
        if (rooted_skip_entry(e->d_name)) continue;
        count++;
        bytes += strlen(e->d_name) + 1;
    }
    rewinddir(d);
    size_t table = (count + 1) * sizeof(char *);
    char **names = (char **)SDL_malloc(table + bytes);
    if (!names) {
        closedir(d);
        *error = ENOMEM;
        return nullptr;
    }
    char *text = (char *)names + table;
    size_t n = 0, used = 0;
    for (struct dirent *e = readdir(d); e && n < count; e = readdir(d)) {
        if (rooted_skip_entry(e->d_name)) continue;
        size_t len = strlen(e->d_name) + 1;
        if (used + len > bytes) break;  // the folder grew between the passes
        memcpy(text + used, e->d_name, len);
        names[n++] = text + used;
        used += len;
    }
    names[n] = nullptr;
    closedir(d);
    qsort(names, n, sizeof(char *), rooted_compare_names);
    return names;
}
