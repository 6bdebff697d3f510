// What the system's dynamic loader reads from a shared object, checked before it reads it. The
// rules follow the loader's own steps for a library opened with RTLD_NOW:
//   1. the ELF header and program headers (read from the file);
//   2. the loadable segments, mapped page by page at their addresses; every other structure is
//      then read through that mapping, so the check translates each address to the file bytes
//      the mapping puts there, and a structure must lie in the file-backed part of one segment;
//   3. the dynamic section, walked up to its end marker, with the tables it names: strings,
//      symbols (as many as the hash table reaches), the hash table, versions, relocations;
//   4. every relocation written (the place must be writable memory of the library), symbol
//      resolvers (ifunc) called, thread-local storage set up;
//   5. the initialisation functions called (DT_INIT and the DT_INIT_ARRAY entries as the
//      relocations leave them), and the finalisation ones at exit: each must lie in code.
// Where the loader asserts (an entry size, a relocation type, a hash table's shape) the check
// refuses what would fail the assertion, since a failed assertion ends the process too.
#include "natives/extension_loader_elf.h"

#include <SDL.h>
#include <elf.h>
#include <cstring>

enum : uint64_t {
    ELF_PAGE = 4096,
    ELF_ADDRESS_LIMIT = (uint64_t)1 << 47,   // user space on x86-64
    ELF_PROGRAM_HEADERS_MAX = 256,           // the loader copies them onto its stack
    ELF_DYNAMIC_TAGS = 38,                   // the tags the loader keeps by number (DT_NULL..DT_RELRENT)
};

struct elf_file {
    const uint8_t *bytes;
    size_t len;
    Elf64_Ehdr header;
    // The dynamic section as the loader keeps it: the last entry of each tag.
    bool has[ELF_DYNAMIC_TAGS];
    uint64_t val[ELF_DYNAMIC_TAGS];
    bool has_gnu_hash, has_versym, has_verneed, has_verdef, has_relacount;
    uint64_t gnu_hash, versym, verneed, verdef, relacount;
    uint64_t dynamic_at, dynamic_count;   // file offset of the entries, and how many before DT_NULL
    uint64_t strtab_at, strsz;            // file offset and size of the string table
    uint64_t symtab_at;                   // file offset of the symbol table
    uint64_t symbol_first, symbol_end;    // the symbols the hash table reaches
    uint64_t symbol_limit;                // symbols readable before the table's segment ends
    uint64_t versym_at, versym_limit;     // the version table likewise (no limit without one)
    uint32_t version_highest;             // the highest version number defined or required
    bool has_tls;
    bool text_relocations;
};

static bool elf_fits(uint64_t limit, uint64_t at, uint64_t size) { return at <= limit && size <= limit - at; }

static uint64_t elf_round_up(uint64_t v) { return (v + ELF_PAGE - 1) / ELF_PAGE * ELF_PAGE; }

static uint16_t elf_u16(const elf_file *f, uint64_t at)
{
    uint16_t v;
    memcpy(&v, f->bytes + at, sizeof v);
    return v;
}

static uint32_t elf_u32(const elf_file *f, uint64_t at)
{
    uint32_t v;
    memcpy(&v, f->bytes + at, sizeof v);
    return v;
}

static uint64_t elf_u64(const elf_file *f, uint64_t at)
{
    uint64_t v;
    memcpy(&v, f->bytes + at, sizeof v);
    return v;
}

static Elf64_Phdr elf_segment(const elf_file *f, int i)
{
    Elf64_Phdr p;
    memcpy(&p, f->bytes + f->header.e_phoff + (uint64_t)i * sizeof p, sizeof p);
    return p;
}

// The file offset of the bytes the mapping puts at [addr, addr + size), when they lie in the
// file-backed part of one readable loadable segment.
static bool elf_file_offset(const elf_file *f, uint64_t addr, uint64_t size, uint64_t *offset)
{
    for (int i = 0; i < f->header.e_phnum; i++) {
        Elf64_Phdr p = elf_segment(f, i);
        if (p.p_type != PT_LOAD || !(p.p_flags & PF_R) || addr < p.p_vaddr || !elf_fits(p.p_filesz, addr - p.p_vaddr, size))
            continue;
        *offset = p.p_offset + (addr - p.p_vaddr);
        return true;
    }
    return false;
}

// How many file-backed bytes the mapping shows from addr to the end of its readable segment (0
// when addr is in none), with the file offset of addr.
static uint64_t elf_file_room(const elf_file *f, uint64_t addr, uint64_t *offset)
{
    for (int i = 0; i < f->header.e_phnum; i++) {
        Elf64_Phdr p = elf_segment(f, i);
        if (p.p_type != PT_LOAD || !(p.p_flags & PF_R) || addr < p.p_vaddr || addr - p.p_vaddr >= p.p_filesz) continue;
        *offset = p.p_offset + (addr - p.p_vaddr);
        return p.p_filesz - (addr - p.p_vaddr);
    }
    return 0;
}

// True when [addr, addr + size) lies in the memory of one loadable segment that has all of
// `flags` (PF_W, PF_X).
static bool elf_in_memory(const elf_file *f, uint64_t addr, uint64_t size, uint32_t flags)
{
    for (int i = 0; i < f->header.e_phnum; i++) {
        Elf64_Phdr p = elf_segment(f, i);
        if (p.p_type != PT_LOAD || (p.p_flags & flags) != flags) continue;
        if (addr >= p.p_vaddr && elf_fits(p.p_memsz, addr - p.p_vaddr, size)) return true;
    }
    return false;
}

static bool elf_is_code(const elf_file *f, uint64_t addr) { return elf_in_memory(f, addr, 1, PF_X); }

// A string of the string table: it starts inside and ends (NUL) inside.
static bool elf_string_ok(const elf_file *f, uint64_t at)
{
    return at < f->strsz && memchr(f->bytes + f->strtab_at + at, 0, f->strsz - at) != nullptr;
}

static const char *elf_string(const elf_file *f, uint64_t at) { return (const char *)f->bytes + f->strtab_at + at; }

// ---- headers and segments ------------------------------------------------------------------

static const char *elf_header_problem(elf_file *f)
{
    const uint8_t *bytes = f->bytes;
    size_t len = f->len;
    if (len < 4 || memcmp(bytes, ELFMAG, SELFMAG) != 0) return "is not a shared object (ELF file)";
    if (len < sizeof(Elf64_Ehdr)) return "is cut short: its ELF header is incomplete";
    memcpy(&f->header, bytes, sizeof f->header);
    const Elf64_Ehdr &h = f->header;
    if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != EM_X86_64)
        return "is not a 64-bit x86-64 library";
    if (h.e_type != ET_DYN) return "is not a shared library";
    if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phnum == 0) return "has no usable program headers";
    if (h.e_phnum > ELF_PROGRAM_HEADERS_MAX) return "is damaged: it has too many program headers";
    if (!elf_fits(len, h.e_phoff, (uint64_t)h.e_phnum * sizeof(Elf64_Phdr)))
        return "is cut short: its program headers lie past its end";
    return nullptr;
}

static const char *elf_segments_problem(elf_file *f)
{
    int loadable = 0;
    for (int i = 0; i < f->header.e_phnum; i++) {
        Elf64_Phdr p = elf_segment(f, i);
        if (p.p_filesz && !elf_fits(f->len, p.p_offset, p.p_filesz))
            return p.p_type == PT_LOAD ? "is cut short: a loadable segment lies past its end"
                                       : "is cut short: a segment lies past its end";
        loadable += p.p_type == PT_LOAD;
    }
    if (!loadable) return "has no loadable segment";
    // Each segment is mapped by whole pages, one after the other: pages shared by two segments,
    // or an address that is not the file offset's page offset, would show other bytes than the
    // file's at an address.
    uint64_t mapped_end = 0;
    bool first = true;
    for (int i = 0; i < f->header.e_phnum; i++) {
        Elf64_Phdr p = elf_segment(f, i);
        if (p.p_type != PT_LOAD) continue;
        if (p.p_memsz < p.p_filesz || !elf_fits(ELF_ADDRESS_LIMIT, p.p_vaddr, p.p_memsz) ||
            (p.p_vaddr - p.p_offset) % ELF_PAGE != 0)
            return "is damaged: a loadable segment cannot be mapped";
        if (!first && p.p_vaddr / ELF_PAGE * ELF_PAGE < mapped_end)
            return "is damaged: its loadable segments overlap or are out of order";
        mapped_end = elf_round_up(p.p_vaddr + p.p_memsz);
        first = false;
    }
    return nullptr;
}

// The walk the loader makes over notes (with the segment's alignment, 4 or 8; it skips others):
// every note must end within the segment.
static bool elf_notes_fit(const elf_file *f, uint64_t at, uint64_t size, uint64_t align)
{
    if (align != 4 && align != 8) return true;
    auto aligned = [align](uint64_t v) { return (v + align - 1) / align * align; };
    for (uint64_t note = 0; note + sizeof(Elf64_Nhdr) < size;) {
        uint64_t next = aligned(sizeof(Elf64_Nhdr) + elf_u32(f, at + note)) + aligned(elf_u32(f, at + note + 4));
        if (!elf_fits(size, note, next)) return false;
        note += next;
    }
    return true;
}

// The segments the loader reads or changes by address after mapping: its own program headers,
// notes, thread-local storage and the range made read-only after relocation.
static const char *elf_special_segments_problem(elf_file *f)
{
    // Without PT_PHDR the loader reads the program headers where the first segment whose pages
    // hold them maps them (or from a copy when none does).
    uint64_t table = (uint64_t)f->header.e_phnum * sizeof(Elf64_Phdr);
    for (int i = 0; i < f->header.e_phnum; i++) {
        Elf64_Phdr p = elf_segment(f, i);
        if (p.p_type != PT_LOAD) continue;
        uint64_t map_offset = p.p_offset / ELF_PAGE * ELF_PAGE;
        uint64_t mapped = elf_round_up(p.p_vaddr + p.p_filesz) - p.p_vaddr / ELF_PAGE * ELF_PAGE;
        if (map_offset > f->header.e_phoff || !elf_fits(mapped, f->header.e_phoff - map_offset, table)) continue;
        if (!(p.p_flags & PF_R) || f->header.e_phoff < p.p_offset || !elf_fits(p.p_filesz, f->header.e_phoff - p.p_offset, table))
            return "is damaged: its program headers are not where its segments map them";
        break;
    }
    for (int i = 0; i < f->header.e_phnum; i++) {
        Elf64_Phdr p = elf_segment(f, i);
        uint64_t at = 0;
        switch (p.p_type) {
        case PT_PHDR: {
            uint64_t size = (uint64_t)f->header.e_phnum * sizeof(Elf64_Phdr);
            if (p.p_offset != f->header.e_phoff || !elf_file_offset(f, p.p_vaddr, size, &at) || at != f->header.e_phoff)
                return "is damaged: its program headers are not where its segments map them";
            break;
        }
        case PT_NOTE:
        case PT_GNU_PROPERTY:
            if (p.p_memsz == 0) break;
            if (!elf_file_offset(f, p.p_vaddr, p.p_memsz, &at) || !elf_notes_fit(f, at, p.p_memsz, p.p_align))
                return "is damaged: a note lies outside its segment";
            break;
        case PT_TLS:
            if (p.p_memsz == 0) break;   // the loader ignores an empty one
            if (p.p_memsz < p.p_filesz || p.p_align == 0 || (p.p_align & (p.p_align - 1)) != 0 ||
                (p.p_filesz && !elf_in_memory(f, p.p_vaddr, p.p_filesz, PF_R)))
                return "is damaged: its thread-local storage segment is malformed";
            f->has_tls = true;
            break;
        case PT_GNU_RELRO:
            if (p.p_memsz && !elf_in_memory(f, p.p_vaddr, p.p_memsz, PF_W))
                return "is damaged: its read-only-after-relocation range lies outside its writable segments";
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// ---- the dynamic section -------------------------------------------------------------------

static void elf_keep_entry(elf_file *f, int64_t tag, uint64_t value)
{
    if (tag >= 0 && tag < (int64_t)ELF_DYNAMIC_TAGS) {
        f->has[tag] = true;
        f->val[tag] = value;
        return;
    }
    switch (tag) {
    case DT_GNU_HASH: f->has_gnu_hash = true, f->gnu_hash = value; break;
    case DT_VERSYM: f->has_versym = true, f->versym = value; break;
    case DT_VERNEED: f->has_verneed = true, f->verneed = value; break;
    case DT_VERDEF: f->has_verdef = true, f->verdef = value; break;
    case DT_RELACOUNT: f->has_relacount = true, f->relacount = value; break;
    case DT_FLAGS_1: break;
    default: break;
    }
}

static const char *elf_dynamic_problem(elf_file *f)
{
    int dynamic = -1;
    for (int i = 0; i < f->header.e_phnum; i++)
        if (elf_segment(f, i).p_type == PT_DYNAMIC) dynamic = i;   // the loader keeps the last
    if (dynamic < 0) return "is damaged: it has no dynamic section";
    Elf64_Phdr d = elf_segment(f, dynamic);
    if (d.p_filesz == 0) return "is damaged: it has no dynamic section";
    // The loader reads entries from the section's address on until DT_NULL, however far that is.
    uint64_t at = 0;
    if (!elf_file_offset(f, d.p_vaddr, sizeof(Elf64_Dyn), &at))
        return "is damaged: its dynamic section lies outside its loadable segments";
    // Linkers end the section with DT_NULL: without one inside it, the loader would take
    // whatever follows for entries.
    uint64_t count = 0;
    for (;; count++) {
        uint64_t entry = 0;
        if ((count + 1) * sizeof(Elf64_Dyn) > d.p_filesz ||
            !elf_file_offset(f, d.p_vaddr + count * sizeof(Elf64_Dyn), sizeof(Elf64_Dyn), &entry))
            return "is damaged: its dynamic section has no end marker";
        int64_t tag = (int64_t)elf_u64(f, entry);
        if (tag == DT_NULL) break;
        elf_keep_entry(f, tag, elf_u64(f, entry + 8));
    }
    if (count == 0) return "is damaged: its dynamic section is empty";
    f->dynamic_at = at;
    f->dynamic_count = count;
    // A dynamic section marked writable has its addresses moved in place by the loader.
    if ((d.p_flags & PF_W) && !elf_in_memory(f, d.p_vaddr, (count + 1) * sizeof(Elf64_Dyn), PF_W))
        return "is damaged: its dynamic section is marked writable in a read-only segment";
    f->text_relocations = f->has[DT_TEXTREL] || (f->has[DT_FLAGS] && (f->val[DT_FLAGS] & DF_TEXTREL));
    return nullptr;
}

// Every library name the loader reads from the dynamic section (needed libraries, filters, the
// library's own name, search paths).
static const char *elf_names_problem(const elf_file *f)
{
    for (uint64_t i = 0; i < f->dynamic_count; i++) {
        int64_t tag = (int64_t)elf_u64(f, f->dynamic_at + i * sizeof(Elf64_Dyn));
        uint64_t value = elf_u64(f, f->dynamic_at + i * sizeof(Elf64_Dyn) + 8);
        bool named = tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH ||
                     tag == DT_AUXILIARY || tag == DT_FILTER;
        if (named && !elf_string_ok(f, value)) return "is damaged: a library name lies outside its string table";
    }
    return nullptr;
}

static bool elf_needs_library(const elf_file *f, const char *name)
{
    for (uint64_t i = 0; i < f->dynamic_count; i++) {
        int64_t tag = (int64_t)elf_u64(f, f->dynamic_at + i * sizeof(Elf64_Dyn));
        uint64_t value = elf_u64(f, f->dynamic_at + i * sizeof(Elf64_Dyn) + 8);
        if (tag == DT_NEEDED && strcmp(elf_string(f, value), name) == 0) return true;
    }
    return false;
}

// ---- strings, hash table, symbols ----------------------------------------------------------

// The GNU hash table as the loader searches it: a power-of-two bloom filter, buckets, and chains
// that each end with a marked entry. Linkers sort the symbols by bucket, so the chains follow one
// another; that order is required here, which keeps the walk linear.
static const char *elf_gnu_hash_problem(elf_file *f)
{
    const char *malformed = "is damaged: its symbol hash table is malformed or lies outside its loadable segments";
    uint64_t at = 0;
    if (!elf_file_offset(f, f->gnu_hash, 16, &at)) return malformed;
    uint32_t buckets = elf_u32(f, at), bias = elf_u32(f, at + 4), bloom = elf_u32(f, at + 8);
    if (buckets == 0 || bloom == 0 || (bloom & (bloom - 1)) != 0) return malformed;
    uint64_t head = 16 + 8 * (uint64_t)bloom + 4 * (uint64_t)buckets;
    if (!elf_file_offset(f, f->gnu_hash, head, &at)) return malformed;
    uint64_t bucket_at = at + 16 + 8 * (uint64_t)bloom, chain_addr = f->gnu_hash + head;
    uint64_t symbols = bias, next_free = bias;
    for (uint32_t b = 0; b < buckets; b++) {
        uint32_t first = elf_u32(f, bucket_at + 4 * (uint64_t)b);
        if (first == 0) continue;
        if (first < next_free) return malformed;
        for (uint64_t i = first;; i++) {
            uint64_t entry = 0;
            if (!elf_file_offset(f, chain_addr + 4 * (i - bias), 4, &entry)) return malformed;
            if (elf_u32(f, entry) & 1) {
                next_free = symbols = i + 1;
                break;
            }
        }
    }
    f->symbol_first = bias;
    f->symbol_end = symbols;
    return nullptr;
}

// The System V hash table (used when there is no GNU one): buckets and chains of symbol numbers
// below the chain count, each chain ending at 0 without meeting a symbol twice.
static const char *elf_sysv_hash_problem(elf_file *f)
{
    const char *malformed = "is damaged: its symbol hash table is malformed or lies outside its loadable segments";
    uint64_t at = 0;
    if (!elf_file_offset(f, f->val[DT_HASH], 8, &at)) return malformed;
    uint32_t buckets = elf_u32(f, at), chains = elf_u32(f, at + 4);
    if (buckets == 0 || !elf_file_offset(f, f->val[DT_HASH], 8 + 4 * ((uint64_t)buckets + chains), &at)) return malformed;
    uint8_t *seen = (uint8_t *)SDL_calloc(chains ? chains : 1, 1);
    if (!seen) return "could not be checked (out of memory)";
    const char *problem = nullptr;
    for (uint32_t b = 0; b < buckets && !problem; b++) {
        for (uint32_t i = elf_u32(f, at + 8 + 4 * (uint64_t)b); i != 0; i = elf_u32(f, at + 8 + 4 * ((uint64_t)buckets + i))) {
            if (i >= chains || seen[i]) {
                problem = malformed;
                break;
            }
            seen[i] = 1;
        }
    }
    SDL_free(seen);
    f->symbol_first = 0;
    f->symbol_end = chains;
    return problem;
}

static bool elf_is_registration_name(const char *name)
{
    return strcmp(name, "qms_register_c_extensions") == 0 || strcmp(name, "qms_register_c_extensions_with_api") == 0;
}

static Elf64_Sym elf_symbol(const elf_file *f, uint64_t i)
{
    Elf64_Sym s;
    memcpy(&s, f->bytes + f->symtab_at + i * sizeof s, sizeof s);
    return s;
}

static const char *elf_symbols_problem(elf_file *f)
{
    if (!f->has[DT_STRTAB] || !f->has[DT_STRSZ]) return "is damaged: its dynamic section names no string table";
    if (!elf_file_offset(f, f->val[DT_STRTAB], f->val[DT_STRSZ], &f->strtab_at))
        return "is damaged: its string table lies outside its loadable segments";
    f->strsz = f->val[DT_STRSZ];
    if (const char *problem = elf_names_problem(f)) return problem;
    if (!f->has[DT_SYMTAB]) return "is damaged: its dynamic section names no symbol table";
    if (f->has[DT_SYMENT] && f->val[DT_SYMENT] != sizeof(Elf64_Sym)) return "is damaged: its symbol table is malformed";
    // The number of symbols is what the hash table reaches: the loader knows no other.
    const char *problem = f->has_gnu_hash ? elf_gnu_hash_problem(f)
                          : f->has[DT_HASH] ? elf_sysv_hash_problem(f)
                                            : "is damaged: it has no symbol hash table";
    if (problem) return problem;
    // The loader indexes the table with every relocation's symbol number and never asks how
    // long it is (undefined symbols need not be in the hash table): a number is readable when its
    // entry lies in the table's segment.
    f->symbol_limit = elf_file_room(f, f->val[DT_SYMTAB], &f->symtab_at) / sizeof(Elf64_Sym);
    if (f->symbol_limit == 0 || f->symbol_end > f->symbol_limit)
        return "is damaged: its symbol table lies outside its loadable segments";
    return nullptr;
}

// One symbol the loader reads (one the hash table reaches, or one a relocation names): its name
// must be a string of the table, its version number one the library defines or requires, and
// the functions called through it must lie in code.
static const char *elf_symbol_problem(const elf_file *f, uint64_t i)
{
    if (i >= f->symbol_limit) return "is damaged: a relocation names a symbol past its symbol table";
    Elf64_Sym s = elf_symbol(f, i);
    if (!elf_string_ok(f, s.st_name)) return "is damaged: a symbol's name lies outside its string table";
    if (f->has_versym &&
        (i >= f->versym_limit || (uint32_t)(elf_u16(f, f->versym_at + 2 * i) & 0x7FFF) > f->version_highest))
        return "is damaged: its version tables are malformed or lie outside its loadable segments";
    if (s.st_shndx == SHN_UNDEF) return nullptr;
    int type = ELF64_ST_TYPE(s.st_info);
    // The loader calls a resolver (ifunc) at its address; the engine calls the registration
    // functions it finds.
    bool called = type == STT_GNU_IFUNC || elf_is_registration_name(elf_string(f, s.st_name));
    if (called && (s.st_shndx == SHN_ABS || !elf_is_code(f, s.st_value) ||
                   (type != STT_GNU_IFUNC && type != STT_FUNC && type != STT_NOTYPE)))
        return "is damaged: a function it exports lies outside its code";
    if (type == STT_TLS && !f->has_tls) return "is damaged: it has thread-local symbols but no thread-local storage";
    return nullptr;
}

static const char *elf_hashed_symbols_problem(const elf_file *f)
{
    for (uint64_t i = f->symbol_first; i < f->symbol_end; i++)
        if (const char *problem = elf_symbol_problem(f, i)) return problem;
    return elf_symbol_problem(f, 0);   // read by every relocation without a symbol
}

// ---- versions ------------------------------------------------------------------------------

// Version requirements and definitions, walked as the loader walks them; the highest version
// number they give bounds every entry of the version table, which the loader uses as an index.
static const char *elf_versions_problem(elf_file *f)
{
    const char *malformed = "is damaged: its version tables are malformed or lie outside its loadable segments";
    uint32_t highest = 0;
    uint64_t at = 0;
    if (f->has_verneed) {
        uint64_t entry = f->verneed;
        for (int n = 0;; n++) {
            if (n > 65536 || !elf_file_offset(f, entry, sizeof(Elf64_Verneed), &at)) return malformed;
            Elf64_Verneed need;
            memcpy(&need, f->bytes + at, sizeof need);
            if (need.vn_version != 1 || !elf_string_ok(f, need.vn_file)) return malformed;
            // The loader looks the named library up among those it loaded for this one.
            if (!elf_needs_library(f, elf_string(f, need.vn_file))) return malformed;
            uint64_t aux = entry + need.vn_aux;
            for (int k = 0;; k++) {
                if (k > 65536 || !elf_file_offset(f, aux, sizeof(Elf64_Vernaux), &at)) return malformed;
                Elf64_Vernaux version;
                memcpy(&version, f->bytes + at, sizeof version);
                if (!elf_string_ok(f, version.vna_name)) return malformed;
                highest = SDL_max(highest, (uint32_t)(version.vna_other & 0x7FFF));
                if (version.vna_next == 0) break;
                aux += version.vna_next;
            }
            if (need.vn_next == 0) break;
            entry += need.vn_next;
        }
    }
    if (f->has_verdef) {
        uint64_t entry = f->verdef;
        for (int n = 0;; n++) {
            if (n > 65536 || !elf_file_offset(f, entry, sizeof(Elf64_Verdef), &at)) return malformed;
            Elf64_Verdef def;
            memcpy(&def, f->bytes + at, sizeof def);
            highest = SDL_max(highest, (uint32_t)(def.vd_ndx & 0x7FFF));
            if (!(def.vd_flags & VER_FLG_BASE)) {
                if (!elf_file_offset(f, entry + def.vd_aux, sizeof(Elf64_Verdaux), &at)) return malformed;
                Elf64_Verdaux name;
                memcpy(&name, f->bytes + at, sizeof name);
                if (!elf_string_ok(f, name.vda_name)) return malformed;
            }
            if (def.vd_next == 0) break;
            entry += def.vd_next;
        }
    }
    f->version_highest = highest;
    if (!f->has_versym) return highest ? malformed : nullptr;
    // Like the symbol table, the version table is as long as the numbers that index it.
    f->versym_limit = elf_file_room(f, f->versym, &f->versym_at) / 2;
    if (f->versym_limit == 0) return malformed;
    return nullptr;
}

// ---- relocations ---------------------------------------------------------------------------

// What an initialisation or finalisation slot holds after the relocations: the file's value,
// the library's base plus a known offset, or something the check cannot tell.
enum elf_slot_state : uint8_t { ELF_SLOT_RAW, ELF_SLOT_RELATIVE, ELF_SLOT_UNKNOWN };

struct elf_slots {
    uint64_t addr;        // the array's address
    uint64_t count;
    uint64_t *value;      // the offset from the base, for ELF_SLOT_RELATIVE
    uint8_t *state;
    uint8_t *by_relr;     // moved by a RELR entry (which adds the base once more)
};

struct elf_relocation_walk {
    elf_file *f;
    elf_slots slots[2];   // DT_INIT_ARRAY, DT_FINI_ARRAY
    const char *problem;
};

static bool elf_fail(elf_relocation_walk *w, const char *problem)
{
    if (!w->problem) w->problem = problem;
    return false;
}

// How a relocation sets the place it writes: RELATIVE stores the base plus an offset, RELR adds
// the base to what the place holds, anything else stores a value the check does not know.
enum elf_write_kind { ELF_WRITE_OTHER, ELF_WRITE_RELATIVE, ELF_WRITE_RELR };

// A relocation writes `size` bytes at addr: the place must be the library's writable memory
// (or any of its memory when it declares text relocations, for which the loader unprotects it).
static bool elf_write(elf_relocation_walk *w, uint64_t addr, uint64_t size, elf_write_kind kind, uint64_t offset = 0)
{
    if (!elf_in_memory(w->f, addr, size, w->f->text_relocations ? 0 : PF_W))
        return elf_fail(w, "is damaged: a relocation writes outside its writable segments");
    for (elf_slots &s : w->slots) {
        if (!s.count || addr >= s.addr + 8 * s.count || addr + size <= s.addr) continue;
        uint64_t first = addr < s.addr ? 0 : (addr - s.addr) / 8;
        uint64_t last = SDL_min((addr + size - 1 - s.addr) / 8, s.count - 1);
        for (uint64_t i = first; i <= last; i++) {
            bool whole = size == 8 && addr == s.addr + 8 * i;
            if (!whole || kind == ELF_WRITE_OTHER) {
                s.state[i] = ELF_SLOT_UNKNOWN;
            } else if (kind == ELF_WRITE_RELR) {
                // The file's value becomes an offset from the base; added twice it is garbage.
                s.state[i] = s.state[i] == ELF_SLOT_RAW ? ELF_SLOT_RELATIVE : ELF_SLOT_UNKNOWN;
                s.by_relr[i] = 1;
            } else {
                // Whichever of RELR and RELA runs first, a slot both touch is not known.
                s.state[i] = s.by_relr[i] ? ELF_SLOT_UNKNOWN : ELF_SLOT_RELATIVE;
                s.value[i] = offset;
            }
        }
    }
    return true;
}

static bool elf_relr_walk(elf_relocation_walk *w)
{
    elf_file *f = w->f;
    if (!f->has[DT_RELR]) return true;
    const char *malformed = "is damaged: its relocation table is malformed or lies outside its loadable segments";
    if (!f->has[DT_RELRSZ] || !f->has[DT_RELRENT] || f->val[DT_RELRENT] != 8 || f->val[DT_RELRSZ] % 8 != 0)
        return elf_fail(w, malformed);
    uint64_t at = 0;
    if (!elf_file_offset(f, f->val[DT_RELR], f->val[DT_RELRSZ], &at)) return elf_fail(w, malformed);
    bool placed = false;
    uint64_t where = 0;
    for (uint64_t i = 0; i < f->val[DT_RELRSZ] / 8; i++) {
        uint64_t entry = elf_u64(f, at + 8 * i);
        if ((entry & 1) == 0) {
            placed = true;
            where = entry;
            if (!elf_write(w, where, 8, ELF_WRITE_RELR)) return false;
            where += 8;
            continue;
        }
        if (!placed) return elf_fail(w, malformed);   // a bitmap before any address
        for (int bit = 1; bit < 64; bit++)
            if (((entry >> bit) & 1) && !elf_write(w, where + 8 * (uint64_t)(bit - 1), 8, ELF_WRITE_RELR)) return false;
        where += 8 * 63;
    }
    return true;
}

// Writes of each relocation type handled by the loader; 0 for none.
static uint64_t elf_relocation_size(uint32_t type)
{
    switch (type) {
    case R_X86_64_NONE: return 0;
    case R_X86_64_32:
    case R_X86_64_PC32:
    case R_X86_64_SIZE32: return 4;
    case R_X86_64_TLSDESC: return 16;
    default: return 8;
    }
}

static bool elf_is_tls_relocation(uint32_t type)
{
    return type == R_X86_64_DTPMOD64 || type == R_X86_64_DTPOFF64 || type == R_X86_64_TPOFF64 || type == R_X86_64_TLSDESC;
}

// One RELA entry of the main loop (the leading RELATIVE ones are handled by the caller).
static bool elf_rela_entry(elf_relocation_walk *w, const Elf64_Rela &r)
{
    elf_file *f = w->f;
    uint32_t type = (uint32_t)ELF64_R_TYPE(r.r_info);
    uint64_t index = ELF64_R_SYM(r.r_info);
    // The loader reads the symbol (and its version) of every entry, whatever its type.
    if (const char *problem = elf_symbol_problem(f, index)) return elf_fail(w, problem);
    Elf64_Sym sym = elf_symbol(f, index);
    bool defined = sym.st_shndx != SHN_UNDEF;
    bool binds_here = ELF64_ST_BIND(sym.st_info) == STB_LOCAL || ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT || defined;
    uint64_t addend = (uint64_t)r.r_addend;
    switch (type) {
    case R_X86_64_NONE: return true;
    case R_X86_64_RELATIVE:
    case R_X86_64_RELATIVE64: return elf_write(w, r.r_offset, 8, ELF_WRITE_RELATIVE, addend);
    case R_X86_64_IRELATIVE:
        // The loader calls base + addend for the value.
        if (!elf_is_code(f, addend)) return elf_fail(w, "is damaged: a function it exports lies outside its code");
        return elf_write(w, r.r_offset, 8, ELF_WRITE_OTHER);
    case R_X86_64_COPY: return elf_fail(w, "is damaged: it has a copy relocation, which only programs may have");
    case R_X86_64_SIZE32:
    case R_X86_64_SIZE64:
        // The loader reads the size of the symbol it found, and finds none for a missing weak one.
        if (!defined && ELF64_ST_BIND(sym.st_info) == STB_WEAK)
            return elf_fail(w, "is damaged: a relocation cannot be applied safely");
        break;
    default: break;
    }
    // Thread-local relocations resolved in this library make the loader lay out its thread-local
    // storage, which must then exist; those resolved elsewhere must name thread-local symbols.
    if (elf_is_tls_relocation(type) && ((binds_here && !f->has_tls) || (!binds_here && ELF64_ST_TYPE(sym.st_info) != STT_TLS)))
        return elf_fail(w, "is damaged: a thread-local relocation has no thread-local storage to refer to");
    // A function of this library stored by address (init arrays name functions this way too):
    // the loader finds this definition, or another library's of the same name, in code.
    int sym_type = ELF64_ST_TYPE(sym.st_info);
    bool function = defined && sym.st_shndx != SHN_ABS && (sym_type == STT_FUNC || sym_type == STT_NOTYPE);
    if (function && (type == R_X86_64_64 || type == R_X86_64_GLOB_DAT || type == R_X86_64_JUMP_SLOT))
        return elf_write(w, r.r_offset, 8, ELF_WRITE_RELATIVE, sym.st_value + (type == R_X86_64_64 ? addend : 0));
    return elf_write(w, r.r_offset, elf_relocation_size(type), ELF_WRITE_OTHER);
}

static bool elf_rela_range(elf_relocation_walk *w, uint64_t start, uint64_t size, uint64_t relative_count)
{
    elf_file *f = w->f;
    if (size == 0) return true;
    const char *malformed = "is damaged: its relocation table is malformed or lies outside its loadable segments";
    uint64_t at = 0;
    if (size % sizeof(Elf64_Rela) != 0 || !elf_file_offset(f, start, size, &at)) return elf_fail(w, malformed);
    uint64_t count = size / sizeof(Elf64_Rela), relative = SDL_min(relative_count, count);
    for (uint64_t i = 0; i < count; i++) {
        Elf64_Rela r;
        memcpy(&r, f->bytes + at + i * sizeof r, sizeof r);
        if (i < relative) {
            // The loader asserts that the counted leading entries are RELATIVE.
            uint32_t type = (uint32_t)ELF64_R_TYPE(r.r_info);
            if (type != R_X86_64_RELATIVE && type != R_X86_64_RELATIVE64) return elf_fail(w, malformed);
            if (!elf_write(w, r.r_offset, 8, ELF_WRITE_RELATIVE, (uint64_t)r.r_addend)) return false;
        } else if (!elf_rela_entry(w, r)) {
            return false;
        }
    }
    return true;
}

// DT_RELA and the PLT relocations (DT_JMPREL), combined into ranges as the loader combines them.
static bool elf_rela_walk(elf_relocation_walk *w)
{
    elf_file *f = w->f;
    const char *malformed = "is damaged: its relocation table is malformed or lies outside its loadable segments";
    // x86-64 has no REL relocations; the loader would assert on their entry size.
    if (f->has[DT_REL]) return elf_fail(w, malformed);
    uint64_t start0 = 0, size0 = 0, relative = 0, start1 = 0, size1 = 0;
    bool have0 = false;
    if (f->has[DT_RELA]) {
        if (!f->has[DT_RELASZ] || !f->has[DT_RELAENT] || f->val[DT_RELAENT] != sizeof(Elf64_Rela)) return elf_fail(w, malformed);
        have0 = true;
        start0 = f->val[DT_RELA];
        size0 = f->val[DT_RELASZ];
        relative = f->has_relacount ? f->relacount : 0;
    }
    if (f->has[DT_PLTREL]) {
        if (f->val[DT_PLTREL] != DT_RELA || !f->has[DT_JMPREL] || !f->has[DT_PLTRELSZ]) return elf_fail(w, malformed);
        uint64_t start = f->val[DT_JMPREL], size = f->val[DT_PLTRELSZ];
        if (!have0) start0 = start;
        if (start0 + size0 == start + size) size0 -= size;
        if (start0 + size0 == start) size0 += size;
        else start1 = start, size1 = size;
    }
    return elf_rela_range(w, start0, size0, relative) && elf_rela_range(w, start1, size1, 0);
}

static bool elf_slots_begin(elf_relocation_walk *w, int which, int array_tag, int size_tag)
{
    elf_file *f = w->f;
    if (!f->has[array_tag]) return true;
    const char *bad = "is damaged: an initialisation or finalisation function lies outside its code";
    uint64_t at = 0, count = f->has[size_tag] ? f->val[size_tag] / 8 : 0;
    if (!f->has[size_tag] || !elf_file_offset(f, f->val[array_tag], 8 * count, &at)) return elf_fail(w, bad);
    elf_slots &s = w->slots[which];
    s.addr = f->val[array_tag];
    s.count = count;
    if (!count) return true;
    s.value = (uint64_t *)SDL_calloc(count, sizeof *s.value);
    s.state = (uint8_t *)SDL_calloc(count, 1);
    s.by_relr = (uint8_t *)SDL_calloc(count, 1);
    if (!s.value || !s.state || !s.by_relr) return elf_fail(w, "could not be checked (out of memory)");
    for (uint64_t i = 0; i < count; i++) s.value[i] = elf_u64(f, at + 8 * i);
    return true;
}

static void elf_slots_end(elf_relocation_walk *w)
{
    for (elf_slots &s : w->slots) {
        SDL_free(s.value);
        SDL_free(s.state);
        SDL_free(s.by_relr);
    }
}

static const char *elf_relocations_problem(elf_file *f)
{
    const char *bad_code = "is damaged: an initialisation or finalisation function lies outside its code";
    if ((f->has[DT_INIT] && !elf_is_code(f, f->val[DT_INIT])) || (f->has[DT_FINI] && !elf_is_code(f, f->val[DT_FINI])))
        return bad_code;
    elf_relocation_walk w = {};
    w.f = f;
    if (elf_slots_begin(&w, 0, DT_INIT_ARRAY, DT_INIT_ARRAYSZ) && elf_slots_begin(&w, 1, DT_FINI_ARRAY, DT_FINI_ARRAYSZ) &&
        elf_relr_walk(&w) && elf_rela_walk(&w)) {
        // Every entry of the two arrays is called: each must hold the base plus an offset in code.
        for (elf_slots &s : w.slots)
            for (uint64_t i = 0; i < s.count && !w.problem; i++)
                if (s.state[i] != ELF_SLOT_RELATIVE || !elf_is_code(f, s.value[i])) w.problem = bad_code;
    }
    elf_slots_end(&w);
    return w.problem;
}

const char *extension_elf_problem(const uint8_t *bytes, size_t len)
{
    elf_file f = {};
    f.bytes = bytes;
    f.len = bytes ? len : 0;
    const char *problem = elf_header_problem(&f);
    if (!problem) problem = elf_segments_problem(&f);
    if (!problem) problem = elf_special_segments_problem(&f);
    if (!problem) problem = elf_dynamic_problem(&f);
    if (!problem) problem = elf_symbols_problem(&f);
    if (!problem) problem = elf_versions_problem(&f);
    if (!problem) problem = elf_hashed_symbols_problem(&f);
    if (!problem) problem = elf_relocations_problem(&f);
    return problem;
}
