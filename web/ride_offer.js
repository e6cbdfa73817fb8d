// The ride steps around an offer, shared by the rider and driver apps: the
// quote shown before a rider requests, the seconds a driver has left to take
// an offer, and the note to a rider that another driver is being asked.
(function () {
  var call = CV.call, esc = CV.esc, money = CV.money;

  function minutes(secs) {
    if (secs === null || secs === undefined) return '';
    return secs < 60 ? 'under a minute' : Math.round(secs / 60) + ' min';
  }

  // The quote for a pickup and a destination, written into el; the latest
  // asked wins when answers cross. Gives the answer (or nothing on a failure).
  var asked = 0;
  async function quote(el, pickup, dropoff) {
    var mine = ++asked;
    if (!pickup || !dropoff) { el.innerHTML = ''; return null; }
    el.innerHTML = '<p class="small">Working out the fare…</p>';
    var q;
    try {
      q = await call('/api/quote', 'POST', { pickup: { lat: pickup.lat, lon: pickup.lon }, dropoff: { lat: dropoff.lat, lon: dropoff.lon } });
    } catch (e) {
      if (mine === asked) el.innerHTML = '<p class="err">The fare could not be worked out: ' + esc(e.code || e.message) + '</p>';
      return null;
    }
    if (mine !== asked) return null;
    var fare = q.fare_cents === null ? 'not known' : money(q.fare_cents);
    var pick = q.pickup_secs === null ? 'no driver is free right now' : 'a driver can be at the pickup in ' + minutes(q.pickup_secs);
    el.innerHTML = '<p class="ok" id="quoteText">Fare <b>' + esc(fare) + '</b> · ' + (q.dist_m / 1000).toFixed(2) + ' km, about ' +
      esc(minutes(q.secs)) + ' · ' + esc(pick) + '. Request the ride to confirm.</p>';
    return q;
  }

  // The seconds left of the driver's offer, counted down in el while the
  // offer stands; nothing when offers do not expire.
  var clock = { trip: null, ends: 0, timer: 0 };
  function showLeft(el) {
    var left = Math.max(0, Math.ceil((clock.ends - Date.now()) / 1000));
    el.textContent = left > 0 ? left + ' s left to accept' : 'Time is up: the ride goes to another driver';
  }
  async function offerClock(el, trip) {
    if (!trip) {
      clock.trip = null;
      clearInterval(clock.timer);
      clock.timer = 0;
      el.textContent = '';
      return;
    }
    if (clock.trip === trip.id) return;
    clock.trip = trip.id;
    var o;
    try { o = await call('/api/trip/' + encodeURIComponent(trip.id) + '/offer'); } catch (e) { clock.trip = null; return; }
    if (clock.trip !== trip.id) return;
    clearInterval(clock.timer);
    clock.timer = 0;
    if (o.seconds_left === null) { el.textContent = ''; return; }
    clock.ends = Date.now() + o.seconds_left * 1000;
    showLeft(el);
    clock.timer = setInterval(function () { showLeft(el); }, 250);
  }

  // For the rider of an offered trip: whether a driver before this one let
  // the offer go, said in el.
  async function offerNote(el, trip) {
    if (!trip || trip.status !== 'OFFERED') { el.textContent = ''; return; }
    var o;
    try { o = await call('/api/trip/' + encodeURIComponent(trip.id) + '/offer'); } catch (e) { return; }
    el.textContent = o.drivers_asked > 1 ? 'The first driver did not take the ride: another driver is being asked.' : 'A driver is being asked.';
  }

  window.CVRideOffer = { quote: quote, offerClock: offerClock, offerNote: offerNote };
})();
