// A disk of its own for a test, small enough to fill: a tmpfs of a given size mounted on a
// fresh folder under /tmp, unmounted and removed when the object goes. Mounting needs root (or
// CAP_SYS_ADMIN); where it is refused, `error` says why and `dir` stays empty, and the test
// fails on it.
#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

struct small_disk {
    std::string dir;
    std::string error;

    explicit small_disk(size_t bytes)
    {
        char tmpl[] = "/tmp/quillmoss-disk-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = std::string("mkdtemp: ") + strerror(errno);
            return;
        }
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", tmpl, "tmpfs", 0, options.c_str()) != 0) {
            error = std::string("mounting a tmpfs (the test needs root): ") + strerror(errno);
            rmdir(tmpl);
            return;
        }
        dir = tmpl;
    }

    ~small_disk()
    {
        if (dir.empty()) return;
        umount2(dir.c_str(), MNT_DETACH);
        rmdir(dir.c_str());
    }

    small_disk(const small_disk &) = delete;
    small_disk &operator=(const small_disk &) = delete;

    // Takes every block still free with the file `name`, down to its last byte; the space left
    // is what other files' last, partly used blocks can still hold.
    void fill(const std::string &name = "filler")
    {
        int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        static const char block[4096] = {};
        for (size_t chunk : {sizeof block, (size_t)1})
            while (write(fd, block, chunk) == (ssize_t)chunk) {
            }
        close(fd);
    }
};
