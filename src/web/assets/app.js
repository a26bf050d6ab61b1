'use strict';
// The page only reads: one event stream from the program, nothing is ever sent back.
(function () {
  const STALE_MS = 3000;  // three control ticks without a word: the program does not answer
  const MAX_ROWS = 2880;  // beyond this the graph's buckets are merged in pairs
  const NAMES = ['ав. ТСА', 'ав. Конденсатор', 'д. Колонна', 'д. Куб', 'д. Брага', 'д. №6'];
  const OUT = { valve0: 0x0400, valve1: 0x0004, valve2: 0x0008, valve3: 0x0010, mashmax: 0x0040, mashmin: 0x0080, pin6: 0x0100 };
  const $ = (id) => document.getElementById(id);
  let colors = ['#ffffff', '#c0c0c0', '#008000', '#d20069', '#ff0000', '#008040', '#0080ff', '#0080c0', '#12e012'];
  let history = { step: 1, rows: [] };
  let lastWord = 0;
  let source = null;
  let drawPending = false;

  function setOnline(on) {
    document.body.classList.toggle('offline', !on);
    $('link').textContent = on ? 'На связи' : 'Нет связи с программой';
  }
  function alive() { lastWord = Date.now(); setOnline(true); }
  setInterval(() => { if (Date.now() - lastWord > STALE_MS) setOnline(false); }, 500);

  function text(id, t) { const e = $(id); if (e.textContent !== t) e.textContent = t; }
  function bareMode(m) { return m.length >= 2 && m[0] === "'" && m[m.length - 1] === "'" ? m.slice(1, -1) : m; }

  function applyState(s) {
    if (!s.points) return;
    s.points.forEach((t, i) => text('t' + (i + 1), t || '—'));
    ['col1', 'col2', 'col3'].forEach((c, i) => text(c + '-state', s.columns[i].state));
    text('col1-mode', bareMode(s.col1.mode) || '—');
    text('col1-text', s.col1.text);
    text('col1-pwm', s.col1.pwm || '—');
    text('col1-volume1', s.col1.volume1 || '—');
    text('col1-volume2', s.col1.volume2 || '—');
    for (const k in OUT) $('out-' + k).classList.toggle('on', (s.output & OUT[k]) !== 0);
    $('alarm').hidden = !s.alarm;
    document.body.classList.toggle('alarmed', !!s.alarm);
    if (s.colors && s.colors.join() !== colors.join()) { colors = s.colors; legend(); redraw(); }
  }

  function logLine(l) {
    const li = document.createElement('li');
    li.dataset.level = String(l.level);
    li.textContent = '[' + l.time + ']  ' + l.text;
    return li;
  }
  function setLog(lines) {
    const ol = $('log');
    ol.replaceChildren(...lines.map(logLine));
    ol.scrollTop = ol.scrollHeight;
  }
  function addLog(l) {
    const ol = $('log');
    ol.appendChild(logLine(l));
    while (ol.children.length > 50) ol.removeChild(ol.firstChild);
    ol.scrollTop = ol.scrollHeight;
  }

  function addSample(a) {
    const rows = history.rows, step = history.step, last = rows[rows.length - 1];
    if (last && a[0] >= last[0] && a[0] - last[0] < step) {
      for (let i = 0; i < 6; i++) {
        const t = a[i + 1];
        if (t === -2000) continue;
        if (last[1 + 2 * i] === null || t < last[1 + 2 * i]) last[1 + 2 * i] = t;
        if (last[2 + 2 * i] === null || t > last[2 + 2 * i]) last[2 + 2 * i] = t;
      }
    } else {
      const row = [a[0]];
      for (let i = 0; i < 6; i++) { const t = a[i + 1] === -2000 ? null : a[i + 1]; row.push(t, t); }
      rows.push(row);
    }
    if (rows.length > MAX_ROWS) merge();
    redraw();
  }
  function merge() {
    const out = [];
    for (let i = 0; i < history.rows.length; i += 2) {
      const a = history.rows[i], b = history.rows[i + 1];
      if (!b) { out.push(a); break; }
      const r = [a[0]];
      for (let k = 0; k < 6; k++) {
        const lo = [a[1 + 2 * k], b[1 + 2 * k]].filter((v) => v !== null);
        const hi = [a[2 + 2 * k], b[2 + 2 * k]].filter((v) => v !== null);
        r.push(lo.length ? Math.min(...lo) : null, hi.length ? Math.max(...hi) : null);
      }
      out.push(r);
    }
    history.rows = out;
    history.step *= 2;
  }

  function legend() {
    const el = $('legend');
    el.replaceChildren(...NAMES.map((n, i) => {
      const s = document.createElement('span');
      const sw = document.createElement('i');
      sw.style.background = colors[3 + i];
      s.append(sw, n);
      return s;
    }));
  }
  function redraw() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => { drawPending = false; draw(); });
  }
  function two(n) { return (n < 10 ? '0' : '') + n; }
  function draw() {
    const c = $('graph');
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(c.clientWidth * dpr)), h = Math.max(1, Math.round(c.clientHeight * dpr));
    if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    const W = w / dpr, H = h / dpr, left = 36, bottom = 18, top = 6, right = 6;
    g.fillStyle = colors[0];
    g.fillRect(0, 0, W, H);
    const rows = history.rows;
    let lo = Infinity, hi = -Infinity;
    for (const r of rows) for (let k = 1; k < 13; k++) if (r[k] !== null) { lo = Math.min(lo, r[k]); hi = Math.max(hi, r[k]); }
    if (lo === Infinity) { lo = 100; hi = 1000; }
    lo = Math.floor(lo / 50) * 50; hi = Math.ceil(hi / 50) * 50;
    if (hi - lo < 100) hi = lo + 100;
    const t0 = rows.length ? rows[0][0] : 0;
    const t1 = Math.max(t0 + 600, rows.length ? rows[rows.length - 1][0] + history.step : 0);
    const x = (t) => left + (t - t0) / (t1 - t0) * (W - left - right);
    const y = (v) => top + (hi - v) / (hi - lo) * (H - top - bottom);
    g.strokeStyle = colors[1];
    g.fillStyle = colors[2];
    g.lineWidth = 1;
    g.font = '11px sans-serif';
    const stepT = (hi - lo) / 50 > 8 ? 100 : 50;
    for (let v = lo; v <= hi; v += stepT) {
      g.beginPath(); g.moveTo(left, y(v)); g.lineTo(W - right, y(v)); g.stroke();
      g.fillText(String(v / 10), 2, y(v) + 4);
    }
    const spanMin = (t1 - t0) / 60, every = [5, 10, 15, 30, 60, 120, 180, 240].find((m) => spanMin / m <= Math.max(2, (W - left) / 70)) || 360;
    for (let t = Math.ceil(t0 / (every * 60)) * every * 60; rows.length && t <= t1; t += every * 60) {
      g.beginPath(); g.moveTo(x(t), top); g.lineTo(x(t), H - bottom); g.stroke();
      const d = ((t % 86400) + 86400) % 86400;
      g.fillText(two(Math.floor(d / 3600)) + ':' + two(Math.floor(d / 60) % 60), x(t) - 14, H - 4);
    }
    g.strokeRect(left, top, W - left - right, H - top - bottom);
    for (let k = 0; k < 6; k++) {
      g.strokeStyle = colors[3 + k];
      g.lineWidth = 1.5;
      for (const side of [1, 2]) {
        g.beginPath();
        let pen = false;
        for (const r of rows) {
          const v = r[side + 2 * k];
          if (v === null) { pen = false; continue; }
          if (pen) g.lineTo(x(r[0]), y(v)); else g.moveTo(x(r[0]), y(v));
          pen = true;
        }
        g.stroke();
      }
    }
  }

  function connect() {
    source = new EventSource('/events');
    source.addEventListener('state', (e) => { applyState(JSON.parse(e.data)); alive(); });
    source.addEventListener('tick', alive);
    source.addEventListener('logs', (e) => setLog(JSON.parse(e.data)));
    source.addEventListener('log', (e) => addLog(JSON.parse(e.data)));
    source.addEventListener('history', (e) => { history = JSON.parse(e.data); redraw(); });
    source.addEventListener('sample', (e) => addSample(JSON.parse(e.data)));
    source.onerror = () => {
      setOnline(false);
      // A refusal (too many pages open) ends the stream for good: try again later.
      if (source.readyState === EventSource.CLOSED) setTimeout(connect, 5000);
    };
  }
  window.addEventListener('resize', redraw);
  legend();
  draw();
  connect();
})();
