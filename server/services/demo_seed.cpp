// The demonstration restaurants, menus and marketplace listings, created at
// start-up on a database without restaurants, all in one transaction: a
// failure half-way leaves no partial set that the guard would then keep.
#include "geo/roads.h"
#include "services/services.h"
#include "store/store.h"

#include <boost/json.hpp>

namespace cv::services {
namespace {

struct Restaurant {
  const char* name;
  const char* cuisine;
};

constexpr Restaurant RESTAURANTS[] = {
    {"Savanna Grill", "Grills and stews"},
    {"Baobab Bakery", "Breads and pastries"},
    {"Lakeview Noodles", "Noodles and soups"},
};

struct MenuItem {
  const char* name;
  std::int64_t price_cents;
};

constexpr MenuItem MENU[] = {
    {"House special plate", 1299},
    {"Family combo", 2499},
    {"Fresh juice", 499},
    {"Grilled fish", 1599},
};

struct Listing {
  const char* business;
  const char* title;
  std::int64_t price_cents;
  const char* blurb;
};

constexpr Listing LISTINGS[] = {
    {"Market Square Crafts", "Handwoven basket", 3500, "Made locally, market stall 12."},
    {"City Electronics", "Phone charger, fast charge", 1999, "Pickup at the business counter."},
    {"Green Grocer", "Fruit basket, weekly", 4200, "Seasonal fruit, delivered by courier."},
};

}  // namespace

void seed_demo(const Env& env) {
  Store& s = env.store;
  // The restaurants alone decide: listings come only with a fresh set of restaurants.
  if (s.one("SELECT id FROM restaurants LIMIT 1")) return;
  const geo::Point c = env.roads.centre;
  // Tested again in the transaction that writes, in turn with any other
  // server starting on the same database: one set, whoever seeds.
  s.batch([&] {
    s.take_turn("seed");
    if (s.one("SELECT id FROM restaurants LIMIT 1")) return;
    for (int i = 0; i < 3; ++i) {
      double lat = c.lat + static_cast<double>(i - 1) * 0.004;
      double lon = c.lon + static_cast<double>(i - 1) * 0.005;
      auto w = s.q("INSERT INTO restaurants(name, cuisine, lat, lon) VALUES (?, ?, ?, ?)",
                   {RESTAURANTS[i].name, RESTAURANTS[i].cuisine, lat, lon});
      for (const MenuItem& m : MENU)
        s.q("INSERT INTO food_items(restaurant_id, name, price_cents) VALUES (?, ?, ?)",
            {w.last_id, m.name, m.price_cents});
    }
    for (const Listing& l : LISTINGS)
      s.q("INSERT INTO listings(business, title, price_cents, blurb) VALUES (?, ?, ?, ?)",
          {l.business, l.title, l.price_cents, l.blurb});
  });
}

}  // namespace cv::services
