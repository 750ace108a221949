"""The viewer page of a group replay in a real browser: a row per host in each
environment's lane, the intervals where the hosts disagree, and the list of
disagreements, each of which takes the view to its interval."""

import os

import sys
sys.dont_write_bytecode = True  # nothing written into the source tree
import viewer_browser  # noqa: E402  first: it skips the file without a browser
from selenium.webdriver.common.by import By



class GroupPage(viewer_browser.BrowserTest):

    def setUp(self):
        self.open('group')
        self.data = self.facts('group')

    def test_each_lane_has_a_row_per_host_with_that_hosts_marks(self):
        self.assertEqual(self.lane_eids(), [lane['eid'] for lane in self.data['lanes']])
        agents = self.script("return Array.from(document.querySelectorAll('#labels .lane-label'))"
                             ".map(l => Array.from(l.querySelectorAll('.agent')).map(a => a.textContent));")
        for lane, rows in zip(self.data['lanes'], agents):
            self.assertEqual(rows, ['as %s sees it' % row['agent'] for row in lane['rows']])
        expected = sorted((l, r, m['line'], 'removed' if m['removed'] else str(m['status']))
                          for l, lane in enumerate(self.data['lanes'])
                          for r, row in enumerate(lane['rows']) for m in row['marks'])
        self.assertEqual(sorted(m[:4] for m in self.drawn_marks()), expected)
        intervals = self.script("return Array.from(document.querySelectorAll('rect.interval'))"
                                ".map(r => [Number(r.getAttribute('data-disagreement')),"
                                " r.closest('g.lane').getAttribute('data-lane'),"
                                " r.querySelector('title').textContent]);")
        self.assertEqual(sorted(i[:2] for i in intervals),
                         [[k, str(d['lane'])] for k, d in enumerate(self.data['disagreements'])])
        for k, _, title in intervals:
            self.assertIn(', %s: ' % self.data['disagreements'][k]['field'], title)
        self.assertIn('3 hosts (host-a, host-b, host-c)', self.browser.find_element(By.ID, 'facts').text)
        self.assert_quiet('group')

    def test_the_list_of_disagreements_takes_the_view_to_each(self):
        items = self.browser.find_elements(By.CSS_SELECTOR, '#disagreement-list button')
        self.assertEqual(len(items), len(self.data['disagreements']))
        self.assertIn('host-b: host-a (aaaaaaaa-0000-4000-8000-00000000000a)', items[1].text)
        for k, d in enumerate(self.data['disagreements']):
            self.browser.find_element(By.CSS_SELECTOR, '#disagreement-list button[data-disagreement="%d"]' % k).click()
            self.settle()
            start, end = self.view()
            self.assertLessEqual(start, d['from'])
            self.assertGreaterEqual(end, d['to'])
            self.assertLess(end - start, self.data['span'])
            panel = self.panel()
            self.assertEqual(panel['Field'], d['field'])
            self.assertTrue(panel['Since'].startswith('line %d, ' % d['fromLine']), panel['Since'])
            self.assertEqual(panel['Until'].endswith('(resolved)'), d['resolved'])
            current = self.script(
                "const r = document.querySelector('rect.interval.current');"
                "const label = document.querySelector('#labels .lane-label.current').getBoundingClientRect();"
                "return [r && r.getAttribute('data-disagreement'), label.top >= 0 && label.bottom <= innerHeight];")
            self.assertEqual(current, [str(k), True])
        values = self.panel()['Values']
        self.assertEqual(values, ['host-a: yes', 'host-b: yes', 'host-c: does not hold it'])
        self.assert_quiet('group')

    def test_a_host_filter_keeps_that_hosts_rows(self):
        box = self.browser.find_element(By.ID, 'filter-host')
        box.send_keys('host-c')
        self.settle()
        rows = self.script("return Array.from(document.querySelectorAll('#labels .agent'))"
                           ".map(a => a.textContent);")
        self.assertEqual(rows, ['as host-c sees it'] * 2)
        self.assertEqual({m[1] for m in self.drawn_marks()}, {2})

    def test_the_group_page_fits_1280_pixels(self):
        folder = os.environ.get('QRB_VIEWER_SCREENSHOTS', self.folder)
        self.open('group', 1280, 800)
        self.browser.find_element(By.CSS_SELECTOR, '#disagreement-list button').click()
        self.settle()
        self.assertLessEqual(self.script('return document.documentElement.scrollWidth;'),
                             self.script('return innerWidth;'))
        path = os.path.join(folder, 'viewer-group-1280.png')
        self.assertTrue(self.browser.save_screenshot(path), path)


if __name__ == '__main__':
    viewer_browser.main()
