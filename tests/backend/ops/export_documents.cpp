// Prints every document of the app and the result types as one JSON object,
// for the check of the documents against the schema.

#include "backend/graphql/operations/documents.h"
#include "backend/graphql/operations/registry.h"

#include <iostream>

int main()
{
    using namespace qh::backend::graphql::ops;
    qh::core::Json out = {{"resultTypes", std::string(resultTypeDefinitions())}, {"operations", qh::core::Json::object()},
        {"fragments", qh::core::Json::object()}};
    for (const auto& op : allOperations()) {
        out["operations"][std::string(op.name)] = operationDocument(op.name);
    }
    for (const auto& f : allFragments()) {
        out["fragments"][std::string(f.name)] = fragmentDocument(f.name);
    }
    std::cout << out.dump(1) << "\n";
    return 0;
}
