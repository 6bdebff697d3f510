// The game record that modules read, and its small accessors. It calls no module: what fills
// the record (VM boot, the runtime's texture atlas) lives in app/simulation.
#include "host/game.h"

#include <stb_ds.h>

#include "host/ruby_call.h"

game current_game;

struct hd_atlas_map_item {
    char *key;
    hd_atlas_entry value;
};

static hd_atlas_map_item *hd_atlas_map;

mrb_value game_call_runtime(mrb_sym method, mrb_int argc, const mrb_value *argv)
{
    if (!current_game.mrb || mrb_nil_p(current_game.runtime)) return mrb_nil_value();
    return ruby_call(current_game.mrb, current_game.runtime, method, argc, argv);
}

// ---- HD texture atlas map ---------------------------------------------------------------

static void hd_atlas_clear()
{
    for (ptrdiff_t i = 0; i < shlen(hd_atlas_map); i++) {
        for (int s = 0; s < 8; s++) SDL_free(hd_atlas_map[i].value.texture_path[s]);
        SDL_free(hd_atlas_map[i].value.key);
    }
    shfree(hd_atlas_map);
    hd_atlas_map = nullptr;
}

void hd_atlas_reset()
{
    hd_atlas_clear();
    sh_new_strdup(hd_atlas_map);
}

void hd_atlas_put(const hd_atlas_entry *entry)
{
    shput(hd_atlas_map, entry->key, *entry);
}

const hd_atlas_entry *hd_atlas_lookup(const char *path)
{
    if (!path || !hd_atlas_map || shlen(hd_atlas_map) == 0) return nullptr;
    ptrdiff_t i = shgeti(hd_atlas_map, path);
    return i < 0 ? nullptr : &hd_atlas_map[i].value;
}
