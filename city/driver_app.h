// A simulated driver app. It goes online with autodrive on and polls every
// second as the page does: the account (online and subscription state),
// its trips, the positions feed. On what the trips show it acts as a driver
// at the page would: accepts or declines an offer after a moment, marks the
// arrival only if the simulation has not (the car stands at the pickup),
// starts once arrived, completes when the car stands at the destination,
// rates the rider. Now and then, while free, it carries a food delivery.
#pragma once

#include "app_json.h"
#include "http_pool.h"
#include "state_file.h"
#include "world.h"

#include <deque>
#include <optional>
#include <utility>

namespace cv::city {

class DriverApp {
 public:
  DriverApp(World& w, const Account& account, Clock::duration open_after);

  asio::awaitable<void> run();
  // Goes offline, as a driver who ends the shift.
  asio::awaitable<void> go_offline();
  bool online() const { return online_; }
  void close() { http_.close(); }

 private:
  asio::awaitable<void> tick();
  void act_on(const json::array& trips);
  asio::awaitable<void> answer_offer(std::int64_t trip);
  asio::awaitable<void> step(std::int64_t trip, const char* action, Clock::duration after);
  asio::awaitable<void> rate(std::int64_t trip);
  asio::awaitable<void> delivery();
  asio::awaitable<void> load_earnings();
  asio::awaitable<void> load(const char* path);  // a list the page loads once
  bool first_time(std::int64_t trip, const char* action);
  // After a request that got no answer or a server failure: the step may be
  // tried again at the next poll, as a driver taps the button again.
  void forget(std::int64_t trip, const char* action, const Answer& a);
  std::string positions_target() const;

  World& w_;
  Account account_;
  Clock::duration open_after_;
  HttpPool http_;
  bool in_tick_ = false;
  bool online_ = false;
  bool delivering_ = false;
  Point position_;
  // Whether this driver leaves every offer unanswered (--ignore-share), and
  // the offers it left, until they lapse or end.
  bool ignores_offers_ = false;
  std::vector<std::int64_t> ignored_;
  // The drive to the pickup since the accept: its start and the distance so far.
  struct PickupDrive {
    std::int64_t trip;
    Clock::time_point since;
    Point last;
    double metres = 0;
  };
  std::optional<PickupDrive> pickup_;
  void follow_pickup(const json::object* active);
  int ticks_at_pickup_ = 0;
  Clock::time_point next_delivery_look_;
  std::deque<std::pair<std::int64_t, const char*>> done_;  // recent (trip, action) already sent
};

}  // namespace cv::city
