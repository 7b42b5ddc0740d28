// GraphQL answers: the body read as an answer, its data written into the
// normalised cache (one record per typed object) and read back from it.

#include "backend/graphql/box_store.h"
#include "backend/graphql/http_link.h"
#include "backend/graphql/normalized_cache.h"
#include "fuzz_input.h"

#include <QByteArray>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

qh::backend::graphql::BoxStore& store()
{
    // Opened on the first call and kept for the whole process, so the runs share one store and do
    // not pay for opening it each time.
    static const std::unique_ptr<qh::backend::graphql::BoxStore> box = [] {
        // mkdtemp writes the folder's name over the X's, so this must be a writable array. The
        // returned pointer refers to the same array and is used before the lambda returns.
        char pattern[] = "/tmp/qh-graphql-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) {
            std::abort();
        }
        return qh::backend::graphql::BoxStore::open(made, "graphql");
    }();
    return *box;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qh::backend::graphql;
    const std::string_view body = qh::fuzz::text(data, size);
    qh::fuzz::refusedOrRead([&] {
        const HttpAnswer answer = parseGraphqlAnswer(QByteArray(body.data(), qsizetype(body.size())));
        if (!answer.data.is_object()) {
            return;
        }
        NormalizedCache cache(store());
        // The store outlives the run, so it is cleared first: a finding should depend on this
        // input, not on records of an earlier one.
        cache.clear();
        OperationRequest request;
        request.document = "query Feed { feed { __typename } }";
        request.operationName = "Feed";
        cache.writeQuery(request, answer.data);
        (void)cache.readQuery(request);
    });
    return 0;
}
