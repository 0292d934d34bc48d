// The current book: a per-thread slot that all directory code reads and that
// the application shell writes when a book is selected.
#pragma once

namespace zor {

class TvntContext;

TvntContext* CurrentContext();
void SetCurrentContext(TvntContext* context);

}  // namespace zor
