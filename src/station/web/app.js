// The station's page: the tray's tiles from the event stream, and the service record as a
// table and charts. Every text that came from a headset, a file or the record is set as text
// (textContent), never parsed as markup.
'use strict';

const RESULT_COLOURS = { ok: '#16a34a', failed: '#dc2626', stopped: '#f59e0b' };
const charts = {};

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function seconds_text(s) {
  if (s === null || s === undefined) return '-';
  const whole = Math.round(s);
  return whole >= 60 ? Math.floor(whole / 60) + ' min ' + (whole % 60) + ' s' : whole + ' s';
}

// The tile's word for the summary line: running, ok, failed or waiting.
function tile_status(tile) {
  if (tile.job) return 'running';
  if (tile.last && tile.last.result === 'ok') return 'ok';
  if (tile.last && (tile.last.result === 'failed' || tile.last.result === 'stopped')) return 'failed';
  return 'waiting';
}

function catalogue_text(tile) {
  if (tile.mcu === 'unknown') return 'versions unknown until the headset is found again';
  if (tile.state === 'ok') return 'consistent with the ' + tile.role + ' catalogue versions';
  if (tile.state === 'mixed') return 'not consistent with the ' + tile.role + ' catalogue versions';
  return 'no catalogue versions for it';
}

function make_tile(tile) {
  const status = tile_status(tile);
  const box = element('div', 'tile ' + status + (tile.plugged ? '' : ' unplugged'));
  box.dataset.port = tile.port;
  box.dataset.status = status;
  box.appendChild(element('h2', 'port', tile.port));
  box.appendChild(element('p', 'line identity', tile.type + ' · ' + tile.role));
  box.appendChild(element('p', 'line versions',
    'MCU ' + tile.mcu + ' · HW ' + tile.hw + ' · RTX ' + tile.rtx));
  box.appendChild(element('p', 'line state state-' + tile.state, catalogue_text(tile)));
  if (!tile.plugged) box.appendChild(element('p', 'line plug', 'unplugged'));
  if (tile.job) {
    const job = tile.job;
    box.appendChild(element('p', 'line job', job.name + ': ' + job.stage + ' ' + job.percent + ' %'));
    const bar = element('progress', 'bar');
    bar.max = 100;
    bar.value = job.percent;
    box.appendChild(bar);
    box.appendChild(element('p', 'line time', 'elapsed ' + seconds_text(job.seconds) +
      ', about ' + (job.left === null ? '?' : seconds_text(job.left)) + ' left'));
  }
  if (tile.last) {
    const last = tile.last;
    let text = last.job + ' ' + last.result + ' in ' + last.seconds.toFixed(1) + ' s';
    if (last.result !== 'ok' && last.stage) text += ' at ' + last.stage;
    box.appendChild(element('p', 'line result result-' + last.result, text));
    if (last.error) box.appendChild(element('p', 'line error', last.error));
    if (last.headset) box.appendChild(element('p', 'line headset', 'headset ' + last.headset));
  }
  return box;
}

function show_tiles(tiles) {
  const counts = { ok: 0, failed: 0, running: 0, waiting: 0 };
  const holder = document.getElementById('tiles');
  const boxes = tiles.map(function (t) {
    counts[tile_status(t)] += 1;
    return make_tile(t);
  });
  holder.replaceChildren.apply(holder, boxes);
  document.getElementById('no-tiles').hidden = tiles.length > 0;
  document.getElementById('summary').textContent = counts.ok + ' ok, ' + counts.failed +
    ' failed, ' + counts.running + ' running, ' + counts.waiting + ' waiting';
}

function follow_tray() {
  const state = document.getElementById('connection');
  const stream = new EventSource('events');
  stream.addEventListener('devices', function (e) {
    state.textContent = 'live';
    state.className = 'connection';
    show_tiles(JSON.parse(e.data));
  });
  stream.addEventListener('error', function () {
    state.textContent = 'connection lost, retrying';
    state.className = 'connection lost';
  });
}

// Jobs per hour when the rows span two days at most, per day otherwise.
function time_buckets(rows) {
  if (rows.length === 0) return { labels: [], keyOf: function () { return ''; } };
  const first = Date.parse(rows[0].start);
  const last = Date.parse(rows[rows.length - 1].start);
  const hourly = last - first <= 2 * 86400000;
  const keyOf = function (r) { return hourly ? r.start.slice(0, 13) + ':00' : r.start.slice(0, 10); };
  const labels = [];
  rows.forEach(function (r) {
    const k = keyOf(r);
    if (labels[labels.length - 1] !== k) labels.push(k);
  });
  return { labels: labels, keyOf: keyOf, hourly: hourly };
}

function count_by(rows, keyOf) {
  const counts = new Map();
  rows.forEach(function (r) {
    const k = keyOf(r);
    counts.set(k, (counts.get(k) || 0) + 1);
  });
  return counts;
}

function draw(id, config) {
  if (charts[id]) charts[id].destroy();
  config.options = Object.assign({ animation: false, responsive: true, maintainAspectRatio: false },
    config.options || {});
  charts[id] = new Chart(document.getElementById(id), config);
}

function bar_chart(id, counts, label, axis) {
  const keys = Array.from(counts.keys()).sort();
  draw(id, {
    type: 'bar',
    data: { labels: keys, datasets: [{ label: label, data: keys.map(function (k) { return counts.get(k); }),
      backgroundColor: RESULT_COLOURS.failed }] },
    options: { scales: { x: { title: { display: true, text: axis } },
      y: { beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: 'failed jobs' } } } }
  });
}

function show_charts(rows) {
  const buckets = time_buckets(rows);
  const datasets = ['ok', 'failed', 'stopped'].map(function (result) {
    const counts = count_by(rows.filter(function (r) { return r.result === result; }), buckets.keyOf);
    return { label: result, backgroundColor: RESULT_COLOURS[result],
      data: buckets.labels.map(function (k) { return counts.get(k) || 0; }) };
  });
  draw('chart-time', {
    type: 'bar',
    data: { labels: buckets.labels, datasets: datasets },
    options: { scales: {
      x: { stacked: true, title: { display: true, text: buckets.hourly ? 'hour (UTC)' : 'day (UTC)' } },
      y: { stacked: true, beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: 'jobs' } } } }
  });
  const failed = rows.filter(function (r) { return r.result !== 'ok'; });
  bar_chart('chart-stage', count_by(failed, function (r) { return r.stage || '-'; }), 'failed jobs', 'stage');
  bar_chart('chart-target', count_by(failed.filter(function (r) { return r.job === 'switch'; }),
    function (r) { return (r.target || '-') + ' ' + (r.target_mcu || '?') + ' / ' + (r.target_rtx || '?'); }),
  'failed switches', 'target role, MCU / RTX');
  bar_chart('chart-station', count_by(failed, function (r) { return r.station; }), 'failed jobs', 'station');
}

function show_table(rows) {
  const body = document.querySelector('#records tbody');
  const lines = rows.map(function (r) {
    const tr = element('tr', 'result-' + r.result);
    [r.start, r.seconds.toFixed(1), r.port, r.type, r.job, r.target || '-',
      r.mcu_before + ' → ' + (r.mcu_after || '?'), r.rtx_before + ' → ' + (r.rtx_after || '?'), r.result, r.stage,
      r.error || '-', r.station].forEach(function (cell) { tr.appendChild(element('td', '', cell)); });
    return tr;
  });
  body.replaceChildren.apply(body, lines);
}

function load_history() {
  const status = document.getElementById('history-status');
  const query = new URLSearchParams();
  new FormData(document.getElementById('filters')).forEach(function (value, key) {
    if (value) query.set(key, value);
  });
  status.textContent = 'loading';
  fetch('api/records?' + query.toString()).then(function (response) {
    if (!response.ok) return response.text().then(function (t) { throw new Error(t.trim()); });
    const warning = response.headers.get('X-K2918-Warning');
    return response.json().then(function (rows) { return { rows: rows, warning: warning }; });
  }).then(function (got) {
    show_table(got.rows);
    show_charts(got.rows);
    status.textContent = got.rows.length + ' job(s)' + (got.warning ? '; ' + got.warning : '');
  }).catch(function (e) {
    status.textContent = 'cannot load the service record: ' + e.message;
  });
}

function show_view(name) {
  document.getElementById('tray-view').hidden = name !== 'tray';
  document.getElementById('history-view').hidden = name !== 'history';
  document.getElementById('show-tray').className = name === 'tray' ? 'current' : '';
  document.getElementById('show-history').className = name === 'history' ? 'current' : '';
  if (name === 'history') load_history();
}

document.getElementById('show-tray').addEventListener('click', function () { show_view('tray'); });
document.getElementById('show-history').addEventListener('click', function () { show_view('history'); });
document.getElementById('filters').addEventListener('submit', function (e) {
  e.preventDefault();
  load_history();
});
show_view(location.hash === '#history' ? 'history' : 'tray');
follow_tray();
