"""first_paint.py PAGE.html [LOADS]: opens a viewer page in headless Chromium
LOADS times (3 by default) and prints, as one JSON object, the median of each
load's times in milliseconds from the start of the navigation: "parsed" (the
data block read), "drawn" (the first frame built) and "painted" (that frame
on the screen: the page marks it after the next animation frame), and the
page's size in bytes. The benchmark ViewerPage/FirstPaint runs it (bench/);
it is a figure, not a test. Exits 77 without a browser, as the tests do."""

import json
import os
import shutil
import statistics
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import viewer_browser  # noqa: E402


def main():
    page = os.path.abspath(sys.argv[1])
    loads = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    browser, profile = viewer_browser.start_browser()
    from selenium.webdriver.support.ui import WebDriverWait
    times = {'parsed': [], 'drawn': [], 'painted': []}
    try:
        for _ in range(loads):
            browser.get('about:blank')
            browser.get('file://' + page)
            WebDriverWait(browser, 60, poll_frequency=0.01).until(
                lambda b: b.execute_script("return document.documentElement.getAttribute('data-painted');"))
            marks = browser.execute_script(
                "return ['qrb-parsed', 'qrb-drawn'].map(n => performance.getEntriesByName(n)[0].startTime)"
                ".concat([Number(document.documentElement.getAttribute('data-painted'))]);")
            for name, value in zip(['parsed', 'drawn', 'painted'], marks):
                times[name].append(value)
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)
    result = {name: statistics.median(values) for name, values in times.items()}
    result['bytes'] = os.path.getsize(page)
    print(json.dumps(result))


if __name__ == '__main__':
    main()
