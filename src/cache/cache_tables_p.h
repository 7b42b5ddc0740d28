/*
 * Maps record types to SQLite tables at compile time. A specialization of Table per record type
 * holds the table's name and a tuple of Field entries, which pair a column name with a pointer to
 * the member it stores and the kind of index it gets. Code that knows only the record type R can
 * walk Table<R>::fields and reach the values through record.*member. The tuple keeps its order, so
 * a field's position here is its place among the columns, and moving an entry moves the column.
 */
#pragma once
// How each record type lies in its table: the column of every property, its
// index, and the order of columns in statements. The SQL of every table is
// generated from these declarations, so a record's properties and its columns
// cannot drift apart.

#include "cache/cache_records.h"

#include <tuple>

namespace qh::cache::detail {

// A Field carries exactly one kind for its one column, so an index over two columns together
// cannot be declared here.
enum class IndexKind {
    None,
    NonUnique, // hash and value indexes alike become SQLite B-tree indexes
    Unique,
};

// T is the member's own type, so one tuple can mix columns of different types and the code that
// walks it still knows each type at compile time.
template<class R, class T>
struct Field {
    // Both template arguments are deduced from the member pointer, which is why the tables can
    // write Field{"id", &R::id} without naming a type. Leaving out the third argument means no
    // index.
    constexpr Field(const char* c, T R::*m, IndexKind i = IndexKind::None)
        : column(c), member(m), index(i)
    {
    }
    // Not owned: the tables below pass string literals, and any other text would have to outlive
    // the Field.
    const char* column;
    T R::*member;
    IndexKind index;
};

// Declared without a body, so a record type that has no specialization fails to compile instead of
// yielding an empty table.
template<class R>
struct Table;

using IK = IndexKind;

// uid is indexed but not unique here, so several rows may share it, for example one uid stored
// with content versions 3 and 4.
template<>
struct Table<ComposableVersionWrapper> {
    using R = ComposableVersionWrapper;
    static constexpr const char* name = "ComposableVersionWrapper";
    static constexpr auto fields = std::make_tuple(
        Field{"id", &R::id}, Field{"uid", &R::uid, IK::NonUnique},
        Field{"contentVersion", &R::contentVersion}, Field{"data", &R::data},
        Field{"createdAt", &R::createdAt}, Field{"updatedAt", &R::updatedAt},
        Field{"fullUpdatedAt", &R::fullUpdatedAt},
        Field{"fullCacheStoredAt", &R::fullCacheStoredAt});
};

template<>
struct Table<ComposableWrapper> {
    using R = ComposableWrapper;
    static constexpr const char* name = "ComposableWrapper";
    static constexpr auto fields = std::make_tuple(
        Field{"id", &R::id}, Field{"uid", &R::uid, IK::Unique},
        Field{"name", &R::name, IK::NonUnique}, Field{"description", &R::description},
        Field{"createdAt", &R::createdAt}, Field{"updatedAt", &R::updatedAt},
        Field{"data", &R::data}, Field{"fullUpdatedAt", &R::fullUpdatedAt},
        Field{"fullCacheStoredAt", &R::fullCacheStoredAt});
};

// Many renders may share a takeId or a composableVersionId, while a second row with a uid already
// present violates the unique index.
template<>
struct Table<RenderWrapper> {
    using R = RenderWrapper;
    static constexpr const char* name = "RenderWrapper";
    static constexpr auto fields = std::make_tuple(
        Field{"id", &R::id}, Field{"uid", &R::uid, IK::Unique},
        Field{"contentVersion", &R::contentVersion, IK::NonUnique},
        Field{"takeId", &R::takeId, IK::NonUnique},
        Field{"composableVersionId", &R::composableVersionId, IK::NonUnique},
        Field{"thumbnailId", &R::thumbnailId, IK::NonUnique},
        Field{"createdAt", &R::createdAt}, Field{"updatedAt", &R::updatedAt},
        Field{"data", &R::data}, Field{"fullUpdatedAt", &R::fullUpdatedAt},
        Field{"fullCacheStoredAt", &R::fullCacheStoredAt},
        Field{"statusType", &R::statusType, IK::NonUnique});
};

// thumbnailRenderId and defaultRenderId declare no index, unlike the composable ids and
// statusType.
template<>
struct Table<TakeWrapper> {
    using R = TakeWrapper;
    static constexpr const char* name = "TakeWrapper";
    static constexpr auto fields = std::make_tuple(
        Field{"id", &R::id}, Field{"uid", &R::uid, IK::Unique},
        Field{"sequenceNumber", &R::sequenceNumber}, Field{"contentVersion", &R::contentVersion},
        Field{"composableId", &R::composableId, IK::NonUnique},
        Field{"composableVersionId", &R::composableVersionId, IK::NonUnique},
        Field{"thumbnailRenderId", &R::thumbnailRenderId},
        Field{"defaultRenderId", &R::defaultRenderId}, Field{"createdAt", &R::createdAt},
        Field{"updatedAt", &R::updatedAt}, Field{"data", &R::data},
        Field{"fullUpdatedAt", &R::fullUpdatedAt},
        Field{"fullCacheStoredAt", &R::fullCacheStoredAt},
        Field{"statusType", &R::statusType, IK::NonUnique});
};

template<>
struct Table<WorkspaceWrapper> {
    using R = WorkspaceWrapper;
    static constexpr const char* name = "WorkspaceWrapper";
    static constexpr auto fields = std::make_tuple(
        Field{"id", &R::id}, Field{"uid", &R::uid, IK::Unique},
        Field{"name", &R::name, IK::NonUnique}, Field{"ownerId", &R::ownerId, IK::NonUnique},
        Field{"createdAt", &R::createdAt}, Field{"updatedAt", &R::updatedAt},
        Field{"data", &R::data}, Field{"fullUpdatedAt", &R::fullUpdatedAt},
        Field{"fullCacheStoredAt", &R::fullCacheStoredAt});
};

// With two unique columns, a new row can collide with one existing row on uid and with a different
// one on username.
template<>
struct Table<CreatorWrapper> {
    using R = CreatorWrapper;
    static constexpr const char* name = "CreatorWrapper";
    static constexpr auto fields = std::make_tuple(
        Field{"id", &R::id}, Field{"uid", &R::uid, IK::Unique},
        Field{"name", &R::name, IK::NonUnique}, Field{"username", &R::username, IK::Unique},
        Field{"createdAt", &R::createdAt}, Field{"updatedAt", &R::updatedAt},
        Field{"data", &R::data}, Field{"fullUpdatedAt", &R::fullUpdatedAt},
        Field{"fullCacheStoredAt", &R::fullCacheStoredAt});
};

// username is not unique in this table, unlike in CreatorWrapper's, so two profiles may hold the
// same one. The unique columns are uid and firebaseUid.
template<>
struct Table<CreatorFullWrapper> {
    using R = CreatorFullWrapper;
    static constexpr const char* name = "CreatorFullWrapper";
    static constexpr auto fields = std::make_tuple(
        Field{"id", &R::id}, Field{"uid", &R::uid, IK::Unique},
        Field{"name", &R::name, IK::NonUnique}, Field{"username", &R::username},
        Field{"createdAt", &R::createdAt}, Field{"updatedAt", &R::updatedAt},
        Field{"data", &R::data}, Field{"firebaseUid", &R::firebaseUid, IK::Unique},
        Field{"fullUpdatedAt", &R::fullUpdatedAt},
        Field{"fullCacheStoredAt", &R::fullCacheStoredAt});
};

} // namespace qh::cache::detail
