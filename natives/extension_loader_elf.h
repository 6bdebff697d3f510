// The check a game's native extension passes before the system's dynamic loader sees it. The
// loader trusts the file: it maps the segments, walks the dynamic section, the string, symbol,
// hash, version and relocation tables, writes every relocation and calls the initialisation
// functions, all without bounds checks of its own, so a damaged copy crashes the process inside
// the loader instead of failing. The check reads everything the loader will read, where the
// loader will read it (through the segments' mapping, not the section headers), and names what
// is wrong.
//
// What it cannot judge is the library's own machine code: a library whose code is damaged but
// whose structures are sound runs that code, as any extension runs its code.
#pragma once
#include <cstddef>
#include <cstdint>

// Why bytes that claim to be a library cannot be handed to the loader (not an x86-64 ELF shared
// object, cut short, or a structure the loader reads lies outside the file or its segments), as
// the end of a sentence starting with the library's name; null when they can.
const char *extension_elf_problem(const uint8_t *bytes, size_t len);
