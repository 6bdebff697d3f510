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

Every wait is bounded. Prints what it found and exits non-zero on the first failure.
"""
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WAIT = 20.0  # seconds for any one step


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_for(what, probe, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what)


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


def main():
    mode, exe, game_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    launcher, registry = start_bus()
    try:
        if mode == "press":
            press(exe, game_dir, sys.argv[4])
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
