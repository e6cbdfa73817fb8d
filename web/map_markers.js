// Markers at city scale: cars whose discs would overlap merge into one
// cluster marker with their count (a cluster splits as zooming in moves its
// cars apart), and a name that would print over another name is left out
// while its marker stays. A map of few markers that overlap nothing is laid
// out as one marker each, every label shown, in the order given.
(function () {
  var parts = window.CVMapParts = window.CVMapParts || {};
  var CAR_GAP = 18;    // CSS px: two car discs (radius 9) closer than this overlap
  var LABEL_CELL = 64; // CSS px: the grid that finds labels near a new one
  var MARGIN = 40;     // CSS px beyond the canvas where cars are still laid out (a disc and half a short name)
  var LABEL_FONT = '10px sans-serif';

  function cellKey(cx, cy) { return cx * 65536 + cy; }

  // Lays out view.markers for one draw. Gives the items to draw in order:
  // {marker, x, y, count, label} where count > 1 is a cluster at the mean of
  // its cars and label says whether the marker's name is drawn.
  function layout(view, ctx) {
    var ms = view.markers, s = view.size(), w = s[0], h = s[1];
    var cos = view.cosLat(), k = view.scale(), c0 = view.center[0], c1 = view.center[1];
    var items = [], anchors = new Map();
    for (var i = 0; i < ms.length; i++) {
      var m = ms[i];
      if (m.lat === undefined || m.lat === null || m.lon === undefined || m.lon === null) continue;
      // The same arithmetic as View.project, so a single marker lands on the same pixel.
      var x = w / 2 + (m.lon - c1) * cos * k, y = h / 2 - (m.lat - c0) * k;
      if (m.kind !== 'car') { items.push({ marker: m, x: x, y: y, count: 1, sx: x, sy: y }); continue; }
      if (x < -MARGIN || x > w + MARGIN || y < -MARGIN || y > h + MARGIN) continue; // nothing of it would show
      var gx = Math.floor(x / CAR_GAP), gy = Math.floor(y / CAR_GAP), hit = null;
      for (var dx = -1; dx <= 1 && !hit; dx++) {
        for (var dy = -1; dy <= 1 && !hit; dy++) {
          var list = anchors.get(cellKey(gx + dx, gy + dy));
          if (!list) continue;
          for (var j = 0; j < list.length; j++) {
            var a = list[j], ex = a.ax - x, ey = a.ay - y;
            if (ex * ex + ey * ey < CAR_GAP * CAR_GAP) { hit = a; break; }
          }
        }
      }
      if (hit) {
        hit.count++;
        hit.sx += x;
        hit.sy += y;
        continue;
      }
      var item = { marker: m, x: x, y: y, ax: x, ay: y, count: 1, sx: x, sy: y };
      items.push(item);
      var key = cellKey(gx, gy), at = anchors.get(key);
      if (at) at.push(item); else anchors.set(key, [item]);
    }
    placeLabels(view, ctx, items);
    return items;
  }

  // Labels in marker order; one whose box meets a label already placed is left out.
  function placeLabels(view, ctx, items) {
    var widths = view.labelWidths || (view.labelWidths = new Map());
    var placed = new Map();
    ctx.font = LABEL_FONT;
    for (var i = 0; i < items.length; i++) {
      var it = items[i];
      if (it.count > 1) { it.x = it.sx / it.count; it.y = it.sy / it.count; it.label = false; continue; }
      if (!it.marker.label) { it.label = false; continue; }
      var text = String(it.marker.label), wd = widths.get(text);
      if (wd === undefined) { wd = ctx.measureText(text).width; widths.set(text, wd); }
      var box = [it.x - wd / 2 - 1, it.y - 22, it.x + wd / 2 + 1, it.y - 10];
      var x0 = Math.floor(box[0] / LABEL_CELL), x1 = Math.floor(box[2] / LABEL_CELL);
      var y0 = Math.floor(box[1] / LABEL_CELL), y1 = Math.floor(box[3] / LABEL_CELL), free = true;
      for (var cx = x0; cx <= x1 && free; cx++) {
        for (var cy = y0; cy <= y1 && free; cy++) {
          var near = placed.get(cellKey(cx, cy)) || [];
          for (var j = 0; j < near.length; j++) {
            var b = near[j];
            if (box[0] < b[2] && b[0] < box[2] && box[1] < b[3] && b[1] < box[3]) { free = false; break; }
          }
        }
      }
      it.label = free;
      if (!free) continue;
      for (cx = x0; cx <= x1; cx++) {
        for (cy = y0; cy <= y1; cy++) {
          var key = cellKey(cx, cy), l = placed.get(key);
          if (l) l.push(box); else placed.set(key, [box]);
        }
      }
    }
  }

  // A cluster: a dark disc sized by its count's digits, the count on it.
  function drawCluster(ctx, it) {
    var text = String(it.count), rad = 9 + 3 * text.length;
    ctx.beginPath();
    ctx.arc(it.x, it.y, rad, 0, Math.PI * 2);
    ctx.fillStyle = '#1f3b73';
    ctx.fill();
    ctx.strokeStyle = '#fff';
    ctx.lineWidth = 2;
    ctx.stroke();
    ctx.font = 'bold 10px sans-serif';
    ctx.fillStyle = '#fff';
    ctx.fillText(text, it.x, it.y + 3.5);
  }

  // A crowded map (more items than this) draws its cars and clusters as
  // images made once, at whole device pixels, and its names after them with
  // one font setting: drawing each as shapes and text costs far more. Fewer
  // items are drawn one by one, exactly as always.
  var SPRITES_FROM = 150;
  var sprites = new Map(); // kind and text and pixel ratio -> {img, half}

  function sprite(key, r, rad, paint) {
    var s = sprites.get(key);
    if (s) return s;
    var half = rad + 2, c = document.createElement('canvas');
    c.width = c.height = Math.ceil(2 * half * r);
    var g = c.getContext('2d');
    g.scale(r, r);
    g.textAlign = 'center';
    paint(g, half);
    s = { img: c, half: half };
    sprites.set(key, s);
    return s;
  }

  function carSprite(r) {
    return sprite('car|' + r, r, 9, function (g, h) {
      g.beginPath();
      g.arc(h, h, 9, 0, Math.PI * 2);
      g.fillStyle = '#111';
      g.fill();
      g.font = '11px sans-serif';
      g.fillStyle = '#ffd23f';
      g.fillText('\u{1F697}', h, h + 4);
    });
  }

  function clusterSprite(count, r) {
    var text = String(count);
    return sprite('cluster|' + text + '|' + r, r, 9 + 3 * text.length + 1, function (g, h) {
      drawCluster(g, { x: h, y: h, count: count });
    });
  }

  // Draws the laid-out items; gives false (drawing nothing) when the map is
  // not crowded or the page cannot make images, for the caller to draw them.
  function drawCrowded(ctx, items, r, drawOne) {
    if (items.length <= SPRITES_FROM || typeof document === 'undefined' || !document.createElement) return false;
    var snap = function (v) { return Math.round(v * r) / r; };
    for (var i = 0; i < items.length; i++) {
      var it = items[i], sp = null;
      if (it.count > 1) sp = clusterSprite(it.count, r);
      else if (it.marker.kind === 'car') sp = carSprite(r);
      if (!sp) { drawOne(it, false); continue; }
      ctx.drawImage(sp.img, snap(it.x - sp.half), snap(it.y - sp.half), sp.half * 2, sp.half * 2);
    }
    ctx.font = LABEL_FONT;
    ctx.fillStyle = 'rgba(0,0,0,0.75)';
    for (i = 0; i < items.length; i++) {
      if (items[i].label) ctx.fillText(String(items[i].marker.label), items[i].x, items[i].y - 13);
    }
    return true;
  }

  parts.markers = { layout: layout, drawCluster: drawCluster, drawCrowded: drawCrowded, CAR_GAP: CAR_GAP };
})();
