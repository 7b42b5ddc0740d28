#pragma once
// Fixture files of the model tests, under tests/data/model/.

#include "core/files/path_text_utf8.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace qh::model::test {

inline std::string fixturePath(const std::string& name)
{
    return std::string(QH_TEST_DATA_DIR) + "/model/" + name;
}

// `base` with the value at `pointer` set (or added) to `value`.
inline core::Json with(core::Json base, const char* pointer, core::Json value)
{
    base[core::Json::json_pointer(pointer)] = std::move(value);
    return base;
}

// The JSON document in `file`.
inline core::Json loadJson(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing file " << core::toUtf8(file);
        return core::Json();
    }
    std::stringstream text;
    text << in.rdbuf();
    return core::Json::parse(text.str());
}

inline core::Json loadFixture(const std::string& name)
{
    return loadJson(core::pathFromUtf8(fixturePath(name)));
}

// Reads a record, writes it back and reads that again: the text written must
// be the input exactly (keys in the same order, same number forms), and the
// second read must equal the first.
template<class R>
R expectRoundTrip(const core::Json& json)
{
    const R first = R::fromJson(json);
    const core::Json written = first.toJson();
    EXPECT_EQ(written.dump(2), json.dump(2));
    const R second = R::fromJson(written);
    EXPECT_TRUE(second == first) << first.toString();
    return first;
}

} // namespace qh::model::test
