// POST /upload: multipart form files stored under inputs/<project>/<chapter>/.
// The body streams to disk and is parsed from there, so memory stays bounded
// whatever the upload's size; each stored file appears whole or not at all.
#pragma once

#include "common/http_types.h"
#include "service/http_server.h"
#include "service/settings.h"

namespace veltrani::service {

// Call once per process before any upload is parsed.
void init_mime();

common::HttpResponse handle_upload(const common::HttpRequest& request, BodyReader& reader,
                                   const Settings& settings);

}  // namespace veltrani::service
