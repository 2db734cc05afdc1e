// The service's web site as far as the app sends people there: the signed history login,
// password reset, sign-up, account and help pages, and the account picture.
#pragma once

#include <httplib.h>

#include "store.h"

namespace devserver {

// How far the time in a signed login address may be from now, either way.
inline constexpr long long kLoginWindowSeconds = 600;

void add_web_routes(httplib::Server& server, Store& store);

}  // namespace devserver
