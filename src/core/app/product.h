// The product record built into the program.
#pragma once

namespace ravo::product {
inline constexpr const char* kName = "Ravo";
// The project's one version number (CMakeLists.txt at the top), also the package's; set by
// the build in product.cpp alone.
extern const char* const kVersion;
// Names the per-application data and log directories.
inline constexpr const char* kIdentifier = "app.ravo.desktop";
// The installed menu entry (app.ravo.Ravo.desktop): docks and task switchers find a window's
// icon and name by matching its app_id or WM_CLASS to it.
inline constexpr const char* kDesktopEntry = "app.ravo.Ravo";
}  // namespace ravo::product
