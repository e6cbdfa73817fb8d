// Unit tests of the map view (map*.js) in node's vm module: projection in
// true proportions, moving and zooming, taps against drags, road drawing by
// class, the tile layer and the attribution.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, makeCanvas } from './fakes.mjs';

const BOUNDS = [39.16, -77.21, 39.19, -77.18];
const COS = Math.cos(39.175 * Math.PI / 180);
const close = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) < eps, `${a} !~ ${b}`);

async function viewWith(opts = {}) {
  const data = { bounds: opts.bounds || BOUNDS, nodes: opts.nodes || [[39.17, -77.2], [39.18, -77.19]], edges: opts.edges || [] };
  if (opts.attribution !== undefined) data.attribution = opts.attribution;
  const env = makeWindow({ answers: { '/api/mapdata': { status: 200, body: JSON.stringify(data) } }, dpr: opts.dpr });
  await env.win.CVMap.loadData();
  const canvas = makeCanvas(opts.w, opts.h);
  const view = new env.win.CVMap.View(canvas.cv);
  return { ...env, ...canvas, view };
}

// The longitude at x pixels of a 500-px-wide canvas showing BOUNDS whole.
const K = Math.min(500 / (0.03 * COS), 380 / 0.03);
const lonAt = (x) => -77.195 + (x - 250) / (COS * K);

describe('CVMap projection', () => {
  test('the whole box is shown letterboxed, a kilometre as long east-west as north-south', async () => {
    const cases = [
      // bounds, canvas; the box fills the height of a wide canvas and the width of a tall one
      [BOUNDS, 500, 380], [BOUNDS, 200, 380], [[10, 20, 10.01, 20.06], 500, 380],
    ];
    for (const [b, w, h] of cases) {
      const { view } = await viewWith({ bounds: b, w, h });
      const cos = Math.cos((b[0] + b[2]) / 2 * Math.PI / 180);
      const k = Math.min(w / ((b[3] - b[1]) * cos), h / (b[2] - b[0]));
      const halfW = (b[3] - b[1]) * cos * k / 2, halfH = (b[2] - b[0]) * k / 2;
      const want = [
        [[(b[0] + b[2]) / 2, (b[1] + b[3]) / 2], [w / 2, h / 2]],
        [[b[0], b[1]], [w / 2 - halfW, h / 2 + halfH]],
        [[b[2], b[3]], [w / 2 + halfW, h / 2 - halfH]],
      ];
      for (const [[lat, lon], [x, y]] of want) {
        const p = view.project(lat, lon);
        close(p[0], x, 1e-6); close(p[1], y, 1e-6);
      }
      assert.ok(Math.abs(halfW * 2 - w) < 1e-6 || Math.abs(halfH * 2 - h) < 1e-6, 'one side fills the canvas');
      const east = view.project(b[0], b[1] + 0.01)[0] - view.project(b[0], b[1])[0];
      const north = view.project(b[0], b[1])[1] - view.project(b[0] + 0.01 * cos, b[1])[1];
      close(east, north, 1e-6);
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
    view.zoom = 0.3;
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

describe('CVMap moving', () => {
  test('pans by pixels, zooms about a point between the finest scale and the whole box, and shows all again', async () => {
    const { view } = await viewWith();
    view.panBy(100, -50);
    close(view.center[1], -77.195 - 100 / (COS * K)); close(view.center[0], 39.175 - 50 / K);
    const under = view.unproject(300, 200);
    view.zoomAt(2, 300, 200);
    close(view.zoom, 0.5);
    const after = view.unproject(300, 200);
    close(after[0], under[0]); close(after[1], under[1]);
    view.zoomAt(0.1, 0, 0);
    assert.equal(view.zoom, 1, 'never wider than the whole box');
    view.zoomAt(1e9, 250, 190);
    close(view.scale(), 111320 / 0.5, 1e-6);
    view.panBy(1e9, -1e9);
    assert.deepEqual([...view.center], [BOUNDS[0], BOUNDS[1]], 'the middle stays inside the box');
    view.showAll();
    assert.deepEqual([view.zoom, ...view.center], [1, 39.175, -77.195]);
  });

  test('a tap sets a point; a drag, a pinch or a right-button press does not', async () => {
    const ev = (type, id, x, y, extra = {}) => [type, { pointerId: id, pointerType: 'mouse', button: 0, clientX: 10 + x, clientY: 20 + y, ...extra }];
    const cases = [
      ['tap that wobbles within the slop', [ev('pointerdown', 1, 250, 190), ev('pointermove', 1, 253, 194), ev('pointerup', 1, 253, 194), ev('click', 1, 253, 194)], [253, 194], 0],
      ['drag', [ev('pointerdown', 1, 250, 190), ev('pointermove', 1, 270, 190), ev('pointermove', 1, 290, 190), ev('pointerup', 1, 290, 190), ev('click', 1, 290, 190)], null, 40],
      ['pinch', [ev('pointerdown', 1, 240, 190, { pointerType: 'touch' }), ev('pointerdown', 2, 260, 190, { pointerType: 'touch' }),
        ev('pointerup', 1, 240, 190), ev('pointerup', 2, 260, 190), ev('click', 2, 260, 190)], null, 0],
      ['right button, then a tap', [ev('pointerdown', 1, 250, 190, { button: 2 }), ev('pointermove', 1, 290, 190, { button: 2 }),
        ev('pointerdown', 1, 250, 190), ev('pointerup', 1, 250, 190), ev('click', 1, 250, 190)], [250, 190], 0],
    ];
    for (const [name, events, point, moved] of cases) {
      const { view, listeners } = await viewWith();
      const got = [];
      view.onClick = (lat, lon) => got.push([lat, lon]);
      const before = view.center[1];
      for (const [type, e] of events) listeners[type](e);
      close((before - view.center[1]) * COS * K, moved, 1e-6);
      if (!point) { assert.deepEqual(got, [], name); continue; }
      const want = view.unproject(...point);
      assert.equal(got.length, 1, name);
      close(got[0][0], want[0]); close(got[0][1], want[1]);
    }
  });

  test('wheel and keys zoom about the pointer or the middle; arrows pan; 0 shows all', async () => {
    const { view, listeners, cv } = await viewWith();
    const key = (k) => listeners.keydown({ key: k, target: cv, preventDefault() {} });
    const under = view.unproject(100, 100);
    listeners.wheel({ deltaY: -100, deltaMode: 0, clientX: 110, clientY: 120, preventDefault() {} });
    assert.ok(view.zoom < 1);
    const p = view.unproject(100, 100);
    close(p[0], under[0]); close(p[1], under[1]);
    listeners.wheel({ deltaY: 100, deltaMode: 0, clientX: 110, clientY: 120, preventDefault() {} });
    close(view.zoom, 1);
    key('+');
    close(view.zoom, 0.5);
    key('-');
    close(view.zoom, 1);
    key('+');
    const lon = view.center[1];
    key('ArrowRight');
    close((view.center[1] - lon) * COS * view.scale(), 500 / 8, 1e-6);
    key('0');
    assert.deepEqual([view.zoom, ...view.center], [1, 39.175, -77.195]);
  });
});

describe('CVMap draw', () => {
  test('sizes the backing store in device pixels and draws in CSS pixels', async () => {
    const { view, cv, state } = await viewWith({ dpr: 2 });
    view.draw();
    assert.deepEqual([cv.width, cv.height], [1000, 760]);
    assert.deepEqual(state.transform, [2, 0, 0, 2, 0, 0]);
  });

  test('strokes each road class as one path, minor classes first, and skips edges beyond the margin', async () => {
    const nodes = [[39.17, lonAt(-60)], [39.18, lonAt(-60)], [39.17, lonAt(560)], [39.175, lonAt(250)]];
    const edges = [
      [0, 1, 'Left Rd', 'secondary', 10], // both ends 60 px left: skipped
      [0, 2, 'Across Rd', 'secondary', 10], // left to right: drawn
      [2, 3, 'Mid Rd', 'tertiary', 10],
      [3, 0, 'Lane', 'residential', 10],
      [3, 1, 'Other Lane', 'service', 10],
    ];
    const { view, log } = await viewWith({ edges, nodes });
    view.draw();
    const strokes = log.filter((l) => l.op === 'stroke');
    assert.deepEqual(strokes.map((s) => [s.style, s.width]), [
      ['#f7f7ee', 2], ['rgba(120,120,110,0.35)', 0.5],
      ['#fdfdf5', 3], ['rgba(120,120,110,0.35)', 0.5],
      ['#ffffff', 4], ['rgba(120,120,110,0.35)', 0.5],
    ]);
    assert.deepEqual(strokes.map((s) => s.path.map((p) => p[0]).join('')), ['MLML', 'MLML', 'ML', 'ML', 'ML', 'ML']);
    close(strokes[4].path[0][1], -60, 1e-6); close(strokes[4].path[1][1], 560, 1e-6);
  });

  test('joins consecutive edges of a street into one line and merges points closer than a pixel', async () => {
    const nodes = [[39.175, lonAt(100)], [39.175, lonAt(150)], [39.175, lonAt(150.3)], [39.175, lonAt(200)], [39.17, lonAt(300)]];
    const edges = [[0, 1, 'A St', 'tertiary', 1], [1, 2, 'A St', 'tertiary', 1], [2, 3, 'A St', 'tertiary', 1], [4, 3, 'B St', 'tertiary', 1]];
    const { view, log } = await viewWith({ edges, nodes });
    view.draw();
    const path = log.find((l) => l.op === 'stroke').path;
    assert.deepEqual(path.map((p) => p[0]).join(''), 'MLLML');
    close(path[2][1], 200, 1e-6);
  });

  test('leaves out a minor class that would blur into one patch, draws it again zoomed in, and never leaves out every class', async () => {
    // 400 residential streets across the box, with and without one secondary road.
    const nodes = [], lanes = [];
    for (let i = 0; i < 400; i++) {
      nodes.push([39.16 + 0.03 * i / 399, -77.21], [39.16 + 0.03 * i / 399, -77.18]);
      lanes.push([2 * i, 2 * i + 1, 'Lane', 'residential', 1]);
    }
    const styles = (log) => [...new Set(log.splice(0).filter((l) => l.op === 'stroke').map((s) => s.style))];
    const { view, log } = await viewWith({ edges: [...lanes, [0, 799, 'High St', 'secondary', 1]], nodes });
    view.draw();
    assert.deepEqual(styles(log), ['#ffffff', 'rgba(120,120,110,0.35)']);
    view.zoomAt(4, 250, 190);
    view.draw();
    assert.ok(styles(log).includes('#f7f7ee'));
    const only = await viewWith({ edges: lanes, nodes });
    only.view.draw();
    assert.deepEqual(styles(only.log), ['#f7f7ee', 'rgba(120,120,110,0.35)']);
  });

  test('keeps rendered road tiles between draws; a pan reuses them, a zoom renders new ones', async () => {
    const env = await viewWith({ edges: [[0, 1, 'Rd', 'tertiary', 10]] });
    const tiles = [];
    env.win.document = { createElement: () => { const c = makeCanvas(256, 256); tiles.push(c); return c.cv; } };
    const tileStrokes = () => tiles.flatMap((t) => t.log).filter((l) => l.op === 'stroke').length;
    const copies = () => env.log.filter((l) => l.op === 'drawImage').length;
    env.view.draw();
    const first = tileStrokes();
    assert.ok(first > 0 && copies() > 0 && env.view.pending === 0);
    env.view.draw();
    env.view.panBy(20, 10);
    env.view.draw();
    assert.equal(tileStrokes(), first, 'no road painted again for a poll or a pan');
    assert.equal(env.log.filter((l) => l.op === 'stroke').length, 0, 'no road strokes on the visible canvas');
    env.view.zoomAt(2, 250, 190);
    env.view.draw();
    assert.ok(tileStrokes() > first, 'a new scale paints new tiles');
  });

  test('a tile too big for one draw is painted a path at a time over several draws, into the same strokes as one full draw', async () => {
    // 600 roads across the box: more segments per tile than one stroked path holds.
    const nodes = [], edges = [];
    for (let i = 0; i < 600; i++) {
      nodes.push([39.16 + 0.03 * i / 599, -77.21], [39.16 + 0.03 * i / 599 + 0.0004, -77.18]);
      edges.push([2 * i, 2 * i + 1, 'High St', 'secondary', 1]);
    }
    const paint = async (budget) => {
      const env = await viewWith({ edges, nodes });
      const logs = new Map();
      env.win.document = { createElement: () => { const c = makeCanvas(256, 256); logs.set(c.cv, c.log); return c.cv; } };
      env.view.tiles(env.win.CVMapParts.roads.network(await env.win.CVMap.loadData(), env.view.cosLat()));
      env.view.layer.budget = budget;
      const frames = [];
      env.win.requestAnimationFrame = (fn) => frames.push(fn);
      env.view.draw();
      let draws = 1;
      for (; frames.length && draws < 1000; draws++) frames.shift()();
      const strokes = [...env.view.layer.cache.entries()].sort().map(([key, t]) =>
        [key, logs.get(t.canvas).filter((l) => l.op === 'stroke').map((l) => [l.style, l.width, JSON.stringify(l.path)])]);
      return { draws, strokes, env };
    };
    const whole = await paint(Infinity), sliced = await paint(0);
    assert.equal(whole.draws, 1);
    assert.ok(sliced.draws > whole.strokes.length + 2, `painted over ${sliced.draws} draws`);
    assert.ok(whole.strokes.some(([, s]) => s.length > 4), 'some tile needs several paths per class');
    assert.deepEqual(sliced.strokes, whole.strokes);
    assert.equal(sliced.env.view.layer.jobs.size, 0, 'no tile left half painted');
  });

  test('draws markers by kind with labels, and the data set\'s attribution or the default one', async () => {
    const cases = [[undefined, 'Map data: U.S. Census Bureau TIGER/Line'], ['© OpenStreetMap contributors', '© OpenStreetMap contributors']];
    for (const [attribution, text] of cases) {
      const { view, log } = await viewWith({ attribution });
      view.markers = [
        { lat: 39.175, lon: -77.195, kind: 'car', label: 'You' },
        { lat: 39.175, lon: -77.195, kind: 'pickup', label: '' },
        { lat: 39.18, lon: -77.195, kind: 'spaceship', label: 'Only label' }, // apart: names that would overlap are left out
        { lat: null, lon: -77.195, kind: 'drop', label: 'Hidden' },
      ];
      view.draw();
      const texts = log.filter((l) => l.op === 'text').map((t) => [t.text, t.font]);
      assert.deepEqual(texts, [
        ['\u{1F697}', '11px sans-serif'], ['You', '10px sans-serif'],
        ['P', 'bold 10px sans-serif'],
        ['Only label', '10px sans-serif'],
        [text, '9px sans-serif'],
      ]);
      const attr = log.filter((l) => l.op === 'text').at(-1);
      assert.deepEqual([attr.x, attr.y, attr.fill], [6, 380 - 7, '#444']);
      const backing = log.filter((l) => l.op === 'fillRect').at(-1);
      assert.equal(backing.fill, 'rgba(255,255,255,0.8)');
      assert.deepEqual(backing.args.slice(0, 2), [4, 380 - 18]);
      assert.equal(backing.args[3], 14);
      assert.ok(backing.args[2] >= text.length * 4.5 + 2, 'backing covers the text from x=6');
    }
  });
});
