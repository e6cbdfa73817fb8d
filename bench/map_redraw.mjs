// Map redraw benchmark: the map view (web/map*.js) on an app-sized canvas in
// headless Chromium, on the town (data/roads.json) and on a synthetic network
// of ~100,000 edges (bench/synthetic_roads.mjs), or on the road data sets
// named on the command line. For each it times every draw of the view:
//   poll   the view unchanged, markers redrawn, as at every poll;
//   pan    a drag across the map, one step per animation frame, at the whole
//          town and zoomed in 4x and 16x;
//   zoom   wheel-like zoom steps in and out, one per frame;
//   first  a new view until its first complete picture (sum of its draws);
//   cars N a city's worth of named cars (N per --cars, default 1,000 and
//          10,000): every car moved a little before each draw, as the
//          positions feed does, at the whole town and while panning zoomed
//          in 4x; overlapping cars cluster and crowded names are left out.
// A draw is followed by a one-pixel read so that the canvas really rasterises
// the frame. Draws that left tiles to a later frame are counted as "partial".
// Once a scenario has settled, its picture is compared pixel by pixel with
// one full draw of the same view (a new tile layer painted without a time
// budget); any difference is reported and makes the exit status 1.
//
//   node bench/map_redraw.mjs [--frames N] [--cars N,M] [--server URL] [roads.json ...]   (after `npm ci` in tests/web)
//
// --server takes the road data set from a running server's /api/mapdata
// (for example one started with CORVANTIS_ROADS set).
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { syntheticRoads } from './synthetic_roads.mjs';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(REPO, 'tests/web/package.json'));
const { chromium } = require('playwright-core');

const args = process.argv.slice(2);
const option = (name) => { const i = args.indexOf(name); return i >= 0 ? args.splice(i, 2)[1] : undefined; };
const FRAMES = Number(option('--frames') || 120);
const CARS = String(option('--cars') ?? '1000,10000').split(',').filter(Boolean).map(Number);
const fromServer = option('--server');
const sets = args.map((f) => ({ name: path.basename(f), json: readFileSync(f) }));
if (fromServer) sets.push({ name: `${fromServer}/api/mapdata`, json: Buffer.from(await (await fetch(`${fromServer}/api/mapdata`)).arrayBuffer()) });
if (!sets.length) {
  sets.push({ name: 'town', json: readFileSync(path.join(REPO, 'data/roads.json')) },
    { name: 'synthetic 100k', json: Buffer.from(JSON.stringify(syntheticRoads(100000))) });
}

const SCRIPTS = ['map_roads.js', 'map_tiles.js', 'map_input.js', 'map_markers.js', 'map.js'];
const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/static/style.css">
<style>.mapbox{width:1034px}</style>
${SCRIPTS.map((s) => `<script src="/static/${s}"></script>`).join('\n')}</head>
<body><canvas class="map" id="map"></canvas></body></html>`;

let mapdata = null;
const server = http.createServer((req, res) => {
  const name = req.url.startsWith('/static/') ? req.url.slice(8) : null;
  const body = req.url === '/' ? PAGE : req.url === '/api/mapdata' ? mapdata
    : name && (SCRIPTS.includes(name) || name === 'style.css') ? readFileSync(path.join(REPO, 'web', name)) : null;
  if (!body) { res.writeHead(404); res.end(); return; }
  const type = req.url === '/' ? 'text/html' : name?.endsWith('.css') ? 'text/css' : name ? 'application/javascript' : 'application/json';
  res.writeHead(200, { 'Content-Type': type });
  res.end(body);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// Runs in the page: every draw of the view is timed, scenario by scenario.
async function measure([frames, cars]) {
  const data = await CVMap.loadData();
  const cv = document.getElementById('map');
  const b = data.bounds;
  const at = (fy, fx) => ({ lat: b[0] + (b[2] - b[0]) * fy, lon: b[1] + (b[3] - b[1]) * fx });
  const markers = [0.2, 0.4, 0.5, 0.6, 0.8].map((f, i) => ({ ...at(f, 1 - f), kind: 'car', label: i === 2 ? 'Your driver' : '' }))
    .concat([{ ...at(0.3, 0.3), kind: 'pickup' }, { ...at(0.7, 0.6), kind: 'drop' }]);
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  let log = null;
  const fresh = () => {
    const view = new CVMap.View(cv);
    view.markers = markers;
    const draw = view.draw.bind(view);
    view.draw = () => {
      const t0 = performance.now();
      draw();
      view.ctx.getImageData(0, 0, 1, 1);
      if (log) log.push({ ms: performance.now() - t0, partial: view.pending > 0 });
    };
    return view;
  };
  const settle = async (view) => { for (let i = 0; i < 600 && (view.pending || view.queued); i++) await frame(); };
  const differ = {};
  // Pixels of the settled picture that differ from one full draw of the view.
  const check = (view, name) => {
    const picture = () => view.ctx.getImageData(0, 0, cv.width, cv.height).data;
    const got = picture(), layer = view.layer;
    view.layer = new CVMapParts.Tiles(layer.net, layer.background);
    view.layer.budget = Infinity;
    view.draw();
    const want = picture();
    let n = view.pending ? -1 : 0;
    for (let i = 0; i < got.length; i += 4) {
      if (got[i] !== want[i] || got[i + 1] !== want[i + 1] || got[i + 2] !== want[i + 2] || got[i + 3] !== want[i + 3]) n++;
    }
    view.layer = layer;
    if (view.idle) { cancelIdleCallback(view.idle); view.idle = 0; }
    differ[name] = n;
  };
  const run = async (view, steps, name) => {
    log = [];
    for (let i = 0; i < steps.length; i++) { await frame(); steps[i](); view.draw(); }
    await settle(view);
    const got = log;
    log = null;
    check(view, name);
    return got;
  };
  const out = {};
  let view = fresh();
  log = [];
  view.draw();
  await settle(view);
  out.first = { total: log.reduce((s, x) => s + x.ms, 0), draws: log.length };
  log = null;
  check(view, 'first');
  out.poll = await run(view, Array.from({ length: frames }, () => () => {}), 'poll');
  // A drag: 12 CSS px per frame along a slow circle, as a hand moves.
  const drag = (n) => Array.from({ length: n }, (_, i) => () => view.panBy(12 * Math.cos(i / 25), 12 * Math.sin(i / 25)));
  for (const zoom of [1, 0.25, 0.0625]) {
    view.showAll();
    view.zoomAt(1 / zoom, cv.clientWidth / 2, cv.clientHeight / 2);
    view.draw();
    await settle(view);
    out[`pan@${1 / zoom}x`] = await run(view, drag(frames), `pan@${1 / zoom}x`);
  }
  view.showAll();
  const s = view.size();
  out.zoom = await run(view, Array.from({ length: 40 }, (_, i) => () => view.zoomAt(i < 20 ? 1.15 : 1 / 1.15, s[0] * 0.4, s[1] * 0.6)), 'zoom');
  const tiles = view.layer ? view.layer.cache.size : 0;
  // A city's cars, named, spread over the box; each frame moves every car by
  // up to a few metres, as one poll of the feed does.
  let seed = 1;
  const random = () => { seed = (seed * 16807) % 2147483647; return seed / 2147483647; };
  for (const n of cars) {
    const fleet = Array.from({ length: n }, (_, i) => ({ ...at(random(), random()), kind: 'car', label: 'Driver ' + (i + 1) }));
    const move = () => {
      view.markers = fleet.map((m) => ({ ...m, lat: m.lat + (random() - 0.5) * 4e-5, lon: m.lon + (random() - 0.5) * 4e-5 }));
    };
    view.showAll();
    view.markers = fleet;
    view.draw();
    await settle(view);
    out[`cars ${n}`] = await run(view, Array.from({ length: frames }, () => move), `cars ${n}`);
    view.zoomAt(4, cv.clientWidth / 2, cv.clientHeight / 2);
    view.draw();
    await settle(view);
    out[`cars ${n} pan@4x`] = await run(view, drag(frames).map((step) => () => { move(); step(); }), `cars ${n} pan@4x`);
    view.markers = markers;
  }
  return { edges: data.edges.length, canvas: [cv.width, cv.height], out, tiles, differ };
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const stats = (log) => {
  const s = log.map((x) => x.ms).sort((x, y) => x - y);
  const q = (f) => s[Math.min(s.length - 1, Math.floor(s.length * f))];
  return { n: s.length, median: q(0.5), p95: q(0.95), max: s[s.length - 1], partial: log.filter((x) => x.partial).length };
};
const f = (x) => x.toFixed(1).padStart(6);
try {
  console.log(`map redraw, headless Chromium (software canvas), ${FRAMES} frames per pan; ms per draw incl. raster`);
  for (const set of sets) {
    mapdata = set.json;
    for (const dpr of [1, 2]) {
      const context = await browser.newContext({ viewport: { width: 1100, height: 600 }, deviceScaleFactor: dpr });
      const page = await context.newPage();
      await page.goto(base + '/');
      const r = await page.evaluate(measure, [FRAMES, CARS]);
      console.log(`${set.name}: ${r.edges} edges, dpr ${dpr}, backing ${r.canvas.join('x')} px, first complete picture ` +
        `${r.out.first.total.toFixed(1)} ms in ${r.out.first.draws} draw(s), ${r.tiles} tiles kept`);
      for (const [name, log] of Object.entries(r.out)) {
        if (name === 'first') continue;
        const st = stats(log);
        console.log(`  ${name.padEnd(10)} draws ${String(st.n).padStart(4)} | median ${f(st.median)} p95 ${f(st.p95)} max ${f(st.max)} | partial ${st.partial}`);
      }
      const wrong = Object.entries(r.differ).filter(([, n]) => n);
      console.log(wrong.length ? `  settled pictures NOT equal to a full draw: ${wrong.map(([k, n]) => `${k} ${n < 0 ? 'full draw incomplete' : `${n} px`}`).join(', ')}`
        : `  settled pictures equal a full draw (${Object.keys(r.differ).length} views)`);
      if (wrong.length) process.exitCode = 1;
      await context.close();
    }
  }
} finally {
  await browser.close();
  server.close();
}
