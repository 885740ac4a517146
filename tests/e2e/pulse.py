"""A private sound server for tests that listen to what a program plays: a PulseAudio daemon
of the test's own, in a throw-away folder, whose only output is a null sink. What reaches
the sink is recorded from its monitor and measured, so a test hears whether a game is silent.

The web engine plays sound only through PulseAudio; without a server its sound goes nowhere
and no test could tell a muted game from a playing one.
"""
from __future__ import annotations

import array
import math
import os
import shutil
import select
import subprocess
import tempfile
import time
from pathlib import Path

RATE = 44100
SINK = "probe"


class PulseServer:
    """Starts the daemon; environment() is what a client needs to play into its sink."""

    def __init__(self) -> None:
        if shutil.which("pulseaudio") is None or shutil.which("parec") is None:
            raise RuntimeError("pulseaudio and parec (packages pulseaudio, pulseaudio-utils) are needed")
        self._temp = tempfile.TemporaryDirectory(prefix="zenla-pulse-")
        self.folder = Path(self._temp.name)
        self.socket = self.folder / "native"
        # No client may start a server of its own, whatever it finds or misses.
        self.client_config = self.folder / "client.conf"
        self.client_config.write_text("autospawn = no\n", encoding="ascii")
        self.log_file = self.folder / "pulseaudio.log"
        # A minimal environment: no display and no session bus, so the daemon starts none.
        daemon_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.folder),
            "XDG_RUNTIME_DIR": str(self.folder),
            "XDG_CONFIG_HOME": str(self.folder / "config"),
            "PULSE_RUNTIME_PATH": str(self.folder),
            "PULSE_STATE_PATH": str(self.folder / "state"),
            "PULSE_CLIENTCONFIG": str(self.client_config),
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        }
        with self.log_file.open("wb") as log:
            # -n: no default script, only the two modules named; the socket lies in a folder
            # only this user can enter, so it needs no cookie. As root the daemon warns that
            # it is not meant to run so, and runs.
            self.process = subprocess.Popen(
                ["pulseaudio", "--daemon=no", "--system=false", "-n", "--exit-idle-time=-1",
                 "--use-pid-file=no", "--log-target=stderr",
                 f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1",
                 f"--load=module-null-sink sink_name={SINK} rate={RATE}"],
                env=daemon_env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 15
        while not self._answers():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the test sound server did not start: "
                                   + self.log_file.read_text(errors="replace")[-2000:])
            time.sleep(0.1)
        # The null sink renders, and its monitor delivers, only while a stream plays into it:
        # a stream of zeros keeps it running in real time without adding anything to hear.
        self.keep_running = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--format=s16le", "--channels=1", f"--rate={RATE}",
             "--latency-msec=50", "/dev/zero"],
            env={**os.environ, **self.environment()}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def environment(self) -> dict[str, str]:
        return {"PULSE_SERVER": f"unix:{self.socket}", "PULSE_CLIENTCONFIG": str(self.client_config)}

    def _answers(self) -> bool:
        if not self.socket.exists():
            return False
        return subprocess.run(["pactl", "info"], env={**os.environ, **self.environment()},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10).returncode == 0

    def record(self, seconds: float) -> "Recording":
        """What the sink plays during the next seconds, as 16-bit mono samples."""
        wanted = int(RATE * seconds) * 2
        process = subprocess.Popen(
            ["parec", f"--device={SINK}.monitor", "--format=s16le", "--channels=1", f"--rate={RATE}", "--raw",
             "--latency-msec=50"],
            env={**os.environ, **self.environment()}, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert process.stdout is not None
        data = bytearray()
        deadline = time.monotonic() + seconds + 10
        try:
            while len(data) < wanted and time.monotonic() < deadline:
                if select.select([process.stdout], [], [], 0.5)[0]:
                    chunk = os.read(process.stdout.fileno(), wanted - len(data))
                    if not chunk:
                        break
                    data += chunk
        finally:
            process.terminate()
            process.communicate(timeout=10)
        if len(data) < wanted:
            raise AssertionError(f"parec recorded only {len(data) // 2} of {wanted // 2} samples")
        samples = array.array("h")
        samples.frombytes(bytes(data))
        return Recording(samples)

    def stop(self) -> None:
        keep_running = getattr(self, "keep_running", None)
        if keep_running is not None and keep_running.poll() is None:
            keep_running.terminate()
            keep_running.wait(10)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._temp.cleanup()


class Recording:
    def __init__(self, samples: array.array) -> None:
        self.samples = samples

    @property
    def peak(self) -> int:
        return max((abs(s) for s in self.samples), default=0)

    @property
    def rms(self) -> float:
        if not self.samples:
            return 0.0
        return math.sqrt(sum(s * s for s in self.samples) / len(self.samples))

    def __repr__(self) -> str:
        return f"Recording({len(self.samples)} samples, peak {self.peak}, rms {self.rms:.0f})"


# A 440 Hz tone at half scale has an RMS level near 11,600; silence is 0.
SOUND_RMS = 1000
SILENCE_PEAK = 16


def wait_for_sound(server: PulseServer, timeout: float = 20) -> Recording:
    """Waits until the sink plays a clear sound (a stream takes a moment to start)."""
    deadline = time.monotonic() + timeout
    while True:
        recording = server.record(1.0)
        if recording.rms > SOUND_RMS:
            return recording
        if time.monotonic() > deadline:
            raise AssertionError(f"no sound within {timeout:.0f} s, last heard: {recording}")


def assert_silent(test, server: PulseServer) -> None:
    """The sink stays silent for a while, once the sound already on its way has played."""
    time.sleep(1.0)
    recording = server.record(2.0)
    test.assertLessEqual(recording.peak, SILENCE_PEAK, recording)
