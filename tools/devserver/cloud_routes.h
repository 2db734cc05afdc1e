// The service's API: the OAuth token endpoint, the account document, and the two-step upload
// (metadata, then content) with the public link that serves the stored file.
#pragma once

#include <httplib.h>

#include "options.h"
#include "store.h"

namespace devserver {
void add_cloud_routes(httplib::Server& server, Store& store, const Options& options);
}
