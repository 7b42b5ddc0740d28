/*
 * Checks the bridge's JSON messages against tables that list a record's keys, their types and
 * whether they are required. One recursive walk over a table finds wrong types, unknown keys and
 * keys that are absent, null or out of order. A message goes through envelope() first, which hands
 * out its data; the check for that kind of message then runs the walk and, if it found nothing,
 * the rules between values. That order matters, because the later rules dereference keys the walk
 * has proved to be there. Problems are gathered as texts, and an empty list means the message is
 * good.
 */
#include "wire_records.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

namespace qh::fakeblender {

namespace {

// Integer and Real differ in how the number is written, not in its value: 1 is no Real and 1.0 is
// no Integer.
enum class Type { Text, Integer, Real, Boolean, Record, List, Enum };

// Declared ahead because a Field points to a Record, which in turn holds Fields.
struct Record;

struct Field {
    const char* key;
    Type type;
    // False means the key may be left out. A null is a problem in both cases.
    bool required;
    const Record* record = nullptr; // Record, or the items of a List of records
    Type itemType = Type::Text;     // items of a List
    QStringList values = {};        // an Enum's wire values, or a List of Enum's
};

struct Record {
    const char* name;
    // Listed in the order the keys have to take in the message; checkRecord() compares positions
    // in this list.
    std::vector<Field> fields;
};

// These lists are copied into the tables below while the program starts, and that runs from top to
// bottom. A list moved below its table would be copied before it is built.
const QStringList kOrientations{QStringLiteral("portrait"), QStringLiteral("landscape")};
const QStringList kDirections{QStringLiteral("up"), QStringLiteral("down")};
const QStringList kTakeTypes{QStringLiteral("ar_still"), QStringLiteral("ar_video")};
const QStringList kOcclusions{QStringLiteral("disabled"), QStringLiteral("depth"), QStringLiteral("stencil")};
const QStringList kFeatures{QStringLiteral("human_geo_nodes"), QStringLiteral("unknown")};

const Record kConnectionResponse{"ConnectionResponse",
                                 {{"accepted", Type::Boolean, true},
                                  {"hub_version", Type::Text, true},
                                  {"compositor_version", Type::Text, true},
                                  {"connection_id", Type::Text, true}}};
const Record kHeartbeatResponse{"HeartBeatResponse", {{"message", Type::Text, true}}};
// Shared by the information reply and the version push, so a change here affects the checks of
// both.
const Record kInfoResult{"ComposableInfoResult",
                         {{"composable_name", Type::Text, true},
                          {"backend_content_version", Type::Integer, true},
                          {"updated_at", Type::Text, true},
                          {"updating", Type::Boolean, true},
                          {"update_message", Type::Text, true},
                          {"error_message", Type::Text, false}}};
// Both keys are optional to the walk; infoResponse() adds the rule that exactly one of them is
// present.
const Record kInfoResponse{"ComposableInfoResponse",
                           {{"info_result", Type::Record, false, &kInfoResult}, {"error_message", Type::Text, false}}};
const Record kSaveResponse{"ComposableSaveResponse",
                           {{"success", Type::Boolean, true}, {"error_message", Type::Text, false}}};
const Record kNotifier{"ComposableVersionUpdatedNotifier", {{"info_result", Type::Record, true, &kInfoResult}}};
const Record kVector2Int{"JdiVector2Int", {{"x", Type::Integer, true}, {"y", Type::Integer, true}}};
// In the Enum rows, nullptr and Type::Text just fill the places of record and itemType, so that
// the list lands in values.
const Record kFrameSettings{"JdiFrameSettings",
                            {{"backplate_resolution", Type::Record, true, &kVector2Int},
                             {"orientation", Type::Enum, true, nullptr, Type::Text, kOrientations},
                             {"orientation_capture_direction", Type::Enum, true, nullptr, Type::Text, kDirections},
                             {"aspect_ratio", Type::Record, true, &kVector2Int},
                             {"animation_time_offset", Type::Real, true},
                             {"frame_rate", Type::Integer, true},
                             {"input_version", Type::Integer, true}}};
const Record kDeviceExposure{"JdiDeviceExposureConfig", {{"iso", Type::Real, true}, {"duration", Type::Real, true}}};
// In the List rows, the last type is that of the items, so a vector written as [0, 1, 0] fails and
// [0.0, 1.0, 0.0] passes.
const Record kArSky{"JdiArSkyCaptureConfig",
                    {{"device_exposure_config", Type::Record, true, &kDeviceExposure},
                     {"initial_forward_vector", Type::List, true, nullptr, Type::Real},
                     {"sun_direction_forward_vector", Type::List, false, nullptr, Type::Real},
                     {"chromaticity_x", Type::Real, false},
                     {"chromaticity_y", Type::Real, false},
                     {"temperature", Type::Real, false},
                     {"tint", Type::Real, false}}};
const Record kValueOverrides{"JdiComposableValueOverrides",
                             {{"hdri_intensity", Type::Real, false}, {"sun_enabled", Type::Boolean, true}}};
// Paths are plain texts to the walk; their endings and form are judged afterwards by checkPath().
// In the last row, the values belong to the items of the list, each an Enum object of its own.
const Record kTake{"JdiTake",
                   {{"uid", Type::Text, true},
                    {"frame_data_path", Type::Text, true},
                    {"backplate_path", Type::Text, true},
                    {"depth_path", Type::Text, false},
                    {"human_depth_path", Type::Text, false},
                    {"human_matte_path", Type::Text, false},
                    {"human_occlusion_type", Type::Enum, false, nullptr, Type::Text, kOcclusions},
                    {"compositor_filepath", Type::Text, true},
                    {"compositor_version", Type::Text, true},
                    {"environment_hdri", Type::Text, false},
                    {"environment_mesh_path", Type::Text, false},
                    {"take_type", Type::Enum, true, nullptr, Type::Text, kTakeTypes},
                    {"frame_settings", Type::Record, true, &kFrameSettings},
                    {"sequence_number", Type::Integer, true},
                    {"ar_sky_capture_config", Type::Record, false, &kArSky},
                    {"value_overrides", Type::Record, false, &kValueOverrides},
                    {"composable_version_take_clip_frame_count", Type::Integer, false},
                    {"exposure_offset", Type::Real, true},
                    {"exposure_scale_value", Type::Real, true},
                    {"direction_light_intensity", Type::Real, true},
                    {"direct_sun_hdri_intensity_multiplier", Type::Real, true},
                    {"experimental_features", Type::List, false, nullptr, Type::Enum, kFeatures}}};
// The item type has to be given as Type::Record beside kTake; left out, it would be Text and every
// take would be reported.
const Record kTakeFeedResponse{"TakeFeedResponse",
                               {{"takes", Type::List, true, &kTake, Type::Record},
                                {"downloading", Type::Boolean, true},
                                {"error_message", Type::Text, false}}};

// Worded to end the sentence "... is ..., not ..." that checkValue() builds.
QString typeName(Type type)
{
    switch (type) {
    case Type::Text:
        return QStringLiteral("a text");
    case Type::Integer:
        return QStringLiteral("an integer");
    case Type::Real:
        return QStringLiteral("a real with a decimal point");
    case Type::Boolean:
        return QStringLiteral("a boolean");
    case Type::Record:
        return QStringLiteral("an object");
    case Type::List:
        return QStringLiteral("an array");
    case Type::Enum:
        return QStringLiteral("a {\"value\": ...} object");
    }
    return {};
}

// A number is shown as it was written, so a report can tell 1 from 1.0, and the quotes tell the
// text "5" from the number 5. Other values are named by their kind, which keeps whole objects out
// of the report.
QString shown(const OrderedJson& v)
{
    if (v.isNumber()) {
        return v.text();
    }
    if (v.isString()) {
        return u'"' + v.text() + u'"';
    }
    return OrderedJson::kindName(v.kind());
}

// Declared ahead because the two checks call each other: a record holds values, and a value may be
// a record.
void checkRecord(const OrderedJson& value, const Record& record, const QString& at, QStringList* problems);

// The type is passed beside the field because a list's items are checked with the same field but
// under its itemType. Reaching the end with good still false reports a wrong type; the nested
// kinds return early once their own parts have been checked.
void checkValue(const OrderedJson& v, Type type, const Field& field, const QString& at, QStringList* problems)
{
    bool good = false;
    switch (type) {
    case Type::Text:
        good = v.isString();
        break;
    case Type::Integer:
        good = v.isIntegerLexeme();
        break;
    case Type::Real:
        good = v.isRealLexeme();
        break;
    case Type::Boolean:
        good = v.isBool();
        break;
    case Type::Record:
        if (!v.isObject()) {
            break;
        }
        checkRecord(v, *field.record, at, problems);
        return;
    case Type::List:
        if (!v.isArray()) {
            break;
        }
        for (size_t i = 0; i < v.items().size(); ++i) {
            // The index goes into the path, so a problem in the third take reads
            // "data.takes[2]...".
            checkValue(v.items()[i], field.itemType, field, at + QStringLiteral("[%1]").arg(i), problems);
        }
        return;
    case Type::Enum: {
        if (!v.isObject()) {
            break;
        }
        const OrderedJson* inner = v.find(QStringLiteral("value"));
        // {"value": "up"} passes. A second key beside "value", or a value that is no text, fails
        // before the list of known values is looked at.
        if (v.members().size() != 1 || inner == nullptr || !inner->isString()) {
            problems->append(at + QStringLiteral(" is not a one-key {\"value\": text} object"));
        } else if (!field.values.contains(inner->text())) {
            problems->append(at + QStringLiteral(" has the unknown value \"%1\"").arg(inner->text()));
        }
        return;
    }
    }
    if (!good) {
        problems->append(QStringLiteral("%1 is %2, not %3").arg(at, shown(v), typeName(type)));
    }
}

// Goes through the message's keys in their order first, then through the table's fields to find
// those that are absent. It goes on after a problem, so one call can report several.
void checkRecord(const OrderedJson& value, const Record& record, const QString& at, QStringList* problems)
{
    // The public checks hand their data straight in, without the object test that checkValue()
    // makes.
    if (!value.isObject()) {
        problems->append(QStringLiteral("%1 is %2, not a %3 object")
                             .arg(at, OrderedJson::kindName(value.kind()), QString::fromLatin1(record.name)));
        return;
    }
    // The highest table position seen so far; -1 lets the first key be any field.
    int last = -1;
    for (const auto& [key, v] : value.members()) {
        int index = -1;
        for (size_t i = 0; i < record.fields.size(); ++i) {
            if (key == QLatin1String(record.fields[i].key)) {
                index = int(i);
            }
        }
        const QString path = at + u'.' + key;
        if (index < 0) {
            problems->append(QStringLiteral("%1: unknown key in %2").arg(path, QString::fromLatin1(record.name)));
            // An unknown key has no position, so it takes no part in the order check.
            continue;
        }
        if (index < last) {
            problems->append(QStringLiteral("%1: key out of order (it comes after \"%2\")")
                                 .arg(path, QString::fromLatin1(record.fields[size_t(last)].key)));
        }
        // Keeping the maximum reports each key that comes too late. For positions 0, 3, 1, 2 both
        // 1 and 2 are reported; with the latest position kept instead, 2 would pass because it
        // follows 1.
        last = std::max(last, index);
        const Field& field = record.fields[size_t(index)];
        if (v.isNull()) {
            problems->append(path
                             + (field.required ? QStringLiteral(" is null")
                                               : QStringLiteral(" is null (an absent optional is left out)")));
            continue;
        }
        checkValue(v, field.type, field, path, problems);
    }
    // The loop above sees just the keys that are there, so absent ones have to be looked for from
    // the table.
    for (const Field& field : record.fields) {
        if (field.required && value.find(QString::fromLatin1(field.key)) == nullptr) {
            problems->append(QStringLiteral("%1: missing key \"%2\"").arg(at, QString::fromLatin1(field.key)));
        }
    }
}

// Gives an empty text if the key is absent or its value is no text, so callers can compare the
// result without a test of their own.
QString text(const OrderedJson& object, const char* key)
{
    const OrderedJson* v = object.find(QString::fromLatin1(key));
    return v != nullptr && v->isString() ? v->text() : QString();
}

// Judges one path of a take in three steps: its ending, its form, and, if asked for, whether the
// file exists. A wrong ending does not stop the other steps, but a wrong form does, since then
// there is no file to look for.
void checkPath(const OrderedJson& take, const char* key, const QStringList& extensions, bool relativeAllowed,
               const TakeCheckOptions& options, const QString& at, QStringList* problems)
{
    const OrderedJson* v = take.find(QString::fromLatin1(key));
    // The walk has already reported a required path that is absent, so what gets here without a
    // value is an optional one left out.
    if (v == nullptr || !v->isString()) {
        return;
    }
    const QString path = at + u'.' + QString::fromLatin1(key);
    QString value = v->text();
    bool extensionOk = false;
    for (const QString& ext : extensions) {
        // The comparison minds case, so "a.PNG" does not pass for ".png".
        extensionOk = extensionOk || value.endsWith(ext);
    }
    if (!extensionOk) {
        problems->append(
            QStringLiteral("%1 \"%2\" does not end in %3").arg(path, value, extensions.join(QStringLiteral(" or "))));
    }
    QString file;
    // Blender's "//" means relative to the scene's folder. It has to be tested before
    // isAbsolutePath(), which on Unix takes any path with a leading slash as absolute.
    if (value.startsWith(QStringLiteral("//"))) {
        if (!relativeAllowed) {
            problems->append(QStringLiteral("%1 \"%2\" is relative; it must be a full path").arg(path, value));
            return;
        }
        const QString relative = value.mid(2).replace(u'\\', u'/');
        const QString folder = QDir::cleanPath(options.sceneFolder);
        // Cleaning resolves ".." before the folder test. With the folder /work/scene,
        // "//tex/../../a.hdr" becomes /work/a.hdr and is reported; uncleaned, it would still begin
        // with the folder's name.
        file = QDir::cleanPath(folder + u'/' + relative);
        // The slash after the folder keeps a neighbour such as /work/scene2 from matching
        // /work/scene.
        if (relative.isEmpty() || !file.startsWith(folder + u'/')) {
            problems->append(QStringLiteral("%1 \"%2\" leaves the scene folder").arg(path, value));
            return;
        }
    } else {
        if (!QDir::isAbsolutePath(value)) {
            problems->append(QStringLiteral("%1 \"%2\" is neither a full path nor a \"//\" path").arg(path, value));
            return;
        }
        file = value;
    }
    // isFile() is false for a folder as well as for an absent file. With the checks off, the form
    // of the path is all that is judged.
    if (options.fileChecks && !QFileInfo(file).isFile()) {
        problems->append(QStringLiteral("%1 names no file: %2").arg(path, file));
    }
}

} // namespace

// Tells whether the message is a known one and, if so, which value of updating belongs to it. For
// an unknown message the output is left as it was, so a caller must look at the return value
// first.
bool WireRecords::knownUpdateMessage(const QString& message, bool* updating)
{
    static const QStringList settled{QStringLiteral("Default"),
                                     QStringLiteral("Deleted"),
                                     QStringLiteral("Cancelled"),
                                     QStringLiteral("Failed"),
                                     QStringLiteral("Unknown")};
    // A state added to the bridge has to go into one of these two lists, or infoResult() reports
    // it as naming no version state.
    static const QStringList changing{QStringLiteral("Building"),
                                      QStringLiteral("Retrying"),
                                      QStringLiteral("Cancelling"),
                                      QStringLiteral("Extracting"),
                                      QStringLiteral("Updating"),
                                      QStringLiteral("Creating Delta"),
                                      QStringLiteral("Moving Files"),
                                      QStringLiteral("Not Synced"),
                                      QStringLiteral("Queued for Building"),
                                      QStringLiteral("Queue for Proxy Generation"),
                                      QStringLiteral("Generating Proxy"),
                                      QStringLiteral("Queue for Splat Generation"),
                                      QStringLiteral("Generating Splat"),
                                      QStringLiteral("Testing Scene"),
                                      QStringLiteral("-")};
    if (settled.contains(message)) {
        *updating = false;
        return true;
    }
    if (changing.contains(message)) {
        *updating = true;
        return true;
    }
    return false;
}

// The expected form is {"event": {"data": {...}, "key": "..."}, "jdi_key": "..."}. On success data
// points into the message and copies nothing, so the message has to outlive it.
QStringList WireRecords::envelope(const OrderedJson& message, const QString& jdiKey, const QString& key,
                                  const OrderedJson** data)
{
    QStringList problems;
    *data = nullptr;
    if (!message.isObject()) {
        return {QStringLiteral("the message is %1, not an object").arg(OrderedJson::kindName(message.kind()))};
    }
    // Comparing whole lists makes an extra key, an absent key and a different order all fail.
    if (message.keys() != QStringList{QStringLiteral("event"), QStringLiteral("jdi_key")}) {
        problems.append(QStringLiteral("the message's keys are [%1], not [event, jdi_key]")
                            .arg(message.keys().join(QStringLiteral(", "))));
    }
    if (text(message, "jdi_key") != jdiKey) {
        problems.append(QStringLiteral("jdi_key is not \"%1\"").arg(jdiKey));
    }
    const OrderedJson* event = message.find(QStringLiteral("event"));
    // Without the event object there is nothing further to look into, so the problems found so far
    // are returned.
    if (event == nullptr || !event->isObject()) {
        problems.append(QStringLiteral("event is not an object"));
        return problems;
    }
    if (event->keys() != QStringList{QStringLiteral("data"), QStringLiteral("key")}) {
        problems.append(
            QStringLiteral("the event's keys are [%1], not [data, key]").arg(event->keys().join(QStringLiteral(", "))));
    }
    if (text(*event, "key") != key) {
        problems.append(QStringLiteral("event.key is not \"%1\"").arg(key));
    }
    const OrderedJson* payload = event->find(QStringLiteral("data"));
    if (payload == nullptr || !payload->isObject()) {
        problems.append(QStringLiteral("event.data is not an object"));
        return problems;
    }
    // The payload is held back even if the fault lies elsewhere, such as in jdi_key. Callers can
    // thus take a data that is not null as proof of a good envelope.
    if (problems.isEmpty()) {
        *data = payload;
    }
    return problems;
}

QStringList WireRecords::connectionResponse(const OrderedJson& data, const QString& connectionId)
{
    QStringList problems;
    checkRecord(data, kConnectionResponse, QStringLiteral("data"), &problems);
    // The lines below dereference what find() returns, which holds only for a record that passed
    // the walk.
    if (!problems.isEmpty()) {
        return problems;
    }
    if (!data.find(QStringLiteral("accepted"))->boolean()) {
        problems.append(QStringLiteral("accepted is false"));
    }
    // "1.4.0 (123)" matches; "1.4 (123)" and "1.4.0" do not.
    static const QRegularExpression hub(QStringLiteral("^\\d+\\.\\d+\\.\\d+ \\(\\d+\\)$"));
    if (!hub.match(text(data, "hub_version")).hasMatch()) {
        problems.append(
            QStringLiteral("hub_version \"%1\" is not \"<version> (<build>)\"").arg(text(data, "hub_version")));
    }
    if (text(data, "compositor_version") != QLatin1String(kCompositorVersion)) {
        problems.append(QStringLiteral("compositor_version is \"%1\"").arg(text(data, "compositor_version")));
    }
    // The reply has to repeat the id that was sent, including one that is no UUID.
    if (text(data, "connection_id") != connectionId) {
        problems.append(QStringLiteral("connection_id is \"%1\", not the request's").arg(text(data, "connection_id")));
    }
    return problems;
}

QStringList WireRecords::heartbeatResponse(const OrderedJson& data)
{
    QStringList problems;
    checkRecord(data, kHeartbeatResponse, QStringLiteral("data"), &problems);
    // The text is compared once the walk is content, so an absent message is reported once and not
    // also as a wrong text.
    if (problems.isEmpty() && text(data, "message") != QLatin1String(":heartbeat:")) {
        problems.append(QStringLiteral("message is \"%1\", not \":heartbeat:\"").arg(text(data, "message")));
    }
    return problems;
}

// Judges the summary that information replies and version pushes share. After the walk it checks
// how the values fit together: the message decides what updating, error_message and
// backend_content_version may be.
QStringList WireRecords::infoResult(const OrderedJson& summary)
{
    QStringList problems;
    checkRecord(summary, kInfoResult, QStringLiteral("info_result"), &problems);
    if (!problems.isEmpty()) {
        return problems;
    }
    // Three or six fraction digits are accepted, so ".120Z" and ".120500Z" match while ".12Z" does
    // not. The digits are captured for the next test.
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.(\\d{3}|\\d{6})Z$"));
    const QString updatedAt = text(summary, "updated_at");
    const QRegularExpressionMatch m = iso.match(updatedAt);
    if (!m.hasMatch()) {
        problems.append(QStringLiteral("updated_at \"%1\" is not UTC ISO-8601 with 3 or 6 fraction digits and \"Z\"")
                            .arg(updatedAt));
    } else if (m.captured(1).size() == 6 && m.captured(1).endsWith(QStringLiteral("000"))) {
        // A time without microseconds has to be written short: ".120000Z" should have been
        // ".120Z".
        problems.append(
            QStringLiteral("updated_at \"%1\" has six fraction digits for a time without microseconds").arg(updatedAt));
    }
    const QString message = text(summary, "update_message");
    const bool updating = summary.find(QStringLiteral("updating"))->boolean();
    const bool hasError = summary.find(QStringLiteral("error_message")) != nullptr;
    bool expectedUpdating = false;
    // With an unknown message there is no expected value, so updating is compared in the other
    // branch alone.
    if (!knownUpdateMessage(message, &expectedUpdating)) {
        problems.append(QStringLiteral("update_message \"%1\" names no version state").arg(message));
    } else if (updating != expectedUpdating) {
        problems.append(QStringLiteral("updating is %1 for \"%2\"")
                            .arg(updating ? QStringLiteral("true") : QStringLiteral("false"), message));
    }
    // Both sides have to agree: "Failed" needs an error text, and no other message may carry one.
    if (hasError != (message == QLatin1String("Failed"))) {
        problems.append(hasError ? QStringLiteral("error_message is set although the version did not fail")
                                 : QStringLiteral("a failed version has no error_message"));
    }
    // "BuildError: no scene" passes; a text without a colon and a space does not.
    if (hasError && !text(summary, "error_message").contains(QStringLiteral(": "))) {
        problems.append(
            QStringLiteral("error_message \"%1\" is not \"<error>: <message>\"").arg(text(summary, "error_message")));
    }
    const qint64 content = summary.find(QStringLiteral("backend_content_version"))->integer();
    // "Not Synced" has to come with 0, and any other message with 0 or more. So 3 fails with "Not
    // Synced", 0 passes with "Building", and -1 fails with both.
    if (message == QLatin1String("Not Synced") ? content != 0 : content < 0) {
        problems.append(QStringLiteral("backend_content_version %1 does not fit \"%2\"").arg(content).arg(message));
    }
    return problems;
}

// With expect set to "result" or "error", that kind of reply is demanded; any other word leaves
// the kind open.
QStringList WireRecords::infoResponse(const OrderedJson& data, const QString& expect)
{
    QStringList problems;
    checkRecord(data, kInfoResponse, QStringLiteral("data"), &problems);
    if (!problems.isEmpty()) {
        return problems;
    }
    const OrderedJson* result = data.find(QStringLiteral("info_result"));
    const bool hasError = data.find(QStringLiteral("error_message")) != nullptr;
    // The two sides are equal when both keys are present or when neither is, and both cases are
    // wrong. Returning here keeps the checks below to replies of one clear kind.
    if ((result != nullptr) == hasError) {
        problems.append(QStringLiteral("the reply must hold exactly one of info_result and error_message"));
        return problems;
    }
    if (expect == QLatin1String("result") && result == nullptr) {
        problems.append(QStringLiteral("expected info_result, got the error \"%1\"").arg(text(data, "error_message")));
    } else if (expect == QLatin1String("error") && result != nullptr) {
        problems.append(QStringLiteral("expected an error_message, got an info_result"));
    }
    if (result != nullptr) {
        // The summary's own problems are added to the list one by one.
        problems.append(infoResult(*result));
    }
    return problems;
}

// The outcome is compared with the expected one, but the rules on error_message follow the outcome
// the reply gives. An unexpected refusal that is well formed thus counts as one problem, not two.
QStringList WireRecords::saveResponse(const OrderedJson& data, bool expectSuccess)
{
    QStringList problems;
    checkRecord(data, kSaveResponse, QStringLiteral("data"), &problems);
    if (!problems.isEmpty()) {
        return problems;
    }
    const bool success = data.find(QStringLiteral("success"))->boolean();
    const OrderedJson* error = data.find(QStringLiteral("error_message"));
    if (success != expectSuccess) {
        problems.append(
            QStringLiteral("success is %1").arg(success ? QStringLiteral("true") : QStringLiteral("false")));
    }
    if (success && error != nullptr) {
        problems.append(QStringLiteral("an accepted save carries error_message"));
    }
    // The spelling "occured" is part of the wire text. The comparison is exact, so correcting it
    // here would make good replies fail.
    if (!success && (error == nullptr || error->text() != QLatin1String("An error occured while saving the scene"))) {
        problems.append(QStringLiteral("a refused save must carry \"An error occured while saving the scene\""));
    }
    return problems;
}

QStringList WireRecords::versionUpdatedNotifier(const OrderedJson& data)
{
    QStringList problems;
    checkRecord(data, kNotifier, QStringLiteral("data"), &problems);
    if (problems.isEmpty()) {
        // The table marks info_result as required, so after a clean walk find() cannot give null.
        problems.append(infoResult(*data.find(QStringLiteral("info_result"))));
    }
    return problems;
}

// Checks the feed as a whole, then each take in turn. The walk over the tables has to be clean
// first, because the loop dereferences several nested keys.
QStringList WireRecords::takeFeedResponse(const OrderedJson& data, const TakeCheckOptions& options)
{
    QStringList problems;
    checkRecord(data, kTakeFeedResponse, QStringLiteral("data"), &problems);
    if (!problems.isEmpty()) {
        return problems;
    }
    const auto& takes = data.find(QStringLiteral("takes"))->items();
    if (data.find(QStringLiteral("downloading"))->boolean()) {
        problems.append(QStringLiteral("downloading is true"));
    }
    // An error with an empty list is a good reply, as for a composable the bridge does not know.
    if (data.find(QStringLiteral("error_message")) != nullptr && !takes.empty()) {
        problems.append(QStringLiteral("a failed take feed lists takes"));
    }
    qint64 previous = 0;
    for (size_t i = 0; i < takes.size(); ++i) {
        const OrderedJson& take = takes[i];
        const QString at = QStringLiteral("takes[%1]").arg(i);
        const qint64 sequence = take.find(QStringLiteral("sequence_number"))->integer();
        // Equal numbers are allowed, and the first take is not compared with the starting 0. For
        // 1, 3, 3, 2 just the last is reported.
        if (i > 0 && sequence < previous) {
            problems.append(QStringLiteral("%1.sequence_number %2 comes after %3: takes are not sorted")
                                .arg(at)
                                .arg(sequence)
                                .arg(previous));
        }
        // Set even after a problem, so each take is compared with its direct neighbour: 5, 2, 3
        // gives one problem, not two.
        previous = sequence;
        if (text(take, "compositor_version") != QLatin1String(kCompositorVersion)) {
            problems.append(
                QStringLiteral("%1.compositor_version is \"%2\"").arg(at, text(take, "compositor_version")));
        }
        // Both keys are required at their level, so the chain of find() calls cannot meet null
        // here.
        const qint64 inputVersion =
            take.find(QStringLiteral("frame_settings"))->find(QStringLiteral("input_version"))->integer();
        if (inputVersion != 1) {
            problems.append(QStringLiteral("%1.frame_settings.input_version is %2, not 1").arg(at).arg(inputVersion));
        }
        // The walk lets just "ar_still" and "ar_video" through, so a take that is not a video is a
        // still.
        const bool video = text(*take.find(QStringLiteral("take_type")), "value") == QLatin1String("ar_video");
        const QString image = QStringLiteral(".png");
        const QString movie = QStringLiteral(".mp4");
        checkPath(take, "frame_data_path", {QStringLiteral(".json")}, false, options, at, &problems);
        // The take type decides the ending of the backplate and the human matte, .mp4 for a video
        // and .png for a still. The depth files are .exr in both.
        checkPath(take, "backplate_path", {video ? movie : image}, false, options, at, &problems);
        checkPath(take, "depth_path", {QStringLiteral(".exr")}, false, options, at, &problems);
        checkPath(take, "human_depth_path", {QStringLiteral(".exr")}, false, options, at, &problems);
        checkPath(take, "human_matte_path", {video ? movie : image}, false, options, at, &problems);
        checkPath(take, "compositor_filepath", {QStringLiteral(".blend")}, false, options, at, &problems);
        // The environment files are the two that may be given relative to the scene with "//"; the
        // paths above have to be full.
        checkPath(take, "environment_hdri", {QStringLiteral(".hdr")}, true, options, at, &problems);
        checkPath(take, "environment_mesh_path", {QStringLiteral(".glb")}, true, options, at, &problems);
    }
    return problems;
}

} // namespace qh::fakeblender
