#pragma once

// Addresses and site names of the product's online services that help texts and defaults name.
// They are settings of the product, kept in one place so a release can point them elsewhere.

#include <string_view>

namespace korvel::cli::product {

inline constexpr std::string_view kCloudBaseUrl = "https://cloud.korvel.dev";
inline constexpr std::string_view kWebClientSite = "web.korvel.dev";
inline constexpr std::string_view kSiteName = "korvel.dev";
inline constexpr std::string_view kUpdateAddress = "https://releases.korvel.dev";
inline constexpr std::string_view kDocsAddress = "https://korvel.dev/docs";

}  // namespace korvel::cli::product
