"""A private PulseAudio daemon with a float32 null sink, and a recording of its monitor.

Works without a sound card and as root: the daemon runs in the foreground of its own fresh
HOME and runtime directories, so it neither meets nor disturbs a desktop's sound server. Both
processes are stopped by their PIDs.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

import numpy as np

import private_home  # noqa: F401  (the process's own home and runtime directories)

RATE = 48000
CLIENT_VARIABLES = ("HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH",
                    "PULSE_SERVER")


def tools_missing():
    """The programs the harness needs that are not installed (empty when all are there)."""
    return [t for t in ("pulseaudio", "pactl", "parec") if shutil.which(t) is None]


class PrivatePulse:
    """Context manager: a running daemon; `env` is the environment its clients need. A `shared`
    one takes clients of every user: its socket is in a directory anyone may enter, and it asks
    them for no cookie."""

    def __init__(self, shared=False):
        self.shared = shared
        self.dir = None
        self.env = None
        self.daemon = None
        self.recorder = None
        self.capture_path = None
        self._log = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="foxtone-pulse-")
        home = os.path.join(self.dir, "home")
        xdg = os.path.join(self.dir, "xdg")
        os.makedirs(home)
        os.makedirs(xdg, mode=0o700)
        os.chmod(xdg, 0o700)
        self.socket_path = os.path.join(xdg, "pulse", "native")
        if self.shared:
            os.chmod(self.dir, 0o711)
            shared = os.path.join(self.dir, "shared")
            os.mkdir(shared)
            os.chmod(shared, 0o755)
            self.socket_path = os.path.join(shared, "native")
        # The clients are told the daemon's address: one inherited (from a desktop session, or
        # private_home's where none listens) would lead them elsewhere.
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_RUNTIME_DIR=xdg, PULSE_RUNTIME_PATH=os.path.join(xdg, "pulse"),
                        PULSE_SERVER="unix:" + self.socket_path)
        self._log = open(os.path.join(self.dir, "pulseaudio.log"), "wb")
        try:
            self.start_daemon()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def client_env(self):
        """What a client started apart from this process's environment (in a tmux pane) needs
        to reach the daemon."""
        return {name: self.env[name] for name in CLIENT_VARIABLES}

    def start_daemon(self):
        """Starts the daemon (again, after stop_daemon) and waits until it answers."""
        native = "module-native-protocol-unix"
        if self.shared:
            native += " socket=%s auth-anonymous=1" % self.socket_path
        self.daemon = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--system=no", "--log-target=stderr",
             "-L", native,
             "-L", "module-null-sink sink_name=null rate=48000 channels=1 format=float32le"],
            env={name: value for name, value in self.env.items() if name != "PULSE_SERVER"},
            stdout=self._log, stderr=subprocess.STDOUT)
        self._wait_ready()
        subprocess.run(["pactl", "set-default-sink", "null"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)

    def stop_daemon(self, kill=False):
        """Stops the daemon (with SIGKILL if `kill`: it cleans up nothing), and the capture with
        it: its clients lose the server."""
        if self.recorder is not None:
            _stop(self.recorder)
            self.recorder = None
        if self.daemon is not None:
            if kill and self.daemon.poll() is None:
                self.daemon.kill()
                self.daemon.wait()
            _stop(self.daemon)
            self.daemon = None

    def _wait_ready(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.daemon.poll() is not None:
                raise RuntimeError("pulseaudio exited: " + self.log())
            if subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("pulseaudio did not answer: " + self.log())

    def log(self):
        self._log.flush()
        with open(os.path.join(self.dir, "pulseaudio.log"), "rb") as f:
            return f.read().decode(errors="replace")[-2000:]

    def start_capture(self, name="capture.f32"):
        """Starts recording the null sink's monitor as raw float32 into the file `name` (in the
        harness's directory; `capture_path` is its path)."""
        self.capture_path = os.path.join(self.dir, name)
        out = open(self.capture_path, "wb")
        self.recorder = subprocess.Popen(
            ["parec", "-d", "null.monitor", "--format=float32le", "--rate=48000",
             "--channels=1", "--raw", "--latency-msec=10"],
            env=self.env, stdout=out, stderr=subprocess.DEVNULL)
        out.close()
        # parec connects asynchronously; wait until the stream exists on the server.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            listing = subprocess.run(["pactl", "list", "short", "source-outputs"], env=self.env,
                                     capture_output=True, text=True, timeout=10).stdout
            if listing.strip():
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("parec did not connect")
        # An idle null sink sleeps in blocks of up to 2 s; it takes up the monitor's short
        # latency only when that block ends. Playing before then would start with a stall.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.sink_latency_usec() < 100000:
                return
            time.sleep(0.05)
        raise RuntimeError("the null sink kept a long latency")

    def sink_latency_usec(self):
        listing = subprocess.run(["pactl", "list", "sinks"], env=self.env, capture_output=True,
                                 text=True, timeout=10).stdout
        for line in listing.splitlines():
            line = line.strip()
            if line.startswith("Latency:"):
                return int(line.split()[1])
        raise RuntimeError("no sink latency in: " + listing)

    def stop_capture(self):
        """Stops the recording and returns what it captured as float32 samples."""
        if self.recorder is not None:
            _stop(self.recorder)
            self.recorder = None
        return np.fromfile(self.capture_path, dtype="<f4")

    def __exit__(self, *exc):
        self.stop_daemon()
        if self._log is not None:
            self._log.close()
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False


def _stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def buffer_latency_ms(env):
    """The buffer latency the server reports for the one stream playing, in ms."""
    listing = subprocess.run(["pactl", "list", "sink-inputs"], env=env, capture_output=True,
                             text=True, timeout=10).stdout
    for line in listing.splitlines():
        line = line.strip()
        if line.startswith("Buffer Latency:"):
            return int(line.split()[2]) / 1000
    return None


def nonzero_span(samples):
    """(first, end) of the part from the first to the last nonzero sample; None when silent."""
    idx = np.flatnonzero(samples)
    if idx.size == 0:
        return None
    return int(idx[0]), int(idx[-1]) + 1


def compare_aligned(expected, captured):
    """Aligns the two by their first nonzero sample and compares the sounding span.

    Returns a dict: equal (bit for bit), length of the span, gap_samples (how many samples the
    capture's span is longer: silence the device inserted), first_mismatch (index in the span,
    or None), max_error.
    """
    e = nonzero_span(expected)
    c = nonzero_span(captured)
    if e is None or c is None:
        return {"equal": False, "length": 0, "gap_samples": None, "first_mismatch": 0,
                "max_error": None, "reason": "no sound"}
    exp = expected[e[0]:e[1]]
    cap = captured[c[0]:c[1]]
    n = min(len(exp), len(cap))
    diff = np.flatnonzero(exp[:n] != cap[:n])
    return {
        "equal": len(exp) == len(cap) and diff.size == 0,
        "length": len(exp),
        "gap_samples": len(cap) - len(exp),
        "first_mismatch": int(diff[0]) if diff.size else None,
        "max_error": float(np.max(np.abs(exp[:n] - cap[:n]))) if n else None,
    }


def play_tones_binary():
    """The tone player built beside the foxtone binary, or None."""
    explicit = os.environ.get("FOXTONE_PLAY_TONES")
    if explicit:
        return explicit
    binary = os.environ.get("FOXTONE_BINARY")
    if not binary:
        return None
    candidate = os.path.join(os.path.dirname(binary), "bench", "play_tones")
    return candidate if os.path.exists(candidate) else None
