// The rider app's Airlines tab: the airport searches, the demonstration
// flight search and booking, and the rider's bookings.
var P = CVPage, $ = P.$, msg = P.msg, empty = P.empty, part = P.part, report = P.report, notice = P.notice;
var call = CV.call, esc = CV.esc, money = CV.money;

var airFrom = null, airTo = null;
var flights = [];

function airportSearch(field, list, pick) {
  $(field).addEventListener('input', async function () {
    var q = $(field).value;
    if (q.length < 2) { $(list).innerHTML = ''; return; }
    try {
      var r = await call('/api/airports?q=' + part(q));
      var aps = r.airports || [];
      $(list).innerHTML = aps.map(function (a, i) {
        return '<div class="item" style="cursor:pointer" data-ap="' + i + '"><b>' + esc(a.code) + '</b> — ' +
          esc(a.city) + ', ' + esc(a.country) + ' <span class="small">' + esc(a.name) + '</span></div>';
      }).join('');
      $(list).querySelectorAll('[data-ap]').forEach(function (el) {
        el.onclick = function () {
          var code = aps[+el.dataset.ap].code;
          pick(code);
          msg(list, 'ok', 'Selected: ' + code);
        };
      });
    } catch (e) { notice('Airport search failed', e); }
  });
}
airportSearch('airFromQ', 'airFromList', function (c) { airFrom = c; });
airportSearch('airToQ', 'airToList', function (c) { airTo = c; });

$('btnFlights').onclick = async function () {
  if (!airFrom || !airTo) { msg('flightResults', 'err', 'Pick a From and a To airport from the search lists.'); return; }
  var date = $('airDate').value || '2026-11-20';
  try {
    var r = await call('/api/flights/search?from=' + part(airFrom) + '&to=' + part(airTo) + '&date=' + part(date));
    flights = r.flights || [];
    $('flightResults').innerHTML = '<div class="demo">DEMO results — not real flights, no seats exist.</div>' +
      flights.map(function (f, i) {
        return '<div class="item"><b>' + esc(f.airline) + ' (' + esc(f.airline_code) + ')</b> · ' +
          esc(f.from) + ' → ' + esc(f.to) + ' · ' + esc(f.depart) + ' → ' + esc(f.arrive) + ' · ' +
          esc(f.duration_min) + ' min · ' + money(f.price_cents) + ' ' +
          '<button class="alt" data-flight="' + i + '">Book (demo)</button></div>';
      }).join('');
    var shown = flights;
    $('flightResults').querySelectorAll('[data-flight]').forEach(function (b) {
      b.onclick = async function () {
        try {
          await call('/api/flights/book', 'POST', { flight_key: shown[+b.dataset.flight].flight_key });
          report(loadMyFlights(), 'Loading your bookings failed');
        } catch (e) { notice('Booking failed', e); }
      };
    });
  } catch (e) { notice('Flight search failed', e); } // earlier results stay
};

export async function loadMyFlights() {
  var r = await call('/api/flights/mine');
  var bs = r.bookings || [];
  $('myFlights').innerHTML = bs.length ? bs.map(function (b) {
    return '<div class="item">' + esc(b.flight_key) + ' <span class="pill mid">DEMO BOOKING</span></div>';
  }).join('') : empty('No bookings yet.');
}
