"""The viewer page of real replays in a real browser: qrbreplay writes the page
(--timeline X.html) of examples/migration.jsonl, of the trace agent-sim
records for the demo, and of a hostile trace; the page's lanes and marks are
checked against the SVG of the same replay (its data- attributes), its panel
against --explain's story and the trace's own lines, and nothing of the
hostile trace may run or appear. Screenshots go to the build folder."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

import sys
sys.dont_write_bytecode = True  # nothing written into the source tree
import viewer_browser  # noqa: E402  first: it skips the file without a browser
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

HOST_A = 'aaaaaaaa-0000-4000-8000-00000000000a'
HOST_B = 'bbbbbbbb-0000-4000-8000-00000000000b'
HOST_C = 'cccccccc-0000-4000-8000-00000000000c'
WEB = 'e0000000-0000-4000-8000-000000000001'
NONE = '00000000-0000-0000-0000-000000000000'
SVG = '{http://www.w3.org/2000/svg}'

# Texts a hostile trace carries where a trace may carry text; the file names
# (no '/' in a name) are the trace's own.
HOSTILE_NAMES = ['</script><img src=x onerror=alert(1)>', '"><svg onload=alert(2)>',
                 '<script>window.__qrbPwned=1</script>', "' onmouseover='alert(3)",
                 ']]><img src=x onerror="window.__qrbPwned=2">']
HOSTILE_FILE = '"><svg onload=alert(4)>.jsonl'
HOSTILE_TYPE = '</script><img src=x onerror=alert(5)>'
TAGS = ['img', 'svg', 'script', 'iframe', 'object', 'embed', 'image', 'foreignObject', 'a',
        'style', 'link', 'meta', 'base', 'form', 'input', 'textarea', 'video', 'audio']


def guid(eid):
    return {'values': [[1, eid]]}


def config_line(eid, source, name):
    return {'type': 'env:config_event',
            'message': {'children': [[1866, guid(eid)], [1870, guid(source)],
                                     [1185, {'values': [[1, name], [2, name]]}]]}}


def status_line(eid, source, status, old=0):
    return {'type': 'env:status_event',
            'message': {'children': [[1866, guid(eid)], [1870, guid(source)],
                                     [1312, {'values': [[1313, status], [1314, 0]]}],
                                     [1311, {'values': [[1313, old], [1314, 0]]}]]}}


class ReplayPages(viewer_browser.BrowserTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tool = os.environ['QRB_REPLAY']
        cls.examples = os.environ['QRB_EXAMPLES']
        cls.shots = os.environ.get('QRB_VIEWER_SCREENSHOTS', tempfile.gettempdir())
        cls.folder = tempfile.mkdtemp(prefix='qrb-viewer-replay-')
        cls.traces = {'migration': os.path.join(cls.examples, 'migration.jsonl')}
        demo = os.path.join(cls.folder, 'agent-sim.jsonl')
        subprocess.run([os.environ['QRB_AGENT_SIM'], '--trace', demo] +
                       [os.path.join(cls.examples, name + '.jsonl')
                        for name in ['migration', 'host-down', 'alerts']],
                       check=True, stdout=subprocess.DEVNULL)
        cls.traces['agent-sim'] = demo
        # agent-sim's housekeeping events (its first six of type agent:...)
        # fall among the scenario's wherever their thread got to run; the
        # tests name the lines as they are when those six come first, and
        # line(n) finds where that line is in this recording.
        with open(demo, encoding='utf-8') as f:
            types = [json.loads(text)['type'] for text in f]
        housekeeping = [i for i, t in enumerate(types) if t.startswith('agent:')][:6]
        cls.demo_lines = housekeeping + [i for i in range(len(types)) if i not in housekeeping]
        cls.traces['hostile'] = cls.hostile_trace()
        cls.group_page()
        for name, trace in cls.traces.items():
            cls.run_tool(['--quiet', '--keep-going', '--timeline', cls.path(name + '.html'), trace])
            cls.run_tool(['--quiet', '--keep-going', '--timeline', cls.path(name + '.svg'), trace])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)
        super().tearDownClass()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    @classmethod
    def run_tool(cls, args):
        done = subprocess.run([cls.tool] + args, capture_output=True, text=True)
        assert done.returncode in (0, 1), done.stderr
        return done.stdout

    @classmethod
    def hostile_trace(cls):
        """Hosts and environments named by hostile texts, a move between the
        hosts, and a refused line whose type key is hostile, in a file whose
        name is hostile."""
        a, b, web = HOST_A, HOST_B, WEB
        names = HOSTILE_NAMES
        lines = [config_line(a, NONE, names[0]), status_line(a, NONE, 1),
                 config_line(b, NONE, names[1]), status_line(b, NONE, 1),
                 config_line(web, a, names[2]), status_line(web, a, 1),
                 config_line(web, b, names[3]), status_line(web, a, 3, 1),
                 status_line(web, a, 5, 3), {'type': HOSTILE_TYPE, 'message': {}},
                 status_line(web, b, 2, 1)]
        path = cls.path(HOSTILE_FILE)
        with open(path, 'w', encoding='utf-8') as f:
            for line in lines:
                f.write(json.dumps(line) + '\n')
        return path

    @classmethod
    def group_page(cls):
        """agent-sim's group of three where C missed the release of web, its
        page and its report."""
        subprocess.run([os.environ['QRB_AGENT_SIM'], '--hosts', '3', '--drop', HOST_C + ':12',
                        '--trace', cls.path('group.jsonl'),
                        os.path.join(cls.examples, 'migration.jsonl')],
                       check=True, stdout=subprocess.DEVNULL)
        files = [cls.path('group-%s.jsonl' % h[:8]) for h in (HOST_A, HOST_B, HOST_C)]
        for args in (['--timeline', cls.path('group.html')], ['--format', 'json']):
            done = subprocess.run([cls.tool, 'group'] + args + files, capture_output=True,
                                  text=True)
            assert done.returncode == 3, done.stderr
        cls.group_report = json.loads(done.stdout)

    def explain(self, name, eid):
        return json.loads(self.run_tool(['--explain', eid, '--format', 'json', self.traces[name]]))

    def svg_marks(self, name):
        """(eid, line, status) of every mark of the SVG of the same replay."""
        tree = ElementTree.parse(self.path(name + '.svg'))
        marks = []
        for lane in tree.iter(SVG + 'g'):
            if lane.get('class') != 'lane':
                continue
            for path in lane.iter(SVG + 'path'):
                if path.get('class') == 'status':
                    marks.append((lane.get('data-eid'), int(path.get('data-line')), path.get('data-status')))
                elif path.get('class') == 'removed':
                    marks.append((lane.get('data-eid'), int(path.get('data-line')), 'removed'))
        return sorted(marks)

    def svg_lanes(self, name):
        tree = ElementTree.parse(self.path(name + '.svg'))
        return [(g.get('data-eid'), g.get('data-name')) for g in tree.iter(SVG + 'g')
                if g.get('class') == 'lane']

    def page_marks(self):
        eids = self.lane_eids()
        shown = self.script("return Array.from(document.querySelectorAll('#labels .lane-label'))"
                            ".map(l => Number(l.getAttribute('data-lane')));")
        by_lane = dict(zip(shown, eids))
        return sorted((by_lane[m[0]], m[2], m[3]) for m in self.drawn_marks())

    def open_mark(self, eid, line):
        """Clicks the mark of lane `eid` at `line`; the panel it opens."""
        point = self.script(
            "const lane = document.querySelector('#labels .lane-label[data-eid=\"' + arguments[0] + '\"]');"
            "const m = document.querySelector('#plot g.mark[data-lane=\"' + lane.getAttribute('data-lane') +"
            " '\"][data-line=\"' + arguments[1] + '\"] path');"
            "m.scrollIntoView({block: 'center'});"
            "const r = m.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
            eid, line)
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(point[0]), int(point[1])).pointer_down().pointer_up()
        actions.perform()
        self.settle()
        return self.panel()

    @classmethod
    def line(cls, n):
        """Where line n of the demo's recording, housekeeping first, is."""
        return cls.demo_lines[n - 1] + 1

    def told(self, story, line, kinds):
        return [(e['function'] + ': ' if e['function'] else '') + e['text']
                for e in story['story'] if e['line'] == line and e['kind'] in kinds]

    def test_lanes_and_marks_are_those_of_the_svg_of_the_same_replay(self):
        for name in ['migration', 'agent-sim']:
            self.open(name)
            lanes = self.svg_lanes(name)
            self.assertEqual(self.lane_eids(), [eid for eid, _ in lanes], name)
            names = self.script("return Array.from(document.querySelectorAll('#labels .lane-label .name'))"
                                ".map(n => n.textContent);")
            self.assertEqual(names, [n or eid for eid, n in lanes], name)
            self.assertEqual(self.page_marks(), self.svg_marks(name), name)
            self.assert_quiet(name)

    def test_a_mark_opens_its_line_record_and_what_the_journal_did_as_explain_tells_it(self):
        self.open('migration')
        story = self.explain('migration', WEB)
        for line, status in [(27, 'web: 1 running'), (23, 'web: 3 paused')]:
            panel = self.open_mark(WEB, line)
            self.assertEqual(panel['title'], status)
            self.assertEqual(panel['Line'], '%d of migration.jsonl' % line)
            self.assertEqual(panel['Record'], self.told(story, line, {'event'})[0])
            journal = self.told(story, line, {'journal', 'note'})
            self.assertEqual(panel['Journal'], journal or 'nothing')
            self.assertEqual(panel['Time'], 'the line has no time')
        self.assertIn('Restoring env ' + WEB, self.open_mark(WEB, 27)['Journal'][0])
        # The journal's hold, by keyboard: Tab to it, Enter opens the line
        # that began it (line 19, host B's configuration).
        self.press(Keys.ESCAPE)
        self.browser.find_element(By.ID, 'reset').click()
        for _ in range(60):
            self.press(Keys.TAB)
            if self.script("return document.activeElement.matches('#plot rect.span');"):
                break
        self.press(Keys.ENTER)
        panel = self.panel()
        self.assertEqual(panel['title'], 'web: in the journal')
        self.assertEqual(panel['Moving to'], 'host-b (%s)' % HOST_B)
        self.assertEqual(panel['Began at'], '19 of migration.jsonl')
        self.assertEqual(panel['Journal'], self.told(story, 19, {'journal'}))

    def press(self, *keys):
        ActionChains(self.browser).send_keys(*keys).perform()
        self.settle()

    def test_the_demo_page_gives_each_lines_host_and_time_to_the_nanosecond(self):
        self.open('agent-sim')
        story = self.explain('agent-sim', WEB)
        with open(self.traces['agent-sim'], encoding='utf-8') as f:
            lines = [json.loads(text) for text in f]
        times = {e['line']: e['time'] for e in story['story']}
        for line in [self.line(12), self.line(18)]:
            panel = self.open_mark(WEB, line)
            self.assertEqual(panel['Time'], times[line])
            self.assertRegex(panel['Time'], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z$')
            self.assertEqual(panel['Host'], lines[line - 1]['host'])
            self.assertEqual(panel['Line'], '%d of agent-sim.jsonl' % line)
        # Line 34, host A reported gone: the journal's every action there, in
        # --explain's words, whichever lane's item opens it.
        panel = self.open_mark(HOST_A, self.line(34))
        self.assertEqual(panel['Status'], 'left the cache')
        for eid in [WEB, 'e0000000-0000-4000-8000-000000000003']:
            for text in self.told(self.explain('agent-sim', eid), self.line(34), {'journal', 'note'}):
                self.assertIn(text, panel['Journal'])

    def page_data(self, name):
        with open(self.path(name + '.html'), encoding='utf-8') as f:
            return json.loads(re.search(r'id="qrb-data">(.*?)</script>', f.read(), re.S).group(1))

    def open_span(self, kind, index):
        """Clicks span `index` of web's lane (kind 'band' or 'span'); its panel."""
        point = self.script(
            "const r = document.querySelector('#plot rect.' + arguments[0] + '[data-key$=\":' +"
            " arguments[0] + ':' + arguments[1] + '\"][data-key^=\"2:\"]').getBoundingClientRect();"
            "return [r.left + Math.min(r.width / 2, 20), r.top + r.height - 2];", kind, index)
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(point[0]), int(point[1])).pointer_down().pointer_up()
        actions.perform()
        self.settle()
        return self.panel()

    # What the README promises a new user: every line --explain tells of the
    # demo's migration (web from host A to host B, lines 11 to 20) is on web's
    # lane, as the start of a band, the journal's hold or a mark, whose panel
    # gives that line's record and what the journal did; or within the hold.
    def test_every_moment_explain_tells_of_the_demos_migration_is_on_the_page(self):
        self.open('agent-sim')
        story = self.explain('agent-sim', WEB)
        row = self.page_data('agent-sim')['lanes'][2]['rows'][0]
        self.assertEqual(self.page_data('agent-sim')['lanes'][2]['eid'], WEB)
        self.browser.find_element(By.ID, 'filter-env').send_keys('web')
        self.settle()
        lines = sorted({e['line'] for e in story['story'] if e['line'] <= self.line(20)})
        self.assertEqual(lines, sorted(self.line(n) for n in [11, 12, 15, 16, 17, 18, 19, 20]))
        for line in lines:
            with self.subTest(line=line):
                if any(m[1] == line for m in row['marks']):
                    panel = self.open_mark(WEB, line)
                    self.assertEqual(panel['Line'], '%d of agent-sim.jsonl' % line)
                elif any(b[2] == line for b in row['bands']):
                    panel = self.open_span('band', [b[2] for b in row['bands']].index(line))
                    self.assertEqual(panel['Began at'], '%d of agent-sim.jsonl' % line)
                elif any(j[2] == line for j in row['journal']):
                    panel = self.open_span('span', [j[2] for j in row['journal']].index(line))
                    self.assertEqual(panel['title'], 'web: in the journal')
                    self.assertEqual(panel['Began at'], '%d of agent-sim.jsonl' % line)
                else:
                    self.assertTrue(any(j[2] < line < j[3] for j in row['journal']),
                                    'line %d is on the page as nothing' % line)
                    continue
                self.assertEqual(panel['Record'], self.told(story, line, {'event'})[0])
                self.assertEqual(panel['Journal'], self.told(story, line, {'journal', 'note'}) or 'nothing')

    def test_zoom_to_an_interval_and_filter(self):
        self.open('agent-sim')
        everything = self.page_marks()
        # The interval from web's first mark to its third, dragged on the axis.
        web = [m for m in self.drawn_marks()
               if m[0] == 2 and m[2] in (self.line(12), self.line(17), self.line(18))]
        self.assertEqual(len(web), 3)
        first, last = sorted(m[4] for m in web)[0], sorted(m[4] for m in web)[2]
        box = self.script("const r = document.getElementById('axis').getBoundingClientRect();"
                          "return [r.left, r.top + r.height / 2];")
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(box[0] + self.x_of(first)) - 2, int(box[1]))
        actions.pointer_action.pointer_down()
        actions.pointer_action.move_to_location(int(box[0] + self.x_of(last)) + 2, int(box[1]))
        actions.pointer_action.pointer_up()
        actions.perform()
        self.settle()
        start, end = self.view()
        at = {(m[0], m[2]): m[4] for m in self.drawn_marks()}
        self.assertTrue(all(start <= a <= end for a in at.values()))
        data = self.page_data('agent-sim')
        inside = sorted((lane, m[1]) for lane, l in enumerate(data['lanes'])
                        for m in l['rows'][0]['marks'] if start <= m[0] <= end)
        self.assertEqual(sorted(at), inside)
        self.assertLess(len(inside), len(everything))
        self.assertIn((2, self.line(17)), inside)
        self.press('0')
        # The filter: one environment by name, then a host's lanes.
        box = self.browser.find_element(By.ID, 'filter-env')
        box.send_keys('web')
        self.settle()
        self.assertEqual(self.lane_eids(), [WEB])
        self.assertEqual({m[0] for m in self.page_marks()}, {WEB})
        box.clear()
        box.send_keys(Keys.BACKSPACE)
        hosts = self.browser.find_element(By.ID, 'filter-host')
        hosts.send_keys('host-b')
        self.settle()
        self.assertEqual(self.lane_eids()[:2], [HOST_B, WEB])
        self.assertNotIn('e0000000-0000-4000-8000-000000000002', self.lane_eids())

    def test_a_hostile_trace_runs_nothing_and_shows_its_texts_as_they_are(self):
        self.open('migration')
        benign = self.script("return arguments[0].map(t => document.getElementsByTagName(t).length);", TAGS)
        self.open('hostile')
        self.assertEqual(self.script('return window.__qrbAlerts;'), [])
        self.assertIsNone(self.script('return window.__qrbPwned === undefined ? null : window.__qrbPwned;'))
        self.assertEqual(self.script("return arguments[0].map(t => document.getElementsByTagName(t).length);",
                                     TAGS), benign)
        for tag, attribute in self.script("const out = []; for (const n of document.querySelectorAll('*'))"
                                          " for (const a of n.attributes) out.push([n.tagName, a.name]);"
                                          " return out;"):
            self.assertFalse(attribute.lower().startswith('on'), (tag, attribute))
        self.assert_quiet('hostile')
        self.assertEqual(self.browser.title, 'qrbreplay timeline of ' + HOSTILE_FILE)
        names = self.script("return Array.from(document.querySelectorAll('#labels .lane-label .name'))"
                            ".map(n => n.textContent);")
        self.assertEqual(names, HOSTILE_NAMES[:2] + [HOSTILE_NAMES[3]])
        labels = self.script("return Array.from(document.querySelectorAll('.label-text, .band-text'))"
                             ".map(t => t.textContent);")
        self.assertTrue(any(HOSTILE_NAMES[1] in text for text in labels), labels)
        tick = self.script("return document.querySelector('.refused-mark').getAttribute('aria-label');")
        self.assertIn(HOSTILE_TYPE, tick)
        panel = self.open_mark(WEB, 9)
        self.assertEqual(panel['Line'], '9 of ' + HOSTILE_FILE)
        self.assertIn('Restoring env ' + WEB, panel['Journal'][0])
        self.assertEqual(self.script('return window.__qrbAlerts;'), [])

    def test_a_group_page_follows_a_disagreement_to_the_host_that_missed_an_event(self):
        self.open('group')
        report = self.group_report['disagreements']
        items = self.browser.find_elements(By.CSS_SELECTOR, '#disagreement-list button')
        self.assertEqual(len(items), len(report))
        whole = self.view()
        for k in range(len(items)):
            self.browser.find_element(
                By.CSS_SELECTOR, '#disagreement-list button[data-disagreement="%d"]' % k).click()
            self.settle()
            start, end = self.view()
            self.assertLess(end - start, (whole[1] - whole[0]) / 2)
            panel = self.panel()
            [d] = [d for d in report if d['field'] == panel['Field']]
            self.assertEqual(d['env'], WEB)
            # The report's since, to the nanosecond, and open to the end.
            self.assertIn(d['since'][11:29], panel['Since'])
            self.assertEqual(panel['Until'], 'the end of the trace')
            lane = self.script("const l = document.querySelector('#labels .lane-label.current');"
                               "return [l.getAttribute('data-eid'), Number(l.getAttribute('data-lane')),"
                               " Array.from(l.querySelectorAll('.agent')).map(a => a.textContent)];")
            self.assertEqual(lane[0], WEB)
            # Named by their configurations; C, in no one's, by its EID.
            self.assertEqual(lane[2], ['as %s sees it' % h for h in ('host-a', 'host-b', HOST_C)])
            # Each row's parent at the end of the view: C's is another.
            parents = self.script(
                "const out = [];"
                "for (let r = 0; r < 3; ++r) {"
                "  const bands = Array.from(document.querySelectorAll("
                "    '#plot rect.band[data-key^=\"' + arguments[0] + ':' + r + ':\"]'));"
                "  bands.sort((a, b) => Number(a.getAttribute('x')) - Number(b.getAttribute('x')));"
                "  out.push(bands.length ? bands[bands.length - 1].querySelector('title').textContent : null);"
                "}"
                "return out;", lane[1])
            self.assertTrue(all(p and p.startswith('under ') for p in parents), parents)
            self.assertEqual(parents[0].split(',')[0], parents[1].split(',')[0])
            self.assertNotEqual(parents[2].split(',')[0], parents[0].split(',')[0])
            values = panel['Values']
            self.assertEqual(len(values), 3)
            self.assertNotEqual(values[2].split(': ')[1], values[0].split(': ')[1])
        self.assert_quiet('group')
        path = os.path.join(self.shots, 'viewer-group-replay.png')
        self.assertTrue(self.browser.save_screenshot(path), path)

    def test_the_demo_page_at_1280_pixels_and_4k(self):
        sizes = {}
        for width, height in [(1280, 800), (3840, 2160)]:
            self.open('agent-sim', width, height)
            self.open_mark(WEB, self.line(18))
            fit = self.script(
                "const label = getComputedStyle(document.querySelector('.lane-label .name'));"
                "const mark = document.querySelector('#plot g.mark path').getBoundingClientRect();"
                "const panel = document.getElementById('panel').getBoundingClientRect();"
                "return [document.documentElement.scrollWidth, window.innerWidth,"
                " parseFloat(label.fontSize), mark.height, panel.right];")
            scroll_width, inner, font, mark, panel_right = fit
            self.assertLessEqual(scroll_width, inner, width)
            self.assertLessEqual(panel_right, inner, width)
            sizes[width] = (font, mark)
            path = os.path.join(self.shots, 'viewer-replay-%d.png' % width)
            self.assertTrue(self.browser.save_screenshot(path), path)
        # At 4K the texts and marks grow with the screen, by the same factor.
        font_ratio = sizes[3840][0] / sizes[1280][0]
        self.assertGreater(font_ratio, 1.5)
        self.assertAlmostEqual(sizes[3840][1] / sizes[1280][1], font_ratio, delta=0.1)
        self.open('agent-sim')


if __name__ == '__main__':
    viewer_browser.main()
