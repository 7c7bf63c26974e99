#!/usr/bin/python3
"""When Tebro is heard, from the sink's monitor, on the server the
environment names (PULSE_SERVER, and SDL_AUDIODRIVER for the player):

  script DIR   `tebro script` in DIR (its playlist names one short file):
               from the start to the first heard sound, and from the last
               heard sound to the process's exit;
  pause DIR    Tebro on a pseudo-terminal of 80 x 25 in DIR (one VOC file
               in it): the file chosen in the picker and played, then a key
               every second, ROUNDS times: from the key to the moment the
               sound stops (pause) or starts again (continue).

The monitor is recorded by parec in 5 ms fragments. The moment each sample
reached the monitor is placed by the fragments' arrival: the earliest
arrival, less the samples before it at the sink's rate, is the recording's
start, so that a fragment that waited for the reader does not move it.
The figures are printed as "NAME VALUE" lines, in milliseconds.

  heard_timing.py TEBRO script|pause DIR [ROUNDS]
"""
import os
import pty
import select
import statistics
import struct
import subprocess
import sys
import threading
import time

RATE = 48000
# A sample this loud (of full scale) is sound; the file is a sine at 0.8.
LOUD = 0.05 * 32768
# A stop is heard once this long passes with no loud sample (the sine's
# half period is about 1.1 ms).
QUIET_S = 0.010


class Monitor:
    """The default sink's monitor, recorded in the background."""

    def __init__(self):
        self.data = bytearray()
        self.origin = None
        sink = subprocess.run(["pactl", "get-default-sink"], capture_output=True,
                              text=True, check=True).stdout.strip()
        self.proc = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--format=s16le",
             "--rate=%d" % RATE, "--channels=1", "--latency-msec=5",
             "--process-time-msec=5"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            now = time.monotonic()
            if not chunk:
                return
            self.data += chunk
            start = now - (len(self.data) // 2) / RATE
            if self.origin is None or start < self.origin:
                self.origin = start

    def stop(self):
        if self.origin is None:
            raise SystemExit("heard_timing: nothing came from the monitor")
        self.proc.terminate()
        self.proc.wait()
        self.thread.join()
        n = len(self.data) // 2
        self.samples = struct.unpack("<%dh" % n, bytes(self.data[: 2 * n]))

    def time_of(self, index):
        return self.origin + index / RATE

    def index_of(self, moment):
        return max(0, int((moment - self.origin) * RATE))

    def loud(self, i):
        return abs(self.samples[i]) >= LOUD

    def first_loud(self, after):
        for i in range(self.index_of(after), len(self.samples)):
            if self.loud(i):
                return i
        return None

    def last_loud(self):
        for i in range(len(self.samples) - 1, -1, -1):
            if self.loud(i):
                return i
        return None

    def first_start(self, after):
        """The first loud sample after AFTER that follows a quiet stretch."""
        quiet = int(QUIET_S * RATE)
        run = 0
        for i in range(self.index_of(after), len(self.samples)):
            if not self.loud(i):
                run += 1
            elif run >= quiet:
                return i
            else:
                run = 0
        return None

    def first_stop(self, after):
        """The last loud sample before the first quiet stretch after AFTER."""
        quiet = int(QUIET_S * RATE)
        last = None
        for i in range(self.index_of(after), len(self.samples)):
            if self.loud(i):
                last = i
            elif last is not None and i - last >= quiet:
                return last
        return None


def wait_heard(monitor, since, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        data = monitor.data
        n = len(data) // 2
        step = max(0, n - RATE // 10)
        if n and monitor.origin is not None:
            tail = struct.unpack("<%dh" % (n - step), bytes(data[2 * step: 2 * n]))
            if any(abs(s) >= LOUD for s in tail) and monitor.time_of(n) > since:
                return True
        time.sleep(0.02)
    return False


def script(tebro, directory):
    monitor = Monitor()
    time.sleep(0.5)
    t_start = time.monotonic()
    proc = subprocess.Popen([tebro, "script"], cwd=directory, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.wait()
    t_exit = time.monotonic()
    time.sleep(0.5)
    monitor.stop()
    first = monitor.first_loud(t_start)
    last = monitor.last_loud()
    if first is None or last is None:
        print("heard_timing: the script was never heard", file=sys.stderr)
        return 1
    print("script_first_sound_ms %.1f" % (1000 * (monitor.time_of(first) - t_start)))
    print("script_exit_after_sound_ms %.1f" % (1000 * (t_exit - monitor.time_of(last))))
    print("script_heard_for_ms %.1f" % (1000 * (last - first) / RATE))
    print("script_exit_code %d" % proc.returncode)
    return 0


def pause(tebro, directory, rounds):
    monitor = Monitor()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.environ["TERM"] = "xterm-256color"
        os.environ["LINES"], os.environ["COLUMNS"] = "25", "80"
        os.execv(tebro, [tebro])
    import fcntl
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    screen = bytearray()

    def drain(seconds):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    screen.extend(os.read(fd, 65536))
                except OSError:
                    return

    def until(text, seconds):
        deadline = time.monotonic() + seconds
        while text not in screen and time.monotonic() < deadline:
            drain(0.05)
        return text in screen

    keys = []
    try:
        drain(1.0)
        os.write(fd, b"x")
        if not until(b"Main Menu", 10):
            print("heard_timing: no main menu", file=sys.stderr)
            return 1
        drain(2.0)
        os.write(fd, b"\r")
        if not until(b"Select File To Play", 10):
            print("heard_timing: no picker", file=sys.stderr)
            return 1
        drain(1.0)
        os.write(fd, b"\033[B")
        drain(0.5)
        chosen = time.monotonic()
        os.write(fd, b"\r")
        if not wait_heard(monitor, chosen, 10):
            print("heard_timing: the file was never heard", file=sys.stderr)
            return 1
        drain(1.0)
        for _ in range(2 * rounds):
            keys.append(time.monotonic())
            os.write(fd, b"p")
            drain(0.6 + 0.1 * (len(keys) % 3))
        os.write(fd, b"\033")
        drain(1.0)
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        os.close(fd)
        monitor.stop()
    # The search starts a little before each key, where the sound was still
    # playing (or still paused), so that a change heard at once is found
    # and not the next one.
    pauses, continues = [], []
    for n, key in enumerate(keys):
        if n % 2 == 0:
            at = monitor.first_stop(key - 0.1)
            pauses.append(None if at is None else 1000 * (monitor.time_of(at) - key))
        else:
            at = monitor.first_start(key - 0.1)
            continues.append(None if at is None else 1000 * (monitor.time_of(at) - key))
    for name, values in (("pause", pauses), ("continue", continues)):
        heard = [v for v in values if v is not None]
        if len(heard) < len(values):
            print("heard_timing: %d of %d %s keys never heard" % (len(values) - len(heard),
                  len(values), name), file=sys.stderr)
        if heard:
            print("%s_heard_median_ms %.1f" % (name, statistics.median(heard)))
            print("%s_heard_worst_ms %.1f" % (name, max(heard)))
            print("%s_heard_best_ms %.1f" % (name, min(heard)))
    return 0


def main():
    if len(sys.argv) < 4 or sys.argv[2] not in ("script", "pause"):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    tebro, what, directory = sys.argv[1:4]
    if what == "script":
        return script(tebro, directory)
    return pause(tebro, directory, int(sys.argv[4]) if len(sys.argv) > 4 else 10)


if __name__ == "__main__":
    sys.exit(main())
