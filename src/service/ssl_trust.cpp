/*
 * Picks the TLS trust anchors in a fixed order and records the choice as JSON. Explicit
 * SSL_CERT_FILE or SSL_CERT_DIR values come first, then the first operating-system bundle that
 * exists, then the bundle in the resources folder; if none applies, the record carries both error
 * texts. read_default_paths fills cafile and capath from the TLS library's defaults, and it is run
 * again when an operating-system bundle wins. Only the shipped-bundle branch changes process
 * state, by setting SSL_CERT_FILE.
 */
#include "service/ssl_trust.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <system_error>

#include "common/text.h"

namespace veltrani::service {
namespace fs = std::filesystem;
namespace {

std::string env_trimmed(const char* name) {
    const char* v = std::getenv(name);
    return v ? common::trim(v) : std::string();
}

// An empty path counts as missing, and the error_code overload turns a permission or I/O error
// into false instead of throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// The operating system's own bundle locations (Debian first).
constexpr const char* SYSTEM_BUNDLES[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// cafile and capath hold a location only when it exists on disk, otherwise "". openssl_cafile and
// openssl_capath keep the library's compiled values unchecked, so the record shows both what was
// found and what was expected.
void read_default_paths(common::ordered_json& record) {
    const char* file = X509_get_default_cert_file();
    const char* dir = X509_get_default_cert_dir();
    if (!file || !dir) {
        record["cafile"] = "";
        record["capath"] = "";
        record["openssl_cafile"] = "";
        record["openssl_capath"] = "";
        record["error"] = "default verify paths unavailable";
        return;
    }
    // Like the library's own lookup: the environment overrides the compiled default.
    std::string cafile = env_trimmed(X509_get_default_cert_file_env());
    if (cafile.empty()) cafile = file;
    std::string capath = env_trimmed(X509_get_default_cert_dir_env());
    if (capath.empty()) capath = dir;
    record["cafile"] = exists(cafile) ? cafile : "";
    record["capath"] = exists(capath) ? capath : "";
    record["openssl_cafile"] = file;
    record["openssl_capath"] = dir;
}

}  // namespace

common::ordered_json configure_ssl_trust(const fs::path& resources_dir) {
    common::ordered_json record;
    record["source"] = "system-default";
    record["trust_store_error"] = "";
    record["ca_bundle_error"] = "";
    read_default_paths(record);

    const std::string env_file = env_trimmed("SSL_CERT_FILE");
    const std::string env_dir = env_trimmed("SSL_CERT_DIR");
    // Either variable alone is enough. The other field keeps the value from read_default_paths,
    // and neither value is checked for existence here.
    if (!env_file.empty() || !env_dir.empty()) {
        record["source"] = "environment";
        if (!env_file.empty()) record["cafile"] = env_file;
        if (!env_dir.empty()) record["capath"] = env_dir;
        return record;
    }

    for (const char* bundle : SYSTEM_BUNDLES) {
        if (exists(bundle)) {
            record["source"] = "os_trust_store";
            read_default_paths(record);
            return record;
        }
    }
    record["trust_store_error"] = "No operating-system trust store found";

    const fs::path shipped = resources_dir.empty() ? fs::path() : resources_dir / CA_BUNDLE_FILE;
    if (!shipped.empty() && exists(shipped.string())) {
        // The variable is set only when it is absent altogether; a value that is set but blank is
        // left as it is.
        if (!std::getenv("SSL_CERT_FILE")) setenv("SSL_CERT_FILE", shipped.c_str(), 0);
        record["source"] = "ca_bundle";
        record["cafile"] = shipped.string();
        record["capath"] = "";
        return record;
    }
    record["ca_bundle_error"] = "Certificate bundle missing: " +
                                (shipped.empty() ? std::string("<empty>") : shipped.string());
    return record;
}

}  // namespace veltrani::service
