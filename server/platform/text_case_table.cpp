// Case mapping from tables generated at build time out of the Unicode
// Character Database (cmake/unicode_case_gen.cmake), for the Windows build,
// which has no ICU. It gives what the ICU implementation gives with the root
// locale: full mappings, final sigma, no language rules, U+FFFD for
// ill-formed input.
//
// The Linux unit tests build this file too, with CV_TEXT_CASE_TABLE_TEST, under
// other names (table_to_upper_full, table_to_lower_full), to compare it with ICU.
#include "platform/text_case.h"
#include "text/utf8.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace cv::platform {

using text::append_utf8;
using text::next_code_point;
namespace {

struct CaseMapping {
  char32_t cp;
  char32_t upper[3];  // 0-padded
  char32_t lower[3];
};

struct CodeRange {
  char32_t first, last;
};

#include "unicode_case_table.inc"

const CaseMapping* find_mapping(char32_t cp) {
  auto it = std::lower_bound(std::begin(CASE_MAPPINGS), std::end(CASE_MAPPINGS), cp,
                             [](const CaseMapping& m, char32_t c) { return m.cp < c; });
  return it != std::end(CASE_MAPPINGS) && it->cp == cp ? &*it : nullptr;
}

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

bool is_cased(char32_t cp) { return in_ranges(CASED, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(CASE_IGNORABLE, cp); }

void append_mapping(std::string& out, const char32_t (&m)[3]) {
  for (char32_t c : m)
    if (c) append_utf8(out, c);
}

std::vector<char32_t> decode(std::string_view utf8) {
  std::vector<char32_t> cps;
  cps.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) cps.push_back(next_code_point(utf8, i));
  return cps;
}

// Capital sigma lower-cases to final sigma after a cased letter and not
// before one, case-ignorable characters skipped on both sides.
bool final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(cps[j - 1])) --j;
  if (j == 0 || !is_cased(cps[j - 1])) return false;
  std::size_t k = i + 1;
  while (k < cps.size() && is_case_ignorable(cps[k])) ++k;
  return k == cps.size() || !is_cased(cps[k]);
}

}  // namespace

#ifdef CV_TEXT_CASE_TABLE_TEST
std::string table_to_upper_full(std::string_view utf8);
std::string table_to_lower_full(std::string_view utf8);
#define CV_UPPER table_to_upper_full
#define CV_LOWER table_to_lower_full
#else
#define CV_UPPER to_upper_full
#define CV_LOWER to_lower_full
#endif

std::string CV_UPPER(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = next_code_point(utf8, i);
    if (const CaseMapping* m = find_mapping(cp)) append_mapping(out, m->upper);
    else append_utf8(out, cp);
  }
  return out;
}

std::string CV_LOWER(std::string_view utf8) {
  std::vector<char32_t> cps = decode(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == 0x03A3 && final_sigma(cps, i)) append_utf8(out, 0x03C2);
    else if (const CaseMapping* m = find_mapping(cps[i])) append_mapping(out, m->lower);
    else append_utf8(out, cps[i]);
  }
  return out;
}

#undef CV_UPPER
#undef CV_LOWER

}  // namespace cv::platform
