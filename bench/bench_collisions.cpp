// Collision queries under load: 2,000 moving 8x8 bullets against 3,000 static 32x32 enemies
// over 2560x1440 for 600 ticks. Each tick times one find_collisions and one
// each_intersect_rect call; the same work done with one find_all_intersect_rect per bullet is
// timed on every 30th tick for comparison. Prints milliseconds per call and hit checksums.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include "geometry/geometry_natives.h"
#include "geometry/random.h"
#include "geometry/rect.h"
#include "natives/hash_code.h"

// Times the geometry module's batch collision calls through an mruby interpreter and checks their
// pair counts against a scan per bullet. main fills two Ruby arrays with rect hashes; each tick it
// moves the bullets in C++, copies their positions into the same hashes and passes both arrays to
// the natives. Times collect in vectors that bench_report sorts at the end, with hit totals summed
// beside them. bench_check follows each timed call, so a Ruby exception ends the run with status
// 1.
static const int bullet_count = 2000;
static const int enemy_count = 3000;
static const int tick_count = 600;
// Ticks 0, 30, ... 570 run the comparison, so 600 ticks give 20 baseline samples.
static const int baseline_every = 30;
static const float world_w = 2560.0f, world_h = 1440.0f;

struct bench_bullet {
    float x, y, dx, dy;
};

static double bench_now_ms()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

static mrb_value bench_rect(mrb_state *mrb, float x, float y, float w, float h)
{
    mrb_value r = mrb_hash_new_capa(mrb, 4);
    mrb_hash_set(mrb, r, mrb_symbol_value(mrb_intern_lit(mrb, "x")), mrb_float_value(mrb, x));
    mrb_hash_set(mrb, r, mrb_symbol_value(mrb_intern_lit(mrb, "y")), mrb_float_value(mrb, y));
    mrb_hash_set(mrb, r, mrb_symbol_value(mrb_intern_lit(mrb, "w")), mrb_float_value(mrb, w));
    mrb_hash_set(mrb, r, mrb_symbol_value(mrb_intern_lit(mrb, "h")), mrb_float_value(mrb, h));
    return r;
}

// Takes the vector by value, so sorting leaves the caller's samples in tick order. It needs at
// least one sample: on an empty vector size() - 1 would wrap and the median would read past the
// end.
static void bench_report(const char *name, std::vector<double> times, long long checksum)
{
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    // Adding 0.5 before truncating rounds to the nearest index. For 600 samples, 599 * 0.99 + 0.5
    // = 593.51 gives 593; for the 20 baseline samples, 19.31 gives 19, so their p99 is the slowest
    // tick.
    size_t p99_index = (size_t)((double)(times.size() - 1) * 0.99 + 0.5);
    printf("%-42s calls %4zu  median %8.3f ms  p99 %8.3f ms  hits %lld\n", name, times.size(), median,
           times[p99_index], checksum);
}

static bool bench_check(mrb_state *mrb, const char *what)
{
    if (!mrb->exc) return true;
    mrb_print_error(mrb);
    // Cleared after printing, which reads it; left set, it would make the next bench_check report
    // a failure too.
    mrb->exc = nullptr;
    fprintf(stderr, "bench_collisions: %s raised\n", what);
    return false;
}

int main()
{
    mrb_state *mrb = mrb_open();
    if (!mrb) return 1;
    random_install(mrb);
    geometry_intern_symbols(mrb);
    hash_code_install(mrb);
    ffi_init_geometry(mrb);
    mrb_value geometry = mrb_obj_value(geometry_module(mrb));

    // The fixed seed gives the same layout and motion on every run of one build, so hit totals can
    // be compared between runs.
    std::mt19937 gen(20240601);
    std::uniform_real_distribution<float> ux(0.0f, world_w), uy(0.0f, world_h), speed(-6.0f, 6.0f);
    mrb_value enemies = mrb_ary_new_capa(mrb, enemy_count);
    // The collector does not scan C locals, so registering the array keeps it and the rects in it
    // alive for the whole run.
    mrb_gc_register(mrb, enemies);
    for (int i = 0; i < enemy_count; i++) mrb_ary_push(mrb, enemies, bench_rect(mrb, ux(gen), uy(gen), 32, 32));
    std::vector<bench_bullet> bullets(bullet_count);
    mrb_value bullet_rects = mrb_ary_new_capa(mrb, bullet_count);
    mrb_gc_register(mrb, bullet_rects);
    for (auto &b : bullets) {
        b = {ux(gen), uy(gen), speed(gen), speed(gen)};
        mrb_ary_push(mrb, bullet_rects, bench_rect(mrb, b.x, b.y, 8, 8));
    }
    // The script's value is its last expression, the proc, which adds one to $pairs for each pair
    // it is called with.
    mrb_value counter = mrb_load_string(mrb, "$pairs = 0; proc { |a, b| $pairs += 1 }");
    if (!bench_check(mrb, "block setup")) return 1;
    mrb_gc_register(mrb, counter);

    mrb_sym sym_x = mrb_intern_lit(mrb, "x"), sym_y = mrb_intern_lit(mrb, "y");
    mrb_sym sym_find_collisions = mrb_intern_lit(mrb, "find_collisions");
    mrb_sym sym_each = mrb_intern_lit(mrb, "each_intersect_rect");
    mrb_sym sym_find_all = mrb_intern_lit(mrb, "find_all_intersect_rect");
    mrb_sym sym_pairs = mrb_intern_lit(mrb, "$pairs");

    std::vector<double> t_collisions, t_each, t_baseline;
    long long sum_collisions = 0, sum_each = 0, sum_baseline = 0, sum_each_on_baseline_ticks = 0;
    for (int tick = 0; tick < tick_count; tick++) {
        for (int i = 0; i < bullet_count; i++) {
            bench_bullet &b = bullets[i];
            b.x += b.dx;
            b.y += b.dy;
            // A step is at most 6 units, so one wrap is enough. The >= test must come second: a
            // tiny negative x plus 2560 can round to exactly 2560, which it then turns into 0.
            if (b.x < 0) b.x += world_w;
            if (b.x >= world_w) b.x -= world_w;
            if (b.y < 0) b.y += world_h;
            if (b.y >= world_h) b.y -= world_h;
            mrb_value r = mrb_ary_ref(mrb, bullet_rects, i);
            mrb_hash_set(mrb, r, mrb_symbol_value(sym_x), mrb_float_value(mrb, b.x));
            mrb_hash_set(mrb, r, mrb_symbol_value(sym_y), mrb_float_value(mrb, b.y));
        }
        int arena = mrb_gc_arena_save(mrb);

        double t0 = bench_now_ms();
        mrb_value args[2] = {bullet_rects, enemies};
        mrb_value found = mrb_funcall_argv(mrb, geometry, sym_find_collisions, 2, args);
        t_collisions.push_back(bench_now_ms() - t0);
        if (!bench_check(mrb, "find_collisions")) return 1;
        // The size is read before the arena is restored, because after that nothing protects the
        // result from collection.
        sum_collisions += (long long)mrb_hash_size(mrb, found);
        mrb_gc_arena_restore(mrb, arena);

        // Reset before the clock starts; the timed call still includes running the Ruby block once
        // per pair.
        mrb_gv_set(mrb, sym_pairs, mrb_fixnum_value(0));
        t0 = bench_now_ms();
        mrb_funcall_with_block(mrb, geometry, sym_each, 2, args, counter);
        t_each.push_back(bench_now_ms() - t0);
        if (!bench_check(mrb, "each_intersect_rect")) return 1;
        long long pairs = (long long)mrb_integer(mrb_gv_get(mrb, sym_pairs));
        sum_each += pairs;
        mrb_gc_arena_restore(mrb, arena);

        if (tick % baseline_every == 0) {
            // Tolerance 0 makes the scan's test the same closed test as the tree's.
            long long hits = 0;
            mrb_value scan_args[3] = {mrb_nil_value(), enemies, mrb_fixnum_value(0)};
            t0 = bench_now_ms();
            for (int i = 0; i < bullet_count; i++) {
                scan_args[0] = mrb_ary_ref(mrb, bullet_rects, i);
                mrb_value all = mrb_funcall_argv(mrb, geometry, sym_find_all, 3, scan_args);
                if (!bench_check(mrb, "find_all_intersect_rect")) return 1;
                hits += RARRAY_LEN(all);
                // Restoring after every bullet keeps 2,000 result arrays from piling up in the
                // arena within one tick.
                mrb_gc_arena_restore(mrb, arena);
            }
            t_baseline.push_back(bench_now_ms() - t0);
            sum_baseline += hits;
            // Summed only on baseline ticks, so the final comparison covers the same 20 ticks on
            // both sides.
            sum_each_on_baseline_ticks += pairs;
        }
        // Runs outside the timed spans, so this collector step is not charged to any query.
        mrb_incremental_gc(mrb);
    }

    printf("bench_collisions: %d bullets (8x8, moving) x %d enemies (32x32) over %.0fx%.0f, %d ticks\n",
           bullet_count, enemy_count, (double)world_w, (double)world_h, tick_count);
    bench_report("find_collisions (bullets with a hit)", t_collisions, sum_collisions);
    bench_report("each_intersect_rect (pairs)", t_each, sum_each);
    bench_report("find_all_intersect_rect x 2000 (per tick)", t_baseline, sum_baseline);
    printf("pairs from each_intersect_rect on the same %zu ticks: %lld (%s)\n", t_baseline.size(),
           sum_each_on_baseline_ticks, sum_each_on_baseline_ticks == sum_baseline ? "agrees" : "DISAGREES");
    printf("targets: median under 2 ms, p99 under 4 ms per call\n");
    mrb_close(mrb);
    return 0;
}
