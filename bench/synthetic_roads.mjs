// Writes a synthetic road data set in the server's format: a jittered square
// grid of streets around the town's centre, with a road class hierarchy
// (every 16th line primary, every 8th secondary, every 4th tertiary, the rest
// residential). The same arguments give the same bytes.
//
//   node bench/synthetic_roads.mjs [edges=100000] [out=build/bench/roads_<edges>.json]
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const CENTRE = [39.17299, -77.194141];
const SPACING_M = 110; // metres between neighbouring grid lines

// Small deterministic generator (mulberry32), so runs are comparable.
function random(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function haversine(a, b) {
  const rad = Math.PI / 180, R = 6371000;
  const dLat = (b[0] - a[0]) * rad, dLon = (b[1] - a[1]) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a[0] * rad) * Math.cos(b[0] * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * R * Math.asin(Math.sqrt(h));
}

const classOf = (line) => (line % 16 === 0 ? 'primary' : line % 8 === 0 ? 'secondary' : line % 4 === 0 ? 'tertiary' : 'residential');

// A grid of n x n nodes has 2n(n-1) edges; n is the smallest that reaches `edges`.
export function syntheticRoads(edges = 100000) {
  let n = 2;
  while (2 * n * (n - 1) < edges) n++;
  const rnd = random(12345);
  const dLat = SPACING_M / 111320, dLon = SPACING_M / (111320 * Math.cos(CENTRE[0] * Math.PI / 180));
  const lat0 = CENTRE[0] - dLat * (n - 1) / 2, lon0 = CENTRE[1] - dLon * (n - 1) / 2;
  const round6 = (v) => Math.round(v * 1e6) / 1e6;
  const nodes = [];
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) {
      const jitter = () => (rnd() - 0.5) * 0.3;
      nodes.push([round6(lat0 + (i + jitter()) * dLat), round6(lon0 + (j + jitter()) * dLon)]);
    }
  }
  const names = [];
  for (let i = 0; i < n; i++) names.push(`Row ${i} Street`, `Column ${i} Avenue`);
  const out = [];
  const edge = (a, b, name, cls) => out.push([a, b, name, cls, Math.round(haversine(nodes[a], nodes[b]) * 10) / 10]);
  // Row streets run east, column avenues north; each street's edges are consecutive.
  for (let i = 0; i < n; i++) for (let j = 0; j + 1 < n; j++) edge(i * n + j, i * n + j + 1, `Row ${i} Street`, classOf(i));
  for (let j = 0; j < n; j++) for (let i = 0; i + 1 < n; i++) edge(i * n + j, (i + 1) * n + j, `Column ${j} Avenue`, classOf(j));
  let minLat = Infinity, minLon = Infinity, maxLat = -Infinity, maxLon = -Infinity;
  for (const [la, lo] of nodes) {
    minLat = Math.min(minLat, la); maxLat = Math.max(maxLat, la);
    minLon = Math.min(minLon, lo); maxLon = Math.max(maxLon, lo);
  }
  return {
    source: `Synthetic road grid, ${n} x ${n} nodes, ${out.length} edges`,
    license: 'Generated test data, no rights reserved',
    attribution: 'Synthetic road grid',
    bounds: [minLat, minLon, maxLat, maxLon],
    nodes,
    edges: out,
    street_names: names.sort(),
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const edges = Number(process.argv[2] || 100000);
  const file = path.resolve(process.argv[3] || path.join(REPO, 'build', 'bench', `roads_${edges}.json`));
  mkdirSync(path.dirname(file), { recursive: true });
  const data = syntheticRoads(edges);
  writeFileSync(file, JSON.stringify(data));
  console.log(`${file}: ${data.nodes.length} nodes, ${data.edges.length} edges`);
}
