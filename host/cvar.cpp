// Console variables: typed, named engine settings with pending values and locks.
#include "host/cvar.h"

#include <SDL.h>

#include "host/log.h"
#include "host/util.h"

// Keeps registered settings in one linked list and values that were set too early in another. A
// set by name reaches the registered record through cvar_assign_value, which checks the lock mark
// and converts the text to the cvar's type; without a record the text waits in the pending list
// until cvar_register takes it in place of the default. Numbers are written straight into the
// storage, while a string is swapped under a shared mutex so that other threads can copy it. The
// mutex covers string storage, not the two lists. cvar_quit empties both lists and drops the hook.
static cvar *cvar_list;
static cvar_pending *cvar_pending_list;
static cvar_register_hook_fn cvar_register_hook;
static void *cvar_register_hook_userdata;

// String storage is replaced on one thread while others may read it, so the swap and the
// readers' copies share one (recursive) mutex. It is created on first use; the spin lock only
// guards that creation.
static SDL_mutex *cvar_string_mutex;
static SDL_SpinLock cvar_string_mutex_guard;

// Creation and the read of the pointer both happen inside the spin lock, so two threads arriving
// together get the same mutex. The result is nullptr when SDL could not create one, which the
// callers test for.
static SDL_mutex *cvar_string_mutex_get()
{
    SDL_AtomicLock(&cvar_string_mutex_guard);
    if (!cvar_string_mutex) {
        cvar_string_mutex = SDL_CreateMutex();
    }
    SDL_mutex *mutex = cvar_string_mutex;
    SDL_AtomicUnlock(&cvar_string_mutex_guard);
    return mutex;
}

// A thread may take the lock again while holding it, for example by setting a string cvar, but
// each lock then needs its own unlock.
void cvar_string_lock()
{
    SDL_mutex *mutex = cvar_string_mutex_get();
    if (mutex) {
        SDL_LockMutex(mutex);
    }
}

void cvar_string_unlock()
{
    SDL_mutex *mutex = cvar_string_mutex_get();
    if (mutex) {
        SDL_UnlockMutex(mutex);
    }
}

char *cvar_string_copy(char *const *storage)
{
    if (!storage) {
        return nullptr;
    }
    cvar_string_lock();
    // The pointer must be read and copied inside the lock, because cvar_assign_string frees the
    // old string as soon as it has swapped and unlocked.
    char *copy = *storage ? SDL_strdup(*storage) : nullptr;
    cvar_string_unlock();
    return copy;
}

const char *cvar_type_name(cvar_type type)
{
    switch (type) {
    case CVAR_TYPE_STRING: return "string";
    case CVAR_TYPE_INT: return "int";
    case CVAR_TYPE_UINT: return "uint";
    case CVAR_TYPE_FLOAT: return "float";
    case CVAR_TYPE_BOOL: return "bool";
    }
    return nullptr;
}

// Compares names case-sensitively from the newest registration on, so when a name was registered
// twice the later record is the one found. A null name finds nothing.
cvar *cvar_find(const char *name)
{
    if (!name) {
        return nullptr;
    }
    for (cvar *c = cvar_list; c; c = c->next) {
        if (SDL_strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

cvar *cvar_list_head()
{
    return cvar_list;
}

// There is room for one hook, and a second call replaces the first. Cvars registered earlier are
// not reported to it; cvar_list_head lets the caller walk those.
void cvar_set_register_hook(cvar_register_hook_fn fn, void *userdata)
{
    cvar_register_hook = fn;
    cvar_register_hook_userdata = userdata;
}

static cvar_pending *cvar_pending_find(const char *name)
{
    for (cvar_pending *p = cvar_pending_list; p; p = p->next) {
        if (SDL_strcmp(p->name, name) == 0) {
            return p;
        }
    }
    return nullptr;
}

static void cvar_pending_free(cvar_pending *p)
{
    SDL_free(p->name);
    SDL_free(p->value);
    SDL_free(p);
}

// Takes the record out of the list but does not free it. A record without prev is the head, so the
// list pointer has to move on instead of a neighbour's next.
static void cvar_pending_unlink(cvar_pending *p)
{
    if (p->prev) {
        p->prev->next = p->next;
    } else {
        cvar_pending_list = p->next;
    }
    if (p->next) {
        p->next->prev = p->prev;
    }
}

// The slot must hold nullptr or an SDL-allocated string, since the previous value is freed here.
// Copying first means a failed allocation leaves the old value in place, and text may even be the
// current value itself. The old string is freed after the swap, when readers that take the lock
// can no longer reach it.
static bool cvar_assign_string(cvar *c, const char *text)
{
    char *copy = SDL_strdup(text);
    if (!copy) {
        SDL_OutOfMemory();
        return false;
    }
    char **slot = (char **)c->storage;
    cvar_string_lock();
    char *old = *slot;
    *slot = copy;
    cvar_string_unlock();
    SDL_free(old);
    return true;
}

// True for text that starts with a non-zero number or is "true" in any letter case: "1", "-2" and
// "TRUE" give true, while "0", "yes" and "on" give false.
static bool cvar_parse_bool(const char *text)
{
    return SDL_strtol(text, nullptr, 10) != 0 || SDL_strcasecmp(text, "true") == 0;
}

// The one place where text becomes a typed value, used by registration and by cvar_set, so the
// lock mark is enforced here. Number parsing stops at the first character that does not fit and
// still succeeds: for an int, "12abc" stores 12 and "abc" stores 0.
bool cvar_assign_value(cvar *c, const char *text)
{
    if (!c || !text) {
        SDL_InvalidParamError(c ? "text" : "cvar");
        return false;
    }
    if (c->locked) {
        log_error("Engine", "Refusing to set locked cvar '%s' to '%s'", c->name, text);
        SDL_SetError("cvar '%s' is locked", c->name);
        return false;
    }
    switch (c->type) {
    case CVAR_TYPE_STRING:
        return cvar_assign_string(c, text);
    case CVAR_TYPE_INT:
        *(int32_t *)c->storage = (int32_t)SDL_strtol(text, nullptr, 10);
        return true;
    case CVAR_TYPE_UINT:
        *(uint32_t *)c->storage = (uint32_t)SDL_strtoul(text, nullptr, 10);
        return true;
    case CVAR_TYPE_FLOAT:
        *(float *)c->storage = (float)SDL_strtod(text, nullptr);
        return true;
    case CVAR_TYPE_BOOL:
        *(uint8_t *)c->storage = cvar_parse_bool(text) ? 1 : 0;
        return true;
    }
    SDL_SetError("cvar '%s' has unknown type %u", c->name, (unsigned)c->type);
    return false;
}

// A string is freed even when the storage is the owner's variable. The slot is set to nullptr
// under the lock, so a later cvar_string_copy of that variable returns nullptr rather than reading
// freed memory.
static void cvar_free(cvar *c)
{
    if (c->type == CVAR_TYPE_STRING && c->storage) {
        char **slot = (char **)c->storage;
        cvar_string_lock();
        char *old = *slot;
        *slot = nullptr;
        cvar_string_unlock();
        SDL_free(old);
    }
    SDL_free(c->name);
    SDL_free(c->description);
    SDL_free(c);
}

bool cvar_register(const char *name, cvar_type type, const char *description, void *storage, const char *default_value)
{
    if (!name || !default_value || !description) {
        SDL_InvalidParamError(!name ? "name" : (!default_value ? "default_value" : "description"));
        return false;
    }
    // The zeroed record matters: own_storage then reads as a null string pointer that
    // cvar_assign_string can free, and locked is 0, so the first assignment is not refused.
    cvar *c = (cvar *)SDL_calloc(1, sizeof(cvar));
    if (!c) {
        SDL_OutOfMemory();
        return false;
    }
    c->name = SDL_strdup(name);
    c->description = SDL_strdup(description);
    if (!c->name || !c->description) {
        SDL_free(c->name);
        SDL_free(c->description);
        SDL_free(c);
        SDL_OutOfMemory();
        return false;
    }
    c->type = type;
    c->storage = storage ? storage : (void *)&c->own_storage;

    // A waiting value wins over the default: after cvar_set("a", "3"), registering "a" with
    // default "1" starts it at 3.
    cvar_pending *pending = cvar_pending_find(name);
    const char *start = pending ? pending->value : default_value;
    if (!cvar_assign_value(c, start)) {
        // A failed assignment stored nothing, so the storage is left alone.
        SDL_free(c->name);
        SDL_free(c->description);
        SDL_free(c);
        return false;
    }

    c->next = cvar_list;
    cvar_list = c;
    log_spam("Engine", "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", name, description,
             pending ? "pending" : "default", start);

    // start may point into the pending record, so the record is freed only after the log line
    // above has used it.
    if (pending) {
        cvar_pending_unlink(pending);
        cvar_pending_free(pending);
    }
    // Last: the hook writes into the game's Ruby state and may raise out of this function, so
    // the registration must already be complete.
    if (cvar_register_hook) {
        cvar_register_hook(cvar_register_hook_userdata, c->name, c->description, c->type);
    }
    return true;
}

static bool cvar_set_pending(const char *name, const char *value)
{
    // The copy is made before the existing record is touched, so running out of memory keeps the
    // earlier waiting value. Setting the same name again replaces the value, and the last one
    // wins.
    char *value_copy = SDL_strdup(value);
    if (!value_copy) {
        SDL_OutOfMemory();
        return false;
    }
    cvar_pending *existing = cvar_pending_find(name);
    if (existing) {
        SDL_free(existing->value);
        existing->value = value_copy;
        return true;
    }
    cvar_pending *p = (cvar_pending *)SDL_calloc(1, sizeof(cvar_pending));
    char *name_copy = SDL_strdup(name);
    if (!p || !name_copy) {
        SDL_free(p);
        SDL_free(name_copy);
        SDL_free(value_copy);
        SDL_OutOfMemory();
        return false;
    }
    p->name = name_copy;
    p->value = value_copy;
    p->next = cvar_pending_list;
    if (cvar_pending_list) {
        cvar_pending_list->prev = p;
    }
    cvar_pending_list = p;
    return true;
}

// Returns true also when the name is not registered and the value was merely stored as pending, so
// success does not prove that such a cvar exists.
bool cvar_set(const char *name, const char *value)
{
    if (!name || !value) {
        SDL_InvalidParamError(!name ? "name" : "value");
        return false;
    }
    cvar *c = cvar_find(name);
    if (c) {
        log_spam("Engine", "Setting cvar '%s' to '%s'.", name, value);
        return cvar_assign_value(c, value);
    }
    if (!cvar_set_pending(name, value)) {
        return false;
    }
    log_spam("Engine", "Marked unregistered cvar '%s' (value '%s') as pending.", name, value);
    return true;
}

static bool cvar_set_locked_mark(const char *name, uint8_t locked)
{
    cvar *c = cvar_find(name);
    if (!c) {
        SDL_SetError("No cvar named '%s'", name ? name : "(null)");
        return false;
    }
    // The mark blocks later assignments and nothing else; the current value stays and can still be
    // read.
    c->locked = locked;
    return true;
}

bool cvar_lock(const char *name)
{
    return cvar_set_locked_mark(name, 1);
}

bool cvar_unlock(const char *name)
{
    return cvar_set_locked_mark(name, 0);
}

bool cvar_force_set(const char *name, const char *value)
{
    // An unregistered name fails here, where cvar_set would have made the value pending.
    cvar *c = cvar_find(name);
    if (!c) {
        SDL_SetError("No cvar named '%s'", name ? name : "(null)");
        return false;
    }
    uint8_t was_locked = c->locked;
    c->locked = 0;
    bool ok = cvar_set(name, value);
    // The earlier mark is put back whether or not the assignment succeeded.
    c->locked = was_locked;
    return ok;
}

void cvar_quit()
{
    cvar *c = cvar_list;
    // The list head is cleared before the records are freed, so it does not point at freed memory
    // during the loop.
    cvar_list = nullptr;
    while (c) {
        cvar *next = c->next;
        cvar_free(c);
        c = next;
    }
    cvar_pending *p = cvar_pending_list;
    cvar_pending_list = nullptr;
    while (p) {
        cvar_pending *next = p->next;
        cvar_pending_free(p);
        p = next;
    }
    cvar_register_hook = nullptr;
    cvar_register_hook_userdata = nullptr;
}

// ---- names that match no cvar ---------------------------------------------------------------

size_t cvar_name_distance(const char *a, const char *b)
{
    enum { LONGEST = 128 };
    size_t la = SDL_strlen(a), lb = SDL_strlen(b);
    if (la > LONGEST || lb > LONGEST) return (size_t)-1;
    size_t row[LONGEST + 1];
    // row[j] holds the distance between the part of a handled so far and the first j characters of
    // b. With nothing of a handled, that is j insertions.
    for (size_t j = 0; j <= lb; j++) row[j] = j;
    for (size_t i = 1; i <= la; i++) {
        // One row serves as both the previous and the current one: diagonal keeps the previous
        // row's value at j - 1, which has already been overwritten. For "vsinc" and "vsync" just
        // the i/y pair costs 1, so the result is 1.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= lb; j++) {
            size_t above = row[j];
            size_t replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            size_t best = SDL_min(above, row[j - 1]) + 1;
            row[j] = SDL_min(best, replace);
            diagonal = above;
        }
    }
    return row[lb];
}

const char *cvar_nearest_name(const char *name)
{
    // Close enough to be a slip of the keyboard: a third of the name, at least two edits.
    size_t limit = SDL_max((size_t)2, SDL_strlen(name) / 3);
    const char *best = nullptr;
    // Starting one above the limit accepts distances up to the limit itself: a name of 5
    // characters allows 2 edits, one of 12 allows 4. On a tie the newer registration is kept.
    size_t best_distance = limit + 1;
    for (cvar *c = cvar_list; c; c = c->next) {
        size_t d = cvar_name_distance(name, c->name);
        if (d < best_distance) {
            best = c->name;
            best_distance = d;
        }
    }
    return best;
}

// The values stay in the pending list, so a later registration still picks them up.
void cvar_warn_unknown_pending()
{
    for (cvar_pending *p = cvar_pending_list; p; p = p->next) {
        const char *nearest = cvar_nearest_name(p->name);
        if (nearest)
            log_warn("Engine", "Unknown cvar '%s' (set to '%s'), did you mean '%s'? The value waits in case the game registers '%s'.",
                     p->name, p->value, nearest, p->name);
        else
            log_warn("Engine", "Unknown cvar '%s' (set to '%s'). The value waits in case the game registers '%s'.",
                     p->name, p->value, p->name);
    }
}

char *cvar_value_string(const char *name)
{
    cvar *c = cvar_find(name);
    if (!c) {
        return nullptr;
    }
    switch (c->type) {
    case CVAR_TYPE_STRING: {
        char *copy = cvar_string_copy((char *const *)c->storage);
        // A null string reads as empty text, which keeps it apart from the nullptr of an unknown
        // name.
        return copy ? copy : SDL_strdup("");
    }
    case CVAR_TYPE_INT: return sprintf_alloc("%d", (int)*(int32_t *)c->storage);
    case CVAR_TYPE_UINT: return sprintf_alloc("%u", (unsigned)*(uint32_t *)c->storage);
    // %g keeps six significant digits, so 0.1234567 comes out as 0.123457.
    case CVAR_TYPE_FLOAT: return sprintf_alloc("%g", (double)*(float *)c->storage);
    case CVAR_TYPE_BOOL: return SDL_strdup(*(uint8_t *)c->storage ? "true" : "false");
    }
    return nullptr;
}

void load_cvars_from_file(const char *path)
{
    unsigned count = 0;
    char **lines = split_textfile_into_lines(path, &count);
    if (!lines) {
        return;  // an unreadable cvar file is simply not there
    }
    log_debug("Engine", "Loading cvars from file '%s' ...", path);
    for (unsigned i = 0; i < count; i++) {
        char *key = nullptr;
        char *value = nullptr;
        if (!split_key_value_string(lines[i], &key, &value)) {
            log_warn("Engine", "%s: invalid data on line %u, ignored", path, i + 1);
            continue;
        }
        // A line can be valid and still carry no key; it is skipped without a warning.
        if (!key) {
            continue;
        }
        log_debug("Engine", "File '%s' line %d setting cvar '%s' to '%s'", path, (int)(i + 1), key, value);
        // The result is ignored so that one refused line, such as one for a locked cvar, does not
        // stop the rest. cvar_set keeps its own copies, so the lines can be freed below.
        cvar_set(key, value);
    }
    log_debug("Engine", "File '%s' complete", path);
    free_lines(lines);
}
