// Map renderer shared by the three apps: the town's road graph from
// /api/mapdata, drawn on a canvas with markers on top, plus click-to-point.
(function () {
  var DATA = null; // the map data, fetched once per page

  async function loadData() {
    if (DATA) return DATA;
    var res = await window.fetch('/api/mapdata');
    var d = await res.json();
    DATA = d;
    return d;
  }

  var ROAD = {
    primary: ['#ffffff', 5],
    secondary: ['#ffffff', 4],
    tertiary: ['#fdfdf5', 3]
  };
  var ROAD_OTHER = ['#f7f7ee', 2];
  var THIN = 'rgba(120,120,110,0.35)';
  var ATTRIBUTION = 'Map data: U.S. Census Bureau TIGER/Line';

  function View(cv) {
    var b = DATA.bounds;
    this.cv = cv;
    this.ctx = cv.getContext('2d');
    this.markers = [];
    this.zoom = 1;
    this.bounds = [b[0], b[1], b[2], b[3]];
    this.center = [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2];
    this.onClick = null;
    var self = this;
    cv.addEventListener('click', function (e) {
      if (!self.onClick) return;
      var r = cv.getBoundingClientRect();
      var p = self.unproject(e.clientX - r.left, e.clientY - r.top);
      self.onClick(p[0], p[1]);
    });
  }

  View.prototype.size = function () {
    return [this.cv.clientWidth, this.cv.clientHeight];
  };

  View.prototype.spans = function () {
    var b = this.bounds;
    return [(b[2] - b[0]) * this.zoom, (b[3] - b[1]) * this.zoom];
  };

  View.prototype.project = function (lat, lon) {
    var s = this.size(), sp = this.spans();
    var x = (lon - (this.center[1] - sp[1] / 2)) / sp[1] * s[0];
    var y = (1 - (lat - (this.center[0] - sp[0] / 2)) / sp[0]) * s[1];
    return [x, y];
  };

  View.prototype.unproject = function (x, y) {
    var s = this.size(), sp = this.spans();
    var lon = this.center[1] - sp[1] / 2 + (x / s[0]) * sp[1];
    var lat = this.center[0] - sp[0] / 2 + (1 - y / s[1]) * sp[0];
    return [lat, lon];
  };

  View.prototype.fitPoints = function (points) {
    if (!points || !points.length) return;
    var minLat = Infinity, minLon = Infinity, maxLat = -Infinity, maxLon = -Infinity;
    for (var i = 0; i < points.length; i++) {
      var p = points[i];
      if (p[0] < minLat) minLat = p[0];
      if (p[0] > maxLat) maxLat = p[0];
      if (p[1] < minLon) minLon = p[1];
      if (p[1] > maxLon) maxLon = p[1];
    }
    var padLat = Math.max((maxLat - minLat) * 0.6, 0.004);
    var padLon = Math.max((maxLon - minLon) * 0.6, 0.005);
    this.bounds = [minLat - padLat, minLon - padLon, maxLat + padLat, maxLon + padLon];
    this.center = [(minLat + maxLat) / 2, (minLon + maxLon) / 2];
    this.zoom = 1;
  };

  // Background and roads, in CSS pixels on a context scaled by r.
  function paintRoads(ctx, view, w, h) {
    ctx.fillStyle = '#eef3e6';
    ctx.fillRect(0, 0, w, h);
    // Projection constants hoisted out of the edge loop: same formula as project().
    var sp = view.spans();
    var lon0 = view.center[1] - sp[1] / 2, lat0 = view.center[0] - sp[0] / 2;
    var kx = w / sp[1], ky = h / sp[0];
    var nodes = DATA.nodes, edges = DATA.edges;
    var n = nodes.length, xs = new Float64Array(n), ys = new Float64Array(n);
    for (var i = 0; i < n; i++) {
      xs[i] = (nodes[i][1] - lon0) * kx;
      ys[i] = h - (nodes[i][0] - lat0) * ky;
    }
    var lo = -50, hx = w + 50, hy = h + 50;
    for (var j = 0; j < edges.length; j++) {
      var e = edges[j];
      var x1 = xs[e[0]], y1 = ys[e[0]], x2 = xs[e[1]], y2 = ys[e[1]];
      if ((x1 < lo && x2 < lo) || (x1 > hx && x2 > hx) || (y1 < lo && y2 < lo) || (y1 > hy && y2 > hy)) continue;
      var st = ROAD[e[3]] || ROAD_OTHER;
      ctx.beginPath();
      ctx.moveTo(x1, y1);
      ctx.lineTo(x2, y2);
      ctx.strokeStyle = st[0];
      ctx.lineWidth = st[1];
      ctx.stroke();
      ctx.strokeStyle = THIN;
      ctx.lineWidth = 0.5;
      ctx.stroke();
    }
  }

  // The roads only change with the canvas size, the pixel ratio or the
  // visible area, so they are rasterised once into an offscreen layer of the
  // backing store's size and copied pixel for pixel at every draw.
  View.prototype.roadLayer = function (w, h, r) {
    if (typeof document === 'undefined' || !document.createElement) return null;
    if (!this.cv.width || !this.cv.height) return null; // hidden canvas: nothing to keep
    var key = [w, h, r, this.zoom, this.bounds.join(','), this.center.join(','), DATA.edges.length].join('|');
    if (this.layerKey !== key) {
      var layer = this.layer || (this.layer = document.createElement('canvas'));
      layer.width = this.cv.width;
      layer.height = this.cv.height;
      var lctx = layer.getContext('2d');
      lctx.setTransform(r, 0, 0, r, 0, 0);
      paintRoads(lctx, this, w, h);
      this.layerKey = key;
    }
    return this.layer;
  };

  View.prototype.draw = function () {
    var cv = this.cv, ctx = this.ctx;
    var r = window.devicePixelRatio || 1;
    var w = cv.clientWidth, h = cv.clientHeight;
    if (cv.width !== w * r) {
      cv.width = w * r;
      cv.height = h * r;
    }
    var layer = this.roadLayer(w, h, r);
    if (layer) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(layer, 0, 0);
    }
    ctx.setTransform(r, 0, 0, r, 0, 0);
    if (!layer) paintRoads(ctx, this, w, h);

    ctx.textAlign = 'center';
    for (var k = 0; k < this.markers.length; k++) drawMarker(ctx, this, this.markers[k]);

    ctx.textAlign = 'left';
    ctx.font = '9px sans-serif';
    var tw = Math.ceil(ctx.measureText(ATTRIBUTION).width);
    ctx.fillStyle = 'rgba(255,255,255,0.8)';
    ctx.fillRect(4, h - 18, tw + 4, 14);
    ctx.fillStyle = '#444';
    ctx.fillText(ATTRIBUTION, 6, h - 7);
  };

  function disc(ctx, x, y, rad, color) {
    ctx.beginPath();
    ctx.arc(x, y, rad, 0, Math.PI * 2);
    ctx.fillStyle = color;
    ctx.fill();
  }

  function symbol(ctx, text, font, color, x, y) {
    ctx.font = font;
    ctx.fillStyle = color;
    ctx.fillText(text, x, y);
  }

  function drawMarker(ctx, view, m) {
    if (m.lat === undefined || m.lat === null || m.lon === undefined || m.lon === null) return;
    var p = view.project(m.lat, m.lon), x = p[0], y = p[1];
    switch (m.kind) {
      case 'car':
        disc(ctx, x, y, 9, '#111');
        symbol(ctx, '\u{1F697}', '11px sans-serif', '#ffd23f', x, y + 4);
        break;
      case 'pickup':
        disc(ctx, x, y, 8, '#1a9e54');
        symbol(ctx, 'P', 'bold 10px sans-serif', '#fff', x, y + 3.5);
        break;
      case 'drop':
        disc(ctx, x, y, 8, '#d23b3b');
        symbol(ctx, 'D', 'bold 10px sans-serif', '#fff', x, y + 3.5);
        break;
      case 'me':
        disc(ctx, x, y, 7, '#2563eb');
        ctx.strokeStyle = '#fff';
        ctx.lineWidth = 2;
        ctx.stroke();
        break;
      case 'restaurant':
        disc(ctx, x, y, 8, '#e07b24');
        symbol(ctx, '\u{1F354}', '10px sans-serif', '#fff', x, y + 3.5);
        break;
    }
    if (m.label) symbol(ctx, String(m.label), '10px sans-serif', 'rgba(0,0,0,0.75)', x, y - 13);
  }

  window.CVMap = { loadData: loadData, View: View };
})();
