#!/usr/bin/python3
"""A small screen-reader stand-in for the accessibility bus test; run it under dbus-run-session.

It starts the accessibility bus and its registry, runs the engine on a fixture game with the
screen-reader cvar on, finds the game's buttons by name on the bus and presses one.

    a11y_bus_client.py press <quillmoss> <game dir> <button name>
        Press the button; the game writes the activated id to activated.txt, drops Play (whose
        view must leave the bus) and quits.
    a11y_bus_client.py lose-bus <quillmoss> <game dir>
        With 10,000 more labels listed, and once the buttons are published, end the
        accessibility bus; the engine must go on running.
    a11y_bus_client.py press-all <quillmoss> <game dir>
        Press Play, Quit and Play at once (all within one of the engine's polls); the game
        writes every activation it saw to activations.txt.
    a11y_bus_client.py bounds <quillmoss> <game dir>
        In a 1024x576 window, read where the views are (window coordinates); press Grow, which
        makes the window 1280x720, and wait for Play's bounds-changed event.
    a11y_bus_client.py announce <quillmoss> <game dir>
        Follow the events a screen reader such as Orca acts on: the window's window:activate,
        then the announcement "Ready" as a notification that starts showing (its text is what
        is spoken), then the notification leaving the tree.

Every wait is bounded. Prints what it found and exits non-zero on the first failure.
"""
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

WAIT = 20.0  # seconds for any one step


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def pump():
    """Delivers the bus events that arrived to the listeners."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, probe, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pump()
        found = probe()
        if found:
            return found
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def listen(kinds):
    """Records the bus events of these kinds as (type, role, name, detail1), in arrival order."""
    got = []

    def on_event(event):
        try:
            role, name = event.source.get_role(), event.source.get_name() or ""
        except GLib.Error:
            role, name = None, ""
        got.append((event.type, role, name, event.detail1))

    listener = Atspi.EventListener.new(on_event)
    for kind in kinds:
        listener.register(kind)
    return listener, got


def extents(node):
    r = Atspi.Component.get_extents(node, Atspi.CoordType.WINDOW)
    return (r.x, r.y, r.width, r.height)


def views(app_node):
    """Every node under the frame of the application that has the buttons."""
    out, stack = [], [app_node]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        out.append(node)
        stack.extend(node.get_child_at_index(k) for k in range(node.get_child_count()))
    return out


def start_bus():
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    # The launcher owns its name once the accessibility bus is up (asking for the name's owner
    # does not start a second launcher through activation).
    has_owner = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"]
    wait_for("the accessibility bus", lambda: "true" in subprocess.run(
        has_owner, capture_output=True, text=True, timeout=5).stdout)
    registry = subprocess.Popen(["/usr/libexec/at-spi2-registryd"])
    return launcher, registry


def buttons(names):
    """The push buttons whose names start with the given texts, in the first application that has them all."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        found = {}
        stack = [app]
        try:
            while stack:
                node = stack.pop()
                if node is None:   # a child that left the bus while the tree was being walked
                    continue
                if node.get_role() == Atspi.Role.PUSH_BUTTON:
                    for name in names:
                        if (node.get_name() or "").startswith(name):
                            found[name] = node
                stack.extend(node.get_child_at_index(k) for k in range(node.get_child_count()))
        except gi.repository.GLib.Error:
            continue
        if len(found) == len(names):
            return found
    return None


def start_game(exe, game_dir, *extra):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    out = open(os.path.join(game_dir, "engine_out.txt"), "w")
    return subprocess.Popen([exe, game_dir, "--set", "a11y.screen_reader", "true", *extra], env=env, stdout=out,
                            stderr=subprocess.STDOUT)


def wait_game(game, timeout=WAIT):
    try:
        return game.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        game.kill()
        fail("the engine did not end in time")


def log_text(game_dir):
    with open(os.path.join(game_dir, "engine_out.txt"), errors="replace") as f:
        return f.read()


def press(exe, game_dir, name):
    game = start_game(exe, game_dir)
    found = wait_for("the buttons Play and Quit", lambda: buttons(["Play", "Quit"]))
    print("found: " + ", ".join(sorted(n.get_name() for n in found.values())), flush=True)
    button = found[name]
    if Atspi.Action.get_n_actions(button) < 1:
        fail("the button has no action")
    print("action: " + Atspi.Action.get_action_name(button, 0), flush=True)
    if not Atspi.Action.do_action(button, 0):
        fail("the button refused its action")
    # The game stops listing Play once it saw the press: its view leaves the bus.
    wait_for("Play to leave the bus", lambda: buttons(["Quit"]) and not buttons(["Play"]))
    print("play removed", flush=True)
    status = wait_game(game)
    print("engine exit: %d" % status, flush=True)


def lose_bus(exe, game_dir, launcher, registry):
    game = start_game(exe, game_dir, "crowd")
    wait_for("the buttons Play and Quit", lambda: buttons(["Play", "Quit"]))
    print("found the buttons", flush=True)
    registry.terminate()
    launcher.terminate()
    launcher.wait(timeout=WAIT)
    line = "The accessibility bus went away"
    wait_for("the engine's log line", lambda: line in log_text(game_dir))
    # Still running a second later, then asked to quit.
    time.sleep(1)
    if game.poll() is not None:
        fail("the engine ended when the bus went away")
    game.send_signal(signal.SIGTERM)
    status = wait_game(game)
    print("bus lines: %d" % log_text(game_dir).count(line), flush=True)
    print("engine exit: %d" % status, flush=True)


def press_all(exe, game_dir):
    game = start_game(exe, game_dir, "every")
    found = wait_for("the buttons Play and Quit", lambda: buttons(["Play", "Quit"]))
    for name in ("Play", "Quit", "Play"):
        if not Atspi.Action.do_action(found[name], 0):
            fail("the button refused its action")
    status = wait_game(game)
    with open(os.path.join(game_dir, "activations.txt")) as f:
        print("activations: " + " ".join(f.read().split()), flush=True)
    print("engine exit: %d" % status, flush=True)


def bounds(exe, game_dir):
    listener, got = listen(["object:bounds-changed"])
    game = start_game(exe, game_dir, "small")
    small = (80, 208, 160, 48)
    found = wait_for("Play at its place in the 1024x576 window",
                     lambda: (lambda b: b if b and extents(b["Play"]) == small else None)(buttons(["Play", "Grow"])))
    print("play: %d,%d,%d,%d" % extents(found["Play"]), flush=True)
    frame = found["Play"].get_parent()
    print("window: %d,%d" % extents(frame)[2:], flush=True)
    outside = [n.get_name() for n in views(frame)[1:]
               if n.get_role() != Atspi.Role.NOTIFICATION and (lambda e: e[0] < 0 or e[1] < 0 or e[0] + e[2] > 1024 or e[1] + e[3] > 576)(extents(n))]
    print("outside the window: %d %s" % (len(outside), outside), flush=True)
    if not Atspi.Action.do_action(found["Grow"], 0):
        fail("the button refused its action")
    wait_for("Play's bounds-changed event", lambda: any(
        t == "object:bounds-changed" and (n or "").startswith("Play") for t, r, n, d in got))
    print("bounds changed: play %d,%d,%d,%d" % extents(found["Play"]), flush=True)
    status = wait_game(game)
    print("engine exit: %d" % status, flush=True)


def announce(exe, game_dir):
    listener, got = listen(["window:activate", "object:state-changed:showing", "object:children-changed"])
    game = start_game(exe, game_dir)

    def index(test):
        return next((i for i, e in enumerate(got) if test(*e)), None)

    activated = wait_for("window:activate", lambda: index(
        lambda t, r, n, d: t == "window:activate" and r == Atspi.Role.FRAME) is not None)
    def showing(t, r, n, d):
        return t == "object:state-changed:showing" and r == Atspi.Role.NOTIFICATION and d == 1 and n == "Ready"

    wait_for("the announcement showing", lambda: index(showing) is not None)
    shown = index(showing)
    first_activate = index(lambda t, r, n, d: t == "window:activate")
    print("window activated" + (" first" if first_activate < shown else " after the announcement"), flush=True)
    print("showing: Ready", flush=True)
    found = buttons(["Quit"])
    frame = found["Quit"].get_parent()
    wait_for("the announcement to leave the tree",
             lambda: not any(n.get_role() == Atspi.Role.NOTIFICATION for n in views(frame)[1:]), timeout=WAIT)
    print("announcement gone from the tree", flush=True)
    game.send_signal(signal.SIGTERM)
    status = wait_game(game)
    print("engine exit: %d" % status, flush=True)


def main():
    mode, exe, game_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    launcher, registry = start_bus()
    try:
        if mode == "press":
            press(exe, game_dir, sys.argv[4])
        elif mode == "press-all":
            press_all(exe, game_dir)
        elif mode == "bounds":
            bounds(exe, game_dir)
        elif mode == "announce":
            announce(exe, game_dir)
        else:
            lose_bus(exe, game_dir, launcher, registry)
    finally:
        for p in (registry, launcher):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()


if __name__ == "__main__":
    main()
