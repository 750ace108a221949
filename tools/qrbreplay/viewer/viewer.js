/* qrbreplay's viewer page: draws the data block (#qrb-data, written by
   ViewerPage.cpp; its layout is in PageLanes.h) as lanes over a time or line
   axis that zooms and pans, with a panel for the details of what is clicked.
   Every text of the trace reaches the page through textContent or
   setAttribute, never as markup. What falls on one column of pixels is drawn
   once, and only the lanes on the screen are drawn, so the cost of a frame
   follows the screen, not the trace. */
(function () {
  'use strict';

  const SVG = 'http://www.w3.org/2000/svg';
  const COLOURS = ['#4e79a7', '#f28e2b', '#59a14f', '#76b7b2', '#edc948',
    '#b07aa1', '#ff9da7', '#9c755f', '#8cd17d', '#a0cbe8'];
  const NO_PARENT = '#c8c8c8';
  const STATUS_NAMES = ['unknown', 'running', 'stopped', 'paused', 'suspended'];
  const PATTERN_NAMES = ['plain', 'striped', 'dotted'];
  const PAD = 12;             // px at each end of the plot
  const MARK_COLUMN = 4;      // marks closer than this many px are drawn as one
  const TICK_COLUMN = 3;      // the same for refused lines
  const LANE = 34;            // a one-host lane
  const GROUP_HEAD = 16;      // a group's lane: the strip over its hosts' rows
  const SUB_ROW = 18;         // one host's row in a group's lane
  const LANE_GAP = 4;
  const AXIS_HEIGHT = 40;
  const OVERSCAN = 300;       // px drawn above and below the screen
  const PANEL_LIST = 60;      // marks listed in the panel for one drawn mark
  const ROOT_PX = 14;         // the root font size the sizes above are for
  const NS = 1000000000n;

  // ---- Building the page: elements only, texts as text.

  function el(tag, attrs, text) {
    const node = document.createElement(tag);
    setAttrs(node, attrs);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svgEl(tag, attrs, text) {
    const node = document.createElementNS(SVG, tag);
    setAttrs(node, attrs);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function setAttrs(node, attrs) {
    if (!attrs) return;
    for (const name of Object.keys(attrs)) node.setAttribute(name, String(attrs[name]));
  }

  function byId(id) {
    return document.getElementById(id);
  }

  // ---- The data.

  const data = JSON.parse(byId('qrb-data').textContent);
  performance.mark('qrb-parsed');
  const timed = data.axis.kind === 'time';
  const span = Math.max(Number(data.axis.span), 1);
  const startNs = BigInt(data.axis.start);
  const lanes = data.lanes;
  const hosts = data.hosts;
  const minWidth = timed ? 1000 : 4;

  function hostName(index) {
    if (index === -1) return 'no parent';
    if (index === -2 || !hosts[index]) return 'a host not listed';
    return hosts[index][1] || hosts[index][0];
  }

  function hostTitle(index) {
    if (index < 0 || !hosts[index]) return hostName(index);
    const host = hosts[index];
    return host[1] ? host[1] + ' (' + host[0] + ')' : host[0];
  }

  function hostFill(index) {
    if (index < 0 || !hosts[index]) return NO_PARENT;
    const host = hosts[index];
    return host[3] === 0 ? COLOURS[host[2]] : 'url(#look-' + host[2] + '-' + host[3] + ')';
  }

  function hatchFill(index) {
    if (index < 0 || !hosts[index]) return 'url(#hatch-none)';
    return 'url(#hatch-' + hosts[index][2] + ')';
  }

  function laneTitle(lane) {
    return lane.name ? lane.name + ' (' + lane.eid + ')' : lane.eid;
  }

  function laneName(lane) {
    return lane.name || lane.eid;
  }

  function fileName(index) {
    if (index === -2) return 'a file not listed';
    return index >= 0 && data.files[index] !== undefined ? data.files[index] : '';
  }

  function statusText(status, removed) {
    if (removed) return 'left the cache';
    return status >= 0 && status < STATUS_NAMES.length
      ? status + ' ' + STATUS_NAMES[status] : 'status ' + status;
  }

  function plural(count, one, many) {
    return count.toLocaleString('en') + ' ' + (count === 1 ? one : many);
  }

  // ---- Positions, times and lines.

  function floorDiv(a, b) {
    const q = a / b;
    return (a % b !== 0n && (a < 0n) !== (b < 0n)) ? q - 1n : q;
  }

  function absolute(rel) {
    return startNs + BigInt(Math.round(rel));
  }

  // A count of nanoseconds since 1970 in UTC: date, clock and fraction.
  function utc(ns) {
    const seconds = floorDiv(ns, NS);
    const iso = new Date(Number(seconds) * 1000).toISOString();
    const at = iso.indexOf('T');
    return {
      date: iso.slice(0, at),
      clock: iso.slice(at + 1, at + 9),
      fraction: (ns - seconds * NS).toString().padStart(9, '0')
    };
  }

  function fullTime(ns) {
    const t = utc(ns);
    return t.date + 'T' + t.clock + '.' + t.fraction + 'Z';
  }

  function positionText(rel) {
    if (!timed) return 'line ' + (Number(data.axis.start) + Math.round(rel)).toLocaleString('en');
    return fullTime(absolute(rel));
  }

  function durationText(ns) {
    const units = [[86400e9, ' days'], [3600e9, ' h'], [60e9, ' min'], [1e9, ' s'],
      [1e6, ' ms'], [1e3, ' \u00b5s'], [1, ' ns']];
    for (const [size, name] of units) {
      if (ns >= size || size === 1) {
        const value = ns / size;
        const text = value < 10 && size > 1 ? (Math.round(value * 10) / 10).toString()
          : Math.round(value).toString();
        return text + (name === ' days' && text === '1' ? ' day' : name);
      }
    }
    return '';
  }

  // A position as short as the trace allows: the clock to the nanosecond,
  // with the date when the trace spans more than one day.
  function shortPosition(rel) {
    if (!timed) return positionText(rel);
    const t = utc(absolute(rel));
    const sameDay = utc(startNs).date === utc(absolute(span)).date;
    return (sameDay ? '' : t.date + ' ') + t.clock + '.' + t.fraction;
  }

  function sizeText(bytes) {
    return bytes >= 1e6 ? Math.round(bytes / 1e6) + ' MB' : Math.round(bytes / 1e3) + ' kB';
  }

  function widthText(rel) {
    return timed ? durationText(rel) : plural(Math.round(rel), 'line', 'lines');
  }

  // Steps of a time axis, in nanoseconds: 1, 2, 5 from a nanosecond to 5 s,
  // then the clock's own, then days.
  const TIME_STEPS = (function () {
    const steps = [];
    for (let unit = 1n; unit <= 1000000000n; unit *= 10n) {
      for (const k of [1n, 2n, 5n]) if (unit * k < 10n * NS) steps.push(unit * k);
    }
    for (const s of [10n, 15n, 30n, 60n, 120n, 300n, 600n, 900n, 1800n, 3600n, 7200n,
      10800n, 21600n, 43200n]) steps.push(s * NS);
    for (const d of [1n, 2n, 5n, 10n, 20n, 50n, 100n, 200n, 500n, 1000n, 2000n, 5000n,
      10000n, 20000n, 50000n, 100000n]) steps.push(d * 86400n * NS);
    return steps;
  })();

  // Ticks over [from, to] (relative), at most `most`: each {at, text, date}.
  function axisTicks(from, to, most) {
    const ticks = [];
    if (!timed) {
      const base = Number(data.axis.start);
      let step = 1;
      for (let unit = 1; ; unit *= 10) {
        const fit = [1, 2, 5].find(function (k) { return (to - from) / (unit * k) <= most; });
        if (fit) { step = unit * fit; break; }
      }
      for (let line = Math.ceil((base + from) / step) * step; line <= base + to; line += step) {
        ticks.push({ at: line - base, text: line.toLocaleString('en'), date: '' });
      }
      return ticks;
    }
    const width = BigInt(Math.max(1, Math.ceil(to - from)));
    const step = TIME_STEPS.find(function (s) { return width / s <= BigInt(most); }) ||
      TIME_STEPS[TIME_STEPS.length - 1];
    const first = absolute(from);
    const last = absolute(to);
    const day = 86400n * NS;
    const digits = step >= NS ? 0 : 9 - step.toString().length + 1;
    let previousDate = '';
    for (let t = floorDiv(first + step - 1n, step) * step; t <= last; t += step) {
      const parts = utc(t);
      let text;
      if (step >= day) text = parts.date;
      else if (step >= 60n * NS) text = parts.clock.slice(0, 5);
      else if (digits === 0) text = parts.clock;
      else text = parts.clock + '.' + parts.fraction.slice(0, digits);
      const date = step < day && parts.date !== previousDate ? parts.date : '';
      previousDate = parts.date;
      ticks.push({ at: Number(t - startNs), text: text, date: date });
    }
    return ticks;
  }

  // ---- Shapes and patterns.

  function shapePath(status, x, y, r) {
    const n = function (v) { return Math.round(v * 10) / 10; };
    switch (status >= 0 && status <= 4 ? status : -1) {
      case 1: // running: a triangle pointing on
        return 'M' + n(x - 0.8 * r) + ' ' + n(y - r) + 'l' + n(1.8 * r) + ' ' + n(r) +
          'l' + n(-1.8 * r) + ' ' + n(r) + 'z';
      case 2: // stopped: a square
        return 'M' + n(x - 0.85 * r) + ' ' + n(y - 0.85 * r) + 'h' + n(1.7 * r) + 'v' +
          n(1.7 * r) + 'h' + n(-1.7 * r) + 'z';
      case 3: // paused: two bars
        return 'M' + n(x - r) + ' ' + n(y - r) + 'h' + n(0.75 * r) + 'v' + n(2 * r) + 'h' +
          n(-0.75 * r) + 'zM' + n(x + 0.25 * r) + ' ' + n(y - r) + 'h' + n(0.75 * r) + 'v' +
          n(2 * r) + 'h' + n(-0.75 * r) + 'z';
      case 4: // suspended: a diamond
        return 'M' + n(x) + ' ' + n(y - r) + 'l' + n(r) + ' ' + n(r) + 'l' + n(-r) + ' ' +
          n(r) + 'l' + n(-r) + ' ' + n(-r) + 'z';
      case 0: // unknown: a ring
        return 'M' + n(x - 0.85 * r) + ' ' + n(y) + 'a' + n(0.85 * r) + ' ' + n(0.85 * r) +
          ' 0 1 0 ' + n(1.7 * r) + ' 0a' + n(0.85 * r) + ' ' + n(0.85 * r) + ' 0 1 0 ' +
          n(-1.7 * r) + ' 0z';
      default: // any other number: a hollow square
        return 'M' + n(x - 0.8 * r) + ' ' + n(y - 0.8 * r) + 'h' + n(1.6 * r) + 'v' +
          n(1.6 * r) + 'h' + n(-1.6 * r) + 'z';
    }
  }

  function hollow(status) {
    return !(status >= 1 && status <= 4);
  }

  // A status mark (or a cross) as the drawing and the legend draw it.
  function markShape(status, removed, x, y, r) {
    if (removed) {
      return svgEl('path', {
        d: 'M' + (x - r) + ' ' + (y - r) + 'l' + 2 * r + ' ' + 2 * r + 'm0 ' + -2 * r +
          'l' + -2 * r + ' ' + 2 * r,
        stroke: '#111111', 'stroke-width': 2
      });
    }
    return svgEl('path', {
      d: shapePath(status, x, y, r),
      fill: hollow(status) ? '#ffffff' : '#111111',
      stroke: hollow(status) ? '#111111' : '#ffffff',
      'stroke-width': 1
    });
  }

  function definePatterns() {
    const defs = byId('pattern-defs');
    const pattern = function (id, size, rotate, children) {
      const p = svgEl('pattern', { id: id, patternUnits: 'userSpaceOnUse', width: size, height: size });
      if (rotate) p.setAttribute('patternTransform', 'rotate(' + rotate + ')');
      for (const child of children) p.appendChild(child);
      defs.appendChild(p);
    };
    COLOURS.forEach(function (colour, c) {
      pattern('look-' + c + '-1', 8, -45, [svgEl('rect', { width: 8, height: 8, fill: colour }),
        svgEl('rect', { width: 2.5, height: 8, fill: '#ffffff' })]);
      pattern('look-' + c + '-2', 6, 0, [svgEl('rect', { width: 6, height: 6, fill: colour }),
        svgEl('circle', { cx: 3, cy: 3, r: 1.3, fill: '#ffffff' })]);
      pattern('hatch-' + c, 6, 45, [svgEl('rect', { width: 6, height: 6, fill: '#ffffff' }),
        svgEl('rect', { width: 3, height: 6, fill: colour })]);
    });
    pattern('hatch-none', 6, 45, [svgEl('rect', { width: 6, height: 6, fill: '#ffffff' }),
      svgEl('rect', { width: 3, height: 6, fill: NO_PARENT })]);
    pattern('disagree', 8, 45, [svgEl('rect', { width: 1.2, height: 8, fill: '#d62728' })]);
  }

  // A small picture beside a text, `width` x `height` units, as large as the
  // text makes them.
  function icon(width, height) {
    const box = svgEl('svg', { viewBox: '0 0 ' + width + ' ' + height, 'aria-hidden': 'true' });
    box.style.width = width / ROOT_PX + 'rem';
    box.style.height = height / ROOT_PX + 'rem';
    return box;
  }

  function swatch(fill, width, height) {
    const box = icon(width, height);
    box.appendChild(svgEl('rect', { width: width, height: height, fill: fill, stroke: '#666666',
      'stroke-width': 0.5 }));
    return box;
  }

  // ---- What the page shows: the view, the filter and the lanes it leaves.

  const view = { from: 0, to: span };
  let shown = [];              // lane indices, in order
  let shownRows = [];          // per shown lane: its row indices
  let tops = new Float64Array(1);
  let selected = null;         // the key of the mark whose details are open
  let currentDisagreement = -1;
  const intervalsOf = lanes.map(function () { return []; });
  data.disagreements.forEach(function (d, k) {
    if (d[0] >= 0 && d[0] < lanes.length) intervalsOf[d[0]].push(k);
  });

  // The drawing is in units of ROOT_PX: on a wide screen the root font grows
  // (viewer.css) and the lanes, marks and their texts grow with it, the SVGs
  // scaled by their viewBox. Sizes in px above are such units.
  let unit = 1;

  function rootScale() {
    const px = parseFloat(getComputedStyle(document.documentElement).fontSize);
    return px > 0 ? px / ROOT_PX : 1;
  }

  const plot = byId('plot');
  const plotBox = byId('plot-box');
  const axis = byId('axis');
  const measure = document.createElement('canvas').getContext('2d');

  function textWidth(text, size) {
    measure.font = size + 'px "DejaVu Sans", Helvetica, Arial, sans-serif';
    return measure.measureText(text).width;
  }

  function laneHeight(index) {
    return data.group ? GROUP_HEAD + shownRows[index].length * SUB_ROW + LANE_GAP : LANE;
  }

  // The plot's width in drawing units.
  function plotWidth() {
    return Math.max(plotBox.clientWidth / unit, 2 * PAD + 10);
  }

  function toX(rel, width) {
    return PAD + (rel - view.from) * (width - 2 * PAD) / (view.to - view.from);
  }

  function toRel(x, width) {
    return view.from + (x - PAD) * (view.to - view.from) / (width - 2 * PAD);
  }

  function setView(from, to) {
    let width = Math.min(Math.max(to - from, minWidth), span);
    // What zooming in and out again leaves of rounding is the whole trace.
    if (!(width > 0) || width > span * (1 - 1e-9)) width = span;
    from = Math.min(Math.max(from, 0), span - width);
    view.from = from;
    view.to = from + width;
    plot.setAttribute('data-view-from', String(view.from));
    plot.setAttribute('data-view-to', String(view.to));
    byId('range').textContent = shortPosition(view.from) + ' \u2013 ' + shortPosition(view.to) +
      ' (' + widthText(view.to - view.from) + ')';
    scheduleRender();
  }

  function zoomBy(factor, anchor) {
    const width = view.to - view.from;
    const at = view.from + width * anchor;
    const next = width / factor;
    setView(at - next * anchor, at - next * anchor + next);
  }

  function panBy(fraction) {
    const width = view.to - view.from;
    setView(view.from + width * fraction, view.to + width * fraction);
  }

  function matches(text, query) {
    return text.toLowerCase().indexOf(query) >= 0;
  }

  function hostMatches(index, query) {
    return index >= 0 && hosts[index] !== undefined &&
      (matches(hosts[index][0], query) || matches(hosts[index][1], query));
  }

  function involves(lane, query) {
    if (hostMatches(lane.host, query)) return true;
    return lane.rows.some(function (row) {
      return row.bands.some(function (b) { return hostMatches(b[4], query); }) ||
        row.journal.some(function (j) { return hostMatches(j[4], query); });
    });
  }

  // Environments match by EID or name. Hosts match a lane whose environment
  // is the host, has it as a parent or moves to it; in a group, a host whose
  // recording was replayed keeps its own rows of every lane.
  function applyFilter() {
    const envQuery = byId('filter-env').value.trim().toLowerCase();
    const hostQuery = byId('filter-host').value.trim().toLowerCase();
    const agentMatch = hostQuery !== '' && data.group && lanes.some(function (lane) {
      return lane.rows.some(function (row) { return hostMatches(row.agent, hostQuery); });
    });
    shown = [];
    shownRows = [];
    lanes.forEach(function (lane, index) {
      if (envQuery && !matches(lane.eid, envQuery) && !matches(lane.name, envQuery)) return;
      let rows = lane.rows.map(function (row, r) { return r; });
      if (hostQuery) {
        const agentRows = rows.filter(function (r) {
          return hostMatches(lane.rows[r].agent, hostQuery);
        });
        if (agentMatch && agentRows.length) rows = agentRows;
        else if (!involves(lane, hostQuery)) return;
      }
      shown.push(index);
      shownRows.push(rows);
    });
    tops = new Float64Array(shown.length + 1);
    for (let i = 0; i < shown.length; ++i) tops[i + 1] = tops[i] + laneHeight(i);
    byId('shown').textContent = shown.length === lanes.length
      ? plural(lanes.length, 'lane', 'lanes')
      : shown.length + ' of ' + plural(lanes.length, 'lane', 'lanes') + ' match';
    byId('empty').hidden = shown.length > 0 || lanes.length === 0;
    buildLabels();
    scheduleRender();
  }

  function buildLabels() {
    const labels = byId('labels');
    const fragment = document.createDocumentFragment();
    shown.forEach(function (laneIndex, i) {
      const lane = lanes[laneIndex];
      const box = el('div', { class: 'lane-label' + (i % 2 ? ' odd' : ''), 'data-lane': laneIndex,
        'data-eid': lane.eid, title: laneTitle(lane) });
      box.style.height = laneHeight(i) / ROOT_PX + 'rem';
      if (laneIndex === currentLane()) box.classList.add('current');
      const first = el('div', { class: 'line' });
      if (lane.host >= 0) {
        const look = swatch(hostFill(lane.host), 14, 10);
        look.setAttribute('aria-label', 'host look of ' + hostName(lane.host));
        first.appendChild(look);
      }
      first.appendChild(el('span', { class: lane.name ? 'name' : 'name eid' }, laneName(lane)));
      if (data.group && lane.name) first.appendChild(el('span', { class: 'eid' }, lane.eid));
      if (lane.sum > 0) {
        first.appendChild(el('span', { class: 'badge', title: 'Summarised: one summary per ' +
          widthText(lane.sum) + ' of the axis' }, 'summarised'));
      }
      box.appendChild(first);
      if (!data.group) {
        if (lane.name) box.appendChild(el('div', { class: 'line eid' }, lane.eid));
      } else {
        for (const r of shownRows[i]) {
          const agent = el('div', { class: 'agent' }, 'as ' + hostName(lane.rows[r].agent) + ' sees it');
          agent.style.height = SUB_ROW / ROOT_PX + 'rem';
          box.appendChild(agent);
        }
      }
      fragment.appendChild(box);
    });
    labels.replaceChildren(fragment);
  }

  function currentLane() {
    return currentDisagreement >= 0 ? data.disagreements[currentDisagreement][0] : -1;
  }

  // ---- Drawing.

  let pending = false;
  let firstFrame = true;

  function scheduleRender() {
    if (pending) return;
    pending = true;
    document.documentElement.setAttribute('data-pending', '1');
    requestAnimationFrame(render);
  }

  function lowerBound(list, value, get) {
    let low = 0;
    let high = list.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (get(list[mid]) < value) low = mid + 1; else high = mid;
    }
    return low;
  }

  // For spans: the furthest end so far at each index, so that the first span
  // that reaches into the view is found by bisection.
  function reachOf(spans) {
    if (!spans.reach) {
      const reach = new Float64Array(spans.length);
      let most = -Infinity;
      spans.forEach(function (s, i) { most = Math.max(most, s[1]); reach[i] = most; });
      spans.reach = reach;
    }
    return spans.reach;
  }

  function firstReaching(spans, from) {
    const reach = reachOf(spans);
    let low = 0;
    let high = spans.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (reach[mid] < from) low = mid + 1; else high = mid;
    }
    return low;
  }

  // An SVG drawn in units over `width` x `height` of them.
  function sizeSvg(svg, width, height) {
    svg.setAttribute('width', width * unit);
    svg.setAttribute('height', height * unit);
    svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  }

  function render() {
    pending = false;
    unit = rootScale();
    const width = plotWidth();
    const height = tops[shown.length];
    const focused = document.activeElement && document.activeElement.getAttribute
      ? document.activeElement.getAttribute('data-key') : null;
    sizeSvg(plot, width, Math.max(height, 1));
    plot.setAttribute('data-width', width);
    plot.setAttribute('data-unit', unit);
    renderAxis(width);

    const top = plotBox.getBoundingClientRect().top / unit;
    const low = Math.max(0, -top - OVERSCAN);
    const high = -top + window.innerHeight / unit + OVERSCAN;
    const fragment = document.createDocumentFragment();
    const grid = svgEl('g', { class: 'tick' });
    for (const tick of axisTicks(view.from, view.to, Math.max(2, Math.floor(width / 130)))) {
      const x = toX(tick.at, width);
      grid.appendChild(svgEl('line', { x1: x, x2: x, y1: low, y2: Math.min(high, height) }));
    }
    fragment.appendChild(grid);
    let first = lowerBound(tops, low, function (t) { return t; }) - 1;
    first = Math.max(first, 0);
    for (let i = first; i < shown.length && tops[i] < high; ++i) {
      fragment.appendChild(drawLane(i, tops[i], width));
    }
    fragment.appendChild(drawTicks(width, low, Math.min(high, height)));
    plot.replaceChildren(fragment);
    if (focused) {
      const again = plot.querySelector('[data-key="' + focused + '"]');
      if (again) again.focus({ preventScroll: true });
    }
    document.documentElement.setAttribute('data-pending', '0');
    document.documentElement.setAttribute('data-frames',
      String(Number(document.documentElement.getAttribute('data-frames') || 0) + 1));
    if (firstFrame) {
      firstFrame = false;
      performance.mark('qrb-drawn');
      requestAnimationFrame(function () {
        setTimeout(function () {
          performance.mark('qrb-painted');
          document.documentElement.setAttribute('data-painted', String(performance.now()));
        }, 0);
      });
    }
  }

  function renderAxis(width) {
    sizeSvg(axis, width, AXIS_HEIGHT);
    const fragment = document.createDocumentFragment();
    let lastEnd = -Infinity;
    for (const tick of axisTicks(view.from, view.to, Math.max(2, Math.floor(width / 130)))) {
      const x = toX(tick.at, width);
      const g = svgEl('g', { class: 'tick' });
      g.appendChild(svgEl('line', { x1: x, x2: x, y1: 30, y2: 40 }));
      const textWide = Math.max(textWidth(tick.text, 11), textWidth(tick.date, 11));
      // Labels stay within the axis: the first and last move inwards.
      const middle = Math.min(Math.max(x, textWide / 2 + 1), width - textWide / 2 - 1);
      if (middle - textWide / 2 > lastEnd + 6) {
        g.appendChild(svgEl('text', { x: middle, y: 12, 'text-anchor': 'middle' }, tick.text));
        if (tick.date) {
          g.appendChild(svgEl('text', { x: middle, y: 26, 'text-anchor': 'middle' }, tick.date));
        }
        lastEnd = middle + textWide / 2;
      }
      fragment.appendChild(g);
    }
    axis.replaceChildren(fragment);
  }

  function drawLane(i, y, width) {
    const laneIndex = shown[i];
    const rows = shownRows[i];
    const height = laneHeight(i);
    const g = svgEl('g', { class: 'lane', 'data-lane': laneIndex });
    if (i % 2) g.appendChild(svgEl('rect', { x: 0, y: y, width: width, height: height, fill: '#f4f4f4' }));
    if (data.group) {
      rows.forEach(function (r, k) {
        drawRow(g, laneIndex, r, y + GROUP_HEAD + k * SUB_ROW, SUB_ROW, width);
      });
      drawIntervals(g, laneIndex, y, height - LANE_GAP, width);
    } else if (rows.length) {
      drawRow(g, laneIndex, rows[0], y + 2, LANE - 4, width);
    }
    return g;
  }

  function drawRow(g, laneIndex, rowIndex, y, h, width) {
    const lane = lanes[laneIndex];
    const row = lane.rows[rowIndex];
    const key = laneIndex + ':' + rowIndex;
    const small = h < 24;
    const bandTop = y + (small ? 2 : 5);
    const bandHeight = h - (small ? 4 : 10);
    const names = drawSpans(g, row.bands, 'band', key, bandTop, bandHeight, width, hostFill);
    drawSpans(g, row.journal, 'span', key, bandTop + bandHeight / 2, bandHeight / 2, width,
      hatchFill);
    const marks = drawMarks(lane, laneIndex, rowIndex, row.marks, y + h / 2, small ? 4 : 5.5, width);
    // Texts go where they run into no mark and no other text.
    const placed = [];
    const free = function (a, b) {
      if (a < 0 || b > width) return false;
      const near = lowerBound(marks.xs, a - 6, function (x) { return x; });
      if (near < marks.xs.length && marks.xs[near] <= b + 6) return false;
      return placed.every(function (p) { return b + 4 < p[0] || a > p[1] + 4; });
    };
    drawLabels(g, lane, key, row.labels, y + h / 2, width, free, placed);
    // The parent's name on its band where there is room: so that colour is
    // not all that tells the hosts apart.
    if (!small) {
      for (const [x0, x1, name] of names) {
        const a = x0 + 10;
        const b = a + textWidth(name, 11);
        if (b + 4 < x1 && free(a, b)) {
          placed.push([a, b]);
          g.appendChild(svgEl('text', { class: 'band-text', x: a, y: y + h / 2 + 4 }, name));
        }
      }
    }
    g.appendChild(marks.group);
  }

  // Draws spans; the bands' extents with their hosts' names.
  function drawSpans(g, spans, kind, key, y, h, width, fill) {
    const names = [];
    let drawnTo = -Infinity;
    for (let i = firstReaching(spans, view.from); i < spans.length && spans[i][0] <= view.to; ++i) {
      const s = spans[i];
      const x0 = Math.max(toX(s[0], width), 0);
      const x1 = Math.min(toX(s[1], width), width);
      // A span inside the pixels already drawn adds nothing.
      if (Math.floor(x1) <= drawnTo) continue;
      const from = Math.max(x0, drawnTo);
      const wide = Math.max(x1 - from, 1);
      drawnTo = from + wide;
      const title = spanTitle(kind, s);
      const rect = svgEl('rect', { class: kind, x: from, y: y, width: wide, height: h,
        fill: fill(s[4]), 'data-key': key + ':' + kind + ':' + i });
      if (kind === 'span') {
        // The journal's holds are key moments: reached by Tab as marks are.
        setAttrs(rect, { tabindex: 0, role: 'button', 'aria-label': title + '. Enter shows the details.' });
      }
      rect.appendChild(svgEl('title', {}, title));
      g.appendChild(rect);
      if (kind === 'band' && wide > 40) names.push([from, from + wide, hostName(s[4])]);
    }
    return names;
  }

  function spanTitle(kind, s) {
    const count = s.length > 6 && s[6] > 1 ? ' (' + s[6] + ' merged)' : '';
    return (kind === 'band' ? 'under ' + hostName(s[4]) : 'in the journal, moving to ' +
      hostName(s[4])) + ', lines ' + s[2] + ' to ' + (s[3] || 'the end') + count;
  }

  function drawLabels(g, lane, key, labels, y, width, free, placed) {
    const first = lowerBound(labels, view.from, function (l) { return l[0]; });
    let end = first;
    while (end < labels.length && labels[end][0] <= view.to) ++end;
    // Key moments first, then completed moves where there is room; at most
    // one try per 20 px column each.
    for (const minor of [0, 1]) {
      let column = -1;
      for (let i = end - 1; i >= first; --i) {
        const l = labels[i];
        if (l[3] !== minor) continue;
        const x = toX(l[0], width);
        if (Math.floor(x / 20) === column) continue;
        column = Math.floor(x / 20);
        const wide = textWidth(l[2], minor ? 10 : 11);
        let a = x + 8;
        if (!free(a, a + wide)) a = x - 8 - wide;
        if (!free(a, a + wide)) continue;
        placed.push([a, a + wide]);
        const title = labelTitle(lane, l);
        const moment = svgEl('g', { class: 'label', tabindex: 0, role: 'button',
          'aria-label': title, 'data-key': key + ':label:' + i });
        moment.appendChild(svgEl('title', {}, title));
        moment.appendChild(svgEl('text', { class: 'label-text' + (minor ? ' minor' : ''), x: a,
          y: y + 4 }, l[2]));
        g.appendChild(moment);
      }
    }
  }

  function labelTitle(lane, l) {
    const count = l.length > 5 && l[5] > 1 ? ' (one of ' + l[5] + ' here)' : '';
    return laneName(lane) + ': ' + l[2] + ' at line ' + l[1] + count + '. Enter shows the details.';
  }

  // The marks of a row, one per column of MARK_COLUMN px, and where they are.
  function drawMarks(lane, laneIndex, rowIndex, marks, y, r, width) {
    const group = svgEl('g', { class: 'marks', 'data-row-key': laneIndex + ':' + rowIndex });
    const xs = [];
    const first = lowerBound(marks, view.from, function (m) { return m[0]; });
    let column = null;
    let members = [];
    const flush = function () {
      if (!members.length) return;
      group.appendChild(markElement(lane, laneIndex, rowIndex, marks, members, y, r, width));
      xs.push(toX(marks[members[members.length - 1]][0], width));
      members = [];
    };
    for (let i = first; i < marks.length && marks[i][0] <= view.to; ++i) {
      const c = Math.floor(toX(marks[i][0], width) / MARK_COLUMN);
      if (c !== column) flush();
      column = c;
      members.push(i);
    }
    flush();
    return { group: group, xs: xs };
  }

  function countOf(mark) {
    return mark.length > 5 ? mark[5] : 1;
  }

  function markTime(mark) {
    const detail = mark[4] >= 0 ? data.details[mark[4]] : null;
    if (detail && detail[3]) return detail[3];
    return timed ? fullTime(absolute(mark[0])) : '';
  }

  function markElement(lane, laneIndex, rowIndex, marks, members, y, r, width) {
    const index = members[members.length - 1];
    const mark = marks[index];
    const x = toX(mark[0], width);
    let count = 0;
    for (const m of members) count += countOf(marks[m]);
    const key = laneIndex + ':' + rowIndex + ':' + index;
    const g = svgEl('g', {
      class: 'mark' + (key === selected ? ' selected' : ''), tabindex: 0, role: 'button',
      'data-key': key, 'data-lane': laneIndex, 'data-row': rowIndex, 'data-index': index,
      'data-members': members.length, 'data-count': count, 'data-line': mark[1],
      'data-at': mark[0], 'data-status': mark[3] ? 'removed' : mark[2]
    });
    const agent = data.group ? ' as ' + hostName(lane.rows[rowIndex].agent) + ' sees it' : '';
    const time = markTime(mark);
    const title = laneName(lane) + agent + ': ' + statusText(mark[2], mark[3]) + ' at line ' +
      mark[1] + (time ? ', ' + time : '') +
      (count > 1 ? '; ' + count + ' changes drawn as one here' : '') + '. Enter shows the details.';
    g.setAttribute('aria-label', title);
    g.appendChild(svgEl('title', {}, title));
    g.appendChild(svgEl('rect', { x: x - MARK_COLUMN, y: y - r - 2, width: 2 * MARK_COLUMN,
      height: 2 * r + 4, fill: 'transparent' }));
    g.appendChild(markShape(mark[2], mark[3], x, y, r));
    if (count > 1) {
      // More than one change: a bar under the mark, so that it is not
      // colour that tells.
      g.appendChild(svgEl('rect', { x: x - r, y: y + r + 1, width: 2 * r, height: 1.5, fill: '#111111' }));
    }
    g.appendChild(svgEl('rect', { class: 'ring', x: x - r - 2.5, y: y - r - 2.5, width: 2 * r + 5,
      height: 2 * r + 5, rx: 2 }));
    return g;
  }

  function drawIntervals(g, laneIndex, y, height, width) {
    for (const k of intervalsOf[laneIndex]) {
      const d = data.disagreements[k];
      if (d[5] < view.from || d[4] > view.to) continue;
      const x0 = Math.max(toX(d[4], width), 0);
      const x1 = Math.min(toX(d[5], width), width);
      const rect = svgEl('rect', { class: 'interval' + (k === currentDisagreement ? ' current' : ''),
        x: x0, y: y + GROUP_HEAD - 2, width: Math.max(x1 - x0, 2), height: height - GROUP_HEAD + 2,
        fill: 'url(#disagree)', 'data-key': 'd:' + k, 'data-disagreement': k, tabindex: -1 });
      rect.appendChild(svgEl('title', {}, disagreementText(k)));
      g.appendChild(rect);
      const text = '\u2260 ' + d[1];
      if (textWidth(text, 11) + 6 < x1 - x0 || k === currentDisagreement) {
        g.appendChild(svgEl('text', { class: 'interval-text', x: x0 + 3, y: y + 12 }, text));
      }
    }
  }

  function drawTicks(width, low, high) {
    const g = svgEl('g', { class: 'refused' });
    let column = null;
    const first = lowerBound(data.ticks, view.from, function (t) { return t[0]; });
    for (let i = first; i < data.ticks.length && data.ticks[i][0] <= view.to; ++i) {
      const x = toX(data.ticks[i][0], width);
      const c = Math.floor(x / TICK_COLUMN);
      if (c === column) continue;
      column = c;
      g.appendChild(svgEl('line', { class: 'refused-line', x1: x, x2: x, y1: low, y2: high }));
      const mark = svgEl('path', { class: 'refused-mark', d: 'M' + (x - 5) + ' ' + low + 'h10l-5 8z',
        tabindex: 0, role: 'button', 'data-key': 't:' + i, 'data-tick': i });
      const title = tickText(i) + '. Enter shows the details.';
      mark.setAttribute('aria-label', title);
      mark.appendChild(svgEl('title', {}, title));
      g.appendChild(mark);
    }
    return g;
  }

  function tickText(i) {
    const t = data.ticks[i];
    return (t[2] > 1 ? t[2] + ' refused lines from line ' : 'refused line ') + t[1] +
      (t[4] ? ': ' + t[4] : '');
  }

  // A value of a disagreement; a host's EID (a parent) also by its name.
  function valueText(text) {
    if (text === null) return 'does not hold it';
    const host = hosts.findIndex(function (h) { return h[0] === text; });
    return host >= 0 && hosts[host][1] ? hosts[host][1] + ' (' + text + ')' : text;
  }

  function disagreementText(k) {
    const d = data.disagreements[k];
    const lane = d[0] >= 0 ? lanes[d[0]] : null;
    const values = d[2].map(function (v) {
      return hostName(v[0]) + ': ' + valueText(v[1]);
    }).join('; ');
    return (lane ? laneName(lane) : 'an environment not drawn') + ', ' + d[1] + ': ' + values +
      (d[3] ? '; and ' + d[3] + ' more' : '') + '; from ' + shortPosition(d[4]) +
      (d[8] ? ' to ' + shortPosition(d[5]) : ' to the end');
  }

  // ---- The panel.

  const panel = byId('panel');
  let opener = null;

  function openPanel(title, rows, extra) {
    byId('panel-title').textContent = title;
    const body = byId('panel-body');
    const list = el('dl');
    for (const [term, value] of rows) {
      list.appendChild(el('dt', {}, term));
      const dd = el('dd');
      if (value instanceof Node) dd.appendChild(value); else dd.textContent = value;
      list.appendChild(dd);
    }
    body.replaceChildren(list);
    if (extra) body.appendChild(extra);
    panel.hidden = false;
    scheduleRender();
  }

  function closePanel() {
    panel.hidden = true;
    selected = null;
    scheduleRender();
    if (opener) {
      const again = plot.querySelector('[data-key="' + opener + '"]');
      if (again) again.focus({ preventScroll: true });
    }
  }

  function showMarks(laneIndex, rowIndex, members) {
    if (members.length === 1) {
      showMark(laneIndex, rowIndex, members[0]);
      return;
    }
    const lane = lanes[laneIndex];
    const marks = lane.rows[rowIndex].marks;
    const list = el('ul');
    for (const m of members.slice(0, PANEL_LIST)) {
      const mark = marks[m];
      const item = el('li');
      const button = el('button', { type: 'button' }, 'line ' + mark[1] + ': ' +
        statusText(mark[2], mark[3]) + (countOf(mark) > 1 ? ' (' + countOf(mark) + ')' : ''));
      button.addEventListener('click', function () { showMark(laneIndex, rowIndex, m); });
      item.appendChild(button);
      list.appendChild(item);
    }
    const more = el('div', { class: 'more' });
    if (members.length > PANEL_LIST) more.appendChild(el('p', {}, 'and ' + (members.length - PANEL_LIST) + ' more'));
    const zoom = el('button', { type: 'button' }, 'Zoom in on them');
    zoom.addEventListener('click', function () {
      const from = marks[members[0]][0];
      const to = marks[members[members.length - 1]][0];
      const pad = Math.max((to - from) * 0.2, minWidth);
      setView(from - pad, to + pad);
    });
    more.appendChild(zoom);
    const rows = [['Environment', laneTitle(lane)], ['Marks', String(members.length) +
      ' changes fall on this point at this zoom']];
    rows.push(['Changes', list]);
    openPanel(laneName(lane) + ': ' + members.length + ' marks', rows, more);
  }

  function showMark(laneIndex, rowIndex, index) {
    const lane = lanes[laneIndex];
    const row = lane.rows[rowIndex];
    const mark = row.marks[index];
    selected = laneIndex + ':' + rowIndex + ':' + index;
    const rows = [['Environment', laneTitle(lane)]];
    if (data.group) rows.push(['As seen by', hostTitle(row.agent)]);
    rows.push(['Status', statusText(mark[2], mark[3])]);
    const detail = detailOf(mark[4]);
    rows.push(lineRow(mark[1], detail));
    if (countOf(mark) > 1) {
      rows.push(['Stands for', plural(countOf(mark), 'change', 'changes') + ', lines ' + mark[6] +
        ' to ' + mark[1] + ': this lane keeps one summary per ' + widthText(lane.sum) +
        ', to keep the page under ' + sizeText(data.limit)]);
    }
    if (detail) {
      detailRows(detail, rows);
    } else {
      if (timed) rows.push(['Time', fullTime(absolute(mark[0]))]);
      rows.push(['Details', countOf(mark) > 1 ? 'not kept for a summary'
        : 'not kept for this mark']);
    }
    openPanel(laneName(lane) + ': ' + statusText(mark[2], mark[3]), rows);
  }

  // What the panel says of a trace line: its time, host, record and what
  // the journal did there.
  function detailRows(detail, rows) {
    rows.push(['Time', detail[3] ? el('span', { class: 'mono' }, detail[3]) : 'the line has no time']);
    rows.push(['Host', detail[2] ? el('span', { class: 'mono' }, detail[2]) : 'the line names no host']);
    rows.push(['Record', el('pre', {}, detail[4])]);
    let journal;
    if (detail[5].length) {
      journal = el('ul');
      for (const entry of detail[5]) journal.appendChild(el('li', {}, entry));
      if (detail[6]) journal.appendChild(el('li', {}, 'and ' + detail[6] + ' more'));
    } else {
      journal = 'nothing';
    }
    rows.push(['Journal', journal]);
  }

  function detailOf(index) {
    return index >= 0 && data.details[index] ? data.details[index] : null;
  }

  function lineRow(line, detail) {
    const file = detail ? fileName(detail[0]) : '';
    return ['Line', String(line) + (file ? ' of ' + file : '')];
  }

  function showLabel(key) {
    const parts = key.split(':');
    const lane = lanes[Number(parts[0])];
    const row = lane.rows[Number(parts[1])];
    const l = row.labels[Number(parts[3])];
    const detail = detailOf(l[4]);
    const rows = [['Environment', laneTitle(lane)]];
    if (data.group) rows.push(['As seen by', hostTitle(row.agent)]);
    rows.push(['Moment', l[2]]);
    rows.push(lineRow(l[1], detail));
    if (l.length > 5 && l[5] > 1) {
      rows.push(['Stands for', plural(l[5], 'moment', 'moments') + ', merged in the summary']);
    }
    if (detail) detailRows(detail, rows);
    else if (timed) rows.push(['Time', fullTime(absolute(l[0]))]);
    openPanel(laneName(lane) + ': ' + l[2], rows);
  }

  function showSpan(key) {
    const parts = key.split(':');
    const lane = lanes[Number(parts[0])];
    const row = lane.rows[Number(parts[1])];
    const kind = parts[2];
    const s = (kind === 'band' ? row.bands : row.journal)[Number(parts[3])];
    const rows = [['Environment', laneTitle(lane)]];
    if (data.group) rows.push(['As seen by', hostTitle(row.agent)]);
    rows.push([kind === 'band' ? 'Parent' : 'Moving to', hostTitle(s[4])]);
    rows.push(['From', 'line ' + s[2] + (timed ? ', ' + positionText(s[0]) : '')]);
    rows.push(['To', s[3] ? 'line ' + s[3] + (timed ? ', ' + positionText(s[1]) : '') : 'the end']);
    if (s.length > 6 && s[6] > 1) rows.push(['Stands for', s[6] + ' spans, merged in the summary']);
    const detail = detailOf(s[5]);
    if (detail) {
      rows.push(['Began at', lineRow(s[2], detail)[1]]);
      detailRows(detail, rows);
    }
    openPanel(laneName(lane) + (kind === 'band' ? ': in the cache' : ': in the journal'), rows);
  }

  function showTick(i) {
    const t = data.ticks[i];
    const rows = [['Line', String(t[1]) + (fileName(t[3]) ? ' of ' + fileName(t[3]) : '')]];
    if (t[2] > 1) rows.push(['Refused lines', String(t[2]) + ', from this one on']);
    rows.push(['Reason', t[4] || 'not given']);
    if (timed) rows.push(['Drawn at', positionText(t[0])]);
    openPanel(t[2] > 1 ? t[2] + ' refused lines' : 'Refused line ' + t[1], rows);
  }

  // A line and its time; a group's merged order has no line of its own (0).
  function whereText(line, at) {
    const when = timed ? positionText(at) : '';
    return line ? 'line ' + line + (when ? ', ' + when : '') : when;
  }

  function showDisagreement(k) {
    const d = data.disagreements[k];
    const lane = d[0] >= 0 ? lanes[d[0]] : null;
    const values = el('ul');
    for (const v of d[2]) {
      values.appendChild(el('li', {}, hostName(v[0]) + ': ' + valueText(v[1])));
    }
    if (d[3]) values.appendChild(el('li', {}, 'and ' + d[3] + ' more hosts'));
    openPanel((lane ? laneName(lane) : 'An environment') + ': ' + d[1] + ' differs', [
      ['Environment', lane ? laneTitle(lane) : 'not drawn on this page'],
      ['Field', d[1]],
      ['Values', d[2].length || d[3] ? values : 'as each host\'s row shows them'],
      ['Since', whereText(d[6], d[4])],
      ['Until', d[8] ? whereText(d[7], d[5]) + ' (resolved)' : 'the end of the trace']
    ]);
  }

  // Zooms to a disagreement, brings its lane onto the screen and opens it.
  function followDisagreement(k) {
    const d = data.disagreements[k];
    currentDisagreement = k;
    const items = byId('disagreement-list').children;
    for (let i = 0; i < items.length; ++i) items[i].classList.toggle('current', i === k);
    if (d[0] >= 0 && shown.indexOf(d[0]) < 0) {
      byId('filter-env').value = '';
      byId('filter-host').value = '';
    }
    applyFilter();
    const pad = Math.max((d[5] - d[4]) * 0.25, minWidth);
    setView(d[4] - pad, d[5] + pad);
    const at = shown.indexOf(d[0]);
    if (at >= 0) {
      const y = plotBox.getBoundingClientRect().top + window.scrollY + tops[at] * unit;
      window.scrollTo(window.scrollX, Math.max(0, y - window.innerHeight / 3));
    }
    showDisagreement(k);
  }

  // ---- The fixed parts: title, facts, notes, legend, list.

  function buildHeader() {
    document.title = 'qrbreplay timeline' + (data.title ? ' of ' + data.title : '');
    byId('title').textContent = (data.group ? 'Group replay of ' : 'Replay of ') + (data.title || 'a trace');
    const facts = [plural(data.lines, 'trace line', 'trace lines')];
    if (timed) facts[0] += ' over ' + durationText(span) + ' from ' + fullTime(startNs);
    if (data.group) {
      const names = data.agents.slice(0, 12).map(hostName).join(', ');
      facts.push(plural(data.agents.length, 'host', 'hosts') + (names ? ' (' + names +
        (data.agents.length > 12 ? ', ...' : '') + ')' : ''));
    }
    facts.push(plural(data.environments, 'environment', 'environments'));
    facts.push(plural(data.refused, 'refused line', 'refused lines'));
    if (data.group) {
      facts.push(plural(data.disagreements.length + data.disagreementsLeftOut, 'disagreement',
        'disagreements'));
    }
    byId('facts').textContent = facts.join(', ') + '.';
    if (data.files.length) {
      byId('files').textContent = 'Read from ' + data.files.join(', ') +
        (data.filesLeftOut ? ' and ' + plural(data.filesLeftOut, 'more file', 'more files') : '') + '.';
    }
    byId('axis-title').textContent = timed ? 'time (UTC)' : 'trace line';

    const notes = [];
    const limit = sizeText(data.limit);
    const summarised = lanes.filter(function (l) { return l.sum > 0; });
    if (summarised.length) {
      const widest = Math.max.apply(null, summarised.map(function (l) { return l.sum; }));
      notes.push('Summarised: ' + summarised.length.toLocaleString('en') + ' of ' +
        plural(lanes.length, 'lane', 'lanes') +
        ' (marked \u201csummarised\u201d) keep one summary per column of the axis, up to ' +
        widthText(widest) + ' wide, instead of every change, to keep this page under ' + limit +
        '; a mark with a bar under it stands for several changes.');
    }
    const kept = lanes.filter(function (l) { return l.rows.some(function (r) { return r.keptOnePer > 0; }); });
    if (kept.length) {
      notes.push('The replay kept one item per bucket of the axis in ' +
        plural(kept.length, 'lane', 'lanes') + ', the later one, to bound its memory.');
    }
    if (data.lanesLeftOut) {
      notes.push(plural(data.lanesLeftOut, 'environment has', 'environments have') + ' no lane' +
        (data.lanesCut ? ' (' + data.lanesCut + ' of them left out to keep this page under ' + limit + ')' : '') +
        (data.filtered ? '; only the lanes asked for are drawn' : '') + '.');
    } else if (data.filtered) {
      notes.push('Only the lanes asked for are drawn.');
    }
    const rowsLeft = lanes.reduce(function (n, l) { return n + l.rowsLeftOut; }, 0);
    if (rowsLeft) notes.push(plural(rowsLeft, 'host row was', 'host rows were') + ' left out of the lanes.');
    if (data.hostsLeftOut) notes.push(plural(data.hostsLeftOut, 'host is', 'hosts are') + ' not listed, to keep this page under ' + limit + '.');
    if (data.ticksMerged) notes.push('Refused lines are drawn one per ' + widthText(data.ticksMerged) + ' of the axis.');
    if (data.disagreementsLeftOut) {
      notes.push(plural(data.disagreementsLeftOut, 'disagreement is', 'disagreements are') +
        ' not listed, to keep this page under ' + limit + '.');
    }
    const box = byId('notes');
    for (const text of notes) box.appendChild(el('p', { class: 'note' }, text));
  }

  function buildLegend() {
    const body = byId('legend-body');
    const item = function (graphic, text, extra) {
      const entry = el('span', { class: 'legend-item' });
      entry.appendChild(graphic);
      entry.appendChild(el('span', {}, text));
      if (extra) entry.appendChild(el('span', { class: 'eid mono' }, extra));
      body.appendChild(entry);
    };
    const used = new Set();
    for (const lane of lanes) {
      if (lane.host >= 0) used.add(lane.host);
      for (const row of lane.rows) {
        for (const b of row.bands) if (b[4] >= 0) used.add(b[4]);
        for (const j of row.journal) if (j[4] >= 0) used.add(j[4]);
      }
    }
    const listed = Array.from(used).sort(function (a, b) { return a - b; }).slice(0, 48);
    for (const h of listed) {
      item(swatch(hostFill(h), 22, 12), hostName(h) + (hosts[h][3] ? ' (' + PATTERN_NAMES[hosts[h][3]] + ')' : ''),
        hosts[h][1] ? hosts[h][0] : '');
    }
    if (used.size > listed.length) body.appendChild(el('span', {}, 'and ' + (used.size - listed.length) + ' more hosts'));
    item(swatch(NO_PARENT, 22, 12), 'in the cache, no parent');
    item(swatch('url(#hatch-0)', 22, 12), 'in the journal: a move held, hatched in the colour of the host it goes to');
    const shapes = [1, 2, 3, 4, 0, 9].map(function (s) { return [s, false]; }).concat([[0, true]]);
    for (const [status, removed] of shapes) {
      const box = icon(14, 14);
      box.appendChild(markShape(status, removed, 7, 7, 5));
      item(box, status === 9 ? 'another status' : statusText(status, removed));
    }
    const bar = icon(14, 16);
    bar.appendChild(markShape(1, false, 7, 6, 5));
    bar.appendChild(svgEl('rect', { x: 2, y: 12, width: 10, height: 1.5, fill: '#111111' }));
    item(bar, 'several changes drawn as one');
    const refused = icon(14, 14);
    refused.appendChild(svgEl('path', { d: 'M2 0h10l-5 8z', fill: '#d62728' }));
    refused.appendChild(svgEl('line', { x1: 7, x2: 7, y1: 0, y2: 14, stroke: '#d62728', 'stroke-width': 1.5 }));
    item(refused, 'refused line');
    if (data.group) {
      const interval = swatch('url(#disagree)', 22, 12);
      interval.firstChild.setAttribute('stroke', '#d62728');
      item(interval, 'hosts disagree (\u2260 field)');
    }
  }

  function buildDisagreements() {
    if (!data.group) return;
    byId('disagreements').hidden = false;
    const list = byId('disagreement-list');
    if (!data.disagreements.length) {
      list.appendChild(el('li', {}, 'The hosts agree on every environment.'));
      return;
    }
    data.disagreements.forEach(function (d, k) {
      const item = el('li');
      const button = el('button', { type: 'button', 'data-disagreement': k }, disagreementText(k));
      button.addEventListener('click', function () { followDisagreement(k); });
      item.appendChild(button);
      list.appendChild(item);
    });
  }

  // ---- Input.

  function openFrom(target) {
    const node = target.closest ? target.closest('[data-key]') : null;
    if (!node) return false;
    const key = node.getAttribute('data-key');
    opener = key;
    if (node.classList.contains('mark')) {
      const lane = Number(node.getAttribute('data-lane'));
      const row = Number(node.getAttribute('data-row'));
      const last = Number(node.getAttribute('data-index'));
      const count = Number(node.getAttribute('data-members'));
      const members = [];
      for (let i = last - count + 1; i <= last; ++i) members.push(i);
      showMarks(lane, row, members);
    } else if (node.hasAttribute('data-tick')) {
      showTick(Number(node.getAttribute('data-tick')));
    } else if (node.hasAttribute('data-disagreement')) {
      showDisagreement(Number(node.getAttribute('data-disagreement')));
    } else if (node.classList.contains('band') || node.classList.contains('span')) {
      showSpan(key);
    } else if (node.classList.contains('label')) {
      showLabel(key);
    } else {
      return false;
    }
    return true;
  }

  function pointerFraction(event, box) {
    const rect = box.getBoundingClientRect();
    return Math.min(Math.max((event.clientX - rect.left - PAD) / (rect.width - 2 * PAD), 0), 1);
  }

  function onWheel(event, zoomAlways) {
    const zoom = event.ctrlKey || event.metaKey || (zoomAlways && !event.shiftKey);
    const across = Math.abs(event.deltaX) > Math.abs(event.deltaY);
    if (zoom && !across) {
      event.preventDefault();
      zoomBy(Math.pow(1.0015, -event.deltaY), pointerFraction(event, plotBox));
    } else if (event.shiftKey || across) {
      event.preventDefault();
      const delta = across ? event.deltaX : event.deltaY;
      panBy(delta / unit / Math.max(plotWidth(), 1));
    }
  }

  plotBox.addEventListener('wheel', function (event) { onWheel(event, false); }, { passive: false });
  axis.addEventListener('wheel', function (event) { onWheel(event, true); }, { passive: false });

  // Dragging the lanes pans; a press that does not move is a click.
  let drag = null;
  plotBox.addEventListener('pointerdown', function (event) {
    if (event.button !== 0) return;
    drag = { x: event.clientX, from: view.from, to: view.to, moved: false, target: event.target };
    plotBox.setPointerCapture(event.pointerId);
  });
  plotBox.addEventListener('pointermove', function (event) {
    if (!drag) return;
    const dx = event.clientX - drag.x;
    if (!drag.moved && Math.abs(dx) < 4) return;
    drag.moved = true;
    plotBox.classList.add('dragging');
    const shift = dx / unit * (drag.to - drag.from) / (plotWidth() - 2 * PAD);
    setView(drag.from - shift, drag.to - shift);
  });
  plotBox.addEventListener('pointerup', function () {
    if (!drag) return;
    const click = !drag.moved;
    const target = drag.target;
    drag = null;
    plotBox.classList.remove('dragging');
    if (click) openFrom(target);
  });
  plotBox.addEventListener('pointercancel', function () {
    drag = null;
    plotBox.classList.remove('dragging');
  });

  // Dragging along the axis zooms to the interval dragged over.
  let brush = null;
  axis.addEventListener('pointerdown', function (event) {
    if (event.button !== 0) return;
    const x = (event.clientX - axis.getBoundingClientRect().left) / unit;
    brush = { x: x, rect: svgEl('rect', { class: 'brush', x: x, y: 0, width: 0, height: AXIS_HEIGHT }) };
    axis.appendChild(brush.rect);
    axis.setPointerCapture(event.pointerId);
  });
  axis.addEventListener('pointermove', function (event) {
    if (!brush) return;
    const x = (event.clientX - axis.getBoundingClientRect().left) / unit;
    brush.rect.setAttribute('x', Math.min(x, brush.x));
    brush.rect.setAttribute('width', Math.abs(x - brush.x));
    brush.to = x;
  });
  axis.addEventListener('pointerup', function () {
    if (!brush) return;
    const width = plotWidth();
    const a = Math.min(brush.x, brush.to === undefined ? brush.x : brush.to);
    const b = Math.max(brush.x, brush.to === undefined ? brush.x : brush.to);
    brush.rect.remove();
    brush = null;
    if (b - a >= 4) setView(toRel(a, width), toRel(b, width));
  });

  function moveFocus(node, key) {
    const group = node.parentNode;
    let next = null;
    if (key === 'ArrowRight') next = node.nextElementSibling;
    if (key === 'ArrowLeft') next = node.previousElementSibling;
    if (key === 'ArrowUp' || key === 'ArrowDown') {
      const groups = Array.from(plot.querySelectorAll('g.marks'));
      const at = groups.indexOf(group);
      const x = node.getBoundingClientRect().left;
      for (let i = at + (key === 'ArrowDown' ? 1 : -1); i >= 0 && i < groups.length && !next;
        i += key === 'ArrowDown' ? 1 : -1) {
        let best = Infinity;
        for (const other of groups[i].children) {
          const distance = Math.abs(other.getBoundingClientRect().left - x);
          if (distance < best) { best = distance; next = other; }
        }
      }
    }
    if (next) next.focus();
  }

  document.addEventListener('keydown', function (event) {
    const target = event.target;
    if (event.key === 'Escape') {
      if (!panel.hidden) closePanel();
      return;
    }
    if (target instanceof HTMLInputElement || event.ctrlKey || event.metaKey || event.altKey) return;
    if ((event.key === 'Enter' || event.key === ' ') && target.getAttribute &&
      target.getAttribute('data-key') && target.closest('#plot')) {
      event.preventDefault();
      openFrom(target);
      return;
    }
    if (event.key.indexOf('Arrow') === 0 && target.classList && target.classList.contains('mark')) {
      event.preventDefault();
      moveFocus(target, event.key);
      return;
    }
    if (target instanceof HTMLButtonElement && (event.key === 'Enter' || event.key === ' ')) return;
    switch (event.key.toLowerCase()) {
      case 'w': zoomBy(1.5, 0.5); break;
      case 's': zoomBy(1 / 1.5, 0.5); break;
      case 'a': panBy(-0.2); break;
      case 'd': panBy(0.2); break;
      case '0': case 'r': setView(0, span); break;
      default: return;
    }
    event.preventDefault();
  });

  byId('zoom-in').addEventListener('click', function () { zoomBy(1.5, 0.5); });
  byId('zoom-out').addEventListener('click', function () { zoomBy(1 / 1.5, 0.5); });
  byId('pan-left').addEventListener('click', function () { panBy(-0.2); });
  byId('pan-right').addEventListener('click', function () { panBy(0.2); });
  byId('reset').addEventListener('click', function () { setView(0, span); });
  byId('panel-close').addEventListener('click', closePanel);
  byId('filter-env').addEventListener('input', applyFilter);
  byId('filter-host').addEventListener('input', applyFilter);
  window.addEventListener('scroll', scheduleRender, { passive: true });
  new ResizeObserver(scheduleRender).observe(plotBox);

  // ---- Start.

  definePatterns();
  buildHeader();
  buildLegend();
  buildDisagreements();
  applyFilter();
  setView(0, span);
})();
