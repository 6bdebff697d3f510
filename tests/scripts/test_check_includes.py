"""scripts/check_includes on small source trees written for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_includes")


def run_check(files):
    """Writes {path: text} into a fresh tree and runs the check on it: (exit status, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def includes(*names):
    return "".join(f'#include "{n}"\n' for n in names)


# A layered tree without a circle: the record at the bottom, two modules, the root on top.
CLEAN = {
    "host/log.h": "#pragma once\n",
    "host/log.cpp": includes("host/log.h"),
    "host/game.h": "#pragma once\n#include <mruby.h>\n",
    "host/game.cpp": includes("host/game.h", "host/log.h"),
    "draw/scene_format.h": includes("scene_format.def"),  # beside the including file
    "draw/scene_format.def": "X(solid)\n",
    "draw/scene_builder.h": "#pragma once\n" + includes("draw/scene_format.h"),
    "draw/scene_builder.cpp": includes("draw/scene_builder.h", "host/game.h", "stb_ds.h", "tests/x.h"),
    "render/frame.cpp": includes("draw/scene_format.h", "host/log.h") + '// #include "app/simulation.h"\n',
    "app/simulation.h": "#pragma once\n",
    "app/simulation.cpp": includes("app/simulation.h", "draw/scene_builder.h", "render/frame.h", "host/game.h"),
    "app/main.cpp": includes("app/simulation.h", "host/game.h"),
    "tests/native/test_x.cpp": includes("app/simulation.h"),  # outside the engine's folders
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

    def test_an_include_from_a_lower_layer_fails_even_without_a_circle(self):
        cases = [
            # the record pulling in the renderer
            ({"host/game.h": includes("render/render_context.h"), "render/render_context.h": ""},
             "layer: host/game (base) includes render/render_context (modules)"),
            # a module reaching the composition root
            ({"draw/scene_builder.cpp": includes("app/simulation.h"), "app/simulation.h": ""},
             "layer: draw/scene_builder (modules) includes app/simulation (top)"),
            ({"host/cvar.cpp": includes("app/main.h"), "app/main.h": ""},
             "layer: host/cvar (base) includes app/main (top)"),
            # every host/ module but the top ones is base, named in the script or not
            ({"host/new_service.cpp": includes("render/frame.h"), "render/frame.h": ""},
             "layer: host/new_service (base) includes render/frame (modules)"),
        ]
        for files, expected in cases:
            with self.subTest(expected):
                status, out = run_check(files)
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)
                self.assertNotIn("cycle:", out)


if __name__ == "__main__":
    unittest.main()
