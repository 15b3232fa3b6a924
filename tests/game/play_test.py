#!/usr/bin/python3
"""The real game in a real window, played as a person would.

    play_test.py --game BINARY --data DIR [--screenshot OUT.png]
                 [--wrapper "COMMAND ARGS..."]
    play_test.py --launcher INSTALLED_LAUNCHER

DIR holds img/, beep.mid and patches.dat (the build directory).  The test
runs on the display that tests/support/xvfb-run.sh gives it, copies the
binary and its files into a temporary folder with an allegro.cfg that asks
for a window and sends the sound to ALSA's file PCM (no sound card needed),
and then:

- reads every message box's text from the xmessage process that Allegro
  starts (its last argument; Allegro adds one line feed) and closes the box
  with the Return key, as a player would;
- holds the arrow keys and checks on screenshots that the character moved
  and that the status line changed;
- after a catch (the score changed on the screen) checks that the captured
  audio is not silent;
- ends the game with a 10 ms tap of ESC, shorter than the game's 100 ms
  poll: the final score box, then exit status 0;
- starts it once more without one picture: a box naming the file, the same
  text on stderr, and a non-zero exit status.

With --screenshot the first screenshot of play is also saved there (the
README's picture is made this way).

With --wrapper the game runs under that command (for instance valgrind
with its options) and every wait is ten times as long.  Under a wrapper
the game's pace is not its own, so the checks on how far the character
moves, the catch and the tune are left to the plain run: it plays a short
game instead (the boxes, a few seconds of each arrow key, ESC, the final
box, exit status 0), then the run without a picture as above.  The
wrapper's summary lines from stderr are printed.

With --launcher the game is an installed one, started as a player starts
it: by its launcher, from a folder of the player's own, with the data and
allegro.cfg it was installed with.  `--help` must answer with one paragraph
on stdout and exit 0 without a display; then the three boxes come, and ESC
after them ends the game with the final box and exit status 0.
"""
import argparse
import ctypes
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Pipkoro Fast Fly!"
WELCOME = "Welcome to Puko Fast Jump!  \n You can press ESC to exit at any moment."
RULES = ("Control Method: \nPlease press <- and -> to control pipkoro. \n"
         " Green Beans are great.\n Red Beans are life. \n"
         " Black Beans are bad. \n\n Have Fun!")
LEVEL_0 = ("Level 0\n\n Limit Time: 90\n\n\n Pass Score: 300 \n\n"
           " Green Beans(+2) / Red Beans(+10) / Black Beans(-5)")
FINAL = re.compile(r"Your score is  -?\d+ !\n\nThank you :\)\n {27}Bye!\n\Z")


def die_with_parent():
    """Run in the child before exec: should the test itself be killed (a
    ctest timeout), its game goes too."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Session:
    """One run of the game in its own folder on the test's display."""

    def __init__(self, display, folder, wrapper=(), patience=1,
                 command=None):
        """command: what starts the game, by default the copy in folder;
        it runs in folder either way."""
        self.display = display
        self.folder = folder
        self.patience = patience
        self.env = dict(os.environ, DISPLAY=display)
        sanitizer_settings(self.env, folder)
        self.out = open(os.path.join(folder, "stdout.txt"), "wb")
        self.err = open(os.path.join(folder, "stderr.txt"), "wb")
        command = command or [os.path.join(folder, "puko_fast_fly")]
        self.game = subprocess.Popen(
            list(wrapper) + command,
            cwd=folder, env=self.env, stdout=self.out, stderr=self.err,
            preexec_fn=die_with_parent)

    def tool(self, *args, timeout=15):
        return subprocess.run(list(args), env=self.env, capture_output=True,
                              timeout=timeout * self.patience, text=True)

    def stderr_text(self):
        self.err.flush()
        with open(os.path.join(self.folder, "stderr.txt"), "rb") as f:
            return f.read().decode(errors="replace")

    def message_box(self, timeout=30):
        """Waits for the game's xmessage; returns (pid, text)."""
        timeout *= self.patience
        deadline = time.time() + timeout
        while time.time() < deadline:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        argv = f.read().split(b"\0")
                except OSError:
                    continue
                comm = stat[stat.index("(") + 1:stat.rindex(")")]
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                if comm == "xmessage" and ppid == self.game.pid and len(argv) > 1:
                    # argv ends with an empty string after the last NUL
                    return int(entry), argv[-2].decode()
            check(self.game.poll() is None,
                  "the game ended (status %s) while a box was awaited; "
                  "stderr:\n%s" % (self.game.returncode, self.stderr_text()))
            time.sleep(0.1)
        raise Failure("no message box within %d s" % timeout)

    def close_box(self, pid):
        """Presses Return on the box, as a player would."""
        for _ in range(10):
            found = self.tool("xdotool", "search", "--sync", "--onlyvisible",
                              "--class", "Xmessage")
            windows = found.stdout.split()
            if windows:
                self.tool("xdotool", "windowfocus", "--sync", windows[-1])
                self.tool("xdotool", "key", "Return")
            for _ in range(20):
                if not os.path.exists("/proc/%d" % pid):
                    return
                with open("/proc/%d/stat" % pid) as f:
                    if f.read().split(") ")[1].startswith("Z"):
                        return
                time.sleep(0.1)
        raise Failure("the box would not close")

    def expect_box(self, want, timeout=30):
        pid, text = self.message_box(timeout)
        if isinstance(want, str):
            check(text == want + "\n",
                  "box text: have %r, want %r" % (text, want + "\n"))
        else:
            check(want.match(text), "box text: have %r, want %s"
                  % (text, want.pattern))
        self.close_box(pid)
        return text

    def game_window(self):
        found = self.tool("xdotool", "search", "--sync", "--onlyvisible",
                          "--name", TITLE)
        windows = found.stdout.split()
        check(windows, "no window titled %r" % TITLE)
        return windows[0]

    def screenshot(self, window, name):
        path = os.path.join(self.folder, name)
        shot = self.tool("import", "-window", window, path)
        check(shot.returncode == 0, "import failed: " + shot.stderr)
        return Image.open(path).convert("RGB")

    def screenshot_with_character(self, window, name):
        """A screenshot and the character's x in it.  Right at the bottom
        the character is mostly off the screen: then wait for the wrap."""
        for _ in range(5):
            image = self.screenshot(window, name)
            x = character_x(image)
            if x is not None:
                return image, x
            time.sleep(0.2)
        raise Failure("no character on the screen in %s" % name)

    def hold(self, window, keysym, seconds):
        self.tool("xdotool", "windowfocus", "--sync", window)
        self.tool("xdotool", "keydown", keysym)
        time.sleep(seconds)
        self.tool("xdotool", "keyup", keysym)

    def hold_until_moved(self, window, keysym, x_from, sign, name, seconds=8):
        """Holds a key until the character stands well away from x_from in
        the direction sign (+1 right, -1 left), or seconds pass; returns
        the last screenshot and x.  Waiting for the move rather than for a
        fixed time keeps a slow moment of a busy machine from failing it."""
        self.tool("xdotool", "windowfocus", "--sync", window)
        self.tool("xdotool", "keydown", keysym)
        try:
            deadline = time.time() + seconds * self.patience
            while True:
                time.sleep(0.3)
                image, x = self.screenshot_with_character(window, name)
                if sign * (x - x_from) > 100 or time.time() > deadline:
                    return image, x
        finally:
            self.tool("xdotool", "keyup", keysym)

    def tap(self, window, keysym):
        """Presses and releases a key 10 ms apart, in one xdotool run so
        that no process start lies between: shorter than the game's poll,
        as a light tap or an automation tool gives."""
        self.tool("xdotool", "windowfocus", "--sync", window)
        self.tool("xdotool", "keydown", keysym, "sleep", "0.01",
                  "keyup", keysym)

    def wait_exit(self, timeout=30):
        timeout *= self.patience
        try:
            return self.game.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the game did not exit within %d s" % timeout)

    def stop(self):
        if self.game.poll() is None:
            self.game.send_signal(signal.SIGKILL)
            self.game.wait()
        self.out.close()
        self.err.close()


def sanitizer_settings(env, folder):
    """Under the sanitizer build: Allegro's own leaks in the whole game
    (tests/game/game_lsan.supp) join the shared suppressions."""
    lsan = env.get("LSAN_OPTIONS", "")
    shared = re.search(r"suppressions=([^:]+)", lsan)
    if not shared:
        return
    combined = os.path.join(folder, "lsan.supp")
    with open(combined, "w") as out:
        for path in (shared.group(1), os.path.join(HERE, "game_lsan.supp")):
            with open(path) as f:
                out.write(f.read() + "\n")
    env["LSAN_OPTIONS"] = lsan.replace(shared.group(0),
                                       "suppressions=" + combined)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                           ":fast_unwind_on_malloc=0").lstrip(":")


def character_x(image):
    """Mean x of the character's yellow body, or None."""
    xs = []
    pixels = image.load()
    for y in range(12, 480, 2):
        for x in range(0, 640, 2):
            r, g, b = pixels[x, y]
            if r > 240 and 195 < g < 225 and b < 90:
                xs.append(x)
    return sum(xs) / len(xs) if len(xs) > 20 else None


def region(image, left, right):
    return image.crop((left, 0, right, 12)).tobytes()


def prepare(data, game, folder, leave_out=None):
    os.makedirs(os.path.join(folder, "img"))
    shutil.copy(game, os.path.join(folder, "puko_fast_fly"))
    for name in os.listdir(os.path.join(data, "img")):
        if name != leave_out:
            shutil.copy(os.path.join(data, "img", name),
                        os.path.join(folder, "img", name))
    for name in ("beep.mid", "patches.dat"):
        shutil.copy(os.path.join(data, name), os.path.join(folder, name))
    audio = os.path.join(folder, "audio.raw")
    with open(os.path.join(folder, "allegro.cfg"), "w") as f:
        f.write("[graphics]\ngfx_card = XWIN\n\n"
                "[sound]\ndigi_card = ALSA\nmidi_card = DIGM\n"
                "alsa_device = file:FILE=%s,FORMAT=raw\n" % audio)
    return audio


def play(display, data, game, folder, screenshot_to):
    audio = prepare(data, game, folder)
    s = Session(display, folder)
    try:
        s.expect_box(WELCOME)
        s.expect_box(RULES)
        s.expect_box(LEVEL_0)
        window = s.game_window()
        time.sleep(1.0)
        first, x0 = s.screenshot_with_character(window, "first.png")
        if screenshot_to:
            first.save(screenshot_to)

        left, x1 = s.hold_until_moved(window, "Left", x0, -1, "left.png")
        check(x1 < x0 - 100,
              "holding Left: have character at x %s, want well left of %s"
              % (x1, x0))
        # The clock ticks once a second, maybe after the move.
        for _ in range(10):
            if region(left, 300, 420) != region(first, 300, 420):
                break
            time.sleep(0.3)
            left = s.screenshot(window, "left.png")
        check(region(left, 300, 420) != region(first, 300, 420),
              "the rest time did not change")

        right, x2 = s.hold_until_moved(window, "Right", x1, +1, "right.png")
        check(x2 > x1 + 100,
              "holding Right: have character at x %s, want well right of %s"
              % (x2, x1))

        # Sweep until a catch shows in the score (green beans are many).
        caught = region(right, 20, 140) != region(first, 20, 140)
        for sweep in range(12):
            if caught:
                break
            s.hold(window, "Left" if sweep % 2 else "Right", 1.0)
            shot = s.screenshot(window, "sweep.png")
            caught = region(shot, 20, 140) != region(first, 20, 140)
        check(caught, "no catch changed the score in 20 s of play")
        time.sleep(1.0)   # the tune is short; let it play

        s.tap(window, "Escape")
        # The game polls every 100 ms: a tap it lost would leave it running
        # until the lives run out, which also ends in the final box, so the
        # box must come soon.
        s.expect_box(FINAL, timeout=3)
        status = s.wait_exit()
        check(status == 0, "exit status after ESC: have %d, want 0; stderr:\n%s"
              % (status, s.stderr_text()))
        check("playing silently" not in s.stderr_text(),
              "the game ran without sound: " + s.stderr_text())
    finally:
        s.stop()

    with open(audio, "rb") as f:
        samples = f.read()
    check(len(samples) > 1000, "have %d bytes of audio, want some"
          % len(samples))
    loud = sum(1 for i in range(0, len(samples) - 1, 2)
               if samples[i] | samples[i + 1] << 8 != 0x8000)
    check(loud > 0, "the captured audio is all silence (0x8000)")
    return loud


def short_game(display, data, game, folder, wrapper):
    """Start, the boxes, a few seconds of play, ESC, the final box."""
    prepare(data, game, folder)
    s = Session(display, folder, wrapper, patience=10)
    try:
        s.expect_box(WELCOME)
        s.expect_box(RULES)
        s.expect_box(LEVEL_0)
        window = s.game_window()
        s.hold(window, "Left", 2.0)
        s.hold(window, "Right", 3.0)
        s.tap(window, "Escape")
        s.expect_box(FINAL, timeout=3)
        status = s.wait_exit()
        check(status == 0, "exit status after ESC: have %d, want 0; stderr:\n%s"
              % (status, s.stderr_text()))
        return s.stderr_text()
    finally:
        s.stop()


def missing_picture(display, data, game, folder, wrapper=(), patience=1):
    prepare(data, game, folder, leave_out="bbean.gif")
    s = Session(display, folder, wrapper, patience)
    try:
        s.expect_box("Pipkoro Fast Fly cannot start:\n"
                     "cannot load the picture img/bbean.gif")
        status = s.wait_exit()
        # exactly the game's own status: a sanitizer or a wrapper that
        # found an error exits with another
        check(status == 1, "exit status without a picture: have %d, want 1; "
              "stderr:\n%s" % (status, s.stderr_text()))
        check("cannot load the picture img/bbean.gif" in s.stderr_text(),
              "stderr does not name the picture: " + s.stderr_text())
        return s.stderr_text()
    finally:
        s.stop()


def launcher_help(launcher):
    """--help from the launcher, with no display to open a window on."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    run = subprocess.run([launcher, "--help"], env=env, capture_output=True,
                         text=True, timeout=30)
    check(run.returncode == 0 and run.stderr == "",
          "%s --help: have exit status %d and stderr %r, want 0 and nothing"
          % (launcher, run.returncode, run.stderr))
    check(run.stdout.startswith("Usage: pipkoro-fast-fly") and
          run.stdout.endswith("\n") and "\n\n" not in run.stdout and
          all(word in run.stdout for word in ("Left", "Right", "ESC",
                                              "img/", "patches.dat")),
          "%s --help: have %r, want one paragraph naming the keys and "
          "the files" % (launcher, run.stdout))


def installed_game(display, launcher, folder):
    """The launcher, started in a folder that holds nothing of the game."""
    os.makedirs(folder)
    s = Session(display, folder, command=[launcher])
    try:
        s.expect_box(WELCOME)
        s.expect_box(RULES)
        s.expect_box(LEVEL_0)
        s.tap(s.game_window(), "Escape")
        s.expect_box(FINAL, timeout=3)
        status = s.wait_exit()
        check(status == 0, "exit status after ESC: have %d, want 0; stderr:\n%s"
              % (status, s.stderr_text()))
    finally:
        s.stop()


def summary_lines(stderr):
    """What a wrapper such as valgrind sums up at the end."""
    return [line for line in stderr.splitlines()
            if re.search(r"SUMMARY|in use at exit|heap usage|definitely lost|"
                         r"indirectly lost|possibly lost|still reachable|"
                         r"suppressed:", line)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game")
    parser.add_argument("--data")
    parser.add_argument("--screenshot")
    parser.add_argument("--wrapper", type=shlex.split, default=[])
    parser.add_argument("--launcher")
    args = parser.parse_args()
    if not args.launcher and not (args.game and args.data):
        parser.error("give --game and --data, or --launcher")
    display = os.environ.get("DISPLAY")
    if not display:
        print("FAIL: no DISPLAY: run under tests/support/xvfb-run.sh")
        return 1
    work = tempfile.mkdtemp(prefix="puko-play-")
    try:
        if args.launcher:
            launcher_help(args.launcher)
            print("--help: one paragraph on stdout, exit 0, no display")
            installed_game(display, args.launcher,
                           os.path.join(work, "elsewhere"))
            print("installed game from another folder: boxes, ESC, final "
                  "box, exit 0")
        elif args.wrapper:
            stderr = short_game(display, args.data, args.game,
                                os.path.join(work, "play"), args.wrapper)
            print("short game: boxes, arrows, ESC, final box, exit 0")
            print("\n".join(summary_lines(stderr)))
            stderr = missing_picture(display, args.data, args.game,
                                     os.path.join(work, "missing"),
                                     args.wrapper, patience=10)
            print("missing picture: named in the box and on stderr, exit 1")
            print("\n".join(summary_lines(stderr)))
        else:
            loud = play(display, args.data, args.game,
                        os.path.join(work, "play"), args.screenshot)
            print("played: boxes, steering, status line, catch with %d "
                  "non-silent samples, ESC" % loud)
            missing_picture(display, args.data, args.game,
                            os.path.join(work, "missing"))
            print("missing picture: named in the box and on stderr, exit 1")
    except Failure as failure:
        print("FAIL: %s" % failure)
        print("(files kept in %s)" % work)
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
