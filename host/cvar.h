// Console variables: typed, named engine settings with pending values and locks.
#pragma once
#include <cstddef>
#include <cstdint>

enum cvar_type : uint32_t {
    CVAR_TYPE_STRING = 1,
    CVAR_TYPE_INT = 2,
    CVAR_TYPE_UINT = 3,
    CVAR_TYPE_FLOAT = 4,
    CVAR_TYPE_BOOL = 5,
};

struct cvar {
    char *name;
    char *description;
    void *storage;          // owner's variable, or &own_storage
    cvar_type type;
    uint64_t own_storage;
    uint8_t locked;
    cvar *next;             // next (older) registration
};

struct cvar_pending {
    char *name;
    char *value;
    cvar_pending *prev;
    cvar_pending *next;
};

typedef void (*cvar_register_hook_fn)(void *userdata, const char *name, const char *description, cvar_type type);

bool cvar_register(const char *name, cvar_type type, const char *description, void *storage, const char *default_value);
bool cvar_set(const char *name, const char *value);
bool cvar_lock(const char *name);
bool cvar_unlock(const char *name);
// Unlock, set and restore the lock mark: the host's way of changing a locked cvar.
bool cvar_force_set(const char *name, const char *value);
void cvar_quit();
void load_cvars_from_file(const char *path);
bool cvar_assign_value(cvar *c, const char *text);
cvar *cvar_find(const char *name);
cvar *cvar_list_head();                // newest registration first
const char *cvar_type_name(cvar_type type); // "string", "int", ... or nullptr
void cvar_set_register_hook(cvar_register_hook_fn fn, void *userdata);

// The edit distance between two names (inserts, deletions and replacements; names over 128
// characters are not compared: SIZE_MAX).
size_t cvar_name_distance(const char *a, const char *b);
// The registered name nearest to `name`, when it is close enough to be a slip; else nullptr.
const char *cvar_nearest_name(const char *name);
// Warns once for every value still waiting for its cvar (a misspelt --set or cvars.txt line),
// with the nearest registered name. Start-up calls it once the engine's cvars are registered.
void cvar_warn_unknown_pending();

// The value as text (SDL_malloc'd, caller frees); nullptr for an unknown name.
char *cvar_value_string(const char *name);

// String cvars are replaced on the simulation thread while other threads read them:
// hold this lock while reading a string storage variable from another thread.
void cvar_string_lock();
void cvar_string_unlock();
// A copy of a string storage variable taken under the lock (SDL_malloc'd; nullptr stays nullptr).
char *cvar_string_copy(char *const *storage);
