"""The viewer page of a one-host replay in a real browser: what it draws
against the data, zoom and pan, filters, the panel, the keyboard, the two
screen sizes, and that it asks for nothing over the network."""

import os
import re

import sys
sys.dont_write_bytecode = True  # nothing written into the source tree
import viewer_browser  # noqa: E402  first: it skips the file without a browser
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys



def status_of(mark):
    return 'removed' if mark['removed'] else str(mark['status'])


class OneHostPage(viewer_browser.BrowserTest):

    def setUp(self):
        self.open('one-host')
        self.data = self.facts('one-host')

    def expected_marks(self, within=None):
        marks = []
        for index, lane in enumerate(self.data['lanes']):
            for m in lane['rows'][0]['marks']:
                if within is None or within[0] <= m['at'] <= within[1]:
                    marks.append((index, 0, m['line'], status_of(m), m['at'], 1))
        return sorted(marks)

    def axis_point(self, rel):
        box = self.script("const r = document.getElementById('axis').getBoundingClientRect();"
                          "return [r.left, r.top + r.height / 2];")
        return box[0] + self.x_of(rel), box[1]

    def press(self, *keys):
        ActionChains(self.browser).send_keys(*keys).perform()
        self.settle()

    def click_mark(self, lane, line):
        point = self.script(
            "const m = Array.from(document.querySelectorAll('#plot g.mark')).find(m =>"
            " m.getAttribute('data-lane') === String(arguments[0]) &&"
            " m.getAttribute('data-line') === String(arguments[1]));"
            "const r = m.querySelector('path').getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];", lane, line)
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(point[0]), int(point[1]))
        actions.pointer_action.pointer_down().pointer_up()
        actions.perform()
        self.settle()

    def test_lanes_marks_bands_labels_and_refused_lines_are_those_of_the_data(self):
        self.assertEqual(self.lane_eids(), [lane['eid'] for lane in self.data['lanes']])
        self.assertEqual(sorted(self.drawn_marks()), self.expected_marks())
        bands = self.script("return Array.from(document.querySelectorAll('#plot g.lane'))"
                            ".map(l => l.querySelectorAll('rect.band').length);")
        self.assertEqual(bands, [lane['rows'][0]['bands'] for lane in self.data['lanes']])
        labels = sorted(self.script("return Array.from(document.querySelectorAll('.label-text'))"
                                    ".map(t => t.textContent);"))
        self.assertEqual(labels, sorted(t for lane in self.data['lanes']
                                        for t in lane['rows'][0]['labels']))
        ticks = self.script("return Array.from(document.querySelectorAll('.refused-mark'))"
                            ".map(t => t.getAttribute('aria-label'));")
        self.assertEqual(len(ticks), len(self.data['ticks']))
        for tick, expected in zip(ticks, self.data['ticks']):
            self.assertIn('refused line %d: %s' % (expected['line'], expected['reason']), tick)
        # Every mark has a title and a name for the keyboard, shape by status.
        titles = self.script("return Array.from(document.querySelectorAll('#plot g.mark'))"
                             ".map(m => [m.getAttribute('tabindex'), m.getAttribute('role'),"
                             " m.querySelector('title').textContent, m.getAttribute('aria-label')]);")
        for tabindex, role, title, label in titles:
            self.assertEqual((tabindex, role), ('0', 'button'))
            self.assertEqual(title, label)
            self.assertRegex(title, r'at line \d+, 2027-01-03T13:23:37\.\d{9}Z')
        self.assertIn('48 trace lines over 188 ms from 2027-01-03T13:23:37.749597923Z',
                      self.browser.find_element(By.ID, 'facts').text)
        self.assert_quiet('one-host')

    def test_dragging_the_axis_zooms_to_an_interval_and_shows_its_marks_only(self):
        web = self.data['lanes'][2]['rows'][0]['marks']
        first, last = web[1]['at'], self.data['lanes'][4]['rows'][0]['marks'][1]['at']
        x1, y = self.axis_point(first)
        x2, _ = self.axis_point(last)
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(x1) - 3, int(y)).pointer_down()
        actions.pointer_action.move_to_location(int(x2) + 3, int(y)).pointer_up()
        actions.perform()
        self.settle()
        start, end = self.view()
        self.assertLess(start, first)
        self.assertGreater(end, last)
        self.assertLess(end - start, (last - first) * 1.2)
        shown = sorted(self.drawn_marks())
        self.assertEqual(shown, self.expected_marks((start, end)))
        self.assertGreaterEqual(len(shown), 4)
        # The axis is labelled at the finer step, in UTC to the millisecond.
        texts = self.script("return Array.from(document.querySelectorAll('#axis text'))"
                            ".map(t => t.textContent);")
        self.assertTrue(any(re.match(r'^13:23:37\.8\d+$', t) for t in texts), texts)
        self.press('0')
        self.assertEqual(self.view(), [0, self.data['span']])

    def test_keys_wheel_and_drag_zoom_and_pan(self):
        span = self.data['span']
        self.press('w')
        start, end = self.view()
        self.assertAlmostEqual(end - start, span / 1.5, delta=2)
        self.assertAlmostEqual((start + end) / 2, span / 2, delta=2)
        self.press('a')
        self.assertAlmostEqual(self.view()[0], start - (end - start) * 0.2, delta=2)
        self.press('d', 'd')
        self.assertAlmostEqual(self.view()[0], start + (end - start) * 0.2, delta=2)
        self.press('s')
        self.assertEqual(self.view(), [0, span])
        # Ctrl and the wheel zoom around the pointer; Shift and the wheel pan.
        plot = self.browser.find_element(By.ID, 'plot-box')
        ActionChains(self.browser).key_down(Keys.CONTROL).scroll_from_origin(
            ScrollOrigin.from_element(plot), 0, -300).key_up(Keys.CONTROL).perform()
        self.settle()
        start, end = self.view()
        self.assertLess(end - start, span * 0.8)
        ActionChains(self.browser).key_down(Keys.SHIFT).scroll_from_origin(
            ScrollOrigin.from_element(plot), 0, 200).key_up(Keys.SHIFT).perform()
        self.settle()
        self.assertGreater(self.view()[0], start)
        # Dragging the lanes pans the other way.
        before = self.view()
        box = self.script("const r = document.getElementById('plot-box').getBoundingClientRect();"
                          "return [r.left + r.width / 2, r.top + 5];")
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(box[0]), int(box[1])).pointer_down()
        actions.pointer_action.move_to_location(int(box[0]) + 100, int(box[1])).pointer_up()
        actions.perform()
        self.settle()
        self.assertLess(self.view()[0], before[0])
        self.browser.find_element(By.ID, 'reset').click()
        self.settle()
        self.assertEqual(self.view(), [0, span])

    def test_filters_by_environment_and_by_host(self):
        eids = [lane['eid'] for lane in self.data['lanes']]
        box = self.browser.find_element(By.ID, 'filter-env')
        for query, lanes in [('db', [3]), ('E0000000-0000-4000-8000-00000000000', [2, 3, 4, 5]),
                             ('nothing like it', [])]:
            box.clear()
            box.send_keys(query)
            self.settle()
            self.assertEqual(self.lane_eids(), [eids[i] for i in lanes], query)
            self.assertEqual(sorted({m[0] for m in self.drawn_marks()}), lanes)
        self.assertTrue(self.browser.find_element(By.ID, 'empty').is_displayed())
        box.clear()
        box.send_keys(Keys.BACKSPACE)
        hosts = self.browser.find_element(By.ID, 'filter-host')
        # host-b: itself, web (moves to it), job (under it).
        hosts.send_keys('host-b')
        self.settle()
        self.assertEqual(self.lane_eids(), [eids[1], eids[2], eids[4]])
        self.assertIn('3 of 6 lanes', self.browser.find_element(By.ID, 'shown').text)
        hosts.clear()
        hosts.send_keys('aaaaaaaa')
        self.settle()
        self.assertEqual(self.lane_eids(), [eids[0], eids[2], eids[3]])

    def test_a_click_opens_the_details_and_escape_closes_them(self):
        mark = self.data['lanes'][2]['rows'][0]['marks'][2]
        detail = mark['detail']
        self.click_mark(2, mark['line'])
        panel = self.panel()
        self.assertEqual(panel['title'], 'web: 1 running')
        self.assertEqual(panel['Line'], '%d of %s' % (detail['line'], detail['file']))
        self.assertEqual(panel['Time'], detail['time'])
        self.assertEqual(panel['Host'], detail['host'])
        self.assertEqual(panel['Record'], detail['record'])
        self.assertEqual(panel['Journal'], detail['journal'])
        self.assertEqual(panel['Environment'], 'web (' + self.data['lanes'][2]['eid'] + ')')
        # The panel takes room from the plot, which is drawn again to fit.
        self.assertTrue(self.script("return document.querySelector('#plot g.mark.selected') !== null;"))
        self.press(Keys.ESCAPE)
        self.assertIsNone(self.panel())
        # A refused line's tick opens its reason.
        tick = self.script("const r = document.querySelector('.refused-mark').getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + 3];")
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(tick[0]), int(tick[1])).pointer_down().pointer_up()
        actions.perform()
        self.settle()
        self.assertEqual(self.panel()['Reason'], self.data['ticks'][0]['reason'])

    def test_marks_are_reached_by_tab_and_arrows_and_opened_by_enter(self):
        self.browser.find_element(By.ID, 'reset').click()
        for _ in range(40):
            self.press(Keys.TAB)
            if self.script("return document.activeElement.classList.contains('mark');"):
                break
        focused = self.script("return document.activeElement.getAttribute('data-key');")
        self.assertEqual(focused, '0:0:0')
        focused = lambda: self.script("return document.activeElement.getAttribute('data-key');")
        self.press(Keys.ARROW_RIGHT, Keys.ENTER)
        self.assertEqual(focused(), '0:0:1')
        self.assertEqual(self.panel()['Status'], 'left the cache')
        # Down and up: the nearest mark of the lane below, then above (line 4, then 2).
        self.press(Keys.ARROW_DOWN)
        self.assertEqual(focused(), '1:0:0')
        self.press(Keys.ARROW_UP)
        self.assertEqual(focused(), '0:0:0')
        # Zooming keeps the focus on the mark, drawn anew.
        self.press(Keys.ARROW_RIGHT, 'w')
        self.assertEqual(focused(), '0:0:1')
        self.press(Keys.ESCAPE)
        self.assertIsNone(self.panel())

    def test_the_page_fits_1280_pixels_and_4k(self):
        folder = os.environ.get('QRB_VIEWER_SCREENSHOTS', self.folder)
        for width, height in [(1280, 800), (3840, 2160)]:
            self.open('one-host', width, height)
            self.click_mark(2, 14)
            fit = self.script(
                "const p = document.getElementById('plot').getBoundingClientRect();"
                "const panel = document.getElementById('panel').getBoundingClientRect();"
                "return [document.documentElement.scrollWidth, window.innerWidth, p.width,"
                " panel.right, document.querySelectorAll('#plot g.mark').length];")
            scroll_width, inner, plot, panel_right, marks = fit
            self.assertLessEqual(scroll_width, inner, width)
            self.assertLessEqual(panel_right, inner, width)
            self.assertGreater(plot, inner * 0.4, width)
            self.assertEqual(marks, len(self.expected_marks()), width)
            path = os.path.join(folder, 'viewer-one-host-%d.png' % width)
            self.assertTrue(self.browser.save_screenshot(path), path)
        self.open('one-host')

    def test_a_page_over_lines_has_a_line_axis(self):
        self.open('lines')
        data = self.facts('lines')
        self.assertEqual(self.browser.find_element(By.ID, 'axis-title').text, 'trace line')
        texts = self.script("return Array.from(document.querySelectorAll('#axis text'))"
                            ".map(t => t.textContent);")
        self.assertTrue(texts and all(t.replace(',', '').isdigit() for t in texts), texts)
        marks = sorted(m[2] for m in self.drawn_marks())
        self.assertEqual(marks, sorted(m['line'] for lane in data['lanes'] for m in lane['rows'][0]['marks']))
        self.click_mark(2, 14)
        self.assertEqual(self.panel()['Time'], 'the line has no time')
        self.assert_quiet('lines')

    def test_pages_over_centuries_and_without_lines_draw_without_error(self):
        self.open('centuries')
        texts = self.script("return Array.from(document.querySelectorAll('#axis text'))"
                            ".map(t => t.textContent);")
        self.assertTrue(texts and all(re.match(r'^\d{4}-\d\d-\d\d$', t) for t in texts), texts)
        self.assertEqual(sorted(m[2] for m in self.drawn_marks()), [1, 2, 3])
        self.click_mark(0, 3)
        self.assertEqual(self.panel()['Time'], '2262-04-11T23:47:16.854775807Z')
        self.click_mark(0, 1)
        self.assertEqual(self.panel()['Time'], '1677-09-21T00:12:43.145224192Z')
        self.press('w', 'w', 'w', 'd')
        self.assert_quiet('centuries')
        self.open('empty')
        self.assertIn('0 trace lines', self.browser.find_element(By.ID, 'facts').text)
        self.press('w', 'a')
        self.assert_quiet('empty')

    def test_a_summarised_page_says_so_and_its_summaries_count_what_they_stand_for(self):
        self.open('summarised')
        data = self.facts('summarised')
        summarised = data['report']['summarisedLanes']
        self.assertGreater(summarised, 0)
        self.assertLess(summarised, len(data['lanes']))
        notes = self.browser.find_element(By.ID, 'notes').text
        self.assertIn('Summarised: %d of %d lanes' % (summarised, len(data['lanes'])), notes)
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, '#labels .badge')),
                         summarised)
        # What the drawn marks of a summarised lane stand for adds up to its changes.
        counts = {}
        for lane, _, _, _, _, count in self.drawn_marks(0):
            counts[lane] = counts.get(lane, 0) + count
        self.assertEqual(counts[0], data['lanes'][0]['marks'])
        self.assert_quiet('summarised')


if __name__ == '__main__':
    viewer_browser.main()
