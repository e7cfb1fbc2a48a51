/*
 * Compares the node's service definition with this release's and, on request, brings it up to
 * date. Both functions make the same review_definition call and differ in its last argument: false
 * only looks, true permits the rewrite.
 */
#include "client/node_doctor/service_definition.h"

#include <fmt/format.h>

#include <ostream>

#include "client/settings/install_layout.h"
#include "core/build_info.h"
#include "core/result/result_try.h"

namespace korvel::node_doctor {

Result<platform::DefinitionReview> review_node_definition(platform::ServiceBackend& services) {
  return services.review_definition(settings::kServiceName, platform::node_service_release(),
                                    false);
}

Status<> bring_node_definition_up_to_date(platform::ServiceBackend& services, std::ostream& out) {
  auto review =
      services.review_definition(settings::kServiceName, platform::node_service_release(), true);
  if (!review) {
    return with_context(fmt::format("bringing the {} service's definition up to v{}'s",
                                    settings::kServiceName, build_info::kVersion),
                        review.error());
  }
  // An unchanged definition is a success without output, so callers can run this before every
  // action without adding noise.
  if (!review->rewritten) return Unit{};
  out << platform::definition_update_line(settings::kServiceName, *review, build_info::kVersion)
      << "\n"
      << std::flush;
  return Unit{};
}

}  // namespace korvel::node_doctor
