#pragma once

#include <functional>

namespace vorlin::media {

// Runs work(first, end) over bands of rows [0, rows) on the calling thread and workers of its
// own together; returns when every band is done. The workers run at the calling thread's
// priority (scheduling policy and nice value): each priority has its workers, started by the
// first call at it and kept until they have been idle for a while, so no thread is started per
// call. The caller takes bands too, so busy workers only slow the pass down. With
// worthSplitting false (small pictures, where the hand-over costs more than it saves)
// everything runs on the calling thread.
void forRowBands(int rows, bool worthSplitting, const std::function<void(int, int)>& work);

} // namespace vorlin::media
