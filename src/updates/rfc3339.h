#pragma once
// Whether a text is an RFC 3339 date-time ("2024-05-01T12:00:00Z", "…T12:00:00.5+08:00").
#include <string_view>

namespace qm::updates {

bool is_rfc3339_date_time(std::string_view text);

}  // namespace qm::updates
