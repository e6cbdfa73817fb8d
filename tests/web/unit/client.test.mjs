// Unit tests of the page scripts api.js and map.js, loaded into a small
// window stand-in (storage, fetch, canvas) with node's vm module.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../web');

// A window with local storage and a scripted fetch; `answers` maps a path to
// {status, body} (body text), and every request is recorded.
function makeWindow({ answers = {}, dpr } = {}) {
  const store = new Map();
  const requests = [];
  const win = {
    devicePixelRatio: dpr,
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
      removeItem: (k) => store.delete(k),
    },
    fetch: async (url, opts = {}) => {
      requests.push({ url, opts });
      const a = answers[url] || { status: 404, body: '{"error": "NOT_FOUND"}' };
      if (a.throws) throw new TypeError(a.throws);
      return {
        status: a.status,
        json: async () => JSON.parse(a.body),
      };
    },
  };
  win.window = win;
  const ctx = vm.createContext(win);
  for (const f of ['api.js', 'map.js']) {
    vm.runInContext(readFileSync(path.join(WEB, f), 'utf8'), ctx, { filename: f });
  }
  return { win, store, requests };
}

// A canvas whose 2D context records the strokes and texts drawn on it.
function makeCanvas(w = 500, h = 380) {
  const log = [];
  const state = { transform: null };
  const ctx = {
    strokeStyle: '', fillStyle: '', lineWidth: 1, font: '10px sans-serif', textAlign: 'start',
    setTransform: (...a) => { state.transform = a; },
    fillRect: (...a) => log.push({ op: 'fillRect', args: a, fill: ctx.fillStyle }),
    beginPath: () => { ctx._path = []; },
    moveTo: (x, y) => ctx._path.push([x, y]),
    lineTo: (x, y) => ctx._path.push([x, y]),
    arc: (x, y, r) => log.push({ op: 'arc', args: [x, y, r] }),
    stroke: () => log.push({ op: 'stroke', path: ctx._path, style: ctx.strokeStyle, width: ctx.lineWidth }),
    fill: () => log.push({ op: 'fill', fill: ctx.fillStyle }),
    fillText: (t, x, y) => log.push({ op: 'text', text: t, x, y, font: ctx.font, fill: ctx.fillStyle }),
    measureText: (t) => ({ width: t.length * 4.5 }),
  };
  const listeners = {};
  const cv = {
    clientWidth: w, clientHeight: h, width: 300, height: 150,
    getContext: () => ctx,
    addEventListener: (ev, fn) => { listeners[ev] = fn; },
    getBoundingClientRect: () => ({ left: 10, top: 20, width: w, height: h }),
  };
  return { cv, log, state, listeners };
}

const BOUNDS = [39.16, -77.21, 39.19, -77.18];
function mapData(edges, nodes) {
  return JSON.stringify({ bounds: BOUNDS, nodes: nodes || [[39.17, -77.2], [39.18, -77.19]], edges: edges || [] });
}

async function viewWith(opts = {}) {
  const env = makeWindow({ answers: { '/api/mapdata': { status: 200, body: mapData(opts.edges, opts.nodes) } }, dpr: opts.dpr });
  await env.win.CVMap.loadData();
  const canvas = makeCanvas(opts.w, opts.h);
  const view = new env.win.CVMap.View(canvas.cv);
  return { ...env, ...canvas, view };
}

const close = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) < eps, `${a} !~ ${b}`);

describe('CV.money', () => {
  test('formats cents as dollars with two decimals and no separators', () => {
    const { win } = makeWindow();
    const cases = [[0, '$0.00'], [5, '$0.05'], [1299, '$12.99'], [123456, '$1234.56'], [undefined, '$0.00'], [null, '$0.00']];
    for (const [c, want] of cases) assert.equal(win.CV.money(c), want, `money(${c})`);
  });
});

describe('CV.esc', () => {
  test('escapes the five markup characters in one pass and nothing else', () => {
    const { win } = makeWindow();
    const cases = [
      [null, ''], [undefined, ''], [0, '0'], [4.5, '4.5'],
      [`<img src=x onerror="a('b')">&`, '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;'],
      ['&lt;', '&amp;lt;'], ['Zoë · → — ★', 'Zoë · → — ★'],
    ];
    for (const [s, want] of cases) assert.equal(win.CV.esc(s), want, `esc(${s})`);
  });
});

describe('CV.call and the token slot', () => {
  test('sends the bearer token and a JSON body, also for an empty object', async () => {
    const { win, requests } = makeWindow({ answers: { '/api/x': { status: 201, body: '{"ok": true}' } } });
    win.CV.setToken('tok123');
    assert.equal(win.CV.token(), 'tok123');
    const r = await win.CV.call('/api/x', 'POST', {});
    assert.deepEqual(JSON.parse(JSON.stringify(r)), { ok: true });
    const { opts } = requests[0];
    assert.equal(opts.method, 'POST');
    assert.equal(opts.headers.Authorization, 'Bearer tok123');
    assert.equal(opts.headers['Content-Type'], 'application/json');
    assert.equal(opts.body, '{}');
  });

  test('a GET without a token carries no auth, no content type and no body', async () => {
    const { win, requests } = makeWindow({ answers: { '/api/y': { status: 200, body: '{}' } } });
    win.CV.setToken('');
    assert.equal(win.CV.token(), undefined);
    await win.CV.call('/api/y');
    const { opts } = requests[0];
    assert.equal(opts.method, 'GET');
    assert.deepEqual(Object.keys(opts.headers), []);
    assert.equal(opts.body, undefined);
  });

  test('errors carry code, status and detail; non-JSON answers count as {}', async () => {
    const { win } = makeWindow({
      answers: {
        '/a': { status: 404, body: '{"error": "NO_TRIP"}' },
        '/b': { status: 502, body: '<html>bad gateway</html>' },
        '/c': { status: 403, body: '{"error": "SUBSCRIPTION_REQUIRED", "detail": "Not active.", "need": "x"}' },
        '/d': { status: 200, body: '' },
        '/e': { throws: 'Failed to fetch' },
      },
    });
    await assert.rejects(win.CV.call('/a'), (e) => e.message === 'NO_TRIP' && e.code === 'NO_TRIP' && e.status === 404 && !('detail' in e));
    await assert.rejects(win.CV.call('/b'), (e) => e.message === 'HTTP 502' && !('code' in e) && e.status === 502);
    await assert.rejects(win.CV.call('/c'), (e) => e.code === 'SUBSCRIPTION_REQUIRED' && e.detail === 'Not active.' && !('need' in e));
    assert.deepEqual(Object.keys(await win.CV.call('/d')), []);
    await assert.rejects(win.CV.call('/e'), (e) => e.message === 'Failed to fetch' && !('code' in e) && !('status' in e));
  });

  test('setToken with nothing clears the slot', () => {
    const { win, store } = makeWindow();
    win.CV.setToken('abc');
    assert.equal(store.get('cv_token'), 'abc');
    win.CV.setToken(null);
    assert.equal(store.has('cv_token'), false);
  });

  test('CV has exactly its five members', () => {
    const { win } = makeWindow();
    assert.deepEqual(Object.keys(win.CV).sort(), ['call', 'esc', 'money', 'setToken', 'token']);
  });
});

describe('CVMap projection', () => {
  test('corners and centre of the bounds land on the canvas corners and middle', async () => {
    const { view } = await viewWith();
    const cases = [
      [[(BOUNDS[0] + BOUNDS[2]) / 2, (BOUNDS[1] + BOUNDS[3]) / 2], [250, 190]],
      [[BOUNDS[0], BOUNDS[1]], [0, 380]],
      [[BOUNDS[2], BOUNDS[3]], [500, 0]],
    ];
    for (const [[lat, lon], [x, y]] of cases) {
      const p = view.project(lat, lon);
      close(p[0], x, 1e-6); close(p[1], y, 1e-6);
    }
  });

  test('unproject inverts project, and a click reports the point under the pointer', async () => {
    const { view, listeners } = await viewWith();
    const [lat, lon] = view.unproject(...view.project(39.1712, -77.1934));
    close(lat, 39.1712); close(lon, -77.1934);
    const got = [];
    listeners.click({ clientX: 10 + 250, clientY: 20 + 190 }); // no handler yet: ignored
    view.onClick = (a, b) => got.push([a, b]);
    listeners.click({ clientX: 10 + 250, clientY: 20 + 190 });
    assert.equal(got.length, 1);
    close(got[0][0], 39.175); close(got[0][1], -77.195);
  });
});

describe('CVMap fitPoints', () => {
  test('pads a single point by the minimum span and resets zoom', async () => {
    const { view } = await viewWith();
    view.zoom = 3;
    view.fitPoints([[39.17, -77.19]]);
    const want = [39.17 - 0.004, -77.19 - 0.005, 39.17 + 0.004, -77.19 + 0.005];
    view.bounds.forEach((v, i) => close(v, want[i]));
    assert.deepEqual([...view.center], [39.17, -77.19]);
    assert.equal(view.zoom, 1);
  });

  test('pads two points by 60 % of their spans and centres on their box', async () => {
    const { view } = await viewWith();
    view.fitPoints([[39.17, -77.2], [39.18, -77.18]]);
    const want = [39.17 - 0.006, -77.2 - 0.012, 39.18 + 0.006, -77.18 + 0.012];
    view.bounds.forEach((v, i) => close(v, want[i]));
    close(view.center[0], 39.175); close(view.center[1], -77.19);
  });

  test('an empty list changes nothing', async () => {
    const { view } = await viewWith();
    const before = JSON.stringify([view.bounds, view.center, view.zoom]);
    view.fitPoints([]);
    assert.equal(JSON.stringify([view.bounds, view.center, view.zoom]), before);
  });
});

describe('CVMap draw', () => {
  test('sizes the backing store in device pixels and draws in CSS pixels', async () => {
    const { view, cv, state } = await viewWith({ dpr: 2 });
    view.draw();
    assert.deepEqual([cv.width, cv.height], [1000, 760]);
    assert.deepEqual(state.transform, [2, 0, 0, 2, 0, 0]);
  });

  test('strokes each visible edge twice in its class style and skips edges beyond the margin', async () => {
    // Node x positions: lon -77.21 is x=0, 0.03° of lon spans 500 px.
    const lonAt = (x) => -77.21 + (x / 500) * 0.03;
    const nodes = [[39.17, lonAt(-60)], [39.18, lonAt(-60)], [39.17, lonAt(560)], [39.175, lonAt(250)]];
    const edges = [
      [0, 1, 'Left Rd', 'secondary', 10], // both ends 60 px left: skipped
      [0, 2, 'Across Rd', 'secondary', 10], // left to right: drawn
      [2, 3, 'Mid Rd', 'tertiary', 10],
      [3, 0, 'Lane', 'residential', 10],
    ];
    const { view, log } = await viewWith({ edges, nodes });
    view.draw();
    const strokes = log.filter((l) => l.op === 'stroke').map((s) => [s.style, s.width]);
    assert.deepEqual(strokes, [
      ['#ffffff', 4], ['rgba(120,120,110,0.35)', 0.5],
      ['#fdfdf5', 3], ['rgba(120,120,110,0.35)', 0.5],
      ['#f7f7ee', 2], ['rgba(120,120,110,0.35)', 0.5],
    ]);
  });

  test('keeps the road layer between draws and rebuilds it when the size or the area changes', async () => {
    const env = await viewWith({ edges: [[0, 1, 'Rd', 'tertiary', 10]] });
    const layers = [];
    env.win.document = {
      createElement: () => { const c = makeCanvas(); layers.push(c); return c.cv; },
    };
    const blits = () => env.log.filter((l) => l.op === 'drawImage').length;
    env.cv.getContext().drawImage = (img, x, y) => env.log.push({ op: 'drawImage', img, x, y });
    const roadStrokes = () => layers.flatMap((l) => l.log).filter((l) => l.op === 'stroke').length;
    env.view.draw();
    env.view.draw();
    assert.equal(layers.length, 1);
    assert.equal(roadStrokes(), 2, 'roads painted once for two draws');
    assert.equal(blits(), 2);
    assert.equal(env.log.filter((l) => l.op === 'stroke').length, 0, 'no road strokes on the visible canvas');
    env.cv.clientWidth = 640;
    env.view.draw();
    assert.equal(roadStrokes(), 4, 'a new width repaints the roads');
    assert.equal(layers[0].cv.width, 640);
    env.view.fitPoints([[39.17, -77.2]]);
    env.view.draw();
    assert.equal(roadStrokes(), 6, 'a new area repaints the roads');
  });

  test('draws markers by kind with labels, and the attribution on a backing as wide as its text', async () => {
    const { view, log } = await viewWith();
    view.markers = [
      { lat: 39.175, lon: -77.195, kind: 'car', label: 'You' },
      { lat: 39.175, lon: -77.195, kind: 'pickup', label: '' },
      { lat: 39.175, lon: -77.195, kind: 'spaceship', label: 'Only label' },
      { lat: null, lon: -77.195, kind: 'drop', label: 'Hidden' },
    ];
    view.draw();
    const texts = log.filter((l) => l.op === 'text').map((t) => [t.text, t.font]);
    assert.deepEqual(texts, [
      ['\u{1F697}', '11px sans-serif'], ['You', '10px sans-serif'],
      ['P', 'bold 10px sans-serif'],
      ['Only label', '10px sans-serif'],
      ['Map data: U.S. Census Bureau TIGER/Line', '9px sans-serif'],
    ]);
    const attr = log.filter((l) => l.op === 'text').at(-1);
    assert.deepEqual([attr.x, attr.y, attr.fill], [6, 380 - 7, '#444']);
    const backing = log.filter((l) => l.op === 'fillRect').at(-1);
    const textWidth = 'Map data: U.S. Census Bureau TIGER/Line'.length * 4.5;
    assert.equal(backing.fill, 'rgba(255,255,255,0.8)');
    assert.deepEqual(backing.args.slice(0, 2), [4, 380 - 18]);
    assert.equal(backing.args[3], 14);
    assert.ok(backing.args[2] >= textWidth + 2, 'backing covers the text from x=6');
  });
});
