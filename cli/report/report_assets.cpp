#include "report/report_assets.h"

namespace vqlog::cli {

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
dl.figures { display: grid; grid-template-columns: repeat(auto-fill, minmax(128px, 1fr));
  gap: 12px; margin: 0; }
dl.figures div { background: var(--tint); border-radius: 6px; padding: 10px 12px; }
dl.figures dt { color: var(--muted); font-size: 13px; }
dl.figures dd { margin: 2px 0 0; font-size: 22px; font-weight: 600; }
#charts { display: grid; grid-template-columns: 1fr; gap: 20px; }
figure { margin: 0; min-width: 0; }
figcaption { font-weight: 600; margin-bottom: 8px; }
svg.chart { width: 100%; height: auto; display: block; }
svg .bar { fill: var(--accent); }
svg .bar:hover { fill: #1a4f86; }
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
table.grid { width: 100%; border-collapse: collapse; font-size: 14px; }
table.grid th, table.grid td { text-align: left; padding: 5px 8px;
  border-bottom: 1px solid var(--line); vertical-align: top; overflow-wrap: break-word; }
table.grid td:first-child { white-space: nowrap; }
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
ol.timeline time { color: var(--muted); font-variant-numeric: tabular-nums; }
ol.timeline .kind { font-size: 12px; text-transform: uppercase; letter-spacing: 0.04em;
  color: var(--muted); padding-top: 2px; }
ol.timeline .body { white-space: pre-wrap; overflow-wrap: anywhere; }
li.chat .body { background: var(--tint); border-radius: 10px; padding: 6px 10px;
  max-width: 75%; justify-self: start; }
li.chat.from-operator .body { background: var(--accent-soft); justify-self: end; }
li.chat .speaker { display: block; font-weight: 600; font-size: 13px; }
li.transfer .kind { color: var(--accent); }
li.debug .body { font-family: ui-monospace, Consolas, "DejaVu Sans Mono", monospace;
  font-size: 13px; color: var(--muted); }
.code { margin-left: 8px; font-size: 12px; color: var(--muted); }
pre.system { background: var(--tint); padding: 10px; border-radius: 6px; overflow-x: auto;
  font-size: 13px; margin: 0; }
footer { padding: 4px 20px 24px; }
@media (max-width: 800px) {
  ol.timeline li { grid-template-columns: 1fr; } }
@media print { body { background: #fff; } section { border: none; } #controls, #pager { display: none; } }
)css";

const char kTableControls[] = R"html(<form id="controls" hidden>
<label>Filter <input id="filter" type="search" placeholder="operator, PC, IP, GUID..." autocomplete="off"></label>
<label>Search records <input id="search" type="search" placeholder="words in chat, transfers, history..." autocomplete="off"></label>
<span id="status"></span>
</form>
<table id="table" class="grid sessions" hidden>
<thead><tr><th data-key="start">Start</th><th data-key="duration">Duration</th><th data-key="owner">Operator</th><th data-key="pc">PC</th><th data-key="ip">IP</th><th data-key="os">OS</th><th data-key="mode">Mode</th><th data-key="type">Type</th><th data-key="files">Files</th><th data-key="guid">GUID</th></tr></thead>
<tbody id="rows"></tbody>
</table>
<nav id="pager" hidden><button type="button" id="prev">&lsaquo; Previous</button><span id="page"></span><button type="button" id="next">Next &rsaquo;</button></nav>
)html";

const char kIndexScript[] = R"js((function () {
  'use strict';
  var PAGE = 100;
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var rows = data.rows;
  // Row fields, as the report writes them.
  var FILE = 0, GUID = 1, START = 2, START_TEXT = 3, DURATION = 4, DURATION_TEXT = 5, OWNER = 6,
      PC = 7, IP = 8, OS = 9, MODE = 10, TYPE = 11, RUNNING = 12, FILES = 13;
  var KEYS = {start: START, duration: DURATION, owner: OWNER, pc: PC, ip: IP, os: OS, mode: MODE,
              type: TYPE, files: FILES, guid: GUID};
  var NUMERIC = {start: true, duration: true, files: true};
  var hay = rows.map(function (r) {
    return [r[GUID], r[START_TEXT], r[OWNER], r[PC], r[IP], r[OS], r[MODE], r[TYPE],
            r[RUNNING] ? 'unfinished' : ''].join('\n').toLowerCase();
  });
  var words = data.words.map(function (w) { return w.toLowerCase(); });
  var postings = data.postings;
  var decoded = [];
  function posting(i) {
    if (!decoded[i]) {
      var out = [], at = 0;
      postings[i].split(',').forEach(function (d, k) { at = k === 0 ? +d : at + +d; out.push(at); });
      decoded[i] = out;
    }
    return decoded[i];
  }
  function tokens(text) {
    return text.toLowerCase().split(/[^0-9a-z\u0080-\uffff]+/).filter(function (t) { return t; });
  }
  // The rows whose records hold a word beginning with each token of query.
  function searchRows(query) {
    var result = null;
    tokens(query).forEach(function (token) {
      var hit = new Set();
      for (var i = 0; i < words.length; i++) {
        if (words[i].lastIndexOf(token, 0) === 0) posting(i).forEach(function (r) { hit.add(r); });
      }
      result = result === null ? hit : new Set(Array.from(result).filter(function (r) { return hit.has(r); }));
    });
    return result;
  }

  var state = {q: '', s: '', sort: 'start', dir: 'asc', page: 1};
  function readHash() {
    var p = new URLSearchParams(location.hash.replace(/^#/, ''));
    state.q = p.get('q') || '';
    state.s = p.get('s') || '';
    state.sort = KEYS.hasOwnProperty(p.get('sort')) ? p.get('sort') : 'start';
    state.dir = p.get('dir') === 'desc' ? 'desc' : 'asc';
    state.page = Math.max(1, parseInt(p.get('page'), 10) || 1);
  }
  function writeHash() {
    var p = new URLSearchParams();
    if (state.q) p.set('q', state.q);
    if (state.s) p.set('s', state.s);
    if (state.sort !== 'start' || state.dir !== 'asc') { p.set('sort', state.sort); p.set('dir', state.dir); }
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

  function render() {
    var terms = state.q.toLowerCase().split(/\s+/).filter(function (t) { return t; });
    var found = state.s ? searchRows(state.s) : null;
    var shown = [];
    for (var i = 0; i < rows.length; i++) {
      if (found && !found.has(i)) continue;
      if (terms.some(function (t) { return hay[i].indexOf(t) < 0; })) continue;
      shown.push(i);
    }
    shown.sort(compare);
    var pages = Math.max(1, Math.ceil(shown.length / PAGE));
    if (state.page > pages) state.page = pages;
    var first = (state.page - 1) * PAGE;
    var fragment = document.createDocumentFragment();
    shown.slice(first, first + PAGE).forEach(function (i) {
      var r = rows[i], tr = document.createElement('tr');
      tr.dataset.row = String(i);
      if (r[RUNNING]) tr.className = 'unfinished';
      cell(tr, r[START_TEXT]);
      var d = cell(tr, r[RUNNING] ? '' : r[DURATION_TEXT]);
      if (r[RUNNING]) {
        var badge = document.createElement('span');
        badge.className = 'badge unfinished';
        badge.textContent = 'unfinished';
        d.appendChild(badge);
      }
      [OWNER, PC, IP, OS, MODE, TYPE].forEach(function (f) { cell(tr, r[f]); });
      cell(tr, String(r[FILES]), 'num');
      var link = document.createElement('a');
      link.href = 'sessions/' + encodeURIComponent(r[FILE]) + '.html';
      link.textContent = r[GUID];
      cell(tr, '').appendChild(link);
      fragment.appendChild(tr);
    });
    body.replaceChildren(fragment);
    var n = shown.length;
    status.textContent = (n === rows.length ? n.toLocaleString('en-US') + ' sessions'
        : n.toLocaleString('en-US') + ' of ' + rows.length.toLocaleString('en-US') + ' sessions match') +
        (n > PAGE ? ', showing ' + (first + 1) + '-' + Math.min(first + PAGE, n) : '');
    pageText.textContent = 'Page ' + state.page + ' of ' + pages;
    prev.disabled = state.page <= 1;
    next.disabled = state.page >= pages;
    document.getElementById('pager').hidden = pages <= 1;
    heads.forEach(function (th) {
      if (th.dataset.key === state.sort) th.setAttribute('aria-sort', state.dir === 'asc' ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
    });
  }
  function update() { writeHash(); render(); }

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
      state.dir = state.sort === key && state.dir === 'asc' ? 'desc' : 'asc';
      state.sort = key;
      state.page = 1;
      update();
    });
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
})();
)js";

}  // namespace vqlog::cli
