#!/usr/bin/python3
"""Writes the README's picture of the viewer page: the page of `make demo`
(PAGE, build/default/agent-sim-timeline.html) at 1600 x 720 in headless
Chromium, zoomed to web's move from host A to host B, with the panel open on
the mark where the journal restored it under host B.

    scripts/viewer-screenshot.py build/default/agent-sim-timeline.html docs/viewer-demo.png

Needs what the viewer tests need (chromium, chromium-driver, python3-selenium)."""

import os
import shutil
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'viewer'))
import viewer_browser  # noqa: E402

WEB = 'e0000000-0000-4000-8000-000000000001'


def main():
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    page, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    browser, profile = viewer_browser.start_browser()
    try:
        browser.set_window_size(1600, 720)
        browser.get('file://' + page)
        time.sleep(0.5)
        # Zoomed to web's move, by dragging along the axis from its first
        # mark to its last before host A goes down (line 20).
        lane, marks, moved = browser.execute_script(
            "const data = JSON.parse(document.getElementById('qrb-data').textContent);"
            "const lane = data.lanes.findIndex(l => l.eid === arguments[0]);"
            "const moved = data.lanes[lane].rows[0].labels.find(l => l[2] === 'moved to host-b');"
            "const x = Array.from(document.querySelectorAll('#plot g.mark[data-lane=\"' + lane + '\"]'))"
            ".map(m => [Number(m.getAttribute('data-line')), m.querySelector('path').getBoundingClientRect().left]);"
            "return [lane, x, moved[1]];", WEB)
        x = dict(marks)
        axis = browser.execute_script(
            "const r = document.getElementById('axis').getBoundingClientRect(); return r.top + r.height / 2;")
        drag = ActionBuilder(browser)
        drag.pointer_action.move_to_location(int(min(x.values())) - 5, int(axis)).pointer_down()
        drag.pointer_action.move_to_location(int(x[20]) + 12, int(axis)).pointer_up()
        drag.perform()
        time.sleep(0.5)
        # The mark of the line where the journal restored web under host B.
        browser.execute_script(
            "const mark = document.querySelector('#plot g.mark[data-lane=\"' + arguments[0] +"
            " '\"][data-line=\"' + arguments[1] + '\"]');"
            "mark.focus();"
            "mark.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));", lane, moved)
        time.sleep(0.5)
        drawn = browser.execute_script(
            "return Array.from(document.querySelectorAll('.label-text')).map(t => t.textContent);")
        if 'moved to host-b' not in drawn:
            sys.exit('the label of the move is not drawn: ' + ', '.join(drawn))
        browser.save_screenshot(out)
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == '__main__':
    main()
