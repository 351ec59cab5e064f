/*
 * Holds, as raw strings, the stylesheet, HTML fragments and two scripts that make a report
 * interactive in the browser. The index script parses the page's JSON rows, takes its state from
 * the URL fragment, then filters, sorts and redraws table, charts, summary and dashboard; each
 * user action changes that state, writes the fragment and draws again. Transfers, errors and
 * record texts are inflated after the first draw and join later ones. The session script pages one
 * session's events in the same manner. Element ids, class names and data-key values tie the
 * strings together, so rename one in every string that uses it.
 */
#include "report/report_assets.h"

namespace vqlog::cli {

// The [hidden] rule needs its !important: #controls, #pager and others set display themselves,
// which would otherwise beat the hidden attribute that the scripts toggle. The
// #log-...:not(:checked) rules hide a log without any script, but only while the checkboxes are
// earlier siblings of the ol. In the sessions table the layout is fixed: the set widths take 634px
// (170+72+110+64+80+46+92), and the operator, PC and OS columns share what is left, longer text
// being cut with an ellipsis. Backslash escapes such as \25B2 sit in a raw string, so the
// browser's CSS parser decodes them, not C++.
const char kReportStyle[] = R"css(
:root { --ink: #1d2330; --muted: #5d6778; --line: #d9dee7; --paper: #ffffff; --tint: #f4f6fa;
  --accent: #2b6cb0; --accent-soft: #dbe8f7; --warn: #b7791f; --warn-soft: #fdf0d5; }
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue",
  Arial, sans-serif; color: var(--ink); background: var(--tint); }
header, main, footer, nav.back { max-width: 1240px; margin: 0 auto; padding: 0 20px; }
header { padding-top: 20px; }
h1 { font-size: 26px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 0 0 12px; }
h2 .count { font-weight: normal; color: var(--muted); font-size: 14px; margin-left: 6px; }
section { background: var(--paper); border: 1px solid var(--line); border-radius: 8px;
  padding: 16px 20px; margin: 16px 0; }
.range { color: var(--muted); margin: 0; }
.none { color: var(--muted); }
a { color: var(--accent); }
dl.figures { display: grid; grid-template-columns: repeat(auto-fill, minmax(140px, 1fr));
  gap: 12px; margin: 0; }
dl.figures div { background: var(--tint); border-radius: 6px; padding: 10px 12px; }
dl.figures dt { color: var(--muted); font-size: 13px; }
dl.figures dd { margin: 2px 0 0; font-size: 22px; font-weight: 600; white-space: nowrap; }
#charts { display: grid; grid-template-columns: 1fr; gap: 20px; }
figure { margin: 0; min-width: 0; }
figcaption { font-weight: 600; margin-bottom: 8px; }
svg.chart { width: 100%; height: auto; display: block; }
svg .bar { fill: var(--accent); }
svg .bar:hover { fill: #1a4f86; }
svg .bar[data-day] { cursor: pointer; }
svg .bar.picked { fill: var(--warn); }
svg .grid { stroke: var(--line); stroke-width: 1; }
svg .axis { stroke: var(--muted); stroke-width: 1; }
svg text { font-size: 12px; fill: var(--muted); }
svg .label { fill: var(--ink); }
svg .value { fill: var(--ink); font-weight: 600; }
#controls { display: flex; flex-wrap: wrap; gap: 12px; align-items: center; margin-bottom: 10px; }
#controls label { display: flex; gap: 6px; align-items: center; color: var(--muted); }
#controls input { font: inherit; padding: 5px 8px; border: 1px solid var(--line);
  border-radius: 5px; min-width: 220px; }
#status { color: var(--muted); margin-left: auto; }
#controls button { font: inherit; padding: 3px 10px; border: 1px solid var(--line);
  background: var(--paper); border-radius: 5px; cursor: pointer; }
table.grid { width: 100%; border-collapse: collapse; font-size: 14px; }
table.grid th, table.grid td { text-align: left; padding: 5px 8px;
  border-bottom: 1px solid var(--line); vertical-align: top; overflow-wrap: break-word; }
table.grid td:first-child { white-space: nowrap; }
table.sessions { table-layout: fixed; font-size: 13px; }
table.sessions td { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
col.c-start { width: 170px; } col.c-duration { width: 72px; } col.c-ip { width: 110px; }
col.c-mode { width: 64px; } col.c-type { width: 80px; } col.c-files { width: 46px; }
col.c-guid { width: 92px; }
table.sessions td a[title] { font-family: ui-monospace, "Cascadia Mono", Consolas,
  "DejaVu Sans Mono", monospace; font-size: 13px; }
table.grid th { background: var(--tint); font-weight: 600; white-space: nowrap; }
table.grid th[data-key] { cursor: pointer; user-select: none; }
table.grid th[aria-sort="ascending"]::after { content: " \25B2"; font-size: 10px; }
table.grid th[aria-sort="descending"]::after { content: " \25BC"; font-size: 10px; }
table.grid td.num { text-align: right; font-variant-numeric: tabular-nums; }
table.grid tr.unfinished td { background: var(--warn-soft); }
.badge { display: inline-block; font-size: 12px; padding: 0 6px; border-radius: 9px;
  background: var(--warn-soft); color: var(--warn); border: 1px solid #f0d9a8; }
p.badge { margin: 4px 0; }
#pager { display: flex; gap: 8px; align-items: center; justify-content: center; margin-top: 10px; }
#pager button { font: inherit; padding: 3px 12px; border: 1px solid var(--line);
  background: var(--paper); border-radius: 5px; cursor: pointer; }
#pager button:disabled { color: var(--line); cursor: default; }
nav.back { padding-top: 16px; }
.guid { font-family: ui-monospace, "Cascadia Mono", Consolas, "DejaVu Sans Mono", monospace;
  font-size: 0.8em; overflow-wrap: anywhere; }
dl.meta { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr));
  gap: 6px 16px; margin: 12px 0 0; }
dl.meta dt { color: var(--muted); font-size: 13px; }
dl.meta dd { margin: 0; overflow-wrap: anywhere; }
p.text { white-space: pre-wrap; margin: 0 0 8px; }
ol.timeline { list-style: none; margin: 0; padding: 0; }
ol.timeline li { display: grid; grid-template-columns: 150px 80px 1fr; gap: 8px;
  padding: 5px 0; border-bottom: 1px solid var(--tint); align-items: start; }
ol.timeline time { color: var(--muted); font-variant-numeric: tabular-nums; white-space: nowrap; }
ol.timeline.dated li { grid-template-columns: 172px 80px 1fr; }
ol.timeline .kind { font-size: 12px; text-transform: uppercase; letter-spacing: 0.04em;
  color: var(--muted); padding-top: 2px; }
ol.timeline .body { white-space: pre-wrap; overflow-wrap: anywhere; }
li.chat .body { background: var(--tint); border-radius: 10px; padding: 6px 10px;
  max-width: 75%; justify-self: start; }
li.chat.from-operator .body { background: var(--accent-soft); justify-self: end; }
li.chat .speaker { display: block; font-weight: 600; font-size: 13px; }
li.transfer .kind { color: var(--accent); }
li.debug .body { font-family: ui-monospace, Consolas, "DejaVu Sans Mono", monospace;
  font-size: 13px; }
input.log { margin: 0 4px 12px 0; }
input.log + label { margin-right: 16px; color: var(--muted); }
#log-chat:not(:checked) ~ ol li.chat, #log-transfer:not(:checked) ~ ol li.transfer,
#log-history:not(:checked) ~ ol li.history, #log-debug:not(:checked) ~ ol li.debug {
  display: none; }
p.more { color: var(--muted); margin: 10px 0 0; }
table.list { table-layout: fixed; font-size: 13px; }
table.list td { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
col.c-when { width: 160px; } col.c-direction { width: 96px; } col.c-size { width: 84px; }
col.c-code { width: 60px; } table.list col.c-owner, table.list col.c-pc { width: 150px; }
.list-pager { display: flex; gap: 8px; align-items: center; justify-content: center; margin-top: 10px; }
.list-pager button { font: inherit; padding: 3px 12px; border: 1px solid var(--line);
  background: var(--paper); border-radius: 5px; cursor: pointer; }
.list-pager button:disabled { color: var(--line); cursor: default; }
.boards { display: grid; grid-template-columns: repeat(auto-fit, minmax(440px, 1fr)); gap: 20px; }
#recent { margin: 0 0 12px; color: var(--muted); }
#recent b { color: var(--ink); }
table.top td, table.top th { white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
  max-width: 240px; }
svg .cell { fill: var(--accent); }
svg .empty { fill: var(--tint); }
nav.related { display: flex; flex-wrap: wrap; gap: 6px 18px; margin: 12px 0 0; }
li.debug.error .body { color: #9b2c2c; }
.code { margin-left: 8px; font-size: 12px; color: var(--muted); }
pre.system { background: var(--tint); padding: 10px; border-radius: 6px; overflow-x: auto;
  font-size: 13px; margin: 0; }
footer { padding: 4px 20px 24px; }
@media (max-width: 800px) {
  ol.timeline li, ol.timeline.dated li { grid-template-columns: 1fr; } }
@media print { body { background: #fff; } section { border: none; } #controls, #pager { display: none; } }
)css";

// Form, table and pager start hidden because they do nothing until the index script has run; it
// shows the first two before its first draw, and the pager only when more than 100 rows match. The
// col elements, the headings and the cells that render() appends share one order, so a new column
// must go into all three. Each data-key must also be a key of KEYS in the script: a click stores
// it unchecked as the sort field, and an unknown one makes compare() read undefined and throw. The
// CSV button is type="button" so that it does not submit the form.
const char kTableControls[] = R"html(<form id="controls" hidden>
<label>Filter <input id="filter" type="search" placeholder="operator, PC, IP, GUID..." autocomplete="off"></label>
<label>Search records <input id="search" type="search" placeholder="words in chat, transfers, history..." autocomplete="off"></label>
<span id="status"></span>
<button type="button" id="csv">CSV of these rows</button>
</form>
<table id="table" class="grid sessions" hidden>
<colgroup><col class="c-start"><col class="c-duration"><col class="c-owner"><col class="c-pc"><col class="c-ip"><col class="c-os"><col class="c-mode"><col class="c-type"><col class="c-files"><col class="c-guid"></colgroup>
<thead><tr><th data-key="start">Start</th><th data-key="duration">Duration</th><th data-key="owner">Operator</th><th data-key="pc">PC</th><th data-key="ip">IP</th><th data-key="os">OS</th><th data-key="mode">Mode</th><th data-key="type">Type</th><th data-key="files">Files</th><th data-key="guid">GUID</th></tr></thead>
<tbody id="rows"></tbody>
</table>
<nav id="pager" hidden><button type="button" id="prev">&lsaquo; Previous</button><span id="page"></span><button type="button" id="next">Next &rsaquo;</button></nav>
)html";

// Stays hidden until dashboard() has filled it on the first draw, and is filled again for the
// matching rows on each later one. The two top tables have no thead here since topTable() replaces
// their whole content, heading row included; it skips empty names, breaks ties by name and keeps
// ten. The heatmap counts a session in cell weekday * 24 + hour with Monday as 0, so one begun on
// a Thursday at 14:20 goes to 3 * 24 + 14 = 86. Today and the week, which starts on Monday, come
// from the clock of the browser, not from the time the report was written.
const char kDashboard[] = R"html(<section id="dashboard" hidden>
<h2>At a glance</h2>
<p id="recent"></p>
<div class="boards">
<figure><figcaption>When we support: sessions by weekday and hour</figcaption><div id="heatmap"></div></figure>
<figure><figcaption>How long sessions take</figcaption><div id="spread"></div></figure>
<figure><figcaption>Top PCs</figcaption><table class="grid top" id="top-pcs"></table></figure>
<figure><figcaption>Top operators</figcaption><table class="grid top" id="top-operators"></table></figure>
</div>
</section>
)html";

// Both sections keep the same inner shape because loadLists() looks up tbody, .list-pager, .page,
// .prev and .next inside each by class; ids would clash, as each control occurs twice. The section
// ids double as the list ids by which drawList() picks its cells, whose order must match the
// headings. Lists show 50 entries a page, so 120 make three pages, and go back to page 1 whenever
// the table is redrawn. Entries without a time sort last and show "?"; a negative size leaves its
// cell blank. Sizes step by 1000 with rounding in mind: 999950 bytes reads "1.0 MB", not "1000
// kB".
const char kActivity[] = R"html(<section id="transfers" hidden>
<h2>Transfers <span class="count" id="transfers-count"></span></h2>
<table class="grid list" id="transfer-list">
<colgroup><col class="c-when"><col class="c-direction"><col><col class="c-size"><col class="c-owner"><col class="c-pc"><col class="c-guid"></colgroup>
<thead><tr><th>When</th><th>Direction</th><th>File</th><th>Size</th><th>Operator</th><th>PC</th><th>Session</th></tr></thead>
<tbody></tbody>
</table>
<nav class="list-pager"><button type="button" class="prev">&lsaquo; Previous</button><span class="page"></span><button type="button" class="next">Next &rsaquo;</button></nav>
</section>
<section id="errors" hidden>
<h2>Debug errors <span class="count" id="errors-count"></span></h2>
<table class="grid list" id="error-list">
<colgroup><col class="c-when"><col><col class="c-code"><col class="c-owner"><col class="c-pc"><col class="c-guid"></colgroup>
<thead><tr><th>When</th><th>Error</th><th>Code</th><th>Operator</th><th>PC</th><th>Session</th></tr></thead>
<tbody></tbody>
</table>
<nav class="list-pager"><button type="button" class="prev">&lsaquo; Previous</button><span class="page"></span><button type="button" class="next">Next &rsaquo;</button></nav>
</section>
)html";

// searchRows() returns undefined while texts load, unlike null for no search; render() then shows
// no rows and runs again once they arrive. A needle containing a zero could span two records, so
// it matches nothing. Each hit's offset is mapped to its row by binary search, and the scan
// resumes at the next row, so a row is marked once. With starts 0, 5, 5, 12 a hit at 5 gives row
// 2, because the empty row 1 begins there too; scanning goes on from 12. compare() puts null last
// in both directions and settles ties by row index, keeping the order fixed.
const char kIndexScript[] = R"js((function () {
  'use strict';
  var PAGE = 100;
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var rows = data.rows;
  // Row fields, as the report writes them.
  var FILE = 0, GUID = 1, START = 2, START_TEXT = 3, DURATION = 4, DURATION_TEXT = 5, OWNER = 6,
      PC = 7, IP = 8, OS = 9, MODE = 10, TYPE = 11, UNFINISHED = 12, FILES = 13, RECORDS = 14,
      RUNNING = 15, DAY = 16, SHORT_GUID = 17;
  var KEYS = {start: START, duration: DURATION, owner: OWNER, pc: PC, ip: IP, os: OS, mode: MODE,
              type: TYPE, files: FILES, guid: GUID};
  var NUMERIC = {start: true, duration: true, files: true};
  var hay = rows.map(function (r) {
    return [r[GUID], r[START_TEXT], r[OWNER], r[PC], r[IP], r[OS], r[MODE], r[TYPE],
            r[UNFINISHED] ? 'unfinished' : ''].join('\n').toLowerCase();
  });

  // The record search. Every session's record texts, folded as vqlog search
  // -i folds them (ASCII letters only), each record ended by a zero, all in
  // one string: a text is found where vqlog search -i finds it, in any
  // script, by one scan. The page holds them as one JSON array, a string per
  // row, deflated and in base64; inflated once, in the background.
  var texts = null, starts = null, loading = null, lastSearch = null, lastHits = null;
  function bytesOf(base64) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(base64);
    var binary = atob(base64), bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  // The JSON text that the element id holds packed.
  function inflate(id) {
    var packed = bytesOf(document.getElementById(id).textContent.trim());
    var stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    return new Response(stream).text();
  }
  function loadTexts() {
    if (loading) return;
    loading = inflate('report-texts').then(function (json) {
      var list = JSON.parse(json);
      starts = new Float64Array(list.length + 1);
      var at = 0;
      for (var i = 0; i < list.length; i++) { starts[i] = at; at += list[i].length; }
      starts[list.length] = at;
      texts = list.join('');
      lastSearch = null;
      document.documentElement.dataset.texts = '1';
      if (state.s) render();
    });
  }
  function foldAscii(text) {
    return text.replace(/[A-Z]+/g, function (m) { return m.toLowerCase(); });
  }
  // A flag per row: whether one of its records holds query; undefined while
  // the texts are still being read.
  function searchRows(query) {
    var needle = foldAscii(query);
    if (needle === lastSearch) return lastHits;
    var hits = new Uint8Array(rows.length);
    if (needle.indexOf('\u0000') < 0) {
      if (texts === null) {
        loadTexts();
        return undefined;
      }
      for (var at = texts.indexOf(needle); at >= 0; ) {
        var lo = 0, hi = rows.length - 1;  // the last row whose texts begin at or before at
        while (lo < hi) {
          var mid = (lo + hi + 1) >> 1;
          if (starts[mid] <= at) lo = mid; else hi = mid - 1;
        }
        hits[lo] = 1;
        at = texts.indexOf(needle, starts[lo + 1]);
      }
    }
    lastSearch = needle;
    lastHits = hits;
    return hits;
  }

  var state = {q: '', s: '', day: '', pc: '', op: '', sort: 'start', dir: 'desc', page: 1};
  function readHash() {
    var p = new URLSearchParams(location.hash.replace(/^#/, ''));
    state.q = p.get('q') || '';
    state.s = p.get('s') || '';
    state.day = /^\d{4}-\d\d-\d\d$/.test(p.get('day') || '') ? p.get('day') : '';
    state.pc = p.get('pc') || '';  // one PC's sessions, as its session pages link them
    state.op = p.get('op') || '';  // one operator's
    state.sort = KEYS.hasOwnProperty(p.get('sort')) ? p.get('sort') : 'start';
    state.dir = p.get('dir') === 'asc' ? 'asc' : 'desc';
    state.page = Math.max(1, parseInt(p.get('page'), 10) || 1);
  }
  function writeHash() {
    var p = new URLSearchParams();
    if (state.q) p.set('q', state.q);
    if (state.s) p.set('s', state.s);
    if (state.day) p.set('day', state.day);
    if (state.pc) p.set('pc', state.pc);
    if (state.op) p.set('op', state.op);
    if (state.sort !== 'start' || state.dir !== 'desc') { p.set('sort', state.sort); p.set('dir', state.dir); }
    if (state.page > 1) p.set('page', String(state.page));
    var hash = p.toString();
    try {
      history.replaceState(null, '', hash ? '#' + hash : location.pathname + location.search);
    } catch (e) {
      location.hash = hash;
    }
  }

  var filter = document.getElementById('filter');
  var search = document.getElementById('search');
  var body = document.getElementById('rows');
  var status = document.getElementById('status');
  var pageText = document.getElementById('page');
  var prev = document.getElementById('prev');
  var next = document.getElementById('next');
  var heads = document.querySelectorAll('#table th[data-key]');

  function number(n) { return n.toLocaleString('en-US'); }
  function plural(n, one, many) { return number(n) + ' ' + (n === 1 ? one : many); }
  function two(n) { return (n < 10 ? '0' : '') + n; }
  // As the report writes durations: "0:04:07", from a day on "3 d 7 h".
  function duration(seconds) {
    if (seconds >= 86400) {
      return Math.floor(seconds / 86400) + ' d ' + Math.floor(seconds / 3600) % 24 + ' h';
    }
    var m = Math.abs(seconds);
    return (seconds < 0 ? '-' : '') + Math.floor(m / 3600) + ':' + two(Math.floor(m / 60) % 60) +
        ':' + two(m % 60);
  }
  function dayNumber(day) {
    return Date.UTC(+day.slice(0, 4), +day.slice(5, 7) - 1, +day.slice(8, 10)) / 86400000;
  }
  function dayText(n) { return new Date(n * 86400000).toISOString().slice(0, 10); }

  function cell(tr, text, cls) {
    var td = document.createElement('td');
    if (cls) td.className = cls;
    td.textContent = text;
    tr.appendChild(td);
    return td;
  }
  function compare(a, b) {
    var f = KEYS[state.sort], x = rows[a][f], y = rows[b][f];
    if (x === null || y === null) return x === y ? a - b : (x === null ? 1 : -1);
    var order = NUMERIC[state.sort] ? x - y : (x.toLowerCase() < y.toLowerCase() ? -1 : x.toLowerCase() > y.toLowerCase() ? 1 : 0);
    if (state.dir === 'desc') order = -order;
    return order || a - b;
  }

  // The charts of the rows shown, drawn as the report draws them.
  var SVG = document.querySelector('svg.chart').namespaceURI;  // the server's charts'
  function el(name, attrs, text) {
    var e = document.createElementNS(SVG, name);
    Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function axisTop(max) {
    for (var step = 1; ; step *= 10) {
      for (var m of [1, 2, 5]) if (m * step >= max) return m * step;
    }
  }
  function dayCounts(shown) {
    var counts = new Map();
    shown.forEach(function (i) {
      var d = rows[i][DAY];
      if (d) counts.set(d, (counts.get(d) || 0) + 1);
    });
    var days = Array.from(counts.keys()).sort();
    if (days.length === 0) return [];
    var first = dayNumber(days[0]), last = dayNumber(days[days.length - 1]);
    if (last - first >= 400) return days.map(function (d) { return [d, counts.get(d)]; });
    var out = [];
    for (var n = first; n <= last; n++) out.push([dayText(n), counts.get(dayText(n)) || 0]);
    return out;
  }
  function dayChart(days) {
    var W = 1200, H = 240, L = 48, R = 12, T = 12, B = 44, pw = W - L - R, ph = H - T - B;
    var max = 1;
    days.forEach(function (d) { max = Math.max(max, d[1]); });
    var top = axisTop(max), slot = Math.min(64, pw / Math.max(days.length, 1));
    var every = days.length <= 31 ? 1 : Math.floor((days.length + 14) / 15);
    var svg = el('svg', {id: 'chart-days', 'class': 'chart', viewBox: '0 0 ' + W + ' ' + H,
                         role: 'img', 'aria-label': 'Sessions per day'});
    [0, Math.floor(top / 2), top].forEach(function (tick) {
      var y = T + ph - ph * tick / top;
      svg.appendChild(el('line', {'class': 'grid', x1: L, y1: y.toFixed(1), x2: W - R, y2: y.toFixed(1)}));
      svg.appendChild(el('text', {'class': 'tick', x: L - 6, y: (y + 4).toFixed(1), 'text-anchor': 'end'}, String(tick)));
    });
    svg.appendChild(el('line', {'class': 'axis', x1: L, y1: T, x2: L, y2: (T + ph).toFixed(1)}));
    svg.appendChild(el('line', {'class': 'axis', x1: L, y1: (T + ph).toFixed(1), x2: W - R, y2: (T + ph).toFixed(1)}));
    days.forEach(function (d, i) {
      var h = ph * d[1] / top, x = L + slot * i + slot * 0.15;
      var bar = el('rect', {'class': d[0] === state.day ? 'bar picked' : 'bar', 'data-day': d[0],
                            'data-count': d[1], x: x.toFixed(1), y: (T + ph - h).toFixed(1),
                            width: (slot * 0.7).toFixed(1), height: h.toFixed(1)});
      bar.appendChild(el('title', {}, d[0] + ': ' + plural(d[1], 'session', 'sessions')));
      svg.appendChild(bar);
      if (i % every === 0) {
        svg.appendChild(el('text', {'class': 'label', x: (x + slot * 0.35).toFixed(1),
                                    y: (T + ph + 16).toFixed(1), 'text-anchor': 'middle'}, d[0].slice(5)));
      }
    });
    svg.appendChild(el('text', {'class': 'caption', x: L, y: H - 6},
                       state.day ? 'day (month-day); ' + state.day + ' picked, a click on it shows every day'
                                 : 'day (month-day); a click on a bar shows that day'));
    return svg;
  }
  function operatorChart(shown) {
    var W = 1200, L = 220, R = 60, BAR = 22, GAP = 6, MAX = 15, LABEL = 28;
    var counts = new Map();
    shown.forEach(function (i) { counts.set(rows[i][OWNER], (counts.get(rows[i][OWNER]) || 0) + 1); });
    var bars = Array.from(counts.entries()).sort(function (a, b) {
      return b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);
    });
    if (bars.length > MAX) {
      var rest = 0;
      for (var k = MAX - 1; k < bars.length; k++) rest += bars[k][1];
      var others = bars.length - (MAX - 1);
      bars = bars.slice(0, MAX - 1);
      bars.push([plural(others, 'other operator', 'other operators'), rest, true]);
    }
    var max = 1;
    bars.forEach(function (b) { max = Math.max(max, b[1]); });
    var height = bars.length * (BAR + GAP) + GAP, pw = W - L - R;
    var svg = el('svg', {id: 'chart-operators', 'class': 'chart', viewBox: '0 0 ' + W + ' ' + height,
                         role: 'img', 'aria-label': 'Sessions per operator'});
    bars.forEach(function (b, i) {
      var name = b[0], chars = Array.from(name);
      var shownName = name === '' ? '(none)' : chars.length > LABEL ? chars.slice(0, LABEL - 1).join('') + '\u2026' : name;
      var y = GAP + i * (BAR + GAP), w = Math.max(1, pw * b[1] / max);
      svg.appendChild(el('text', {'class': 'label', x: L - 8, y: y + 16, 'text-anchor': 'end'}, shownName));
      var bar = el('rect', {'class': 'bar', 'data-count': b[1], x: L, y: y, width: w.toFixed(1), height: BAR});
      bar.appendChild(el('title', {}, (name === '' ? shownName : name) + ': ' + plural(b[1], 'session', 'sessions')));
      svg.appendChild(bar);
      svg.appendChild(el('text', {'class': 'value', x: (L + w + 6).toFixed(1), y: y + 16}, String(b[1])));
    });
    return svg;
  }

  // The summary of the rows shown.
  function figure(id, text) { document.getElementById(id).textContent = text; }
  function summary(shown) {
    var operators = new Set(), machines = new Set(), durations = [];
    var total = 0, files = 0, records = 0, unfinished = 0, running = 0, first = '', last = '';
    shown.forEach(function (i) {
      var r = rows[i];
      if (r[OWNER]) operators.add(r[OWNER]);
      if (r[PC]) machines.add(r[PC]);
      if (r[UNFINISHED]) unfinished++;
      else if (r[RUNNING]) running++;
      else { durations.push(r[DURATION]); total += r[DURATION]; }
      files += r[FILES];
      records += r[RECORDS];
      if (r[DAY] && (!first || r[DAY] < first)) first = r[DAY];
      if (r[DAY] && r[DAY] > last) last = r[DAY];
    });
    durations.sort(function (a, b) { return a - b; });
    var n = durations.length, median = '-';
    if (n > 0) median = duration(n % 2 ? durations[(n - 1) / 2] : Math.trunc((durations[n / 2 - 1] + durations[n / 2]) / 2));
    figure('sum-sessions', number(shown.length));
    figure('sum-operators', number(operators.size));
    figure('sum-machines', number(machines.size));
    figure('sum-total', duration(total));
    figure('sum-median', median);
    figure('sum-files', number(files));
    figure('sum-unfinished', number(unfinished));
    figure('sum-running', number(running));
    document.getElementById('sum-running').parentNode.hidden = running === 0;
    figure('sum-records', number(records));
    figure('range', plural(shown.length, 'session', 'sessions') +
        (first ? ', ' + first + (last !== first ? ' to ' + last : '') : ''));
    var days = dayCounts(shown);
    document.getElementById('days').replaceChildren(dayChart(days));
    document.getElementById('operators').replaceChildren(operatorChart(shown));
  }


  // The dashboard of the rows shown.
  function topTable(table, field, shown) {
    var groups = new Map();
    shown.forEach(function (i) {
      var key = rows[i][field];
      if (!key) return;
      if (!groups.has(key)) groups.set(key, {n: 0, unfinished: 0, durations: []});
      var g = groups.get(key);
      g.n++;
      if (rows[i][UNFINISHED]) g.unfinished++;
      else if (rows[i][DURATION] !== null) g.durations.push(rows[i][DURATION]);
    });
    var top = Array.from(groups.entries()).sort(function (a, b) {
      return b[1].n - a[1].n || (a[0] < b[0] ? -1 : 1);
    }).slice(0, 10);
    var head = document.createElement('tr');
    ['Name', 'Sessions', 'Median', 'Unfinished'].forEach(function (t) {
      var th = document.createElement('th');
      th.textContent = t;
      head.appendChild(th);
    });
    var fragment = document.createDocumentFragment();
    fragment.appendChild(head);
    top.forEach(function (entry) {
      var g = entry[1], d = g.durations.sort(function (a, b) { return a - b; }), n = d.length;
      var tr = document.createElement('tr');
      cell(tr, entry[0]).title = entry[0];
      cell(tr, number(g.n), 'num');
      cell(tr, n ? duration(n % 2 ? d[(n - 1) / 2] : Math.trunc((d[n / 2 - 1] + d[n / 2]) / 2)) : '-', 'num');
      cell(tr, number(g.unfinished), 'num');
      fragment.appendChild(tr);
    });
    table.replaceChildren(fragment);
  }
  var WEEKDAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
  function heatmap(shown) {
    var counts = new Array(7 * 24).fill(0), max = 1;
    shown.forEach(function (i) {
      var r = rows[i];
      if (!r[DAY]) return;
      var weekday = ((dayNumber(r[DAY]) + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
      var k = weekday * 24 + +r[START_TEXT].slice(11, 13);
      max = Math.max(max, ++counts[k]);
    });
    var CW = 40, CH = 24, L = 40, T = 18;
    var svg = el('svg', {id: 'chart-heatmap', 'class': 'chart', viewBox: '0 0 ' + (L + 24 * CW) + ' ' + (T + 7 * CH),
                         role: 'img', 'aria-label': 'Sessions by weekday and hour'});
    for (var h = 0; h < 24; h += 3) svg.appendChild(el('text', {x: L + h * CW + 2, y: 12}, two(h) + ':00'));
    for (var w = 0; w < 7; w++) {
      svg.appendChild(el('text', {'class': 'label', x: 0, y: T + w * CH + 16}, WEEKDAYS[w]));
      for (h = 0; h < 24; h++) {
        var n = counts[w * 24 + h];
        var rect = el('rect', {'class': n ? 'cell' : 'empty', x: L + h * CW + 1, y: T + w * CH + 1,
                               width: CW - 2, height: CH - 2, 'fill-opacity': n ? (0.15 + 0.85 * n / max).toFixed(2) : 1});
        rect.appendChild(el('title', {}, WEEKDAYS[w] + ' ' + two(h) + ':00: ' + plural(n, 'session', 'sessions')));
        svg.appendChild(rect);
      }
    }
    return svg;
  }
  var SPREAD = [[300, 'under 5 min'], [900, '5-15 min'], [1800, '15-30 min'], [3600, '30-60 min'],
                [7200, '1-2 h'], [14400, '2-4 h'], [Infinity, '4 h and more']];
  function spread(shown) {
    var counts = SPREAD.map(function () { return 0; });
    shown.forEach(function (i) {
      var d = rows[i][DURATION];
      if (d === null || rows[i][UNFINISHED]) return;
      for (var k = 0; k < SPREAD.length; k++) if (d < SPREAD[k][0]) { counts[k]++; break; }
    });
    var max = Math.max.apply(null, counts.concat([1]));
    var W = 960, L = 110, BAR = 22, GAP = 6;
    var svg = el('svg', {id: 'chart-spread', 'class': 'chart', viewBox: '0 0 ' + W + ' ' + (SPREAD.length * (BAR + GAP) + GAP),
                         role: 'img', 'aria-label': 'Sessions by duration'});
    SPREAD.forEach(function (s, k) {
      var y = GAP + k * (BAR + GAP), w = Math.max(1, (W - L - 70) * counts[k] / max);
      svg.appendChild(el('text', {'class': 'label', x: L - 8, y: y + 16, 'text-anchor': 'end'}, s[1]));
      var bar = el('rect', {'class': 'bar', 'data-count': counts[k], x: L, y: y, width: w.toFixed(1), height: BAR});
      bar.appendChild(el('title', {}, s[1] + ': ' + plural(counts[k], 'session', 'sessions')));
      svg.appendChild(bar);
      svg.appendChild(el('text', {'class': 'value', x: (L + w + 6).toFixed(1), y: y + 16}, number(counts[k])));
    });
    return svg;
  }
  function dashboard(shown) {
    var now = new Date(), today = now.getFullYear() + '-' + two(now.getMonth() + 1) + '-' + two(now.getDate());
    var t = dayNumber(today), monday = t - ((t + 3) % 7 + 7) % 7, nToday = 0, nWeek = 0;
    shown.forEach(function (i) {
      var d = rows[i][DAY];
      if (!d) return;
      if (d === today) nToday++;
      var n = dayNumber(d);
      if (n >= monday && n <= t) nWeek++;
    });
    var recent = document.getElementById('recent');
    recent.replaceChildren();
    [['Today', nToday], ['This week', nWeek], ['Whole range', shown.length]].forEach(function (p, k) {
      if (k) recent.appendChild(document.createTextNode(' \u00b7 '));
      recent.appendChild(document.createTextNode(p[0] + ': '));
      var b = document.createElement('b');
      b.id = 'recent-' + ['today', 'week', 'all'][k];
      b.textContent = plural(p[1], 'session', 'sessions');
      recent.appendChild(b);
    });
    document.getElementById('heatmap').replaceChildren(heatmap(shown));
    document.getElementById('spread').replaceChildren(spread(shown));
    topTable(document.getElementById('top-pcs'), PC, shown);
    topTable(document.getElementById('top-operators'), OWNER, shown);
    document.getElementById('dashboard').hidden = false;
  }

  // The transfers and debug errors of the rows shown, the newest first, a
  // page of each at a time; read once the page is drawn.
  var LIST_PAGE = 50, lists = null;
  function readableSize(bytes) {
    if (bytes < 1000) return plural(bytes, 'byte', 'bytes');
    var units = ['kB', 'MB', 'GB', 'TB', 'PB'], value = bytes / 1000, unit = 0;
    while (value >= 999.95 && unit + 1 < units.length) { value /= 1000; unit++; }
    return value.toFixed(value < 100 ? 1 : 0) + ' ' + units[unit];
  }
  function loadLists(transfers, errors) {
    function flat(json) {
      var all = [];
      JSON.parse(json).forEach(function (items, row) {
        items.forEach(function (item) { all.push([row, item]); });
      });
      // Stable: records of the same second keep their session's and log's order.
      return all.sort(function (a, b) {
        var x = a[1][0], y = b[1][0];
        return x === y ? 0 : !x ? 1 : !y ? -1 : x < y ? 1 : -1;
      });
    }
    lists = [{id: 'transfers', items: flat(transfers), page: 1},
             {id: 'errors', items: flat(errors), page: 1}];
    lists.forEach(function (list) {
      var section = document.getElementById(list.id);
      list.body = section.querySelector('tbody');
      list.pager = section.querySelector('.list-pager');
      list.label = section.querySelector('.page');
      list.prev = section.querySelector('.prev');
      list.next = section.querySelector('.next');
      list.prev.addEventListener('click', function () { list.page--; drawList(list); });
      list.next.addEventListener('click', function () { list.page++; drawList(list); });
      section.hidden = false;
    });
  }
  function sessionCells(tr, row) {
    var r = rows[row];
    cell(tr, r[OWNER]).title = r[OWNER];
    cell(tr, r[PC]).title = r[PC];
    var link = document.createElement('a');
    link.href = 'sessions/' + encodeURIComponent(r[FILE]) + '.html';
    link.title = r[GUID];
    link.textContent = r[SHORT_GUID];
    cell(tr, '').appendChild(link);
  }
  function when(iso) { return iso ? iso.replace('T', ' ') : '?'; }
  function drawList(list) {
    var shown = list.shown, pages = Math.max(1, Math.ceil(shown.length / LIST_PAGE));
    list.page = Math.min(Math.max(list.page, 1), pages);
    var first = (list.page - 1) * LIST_PAGE, fragment = document.createDocumentFragment();
    shown.slice(first, first + LIST_PAGE).forEach(function (entry) {
      var item = entry[1], tr = document.createElement('tr');
      cell(tr, when(item[0]));
      if (list.id === 'transfers') {
        cell(tr, item[1] === 'sent' ? '\u2191 sent' : item[1] === 'received' ? '\u2193 received' : '');
        cell(tr, item[2].replace(/^.*[\\\/]/, '') || item[2]).title = item[2];
        cell(tr, item[3] >= 0 ? readableSize(item[3]) : '', 'num');
      } else {
        cell(tr, item[1]).title = item[1];
        cell(tr, String(item[2]), 'num');
      }
      sessionCells(tr, entry[0]);
      fragment.appendChild(tr);
    });
    list.body.replaceChildren(fragment);
    list.label.textContent = 'Page ' + list.page + ' of ' + pages;
    list.prev.disabled = list.page <= 1;
    list.next.disabled = list.page >= pages;
    list.pager.hidden = pages <= 1;
  }
  function drawLists(shown) {
    var flags = new Uint8Array(rows.length);
    shown.forEach(function (i) { flags[i] = 1; });
    lists.forEach(function (list) {
      list.shown = list.items.filter(function (entry) { return flags[entry[0]]; });
      list.page = 1;
      drawList(list);
    });
    var bytes = 0;
    lists[0].shown.forEach(function (entry) { if (entry[1][3] > 0) bytes += entry[1][3]; });
    figure('transfers-count', plural(lists[0].shown.length, 'file', 'files') +
        (bytes > 0 ? ', ' + readableSize(bytes) : ''));
    figure('errors-count', plural(lists[1].shown.length, 'error', 'errors'));
  }

  var shownRows = [];
  function render() {
    var terms = state.q.toLowerCase().split(/\s+/).filter(function (t) { return t; });
    var found = state.s ? searchRows(state.s) : null, pending = found === undefined;
    var shown = [];
    for (var i = 0; i < rows.length; i++) {
      if (pending || (found && !found[i])) continue;
      if (state.day && rows[i][DAY] !== state.day) continue;
      if (state.pc && rows[i][PC] !== state.pc) continue;
      if (state.op && rows[i][OWNER] !== state.op) continue;
      if (terms.some(function (t) { return hay[i].indexOf(t) < 0; })) continue;
      shown.push(i);
    }
    shown.sort(compare);
    shownRows = shown;
    var pages = Math.max(1, Math.ceil(shown.length / PAGE));
    if (state.page > pages) state.page = pages;
    var first = (state.page - 1) * PAGE;
    var fragment = document.createDocumentFragment();
    shown.slice(first, first + PAGE).forEach(function (i) {
      var r = rows[i], tr = document.createElement('tr');
      tr.dataset.row = String(i);
      if (r[UNFINISHED]) tr.className = 'unfinished';
      cell(tr, r[START_TEXT]);
      var d = cell(tr, r[UNFINISHED] ? '' : r[DURATION_TEXT]);
      if (r[UNFINISHED]) {
        var badge = document.createElement('span');
        badge.className = 'badge unfinished';
        badge.textContent = 'unfinished';
        d.appendChild(badge);
      }
      [OWNER, PC, IP, OS, MODE, TYPE].forEach(function (f) { cell(tr, r[f]).title = r[f]; });
      cell(tr, String(r[FILES]), 'num');
      var link = document.createElement('a');
      link.href = 'sessions/' + encodeURIComponent(r[FILE]) + '.html';
      link.title = r[GUID];
      link.textContent = r[SHORT_GUID];
      cell(tr, '').appendChild(link);
      fragment.appendChild(tr);
    });
    body.replaceChildren(fragment);
    var n = shown.length;
    status.textContent = pending ? 'Reading the records\u2026' : (n === rows.length ? number(n) + ' sessions'
        : number(n) + ' of ' + number(rows.length) + ' sessions match') +
        (state.day ? ' on ' + state.day : '') + (state.pc ? ' of PC ' + state.pc : '') +
        (state.op ? ' of ' + state.op : '') +
        (n > PAGE ? ', showing ' + (first + 1) + '-' + Math.min(first + PAGE, n) : '');
    pageText.textContent = 'Page ' + state.page + ' of ' + pages;
    prev.disabled = state.page <= 1;
    next.disabled = state.page >= pages;
    document.getElementById('pager').hidden = pages <= 1;
    heads.forEach(function (th) {
      if (th.dataset.key === state.sort) th.setAttribute('aria-sort', state.dir === 'asc' ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
    });
    summary(shown);
    dashboard(shown);
    if (lists) drawLists(shown);
  }
  function update() { writeHash(); render(); }

  // The rows shown, in their order, as CSV (RFC 4180; a text that a
  // spreadsheet would take for a formula gets a leading apostrophe).
  function csvField(v) {
    var text = v === null ? '' : String(v);
    if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }
  function csv() {
    var lines = [['start', 'duration_seconds', 'state', 'operator', 'pc', 'ip', 'os', 'mode', 'type',
                  'files', 'records', 'guid'].join(',')];
    shownRows.forEach(function (i) {
      var r = rows[i];
      lines.push([r[START_TEXT], r[DURATION], r[UNFINISHED] ? 'unfinished' : r[RUNNING] ? 'running' : 'finished',
                  r[OWNER], r[PC], r[IP], r[OS], r[MODE], r[TYPE], r[FILES], r[RECORDS], r[GUID]].map(csvField).join(','));
    });
    return lines.join('\r\n') + '\r\n';
  }
  document.getElementById('csv').addEventListener('click', function () {
    var link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([csv()], {type: 'text/csv'}));
    link.download = 'sessions.csv';
    document.body.appendChild(link);
    link.click();
    link.remove();
  });

  readHash();
  filter.value = state.q;
  search.value = state.s;
  filter.addEventListener('input', function () { state.q = filter.value; state.page = 1; update(); });
  search.addEventListener('input', function () { state.s = search.value; state.page = 1; update(); });
  prev.addEventListener('click', function () { state.page--; update(); });
  next.addEventListener('click', function () { state.page++; update(); });
  heads.forEach(function (th) {
    th.addEventListener('click', function () {
      var key = th.dataset.key;
      state.dir = state.sort === key ? (state.dir === 'asc' ? 'desc' : 'asc') : (key === 'start' ? 'desc' : 'asc');
      state.sort = key;
      state.page = 1;
      update();
    });
  });
  document.getElementById('days').addEventListener('click', function (e) {
    var day = e.target.getAttribute && e.target.getAttribute('data-day');
    if (!day) return;
    state.day = state.day === day ? '' : day;
    state.page = 1;
    update();
  });
  window.addEventListener('hashchange', function () {
    readHash();
    filter.value = state.q;
    search.value = state.s;
    render();
  });
  var controls = document.getElementById('controls');
  controls.addEventListener('submit', function (e) { e.preventDefault(); });
  controls.hidden = false;
  document.getElementById('table').hidden = false;
  render();
  document.documentElement.dataset.ready = '1';
  // The record texts are read once the page is drawn, so that the first key
  // typed into the search does not wait for them.
  // The lists of transfers and errors are drawn then too. A timer, not an
  // idle callback or a frame, which a busy or hidden page may not get.
  setTimeout(function () {
    Promise.all([inflate('report-transfers'), inflate('report-errors')]).then(function (json) {
      loadLists(json[0], json[1]);
      drawLists(shownRows);
      document.documentElement.dataset.lists = '1';
    });
    loadTexts();
  }, 30);
})();
)js";

// go() is the way to change page: it stores the number, rewrites the fragment and calls render(),
// which lowers a page beyond the end to the last one. 2500 events make three pages, the third
// showing records 2,001-2,500. Changing a checkbox returns to page 1, since the old number refers
// to another selection. A log without a checkbox counts as shown. An empty "logs=" differs from a
// missing one: it unchecks every box. A replaceState that throws is ignored, so paging works even
// where the fragment cannot be updated. The "more" element must begin with a text node, whose
// value is overwritten here.
const char kSessionScript[] = R"js((function () {
  'use strict';
  var PAGE = 1000;
  var KINDS = ['chat', 'transfer', 'history', 'debug'];
  // [kind, ISO time, shown time, speaker, text, code or -1, side]
  var events = JSON.parse(document.getElementById('session-data').textContent).events;
  var list = document.getElementById('events');
  var boxes = KINDS.map(function (k) { return document.getElementById('log-' + k); });
  var pager = document.getElementById('pager');
  var prev = document.getElementById('prev');
  var next = document.getElementById('next');
  var label = document.getElementById('page');
  var more = document.getElementById('more');
  // The fragment: page=N, logs=chat,debug (the logs shown; all without it).
  var hash = new URLSearchParams(location.hash.replace(/^#/, ''));
  var page = Math.max(1, parseInt(hash.get('page'), 10) || 1);
  if (hash.get('logs') !== null) {
    var picked = hash.get('logs').split(',');
    boxes.forEach(function (b, k) { if (b) b.checked = picked.indexOf(KINDS[k]) >= 0; });
  }
  function number(n) { return n.toLocaleString('en-US'); }
  function span(parent, cls, text) {
    var s = document.createElement('span');
    s.className = cls;
    s.textContent = text;
    parent.appendChild(s);
  }
  function item(e) {
    var li = document.createElement('li'), kind = KINDS[e[0]];
    li.className = 'event ' + kind + ['', ' from-operator', ' from-agent', ' error'][e[6]];
    var time = document.createElement('time');
    if (e[1]) time.setAttribute('datetime', e[1]);
    time.textContent = e[2];
    li.appendChild(time);
    span(li, 'kind', kind);
    var body = document.createElement('div');
    body.className = 'body';
    if (e[6] === 1 || e[6] === 2) span(body, 'speaker', e[3]);
    span(body, 'text', e[4]);
    if (e[5] >= 0) span(body, 'code', 'code ' + e[5]);
    li.appendChild(body);
    return li;
  }
  function render() {
    var shown = events.filter(function (e) { var b = boxes[e[0]]; return !b || b.checked; });
    var pages = Math.max(1, Math.ceil(shown.length / PAGE));
    if (page > pages) page = pages;
    var first = (page - 1) * PAGE, fragment = document.createDocumentFragment();
    shown.slice(first, first + PAGE).forEach(function (e) { fragment.appendChild(item(e)); });
    list.replaceChildren(fragment);
    label.textContent = 'Records ' + number(shown.length ? first + 1 : 0) + '-' +
        number(Math.min(first + PAGE, shown.length)) + ' of ' + number(shown.length) +
        ', page ' + page + ' of ' + pages;
    prev.disabled = page <= 1;
    next.disabled = page >= pages;
    pager.hidden = false;
  }
  function go(n) {
    page = n;
    var p = new URLSearchParams();
    if (page > 1) p.set('page', String(page));
    if (boxes.some(function (b) { return b && !b.checked; })) {
      p.set('logs', KINDS.filter(function (k, i) { return boxes[i] && boxes[i].checked; }).join(','));
    }
    try {
      history.replaceState(null, '', p.toString() ? '#' + p.toString() : location.pathname + location.search);
    } catch (e) {}
    render();
  }
  boxes.forEach(function (b) { if (b) b.addEventListener('change', function () { go(1); }); });
  prev.addEventListener('click', function () { go(page - 1); list.scrollIntoView(); });
  next.addEventListener('click', function () { go(page + 1); list.scrollIntoView(); });
  more.firstChild.nodeValue = number(events.length) + ' records, ' + number(PAGE) + ' a page. Every record: ';
  render();
  document.documentElement.dataset.ready = '1';
})();
)js";

}  // namespace vqlog::cli
