// A simulated rider app. It opens as the page does (the signed-in account,
// then history, food, market, contacts and flights), then polls every
// second: the positions feed and, while it follows a trip, that trip. It
// requests trips and orders food when the run's schedule picks it, cancels
// some trips, messages some drivers and rates every completed ride.
#pragma once

#include "app_json.h"
#include "http_pool.h"
#include "state_file.h"
#include "world.h"

#include <boost/json/array.hpp>

#include <optional>

namespace cv::city {

class RiderApp {
 public:
  RiderApp(World& w, const Account& account, Clock::duration open_after);

  // The app's life: open, then poll until the world stops.
  asio::awaitable<void> run();
  // Whether the schedule may give this rider a new trip: open, and its last
  // trip (if any) ended and rated.
  bool idle() const;
  bool open() const { return opened_; }
  // Starts a trip request between the two points.
  void request_trip(Point pickup, Point dropoff);
  // Starts a food order from one of the restaurants.
  void order_food();
  void close() { http_.close(); }

 private:
  asio::awaitable<void> tick();
  asio::awaitable<void> request(Point pickup, Point dropoff);
  asio::awaitable<void> load_history(bool adopt);
  asio::awaitable<void> load_food();
  asio::awaitable<void> load_market();
  asio::awaitable<void> load_contacts();
  asio::awaitable<void> load_flights();
  asio::awaitable<void> food_order();
  asio::awaitable<void> cancel(std::int64_t trip);
  asio::awaitable<void> rate(std::int64_t trip);
  asio::awaitable<void> message(std::int64_t trip, std::int64_t driver);
  void show_trip(const json::object& view);
  std::string positions_target() const;

  World& w_;
  Account account_;
  Clock::duration open_after_;
  HttpPool http_;
  bool opened_ = false;
  bool in_tick_ = false;
  bool requesting_ = false;
  Point home_;
  boost::json::array restaurants_;

  // The followed trip and what this app plans or did for it.
  std::optional<std::int64_t> trip_;
  std::string status_;
  bool rated_ = false;
  std::optional<Clock::time_point> cancel_at_;
  bool cancel_sent_ = false;
  bool message_planned_ = false;
  bool message_sent_ = false;
};

}  // namespace cv::city
