#!/usr/bin/python3
"""The real game in a real window, played as a person would.

    play-test.py --game BINARY --data DIR [--screenshot OUT.png]
                 [--recording OUT.gif] [--wrapper "COMMAND ARGS..."]
    play-test.py --launcher INSTALLED_LAUNCHER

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
- in a game of its own (a new one if the lives run out on the way, which
  ends the recorder's part of play), records itself: a tap of F9 starts
  a recording and another saves it after a few seconds of steering
  (pipkoro-YYYYMMDD-HHMMSS.gif, in
  $XDG_PICTURES_DIR, named in the window title for a while): the GIF's
  delays add up to the time between the taps within a tick, and the
  pictures grabbed from the window shortly after the start and before the
  stop are, exactly, frames of the recording shown at those moments;
  F12's picture equals one grabbed from the window right after the tap;
  with the pictures' folder gone a save fails, says so on stderr and in
  the title, and play goes on; ESC during a recording saves it;
- ends the game with a 10 ms tap of ESC, shorter than the game's 100 ms
  poll: the final score box, then exit status 0;
- starts it once more without one picture: a box naming the file, the same
  text on stderr, and a non-zero exit status.

With --scaled, first a game at the scale it chooses itself, on the
1920x1080 screen the test runs on (xvfb-run.sh --screen 1920x1080x24): a
1280x960 window whose pictures, grabbed during a recording, are frames of
that recording doubled pixel for pixel; P pauses (the picture, clock included, stands still under the
pause mark) and resumes; so does the focus going to another window and
coming back; M at the start silences the catches (the captured audio is
all silence) and is kept in the settings file.  Every other game runs
with --scale 1.

With --screenshot the first screenshot of play is also saved there, and
with --recording the recording the game made of its steering (the
README's picture is made this way).

With --wrapper the game runs under that command (for instance valgrind
with its options) and every wait is ten times as long.  Under a wrapper
the game's pace is not its own, so the checks on how far the character
moves, the catch and the tune are left to the plain run: it plays a short
game instead (the boxes, a few seconds of each arrow key, ESC, the final
box, exit status 0), then the run without a picture as above.  The
wrapper's summary lines from stderr are printed.  The short game
records the steering (F9 before, F9 after) and saves a picture (F12),
into the working folder, and checks that both files are there.

With --launcher the game is an installed one, started as a player starts
it: by its launcher, from a folder of the player's own (F12's picture
goes to the pictures folder of the player's desktop), with the data and
allegro.cfg it was installed with.  `--help` must answer with one paragraph
on stdout and exit 0 without a display; then the three boxes come, F12
saves a picture in the player's folder, and ESC ends the game with the
final box and exit status 0.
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

from PIL import Image, ImageSequence

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Pipkoro Fast Fly!"
WELCOME = "Welcome to Puko Fast Jump!  \n You can press ESC to exit at any moment."
RULES = ("Control Method: \nPlease press <- and -> to control pipkoro. \n"
         " Green Beans are great.\n Red Beans are life. \n"
         " Black Beans are bad. \n\n Have Fun!")
LEVEL_0 = ("Level 0\n\n Limit Time: 90\n\n\n Pass Score: 300 \n\n"
           " Green Beans(+2) / Red Beans(+10) / Black Beans(-5)")
FINAL = re.compile(r"Your score is  -?\d+ !\n\nThank you :\)\n {27}Bye!\n\Z")
# The window title while the recorder tells something.
GIF_NAME = r"(pipkoro-\d{8}-\d{6}(?:-\d+)?\.gif)"
RECORDING = re.escape(TITLE) + r" \(recording: F9 to stop\)"
SAVED = re.escape(TITLE) + r" \(saved " + GIF_NAME + r"\)"
NOT_SAVED = re.escape(TITLE) + r" \(cannot save " + GIF_NAME + r": (.+)\)"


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


class Grabber:
    """Pictures of a window straight from the X server (XGetImage), a
    couple of milliseconds each, fast enough to catch every frame the game
    shows (a frame stays 50 ms)."""

    class XImage(ctypes.Structure):
        _fields_ = [(name, ctypes.c_int) for name in
                    ("width", "height", "xoffset", "format")] + \
                   [("data", ctypes.c_void_p)] + \
                   [(name, ctypes.c_int) for name in
                    ("byte_order", "bitmap_unit", "bitmap_bit_order",
                     "bitmap_pad", "depth", "bytes_per_line",
                     "bits_per_pixel")]

    def __init__(self, display):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.POINTER(self.XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_ulong,
                                                        ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(self.XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.connection = x.XOpenDisplay(display.encode())
        check(self.connection, "cannot open display %s" % display)

    def grab(self, window, size=(640, 480)):
        """((asked, got), RGB picture) of the window's top left 640x480, or
        size: the times before the request and after its answer, between
        which the X server took the picture (long apart on a busy machine)."""
        ZPIXMAP, ALL_PLANES = 2, 0xFFFFFFFF
        when = time.time()
        p = self.x.XGetImage(self.connection, int(window), 0, 0, size[0],
                             size[1], ALL_PLANES, ZPIXMAP)
        check(p, "XGetImage failed")
        im = p.contents
        check(im.bits_per_pixel == 32 and im.depth == 24,
              "have a %d-bit image of depth %d, want 32 and 24"
              % (im.bits_per_pixel, im.depth))
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        picture = Image.frombuffer("RGB", (im.width, im.height), data, "raw",
                                   "BGRX", im.bytes_per_line, 1).copy()
        self.x.XDestroyImage(p)
        return (when, time.time()), picture

    def close(self):
        self.x.XCloseDisplay(self.connection)


class GameRun:
    """One run of the game in its own folder on the test's display."""

    def __init__(self, display, folder, wrapper=(), patience=1,
                 command=None, pictures=None, scale=1, home=None):
        """command: what starts the game, by default the copy in folder;
        it runs in folder either way.  pictures: the game's
        XDG_PICTURES_DIR (none: unset; the home folder, which is folder
        unless home says otherwise, then takes the files).  scale: the
        window's --scale (none: the game's choice).  The game's settings
        file is under folder/config."""
        self.display = display
        self.folder = folder
        self.patience = patience
        self.env = dict(os.environ, DISPLAY=display, HOME=home or folder,
                        XDG_CONFIG_HOME=os.path.join(folder, "config"))
        self.env.pop("XDG_PICTURES_DIR", None)
        if pictures:
            self.env["XDG_PICTURES_DIR"] = pictures
        sanitizer_settings(self.env, folder)
        self.out = open(os.path.join(folder, "stdout.txt"), "wb")
        self.err = open(os.path.join(folder, "stderr.txt"), "wb")
        command = command or [os.path.join(folder, "puko_fast_fly")]
        if scale:
            command = command + ["--scale", str(scale)]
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

    def box_open(self):
        """Is one of the game's message boxes open now?"""
        return self.find_box() is not None

    def find_box(self):
        """The game's xmessage open now, as (pid, text), or None."""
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
        return None

    def message_box(self, timeout=30):
        """Waits for the game's xmessage; returns (pid, text)."""
        timeout *= self.patience
        deadline = time.time() + timeout
        while time.time() < deadline:
            box = self.find_box()
            if box:
                return box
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

    def start_play(self):
        """Closes the three opening boxes, as a player would; play starts.
        Returns the game's window."""
        self.expect_box(WELCOME)
        self.expect_box(RULES)
        self.expect_box(LEVEL_0)
        return self.game_window()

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
                if moved_well(x_from, x, sign) or time.time() > deadline:
                    return image, x
        finally:
            self.tool("xdotool", "keyup", keysym)

    def title(self, window):
        return self.tool("xdotool", "getwindowname", window).stdout.strip()

    def wait_title(self, window, pattern, timeout=30, seen=()):
        """Waits for a window title matching pattern, whose first group (a
        file name) is not among seen; returns the match.  A message box
        opening meanwhile (the lives ran out, or the level ended) stops
        play, and with it F9 and F12: GameOver."""
        deadline = time.time() + timeout * self.patience
        while time.time() < deadline:
            found = re.fullmatch(pattern, self.title(window))
            if found and not (found.groups() and found.group(1) in seen):
                return found
            box = self.find_box()
            if box:
                raise GameOver(box[1])
            time.sleep(0.05)
        raise Failure("have window title %r, want one like %r"
                      % (self.title(window), pattern))

    def stdout_text(self):
        self.out.flush()
        with open(os.path.join(self.folder, "stdout.txt"), "rb") as f:
            return f.read().decode(errors="replace")

    def tap(self, window, keysym):
        """Presses and releases a key 10 ms apart, in one xdotool run so
        that no process start lies between: shorter than the game's poll,
        as a light tap or an automation tool gives.  Returns the times
        before and after, between which the press was."""
        self.tool("xdotool", "windowfocus", "--sync", window)
        before = time.time()
        self.tool("xdotool", "keydown", keysym, "sleep", "0.01",
                  "keyup", keysym)
        return before, time.time()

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


def moved_well(x_from, x, sign):
    """More than 100 px from x_from in the direction sign.  One expression
    for the wait and the check: x1 + 100 and x2 - x1 round differently, and
    the character moves in whole steps, so exactly 100 px happens."""
    return x is not None and sign * (x - x_from) > 100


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


def loud_samples(audio):
    """The samples of the captured audio (16-bit unsigned, little-endian)
    that are not silence (0x8000); there must be some audio."""
    with open(audio, "rb") as f:
        samples = f.read()
    check(len(samples) > 1000, "have %d bytes of audio, want some"
          % len(samples))
    return sum(1 for i in range(0, len(samples) - 1, 2)
               if samples[i] | samples[i + 1] << 8 != 0x8000)


def gif_frames(path):
    """[(start, end, RGB picture)] of a GIF, times in hundredths."""
    frames, t = [], 0
    with Image.open(path) as im:
        for frame in ImageSequence.Iterator(im):
            d = frame.info.get("duration", 0) // 10
            frames.append((t, t + d, frame.convert("RGB")))
            t += d
    return frames


def same_picture(a, b):
    return a.size == b.size and a.tobytes() == b.tobytes()


def check_shown(frames, when, start, picture, what):
    """picture, grabbed between the times when[0] and when[1], is a frame
    of the recording shown then.  The recording began when the game acted
    on the tap of F9 made between start[0] and start[1]: at its next motion
    frame, within a tick (5 hundredths); two more hundredths each way for
    rounding.  Returns None, or what is wrong when the picture is none of
    those frames: the recorder drops a frame rather than hold up play when
    its copies are all taken (a slow build on a busy machine), which the
    game says only when it ends."""
    low = (when[0] - start[1]) * 100 - 5 - 2
    high = (when[1] - start[0]) * 100 + 2
    near = [f for f in frames if f[1] > low and f[0] <= high]
    check(near, "no frame of the recording is shown %.0f to %.0f "
          "hundredths in (%s)" % (low, high, what))
    if any(same_picture(picture, f[2]) for f in near):
        return None
    return ("the window grabbed %s shows none of the %d frames recorded for "
            "that moment (%.0f to %.0f hundredths in)" % (what, len(near),
                                                          low, high))


def check_recording(s, window, pictures, grabber):
    """F9, steering, F9: the recording against the taps and the window."""
    start = s.tap(window, "F9")
    s.wait_title(window, RECORDING, timeout=5)
    first = grabber.grab(window)
    s.hold(window, "Right", 1.0)
    s.hold(window, "Left", 1.0)
    last = grabber.grab(window)
    stop = s.tap(window, "F9")
    name = s.wait_title(window, SAVED).group(1)
    frames = gif_frames(os.path.join(pictures, name))

    # Within a tick: each tap is acted on at the next motion frame.
    total = frames[-1][1]
    low = (stop[0] - start[1]) * 100 - 5 - 1
    high = (stop[1] - start[0]) * 100 + 5 + 1
    check(low <= total <= high,
          "the recording lasts %d hundredths, want %.0f to %.0f (the time "
          "between the taps of F9, within a tick)" % (total, low, high))
    # A frame a motion tick; none so short that players would stretch it.
    check(len(frames) >= total / 10,
          "have %d frames in %d hundredths, want one about every 5"
          % (len(frames), total))
    short = [f[1] - f[0] for f in frames if f[1] - f[0] < 2]
    check(not short, "frames of %s hundredths, want 2 or more" % short)
    misses = [m for m in (
        check_shown(frames, first[0], start, first[1], "shortly after the start"),
        check_shown(frames, last[0], start, last[1], "shortly before the stop")) if m]
    line = re.search(r"saved \S*%s: (\d+) frames" % re.escape(name),
                     s.stdout_text())
    check(line and int(line.group(1)) == len(frames),
          "stdout does not say that %s was saved with %d frames: %r"
          % (name, len(frames), s.stdout_text()))
    return name, len(frames), total, misses


def check_picture(s, window, pictures, grabber, seen):
    """F12's picture is one the window showed right after the tap."""
    s.tool("xdotool", "windowfocus", "--sync", window)
    tap = subprocess.Popen(["xdotool", "keydown", "F12", "sleep", "0.01",
                            "keyup", "F12"], env=s.env)
    grabs = []
    deadline = time.time() + 0.5 * s.patience
    while time.time() < deadline:
        picture = grabber.grab(window)[1]
        if not grabs or not same_picture(grabs[-1], picture):
            grabs.append(picture)
        time.sleep(0.005)
    tap.wait()
    name = s.wait_title(window, SAVED, seen=seen).group(1)
    with Image.open(os.path.join(pictures, name)) as im:
        check(getattr(im, "n_frames", 1) == 1,
              "%s: have %d frames, want one" % (name, im.n_frames))
        saved = im.convert("RGB")
    check(any(same_picture(saved, g) for g in grabs),
          "%s equals none of the %d pictures grabbed from the window in "
          "the half second after F12" % (name, len(grabs)))
    return name


def check_failed_save(s, window, pictures, grabber):
    """With the pictures' folder gone F12 fails, says so on stderr and in
    the title, and play goes on."""
    away = pictures + ".away"
    os.rename(pictures, away)
    try:
        s.tap(window, "F12")
        failed = s.wait_title(window, NOT_SAVED)
    finally:
        os.rename(away, pictures)
    name, why = failed.groups()
    check("cannot save %s/%s: %s" % (pictures, name, why) in s.stderr_text(),
          "stderr does not say that %s could not be saved: %r"
          % (name, s.stderr_text()))
    a = grabber.grab(window)[1]
    time.sleep(0.3)
    b = grabber.grab(window)[1]
    check(not same_picture(a, b), "the game stood still after a failed save")
    check(s.game.poll() is None, "the game ended after a failed save")


def play(display, data, game, folder, screenshot_to):
    audio = prepare(data, game, folder)
    s = GameRun(display, folder)
    try:
        window = s.start_play()
        time.sleep(1.0)
        first, x0 = s.screenshot_with_character(window, "first.png")
        if screenshot_to:
            first.save(screenshot_to)

        left, x1 = s.hold_until_moved(window, "Left", x0, -1, "left.png")
        check(moved_well(x0, x1, -1),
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
        check(moved_well(x1, x2, +1),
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

    loud = loud_samples(audio)
    check(loud > 0, "the captured audio is all silence (0x8000)")
    return loud


class GameOver(Exception):
    """A box stopped play (the lives ran out, or the level ended): F9 and
    F12 no longer count."""


def record(display, data, game, folder, recording_to):
    """The recorder's checks in a game of their own, from its start, while
    the lives last; ESC during a recording ends it."""
    prepare(data, game, folder)
    pictures = os.path.join(folder, "pictures")
    os.makedirs(pictures)
    s = GameRun(display, folder, pictures=pictures)
    grabber = Grabber(display)
    try:
        window = s.start_play()
        try:
            recorded = check_recording(s, window, pictures, grabber)
            picture = check_picture(s, window, pictures, grabber,
                                    {recorded[0]})
            check_failed_save(s, window, pictures, grabber)
            s.wait_title(window, re.escape(TITLE), timeout=10)
            # ESC during a recording: the game ends as ever, the recording
            # is saved.
            s.tap(window, "F9")
            s.wait_title(window, RECORDING, timeout=5)
            time.sleep(1.0)
            # The last life may have gone meanwhile: that too ends the
            # recording, with the final box, and would pass for ESC's.
            box = s.find_box()
            if box:
                raise GameOver(box[1])
        except Failure:
            if s.box_open():
                raise GameOver()
            raise
        if recording_to:
            shutil.copy(os.path.join(pictures, recorded[0]), recording_to)
        s.tap(window, "Escape")
        s.expect_box(FINAL, timeout=3)
        status = s.wait_exit()
        check(status == 0, "exit status after ESC: have %d, want 0; stderr:\n%s"
              % (status, s.stderr_text()))
        dropped = re.search(r"(\d+) could not be copied", s.stdout_text())
        dropped = int(dropped.group(1)) if dropped else 0
        check(not recorded[3] or dropped > 0, "; ".join(recorded[3]) +
              ", and the recorder dropped no frame")
        for miss in recorded[3]:
            print("%s: one of the %d frames the recorder dropped under load"
                  % (miss, dropped))
        names = sorted(set(os.listdir(pictures)) - {recorded[0], picture})
        check(len(names) == 1, "have %s besides the first recording and the "
              "picture, want the recording that ESC ended" % names)
        last = gif_frames(os.path.join(pictures, names[0]))
        check(len(last) > 5 and last[-1][1] >= 90,
              "the recording ended by ESC has %d frames in %d hundredths, "
              "want a second's worth" % (len(last), last[-1][1]))
        return recorded[:3]
    finally:
        grabber.close()
        s.stop()


def while_play_lasts(run, folder, games=6):
    """run(folder), again in a new game (and folder) when a box stopped
    play on the way: black beans fall where they will, and under a
    wrapper such as valgrind play lasts longer."""
    for attempt in range(games):
        try:
            return run("%s-%d" % (folder, attempt))
        except GameOver as box:
            print("a box stopped play during the checks (%r); again" % str(box))
    raise Failure("a box stopped play in %d games running" % games)


def short_game(display, data, game, folder, wrapper):
    """Start, the boxes, a few seconds of play, ESC, the final box."""
    prepare(data, game, folder)
    s = GameRun(display, folder, wrapper, patience=10)
    try:
        window = s.start_play()
        s.tap(window, "F9")
        s.wait_title(window, RECORDING)
        # Short: under valgrind the saves take seconds of play, in which
        # black beans may take the last life.
        s.hold(window, "Left", 0.7)
        s.hold(window, "Right", 0.7)
        s.tap(window, "F9")
        recording = s.wait_title(window, SAVED).group(1)
        s.tap(window, "F12")
        s.wait_title(window, SAVED, seen={recording})
        s.tap(window, "Escape")
        s.expect_box(FINAL, timeout=3)
        status = s.wait_exit()
        check(status == 0, "exit status after ESC: have %d, want 0; stderr:\n%s"
              % (status, s.stderr_text()))
        saved = [name for name in os.listdir(folder) if name.endswith(".gif")]
        check(len(saved) == 2, "have %s in the working folder, want a "
              "recording and a picture" % saved)
        return s.stderr_text()
    finally:
        s.stop()


def missing_picture(display, data, game, folder, wrapper=(), patience=1):
    prepare(data, game, folder, leave_out="bbean.gif")
    s = GameRun(display, folder, wrapper, patience)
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
    """The launcher, started in a folder that holds nothing of the game,
    by a player whose desktop keeps pictures in ~/Shots (user-dirs.dirs),
    a folder not made yet."""
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(folder, "config"))
    os.makedirs(home)
    with open(os.path.join(folder, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Shots"\n')
    s = GameRun(display, folder, command=[launcher], home=home)
    try:
        window = s.start_play()
        # F12's picture goes to the desktop's pictures folder, not the data
        # folder.
        s.tap(window, "F12")
        name = s.wait_title(window, SAVED).group(1)
        check(os.path.exists(os.path.join(home, "Shots", name)),
              "have no %s in ~/Shots, the desktop's pictures folder" % name)
        s.tap(window, "Escape")
        s.expect_box(FINAL, timeout=3)
        status = s.wait_exit()
        check(status == 0, "exit status after ESC: have %d, want 0; stderr:\n%s"
              % (status, s.stderr_text()))
    finally:
        s.stop()


def doubled(picture):
    return picture.resize((picture.width * 2, picture.height * 2),
                          Image.NEAREST)


def still_for(s, window, grabber, seconds):
    """Grabs of the window at the start and end of seconds: equal?"""
    a = grabber.grab(window, (1280, 960))[1]
    time.sleep(seconds)
    b = grabber.grab(window, (1280, 960))[1]
    return same_picture(a, b), b


def check_paused(s, window, grabber, what):
    """The picture stands still (the clock in the status line with it) and
    shows the pause mark, a dark box in the middle."""
    time.sleep(0.3)
    still, picture = still_for(s, window, grabber, 1.5)
    check(still, "%s: the picture moved in 1.5 s, want it to stand still"
          % what)
    check(picture.getpixel((640, 480)) == (0, 0, 0),
          "%s: have %s in the middle, want the pause mark's black"
          % (what, picture.getpixel((640, 480))))


def check_moving(s, window, grabber, what):
    for _ in range(10):
        still, _ = still_for(s, window, grabber, 0.2)
        if not still:
            return
    raise Failure("%s: the picture stands still, want play to go on" % what)


def scaled_play(display, data, game, folder):
    """Without --scale on a 1920x1080 screen: a 1280x960 window showing the
    frame doubled pixel for pixel (the frames F9 records are the frames);
    P pauses and resumes, so does the focus going to another window and
    coming back; M at the start silences every catch; the mute is kept in
    the settings file."""
    audio = prepare(data, game, folder)
    pictures = os.path.join(folder, "pictures")
    os.makedirs(pictures)
    s = GameRun(display, folder, pictures=pictures, scale=None)
    grabber = Grabber(display)
    thief = None
    try:
        screen = s.tool("xdotool", "getdisplaygeometry").stdout.split()
        check(screen == ["1920", "1080"], "have a %s screen, want 1920x1080"
              % "x".join(screen))
        window = s.start_play()
        s.tap(window, "m")
        geometry = s.tool("xdotool", "getwindowgeometry", window).stdout
        check("Geometry: 1280x960" in geometry,
              "have window %r, want 1280x960" % geometry)

        # The window shows the frames the recorder records, which are the
        # 640x480 frames, doubled.  Whatever frames the grabs catch (a grab
        # of 1280x960 may take longer than the 50 ms a frame stays), each
        # must be a frame of the recording made meanwhile.
        s.tap(window, "F9")
        s.wait_title(window, RECORDING, timeout=5)
        grabs = []
        for _ in range(6):
            grabs.append(grabber.grab(window, (1280, 960))[1])
            time.sleep(0.2)
        s.tap(window, "F9")
        name = s.wait_title(window, SAVED).group(1)
        frames = {f[2].tobytes() for f in gif_frames(os.path.join(pictures,
                                                                  name))}
        check(all(len(f) == 640 * 480 * 3 for f in frames),
              "%s: want 640x480 frames" % name)
        shown = 0
        for g in grabs:
            half = g.resize((640, 480), Image.NEAREST)
            if same_picture(doubled(half), g) and half.tobytes() in frames:
                shown += 1
        # A grab made while the game was drawing may hold parts of two
        # frames; most may not.
        check(shown >= len(grabs) // 2,
              "only %d of %d pictures grabbed from the window are frames of "
              "%s doubled pixel for pixel" % (shown, len(grabs), name))

        s.tap(window, "p")
        check_paused(s, window, grabber, "after P")
        s.tap(window, "p")
        check_moving(s, window, grabber, "after P again")

        thief = subprocess.Popen(["xmessage", "another window"], env=s.env)
        # xmessage gives no pid to search by; no box of the game's is open
        other = s.tool("xdotool", "search", "--sync", "--onlyvisible",
                       "--class", "Xmessage").stdout.split()
        check(other, "the other window did not come")
        s.tool("xdotool", "windowfocus", "--sync", other[0])
        check_paused(s, window, grabber, "with the focus elsewhere")
        s.tool("xdotool", "windowfocus", "--sync", window)
        check_moving(s, window, grabber, "with the focus back")
        thief.kill()
        thief.wait()
        thief = None

        # Muted: catches score, and make no sound.
        first = s.screenshot(window, "first.png").resize((640, 480))
        caught = False
        for sweep in range(12):
            s.hold(window, "Left" if sweep % 2 else "Right", 1.0)
            shot = s.screenshot(window, "sweep.png").resize((640, 480))
            if region(shot, 20, 140) != region(first, 20, 140):
                caught = True
                break
        check(caught, "no catch changed the score in 12 s of play")
        time.sleep(1.0)
        s.tap(window, "Escape")
        s.expect_box(FINAL, timeout=3)
        status = s.wait_exit()
        check(status == 0, "exit status after ESC: have %d, want 0; stderr:\n%s"
              % (status, s.stderr_text()))
        stderr = s.stderr_text()
    finally:
        if thief:
            thief.kill()
            thief.wait()
        grabber.close()
        s.stop()
    loud = loud_samples(audio)
    check(loud == 0, "muted, the captured audio has %d non-silent samples"
          % loud)
    with open(os.path.join(folder, "config", "pipkoro-fast-fly",
                           "settings")) as f:
        settings = f.read()
    check("mute = yes" in settings, "have settings %r, want the mute kept"
          % settings)
    lines = [line for line in stderr.splitlines() if "settings" in line]
    check(len(lines) == 1 and "using the defaults" in lines[0],
          "have %r on stderr about the settings, want one line saying that "
          "there were none" % lines)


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
    parser.add_argument("--recording")
    parser.add_argument("--wrapper", type=shlex.split, default=[])
    parser.add_argument("--launcher")
    parser.add_argument("--scaled", action="store_true",
                        help="first, the game at its own scale on a "
                        "1920x1080 screen")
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
            print("installed game from another folder: boxes, F12's picture "
                  "in that folder, ESC, final box, exit 0")
        elif args.wrapper:
            stderr = while_play_lasts(
                lambda folder: short_game(display, args.data, args.game,
                                          folder, args.wrapper),
                os.path.join(work, "play"))
            print("short game: boxes, arrows, ESC, final box, exit 0")
            print("\n".join(summary_lines(stderr)))
            stderr = missing_picture(display, args.data, args.game,
                                     os.path.join(work, "missing"),
                                     args.wrapper, patience=10)
            print("missing picture: named in the box and on stderr, exit 1")
            print("\n".join(summary_lines(stderr)))
        else:
            if args.scaled:
                scaled_play(display, args.data, args.game,
                            os.path.join(work, "scaled"))
                print("scaled: a 1280x960 window doubling the frame; P and "
                      "the focus pause and resume; M silences the catches")
            loud = play(display, args.data, args.game,
                        os.path.join(work, "play"), args.screenshot)
            print("played: boxes, steering, status line, catch with %d "
                  "non-silent samples, ESC" % loud)
            recorded = while_play_lasts(
                lambda folder: record(display, args.data, args.game, folder,
                                      args.recording),
                os.path.join(work, "record"))
            print("recorded: %s, %d frames in %d hundredths; F12's picture, "
                  "a failed save, ESC during a recording" % recorded)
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
