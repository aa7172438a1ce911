// The browser view of the virtual phone: the live screen with the mouse (or a
// touch screen) as the touch panel, the hardware keys, the hardware state, the
// result files, the log and a command box. Everything comes from the
// factorytest-sim that served this page.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const screenCanvas = $('screen');
const screenCtx = screenCanvas.getContext('2d');
let screenW = 0, screenH = 0;
// The screen at full resolution, as the frames bring it.
const full = document.createElement('canvas');
let fullCtx = null, fullImage = null;

function setStatus(text, isError) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('error', !!isError);
}

function withToken(path) { return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token); }
async function getJson(path) {
  const r = await fetch(path, {headers: {'X-Token': token}});
  if (!r.ok) throw new Error(path + ': ' + r.status);
  return r.json();
}

// The session's commands as a script (the record button), each after a
// sleep as long as the pause before it, so that a replay keeps the pace.
let recording = null, recordedAt = 0, recordedStart = false;
function record(line) {
  if (!recording) return;
  const now = performance.now();
  const pause = Math.min(10000, Math.round(now - recordedAt));
  if (recording.length && pause >= 20) recording.push('sleep ' + pause);
  recordedAt = now;
  recording.push(line);
  if (line === 'start') {
    recordedStart = true;
    recording.push('wait-log "uishow menu_change=0,page_shown=0" 30000');
  }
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

// A frame brings the rows that changed since the one before, run-length
// coded: a byte n < 128 is followed by n + 1 pixels (R, G, B), a byte
// n >= 128 by one pixel that stands n - 126 times.
function applyFrame(f) {
  if (f.w !== screenW || f.h !== screenH) return;
  const px = fullImage.data;
  for (const [y0, y1, coded] of f.bands) {
    const bin = atob(coded);
    let o = y0 * screenW * 4;
    const end = y1 * screenW * 4;
    let i = 0;
    while (i < bin.length && o < end) {
      const n = bin.charCodeAt(i++);
      if (n < 128) {
        for (let k = 0; k <= n; k++, o += 4) {
          px[o] = bin.charCodeAt(i++); px[o + 1] = bin.charCodeAt(i++); px[o + 2] = bin.charCodeAt(i++);
        }
      } else {
        const r = bin.charCodeAt(i), g = bin.charCodeAt(i + 1), b = bin.charCodeAt(i + 2);
        i += 3;
        for (let k = 0; k < n - 126; k++, o += 4) { px[o] = r; px[o + 1] = g; px[o + 2] = b; }
      }
    }
    fullCtx.putImageData(fullImage, 0, 0, 0, y0, screenW, y1 - y0);
  }
  screenCanvas.dataset.frame = f.v;
  screenCanvas.dataset.pan = f.pan;
  frameCount++;
  screenCanvas.dataset.frames = frameCount;
  draw();
}
let frameCount = 0;

// The pixels of the screen as the page has them (for the tests).
window.ftPixels = (points) => {
  if (!fullCtx || !screenCanvas.dataset.frame) return null;
  return points.map(([x, y]) => Array.from(fullCtx.getImageData(x, y, 1, 1).data.slice(0, 3)));
};

// Zoom: fit (as large as the room allows; smooth when smaller than the
// screen, whole multiples when larger), 1:1 or 2:1 pixel for pixel.
let scale = 1;
function layout() {
  if (!screenW) return;
  const zoom = $('zoom').value;
  // Pixel for pixel the phone's column takes the room the screen needs.
  $('phone').classList.toggle('zoomed', zoom !== 'fit');
  if (zoom === 'fit') {
    const box = $('screen-box');
    // The box's height is the window's; its width follows the screen, so the
    // room across is the phone column's share of the window.
    const narrow = window.matchMedia('(max-width: 800px)').matches;
    const availH = Math.max(100, box.clientHeight - 2);
    const availW = Math.max(100, (narrow ? window.innerWidth - 26 : Math.max(380, window.innerWidth * 0.55) - 24 - $('keys').offsetWidth - 8) - 2);
    scale = Math.min(availH / screenH, availW / screenW);
    if (scale >= 1) scale = Math.floor(scale);
    if (scale <= 0.05) scale = 0.05;
  } else {
    scale = zoom === '2' ? 2 : 1;
  }
  const cssW = Math.round(screenW * scale), cssH = Math.round(screenH * scale);
  const dpr = window.devicePixelRatio || 1;
  screenCanvas.style.width = cssW + 'px';
  screenCanvas.style.height = cssH + 'px';
  // Pixel for pixel, the box is as wide as the screen and, when the screen is
  // taller than the box, its scroll bar.
  const box = $('screen-box');
  box.style.minWidth = zoom === 'fit' ? '' : (cssW + 2 + (cssH + 2 > box.clientHeight ? 16 : 0)) + 'px';
  screenCanvas.width = Math.round(cssW * dpr);
  screenCanvas.height = Math.round(cssH * dpr);
  $('screen-info').textContent = screenW + ' × ' + screenH + (scale === 1 ? ' at 1:1' : ' at ' + scale.toFixed(2) + ':1');
  draw();
}
window.addEventListener('resize', layout);

// The screen as shown: smooth when drawn smaller, crisp pixels otherwise; the
// backlight dims it; the fingers drawn over it.
let backlight = 1, panelKeys = [];
function draw() {
  if (!fullCtx) return;
  const w = screenCanvas.width, h = screenCanvas.height;
  screenCtx.imageSmoothingEnabled = w < screenW;
  screenCtx.imageSmoothingQuality = 'high';
  screenCtx.drawImage(full, 0, 0, w, h);
  if (backlight < 1) {
    screenCtx.fillStyle = 'rgba(0,0,0,' + (1 - backlight).toFixed(3) + ')';
    screenCtx.fillRect(0, 0, w, h);
  }
  const sx = w / screenW, sy = h / screenH;
  if (panelKeys.length && $('show-panel-keys').checked) {
    screenCtx.lineWidth = 2;
    for (const k of panelKeys) {
      screenCtx.strokeStyle = k.from === 'panel' ? '#00e5ff' : '#ffab40';
      screenCtx.strokeRect(k.x * sx + 1, k.y * sy + 1, k.w * sx - 2, k.h * sy - 2);
    }
  }
  for (const [f, p] of Object.entries(fingers)) {
    if (!p) continue;
    screenCtx.beginPath();
    screenCtx.arc((p.x + 0.5) * sx, (p.y + 0.5) * sy, 9 * (window.devicePixelRatio || 1), 0, 2 * Math.PI);
    screenCtx.fillStyle = f === '0' ? 'rgba(255,82,82,0.8)' : 'rgba(68,138,255,0.8)';
    screenCtx.fill();
    screenCtx.strokeStyle = '#fff';
    screenCtx.lineWidth = 1.5;
    screenCtx.stroke();
  }
}

// ------------------------------------------------------------------ touch

// Touch requests go one after the other, in order; a move waiting to be sent
// is replaced by a newer one of the same finger.
const touchQueue = [];
let touchBusy = false;
const fingers = {0: null, 1: null};  // where each finger is down, as the page sent it
function touchLine(t) {
  const xy = t.type === 'up' ? '' : ' ' + t.x + ' ' + t.y;
  return (t.finger ? 'finger ' + t.finger + ' ' + t.type : 'touch-' + t.type) + xy;
}
function queueTouch(t) {
  fingers[t.finger] = t.type === 'up' ? null : {x: t.x, y: t.y};
  draw();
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
    const r = await post('/api/touch', params);
    if (r.ok) record(touchLine(t));
    reportFailure('touch-' + t.type, r);
  }
  touchBusy = false;
}

function screenPoint(e) {
  const r = screenCanvas.getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) * screenW / r.width);
  const y = Math.floor((e.clientY - r.top) * screenH / r.height);
  return {x: Math.min(screenW - 1, Math.max(0, x)), y: Math.min(screenH - 1, Math.max(0, y))};
}
const clampX = (x) => Math.min(screenW - 1, Math.max(0, Math.round(x)));
const clampY = (y) => Math.min(screenH - 1, Math.max(0, Math.round(y)));

// The mouse drives finger 0. Ctrl+click puts finger 1 down (again: moves it
// there; on it: lifts it). Shift+drag moves both: finger 1 opposite to finger
// 0, mirrored through the centre between them (a pinch); without finger 1
// down, Shift+drag puts it down mirrored through the centre of the screen.
// A second pointer of a touch screen is finger 1.
const pointers = new Map();  // pointerId -> {finger, pinch: {start, other}}
screenCanvas.addEventListener('pointerdown', (e) => {
  if (!screenW || e.button > 0) return;
  e.preventDefault();
  const p = screenPoint(e);
  if (e.ctrlKey && e.pointerType === 'mouse') {
    const f1 = fingers[1];
    const near = f1 && Math.hypot(f1.x - p.x, f1.y - p.y) < Math.max(12, 12 / scale);
    if (near) queueTouch({type: 'up', finger: 1});
    else queueTouch({type: f1 ? 'move' : 'down', finger: 1, x: p.x, y: p.y});
    return;
  }
  let finger;
  const used = new Set([...pointers.values()].map((ptr) => ptr.finger));
  if (!used.has(0)) finger = 0;
  else if (!used.has(1) && !fingers[1]) finger = 1;
  else return;
  screenCanvas.setPointerCapture(e.pointerId);
  const ptr = {finger, last: p, pinch: null};
  if (finger === 0) {
    let other = fingers[1];
    if (!other && e.shiftKey) {
      other = {x: screenW - 1 - p.x, y: screenH - 1 - p.y};
      queueTouch({type: 'down', finger: 1, x: other.x, y: other.y});
      ptr.liftOther = true;
    }
    if (other) ptr.pinch = {start: p, other: {x: other.x, y: other.y}};
  }
  pointers.set(e.pointerId, ptr);
  queueTouch({type: 'down', finger, x: p.x, y: p.y});
});
screenCanvas.addEventListener('pointermove', (e) => {
  const ptr = pointers.get(e.pointerId);
  if (!ptr) return;
  const p = screenPoint(e);
  if (p.x === ptr.last.x && p.y === ptr.last.y) return;
  ptr.last = p;
  queueTouch({type: 'move', finger: ptr.finger, x: p.x, y: p.y});
  // While Shift is held; let go of it, and finger 0 moves alone (to leave
  // the screen's menu rows before lifting, say).
  if (ptr.pinch && e.shiftKey && fingers[1]) {
    const s = ptr.pinch.start, o = ptr.pinch.other;
    queueTouch({type: 'move', finger: 1, x: clampX(o.x - (p.x - s.x)), y: clampY(o.y - (p.y - s.y))});
  } else if (ptr.pinch && fingers[1]) {
    ptr.pinch = {start: p, other: {x: fingers[1].x, y: fingers[1].y}};
  }
});
function pointerEnd(e) {
  const ptr = pointers.get(e.pointerId);
  if (!ptr) return;
  pointers.delete(e.pointerId);
  queueTouch({type: 'up', finger: ptr.finger});
  if (ptr.liftOther && fingers[1]) queueTouch({type: 'up', finger: 1});
}
screenCanvas.addEventListener('pointerup', pointerEnd);
screenCanvas.addEventListener('pointercancel', pointerEnd);

// ------------------------------------------------------------------ keys

const keyboard = new Map();  // KeyboardEvent.key -> key name
async function pressKey(name, label) {
  const r = await post('/api/key', {name});
  if (r.ok) { setStatus('pressed ' + label, false); record('key ' + name); }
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

// A group's heading in a box of state rows; returns the group's name.
function groupHeading(box, name) {
  const g = document.createElement('div');
  g.className = 'group';
  g.textContent = name;
  box.append(g);
  return name;
}

// A selector shows "custom" when the phone is in none of its choices (a
// script or the command box set another value).
let stateRows = [];
// Events of each kind the stream has brought, so that an answer to the page's
// own request that the stream has overtaken is not shown over newer news.
const streamed = {state: 0, lists: 0};

function renderState(rows) {
  const box = $('state');
  // A selector the operator has open keeps its choice; the others follow the
  // phone, so a change made elsewhere (a script, the command box) still shows.
  const focused = box.contains(document.activeElement) && document.activeElement.tagName === 'SELECT'
      ? document.activeElement : null;
  const sameRows = box.childElementCount > 0 && rows.length === stateRows.length &&
      rows.every((r, i) => r.id === stateRows[i].id && r.choices.join('\n') === stateRows[i].choices.join('\n'));
  const follow = (control, row) => {
    if (!control || control.tagName !== 'SELECT' || control === focused) return;
    control.value = row.current >= 0 ? String(row.current) : 'custom';
    const cmd = $('state-cmd-' + row.id);
    if (cmd) cmd.textContent = row.current >= 0 ? row.commands[row.current] : '';
  };
  if (sameRows || focused) {
    if (sameRows) stateRows = rows;
    for (const row of rows) follow($('state-' + row.id), row);
    return;
  }
  stateRows = rows;
  box.replaceChildren();
  // The rows of a group together, the groups in the order they first come.
  const order = [...new Set(rows.map((r) => r.group))];
  const grouped = order.flatMap((g) => rows.filter((r) => r.group === g));
  let group = null;
  for (const row of grouped) {
    if (row.group !== group) group = groupHeading(box, row.group);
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
      const custom = new Option('custom', 'custom');
      custom.disabled = true;
      control.add(custom);
      control.addEventListener('change', () => setState(row, Number(control.value)));
    }
    control.id = 'state-' + row.id;
    // The script command the choice runs, to copy into a script.
    const cmd = document.createElement('code');
    cmd.className = 'cmd';
    cmd.id = 'state-cmd-' + row.id;
    cmd.textContent = row.choices.length === 1 ? row.commands[0] : '';
    box.append(label, control, cmd);
    follow(control, row);
  }
}
async function setState(row, choice) {
  const r = await post('/api/state', {id: row.id, choice});
  if (r.ok) {
    setStatus(row.label + ': ' + row.choices[choice], false);
    for (const line of row.commands[choice].split('\n')) record(line);
  } else {
    reportFailure(row.label, r);
  }
  document.activeElement.blur();
  // An answer that the stream has overtaken is older than what it brought.
  const seen = streamed.state;
  try {
    const rows = await getJson('/api/state');
    if (seen === streamed.state) renderState(rows);
  } catch (e) { /* the stream brings it */ }
}

// Controls of numbers: a slider and a number a field; a change runs the
// control's command line with the numbers put in.
function valueLine(row, values) {
  return row.command.replace(/\{(\d)\}/g, (m, i) => String(values[Number(i)]));
}
let valueIds = '';
function renderValues(rows) {
  const box = $('values');
  const ids = rows.map((r) => r.id + ':' + r.fields.length).join(',');
  const focused = box.contains(document.activeElement) ? document.activeElement : null;
  if (ids !== valueIds) {
    valueIds = ids;
    box.replaceChildren();
    let group = null;
    for (const row of rows) {
      if (row.group !== group) group = groupHeading(box, row.group);
      const label = document.createElement('label');
      label.textContent = row.label;
      const fields = document.createElement('div');
      fields.className = 'fields';
      const cmd = document.createElement('code');
      cmd.className = 'cmd';
      cmd.id = 'value-cmd-' + row.id;
      row.fields.forEach((f, i) => {
        const line = document.createElement('div');
        line.className = 'field';
        const range = document.createElement('input');
        range.type = 'range';
        const num = document.createElement('input');
        num.type = 'number';
        for (const el of [range, num]) {
          el.min = f.min; el.max = f.max; el.step = f.step;
          el.dataset.field = i;
          el.setAttribute('aria-label', row.label + ' ' + f.label);
        }
        range.id = 'value-' + row.id + '-' + i + '-range';
        num.id = 'value-' + row.id + '-' + i;
        range.addEventListener('input', () => { num.value = range.value; });
        const send = (el) => {
          if (el === range) num.value = range.value; else range.value = num.value;
          setValue(row, fields);
        };
        range.addEventListener('change', () => send(range));
        num.addEventListener('change', () => send(num));
        const name = document.createElement('span');
        name.textContent = f.label;
        line.append(name, range, num);
        fields.append(line);
      });
      label.htmlFor = 'value-' + row.id + '-0';
      box.append(label, fields, cmd);
    }
  }
  // The values the phone has, except in the field being edited.
  for (const row of rows) {
    row.fields.forEach((f, i) => {
      for (const id of ['value-' + row.id + '-' + i, 'value-' + row.id + '-' + i + '-range']) {
        const el = $(id);
        if (el && el !== focused) el.value = f.value;
      }
    });
    $('value-cmd-' + row.id).textContent = valueLine(row, row.fields.map((f) => f.value));
  }
}
async function setValue(row, fields) {
  const values = Array.from(fields.querySelectorAll('input[type=number]')).map((el) => Math.round(Number(el.value)));
  const r = await post('/api/value', {id: row.id, v: values.join(',')});
  const line = valueLine(row, values);
  if (r.ok) { setStatus(row.label + ': ' + values.join(' '), false); record(line); }
  else reportFailure(row.label, r);
  $('value-cmd-' + row.id).textContent = line;
  // Done with the field: from now on it follows the phone again.
  if (fields.contains(document.activeElement)) document.activeElement.blur();
}

// Controls of a list of items (satellites, access points, devices): a line of
// fields an item with a button that removes it, and a button that adds one;
// each change sets the whole list on the phone. A list the operator is
// editing keeps what is typed; the others follow the phone.
function renderLists(rows) {
  const box = $('lists');
  const focused = box.contains(document.activeElement) ? document.activeElement : null;
  const order = rows.map((r) => r.id).join(',');
  if (box.dataset.order !== order) {
    box.dataset.order = order;
    box.replaceChildren();
    let group = null;
    for (const row of rows) {
      if (row.group !== group) group = groupHeading(box, row.group);
      const list = document.createElement('div');
      list.className = 'list';
      list.id = 'list-' + row.id;
      box.append(list);
    }
  }
  for (const row of rows) {
    const list = $('list-' + row.id);
    if (focused && list.contains(focused)) continue;
    fillList(list, row, row.items);
  }
}
function fillList(list, row, items) {
  list.replaceChildren();
  const label = document.createElement('div');
  label.textContent = row.label;
  list.append(label);
  items.forEach((item, n) => {
    const line = document.createElement('div');
    line.className = 'item';
    row.fields.forEach((f, k) => {
      const input = document.createElement('input');
      input.type = f.number ? 'number' : 'text';
      if (f.number) { input.min = f.min; input.max = f.max; input.step = 'any'; }
      input.value = item[k];
      input.id = 'list-' + row.id + '-' + n + '-' + k;
      input.setAttribute('aria-label', row.label + ' ' + (n + 1) + ' ' + f.label);
      input.title = f.label;
      input.addEventListener('change', () => setList(row, list, null));
      line.append(input);
    });
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = '×';
    remove.title = 'remove';
    remove.id = 'list-' + row.id + '-' + n + '-remove';
    remove.addEventListener('click', () => setList(row, list, (all) => all.splice(n, 1)));
    line.append(remove);
    list.append(line);
  });
  const add = document.createElement('button');
  add.type = 'button';
  add.textContent = 'add';
  add.id = 'list-' + row.id + '-add';
  add.addEventListener('click', () => setList(row, list, (all) => all.push(row.fields.map((f) => f.initial))));
  const cmd = document.createElement('code');
  cmd.className = 'cmd';
  cmd.id = 'list-cmd-' + row.id;
  cmd.textContent = row.commands.join('\n');
  list.append(add, cmd);
}
async function setList(row, list, change) {
  const items = [...list.querySelectorAll('.item')].map((line) => [...line.querySelectorAll('input')].map((i) => i.value.trim()));
  if (change) change(items);
  const r = await post('/api/list', {id: row.id, items: items.map((i) => i.join(',')).join(';')});
  if (r.ok) setStatus(row.label + ': ' + items.length + (items.length === 1 ? ' item' : ' items'), false);
  else reportFailure(row.label, r);
  if (list.contains(document.activeElement)) document.activeElement.blur();
  const seen = streamed.lists;
  try {
    const rows = await getJson('/api/lists');
    const now = rows.find((x) => x.id === row.id);
    if (r.ok) for (const line of now ? now.commands : []) record(line);
    if (now && seen === streamed.lists) fillList(list, now, now.items);
  } catch (e) { /* the stream brings it */ }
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

// The live log keeps the newest 5000 lines; a search runs on the server over
// the whole log (case does not matter; optionally an extended regular
// expression) and shows its matches instead until it is cleared.
const kLogKeep = 5000;
let logNext = 0, logTotal = 0, found = null;
function logCount() {
  const shown = $('log').childElementCount;
  $('log-count').textContent = found
    ? found.matches + ' of ' + found.total + ' lines match' + (found.lines.length < found.matches ? ' (the last ' + found.lines.length + ' shown)' : '')
    : shown < logTotal ? 'last ' + shown + ' of ' + logTotal + ' lines' : logTotal + ' lines';
}
function appendLog(first, lines, total) {
  const log = $('log');
  // A stream opened again sends lines this page has already.
  const skip = Math.max(0, logNext - first);
  lines = lines.slice(skip);
  const frag = document.createDocumentFragment();
  for (const text of lines) {
    const div = document.createElement('div');
    div.textContent = text;
    frag.append(div);
  }
  log.append(frag);
  logNext = Math.max(logNext, first + skip + lines.length);
  logTotal = Math.max(logTotal, total || logNext);
  while (log.childElementCount > kLogKeep) log.firstElementChild.remove();
  if ($('log-follow').checked && !found) log.scrollTop = log.scrollHeight;
  logCount();
}
let searchTimer = null, searchSeq = 0;
async function searchLog() {
  const q = $('log-filter').value;
  const seq = ++searchSeq;
  if (!q) {
    found = null;
    $('log-found').hidden = true;
    $('log').hidden = false;
    $('log-filter').classList.remove('error');
    if ($('log-follow').checked) $('log').scrollTop = $('log').scrollHeight;
    logCount();
    return;
  }
  const params = new URLSearchParams({q, regex: $('log-regex').checked ? '1' : '0'});
  const r = await fetch('/api/log?' + params, {headers: {'X-Token': token}});
  if (seq !== searchSeq) return;  // a newer search is on its way
  const d = await r.json();
  if (!r.ok) {
    $('log-filter').classList.add('error');
    $('log-count').textContent = d.answer;
    return;
  }
  $('log-filter').classList.remove('error');
  found = d;
  const box = $('log-found');
  box.replaceChildren(...d.lines.map((t) => { const div = document.createElement('div'); div.textContent = t; return div; }));
  $('log').hidden = true;
  box.hidden = false;
  if ($('log-follow').checked) box.scrollTop = box.scrollHeight;
  logCount();
}
function searchSoon() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(searchLog, 250);
}
$('log-filter').addEventListener('input', searchSoon);
$('log-regex').addEventListener('change', searchSoon);
// While following, a search shows new matches as lines come.
setInterval(() => { if (found && $('log-follow').checked && logTotal > found.total) searchLog(); }, 2000);

// ------------------------------------------------------------------ command box

const history = [];
let historyAt = 0;
function showAnswer(line, r) {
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
}
$('command-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const input = $('command');
  const line = input.value.trim();
  if (!line) return;
  history.push(line);
  historyAt = history.length;
  input.value = '';
  const r = await post('/api/command', null, line);
  if (r.ok && r.answer === 'ok') record(line);
  showAnswer(line, r);
});
$('command').addEventListener('keydown', (e) => {
  if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
  e.preventDefault();
  historyAt = Math.max(0, Math.min(history.length, historyAt + (e.key === 'ArrowUp' ? -1 : 1)));
  e.target.value = history[historyAt] || '';
});

// ------------------------------------------------------------------ screenshot and recording

$('screenshot').addEventListener('click', (e) => {
  e.target.blur();
  const a = document.createElement('a');
  a.href = withToken('/api/screen.png?download=1');
  a.download = 'screen.png';
  document.body.append(a);
  a.click();
  a.remove();
});
$('record').addEventListener('click', (e) => {
  e.target.blur();
  if (!recording) {
    recording = [];
    recordedStart = false;
    recordedAt = performance.now();
    e.target.textContent = 'Stop recording';
    e.target.classList.add('on');
    setStatus('recording: touches, keys, state and commands', false);
    return;
  }
  // Without a start of its own, the replay starts the phone and waits for the
  // root menu, where a fresh phone is when a recording begins; at the end it
  // waits for the last writes.
  const head = recordedStart ? [] : ['# the phone started, at its root menu, as when the recording began', 'start',
    'wait-log "uishow menu_change=0,page_shown=0" 30000'];
  const tail = ['sleep 1000', 'wait-stable 500 20000'];
  const text = '# recorded in the browser view; replay with factorytest-sim --script FILE\n' +
      head.concat(recording, tail).join('\n') + '\n';
  recording = null;
  e.target.textContent = 'Record';
  e.target.classList.remove('on');
  $('recorded').value = text;
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], {type: 'text/plain'}));
  a.download = 'session.sim';
  document.body.append(a);
  a.click();
  a.remove();
  setStatus('recording saved as session.sim', false);
});

// ------------------------------------------------------------------ outputs and phone state

function setOutput(id, text, on) {
  const el = $(id);
  el.querySelector('b').textContent = text;
  el.classList.toggle('on', !!on);
}
function renderOutputs(o) {
  const max = o.backlight_max > 0 ? o.backlight_max : 255;
  const level = o.backlight < 0 ? 1 : Math.min(1, o.backlight / max);
  // The image as the panel shows it: a dark backlight leaves a faint image.
  const next = 0.08 + 0.92 * level;
  screenCanvas.dataset.backlight = o.backlight;
  setOutput('out-backlight', o.backlight < 0 ? '–' : o.backlight + '/' + max, o.backlight > 0);
  setOutput('out-keypad', o.keypad < 0 ? '–' : o.keypad > 0 ? 'on (' + o.keypad + ')' : 'off', o.keypad > 0);
  setOutput('out-vibrator', o.vibrator > 0 ? 'on (' + o.vibrator + ' ms)' : 'off', o.vibrator > 0);
  const c = (v) => Math.max(0, Math.min(255, v));
  const lit = o.red > 0 || o.green > 0 || o.blue > 0;
  $('out-led').querySelector('.led').style.background = lit ? 'rgb(' + c(o.red) + ',' + c(o.green) + ',' + c(o.blue) + ')' : '#000';
  setOutput('out-led', lit ? [o.red > 0 ? 'red' : '', o.green > 0 ? 'green' : '', o.blue > 0 ? 'blue' : ''].filter(Boolean).join('+') : 'off', lit);
  setOutput('out-flash', o.flash > 0 ? 'on' : 'off', o.flash > 0);
  setOutput('out-audio', o.audio, o.audio !== 'off');
  const phase = $('phase');
  phase.textContent = 'phone: ' + o.phone;
  phase.dataset.phase = o.phone;
  phase.classList.toggle('stopped', !o.phone.startsWith('running'));
  $('start').hidden = o.phone !== 'not started' && o.phone !== 'stopped';
  if (next !== backlight) { backlight = next; draw(); }
}
$('start').addEventListener('click', async (e) => {
  e.target.blur();
  const r = await post('/api/command', null, 'start');
  if (r.ok && r.answer === 'ok') record('start');
  showAnswer('start', r);
});

// ------------------------------------------------------------------ start

async function start() {
  if (!token) {
    $('connection').textContent = 'open the address with the token that factorytest-sim printed';
    $('connection').classList.add('error');
    return;
  }
  let info;
  try { info = await getJson('/api/info'); } catch (e) {
    $('connection').textContent = 'factorytest-sim refused the address (wrong token?)';
    $('connection').classList.add('error');
    return;
  }
  screenW = info.width;
  screenH = info.height;
  full.width = screenW;
  full.height = screenH;
  fullCtx = full.getContext('2d');
  fullImage = fullCtx.createImageData(screenW, screenH);
  for (let i = 3; i < fullImage.data.length; i += 4) fullImage.data[i] = 255;
  screenCanvas.dataset.width = screenW;
  screenCanvas.dataset.height = screenH;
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
  $('zoom').addEventListener('change', (e) => { e.target.blur(); layout(); });
  $('show-panel-keys').addEventListener('change', async (e) => {
    e.target.blur();
    if (e.target.checked) {
      try { panelKeys = await getJson('/api/panel-keys'); } catch (err) { panelKeys = []; }
    }
    draw();
  });
  layout();
  const events = new EventSource(withToken('/api/events'));
  const connection = (text, isError) => {
    $('connection').textContent = text;
    $('connection').classList.toggle('error', isError);
  };
  events.addEventListener('open', () => connection('connected', false));
  events.addEventListener('error', () => connection('no connection to factorytest-sim (stopped?); retrying', true));
  events.addEventListener('outputs', (e) => renderOutputs(JSON.parse(e.data)));
  events.addEventListener('frame', (e) => applyFrame(JSON.parse(e.data)));
  events.addEventListener('log', (e) => { const d = JSON.parse(e.data); appendLog(d.first, d.lines, d.total); });
  events.addEventListener('results', (e) => renderResults(JSON.parse(e.data)));
  events.addEventListener('state', (e) => { streamed.state++; renderState(JSON.parse(e.data)); });
  events.addEventListener('values', (e) => renderValues(JSON.parse(e.data)));
  events.addEventListener('lists', (e) => { streamed.lists++; renderLists(JSON.parse(e.data)); });
}
start();
