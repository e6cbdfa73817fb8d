// Map view shared by the three apps: the road data set from /api/mapdata,
// drawn on a canvas in its true proportions with markers on top, moved and
// zoomed by the person using it, with a tap turned into a point.
(function () {
  var parts = window.CVMapParts || {};
  var roadData = null; // the map data, fetched once per page

  async function loadData() {
    if (roadData) return roadData;
    var res = await window.fetch('/api/mapdata');
    var d = await res.json();
    roadData = d;
    return d;
  }

  var BACKGROUND = '#eef3e6';
  var ATTRIBUTION = 'Map data: U.S. Census Bureau TIGER/Line'; // for a data set that names none
  var FINEST_M_PER_PX = 0.5; // zooming in stops at this many metres per CSS pixel
  var METRES_PER_DEGREE = 111320;

  // A view over the data set on one canvas. `bounds` is the box shown whole
  // at zoom 1 (the data set's box unless fitPoints chose another), `center`
  // the point at the middle of the canvas, and `zoom` the share of the box's
  // span that is shown: values below 1 zoom in.
  function View(cv) {
    var b = roadData.bounds;
    this.cv = cv;
    this.ctx = cv.getContext('2d');
    this.markers = [];
    this.zoom = 1;
    this.bounds = [b[0], b[1], b[2], b[3]];
    this.center = [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2];
    this.onClick = null;
    this.input = parts.input ? parts.input.attach(this) : null;
    var self = this;
    cv.addEventListener('click', function (e) {
      if (self.input && self.input.endedGesture()) return; // the click that ends a drag or a pinch
      if (!self.onClick) return;
      var r = cv.getBoundingClientRect();
      var p = self.unproject(e.clientX - r.left, e.clientY - r.top);
      self.onClick(p[0], p[1]);
    });
  }

  View.prototype.size = function () {
    return [this.cv.clientWidth, this.cv.clientHeight];
  };

  // Longitude is shortened by the cosine of the latitude at the middle of the
  // box, so that a kilometre is as long east-west as north-south.
  View.prototype.cosLat = function () {
    return Math.cos((this.bounds[0] + this.bounds[2]) / 2 * Math.PI / 180);
  };

  // CSS pixels per degree of latitude at zoom 1: the whole box fits the
  // canvas, letterboxed along the side that it does not fill.
  View.prototype.fitScale = function () {
    var s = this.size(), b = this.bounds;
    var spanX = Math.max((b[3] - b[1]) * this.cosLat(), 1e-9), spanY = Math.max(b[2] - b[0], 1e-9);
    return Math.max(Math.min(s[0] / spanX, s[1] / spanY), 1e-9);
  };

  View.prototype.scale = function () {
    return this.fitScale() / this.zoom;
  };

  View.prototype.project = function (lat, lon) {
    var s = this.size(), k = this.scale();
    return [s[0] / 2 + (lon - this.center[1]) * this.cosLat() * k, s[1] / 2 - (lat - this.center[0]) * k];
  };

  View.prototype.unproject = function (x, y) {
    var s = this.size(), k = this.scale();
    return [this.center[0] - (y - s[1] / 2) / k, this.center[1] + (x - s[0] / 2) / (this.cosLat() * k)];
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

  // Moves the view by (dx, dy) CSS pixels, as a drag does: the map follows
  // the pointer. The middle of the canvas stays inside the box.
  View.prototype.panBy = function (dx, dy) {
    var k = this.scale(), b = this.bounds;
    var lat = this.center[0] + dy / k, lon = this.center[1] - dx / (this.cosLat() * k);
    this.center = [Math.min(Math.max(lat, b[0]), b[2]), Math.min(Math.max(lon, b[1]), b[3])];
  };

  // Zooms in by `factor` (below 1 zooms out) keeping the point under (x, y)
  // where it is. Zoom stays between the finest scale and the whole box.
  View.prototype.zoomAt = function (factor, x, y) {
    var p = this.unproject(x, y), s = this.size();
    var finest = this.fitScale() / (METRES_PER_DEGREE / FINEST_M_PER_PX);
    this.zoom = Math.min(1, Math.max(finest, this.zoom / factor));
    var k = this.scale();
    this.center = [p[0] + (y - s[1] / 2) / k, p[1] - (x - s[0] / 2) / (this.cosLat() * k)];
    this.panBy(0, 0);
  };

  // Back to the whole data set, as at creation.
  View.prototype.showAll = function () {
    var b = roadData.bounds;
    this.bounds = [b[0], b[1], b[2], b[3]];
    this.center = [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2];
    this.zoom = 1;
  };

  // Draws at the next animation frame, once however often it is asked.
  View.prototype.redraw = function () {
    var self = this;
    if (this.queued) return;
    if (!window.requestAnimationFrame) { this.draw(); return; }
    this.queued = window.requestAnimationFrame(function () { self.queued = 0; self.draw(); });
  };

  View.prototype.draw = function () {
    var cv = this.cv, ctx = this.ctx;
    var r = window.devicePixelRatio || 1;
    var w = cv.clientWidth, h = cv.clientHeight;
    if (cv.width !== w * r) {
      cv.width = w * r;
      cv.height = h * r;
    }
    if (!w || !h) return; // a hidden canvas shows nothing
    var cos = this.cosLat(), k = this.scale(), net = parts.roads.network(roadData, cos);
    var state = { k: k, cx: this.center[1] * cos, cy: this.center[0], w: w, h: h, r: r, minClass: net.minClass(k), cw: cv.width, ch: cv.height };
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    var tiles = this.tiles(net);
    if (!tiles) {
      ctx.fillStyle = BACKGROUND;
      ctx.fillRect(0, 0, cv.width, cv.height);
    }
    this.pending = tiles ? tiles.draw(ctx, state) : 0; // tiles still to render (background and tiles filled by the layer): drawn again next frame
    if (this.pending) this.redraw();
    ctx.setTransform(r, 0, 0, r, 0, 0);
    if (!tiles) { // no offscreen canvases here: the roads go straight onto the map
      parts.roads.paint(ctx, net, net.byClass, {
        k: k, ox: state.cx * k - w / 2, oy: -state.cy * k - h / 2, w: w, h: h, r: 1, pad: 50, minClass: state.minClass
      });
    }
    if (tiles) this.prefetch(tiles);

    ctx.textAlign = 'center';
    if (parts.markers) {
      // Clusters and labels left out where the map is crowded (map_markers.js).
      var items = parts.markers.layout(this, ctx), shown = { clusters: [], labels: 0, hidden: 0 };
      var crowded = parts.markers.drawCrowded(ctx, items, r, function (it, withLabel) { drawMarker(ctx, it.x, it.y, it.marker, withLabel); });
      for (var i = 0; i < items.length; i++) {
        var it = items[i];
        if (it.count > 1) {
          if (!crowded) parts.markers.drawCluster(ctx, it);
          shown.clusters.push({ count: it.count, x: it.x, y: it.y });
          continue;
        }
        if (!crowded) drawMarker(ctx, it.x, it.y, it.marker, it.label);
        if (it.marker.label) shown[it.label ? 'labels' : 'hidden']++;
      }
      this.shown = shown; // what the last draw showed, for the page and its tests
    } else {
      for (var n = 0; n < this.markers.length; n++) {
        var m = this.markers[n];
        if (m.lat === undefined || m.lat === null || m.lon === undefined || m.lon === null) continue;
        var p = this.project(m.lat, m.lon);
        drawMarker(ctx, p[0], p[1], m, true);
      }
    }

    var text = roadData.attribution ? String(roadData.attribution) : ATTRIBUTION;
    ctx.textAlign = 'left';
    ctx.font = '9px sans-serif';
    var tw = Math.ceil(ctx.measureText(text).width);
    ctx.fillStyle = 'rgba(255,255,255,0.8)';
    ctx.fillRect(4, h - 18, tw + 4, 14);
    ctx.fillStyle = '#444';
    ctx.fillText(text, 6, h - 7);
  };

  // Renders the tiles around the view while the page has nothing else to do.
  View.prototype.prefetch = function (tiles) {
    var self = this;
    if (this.idle || !window.requestIdleCallback) return;
    this.idle = window.requestIdleCallback(function (d) {
      self.idle = 0;
      if (tiles.prefetch(function () { return d.timeRemaining() > 2; })) self.prefetch(tiles);
    });
  };

  // The tile cache of this view's network, or nothing where the page cannot
  // make offscreen canvases or the canvas is hidden.
  View.prototype.tiles = function (net) {
    if (typeof document === 'undefined' || !document.createElement || !parts.Tiles) return null;
    if (!this.cv.width || !this.cv.height) return null;
    if (!this.layer || this.layer.net !== net) this.layer = new parts.Tiles(net, BACKGROUND);
    return this.layer;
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

  // One marker at canvas point (x, y), with its label when withLabel.
  function drawMarker(ctx, x, y, m, withLabel) {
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
    if (m.label && withLabel) symbol(ctx, String(m.label), '10px sans-serif', 'rgba(0,0,0,0.75)', x, y - 13);
  }

  window.CVMap = { loadData: loadData, View: View };
})();
