#!/usr/bin/python3
"""Opens a report page in headless Chromium through Selenium and checks it
against the details database it was drawn from.

usage: report_page.py PAGE DATABASE SCREENSHOT

The page must open with no error in the browser's console and no request
leaving it; its counts, its disk rows and its sector maps (one cell a
sector, the unreadable ones marked with their reasons) must agree with the
database; a screenshot at 1280 x 800 must show the overview; the filter
must hide the disks that do not match. Prints each failure and ends with
status 1 after any.
"""

import json
import os
import re
import shutil
import sqlite3
import struct
import sys
import tempfile
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def number(text):
    return int(text.replace(",", "").strip())


def png_rows(png):
    """The rows of an 8-bit RGB or RGBA PNG, as lists of pixel tuples."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height, kind = 8, b"", 0, 0, 0
    while at < len(png):
        n, tag = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + n]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6), (depth, kind)
        elif tag == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    bpp = 3 if kind == 2 else 4
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def main():
    page, database, screenshot = sys.argv[1:4]
    html = open(page, encoding="utf-8").read()
    # Nothing in the page to fetch: no address outside it.
    check(not re.search(r"(?:src|href|url\()\s*=?\s*[\"']?\s*(?:https?:)?//", html, re.I),
          "the page names an address outside it")
    check(not re.search(r"https?://", html, re.I), "the page holds an http(s) URL")

    db = sqlite3.connect("file:" + database + "?mode=ro", uri=True)
    q = lambda sql, *a: db.execute(sql, a).fetchall()
    run = q("SELECT max(id) FROM runs")[0][0]
    disks = q("SELECT id, number, image, CASE WHEN root_label <> '' THEN root_label ELSE "
              "boot_label END, fat_type, free_bytes, sectors FROM disks WHERE run = ? ORDER BY id",
              run)

    options = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800",
              "--disable-dev-shm-usage"):
        options.add_argument(a)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    profile = tempfile.mkdtemp(prefix="report-chromium-")
    options.add_argument("--user-data-dir=" + profile)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        driver.get("file://" + os.path.abspath(page))
        check(driver.execute_script("return document.readyState") == "complete", "not loaded")

        # The browser's console: no error.
        for entry in driver.get_log("browser"):
            check(entry["level"] not in ("SEVERE", "ERROR"), "console: " + entry["message"])
        # No request but the page itself.
        requests = []
        for entry in driver.get_log("performance"):
            m = json.loads(entry["message"])["message"]
            # The browser's own pages (chrome://) are none of the page's.
            if m["method"] == "Network.requestWillBeSent" and \
                    not m["params"].get("documentURL", "").startswith("chrome"):
                url = m["params"]["request"]["url"]
                requests.append(url)
                check(url.startswith("file://") or url.startswith("data:"),
                      "a request leaves the page: " + url)

        check(requests == ["file://" + os.path.abspath(page)], f"requests {requests}")

        # The counts.
        def count(key):
            return number(driver.find_element(By.CSS_SELECTOR, f'[data-count="{key}"]').text)

        live = ("kind = 'file' AND deleted = 0 AND disk IN "
                "(SELECT id FROM disks WHERE run = %d)" % run)
        check(count("disks") == len(disks), "disks")
        check(count("files") == q("SELECT count(*) FROM entries WHERE " + live)[0][0], "files")
        check(count("bytes") == q("SELECT coalesce(sum(size), 0) FROM entries WHERE " + live)[0][0],
              "bytes")
        check(count("damaged") == q(
            "SELECT count(*) FROM disks d WHERE run = ? AND (root_unreadable <> '' OR EXISTS "
            "(SELECT 1 FROM unreadable_sectors u WHERE u.disk = d.id))", run)[0][0], "damaged")
        check(count("blank") == q("SELECT count(*) FROM disks WHERE run = ? AND blank", run)[0][0],
              "blank")
        check(count("copied-files") == q("SELECT count(DISTINCT entry) FROM duplicates")[0][0],
              "copied files")
        check(count("copied-disks") == q("SELECT count(DISTINCT disk) FROM duplicate_disks")[0][0],
              "copied disks")
        text = lambda e: e.get_attribute("textContent")
        years = {text(r.find_element(By.CSS_SELECTOR, "td")):
                 number(text(r.find_elements(By.CSS_SELECTOR, "td")[1]))
                 for r in driver.find_elements(By.CSS_SELECTOR, "#year-table tbody tr")}
        want = {(y or "no date"): n for y, n in q(
            "SELECT coalesce(substr(modified, 1, 4), ''), count(*) FROM entries WHERE " + live +
            " GROUP BY 1")}
        check(years == want, f"years {years} != {want}")
        bars = driver.find_elements(By.CSS_SELECTOR, "#years svg rect")
        check(len(bars) == len([y for y in want if y != "no date"]), "a bar a year")
        check(all(b.find_element(By.XPATH, "..").find_element(By.TAG_NAME, "title")
                  for b in bars), "a title to every bar")

        # The disk rows, and the entries folded under each.
        rows = driver.find_elements(By.CSS_SELECTOR, "#disk-list > details.disk")
        check(len(rows) == len(disks), "a row a disk")
        for row, (id_, num, image, label, fat, free, _) in zip(rows, disks):
            cells = row.find_elements(By.CSS_SELECTOR, "summary > span")
            got = [c.get_attribute("textContent").replace("\u00a0", "") for c in cells[:6]]
            check(number(got[0]) == num and got[1].startswith(image) and got[2] == label and
                  got[4] == fat and number(got[5]) == free, f"disk row {got}")
            check(row.get_attribute("open") is None, "folded until opened")
            want = q("SELECT path FROM entries WHERE disk = ? ORDER BY id", id_)
            pre = row.find_elements(By.CSS_SELECTOR, "details pre.e")
            lines = pre[0].get_attribute("textContent").splitlines()[1:] if pre else []
            check(len(lines) == len(want) and
                  all(line.startswith(p + " ") for line, (p,) in zip(lines, want)),
                  f"the entries of disk {num}: {lines}")
        copies = driver.find_elements(By.CSS_SELECTOR, "pre.e span.cp")
        check(len(copies) == q("SELECT count(DISTINCT entry) FROM duplicates")[0][0],
              "each copy marked")

        # A sector map of each disk with an unreadable sector.
        damaged = [d for d in disks
                   if q("SELECT count(*) FROM unreadable_sectors WHERE disk = ?", d[0])[0][0]]
        maps = driver.find_elements(By.CSS_SELECTOR, "#maps article.damaged")
        check(len(maps) == len(damaged) and damaged, "a map a damaged disk")
        for (id_, num, _, _, _, _, sectors) in damaged:
            m = driver.find_element(By.ID, f"map-{id_}")
            # Each row's cells: its text after its label, one character a sector.
            rows_text = driver.execute_script(
                "return Array.from(arguments[0].querySelectorAll('.map .r'), r => "
                "r.textContent.slice(r.querySelector('.l').textContent.length))", m)
            cells = sum(len(t.replace(" ", "")) for t in rows_text)
            check(cells == sectors, f"disk {num}: {cells} cells for {sectors} sectors")
            bad = {int(c.get_attribute("data-sector")): c.get_attribute("title")
                   for c in m.find_elements(By.CSS_SELECTOR, ".map b[data-sector]")}
            faults = q("SELECT sector, reason FROM unreadable_sectors WHERE disk = ?", id_)
            check(set(bad) == {s for s, _ in faults}, f"disk {num}: the bad cells {sorted(bad)}")
            listed = {int(li.get_attribute("data-sector")): li.text
                      for li in m.find_elements(By.CSS_SELECTOR, "ol.faults li")}
            for s, reason in faults:
                check(reason in bad.get(s, ""), f"disk {num}: the reason of {s} on hover")
                check(reason in listed.get(s, ""), f"disk {num}: the reason of {s} in the text")
                for (path,) in q("SELECT e.long_path FROM entry_sectors s JOIN entries e ON "
                                 "e.id = s.entry WHERE s.disk = ? AND s.sector = ?", id_, s):
                    check(path in listed.get(s, ""), f"disk {num}: {path} named at sector {s}")
            # The cells are in place: sector s at column s / (spt * heads).
            spt, heads = q("SELECT sectors_per_track, heads FROM disks WHERE id = ?", id_)[0]
            for s in bad:
                row_index = s % (spt * heads)
                marks = [i for i, ch in enumerate(rows_text[row_index]) if ch == "\u00d7"]
                check(s // (spt * heads) in marks, f"disk {num}: sector {s} not at its column")
            check(sum(t.count("\u00d7") for t in rows_text) == len(faults),
                  f"disk {num}: one mark a bad sector")

        # The overview at 1280 x 800.
        driver.execute_script("window.scrollTo(0, 0)")
        top = driver.execute_script(
            "return document.getElementById('counts').getBoundingClientRect().bottom")
        check(top < 800, "the counts are in the first screen")
        png = driver.get_screenshot_as_png()
        open(screenshot, "wb").write(png)
        width, height, pixels = png_rows(png)
        check((width, height) == (1280, 800), f"a screenshot of {width} x {height}")
        background = pixels[0][0]
        inked = sum(1 for r in pixels[::4] for p in r[::4] if p != background)
        colours = {p for r in pixels[::4] for p in r[::4]}
        check(inked > 2000 and len(colours) > 8, f"the screenshot is blank ({inked} inked)")

        # The script filters the disks.
        box = driver.find_element(By.ID, "filter")
        box.send_keys(disks[-1][2].rsplit("/", 1)[-1])
        shown = [r for r in rows if r.is_displayed()]
        check(0 < len(shown) < len(rows), f"the filter shows {len(shown)} of {len(rows)}")
        for entry in driver.get_log("browser"):
            check(entry["level"] not in ("SEVERE", "ERROR"), "console: " + entry["message"])
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print("checked", len(disks), "disks;", len(failures), "failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
