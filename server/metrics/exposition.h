// Writes metric families in the text exposition format that Prometheus
// scrapes (version 0.0.4): per family one HELP and one TYPE line, then its
// samples, one per line. Label values are escaped as the format asks
// (backslash, double quote, line feed); names are the caller's constants.
#pragma once

#include "metrics/metrics.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace cv::metrics {

// The answer's media type.
inline constexpr const char* EXPOSITION_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;
using Labels = std::initializer_list<Label>;

class Exposition {
 public:
  // Starts a family: its HELP and TYPE lines ("counter", "gauge", "histogram").
  void family(std::string_view name, std::string_view type, std::string_view help);
  // One sample of the family begun last (counters: name ends in _total).
  void sample(std::string_view name, Labels labels, std::uint64_t value);
  void sample(std::string_view name, Labels labels, std::int64_t value);
  void sample(std::string_view name, Labels labels, double value);
  // The _bucket, _sum and _count samples of one histogram of the family.
  void histogram(std::string_view name, Labels labels, const Histogram& h);
  void histogram(std::string_view name, Labels labels, const Histogram::Snapshot& s);

  // Shorthands for a family of one sample without labels.
  void counter(std::string_view name, std::string_view help, std::uint64_t value);
  void gauge(std::string_view name, std::string_view help, std::int64_t value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void begin_sample(std::string_view name, Labels labels, std::string_view extra_name = {},
                    std::string_view extra_value = {});
  std::string out_;
};

// A label value escaped for the format.
std::string escape_label_value(std::string_view v);

}  // namespace cv::metrics
