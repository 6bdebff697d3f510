// The accessibility views on AT-SPI2 through ATK and atk-bridge (see the header). ATK asks for
// GObject types: the application root, the frame (the window) and one view object per
// accessibility view. atk-bridge answers the bus from GLib's default main context, which this
// module pumps on the render thread, so ATK objects, the views and the bus calls all live on
// that one thread.
#include "platform/a11y_bus.h"

#include <atk/atk.h>
#include <atk-bridge.h>
#include <gio/gio.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "host/log.h"
#include "platform/a11y_views.h"

// Bus messages handled per frame at most; the rest wait for the next frame.
enum { A11YBUS_DISPATCH_PER_FRAME = 64 };
// How long an announcement stays in the tree after it was shown: screen readers read its text
// when they handle the event, a little later; then it goes.
enum { A11YBUS_ANNOUNCEMENT_MS = 5000 };
// The bridge learns which events the screen readers listen to from the registry's answer to
// its start; events sent before that answer are dropped. The window's activation (and any
// announcement asked for meanwhile) waits this long after publishing starts.
enum { A11YBUS_SETTLE_MS = 300 };

enum a11ybus_state { BUS_OFF, BUS_PUBLISHING, BUS_GIVEN_UP };

static a11ybus_state bus_state = BUS_OFF;
static GDBusConnection *bus_watch;   // our own connection to the accessibility bus: its close tells us the bus went
static bool bus_closed;
static SDL_Window *bus_window;
static AtkObject *bus_root, *bus_frame, *bus_announcer;
static uint64_t bus_announced_at, bus_started_at;
static std::string bus_held_announcement;   // asked for before the bus settled
static bool bus_active;   // the window is the one the user is in (window:activate was sent)
static std::vector<AtkObject *> bus_children;   // the views' objects in view order
static std::unordered_map<std::string, AtkObject *> bus_objects;
static std::string bus_app_name = "quillmoss";

// ---- the view object ----------------------------------------------------------------------

struct LoomA11yView {
    AtkObject parent;
    char *view_id;
    AtkRectangle box;   // window points
    gboolean button;
    gboolean focused;
};
struct LoomA11yViewClass {
    AtkObjectClass parent_class;
};

static void loom_a11y_view_component_init(AtkComponentIface *iface);
static void loom_a11y_view_action_init(AtkActionIface *iface);
G_DEFINE_TYPE_WITH_CODE(LoomA11yView, loom_a11y_view, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, loom_a11y_view_component_init)
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, loom_a11y_view_action_init))
#define LOOM_A11Y_VIEW(o) ((LoomA11yView *)(o))

static void a11ybus_window_origin(int *x, int *y)
{
    *x = *y = 0;
    if (bus_window) SDL_GetWindowPosition(bus_window, x, y);
}

static void loom_a11y_view_get_extents(AtkComponent *c, gint *x, gint *y, gint *w, gint *h, AtkCoordType type)
{
    LoomA11yView *v = LOOM_A11Y_VIEW(c);
    int ox = 0, oy = 0;
    if (type == ATK_XY_SCREEN) a11ybus_window_origin(&ox, &oy);
    *x = ox + v->box.x;
    *y = oy + v->box.y;
    *w = v->box.width;
    *h = v->box.height;
}

static void loom_a11y_view_component_init(AtkComponentIface *iface)
{
    iface->get_extents = loom_a11y_view_get_extents;
}

static gint loom_a11y_view_n_actions(AtkAction *a)
{
    return LOOM_A11Y_VIEW(a)->button ? 1 : 0;
}

static const gchar *loom_a11y_view_action_name(AtkAction *a, gint i)
{
    return LOOM_A11Y_VIEW(a)->button && i == 0 ? "click" : nullptr;
}

// The screen reader pressed the view: the frame loop hands it to the game at its next poll.
static gboolean loom_a11y_view_do_action(AtkAction *a, gint i)
{
    LoomA11yView *v = LOOM_A11Y_VIEW(a);
    if (!v->button || i != 0) return FALSE;
    return a11yviews_press(v->view_id) ? TRUE : FALSE;
}

static void loom_a11y_view_action_init(AtkActionIface *iface)
{
    iface->get_n_actions = loom_a11y_view_n_actions;
    iface->get_name = loom_a11y_view_action_name;
    iface->do_action = loom_a11y_view_do_action;
}

static gint loom_a11y_view_index(AtkObject *o)
{
    for (size_t i = 0; i < bus_children.size(); i++)
        if (bus_children[i] == o) return (gint)i;
    return o == bus_announcer ? (gint)bus_children.size() : -1;
}

static AtkStateSet *loom_a11y_view_states(AtkObject *o)
{
    AtkStateSet *set = ATK_OBJECT_CLASS(loom_a11y_view_parent_class)->ref_state_set(o);
    AtkStateType states[] = {ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE};
    for (AtkStateType s : states) atk_state_set_add_state(set, s);
    if (o != bus_announcer) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (LOOM_A11Y_VIEW(o)->focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    return set;
}

static void loom_a11y_view_finalize(GObject *o)
{
    g_free(LOOM_A11Y_VIEW(o)->view_id);
    G_OBJECT_CLASS(loom_a11y_view_parent_class)->finalize(o);
}

static void loom_a11y_view_class_init(LoomA11yViewClass *klass)
{
    AtkObjectClass *atk = ATK_OBJECT_CLASS(klass);
    atk->get_index_in_parent = loom_a11y_view_index;
    atk->ref_state_set = loom_a11y_view_states;
    G_OBJECT_CLASS(klass)->finalize = loom_a11y_view_finalize;
}

static void loom_a11y_view_init(LoomA11yView *v) {}

// ---- the frame (the window) and the application root ----------------------------------------

struct LoomA11yFrame {
    AtkObject parent;
};
struct LoomA11yFrameClass {
    AtkObjectClass parent_class;
};
static void loom_a11y_frame_component_init(AtkComponentIface *iface);
// A window: screen readers follow the window the user is in through its activate and
// deactivate signals (window:activate on the bus), and take events from that window's
// application.
static void loom_a11y_frame_window_init(AtkWindowIface *iface) {}
G_DEFINE_TYPE_WITH_CODE(LoomA11yFrame, loom_a11y_frame, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, loom_a11y_frame_component_init)
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, loom_a11y_frame_window_init))

static gint loom_a11y_frame_n_children(AtkObject *o)
{
    return (gint)bus_children.size() + (bus_announcer ? 1 : 0);
}

static AtkObject *loom_a11y_frame_ref_child(AtkObject *o, gint i)
{
    if (i >= 0 && (size_t)i < bus_children.size()) return (AtkObject *)g_object_ref(bus_children[i]);
    if (bus_announcer && (size_t)i == bus_children.size()) return (AtkObject *)g_object_ref(bus_announcer);
    return nullptr;
}

static gint loom_a11y_frame_index(AtkObject *o)
{
    return 0;
}

static AtkStateSet *loom_a11y_frame_states(AtkObject *o)
{
    AtkStateSet *set = ATK_OBJECT_CLASS(loom_a11y_frame_parent_class)->ref_state_set(o);
    AtkStateType states[] = {ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE};
    for (AtkStateType s : states) atk_state_set_add_state(set, s);
    if (bus_active) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
    return set;
}

static void loom_a11y_frame_get_extents(AtkComponent *c, gint *x, gint *y, gint *w, gint *h, AtkCoordType type)
{
    *x = *y = *w = *h = 0;
    if (type == ATK_XY_SCREEN) a11ybus_window_origin(x, y);
    if (bus_window) SDL_GetWindowSize(bus_window, w, h);
}

static void loom_a11y_frame_component_init(AtkComponentIface *iface)
{
    iface->get_extents = loom_a11y_frame_get_extents;
}

static void loom_a11y_frame_class_init(LoomA11yFrameClass *klass)
{
    AtkObjectClass *atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = loom_a11y_frame_n_children;
    atk->ref_child = loom_a11y_frame_ref_child;
    atk->get_index_in_parent = loom_a11y_frame_index;
    atk->ref_state_set = loom_a11y_frame_states;
}

static void loom_a11y_frame_init(LoomA11yFrame *f) {}

struct LoomA11yRoot {
    AtkObject parent;
};
struct LoomA11yRootClass {
    AtkObjectClass parent_class;
};
G_DEFINE_TYPE(LoomA11yRoot, loom_a11y_root, ATK_TYPE_OBJECT)

static gint loom_a11y_root_n_children(AtkObject *o)
{
    return bus_frame ? 1 : 0;
}

static AtkObject *loom_a11y_root_ref_child(AtkObject *o, gint i)
{
    return i == 0 && bus_frame ? (AtkObject *)g_object_ref(bus_frame) : nullptr;
}

static void loom_a11y_root_class_init(LoomA11yRootClass *klass)
{
    ATK_OBJECT_CLASS(klass)->get_n_children = loom_a11y_root_n_children;
    ATK_OBJECT_CLASS(klass)->ref_child = loom_a11y_root_ref_child;
}

static void loom_a11y_root_init(LoomA11yRoot *r) {}

// ATK finds the application through its utility class.
static AtkObject *a11ybus_get_root()
{
    return bus_root;
}

static const gchar *a11ybus_toolkit_name()
{
    return "Quillmoss Loom";
}

static const gchar *a11ybus_toolkit_version()
{
    return "1";
}

// The bridge asks the toolkit for window events by the names "window:activate" and the like;
// ATK's own listener takes "toolkit:type:signal" names of GObject signals. A window's event is
// the AtkWindow signal of that name, which the frame emits.
static guint (*atk_add_listener)(GSignalEmissionHook listener, const gchar *event_type);

static guint a11ybus_add_listener(GSignalEmissionHook listener, const gchar *event_type)
{
    if (!atk_add_listener) return 0;
    if (event_type && g_str_has_prefix(event_type, "window:")) {
        gchar *signal = g_strconcat("Atk:AtkWindow:", event_type + 7, nullptr);
        guint id = atk_add_listener(listener, signal);
        g_free(signal);
        return id;
    }
    return atk_add_listener(listener, event_type);
}

// ---- views to objects -----------------------------------------------------------------------

static bool a11ybus_box_of(const a11y_view &v, AtkRectangle *box)
{
    AtkRectangle b = {(gint)v.x, (gint)v.y, (gint)v.w, (gint)v.h};
    bool changed = b.x != box->x || b.y != box->y || b.width != box->width || b.height != box->height;
    *box = b;
    return changed;
}

static void a11ybus_update(AtkObject *o, const a11y_view &v, bool announce)
{
    LoomA11yView *lv = LOOM_A11Y_VIEW(o);
    AtkRole role = v.role == A11Y_ROLE_BUTTON ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_LABEL;
    lv->button = v.role == A11Y_ROLE_BUTTON;
    if (atk_object_get_role(o) != role) atk_object_set_role(o, role);
    const gchar *name = atk_object_get_name(o);
    if (!name || v.label != name) atk_object_set_name(o, v.label.c_str());
    AtkRectangle box = lv->box;
    if (a11ybus_box_of(v, &lv->box) && announce) {
        box = lv->box;
        g_signal_emit_by_name(o, "bounds-changed", &box);
    }
}

static AtkObject *a11ybus_new_view(const a11y_view &v)
{
    AtkObject *o = (AtkObject *)g_object_new(loom_a11y_view_get_type(), nullptr);
    LOOM_A11Y_VIEW(o)->view_id = g_strdup(v.id.c_str());
    atk_object_set_parent(o, bus_frame);
    a11ybus_update(o, v, false);
    return o;
}

static void a11ybus_set_focus(const std::string &id)
{
    for (AtkObject *o : bus_children) {
        LoomA11yView *lv = LOOM_A11Y_VIEW(o);
        bool want = id == lv->view_id;
        if ((bool)lv->focused == want) continue;
        lv->focused = want;
        atk_object_notify_state_change(o, ATK_STATE_FOCUSED, want);
    }
}

// The announcement leaves the tree (and the bus).
static void a11ybus_remove_announcement()
{
    if (!bus_announcer) return;
    gint index = (gint)bus_children.size();
    AtkObject *old = bus_announcer;
    bus_announcer = nullptr;
    g_signal_emit_by_name(bus_frame, "children-changed::remove", index, old);
    g_object_unref(old);
}

// An announcement is a notification object under the frame, which replaces the previous one:
// screen readers (Orca) speak a notification when it starts showing. It stays a few seconds,
// long enough for them to read it, then goes.
static void a11ybus_announce(const std::string &text)
{
    if (SDL_GetTicks64() - bus_started_at < A11YBUS_SETTLE_MS) {
        bus_held_announcement = text;
        return;
    }
    a11ybus_remove_announcement();
    AtkObject *o = (AtkObject *)g_object_new(loom_a11y_view_get_type(), nullptr);
    LOOM_A11Y_VIEW(o)->view_id = g_strdup("");
    atk_object_set_parent(o, bus_frame);
    atk_object_set_role(o, ATK_ROLE_NOTIFICATION);
    atk_object_set_name(o, text.c_str());
    bus_announcer = o;
    bus_announced_at = SDL_GetTicks64();
    g_signal_emit_by_name(bus_frame, "children-changed::add", (gint)bus_children.size(), o);
    atk_object_notify_state_change(o, ATK_STATE_SHOWING, TRUE);
}

// Whether the user is in the game's window. Without a window system that gives focus (SDL's
// dummy and offscreen drivers) the game's window is the only one, and counts as the one.
static bool a11ybus_window_active(SDL_Window *window)
{
    if (!window || (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN)) return false;
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) return true;
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && (!SDL_strcmp(driver, "dummy") || !SDL_strcmp(driver, "offscreen"));
}

// window:activate when the user comes to the window, window:deactivate when they leave.
static void a11ybus_follow_activation(SDL_Window *window)
{
    if (SDL_GetTicks64() - bus_started_at < A11YBUS_SETTLE_MS) return;
    if (!bus_held_announcement.empty()) {
        // After the window's activation: screen readers speak what comes from the active window.
        std::string text;
        text.swap(bus_held_announcement);
        a11ybus_follow_activation(window);
        a11ybus_announce(text);
        return;
    }
    bool active = a11ybus_window_active(window);
    if (active == bus_active) return;
    bus_active = active;
    atk_object_notify_state_change(bus_frame, ATK_STATE_ACTIVE, active);
    g_signal_emit_by_name(bus_frame, active ? "activate" : "deactivate");
}

// The listener of the views: every change of a sync becomes its bus event.
static void a11ybus_apply(const std::vector<a11y_view> &views, const a11y_sync &sync)
{
    if (bus_state != BUS_PUBLISHING) return;
    // One pass over the changes and one over the views: O(views + changes) per sync.
    std::unordered_map<std::string, a11y_change_kind> kinds;
    for (const a11y_change &c : sync.changes) kinds[c.id] = c.kind;
    std::vector<std::pair<gint, AtkObject *>> gone;
    for (size_t i = 0; i < bus_children.size(); i++) {
        auto k = kinds.find(LOOM_A11Y_VIEW(bus_children[i])->view_id);
        if (k != kinds.end() && k->second == A11Y_REMOVED) gone.push_back({(gint)i, bus_children[i]});
    }
    for (auto &g : gone) bus_objects.erase(LOOM_A11Y_VIEW(g.second)->view_id);
    std::vector<std::pair<gint, AtkObject *>> added;
    std::vector<AtkObject *> next;
    next.reserve(views.size());
    for (const a11y_view &v : views) {
        auto it = bus_objects.find(v.id);
        AtkObject *o = it == bus_objects.end() ? nullptr : it->second;
        if (!o) {
            o = a11ybus_new_view(v);
            bus_objects[v.id] = o;
            added.push_back({(gint)next.size(), o});
        } else {
            auto k = kinds.find(v.id);
            if (k != kinds.end() && k->second == A11Y_CHANGED) a11ybus_update(o, v, true);
        }
        next.push_back(o);
    }
    bus_children = std::move(next);
    // Removals from the last old place to the first, so every index names the place it had.
    for (auto g = gone.rbegin(); g != gone.rend(); ++g) {
        g_signal_emit_by_name(bus_frame, "children-changed::remove", g->first, g->second);
        g_object_unref(g->second);
    }
    for (auto &a : added) g_signal_emit_by_name(bus_frame, "children-changed::add", a.first, a.second);
    for (const a11y_notice &n : sync.notices) {
        if (n.kind == A11Y_NOTICE_LAYOUT) g_signal_emit_by_name(bus_frame, "visible-data-changed");
        else if (n.kind == A11Y_NOTICE_FOCUS) a11ybus_set_focus(n.text);
        else if (n.kind == A11Y_NOTICE_ANNOUNCE) a11ybus_announce(n.text);
    }
}

// ---- the bus --------------------------------------------------------------------------------

static void a11ybus_on_closed(GDBusConnection *, gboolean, GError *, gpointer)
{
    bus_closed = true;
}

// A private connection to a message bus: one that closes must not end the process (GLib's
// shared bus connections would).
static GDBusConnection *a11ybus_open(const gchar *address, const char *missing, std::string *why)
{
    GError *err = nullptr;
    GDBusConnection *c = nullptr;
    if (address)
        c = g_dbus_connection_new_for_address_sync(
            address, (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
    if (!c) {
        *why = err ? err->message : missing;
        g_clear_error(&err);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
}

// Our own connection to the accessibility bus, whose address the session bus gives.
static bool a11ybus_connect_watch(std::string *why)
{
    GError *err = nullptr;
    gchar *session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!session_address) {
        *why = err ? err->message : "no session bus";
        g_clear_error(&err);
        return false;
    }
    GDBusConnection *session = a11ybus_open(session_address, "no session bus", why);
    g_free(session_address);
    if (!session) return false;
    GVariant *reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
    g_dbus_connection_close_sync(session, nullptr, nullptr);
    g_object_unref(session);
    if (!reply) {
        *why = err ? err->message : "no accessibility bus";
        g_clear_error(&err);
        return false;
    }
    const gchar *address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    bus_watch = a11ybus_open(address, "the accessibility bus refused us", why);
    g_variant_unref(reply);
    if (!bus_watch) return false;
    bus_closed = false;
    g_signal_connect(bus_watch, "closed", G_CALLBACK(a11ybus_on_closed), nullptr);
    return true;
}

static void a11ybus_make_objects()
{
    if (bus_root) return;
    // ATK's utility class is where a toolkit tells ATK its root.
    AtkUtilClass *util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = a11ybus_get_root;
    util->get_toolkit_name = a11ybus_toolkit_name;
    util->get_toolkit_version = a11ybus_toolkit_version;
    if (util->add_global_event_listener != a11ybus_add_listener) atk_add_listener = util->add_global_event_listener;
    util->add_global_event_listener = a11ybus_add_listener;
    g_type_default_interface_ref(ATK_TYPE_WINDOW);   // its signals exist before the bridge looks them up
    bus_root = (AtkObject *)g_object_new(loom_a11y_root_get_type(), nullptr);
    atk_object_set_role(bus_root, ATK_ROLE_APPLICATION);
    atk_object_set_name(bus_root, bus_app_name.c_str());
    bus_frame = (AtkObject *)g_object_new(loom_a11y_frame_get_type(), nullptr);
    atk_object_set_role(bus_frame, ATK_ROLE_FRAME);
    atk_object_set_parent(bus_frame, bus_root);
}

static void a11ybus_drop_objects()
{
    for (AtkObject *o : bus_children) g_object_unref(o);
    bus_children.clear();
    bus_objects.clear();
    if (bus_announcer) g_object_unref(bus_announcer);
    bus_announcer = nullptr;
    bus_active = false;
}

static void a11ybus_start()
{
    std::string why;
    if (!a11ybus_connect_watch(&why)) {
        log_warn("A11y", "No accessibility bus (%s); the accessibility views are not published.", why.c_str());
        bus_state = BUS_GIVEN_UP;
        return;
    }
    a11ybus_make_objects();
    const char *title = bus_window ? SDL_GetWindowTitle(bus_window) : nullptr;
    atk_object_set_name(bus_frame, title && *title ? title : bus_app_name.c_str());
    if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
        log_warn("A11y", "The accessibility bridge did not start; the accessibility views are not published.");
        g_object_unref(bus_watch);
        bus_watch = nullptr;
        bus_state = BUS_GIVEN_UP;
        return;
    }
    bus_state = BUS_PUBLISHING;
    bus_started_at = SDL_GetTicks64();
    bus_held_announcement.clear();
    // Views that exist already are published as if they had just been added.
    a11y_sync all;
    for (const a11y_view &v : a11yviews_views()) all.changes.push_back({A11Y_ADDED, v.id});
    a11ybus_apply(a11yviews_views(), all);
    a11yviews_set_listener(a11ybus_apply);
    log_info("A11y", "Publishing the accessibility views on the accessibility bus.");
}

static void a11ybus_stop(const char *line)
{
    a11yviews_set_listener(nullptr);
    atk_bridge_adaptor_cleanup();
    a11ybus_drop_objects();
    if (bus_watch) {
        g_object_unref(bus_watch);
        bus_watch = nullptr;
    }
    if (line) log_warn("A11y", "%s", line);
}

void a11ybus_frame(SDL_Window *window)
{
    bus_window = window;
    bool wanted = a11yviews_screen_reader_on();
    if (!wanted) {
        // Turning the cvar off stops publishing; turning it on again tries the bus again.
        if (bus_state == BUS_PUBLISHING) a11ybus_stop(nullptr);
        bus_state = BUS_OFF;
        return;
    }
    if (bus_state == BUS_OFF) a11ybus_start();
    if (bus_state != BUS_PUBLISHING) return;
    a11ybus_follow_activation(window);
    if (bus_announcer && SDL_GetTicks64() - bus_announced_at >= A11YBUS_ANNOUNCEMENT_MS) a11ybus_remove_announcement();
    for (int i = 0; i < A11YBUS_DISPATCH_PER_FRAME && g_main_context_iteration(nullptr, FALSE); i++) {
    }
    if (bus_closed) {
        bus_state = BUS_GIVEN_UP;
        a11ybus_stop("The accessibility bus went away; the accessibility views are no longer published.");
    }
}

void a11ybus_quit()
{
    if (bus_state == BUS_PUBLISHING) a11ybus_stop(nullptr);
    bus_state = BUS_OFF;
}
