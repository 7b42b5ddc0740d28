// The crash-report ingest: envelopes POSTed to /api/<project id>/envelope/ with
// the project's public key in X-Sentry-Auth, kept for GET /_test/envelopes.
#include "local_service_p.h"

#include <QRegularExpression>

#include <cstdint>

namespace qh::localservice {

namespace {

// "Sentry sentry_version=7, sentry_client=…, sentry_key=…" into its fields.
std::map<std::string, std::string> authFields(const QByteArray& header)
{
    std::map<std::string, std::string> fields;
    // Without the "Sentry " prefix the map stays empty, so handleEnvelope finds no sentry_key and
    // answers 401.
    if (!header.startsWith("Sentry ")) {
        return fields;
    }
    for (const QByteArray& part : header.mid(7).split(',')) {
        const QByteArray pair = part.trimmed();
        const qsizetype eq = pair.indexOf('=');
        // A part without a name before its '=' is skipped. Only the first '=' splits, so "a=b=c"
        // gives "b=c" for a, and a repeated name keeps its last value.
        if (eq > 0) {
            fields[pair.left(eq).toStdString()] = pair.mid(eq + 1).toStdString();
        }
    }
    return fields;
}

// The envelope's items, or nothing when it is not one: a JSON header line,
// then per item a JSON header line and its payload (of "length" bytes when
// given, else up to the next newline).
std::optional<Json> parseEnvelope(const QByteArray& body)
{
    qsizetype pos = body.indexOf('\n');
    // Parsing runs with exceptions off: bad JSON comes back as a discarded value, which fails the
    // is_object() tests below.
    auto jsonLine = [](const QByteArray& line) { return Json::parse(line.begin(), line.end(), nullptr, false); };
    // A body without a newline is all header. The loop then has nothing to read, and the envelope
    // is accepted with an empty item list.
    Json header = jsonLine(pos < 0 ? body : body.left(pos));
    if (!header.is_object()) {
        return std::nullopt;
    }
    Json items = Json::array();
    pos = pos < 0 ? body.size() : pos + 1;
    while (pos < body.size()) {
        const qsizetype end = body.indexOf('\n', pos);
        if (end == pos) { // a trailing newline
            ++pos;
            continue;
        }
        Json itemHeader = jsonLine(body.mid(pos, end < 0 ? -1 : end - pos));
        if (!itemHeader.is_object() || !itemHeader.contains("type") || !itemHeader["type"].is_string()) {
            return std::nullopt;
        }
        pos = end < 0 ? body.size() : end + 1;
        QByteArray payload;
        if (itemHeader.contains("length")) {
            const Json& length = itemHeader["length"];
            // The length is compared with the bytes left before it is cast, so mid() below can't
            // come up short. A negative, fractional or textual length refuses the whole envelope.
            if (!length.is_number_unsigned() || length.get<std::uint64_t>() > static_cast<std::uint64_t>(body.size() - pos)) {
                return std::nullopt;
            }
            payload = body.mid(pos, static_cast<qsizetype>(length.get<std::uint64_t>()));
            pos += payload.size();
            // The newline behind a sized payload is optional. With length 5 and "hello\n", pos
            // moves on by 6.
            if (pos < body.size() && body[pos] == '\n') {
                ++pos;
            }
        } else {
            const qsizetype stop = body.indexOf('\n', pos);
            payload = body.mid(pos, stop < 0 ? -1 : stop - pos);
            pos = stop < 0 ? body.size() : stop + 1;
        }
        // A payload that isn't JSON is kept as a plain string instead of failing the envelope.
        Json parsed = jsonLine(payload);
        items.push_back({{"header", std::move(itemHeader)},
                         {"payload", parsed.is_discarded() ? Json(payload.toStdString()) : std::move(parsed)}});
    }
    return Json{{"header", std::move(header)}, {"items", std::move(items)}};
}

} // namespace

// The shape fixes where the project id stands: "/api/42/envelope/" splits at '/' into "", "api",
// "42", and handleEnvelope takes section 2.
bool isEnvelopePath(const QString& path)
{
    static const QRegularExpression shape(QStringLiteral("^/api/[0-9]+/envelope/$"));
    return shape.match(path).hasMatch();
}

// Method, key and body are checked in that order, and nothing is stored until all three pass.
void LocalService::Impl::handleEnvelope(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "POST") {
        res->send(HttpResponse::json(405, dumpJson(Json{{"detail", "method not allowed"}})));
        return;
    }
    const auto auth = authFields(req.header("x-sentry-auth"));
    static const QRegularExpression key(QStringLiteral("^[0-9a-f]{32}$"));
    const auto keyIt = auth.find("sentry_key");
    // The key must be 32 lowercase hex digits, while sentry_version just has to be present,
    // whatever its value.
    if (keyIt == auth.end() || !key.match(QString::fromStdString(keyIt->second)).hasMatch()
        || !auth.contains("sentry_version")) {
        res->send(HttpResponse::json(401, dumpJson(Json{{"detail", "missing authorization information"}})));
        return;
    }
    auto envelope = parseEnvelope(req.body);
    if (!envelope) {
        res->send(HttpResponse::json(400, dumpJson(Json{{"detail", "invalid envelope"}})));
        return;
    }
    (*envelope)["project_id"] = req.path.section(QLatin1Char('/'), 2, 2).toStdString();
    (*envelope)["sentry_key"] = keyIt->second;
    (*envelope)["content_type"] = req.header("content-type").toStdString();
    // The id is copied out before the envelope is moved into the list below. It is null when the
    // header has no event_id.
    const Json id = (*envelope)["header"].value("event_id", Json());
    crashEnvelopes.push_back(std::move(*envelope));
    res->send(HttpResponse::json(200, dumpJson(Json{{"id", id}})));
}

} // namespace qh::localservice
