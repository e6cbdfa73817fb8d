// Road tiles of the map view. The roads at one scale are cut into squares of
// TILE device pixels, each rendered once into an offscreen canvas and then
// copied to the map at every draw, so a pan or a poll mostly copies pixels.
// A tile is painted a few paths at a time, and a draw spends at most
// BUDGET_MS painting missing tiles (less at a new scale, as in a zoom),
// going on where the last one stopped, so a frame stays short even where a
// tile holds many roads. Where tiles are still missing it shows the tiles
// of the last complete scale, stretched, and the view draws again at the
// next frame. Idle time paints the ring of tiles around the view, a few
// paths at a time, so a pan rarely waits for one.
(function () {
  var parts = window.CVMapParts || (window.CVMapParts = {});
  var TILE = 256;
  var BUDGET_MS = 6; // painting per draw; a draw also copies the tiles and draws the markers
  var NEW_SCALE_MS = 1; // painting in a draw at a new scale: mid-zoom, tiles are soon thrown away
  var MAX_TILES = 256; // 64 MB of pixels
  var RING = 2; // rings of tiles around the view that idle time renders
  var now = function () { return window.performance ? window.performance.now() : Date.now(); };

  function Tiles(net, background) {
    this.net = net;
    this.background = background;
    this.cache = new Map(); // "scale|i|j" -> {canvas, scale, i, j, used}
    this.jobs = new Map(); // "scale|i|j" -> a tile being painted: {canvas, ctx, lists, at, scale, i, j}
    this.budget = BUDGET_MS;
    this.pool = [];
    this.clock = 0;
    this.scale = null; // the scale of the last draw
    this.complete = null; // the last scale drawn without a missing tile; stands in for missing tiles
    this.ring = [];
  }

  // The tile index range that covers device pixels [o, o + size) and the
  // network's extent [lo, hi] (device pixels) at one scale.
  function span(o, size, lo, hi) {
    var from = Math.floor(Math.max(o, lo) / TILE), to = Math.floor((Math.min(o + size, hi) - 1) / TILE);
    return [from, to];
  }

  // Copies the roads of the view state s = {k, cx, cy, w, h, r, minClass}
  // (k in CSS pixels per plane unit, centre in plane units) onto ctx, whose
  // transform must be the identity, over a background filled where no tile
  // lies. Gives the number of tiles still missing.
  Tiles.prototype.draw = function (ctx, s) {
    var kd = s.k * s.r, W = Math.round(s.w * s.r), H = Math.round(s.h * s.r);
    var ox = Math.round(s.cx * kd - W / 2), oy = Math.round(-s.cy * kd - H / 2);
    var key = kd + '/' + s.r + '/' + s.minClass, budget = this.budget;
    if (!this.scale || this.scale.key !== key) {
      if (this.scale) budget = Math.min(budget, NEW_SCALE_MS);
      this.scale = { kd: kd, r: s.r, minClass: s.minClass, key: key };
    }
    var pad = (parts.roads.widest / 2 + 1) * s.r, x = this.net.extent;
    var cols = span(ox, W, x[0] * kd - pad, x[2] * kd + pad), rows = span(oy, H, -x[3] * kd - pad, -x[1] * kd + pad);
    var deadline = now() + budget, self = this, missing = 0, ready = [], used = ++this.clock, tried = false;
    for (var j = rows[0]; j <= rows[1]; j++) {
      for (var i = cols[0]; i <= cols[1]; i++) {
        var t = this.cache.get(this.scale.key + '|' + i + '|' + j);
        // Every draw paints at least one path, so a view that stays put completes.
        if (!t && (!tried || now() < deadline)) {
          tried = true;
          t = this.work(this.scale, i, j, function () { self.settle(this.canvas); return now() >= deadline; });
        }
        if (t) { t.used = used; ready.push(t); } else missing++;
      }
    }
    var fw = Math.max(W, s.cw || 0), fh = Math.max(H, s.ch || 0);
    ctx.fillStyle = this.background;
    if (missing || cols[0] > cols[1] || rows[0] > rows[1]) ctx.fillRect(0, 0, fw, fh);
    else { // the tiles are opaque: only the margin beyond them needs the background
      var x0 = cols[0] * TILE - ox, x1 = (cols[1] + 1) * TILE - ox, y0 = rows[0] * TILE - oy, y1 = (rows[1] + 1) * TILE - oy;
      if (y0 > 0) ctx.fillRect(0, 0, fw, y0);
      if (y1 < fh) ctx.fillRect(0, y1, fw, fh - y1);
      if (x0 > 0) ctx.fillRect(0, y0, x0, y1 - y0);
      if (x1 < fw) ctx.fillRect(x1, y0, fw - x1, y1 - y0);
    }
    if (!missing) this.complete = this.scale;
    else if (this.complete) this.stretch(ctx, this.complete, this.scale, ox, oy, W, H);
    for (var q = 0; q < ready.length; q++) ctx.drawImage(ready[q].canvas, ready[q].i * TILE - ox, ready[q].j * TILE - oy);
    // The rings around the view, the far one first: prefetch pops the near one first.
    this.ring = [];
    for (var d = RING; d >= 1; d--) {
      for (j = rows[0] - d; j <= rows[1] + d; j++) {
        for (i = cols[0] - d; i <= cols[1] + d; i++) {
          if (Math.max(rows[0] - j, j - rows[1], cols[0] - i, i - cols[1]) === d) this.ring.push([i, j]);
        }
      }
    }
    this.evict(used, cols, rows);
    return missing;
  };

  // Draws the tiles of an earlier scale, stretched to the current one.
  Tiles.prototype.stretch = function (ctx, from, to, ox, oy, W, H) {
    var f = to.kd / from.kd, size = TILE * f;
    this.cache.forEach(function (t) {
      if (t.scale !== from.key) return;
      var dx = t.i * size - ox, dy = t.j * size - oy;
      if (dx + size < 0 || dy + size < 0 || dx > W || dy > H) return;
      ctx.drawImage(t.canvas, dx, dy, size, size);
    });
  };

  // Paints tile (i, j) of a scale, its background and the roads that reach
  // it, or goes on with it, until `stop` (called with the tile being painted
  // as this, after every path) says stop. Gives the tile once it is whole.
  Tiles.prototype.work = function (scale, i, j, stop) {
    var key = scale.key + '|' + i + '|' + j, job = this.jobs.get(key);
    var kd = scale.kd, pad = (parts.roads.widest / 2 + 1) * scale.r;
    if (!job) {
      var canvas = this.pool.pop() || document.createElement('canvas');
      canvas.width = TILE;
      canvas.height = TILE;
      var ctx = canvas.getContext('2d', { alpha: false }); // opaque: copied to the map without blending
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = this.background;
      ctx.fillRect(0, 0, TILE, TILE);
      var lists = this.net.near((i * TILE - pad) / kd, -((j + 1) * TILE + pad) / kd, ((i + 1) * TILE + pad) / kd, -(j * TILE - pad) / kd);
      job = { canvas: canvas, ctx: ctx, lists: lists, at: null, scale: scale.key, i: i, j: j };
      this.jobs.set(key, job);
    }
    job.at = parts.roads.paint(job.ctx, this.net, job.lists, {
      k: kd, ox: i * TILE, oy: j * TILE, w: TILE, h: TILE, r: scale.r, pad: pad, minClass: scale.minClass,
      at: job.at, stop: stop.bind(job)
    });
    this.settle(job.canvas);
    if (job.at) return null;
    this.jobs.delete(key);
    var t = { canvas: job.canvas, scale: scale.key, i: i, j: j, used: this.clock };
    this.cache.set(key, t);
    return t;
  };

  // The canvas records drawing and rasterises it when the pixels are first
  // needed; reading one pixel of a copy makes that happen now, so that the
  // frame budget counts it and idle time does it rather than the next frame.
  Tiles.prototype.settle = function (canvas) {
    if (!this.probe) {
      this.probe = document.createElement('canvas');
      this.probe.width = this.probe.height = 1;
    }
    var ctx = this.probe.getContext('2d');
    ctx.drawImage(canvas, 0, 0, 1, 1, 0, 0, 1, 1);
    if (ctx.getImageData) ctx.getImageData(0, 0, 1, 1);
  };

  // Paints ring tiles of the current scale until `deadline` says stop.
  // Gives true while some remain.
  Tiles.prototype.prefetch = function (deadline) {
    var self = this, stop = function () { self.settle(this.canvas); return !deadline(); };
    while (this.ring.length && deadline()) {
      var c = this.ring[this.ring.length - 1], key = this.scale.key + '|' + c[0] + '|' + c[1];
      if (this.cache.has(key) || !this.inExtent(c[0], c[1]) || this.work(this.scale, c[0], c[1], stop)) this.ring.pop();
    }
    return this.ring.length > 0;
  };

  Tiles.prototype.inExtent = function (i, j) {
    var kd = this.scale.kd, pad = (parts.roads.widest / 2 + 1) * this.scale.r, x = this.net.extent;
    return (i + 1) * TILE > x[0] * kd - pad && i * TILE < x[2] * kd + pad &&
      (j + 1) * TILE > -x[3] * kd - pad && j * TILE < -x[1] * kd + pad;
  };

  // Drops the least recently used tiles beyond MAX_TILES, never one that the
  // last draw used, and every tile of a scale that is neither the current nor
  // the last complete one; half-painted tiles only stay in the view's rings.
  Tiles.prototype.evict = function (used, cols, rows) {
    var keep = [this.scale.key, this.complete && this.complete.key], self = this, old = [];
    this.cache.forEach(function (t, key) {
      if (keep.indexOf(t.scale) < 0) { self.cache.delete(key); self.pool.push(t.canvas); } else if (t.used !== used) old.push([t.used, key]);
    });
    this.jobs.forEach(function (job, key) {
      var far = Math.max(cols[0] - job.i, job.i - cols[1], rows[0] - job.j, job.j - rows[1]) > RING;
      if (job.scale !== self.scale.key || far) { self.jobs.delete(key); self.pool.push(job.canvas); }
    });
    if (this.cache.size > MAX_TILES) {
      old.sort(function (p, q) { return p[0] - q[0]; });
      for (var n = 0; n < old.length && this.cache.size > MAX_TILES; n++) {
        this.pool.push(this.cache.get(old[n][1]).canvas);
        this.cache.delete(old[n][1]);
      }
    }
    this.pool.length = Math.min(this.pool.length, 16); // canvases kept for reuse
  };

  parts.Tiles = Tiles;
})();
