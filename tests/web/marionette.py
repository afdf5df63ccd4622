"""Firefox, headless or on a display of the test's own, driven over its own remote protocol, Marionette: a socket
of length-prefixed JSON messages, `LENGTH:[0, id, command, parameters]` one
way and `LENGTH:[1, id, error, result]` the other. Debian ships no
geckodriver; this is the little of one the page's tests need.

    with Firefox(scale=1) as browser:
        browser.open(url)
        browser.js("return document.title;")
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

from desktop import Failure, wait_for

FIREFOX = "/usr/bin/firefox-esr"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# A quiet browser: no first-run pages, no updates, no telemetry, no
# network of its own; the remote protocol on a port it picks and names in
# the profile.
PREFERENCES = {
    "marionette.port": 0,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.page": 0,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "extensions.update.enabled": False,
    "browser.safebrowsing.update.enabled": False,
    # No new tab page loaded ahead in the background, whose loading a
    # screen reader would hear beside the page's.
    "browser.newtab.preload": False,
}


class Firefox:
    """One Firefox at a device scale, with a Marionette session: headless,
    or, given a desktop's environment (its display and buses), a window on
    that display with its accessibility engine on from the start, as a
    screen reader's user has it."""

    name = "firefox"

    def __init__(self, scale=1, width=1400, height=900, desktop_env=None):
        self.scale = scale
        self.desktop_env = desktop_env
        self.width = width
        self.height = height
        self.next_id = 0

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="galejo-firefox.")
        prefs = dict(PREFERENCES, **{"layout.css.devPixelsPerPx": str(float(self.scale))})
        with open(os.path.join(self.profile, "user.js"), "w") as out:
            for key, value in prefs.items():
                out.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
        # The headless screen is a laptop's unless told (1366 x 768 device
        # pixels), and a window never outgrows its screen.
        if self.desktop_env is None:
            environment = dict(os.environ, MOZ_HEADLESS="1", MOZ_CRASHREPORTER_DISABLE="1",
                               MOZ_HEADLESS_WIDTH=str(round(self.width * self.scale)),
                               MOZ_HEADLESS_HEIGHT=str(round(self.height * self.scale)))
            mode = ["--headless"]
        else:
            # On X11 alone, with the accessibility engine asked for as a
            # desktop session with a screen reader asks for it.
            environment = dict(self.desktop_env, MOZ_CRASHREPORTER_DISABLE="1", GNOME_ACCESSIBILITY="1",
                               MOZ_ENABLE_WAYLAND="0")
            environment.pop("MOZ_HEADLESS", None)
            mode = []
        self.process = subprocess.Popen(
            # System access: a test changes the device scale from the browser side.
            [FIREFOX, "--marionette"] + mode + ["--no-remote", "-remote-allow-system-access",
             "--profile", self.profile,
             "--window-size=%d,%d" % (self.width, self.height), "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
        try:
            self.socket = self.connect()
            self.command("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {}}})
        except BaseException:
            self.__exit__()
            raise
        return self

    def connect(self, timeout=60.0):
        port_file = os.path.join(self.profile, "MarionetteActivePort")
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise Failure("firefox ended before it listened: status %d" % self.process.returncode)
            if os.path.exists(port_file):
                with open(port_file) as f:
                    text = f.read().strip()
                if text:
                    self.socket = socket.create_connection(("127.0.0.1", int(text)), timeout=60)
                    self.buffer = b""
                    self.receive()  # the greeting
                    return self.socket
            if time.monotonic() > deadline:
                raise Failure("firefox's remote protocol did not start")
            time.sleep(0.05)

    def __exit__(self, *exc):
        try:
            self.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def send(self, message):
        data = json.dumps(message).encode()
        self.socket.sendall(b"%d:%s" % (len(data), data))

    def receive(self):
        while True:
            length, colon, rest = self.buffer.partition(b":")
            if colon and len(rest) >= int(length):
                self.buffer = rest[int(length):]
                return json.loads(rest[:int(length)])
            self.read_more()

    def read_more(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise Failure("firefox closed its remote protocol")
        self.buffer += chunk

    def command(self, name, parameters=None):
        self.next_id += 1
        self.send([0, self.next_id, name, parameters or {}])
        while True:
            kind, number, error, result = self.receive()
            if kind == 1 and number == self.next_id:
                break
        if error:
            raise Failure("firefox: %s: %s (%s)" % (name, error.get("message") or error, error.get("error")))
        return result

    # -- what the tests ask of a browser --------------------------------

    def open(self, url):
        self.command("WebDriver:Navigate", {"url": url})

    def js(self, script, *args):
        return self.command("WebDriver:ExecuteScript", {"script": script, "args": list(args)})["value"]

    def element(self, selector):
        return self.command("WebDriver:FindElement", {"using": "css selector", "value": selector})["value"][ELEMENT]

    def click(self, selector):
        self.command("WebDriver:ElementClick", {"id": self.element(selector)})

    def keys(self, *keys):
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.command("WebDriver:PerformActions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.command("WebDriver:ReleaseActions")

    def computed(self, element_id):
        """The role and the name Firefox's accessibility engine gives an element."""
        role = self.command("WebDriver:GetComputedRole", {"id": element_id})["value"]
        label = self.command("WebDriver:GetComputedLabel", {"id": element_id})["value"]
        return role, label

    def wait(self, condition, what, timeout=10.0):
        """Polls condition() until it gives something true, and returns that."""
        return wait_for(what, condition, timeout)

    def screenshot(self, path, clip):
        """A PNG of a rectangle of the page in CSS pixels, at device resolution."""
        shot = self.command("WebDriver:TakeScreenshot", {"full": False, "hash": False})
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["value"]))
        # The viewport's picture, cut to the rectangle.
        scale = self.scale
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (
            round(clip["width"] * scale), round(clip["height"] * scale), round(clip["x"] * scale),
            round(clip["y"] * scale)), "+repage", path], check=True)

    def set_scale(self, scale):
        """The device scale changed while the page runs, as a browser zoom
        or a move to another monitor does."""
        self.command("Marionette:SetContext", {"value": "chrome"})
        try:
            self.js("Services.prefs.setStringPref('layout.css.devPixelsPerPx', arguments[0]);", str(float(scale)))
        finally:
            self.command("Marionette:SetContext", {"value": "content"})
