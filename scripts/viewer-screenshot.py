#!/usr/bin/python3
"""Writes the README's picture of the viewer page: the page of `make demo`
(PAGE, build/default/agent-sim-timeline.html) at 1280 x 720 in headless
Chromium, with the panel open on the mark where web moved to host B.

    scripts/viewer-screenshot.py build/default/agent-sim-timeline.html docs/viewer-demo.png

Needs what the viewer tests need (chromium, chromium-driver, python3-selenium)."""

import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'viewer'))
import viewer_browser  # noqa: E402

WEB = 'e0000000-0000-4000-8000-000000000001'


def main():
    page, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    browser, profile = viewer_browser.start_browser()
    try:
        browser.set_window_size(1280, 720)
        browser.get('file://' + page)
        time.sleep(0.5)
        # The mark of web's line where the journal restored it under host B.
        browser.execute_script(
            "const data = JSON.parse(document.getElementById('qrb-data').textContent);"
            "const lane = data.lanes.findIndex(l => l.eid === arguments[0]);"
            "const moved = data.lanes[lane].rows[0].labels.find(l => l[2] === 'moved to host-b');"
            "const mark = document.querySelector('#plot g.mark[data-lane=\"' + lane + '\"][data-line=\"' +"
            " moved[1] + '\"]');"
            "mark.focus();"
            "mark.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));", WEB)
        time.sleep(0.5)
        browser.save_screenshot(out)
    finally:
        browser.quit()


if __name__ == '__main__':
    main()
