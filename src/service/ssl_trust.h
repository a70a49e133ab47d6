// Choice of the TLS trust anchors for the model provider, made once at
// start-up. The record is printed in the start-up line and read by the
// transport; it is never changed afterwards. Thread safety: call
// configure_ssl_trust on the main thread before other threads start, since it
// may set an environment variable; the record it returns is then read-only.
#pragma once

#include <filesystem>

#include "common/json.h"

namespace veltrani::service {

// File name of the CA bundle that ships in the resources folder.
inline constexpr const char* CA_BUNDLE_FILE = "cacert.pem";

// Returns the trust record: source, trust_store_error, ca_bundle_error,
// cafile, capath, openssl_cafile, openssl_capath (and error when the TLS
// library's default paths cannot be read). May set SSL_CERT_FILE for the
// process when the shipped bundle is chosen.
common::ordered_json configure_ssl_trust(const std::filesystem::path& resources_dir);

}  // namespace veltrani::service
