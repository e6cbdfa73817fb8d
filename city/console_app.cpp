/*
 * Runs one dispatch console. run waits for its opening moment, checks the token with /api/me, then
 * polls tick every 1.5 s of the apps' clock. From the food list, tick picks this console's orders
 * and spawns food_step once per order and step.
 */
#include "console_app.h"

#include "app_tick.h"

#include <algorithm>

namespace cv::city {

ConsoleApp::ConsoleApp(World& w, std::string admin_token, int index, int count, Clock::duration open_after)
    : w_(w),
      token_(std::move(admin_token)),
      index_(index),
      count_(std::max(1, count)),
      open_after_(open_after),
      http_(w.io.get_executor(), w.http, static_cast<std::size_t>(w.opts.connections_per_app)) {}

asio::awaitable<void> ConsoleApp::run() {
  if (!co_await w_.pause(open_after_)) co_return;
  auto me = co_await http_.get("/api/me", token_);
  if (!me.ok()) co_return;
  spawn(w_, tick());
  co_await poll_every(w_, 1500, in_tick_, [this] { return tick(); });
}

asio::awaitable<void> ConsoleApp::tick() {
  TickGuard busy(in_tick_);
  auto overview = co_await http_.get("/api/admin/overview", token_);
  if (!overview.ok()) co_return;
  overview.body.clear();
  auto positions = co_await http_.get("/api/positions", token_);
  if (!positions.ok()) co_return;
  positions.body.clear();
  auto safety = co_await http_.get("/api/admin/safety", token_);
  if (!safety.ok()) co_return;
  auto food = co_await http_.get("/api/admin/food", token_);
  if (!food.ok() || w_.stopping) co_return;
  const json::object orders_list = parse_object(food.body);
  for (const auto& v : orders_list.at("orders").as_array()) {
    const auto& o = v.as_object();
    const std::int64_t id = int_member(o, "id");
    const std::string status = text_member(o, "status");
    // Orders are dealt by id modulo the console count: with 3 consoles, order 7 goes to console 1.
    if (id % count_ != index_ || (status != "PLACED" && status != "ACCEPTED")) continue;
    // One key per order and step: order 7 gives 14 when PLACED and 15 when ACCEPTED, so its ready
    // press is not taken for a repeat of accept.
    const std::int64_t key = id * 2 + (status == "ACCEPTED");
    if (std::find(pressed_.begin(), pressed_.end(), key) != pressed_.end()) continue;
    pressed_.push_back(key);
    // Only the last 200 keys are kept, so an older one can be pressed again.
    if (pressed_.size() > 200) pressed_.pop_front();
    spawn(w_, food_step(id, status == "PLACED" ? "accept" : "ready"));
  }
}

// The dispatcher presses the order's button a moment after seeing it.
asio::awaitable<void> ConsoleApp::food_step(std::int64_t order, std::string step) {
  if (!co_await w_.pause(w_.city_between(2000, 6000))) co_return;
  auto a = co_await http_.post("/api/food/orders/" + std::to_string(order) + "/" + step, token_, "{}");
  if (a.ok() && !in_tick_) co_await tick();  // the page polls again at once after a step
}

}  // namespace cv::city
