#pragma once
// The request record of an operation: its variables and the caller's choices
// (request id, fetch policy, time limit), turned into what the client sends.
// A fresh request runs when its stream gets its first listener and has no
// request id and no fetch policy.

#include "backend/graphql/operation.h"
#include "backend/graphql/operations/documents.h"

#include <chrono>
#include <optional>
#include <string>

namespace qh::backend::graphql::ops {

// `Op` names the operation: `name`, `Vars` (with toJson()) and `Data` (with
// a static fromJson(const Json&) that reads strictly).
template <class Op>
struct Request {
    using Vars = typename Op::Vars;
    using Data = typename Op::Data;

    Vars vars;
    std::optional<std::string> requestId;
    std::optional<FetchPolicy> fetchPolicy;
    std::optional<std::chrono::milliseconds> responseTimeout;
    bool executeOnListen = true;

    static Data parseData(const core::Json& data) { return Data::fromJson(data); }

    OperationRequest toOperationRequest() const
    {
        const OperationInfo& info = operationInfo(Op::name);
        OperationRequest request;
        request.kind = info.kind;
        request.document = operationDocument(Op::name);
        request.operationName = std::string(info.name);
        request.variables = vars.toJson();
        request.fetchPolicy = fetchPolicy;
        request.requestId = requestId;
        request.executeOnListen = executeOnListen;
        request.responseTimeout = responseTimeout;
        request.parseData = [](const core::Json& data) { (void)Data::fromJson(data); };
        return request;
    }

    bool operator==(const Request&) const = default;
};

// The variable record of an operation without variables.
struct NoVars {
    core::Json toJson() const { return core::Json::object(); }
    bool operator==(const NoVars&) const = default;
};

} // namespace qh::backend::graphql::ops
