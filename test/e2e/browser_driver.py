#!/usr/bin/python3
"""Drives headless Chromium through the development web client.

Usage: browser_driver.py <page URL> <text to type> <profile dir>

Opens the page, waits until a tile is drawn, types the text, waits until the drawn tile
changes, presses Ctrl+S and waits until the page says it saved. Prints one JSON object on
stdout: the outcome of each step (a step that did not come is false) and what went wrong.
Exit code 0 when the driver ran to its end, 2 when no browser could be started.
"""
import json
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

# Counts the canvas pixels that differ from the first one, and a digest of all of them, so
# that a blank canvas and a changed drawing can both be told.
CANVAS_STATE = """
var canvas = document.getElementById('document');
var data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
var differing = 0, digest = 0;
for (var i = 0; i < data.length; i += 4) {
  if (data[i] !== data[0] || data[i + 1] !== data[1] || data[i + 2] !== data[2] ||
      data[i + 3] !== data[3])
    ++differing;
  digest = (digest * 31 + data[i] * 7 + data[i + 1] * 5 + data[i + 2] * 3 + data[i + 3]) >>> 0;
}
var tiles = window.vistrelTiles || { requested: 0, drawn: 0 };
return { differing: differing, digest: digest, requested: tiles.requested, drawn: tiles.drawn,
         status: document.getElementById('status').textContent };
"""

WAIT_SECONDS = 20


def wait_until(check):
    """Polls until check() gives a true value or the bound passes; its last value."""
    deadline = time.monotonic() + WAIT_SECONDS
    value = check()
    while not value and time.monotonic() < deadline:
        time.sleep(0.1)
        value = check()
    return value


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # The development server's certificate is self-signed (scripts/run).
    options.accept_insecure_certs = True
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--no-first-run", "--ignore-certificate-errors",
                     "--user-data-dir=" + profile):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def drive(browser, url, text, result):
    browser.get(url)
    state = lambda: browser.execute_script(CANVAS_STATE)

    drawn = wait_until(lambda: (lambda s: s if s["differing"] > 0 else None)(state()))
    result["drawn"] = bool(drawn)
    result["status_after_load"] = state()["status"]
    if not drawn:
        return
    # The drawing to compare with is the one of every tile asked for so far.
    drawn = wait_until(
        lambda: (lambda s: s if s["drawn"] >= s["requested"] else None)(state())) or state()
    result["pixels_drawn"] = drawn["differing"]

    canvas = browser.find_element(By.ID, "document")
    canvas.click()
    canvas.send_keys(text)
    changed = wait_until(lambda: (lambda s: s if s["digest"] != drawn["digest"] else None)(state()))
    result["changed"] = bool(changed)
    if not changed:
        return

    canvas.send_keys(Keys.CONTROL, "s")
    saved = wait_until(lambda: state()["status"] == "Saved.")
    result["saved"] = bool(saved)
    result["status_after_save"] = state()["status"]


def main():
    url, text, profile = sys.argv[1:4]
    result = {"drawn": False, "changed": False, "saved": False}
    try:
        browser = start_browser(profile)
    except WebDriverException as error:
        result["error"] = "no browser: " + (error.msg or str(error)).splitlines()[0]
        print(json.dumps(result))
        return 2
    try:
        drive(browser, url, text, result)
        result["console"] = [entry.get("message", "") for entry in browser.get_log("browser")]
    except WebDriverException as error:
        result["error"] = (error.msg or str(error)).splitlines()[0]
    finally:
        # Leaving the page closes its WebSocket with a close frame; quitting at once resets it.
        try:
            browser.get("about:blank")
        except WebDriverException:
            pass
        browser.quit()
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
