// The JSON record readers of the data model, as REST and GraphQL answers
// decode into them. The first byte picks the record.

#include "fuzz_input.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/creator_full.h"
#include "model/job.h"
#include "model/render.h"
#include "model/take.h"
#include "model/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The JSON starts at the second byte, after the selector. Text that does not parse ends the
    // run before a reader is chosen.
    const auto json = qh::fuzz::json(qh::fuzz::text(data + 1, size - 1));
    if (!json) {
        return 0;
    }
    namespace m = qh::model;
    qh::fuzz::refusedOrRead([&] {
        // The remainder picks the reader: the character 0 is byte 48, and 48 % 7 = 6 reads a
        // Workspace.
        switch (data[0] % 7) {
        case 0:
            (void)m::Composable::fromJson(*json);
            break;
        case 1:
            (void)m::ComposableVersion::fromJson(*json);
            break;
        case 2:
            (void)m::Take::fromJson(*json);
            break;
        case 3:
            (void)m::Render::fromJson(*json);
            break;
        case 4:
            (void)m::Job::fromJson(*json);
            break;
        case 5:
            (void)m::CreatorFull::fromJson(*json);
            break;
        // Takes remainder 6 alone. A new record needs a larger modulus as well as a case, and that
        // changes which reader existing inputs reach.
        default:
            (void)m::Workspace::fromJson(*json);
            break;
        }
    });
    return 0;
}
