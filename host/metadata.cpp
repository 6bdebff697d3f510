// Game metadata: the game_metadata.* cvars and metadata/game_metadata.txt.
#include "host/metadata.h"

#include <cstdlib>
#include <SDL.h>

#include "host/cvar.h"
#include "host/log.h"
#include "host/log_settings.h"
#include "host/metadata_values.h"
#include "host/util.h"

// How a key of game_metadata.txt is treated.
enum metadata_key_kind {
    METADATA_KEY_REQUIRED,   // must appear in the file
    METADATA_KEY_OPTIONAL,   // may appear in the file
    // metadata_find_file_key skips these, so a line such as deployment=true gets the unknown-key
    // warning and changes nothing. They are still registered, reset and locked like the other
    // rows.
    METADATA_KEY_DERIVED,    // set by the engine only; unknown in the file
};

// One row describes one cvar. The default is used twice: when the cvar is registered, and again at
// each load before the file's lines are applied.
struct metadata_cvar_def {
    const char *key;          // the name after "game_metadata."
    cvar_type type;
    const char *default_value;
    const char *description;
    // An untyped address, so the compiler cannot check that the variable behind it fits `type`;
    // keep the two in step when adding a row.
    void *storage;
    metadata_key_kind kind;
};

// A row's index is also its bit number in the masks of required keys, which are unsigned int. The
// table has 32 rows, using shifts 0 to 31; one more row would make metadata_log_missing_required
// shift by 32, which is undefined for a 32-bit type, so the masks must be widened before the table
// grows.
static const metadata_cvar_def metadata_cvar_defs[] = {
    {"devid", CVAR_TYPE_STRING, "quillmoss", "Developer ID (simple identifier)", &cvar_game_metadata_devid, METADATA_KEY_REQUIRED},
    {"devtitle", CVAR_TYPE_STRING, "Quillmoss LLC", "Actual developer name", &cvar_game_metadata_devtitle, METADATA_KEY_REQUIRED},
    {"gameid", CVAR_TYPE_STRING, "hello-SDL", "Game ID (simple identifier)", &cvar_game_metadata_gameid, METADATA_KEY_REQUIRED},
    {"gametitle", CVAR_TYPE_STRING, "Update metadata/game_metadata.txt in your mygame directory to change this title.", "Actual game name", &cvar_game_metadata_gametitle, METADATA_KEY_REQUIRED},
    {"version", CVAR_TYPE_STRING, "1.0", "Game's version number", &cvar_game_metadata_version, METADATA_KEY_REQUIRED},
    {"icon", CVAR_TYPE_STRING, "metadata/icon.png", "Game's icon filename", &cvar_game_metadata_icon, METADATA_KEY_OPTIONAL},
    {"readme", CVAR_TYPE_STRING, "", "Game's README filename", &cvar_game_metadata_readme, METADATA_KEY_OPTIONAL},
    {"deployment", CVAR_TYPE_BOOL, "false", "True if this is a production build", &cvar_game_metadata_deployment, METADATA_KEY_DERIVED},
    {"compile_ruby", CVAR_TYPE_BOOL, "false", "True if production builds cook Ruby source code", &cvar_game_metadata_compile_ruby, METADATA_KEY_OPTIONAL},
    {"packageid", CVAR_TYPE_STRING, "", "Package ID in reverse-domain format", &cvar_game_metadata_packageid, METADATA_KEY_OPTIONAL},
    {"vrmode", CVAR_TYPE_INT, "0", "VR mode", &cvar_game_metadata_vrmode, METADATA_KEY_OPTIONAL},
    {"hd", CVAR_TYPE_BOOL, "false", "True if hd rendering should be used.", &cvar_game_metadata_hd, METADATA_KEY_OPTIONAL},
    {"allscreen", CVAR_TYPE_BOOL, "false", "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe area). hd=true must be set for allscreen to be respected.", &cvar_game_metadata_allscreen, METADATA_KEY_OPTIONAL},
    {"hd_letterbox", CVAR_TYPE_BOOL, "true", "0 = Removes letterbox allowing you to see things rendered outside of the screen. 1 = Renders letterbox.", &cvar_game_metadata_hd_letterbox, METADATA_KEY_OPTIONAL},
    {"hd_max_scale", CVAR_TYPE_INT, "0", "Provides the maximum scale allowed 16:9 safe area for game.", &cvar_game_metadata_hd_max_scale, METADATA_KEY_OPTIONAL},
    {"allscreen_max_scale", CVAR_TYPE_INT, "100", "Provides the maximum scale allowed 16:9 safe area for game.", &cvar_game_metadata_allscreen_max_scale, METADATA_KEY_OPTIONAL},
    {"scale_quality", CVAR_TYPE_INT, "0", "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest neighbor, scale_quality=1 and scale_quality=2 is linear, scale_quality=3 is pixel art.", &cvar_game_metadata_sdl2_scale_quality, METADATA_KEY_OPTIONAL},
    {"highdpi", CVAR_TYPE_BOOL, "false", "If set to true, game will be rendered with High DPI.", &cvar_game_metadata_highdpi, METADATA_KEY_OPTIONAL},
    {"orientation", CVAR_TYPE_STRING, "landscape", "Valid values are landscape, or portrait. You can provide both values seperated by a comma if you want to support both orientations. The value first in the list will be the starting/default orientation.", &cvar_game_metadata_orientation, METADATA_KEY_OPTIONAL},
    {"sprites_directory", CVAR_TYPE_STRING, "sprites", "The directory that will recursively searched for texture atlases.", &cvar_game_metadata_sprites_directory, METADATA_KEY_OPTIONAL},
    {"remote_hotload", CVAR_TYPE_BOOL, "false", "True if remote hotloading should be enabled in build.", &cvar_game_metadata_remote_hotload, METADATA_KEY_DERIVED},
    {"ignore_directories", CVAR_TYPE_STRING, "", "A comma delimited list of directories that should be ignored during the publishing process (eg: ignore_directories=tmp,saves,dev,assets). IMPORTANT: Any directory that matches the ignore list will be ignored REGARDLESS OF HIERARCHY.", &cvar_game_metadata_ignore_directories, METADATA_KEY_OPTIONAL},
    {"ignore_directories_recursively", CVAR_TYPE_BOOL, "false", "True if the list of ignored directories should be applied recursively to child directories (default value is false).", &cvar_game_metadata_ignore_directories_recursively, METADATA_KEY_OPTIONAL},
    {"orientation_android", CVAR_TYPE_STRING, "", "Override for orientation of game for Android. If provided, this value will be used for the orientation on Android (overrides the value provided in orientation=VALUE).", &cvar_game_metadata_orientation_android, METADATA_KEY_OPTIONAL},
    {"orientation_ios", CVAR_TYPE_STRING, "", "Override for orientation of game for iOS. If provided, this value will be used for the orientation on Android (overrides the value provided in orientation=VALUE).", &cvar_game_metadata_orientation_ios, METADATA_KEY_OPTIONAL},
    {"orientation_both", CVAR_TYPE_BOOL, "false", "Internal flag denoting whether or not both landscape and portrait is supported.", &cvar_game_metadata_orientation_both, METADATA_KEY_DERIVED},
    {"orientation_on_startup", CVAR_TYPE_STRING, "landscape", "The orientation of the game when it start up. If orientation is set to \"landspape,portrait\", then the value will be \"landscape\".", &cvar_game_metadata_orientation_on_startup, METADATA_KEY_DERIVED},
    {"orientation_current", CVAR_TYPE_STRING, "landscape", "Used to store the current game orientation. This value can change dynamically if the value of is orientation=landscape,portrait|landscape,portrait, or if $loom.toggle_orientation is explicitly invoked.", &cvar_game_metadata_orientation_current, METADATA_KEY_DERIVED},
    {"origin", CVAR_TYPE_STRING, "bottom_left", "Value values are bottom_left (default), or center. This controls whether coordinate 0, 0 is at the bottom left of the screen or at the center of the screen.", &cvar_game_metadata_origin, METADATA_KEY_OPTIONAL},
    {"aspect_size", CVAR_TYPE_INT, "720", "Sets the logical width seed for the rendering grid. For mode 0 (16:9): aspect_unit = aspect_size / 9, logical_w = aspect_unit * 16. Default of 720 gives a 1280x720 logical grid.", &cvar_game_metadata_aspect_size, METADATA_KEY_OPTIONAL},
    {"aspect_mode", CVAR_TYPE_INT, "0", "The aspect ratio mode for the rendering grid. 0 = 16:9 (default), 1 = 1:1.", &cvar_game_metadata_aspect_mode, METADATA_KEY_OPTIONAL},
    {"shaders", CVAR_TYPE_BOOL, "false", "True if shader hotloading/compilation is enabled.", &cvar_game_metadata_shaders, METADATA_KEY_OPTIONAL},
};

enum { METADATA_CVAR_COUNT = sizeof(metadata_cvar_defs) / sizeof(metadata_cvar_defs[0]) };

static const char METADATA_PREFIX[] = "game_metadata.";

// "game_metadata." + key into buf; every key of the table fits.
static const char *metadata_cvar_name(const char *key, char *buf, size_t bufsize)
{
    // Callers pass 64 bytes. The prefix takes 14 and the NUL 1, which leaves 49 for the key; the
    // longest now, ignore_directories_recursively, has 30. A longer key would be cut without an
    // error and name a different cvar.
    SDL_snprintf(buf, bufsize, "%s%s", METADATA_PREFIX, key);
    return buf;
}

// Change a locked metadata cvar: unlock, set, lock again.
static bool metadata_force_set(const char *key, const char *value)
{
    char name[64];
    // Meant for changes made once the cvars are locked. While load_metadata still holds them
    // unlocked, plain cvar_set is used instead.
    return cvar_force_set(metadata_cvar_name(key, name, sizeof(name)), value);
}

// Has to run before load_metadata, which unlocks and sets these cvars by name. It stops at the
// first failure, leaving the earlier rows registered and locked.
bool register_metadata_cvars()
{
    for (int i = 0; i < METADATA_CVAR_COUNT; i++) {
        const metadata_cvar_def *def = &metadata_cvar_defs[i];
        char name[64];
        metadata_cvar_name(def->key, name, sizeof(name));
        if (!cvar_register(name, def->type, def->description, def->storage, def->default_value)) {
            return false;
        }
        cvar_lock(name);
    }
    return true;
}

// Rounds a size down to a step of the ladder for its mode. In mode 0, 700 becomes 576 while 1080
// stays 1080; in any other mode, 700 becomes 512 and 1080 is capped at 720. Zero and negative
// sizes end at the smallest value, 48 or 32.
int32_t metadata_snap_aspect_size(int32_t aspect_mode, int32_t aspect_size)
{
    // Each ladder lists the lower bound of a step and the size it snaps to, highest first.
    static const int32_t ladder_16_9[][2] = {
        {720, -1}, {576, 576}, {512, 512}, {360, 360}, {256, 256}, {180, 180},
        {144, 144}, {128, 128}, {90, 90}, {72, 72}, {64, 64},
    };
    static const int32_t ladder_1_1[][2] = {
        {720, 720}, {512, 512}, {256, 256}, {128, 128}, {64, 64},
    };
    if (aspect_mode == 0) {
        for (const auto &step : ladder_16_9) {
            // The first match is the right step only because the bounds descend; a row out of
            // order would hide the ones after it.
            if (aspect_size >= step[0]) {
                // -1 marks the open top step, where the size is kept as given: 720 and above pass
                // through unchanged.
                return step[1] < 0 ? aspect_size : step[1];
            }
        }
        return 48;
    }
    for (const auto &step : ladder_1_1) {
        if (aspect_size >= step[0]) {
            return step[1];
        }
    }
    return 32;
}

// Compares without regard to case, so "GameID" finds gameid. The result points into the table
// itself, which lets metadata_apply_lines work out the row's index from it.
static const metadata_cvar_def *metadata_find_file_key(const char *key)
{
    for (int i = 0; i < METADATA_CVAR_COUNT; i++) {
        const metadata_cvar_def *def = &metadata_cvar_defs[i];
        if (def->kind != METADATA_KEY_DERIVED && SDL_strcasecmp(def->key, key) == 0) {
            return def;
        }
    }
    return nullptr;
}

// Publishing credentials in the shipped metadata would be published with the game: stop hard.
[[noreturn]] static void metadata_publishing_key_exit(const char *service, const char *metadata_file, unsigned line)
{
    log_error("Engine", "%s publishing details in game_metadata.txt line %d!", service, (int)line);
    log_error("Engine", "This info must be in %s or they will be published with your game!", metadata_file);
    log_error("Engine", "Quitting now so you know to FIX THIS RIGHT NOW.");
    // The messages above are still in the log's queue, and the log may not have its settings yet.
    // This call applies them if needed and publishes the queue; exiting without it could lose the
    // explanation.
    log_emergency_quit();
    exit(1);
}

// Makes a reload start afresh: a key removed from the file goes back to its default instead of
// keeping the value of the previous load. Derived values are reset too.
static void metadata_reset_to_defaults()
{
    for (int i = 0; i < METADATA_CVAR_COUNT; i++) {
        char name[64];
        metadata_cvar_name(metadata_cvar_defs[i].key, name, sizeof(name));
        // Left unlocked on purpose, so that metadata_apply_lines and the first fixes in
        // load_metadata can use cvar_set. metadata_lock_all must follow.
        cvar_unlock(name);
        cvar_set(name, metadata_cvar_defs[i].default_value);
    }
}

static void metadata_lock_all()
{
    for (int i = 0; i < METADATA_CVAR_COUNT; i++) {
        char name[64];
        cvar_lock(metadata_cvar_name(metadata_cvar_defs[i].key, name, sizeof(name)));
    }
}

// Applies the lines of the file; returns a bit per required key that appeared.
static unsigned metadata_apply_lines(char **lines, unsigned count)
{
    // Records that a key appeared, whatever its value: a required key with an empty value still
    // counts as seen.
    unsigned seen_required = 0;
    for (unsigned i = 0; i < count; i++) {
        unsigned line_no = i + 1;
        char *key = nullptr;
        char *value = nullptr;
        if (!split_key_value_string(lines[i], &key, &value)) {
            log_warn("Engine", "Invalid metadata on line %u, ignored", line_no);
            continue;
        }
        // The line was split without error but holds no key, so it is passed over without a
        // warning.
        if (!key) {
            continue;
        }
        // Tested before the table lookup, which would otherwise reduce such a key to an
        // unknown-key warning and let the run go on. The six characters include the dot, so a key
        // that is just "steam" does not match.
        if (SDL_strncasecmp(key, "steam.", 6) == 0) {
            metadata_publishing_key_exit("Steam", "steam_metadata.txt", line_no);
        }
        if (SDL_strncasecmp(key, "itchio.", 7) == 0) {
            metadata_publishing_key_exit("itch.io", "itchio_metadata.txt", line_no);
        }
        const metadata_cvar_def *def = metadata_find_file_key(key);
        if (!def) {
            log_warn("Engine", "Unknown game metadata key '%s', ignoring", key);
            continue;
        }
        char name[64];
        // Uses the table's spelling of the key, not the file's, to build the cvar name. When a key
        // appears twice, the later line is applied over the earlier one.
        cvar_set(metadata_cvar_name(def->key, name, sizeof(name)), value);
        if (def->kind == METADATA_KEY_REQUIRED) {
            // The distance from the start of the table is the row's index: gameid is row 2 and
            // sets bit 4. With the five required keys present the result is 31.
            seen_required |= 1u << (def - metadata_cvar_defs);
        }
    }
    return seen_required;
}

// Numbers its bits by table index, as metadata_apply_lines does, so the two masks can be compared
// directly. Rows 0 to 4 are required now, which gives 31.
static unsigned metadata_required_mask()
{
    unsigned mask = 0;
    for (int i = 0; i < METADATA_CVAR_COUNT; i++) {
        if (metadata_cvar_defs[i].kind == METADATA_KEY_REQUIRED) {
            mask |= 1u << i;
        }
    }
    return mask;
}

// Names every required key the file lacks, so the fix is plain from the message.
static void metadata_log_missing_required(unsigned missing)
{
    // Starts empty, which is how the loop knows whether a separator is due. Missing bits 4 and 16
    // give "gameid, version". SDL_strlcat cuts the list rather than overrun the buffer.
    char names[256] = "";
    for (int i = 0; i < METADATA_CVAR_COUNT; i++) {
        if (!(missing & (1u << i))) {
            continue;
        }
        if (names[0]) {
            SDL_strlcat(names, ", ", sizeof(names));
        }
        SDL_strlcat(names, metadata_cvar_defs[i].key, sizeof(names));
    }
    log_error("Engine", "Metadata file does not have all required fields! Missing: %s.", names);
}

// Lets callers compare, index and print a string cvar whose storage is null as if it were empty.
static const char *metadata_text(const char *s)
{
    return s ? s : "";
}

// Runs after metadata_lock_all, hence metadata_force_set throughout, and after the file's lines,
// since it works from the orientation they chose.
static void metadata_derive_orientation()
{
    const char *orientation = metadata_text(cvar_game_metadata_orientation);
    // Copy first: setting another string cvar never touches this one, but keep it independent.
    char *copy = SDL_strdup(orientation);
    // Without memory for the copy, the orientation cvars keep what they hold: the defaults set by
    // the reset, or the file's own values.
    if (!copy) {
        return;
    }
    // A value given for the platform wins; the general orientation fills in just when that is null
    // or empty. It is passed on whole, so "landscape,portrait" arrives with both entries.
    if (cvar_game_metadata_orientation_android == nullptr || cvar_game_metadata_orientation_android[0] == '\0') {
        metadata_force_set("orientation_android", copy);
    }
    if (cvar_game_metadata_orientation_ios == nullptr || cvar_game_metadata_orientation_ios[0] == '\0') {
        metadata_force_set("orientation_ios", copy);
    }
    // The match is exact, including case and the absence of spaces. The entry before the comma
    // becomes both the current and the start-up orientation.
    if (SDL_strcmp(copy, "portrait,landscape") == 0) {
        metadata_force_set("orientation_current", "portrait");
        metadata_force_set("orientation_both", "true");
        metadata_force_set("orientation_on_startup", "portrait");
    } else if (SDL_strcmp(copy, "landscape,portrait") == 0) {
        metadata_force_set("orientation_current", "landscape");
        metadata_force_set("orientation_both", "true");
        metadata_force_set("orientation_on_startup", "landscape");
    } else {
        // A single value serves for both: orientation=portrait gives current and start-up
        // "portrait", with orientation_both false.
        metadata_force_set("orientation_current", copy);
        metadata_force_set("orientation_both", "false");
        metadata_force_set("orientation_on_startup", copy);
    }
    SDL_free(copy);
}

// The order matters: reset and unlock, apply the lines, fill in what depends on them, lock, then
// correct values through metadata_force_set. False does not mean nothing was loaded: when required
// keys are missing or the package ID fails, the remaining steps still run.
bool load_metadata(const char *path)
{
    unsigned count = 0;
    char **lines = split_textfile_into_lines(path, &count);
    // Returns before the reset, so without a readable file the cvars stay locked and keep the
    // values they had.
    if (!lines) {
        log_warn("Engine", "No %s in the game folder: the game runs as '%s' (\"%s\"). Add the file with its "
                           "devid, devtitle, gameid, gametitle and version lines.",
                 path, metadata_text(cvar_game_metadata_gameid), metadata_text(cvar_game_metadata_gametitle));
        return false;
    }
    metadata_reset_to_defaults();
    unsigned seen = metadata_apply_lines(lines, count);
    free_lines(lines);

    bool ok = true;
    unsigned required = metadata_required_mask();
    if ((seen & required) != required) {
        // Keeps the required bits that were not seen: 31 required and 27 seen leave 4, which is
        // gameid.
        metadata_log_missing_required(required & ~seen);
        ok = false;
    }

    // Has to wait for the file's lines, as it is built from devid and gameid: "studio" and "maze"
    // give "org.studio.maze". A packageid from the file is kept.
    if (metadata_text(cvar_game_metadata_packageid)[0] == '\0') {
        char *packageid = sprintf_alloc("org.%s.%s", metadata_text(cvar_game_metadata_devid),
                                        metadata_text(cvar_game_metadata_gameid));
        if (!packageid || !cvar_set("game_metadata.packageid", packageid)) {
            ok = false;
        }
        // May be null here when the allocation failed; SDL_free accepts that.
        SDL_free(packageid);
    }

    // Overrides the file: a vrmode line is accepted without a warning, but the value is set back
    // to 0.
    cvar_set("game_metadata.vrmode", "0");

    // Both values are final by now, whichever order their lines had. Qualities 1 and 2 are left
    // alone with shaders on.
    if (cvar_game_metadata_shaders && cvar_game_metadata_sdl2_scale_quality == 3) {
        log_warn("Engine", "scale_quality=3 (pixel art) is not supported when shaders=true.");
        log_warn("Engine", "Falling back to scale_quality=0 (nearest neighbor). Set scale_quality explicitly in metadata/game_metadata.txt to silence this warning.");
        cvar_set("game_metadata.scale_quality", "0");
    }

    // From here on the cvars are locked, so the corrections below go through metadata_force_set.
    metadata_lock_all();

    const char *origin = metadata_text(cvar_game_metadata_origin);
    // Case counts here: "Center" is replaced by "bottom_left", without a warning.
    if (SDL_strcmp(origin, "bottom_left") != 0 && SDL_strcmp(origin, "center") != 0) {
        metadata_force_set("origin", "bottom_left");
    }

    metadata_derive_orientation();

    // Sixteen bytes hold any 32-bit integer: at most 11 characters with the sign, plus the NUL.
    char snapped[16];
    SDL_snprintf(snapped, sizeof(snapped), "%d",
                 (int)metadata_snap_aspect_size(cvar_game_metadata_aspect_mode, cvar_game_metadata_aspect_size));
    // Replaces the requested size with the snapped one, so later readers of the cvar see 576 where
    // the file said 700 in mode 0.
    metadata_force_set("aspect_size", snapped);
    return ok;
}
