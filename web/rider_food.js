// The rider app's Food delivery tab: the restaurants with a cart each, the
// order, and the rider's food orders.
var P = CVPage, $ = P.$, empty = P.empty, report = P.report, notice = P.notice;
var call = CV.call, esc = CV.esc, money = CV.money;

var cart = {};
var restaurants = [];

function cartCount(rid) {
  var c = cart[rid] || {}, n = 0;
  for (var k in c) n += c[k];
  return n;
}

export async function loadFood() {
  var r = await call('/api/food/restaurants');
  restaurants = r.restaurants || [];
  $('rests').innerHTML = restaurants.map(function (rs, ri) {
    return '<div class="item"><b>' + esc(rs.name) + '</b> <span class="small">' + esc(rs.cuisine) + '</span>' +
      (rs.items || []).map(function (it, ii) {
        return '<div class="row" style="align-items:center"><span>' + esc(it.name) + ' — ' + money(it.price_cents) + '</span>' +
          '<button class="alt" style="flex:0 0 90px;min-width:90px" data-add="' + ri + ':' + ii + '">Add</button></div>';
      }).join('') +
      '<button data-place="' + ri + '">Place order from ' + esc(rs.name) + '</button> ' +
      '<span class="small" id="cart-' + ri + '"></span></div>';
  }).join('');
  $('rests').querySelectorAll('[data-add]').forEach(function (b) {
    b.onclick = function () {
      var ix = b.dataset.add.split(':'), rs = restaurants[+ix[0]], it = rs.items[+ix[1]];
      var c = cart[rs.id] || (cart[rs.id] = {});
      c[it.id] = (c[it.id] || 0) + 1;
      $('cart-' + ix[0]).textContent = 'In cart: ' + cartCount(rs.id) + ' item(s)';
    };
  });
  $('rests').querySelectorAll('[data-place]').forEach(function (b) {
    b.onclick = function () { placeOrder(restaurants[+b.dataset.place]); };
  });
  var o = await call('/api/food/orders/mine');
  var orders = o.orders || [];
  $('foodOrders').innerHTML = orders.length ? orders.map(function (x) {
    return '<div class="item">Order #' + esc(x.id) + ' · <span class="pill mid">' + esc(x.status) + '</span> · ' + money(x.total_cents) + '</div>';
  }).join('') : empty('No food orders yet.');
}

// Food is delivered to a fixed point a little north-west of the town's
// middle; on a road data set of another town, whose box does not hold that
// point, to the middle of its box instead.
async function deliveryPoint() {
  var fixed = { lat: 39.175, lon: -77.195 };
  var b = (await CVMap.loadData()).bounds;
  if (fixed.lat >= b[0] && fixed.lat <= b[2] && fixed.lon >= b[1] && fixed.lon <= b[3]) return fixed;
  return { lat: (b[0] + b[2]) / 2, lon: (b[1] + b[3]) / 2 };
}

async function placeOrder(rs) {
  var c = cart[rs.id] || {};
  var items = Object.keys(c).map(Number).sort(function (a, b) { return a - b; })
    .map(function (id) { return { item_id: id, qty: c[id] }; });
  if (!items.length) { alert('Add at least one item first.'); return; }
  try {
    var to = await deliveryPoint();
    await call('/api/food/orders', 'POST', { restaurant_id: rs.id, items: items, lat: to.lat, lon: to.lon });
    delete cart[rs.id];
    report(loadFood(), 'Loading the restaurants failed');
  } catch (e) { notice('Placing the order failed', e); } // the cart stays
}
