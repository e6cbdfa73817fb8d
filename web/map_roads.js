// Road network of the map view: the data set's roads in a flat plane, a grid
// of buckets that finds the edges near an area without visiting every edge,
// and a painter that strokes each road class in a few long paths.
(function () {
  var parts = window.CVMapParts || (window.CVMapParts = {});

  // Road classes in drawing order, minor roads first, so that major roads
  // cover them where they cross. Index 0 is every class not named here.
  var CLASSES = [
    { color: '#f7f7ee', width: 2 },
    { color: '#fdfdf5', width: 3 }, // tertiary
    { color: '#ffffff', width: 4 }, // secondary
    { color: '#ffffff', width: 5 } // primary
  ];
  var CLASS_INDEX = { tertiary: 1, secondary: 2, primary: 3 };
  var THIN = 'rgba(120,120,110,0.35)';
  // Segments per stroked path: the rasteriser slows down sharply on very
  // long paths, and a stroke per edge costs more still.
  var CHUNK = 128;
  // The classes drawn at a scale are those whose strokes, added from the
  // major class down, would cover at most this share of the map's area; the
  // minor ones are left out where they would only blur into one grey patch.
  var MAX_COVER = 1.2;
  var ALL_SHARE = 0.25; // an area this share of the network's skips the grid

  // The network in plane units: x = lon * cosLat, y = lat, both in degrees,
  // so that equal plane distances are equal distances on the ground.
  function Network(data, cosLat) {
    var nodes = data.nodes || [], edges = data.edges || [], n = nodes.length, m = edges.length;
    var xs = new Float64Array(n), ys = new Float64Array(n);
    var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (var i = 0; i < n; i++) {
      xs[i] = nodes[i][1] * cosLat;
      ys[i] = nodes[i][0];
      if (xs[i] < minX) minX = xs[i];
      if (xs[i] > maxX) maxX = xs[i];
      if (ys[i] < minY) minY = ys[i];
      if (ys[i] > maxY) maxY = ys[i];
    }
    if (!n) minX = minY = maxX = maxY = 0;
    var a = new Int32Array(m), b = new Int32Array(m), cls = new Int8Array(m);
    var count = [0, 0, 0, 0], length = [0, 0, 0, 0];
    for (var j = 0; j < m; j++) {
      var e = edges[j];
      a[j] = e[0]; b[j] = e[1];
      var ok = e[0] >= 0 && e[0] < n && e[1] >= 0 && e[1] < n;
      var c = ok ? CLASS_INDEX[e[3]] || 0 : -1; // an edge naming a missing node is never drawn
      cls[j] = c;
      if (c < 0) continue;
      count[c]++;
      length[c] += Math.hypot(xs[e[1]] - xs[e[0]], ys[e[1]] - ys[e[0]]);
    }
    var byClass = count.map(function (k) { return new Int32Array(k); }), fill = [0, 0, 0, 0];
    for (j = 0; j < m; j++) if (cls[j] >= 0) byClass[cls[j]][fill[cls[j]]++] = j;
    this.cosLat = cosLat;
    this.xs = xs; this.ys = ys; this.a = a; this.b = b; this.cls = cls;
    this.extent = [minX, minY, maxX, maxY];
    this.byClass = byClass;
    this.length = length;
    this.grid = new Grid(this);
  }

  // The lowest class index drawn at k pixels per plane unit (see MAX_COVER).
  Network.prototype.minClass = function (k) {
    var x = this.extent, area = (x[2] - x[0]) * (x[3] - x[1]);
    if (!(area > 0) || !(k > 0)) return 0;
    var cover = 0, above = false; // above: a more major class is drawn
    for (var c = 3; c >= 0; c--) {
      if (!this.length[c]) continue;
      cover += this.length[c] * CLASSES[c].width / (area * k);
      if (cover > MAX_COVER && above) return c + 1;
      above = true;
    }
    return 0;
  };

  // Edge lists per class for the plane rectangle [x0,x1] x [y0,y1]: every
  // edge whose box meets it, maybe a few more, in data-set order.
  Network.prototype.near = function (x0, y0, x1, y1) {
    var x = this.extent, area = (x[2] - x[0]) * (x[3] - x[1]);
    var w = Math.min(x1, x[2]) - Math.max(x0, x[0]), h = Math.min(y1, x[3]) - Math.max(y0, x[1]);
    if (w < 0 || h < 0) return [[], [], [], []];
    if (!(area > 0) || w * h >= ALL_SHARE * area) return this.byClass;
    var ids = this.grid.query(x0, y0, x1, y1), out = [[], [], [], []];
    for (var i = 0; i < ids.length; i++) out[this.cls[ids[i]]].push(ids[i]);
    return out;
  };

  // Buckets of a square grid over the network; each edge is in every bucket
  // that its bounding box meets. Stored as one offsets array and one id list.
  function Grid(net) {
    var x = net.extent, m = net.a.length, cls = net.cls;
    var g = Math.max(1, Math.min(256, Math.ceil(Math.sqrt(m / 8))));
    this.g = g;
    this.x0 = x[0]; this.y0 = x[1];
    this.sx = (x[2] - x[0]) / g || 1; this.sy = (x[3] - x[1]) / g || 1;
    var start = new Int32Array(g * g + 1), self = this;
    var each = function (j, fn) {
      var xa = net.xs[net.a[j]], xb = net.xs[net.b[j]], ya = net.ys[net.a[j]], yb = net.ys[net.b[j]];
      var c0 = self.cell(Math.min(xa, xb), self.x0, self.sx), c1 = self.cell(Math.max(xa, xb), self.x0, self.sx);
      var r0 = self.cell(Math.min(ya, yb), self.y0, self.sy), r1 = self.cell(Math.max(ya, yb), self.y0, self.sy);
      for (var r = r0; r <= r1; r++) for (var c = c0; c <= c1; c++) fn(r * g + c);
    };
    for (var j = 0; j < m; j++) if (cls[j] >= 0) each(j, function (k) { start[k + 1]++; });
    for (var k = 0; k < g * g; k++) start[k + 1] += start[k];
    var ids = new Int32Array(start[g * g]), put = start.slice(0, g * g);
    for (j = 0; j < m; j++) if (cls[j] >= 0) each(j, function (k) { ids[put[k]++] = j; });
    this.start = start;
    this.ids = ids;
    this.seen = new Uint32Array(m);
    this.stamp = 0;
  }

  Grid.prototype.cell = function (v, origin, size) {
    return Math.max(0, Math.min(this.g - 1, Math.floor((v - origin) / size)));
  };

  // The ids of the edges in the buckets that meet the rectangle, ascending.
  Grid.prototype.query = function (x0, y0, x1, y1) {
    var g = this.g, out = [];
    var c0 = this.cell(x0, this.x0, this.sx), c1 = this.cell(x1, this.x0, this.sx);
    var r0 = this.cell(y0, this.y0, this.sy), r1 = this.cell(y1, this.y0, this.sy);
    var stamp = ++this.stamp;
    if (stamp === 0xffffffff) { this.seen.fill(0); this.stamp = stamp = 1; }
    for (var r = r0; r <= r1; r++) {
      for (var c = c0; c <= c1; c++) {
        for (var i = this.start[r * g + c], end = this.start[r * g + c + 1]; i < end; i++) {
          var id = this.ids[i];
          if (this.seen[id] !== stamp) { this.seen[id] = stamp; out.push(id); }
        }
      }
    }
    return Int32Array.from(out).sort();
  };

  // Strokes the edges of `lists` (one list per class) from class `minClass`
  // up, each class in its colour and width followed by a thin line along it.
  // Target pixels are x * k - ox and -y * k - oy; widths are multiplied by r.
  // An edge whose ends both lie more than `pad` pixels beyond the same side
  // of the w x h target is skipped. Points closer than a pixel to the last
  // one drawn on a street are merged into it.
  // Painting can be spread over several calls: with t.stop, a function asked
  // after every stroked path, it returns where it stopped ({c, q}) when that
  // says stop, and a later call with t.at set to that place goes on. Each
  // path is stroked whole, so the pixels are those of one uninterrupted
  // call. Gives null once everything is painted.
  function paint(ctx, net, lists, t) {
    var xs = net.xs, ys = net.ys, A = net.a, B = net.b;
    var k = t.k, ox = t.ox, oy = t.oy, lo = -t.pad, hx = t.w + t.pad, hy = t.h + t.pad;
    var at = t.at || { c: t.minClass || 0, q: 0 }, stop = t.stop;
    for (var c = at.c; c < 4; c++) {
      var list = lists[c], style = CLASSES[c], q0 = c === at.c ? at.q : 0;
      if (q0 >= list.length) continue;
      var segs = 0, last = -1, lx = 0, ly = 0, px = 0, py = 0, pending = false;
      ctx.beginPath();
      for (var q = q0; q < list.length; q++) {
        var e = list[q], a = A[e], b = B[e];
        var x1 = xs[a] * k - ox, y1 = -ys[a] * k - oy, x2 = xs[b] * k - ox, y2 = -ys[b] * k - oy;
        if ((x1 < lo && x2 < lo) || (x1 > hx && x2 > hx) || (y1 < lo && y2 < lo) || (y1 > hy && y2 > hy)) continue;
        if (a !== last) {
          if (pending) { ctx.lineTo(px, py); pending = false; }
          ctx.moveTo(x1, y1);
          lx = x1; ly = y1;
        }
        last = b;
        if (Math.abs(x2 - lx) + Math.abs(y2 - ly) < 1) { pending = true; px = x2; py = y2; continue; }
        ctx.lineTo(x2, y2);
        lx = x2; ly = y2; pending = false;
        if (++segs >= CHUNK) {
          stroke(ctx, style, t.r);
          if (stop && stop()) return { c: c, q: q + 1 };
          ctx.beginPath();
          segs = 0; last = -1;
        }
      }
      if (pending) ctx.lineTo(px, py);
      stroke(ctx, style, t.r);
      if (stop && c < 3 && stop()) return { c: c + 1, q: 0 };
    }
    return null;
  }

  function stroke(ctx, style, r) {
    ctx.strokeStyle = style.color;
    ctx.lineWidth = style.width * r;
    ctx.stroke();
    ctx.strokeStyle = THIN;
    ctx.lineWidth = 0.5 * r;
    ctx.stroke();
  }

  // One network per data set and latitude scale, built at the first view.
  var kept = null;
  function network(data, cosLat) {
    if (!kept || kept.data !== data || kept.net.cosLat !== cosLat) kept = { data: data, net: new Network(data, cosLat) };
    return kept.net;
  }

  parts.roads = { network: network, paint: paint, widest: CLASSES[3].width };
})();
