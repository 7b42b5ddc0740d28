#pragma once
// Shared pieces of the shell services' tests: captured log lines and the
// GraphQL layer on the local service (the rest is the kit of tests/support).

#include "core/logger.h"
#include "core/provider.h"

#include "support/log_capture.h"
#include "support/service_client.h"
#include "support/temp_home.h"

#include <memory>
#include <string>
#include <vector>

namespace qh::test {

// Overrides the folders, the auth token and the GraphQL client state so that
// the container's GraphQL layer talks to the service and caches in `home`.
void useService(core::ProviderContainer& container, LocalServiceRun& service, const TempHome& home);

} // namespace qh::test
