/*
 * Builds a text exposition in one growing string: family writes the HELP and TYPE lines, then
 * sample or histogram calls add one line per value. Every sample line is made by begin_sample,
 * which writes the name, the optional braced label list and a space; the value is then appended
 * with to_chars. Histograms are rendered from a Snapshot as cumulative _bucket lines with an le
 * label, then _sum and _count. Calls must come in family order, since the text is written exactly
 * as called.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace cv::metrics {
namespace {

// to_chars gives the shortest text that reads back to the same double, so a bound of 0.001 prints
// as "0.001". Infinities and NaN are spelled the way the format expects instead.
void append_double(std::string& out, double v) {
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <class Int>
void append_int(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// Each character is handled once, so the backslashes added for quotes are never escaped again: a"b
// becomes a\"b.
std::string escape_label_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  for (char c : help) {  // HELP text escapes backslash and line feed only
    if (c == '\\') out_ += "\\\\";
    else if (c == '\n') out_ += "\\n";
    else out_ += c;
  }
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

// With no labels and no extra label the line is just "name "; otherwise it is name{k="v",...}
// followed by a space. The extra label comes after the caller's labels, as in
// route="/a",le="0.001".
void Exposition::begin_sample(std::string_view name, Labels labels, std::string_view extra_name,
                              std::string_view extra_value) {
  out_ += name;
  if (labels.size() == 0 && extra_name.empty()) {
    out_ += ' ';
    return;
  }
  out_ += '{';
  bool first = true;
  auto put = [&](std::string_view k, std::string_view v) {
    if (!first) out_ += ',';
    first = false;
    out_ += k;
    out_ += "=\"";
    out_ += escape_label_value(v);
    out_ += '"';
  };
  for (const auto& [k, v] : labels) put(k, v);
  if (!extra_name.empty()) put(extra_name, extra_value);
  out_ += "} ";
}

void Exposition::sample(std::string_view name, Labels labels, std::uint64_t value) {
  begin_sample(name, labels);
  append_int(out_, value);
  out_ += '\n';
}

void Exposition::sample(std::string_view name, Labels labels, std::int64_t value) {
  begin_sample(name, labels);
  append_int(out_, value);
  out_ += '\n';
}

void Exposition::sample(std::string_view name, Labels labels, double value) {
  begin_sample(name, labels);
  append_double(out_, value);
  out_ += '\n';
}

void Exposition::histogram(std::string_view name, Labels labels, const Histogram& h) {
  histogram(name, labels, h.snapshot());
}

// Expects one cumulative bucket per bound plus a last one, as snapshot() produces. The loop runs
// bounds.size()+1 times, and the last pass uses +Inf as its le.
void Exposition::histogram(std::string_view name, Labels labels, const Histogram::Snapshot& s) {
  std::string bucket(name);
  bucket += "_bucket";
  std::string le;
  for (std::size_t i = 0; i <= s.bounds.size(); ++i) {
    le.clear();
    append_double(le, i < s.bounds.size() ? s.bounds[i] : INFINITY);
    begin_sample(bucket, labels, "le", le);
    append_int(out_, s.buckets[i]);
    out_ += '\n';
  }
  sample(std::string(name) + "_sum", labels, s.sum_seconds);
  // The last cumulative bucket holds every observation, so it is the count.
  sample(std::string(name) + "_count", labels, s.buckets.back());
}

// Writes the HELP/TYPE pair and one unlabelled line, e.g. "name 5".
void Exposition::counter(std::string_view name, std::string_view help, std::uint64_t value) {
  family(name, "counter", help);
  sample(name, {}, value);
}

void Exposition::gauge(std::string_view name, std::string_view help, std::int64_t value) {
  family(name, "gauge", help);
  sample(name, {}, value);
}

}  // namespace cv::metrics
