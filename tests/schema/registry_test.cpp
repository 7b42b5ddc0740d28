// Walks every schema type through its registered serializer, with the samples
// that the generator derives from the declaration (tests/data/schema).

#include "core/files/path_text_utf8.h"
#include "schema_test_support.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace qh::schema {
namespace {

using test::expectThrows;

// Parsed on the first call and shared by the tests after that. If loading throws, the static stays
// uninitialised and the next call tries again.
const core::Json& samples()
{
    static const core::Json parsed = [] {
        // Read from a copy in a folder named outside ASCII, as the app reads
        // its records under the user's profile folder (under Wine the
        // temporary folder is in one named so too).
        const qh::test::TempHome home;
        // Names go through pathFromUtf8 because std::filesystem::path takes a narrow string in the
        // platform's native encoding, which on Windows need not be UTF-8.
        const std::filesystem::path folder = home.path()
                                             / core::pathFromUtf8("J\u00fcrgen \u00d8rsted \u0141\u00f3d\u017a");
        std::filesystem::create_directory(folder);
        const std::filesystem::path copy = folder / core::pathFromUtf8("pr\u00f3bki.json");
        std::filesystem::copy_file(core::pathFromUtf8(QH_SCHEMA_SAMPLES_FILE), copy);
        // Opened by path, without converting the name to a narrow string first, and in binary mode
        // so the bytes reach the parser unchanged.
        std::ifstream in(copy, std::ios::binary);
        if (!in)
            throw std::runtime_error("schema samples not found");
        return core::Json::parse(in);
    }();
    return parsed;
}

// Throws instead of returning null, so callers can use the reference directly and a missing type
// is reported by name.
const SchemaSerializer& serializerNamed(const std::string& wireName)
{
    const SchemaSerializer* entry = findSerializer(wireName);
    if (!entry)
        throw std::runtime_error("no serializer for " + wireName);
    return *entry;
}

// Goes through the typed value: read() gives a std::any holding the record and write() turns it
// back into JSON.
core::Json roundTrip(const SchemaSerializer& s, const core::Json& json)
{
    return s.write(s.read(json));
}

// Inserts the members last to first, and does the same in objects nested directly as members:
// {"a":1,"b":{"c":2,"d":3}} is rebuilt with b before a, and d before c. Arrays are copied as they
// are, since the order of their items is part of the value.
core::Json reversed(const core::Json& object)
{
    core::Json out = core::Json::object();
    std::vector<std::pair<std::string, core::Json>> members;
    for (const auto& member : object.items())
        members.emplace_back(member.key(), member.value().is_object() ? reversed(member.value()) : member.value());
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        out[it->first] = it->second;
    return out;
}

TEST(Registry, HoldsEverySchemaTypeOnceUnderItsOwnName)
{
    const auto all = allSerializers();
    int enums = 0, inputs = 0, scalars = 0;
    std::set<std::string_view> names;
    for (const SchemaSerializer* s : all) {
        SCOPED_TRACE(s->wireName);
        EXPECT_TRUE(names.insert(s->wireName).second) << "registered twice";
        EXPECT_EQ(s->wireName.substr(0, 1), "G");
        // Both lookups must lead back to this very entry, so pointers are compared and a second,
        // equal entry would not do.
        EXPECT_EQ(findSerializer(s->wireName), s);
        EXPECT_EQ(findSerializer(s->type), s);
        // The kind fixes the shape: enumerations and scalars are primitive on the wire, input
        // objects are structured.
        switch (s->kind) {
        case SchemaKind::Enumeration: ++enums; EXPECT_EQ(s->shape, WireShape::Primitive); break;
        case SchemaKind::Scalar: ++scalars; EXPECT_EQ(s->shape, WireShape::Primitive); break;
        case SchemaKind::InputObject: ++inputs; EXPECT_EQ(s->shape, WireShape::Structured); break;
        }
    }
    // Exact totals catch a type that was never registered, which the loop cannot notice. Adding or
    // removing a schema type means changing the number here.
    EXPECT_EQ(enums, 65);
    EXPECT_EQ(inputs, 83);
    EXPECT_EQ(scalars, 9);
    // Names match exactly: neither a missing G nor a builder's name finds an entry.
    EXPECT_EQ(findSerializer("UploadSlotIn"), nullptr);
    EXPECT_EQ(findSerializer("GUploadSlotInBuilder"), nullptr);

    EXPECT_EQ(&serializer<GUploadSlotIn>(), findSerializer("GUploadSlotIn"));
    EXPECT_EQ(&serializer<GFeedScope>(), &serializer<GFeedScope>());
    EXPECT_EQ(serializer<GAWSDate>().wireName, "GAWSDate");
    EXPECT_EQ(serializer<GAWSDate>().kind, SchemaKind::Scalar);
}

TEST(Registry, WritesAndReadsTypedValues)
{
    const auto& s = serializer<GUploadSlotIn>();
    const auto record = GUploadSlotInBuilder().checksum("c").file_class(GFileClass::frame_pack).build();
    EXPECT_EQ(s.write(record).dump(), record.toJson().dump());
    // any_cast needs the exact type and throws otherwise, so this also checks what read() puts
    // into the std::any.
    EXPECT_EQ(std::any_cast<GUploadSlotIn>(s.read(record.toJson())), record);
    EXPECT_EQ(serializer<GOrdering>().write(GOrdering::asset_render_count_desc).dump(), "\"asset_render_count_desc\"");
    EXPECT_THROW(serializer<GOrdering>().read(core::Json("random")), DeserializationError);
}

TEST(Registry, EveryEnumerationValueRoundTripsAsItsName)
{
    for (const auto& entry : samples()["types"]) {
        if (entry["kind"] != "enum" && entry["kind"] != "scalar")
            continue;
        const auto& s = serializerNamed(entry["type"]);
        SCOPED_TRACE(s.wireName);
        for (const auto& value : entry["values"])
            EXPECT_EQ(roundTrip(s, value), value);
        EXPECT_THROW(s.read(core::Json(1)), DeserializationError);
        // Only enumerations have a closed set of names. A scalar takes other text too, so a value
        // with "x" appended would be read without error.
        if (s.kind == SchemaKind::Enumeration)
            EXPECT_THROW(s.read(core::Json(entry["values"][0].get<std::string>() + "x")), DeserializationError);
    }
}

TEST(Registry, EveryInputObjectRoundTripsWithAllFieldsSetInAnyKeyOrder)
{
    for (const auto& entry : samples()["types"]) {
        if (entry["kind"] != "input")
            continue;
        const auto& s = serializerNamed(entry["type"]);
        SCOPED_TRACE(s.wireName);
        const core::Json& full = entry["full"];
        // Comparing dumps instead of values makes the order of the keys and the form of the
        // numbers count.
        EXPECT_EQ(roundTrip(s, full).dump(), full.dump());
        // The input order must leave no trace: even from reversed keys, the output follows the
        // declaration.
        EXPECT_EQ(roundTrip(s, reversed(full)).dump(), full.dump());
    }
}

TEST(Registry, EveryInputObjectBuildsFromItsRequiredFieldsAndFailsWithoutOne)
{
    for (const auto& entry : samples()["types"]) {
        if (entry["kind"] != "input")
            continue;
        const auto& s = serializerNamed(entry["type"]);
        SCOPED_TRACE(s.wireName);
        const core::Json& minimal = entry["minimal"];
        EXPECT_EQ(roundTrip(s, minimal).dump(), minimal.dump());

        for (const auto& field : entry["required"]) {
            SCOPED_TRACE(field.get<std::string>());
            // A fresh copy for each field, so exactly one is missing at a time and the error can
            // only be about that one.
            core::Json without = minimal;
            without.erase(field.get<std::string>());
            const auto error = expectThrows<DeserializationError>([&] { s.read(without); });
            EXPECT_EQ(error.typeName(), s.wireName);
            // Which error is right depends on the field. A plain value left out gives
            // NullFieldError; a nested input left out is built empty and fails itself, giving
            // NestedFieldError. Both must name this type and the erased field.
            try {
                std::rethrow_exception(error.inner());
            } catch (const NullFieldError& e) {
                EXPECT_EQ(e.typeName(), s.wireName);
                EXPECT_EQ(e.fieldName(), field.get<std::string>());
            } catch (const NestedFieldError& e) {
                EXPECT_EQ(e.typeName(), s.wireName);
                EXPECT_EQ(e.fieldName(), field.get<std::string>());
            } catch (const std::exception& e) {
                ADD_FAILURE() << "unexpected failure: " << e.what();
            }
        }
    }
}

TEST(Registry, InputsWithNothingRequiredAreWrittenAsAnEmptyObject)
{
    for (const char* wireName : { "GStudioFeedFilterInput", "GCreatorInfoInput", "GCreatorAuthInput", "GCreatorFeedFilterInput",
             "GComposableOverrideValuesInput", "GComposableVersionUpdateInput", "GComposableUpdateInput",
             "GComposableFeedFilterInput", "GLatestComposableVersionFeedFilterInput", "GCameraSetupInput", "GLANetConfigInput",
             "GTakeFeedFilterInput", "GRenderFeedFilterInput", "GRenderUpdateInput", "GJobsFeedFilterInput",
             "GRenderTokenTransactionFeedFilterInput", "GCollectionUpdateInput", "GCollectionModifyInput",
             "GCollectionFeedFilterInput", "GTagUpdateInput", "GTagFeedFilterInput" }) {
        SCOPED_TRACE(wireName);
        // Reading {} must not reach optional lists or nested inputs on the way, since a list that
        // was reached is written as [] and would show up here.
        EXPECT_EQ(roundTrip(serializerNamed(wireName), core::Json::object()).dump(), "{}");
    }
}

} // namespace
} // namespace qh::schema
