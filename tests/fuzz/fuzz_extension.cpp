// Fuzz target: damaged copies of the sample extension (the seeds are the library itself and
// copies with a damaged dynamic section). The check must never read outside the bytes, and a
// copy it passes must be loaded by the system loader without the loader crashing, asserting or
// hanging, and every function the loader calls (initialisation functions, resolvers) must lie
// in the library's code.
//
// The machine code of a library is its own and the check does not judge it, so no library code
// runs here: the copy is loaded in a child process with its segments mapped without execute
// permission. The first call into the library then faults where the call landed, and the child
// reports whether that was inside a segment the library marks as code. Any other fault (the
// loader, the C library, a call outside the code) makes this target abort, so that libFuzzer
// keeps the input.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "natives/extension_loader_elf.h"

enum { FUZZ_CHILD_OK = 0, FUZZ_CHILD_LOADER_FAULT = 3, FUZZ_CHILD_LOADER_HANG = 4 };
enum { FUZZ_CODE_RANGES = 16 };

// The library's code as its headers give it (offsets from its base), and its first page.
static uint64_t fuzz_code_start[FUZZ_CODE_RANGES], fuzz_code_end[FUZZ_CODE_RANGES];
static int fuzz_code_count;
static uint64_t fuzz_first_page;

// The lowest address the library's in-memory copy is mapped at, or 0. Reads /proc/self/maps with
// plain system calls: this runs in a signal handler of a dying child.
static uintptr_t fuzz_library_start()
{
    static char maps[1 << 16];
    int fd = open("/proc/self/maps", O_RDONLY);
    if (fd < 0) return 0;
    size_t len = 0;
    for (ssize_t n; len + 1 < sizeof maps && (n = read(fd, maps + len, sizeof maps - 1 - len)) > 0;) len += (size_t)n;
    close(fd);
    maps[len] = '\0';
    uintptr_t lowest = 0;
    for (char *line = maps; line && *line;) {
        char *next = strchr(line, '\n');
        if (next) *next++ = '\0';
        unsigned long start = 0;
        if (strstr(line, "quillmoss-extension") && sscanf(line, "%lx-", &start) == 1 && (!lowest || start < lowest))
            lowest = start;
        line = next;
    }
    return lowest;
}

static void fuzz_child_signal(int sig, siginfo_t *, void *context)
{
    uintptr_t pc = (uintptr_t)((ucontext_t *)context)->uc_mcontext.gregs[REG_RIP];
    uintptr_t start = fuzz_library_start();
    if (start && sig != SIGALRM) {
        uint64_t offset = pc - (start - fuzz_first_page);
        for (int i = 0; i < fuzz_code_count; i++)
            if (offset >= fuzz_code_start[i] && offset < fuzz_code_end[i]) _exit(FUZZ_CHILD_OK);
    }
    char line[112];
    int n = snprintf(line, sizeof line, "extension fuzz: signal %d at %#lx (library at %#lx) outside the library's code\n",
                     sig, (unsigned long)pc, (unsigned long)start);
    if (n > 0) (void)!write(2, line, (size_t)n);
    _exit(sig == SIGALRM ? FUZZ_CHILD_LOADER_HANG : FUZZ_CHILD_LOADER_FAULT);
}

// Notes the code segments and clears their execute permission in the copy.
static void fuzz_unexecutable(uint8_t *copy)
{
    Elf64_Ehdr h;
    memcpy(&h, copy, sizeof h);
    fuzz_code_count = 0;
    bool first = true;
    for (int i = 0; i < h.e_phnum; i++) {
        Elf64_Phdr p;
        uint8_t *at = copy + h.e_phoff + (uint64_t)i * sizeof p;
        memcpy(&p, at, sizeof p);
        if (p.p_type != PT_LOAD) continue;
        if (first) fuzz_first_page = p.p_vaddr / 4096 * 4096;
        first = false;
        if (!(p.p_flags & PF_X)) continue;
        if (fuzz_code_count < FUZZ_CODE_RANGES) {
            fuzz_code_start[fuzz_code_count] = p.p_vaddr;
            fuzz_code_end[fuzz_code_count++] = p.p_vaddr + p.p_memsz;
        }
        p.p_flags &= ~PF_X;
        memcpy(at, &p, sizeof p);
    }
}

// The child allocates nothing itself: the copy is made before the fork.
[[noreturn]] static void fuzz_child_load(const uint8_t *copy, size_t size)
{
    static char alternate_stack[1 << 16];
    stack_t ss = {};
    ss.ss_sp = alternate_stack;
    ss.ss_size = sizeof alternate_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa = {};
    sa.sa_sigaction = fuzz_child_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGALRM}) sigaction(sig, &sa, nullptr);
    int fd = memfd_create("quillmoss-extension", MFD_CLOEXEC);
    if (fd < 0) _exit(FUZZ_CHILD_OK);
    for (size_t at = 0; at < size;) {
        ssize_t n = write(fd, copy + at, size - at);
        if (n <= 0) _exit(FUZZ_CHILD_OK);
        at += (size_t)n;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    alarm(5);
    // As the engine loads and looks up an extension (it then calls the registration functions).
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        (void)dlsym(handle, "qms_register_c_extensions");
        (void)dlsym(handle, "qms_register_c_extensions_with_api");
    }
    _exit(FUZZ_CHILD_OK);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (extension_elf_problem(data, size)) return 0;
    uint8_t *copy = (uint8_t *)malloc(size);
    if (!copy) return 0;
    memcpy(copy, data, size);
    fuzz_unexecutable(copy);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) fuzz_child_load(copy, size);
    free(copy);
    if (child < 0) return 0;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // The loader's own assertions end the process with status 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == FUZZ_CHILD_OK) return 0;
    fprintf(stderr, "extension fuzz: a copy the check passed %s (status %#x)\n",
            WIFSIGNALED(status) ? "was killed" : "failed in the loader", status);
    abort();
}
