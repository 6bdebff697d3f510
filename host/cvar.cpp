// Placeholder until the module is written.
#include "host/cvar.h"

bool cvar_register(const char *name, cvar_type type, const char *description, void *storage, const char *default_value) { return {}; }
bool cvar_set(const char *name, const char *value) { return {}; }
bool cvar_lock(const char *name) { return {}; }
bool cvar_unlock(const char *name) { return {}; }
bool cvar_force_set(const char *name, const char *value) { return {}; }
void cvar_quit() { }
void load_cvars_from_file(const char *path) { }
bool cvar_assign_value(cvar *c, const char *text) { return {}; }
cvar * cvar_find(const char *name) { return {}; }
cvar * cvar_list_head() { return {}; }
const char * cvar_type_name(cvar_type type) { return {}; }
void cvar_set_register_hook(cvar_register_hook_fn fn, void *userdata) { }
char * cvar_value_string(const char *name) { return {}; }
void cvar_string_lock() { }
void cvar_string_unlock() { }
char * cvar_string_copy(char *const *storage) { return {}; }
