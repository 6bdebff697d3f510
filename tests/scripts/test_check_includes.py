"""scripts/check_includes on small source trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_includes")


def run_check(files, *options):
    """Writes {path: text} into a fresh tree and runs the check on it: (exit status, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, *options], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def includes(*names):
    return "".join(f'#include "{n}"\n' for n in names)


# A layered tree without a circle: the record at the bottom, the scene format, a module of each
# middle layer, the root on top.
CLEAN = {
    "host/log.h": "#pragma once\n",
    "host/log.cpp": includes("host/log.h"),
    "host/game.h": "#pragma once\n#include <mruby.h>\n",
    "host/game.cpp": includes("host/game.h", "host/log.h"),
    "scene/scene_format.h": includes("scene_format.def"),  # beside the including file
    "scene/scene_format.def": "X(solid)\n",
    "platform/a11y_views.h": "#pragma once\n",
    "input/events.cpp": includes("platform/a11y_views.h", "scene/scene_format.h", "host/game.h"),
    "draw/scene_builder.h": "#pragma once\n" + includes("scene/scene_format.h"),
    "draw/scene_builder.cpp": includes("draw/scene_builder.h", "host/game.h", "stb_ds.h", "tests/x.h"),
    "render/frame.cpp": includes("scene/scene_format.h", "host/log.h") + '// #include "app/simulation.h"\n',
    "app/simulation.h": "#pragma once\n",
    "app/simulation.cpp": includes("app/simulation.h", "draw/scene_builder.h", "render/frame.h", "host/game.h"),
    "app/main.cpp": includes("app/simulation.h", "host/game.h"),
    "tests/native/test_x.cpp": includes("app/simulation.h"),  # outside the engine's folders
    "CMakeLists.txt": "set(ENGINE_DIRS app host scene draw render input platform)\n",
}


class CheckIncludes(unittest.TestCase):
    def test_a_layered_tree_without_a_circle_passes(self):
        status, out = run_check(CLEAN)
        self.assertEqual(status, 0, out)
        self.assertIn("no cycle", out)

    def test_circles_are_named_with_the_lines_that_make_them(self):
        cases = [
            # two modules through their .cpp files
            ({"geometry/rect.h": "", "geometry/rect.cpp": includes("geometry/rect.h", "geometry/quadtree.h"),
              "geometry/quadtree.h": "", "geometry/quadtree.cpp": includes("geometry/quadtree.h", "geometry/rect.h")},
             ["cycle: geometry/quadtree -> geometry/rect -> geometry/quadtree",
              'geometry/quadtree.cpp:2 includes "geometry/rect.h"',
              'geometry/rect.cpp:2 includes "geometry/quadtree.h"']),
            # a header of one module and the .cpp of another, three long
            ({"audio/bridge.cpp": includes("natives/misc.h"), "natives/misc.h": includes("devservices/httpserver.h"),
              "devservices/httpserver.h": "", "devservices/httpserver.cpp": includes("audio/bridge.h"),
              "audio/bridge.h": ""},
             ["cycle: audio/bridge -> natives/misc -> devservices/httpserver -> audio/bridge",
              'natives/misc.h:1 includes "devservices/httpserver.h"']),
            # the shortest circle is named, and the size of the whole tangle
            ({"draw/a.cpp": includes("draw/b.h", "draw/c.h"), "draw/b.cpp": includes("draw/a.h"),
              "draw/c.cpp": includes("draw/b.h"), "draw/a.h": "", "draw/b.h": "", "draw/c.h": ""},
             ["cycle: draw/a -> draw/b -> draw/a", "(3 modules form one circle: draw/a draw/b draw/c)"]),
        ]
        for files, expected in cases:
            with self.subTest(expected[0]):
                status, out = run_check(files)
                self.assertEqual(status, 1, out)
                for line in expected:
                    self.assertIn(line, out)

    def test_an_include_into_a_higher_layer_or_across_one_layer_fails_even_without_a_circle(self):
        cases = [
            # the record pulling in the renderer
            ({"host/game.h": includes("render/render_context.h"), "render/render_context.h": ""},
             "layer: host/game (host) includes render/render_context (render, a higher layer)"),
            # a module reaching the composition root
            ({"draw/scene_builder.cpp": includes("app/simulation.h"), "app/simulation.h": ""},
             "layer: draw/scene_builder (draw) includes app/simulation (app, a higher layer)"),
            # the stream format reaching the module that writes it
            ({"scene/scene_format.h": includes("draw/primitive_readers.h"), "draw/primitive_readers.h": ""},
             "layer: scene/scene_format (scene) includes draw/primitive_readers (draw, a higher layer)"),
            # input below the renderer, natives below the composition root only
            ({"input/events.cpp": includes("render/frame.h"), "render/frame.h": ""},
             "layer: input/events (input) includes render/frame (render, a higher layer)"),
            # two folders of one layer: neither includes the other, so no circle can form
            ({"render/frame.cpp": includes("draw/scene_builder.h"), "draw/scene_builder.h": ""},
             "layer: render/frame (render) includes draw/scene_builder (draw, a folder of its own layer)"),
            ({"audio/bridge.cpp": includes("geometry/rect.h"), "geometry/rect.h": ""},
             "layer: audio/bridge (audio) includes geometry/rect (geometry, a folder of its own layer)"),
        ]
        for files, expected in cases:
            with self.subTest(expected):
                status, out = run_check(files)
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)
                self.assertNotIn("cycle:", out)

    def test_a_circle_of_folders_is_named_by_its_upward_include(self):
        # render -> draw -> render through different modules: no module circle, a folder circle.
        files = {"render/frame.cpp": includes("draw/scene_builder.h"), "draw/scene_builder.h": "",
                 "draw/scene_builder.cpp": includes("render/texture_cache.h"), "render/texture_cache.h": ""}
        status, out = run_check(files)
        self.assertEqual(status, 1, out)
        self.assertNotIn("cycle:", out)
        self.assertIn("layer: draw/scene_builder (draw) includes render/texture_cache (render, a folder of its own layer)", out)
        self.assertIn("layer: render/frame (render) includes draw/scene_builder (draw, a folder of its own layer)", out)

    def test_every_folder_the_engine_is_built_from_has_a_layer(self):
        status, out = run_check(dict(CLEAN, **{"CMakeLists.txt": "set(ENGINE_DIRS app host scene draw render physics)\n"}))
        self.assertEqual(status, 1, out)
        self.assertIn("layer: CMakeLists.txt builds the engine from physics/, which no layer names", out)

    def test_the_folder_counts_are_printed_on_request(self):
        status, out = run_check(CLEAN, "--folders")
        self.assertEqual(status, 0, out)
        for line in ["app -> host: 2", "app -> draw: 1", "input -> platform: 1", "input -> scene: 1"]:
            self.assertIn(line + "\n", out)
        self.assertNotIn("host -> host", out)

if __name__ == "__main__":
    unittest.main()
