// The update feeds and the add-on repository: the JSON appcast, the XML
// appcast of the native updater and the repository's index.json. The first
// byte picks the reader.

#include "app/services/app_cast.h"
#include "app/services/native_updater.h"
#include "blender/blender_executable_helpers.h"
#include "fuzz_input.h"

#include <QByteArray>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string_view body = qh::fuzz::text(data + 1, size - 1);
    qh::fuzz::refusedOrRead([&] {
        switch (data[0] % 3) {
        case 0:
            if (auto json = qh::fuzz::json(body)) {
                (void)qh::app::AppCast::fromJson(*json);
            }
            break;
        case 1:
            (void)qh::app::newestFeedVersion(QByteArray(body.data(), qsizetype(body.size())));
            break;
        default:
            (void)qh::blender::BlenderExecutableHelpers::parseIndex(std::string(body));
            break;
        }
    });
    return 0;
}
