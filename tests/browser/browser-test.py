#!/usr/bin/env python3
"""Velt Camera in a real browser, through the desktop portal, as people reach it in calls.

In a private session (D-Bus session bus, PipeWire and WirePlumber from scripts/lib/daemons.sh, a
private home), it starts a webcam node, the extension, the permission store holding the camera
permission and xdg-desktop-portal, then headless Chromium or Firefox ESR on camera-page.html,
which streams Velt Camera into a canvas and reports what it sees. It checks that Velt Camera is
listed by name, its track is 1280x720 at 30 fps, the webcam fills the picture, the background
shows once the webcam stalls, a caption the host posts lies along the bottom edge in its colours
and goes when the host says it is inactive, and frames arrive at about 30 a second.

    browser-test.py chromium|firefox --extension PATH --test-camera PATH --work DIR

Exits 0 when every check passes, 1 on a failure and 77 (skipped) when the browser or the portal
is not installed, except under CI (CI=true), where that is a failure.
"""
import argparse
import json
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
DAEMONS = os.path.join(SOURCE_DIR, "scripts", "lib", "daemons.sh")
PORTAL = "/usr/libexec/xdg-desktop-portal"

WEBCAM_RGB = (48, 160, 80)
BACKGROUND_RGB = (10, 10, 15)  # the extension's background
CAPTION_LEFT_RGB = (220, 40, 40)
CAPTION_RIGHT_RGB = (40, 80, 220)
# Both browsers decode as BT.601 video range, as the camera encodes; the test camera's YUY2, the
# extension's conversions and the browser's each round by a level or two.
TOLERANCE = 8
# Frames the page paints over a window; any window within the bounds passes, within a generous
# time: a busy machine slows the painting for a while, and Firefox misses a few frames in its
# first second.
RATE_WINDOW_S = 3.0
RATE_TIMEOUT_S = 30
MIN_RATE, MAX_RATE = 26.0, 34.0


class Failure(Exception):
    pass


class BrowserFault(Failure):
    """The browser itself failed: it crashed, or found no camera at all. Firefox ESR does both now
    and then (a race in its own PipeWire capture code; its first device list coming up empty), so
    such a run is tried once more; a second fault fails the test."""


def log(message):
    print(message, flush=True)


def wait_until(condition, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return condition()


def png(width, height, pixel):
    """An 8-bit RGB PNG; pixel(x, y) gives (r, g, b)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Session:
    """The private desktop session: bus, PipeWire, WirePlumber, the webcam node, the extension,
    the permission store and the portal. Stops what it started, in reverse order."""

    def __init__(self, work, extension, test_camera, host_bundle, app_group):
        self.work = work
        self.extension_path = extension
        self.test_camera_path = test_camera
        self.host_bundle = host_bundle
        self.container = os.path.join(work, "data", "group-containers", app_group)
        self.daemons_dir = os.path.join(work, "daemons")
        self.logs = os.path.join(work, "logs")
        self.env = None
        self.children = {}

    def start(self):
        os.makedirs(self.logs, exist_ok=True)
        home = os.path.join(self.work, "home")
        os.makedirs(home, exist_ok=True)
        # Everything started from here, the bus's activated services too, keeps to the work dir.
        base = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(self.work, "data"),
                    XDG_CACHE_HOME=os.path.join(self.work, "cache"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR",
                     "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"):
            base.pop(name, None)
        started = subprocess.run(
            ["bash", "-c", '. "$0" && velt_daemons_start "$1" && env -0', DAEMONS, self.daemons_dir],
            env=base, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if started.returncode != 0:
            raise Failure("the private daemons do not start: " + started.stderr.decode(errors="replace"))
        self.env = dict(item.split("=", 1) for item in started.stdout.decode().split("\0") if "=" in item)

        # The webcam and the camera are published before the portal reads PipeWire's nodes.
        self.start_webcam()
        self.spawn("extension", [self.extension_path])
        if not wait_until(lambda: 'node.name = "velt-camera"' in self.nodes(), 10):
            raise Failure("the extension does not publish its node")

        self.allow_camera()
        portal_dir = os.path.join(self.work, "portals")
        os.makedirs(portal_dir, exist_ok=True)
        with open(os.path.join(portal_dir, "test.portal"), "w") as portal:
            portal.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.test\n"
                         "Interfaces=org.freedesktop.impl.portal.Access\nUseIn=test\n")
        # -v: its log says what it answered the browser, should the test fail.
        self.spawn("portal", [PORTAL, "-v"], XDG_DESKTOP_PORTAL_DIR=portal_dir)
        # Asking the portal itself first would make the bus start a second one without our
        # directory, which offers no camera.
        if not wait_until(lambda: self.name_has_owner("org.freedesktop.portal.Desktop"), 15):
            raise Failure("xdg-desktop-portal does not take its bus name")

    def start_webcam(self):
        # Named, as a real webcam's node is: Chromium lists no camera at all beside a nameless one.
        self.spawn("webcam", [self.test_camera_path, "Test Webcam", "0xff%02x%02x%02x" % WEBCAM_RGB,
                              "node.name=velt-test-webcam"])
        if not wait_until(lambda: 'node.description = "Test Webcam"' in self.nodes(), 10):
            raise Failure("the test webcam does not publish its node")

    def stall_webcam(self):
        """The webcam stops sending but stays in the graph. (Firefox 153 crashed when a camera node
        it was not using left the graph while it streamed another.)"""
        self.children["webcam"].send_signal(signal.SIGSTOP)

    def spawn(self, name, argv, **extra_env):
        output = open(os.path.join(self.logs, name + ".log"), "wb")
        self.children[name] = subprocess.Popen(argv, env=dict(self.env, **extra_env), stdin=subprocess.DEVNULL,
                                               stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        output.close()

    def stop_child(self, name):
        child = self.children.pop(name, None)
        if child is None:
            return None
        if child.poll() is None:
            child.terminate()
            child.send_signal(signal.SIGCONT)  # a stalled one, too
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
        return child.returncode

    def stop(self):
        for name in ("portal", "webcam", "extension"):
            status = self.stop_child(name)
            if name == "extension" and status not in (None, 0):
                log("the extension ended with status %d" % status)
        if self.env is not None:
            subprocess.run(["bash", "-c", '. "$0" && velt_daemons_env "$1" && velt_daemons_stop',
                            DAEMONS, self.daemons_dir], timeout=60)

    def run(self, argv, timeout=10):
        return subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout).stdout.decode(errors="replace")

    def nodes(self):
        try:
            return self.run(["pw-cli", "ls", "Node"], timeout=5)
        except subprocess.TimeoutExpired:
            return ""

    def name_has_owner(self, name):
        return "true" in self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                   "--object-path", "/org/freedesktop/DBus",
                                   "--method", "org.freedesktop.DBus.NameHasOwner", name])

    def allow_camera(self):
        """Stores the camera permission for unsandboxed applications (empty app id), so the
        portal grants it without asking anyone."""
        store = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
             "--object-path", "/org/freedesktop/impl/portal/PermissionStore",
             "--method", "org.freedesktop.impl.portal.PermissionStore.SetPermission",
             "devices", "true", "camera", "", "['yes']"],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
        if store.returncode != 0:
            raise Failure("the permission store refuses the camera permission: " + store.stderr.decode())

    def post_caption(self, active):
        """Writes the host's files, each beside its final name and renamed into place, then emits
        the change notification. The caption's left half and right half differ, so a mirrored
        or misplaced caption shows."""
        os.makedirs(self.container, mode=0o700, exist_ok=True)
        if active:
            image = png(1280, 100, lambda x, y: CAPTION_LEFT_RGB if x < 640 else CAPTION_RIGHT_RGB)
            self.write("camera-overlay-image.png", image)
        state = {"active": active, "updatedAt": time.time()}
        self.write("camera-overlay-caption.json", json.dumps(state).encode())
        self.emit_change()

    def emit_change(self):
        self.run(["gdbus", "emit", "--session", "--object-path", "/",
                  "--signal", self.host_bundle + ".cameraOverlay.didChange"])

    def write(self, name, data):
        path = os.path.join(self.container, name)
        with open(path + ".new", "wb") as file:
            file.write(data)
        os.replace(path + ".new", path)

    def log_tails(self):
        for name in sorted(os.listdir(self.logs)):
            with open(os.path.join(self.logs, name), errors="replace") as file:
                lines = file.readlines()[-15:]
            if lines:
                log("--- %s (last lines)\n%s" % (name, "".join(lines).rstrip()))


class Browser:
    """A headless browser on the page; its reports arrive in `reports` from a reader thread."""

    def __init__(self, session, name):
        self.session = session
        self.name = name
        self.reports = queue.Queue()
        self.process = None
        self.profile = os.path.join(session.work, name + "-profile")
        os.makedirs(self.profile, exist_ok=True)
        self.output = open(os.path.join(session.logs, name + ".log"), "wb")

    def page_url(self):
        return "file://" + os.path.join(HERE, "camera-page.html")

    def report_line(self, text):
        try:
            report = json.loads(text)
        except ValueError:
            return False
        if isinstance(report, dict) and "step" in report:
            self.reports.put(report)
            return True
        return False

    def close(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.request_close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                pass
        # Its helper processes share its process group.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.output.close()

    def request_close(self):
        self.process.terminate()


class Chromium(Browser):
    """Driven over the DevTools protocol on a pipe (fds 3 and 4), so no port is opened; the page's
    console lines are its reports."""

    def __init__(self, session):
        super().__init__(session, "chromium")
        self.next_id = 0
        self.replies = queue.Queue()
        self.session_id = None

    def start(self):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        argv = ["chromium", "--headless", "--no-sandbox", "--no-first-run", "--disable-gpu",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                "--enable-features=WebRtcPipeWireCamera",
                # answers the page's permission prompt; the portal's permission is the stored one
                "--use-fake-ui-for-media-stream", "about:blank"]
        self.process = subprocess.Popen(
            ["sh", "-c", 'exec "$@" 3<&%d 4>&%d' % (to_browser_read, from_browser_write), "sh"] + argv,
            pass_fds=(to_browser_read, from_browser_write), env=self.session.env,
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(to_browser_read)
        os.close(from_browser_write)
        threading.Thread(target=self.read_messages, daemon=True).start()

        targets = self.call("Target.getTargets")["targetInfos"]
        page = next((target for target in targets if target["type"] == "page"), None)
        if page is None:
            raise Failure("chromium opened no page: %s" % targets)
        self.session_id = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        self.call("Runtime.enable", session=True)
        self.call("Page.navigate", session=True, url=self.page_url())

    def read_messages(self):
        pending = b""
        with os.fdopen(self.from_browser, "rb", buffering=0) as pipe:
            while True:
                data = pipe.read(65536)
                if not data:
                    return
                pending += data
                *messages, pending = pending.split(b"\0")
                for message in messages:
                    self.dispatch(json.loads(message))

    def dispatch(self, message):
        if "id" in message:
            self.replies.put(message)
        elif message.get("method") == "Runtime.consoleAPICalled":
            for argument in message["params"].get("args", []):
                if argument.get("type") == "string":
                    self.report_line(argument["value"])

    def call(self, method, session=False, timeout=20, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session_id
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            try:
                reply = self.replies.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure("chromium did not answer %s within %d s" % (method, timeout))
            if reply["id"] == self.next_id:
                break
        if "error" in reply:
            raise Failure("chromium refused %s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    def request_close(self):
        try:
            self.call("Browser.close", timeout=5)
        except (Failure, OSError):
            self.process.terminate()


class Firefox(Browser):
    """Firefox ESR has no pipe for remote control; the page dump()s its reports to stdout."""

    PREFERENCES = {
        "media.webrtc.camera.allow-pipewire": True,
        # headless, nobody answers the permission prompt; the portal's permission is the stored one
        "media.navigator.permission.disabled": True,
        "media.navigator.streams.fake": False,
        "browser.dom.window.dump.enabled": True,
        "browser.shell.checkDefaultBrowser": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
    }

    def __init__(self, session):
        super().__init__(session, "firefox")

    def start(self):
        with open(os.path.join(self.profile, "user.js"), "w") as prefs:
            for key, value in self.PREFERENCES.items():
                prefs.write('user_pref("%s", %s);\n' % (key, json.dumps(value)))
        # A crash fails the test; no reporter window is wanted.
        env = dict(self.session.env, MOZ_CRASHREPORTER_DISABLE="1")
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--no-remote", "--new-instance", "--profile", self.profile,
             self.page_url()],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=self.output, start_new_session=True)
        threading.Thread(target=self.read_lines, daemon=True).start()

    def read_lines(self):
        for line in self.process.stdout:
            if not self.report_line(line.decode(errors="replace")):
                self.output.write(line)


def close_to(colour, expected, tolerance=TOLERANCE):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class Checks:
    """The checks, in the order a call would meet them, over the browser's reports."""

    def __init__(self, session, browser):
        self.session = session
        self.browser = browser
        self.last_sample = None

    def next_report(self, deadline, what):
        try:
            report = self.browser.reports.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            seen = " (last sample: %s)" % json.dumps(self.last_sample) if self.last_sample else ""
            status = self.browser.process.poll()
            if status is not None:
                seen += "; the browser exited with status %d" % status
            failure = BrowserFault if status is not None and status < 0 else Failure
            raise failure("%s: %s did not happen in time%s" % (self.browser.name, what, seen))
        if report["step"] == "error":
            failure = BrowserFault if report["message"].startswith("NotFoundError") else Failure
            raise failure("%s: the page failed: %s" % (self.browser.name, report["message"]))
        if report["step"] == "sample":
            self.last_sample = report
        return report

    def expect(self, step, what, timeout, condition=lambda report: True, meanwhile=None):
        deadline = time.monotonic() + timeout
        next_nudge = time.monotonic() + 1
        while True:
            report = self.next_report(deadline, what)
            if report["step"] == step and condition(report):
                log("%s: %s" % (self.browser.name, what))
                return report
            if meanwhile and time.monotonic() >= next_nudge:
                meanwhile()
                next_nudge += 1

    def run(self):
        name = self.browser.name
        # Starting the browser and the portal's first answers take longest on a busy machine.
        cameras = self.expect("cameras", "the page lists the cameras", 60)
        if "Velt Camera" not in cameras["labels"]:
            raise Failure("%s: Velt Camera is not listed: %s" % (name, cameras["labels"]))
        track = self.expect("track", "Velt Camera's track opens", 60)
        if (track["label"], track["width"], track["height"]) != ("Velt Camera", 1280, 720) or \
                abs(track["frameRate"] - 30) > 0.01:
            raise Failure("%s: the track is not Velt Camera at 1280x720, 30 fps: %s" % (name, json.dumps(track)))

        def everywhere(expected):
            return lambda sample: all(close_to(colour, expected) for colour in sample["colours"].values())
        self.expect("sample", "the webcam fills the picture", 20, everywhere(WEBCAM_RGB))
        self.session.stall_webcam()
        self.expect("sample", "the background shows once the webcam stalls", 20, everywhere(BACKGROUND_RGB))

        def caption_shown(sample):
            colours = sample["colours"]
            return (close_to(colours["bottomLeft"], CAPTION_LEFT_RGB) and
                    close_to(colours["bottomRight"], CAPTION_RIGHT_RGB) and
                    all(close_to(colours[patch], BACKGROUND_RGB)
                        for patch in ("topLeft", "topRight", "centre", "aboveCaption")))
        self.session.post_caption(active=True)
        self.expect("sample", "the host's caption lies along the bottom edge in its colours", 20,
                    caption_shown, meanwhile=self.session.emit_change)
        self.session.post_caption(active=False)
        self.expect("sample", "the caption goes when the host says it is inactive", 20,
                    everywhere(BACKGROUND_RGB), meanwhile=self.session.emit_change)

        self.expect("sample", "the picture is 1280x720", 10,
                    lambda sample: (sample["videoWidth"], sample["videoHeight"]) == (1280, 720))
        self.expect_rate()

    def expect_rate(self):
        """Some window of RATE_WINDOW_S shows about 30 frames a second: a busy machine may slow
        the page's painting for a while, but a camera that sends too few or too many frames never
        passes."""
        samples = []
        rates = []

        def about_thirty(sample):
            samples.append(sample)
            earlier = [s for s in samples if sample["time"] - s["time"] >= RATE_WINDOW_S * 1000]
            if not earlier:
                return False
            start = earlier[-1]
            rates.append((sample["frames"] - start["frames"]) * 1000.0 / (sample["time"] - start["time"]))
            return MIN_RATE <= rates[-1] <= MAX_RATE
        try:
            self.expect("sample", "frames reach the page at about 30 a second", RATE_TIMEOUT_S, about_thirty)
        except Failure as failure:
            raise Failure("%s; the last rates: %s" % (failure, ", ".join("%.1f" % rate for rate in rates[-8:])))
        log("%s: %.1f frames a second" % (self.browser.name, rates[-1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("browser", choices=("chromium", "firefox"))
    parser.add_argument("--extension", required=True)
    parser.add_argument("--test-camera", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--host-bundle", default="com.veltmedia.velt")
    parser.add_argument("--app-group", default="group.com.veltmedia.velt")
    args = parser.parse_args()

    executable = {"chromium": "chromium", "firefox": "firefox-esr"}[args.browser]
    if not shutil.which(executable) or not os.access(PORTAL, os.X_OK):
        why = "%s or %s is not installed" % (executable, PORTAL)
        if os.environ.get("CI") == "true":
            log("FAIL: " + why)
            return 1
        log("SKIP: " + why)
        return 77

    work = os.path.realpath(args.work)
    status = attempt(args, work)
    if status == RETRY:
        log("the browser failed on its own; trying once more")
        status = attempt(args, work)
    return 1 if status == RETRY else status


RETRY = 2


def attempt(args, work):
    """One run in a fresh session: 0 when every check passes, 1 on a failure, RETRY on a fault of
    the browser's own."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    session = Session(work, args.extension, args.test_camera, args.host_bundle, args.app_group)
    browser = None
    status = 0
    try:
        session.start()
        browser = (Chromium if args.browser == "chromium" else Firefox)(session)
        browser.start()
        Checks(session, browser).run()
    except Failure as failure:
        log("FAIL: %s" % failure)
        status = RETRY if isinstance(failure, BrowserFault) else 1
    finally:
        if browser is not None:
            browser.close()
        session.stop()
    if status:
        session.log_tails()
    else:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
