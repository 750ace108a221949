"""A replay whose every text is hostile (viewer_fixture_pages' hostile page:
the one-host replay with its names, EIDs, host names, labels, records,
journal texts, refusals and file names made of </script>, "><svg onload=>,
]]>, javascript: URLs and the like) in a real browser: no script of it runs,
no element of it appears, and each shows as the characters it is. Also with
the page's Content-Security-Policy taken out, so that what keeps it out is the
page itself and not only the policy."""

import os
import re
import shutil
import tempfile

import sys
sys.dont_write_bytecode = True  # nothing written into the source tree
import viewer_browser  # noqa: E402  first: it skips the file without a browser
from selenium.webdriver.common.actions.action_builder import ActionBuilder


# Elements a text could bring in if it were read as markup.
TAGS = ['img', 'svg', 'script', 'iframe', 'object', 'embed', 'image', 'foreignObject', 'a',
        'style', 'link', 'meta', 'base', 'form', 'input', 'textarea', 'video', 'audio']

COUNT_TAGS = "return arguments[0].map(t => document.getElementsByTagName(t).length);"

# Every attribute of every element: none may be an event handler, and none but
# those that hold text may hold a text of the trace.
ATTRIBUTES = """
const out = [];
for (const node of document.querySelectorAll('*')) {
  for (const a of node.attributes) out.push([node.tagName, a.name, a.value]);
}
return out;
"""

TEXT_ATTRIBUTES = {'title', 'aria-label', 'data-eid'}


class HostilePage(viewer_browser.BrowserTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The same page without its policy, beside the others.
        cls.scratch = tempfile.mkdtemp(prefix='qrb-viewer-hostile-')
        with open(os.path.join(cls.folder, 'hostile.html'), encoding='utf-8') as f:
            text = f.read()
        stripped = re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', '', text, count=1)
        assert stripped != text
        with open(os.path.join(cls.scratch, 'hostile-without-policy.html'), 'w', encoding='utf-8') as f:
            f.write(stripped)
        shutil.copy(os.path.join(cls.folder, 'hostile.facts.json'),
                    os.path.join(cls.scratch, 'hostile-without-policy.facts.json'))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)
        super().tearDownClass()

    def open_without_policy(self):
        folder = self.folder
        try:
            self.folder = self.scratch
            self.open('hostile-without-policy')
        finally:
            self.folder = folder

    def check_nothing_ran_or_appeared(self, benign_counts):
        self.assertEqual(self.script('return window.__qrbAlerts;'), [])
        self.assertIsNone(self.script('return window.__qrbPwned === undefined ? null : window.__qrbPwned;'))
        self.assertEqual(self.script(COUNT_TAGS, TAGS), benign_counts)
        hostile = self.facts('hostile')['hostileTexts']
        for tag, name, value in self.script(ATTRIBUTES):
            self.assertFalse(name.lower().startswith('on'), (tag, name, value))
            if name not in TEXT_ATTRIBUTES:
                self.assertFalse(any(h in value for h in hostile), (tag, name, value))
            self.assertFalse(value.strip().lower().startswith('javascript:') and
                             name not in TEXT_ATTRIBUTES, (tag, name, value))

    def benign_counts(self):
        self.open('one-host')
        return self.script(COUNT_TAGS, TAGS)

    def test_no_script_runs_and_no_element_appears(self):
        counts = self.benign_counts()
        self.open('hostile')
        self.check_nothing_ran_or_appeared(counts)
        # Nothing even tried: a blocked handler would show as a violation.
        self.assert_quiet('hostile')
        self.open_without_policy()
        counts[TAGS.index('meta')] -= 1
        self.check_nothing_ran_or_appeared(counts)

    def test_every_text_shows_as_its_characters(self):
        data = self.facts('hostile')
        self.open('hostile')
        self.assertEqual(self.browser.title, 'qrbreplay timeline of ' + data['title'])
        self.assertEqual(self.script("return document.getElementById('title').textContent;"),
                         'Replay of ' + data['title'])
        labels = self.script("return Array.from(document.querySelectorAll('#labels .lane-label'))"
                             ".map(l => [l.getAttribute('data-eid'), l.textContent]);")
        for (eid, text), lane in zip(labels, data['lanes']):
            self.assertEqual(eid, lane['eid'])
            self.assertEqual(text, lane['name'] + lane['eid'])
        drawn = self.script("return Array.from(document.querySelectorAll('.label-text'))"
                            ".map(t => t.textContent);")
        for text in drawn:
            self.assertIn(text, data['hostileTexts'])
        # The panel: record, journal, host and file as they are.
        mark = data['lanes'][2]['rows'][0]['marks'][2]
        point = self.script(
            "const m = document.querySelector('#plot g.mark[data-lane=\"2\"][data-line=\"19\"] path');"
            "const r = m.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(point[0]), int(point[1])).pointer_down().pointer_up()
        actions.perform()
        self.settle()
        panel = self.panel()
        detail = mark['detail']
        self.assertEqual(panel['Record'], detail['record'])
        self.assertEqual(panel['Journal'], detail['journal'])
        self.assertEqual(panel['Host'], detail['host'])
        self.assertEqual(panel['Line'], '19 of ' + detail['file'])
        self.assertEqual(self.script('return window.__qrbAlerts;'), [])

    def test_the_file_holds_no_text_of_the_trace_as_markup(self):
        with open(os.path.join(self.folder, 'hostile.html'), encoding='utf-8') as f:
            text = f.read()
        # (A text without < or > is harmless as it is: "javascript:alert(3)".)
        for hostile in self.facts('hostile')['hostileTexts']:
            self.assertFalse(('<' in hostile or '>' in hostile) and hostile in text, hostile)
        for piece in ['<img', '<svg onload', '<iframe', '</script><', '<script>window', ']]>']:
            self.assertFalse(piece in text, piece)


if __name__ == '__main__':
    viewer_browser.main()
