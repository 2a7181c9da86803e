#pragma once
// Downloading an update package and verifying its signature before anything uses it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updates/manifest.h"
#include "updates/updater_settings.h"

namespace qm::updates {

// Length of one received chunk and the total announced before the body, if any.
using DownloadChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

namespace detail {

// An unsigned 64-bit decimal with at most one leading "+"; nothing otherwise.
std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value);

}  // namespace detail

// The package bytes, given only after their signature and signed version have been
// checked against `settings.pubkey`; nothing on any failure. Each chunk goes to
// `on_chunk` before it is appended; `on_finish` runs once the body has ended.
std::optional<std::string> download_update_package(const AvailableUpdate& update,
                                                   const UpdaterSettings& settings,
                                                   const DownloadChunkCallback& on_chunk,
                                                   const std::function<void()>& on_finish);

}  // namespace qm::updates
