// The product record built into the program.
#pragma once

namespace ravo::product {
inline constexpr const char* kName = "Ravo";
inline constexpr const char* kVersion = "5.0.1";
// Names the per-application data and log directories.
inline constexpr const char* kIdentifier = "app.ravo.desktop";
}  // namespace ravo::product
