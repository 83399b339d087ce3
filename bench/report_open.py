#!/usr/bin/python3
"""Opens a page in headless Chromium RUNS times and prints the median of the
seconds from the start of its navigation to the end of its load event, with
its first paint of contents after it.  usage: report_open.py PAGE RUNS"""
import os
import shutil
import statistics
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

page, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
options = webdriver.ChromeOptions()
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800",
          "--disable-dev-shm-usage"):
    options.add_argument(a)
options.binary_location = "/usr/bin/chromium"
profile = tempfile.mkdtemp(prefix="report-open-")
options.add_argument("--user-data-dir=" + profile)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
loads, paints = [], []
try:
    for _ in range(runs):
        driver.get("about:blank")
        driver.get("file://" + page)
        t = driver.execute_script(
            "var n=performance.getEntriesByType('navigation')[0];"
            "var p=performance.getEntriesByName('first-contentful-paint')[0];"
            "return [n.loadEventEnd, p ? p.startTime : -1, document.querySelectorAll('*').length]")
        loads.append(t[0] / 1000)
        paints.append(t[1] / 1000)
        elements = t[2]
finally:
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
print("%.3f %.3f %d" % (statistics.median(loads), statistics.median(paints), elements))
