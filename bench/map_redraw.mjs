// Map redraw benchmark: draws the whole town (web/map.js with data/roads.json)
// on an app-sized canvas in headless Chromium and reports the time per draw.
// Each timed draw is followed by a one-pixel read so that the canvas really
// rasterises the frame, as it must before the next paint.
//
//   node bench/map_redraw.mjs [draws]     (after `npm ci` in tests/web)
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(REPO, 'tests/web/package.json'));
const { chromium } = require('playwright-core');
const DRAWS = Number(process.argv[2] || 300);

const PAGE = `<!doctype html><html><head><meta charset="utf-8">
<style>canvas.map{width:1034px;height:380px;border:1px solid #d8dbe0;display:block}</style>
<script src="/static/map.js"></script></head>
<body><canvas class="map" id="map"></canvas></body></html>`;

const files = {
  '/': ['text/html', PAGE],
  '/static/map.js': ['application/javascript', readFileSync(path.join(REPO, 'web/map.js'))],
  '/api/mapdata': ['application/json', readFileSync(path.join(REPO, 'data/roads.json'))],
};
const server = http.createServer((req, res) => {
  const f = files[req.url];
  if (!f) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'Content-Type': f[0] });
  res.end(f[1]);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const results = [];
  for (const dpr of [1, 2]) {
    const context = await browser.newContext({ viewport: { width: 1100, height: 600 }, deviceScaleFactor: dpr });
    const page = await context.newPage();
    await page.goto(base + '/');
    const r = await page.evaluate(async (draws) => {
      const data = await CVMap.loadData();
      const view = new CVMap.View(document.getElementById('map'));
      const b = data.bounds;
      const at = (fy, fx) => ({ lat: b[0] + (b[2] - b[0]) * fy, lon: b[1] + (b[3] - b[1]) * fx });
      // A busy tick: five cars, one labelled, and a trip's two points.
      view.markers = [0.2, 0.4, 0.5, 0.6, 0.8].map((f, i) => ({ ...at(f, 1 - f), kind: 'car', label: i === 2 ? 'Your driver' : '' }))
        .concat([{ ...at(0.3, 0.3), kind: 'pickup' }, { ...at(0.7, 0.6), kind: 'drop' }]);
      const ctx = view.ctx;
      const flush = () => ctx.getImageData(0, 0, 1, 1);
      for (let i = 0; i < 30; i++) { view.draw(); flush(); }
      const time = (n, before) => {
        const script = [], full = [];
        for (let i = 0; i < n; i++) {
          before();
          const t0 = performance.now();
          view.draw();
          const t1 = performance.now();
          flush();
          const t2 = performance.now();
          script.push(t1 - t0);
          full.push(t2 - t0);
        }
        return [script, full];
      };
      // Every tick: the road layer is kept. Cold: the layer is rebuilt, as
      // after a resize or at the first draw.
      const [script, full] = time(draws, () => {});
      const [, cold] = time(Math.ceil(draws / 5), () => { view.layerKey = null; });
      // The kept layer must give exactly the pixels of a direct draw.
      const all = () => ctx.getImageData(0, 0, view.cv.width, view.cv.height).data;
      view.draw();
      const cached = all();
      const own = view.roadLayer;
      view.roadLayer = () => null;
      view.draw();
      const direct = all();
      view.roadLayer = own;
      let diff = 0;
      for (let i = 0; i < cached.length; i++) if (cached[i] !== direct[i]) diff++;
      const stats = (a) => {
        const s = a.slice().sort((x, y) => x - y);
        return { mean: a.reduce((x, y) => x + y, 0) / a.length, median: s[s.length >> 1], p95: s[Math.floor(s.length * 0.95)] };
      };
      return { edges: data.edges.length, canvas: [view.cv.width, view.cv.height], script: stats(script), full: stats(full), cold: stats(cold), diff };
    }, DRAWS);
    results.push({ dpr, ...r });
    await context.close();
  }
  const f = (x) => x.toFixed(2).padStart(6);
  console.log(`map redraw, ${DRAWS} draws per row, headless Chromium (software canvas)`);
  for (const r of results) {
    console.log(`dpr ${r.dpr}: ${r.edges} edges, backing ${r.canvas.join('x')} px | ` +
      `draw() ms mean ${f(r.script.mean)} median ${f(r.script.median)} p95 ${f(r.script.p95)} | ` +
      `draw()+raster ms mean ${f(r.full.mean)} median ${f(r.full.median)} p95 ${f(r.full.p95)} | ` +
      `cold (roads rasterised) median ${f(r.cold.median)} | bytes differing from a direct draw: ${r.diff}`);
  }
} finally {
  await browser.close();
  server.close();
}
