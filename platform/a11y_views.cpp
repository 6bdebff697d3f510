// The accessibility views of the render thread (see the header). Everything here runs on the
// render thread: the scene interpreter syncs, the frame loop pops activations, and the
// accessibility bus (pumped on the same thread) presses views.
#include "platform/a11y_views.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include <SDL.h>

#include "host/cvar.h"
#include "host/log.h"

// Turns the accessibility elements queued for a scene into a lasting list of views and carries
// presses on those views back. A record runs begin, queue for each element, then end, which diffs
// the record against the views, stores the outcome as the last sync and hands it to the listener.
// A change of window geometry re-places the same views and reports through the same listener.
// Presses go the other way: they wait as ids until a publish packs as many as fit into a shared
// text with a tick, which a take claims under the same lock.
uint8_t cvar_a11y_screen_reader;

// Holds ids back to back, each ended by a NUL, with an empty id closing the list. Read and write
// it under the lock, together with the tick below.
char a11y_activation_text[256];
// Zero means no activation is waiting; a take swaps it back to zero.
std::atomic<int32_t> atomic_a11y_activation_occurred_at;
static SDL_SpinLock a11y_activation_lock;

static std::vector<a11y_view> views;
static std::vector<std::string> presses;   // in the order pressed, not yet handed out
static bool presses_over_logged;
// Identity until the first window geometry arrives, so views then sit at their game coordinates.
static a11y_window_map placement = {1, 1, 0, 0};
static std::vector<a11y_info> pending;
static a11y_sync last_sync;
static a11yviews_listener_fn listener;
// True between begin and end; queue and end do nothing outside that span.
static bool queue_open;
static bool over_limit_logged;
static size_t over_limit_count;
static size_t pending_views, pending_notifications;   // elements taken from the current record

// ---- texts --------------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at s (n bytes left), or 0 when it is not one.
static size_t utf8_sequence(const unsigned char *s, size_t n)
{
    // The lead byte gives the length and the first bits, then each continuation byte adds six. E2
    // 82 AC starts as 2, becomes 0x82 and ends as 0x20AC, the euro sign, with length 3.
    unsigned char c = s[0];
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the text counts as invalid, and the bytes past it are not
    // read.
    if (len > n) return 0;
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Answers valid UTF-8 without control characters, at most max_bytes long. The limit is tested on
// whole characters before they are appended, so none is split: "ab" followed by a three-byte
// character under a limit of 4 gives "ab".
std::string a11yviews_clean_text(const char *text, size_t len, size_t max_bytes)
{
    std::string out;
    if (!text) return out;
    const unsigned char *s = (const unsigned char *)text;
    for (size_t i = 0; i < len;) {
        size_t n = utf8_sequence(s + i, len - i);
        const char *piece = (const char *)s + i;
        size_t piece_len = n;
        // Only the bad byte is skipped, so decoding picks up again at the very next one. Its
        // replacement, U+FFFD, takes three bytes, so the result can be longer than the input.
        if (n == 0) {
            piece = "\xEF\xBF\xBD";
            piece_len = 3;
            n = 1;
        } else if (n == 1 && (s[i] < 0x20 || s[i] == 0x7F)) {
            piece = " ";
        } else if (n == 2 && s[i] == 0xC2 && s[i + 1] < 0xA0) {
            piece = " ";   // C1 controls
            piece_len = 1;
        }
        if (out.size() + piece_len > max_bytes) break;
        out.append(piece, piece_len);
        i += n;
    }
    return out;
}

// For sizes: NaN, infinities and negative values become 0. Positions use the function below, which
// lets negatives through because a view may start left of or above the origin.
static float clean_number(float v)
{
    return std::isfinite(v) && v > 0 ? v : 0.0f;
}

static float clean_position(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// ---- the diff -----------------------------------------------------------------------------

static a11y_role role_for(const std::string &trait)
{
    return trait == "button" ? A11Y_ROLE_BUTTON : A11Y_ROLE_STATIC_TEXT;
}

// ---- placement in the window --------------------------------------------------------------

a11y_window_map a11yviews_window_map(const a11y_window_geometry &g)
{
    // Any size that is not positive leaves the identity map, which also keeps the divisions below
    // away from zero.
    a11y_window_map m = {1, 1, 0, 0};
    if (g.native_w <= 0 || g.native_h <= 0 || g.output_w <= 0 || g.output_h <= 0 || g.window_w <= 0 || g.window_h <= 0)
        return m;
    // Game units -> native pixels (render scale and offset) -> output pixels (presentation) ->
    // window coordinates (output to window).
    float to_output_x = g.presentation_w / (float)g.native_w, to_output_y = g.presentation_h / (float)g.native_h;
    float to_window_x = (float)g.window_w / (float)g.output_w, to_window_y = (float)g.window_h / (float)g.output_h;
    float scale = std::isfinite(g.render_scale) && g.render_scale > 0 ? g.render_scale : 1.0f;
    // With native height 360 shown 720 high at y 40 in an output 800 high, and a window 400 high,
    // the steps are 2 and 0.5. At render scale 1 without offset, scale_y is 1 and offset_y is 20,
    // so game y 10 lands at 30.
    m.scale_x = scale * to_output_x * to_window_x;
    m.scale_y = scale * to_output_y * to_window_y;
    // The render offset is in native pixels and needs both steps; the presentation origin is
    // already in output pixels and needs only the last.
    m.offset_x = (g.presentation_x + (float)g.render_offset_x * to_output_x) * to_window_x;
    m.offset_y = (g.presentation_y + (float)g.render_offset_y * to_output_y) * to_window_y;
    return m;
}

// Window coordinates are always derived from the game ones, so repeated placement does not build
// up rounding error. Cleaning the results keeps NaN out, which the comparisons in a11yviews_place
// rely on, since NaN differs from itself.
static void view_place(a11y_view *v, const a11y_window_map &m)
{
    v->x = clean_position(m.offset_x + v->game_x * m.scale_x);
    v->y = clean_position(m.offset_y + v->game_y * m.scale_y);
    v->w = clean_number(v->game_w * m.scale_x);
    v->h = clean_number(v->game_h * m.scale_y);
}

// Moves the views to a new map without touching their game coordinates, and lists just those whose
// window box really changed. Views are neither added nor removed here, so the sync has no notices.
a11y_sync a11yviews_place(std::vector<a11y_view> *current, const a11y_window_map &map)
{
    a11y_sync sync;
    for (a11y_view &v : *current) {
        float x = v.x, y = v.y, w = v.w, h = v.h;
        view_place(&v, map);
        if (v.x != x || v.y != y || v.w != w || v.h != h) sync.changes.push_back({A11Y_CHANGED, v.id});
    }
    return sync;
}

// ---- the diff -----------------------------------------------------------------------------

static bool view_differs(const a11y_view &v, const a11y_info &info)
{
    // Compares game coordinates, not window ones: a moved window is a11yviews_place's business.
    // Traits are compared as roles, so going from one non-button trait to another is no change.
    return v.label != info.text || v.role != role_for(info.trait) || v.game_x != info.x || v.game_y != info.y ||
           v.game_w != info.w || v.game_h != info.h;
}

static void view_take(a11y_view *v, const a11y_info &info, const a11y_window_map &map)
{
    v->label = info.text;
    v->role = role_for(info.trait);
    v->game_x = info.x, v->game_y = info.y, v->game_w = info.w, v->game_h = info.h;
    view_place(v, map);
}

// Brings current in line with infos and answers what changed. Surviving views keep their old order
// and new ones go to the end, whatever order the record lists them in.
a11y_sync a11yviews_diff(std::vector<a11y_view> *current, const std::vector<a11y_info> &infos, const a11y_window_map &map)
{
    a11y_sync sync;
    // The last element listed under an id is the one that counts; order is first appearance.
    std::unordered_map<std::string, size_t> latest;
    std::vector<size_t> order;
    latest.reserve(infos.size());
    for (size_t i = 0; i < infos.size(); i++) {
        // For ids A, B, A the map ends with A at 2 and B at 1, while order holds 0 and 1: A comes
        // first but takes its content from the last entry.
        auto [it, fresh] = latest.try_emplace(infos[i].id, i);
        if (fresh) order.push_back(i);
        else it->second = i;
    }
    std::unordered_map<std::string, bool> kept;
    std::vector<a11y_view> next;
    next.reserve(current->size());
    bool layout = false;
    for (a11y_view &v : *current) {
        auto it = latest.find(v.id);
        // A view also goes when its id now belongs to a notification.
        if (it == latest.end() || infos[it->second].trait == "notification") {
            sync.changes.push_back({A11Y_REMOVED, v.id});
            layout = true;
            continue;
        }
        const a11y_info &info = infos[it->second];
        if (view_differs(v, info)) {
            view_take(&v, info, map);
            sync.changes.push_back({A11Y_CHANGED, v.id});
        }
        kept[v.id] = true;
        // The view is moved from here, so its id must be used before this line.
        next.push_back(std::move(v));
    }
    for (size_t first : order) {
        const a11y_info &info = infos[latest[infos[first].id]];
        if (kept.count(info.id) || info.trait == "notification") continue;
        a11y_view v{info.id, "", A11Y_ROLE_STATIC_TEXT, 0, 0, 0, 0, 0, 0, 0, 0};
        view_take(&v, info, map);
        next.push_back(std::move(v));
        sync.changes.push_back({A11Y_ADDED, info.id});
        layout = true;
    }
    *current = std::move(next);
    // Sent for added or removed views only, not for changed ones, and placed ahead of the focus
    // and announcement notices because the bus listener works through notices in order.
    if (layout) sync.notices.push_back({A11Y_NOTICE_LAYOUT, ""});
    // Notifications act every time they are listed: they never become views.
    for (size_t first : order) {
        const a11y_info &info = infos[latest[infos[first].id]];
        if (info.trait != "notification") continue;
        if (info.target.empty()) {
            sync.notices.push_back({A11Y_NOTICE_ANNOUNCE, info.text});
            continue;
        }
        // Searches the updated list, so a notification can focus a view added in this same sync. A
        // target that matches no view yields no notice.
        for (const a11y_view &v : *current)
            if (v.id == info.target) {
                sync.notices.push_back({A11Y_NOTICE_FOCUS, v.id});
                break;
            }
    }
    return sync;
}

// ---- activation lists ---------------------------------------------------------------------

size_t a11yviews_join_ids(const std::vector<std::string> &ids, char *buf, size_t size, size_t *taken)
{
    size_t used = 0, written = 0, consumed = 0;
    if (taken) *taken = 0;
    if (!buf || size < 2) return 0;
    for (const std::string &id : ids) {
        // An empty id cannot be told from the list's end, and one that can never fit is dropped.
        if (id.empty() || id.size() + 2 > size) {
            consumed++;
            continue;
        }
        // Stops rather than trying a shorter id further on, which would break the order of
        // presses.
        if (used + id.size() + 2 > size) break;
        SDL_memcpy(buf + used, id.data(), id.size());
        used += id.size();
        buf[used++] = 0;
        written++;
        consumed++;
    }
    buf[used] = 0;
    if (taken) *taken = consumed;
    return written;
}

// Walks a list made by a11yviews_join_ids: pass null as at to get the first id, then the previous
// result, until null comes back.
const char *a11yviews_next_id(const char *list, const char *at)
{
    if (!list) return nullptr;
    const char *next = at ? at + SDL_strlen(at) + 1 : list;
    return *next ? next : nullptr;
}

// ---- the model ----------------------------------------------------------------------------

void a11yviews_begin()
{
    pending.clear();
    pending_views = pending_notifications = 0;
    queue_open = true;
    over_limit_count = 0;
}

static std::string record_text(const char *s, int32_t len, size_t max_bytes)
{
    if (!s || len <= 0) return std::string();
    return a11yviews_clean_text(s, (size_t)len, max_bytes);
}

void a11yviews_queue(const char *id, int32_t id_len, const char *text, int32_t text_len, const char *trait,
                     int32_t trait_len, const char *target, int32_t target_len, float x, float y, float w, float h)
{
    if (!queue_open) return;
    // Notifications make no views, so a crowd of views does not crowd them out.
    bool notification = trait && trait_len == 12 && memcmp(trait, "notification", 12) == 0;
    size_t &taken = notification ? pending_notifications : pending_views;
    if (taken >= (notification ? (size_t)A11YVIEWS_MAX_NOTIFICATIONS : (size_t)A11YVIEWS_MAX_NODES)) {
        over_limit_count++;
        return;
    }
    taken++;
    a11y_info info;
    // Ids are matched byte for byte against the game's keys, so they are kept as given; one
    // holding a NUL could not be handed back and gets no view.
    if (id && id_len > 0) {
        if (id_len > A11YVIEWS_MAX_ID || memchr(id, 0, (size_t)id_len)) return;
        info.id.assign(id, (size_t)id_len);
    }
    info.text = record_text(text, text_len, A11YVIEWS_MAX_TEXT);
    info.trait = record_text(trait, trait_len, 32);
    info.target = target && target_len > 0 && target_len <= A11YVIEWS_MAX_ID ? std::string(target, (size_t)target_len) : std::string();
    info.x = clean_position(x), info.y = clean_position(y), info.w = clean_number(w), info.h = clean_number(h);
    pending.push_back(std::move(info));
}

void a11yviews_end()
{
    // An end without a begin would otherwise diff against an empty record and remove every view.
    if (!queue_open) return;
    queue_open = false;
    if (over_limit_count && !over_limit_logged)
        log_warn("A11y", "%zu accessibility elements beyond the first %d (and %d notifications) were left out.", over_limit_count,
                 (int)A11YVIEWS_MAX_NODES, (int)A11YVIEWS_MAX_NOTIFICATIONS);
    // One warning covers a run of records over the limit; a record within it arms the warning
    // again.
    over_limit_logged = over_limit_count != 0;
    if (views.empty() && pending.empty()) {
        last_sync = a11y_sync{};
        return;
    }
    last_sync = a11yviews_diff(&views, pending, placement);
    pending.clear();
    // Spoken text has no voice of its own here: announcements go to the log as well.
    for (const a11y_notice &n : last_sync.notices)
        if (n.kind == A11Y_NOTICE_ANNOUNCE) log_info("A11y", "Announcement: %s", n.text.c_str());
    // The views are already updated when the listener runs, so it can look up the ids of the sync
    // in them.
    if (listener && (!last_sync.changes.empty() || !last_sync.notices.empty())) listener(views, last_sync);
}

const std::vector<a11y_view> &a11yviews_views()
{
    return views;
}

const a11y_sync &a11yviews_last_sync()
{
    return last_sync;
}

// Answers whether the id names a current view. That stays true when the queue is full and the
// press is dropped.
bool a11yviews_press(const char *id)
{
    if (!id) return false;
    for (const a11y_view &v : views) {
        if (v.id != id) continue;
        if (presses.size() >= A11YVIEWS_MAX_PRESSES) {
            if (!presses_over_logged) log_warn("A11y", "More than %d presses wait for the game; later ones are dropped.", (int)A11YVIEWS_MAX_PRESSES);
            presses_over_logged = true;
            return true;
        }
        presses.push_back(v.id);
        return true;
    }
    return false;
}

size_t a11yviews_pop_activation(char *buf, size_t size)
{
    if (buf && size) buf[0] = 0;
    if (presses.empty()) return 0;
    size_t taken = 0;
    size_t written = a11yviews_join_ids(presses, buf, size, &taken);
    // Presses handed out (or dropped) go; the rest wait for the next poll, still in order.
    presses.erase(presses.begin(), presses.begin() + (std::ptrdiff_t)taken);
    if (presses.empty()) presses_over_logged = false;
    return written;
}

// ---- the hand-off to the simulation ----------------------------------------------------------

int32_t a11yviews_take_activation(char *out, size_t size)
{
    if (!out || size < 2) return 0;
    SDL_AtomicLock(&a11y_activation_lock);
    // Claimed under the lock so that the tick and the text belong to the same activation. When the
    // result is 0, nothing new was waiting and the copied text means nothing.
    int32_t at = atomic_a11y_activation_occurred_at.exchange(0);
    size_t n = size < sizeof a11y_activation_text ? size : sizeof a11y_activation_text;
    SDL_memcpy(out, a11y_activation_text, n);
    SDL_AtomicUnlock(&a11y_activation_lock);
    // A smaller buffer may cut the list in the middle of an id; two NULs at the end still close
    // both the id and the list.
    out[n - 2] = out[n - 1] = 0;
    return at;
}

void a11yviews_publish_activation(int32_t tick)
{
    char list[sizeof a11y_activation_text];
    // With nothing to hand out, an activation published earlier is left as it is.
    if (!a11yviews_pop_activation(list, sizeof list)) return;
    SDL_AtomicLock(&a11y_activation_lock);
    SDL_memcpy(a11y_activation_text, list, sizeof list);
    // 0 means "nothing pending", so an activation at tick 0 is published as tick 1.
    atomic_a11y_activation_occurred_at = tick > 0 ? tick : 1;
    SDL_AtomicUnlock(&a11y_activation_lock);
}

void a11yviews_follow_window(const a11y_window_geometry &g)
{
    a11y_window_map m = a11yviews_window_map(g);
    // Exact comparison is enough, since the same geometry computes the same floats; a steady
    // window thus costs no placement and no events.
    if (m.scale_x == placement.scale_x && m.scale_y == placement.scale_y && m.offset_x == placement.offset_x &&
        m.offset_y == placement.offset_y)
        return;
    // Kept for later records too: a11yviews_end places new and changed views with it.
    placement = m;
    last_sync = a11yviews_place(&views, placement);
    if (listener && !last_sync.changes.empty()) listener(views, last_sync);
}

// The listener stays set and is not called. With the queue closed, elements are ignored until the
// next begin.
void a11yviews_reset()
{
    views.clear();
    pending.clear();
    presses.clear();
    presses_over_logged = false;
    placement = a11y_window_map{1, 1, 0, 0};
    last_sync = a11y_sync{};
    queue_open = false;
    over_limit_logged = false;
}

// There is one listener, and null turns it off. Views that already exist are not replayed to a new
// one, which is why a11ybus_start applies them itself before it registers.
void a11yviews_set_listener(a11yviews_listener_fn fn)
{
    listener = fn;
}

bool a11yviews_register_cvars()
{
    return cvar_register("a11y.screen_reader", CVAR_TYPE_BOOL,
                         "True if a screen reader listens: the accessibility views are published on the accessibility bus",
                         &cvar_a11y_screen_reader, "false");
}

// Asked by a11ybus_frame on every call, so switching the setting starts or stops publishing at the
// next frame.
bool a11yviews_screen_reader_on()
{
    return cvar_a11y_screen_reader != 0;
}
