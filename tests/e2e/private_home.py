"""Gives the test process, and every program it starts, a home, configuration and runtime
directory of its own, removed when the process ends.

No test then reads or writes the user's: ALSA's default device loads libpulse, which keeps a
runtime link in ~/.config/pulse, and tmux and the shell read their own files from the home. The
sound server named is one where none listens, so a program started without the private
PulseAudio daemon (audio_harness) reaches neither a desktop's server nor the system's, nor
spawns one. The harness modules import this one for its effect.
"""

import atexit
import os
import shutil
import tempfile


def _make_private():
    root = tempfile.mkdtemp(prefix="foxtone-e2e-home-")
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    os.mkdir(home, 0o700)
    os.mkdir(runtime, 0o700)
    os.chmod(runtime, 0o700)  # as XDG_RUNTIME_DIR must be, whatever the umask
    # PulseAudio's variables from a desktop session name its server, cookie and configuration.
    for name in [name for name in os.environ if name.startswith("PULSE_")]:
        del os.environ[name]
    # An X display's properties can name a sound server too.
    os.environ.pop("DISPLAY", None)
    os.environ.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, ".config"),
        XDG_CACHE_HOME=os.path.join(home, ".cache"),
        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
        XDG_STATE_HOME=os.path.join(home, ".local", "state"),
        XDG_RUNTIME_DIR=runtime,
        PULSE_RUNTIME_PATH=os.path.join(runtime, "pulse"),
        PULSE_SERVER="unix:" + os.path.join(runtime, "pulse", "native"))
    atexit.register(shutil.rmtree, root, True)
    return root


ROOT = _make_private()
