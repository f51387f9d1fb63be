#!/usr/bin/python3
"""The serve command's page in headless Chromium, against the station and emulated headsets.

Three headsets in a working folder whose name is hostile markup: one switches cleanly, one
reports a device type with markup in it, one unplugs itself half-way through its switch. The
page is driven as a person would: the token rules, the tiles (progress rising during the switch,
the result, the unplugged headset), the history's table, filter and charts, every outside text
shown as text with no script run, and no error in the browser's console.

  web_page.py --bin BUILD/bin [--screenshots DIR]

Exit status 0 when every check holds, 1 on a failure, 77 (skipped) without Chromium.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
HOSTILE = "<img src=x onerror=alert(1)>"
HOSTILE_TYPE = "<u>k2918-BS</u>"  # the 16-byte field takes no more; the scanner needs k2918-BS
TOKEN = "page-test-token-7f3a"
WAIT_S = 120  # generous: machines may be slow and loaded


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(predicate, what, timeout=WAIT_S):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = predicate()
        except Exception:  # a page between two renderings
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


class Programs:
    """The emulator's headsets and the station, as child processes of this test."""

    def __init__(self, bin_dir, root):
        self.bin = bin_dir
        self.folder = os.path.join(root, HOSTILE)
        self.children = []
        subprocess.run([os.path.join(bin_dir, "k2918-emu"), "make-folder", self.folder],
                       check=True, stdout=subprocess.DEVNULL)
        self.ports = os.path.join(self.folder, "ports")
        with open(os.path.join(root, "token"), "w") as f:
            f.write(TOKEN + "\n")
        self.token_file = os.path.join(root, "token")

    def headsets(self, specs, *extra):
        p = subprocess.Popen([os.path.join(self.bin, "k2918-emu"), "--dir", self.ports] +
                             [a for s in specs for a in ("--headset", s)] + list(extra),
                             stdout=subprocess.PIPE, text=True)
        self.children.append(p)
        paths = [p.stdout.readline().split(" ", 1)[1].strip() for _ in specs]
        return paths

    def station(self, ports):
        env = dict(os.environ, K2918_EXTRA_PORTS=":".join(ports))
        env.pop("K2918_RECORDS_URL", None)
        p = subprocess.Popen([os.path.join(self.bin, "k2918-station"), "serve", "--switch-to",
                              "slave", "--listen", "127.0.0.1:0", "--token-file", self.token_file,
                              "--dir", self.folder],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.children.append(p)
        for line in p.stdout:
            m = re.search(r"serving the tray at (http://\S+)", line)
            if m:
                self.station_process = p
                return m.group(1)
        raise Failure("the station told no address: " + p.stderr.read())

    def stop(self):
        for p in reversed(self.children):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1280,900", "--no-first-run"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def tile(driver, port, what):
    """One thing of the tile of a port, read by a script expression on t (or None)."""
    return driver.execute_script(
        "const t = Array.from(document.querySelectorAll('.tile'))"
        ".find(e => e.dataset.port === arguments[0]); return t ? (%s) : null;" % what, port)


def no_alert(driver):
    from selenium.common.exceptions import NoAlertPresentException
    try:
        text = driver.switch_to.alert.text
    except NoAlertPresentException:
        return
    raise Failure("a script ran: an alert says " + text)


def console_errors(driver):
    return [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]


def check_token_rules(driver, url):
    driver.get(url)
    check("a token is needed" in driver.page_source, "without the token the page is refused")
    driver.get_log("browser")  # the refusal's 401 is logged: expected, not the page's error
    driver.get(url + "?token=" + TOKEN)
    wait_for(lambda: driver.find_elements("css selector", "#tiles"), "the page")
    check("token" not in driver.current_url, "the address keeps no token: " + driver.current_url)
    check(TOKEN not in driver.execute_script("return document.cookie"),
          "a script cannot read the token's cookie")
    # Reloaded without the token: the cookie carries it.
    driver.get(url)
    wait_for(lambda: driver.find_elements("css selector", "#tiles"), "the page from the cookie")


def check_tray(driver, good, hostile, dropped):
    wait_for(lambda: driver.execute_script("return document.querySelectorAll('.tile').length") == 3,
             "a tile per headset")
    # The headset's own texts, as it was found (its switch takes seconds; the tile then shows
    # what the switch left).
    ident = tile(driver, hostile, "t.querySelector('.identity').textContent")
    check(ident.startswith(HOSTILE_TYPE), "the hostile type shown as text: " + ident)
    # Progress rises while the switch runs: several values seen, in order.
    seen = []

    def finished():
        value = tile(driver, good, "t.querySelector('progress') ? "
                                   "t.querySelector('progress').value : -1")
        if value is not None and value >= 0 and (not seen or seen[-1] != value):
            seen.append(value)
        return tile(driver, good, "t.dataset.status") == "ok"

    wait_for(finished, "the switch's result on its tile")
    check(len(seen) >= 3 and seen == sorted(seen), "progress advanced: %s" % seen)
    result = tile(driver, good, "t.querySelector('.result').textContent")
    check(result.startswith("switch ok in "), "the result on the tile: " + result)

    gone = wait_for(lambda: tile(driver, dropped,
                                 "t.classList.contains('unplugged') ? t.textContent : null"),
                    "the unplugged headset's tile")
    check("unplugged" in gone and "switch failed" in gone, "the unplugged tile: " + gone)
    check("versions unknown" in gone, "the half-switched tile claims no versions: " + gone)

    # A switched headset's tile shows its new role, not the one it was found with.
    ident = tile(driver, good, "t.querySelector('.identity').textContent")
    check(ident == "k2918-PU · slave", "the switched tile's identity: " + ident)
    port = tile(driver, hostile, "t.querySelector('.port').textContent")
    check(HOSTILE in port, "the hostile port name shown as text: " + port)
    check(driver.execute_script("return document.querySelectorAll('#tiles img, #tiles u').length")
          == 0, "no element made from a headset's text")
    summary = driver.find_element("id", "summary").text
    check(re.match(r"\d+ ok, \d+ failed, \d+ running, \d+ waiting", summary), summary)


def check_history(driver):
    driver.find_element("id", "show-history").click()
    rows = wait_for(lambda: driver.execute_script(
        "const r = document.querySelectorAll('#records tbody tr'); return r.length >= 3 ? r : null"),
        "the history's rows")
    stations = driver.execute_script(
        "return Array.from(document.querySelectorAll('#records tbody tr td:last-child'))"
        ".map(e => e.textContent)")
    check(all(HOSTILE in s for s in stations), "the station shown as text: %s" % stations)
    check(driver.execute_script("return document.images.length") == 0, "no image made from text")
    # A chart is drawn: its canvas has painted pixels.
    painted = wait_for(lambda: driver.execute_script(
        "const c = document.getElementById('chart-time'); const d = c.getContext('2d')"
        ".getImageData(0, 0, c.width, c.height).data; let n = 0;"
        "for (let i = 3; i < d.length; i += 4) if (d[i]) n++; return n > 500 ? n : 0;"),
        "a drawn chart")
    check(painted, "the chart is drawn")
    # The result filter keeps the failed rows only.
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element("name", "result")).select_by_value("failed")
    driver.find_element("css selector", "#filters button[type=submit]").click()
    results = wait_for(lambda: (lambda r: r if r and len(r) < len(rows) else None)(
        driver.execute_script("return Array.from(document.querySelectorAll("
                              "'#records tbody tr td:nth-child(9)')).map(e => e.textContent)")),
        "the filtered rows")
    check(set(results) == {"failed"}, "the filter: %s" % results)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    if not os.path.exists(CHROMIUM) or not os.path.exists(CHROMEDRIVER):
        print("SKIPPED: %s or %s is not installed (Debian: chromium chromium-driver)"
              % (CHROMIUM, CHROMEDRIVER))
        return 77
    root = tempfile.mkdtemp(prefix="k2918-web-")
    programs = Programs(args.bin, root)
    driver = None
    try:
        good, = programs.headsets(["COM1:k2918-BS:V1.0.0.1:H1:V2.0.0.1"])
        hostile, = programs.headsets(["COM2:%s:V1.0.0.1:H1:V2.0.0.1" % HOSTILE_TYPE])
        dropped, = programs.headsets(["COM3:k2918-BS:V1.0.0.1:H1:V2.0.0.1"],
                                     "--unplug-at", "mcu_block:20")
        url = programs.station([good, hostile, dropped])
        driver = browser()
        check_token_rules(driver, url)
        check_tray(driver, good, hostile, dropped)
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            driver.save_screenshot(os.path.join(args.screenshots, "web-tray.png"))
        check_history(driver)
        if args.screenshots:
            Select = __import__("selenium.webdriver.support.ui", fromlist=["Select"]).Select
            Select(driver.find_element("name", "result")).select_by_value("")
            driver.find_element("css selector", "#filters button[type=submit]").click()
            time.sleep(1)
            driver.save_screenshot(os.path.join(args.screenshots, "web-history.png"))
        no_alert(driver)
        errors = console_errors(driver)
        check(not errors, "errors in the browser's console: %s" % errors)
        print("web page: every check holds")
        return 0
    except Failure as f:
        print("FAILED: %s" % f)
        if driver:
            print("the tiles: %s" % driver.execute_script(
                "return Array.from(document.querySelectorAll('.tile')).map(e => e.textContent)"))
        return 1
    finally:
        if driver:
            driver.quit()
        programs.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
