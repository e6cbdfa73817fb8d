// The rider's link to share a ride in flight: made on request, shown to copy,
// and withdrawn (every link of the trip) on request. Drawn again only when
// the trip, its stage or the link changes, so a poll keeps what is shown.
(function () {
  var call = CV.call, esc = CV.esc;
  var IN_FLIGHT = { REQUESTED: 1, OFFERED: 1, ACCEPTED: 1, ARRIVED: 1, IN_TRIP: 1 };
  var state = { trip: null, url: null, drawn: '' };

  function draw(el, trip) {
    var live = !!IN_FLIGHT[trip.status];
    var key = trip.id + '|' + live + '|' + state.url;
    if (key === state.drawn) return;
    state.drawn = key;
    if (!live) { el.innerHTML = ''; return; }
    el.innerHTML = state.url
      ? '<label for="shareUrl">Anyone with this link sees your car until the ride ends</label>' +
        '<input id="shareUrl" readonly value="' + esc(location.origin + state.url) + '">' +
        '<button class="alt" id="btnUnshare">Stop sharing</button>'
      : '<button class="alt" id="btnShare">Share this ride</button>';
    var act = el.querySelector('button');
    act.onclick = async function () {
      try {
        if (state.url) {
          await call('/api/trip/' + encodeURIComponent(trip.id) + '/share/revoke', 'POST', {});
          state.url = null;
        } else {
          state.url = (await call('/api/trip/' + encodeURIComponent(trip.id) + '/share', 'POST', {})).url;
        }
      } catch (e) {
        CVPage.notice('Sharing the ride failed', e);
        return;
      }
      draw(el, trip);
    };
  }

  function controls(el, trip) {
    if (state.trip !== trip.id) { state.trip = trip.id; state.url = null; state.drawn = ''; }
    draw(el, trip);
  }

  window.CVRideShare = { controls: controls };
})();
