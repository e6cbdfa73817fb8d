// The rider app: sign-in, then five tabs on one account. Each tab's module
// wires its own buttons when loaded; this one enters the app, switches the
// tabs and refreshes them all.
import { signIn } from '/static/entry.js';
import { showMap, poll, loadHistory } from '/static/rider_rides.js';
import { loadFood } from '/static/rider_food.js';
import { loadMarket } from '/static/rider_market.js';
import { loadMyFlights } from '/static/rider_air.js';

var P = CVPage, $ = P.$, report = P.report;

var me = null;
var panel = P.people('No contacts yet — drivers and riders appear here.', function () { return me; });

function enter(u) {
  me = u;
  $('authCard').style.display = 'none';
  $('app').style.display = '';
  $('who').textContent = me.name + ' (rider)';
  showMap();
  refreshAll();
  poll();
}

P.tabs(function (key) {
  if (key === 'msgs') panel.start();
  refreshAll();
});

function refreshAll() {
  report(loadHistory(), 'Loading your trips failed');
  report(loadFood(), 'Loading the restaurants failed');
  report(loadMarket(), 'Loading the market failed');
  panel.load();
  report(loadMyFlights(), 'Loading your bookings failed');
}

signIn({ role: 'rider', bootRole: '', enter: enter });
