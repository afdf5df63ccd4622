"""Headless Chromium on a private static server, for the page's tests and
its benchmark.

    with StaticServer(folder) as server, Browser(scale) as browser:
        browser.open(server.url("galejo.html"))

The server listens on 127.0.0.1 on a free port of its own; the browser is
Debian's chromium driven by its chromedriver, with a new empty profile, no
network of its own and, as root, no sandbox (chromium refuses root without).
"""

import base64
import contextlib
import functools
import http.server
import os
import shutil
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from desktop import Failure  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class StaticServer:
    """Serves one folder as any static server would, and counts what was asked."""

    def __init__(self, folder, missing=()):
        self.folder = folder
        self.missing = set(missing)
        self.requests = []

    def __enter__(self):
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                if os.path.basename(self.path.split("?")[0]) in outer.missing:
                    self.send_error(404)
                    return
                super().do_GET()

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
    """One headless Chromium at a device scale factor, with a CDP session."""

    def __init__(self, scale=1.25, width=1400, height=900, before_load=None, flags=()):
        self.scale = scale
        self.flags = flags
        self.width = width
        self.height = height
        self.before_load = before_load

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="galejo-chromium.")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + self.profile,
                     "--force-device-scale-factor=%s" % self.scale,
                     "--window-size=%d,%d" % (self.width, self.height)) + tuple(self.flags):
            options.add_argument(flag)
        # What the page says on its console, for the tests to read back.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        service = Service(CHROMEDRIVER, log_output=os.devnull)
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
        deadline = time.monotonic() + timeout
        while True:
            found = condition()
            if found:
                return found
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for " + what)
            time.sleep(0.02)

    def screenshot(self, path, clip):
        """A PNG of a rectangle of the page in CSS pixels, at device resolution."""
        shot = self.cdp("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": False,
                                                   "clip": dict(clip, scale=1)})
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
