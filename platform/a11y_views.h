// The accessibility views: one view per accessibility element of the newest scene, kept by the
// render thread. Each scene's accessibility record replaces the element list (begin, one queue
// per node, end); the end compares the list with the views and reports what was added,
// changed and removed, plus the layout, focus and announcement notices a screen reader needs.
// Views pressed by a screen reader are collected and handed to the frame loop as activations.
// The platform layer (platform/a11y_bus) publishes the same views on the accessibility bus.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Work per sync is bounded: at most A11YVIEWS_MAX_NODES elements that become views and
// A11YVIEWS_MAX_NOTIFICATIONS notification elements are read from one record (the rest are left
// out, logged once while it lasts), and texts are cut to a whole character within the text
// limit. A sync therefore costs O(A11YVIEWS_MAX_NODES) lookups and copies.
enum {
    A11YVIEWS_MAX_NODES = 1024,
    A11YVIEWS_MAX_NOTIFICATIONS = 16,
    A11YVIEWS_MAX_TEXT = 512,   // bytes of a label or announcement
    A11YVIEWS_MAX_ID = 254,     // bytes of an id; longer ids could not be handed back whole
    A11YVIEWS_MAX_PRESSES = 64, // presses waiting for the game; later ones are dropped
};

enum a11y_role : uint8_t { A11Y_ROLE_STATIC_TEXT, A11Y_ROLE_BUTTON };

struct a11y_view {
    std::string id;      // the element id, bytes as the game gave them
    std::string label;   // printable UTF-8
    a11y_role role;
    float x, y, w, h;    // window coordinates, y from the top; w and h never negative, none NaN
    float game_x, game_y, game_w, game_h;   // as the scene gave them: game units, y from the top
};

// How the scene's game units (the game's area, y from its top) land in the window: window =
// offset + game * scale, in the window's own coordinates (what the accessibility bus expects).
struct a11y_window_map {
    float scale_x, scale_y, offset_x, offset_y;
};
// What the mapping follows: the game's area in the native picture (render scale and offset),
// where the native picture lands in the renderer's output (presentation), and the output's
// size against the window's (high-DPI outputs have more pixels than the window has points).
struct a11y_window_geometry {
    float presentation_x, presentation_y, presentation_w, presentation_h;
    int32_t native_w, native_h;
    float render_scale;
    int32_t render_offset_x, render_offset_y;
    int32_t output_w, output_h;
    int32_t window_w, window_h;
};
a11y_window_map a11yviews_window_map(const a11y_window_geometry &g);

enum a11y_change_kind : uint8_t { A11Y_ADDED, A11Y_CHANGED, A11Y_REMOVED };

struct a11y_change {
    a11y_change_kind kind;
    std::string id;
};

enum a11y_notice_kind : uint8_t {
    A11Y_NOTICE_LAYOUT,     // views came or went
    A11Y_NOTICE_FOCUS,      // text: the id of the view that takes the focus
    A11Y_NOTICE_ANNOUNCE,   // text: what to say
};

struct a11y_notice {
    a11y_notice_kind kind;
    std::string text;
};

// One element as the scene lists it (texts may be absent: nullptr).
struct a11y_info {
    std::string id, text, trait, target;
    float x, y, w, h;
};

struct a11y_sync {
    std::vector<a11y_change> changes;
    std::vector<a11y_notice> notices;
};

// Pure parts, driven by tests with tables.
// Printable UTF-8 from any bytes: invalid sequences become U+FFFD, control characters a space,
// cut at a character boundary to at most max_bytes.
std::string a11yviews_clean_text(const char *text, size_t len, size_t max_bytes);
// The views after a sync of `infos` (in stream order; a later info with the same id replaces an
// earlier one; their rects in game units) over `views`, and what changed. Views are placed in
// the window by `map`. Notification elements never become views.
a11y_sync a11yviews_diff(std::vector<a11y_view> *views, const std::vector<a11y_info> &infos,
                         const a11y_window_map &map = {1, 1, 0, 0});
// The views placed again by `map`; the views that moved are reported as changed.
a11y_sync a11yviews_place(std::vector<a11y_view> *views, const a11y_window_map &map);
// Activated ids written as a list: each id followed by one NUL, the list ended by an empty id
// (a second NUL), so "ab"+"c" and "a"+"bc" stay apart. Ids that do not fit whole stay pending.
// Returns the number of ids written; the buffer is always terminated.
size_t a11yviews_join_ids(const std::vector<std::string> &ids, char *buf, size_t size, size_t *taken);
// Walk a list written by a11yviews_join_ids: the next id after `at` (nullptr to start), or
// nullptr at the end.
const char *a11yviews_next_id(const char *list, const char *at);

// The render thread's model.
void a11yviews_begin();
// Texts are given with their lengths (len < 0: absent).
void a11yviews_queue(const char *id, int32_t id_len, const char *text, int32_t text_len, const char *trait,
                     int32_t trait_len, const char *target, int32_t target_len, float x, float y, float w, float h);
// Syncs the views with the queued elements; the result stays readable until the next sync.
void a11yviews_end();
const std::vector<a11y_view> &a11yviews_views();
const a11y_sync &a11yviews_last_sync();
// A screen reader pressed a view; false when there is no view with that id. Every press is
// kept, in the order they came (the same view twice is two presses), up to
// A11YVIEWS_MAX_PRESSES waiting.
bool a11yviews_press(const char *id);
// The pressed ids in the order pressed as a list (a11yviews_join_ids), clearing the presses
// handed out (those that do not fit wait for the next call); 0 when none is waiting. A press
// stays even when its view went since: it happened.
size_t a11yviews_pop_activation(char *buf, size_t size);
// Places the views in the window by its current shape (the renderer gives it once per frame);
// when that moves any view, the move is reported to the listener like a sync.
void a11yviews_follow_window(const a11y_window_geometry &g);
// The hand-off of activations to the simulation thread. Ids of the accessibility elements
// activated last, a list of ids each ended by a NUL and the list by an empty id (empty at
// start), and the published global tick at which they were filled (the consumer sets it back
// to 0). The render thread also sends the list's address in a user event, by which the
// simulation knows the event for an activation.
extern char a11y_activation_text[256];
extern std::atomic<int32_t> atomic_a11y_activation_occurred_at;
// The consumer's side (simulation thread): copies the list (under the lock the render thread
// fills it with) and takes the pending tick; 0 when no activation is pending.
int32_t a11yviews_take_activation(char *out, size_t size);
// The render thread's side (every 30th tick while the screen reader is on): the views pressed
// since the last poll become the pending activation at `tick`.
void a11yviews_publish_activation(int32_t tick);
// Back to no views (tests, shutdown).
void a11yviews_reset();

// The cvar "a11y.screen_reader" (default off): the user says a screen reader is listening.
extern uint8_t cvar_a11y_screen_reader;
bool a11yviews_register_cvars();
bool a11yviews_screen_reader_on();

// What the views' changes are published to (the accessibility bus); nullptr for none. Called
// on the render thread after each sync that changed something or has notices.
typedef void (*a11yviews_listener_fn)(const std::vector<a11y_view> &views, const a11y_sync &sync);
void a11yviews_set_listener(a11yviews_listener_fn fn);
