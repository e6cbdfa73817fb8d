/*
 * Formats and writes the access log. Request threads queue entries into lanes; one writer thread
 * wakes every WRITE_PERIOD, or early when a lane reaches WAKE_AT entries or a reopen is asked,
 * drains every lane, sorts the batch by time and writes one JSON object per line to the file or,
 * for the target "-", to standard output. Entries beyond a lane's share of MAX_QUEUED are counted
 * as dropped. The destructor sets ending_ and joins the writer, which stops only after a pass that
 * found nothing queued.
 */
#include "http/access_log.h"

#include "platform/utf8_path.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace cv::http {
namespace {

// The writer writes what has queued every WRITE_PERIOD, or as soon as
// WAKE_AT lines wait.
constexpr auto WRITE_PERIOD = std::chrono::milliseconds(50);
constexpr std::size_t WAKE_AT = 1024;  // in one lane

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after
// Howard Hinnant's algorithm: no time-zone library, the same on every system.
void civil(std::int64_t days, int& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 so each 400-year era starts in March and the leap day ends a year; era
  // is floored for negative days. Day 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, hence
  // 1970-01-01.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0 is March, 10 is January); January and February then move to the
  // following year.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// Writes exactly width digits, zero-padded on the left: 7 with width 2 gives "07".
void append_digits(std::string& out, std::int64_t v, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

void append_number(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_time(std::string& out, std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const std::int64_t us = duration_cast<microseconds>(at.time_since_epoch()).count();
  std::int64_t secs = us / 1'000'000;
  std::int64_t frac = us % 1'000'000;
  // Floors to whole seconds: -1 µs becomes second -1 with fraction 999999, so times before 1970
  // still print a fraction from 0 to 999999.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t in_day = secs % 86400;
  // Floored the same way, so in_day stays within 0 to 86399.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  int y;
  unsigned m, d;
  civil(days, y, m, d);
  append_digits(out, y, 4);
  out += '-';
  append_digits(out, m, 2);
  out += '-';
  append_digits(out, d, 2);
  out += 'T';
  append_digits(out, in_day / 3600, 2);
  out += ':';
  append_digits(out, in_day / 60 % 60, 2);
  out += ':';
  append_digits(out, in_day % 60, 2);
  out += '.';
  append_digits(out, frac, 6);
  out += 'Z';
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      text::append_utf8(out, text::next_code_point(s, i));  // ill-formed parts become U+FFFD
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

}  // namespace

void append_access_line(std::string& out, const AccessEntry& e) {
  out += "{\"time\":\"";
  append_time(out, e.at);
  out += "\",\"method\":";
  append_string(out, e.method);
  out += ",\"route\":";
  if (e.route.empty()) out += "null";
  else append_string(out, e.route);
  out += ",\"path\":";
  append_string(out, e.path);
  out += ",\"status\":";
  append_number(out, e.status);
  out += ",\"bytes\":";
  append_number(out, static_cast<std::int64_t>(e.bytes));
  out += ",\"duration_us\":";
  append_number(out, std::chrono::duration_cast<std::chrono::microseconds>(e.took).count());
  // The account field is left out for account 0.
  if (e.account != 0) {
    out += ",\"account\":";
    append_number(out, e.account);
  }
  out += '}';
}

AccessLog::AccessLog(std::string target) : target_(std::move(target)) {
  // Opening here makes a bad path fail at start-up; appending keeps earlier lines.
  if (target_ != "-" && !open_file(file_))
    throw std::runtime_error("cannot open the access log " + target_ + " (CORVANTIS_ACCESS_LOG) for writing");
  writer_ = std::thread([this] { write_loop(); });
}

AccessLog::~AccessLog() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    ending_ = true;
  }
  wake_.notify_one();
  // The writer makes its final drains before join returns.
  writer_.join();
}

bool AccessLog::open_file(std::ofstream& into) {
  into.open(platform::utf8_path(target_), std::ios::out | std::ios::app | std::ios::binary);
  return into.is_open();
}

void AccessLog::record(std::size_t lane, AccessEntry e) {
  // Any lane number wraps modulo LANES; each lane has its own mutex, so requests rarely wait on
  // one another.
  Lane& l = lanes_[lane % LANES];
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(l.mu);
    if (l.queued.size() >= MAX_QUEUED / LANES) {
      dropped_.add();
      return;
    }
    l.queued.push_back(std::move(e));
    // The writer looks every WRITE_PERIOD by itself; it is woken (a system
    // call) only when a large batch waits.
    wake = l.queued.size() == WAKE_AT;
  }
  // wake is true only for the entry that makes the size exactly WAKE_AT, so a filling lane wakes
  // the writer once.
  if (wake) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      // Set under mu_ so the writer's wait predicate sees it.
      full_ = true;
    }
    wake_.notify_one();
  }
}

bool AccessLog::take_queued(std::vector<AccessEntry>& batch) {
  for (Lane& l : lanes_) {
    std::lock_guard<std::mutex> hold(l.mu);
    if (batch.empty()) {
      // The batch was cleared by the loop, so the swap hands its buffer to the lane to fill next.
      batch.swap(l.queued);
    } else {
      std::move(l.queued.begin(), l.queued.end(), std::back_inserter(batch));
      l.queued.clear();
    }
  }
  // Each lane is in the order its requests ended; the batch goes in the
  // order of the requests' times.
  std::stable_sort(batch.begin(), batch.end(), [](const AccessEntry& a, const AccessEntry& b) { return a.at < b.at; });
  // True only when no lane had anything queued.
  return batch.empty();
}

void AccessLog::reopen() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    reopen_ = true;
  }
  wake_.notify_one();
}

void AccessLog::write_loop() {
  std::vector<AccessEntry> batch;
  std::string text;
  for (;;) {
    bool reopen = false, ending = false;
    {
      std::unique_lock<std::mutex> hold(mu_);
      // full_ is cleared on every pass, so an early wake lasts one pass.
      wake_.wait_for(hold, WRITE_PERIOD, [this] { return full_ || reopen_ || ending_; });
      full_ = false;
      reopen = std::exchange(reopen_, false);
      ending = ending_;
    }
    const bool none = take_queued(batch);
    // Entries already taken go to the reopened file; if reopening fails the old stream keeps being
    // written.
    if (reopen && target_ != "-") {
      std::ofstream fresh;
      if (open_file(fresh)) file_ = std::move(fresh);
      else std::cerr << "corvantis-server: cannot reopen the access log " << target_ << "; still writing to the file opened before" << std::endl;
    }
    text.clear();
    for (const AccessEntry& e : batch) {
      append_access_line(text, e);
      text += '\n';
    }
    batch.clear();
    if (!text.empty()) {
      std::ostream& out = target_ == "-" ? std::cout : static_cast<std::ostream&>(file_);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Flushed every batch so lines reach the file or stdout within about one period.
      out.flush();
    }
    // A pass that ends with entries taken loops again, so everything recorded before the
    // destructor's flag is written before returning.
    if (ending && none) return;
  }
}

}  // namespace cv::http
