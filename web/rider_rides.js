// The rider app's Transportation tab: the map with the pickup and the
// destination the rider taps, the trip request, the trip card (cancel, SOS,
// the rating) and the recent trips; the quote before a request, the note
// that another driver is asked and the ride's share link (ride_offer.js,
// ride_share.js). The live part (cars and the trip, once a
// second) starts with showMap() and poll().
var P = CVPage, $ = P.$, msg = P.msg, errText = P.errText, empty = P.empty, present = P.present, part = P.part;
var call = CV.call, esc = CV.esc, money = CV.money, report = P.report, notice = P.notice;

var map = null;
var pickup = null, dropoff = null, setting = 'pickup';
var activeTrip = null;

// The map in #map, drawn with the points set so far.
export function showMap() {
  map = new CVMap.View($('map'));
  map.onClick = choosePoint;
  drawMap();
}

// Polls the cars and the trip every second.
export function poll() {
  setInterval(tick, 1000);
}

function drawMap(extra) {
  var list = (extra || []).slice();
  if (pickup) list.push({ lat: pickup.lat, lon: pickup.lon, kind: 'pickup' });
  if (dropoff) list.push({ lat: dropoff.lat, lon: dropoff.lon, kind: 'drop' });
  map.markers = list;
  map.draw();
}

function choosePoint(lat, lon) {
  if (setting === 'pickup') {
    pickup = { lat: lat, lon: lon };
    setting = 'drop';
    $('pickState').className = 'pill ok';
    $('pickState').textContent = 'Pickup set ✓ — now tap DESTINATION';
  } else {
    dropoff = { lat: lat, lon: lon };
    $('dropState').className = 'pill ok';
    $('dropState').textContent = 'Destination set ✓';
  }
  drawMap();
  CVRideOffer.quote($('quote'), pickup, dropoff);
}

$('btnReset').onclick = function () {
  pickup = null; dropoff = null; setting = 'pickup';
  $('pickState').className = 'pill mid';
  $('pickState').textContent = '1 · Tap the map to set PICKUP';
  $('dropState').className = 'pill';
  $('dropState').textContent = '2 · Then tap again for DESTINATION';
  drawMap();
  CVRideOffer.quote($('quote'), null, null);
};

var tick = P.repeating(async function () {
  var pos = await call('/api/positions');
  var marks = pos.positions.map(function (p) { return { lat: p.lat, lon: p.lon, kind: 'car' }; });
  if (activeTrip) {
    var t = await call('/api/trip/' + part(activeTrip));
    showTrip(t);
    if (t.driver_position) {
      marks.push({ lat: t.driver_position.lat, lon: t.driver_position.lon, kind: 'car', label: 'Your driver' });
    }
  }
  drawMap(marks);
}, 'Live updates failed', 'poll');

function showTrip(t) {
  activeTrip = t.id;
  $('tripCard').style.display = '';
  var st = $('tStatus');
  st.textContent = t.status;
  st.className = t.status === 'COMPLETED' ? 'pill ok'
    : (t.status === 'NO_DRIVERS' || t.status === 'CANCELLED') ? 'pill bad' : 'pill mid';
  var lines = ['From <b>' + esc(t.pickup && t.pickup.label) + '</b> to <b>' + esc(t.dropoff && t.dropoff.label) + '</b>.'];
  if (t.driver) {
    var d = t.driver;
    lines.push('Driver: <b>' + esc(d.name) + '</b> · ' + esc(d.vehicle) + ' · plate ' + esc(d.plate) +
      (present(d.rating) ? ' · ★ ' + esc(d.rating) : ''));
  }
  if (t.driver_position) {
    lines.push('Driver position (live, same feed the driver sees): ' +
      Number(t.driver_position.lat).toFixed(5) + ', ' + Number(t.driver_position.lon).toFixed(5));
  }
  if (present(t.fare_cents)) {
    lines.push('Fare: <b>' + money(t.fare_cents) + '</b>' +
      (t.dist_m ? ' · ' + (t.dist_m / 1000).toFixed(2) + ' km' : ''));
  }
  $('tInfo').innerHTML = lines.join('<br>');
  CVRideOffer.offerNote($('tOffer'), t);
  CVRideShare.controls($('shareBox'), t);
  $('rateBox').style.display = (t.status === 'COMPLETED' && !present(t.driver_rating)) ? '' : 'none';
  $('btnCancel').style.display = (t.status === 'COMPLETED' || t.status === 'CANCELLED') ? 'none' : 'inline';
}

$('btnRequest').onclick = async function () {
  if (!pickup || !dropoff) { msg('reqMsg', 'err', 'Set pickup and destination on the map first.'); return; }
  try {
    var t = await call('/api/trips', 'POST', {
      pickup: { lat: pickup.lat, lon: pickup.lon, label: 'Pickup point' },
      dropoff: { lat: dropoff.lat, lon: dropoff.lon, label: 'Destination' }
    });
    showTrip(t);
    if (t.status === 'NO_DRIVERS') {
      msg('reqMsg', 'err', 'No subscribed driver is online right now. Your request is recorded as NO_DRIVERS — nothing failed silently.');
    } else {
      msg('reqMsg', 'ok', 'Request sent. Status: ' + t.status);
    }
    report(loadHistory(), 'Loading your trips failed');
  } catch (e) {
    msg('reqMsg', 'err', errText(e));
  }
};

$('btnCancel').onclick = function () {
  if (activeTrip) report(call('/api/trip/' + part(activeTrip) + '/cancel', 'POST', {}), 'Cancelling the trip failed');
};

$('btnSos').onclick = async function () {
  try {
    await call('/api/safety/sos', 'POST', { trip_id: activeTrip === null ? null : activeTrip, note: 'Rider SOS from rider app' });
    alert('SOS raised. Dispatch can see it in the console safety view.');
  } catch (e) { notice('Raising the SOS failed', e); }
};

P.rateBox('Rate your driver', function () { return activeTrip; }, function () {
  report(loadHistory(), 'Loading your trips failed');
});

export async function loadHistory() {
  var r = await call('/api/trips/mine');
  var trips = r.trips || [];
  $('history').innerHTML = trips.length ? trips.slice(0, 8).map(function (t) {
    return '<div class="item">#' + esc(t.id) + ' · <span class="pill">' + esc(t.status) + '</span> ' +
      esc(t.pickup && t.pickup.label) + ' → ' + esc(t.dropoff && t.dropoff.label) +
      (present(t.fare_cents) ? ' · ' + money(t.fare_cents) : '') + '</div>';
  }).join('') : empty('No trips yet.');
  for (var i = 0; i < trips.length; i++) {
    if (trips[i].status !== 'COMPLETED' && trips[i].status !== 'CANCELLED') { showTrip(trips[i]); break; }
  }
}
