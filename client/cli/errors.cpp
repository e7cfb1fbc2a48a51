#include "client/cli/errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace korvel::cli {
namespace {

// Code points of UTF-8 text; a stray byte counts as one character of its own.
std::vector<std::uint32_t> code_points(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) length = 1;
    std::uint32_t point = lead;
    for (std::size_t k = 1; k < length; ++k) {
      point = (point << 8) | static_cast<unsigned char>(text[i + k]);
    }
    out.push_back(point);
    i += length;
  }
  return out;
}

double jaro(std::string_view left, std::string_view right) {
  const auto a = code_points(left);
  const auto b = code_points(right);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  if (a.size() == 1 && b.size() == 1) return a[0] == b[0] ? 1.0 : 0.0;

  const std::size_t range = std::max(a.size(), b.size()) / 2 - 1;
  std::vector<bool> a_flags(a.size(), false);
  std::vector<bool> b_flags(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t low = i > range ? i - range : 0;
    const std::size_t high = std::min(b.size(), i + range + 1);
    for (std::size_t j = low; j < high; ++j) {
      if (!b_flags[j] && a[i] == b[j]) {
        a_flags[i] = true;
        b_flags[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;

  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_flags[i]) continue;
    while (!b_flags[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;

  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions)) / m) /
         3.0;
}

}  // namespace

std::string render_error(const ErrorReport& report) {
  std::string out = "error: " + report.message;
  bool suggested = false;
  if (report.similar) {
    out += "\n\n  tip: " + *report.similar;
    suggested = true;
  }
  if (!report.tips.empty()) {
    if (!suggested) out += "\n";
    for (const std::string& tip : report.tips) out += "\n  tip: " + tip;
  }
  if (!report.usage.empty()) out += "\n\nUsage: " + report.usage;
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

std::vector<std::string> similar_names(std::string_view typed,
                                       const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const std::string& candidate : candidates) {
    const double confidence = jaro(typed, candidate);
    if (confidence > 0.7) scored.emplace_back(confidence, candidate);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [confidence, name] : scored) out.push_back(std::move(name));
  return out;
}

std::string similar_text(std::string_view what, const std::vector<std::string>& names) {
  std::string out = names.size() == 1 ? "a similar " + std::string(what) + " exists: "
                                      : "some similar " + std::string(what) + "s exist: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out;
}

std::string value_list(std::string_view title, const std::vector<std::string>& values) {
  if (values.empty()) return {};
  std::string out = "\n  [" + std::string(title) + ": ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    const bool spaced = values[i].find_first_of(" \t\n\r") != std::string::npos;
    out += spaced ? "\"" + values[i] + "\"" : values[i];
  }
  return out + "]";
}

}  // namespace korvel::cli
