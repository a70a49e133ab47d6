// The /sources routes: scan and status of a project's shared source catalog,
// and clearing every catalog of a project. Called by the HTTP handler after
// it has checked the local session and the body length. Thread-safe: each
// call works on its own catalog objects; the catalogs serialise themselves.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/http_types.h"

namespace veltrani::sources {

inline constexpr std::size_t SOURCES_MAX_BODY = 1048576;
inline constexpr const char* SOURCES_BODY_TOO_LARGE = "Aineistopyyntö on liian suuri.";

// `path` is one of "/sources/scan", "/sources/status", "/sources/clear";
// `body` the raw request body; catalogs live under `data_dir`.
common::HttpResponse handle_sources(std::string_view path, std::string_view body,
                                    const std::filesystem::path& data_dir);

}  // namespace veltrani::sources
