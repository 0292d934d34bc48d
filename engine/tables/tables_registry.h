// Registration of the table and index classes with the engine.
#pragma once

namespace orb {

// Registers the storage, table, bit-array, storage and index classes, links
// the pooled allocator of bit arrays and the table setup of contexts.
// Idempotent.
void RegisterTableClasses();

}  // namespace orb
