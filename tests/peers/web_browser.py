#!/usr/bin/python3
"""Drives Debian's chromium through chromedriver against the web interface.

  web_browser.py edit BASE RECNUM [SCREENSHOT_DIR]
      opens BASE/, follows the link of message RECNUM, chooses "day kind at a time" with
      day kind 4 at 07:05, checks Active and the end date 2030-01-02, saves, and prints the
      text of the answer page.
  web_browser.py visit URL
      opens URL (a page of another site that posts a form to the web interface), waits for the
      browser to settle and prints the text of the page it ends on.
  web_browser.py post URL TEXT
      serves, on a loopback port of its own, a page that posts a text/plain form with one field
      "a" holding TEXT to URL as soon as it loads; opens it and waits until the browser has left it.
Every wait is bounded; the browser is always shut down.
"""
import html
import http.server
import os
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


def make_driver(profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--window-size=1000,1400", "--user-data-dir=" + profile):
        opts.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_page_load_timeout(30)
    driver.implicitly_wait(0)
    return driver


def set_value(driver, element, value):
    # Date and time fields take their value in the form they post, whatever the locale shows.
    driver.execute_script("arguments[0].value = arguments[1];", element, value)


def edit(driver, base, recnum, shots):
    driver.get(base + "/")
    rows = driver.find_elements(By.CSS_SELECTOR, "tr.msg, tr.filler")
    print("ROWS", len(rows))
    if shots:
        driver.save_screenshot(os.path.join(shots, "list.png"))
    link = driver.find_element(By.CSS_SELECTOR, 'a[href="/schedule.html?recnum=%s"]' % recnum)
    link.click()
    WebDriverWait(driver, 15).until(lambda d: d.find_elements(By.NAME, "schedtype"))
    radio = driver.find_element(By.CSS_SELECTOR, 'input[name="schedtype"][value="2"]')
    radio.click()
    Select(driver.find_element(By.NAME, "day")).select_by_value("4")
    set_value(driver, driver.find_element(By.NAME, "time1"), "07:05")
    active = driver.find_element(By.NAME, "active")
    if not active.is_selected():
        active.click()
    hasend = driver.find_element(By.NAME, "hasend")
    if not hasend.is_selected():
        hasend.click()
    set_value(driver, driver.find_element(By.NAME, "enddate"), "2030-01-02")
    if shots:
        driver.save_screenshot(os.path.join(shots, "form.png"))
    driver.find_element(By.CSS_SELECTOR, 'input[type="submit"]').click()
    WebDriverWait(driver, 15).until(lambda d: d.find_elements(By.CSS_SELECTOR, "p.saved"))
    print("ANSWER", driver.find_element(By.TAG_NAME, "body").text.replace("\n", " | "))


def visit(driver, url):
    driver.get(url)
    # The page posts its form at once; wait until the browser has left it.
    WebDriverWait(driver, 15).until(lambda d: "submitform" in d.current_url)
    print("ANSWER", driver.find_element(By.TAG_NAME, "body").text.replace("\n", " | "))


def post(driver, url, text):
    page = ('<!DOCTYPE html><html><body><form id="f" method="post" enctype="text/plain" action="%s">'
            '<textarea name="a">%s</textarea></form>'
            '<script>document.getElementById("f").submit();</script></body></html>'
            % (html.escape(url), html.escape(text))).encode()

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    start = "http://127.0.0.1:%d/form.html" % server.server_address[1]
    try:
        driver.get(start)
    except Exception as e:  # the answer to the post is not a page: the browser says so
        print("LOAD", type(e).__name__)
    WebDriverWait(driver, 15).until(lambda d: d.current_url != start)
    print("LEFT", driver.current_url)
    server.shutdown()


def main():
    profile = tempfile.mkdtemp(prefix="tessavar-chromium-")
    driver = make_driver(profile)
    try:
        if sys.argv[1] == "edit":
            edit(driver, sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
        elif sys.argv[1] == "post":
            post(driver, sys.argv[2], sys.argv[3])
        else:
            visit(driver, sys.argv[2])
        print("DONE")
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
