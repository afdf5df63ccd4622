"""Chromium on a private static server, for the page's tests and its
benchmark (Firefox is in marionette.py): headless, or on a display of the
test's own, where a screen reader reads it as a visitor's.

    with StaticServer(folder) as server, Browser(scale) as browser:
        browser.open(server.url("galejo.html"))

The server listens on 127.0.0.1 on a free port of its own; the browser is
Debian's chromium driven by its chromedriver, with a new empty profile, no
network of its own and, as root, no sandbox (chromium refuses root without).
A script to run before the page's own goes in through the DevTools
protocol; Firefox has no such door, so `staged` makes a copy of the page
whose files load it first.
"""

import base64
import contextlib
import functools
import http.server
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from desktop import Failure, wait_for  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class StaticServer:
    """Serves one folder as any static server would, and counts what was
    asked. It can also leave files out (404), cut a file off halfway and
    drop the connection, send headers of its own with every file (a host's
    security policy, say), and send a .gz file as its content compressed
    on the way (Content-Encoding: gzip), as some servers do."""

    def __init__(self, folder, missing=(), cut=(), headers=None, encoded=()):
        self.folder = folder
        self.missing = set(missing)
        self.cut = set(cut)
        self.encoded = set(encoded)
        self.headers = dict(headers or {})
        self.requests = []

    def __enter__(self):
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def end_headers(self):
                for name, value in outer.headers.items():
                    self.send_header(name, value)
                if os.path.basename(self.path.split("?")[0]) in outer.encoded:
                    self.send_header("Content-Encoding", "gzip")
                super().end_headers()

            def do_GET(self):
                outer.requests.append(self.path)
                name = os.path.basename(self.path.split("?")[0])
                if name in outer.missing:
                    self.send_error(404)
                    return
                if name in outer.cut:
                    self.send_half(name)
                    return
                super().do_GET()

            def send_half(self, name):
                """The headers promise the whole file; half of it comes, and
                the connection drops."""
                with open(os.path.join(outer.folder, name), "rb") as source:
                    data = source.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True

        handler = functools.partial(Handler, directory=self.folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.httpd.server_address[1], name)


class Browser:
    """One Chromium at a device scale factor, with a CDP session: headless,
    or, given a desktop's environment (its display and buses), a window on
    that display with its accessibility on from the start, as a screen
    reader's user has it."""

    name = "chromium"

    def __init__(self, scale=1.25, width=1400, height=900, before_load=None, flags=(), desktop_env=None):
        self.scale = scale
        self.desktop_env = desktop_env
        self.flags = flags
        self.width = width
        self.height = height
        self.before_load = before_load

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="galejo-chromium.")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        shown = self.desktop_env is not None
        mode = ("--force-renderer-accessibility",) if shown else ("--headless",)
        for flag in mode + ("--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + self.profile,
                     "--force-device-scale-factor=%s" % self.scale,
                     "--window-size=%d,%d" % (self.width, self.height)) + tuple(self.flags):
            options.add_argument(flag)
        if shown:
            # Nothing on the window a visitor's browser does not show: no
            # bar saying that a test drives it (which a screen reader reads
            # out as an alert as it comes).
            options.add_experimental_option("excludeSwitches", ["enable-automation"])
        # What the page says on its console, for the tests to read back.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        service = Service(CHROMEDRIVER, log_output=os.devnull, env=self.desktop_env)
        self.driver = webdriver.Chrome(options=options, service=service)
        if self.before_load:
            self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": self.before_load})
        return self

    def __exit__(self, *exc):
        with contextlib.suppress(Exception):
            self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get(url)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def cdp(self, command, params=None):
        return self.driver.execute_cdp_cmd(command, params or {})

    def console(self):
        return self.driver.get_log("browser")

    def wait(self, condition, what, timeout=10.0):
        """Polls condition() until it gives something true, and returns that."""
        return wait_for(what, condition, timeout)

    def click(self, selector):
        self.driver.find_element(By.CSS_SELECTOR, selector).click()

    def set_scale(self, scale):
        """The device scale changed while the page runs, as a browser zoom
        or a move to another monitor does."""
        self.emulate(self.width, self.height, scale)

    def emulate(self, width, height, scale, touch=False):
        """A screen of that many CSS pixels at that scale; with touch, a
        phone's: a mobile viewport and touch input."""
        self.cdp("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                        "deviceScaleFactor": scale, "mobile": touch})
        self.cdp("Emulation.setTouchEmulationEnabled", {"enabled": touch, "maxTouchPoints": 5 if touch else 1})

    def tap(self, selector):
        """A finger on the middle of an element, and off again."""
        x, y = self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
        for kind, points in (("touchStart", [{"x": x, "y": y}]), ("touchEnd", [])):
            self.cdp("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})

    def slow_line(self, kbit, round_trip_ms):
        self.cdp("Network.enable")
        self.cdp("Network.emulateNetworkConditions", {"offline": False, "latency": round_trip_ms,
                                                      "downloadThroughput": kbit * 1000 / 8,
                                                      "uploadThroughput": kbit * 1000 / 8})

    def screenshot(self, path, clip):
        """A PNG of a rectangle of the page in CSS pixels, at device resolution."""
        shot = self.cdp("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": False,
                                                   "clip": dict(clip, scale=1)})
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))


def staged(page_dir, names, before_load=None):
    """A fresh folder with copies of the page's files named, where each page
    loads before_load (a script, as a file of its own beside it) before
    anything of its own. The caller removes the folder."""
    folder = tempfile.mkdtemp(prefix="galejo-page.")
    for name in names:
        shutil.copy(os.path.join(page_dir, name), folder)
        if before_load and name.endswith(".html"):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                page = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(page.replace("<head>", '<head>\n<script src="galejo-watch.js"></script>', 1))
    if before_load:
        with open(os.path.join(folder, "galejo-watch.js"), "w") as f:
            f.write(before_load)
    return folder
