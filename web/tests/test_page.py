#!/usr/bin/env python3
"""The browser page, driven as a user drives it, in headless Chromium from
file://: each case picks its files, converts, and compares what the page
shows and lets the user download (trace, exit status, standard error, the
destination's bytes, the preview's bytes, the pictures and the legend) with
the native program's run on the same files and arguments.  Also: files
dropped on the page, a fresh run state after a large map, the page makes no
network request after it has loaded, the page in Firefox (when firefox-esr is
installed), the kernels' test page finds the SIMD kernel writing the plain
loop's bytes, and the 64 MiB map's time in the page beside the native
program's (reported, not judged).

Ends with the line "N passed, N failed"; the status is 1 on any failure.

    test_page.py --native build/matconv --page build-web/matconv.html \\
                 --kernels build-web/kernels.html --work build-web/webtest \\
                 --screenshot docs/img/web-page.png
"""
import argparse
import base64
import json
import os
import random
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import time
import traceback
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ROOT = Path(__file__).resolve().parents[2]
MIB = 1 << 20

# The built-in table, as the README gives it.
BUILT_IN = bytes([0, 1, 6, 5, 8, 8, 9, 7, 3, 3, 2, 2, 12, 2, 8, 4]) + bytes(240)

# The preview's colours of the codes 0 to 15, as the README gives them;
# every other code is magenta.
CODE_COLOURS = ["3b3b3b", "f3c300", "875692", "f38400", "a1caf1", "be0032", "c2b280", "848482",
                "008856", "e68fac", "0067a5", "f99379", "604e97", "f6a600", "b3446c", "dcd300"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def equal(what, got, want):
    if got != want:
        if isinstance(got, (bytes, bytearray)) and isinstance(want, (bytes, bytearray)):
            first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            raise Failure("%s: %d bytes in the page, %d from the native program, first difference at byte %d"
                          % (what, len(got), len(want), first))
        raise Failure("%s: the page has %r, the native program %r" % (what, got, want))


# ---- files -------------------------------------------------------------------

def bitmap(width, height, bits, pixel_bytes, compression=0, info_size=40, palette=True, offset=None,
           signature=b"BM"):
    """A Windows bitmap: file header, an info header of info_size bytes, a
    256-colour gray palette for 8 bits, then pixel_bytes."""
    palette_bytes = b"".join(bytes([i, i, i, 0]) for i in range(256)) if bits == 8 and palette else b""
    headers = 14 + info_size
    if offset is None:
        offset = headers + len(palette_bytes)
    colours = 256 if palette_bytes else 0
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression, len(pixel_bytes), 0, 0,
                       colours, 0)
    info += bytes(info_size - len(info))
    size = offset + len(pixel_bytes)
    body = info + palette_bytes
    body += bytes(max(0, offset - 14 - len(body)))
    return signature + struct.pack("<IHHI", size, 0, 0, offset) + body[:offset - 14] + pixel_bytes


def rows_8bit(width, code):
    row_bytes = (width + 3) // 4 * 4
    return bytes(code(x, y) if x < width else 0 for y in range(width) for x in range(row_bytes))


def rows_24bit(width, rng):
    row_bytes = (3 * width + 3) // 4 * 4
    out = bytearray()
    for y in range(width):
        row = bytearray()
        for x in range(width):
            row += bytes([rng.randrange(256), (4 * x + 3 * y) % 256, rng.randrange(256)])
        out += row + bytes(row_bytes - len(row))
    return bytes(out)


def translate(source, table):
    return bytes(table[b] for b in source)


class Files:
    """The maps and tables of the cases, made once in the work folder."""

    def __init__(self, work):
        self.dir = work / "files"
        if self.dir.exists():
            shutil.rmtree(self.dir)
        self.dir.mkdir(parents=True)
        rng = random.Random(1942)
        shutil.copy(ROOT / "examples" / "materialmap.raw", self.dir / "materialmap.raw")
        # The example bitmap under a name with a blank and a letter outside
        # ASCII: any name works.
        shutil.copy(ROOT / "examples" / "materialmap.bmp", self.dir / "carte n°1.bmp")
        self.put("padded.bmp", bitmap(30, 30, 8, rows_8bit(30, lambda x, y: (x // 8 + y // 8) % 16)))
        self.put("green.bmp", bitmap(64, 64, 24, rows_24bit(64, rng)))
        # 64 MiB of codes 0 to 15: the largest raw map the program takes.
        big = self.dir / "big.raw"
        if not big.exists():
            low = bytes(i & 15 for i in range(256))
            big.write_bytes(rng.randbytes(64 * MIB).translate(low))
        self.put("conversiontable.hex", bytes([7, 1, 6, 5, 8, 8, 9, 7, 3, 3, 2, 2, 12, 2, 8, 4]))
        self.put("my table.txt", "# BF1942 code = BF2 code\r\n0 = 7\r\n1-3 = 0x0c   # a range\r\n\r\n16 = 5\r\n"
                 .encode("utf-8"))
        self.put("mixed.raw", bytes((x + y) % 32 for y in range(64) for x in range(64)))
        self.put("every code.raw", bytes((x + 128 * y) % 256 for y in range(128) for x in range(128)))
        # One bitmap for each class of fault.
        self.put("notabitmap.bmp", b"PK\x03\x04" + bytes(200))
        self.put("rle.bmp", bitmap(16, 16, 8, bytes(256), compression=1))
        self.put("oblong.bmp", bitmap(16, 8, 8, bytes(128)))
        self.put("newheader.bmp", bitmap(16, 16, 24, bytes(16 * 16 * 3), info_size=124))
        self.put("short.bmp", b"BM" + bytes(30))
        self.put("inside.bmp", bitmap(16, 16, 24, bytes(16 * 16 * 3), offset=40))

    def put(self, name, data):
        (self.dir / name).write_bytes(data)

    def path(self, name):
        return self.dir / name


# ---- the native program -------------------------------------------------------

class Native:
    def __init__(self, program, work):
        self.program = Path(program).resolve()
        self.work = work / "native"
        self.count = 0

    def run(self, files, args, timed=False):
        """Runs the program in a new empty folder holding the files; returns
        its stdout, stderr, status and the destination's bytes (or None)."""
        self.count += 1
        folder = self.work / str(self.count)
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        for f in files:
            shutil.copy(f, folder / f.name)
        started = time.perf_counter()
        done = subprocess.run([str(self.program)] + args, cwd=folder, capture_output=True)
        elapsed = time.perf_counter() - started
        return {"stdout": done.stdout, "stderr": done.stderr, "status": done.returncode, "folder": folder,
                "seconds": elapsed}

    def convert(self, files, table, destination):
        args = (["--table", table.name] if table else []) + [files[0].name, destination]
        every = files + ([table] if table else [])
        plain = self.run(every, args)
        target = plain["folder"] / destination
        plain["destination"] = target.read_bytes() if plain["status"] == 0 and target.is_file() else None
        with_preview = self.run(every, args + ["--preview", "native-preview.bmp"])
        picture = with_preview["folder"] / "native-preview.bmp"
        plain["preview"] = picture.read_bytes() if with_preview["status"] == 0 and picture.is_file() else None
        return plain


# ---- the page ----------------------------------------------------------------

class Page:
    def __init__(self, page, work):
        self.downloads = work / "downloads"
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1100,1500", "--hide-scrollbars", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-default-apps", "--disable-sync"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_script_timeout(120)
        self.url = Path(page).resolve().as_uri()
        self.driver.get(self.url)
        self.wait(lambda: self.js("return document.readyState") == "complete", 30, "the page to load")
        # What the browser fetched to show the page; from here on nothing.
        self.requests_at_load = self.requests()
        self.clicked = set()

    def close(self):
        self.driver.quit()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.02)
        raise Failure("waited %d s for %s" % (seconds, what))

    def requests(self):
        """The URLs of the requests the browser has sent since last asked."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls

    def text(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return e ? e.textContent : null;",
                       element_id)

    def convert(self, source, table, destination):
        """Picks the files, sets the destination's name and converts; returns
        once the status is filled in, with the seconds it took."""
        self.driver.find_element(By.ID, "source").send_keys(str(source))
        if table:
            self.driver.find_element(By.ID, "table").send_keys(str(table))
        elif self.js("return document.getElementById('table').files.length") > 0:
            self.driver.find_element(By.ID, "notable").click()
        name = self.driver.find_element(By.ID, "outname")
        self.js("arguments[0].value = arguments[1];", name, destination)
        # The page clears the status when a conversion starts and fills it in
        # last; a small map may be done before the click returns, so the
        # status of the run before is cleared here first.
        self.js("document.getElementById('status').textContent = '';")
        started = time.perf_counter()
        self.driver.find_element(By.ID, "convert").click()
        self.wait(lambda: self.text("status") != "", 120, "the status after Convert")
        return time.perf_counter() - started

    def drop(self, files):
        """Drops the files on the page, as a file manager would, and waits
        for the conversion the drop starts."""
        self.js("document.getElementById('status').textContent = '';")
        self.js("""
            const transfer = new DataTransfer();
            for (const [name, b64] of arguments[0])
              transfer.items.add(new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], name));
            const target = document.getElementById('drop');
            target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }));
            target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
        """, [[f.name, base64.b64encode(f.read_bytes()).decode("ascii")] for f in files])
        self.wait(lambda: self.text("status") != "", 120, "the status after the drop")

    def download(self, element_id):
        """Clicks the link and returns the saved file's name and bytes."""
        folder = self.downloads / str(len(self.clicked))
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": str(folder)})
        link = self.driver.find_element(By.ID, element_id)
        self.clicked.add(link.get_attribute("href"))
        link.click()
        saved = []

        def finished():
            names = [p for p in folder.iterdir()]
            if len(names) == 1 and not names[0].name.endswith(".crdownload"):
                size = names[0].stat().st_size
                time.sleep(0.05)
                if names[0].exists() and names[0].stat().st_size == size:
                    saved.append(names[0])
                    return True
            return False

        self.wait(finished, 60, "the download of #" + element_id)
        return saved[0].name, saved[0].read_bytes()

    def canvas(self, element_id):
        """The canvas's size and its pixels as RGB hex strings."""
        return self.js("""
            const c = document.getElementById(arguments[0]);
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            const px = [];
            for (let i = 0; i < d.length; i += 4)
              px.push(((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]).toString(16).padStart(6, '0'));
            return [c.width, c.height, px];""", element_id)

    def screenshot(self, path):
        """The whole page, as tall as its content."""
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        width = self.js("return window.outerWidth")
        height = self.js("return document.documentElement.scrollHeight + window.outerHeight - window.innerHeight")
        self.driver.set_window_size(width, height)
        self.driver.save_screenshot(str(path))

    def legend(self):
        return self.js("""
            return Array.from(document.querySelectorAll('#legend tr[data-code]')).map(
              r => [Number(r.dataset.code), Number(r.dataset.source), Number(r.dataset.converted)]);""")


# ---- Firefox -------------------------------------------------------------------

class Firefox:
    """Debian's firefox-esr, headless, driven through its own remote protocol
    (Marionette), which needs no driver program: length-prefixed JSON over a
    local socket, on a port Firefox picks and writes into its profile."""

    def __init__(self, work):
        self.profile = work / "firefox-profile"
        if self.profile.exists():
            shutil.rmtree(self.profile)
        self.profile.mkdir(parents=True)
        self.downloads = work / "firefox-downloads"
        if self.downloads.exists():
            shutil.rmtree(self.downloads)
        self.downloads.mkdir(parents=True)
        # A download goes to that folder without a question.
        prefs = {"marionette.port": 0, "browser.download.folderList": 2,
                 "browser.download.dir": str(self.downloads), "browser.download.useDownloadDir": True,
                 "browser.download.always_ask_before_handling_new_types": False,
                 "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream"}
        (self.profile / "user.js").write_text("".join("user_pref(%s, %s);\n" % (json.dumps(k), json.dumps(v))
                                                      for k, v in prefs.items()))
        self.process = subprocess.Popen(["firefox-esr", "--headless", "--marionette", "--no-remote",
                                         "--profile", str(self.profile)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = self.profile / "MarionetteActivePort"
        deadline = time.monotonic() + 60
        while not port_file.exists() or not port_file.read_text().strip():
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.close()
                raise Failure("Firefox did not start its remote protocol")
            time.sleep(0.1)
        self.socket = socket.create_connection(("127.0.0.1", int(port_file.read_text())))
        self.stream = self.socket.makefile("rb")
        self.next_id = 0
        self.receive()
        self.command("WebDriver:NewSession", {"capabilities": {}})

    def receive(self):
        length = b""
        while not length.endswith(b":"):
            byte = self.stream.read(1)
            if not byte:
                raise Failure("Firefox closed its remote protocol")
            length += byte
        return json.loads(self.stream.read(int(length[:-1])))

    def command(self, name, parameters):
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, parameters]).encode()
        self.socket.sendall(str(len(body)).encode() + b":" + body)
        _, _, error, result = self.receive()
        if error:
            raise Failure("Firefox: %s: %s" % (name, error.get("message", error)))
        return result

    def js(self, script):
        return self.command("WebDriver:ExecuteScript", {"script": script, "args": []})["value"]

    def close(self):
        if getattr(self, "socket", None):
            self.socket.close()
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---- the cases -------------------------------------------------------------------

class Suite:
    def __init__(self, args):
        self.work = Path(args.work).resolve()
        self.work.mkdir(parents=True, exist_ok=True)
        self.files = Files(self.work)
        self.native = Native(args.native, self.work)
        self.page_path = args.page
        self.kernels_path = args.kernels
        self.screenshot = args.screenshot
        self.page = None
        self.passed = 0
        self.failed = 0
        self.report = []
        self.only = args.only

    def case(self, name, body):
        if self.only and self.only not in name:
            return
        try:
            body()
        except Failure as failure:
            self.failed += 1
            print("FAIL %s: %s" % (name, failure), flush=True)
            return
        except WebDriverException as error:
            self.failed += 1
            print("FAIL %s: the browser: %s" % (name, str(error).splitlines()[0] if str(error) else error),
                  flush=True)
            return
        except Exception:  # a fault of the test itself still fails the case
            self.failed += 1
            print("FAIL %s:\n%s" % (name, traceback.format_exc()), flush=True)
            return
        self.passed += 1
        print("ok   %s" % name, flush=True)

    def compare(self, source, table=None, destination="HeightmapPrimary.mat", status=None, pictures=False):
        """One conversion in the page and in the console, compared; returns
        the native run."""
        source = self.files.path(source)
        table = self.files.path(table) if table else None
        want = self.native.convert([source], table, destination)
        self.page.convert(source, table, destination)
        equal("trace", self.page.text("trace"), want["stdout"].decode("utf-8"))
        equal("exit status", self.page.text("status"), str(want["status"]))
        equal("standard error", self.page.text("diagnostic"), want["stderr"].decode("utf-8"))
        check(self.page.text("meaning").strip() != "", "no plain words beside the status")
        if status is not None:
            check(want["status"] == status, "the native program ended with status %d, not %d: %r"
                  % (want["status"], status, want["stdout"].decode("utf-8", "replace").splitlines()[-1:]))
        has_link = self.page.js("return document.getElementById('download') !== null")
        if want["destination"] is None:
            check(not has_link, "a download link after a run that wrote no destination")
            return want
        check(has_link, "no download link after a run that wrote its destination")
        equal("the link's download name", self.page.driver.find_element(By.ID, "download").get_attribute("download"),
              destination)
        name, data = self.page.download("download")
        equal("the downloaded file's name", name, destination)
        equal("the destination's bytes", data, want["destination"])
        if want["preview"] is not None:
            _, picture = self.page.download("previewdownload")
            equal("the preview's bytes", picture, want["preview"])
        if pictures:
            self.check_pictures(source, want)
        return want

    def check_pictures(self, source, want):
        """The pictures and the legend, against the native preview's pixels
        and the source's bytes."""
        preview = want["preview"]
        check(preview is not None, "the native program wrote no preview")
        width = struct.unpack_from("<i", preview, 18)[0]
        offset = struct.unpack_from("<I", preview, 10)[0]
        palette = [preview[54 + 4 * i:54 + 4 * i + 3][::-1].hex() for i in range(256)]
        row_bytes = (width + 3) // 4 * 4
        after = [preview[offset + (width - 1 - y) * row_bytes + x] for y in range(width) for x in range(width)]
        got_width, got_height, pixels = self.page.canvas("after")
        equal("the converted picture's size", (got_width, got_height), (width, width))
        equal("the converted picture's pixels", pixels, [palette[i] for i in after])
        data = source.read_bytes()
        gray = False
        if source.suffix.lower() == ".bmp":
            gray = struct.unpack_from("<H", data, 28)[0] == 24
            data = data[struct.unpack_from("<I", data, 10)[0]:]
        before = [data[3 * k + 1] for k in range(width * width)] if gray else list(data[:width * width])
        colour = (lambda v: "%02x%02x%02x" % (v, v, v)) if gray else \
            (lambda v: CODE_COLOURS[v] if v < 16 else "ff00ff")
        got_width, got_height, pixels = self.page.canvas("before")
        equal("the source picture's size", (got_width, got_height), (width, width))
        equal("the source picture's pixels", pixels, [colour(v) for v in before])
        counts = {}
        for v in before:
            counts.setdefault(v, [0, 0])[0] += 1
        for v in after:
            counts.setdefault(v, [0, 0])[1] += 1
        equal("the legend", self.page.legend(), [[c, s, d] for c, (s, d) in sorted(counts.items())])

    def good_map(self):
        """The sample map, which must convert normally after a fault."""
        want = self.compare("materialmap.raw", status=0)
        check(want["destination"] == translate(self.files.path("materialmap.raw").read_bytes(), BUILT_IN),
              "the sample's destination is not its codes through the built-in table")

    def fault(self, name, status, destination="HeightmapPrimary.mat"):
        def body():
            self.compare(name, status=status, destination=destination)
            # The last good result is still on show, as an earlier one.
            check(self.page.canvas("after")[0] > 1, "the last good result's picture is gone after a fault")
            self.good_map()
        return body

    def run(self):
        try:
            self.page = Page(self.page_path, self.work)
        except WebDriverException as error:
            print("FAIL starting Chromium: %s" % str(error).splitlines()[0])
            self.failed += 1
            return
        try:
            self.cases()
        finally:
            self.page.close()

    def cases(self):
        files = self.files

        def size():
            page_bytes = Path(self.page_path).stat().st_size
            print("     the page is %d bytes (%.1f KiB)" % (page_bytes, page_bytes / 1024), flush=True)
            check(page_bytes <= 400 * 1024, "the page is %d bytes, over 400 KiB" % page_bytes)
        self.case("the page is at most 400 KiB", size)

        def opening():
            equal("the destination's default name", self.page.js("return document.getElementById('outname').value"),
                  "HeightmapPrimary.mat")
            check("Nothing leaves this computer" in (self.page.text("privacy") or ""),
                  "the page does not say that nothing leaves the machine")
            for element_id in ("source", "table", "outname", "convert", "trace", "diagnostic", "status",
                               "before", "after"):
                check(self.page.js("return document.getElementById(arguments[0]) !== null", element_id),
                      "no element #" + element_id)
            check(self.page.js("return document.getElementById('download') === null"),
                  "a download link before any conversion")
        self.case("the page opens with its controls", opening)

        def sample():
            want = self.compare("materialmap.raw", status=0, pictures=True)
            equal("the sample's destination", want["destination"],
                  translate(files.path("materialmap.raw").read_bytes(), BUILT_IN))
            if self.screenshot:
                self.page.screenshot(self.screenshot)
        self.case("the sample raw map", sample)
        self.case("an 8-bit bitmap, any name", lambda: self.compare("carte n°1.bmp", destination="level 1.mat",
                                                                     status=0, pictures=True))
        self.case("an 8-bit bitmap with padded rows", lambda: self.compare("padded.bmp", status=0, pictures=True))
        self.case("a 24-bit bitmap", lambda: self.compare("green.bmp", status=0, pictures=True))
        self.case("a raw map of every code 0 to 255", lambda: self.compare("every code.raw", status=0,
                                                                           pictures=True))

        def binary_table():
            want = self.compare("materialmap.raw", table="conversiontable.hex", status=0)
            table = files.path("conversiontable.hex").read_bytes() + BUILT_IN[16:]
            check(want["destination"] == translate(files.path("materialmap.raw").read_bytes(), table),
                  "the destination is not the map through the table")
            check("tablesize is 16\n" in want["stdout"].decode(), "the trace does not show the table's size")
        self.case("a binary table (--table)", binary_table)

        def text_table():
            want = self.compare("mixed.raw", table="my table.txt", status=0)
            table = bytearray(BUILT_IN)
            table[0] = 7
            table[1:4] = bytes([12, 12, 12])
            table[16] = 5
            check(want["destination"] == translate(files.path("mixed.raw").read_bytes(), table),
                  "the destination is not the map through the text table")
            check("table is my table.txt, 5 entries\n" in want["stdout"].decode(),
                  "the trace does not show the text table")
        self.case("a text table (--table, .txt)", text_table)

        def undefined_codes():
            want = self.compare("mixed.raw", status=0)
            check(want["stderr"].startswith(b"matconv: warning: "), "no warning on standard error: %r"
                  % want["stderr"])
            check(self.page.text("diagnostic").startswith("matconv: warning: "), "the page shows no warning")
        self.case("a map with undefined codes (the warning)", undefined_codes)

        def dropped():
            source = files.path("carte n°1.bmp")
            table = files.path("conversiontable.hex")
            self.page.js("document.getElementById('outname').value = 'HeightmapPrimary.mat';")
            # A map alone converts with the built-in table.
            self.page.drop([source])
            want = self.native.convert([source], None, "HeightmapPrimary.mat")
            equal("trace", self.page.text("trace"), want["stdout"].decode("utf-8"))
            equal("exit status", self.page.text("status"), "0")
            equal("the command", self.page.text("command"), "matconv 'carte n°1.bmp' HeightmapPrimary.mat")
            _, data = self.page.download("download")
            equal("the destination's bytes", data, want["destination"])
            # A map and a table dropped together: the table by its name.
            self.page.drop([table, source])
            equal("the command", self.page.text("command"),
                  "matconv --table conversiontable.hex 'carte n°1.bmp' HeightmapPrimary.mat")
            want = self.native.convert([source], table, "HeightmapPrimary.mat")
            equal("trace", self.page.text("trace"), want["stdout"].decode("utf-8"))
            equal("exit status", self.page.text("status"), str(want["status"]))
            self.page.driver.find_element(By.ID, "notable").click()
        self.case("files dropped on the page convert at once", dropped)

        self.case("status 16, not a bitmap, then a good map", self.fault("notabitmap.bmp", 16))
        self.case("status 17, run-length encoded, then a good map", self.fault("rle.bmp", 17))
        self.case("status 17, not square, then a good map", self.fault("oblong.bmp", 17))
        self.case("status 17, a 124-byte header, then a good map", self.fault("newheader.bmp", 17))
        self.case("status 7, a header cut short, then a good map", self.fault("short.bmp", 7))
        self.case("status 7, pixel data inside the headers, then a good map", self.fault("inside.bmp", 7))
        self.case("status 8, a destination in a missing folder, then a good map",
                  self.fault("materialmap.raw", 8, destination="missing/HeightmapPrimary.mat"))

        def big():
            page_seconds = []
            page_read = []
            page_convert = []
            timing = "return Number(document.getElementById('timing').dataset.%s)"
            for _ in range(5):
                page_seconds.append(self.page.convert(files.path("big.raw"), None, "HeightmapPrimary.mat"))
                page_read.append(self.page.js(timing % "readMs"))
                page_convert.append(self.page.js(timing % "convertMs"))
            want = self.compare("big.raw", status=0)
            equal("the 64 MiB destination", want["destination"],
                  translate(files.path("big.raw").read_bytes(), BUILT_IN))
            native = [self.native.run([files.path("big.raw")], ["big.raw", "out.mat"])["seconds"] for _ in range(5)]
            self.report.append(("64 MiB raw map, in the page: the browser reads the picked file",
                                statistics.median(page_read)))
            self.report.append(("64 MiB raw map, in the page: the run (a new instance, main, the destination)",
                                statistics.median(page_convert)))
            self.report.append(("64 MiB raw map, in the page: both", statistics.median(
                [r + c for r, c in zip(page_read, page_convert)])))
            self.report.append(("64 MiB raw map, in the page: Convert to the status, pictures included",
                                1000 * statistics.median(page_seconds)))
            self.report.append(("64 MiB raw map, native program", 1000 * statistics.median(native)))
        self.case("a 64 MiB raw map", big)
        # Each run starts from a new process's state: a bitmap's destination
        # is padded with zero bytes from the program's output buffer, which
        # the 64 MiB run before it filled.
        self.case("a bitmap right after the 64 MiB map: a fresh run state",
                  lambda: self.compare("carte n°1.bmp", status=0))

        def no_requests():
            urls = self.page.requests()
            strays = [u for u in urls if u not in self.page.clicked]
            check(not strays, "requests after the page had loaded: %s" % strays[:5])
            check(all(u.startswith("file:") for u in self.page.requests_at_load),
                  "the page loaded more than its own file: %s" % self.page.requests_at_load)
            errors = [e["message"] for e in self.page.driver.get_log("browser") if e["level"] == "SEVERE"]
            check(not errors, "errors in the browser's console: %s" % errors[:3])
        self.case("no network request after loading, and no error in the console", no_requests)

        if shutil.which("firefox-esr"):
            self.case("Firefox: a bitmap converts from file://", self.firefox)
        else:
            print("     (Firefox's case not run: no firefox-esr here)", flush=True)

        if self.kernels_path:
            self.kernel_cases()

    def firefox(self):
        source = self.files.path("carte n°1.bmp")
        want = self.native.convert([source], None, "HeightmapPrimary.mat")
        browser = Firefox(self.work)
        try:
            browser.command("WebDriver:Navigate", {"url": Path(self.page_path).resolve().as_uri()})
            element = browser.command("WebDriver:FindElement", {"using": "css selector", "value": "#source"})
            browser.command("WebDriver:ElementSendKeys", {"id": next(iter(element["value"].values())),
                                                          "text": str(source)})
            browser.js("document.getElementById('convert').click();")
            deadline = time.monotonic() + 60
            while not browser.js("return document.getElementById('status').textContent"):
                check(time.monotonic() < deadline, "waited 60 s for the status after Convert")
                time.sleep(0.05)
            equal("trace", browser.js("return document.getElementById('trace').textContent"),
                  want["stdout"].decode("utf-8"))
            equal("exit status", browser.js("return document.getElementById('status').textContent"), "0")
            browser.js("document.getElementById('download').click();")
            saved = browser.downloads / "HeightmapPrimary.mat"
            deadline = time.monotonic() + 60
            while (not saved.exists() or saved.stat().st_size != len(want["destination"])
                   or any(p.suffix == ".part" for p in browser.downloads.iterdir())):
                check(time.monotonic() < deadline, "waited 60 s for the download")
                time.sleep(0.05)
            equal("the destination's bytes", saved.read_bytes(), want["destination"])
            equal("the after picture's width", browser.js("return document.getElementById('after').width"), 16)
        finally:
            browser.close()

    def kernel_cases(self):
        self.page.driver.get(Path(self.kernels_path).resolve().as_uri())
        call = "const done = arguments[arguments.length - 1]; window.kernels.then(m => done(m.%s));"

        def simd_matches_scalar():
            failures = self.page.driver.execute_async_script(call % "_checkSimdKernel()")
            messages = [e["message"] for e in self.page.driver.get_log("browser")]
            check(failures == 0, "%d cases differ: %s" % (failures, messages[:5]))
        self.case("the SIMD kernel writes the plain loop's bytes, in the browser", simd_matches_scalar)
        for label, depth, full in (("8-bit, built-in table", 8, 0), ("8-bit, a full table", 8, 1),
                                   ("24-bit", 24, 0)):
            for kernel, name in ((0, "scalar"), (3, "wasm simd128")):
                ms = self.page.driver.execute_async_script(call % ("_timeKernel(%d, %d, %d, 7)" % (kernel, depth, full)))
                self.report.append(("kernel, 64 MiB, %s: %s" % (label, name), ms))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--native", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--kernels")
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    args = parser.parse_args()
    suite = Suite(args)
    suite.run()
    if suite.report:
        print("\nTimes (medians; a benchmark, not a pass or fail condition):")
        for what, ms in suite.report:
            print("  %-72s %9.1f ms" % (what, ms))
        times = dict(suite.report)
        native = times.get("64 MiB raw map, native program")
        if native:
            print("  in the page (file read and run) / native: %.2f (goal: at most 3); the run alone / native: %.2f"
                  % (times["64 MiB raw map, in the page: both"] / native,
                     times["64 MiB raw map, in the page: the run (a new instance, main, the destination)"] / native))
    print("%d passed, %d failed" % (suite.passed, suite.failed))
    sys.exit(1 if suite.failed else 0)


if __name__ == "__main__":
    main()
