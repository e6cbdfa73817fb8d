// Markers at city scale (map_markers.js) in node's vm module: few apart
// markers drawn exactly as without the layout, names that would overlap left
// out, overlapping cars merged into clusters with their counts, which split
// as the view zooms in.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, makeCanvas } from './fakes.mjs';

const BOUNDS = [39.16, -77.21, 39.19, -77.18];

async function viewWith(markers, { layout = true } = {}) {
  const data = { bounds: BOUNDS, nodes: [[39.17, -77.2]], edges: [] };
  const env = makeWindow({ answers: { '/api/mapdata': { status: 200, body: JSON.stringify(data) } } });
  if (!layout) delete env.win.CVMapParts.markers;
  await env.win.CVMap.loadData();
  const canvas = makeCanvas(500, 380);
  const view = new env.win.CVMap.View(canvas.cv);
  view.markers = markers;
  return { ...canvas, view };
}

// A car every `gap` degrees of longitude along the middle of the box, named.
const row = (n, gap, lat = 39.175) => Array.from({ length: n }, (_, i) => ({ lat, lon: -77.205 + i * gap, kind: 'car', label: 'Driver ' + i }));
const ops = (log) => log.filter((l) => l.op !== 'drawImage' && l.op !== 'fillRect');

describe('CVMap markers at city scale', () => {
  test('few apart markers are drawn exactly as without the layout', async () => {
    const apart = [...row(4, 0.006), { lat: 39.165, lon: -77.2, kind: 'pickup', label: 'Home' },
      { lat: 39.185, lon: -77.19, kind: 'drop', label: 'Work' }, { lat: 39.17, lon: -77.185, kind: 'me' }];
    const a = await viewWith(apart), b = await viewWith(apart, { layout: false });
    a.view.draw();
    b.view.draw();
    assert.deepEqual(ops(a.log), ops(b.log));
    assert.deepEqual(JSON.parse(JSON.stringify({ ...a.view.shown, clusters: a.view.shown.clusters.length })), { clusters: 0, labels: 6, hidden: 0 });
  });

  test('names that would overlap another are left out, their markers stay', async () => {
    const cases = [
      // markers, labels drawn
      [row(3, 0.0021), ['Driver 0', 'Driver 2']], // 21 px apart: the middle name (36 px wide) meets its neighbours'
      [row(3, 0.0061), ['Driver 0', 'Driver 1', 'Driver 2']], // 60 px apart: room for every name
      [[...row(1, 0), { lat: 39.175, lon: -77.205, kind: 'pickup', label: 'Pickup' }], ['Driver 0']],
    ];
    for (const [markers, want] of cases) {
      const { view, log } = await viewWith(markers);
      view.draw();
      const texts = log.filter((l) => l.op === 'text' && l.font === '10px sans-serif').map((l) => l.text);
      assert.deepEqual(texts, want);
      assert.equal(log.filter((l) => l.op === 'arc').length, markers.length, 'every marker is drawn');
      assert.equal(view.shown.hidden, markers.length - want.length);
    }
  });

  test('overlapping cars merge into clusters with their counts, and split as the view zooms in', async () => {
    // 30 cars in three groups of 10, 13 m (1.5 px at the whole town) apart, the groups 430 m apart.
    const groups = [-77.2, -77.195, -77.19].flatMap((lon) => Array.from({ length: 10 }, (_, i) => ({ lat: 39.175, lon: lon + i * 0.00015, kind: 'car', label: 'D' + lon + i })));
    const plain = (v) => JSON.parse(JSON.stringify(v));
    const { view, log } = await viewWith(groups);
    view.draw();
    assert.deepEqual(plain(view.shown.clusters.map((c) => c.count)), [10, 10, 10]);
    assert.deepEqual(log.filter((l) => l.op === 'text' && l.font === 'bold 10px sans-serif').map((l) => l.text), ['10', '10', '10']);
    assert.equal(view.shown.labels, 0, 'a cluster shows its count, no name');
    // Zoomed in as far as the view goes, around the first group: its cars stand apart.
    const middle = () => view.project(39.175, -77.2 + 0.000675);
    view.zoomAt(1e6, ...middle());
    view.draw();
    assert.deepEqual(plain(view.shown.clusters), []);
    assert.ok(view.shown.labels > 0);
    // Halfway: the group splits into smaller clusters and single cars.
    view.showAll();
    view.zoomAt(4, ...middle());
    view.draw();
    const counts = plain(view.shown.clusters.map((c) => c.count));
    assert.ok(counts.length > 1 && counts.every((c) => c < 10), `smaller clusters: ${counts}`);
  });
});
