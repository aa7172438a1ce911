// The browser view of the virtual phone: the live screen with the mouse (or a
// touch screen) as the touch panel, the hardware keys, the hardware state, the
// result files, the log and a command box. Everything comes from the
// factorytest-sim that served this page.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const screenImg = $('screen');
let screenW = 0, screenH = 0;

function setStatus(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('error', !!isError);
}

// A request that changes the phone; resolves to {ok, status, answer}.
async function post(path, params, body) {
  const query = params ? '?' + new URLSearchParams(params) : '';
  try {
    const r = await fetch(path + query, {
      method: 'POST',
      headers: {'X-Token': token, 'Content-Type': 'text/plain; charset=utf-8'},
      body: body || '',
    });
    let answer = '';
    try { answer = (await r.json()).answer; } catch (e) { answer = r.statusText; }
    return {ok: r.ok, status: r.status, answer};
  } catch (e) {
    return {ok: false, status: 0, answer: 'no answer from factorytest-sim (stopped?)'};
  }
}

function reportFailure(what, r) {
  if (!r.ok) setStatus(what + ': ' + r.answer, true);
}

// ------------------------------------------------------------------ screen

let loading = false, pendingPan = null;
function loadScreen(pan) {
  if (loading) { pendingPan = pan; return; }
  loading = true;
  screenImg.src = '/api/screen.png?pan=' + pan;
  screenImg.dataset.requested = pan;
}
screenImg.addEventListener('load', () => {
  screenImg.dataset.pan = screenImg.dataset.requested;
  loading = false;
  if (pendingPan !== null) { const p = pendingPan; pendingPan = null; loadScreen(p); }
});
screenImg.addEventListener('error', () => {
  loading = false;
  if (pendingPan !== null) { const p = pendingPan; pendingPan = null; loadScreen(p); }
});

// The screen at its own aspect ratio: 1:1 when asked for; otherwise as large
// as the room allows, in whole multiples when it is larger than the screen,
// and always with nearest-neighbour scaling.
function layout() {
  if (!screenW) return;
  let scale = 1;
  if (!$('actual-size').checked) {
    const box = $('screen-box');
    const availH = box.clientHeight - 2;
    const availW = Math.max(200, window.innerWidth - 360 - 48);
    scale = Math.min(availH / screenH, availW / screenW);
    if (scale >= 1) scale = Math.floor(scale);
    if (scale <= 0) scale = 0.1;
  }
  screenImg.style.width = Math.round(screenW * scale) + 'px';
  screenImg.style.height = Math.round(screenH * scale) + 'px';
  $('screen-info').textContent = screenW + ' × ' + screenH + (scale === 1 ? ' at 1:1' : ' at ' + scale.toFixed(2) + ':1');
}
window.addEventListener('resize', layout);
$('actual-size').addEventListener('change', layout);

// ------------------------------------------------------------------ touch

// Touch requests go one after the other, in order; a move waiting to be sent
// is replaced by a newer one of the same finger.
const touchQueue = [];
let touchBusy = false;
function queueTouch(t) {
  if (t.type === 'move') {
    const last = touchQueue[touchQueue.length - 1];
    if (last && last.type === 'move' && last.finger === t.finger) { touchQueue[touchQueue.length - 1] = t; return; }
  }
  touchQueue.push(t);
  if (!touchBusy) runTouches();
}
async function runTouches() {
  touchBusy = true;
  while (touchQueue.length) {
    const t = touchQueue.shift();
    const params = {type: t.type};
    if (t.type !== 'up') { params.x = t.x; params.y = t.y; }
    if (t.finger) params.finger = t.finger;
    reportFailure('touch-' + t.type, await post('/api/touch', params));
  }
  touchBusy = false;
}

function screenPoint(e) {
  const r = screenImg.getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) * screenW / r.width);
  const y = Math.floor((e.clientY - r.top) * screenH / r.height);
  return {x: Math.min(screenW - 1, Math.max(0, x)), y: Math.min(screenH - 1, Math.max(0, y))};
}
// A pointer drives finger 0, or the next free finger for a second pointer of
// a touch screen. With Shift, the mouse drives two fingers, the second one
// mirrored through the centre of the screen (a pinch).
const pointers = new Map();  // pointerId -> {fingers: [..], last: {x, y}}
function mirrored(p) { return {x: screenW - 1 - p.x, y: screenH - 1 - p.y}; }
function fingerPoints(ptr, p) {
  return ptr.fingers.map((f, i) => ({finger: f, p: i === 0 ? p : mirrored(p)}));
}
screenImg.addEventListener('pointerdown', (e) => {
  if (!screenW || e.button > 0) return;
  e.preventDefault();
  const used = new Set();
  for (const ptr of pointers.values()) ptr.fingers.forEach((f) => used.add(f));
  let fingers;
  if (e.shiftKey && used.size === 0) fingers = [0, 1];
  else if (!used.has(0)) fingers = [0];
  else if (!used.has(1)) fingers = [1];
  else return;
  screenImg.setPointerCapture(e.pointerId);
  const p = screenPoint(e);
  const ptr = {fingers, last: p};
  pointers.set(e.pointerId, ptr);
  for (const fp of fingerPoints(ptr, p)) queueTouch({type: 'down', finger: fp.finger, x: fp.p.x, y: fp.p.y});
});
screenImg.addEventListener('pointermove', (e) => {
  const ptr = pointers.get(e.pointerId);
  if (!ptr) return;
  const p = screenPoint(e);
  if (p.x === ptr.last.x && p.y === ptr.last.y) return;
  ptr.last = p;
  for (const fp of fingerPoints(ptr, p)) queueTouch({type: 'move', finger: fp.finger, x: fp.p.x, y: fp.p.y});
});
function pointerEnd(e) {
  const ptr = pointers.get(e.pointerId);
  if (!ptr) return;
  pointers.delete(e.pointerId);
  for (const f of ptr.fingers.slice().reverse()) queueTouch({type: 'up', finger: f});
}
screenImg.addEventListener('pointerup', pointerEnd);
screenImg.addEventListener('pointercancel', pointerEnd);

// ------------------------------------------------------------------ keys

const keyboard = new Map();  // KeyboardEvent.key -> key name
async function pressKey(name, label) {
  const r = await post('/api/key', {name});
  if (r.ok) setStatus('pressed ' + label, false);
  else reportFailure(label, r);
}
document.addEventListener('keydown', (e) => {
  const tag = e.target.tagName;
  if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || tag === 'BUTTON') return;
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const k = keyboard.get(e.key);
  if (!k) return;
  e.preventDefault();
  if (!e.repeat) pressKey(k.name, k.label);
});

// ------------------------------------------------------------------ hardware state

let stateRows = [];
function renderState(rows) {
  const box = $('state');
  // A selector the operator has open keeps its choice; the others follow the
  // phone, so a change made elsewhere (a script, the command box) still shows.
  const focused = box.contains(document.activeElement) && document.activeElement.tagName === 'SELECT'
      ? document.activeElement : null;
  const sameRows = box.childElementCount > 0 && rows.length === stateRows.length &&
      rows.every((r, i) => r.id === stateRows[i].id && r.choices.join('\n') === stateRows[i].choices.join('\n'));
  if (sameRows || focused) {
    if (sameRows) stateRows = rows;
    for (const row of rows) {
      const control = $('state-' + row.id);
      if (control && control.tagName === 'SELECT' && control !== focused && row.current >= 0)
        control.value = String(row.current);
    }
    return;
  }
  stateRows = rows;
  box.replaceChildren();
  let group = null;
  for (const row of rows) {
    if (row.group !== group) {
      group = row.group;
      const g = document.createElement('div');
      g.className = 'group';
      g.textContent = group;
      box.append(g);
    }
    const label = document.createElement('label');
    label.textContent = row.label;
    label.htmlFor = 'state-' + row.id;
    let control;
    if (row.choices.length === 1) {
      control = document.createElement('button');
      control.textContent = row.choices[0];
      control.addEventListener('click', () => setState(row, 0));
    } else {
      control = document.createElement('select');
      row.choices.forEach((c, i) => control.add(new Option(c, String(i), false, i === row.current)));
      control.addEventListener('change', () => setState(row, Number(control.value)));
    }
    control.id = 'state-' + row.id;
    box.append(label, control);
  }
}
async function setState(row, choice) {
  const r = await post('/api/state', {id: row.id, choice});
  if (r.ok) setStatus(row.label + ': ' + row.choices[choice], false);
  else reportFailure(row.label, r);
  document.activeElement.blur();
  const s = await fetch('/api/state');
  if (s.ok) renderState(await s.json());
}

// ------------------------------------------------------------------ result files

function renderResults(files) {
  const box = $('results');
  box.replaceChildren();
  for (const [key, f] of Object.entries(files)) {
    const div = document.createElement('div');
    div.className = 'file';
    div.id = 'results-' + key;
    const h = document.createElement('h3');
    if (f.error) {
      h.textContent = f.path + ': ' + f.error;
      div.append(h);
      box.append(div);
      continue;
    }
    let head = f.path + ': ' + f.kind + ' image, overall verdict ' + f.overall + ' (' + f.overall_word + ')';
    if (f.next_overall !== f.overall) {
      head += '; the next write would make it ' + f.next_overall + ' (' + f.next_overall_word + ')';
    }
    if (f.problem) head += '; ' + f.problem;
    h.textContent = head;
    const table = document.createElement('table');
    const hr = table.createTHead().insertRow();
    for (const c of ['id', 'title', 'flag', 'counts', 'result']) {
      const th = document.createElement('th');
      th.textContent = c;
      hr.append(th);
    }
    const body = table.createTBody();
    for (const row of f.rows) {
      const tr = body.insertRow();
      tr.dataset.id = row.id;
      const cells = [row.id, row.title, row.flag, row.counts ? 'yes' : 'no', row.result + (row.note ? '  ' + row.note : '')];
      cells.forEach((v, i) => {
        const td = tr.insertCell();
        td.textContent = String(v);
        if (i === 4) td.className = row.result === '成功' ? 'pass' : row.result === '失败' ? 'fail' : '';
      });
    }
    const tableBox = document.createElement('div');
    tableBox.className = 'table-box';
    tableBox.append(table);
    div.append(h, tableBox);
    box.append(div);
  }
}

// ------------------------------------------------------------------ log

const kLogKeep = 5000;
let logNext = 0;
function logMatches(text) {
  const f = $('log-filter').value;
  return !f || text.includes(f);
}
function appendLog(first, lines) {
  const log = $('log');
  // A stream opened again sends lines this page has already.
  const skip = Math.max(0, logNext - first);
  lines = lines.slice(skip);
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const frag = document.createDocumentFragment();
  for (const text of lines) {
    const div = document.createElement('div');
    div.textContent = text;
    if (!logMatches(text)) div.className = 'hidden';
    frag.append(div);
  }
  log.append(frag);
  logNext = Math.max(logNext, first + skip + lines.length);
  while (log.childElementCount > kLogKeep) log.firstElementChild.remove();
  if (atEnd) log.scrollTop = log.scrollHeight;
}
$('log-filter').addEventListener('input', () => {
  for (const div of $('log').children) div.className = logMatches(div.textContent) ? '' : 'hidden';
});

// ------------------------------------------------------------------ command box

const history = [];
let historyAt = 0;
$('command-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const input = $('command');
  const line = input.value.trim();
  if (!line) return;
  history.push(line);
  historyAt = history.length;
  input.value = '';
  const r = await post('/api/command', null, line);
  const answers = $('answers');
  const entry = document.createElement('div');
  const cmd = document.createElement('span');
  cmd.className = 'cmd';
  cmd.textContent = '> ' + line + '  ';
  const ans = document.createElement('span');
  ans.className = r.ok && r.answer === 'ok' ? 'ok' : 'err';
  ans.textContent = r.answer;
  entry.append(cmd, ans);
  answers.append(entry);
  answers.scrollTop = answers.scrollHeight;
});
$('command').addEventListener('keydown', (e) => {
  if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
  e.preventDefault();
  historyAt = Math.max(0, Math.min(history.length, historyAt + (e.key === 'ArrowUp' ? -1 : 1)));
  e.target.value = history[historyAt] || '';
});

// ------------------------------------------------------------------ start

async function start() {
  const info = await (await fetch('/api/info')).json();
  screenW = info.width;
  screenH = info.height;
  screenImg.dataset.width = screenW;
  screenImg.dataset.height = screenH;
  for (const k of info.keys) {
    const b = document.createElement('button');
    b.textContent = k.label;
    b.id = 'key-' + k.name;
    b.title = k.label + ' key (keyboard: ' + (k.keyboard === ' ' ? 'Space' : k.keyboard) + ')';
    // The keyboard's keys go on working after a click (a focused button would take them).
    b.addEventListener('click', () => { b.blur(); pressKey(k.name, k.label); });
    $('keys').append(b);
    keyboard.set(k.keyboard, k);
  }
  layout();
  if (!token) {
    setStatus('read-only: open the address with the token that factorytest-sim printed', true);
  }
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => { if (token) setStatus('connected', false); });
  events.addEventListener('error', () => setStatus('no connection to factorytest-sim (stopped?); retrying', true));
  events.addEventListener('screen', (e) => loadScreen(JSON.parse(e.data).pan));
  events.addEventListener('log', (e) => { const d = JSON.parse(e.data); appendLog(d.first, d.lines); });
  events.addEventListener('results', (e) => renderResults(JSON.parse(e.data)));
  events.addEventListener('state', (e) => renderState(JSON.parse(e.data)));
}
start();
