// A live update's short read of a record against the whole read: a record,
// then diffs merged into it one after another as the event channel sends them.
// After each diff the record read from the fields the diff names
// (`fromMerged`, from the record the last diff gave) must be the one read
// from the whole merged object, failures included, and a take's own form
// rewritten for the diff (`writeMerged`) must be its whole form. A
// difference is a finding. The first byte picks the record; the rest is a
// JSON array: the record, then the diffs.

#include "core/json.h"
#include "fuzz_input.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/render.h"
#include "model/tagged_union.h"
#include "model/take.h"
#include "model/workspace.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace {

using qh::core::Json;

[[noreturn]] void finding(const char* what, const Json& merged, const Json& diff)
{
    std::fprintf(stderr, "%s\nmerged: %s\ndiff: %s\n", what, merged.dump().c_str(), diff.dump().c_str());
    std::abort();
}

template <class R>
std::optional<R> read(const auto& reader)
{
    try {
        return reader();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the record keeps its own form rather than the merged object (a
// take), so the next diff merges into that form.
template <class R>
constexpr bool kOwnForm = requires(const R& r, Json& form, const Json& diff)
{
    r.writeMerged(form, diff);
};

template <class R>
void run(const Json& input)
{
    if (!input.is_array() || input.empty()) {
        return;
    }
    Json merged = input[0];
    std::optional<R> previous = read<R>([&] { return R::fromJson(merged); });
    if (!previous) {
        return;
    }
    if constexpr (kOwnForm<R>) {
        merged = previous->toJson();
    }
    // Equal, here, also in the texts the unions were read with.
    const qh::model::DiscriminatorsCompared exact;
    for (std::size_t i = 1; i < input.size(); ++i) {
        const Json& diff = input[i];
        Json next = qh::core::deepMerge(merged, diff);
        const auto whole = read<R>([&] { return R::fromJson(next); });
        const auto shortRead = read<R>([&] { return R::fromMerged(next, diff, *previous); });
        if (whole.has_value() != shortRead.has_value()) {
            finding(whole ? "only the whole read reads it" : "only the short read reads it", next, diff);
        }
        if (!whole) {
            // The update is dropped: the record stays as it was, and the next
            // one is read whole (the last read is no longer trusted).
            continue;
        }
        if (!(*whole == *shortRead)) {
            finding("the short read differs from the whole read", next, diff);
        }
        if constexpr (kOwnForm<R>) {
            Json form = next;
            shortRead->writeMerged(form, diff);
            if (form.dump() != whole->toJson().dump()) {
                finding("the rewritten form differs from the whole form", next, diff);
            }
            next = std::move(form);
        }
        merged = std::move(next);
        previous = *shortRead;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const auto json = qh::fuzz::json(qh::fuzz::text(data + 1, size - 1));
    if (!json) {
        return 0;
    }
    namespace m = qh::model;
    switch (data[0] % 5) {
    case 0:
        run<m::Take>(*json);
        break;
    case 1:
        run<m::Render>(*json);
        break;
    case 2:
        run<m::ComposableVersion>(*json);
        break;
    case 3:
        run<m::Composable>(*json);
        break;
    default:
        run<m::Workspace>(*json);
        break;
    }
    return 0;
}
