#pragma once

// The product's own constants: the port a node listens on unless told otherwise, and the
// addresses and site names of its online services that help texts and defaults name. They are
// settings of the product, kept in one place so a release can point them elsewhere.

#include <cstdint>
#include <string_view>

namespace korvel::product {

inline constexpr std::uint16_t kDefaultNodePort = 9178;

inline constexpr std::string_view kCloudBaseUrl = "https://cloud.korvel.dev";
inline constexpr std::string_view kWebClientSite = "web.korvel.dev";
inline constexpr std::string_view kSiteName = "korvel.dev";
inline constexpr std::string_view kUpdateAddress = "https://releases.korvel.dev";
inline constexpr std::string_view kDocsAddress = "https://korvel.dev/docs";

}  // namespace korvel::product
