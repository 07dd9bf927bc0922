// Seeds for the picture-file readers' fuzz targets. A file of its own: the
// readers' tests reach them through the public C++ header, whose names the
// codec's own headers, which the stream seeds need, would clash with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace rankpic {

void write_seed(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Writes small PNG, JPEG, WebP and Netpbm files under out/png, out/jpeg,
// out/webp and out/netpbm, which must exist.
void write_format_seeds(const std::filesystem::path& out);

}  // namespace rankpic
