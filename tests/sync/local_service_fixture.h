#pragma once
// The local service in-process and the demo scene versions as the REST
// detail call answers them (with fresh signed URLs).

#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "model/composable_version.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/token_sources.h"

#include <memory>

namespace qh::test {

class DemoService {
public:
    model::ComposableVersion version(std::int64_t id)
    {
        if (!client) {
            client = std::make_unique<backend::ComposableApiClient>(
                run.baseUrl(),
                backend::runCorrelationId(),
                std::make_shared<FixedIdTokenSource>(run.client().creatorIdToken()),
                std::make_shared<core::SystemClock>());
        }
        return runTask(client->getComposableVersionV2(id), std::chrono::seconds(20));
    }

    LocalServiceRun run;
    std::unique_ptr<backend::ComposableApiClient> client;
};

} // namespace qh::test
