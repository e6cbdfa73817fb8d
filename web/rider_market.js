// The rider app's Market / Business tab: the listings, an order of one,
// and the rider's market orders.
var P = CVPage, $ = P.$, empty = P.empty, report = P.report, notice = P.notice;
var call = CV.call, esc = CV.esc, money = CV.money;

var listings = [];

export async function loadMarket() {
  var r = await call('/api/market/listings');
  listings = r.listings || [];
  $('listings').innerHTML = listings.map(function (l, i) {
    return '<div class="item"><b>' + esc(l.title) + '</b> — ' + money(l.price_cents) +
      '<div class="small">' + esc(l.business) + ' · ' + esc(l.blurb) + '</div>' +
      '<button class="alt" data-listing="' + i + '">Order</button></div>';
  }).join('');
  $('listings').querySelectorAll('[data-listing]').forEach(function (b) {
    b.onclick = async function () {
      try {
        await call('/api/market/orders', 'POST', { listing_id: listings[+b.dataset.listing].id, qty: 1 });
        report(loadMarket(), 'Loading the market failed');
      } catch (e) { notice('Ordering failed', e); }
    };
  });
  var o = await call('/api/market/orders/mine');
  var orders = o.orders || [];
  $('mktOrders').innerHTML = orders.length ? orders.map(function (x) {
    return '<div class="item">Order #' + esc(x.id) + ' · ' + money(x.total_cents) + ' · <span class="pill">' + esc(x.status) + '</span></div>';
  }).join('') : empty('No market orders yet.');
}
