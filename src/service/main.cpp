// veltrani_api: the local chapter-writing service. Reads its settings, makes
// the data areas, sweeps old files, prints its configuration and serves on
// 127.0.0.1 until the process is stopped. Configuration comes only from the
// environment, so the program starts only when given no arguments.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>

#include "common/json.h"
#include "service/handler.h"
#include "service/http_server.h"
#include "service/log_text.h"
#include "service/retention.h"
#include "service/settings.h"
#include "service/transport/https_client.h"
#include "service/upload.h"

using namespace veltrani;

namespace {

constexpr const char* VERSION = "0.1.0";

constexpr const char* USAGE =
    "Usage: veltrani_api [--help | --version]\n"
    "\n"
    "Serves the Veltrani chapter-writing API on http://127.0.0.1 until stopped.\n"
    "Takes no arguments: every setting comes from the environment, among them\n"
    "  QUINDORA_PORT            listening port (default 5005; 0 picks a free one)\n"
    "  QUINDORA_DATA_DIR        data folder for uploads, outputs and catalogs\n"
    "  QUINDORA_SESSION_TOKEN   the local session secret of the desktop front end\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    // Only --help, -h or --version given alone succeed. Anything else, including a valid flag
    // followed by more arguments, prints the usage and exits with status 2.
    if (argc > 1) {
        const std::string_view arg = argv[1];
        if (argc == 2 && (arg == "--help" || arg == "-h")) {
            std::cout << USAGE;
            return 0;
        }
        if (argc == 2 && arg == "--version") {
            std::cout << "veltrani_api " << VERSION << std::endl;
            return 0;
        }
        // Any other argument would otherwise start the service on the
        // default data folder, which the caller plainly did not mean.
        std::cerr << "veltrani_api: unexpected argument '" << service::escape_log_text(arg)
                  << "'\n\n"
                  << USAGE;
        return 2;
    }
    // Writing to a peer that has closed would otherwise raise SIGPIPE and end the process; with
    // the signal ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Settings are loaded and installed before any thread exists, so later settings() calls only
    // read them.
    service::install_settings(service::load_settings());
    const service::Settings& settings = service::settings();
    try {
        // create_directories throws on failure. The message is escaped because the path comes from
        // the environment.
        service::create_data_areas(settings);
    } catch (const std::exception& e) {
        std::ostringstream line;
        line << "Cannot create the data directory " << settings.data_dir << ": " << e.what();
        std::cerr << service::escape_log_text(line.str()) << std::endl;
        return 1;
    }
    service::init_mime();

    // An unset or empty variable gives 5005. parse_port accepts values up to 0x7fffffff, so the
    // 65535 port limit is checked here.
    const auto port = service::parse_port("QUINDORA_PORT");
    if (!port || *port > 65535) {
        std::cerr << "Invalid QUINDORA_PORT: it must be a whole number from 0 to 65535"
                  << std::endl;
        return 2;
    }

    // A base URL that load_settings could not turn into an endpoint stops start-up here, printing
    // the stored message and exiting with status 2.
    if (!settings.openai_base_url_error.empty()) {
        std::cerr << settings.openai_base_url_error << std::endl;
        return 2;
    }
    // libcurl's global set-up is not thread-safe: done here, before any thread.
    service::init_transport();

    // The sweep is forced, so the throttle interval does not apply. With zero-day settings it
    // deletes nothing.
    service::run_retention_cleanup("startup", true);

    common::ordered_json config;
    config["env"] = settings.app_env;
    config["inputs_days"] = settings.inputs_retention_days;
    config["outputs_days"] = settings.outputs_retention_days;
    config["openai_raw_debug_logs"] = settings.openai_raw_debug_logs_enabled;
    config["ssl_trust"] = settings.ssl_trust_info;
    std::cout << "Retention config: " << common::spaced_dump(config) << std::endl;

    std::unique_ptr<service::HttpServer> server;
    // The lambda below captures handler by reference. handler lives in main's scope, which
    // serve_forever never leaves while the process runs.
    const service::Handler handler(settings, service::default_route_handlers());
    try {
        // The constructor binds the port and throws when that fails; the exception is caught here
        // to exit with status 1.
        server = std::make_unique<service::HttpServer>(
            static_cast<unsigned short>(*port),
            [&handler](const common::HttpRequest& request, service::BodyReader& body) {
                return handler.handle(request, body);
            });
    } catch (const std::exception& e) {
        std::cerr << "Cannot listen on 127.0.0.1:" << *port << ": " << e.what() << std::endl;
        return 1;
    }
    // server->port() is printed rather than *port, because 0 asks for a free port and only the
    // bound server knows which one it got.
    std::cout << "Veltrani API running on http://127.0.0.1:" << server->port() << std::endl;
    server->serve_forever();
    return 0;
}
