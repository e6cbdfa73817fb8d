// Refreshes the examples of docs/openapi.yaml from real answers:
//   node examples.mjs URL
// URL is a running platform on a fresh database (for instance
// CORVANTIS_DB=/tmp/examples.db CORVANTIS_PORT=8799 corvantis-server, then
// http://127.0.0.1:8799). One rider, one driver and the administrator go
// through every route once: a quote, a trip from request to rating with its
// offer and a shared link, a message, a food
// order from placing to delivery, a marketplace order, a flight booking and
// an SOS. The last successful answer of each JSON route becomes its example,
// with lists longer than five cut to their first two entries; the document's other
// contents stay as they are.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import YAML from "yaml";

const base = process.argv[2];
if (!base) {
  console.error("usage: node examples.mjs URL");
  process.exit(2);
}
const documentPath = join(dirname(fileURLToPath(import.meta.url)), "../../docs/openapi.yaml");
const LIST_KEEP = 2;

const answers = new Map(); // "METHOD template" -> {status, body}
async function call(method, template, path, { token, body } = {}) {
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  const r = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await r.text();
  if (r.status >= 300) throw new Error(`${method} ${path}: ${r.status} ${text}`);
  const json = JSON.parse(text);
  answers.set(`${method.toLowerCase()} ${template}`, { status: String(r.status), body: json });
  return json;
}

// Lists longer than LIST_LONG entries are cut to LIST_KEEP.
const LIST_LONG = 5;
let cut = false;
function shorten(v) {
  if (Array.isArray(v)) {
    if (v.length > LIST_LONG) cut = true;
    return (v.length > LIST_LONG ? v.slice(0, LIST_KEEP) : v).map(shorten);
  }
  if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, shorten(x)]));
  return v;
}

const stamp = Date.now();
await call("GET", "/api/health", "/api/health");
await call("GET", "/api/mapdata", "/api/mapdata");
const rider = await call("POST", "/api/register", "/api/register", {
  body: { role: "rider", email: `amara.${stamp}@example.org`, password: "correct horse", name: "Amara Okafor" },
});
const driver = await call("POST", "/api/register", "/api/register", {
  body: { role: "driver", email: `tomas.${stamp}@example.org`, password: "battery staple", name: "Tomás Reyes",
          vehicle: "Toyota Prius", plate: "KDA 417Q" },
});
const admin = await call("POST", "/api/login", "/api/login", {
  body: { email: "admin@corvantis.local", password: process.env.CORVANTIS_ADMIN_PASSWORD ?? "ResetNow!7381" },
});
const R = rider.token, D = driver.token, A = admin.token;
const driverId = driver.user.id;

await call("POST", "/api/admin/subscription", "/api/admin/subscription", { token: A, body: { driver_id: driverId, active: true, days: 30 } });
await call("POST", "/api/driver/online", "/api/driver/online", { token: D, body: { online: true } });
await call("POST", "/api/driver/position", "/api/driver/position", { token: D, body: { lat: 39.1712, lon: -77.1968, heading: 90 } });
await call("POST", "/api/driver/autodrive", "/api/driver/autodrive", { token: D, body: { on: false } });
await call("GET", "/api/me", "/api/me", { token: D });
await call("GET", "/api/positions", "/api/positions", { token: R });

await call("POST", "/api/quote", "/api/quote", {
  token: R,
  body: { pickup: { lat: 39.1731, lon: -77.1942 }, dropoff: { lat: 39.1805, lon: -77.1871 } },
});
const trip = await call("POST", "/api/trips", "/api/trips", {
  token: R,
  body: { pickup: { lat: 39.1731, lon: -77.1942, label: "Village Center" },
          dropoff: { lat: 39.1805, lon: -77.1871, label: "Lake Whetstone" } },
});
await call("GET", "/api/trip/{id}/offer", `/api/trip/${trip.id}/offer`, { token: R });
await call("POST", "/api/trip/{id}/{action}", `/api/trip/${trip.id}/accept`, { token: D });
const share = await call("POST", "/api/trip/{id}/share", `/api/trip/${trip.id}/share`, { token: R });
await call("GET", "/api/share/{token}", `/api/share/${share.url.split("/").pop()}`);
for (const action of ["arrived", "start", "complete"])
  await call("POST", "/api/trip/{id}/{action}", `/api/trip/${trip.id}/${action}`, { token: D });
await call("POST", "/api/trip/{id}/share/revoke", `/api/trip/${trip.id}/share/revoke`, { token: R });
await call("POST", "/api/trip/{id}/{action}", `/api/trip/${trip.id}/rate`, { token: R, body: { stars: 5 } });
await call("GET", "/api/trip/{id}", `/api/trip/${trip.id}`, { token: R });
await call("GET", "/api/trips/mine", "/api/trips/mine", { token: R });
await call("GET", "/api/driver/earnings", "/api/driver/earnings", { token: D });

await call("GET", "/api/contacts", "/api/contacts", { token: R });
await call("POST", "/api/messages", "/api/messages", { token: R, body: { to: driverId, body: "I'm by the fountain", trip_id: trip.id } });
await call("GET", "/api/messages/{id}", `/api/messages/${driverId}`, { token: R });

const menu = await call("GET", "/api/food/restaurants", "/api/food/restaurants", { token: R });
const place = menu.restaurants[0];
const order = await call("POST", "/api/food/orders", "/api/food/orders", {
  token: R,
  body: { restaurant_id: place.id, items: [{ item_id: place.items[0].id, qty: 2 }, { item_id: place.items[2].id }],
          lat: 39.1766, lon: -77.1899 },
});
for (const [action, token] of [["accept", A], ["ready", A], ["claim", D], ["picked", D], ["delivered", D]])
  await call("POST", "/api/food/orders/{id}/{action}", `/api/food/orders/${order.id}/${action}`, { token });
await call("GET", "/api/food/orders/mine", "/api/food/orders/mine", { token: R });
await call("GET", "/api/admin/food", "/api/admin/food", { token: A });

const listings = await call("GET", "/api/market/listings", "/api/market/listings", { token: R });
await call("POST", "/api/market/orders", "/api/market/orders", { token: R, body: { listing_id: listings.listings[0].id, qty: 2 } });
await call("GET", "/api/market/orders/mine", "/api/market/orders/mine", { token: R });

await call("GET", "/api/airports", "/api/airports?q=seattle", { token: R });
await call("GET", "/api/airlines", "/api/airlines", { token: R });
const flights = await call("GET", "/api/flights/search", "/api/flights/search?from=sea&to=jfk&date=2027-03-14", { token: R });
await call("POST", "/api/flights/book", "/api/flights/book", { token: R, body: { flight_key: flights.flights[0].flight_key } });
await call("GET", "/api/flights/mine", "/api/flights/mine", { token: R });

await call("POST", "/api/safety/sos", "/api/safety/sos", { token: R, body: { trip_id: trip.id, note: "Driver took an unexpected turn" } });
await call("GET", "/api/admin/safety", "/api/admin/safety", { token: A });
await call("GET", "/api/admin/overview", "/api/admin/overview", { token: A });

// Read and written as YAML 1.1, as the build reads it: texts such as 2027-03-14
// or 16:27 are then quoted, not left to be read as a date or a number.
const doc = YAML.parseDocument(readFileSync(documentPath, "utf8"), { version: "1.1" });
let written = 0;
for (const [key, { status, body }] of answers) {
  const [method, template] = key.split(" ");
  const content = ["paths", template, method, "responses", status, "content", "application/json"];
  if (!doc.hasIn(content)) throw new Error(`${key} ${status}: no JSON answer documented`);
  cut = false;
  const value = shorten(body);
  const summary = cut ? `a real answer, lists cut to their first ${LIST_KEEP} entries` : "a real answer";
  const example = doc.createNode({ real: { summary } });
  example.get("real").set("value", doc.createNode(value, { flow: true }));
  doc.setIn([...content, "examples"], example);
  written += 1;
}
writeFileSync(documentPath, doc.toString({ lineWidth: 0, flowCollectionPadding: false }));
console.log(`${written} examples written to docs/openapi.yaml`);
