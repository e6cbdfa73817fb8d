// Moving the map view: drag with a mouse or a finger to pan, the wheel or two
// fingers to zoom, the zoom buttons over the map and the keyboard (+, -, 0
// and the arrows while the map has the focus). A press that moves less than
// TAP_SLOP pixels is a tap and still reaches the view's onClick; anything
// that moved the map is not.
(function () {
  var parts = window.CVMapParts || (window.CVMapParts = {});
  var TAP_SLOP = 6; // CSS pixels
  var STEP = 2; // zoom factor of a button or key press
  var WHEEL_RATE = 0.002; // zoom factor e^(-rate * pixels scrolled)
  var KEY_PAN = 0.125; // share of the canvas that an arrow key moves

  function attach(view) {
    var cv = view.cv, down = new Map(), moved = false, start = null, gesture = false;

    function at(e) {
      var r = cv.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    }
    function middle() {
      var p = Array.from(down.values());
      return { x: (p[0].x + p[1].x) / 2, y: (p[0].y + p[1].y) / 2, d: Math.hypot(p[0].x - p[1].x, p[0].y - p[1].y) };
    }
    function zoomBy(factor, x, y) {
      var s = view.size();
      view.zoomAt(factor, x === undefined ? s[0] / 2 : x, y === undefined ? s[1] / 2 : y);
      view.redraw();
    }

    cv.addEventListener('pointerdown', function (e) {
      if (e.pointerType === 'mouse' && e.button !== 0) return;
      if (cv.setPointerCapture) { try { cv.setPointerCapture(e.pointerId); } catch (err) { /* pointer already gone */ } }
      down.set(e.pointerId, at(e));
      if (down.size === 1) { start = at(e); moved = false; gesture = false; } else moved = true; // two fingers never tap
    });
    cv.addEventListener('pointermove', function (e) {
      var last = down.get(e.pointerId);
      if (!last) return;
      var before = down.size === 2 ? middle() : null, p = at(e);
      down.set(e.pointerId, p);
      if (before) {
        var now = middle();
        // The ground under the fingers' midpoint follows it as they spread or pinch.
        if (before.d > 0 && now.d > 0) view.zoomAt(now.d / before.d, before.x, before.y);
        view.panBy(now.x - before.x, now.y - before.y);
        view.redraw();
      } else if (down.size === 1) {
        if (!moved && Math.hypot(p.x - start.x, p.y - start.y) <= TAP_SLOP) return;
        var from = moved ? last : start;
        moved = true;
        view.panBy(p.x - from.x, p.y - from.y);
        view.redraw();
      }
    });
    function up(e) {
      if (!down.delete(e.pointerId)) return;
      if (moved) gesture = true;
    }
    cv.addEventListener('pointerup', up);
    cv.addEventListener('pointercancel', up);
    cv.addEventListener('lostpointercapture', up);

    cv.addEventListener('wheel', function (e) {
      e.preventDefault();
      var px = e.deltaY * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? cv.clientHeight : 1);
      var p = at(e);
      zoomBy(Math.min(STEP, Math.max(1 / STEP, Math.exp(-WHEEL_RATE * px))), p.x, p.y);
    }, { passive: false });

    var controls = addControls(view, zoomBy);
    (controls || cv).addEventListener('keydown', function (e) {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      var s = view.size(), dx = s[0] * KEY_PAN, dy = s[1] * KEY_PAN;
      var pan = { ArrowLeft: [dx, 0], ArrowRight: [-dx, 0], ArrowUp: [0, dy], ArrowDown: [0, -dy] }[e.key];
      if (e.key === '+' || e.key === '=') zoomBy(STEP);
      else if (e.key === '-' || e.key === '_') zoomBy(1 / STEP);
      else if (e.key === '0') { view.showAll(); view.redraw(); } else if (pan && e.target === cv) { view.panBy(pan[0], pan[1]); view.redraw(); } else return;
      e.preventDefault();
    });

    return {
      // True once for the click that closes a drag or a pinch.
      endedGesture: function () {
        var was = gesture;
        gesture = false;
        return was;
      }
    };
  }

  // Puts the canvas in a box with the three buttons over its top right
  // corner and makes it reachable by keyboard. Gives the box.
  function addControls(view, zoomBy) {
    var cv = view.cv;
    if (typeof document === 'undefined' || !cv.parentNode) return null;
    var box = document.createElement('div');
    box.className = 'mapbox';
    cv.parentNode.insertBefore(box, cv);
    box.appendChild(cv);
    if (!cv.hasAttribute('tabindex')) cv.setAttribute('tabindex', '0');
    var bar = document.createElement('div');
    bar.className = 'mapctl';
    bar.setAttribute('role', 'group');
    bar.setAttribute('aria-label', 'Map view');
    [['+', 'Zoom in', function () { zoomBy(STEP); }],
      ['\u2212', 'Zoom out', function () { zoomBy(1 / STEP); }],
      ['Whole town', 'Whole town', function () { view.showAll(); view.redraw(); }]].forEach(function (b) {
      var el = document.createElement('button');
      el.type = 'button';
      el.className = 'alt';
      el.textContent = b[0];
      el.setAttribute('aria-label', b[1]);
      el.title = b[1];
      el.addEventListener('click', b[2]);
      bar.appendChild(el);
    });
    box.appendChild(bar);
    return box;
  }

  parts.input = { attach: attach };
})();
