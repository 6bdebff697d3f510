// What the scenes a frame does not show must still draw (see render/skip_plan.h). The scenes are
// read once forwards into a list of steps (passes with the textures they read, and the commands
// that replace a texture), which is then walked backwards keeping the set of targets that a
// later pass draws again from a clear before anything reads them: a skipped pass into such a
// target is left undrawn. A pass into a target that draws reads what its sprites and triangles
// name, and every texture a shader has named (see skip_plan_memory); a top-level pass that draws
// is taken to read every target.
#include "render/skip_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "scene/scene_format.h"

namespace {

enum skip_step_kind : uint8_t {
    SKIP_STEP_PASS,
    SKIP_STEP_REPLACE,       // a texture of one name is unloaded or uploaded to
    SKIP_STEP_REPLACE_ALL,   // every texture is destroyed
    SKIP_STEP_SHOWN,         // a top-level pass that draws: it may show any target
};

struct skip_step {
    skip_step_kind kind;
    int32_t scene;
    int32_t ordinal;          // the pass's place among its scene's pass headers
    std::string_view name;    // the pass's target, or what is replaced
    bool clears;              // cleared before it draws
    bool fixed;               // drawn whatever the plan says: not skipped, or in a screenshot block
    size_t reads_begin, reads_end;
};

struct skip_walk {
    std::vector<skip_step> *steps;
    std::vector<std::string_view> *reads;
    skip_plan_memory *memory;
    int32_t scene;
    bool skipped;
    bool block_screenshot;
    int32_t next_ordinal;
    bool in_pass;
};

std::string_view skip_name(const scene_value &v)
{
    return v.s && v.len > 0 ? std::string_view(v.s, (size_t)v.len) : std::string_view();
}

bool skip_walk_record(const scene_record *rec, void *user)
{
    skip_walk *w = (skip_walk *)user;
    const scene_value *f = rec->fields;
    switch (rec->layout_id) {
    case SCENE_TAG_PASSES: w->block_screenshot = f[SCENE_PASSES_take_screenshot].i != 0; break;
    case SCENE_LAYOUT_PASS_HEADER: {
        int32_t ordinal = w->next_ordinal++;
        bool fixed = !w->skipped || w->block_screenshot;
        skip_step s = {};
        if (!f[SCENE_PASS_HEADER_target].s) {
            // A top-level pass of a skipped scene draws nothing; one that draws is taken as
            // showing every target, which spares reading what it draws.
            if (fixed) {
                s.kind = SKIP_STEP_SHOWN;
                w->steps->push_back(s);
            }
            break;
        }
        s.kind = SKIP_STEP_PASS;
        s.scene = w->scene;
        s.ordinal = ordinal;
        s.name = skip_name(f[SCENE_PASS_HEADER_target]);
        s.clears = f[SCENE_PASS_HEADER_clear_before_render].i != 0;
        s.fixed = fixed;
        s.reads_begin = s.reads_end = w->reads->size();
        w->steps->push_back(s);
        w->in_pass = true;
        break;
    }
    case SCENE_TAG_PASS_END: w->in_pass = false; break;
    case SCENE_TAG_SPRITE:
    case SCENE_TAG_TRIANGLE: {
        if (!w->in_pass || w->steps->empty()) break;
        std::string_view name = skip_name(rec->layout_id == SCENE_TAG_SPRITE ? f[SCENE_SPRITE_path] : f[SCENE_TRIANGLE_path]);
        if (name.empty()) break;
        w->reads->push_back(name);
        w->steps->back().reads_end = w->reads->size();
        break;
    }
    case SCENE_LAYOUT_SHADER_TEXTURE: {
        std::string_view name = skip_name(f[SCENE_SHADER_TEXTURE_name]);
        if (!name.empty()) w->memory->shader_textures.emplace(name);
        break;
    }
    case SCENE_TAG_UNLOAD_SPRITE:
    case SCENE_TAG_UPLOAD_PIXEL_ARRAY: {
        skip_step s = {};
        s.kind = SKIP_STEP_REPLACE;
        s.name = skip_name(rec->layout_id == SCENE_TAG_UNLOAD_SPRITE ? f[SCENE_UNLOAD_SPRITE_path] : f[SCENE_UPLOAD_PIXEL_ARRAY_name]);
        w->steps->push_back(s);
        break;
    }
    case SCENE_TAG_RESET_TEXTURE_CACHE: {
        skip_step s = {};
        s.kind = SKIP_STEP_REPLACE_ALL;
        w->steps->push_back(s);
        break;
    }
    default: break;
    }
    return true;
}

// Only the drawing of passes into named targets is read.
bool skip_walk_pass_reads(const scene_record *header, void *)
{
    return header->fields[SCENE_PASS_HEADER_target].s != nullptr;
}

}  // namespace

void skip_plan_make(ThreadStream *const *scenes, int count, bool last_shown, skip_plan_memory *memory,
                    std::vector<skip_plan_scene> *out)
{
    out->assign(count > 0 ? (size_t)count : 0, skip_plan_scene{});
    std::vector<skip_step> steps;
    std::vector<std::string_view> reads;
    for (int k = 0; k < count; k++) {
        const ThreadStream *scene = scenes[k];
        // The interpreter reads nothing of a scene whose error flag is set.
        if (!scene || scene->error) continue;
        skip_walk w = {&steps, &reads, memory, k, !(last_shown && k == count - 1), false, 0, false};
        scene_read_passes(scene->data, scene->write_pos, skip_walk_record, skip_walk_pass_reads, &w);
    }
    // Targets that a later pass draws again from a clear, with nothing reading them in between.
    std::unordered_set<std::string_view> redrawn;
    for (size_t i = steps.size(); i-- > 0;) {
        const skip_step &s = steps[i];
        if (s.kind == SKIP_STEP_REPLACE_ALL || s.kind == SKIP_STEP_SHOWN) {
            redrawn.clear();
            continue;
        }
        if (s.kind == SKIP_STEP_REPLACE) {
            redrawn.erase(s.name);
            continue;
        }
        if (!s.fixed && redrawn.count(s.name)) {
            (*out)[(size_t)s.scene].undrawn.push_back(s.ordinal);
            continue;
        }
        for (size_t r = s.reads_begin; r < s.reads_end; r++) redrawn.erase(reads[r]);
        for (const std::string &name : memory->shader_textures) redrawn.erase(name);
        // A pass that draws over what the target held keeps it in sight.
        if (s.clears) redrawn.insert(s.name);
        else redrawn.erase(s.name);
    }
    for (skip_plan_scene &plan : *out) std::reverse(plan.undrawn.begin(), plan.undrawn.end());
}

bool skip_plan_leaves_undrawn(const skip_plan_scene *plan, int32_t ordinal)
{
    return plan && std::binary_search(plan->undrawn.begin(), plan->undrawn.end(), ordinal);
}
