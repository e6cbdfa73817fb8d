// Stand-ins for the browser that the page scripts need in node's vm module:
// a window with local storage and a scripted fetch, and a canvas whose 2D
// context records what is drawn on it.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../web');
export const SCRIPTS = ['api.js', 'map_roads.js', 'map_tiles.js', 'map_input.js', 'map_markers.js', 'map.js'];

// A window with local storage and a scripted fetch; `answers` maps a path to
// {status, body} (body text), and every request is recorded.
export function makeWindow({ answers = {}, dpr } = {}) {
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
  for (const f of SCRIPTS) vm.runInContext(readFileSync(path.join(WEB, f), 'utf8'), ctx, { filename: f });
  return { win, store, requests };
}

// A canvas whose 2D context logs fills, strokes (with their paths), texts and
// image copies; `listeners` holds the last handler added per event.
export function makeCanvas(w = 500, h = 380) {
  const log = [];
  const state = { transform: null };
  const ctx = {
    strokeStyle: '', fillStyle: '', lineWidth: 1, font: '10px sans-serif', textAlign: 'start',
    setTransform: (...a) => { state.transform = a; },
    fillRect: (...a) => log.push({ op: 'fillRect', args: a, fill: ctx.fillStyle }),
    beginPath: () => { ctx._path = []; },
    moveTo: (x, y) => ctx._path.push(['M', x, y]),
    lineTo: (x, y) => ctx._path.push(['L', x, y]),
    arc: (x, y, r) => log.push({ op: 'arc', args: [x, y, r] }),
    stroke: () => log.push({ op: 'stroke', path: ctx._path, style: ctx.strokeStyle, width: ctx.lineWidth }),
    fill: () => log.push({ op: 'fill', fill: ctx.fillStyle }),
    fillText: (t, x, y) => log.push({ op: 'text', text: t, x, y, font: ctx.font, fill: ctx.fillStyle }),
    measureText: (t) => ({ width: t.length * 4.5 }),
    drawImage: (img, x, y) => log.push({ op: 'drawImage', img, x, y }),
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
