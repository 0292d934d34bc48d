// The work the book and reference targets do on an opened base: every
// record of every table read, a fixed set of queries of every kind, their
// results ordered by every key, and every firm formatted with the text
// routines. Engine errors are left to the caller.
#pragma once

#include "directory/book_context.h"
#include "directory/reference.h"

namespace zor::fuzz {

// Reads records of every table of the book (at most a bound per table).
void ReadEveryTable(TvntContext& book);
// Runs the fixed queries and orders some of their results by every key; the
// book must be the current one.
void RunBookQueries(TvntContext& book);
// Formats the firms of the book (at most a bound) with the text routines; the
// book must be the current one.
void FormatFirms(TvntContext& book);

void ReadEveryTable(TphContext& reference);
// The reference queries: home country, post towns, post codes by code, state
// and town texts, photographs around points.
void RunReferenceQueries(TphContext& reference);

}  // namespace zor::fuzz
