#pragma once
// The window's icon: 32 x 32 RGBA, 8 bits a channel, rows from the top, not
// premultiplied. The pixels are drawn from icons/icon.svg at build time.
#include <cstddef>
#include <cstdint>

namespace qm::context {

struct WindowIcon {
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, constant data of the program
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The built-in window icon (generated at build time).
WindowIcon builtin_window_icon();

}  // namespace qm::context
