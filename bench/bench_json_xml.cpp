// Parsing speed of the XML and JSON natives: a 10 MB JSON document and a 10 MB XML document
// (game-like data: records of numbers, strings and nested lists) read into Ruby values.
// Target: at least 50 MB/s for JSON.
#include <cstdio>
#include <string>
#include <SDL.h>
#include <mruby.h>
#include "natives/xml_json.h"

static double now_ms()
{
    return (double)SDL_GetPerformanceCounter() * 1000.0 / (double)SDL_GetPerformanceFrequency();
}

static std::string make_json(size_t bytes)
{
    std::string s = "{\"entities\": [";
    for (int i = 0; s.size() < bytes; i++) {
        if (i) s += ",";
        s += "{\"id\": " + std::to_string(9000000000000LL + i) + ", \"name\": \"goblin " + std::to_string(i) +
             "\", \"x\": " + std::to_string(i % 1280) + ".5, \"alive\": true, \"tags\": [\"a\", \"b\", null]}";
    }
    return s + "]}";
}

static std::string make_xml(size_t bytes)
{
    std::string s = "<?xml version=\"1.0\"?>\n<map width=\"64\" height=\"64\">\n";
    for (int i = 0; s.size() < bytes; i++)
        s += "  <tile id=\"" + std::to_string(i) + "\" gid=\"" + std::to_string(i % 97) + "\">grass &amp; stone</tile>\n";
    return s + "</map>\n";
}

// Best of three runs, in MB/s.
static double measure(mrb_state *mrb, const std::string &doc, bool json)
{
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        int ai = mrb_gc_arena_save(mrb);
        double t0 = now_ms();
        mrb_value v = json ? xml_json_parse_json(mrb, doc.data(), doc.size()) : xml_json_parse_xml(mrb, doc.data(), doc.size(), true);
        double ms = now_ms() - t0;
        if (mrb_nil_p(v)) printf("  (the document did not parse)\n");
        mrb_gc_arena_restore(mrb, ai);
        mrb_full_gc(mrb);
        if (ms < best) best = ms;
    }
    return (double)doc.size() / 1e6 / (best / 1000.0);
}

int main()
{
    mrb_state *mrb = mrb_open();
    std::string json = make_json(10u << 20);
    std::string xml = make_xml(10u << 20);
    printf("JSON %.1f MB: %.1f MB/s (target 50)\n", json.size() / 1e6, measure(mrb, json, true));
    printf("XML  %.1f MB: %.1f MB/s\n", xml.size() / 1e6, measure(mrb, xml, false));
    mrb_close(mrb);
    return 0;
}
