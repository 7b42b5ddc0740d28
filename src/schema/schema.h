#pragma once
// The service's GraphQL schema types ("G" + the schema's name), generated from
// schema/schema.graphql: see schema/generated/schema_types.h for every type.

#include "schema/generated/schema_types.h" // IWYU pragma: export
#include "schema/schema_support.h" // IWYU pragma: export
