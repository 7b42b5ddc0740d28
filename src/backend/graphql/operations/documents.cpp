/*
 * Looks up operation and fragment definitions by name and joins a definition with the fragments it
 * needs into one complete text. operationDocument and fragmentDocument go through memo, which runs
 * assemble on the first request for a name and returns the stored string afterwards. assemble
 * scans the definition with spreadNames, then lets collect follow the spreads recursively through
 * fragmentInfo. The tables and caches are function-local statics, built on first use, so returned
 * references stay valid until they are destroyed at program exit.
 */
#include "backend/graphql/operations/documents.h"

#include "backend/graphql/operations/document_texts_p.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace qh::backend::graphql::ops {

const std::vector<OperationInfo>& allOperations()
{
    static const std::vector<OperationInfo> table = detail::operationTable();
    return table;
}

const std::vector<FragmentInfo>& allFragments()
{
    static const std::vector<FragmentInfo> table = detail::fragmentTable();
    return table;
}

const OperationInfo& operationInfo(std::string_view name)
{
    for (const auto& op : allOperations()) {
        if (op.name == name) {
            return op;
        }
    }
    throw std::out_of_range("no GraphQL operation named " + std::string(name));
}

const FragmentInfo& fragmentInfo(std::string_view name)
{
    for (const auto& f : allFragments()) {
        if (f.name == name) {
            return f;
        }
    }
    throw std::out_of_range("no GraphQL fragment named " + std::string(name));
}

namespace {

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Appends `name` and, depth first, the fragments it spreads that are not there yet.
void collect(std::string_view name, std::vector<std::string>& order, std::set<std::string, std::less<>>& seen)
{
    if (seen.contains(name)) {
        return;
    }
    // Marked before its own spreads are followed, so fragments that spread one another end the
    // recursion instead of looping forever.
    seen.emplace(name);
    order.emplace_back(name);
    for (const auto& inner : spreadNames(fragmentInfo(name).definition)) {
        collect(inner, order, seen);
    }
}

std::string assemble(std::string_view definition, std::string_view selfFragment)
{
    std::vector<std::string> order;
    std::set<std::string, std::less<>> seen;
    // A fragment counts as already present in its own document, so a spread that leads back to it
    // does not append it a second time.
    if (!selfFragment.empty()) {
        seen.emplace(selfFragment);
    }
    for (const auto& name : spreadNames(definition)) {
        collect(name, order, seen);
    }
    std::string text(definition);
    // For GetRemoteConfigLatest, order holds just RemoteConfig, so the result is the query, a line
    // break and that fragment.
    for (const auto& name : order) {
        text += "\n";
        text += fragmentInfo(name).definition;
    }
    return text;
}

// make runs with the lock held and must not re-enter memo with the same callable type, as the
// mutex is not recursive. Each callable type has its own mutex, so a cache must be filled from one
// call site only. If make throws, as for an unknown name, nothing is stored. Later inserts do not
// move map nodes, so references already handed out stay valid.
template <class Make>
const std::string& memo(std::map<std::string, std::string, std::less<>>& cache, std::string_view key, Make make)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(std::string(key), make()).first;
    }
    return it->second;
}

} // namespace

std::vector<std::string> spreadNames(std::string_view definition)
{
    std::vector<std::string> names;
    std::size_t pos = 0;
    while ((pos = definition.find("...", pos)) != std::string_view::npos) {
        pos += 3;
        while (pos < definition.size() && (definition[pos] == ' ' || definition[pos] == '\n' || definition[pos] == '\t')) {
            ++pos;
        }
        std::size_t end = pos;
        while (end < definition.size() && isNameChar(definition[end])) {
            ++end;
        }
        const std::string_view name = definition.substr(pos, end - pos);
        // "... on Type" is an inline fragment, not a spread.
        if (!name.empty() && name != "on" && std::find(names.begin(), names.end(), name) == names.end()) {
            names.emplace_back(name);
        }
        pos = end;
    }
    return names;
}

const std::string& operationDocument(std::string_view name)
{
    static std::map<std::string, std::string, std::less<>> cache;
    return memo(cache, name, [&] { return assemble(operationInfo(name).definition, {}); });
}

const std::string& fragmentDocument(std::string_view name)
{
    static std::map<std::string, std::string, std::less<>> cache;
    return memo(cache, name, [&] {
        const auto& f = fragmentInfo(name);
        return assemble(f.definition, f.name);
    });
}

} // namespace qh::backend::graphql::ops
