// The render thread's accessibility views: the diff between syncs, the notices, cleaned texts,
// the bounds on bad input, the activation list and its separator, and the scene records that
// feed the model.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/scene_format.h"
#include "scene/threadstream.h"
#include "app/simulation.h"
#include "host/log.h"
#include "platform/a11y_views.h"
#include "render/render_context.h"
#include "render/scene_interpreter.h"

namespace {

// Fills the brace list in the field order id, text, trait, target, x, y, w, h. Here target is the
// last parameter, so a case that needs one must spell out the four numbers first, as the
// notification n1 does with 0, 0, 0, 0, "c".
a11y_info info(const char *id, const char *text, const char *trait, float x = 0, float y = 0, float w = 10, float h = 10,
               const char *target = "")
{
    return a11y_info{id, text, trait, target, x, y, w, h};
}

// "+a ~b -c | layout focus:a say:hello"
std::string describe(const a11y_sync &s)
{
    std::string out;
    // Changes are printed in list order, so comparing the text pins the order in which the diff
    // reports them as well as their kinds.
    for (const a11y_change &c : s.changes) {
        if (!out.empty()) out += " ";
        // Whatever is neither added nor changed prints as "-", so a further change kind would read
        // as a removal here.
        out += (c.kind == A11Y_ADDED ? "+" : c.kind == A11Y_CHANGED ? "~" : "-") + c.id;
    }
    // The bar is written even when there are no changes, which is why a sync that did nothing
    // reads " |" with a leading space.
    out += " |";
    for (const a11y_notice &n : s.notices) {
        if (n.kind == A11Y_NOTICE_LAYOUT) out += " layout";
        if (n.kind == A11Y_NOTICE_FOCUS) out += " focus:" + n.text;
        if (n.kind == A11Y_NOTICE_ANNOUNCE) out += " say:" + n.text;
    }
    return out;
}

// "a(button 'Play' 1,2,3,4) b(text ...)"
std::string describe(const std::vector<a11y_view> &views)
{
    std::string out;
    // Only the bracketed part goes through this buffer. SDL_snprintf cuts it at 95 characters plus
    // the terminator, so a very long label loses its tail and the coordinates behind it. The id is
    // joined on outside the buffer and stays whole.
    char buf[96];
    for (const a11y_view &v : views) {
        // The %g conversions drop trailing zeros, so 10.0 prints as 10 and the expected strings
        // can use plain integers.
        SDL_snprintf(buf, sizeof buf, "(%s '%s' %g,%g,%g,%g)", v.role == A11Y_ROLE_BUTTON ? "button" : "text", v.label.c_str(),
                     v.x, v.y, v.w, v.h);
        if (!out.empty()) out += " ";
        out += v.id + buf;
    }
    return out;
}

// The steps form one history: each is compared with the views the step before it left behind. They
// can't be reordered or dropped alone. "~a" for the duplicate id, for example, is expected only
// because the previous step turned a into a text.
TEST(A11yViews, SyncsDiffTheViewsAndRaiseTheNotices)
{
    struct Step {
        const char *what;
        std::vector<a11y_info> infos;
        // The expected sync text holds just what this step changed, while the views text below
        // holds the complete state after it.
        const char *sync;
        const char *views;
    } steps[] = {
        {"two new elements: a button and a static text, one layout notice",
         {info("a", "Play", "button", 1, 2, 30, 10), info("b", "Score", "label", 1, 20, 30, 10)},
         "+a +b | layout", "a(button 'Play' 1,2,30,10) b(text 'Score' 1,20,30,10)"},
        {"the same two again: nothing", {info("a", "Play", "button", 1, 2, 30, 10), info("b", "Score", "label", 1, 20, 30, 10)},
         " |", "a(button 'Play' 1,2,30,10) b(text 'Score' 1,20,30,10)"},
        {"a moves and b is relabelled: changes without a layout notice",
         {info("a", "Play", "button", 5, 2, 30, 10), info("b", "Score 1", "label", 1, 20, 30, 10)}, "~a ~b |",
         "a(button 'Play' 5,2,30,10) b(text 'Score 1' 1,20,30,10)"},
        {"b dropped, c added, b's trait no longer matters", {info("a", "Play", "button", 5, 2, 30, 10), info("c", "Quit", "button")},
         "-b +c | layout", "a(button 'Play' 5,2,30,10) c(button 'Quit' 0,0,10,10)"},
        {"a kept view whose trait changes takes the new role", {info("a", "Play", "label", 5, 2, 30, 10), info("c", "Quit", "button")},
         "~a |", "a(text 'Play' 5,2,30,10) c(button 'Quit' 0,0,10,10)"},
        {"a duplicate id: the later element wins, the view keeps its place",
         {info("c", "Quit", "button"), info("a", "old", "label"), info("a", "Play", "button", 5, 2, 30, 10)}, "~a |",
         "a(button 'Play' 5,2,30,10) c(button 'Quit' 0,0,10,10)"},
        {"notifications: a target focuses its view, no target is announced, neither becomes a view",
         {info("a", "Play", "button", 5, 2, 30, 10), info("c", "Quit", "button"), info("n1", "", "notification", 0, 0, 0, 0, "c"),
          info("n2", "Saved", "notification"), info("n3", "", "notification", 0, 0, 0, 0, "missing")},
         " | focus:c say:Saved", "a(button 'Play' 5,2,30,10) c(button 'Quit' 0,0,10,10)"},
        {"listed again, a notification acts again", {info("a", "Play", "button", 5, 2, 30, 10), info("c", "Quit", "button"),
          info("n2", "Saved", "notification")},
         " | say:Saved", "a(button 'Play' 5,2,30,10) c(button 'Quit' 0,0,10,10)"},
        {"a view whose id turns into a notification is removed", {info("a", "Play", "button", 5, 2, 30, 10), info("c", "Gone", "notification")},
         "-c | layout say:Gone", "a(button 'Play' 5,2,30,10)"},
        {"no elements: every view goes", {}, "-a | layout", ""},
        {"still none: nothing", {}, " |", ""},
    };
    // Declared outside the loop because it is the old state that the next diff starts from.
    std::vector<a11y_view> views;
    for (const Step &s : steps) {
        // The diff updates the vector in place and returns the difference. Both are checked, since
        // a right report with a wrong vector would only show up one step later.
        a11y_sync sync = a11yviews_diff(&views, s.infos);
        EXPECT_EQ(describe(sync), s.sync) << s.what;
        EXPECT_EQ(describe(views), s.views) << s.what;
    }
}

// Control characters, including the two-byte C1 kind, become one space each. A byte that isn't
// valid UTF-8 becomes U+FFFD, which is the three bytes EF BF BD: the cut-off E2 82 gives two of
// them and the surrogate ED A0 80 gives three.
TEST(A11yViews, TextsBecomePrintableUtf8CutAtACharacter)
{
    struct Case {
        // A std::string rather than a C string, so that the NUL case can carry all six of its
        // bytes.
        std::string in;
        // The limit counts bytes, not characters. The five bytes of "caf\xC3\xA9" at a limit of 4
        // leave "caf", because the last character needs two bytes and only one is left. A
        // four-byte character at a limit of 4 just fits, and the "!" after it goes.
        size_t max;
        std::string out;
    } cases[] = {
        {"Play", 512, "Play"},
        {"two\nlines\tand\x1b[31m", 512, "two lines and [31m"},
        {std::string("nul\0in", 6), 512, "nul in"},
        {"C1 \xC2\x85 next", 512, "C1   next"},
        {"bad \xFF byte", 512, "bad \xEF\xBF\xBD byte"},
        {"cut \xE2\x82", 512, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", 512, "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", 512, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xC3\xA9", 512, "caf\xC3\xA9"},
        {"caf\xC3\xA9", 4, "caf"},
        {"\xF0\x9F\x8E\xAE!", 4, "\xF0\x9F\x8E\xAE"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(a11yviews_clean_text(c.in.data(), c.in.size(), c.max), c.out) << c.in;
}

// Copies the ids out of a joined list, so the result stays valid when the test fills the same
// buffer again.
std::vector<std::string> walk(const char *list)
{
    std::vector<std::string> ids;
    // A null previous id asks for the first one. After that each returned pointer is handed back
    // to find its successor, so the list must stay unchanged during the walk.
    for (const char *id = a11yviews_next_id(list, nullptr); id; id = a11yviews_next_id(list, id)) ids.push_back(id);
    return ids;
}

TEST(A11yViews, JoinedIdsKeepASeparator)
{
    char one[64], two[64];
    size_t taken = 0;
    ASSERT_EQ(a11yviews_join_ids({"ab", "c"}, one, sizeof one, &taken), 2u);
    ASSERT_EQ(a11yviews_join_ids({"a", "bc"}, two, sizeof two, &taken), 2u);
    // Six bytes are taken by length, so the comparison carries on past a NUL. Run together without
    // a separator, both lists would read "abc" and the two could not be told apart.
    EXPECT_NE(std::string(one, 6), std::string(two, 6));
    EXPECT_EQ(walk(one), (std::vector<std::string>{"ab", "c"}));
    EXPECT_EQ(walk(two), (std::vector<std::string>{"a", "bc"}));

    // Ids that do not fit whole wait; an empty id or one that can never fit is dropped.
    char small[8];
    // The return value counts the ids written, while taken counts the ids used up. The empty id is
    // dropped and "abcd" is written, giving 1 and 2. "efgh" would fit an empty buffer, so it stays
    // for a later call and stops this one.
    EXPECT_EQ(a11yviews_join_ids({"", "abcd", "efgh", "toolongforit"}, small, sizeof small, &taken), 1u);
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(walk(small), (std::vector<std::string>{"abcd"}));
    EXPECT_EQ(a11yviews_join_ids({"toolongforit"}, small, sizeof small, &taken), 0u);
    // Nothing was written, yet the id counts as taken. A caller that removes the taken ids
    // therefore gets past it instead of meeting it at the head of the list each time.
    EXPECT_EQ(taken, 1u);
    // The buffer held "abcd" before this call, so an empty walk shows that joining nothing still
    // leaves a proper empty list.
    EXPECT_EQ(walk(small), (std::vector<std::string>{}));
}

// The accessibility model is reached through free functions without a handle, so its state is
// shared by the whole process. It is reset on both sides of a test to keep views and presses from
// reaching the next one.
class A11yModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log_init());
        a11yviews_reset();
    }
    void TearDown() override
    {
        a11yviews_reset();
        // Detaching hands the queued entries to the caller, who has to free them; this is done
        // before the log shuts down.
        log_free_entries(log_detach_queue());
        log_quit();
    }
    // Measures each string for the native call. A null pointer is passed with length -1, which
    // keeps an absent string apart from an empty one of length 0. The target is absent in every
    // call made through here.
    void queue(const char *id, const char *text, const char *trait, float x = 0, float y = 0, float w = 10, float h = 10)
    {
        a11yviews_queue(id, id ? (int32_t)SDL_strlen(id) : -1, text, text ? (int32_t)SDL_strlen(text) : -1, trait,
                        trait ? (int32_t)SDL_strlen(trait) : -1, nullptr, -1, x, y, w, h);
    }
};

TEST_F(A11yModel, EveryPressComesBackOnceInTheOrderPressed)
{
    // What is queued between begin and end forms one complete listing. The ids are chosen so that
    // "ab" with "c" and "a" with "bc" would look alike if joined without a separator.
    a11yviews_begin();
    queue("ab", "first", "button");
    queue("c", "second", "button");
    queue("a", "third", "button");
    queue("bc", "fourth", "button");
    a11yviews_end();
    char list[256];
    EXPECT_EQ(a11yviews_pop_activation(list, sizeof list), 0u) << "nothing pressed";
    // "abc" is no view's id, and a press that names no view is refused rather than matched in
    // part.
    EXPECT_FALSE(a11yviews_press("abc"));
    EXPECT_TRUE(a11yviews_press("c"));
    EXPECT_TRUE(a11yviews_press("ab"));
    EXPECT_TRUE(a11yviews_press("c"));   // the same view twice is two presses
    EXPECT_EQ(a11yviews_pop_activation(list, sizeof list), 3u);
    EXPECT_EQ(walk(list), (std::vector<std::string>{"c", "ab", "c"}));
    EXPECT_EQ(a11yviews_pop_activation(list, sizeof list), 0u) << "a press is handed out once";

    // A press whose view went before the poll still happened.
    EXPECT_TRUE(a11yviews_press("a"));
    // This listing has only "ab", so the view of "a" goes away while its press is still waiting to
    // be polled.
    a11yviews_begin();
    queue("ab", "first", "button");
    a11yviews_end();
    EXPECT_EQ(a11yviews_pop_activation(list, sizeof list), 1u);
    EXPECT_EQ(walk(list), (std::vector<std::string>{"a"}));

    // Presses that do not fit wait for the next poll, in order; past the bound they are dropped.
    for (int i = 0; i < A11YVIEWS_MAX_PRESSES + 10; i++) EXPECT_TRUE(a11yviews_press("ab"));
    // Eight bytes hold only a few ids at a time, which forces many polls to empty the queue.
    char small[8];
    size_t handed = 0;
    // Adds up the ids returned by each poll until one returns 0. The ten presses beyond the bound
    // were accepted with true above, yet they don't appear in the sum.
    for (size_t n; (n = a11yviews_pop_activation(small, sizeof small)) != 0;) handed += n;
    EXPECT_EQ(handed, (size_t)A11YVIEWS_MAX_PRESSES);
}

// Game units to window coordinates: a 1280x720 game in windows of other sizes, letterboxed,
// in HD (the game area scaled and offset inside a native picture the size of the output), and
// with twice the pixels of the window's points.
TEST(A11yViews, ViewsArePlacedInTheWindowAndFollowItsSize)
{
    // Worked rows: at 1024 of 1280 the factor is 0.8, so 100, 260, 200, 60 become 80, 208, 160,
    // 48. With scale 1.5 and an offset of 100, x is 100 * 1.5 + 100 = 250 and y is 260 * 1.5 =
    // 390. With scale 2 and two pixels to a point, the two factors cancel out.
    struct place_case {
        const char *what;
        a11y_window_geometry g;
        float x, y, w, h;   // where the game's (100, 260, 200, 60) lands
    } cases[] = {
        {"HD off, 1024x576", {0, 0, 1024, 576, 1280, 720, 1, 0, 0, 1024, 576, 1024, 576}, 80, 208, 160, 48},
        {"HD off, the window's own size", {0, 0, 1280, 720, 1280, 720, 1, 0, 0, 1280, 720, 1280, 720}, 100, 260, 200, 60},
        {"HD off, letterboxed above and below", {0, 140, 1280, 720, 1280, 720, 1, 0, 0, 1280, 1000, 1280, 1000}, 100, 400, 200, 60},
        {"HD on, scale 1.5 and a bar on the left", {0, 0, 2120, 1080, 2120, 1080, 1.5f, 100, 0, 2120, 1080, 2120, 1080}, 250, 390, 300, 90},
        {"HD on, twice the pixels of the points", {0, 0, 2560, 1440, 2560, 1440, 2, 0, 0, 2560, 1440, 1280, 720}, 100, 260, 200, 60},
        {"nothing known yet: unchanged", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 100, 260, 200, 60},
    };
    for (const place_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<a11y_view> views;
        a11yviews_diff(&views, {info("play", "Play", "button", 100, 260, 200, 60)}, a11yviews_window_map(c.g));
        // Fatal, because the lines below index the first view.
        ASSERT_EQ(views.size(), 1u);
        EXPECT_FLOAT_EQ(views[0].x, c.x);
        EXPECT_FLOAT_EQ(views[0].y, c.y);
        EXPECT_FLOAT_EQ(views[0].w, c.w);
        EXPECT_FLOAT_EQ(views[0].h, c.h);
    }
    // A new window size moves every view (reported as changed) without a new sync, and an
    // unchanged one moves none.
    std::vector<a11y_view> views;
    a11yviews_diff(&views, {info("play", "Play", "button", 100, 260, 200, 60), info("t", "T", "label", 0, 0, 0, 0)},
                   a11yviews_window_map(cases[1].g));
    // Only "play" is reported: "t" has an all-zero rectangle that this map leaves where it is, and
    // a view whose numbers stay equal isn't a change.
    EXPECT_EQ(describe(a11yviews_place(&views, a11yviews_window_map(cases[0].g))), "~play |");
    EXPECT_EQ(describe(views), "play(button 'Play' 80,208,160,48) t(text 'T' 0,0,0,0)");
    // Placing works from the game's own rectangle, not from the last window one. Scaling the
    // placed x of 80 once more would give 64 and report a change.
    EXPECT_EQ(describe(a11yviews_place(&views, a11yviews_window_map(cases[0].g))), " |");
    // The same element listed again keeps its place in the window.
    EXPECT_EQ(describe(a11yviews_diff(&views, {info("play", "Play", "button", 100, 260, 200, 60), info("t", "T", "label", 0, 0, 0, 0)},
                                      a11yviews_window_map(cases[0].g))),
              " |");
}

TEST_F(A11yModel, BadInputStaysBoundedAndLeavesNoStaleViews)
{
    // Ten thousand nodes: the first A11YVIEWS_MAX_NODES become views, the rest are logged once.
    for (int round = 0; round < 2; round++) {
        // Both rounds list the same ids with the same texts and rectangles, so the second round
        // has no views to add or remove and raises no layout notice.
        a11yviews_begin();
        char id[16];
        for (int i = 0; i < 10000; i++) {
            SDL_snprintf(id, sizeof id, "n%d", i);
            queue(id, "x", "label", (float)i, 0, 1, 1);
        }
        // Notifications past the crowd still act, up to their own bound.
        for (int i = 0; i < 20; i++) queue("note", "Saved", "notification");
        a11yviews_end();
        ASSERT_EQ(a11yviews_views().size(), (size_t)A11YVIEWS_MAX_NODES);
        // The ids count from n0, so the last one kept is one below the bound, and the earliest
        // nodes win over the later ones.
        EXPECT_EQ(a11yviews_views().back().id, "n1023");
        // Everything before the bar is skipped, since the first round reports over a thousand
        // added views there. The twenty notifications share one id and are expected to speak once.
        EXPECT_EQ(describe(a11yviews_last_sync()).substr(describe(a11yviews_last_sync()).find('|')),
                  round == 0 ? "| layout say:Saved" : "| say:Saved");
    }
    int warnings = 0;
    // The detached list belongs to the test, which walks it by its next pointers and then frees
    // it.
    log_entry *entries = log_detach_queue();
    for (log_entry *e = entries; e; e = e->next)
        if (SDL_strstr(e->text, "left out")) warnings++;
    log_free_entries(entries);
    EXPECT_EQ(warnings, 1) << "logged once while it lasts";

    // Nodes without size or with nonsense numbers, absent texts, an id with a NUL, a long text.
    std::string long_text(5000, 'a');
    a11yviews_begin();
    queue("nosize", "No size", "label", 3, 4, 0, 0);
    // Neither text nor trait is given and no number is usable: the view is expected to be a text
    // with an empty label and a rectangle of zeros.
    queue("nan", nullptr, nullptr, NAN, INFINITY, -5, NAN);
    // Calls the native function directly, because the helper measures with SDL_strlen and would
    // stop at the NUL after three bytes. The count of three views further down shows that this
    // node was left out.
    a11yviews_queue("nul\0id", 6, "x", 1, "button", 6, nullptr, -1, 0, 0, 1, 1);
    queue("long", long_text.c_str(), "label");
    a11yviews_end();
    std::string start = "nosize(text 'No size' 3,4,0,0) nan(text '' 0,0,0,0) long(text 'aaaa";
    // Only the beginning is compared, because describe cuts the long label and its coordinates.
    EXPECT_EQ(describe(a11yviews_views()).substr(0, start.size()), start);
    EXPECT_EQ(a11yviews_views().size(), 3u);
    EXPECT_EQ(a11yviews_views()[2].label.size(), (size_t)A11YVIEWS_MAX_TEXT);

    // A node that changes every frame is changed every frame, never duplicated.
    for (int frame = 0; frame < 5; frame++) {
        a11yviews_begin();
        std::string text = "tick " + std::to_string(frame);
        queue("moving", text.c_str(), "button", (float)frame, 0, 10, 10);
        a11yviews_end();
        ASSERT_EQ(a11yviews_views().size(), 1u);
        EXPECT_EQ(a11yviews_views()[0].label, text);
        // The first frame also removes the three views of the listing before it. From then on text
        // and x change together, and that is still a single change for the view.
        EXPECT_EQ(describe(a11yviews_last_sync()), frame == 0 ? "-nosize -nan -long +moving | layout" : "~moving |");
    }
}

// A scene holding one accessibility record as the runtime packs it.
void pack_a11y_record(ThreadStream *s, const std::vector<std::vector<const char *>> &nodes, int32_t count_override = -1)
{
    // The order is tag, count, then for each node four buffers (id, text, trait, target) and four
    // floats. The reader takes the values in this same order, so a change here has to be made
    // there too.
    threadstream_pack_int(s, SCENE_TAG_A11Y_NODES);
    // An override lets the record announce more nodes than it carries, as a scene that was cut
    // short would.
    threadstream_pack_int(s, count_override >= 0 ? count_override : (int32_t)nodes.size());
    for (const auto &n : nodes) {
        for (int k = 0; k < 4; k++) threadstream_pack_buffer(s, n[k], n[k] ? (uint32_t)SDL_strlen(n[k]) : 0);
        // Every node gets the rectangle 10, 20, 30, 40, which is why the expected views share
        // those numbers.
        for (int k = 0; k < 4; k++) threadstream_pack_float(s, 10.0f * (k + 1));
    }
}

// The cases run in order on one model: the empty record has something to remove only because the
// case before it left two views. The last case announces three nodes and carries one, so reading
// runs out after "play".
TEST_F(A11yModel, SceneRecordsFeedTheModel)
{
    render_context *ctx = new render_context();
    struct Case {
        const char *what;
        std::vector<std::vector<const char *>> nodes;
        int32_t count;
        const char *views;
    } cases[] = {
        {"two nodes", {{"play", "Play", "button", nullptr}, {"title", "Title", "label", ""}}, -1,
         "play(button 'Play' 10,20,30,40) title(text 'Title' 10,20,30,40)"},
        {"an empty record removes every view", {}, -1, ""},
        {"a record cut short still syncs what it had", {{"play", "Play", "button", nullptr}}, 3,
         "play(button 'Play' 10,20,30,40)"},
    };
    for (const Case &c : cases) {
        ThreadStream *scene = threadstream_allocate();
        // The header has to come before any record in the stream.
        scene_write_header(scene);
        pack_a11y_record(scene, c.nodes, c.count);
        draw_scene(ctx, scene, false);
        EXPECT_EQ(describe(a11yviews_views()), c.views) << c.what;
        threadstream_free(scene);
    }
    delete ctx;
}

}  // namespace
