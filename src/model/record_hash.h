#pragma once
// Hashes of the records that callers keep in sets (jobs, statuses, rows).
//
// A record's text form prints every field that takes part in equality except
// signed URLs, and never the kept discriminator texts, so equal records always
// print alike: hashing that text is consistent with `==` by construction.

#include <cstddef>
#include <functional>
#include <string>

#define QH_MODEL_TEXT_HASH(Type)                                                                                   \
    template<>                                                                                                      \
    struct std::hash<qh::model::Type> {                                                                             \
        std::size_t operator()(const qh::model::Type& v) const { return std::hash<std::string>{}(v.toString()); } \
    };
