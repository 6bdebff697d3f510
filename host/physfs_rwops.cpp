// An SDL_RWops over a PhysicsFS file, so SDL can read and write what the virtual file system
// holds (mapping databases, WAV files, images).
#include "host/physfs_rwops.h"

#include <physfs.h>

#include "host/util.h"

// Adapts an open PhysicsFS handle to SDL's stream callbacks. Both openers hand their result to
// physfs_rwops_wrap, which stores the handle in hidden.unknown.data1 and installs the callbacks;
// these get it back through this function. The stream owns the handle until the close callback. A
// failed PhysicsFS call is followed at once by physfs_rwops_set_error, before another call can
// replace the error code.
static PHYSFS_File *physfs_rwops_file(SDL_RWops *rw)
{
    return (PHYSFS_File *)rw->hidden.unknown.data1;
}

// The reason of the last PhysicsFS failure, as SDL's error text.
static void physfs_rwops_set_error()
{
    // Fetching the code also resets it, so it is read once and kept.
    PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    const char *reason = code == PHYSFS_ERR_OK ? "unknown PhysicsFS error" : PHYSFS_getErrorByCode(code);
    SDL_SetError("%s", reason ? reason : "unknown PhysicsFS error");
}

static Sint64 SDLCALL physfs_rwops_size(SDL_RWops *rw)
{
    PHYSFS_sint64 length = PHYSFS_fileLength(physfs_rwops_file(rw));
    if (length < 0) {
        physfs_rwops_set_error();
        return -1;
    }
    return length;
}

static Sint64 SDLCALL physfs_rwops_seek(SDL_RWops *rw, Sint64 offset, int whence)
{
    PHYSFS_File *file = physfs_rwops_file(rw);
    Sint64 base;
    switch (whence) {
    case RW_SEEK_SET:
        base = 0;
        break;
    case RW_SEEK_CUR:
        base = PHYSFS_tell(file);
        break;
    case RW_SEEK_END:
        base = PHYSFS_fileLength(file);
        break;
    default:
        return SDL_SetError("Unknown value for 'whence'");
    }
    if (base < 0) {
        physfs_rwops_set_error();
        return -1;
    }
    // base is not negative here, so only a positive offset can overflow, and that test must come
    // before the sum is formed. With base 10, offset -11 gives -1 and is refused.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return SDL_SetError("Seek out of range");
    Sint64 target = base + offset;
    if (!PHYSFS_seek(file, (PHYSFS_uint64)target)) {
        physfs_rwops_set_error();
        return -1;
    }
    return target;
}

static size_t SDLCALL physfs_rwops_read(SDL_RWops *rw, void *ptr, size_t size, size_t maxnum)
{
    if (size == 0 || maxnum == 0) return 0;
    // Dividing avoids a product that wraps, and the limit is signed because PhysicsFS reports the
    // byte count as a signed 64-bit number.
    if (maxnum > (size_t)INT64_MAX / size) {
        SDL_SetError("Read size too large");
        return 0;
    }
    PHYSFS_sint64 got = PHYSFS_readBytes(physfs_rwops_file(rw), ptr, (PHYSFS_uint64)(size * maxnum));
    if (got < 0) {
        physfs_rwops_set_error();
        return 0;
    }
    // SDL counts whole items: 10 bytes read with size 4 answer 2, though the file position has
    // moved by all 10.
    return (size_t)got / size;
}

static size_t SDLCALL physfs_rwops_write(SDL_RWops *rw, const void *ptr, size_t size, size_t num)
{
    if (size == 0 || num == 0) return 0;
    if (num > (size_t)INT64_MAX / size) {
        SDL_SetError("Write size too large");
        return 0;
    }
    PHYSFS_sint64 put = PHYSFS_writeBytes(physfs_rwops_file(rw), ptr, (PHYSFS_uint64)(size * num));
    if (put < 0) {
        physfs_rwops_set_error();
        return 0;
    }
    // A short write still answers the whole items written, so the error text is the only sign of
    // its reason.
    if ((size_t)put < size * num) physfs_rwops_set_error();
    return (size_t)put / size;
}

static int SDLCALL physfs_rwops_close(SDL_RWops *rw)
{
    int status = 0;
    if (!PHYSFS_close(physfs_rwops_file(rw))) {
        physfs_rwops_set_error();
        status = -1;
    }
    // Freed even when closing failed, so the caller must not touch rw after -1 either.
    SDL_FreeRW(rw);
    return status;
}

static SDL_RWops *physfs_rwops_wrap(PHYSFS_File *file)
{
    if (!file) {
        physfs_rwops_set_error();
        return nullptr;
    }
    SDL_RWops *rw = SDL_AllocRW();
    if (!rw) {
        // The handle was taken over on entry, so it is closed here; the openers keep no copy.
        PHYSFS_close(file);
        return nullptr;
    }
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = physfs_rwops_size;
    rw->seek = physfs_rwops_seek;
    rw->read = physfs_rwops_read;
    rw->write = physfs_rwops_write;
    rw->close = physfs_rwops_close;
    rw->hidden.unknown.data1 = file;
    rw->hidden.unknown.data2 = nullptr;
    return rw;
}

SDL_RWops *physfs_rwops_open_read(const char *path)
{
    if (!path) {
        SDL_InvalidParamError("path");
        return nullptr;
    }
    return physfs_rwops_wrap(open_regular_file(path));
}

SDL_RWops *physfs_rwops_open_write(const char *path)
{
    if (!path) {
        SDL_InvalidParamError("path");
        return nullptr;
    }
    return physfs_rwops_wrap(PHYSFS_openWrite(path));
}
